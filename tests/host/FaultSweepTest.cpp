// The fault sweep: a walk over twenty handles of mixed kinds, started as the
// removable-media boot file so that the report is held on screen after it,
// run once cleanly to find every firmware call the program makes (the
// report saved on the boot volume's file system among them), then once
// for each of those calls made to fail (and, for HandleProtocol, once more
// answering success with a null interface). Every run must end with
// EFI_SUCCESS, an empty pool ledger, every event closed, and the clean run's
// messages changed only where the failed call's handle, the saved report's
// line or the hold reports it; a report that is not saved leaves no file.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Application/Tessaly/HoldOnScreen.h"
#include "Application/Tessaly/Tessaly.h"
#include "tests/fake/FirmwareTest.h"

namespace {

// The handles.

constexpr EFI_GUID BASIC_DATA_GUID = {
    0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
constexpr EFI_GUID UNIQUE_GUID = {
    0x9FC4A858, 0x5397, 0x4033, {0x8C, 0x61, 0x10, 0xDB, 0x1B, 0x7C, 0x5B, 0x54}};

std::vector<UINT8> Le(UINT64 Value, UINTN Bytes) {
  std::vector<UINT8> Result;
  for (UINTN Index = 0; Index < Bytes; Index++) {
    Result.push_back(static_cast<UINT8>(Value >> (8 * Index)));
  }
  return Result;
}

std::vector<UINT8> Join(std::initializer_list<std::vector<UINT8>> Parts) {
  std::vector<UINT8> Result;
  for (const std::vector<UINT8> &Part : Parts) {
    Result.insert(Result.end(), Part.begin(), Part.end());
  }
  return Result;
}

std::vector<UINT8> Record(UINT32 Type, const std::vector<UINT8> &Info = {}) {
  std::vector<UINT8> Bytes(sizeof(EFI_PARTITION_INFO_PROTOCOL), 0);
  std::memcpy(&Bytes[0], Le(0x1000, 4).data(), 4);
  std::memcpy(&Bytes[4], Le(Type, 4).data(), 4);
  std::copy(Info.begin(), Info.end(), Bytes.begin() + 16);
  return Bytes;
}

std::vector<UINT8> MbrRecord() {
  return Record(PARTITION_TYPE_MBR, {0x80, 0x20, 0x21, 0x00, 0x83, 0xFE, 0xFF, 0xFF, 0x00, 0x08,
                                     0x00, 0x00, 0x00, 0x00, 0x10, 0x00});
}

std::vector<UINT8> GptRecord(const std::u16string &Name, UINT64 Attributes) {
  std::vector<UINT8> Info(128, 0);
  std::memcpy(&Info[0], &BASIC_DATA_GUID, 16);
  std::memcpy(&Info[16], &UNIQUE_GUID, 16);
  std::memcpy(&Info[32], Le(0x800, 8).data(), 8);
  std::memcpy(&Info[40], Le(0x147FF, 8).data(), 8);
  std::memcpy(&Info[48], Le(Attributes, 8).data(), 8);
  std::memcpy(&Info[56], Name.data(), Name.size() * sizeof(char16_t));
  std::vector<UINT8> Bytes = Record(PARTITION_TYPE_GPT, Info);
  Bytes[8] = 1;
  return Bytes;
}

std::vector<UINT8> FileNode(const std::string &Name) {
  std::vector<UINT8> Payload;
  for (char Character : Name) {
    Payload.push_back(static_cast<UINT8>(Character));
    Payload.push_back(0);
  }
  Payload.push_back(0);
  Payload.push_back(0);
  return Payload;
}

const std::vector<UINT8> PCI_ROOT = {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};

std::vector<UINT8> HardDrive(UINT32 Number, UINT8 Format) {
  return Join({Le(Number, 4), Le(0x800, 8), Le(0x100000, 8), Le(0x12345678, 4),
               std::vector<UINT8>(12, 0), {Format, static_cast<UINT8>(Format == 2 ? 2 : 1)}});
}

std::vector<UINT8> SataPath() {
  return DEVICE_PATH_BUILDER()
      .Node(0x02, 0x01, PCI_ROOT)
      .Node(0x01, 0x01, {0x02, 0x1F})
      .Node(0x03, 0x12, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00})
      .Node(0x04, 0x01, HardDrive(1, 1))
      .Build();
}

std::vector<UINT8> NvmePath() {
  return DEVICE_PATH_BUILDER()
      .Node(0x02, 0x01, PCI_ROOT)
      .Node(0x01, 0x01, {0x00, 0x04})
      .Node(0x03, 0x17, Join({Le(1, 4), std::vector<UINT8>(8, 0)}))
      .Node(0x04, 0x01, HardDrive(2, 2))
      .Build();
}

std::vector<UINT8> CdromPath() {
  return DEVICE_PATH_BUILDER()
      .Node(0x02, 0x01, PCI_ROOT)
      .Node(0x01, 0x01, {0x02, 0x1F})
      .Node(0x03, 0x12, {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00})
      .Node(0x04, 0x02, Join({Le(1, 4), Le(0x3C, 8), Le(0x2000, 8)}))
      .Build();
}

std::vector<UINT8> ScsiPath() {
  return DEVICE_PATH_BUILDER()
      .Node(0x02, 0x01, PCI_ROOT)
      .Node(0x01, 0x01, {0x00, 0x03})
      .Node(0x03, 0x02, {0x00, 0x00, 0x00, 0x00})
      .Node(0x04, 0x01, HardDrive(2, 1))
      .Build();
}

std::vector<UINT8> UsbPath() {
  return DEVICE_PATH_BUILDER()
      .Node(0x02, 0x01, PCI_ROOT)
      .Node(0x01, 0x01, {0x00, 0x1D})
      .Node(0x03, 0x05, {0x01, 0x00})
      .Node(0x04, 0x01, HardDrive(1, 1))
      .Build();
}

// One path instance, its end-instance node, another instance.
std::vector<UINT8> MultiInstancePath() {
  return DEVICE_PATH_BUILDER()
      .Node(0x01, 0x01, {0x00, 0x02})
      .Node(0x7F, 0x01, {})
      .Node(0x01, 0x01, {0x00, 0x03})
      .Build();
}

// Kinds no table names: the generic forms.
std::vector<UINT8> UnknownKindsPath() {
  return DEVICE_PATH_BUILDER()
      .Node(0x01, 0x7F, {0xDE, 0xAD})
      .Node(0x33, 0x01, {0x01, 0x02, 0x03})
      .Node(0x04, 0x01, {0x01})  // a hard drive node far too short
      .Build();
}

// A node whose Length (2) is below the header's four bytes.
std::vector<UINT8> BadLengthPath() {
  return {0x01, 0x01, 0x06, 0x00, 0x00, 0x02, 0x03, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
}

std::vector<UINT8> LongPath() {
  return DEVICE_PATH_BUILDER().Node(0x04, 0x04, FileNode("\\" + std::string(150, 'n'))).Build();
}

// Text longer than the converter's bound.
std::vector<UINT8> VeryLongPath() {
  DEVICE_PATH_BUILDER Builder;
  for (int Index = 0; Index < 300; Index++) {
    Builder.Node(0x04, 0x04, FileNode("\\" + std::string(30, static_cast<char>('a' + Index % 26))));
  }
  return Builder.Build();
}

// Bytes placed one past a pool-like boundary, as a driver may place them.
struct BYTES {
  std::vector<UINT8> Storage;
  UINTN Shift;
  BYTES(const std::vector<UINT8> &Bytes, UINTN Offset = 0) : Storage(Offset, 0), Shift(Offset) {
    Storage.insert(Storage.end(), Bytes.begin(), Bytes.end());
  }
  const void *Get() const { return Storage.data() + Shift; }
};

// How a handle looks to the walk. A null Path or Record with its Null flag
// clear means the protocol is not installed; with the flag set it is
// installed with a null interface.
struct PARTITION {
  const char *Kind;
  const BYTES *Path;
  bool NullPath;
  const BYTES *Record;
  bool NullRecord;
  EFI_STATUS PathFault;    // HandleProtocol answers this for the path
  EFI_STATUS RecordFault;  // and this for the record
};

// The image's own file path: its machine's removable-media boot file.
std::vector<UINT8> BootFilePath() {
  return DEVICE_PATH_BUILDER()
      .Node(0x04, 0x04, FileNode(RemovableMediaBootFile(IMAGE_MACHINE)))
      .Build();
}

struct SCENE {
  BYTES Sata{SataPath()}, Nvme{NvmePath()}, Cdrom{CdromPath()}, Scsi{ScsiPath()}, Usb{UsbPath()},
      Long{LongPath()}, EndOnly{DEVICE_PATH_BUILDER().Build()}, Multi{MultiInstancePath()},
      Unknown{UnknownKindsPath()}, BadLength{BadLengthPath()}, OddSata{SataPath(), 1},
      VeryLong{VeryLongPath()}, BootFile{BootFilePath()};
  BYTES Mbr{MbrRecord()}, Gpt{GptRecord(u"Basic data", 0)},
      GptFull{GptRecord(std::u16string(36, u'N'), 0x8000000000000001)},
      Other{Record(PARTITION_TYPE_OTHER, {0x5A, 0, 0, 0xC3})}, Type3{Record(3)},
      TypeMax{Record(0xFFFFFFFF)}, OddGpt{GptRecord(u"odd", 0), 1};

  std::vector<PARTITION> Partitions = {
      {"MBR on SATA", &Sata, false, &Mbr, false, EFI_SUCCESS, EFI_SUCCESS},
      {"GPT on NVMe", &Nvme, false, &Gpt, false, EFI_SUCCESS, EFI_SUCCESS},
      {"other on CD-ROM", &Cdrom, false, &Other, false, EFI_SUCCESS, EFI_SUCCESS},
      {"unknown type", &Scsi, false, &Type3, false, EFI_SUCCESS, EFI_SUCCESS},
      {"no device path", nullptr, false, &Mbr, false, EFI_SUCCESS, EFI_SUCCESS},
      {"null device path", nullptr, true, &Gpt, false, EFI_SUCCESS, EFI_SUCCESS},
      {"null record", &Usb, false, nullptr, true, EFI_SUCCESS, EFI_SUCCESS},
      {"long path", &Long, false, &Mbr, false, EFI_SUCCESS, EFI_SUCCESS},
      {"end node only", &EndOnly, false, &Gpt, false, EFI_SUCCESS, EFI_SUCCESS},
      {"two instances", &Multi, false, &Mbr, false, EFI_SUCCESS, EFI_SUCCESS},
      {"not a partition", &Sata, false, nullptr, false, EFI_SUCCESS, EFI_SUCCESS},
      {"unknown nodes", &Unknown, false, &GptFull, false, EFI_SUCCESS, EFI_SUCCESS},
      {"bad node length", &BadLength, false, &Mbr, false, EFI_SUCCESS, EFI_SUCCESS},
      {"odd addresses", &OddSata, false, &OddGpt, false, EFI_SUCCESS, EFI_SUCCESS},
      {"path lookup fails", &Sata, false, &Mbr, false, EFI_DEVICE_ERROR, EFI_SUCCESS},
      {"record lookup fails", &Nvme, false, &Gpt, false, EFI_SUCCESS, EFI_ACCESS_DENIED},
      {"very long path", &VeryLong, false, &Other, false, EFI_SUCCESS, EFI_SUCCESS},
      {"largest type", &Sata, false, &TypeMax, false, EFI_SUCCESS, EFI_SUCCESS},
      {"GPT on NVMe again", &Nvme, false, &Gpt, false, EFI_SUCCESS, EFI_SUCCESS},
      {"MBR on SCSI", &Scsi, false, &Mbr, false, EFI_SUCCESS, EFI_SUCCESS},
      {"GPT on CD-ROM", &Cdrom, false, &GptFull, false, EFI_SUCCESS, EFI_SUCCESS},
  };

  void Install(FAKE_FIRMWARE &Firmware) const {
    Firmware.LoadedImage.FilePath =
        static_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<void *>(BootFile.Get()));
    for (const PARTITION &Partition : Partitions) {
      EFI_HANDLE Handle = Firmware.AddHandle();
      if (Partition.Path != nullptr || Partition.NullPath) {
        Firmware.Install(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID,
                         Partition.Path != nullptr ? Partition.Path->Get() : nullptr);
      }
      if (Partition.Record != nullptr || Partition.NullRecord) {
        Firmware.Install(Handle, EFI_PARTITION_INFO_PROTOCOL_GUID,
                         Partition.Record != nullptr ? Partition.Record->Get() : nullptr);
      }
      if (Partition.PathFault != EFI_SUCCESS) {
        Firmware.FailHandleProtocol(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, Partition.PathFault);
      }
      if (Partition.RecordFault != EFI_SUCCESS) {
        Firmware.FailHandleProtocol(Handle, EFI_PARTITION_INFO_PROTOCOL_GUID,
                                    Partition.RecordFault);
      }
    }
  }
};

// Call sites.

// What a firmware call was for, as seen from the clean run.
enum class ROLE {
  Unknown,
  Search,
  TableChecksum,   // after StdErr is pointed at ConOut
  ReturnChecksum,  // after StdErr is put back
  PathLookup,
  RecordLookup,
  Conversion,   // pool traffic inside the path conversion
  TextRelease,  // the walk freeing the path text
  ArrayRelease,
  ImageLookup,  // the image's own file path: the stick's start or not
  ShellLookup,  // a shell's mark on the image handle
  VolumeLookup,   // the boot volume's file system
  ReportBuffer,   // the saved report's buffer
  SaveStep,       // a file call the saved report needs
  FolderRelease,  // closing the folder or the volume, once the file is kept
  ClockReading,
  BufferRelease,
  TimerCreation,
  TimerSetting,
  Wait,
  TimerClose,
};

struct CALL_SITE {
  FAKE_SERVICE Service;
  UINTN Occurrence;
  ROLE Role;
  UINTN Segment;  // index of the handle in the walk, or NO_SEGMENT
};

constexpr UINTN NO_SEGMENT = ~UINTN{0};

// A failed call leaves its out-parameters pointing here; reading through
// them faults.
void *const POISON = reinterpret_cast<void *>(UINTN{0xDEAD0000DEAD0000});
constexpr UINT32 POISON_CRC = 0xDEADBEEF;
constexpr UINTN POISON_INDEX = 0xDEAD;

// The sweep puts itself between the program and the fake: it notes what
// each call is for and poisons the out-parameters of every failed call, so
// that a read through a failed lookup shows as a crash.
struct SWEEP_TAP {
  EFI_BOOT_SERVICES Original{};
  FAKE_FIRMWARE *Firmware = nullptr;
  std::vector<CALL_SITE> Sites;
  std::map<FAKE_SERVICE, UINTN> Counts;
  EFI_HANDLE *Array = nullptr;
  void *ReportBuffer = nullptr;
  std::map<EFI_HANDLE, UINTN> Index;
  UINTN Segment = NO_SEGMENT;
  UINTN MessagesAtLookup = 0;  // ConOut calls when the current path lookup was made

