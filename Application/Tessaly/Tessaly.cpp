#include "Application/Tessaly/Tessaly.h"

#include "Application/Tessaly/HoldOnScreen.h"
#include "Application/Tessaly/SaveReport.h"
#include "base/BaseLib.h"
#include "devicepath/DevicePathText.h"
#include "diagnostics/diagnostics.h"

// The build description names the module.
extern const CHAR8 MODULE_NAME[] = TESSALY_MODULE_NAME;

namespace {

// Byte offsets of the partition-information record, which its driver may
// place at any address.
constexpr UINTN RECORD_REVISION = offsetof(EFI_PARTITION_INFO_PROTOCOL, Revision);
constexpr UINTN RECORD_TYPE = offsetof(EFI_PARTITION_INFO_PROTOCOL, Type);
constexpr UINTN RECORD_SYSTEM = offsetof(EFI_PARTITION_INFO_PROTOCOL, System);
constexpr UINTN RECORD_RESERVED = offsetof(EFI_PARTITION_INFO_PROTOCOL, Reserved);
constexpr UINTN RECORD_RESERVED_BYTES = sizeof(EFI_PARTITION_INFO_PROTOCOL::Reserved);
constexpr UINTN RECORD_INFO = offsetof(EFI_PARTITION_INFO_PROTOCOL, Info);
constexpr UINTN RECORD_INFO_BYTES = sizeof(EFI_PARTITION_INFO_PROTOCOL::Info);
constexpr UINTN GPT_NAME_UNITS = sizeof(EFI_PARTITION_ENTRY::PartitionName) / sizeof(CHAR16);

constexpr UINTN MinUnits(UINTN First, UINTN Second) { return First < Second ? First : Second; }

// The table's CRC covers HeaderSize bytes with the CRC field taken as zero.
// The firmware computes it the same way, with the field zeroed in place.
void RefreshSystemTableCrc() {
  UINT32 Previous = gST->Hdr.CRC32;
  UINT32 Crc = 0;
  gST->Hdr.CRC32 = 0;
  EFI_STATUS Status = gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = EFI_ERROR(Status) ? Previous : Crc;
  ASSERT_EFI_ERROR(Status);
}

// Points StdErr at ConOut for as long as it lives, so that every message
// reaches the console, and then puts back the StdErr it found. Leaving
// StdErr on ConOut is not safe: a UEFI shell that redirects a command's
// output puts an interface of its own in ConOut for that command and frees
// it when the command ends, and a StdErr still holding it would send the
// next message through freed memory. StdErr is put back only while it still
// holds what was put there; whoever changed it meanwhile keeps the change.
// StandardErrorHandle is never touched.
class STDERR_ON_CONSOLE {
 public:
  STDERR_ON_CONSOLE() : Entry_(gST->StdErr), Console_(gST->ConOut) {
    gST->StdErr = Console_;
    RefreshSystemTableCrc();
  }
  ~STDERR_ON_CONSOLE() {
    if (gST->StdErr == Console_) {
      gST->StdErr = Entry_;
      RefreshSystemTableCrc();
    }
  }
  STDERR_ON_CONSOLE(const STDERR_ON_CONSOLE &) = delete;
  STDERR_ON_CONSOLE &operator=(const STDERR_ON_CONSOLE &) = delete;

 private:
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *const Entry_;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *const Console_;
};

// The device-path line. A message holds at most 127 characters, and a cut
// would take the line end with it and leave a number that reads as another
// valid one; so a line that does not fit is written as several messages,
// each cut by the channel where the message is full, the last one with the
// line end. The console line then holds the whole text.
constexpr UINTN MESSAGE_UNITS = MESSAGE_BUFFER_UNITS - 1;
constexpr UINTN PATH_PREFIX_UNITS = sizeof("Tessaly: DevicePath is ") - 1;
constexpr UINTN LINE_END_UNITS = 2;  // CR LF

void ReportDevicePathText(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text != nullptr && Text[Length] != u'\0') {
    Length++;
  }
  if (PATH_PREFIX_UNITS + Length + LINE_END_UNITS <= MESSAGE_UNITS) {
    DiagPrint(LEVEL_INFO, "Tessaly: DevicePath is %s\n", Text);
    return;
  }
  DiagPrint(LEVEL_INFO, "Tessaly: DevicePath is %s", Text);
  UINTN Done = MinUnits(Length, MESSAGE_UNITS - PATH_PREFIX_UNITS);
  while (Length - Done + LINE_END_UNITS > MESSAGE_UNITS) {
    DiagPrint(LEVEL_INFO, "%s", Text + Done);
    Done += MinUnits(Length - Done, MESSAGE_UNITS);
  }
  DiagPrint(LEVEL_INFO, "%s\n", Text + Done);
}

