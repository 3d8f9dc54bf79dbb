// A test-only boot file (never shipped) for the claims machine, which has
// the sample machine's disks. Before it starts \E2eLauncher.efi it installs
// two Partition Information handles that no partition driver made:
//
//   - a copy of the first GPT partition's device path and record, the
//     record's StartingLBA one block too far;
//   - a partition that no disk has: an HD() node with a GUID and start found
//     on no disk, under the same device, and a GPT record to match.
//
// make check's end-to-end test expects the check to name exactly these two.
#include "base/BaseLib.h"
#include "tests/e2e/images/ProbeLauncher.h"
#include "uefi/Uefi.h"

extern const CHAR8 MODULE_NAME[] = "E2eClaimProbe";

namespace {

constexpr UINT32 EFI_NATIVE_INTERFACE = 0;
constexpr UINTN NODE_HEADER_BYTES = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN MAX_PATH_BYTES = 0x10000;
constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
constexpr UINTN HARD_DRIVE_NODE_BYTES = 42;
constexpr UINT8 END_NODE[] = {0x7F, 0xFF, 0x04, 0x00};

constexpr EFI_GUID LINUX_DATA_GUID = {0x0FC63DAF, 0x8483, 0x4772, {0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4}};
constexpr EFI_GUID NO_DISK_GUID = {0x7E55A1E0, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}};
constexpr UINT64 NO_DISK_START = 0x7E55;
constexpr UINT64 NO_DISK_BLOCKS = 0x100;
constexpr CHAR16 NO_DISK_NAME[] = u"Claimed by no disk";

// The records are the probe's own and live as long as the machine runs.
EFI_PARTITION_INFO_PROTOCOL gOffByOne;
EFI_PARTITION_INFO_PROTOCOL gNoDisk;

// The bytes of the nodes before the first hard-drive node (Prefix) and of
// the whole path with its end node (Size); false for a malformed path.
bool MeasurePath(const UINT8 *Path, UINTN *Prefix, UINTN *Size) {
  UINTN Offset = 0;
  *Prefix = 0;
  while (Offset + NODE_HEADER_BYTES <= MAX_PATH_BYTES) {
    UINTN Length = ReadUnaligned16(Path + Offset + 2);
    if (Length < NODE_HEADER_BYTES) {
      return false;
    }
    if (Path[Offset] == MEDIA_DEVICE_PATH && Path[Offset + 1] == MEDIA_HARDDRIVE_DP && *Prefix == 0) {
      *Prefix = Offset;
    }
    if (Path[Offset] == 0x7F && Path[Offset + 1] == 0xFF) {
      *Size = Offset + NODE_HEADER_BYTES;
      return *Prefix != 0;
    }
    Offset += Length;
  }
  return false;
}

// The path and record of the first partition handle with a GPT record.
bool FindGptPartition(const UINT8 **Path, const EFI_PARTITION_INFO_PROTOCOL **Record) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_PARTITION_INFO_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    return false;
  }
  bool Found = false;
  for (UINTN Index = 0; Index < Count && !Found; Index++) {
    void *Info = nullptr;
    void *DevicePath = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &EFI_PARTITION_INFO_PROTOCOL_GUID, &Info)) ||
        EFI_ERROR(gBS->HandleProtocol(Handles[Index], &EFI_DEVICE_PATH_PROTOCOL_GUID, &DevicePath))) {
      continue;
    }
    *Record = static_cast<const EFI_PARTITION_INFO_PROTOCOL *>(Info);
    *Path = static_cast<const UINT8 *>(DevicePath);
    Found = ReadUnaligned32(&(*Record)->Type) == PARTITION_TYPE_GPT;
  }
  gBS->FreePool(Handles);
  return Found;
}

bool InstallHandle(const UINT8 *Path, UINTN Size, EFI_PARTITION_INFO_PROTOCOL *Record) {
  auto *Copy = static_cast<UINT8 *>(AllocateBootPool(Size));
  if (Copy == nullptr) {
    return false;
  }
  CopyMem(Copy, Path, Size);
  EFI_HANDLE Handle = nullptr;
  return !EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, Copy)) &&
         !EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &EFI_PARTITION_INFO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                  Record));
}

bool InstallClaims() {
  const UINT8 *Path = nullptr;
  const EFI_PARTITION_INFO_PROTOCOL *Record = nullptr;
  UINTN Prefix = 0;
  UINTN Size = 0;
  if (!FindGptPartition(&Path, &Record) || !MeasurePath(Path, &Prefix, &Size)) {
    return false;
  }

  CopyMem(&gOffByOne, Record, sizeof(gOffByOne));
  UINT64 Start = ReadUnaligned64(&Record->Info.Gpt.StartingLBA) + 1;
  CopyMem(&gOffByOne.Info.Gpt.StartingLBA, &Start, sizeof(Start));
  if (!InstallHandle(Path, Size, &gOffByOne)) {
    return false;
  }

  UINT8 Invented[MAX_PATH_BYTES / 64];
  if (Prefix + HARD_DRIVE_NODE_BYTES + sizeof(END_NODE) > sizeof(Invented)) {
    return false;
  }
  CopyMem(Invented, Path, Prefix);
  UINT8 *Node = Invented + Prefix;
  ZeroMem(Node, HARD_DRIVE_NODE_BYTES);
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_HARDDRIVE_DP;
  Node[2] = HARD_DRIVE_NODE_BYTES;
  const UINT32 Number = 5;
  CopyMem(Node + 4, &Number, sizeof(Number));
  CopyMem(Node + 8, &NO_DISK_START, sizeof(NO_DISK_START));
  CopyMem(Node + 16, &NO_DISK_BLOCKS, sizeof(NO_DISK_BLOCKS));
  CopyMem(Node + 24, &NO_DISK_GUID, sizeof(NO_DISK_GUID));
  Node[40] = 0x02;  // GPT
  Node[41] = 0x02;  // GUID signature
  CopyMem(Node + HARD_DRIVE_NODE_BYTES, END_NODE, sizeof(END_NODE));

  gNoDisk.Revision = 0x1000;
  gNoDisk.Type = PARTITION_TYPE_GPT;
  EFI_PARTITION_ENTRY &Entry = gNoDisk.Info.Gpt;
  CopyMem(&Entry.PartitionTypeGUID, &LINUX_DATA_GUID, sizeof(EFI_GUID));
  CopyMem(&Entry.UniquePartitionGUID, &NO_DISK_GUID, sizeof(EFI_GUID));
  UINT64 End = NO_DISK_START + NO_DISK_BLOCKS - 1;
  CopyMem(&Entry.StartingLBA, &NO_DISK_START, sizeof(UINT64));
  CopyMem(&Entry.EndingLBA, &End, sizeof(UINT64));
  CopyMem(Entry.PartitionName, NO_DISK_NAME, sizeof(NO_DISK_NAME));
  return InstallHandle(Invented, Prefix + HARD_DRIVE_NODE_BYTES + sizeof(END_NODE), &gNoDisk);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ClaimProbeEntry(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  // The launcher powers the machine off; these lines show only when it
  // could not be started, and the run then fails for want of its records.
  if (!InstallClaims()) {
    ProbePrint(u"claim probe: could not install the handles\r\n");
  } else {
    StartLauncher(ImageHandle);
  }
  PowerOffProbe(SystemTable);
  return EFI_SUCCESS;
}