  void Note(FAKE_SERVICE Service, ROLE Role) {
    Sites.push_back({Service, ++Counts[Service], Role, Segment});
  }
};

SWEEP_TAP *gTap = nullptr;

bool SameGuid(const EFI_GUID *First, const EFI_GUID &Second) {
  return std::memcmp(First, &Second, sizeof(EFI_GUID)) == 0;
}

EFI_STATUS EFIAPI TapLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                        void *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  gTap->Note(FAKE_SERVICE::LocateHandleBuffer, ROLE::Search);
  EFI_STATUS Status =
      gTap->Original.LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
  if (EFI_ERROR(Status)) {
    *NoHandles = 3;
    *Buffer = static_cast<EFI_HANDLE *>(POISON);
  } else if (*Buffer != nullptr) {
    gTap->Array = *Buffer;
    for (UINTN Index = 0; Index < *NoHandles; Index++) {
      gTap->Index[(*Buffer)[Index]] = Index;
    }
  }
  return Status;
}

EFI_STATUS EFIAPI TapHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface) {
  auto Found = gTap->Index.find(Handle);
  gTap->Segment = Found == gTap->Index.end() ? NO_SEGMENT : Found->second;
  bool Path = SameGuid(Protocol, EFI_DEVICE_PATH_PROTOCOL_GUID);
  if (Path) {
    gTap->MessagesAtLookup = gTap->Firmware->ConOut.Calls.size();
  }
  gTap->Note(FAKE_SERVICE::HandleProtocol,
             Path ? ROLE::PathLookup
             : SameGuid(Protocol, EFI_PARTITION_INFO_PROTOCOL_GUID) ? ROLE::RecordLookup
             : SameGuid(Protocol, EFI_LOADED_IMAGE_PROTOCOL_GUID) && Handle == gImageHandle
                 ? ROLE::ImageLookup
             : SameGuid(Protocol, EFI_SHELL_PARAMETERS_PROTOCOL_GUID) && Handle == gImageHandle
                 ? ROLE::ShellLookup
             : SameGuid(Protocol, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID) ? ROLE::VolumeLookup
                                                                        : ROLE::Unknown);
  EFI_STATUS Status = gTap->Original.HandleProtocol(Handle, Protocol, Interface);
  if (EFI_ERROR(Status)) {
    *Interface = POISON;
  }
  return Status;
}