// The two report lines of one handle, then its record.
void ReportHandle(EFI_HANDLE Handle) {
  void *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Interface);
  if (EFI_ERROR(Status) || Interface == nullptr) {
    DiagPrint(LEVEL_ERROR, "Tessaly: No DevicePath for this handle!\n");
    return;
  }
  CHAR16 *Text = FormatDevicePath(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface));
  ReportDevicePathText(Text);
  if (Text != nullptr) {
    Status = gBS->FreePool(Text);
    ASSERT_EFI_ERROR(Status);
  }

  Interface = nullptr;
  Status = gBS->HandleProtocol(Handle, &EFI_PARTITION_INFO_PROTOCOL_GUID, &Interface);
  ASSERT_EFI_ERROR(Status);
  // Every handle was found by this protocol, so a failure here must not
  // occur; the interface it may have left behind is not ours to read.
  if (EFI_ERROR(Status)) {
    return;
  }
  ReportPartitionInfo(static_cast<const EFI_PARTITION_INFO_PROTOCOL *>(Interface));
}

void ReportOther(const UINT8 *Info) {
  DiagPrint(LEVEL_INFO, "Other - Should be all 0s:\n");
  for (UINTN Index = 0; Index < RECORD_INFO_BYTES; Index++) {
    DiagPrint(LEVEL_INFO, "Other - Index:\t %d, Content:\t ", static_cast<INT32>(Index));
    DiagPrint(LEVEL_INFO, "0x%02x\n", Info[Index]);
  }
}

// LBAs are four little-endian bytes; they are shown most significant first.
void ReportMbr(const UINT8 *Info) {
  DiagPrint(LEVEL_INFO, "MBR - BootIndicator:\t 0x%x\n", Info[offsetof(MBR_PARTITION_RECORD, BootIndicator)]);
  DiagPrint(LEVEL_INFO, "MBR - StartHead:\t 0x%x\n", Info[offsetof(MBR_PARTITION_RECORD, StartHead)]);
  DiagPrint(LEVEL_INFO, "MBR - StartSector:\t 0x%x\n", Info[offsetof(MBR_PARTITION_RECORD, StartSector)]);
  DiagPrint(LEVEL_INFO, "MBR - StartTrack:\t 0x%x\n", Info[offsetof(MBR_PARTITION_RECORD, StartTrack)]);
  DiagPrint(LEVEL_INFO, "MBR - OSIndicator:\t 0x%x\n", Info[offsetof(MBR_PARTITION_RECORD, OSIndicator)]);
  DiagPrint(LEVEL_INFO, "MBR - EndHead:\t 0x%x\n", Info[offsetof(MBR_PARTITION_RECORD, EndHead)]);
  DiagPrint(LEVEL_INFO, "MBR - EndSector:\t 0x%x\n", Info[offsetof(MBR_PARTITION_RECORD, EndSector)]);
  DiagPrint(LEVEL_INFO, "MBR - EndTrack:\t 0x%x\n", Info[offsetof(MBR_PARTITION_RECORD, EndTrack)]);

  const UINT8 *Start = Info + offsetof(MBR_PARTITION_RECORD, StartingLBA);
  DiagPrint(LEVEL_INFO, "MBR - StartingLBA:\t 0x%02x", Start[3]);
  DiagPrint(LEVEL_INFO, "%02x", Start[2]);
  DiagPrint(LEVEL_INFO, "%02x", Start[1]);
  DiagPrint(LEVEL_INFO, "%02x\n", Start[0]);

  const UINT8 *Size = Info + offsetof(MBR_PARTITION_RECORD, SizeInLBA);
  DiagPrint(LEVEL_INFO, "MBR - SizeInLBA:\t 0x%02x", Size[3]);
  DiagPrint(LEVEL_INFO, "%02x", Size[2]);
  DiagPrint(LEVEL_INFO, "%02x", Size[1]);
  DiagPrint(LEVEL_INFO, "%02x\n", Size[0]);
}

