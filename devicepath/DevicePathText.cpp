#include "devicepath/DevicePathText.h"

#include "base/BaseLib.h"

CHAR16 *FormatDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return nullptr;
  }
  auto *Text = static_cast<CHAR16 *>(AllocateBootPool(sizeof(CHAR16)));
  if (Text != nullptr) {
    Text[0] = u'\0';
  }
  return Text;
}
