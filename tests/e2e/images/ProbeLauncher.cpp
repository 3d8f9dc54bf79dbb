/*
 * Builds a device path to the launcher on the probe's own volume, loads the image from it and
 * starts it, with small helpers for console text and ending the machine. The boot services and
 * console are reached through the globals gBS and gST, so a probe's entry point must set both
 * before it calls StartLauncher or ProbePrint. PowerOffProbe uses the table passed to it instead.
 */
#include "tests/e2e/images/ProbeLauncher.h"

#include "base/BaseLib.h"

namespace {

constexpr CHAR16 LAUNCHER_FILE[] = u"\\E2eLauncher.efi";
constexpr UINTN NODE_HEADER_BYTES = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN MAX_PATH_BYTES = 0x10000;
constexpr UINT8 END_NODE[] = {0x7F, 0xFF, 0x04, 0x00};

// The probe's own volume's path with \E2eLauncher.efi appended, from pool.
EFI_DEVICE_PATH_PROTOCOL *LauncherPath(EFI_HANDLE ImageHandle) {
  void *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface))) {
    return nullptr;
  }
  const auto *Volume = static_cast<const UINT8 *>(Interface);
  UINTN Prefix = 0;
  // Prefix ends as the byte count of the nodes before the End Entire node, which is left out of
  // the copy so that the file node can follow them directly.
  while (!(Volume[Prefix] == 0x7F && Volume[Prefix + 1] == 0xFF)) {
    UINTN Length = ReadUnaligned16(Volume + Prefix + 2);
    // A Length below the header's four bytes could keep the walk from advancing, and the upper
    // bound ends a walk that finds no end node.
    if (Length < NODE_HEADER_BYTES || Prefix + Length > MAX_PATH_BYTES) {
      return nullptr;
    }
    Prefix += Length;
  }
  // The sizeof counts the NUL: 17 units are 34 bytes, and with the header the node's Length is 38,
  // stored below as 0x26, 0x00.
  UINTN FileNode = NODE_HEADER_BYTES + sizeof(LAUNCHER_FILE);
  auto *Bytes = static_cast<UINT8 *>(AllocateBootPool(Prefix + FileNode + NODE_HEADER_BYTES));
  if (Bytes == nullptr) {
    return nullptr;
  }
  CopyMem(Bytes, Volume, Prefix);
  UINT8 *File = Bytes + Prefix;
  File[0] = 0x04;
  File[1] = 0x04;
  File[2] = static_cast<UINT8>(FileNode);
  File[3] = static_cast<UINT8>(FileNode >> 8);
  CopyMem(File + NODE_HEADER_BYTES, LAUNCHER_FILE, sizeof(LAUNCHER_FILE));
  CopyMem(File + FileNode, END_NODE, sizeof(END_NODE));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes);
}

}  // namespace

void ProbePrint(const CHAR16 *Text) { gST->ConOut->OutputString(gST->ConOut, Text); }

void StartLauncher(EFI_HANDLE ImageHandle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = LauncherPath(ImageHandle);
  EFI_HANDLE Launcher = nullptr;
  if (Path == nullptr || EFI_ERROR(gBS->LoadImage(FALSE, ImageHandle, Path, nullptr, 0, &Launcher))) {
    ProbePrint(u"probe: could not load \\E2eLauncher.efi\r\n");
    return;
  }
  gBS->StartImage(Launcher, nullptr, nullptr);
}

void PowerOffProbe(EFI_SYSTEM_TABLE *SystemTable) {
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  SystemTable->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}
