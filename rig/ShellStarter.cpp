// The boot file of make shell's machine (scripts/run.sh; never shipped): it
// starts the firmware's own UEFI shell, so that the shell comes up whatever
// boot files the user's disks hold, which the boot manager would otherwise
// try first.
//
// OVMF and AAVMF carry their shell as a file of one of their
// firmware volumes, named by the GUID below; its boot option
// "EFI Internal Shell" is that volume's path, Fv(<volume>), followed by
// FvFile(<this GUID>). The starter tries every handle whose device path is a
// firmware volume. Without a shell it says so and returns EFI_NOT_FOUND, and
// the boot manager goes on.
#include "base/BaseLib.h"
#include "uefi/Uefi.h"

extern const CHAR8 MODULE_NAME[] = "E2eShellStarter";

namespace {

constexpr EFI_GUID SHELL_FILE_GUID = {
    0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};

constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;
constexpr UINTN FV_NODE_BYTES = 4 + 16;
constexpr UINT8 END_NODE[] = {0x7F, 0xFF, 0x04, 0x00};

void Print(const CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, Text); }

// True for a path made of one firmware-volume node and the end node.
bool IsFirmwareVolume(const UINT8 *Path) {
  return Path[0] == MEDIA_DEVICE_PATH && Path[1] == MEDIA_PIWG_FW_VOL_DP &&
         ReadUnaligned16(Path + 2) == FV_NODE_BYTES && Path[FV_NODE_BYTES] == END_DEVICE_PATH_TYPE;
}

// Loads the shell from the volume whose path is Volume; null when that
// volume does not hold it.
EFI_HANDLE LoadShell(EFI_HANDLE ImageHandle, const UINT8 *Volume) {
  UINT8 Path[2 * FV_NODE_BYTES + sizeof(END_NODE)];
  CopyMem(Path, Volume, FV_NODE_BYTES);
  const UINT8 FileHeader[] = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, FV_NODE_BYTES, 0};
  CopyMem(Path + FV_NODE_BYTES, FileHeader, sizeof(FileHeader));
  CopyMem(Path + FV_NODE_BYTES + sizeof(FileHeader), &SHELL_FILE_GUID, sizeof(SHELL_FILE_GUID));
  CopyMem(Path + 2 * FV_NODE_BYTES, END_NODE, sizeof(END_NODE));
  EFI_HANDLE Shell = nullptr;
  EFI_STATUS Status = gBS->LoadImage(
      FALSE, ImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path), nullptr, 0, &Shell);
  return EFI_ERROR(Status) ? nullptr : Shell;
}

EFI_HANDLE FindShell(EFI_HANDLE ImageHandle) {
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles)) ||
      Handles == nullptr) {
    return nullptr;
  }
  EFI_HANDLE Shell = nullptr;
  for (UINTN Index = 0; Index < HandleCount && Shell == nullptr; Index++) {
    void *Interface = nullptr;
    if (!EFI_ERROR(gBS->HandleProtocol(Handles[Index], &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface)) &&
        Interface != nullptr && IsFirmwareVolume(static_cast<const UINT8 *>(Interface))) {
      Shell = LoadShell(ImageHandle, static_cast<const UINT8 *>(Interface));
    }
  }
  gBS->FreePool(Handles);
  return Shell;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ShellStarterEntry(EFI_HANDLE ImageHandle,
                                               EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  // The boot manager arms a five-minute watchdog for its boot option; a
  // person at the shell takes longer.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  EFI_HANDLE Shell = FindShell(ImageHandle);
  if (Shell == nullptr) {
    Print(u"E2eShellStarter: this firmware has no UEFI shell to start\r\n");
    return EFI_NOT_FOUND;
  }
  return gBS->StartImage(Shell, nullptr, nullptr);
}