// Pool traffic before the path line is the conversion's; after it, the
// walk's release of the text.
bool PathLineWritten() {
  return gTap->Firmware->ConOut.Calls.size() > gTap->MessagesAtLookup;
}

EFI_STATUS EFIAPI TapAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer) {
  // Before the search, the only buffer is the saved report's.
  const bool Report = gTap->Counts[FAKE_SERVICE::LocateHandleBuffer] == 0;
  gTap->Note(FAKE_SERVICE::AllocatePool,
             Report ? ROLE::ReportBuffer
             : gTap->Segment != NO_SEGMENT && !PathLineWritten() ? ROLE::Conversion
                                                                 : ROLE::Unknown);
  EFI_STATUS Status = gTap->Original.AllocatePool(PoolType, Size, Buffer);
  if (EFI_ERROR(Status)) {
    *Buffer = POISON;
  } else if (Report) {
    gTap->ReportBuffer = *Buffer;
  }
  return Status;
}

EFI_STATUS EFIAPI TapFreePool(void *Buffer) {
  ROLE Role = Buffer == gTap->Array          ? ROLE::ArrayRelease
              : Buffer == gTap->ReportBuffer ? ROLE::BufferRelease
              : gTap->Segment == NO_SEGMENT  ? ROLE::Unknown
              : PathLineWritten()            ? ROLE::TextRelease
                                             : ROLE::Conversion;
  if (Role == ROLE::ArrayRelease) {
    gTap->Segment = NO_SEGMENT;
  }
  gTap->Note(FAKE_SERVICE::FreePool, Role);
  return gTap->Original.FreePool(Buffer);
}

