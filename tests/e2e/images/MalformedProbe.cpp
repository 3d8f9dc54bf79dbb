// A test-only boot file (never shipped) for the malformed-path machine. It
// puts partition-information handles whose device paths are malformed into
// the handle database, then loads and starts \E2eLauncher.efi from its own
// volume, which runs Tessaly over them and records its console as usual.
//
// OVMF walks a device path when it is installed and hangs on a node of
// Length 0, so every handle first gets a well-formed path, and only when all
// of them are installed are the bytes rewritten in place. Each handle also
// carries E2E_MALFORMED_PATH_MARKER_GUID, so that the launcher never hands
// such a path to the firmware's converter.
#include "base/BaseLib.h"
#include "rig/MalformedPathMarker.h"
#include "tests/e2e/images/ProbeLauncher.h"
#include "uefi/Uefi.h"

extern const CHAR8 MODULE_NAME[] = "E2eMalformedProbe";

namespace {

constexpr UINT32 EFI_NATIVE_INTERFACE = 0;
constexpr UINTN NODE_HEADER_BYTES = sizeof(EFI_DEVICE_PATH_PROTOCOL);
constexpr UINTN MAX_PATH_BYTES = 0x10000;

constexpr UINT8 END_NODE[] = {0x7F, 0xFF, 0x04, 0x00};

// The bytes of a path under construction.
struct PATH_BUFFER {
  UINT8 *Bytes;
  UINTN Size;
};

void Append(PATH_BUFFER &Path, const UINT8 *Bytes, UINTN Count) {
  CopyMem(Path.Bytes + Path.Size, Bytes, Count);
  Path.Size += Count;
}

template <UINTN N>
void Append(PATH_BUFFER &Path, const UINT8 (&Bytes)[N]) {
  Append(Path, Bytes, N);
}

void AppendHeader(PATH_BUFFER &Path, UINT8 Type, UINT8 SubType, UINTN Length) {
  const UINT8 Header[] = {Type, SubType, static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8)};
  Append(Path, Header);
}

// PciRoot(Uid): each handle's path starts with its own, so that every line
// of the transcript names its case.
void AppendPciRoot(PATH_BUFFER &Path, UINT8 Uid) {
  const UINT8 Node[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, Uid, 0x00, 0x00, 0x00};
  Append(Path, Node);
}

// A file-path node of Length bytes: "A", its NUL, then zeros.
void AppendFileNode(PATH_BUFFER &Path, UINTN Length) {
  AppendHeader(Path, 0x04, 0x04, Length);
  SetMem(Path.Bytes + Path.Size, Length - NODE_HEADER_BYTES, 0);
  Path.Bytes[Path.Size] = 'A';
  Path.Size += Length - NODE_HEADER_BYTES;
}

// Every case writes its well-formed path (Valid true) or its malformed one
// into a buffer of MAX_PATH_BYTES. The text each gives is in the malformed
// scenario's golden transcript and documented in DevicePathText.h.
using CASE_WRITER = void (*)(PATH_BUFFER &Path, bool Valid);

// PciRoot(0x1)/HardwarePath(1,02): a Pci node one byte short.
void ShortNode(PATH_BUFFER &Path, bool Valid) {
  AppendPciRoot(Path, 1);
  const UINT8 Pci[] = {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F};
  Append(Path, Pci, Valid ? 6 : 5);
  if (!Valid) {
    Path.Bytes[Path.Size - 3] = 0x05;
  }
  Append(Path, END_NODE);
}

// PciRoot(0x2)/<bad length>: Length 3.
void LengthBelowHeader(PATH_BUFFER &Path, bool Valid) {
  AppendPciRoot(Path, 2);
  const UINT8 Pci[] = {0x01, 0x01, static_cast<UINT8>(Valid ? 0x06 : 0x03), 0x00, 0x02, 0x1F};
  Append(Path, Pci);
  Append(Path, END_NODE);
}

// PciRoot(0x3)/<bad length>: Length 0, which would loop forever.
void ZeroLength(PATH_BUFFER &Path, bool Valid) {
  AppendPciRoot(Path, 3);
  const UINT8 Pci[] = {0x01, 0x01, static_cast<UINT8>(Valid ? 0x06 : 0x00), 0x00, 0x02, 0x1F};
  Append(Path, Pci);
  Append(Path, END_NODE);
}

// <bad length>: the very first node has Length 0.
void ZeroLengthFirst(PATH_BUFFER &Path, bool Valid) {
  AppendPciRoot(Path, 4);
  if (!Valid) {
    Path.Bytes[2] = 0;
  }
  Append(Path, END_NODE);
}

// PciRoot(0x5)/ABC: a file path whose string has no NUL inside its node.
void FilePathWithoutNul(PATH_BUFFER &Path, bool Valid) {
  AppendPciRoot(Path, 5);
  const UINT8 File[] = {0x04, 0x04, 0x0C, 0x00, 'A', 0, 'B', 0, 'C', 0, 0, 0};
  Append(Path, File, Valid ? sizeof(File) : sizeof(File) - 2);
  if (!Valid) {
    Path.Bytes[Path.Size - 8] = 0x0A;
  }
  Append(Path, END_NODE);
}

