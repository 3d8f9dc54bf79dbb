// The node kinds the converter names, found through ComposeDevicePathText
// alone, for the tests that must cover every one of them.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devicepath/DevicePathText.h"

namespace device_path_kinds {

// The start of the text of a path of one node of the kind, Length bytes
// long and zeros after its header: enough to tell the generic form.
inline std::string ZeroNodeText(UINT8 Type, UINT8 SubType, UINTN Length) {
  std::vector<UINT8> Bytes(Length + 4, 0);
  Bytes[0] = Type;
  Bytes[1] = SubType;
  Bytes[2] = static_cast<UINT8>(Length);
  Bytes[3] = static_cast<UINT8>(Length >> 8);
  Bytes[Length] = 0x7F;
  Bytes[Length + 1] = 0xFF;
  Bytes[Length + 2] = 0x04;
  CHAR16 Text[16];
  ComposeDevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data()), Text, 16);
  return std::string(Text, Text + std::char_traits<char16_t>::length(Text));
}

inline bool IsGeneric(const std::string &Text) {
  for (const char *Name : {"HardwarePath(", "AcpiPath(", "Msg(", "MediaPath(", "BbsPath(", "Path("}) {
    if (Text.rfind(Name, 0) == 0) {
      return true;
    }
  }
  return false;
}

// Every kind the table names, with its row's minimum length: the shortest
// node of zeros that is not written in the generic form. Zeros pick each
// row's own form (no variant of a zero key, type or number needs more), and
// a row's MinLength fits a byte, so a kind whose 255-byte node of zeros is
// generic is not named at all. The end nodes are the walker's, not the
// table's.
inline const std::map<std::pair<UINT8, UINT8>, UINTN> &NamedKinds() {
  static const std::map<std::pair<UINT8, UINT8>, UINTN> Kinds = [] {
    std::map<std::pair<UINT8, UINT8>, UINTN> Found;
    for (UINTN Type = 0; Type <= 0xFF; Type++) {
      for (UINTN SubType = 0; SubType <= 0xFF; SubType++) {
        const auto Kind = std::make_pair(static_cast<UINT8>(Type), static_cast<UINT8>(SubType));
        if (Type == END_DEVICE_PATH_TYPE || (Type == 0xFF && SubType == 0xFF) ||
            IsGeneric(ZeroNodeText(Kind.first, Kind.second, 0xFF))) {
          continue;
        }
        UINTN Length = 4;
        while (IsGeneric(ZeroNodeText(Kind.first, Kind.second, Length))) {
          Length++;
        }
        Found[Kind] = Length;
      }
    }
    return Found;
  }();
  return Kinds;
}

}  // namespace device_path_kinds