EFI_STATUS EFIAPI TapCalculateCrc32(const void *Data, UINTN DataSize, UINT32 *Crc32) {
  gTap->Note(FAKE_SERVICE::CalculateCrc32, gTap->Counts[FAKE_SERVICE::LocateHandleBuffer] == 0
                                               ? ROLE::TableChecksum
                                               : ROLE::ReturnChecksum);
  EFI_STATUS Status = gTap->Original.CalculateCrc32(Data, DataSize, Crc32);
  if (EFI_ERROR(Status)) {
    *Crc32 = POISON_CRC;
  }
  return Status;
}

EFI_STATUS EFIAPI TapCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                 void *NotifyContext, EFI_EVENT *Event) {
  gTap->Note(FAKE_SERVICE::CreateEvent, ROLE::TimerCreation);
  EFI_STATUS Status =
      gTap->Original.CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, Event);
  if (EFI_ERROR(Status)) {
    *Event = POISON;
  }
  return Status;
}

EFI_STATUS EFIAPI TapSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  gTap->Note(FAKE_SERVICE::SetTimer, ROLE::TimerSetting);
  return gTap->Original.SetTimer(Event, Type, TriggerTime);
}

EFI_STATUS EFIAPI TapWaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  gTap->Note(FAKE_SERVICE::WaitForEvent, ROLE::Wait);
  EFI_STATUS Status = gTap->Original.WaitForEvent(NumberOfEvents, Event, Index);
  if (EFI_ERROR(Status)) {
    *Index = POISON_INDEX;
  }
  return Status;
}

