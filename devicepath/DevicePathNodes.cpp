#include "devicepath/DevicePathNodes.h"

#include "base/BaseLib.h"

DEVICE_PATH_STEP DEVICE_PATH_WALKER::Next(DEVICE_PATH_NODE *Node) {
  if (Bound_ - Offset_ < DEVICE_PATH_NODE_HEADER_BYTES) {
    return DEVICE_PATH_STEP::NoEnd;
  }
  const UINT8 *Bytes = Path_ + Offset_;
  // Read as an ordinary node, the EFI 1.x end node would send the walk into
  // whatever memory follows the path.
  if ((Bytes[0] == END_DEVICE_PATH_TYPE || Bytes[0] == LEGACY_END_DEVICE_PATH_TYPE) &&
      Bytes[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
    return DEVICE_PATH_STEP::End;
  }
  UINTN Length = ReadUnaligned16(Bytes + 2);
  if (Length < DEVICE_PATH_NODE_HEADER_BYTES) {
    return DEVICE_PATH_STEP::BadLength;
  }
  if (Length > Bound_ - Offset_) {
    return DEVICE_PATH_STEP::NoEnd;
  }
  Node->Bytes = Bytes;
  Node->Length = Length;
  Offset_ += Length;
  return DEVICE_PATH_STEP::Node;
}
