#include "Application/Tessaly/HoldOnScreen.h"

#include "base/BaseLib.h"
#include "devicepath/DevicePathNodes.h"
#include "diagnostics/diagnostics.h"

namespace {

struct BOOT_FILE {
  UINT16 Machine;
  const CHAR8 *Name;
};

constexpr BOOT_FILE BOOT_FILES[] = {
    {EFI_IMAGE_MACHINE_IA32, "\\EFI\\BOOT\\BOOTIA32.EFI"},
    {EFI_IMAGE_MACHINE_X64, "\\EFI\\BOOT\\BOOTX64.EFI"},
    {EFI_IMAGE_MACHINE_ARMTHUMB_MIXED, "\\EFI\\BOOT\\BOOTARM.EFI"},
    {EFI_IMAGE_MACHINE_AARCH64, "\\EFI\\BOOT\\BOOTAA64.EFI"},
};

// Room for the joined name: longer than any boot file, so that a longer
// name is seen to differ.
constexpr UINTN NAME_UNITS = 40;

// Keys waiting before the prompt are dropped; a console that keeps
// delivering keys ends the wait at once instead.
constexpr UINTN MAX_STALE_KEYS = 32;

// SetTimer counts in units of 100 ns.
constexpr UINT64 TIMER_UNITS_PER_SECOND = 10000000;

// The joined text of the file-path nodes seen since the last other node.
struct JOINED_NAME {
  CHAR16 Units[NAME_UNITS];
  UINTN Length = 0;
  bool TooLong = false;

  void Clear() {
    Length = 0;
    TooLong = false;
  }

  void Append(CHAR16 Unit) {
    if (Length < NAME_UNITS) {
      Units[Length++] = Unit;
    } else {
      TooLong = true;
    }
  }

  // One node's text: Units units at Text, read unaligned, up to a NUL.
  void AppendNode(const UINT8 *Text, UINTN NodeUnits) {
    bool First = true;
    for (UINTN Index = 0; Index < NodeUnits; Index++) {
      CHAR16 Unit = ReadUnaligned16(Text + Index * sizeof(CHAR16));
      if (Unit == u'\0') {
        break;
      }
      if (First && Length > 0) {
        // One backslash between the nodes, whichever side brings it.
        bool Ends = Units[Length - 1] == u'\\';
        if (Ends && Unit == u'\\') {
          First = false;
          continue;
        }
        if (!Ends && Unit != u'\\') {
          Append(u'\\');
        }
      }
      First = false;
      Append(Unit);
    }
  }
};

CHAR16 UpperAscii(CHAR16 Unit) {
  return Unit >= u'a' && Unit <= u'z' ? static_cast<CHAR16>(Unit - u'a' + u'A') : Unit;
}

// Drops the keys typed before the prompt. False when the console fails.
bool DropStaleKeys(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn) {
  for (UINTN Count = 0; Count < MAX_STALE_KEYS; Count++) {
    EFI_INPUT_KEY Key;
    EFI_STATUS Status = ConIn->ReadKeyStroke(ConIn, &Key);
    if (Status == EFI_NOT_READY) {
      return true;
    }
    if (EFI_ERROR(Status)) {
      return false;
    }
  }
  return true;
}

// Waits until the timer fires, a key is taken or a service fails. The
// timer comes first in the list, so a key event that stays signalled
// without a key cannot outlast it.
void WaitForKeyOrTimer(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn, EFI_EVENT Timer) {
  EFI_EVENT Events[] = {Timer, ConIn->WaitForKey};
  for (;;) {
    UINTN Index = 0;
    EFI_STATUS Status = gBS->WaitForEvent(2, Events, &Index);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status) || Index != 1) {
      return;
    }
    EFI_INPUT_KEY Key;
    // A failing console ends the wait as a key would.
    if (ConIn->ReadKeyStroke(ConIn, &Key) != EFI_NOT_READY) {
      return;
    }
  }
}

}  // namespace

const CHAR8 *RemovableMediaBootFile(UINT16 Machine) {
  for (const BOOT_FILE &File : BOOT_FILES) {
    if (File.Machine == Machine) {
      return File.Name;
    }
  }
  return nullptr;
}

bool IsBootFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath, const CHAR8 *BootFile) {
  if (FilePath == nullptr || BootFile == nullptr) {
    return false;
  }
  DEVICE_PATH_WALKER Walker(FilePath);
  DEVICE_PATH_NODE Node;
  JOINED_NAME Name;
  for (;;) {
    DEVICE_PATH_STEP Step = Walker.Next(&Node);
    if (Step == DEVICE_PATH_STEP::BadLength || Step == DEVICE_PATH_STEP::NoEnd) {
      return false;
    }
    // The image's file is the path's first instance.
    if (Step == DEVICE_PATH_STEP::End || Node.EndsInstance()) {
      break;
    }
    if (Node.Type() == MEDIA_DEVICE_PATH && Node.SubType() == MEDIA_FILEPATH_DP) {
      Name.AppendNode(Node.Bytes + DEVICE_PATH_NODE_HEADER_BYTES,
                      (Node.Length - DEVICE_PATH_NODE_HEADER_BYTES) / sizeof(CHAR16));
    } else {
      Name.Clear();
    }
  }

  if (Name.TooLong) {
    return false;
  }
  UINTN Index = 0;
  for (; Index < Name.Length; Index++) {
    if (BootFile[Index] == '\0' ||
        UpperAscii(Name.Units[Index]) != static_cast<CHAR16>(BootFile[Index])) {
      return false;
    }
  }
  return BootFile[Index] == '\0';
}

const EFI_LOADED_IMAGE_PROTOCOL *StartedAsBootFile() {
  void *Interface = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    return nullptr;
  }
  const auto *Loaded = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  if (!IsBootFilePath(Loaded->FilePath, RemovableMediaBootFile(IMAGE_MACHINE))) {
    return nullptr;
  }
  // A shell marks every image it starts; its interface is not read.
  Interface = nullptr;
  Status = gBS->HandleProtocol(gImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Interface);
  return EFI_ERROR(Status) ? Loaded : nullptr;
}

void HoldReportOnScreen() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  if (ConIn == nullptr || ConIn->ReadKeyStroke == nullptr || ConIn->WaitForKey == nullptr ||
      !DropStaleKeys(ConIn)) {
    return;
  }

  EFI_EVENT Timer = nullptr;
  EFI_STATUS Status = gBS->CreateEvent(EVT_TIMER, TPL_APPLICATION, nullptr, nullptr, &Timer);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return;
  }
  Status = gBS->SetTimer(Timer, TimerRelative, HOLD_SECONDS * TIMER_UNITS_PER_SECOND);
  ASSERT_EFI_ERROR(Status);
  if (!EFI_ERROR(Status)) {
    DiagPrint(LEVEL_INFO, "Press any key to return to the firmware (continuing in %d s)\n",
              static_cast<INT32>(HOLD_SECONDS));
    WaitForKeyOrTimer(ConIn, Timer);
  }
  Status = gBS->CloseEvent(Timer);
  ASSERT_EFI_ERROR(Status);
}