EFI_STATUS EFIAPI TapCloseEvent(EFI_EVENT Event) {
  gTap->Note(FAKE_SERVICE::CloseEvent, ROLE::TimerClose);
  return gTap->Original.CloseEvent(Event);
}

// One run.

struct OUTCOME {
  EFI_STATUS Status;
  std::vector<std::string> Messages;  // one per OutputString call, line numbers blanked
  std::vector<std::string> FirmwareStdErr;  // the same for the firmware's own StdErr
  std::vector<CALL_SITE> Sites;
  UINTN Leftover;  // pool buffers still held after the walk
  UINTN OpenEvents;  // events still open after the walk
  bool StdErrPutBack;
  bool CrcValid;
  bool CrcRedirected;  // the CRC of the table with StdErr on ConOut
  bool CrcPoisoned;
  std::vector<std::u16string> Files;    // on the boot volume after the walk
  std::vector<std::u16string> Folders;
};

// What a file-system call was for, from the path it was made on.
ROLE FileRole(const FAKE_FIRMWARE::FILE_CALL &Call) {
  const bool ReportFile = Call.Path.size() > 4 && Call.Path.substr(Call.Path.size() - 4) == u".txt";
  switch (Call.Service) {
    case FAKE_SERVICE::GetTime:
      return ROLE::ClockReading;
    case FAKE_SERVICE::FileClose:
      return ReportFile ? ROLE::SaveStep : ROLE::FolderRelease;
    default:
      return ROLE::SaveStep;
  }
}

// Assertion reports name a source line; the sweep compares everything else.
std::string BlankLineNumber(std::string Message) {
  const std::string::size_type Open = Message.find(".cpp(");
  if (Open != std::string::npos) {
    const std::string::size_type Close = Message.find(')', Open);
    if (Close != std::string::npos) {
      Message.replace(Open + 5, Close - Open - 5, "#");
    }
  }
  return Message;
}

// A fault is a service, an occurrence and what that call answers.
struct FAULT {
  FAKE_SERVICE Service;
  UINTN Occurrence;  // 0 for the clean run
  bool NullInterface;
  EFI_STATUS Status;
};

OUTCOME RunWalk(const SCENE &Scene, const FAULT &Fault) {
  FAKE_FIRMWARE Firmware;
  Scene.Install(Firmware);
  if (Fault.Occurrence != 0) {
    if (Fault.NullInterface) {
      Firmware.NullInterfaceCall(Fault.Occurrence);
    } else {
      Firmware.FailCall(Fault.Service, Fault.Occurrence, Fault.Status);
    }
  }

  SWEEP_TAP Tap;
  Tap.Original = Firmware.BootServices;
  Tap.Firmware = &Firmware;
  gTap = &Tap;
  Firmware.BootServices.LocateHandleBuffer = &TapLocateHandleBuffer;
  Firmware.BootServices.HandleProtocol = &TapHandleProtocol;
  Firmware.BootServices.AllocatePool = &TapAllocatePool;
  Firmware.BootServices.FreePool = &TapFreePool;
  Firmware.BootServices.CalculateCrc32 = &TapCalculateCrc32;
  Firmware.BootServices.CreateEvent = &TapCreateEvent;
  Firmware.BootServices.SetTimer = &TapSetTimer;
  Firmware.BootServices.WaitForEvent = &TapWaitForEvent;
  Firmware.BootServices.CloseEvent = &TapCloseEvent;
  Firmware.SystemTable.Hdr.CRC32 = Firmware.ExpectedSystemTableCrc();

  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  OUTCOME Outcome;
  Outcome.Status = ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable);
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gTap = nullptr;

  for (const std::u16string &Call : Firmware.ConOut.Calls) {
    Outcome.Messages.push_back(BlankLineNumber(Ascii(Call)));
  }
  for (const std::u16string &Call : Firmware.StdErr.Calls) {
    Outcome.FirmwareStdErr.push_back(BlankLineNumber(Ascii(Call)));
  }
  Outcome.Sites = Tap.Sites;
  std::map<FAKE_SERVICE, UINTN> FileCounts;
  for (const FAKE_FIRMWARE::FILE_CALL &Call : Firmware.FileCalls) {
    Outcome.Sites.push_back({Call.Service, ++FileCounts[Call.Service], FileRole(Call), NO_SEGMENT});
  }
  for (const auto &[Path, Bytes] : Firmware.Volume.Files) {
    Outcome.Files.push_back(Path);
  }
  Outcome.Folders = Firmware.Volume.Folders;
  Outcome.Leftover = Firmware.Outstanding().size();
  Outcome.OpenEvents = Firmware.OpenEvents();
  Outcome.StdErrPutBack = Firmware.SystemTable.StdErr == &Firmware.StdErr.Protocol;
  Outcome.CrcValid = Firmware.SystemTable.Hdr.CRC32 == Firmware.ExpectedSystemTableCrc();
  Outcome.CrcPoisoned = Firmware.SystemTable.Hdr.CRC32 == POISON_CRC;
  Firmware.SystemTable.StdErr = Firmware.SystemTable.ConOut;
  Outcome.CrcRedirected = Firmware.SystemTable.Hdr.CRC32 == Firmware.ExpectedSystemTableCrc();
  // A buffer whose release was made to fail is still the program's to
  // lose; the sweep releases it so the fake's own leak check stays quiet.
  while (!Firmware.Outstanding().empty()) {
    Firmware.FreePool(Firmware.Outstanding().begin()->first);
  }
  // So is an event whose close was made to fail.
  Firmware.CloseOpenEvents();
  return Outcome;
}

