// The one walk over a device path's nodes, for every reader of a path (the
// text converter, the boot-file check, the fuzz framing): where the path
// ends, which Length is malformed, and how far a walk may read, in one place.
//
// A path handed over by firmware comes as a pointer alone, so a walk reads
// at most Bound bytes from its start (DEVICE_PATH_MAX_BYTES unless a caller
// knows the object's size), and never a byte of a node past the Length it
// has checked against that bound.
#pragma once

#include "base/BaseLib.h"
#include "uefi/Uefi.h"

inline constexpr UINTN DEVICE_PATH_MAX_BYTES = 0x10000;

// EFI 1.x drivers wrote the end node with type 0xFF.
inline constexpr UINT8 LEGACY_END_DEVICE_PATH_TYPE = 0xFF;
inline constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;
inline constexpr UINTN DEVICE_PATH_NODE_HEADER_BYTES = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// What the next step of a walk found.
enum class DEVICE_PATH_STEP : UINT8 {
  Node,       // a node wholly inside the bound; End This Instance (0x7F/0x01) is one too
  End,        // End Entire (0x7F/0xFF, or the EFI 1.x 0xFF/0xFF), whatever its Length
  BadLength,  // a node whose Length is below its 4-byte header
  NoEnd,      // the next node, or its header, would reach past the bound
};

// A node the walk has checked: Length bytes at Bytes, header included.
struct DEVICE_PATH_NODE {
  const UINT8 *Bytes = nullptr;
  UINTN Length = 0;

  UINT8 Type() const { return Bytes[0]; }
  UINT8 SubType() const { return Bytes[1]; }
  bool EndsInstance() const {
    return Type() == END_DEVICE_PATH_TYPE && SubType() == END_INSTANCE_DEVICE_PATH_SUBTYPE;
  }
};

// Walks Path node by node. Nothing after the end node is read, and a walk
// that stopped (End, BadLength, NoEnd) stays stopped where it is.
class DEVICE_PATH_WALKER {
 public:
  explicit DEVICE_PATH_WALKER(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Bound = DEVICE_PATH_MAX_BYTES)
      : Path_(reinterpret_cast<const UINT8 *>(Path)), Bound_(Bound) {}

  // The next node in Node (only for DEVICE_PATH_STEP::Node), or why there
  // is none. Inlined in each reader, the walk costs the image what the
  // readers' own loops did; a call of it costs -Oz 170 bytes of calls and
  // spills on AArch64, past the image's 18 KiB ceiling.
  [[gnu::always_inline]] DEVICE_PATH_STEP Next(DEVICE_PATH_NODE *Node) {
    if (Bound_ - Offset_ < DEVICE_PATH_NODE_HEADER_BYTES) {
      return DEVICE_PATH_STEP::NoEnd;
    }
    const UINT8 *Bytes = Path_ + Offset_;
    // Read as an ordinary node, the EFI 1.x end node would send the walk
    // into whatever memory follows the path.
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

  // The bytes walked past: the offset of the node the next step looks at,
  // or of the one the walk stopped at.
  UINTN Offset() const { return Offset_; }

 private:
  const UINT8 *Path_;
  UINTN Bound_;
  UINTN Offset_ = 0;
};