// PciRoot(0x6)/AcpiPath(2,D041030A000000000000000041004200): an Expanded
// ACPI node whose last string has no NUL inside the node.
void AcpiExWithoutNul(PATH_BUFFER &Path, bool Valid) {
  AppendPciRoot(Path, 6);
  const UINT8 AcpiEx[] = {0x02, 0x02, 0x17, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
                          0,    0,    0,    0,    'A',  0,    'B',  0,    'C', 0,  0};
  Append(Path, AcpiEx, Valid ? sizeof(AcpiEx) : 20);
  if (!Valid) {
    Path.Bytes[Path.Size - 18] = 20;
  }
  Append(Path, END_NODE);
}

// A/A/.../A/<no end>: sixteen file-path nodes of 0x1000 bytes fill the
// 64 KiB that the converter reads at most, with no end node among them.
void NoEndNode(PATH_BUFFER &Path, bool Valid) {
  constexpr UINTN NODE_BYTES = 0x1000;
  for (UINTN Index = 0; Index + 1 < MAX_PATH_BYTES / NODE_BYTES; Index++) {
    AppendFileNode(Path, NODE_BYTES);
  }
  AppendFileNode(Path, Valid ? NODE_BYTES - NODE_HEADER_BYTES : NODE_BYTES);
  if (Valid) {
    Append(Path, END_NODE);
  }
}

// PciRoot(0x8)/VenHw(A5A5A5A5-...,A5A5...: a vendor node whose hex dump
// alone passes the converter's limit of 8192 units of text. The text is cut
// inside the node at that limit, so the line shows the node's start.
void HugeNode(PATH_BUFFER &Path, bool) {
  constexpr UINTN DATA_BYTES = 0x1100;
  AppendPciRoot(Path, 8);
  AppendHeader(Path, 0x01, 0x04, NODE_HEADER_BYTES + 16 + DATA_BYTES);
  SetMem(Path.Bytes + Path.Size, 16 + DATA_BYTES, 0xA5);
  Path.Size += 16 + DATA_BYTES;
  Append(Path, END_NODE);
}

// PciRoot(0x9)/Pci(0x1F,0x2)/.../<too long>: 2000 nodes, whose text would
// pass the same limit (the transcript shows its first units only).
void HugePath(PATH_BUFFER &Path, bool) {
  AppendPciRoot(Path, 9);
  const UINT8 Pci[] = {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F};
  for (UINTN Index = 0; Index < 2000; Index++) {
    Append(Path, Pci);
  }
  Append(Path, END_NODE);
}

constexpr CASE_WRITER CASES[] = {ShortNode,          LengthBelowHeader, ZeroLength, ZeroLengthFirst,
                                 FilePathWithoutNul, AcpiExWithoutNul,  NoEndNode,  HugeNode,
                                 HugePath};
constexpr UINTN CASE_COUNT = sizeof(CASES) / sizeof(CASES[0]);

// An MBR partition record, the same for every handle.
EFI_PARTITION_INFO_PROTOCOL gRecord;

struct INSTALLED {
  EFI_HANDLE Handle;
  UINT8 *Bytes;
};
INSTALLED gInstalled[CASE_COUNT];

bool InstallCases() {
  gRecord.Revision = 0x1000;
  gRecord.Type = PARTITION_TYPE_MBR;
  gRecord.Info.Mbr.BootIndicator = 0x80;
  gRecord.Info.Mbr.OSIndicator = 0x83;
  gRecord.Info.Mbr.StartingLBA[1] = 0x08;
  gRecord.Info.Mbr.SizeInLBA[1] = 0x08;
  for (UINTN Index = 0; Index < CASE_COUNT; Index++) {
    auto *Bytes = static_cast<UINT8 *>(AllocateBootPool(MAX_PATH_BYTES));
    if (Bytes == nullptr) {
      return false;
    }
    PATH_BUFFER Path = {Bytes, 0};
    CASES[Index](Path, true);
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                EFI_NATIVE_INTERFACE, Bytes)) ||
        EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &EFI_PARTITION_INFO_PROTOCOL_GUID,
                                                EFI_NATIVE_INTERFACE, &gRecord)) ||
        EFI_ERROR(gBS->InstallProtocolInterface(&Handle, &E2E_MALFORMED_PATH_MARKER_GUID,
                                                EFI_NATIVE_INTERFACE, nullptr))) {
      return false;
    }
    gInstalled[Index] = {Handle, Bytes};
  }
  // Only now, with every path installed, do the bytes become malformed.
  for (UINTN Index = 0; Index < CASE_COUNT; Index++) {
    PATH_BUFFER Path = {gInstalled[Index].Bytes, 0};
    CASES[Index](Path, false);
  }
  return true;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI MalformedProbeEntry(EFI_HANDLE ImageHandle,
                                                 EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);

  // The launcher powers the machine off; these lines show only when it
  // could not be started, and the run then fails for want of its records.
  if (!InstallCases()) {
    ProbePrint(u"malformed probe: could not install the handles\r\n");
  } else {
    StartLauncher(ImageHandle);
  }
  PowerOffProbe(SystemTable);
  return EFI_SUCCESS;
}