// What each fault must change.

const char NO_PATH[] = "Tessaly: No DevicePath for this handle!\r\n";
const char NULL_TEXT[] = "Tessaly: DevicePath is <null string>\r\n";
const char ASSERT_PREFIX[] = "ASSERT [Tessaly] Application/Tessaly/Tessaly.cpp(#): ";
const char HOLD_ASSERT_PREFIX[] = "ASSERT [Tessaly] Application/Tessaly/HoldOnScreen.cpp(#): ";
const char SAVE_ASSERT_PREFIX[] = "ASSERT [Tessaly] Application/Tessaly/SaveReport.cpp(#): ";
const char SAVED[] = "Tessaly: report saved as \\tessaly\\report-20261225-051122.txt\r\n";
const char SAVED_WITHOUT_CLOCK[] = "Tessaly: report saved as \\tessaly\\report-1.txt\r\n";
const char PROMPT[] = "Press any key to return to the firmware (continuing in 60 s)\r\n";

std::vector<std::string> AssertEfiError(const char *StatusName,
                                        const char *Prefix = ASSERT_PREFIX) {
  return {std::string("\r\nASSERT_EFI_ERROR (Status = ") + StatusName + ")\r\n",
          std::string(Prefix) + "!EFI_ERROR (Status)\r\n"};
}

std::string NotSaved(const char *StatusName) {
  return std::string("Tessaly: report not saved: ") + StatusName + "\r\n";
}

// The clean run's messages: those before the first handle, then each
// handle's, from its index line on, then the saved report's line and last
// the hold's prompt.
struct WALK_MESSAGES {
  std::vector<std::string> Prologue;
  std::vector<std::vector<std::string>> Handles;
  std::vector<std::string> Epilogue;
  std::vector<std::string> Saved;
  std::vector<std::string> Hold;

  explicit WALK_MESSAGES(const std::vector<std::string> &Messages) {
    for (const std::string &Message : Messages) {
      if (Message.rfind("Tessaly: HandleIndex = 0x", 0) == 0) {
        Handles.emplace_back();
      }
      if (Message == PROMPT) {
        Hold.push_back(Message);
        continue;
      }
      if (Message.rfind("Tessaly: report ", 0) == 0) {
        Saved.push_back(Message);
        continue;
      }
      (Handles.empty() ? Prologue : Handles.back()).push_back(Message);
    }
  }

  std::vector<std::string> Joined() const {
    std::vector<std::string> Result = Prologue;
    for (const std::vector<std::string> &Handle : Handles) {
      Result.insert(Result.end(), Handle.begin(), Handle.end());
    }
    Result.insert(Result.end(), Epilogue.begin(), Epilogue.end());
    Result.insert(Result.end(), Saved.begin(), Saved.end());
    Result.insert(Result.end(), Hold.begin(), Hold.end());
    return Result;
  }
};

void Insert(std::vector<std::string> &Into, UINTN At, const std::vector<std::string> &Lines) {
  Into.insert(Into.begin() + static_cast<std::ptrdiff_t>(At), Lines.begin(), Lines.end());
}