void ReportGpt(const UINT8 *Info) {
  EFI_GUID TypeGuid;
  EFI_GUID UniqueGuid;
  CopyMem(&TypeGuid, Info + offsetof(EFI_PARTITION_ENTRY, PartitionTypeGUID), sizeof(EFI_GUID));
  CopyMem(&UniqueGuid, Info + offsetof(EFI_PARTITION_ENTRY, UniquePartitionGUID), sizeof(EFI_GUID));

  // The name fills its 36 characters when it has no NUL; the copy always
  // has one.
  CHAR16 Name[GPT_NAME_UNITS + 1];
  const UINT8 *NameBytes = Info + offsetof(EFI_PARTITION_ENTRY, PartitionName);
  UINTN Length = 0;
  while (Length < GPT_NAME_UNITS) {
    Name[Length] = ReadUnaligned16(NameBytes + Length * sizeof(CHAR16));
    if (Name[Length] == u'\0') {
      break;
    }
    Length++;
  }
  Name[Length] = u'\0';

  DiagPrint(LEVEL_INFO, "GPT - PartitionTypeGUID:\t %g\n", &TypeGuid);
  DiagPrint(LEVEL_INFO, "GPT - UniquePartitionGUID:\t %g\n", &UniqueGuid);
  DiagPrint(LEVEL_INFO, "GPT - StartingLBA:\t 0x%p\n",
            ReadUnaligned64(Info + offsetof(EFI_PARTITION_ENTRY, StartingLBA)));
  DiagPrint(LEVEL_INFO, "GPT - EndingLBA:\t 0x%p\n",
            ReadUnaligned64(Info + offsetof(EFI_PARTITION_ENTRY, EndingLBA)));
  DiagPrint(LEVEL_INFO, "GPT - Attributes:\t 0x%p\n",
            ReadUnaligned64(Info + offsetof(EFI_PARTITION_ENTRY, Attributes)));
  DiagPrint(LEVEL_INFO, "GPT - PartitionName:\t %s\n", static_cast<const CHAR16 *>(Name));
}

}  // namespace

EFI_STATUS EFIAPI ImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The system table first: an assertion report needs its StdErr.
  gST = SystemTable;
  ASSERT_NOT_NULL(gST);
  gBS = gST != nullptr ? gST->BootServices : nullptr;
  ASSERT_NOT_NULL(gBS);
  gImageHandle = ImageHandle;
  ASSERT_NOT_NULL(gImageHandle);
  if (gST == nullptr || gBS == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return WalkPartitions(ImageHandle, SystemTable);
}

EFI_STATUS WalkPartitions(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  (void)SystemTable;

  // Every return from here on puts StdErr back.
  STDERR_ON_CONSOLE Redirection;

  // Started from a stick, the report is also saved there.
  const EFI_LOADED_IMAGE_PROTOCOL *BootFile = StartedAsBootFile();
  REPORT_FILE Saved;
  if (BootFile != nullptr) {
    Saved.Begin(BootFile->DeviceHandle);
  }

  UINTN HandleCount = 0;
  EFI_HANDLE *HandleBuffer = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &EFI_PARTITION_INFO_PROTOCOL_GUID,
                                              nullptr, &HandleCount, &HandleBuffer);
  // A failed search owns nothing and finds nothing, whatever it left behind.
  if (EFI_ERROR(Status)) {
    HandleBuffer = nullptr;
  }
  if (HandleBuffer == nullptr) {
    HandleCount = 0;
  }

  DiagPrint(LEVEL_INFO, "Tessaly: HandleCount = 0x%p\n", HandleCount);
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    DiagPrint(LEVEL_INFO, "Tessaly: HandleIndex = 0x%p\n", Index);
    ReportHandle(HandleBuffer[Index]);
  }

  if (HandleBuffer != nullptr) {
    Status = gBS->FreePool(HandleBuffer);
    ASSERT_EFI_ERROR(Status);
  }
  if (BootFile != nullptr) {
    Saved.Finish();
    // The prompt, too, goes to the console: StdErr is put back only after it.
    HoldReportOnScreen();
  }
  return EFI_SUCCESS;
}

void ReportPartitionInfo(const EFI_PARTITION_INFO_PROTOCOL *PartitionInfo) {
  ASSERT_NOT_NULL(PartitionInfo);
  if (PartitionInfo == nullptr) {
    return;
  }
  const auto *Record = reinterpret_cast<const UINT8 *>(PartitionInfo);
  UINT32 Type = ReadUnaligned32(Record + RECORD_TYPE);

  DiagPrint(LEVEL_INFO, "\tRevision\t is 0x%x\n", ReadUnaligned32(Record + RECORD_REVISION));
  DiagPrint(LEVEL_INFO, "\tType\t is 0x%x\n", Type);
  DiagPrint(LEVEL_INFO, "\tSystem\t is 0x%x\n", Record[RECORD_SYSTEM]);
  DiagPrint(LEVEL_INFO, "\tReserved bytes: ");
  for (UINTN Index = 0; Index < RECORD_RESERVED_BYTES; Index++) {
    DiagPrint(LEVEL_INFO, "0x%02x ", Record[RECORD_RESERVED + Index]);
  }
  DiagPrint(LEVEL_INFO, "\n");

  const UINT8 *Info = Record + RECORD_INFO;
  switch (Type) {
    case PARTITION_TYPE_OTHER:
      ReportOther(Info);
      break;
    case PARTITION_TYPE_MBR:
      ReportMbr(Info);
      break;
    case PARTITION_TYPE_GPT:
      ReportGpt(Info);
      break;
    default:
      ASSERT(FALSE);
      break;
  }
}