// The messages a run with Fault at Site must write, from the clean run's,
// to ConOut (Expected) and to the firmware's StdErr (ExpectedStdErr, which
// the clean run leaves empty). False when the sweep has no rule for that
// call site.
bool ExpectedMessages(const std::vector<std::string> &Clean, const CALL_SITE &Site,
                      const FAULT &Fault, const char *StatusName,
                      std::vector<std::string> *Expected,
                      std::vector<std::string> *ExpectedStdErr) {
  WALK_MESSAGES Walk(Clean);
  ExpectedStdErr->clear();
  std::vector<std::string> *Handle =
      Site.Segment < Walk.Handles.size() ? &Walk.Handles[Site.Segment] : nullptr;
  // A handle's messages open with its index line and, once its path was
  // found, the path line: one message, or several for a long path, up to
  // the one that ends the line.
  constexpr UINTN PATH_LINE = 1;
  UINTN PathEnd = PATH_LINE;
  while (Handle != nullptr && PathEnd < Handle->size()) {
    const std::string &Piece = (*Handle)[PathEnd++];
    if (Piece.size() >= 2 && Piece.compare(Piece.size() - 2, 2, "\r\n") == 0) {
      break;
    }
  }
  switch (Site.Role) {
    case ROLE::Search:
      Walk.Prologue = {"Tessaly: HandleCount = 0x0\r\n"};
      Walk.Handles.clear();
      break;
    case ROLE::TableChecksum:
      Insert(Walk.Prologue, 0, AssertEfiError(StatusName));
      break;
    case ROLE::ReturnChecksum:
      *ExpectedStdErr = AssertEfiError(StatusName);
      break;
    case ROLE::PathLookup:
      if (Handle == nullptr) {
        return false;
      }
      Handle->resize(1);
      Handle->push_back(NO_PATH);
      break;
    case ROLE::RecordLookup:
      if (Handle == nullptr || Handle->size() <= PATH_LINE) {
        return false;
      }
      Handle->resize(PathEnd);
      if (Fault.NullInterface) {
        Handle->push_back(std::string(ASSERT_PREFIX) + "PartitionInfo != ((void *) 0)\r\n");
      } else {
        Insert(*Handle, PathEnd, AssertEfiError(StatusName));
      }
      break;
    case ROLE::Conversion:
      if (Handle == nullptr || Handle->size() <= PATH_LINE ||
          Fault.Service != FAKE_SERVICE::AllocatePool) {
        return false;
      }
      Handle->erase(Handle->begin() + PATH_LINE, Handle->begin() + static_cast<std::ptrdiff_t>(PathEnd));
      Insert(*Handle, PATH_LINE, {NULL_TEXT});
      break;
    case ROLE::TextRelease:
      if (Handle == nullptr || Handle->size() <= PATH_LINE) {
        return false;
      }
      Insert(*Handle, PathEnd, AssertEfiError(StatusName));
      break;
    case ROLE::ArrayRelease:
      Walk.Epilogue = AssertEfiError(StatusName);
      break;
    case ROLE::ImageLookup:
      Walk.Saved.clear();
      Walk.Hold.clear();
      break;
    case ROLE::ShellLookup:
      // Not found is what a start without a shell gives anyway; found, a
      // shell started the program.
      if (Fault.NullInterface) {
        Walk.Saved.clear();
        Walk.Hold.clear();
      }
      break;
    case ROLE::VolumeLookup:
      Walk.Saved = {NotSaved(Fault.NullInterface ? "Unsupported" : StatusName)};
      break;
    case ROLE::ReportBuffer:
      Walk.Saved = {NotSaved("Out of Resources")};
      break;
    case ROLE::SaveStep:
      Walk.Saved = {NotSaved(StatusName)};
      break;
    case ROLE::FolderRelease:
      break;
    case ROLE::ClockReading:
      Walk.Saved = {SAVED_WITHOUT_CLOCK};
      break;
    case ROLE::BufferRelease:
      Insert(Walk.Saved, 0, AssertEfiError(StatusName, SAVE_ASSERT_PREFIX));
      break;
    case ROLE::TimerCreation:
    case ROLE::TimerSetting:
      Walk.Hold = AssertEfiError(StatusName, HOLD_ASSERT_PREFIX);
      break;
    case ROLE::Wait:
    case ROLE::TimerClose:
      Insert(Walk.Hold, 1, AssertEfiError(StatusName, HOLD_ASSERT_PREFIX));
      break;
    case ROLE::Unknown:
      return false;
  }
  *Expected = Walk.Joined();
  return true;
}

// What each service answers when the sweep makes it fail. HandleProtocol is
// also swept answering success with a null interface.
struct SWEEP_ROW {
  FAKE_SERVICE Service;
  bool NullInterface;
  EFI_STATUS Status;
  const char *StatusName;
};

const SWEEP_ROW SWEEP[] = {
    {FAKE_SERVICE::LocateHandleBuffer, false, EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {FAKE_SERVICE::HandleProtocol, false, EFI_UNSUPPORTED, "Unsupported"},
    {FAKE_SERVICE::HandleProtocol, true, EFI_SUCCESS, "Success"},
    {FAKE_SERVICE::AllocatePool, false, EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {FAKE_SERVICE::FreePool, false, EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {FAKE_SERVICE::CalculateCrc32, false, EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {FAKE_SERVICE::CreateEvent, false, EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {FAKE_SERVICE::SetTimer, false, EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {FAKE_SERVICE::WaitForEvent, false, EFI_UNSUPPORTED, "Unsupported"},
    {FAKE_SERVICE::CloseEvent, false, EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {FAKE_SERVICE::OpenVolume, false, EFI_DEVICE_ERROR, "Device Error"},
    {FAKE_SERVICE::FileOpen, false, EFI_DEVICE_ERROR, "Device Error"},
    {FAKE_SERVICE::FileWrite, false, EFI_VOLUME_FULL, "Volume Full"},
    {FAKE_SERVICE::FileFlush, false, EFI_DEVICE_ERROR, "Device Error"},
    {FAKE_SERVICE::FileClose, false, EFI_DEVICE_ERROR, "Device Error"},
    {FAKE_SERVICE::GetTime, false, EFI_DEVICE_ERROR, "Device Error"},
};

const char *ServiceName(FAKE_SERVICE Service) {
  switch (Service) {
    case FAKE_SERVICE::LocateHandleBuffer:
      return "LocateHandleBuffer";
    case FAKE_SERVICE::HandleProtocol:
      return "HandleProtocol";
    case FAKE_SERVICE::AllocatePool:
      return "AllocatePool";
    case FAKE_SERVICE::FreePool:
      return "FreePool";
    case FAKE_SERVICE::CalculateCrc32:
      return "CalculateCrc32";
    case FAKE_SERVICE::CreateEvent:
      return "CreateEvent";
    case FAKE_SERVICE::SetTimer:
      return "SetTimer";
    case FAKE_SERVICE::WaitForEvent:
      return "WaitForEvent";
    case FAKE_SERVICE::CloseEvent:
      return "CloseEvent";
    case FAKE_SERVICE::OpenVolume:
      return "OpenVolume";
    case FAKE_SERVICE::FileOpen:
      return "Open";
    case FAKE_SERVICE::FileClose:
      return "Close";
    case FAKE_SERVICE::FileDelete:
      return "Delete";
    case FAKE_SERVICE::FileWrite:
      return "Write";
    case FAKE_SERVICE::FileFlush:
      return "Flush";
    case FAKE_SERVICE::GetTime:
      return "GetTime";
  }
  return "?";
}

TEST(FaultSweep, EveryFirmwareCallFailsInTurnAndTheWalkGoesOn) {
  const SCENE Scene;
  const OUTCOME Clean = RunWalk(Scene, {FAKE_SERVICE::LocateHandleBuffer, 0, false, EFI_SUCCESS});
  ASSERT_EQ(Clean.Status, EFI_SUCCESS);
  ASSERT_EQ(Clean.Leftover, 0U);
  ASSERT_EQ(Clean.OpenEvents, 0U);
  ASSERT_EQ(WALK_MESSAGES(Clean.Messages).Hold, std::vector<std::string>{PROMPT});
  ASSERT_EQ(WALK_MESSAGES(Clean.Messages).Saved, std::vector<std::string>{SAVED});
  ASSERT_EQ(Clean.Files, std::vector<std::u16string>{u"\\tessaly\\report-20261225-051122.txt"});
  ASSERT_TRUE(Clean.CrcValid);
  ASSERT_TRUE(Clean.StdErrPutBack);
  ASSERT_TRUE(Clean.FirmwareStdErr.empty());
  ASSERT_FALSE(Clean.Messages.empty());
  EXPECT_EQ(Clean.Messages[0], "Tessaly: HandleCount = 0x14\r\n");
  ASSERT_EQ(WALK_MESSAGES(Clean.Messages).Handles.size(), 20U);

  UINTN Scenarios = 0;
  for (const SWEEP_ROW &Row : SWEEP) {
    UINTN Sites = 0;
    for (const CALL_SITE &Site : Clean.Sites) {
      if (Site.Service != Row.Service) {
        continue;
      }
      Sites++;
      Scenarios++;
      const FAULT Fault = {Row.Service, Site.Occurrence, Row.NullInterface, Row.Status};
      SCOPED_TRACE(testing::Message()
                   << ServiceName(Row.Service) << " call " << Site.Occurrence
                   << (Row.NullInterface ? " answers a null interface" : " fails")
                   << ", role " << static_cast<int>(Site.Role) << ", handle " << Site.Segment);
      std::vector<std::string> Expected;
      std::vector<std::string> ExpectedStdErr;
      ASSERT_TRUE(ExpectedMessages(Clean.Messages, Site, Fault, Row.StatusName, &Expected,
                                   &ExpectedStdErr))
          << "a call the sweep cannot place";

      const OUTCOME Run = RunWalk(Scene, Fault);
      EXPECT_EQ(Run.Status, EFI_SUCCESS);
      EXPECT_EQ(Run.Messages, Expected);
      EXPECT_EQ(Run.FirmwareStdErr, ExpectedStdErr);
      const bool ReleaseFailed = Row.Service == FAKE_SERVICE::FreePool;
      EXPECT_EQ(Run.Leftover, ReleaseFailed ? 1U : 0U);
      EXPECT_EQ(Run.OpenEvents, Row.Service == FAKE_SERVICE::CloseEvent ? 1U : 0U);
      EXPECT_TRUE(Run.StdErrPutBack);
      EXPECT_FALSE(Run.CrcPoisoned);
      // A report that is not saved leaves nothing behind: no file, and no
      // folder the run made for it.
      const bool Saved = WALK_MESSAGES(Run.Messages).Saved.size() == 1 &&
                         WALK_MESSAGES(Run.Messages).Saved[0].rfind("Tessaly: report saved", 0) == 0;
      EXPECT_EQ(Run.Files.size(), Saved ? 1U : 0U);
      EXPECT_EQ(Run.Folders.size(), Saved ? 1U : 0U);
      // A failed refresh on the way out leaves the one before it.
      if (Site.Role == ROLE::ReturnChecksum) {
        EXPECT_TRUE(Run.CrcRedirected);
      } else {
        EXPECT_TRUE(Run.CrcValid);
      }
    }
    EXPECT_GT(Sites, 0U) << ServiceName(Row.Service) << " is never called";
  }
  RecordProperty("Scenarios", static_cast<int>(Scenarios));
}

}  // namespace
