/*
 * Plays the UEFI firmware for tests that run on the host. The constructor fills the system table
 * and its service tables with plain functions, which forward to the one live FAKE_FIRMWARE through
 * gActive. Many services first ask Faulted, which counts the call and may answer with a status the
 * test planned, and then work on state in memory: handles, pool blocks, events, a simulated clock
 * and a volume. WaitForEvent moves that clock on instead of sleeping. Misuse is reported as a test
 * failure at the call, and the destructor reports what the program left allocated or open.
 */
#include "tests/fake/FakeFirmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Table entries are bare function pointers with no room for an object, so the trampolines find
// theirs here. They use it without a null check: a table may be called through only between the
// constructor and the destructor.
FAKE_FIRMWARE *gActive = nullptr;

// The position of a name is its slot in EFI_BOOT_SERVICES after the header, for example 16 for
// HandleProtocol. Unmodelled looks the name up by that slot, so the order has to follow the
// table's.
constexpr const char *BOOT_SERVICE_NAMES[] = {
    "RaiseTPL", "RestoreTPL", "AllocatePages", "FreePages", "GetMemoryMap",
    "AllocatePool", "FreePool", "CreateEvent", "SetTimer", "WaitForEvent",
    "SignalEvent", "CloseEvent", "CheckEvent", "InstallProtocolInterface",
    "ReinstallProtocolInterface", "UninstallProtocolInterface", "HandleProtocol", "Reserved",
    "RegisterProtocolNotify", "LocateHandle", "LocateDevicePath", "InstallConfigurationTable",
    "LoadImage", "StartImage", "Exit", "UnloadImage", "ExitBootServices",
    "GetNextMonotonicCount", "Stall", "SetWatchdogTimer", "ConnectController",
    "DisconnectController", "OpenProtocol", "CloseProtocol", "OpenProtocolInformation",
    "ProtocolsPerHandle", "LocateHandleBuffer", "LocateProtocol",
    "InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces",
    "CalculateCrc32", "CopyMem", "SetMem", "CreateEventEx",
};
constexpr UINTN BOOT_SERVICE_SLOTS = sizeof(BOOT_SERVICE_NAMES) / sizeof(BOOT_SERVICE_NAMES[0]);
// FillUnmodelled writes as many pointers as there are names, so a missing name would leave a slot
// unset and an extra one would write past the table. This compares the count alone; two names
// swapped would still pass.
static_assert(sizeof(EFI_TABLE_HEADER) + BOOT_SERVICE_SLOTS * sizeof(void *) ==
              sizeof(EFI_BOOT_SERVICES));

// A service the fake does not model: the program has no business calling it.
template <UINTN Slot>
EFI_STATUS EFIAPI Unmodelled() {
  // ADD_FAILURE marks the test failed but does not stop it, so the program under test still gets a
  // status and runs on.
  ADD_FAILURE() << "unmodelled boot service called: " << BOOT_SERVICE_NAMES[Slot];
  return EFI_UNSUPPORTED;
}

// The slot is a template argument, so a run-time loop could not choose the function. The fold
// expression expands to one assignment per index, and each slot gets its own instance that knows
// which service was called.
template <UINTN... Slots>
void FillUnmodelled(void **Table, std::index_sequence<Slots...>) {
  ((Table[Slots] = reinterpret_cast<void *>(&Unmodelled<Slots>)), ...);
}

// The trampolines match the signatures of the table entries and leave the behaviour to the
// FAKE_FIRMWARE methods of the same name. Some also check that This is the fake's own object
// before dropping it.
EFI_STATUS EFIAPI LocateHandleBufferTrampoline(EFI_LOCATE_SEARCH_TYPE SearchType,
                                               const EFI_GUID *Protocol, void *SearchKey,
                                               UINTN *NoHandles, EFI_HANDLE **Buffer) {
  return gActive->LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
}

EFI_STATUS EFIAPI HandleProtocolTrampoline(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                           void **Interface) {
  return gActive->HandleProtocol(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI AllocatePoolTrampoline(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer) {
  return gActive->AllocatePool(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI FreePoolTrampoline(void *Buffer) { return gActive->FreePool(Buffer); }

EFI_STATUS EFIAPI CalculateCrc32Trampoline(const void *Data, UINTN DataSize, UINT32 *Crc32) {
  return gActive->CalculateCrc32(Data, DataSize, Crc32);
}

EFI_STATUS EFIAPI CreateEventTrampoline(UINT32 Type, EFI_TPL NotifyTpl,
                                        EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
                                        EFI_EVENT *Event) {
  return gActive->CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, Event);
}

EFI_STATUS EFIAPI SetTimerTrampoline(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return gActive->SetTimer(Event, Type, TriggerTime);
}

EFI_STATUS EFIAPI WaitForEventTrampoline(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  return gActive->WaitForEvent(NumberOfEvents, Event, Index);
}

EFI_STATUS EFIAPI CloseEventTrampoline(EFI_EVENT Event) { return gActive->CloseEvent(Event); }

EFI_STATUS EFIAPI ReadKeyStrokeTrampoline(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                          EFI_INPUT_KEY *Key) {
  EXPECT_EQ(This, &gActive->ConIn.Protocol) << "ReadKeyStroke of another console";
  return gActive->ReadKeyStroke(Key);
}

EFI_STATUS EFIAPI UnmodelledInputReset() {
  ADD_FAILURE() << "unmodelled text input service called: Reset";
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI OutputStringTrampoline(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                         const CHAR16 *String) {
  // The cast needs Protocol to be the first member of FAKE_CONSOLE. It lets one function serve
  // both ConOut and StdErr, each keeping its own calls and result.
  auto *Console = reinterpret_cast<FAKE_CONSOLE *>(This);
  // The text is recorded before Result is returned, so output that the console answers with an
  // error still appears in Calls.
  Console->Calls.emplace_back(String);
  return Console->Result;
}

// Slots count from Reset as 0. OutputString, slot 1, is modelled, which is why the constructor of
// FAKE_CONSOLE skips that number.
template <UINTN Slot>
EFI_STATUS EFIAPI UnmodelledText() {
  ADD_FAILURE() << "unmodelled text output service called, slot " << Slot;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI OpenVolumeTrampoline(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                       EFI_FILE_PROTOCOL **Root) {
  EXPECT_EQ(This, &gActive->FileSystem) << "OpenVolume of another file system";
  return gActive->OpenVolume(Root);
}

EFI_STATUS EFIAPI FileOpenTrampoline(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                     const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
  return gActive->FileOpen(This, NewHandle, FileName, OpenMode, Attributes);
}

EFI_STATUS EFIAPI FileCloseTrampoline(EFI_FILE_PROTOCOL *This) { return gActive->FileClose(This); }

EFI_STATUS EFIAPI FileDeleteTrampoline(EFI_FILE_PROTOCOL *This) {
  return gActive->FileDelete(This);
}

EFI_STATUS EFIAPI FileWriteTrampoline(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                      const void *Buffer) {
  return gActive->FileWrite(This, BufferSize, Buffer);
}

EFI_STATUS EFIAPI FileFlushTrampoline(EFI_FILE_PROTOCOL *This) { return gActive->FileFlush(This); }

// Slots count from Open as 0, so Read is 3 and GetPosition is 5 in NewFileHandle.
template <UINTN Slot>
EFI_STATUS EFIAPI UnmodelledFile() {
  ADD_FAILURE() << "unmodelled file service called, slot " << Slot;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetTimeTrampoline(EFI_TIME *Time, void *Capabilities) {
  EXPECT_EQ(Capabilities, nullptr);
  return gActive->GetTime(Time);
}

// A failed open leaves this behind; using it faults.
EFI_FILE_PROTOCOL *const POISONED_FILE =
    reinterpret_cast<EFI_FILE_PROTOCOL *>(UINTN{0xDEAD0000DEAD0000});

// Folds ASCII letters only; other letters must match exactly. The volume compares names through
// this, so they ignore case while the stored spelling is kept.
std::u16string Upper(const std::u16string &Text) {
  std::u16string Result = Text;
  for (char16_t &Unit : Result) {
    if (Unit >= u'a' && Unit <= u'z') {
      Unit = static_cast<char16_t>(Unit - u'a' + u'A');
    }
  }
  return Result;
}

// Name relative to the folder Base, or to the root when it starts with "\\".
std::u16string JoinPath(const std::u16string &Base, const std::u16string &Name) {
  if (!Name.empty() && Name[0] == u'\\') {
    return Name;
  }
  // The root's path is the empty string, so a name opened from the root gains its leading
  // backslash here: "" and "Logs" give "\Logs", and "\Logs" and "a.txt" give "\Logs\a.txt". Names
  // such as ".." are not resolved.
  return Base + u"\\" + Name;
}

// "\Logs\a.txt" gives "\Logs", while "\Logs" gives the empty string, which HasFolder accepts as
// the root.
std::u16string ParentOf(const std::u16string &Path) {
  std::u16string::size_type Slash = Path.rfind(u'\\');
  return Slash == std::u16string::npos || Slash == 0 ? u"" : Path.substr(0, Slash);
}

bool SameGuid(const EFI_GUID &First, const EFI_GUID &Second) {
  return std::memcmp(&First, &Second, sizeof(EFI_GUID)) == 0;
}

}  // namespace

FAKE_CONSOLE::FAKE_CONSOLE() {
  Protocol.Reset = reinterpret_cast<void *>(&UnmodelledText<0>);
  Protocol.OutputString = &OutputStringTrampoline;
  Protocol.TestString = reinterpret_cast<void *>(&UnmodelledText<2>);
  Protocol.QueryMode = reinterpret_cast<void *>(&UnmodelledText<3>);
  Protocol.SetMode = reinterpret_cast<void *>(&UnmodelledText<4>);
  Protocol.SetAttribute = reinterpret_cast<void *>(&UnmodelledText<5>);
  Protocol.ClearScreen = reinterpret_cast<void *>(&UnmodelledText<6>);
  Protocol.SetCursorPosition = reinterpret_cast<void *>(&UnmodelledText<7>);
  Protocol.EnableCursor = reinterpret_cast<void *>(&UnmodelledText<8>);
  Protocol.Mode = nullptr;
}

std::string FAKE_CONSOLE::Transcript() const {
  std::string Text;
  for (const std::u16string &Call : Calls) {
    for (char16_t Unit : Call) {
      if ((Unit >= 0x20 && Unit < 0x7F) || Unit == u'\t' || Unit == u'\r' || Unit == u'\n') {
        Text += static_cast<char>(Unit);
      } else {
        char Escape[16];
        std::snprintf(Escape, sizeof(Escape), "\\u{%04X}", static_cast<unsigned>(Unit));
        Text += Escape;
      }
    }
  }
  return Text;
}

FAKE_CONIN::FAKE_CONIN() {
  Protocol.Reset = reinterpret_cast<void *>(&UnmodelledInputReset);
  Protocol.ReadKeyStroke = &ReadKeyStrokeTrampoline;
  Protocol.WaitForKey = nullptr;  // the firmware's event, set by FAKE_FIRMWARE
}

// Queues a key that becomes readable once the clock reaches At. WaitForEvent and ReadKeyStroke
// look at the front of the queue, so a key queued out of order would be hidden behind a later one;
// equal times are allowed.
void FAKE_CONIN::Type(UINT64 At, CHAR16 Unicode) {
  EXPECT_TRUE(Arrivals.empty() || Arrivals.back().At <= At) << "keys arrive in order of time";
  Arrivals.push_back({At, {0, Unicode}, true});
}

// Queues an arrival that signals the key event but holds no key: a program woken by it gets
// EFI_NOT_READY from ReadKeyStroke unless a real key has arrived too.
void FAKE_CONIN::Wake(UINT64 At) {
  EXPECT_TRUE(Arrivals.empty() || Arrivals.back().At <= At) << "keys arrive in order of time";
  Arrivals.push_back({At, {0, 0}, false});
}

// Counts the keys that have arrived by Now and have not been read; wakes without a key are left
// out.
UINTN FAKE_CONIN::Waiting(UINT64 Now) const {
  UINTN Count = 0;
  for (const ARRIVAL &Arrival : Arrivals) {
    Count += Arrival.At <= Now && Arrival.Readable ? 1 : 0;
  }
  return Count;
}

// Returns the name as the volume stores it, whatever the case of Path, or an empty string when
// there is no such file. Callers use the result as the key into Files.
std::u16string FAKE_VOLUME::FindFile(const std::u16string &Path) const {
  for (const auto &[Name, Bytes] : Files) {
    if (Upper(Name) == Upper(Path)) {
      return Name;
    }
  }
  return u"";
}

// The root is the empty path and exists without an entry in Folders.
bool FAKE_VOLUME::HasFolder(const std::u16string &Path) const {
  return Path.empty() || std::any_of(Folders.begin(), Folders.end(), [&](const std::u16string &Folder) {
           return Upper(Folder) == Upper(Path);
         });
}

FAKE_FIRMWARE::FAKE_FIRMWARE() {
  EXPECT_EQ(gActive, nullptr) << "one fake firmware at a time";
  gActive = this;
  ImageHandle = AddHandle();
  VolumeHandle = AddHandle();
  LoadedImage.Revision = 0x1000;
  LoadedImage.SystemTable = &SystemTable;
  LoadedImage.DeviceHandle = VolumeHandle;
  Install(ImageHandle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &LoadedImage);
  FileSystem.Revision = 0x00010000;
  FileSystem.OpenVolume = &OpenVolumeTrampoline;
  Install(VolumeHandle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &FileSystem);
  RuntimeServices.GetTime = &GetTimeTrampoline;
  // The address of KeyEvent_ serves as the event's identity; it has no EVENT_RECORD, so
  // WaitForEvent treats it apart from timers.
  ConIn.Protocol.WaitForKey = &KeyEvent_;

  BootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  // This must come before the assignments below, which replace the stubs of the modelled services.
  // The other way round it would overwrite them.
  FillUnmodelled(reinterpret_cast<void **>(&BootServices.RaiseTPL),
                 std::make_index_sequence<BOOT_SERVICE_SLOTS>());
  BootServices.LocateHandleBuffer = &LocateHandleBufferTrampoline;
  BootServices.HandleProtocol = &HandleProtocolTrampoline;
  BootServices.AllocatePool = &AllocatePoolTrampoline;
  BootServices.FreePool = &FreePoolTrampoline;
  BootServices.CalculateCrc32 = &CalculateCrc32Trampoline;
  BootServices.CreateEvent = &CreateEventTrampoline;
  BootServices.SetTimer = &SetTimerTrampoline;
  BootServices.WaitForEvent = &WaitForEventTrampoline;
  BootServices.CloseEvent = &CloseEventTrampoline;

  SystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // The major revision is in the upper 16 bits and the minor in the lower, which gives 0x00020064.
  SystemTable.Hdr.Revision = (2 << 16) | 100;
  SystemTable.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  SystemTable.ConsoleInHandle = &ConIn;
  SystemTable.ConIn = &ConIn.Protocol;
  SystemTable.ConOut = &ConOut.Protocol;
  SystemTable.StdErr = &StdErr.Protocol;
  SystemTable.StandardErrorHandle = &StdErr;
  SystemTable.ConsoleOutHandle = &ConOut;
  SystemTable.BootServices = &BootServices;
  SystemTable.RuntimeServices = &RuntimeServices;
  // Last, because the checksum covers every field of the table, pointers included. A test that
  // changes a field afterwards must store a new checksum if it wants the table to stay valid.
  SystemTable.Hdr.CRC32 = ExpectedSystemTableCrc();
}

FAKE_FIRMWARE::~FAKE_FIRMWARE() {
  for (const auto &[Buffer, Entry] : Pool_) {
    // Each block still in the pool is a failure of its own. The block is then released, so that a
    // leak checker on the host does not report it a second time.
    ADD_FAILURE() << "pool leak: " << Entry.Size << " bytes";
    std::free(Buffer);
  }
  EXPECT_EQ(ForeignFrees_, 0U) << "FreePool of a buffer the pool did not hand out";
  EXPECT_EQ(OpenEvents(), 0U) << "events created and never closed";
  EXPECT_TRUE(OpenFiles_.empty()) << OpenFiles_.size() << " file handles opened and never closed";
  gActive = nullptr;
}

FAKE_FIRMWARE *FAKE_FIRMWARE::Active() { return gActive; }

// The record's address is the opaque handle, so the container has to keep its elements in place
// while it grows.
EFI_HANDLE FAKE_FIRMWARE::AddHandle() {
  Handles_.emplace_back();
  return &Handles_.back();
}

// Stores the interface pointer, not a copy, so the object behind it must live as long as the
// program may ask for it. Nothing checks for duplicates; HandleProtocol returns the first entry
// that matches.
void FAKE_FIRMWARE::Install(EFI_HANDLE Handle, const EFI_GUID &Protocol, const void *Interface) {
  static_cast<HANDLE_RECORD *>(Handle)->Protocols.emplace_back(Protocol, Interface);
}

// Occurrence counts from 1 and includes calls already made: 3 on a fresh firmware lets two calls
// through and fails the third, after which the service works again. Several occurrences may be
// planned, and planning the same one twice keeps the later status.
void FAKE_FIRMWARE::FailCall(FAKE_SERVICE Service, UINTN Occurrence, EFI_STATUS Status) {
  Faults_[{Service, Occurrence}] = Status;
}

// Unlike FailCall, this holds for every later lookup of Protocol on this handle, even when the
// protocol is installed.
void FAKE_FIRMWARE::FailHandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol,
                                       EFI_STATUS Status) {
  static_cast<HANDLE_RECORD *>(Handle)->Faults.emplace_back(Protocol, Status);
}

// Occurrence is counted as in FailCall. That call succeeds but yields a null interface.
void FAKE_FIRMWARE::NullInterfaceCall(UINTN Occurrence) {
  NullInterfaceCalls_.push_back(Occurrence);
}

// Replaces the answer of later LocateHandleBuffer calls. The count is written but the caller's
// buffer pointer is left as it was, so a success with a count above zero comes without an array.
void FAKE_FIRMWARE::LocateAnswers(EFI_STATUS Status, UINTN Count) {
  LocateOverride_ = true;
  LocateStatus_ = Status;
  LocateCount_ = Count;
}

// Makes LocateHandleBuffer succeed with a count of zero and a real pool block, which the caller
// still has to free or the destructor reports it. LocateAnswers takes precedence when both are
// set.
void FAKE_FIRMWARE::LocateAnswersEmptyArray() { LocateEmptyArray_ = true; }

UINTN FAKE_FIRMWARE::CallCount(FAKE_SERVICE Service) const {
  auto Found = Calls_.find(Service);
  return Found == Calls_.end() ? 0 : Found->second;
}

// Counts the call whether or not it fails, so occurrences and CallCount agree. Status is written
// only when true is returned; callers may leave theirs unset until then.
bool FAKE_FIRMWARE::Faulted(FAKE_SERVICE Service, EFI_STATUS *Status) {
  UINTN Occurrence = ++Calls_[Service];
  auto Found = Faults_.find({Service, Occurrence});
  if (Found == Faults_.end()) {
    return false;
  }
  *Status = Found->second;
  return true;
}

// UEFI defines the table's checksum with the CRC32 field itself taken as zero, so the field is
// cleared in a copy and the live table stays untouched.
UINT32 FAKE_FIRMWARE::ExpectedSystemTableCrc() const {
  EFI_SYSTEM_TABLE Copy = SystemTable;
  Copy.Hdr.CRC32 = 0;
  return Crc32(&Copy, sizeof(Copy));
}

EFI_STATUS FAKE_FIRMWARE::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType,
                                             const EFI_GUID *Protocol, void *SearchKey,
                                             UINTN *NoHandles, EFI_HANDLE **Buffer) {
  EFI_STATUS Status;
  if (Faulted(FAKE_SERVICE::LocateHandleBuffer, &Status)) {
    return Status;
  }
  EXPECT_EQ(SearchType, ByProtocol);
  EXPECT_EQ(SearchKey, nullptr);
  if (NoHandles == nullptr || Buffer == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (LocateOverride_) {
    *NoHandles = LocateCount_;
    return LocateStatus_;
  }
  if (LocateEmptyArray_) {
    *NoHandles = 0;
    *Buffer = static_cast<EFI_HANDLE *>(Allocate(EfiBootServicesData, 0));
    return EFI_SUCCESS;
  }
  std::vector<EFI_HANDLE> Found;
  // Handles come out in the order they were added. The break lists a handle once even if the
  // protocol was installed on it twice.
  for (HANDLE_RECORD &Record : Handles_) {
    for (const auto &[Guid, Interface] : Record.Protocols) {
      if (SameGuid(Guid, *Protocol)) {
        Found.push_back(&Record);
        break;
      }
    }
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  // The array is pool memory the caller frees, but not a call of its own.
  void *Array = Allocate(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE));
  std::memcpy(Array, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *NoHandles = Found.size();
  *Buffer = static_cast<EFI_HANDLE *>(Array);
  return EFI_SUCCESS;
}

EFI_STATUS FAKE_FIRMWARE::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                         void **Interface) {
  EFI_STATUS Status;
  if (Faulted(FAKE_SERVICE::HandleProtocol, &Status)) {
    return Status;
  }
  if (Handle == nullptr || Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Faulted has already counted this call, so CallCount is the number of the current one and the
  // first call is 1.
  if (std::find(NullInterfaceCalls_.begin(), NullInterfaceCalls_.end(),
                CallCount(FAKE_SERVICE::HandleProtocol)) != NullInterfaceCalls_.end()) {
    *Interface = nullptr;
    return EFI_SUCCESS;
  }
  auto *Record = static_cast<HANDLE_RECORD *>(Handle);
  // Planned faults are searched before the installed protocols; in the other order an installed
  // protocol would hide its fault.
  for (const auto &[Guid, Fault] : Record->Faults) {
    if (SameGuid(Guid, *Protocol)) {
      return Fault;
    }
  }
  for (const auto &[Guid, Found] : Record->Protocols) {
    if (SameGuid(Guid, *Protocol)) {
      *Interface = const_cast<void *>(Found);
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS FAKE_FIRMWARE::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer) {
  EFI_STATUS Status;
  if (Faulted(FAKE_SERVICE::AllocatePool, &Status)) {
    return Status;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = Allocate(PoolType, Size);
  return EFI_SUCCESS;
}

// Shared by AllocatePool and LocateHandleBuffer, so handle arrays are tracked as pool memory
// without adding to the count of AllocatePool calls. The bytes are not initialised.
void *FAKE_FIRMWARE::Allocate(EFI_MEMORY_TYPE PoolType, UINTN Size) {
  // Exactly Size bytes, so AddressSanitizer sees any access past the end.
  void *Memory = std::malloc(Size == 0 ? 1 : Size);
  if (Memory == nullptr) {
    std::abort();
  }
  // The size asked for is recorded, not the one byte that malloc gets for an empty request. A
  // block of size 0 adds nothing to the totals but still has to be freed.
  Pool_[Memory] = {Size, PoolType};
  AllocationCount_++;
  // The peak is the most held at one time, not a sum: 100 and 50 bytes allocated, 100 freed and 30
  // allocated leave 80 outstanding and a peak of 150.
  OutstandingBytes_ += Size;
  if (OutstandingBytes_ > PeakBytes_) {
    PeakBytes_ = OutstandingBytes_;
  }
  return Memory;
}

EFI_STATUS FAKE_FIRMWARE::FreePool(void *Buffer) {
  EFI_STATUS Status;
  // A planned failure leaves the block in the pool, so the destructor reports it as a leak unless
  // a later call frees it.
  if (Faulted(FAKE_SERVICE::FreePool, &Status)) {
    return Status;
  }
  auto Found = Pool_.find(Buffer);
  if (Found == Pool_.end()) {
    // A null pointer, a second free and memory from elsewhere all end here, and none reaches
    // std::free. The destructor turns the count into a failure.
    ForeignFrees_++;
    return EFI_INVALID_PARAMETER;
  }
  OutstandingBytes_ -= Found->second.Size;
  Pool_.erase(Found);
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS FAKE_FIRMWARE::CalculateCrc32(const void *Data, UINTN DataSize, UINT32 *Crc) {
  EFI_STATUS Status;
  if (Faulted(FAKE_SERVICE::CalculateCrc32, &Status)) {
    return Status;
  }
  if (Data == nullptr || Crc == nullptr || DataSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc = Crc32(Data, DataSize);
  return EFI_SUCCESS;
}

UINTN FAKE_FIRMWARE::OpenEvents() const {
  return static_cast<UINTN>(std::count_if(Events_.begin(), Events_.end(),
                                          [](const EVENT_RECORD &Event) { return Event.Open; }));
}

// Marks the events closed without a CloseEvent call, so that the destructor does not report them.
// The records remain.
void FAKE_FIRMWARE::CloseOpenEvents() {
  for (EVENT_RECORD &Record : Events_) {
    Record.Open = false;
  }
}

// Compares addresses and does not read through Event, so a stale or invented pointer gives null.
// Closed records stay in the list, so the address of a closed event is not handed out again.
FAKE_FIRMWARE::EVENT_RECORD *FAKE_FIRMWARE::OpenEvent(EFI_EVENT Event) {
  for (EVENT_RECORD &Record : Events_) {
    if (&Record == Event) {
      return Record.Open ? &Record : nullptr;
    }
  }
  return nullptr;
}

EFI_STATUS FAKE_FIRMWARE::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl,
                                      EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
                                      EFI_EVENT *Event) {
  EFI_STATUS Status;
  if (Faulted(FAKE_SERVICE::CreateEvent, &Status)) {
    return Status;
  }
  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only the plain timer a program waits on is modelled.
  EXPECT_EQ(Type, EVT_TIMER) << "only timer events without notification are modelled";
  EXPECT_EQ(NotifyFunction, nullptr);
  EXPECT_EQ(NotifyContext, nullptr);
  (void)NotifyTpl;
  if (Type != EVT_TIMER || NotifyFunction != nullptr) {
    return EFI_UNSUPPORTED;
  }
  Events_.emplace_back();
  EventsCreated_++;
  *Event = &Events_.back();
  return EFI_SUCCESS;
}

EFI_STATUS FAKE_FIRMWARE::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  EFI_STATUS Status;
  if (Faulted(FAKE_SERVICE::SetTimer, &Status)) {
    return Status;
  }
  EVENT_RECORD *Record = OpenEvent(Event);
  EXPECT_NE(Record, nullptr) << "SetTimer on an event the program does not hold";
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Neither cancelling nor setting a timer clears a signal it has already given; the next wait on
  // the event still sees it.
  switch (Type) {
    case TimerCancel:
      Record->Armed = false;
      return EFI_SUCCESS;
    case TimerRelative:
      Record->Armed = true;
      // The trigger is stored as a point on the simulated clock: at time 500 a relative 200
      // becomes 700. A relative time of 0 fires when a wait next advances the clock, even if the
      // clock does not move.
      Record->Trigger = Now_ + TriggerTime;
      return EFI_SUCCESS;
    default:
      ADD_FAILURE() << "unmodelled timer type " << Type;
      return EFI_UNSUPPORTED;
  }
}

EFI_STATUS FAKE_FIRMWARE::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  EFI_STATUS Status;
  if (Faulted(FAKE_SERVICE::WaitForEvent, &Status)) {
    return Status;
  }
  if (NumberOfEvents == 0 || Event == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The whole list is checked before anything is waited on. The loops below rely on this and use
  // the result of OpenEvent without a null check.
  for (UINTN Slot = 0; Slot < NumberOfEvents; Slot++) {
    if (!IsKeyEvent(Event[Slot]) && OpenEvent(Event[Slot]) == nullptr) {
      ADD_FAILURE() << "WaitForEvent on an unknown or closed event, slot " << Slot;
      *Index = Slot;
      return EFI_INVALID_PARAMETER;
    }
  }
  // A program that loops on a signalled event forever would hang the test.
  if (++Waits_ > 1000000) {
    ADD_FAILURE() << "WaitForEvent called a million times";
    return EFI_DEVICE_ERROR;
  }
  // With a stuck console the key event is signalled at each wait, and the clock would stand still.
  // Moving it a thousandth of a second per wait lets timers still expire.
  if (ConIn.Stuck) {
    AdvanceTo(Now_ + FAKE_SECOND / 1000);
  }
  // A pass either finds a signal or moves the clock to the earliest moment that gives one, so the
  // pass after a move returns.
  for (;;) {
    // The first signalled event in the list wins; waiting clears its signal.
    for (UINTN Slot = 0; Slot < NumberOfEvents; Slot++) {
      bool Signalled;
      if (IsKeyEvent(Event[Slot])) {
        bool Arrived = !ConIn.Arrivals.empty() && ConIn.Arrivals.front().At <= Now_;
        // A wake without a key is spent once it is seen.
        if (Arrived && !ConIn.Arrivals.front().Readable) {
          ConIn.Arrivals.pop_front();
        }
        // A readable key stays in the queue, so the key event remains signalled until
        // ReadKeyStroke takes the key. A timer's signal is cleared as soon as it is seen.
        Signalled = Arrived || ConIn.Stuck;
      } else {
        EVENT_RECORD *Record = OpenEvent(Event[Slot]);
        Signalled = Record->Signalled;
        Record->Signalled = false;
      }
      // Slots after the winner are not examined and keep their signals. With two ready events the
      // lower slot is returned now and the other at a later wait.
      if (Signalled) {
        *Index = Slot;
        return EFI_SUCCESS;
      }
    }
    // Nothing yet: the clock moves on to the next timer or key.
    bool Pending = false;
    UINT64 Next = 0;
    for (UINTN Slot = 0; Slot < NumberOfEvents; Slot++) {
      UINT64 At;
      if (IsKeyEvent(Event[Slot])) {
        if (ConIn.Arrivals.empty()) {
          continue;
        }
        At = ConIn.Arrivals.front().At;
      } else {
        const EVENT_RECORD *Record = OpenEvent(Event[Slot]);
        if (!Record->Armed) {
          continue;
        }
        At = Record->Trigger;
      }
      // The earliest candidate is kept: a timer due at 50 and a key at 30 give 30, and the timer
      // stays armed for the next wait.
      Next = Pending ? std::min(Next, At) : At;
      Pending = true;
    }
    // No armed timer and no queued key means that nothing could end the wait. The test fails here
    // instead of hanging.
    if (!Pending) {
      ADD_FAILURE() << "WaitForEvent would wait forever";
      return EFI_UNSUPPORTED;
    }
    // An event due exactly at the watchdog's time is still delivered. For a later one the clock
    // stops at the reset, so that a test can see when it would have come.
    if (Next > WatchdogAt) {
      ADD_FAILURE() << "the wait outlasts the boot manager's watchdog, which resets the machine";
      Now_ = WatchdogAt;
      return EFI_DEVICE_ERROR;
    }
    AdvanceTo(Next);
  }
}

// The clock does not go back: an earlier At leaves it as it is. Due timers fire once and are
// disarmed, including those the current wait does not list, whose signal is kept until a wait asks
// for it.
void FAKE_FIRMWARE::AdvanceTo(UINT64 At) {
  Now_ = std::max(Now_, At);
  for (EVENT_RECORD &Record : Events_) {
    if (Record.Open && Record.Armed && Record.Trigger <= Now_) {
      Record.Armed = false;
      Record.Signalled = true;
    }
  }
}

EFI_STATUS FAKE_FIRMWARE::CloseEvent(EFI_EVENT Event) {
  EFI_STATUS Status;
  if (Faulted(FAKE_SERVICE::CloseEvent, &Status)) {
    return Status;
  }
  EVENT_RECORD *Record = OpenEvent(Event);
  EXPECT_NE(Record, nullptr) << "CloseEvent of an event the program does not hold";
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The record is marked and not removed, so a second close or a later wait is recognised as
  // misuse. A planned fault returns before this, and the event then still counts as open.
  Record->Open = false;
  return EFI_SUCCESS;
}

EFI_STATUS FAKE_FIRMWARE::ReadKeyStroke(EFI_INPUT_KEY *Key) {
  ConIn.Reads++;
  // FailingRead is the first read that fails, counted from 1, and later reads fail too; 0 turns
  // this off. With 3, two reads work and the rest return FailStatus.
  if (ConIn.FailingRead != 0 && ConIn.Reads >= ConIn.FailingRead) {
    return ConIn.FailStatus;
  }
  if (Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Wakes that are due are dropped until a real key is found, so a wake in front of a key does not
  // hide it. Reading does not move the clock, and a key due later gives EFI_NOT_READY.
  while (!ConIn.Arrivals.empty() && ConIn.Arrivals.front().At <= Now_) {
    FAKE_CONIN::ARRIVAL Arrival = ConIn.Arrivals.front();
    ConIn.Arrivals.pop_front();
    if (Arrival.Readable) {
      *Key = Arrival.Key;
      ConIn.KeysTaken++;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_READY;
}

// Makes an open handle on Path and does not touch the volume's contents. The position starts at 0
// even for an existing file, so the first write replaces its beginning.
EFI_FILE_PROTOCOL *FAKE_FIRMWARE::NewFileHandle(const std::u16string &Path, bool Folder,
                                                 bool Writable) {
  auto Record = std::make_unique<FILE_RECORD>();
  Record->Protocol.Revision = 0x00010000;
  Record->Protocol.Open = &FileOpenTrampoline;
  Record->Protocol.Close = &FileCloseTrampoline;
  Record->Protocol.Delete = &FileDeleteTrampoline;
  Record->Protocol.Read = reinterpret_cast<void *>(&UnmodelledFile<3>);
  Record->Protocol.Write = &FileWriteTrampoline;
  Record->Protocol.GetPosition = reinterpret_cast<void *>(&UnmodelledFile<5>);
  Record->Protocol.SetPosition = reinterpret_cast<void *>(&UnmodelledFile<6>);
  Record->Protocol.GetInfo = reinterpret_cast<void *>(&UnmodelledFile<7>);
  Record->Protocol.SetInfo = reinterpret_cast<void *>(&UnmodelledFile<8>);
  Record->Protocol.Flush = &FileFlushTrampoline;
  Record->Path = Path;
  Record->Folder = Folder;
  Record->Writable = Writable;
  Record->Position = 0;
  // The address has to be taken before the record is moved into the map. It stays valid afterwards
  // because the move passes on the pointer, not the record, and it serves as both the handle and
  // the map's key.
  EFI_FILE_PROTOCOL *Handle = &Record->Protocol;
  OpenFiles_[Handle] = std::move(Record);
  Volume.OpenCount = OpenFiles_.size();
  return Handle;
}

// Finds the record by address without reading through the handle, so a handle already closed gives
// a test failure and null.
FAKE_FIRMWARE::FILE_RECORD *FAKE_FIRMWARE::OpenFile(EFI_FILE_PROTOCOL *Handle) {
  auto Found = OpenFiles_.find(Handle);
  EXPECT_NE(Found, OpenFiles_.end()) << "a file service called on a handle that is not open";
  return Found == OpenFiles_.end() ? nullptr : Found->second.get();
}

// Destroys the record. A FILE_RECORD pointer to it and references into it are dead afterwards, so
// callers must take what they need first.
void FAKE_FIRMWARE::CloseFile(EFI_FILE_PROTOCOL *Handle) {
  OpenFiles_.erase(Handle);
  Volume.OpenCount = OpenFiles_.size();
}

EFI_STATUS FAKE_FIRMWARE::OpenVolume(EFI_FILE_PROTOCOL **Root) {
  EFI_STATUS Status;
  if (Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Logged before the planned fault is looked up, so FileCalls shows failed attempts as well. The
  // file services below keep the same order.
  FileCalls.push_back({FAKE_SERVICE::OpenVolume, u""});
  if (Faulted(FAKE_SERVICE::OpenVolume, &Status)) {
    *Root = POISONED_FILE;
    return Status;
  }
  *Root = NewFileHandle(u"", true, false);
  return EFI_SUCCESS;
}

EFI_STATUS FAKE_FIRMWARE::FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                   const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
  EFI_STATUS Status;
  FILE_RECORD *Record = OpenFile(This);
  if (Record == nullptr || NewHandle == nullptr || FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NewHandle = POISONED_FILE;
  const std::u16string Path = JoinPath(Record->Path, FileName);
  FileCalls.push_back({FAKE_SERVICE::FileOpen, Path});
  if (Faulted(FAKE_SERVICE::FileOpen, &Status)) {
    return Status;
  }
  const UINT64 ReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  // UEFI allows read, read with write, and create together with both. Write alone or create
  // without write is refused.
  if (OpenMode != EFI_FILE_MODE_READ && OpenMode != ReadWrite &&
      OpenMode != (EFI_FILE_MODE_CREATE | ReadWrite)) {
    ADD_FAILURE() << "Open with a mode UEFI does not allow: " << OpenMode;
    return EFI_INVALID_PARAMETER;
  }
  if (!Record->Folder) {
    return EFI_INVALID_PARAMETER;
  }
  const bool Writable = (OpenMode & EFI_FILE_MODE_WRITE) != 0;
  // The stored spelling goes into the handle, because FileWrite and FileDelete index Files by the
  // exact name. Opening "\LOG.TXT" when "\Log.txt" exists must not lead to a second file.
  const std::u16string Existing = Volume.FindFile(Path);
  const bool IsFolder = Volume.HasFolder(Path);
  // An existing item is opened as it is, even in create mode: its contents are kept and Attributes
  // has no effect.
  if (!Existing.empty() || IsFolder) {
    if (Writable && Volume.ReadOnly) {
      return EFI_WRITE_PROTECTED;
    }
    *NewHandle = NewFileHandle(IsFolder ? Path : Existing, IsFolder, Writable);
    return EFI_SUCCESS;
  }
  if ((OpenMode & EFI_FILE_MODE_CREATE) == 0) {
    return EFI_NOT_FOUND;
  }
  // Missing parents are not created: "\A\B" needs "\A" to exist. This comes before the read-only
  // check, so a missing parent gives EFI_NOT_FOUND even on a read-only volume.
  if (!Volume.HasFolder(ParentOf(Path))) {
    return EFI_NOT_FOUND;
  }
  if (Volume.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  const bool Folder = (Attributes & EFI_FILE_DIRECTORY) != 0;
  // A new folder takes its space at once, while a new file takes none until it is written.
  if (Folder) {
    if (Volume.FreeBytes < Volume.FolderBytes) {
      return EFI_VOLUME_FULL;
    }
    Volume.FreeBytes -= Volume.FolderBytes;
    Volume.Folders.push_back(Path);
  } else {
    Volume.Files[Path] = "";
  }
  *NewHandle = NewFileHandle(Path, Folder, true);
  return EFI_SUCCESS;
}

// Close and Delete close the handle whatever they answer.
EFI_STATUS FAKE_FIRMWARE::FileClose(EFI_FILE_PROTOCOL *This) {
  EFI_STATUS Status = EFI_SUCCESS;
  FILE_RECORD *Record = OpenFile(This);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FileCalls.push_back({FAKE_SERVICE::FileClose, Record->Path});
  // The return value is not needed: Status starts as success and Faulted changes it only for a
  // planned failure. The handle is closed in both cases.
  Faulted(FAKE_SERVICE::FileClose, &Status);
  CloseFile(This);
  return Status;
}

EFI_STATUS FAKE_FIRMWARE::FileDelete(EFI_FILE_PROTOCOL *This) {
  EFI_STATUS Status;
  FILE_RECORD *Record = OpenFile(This);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Copied because CloseFile destroys the record, and the name is still needed for the log and the
  // deletion.
  const std::u16string Path = Record->Path;
  const bool Folder = Record->Folder;
  CloseFile(This);
  FileCalls.push_back({FAKE_SERVICE::FileDelete, Path});
  if (Faulted(FAKE_SERVICE::FileDelete, &Status)) {
    return Status;
  }
  // EFI_WARN_DELETE_FAILURE is a warning, not an error, so a caller that tests with EFI_ERROR
  // alone does not notice that the item is still there.
  if (Volume.ReadOnly || Path.empty()) {
    return EFI_WARN_DELETE_FAILURE;
  }
  if (Folder) {
    // A folder has to be empty. Looking for entries whose direct parent it is suffices, because
    // deeper ones lie in a subfolder that is itself such an entry.
    for (const auto &[Name, Bytes] : Volume.Files) {
      if (Upper(ParentOf(Name)) == Upper(Path)) {
        return EFI_WARN_DELETE_FAILURE;
      }
    }
    for (const std::u16string &Other : Volume.Folders) {
      if (Upper(ParentOf(Other)) == Upper(Path)) {
        return EFI_WARN_DELETE_FAILURE;
      }
    }
    Volume.Folders.erase(std::find_if(Volume.Folders.begin(), Volume.Folders.end(),
                                      [&](const std::u16string &Other) { return Upper(Other) == Upper(Path); }));
    Volume.FreeBytes += Volume.FolderBytes;
  } else {
    // The size is returned to the free space before the erase, while the bytes can still be
    // counted.
    Volume.FreeBytes += Volume.Files[Path].size();
    Volume.Files.erase(Path);
  }
  return EFI_SUCCESS;
}

EFI_STATUS FAKE_FIRMWARE::FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize,
                                    const void *Buffer) {
  EFI_STATUS Status;
  FILE_RECORD *Record = OpenFile(This);
  if (Record == nullptr || BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FileCalls.push_back({FAKE_SERVICE::FileWrite, Record->Path});
  if (Faulted(FAKE_SERVICE::FileWrite, &Status)) {
    *BufferSize = 0;
    return Status;
  }
  if (Record->Folder) {
    return EFI_UNSUPPORTED;
  }
  if (!Record->Writable) {
    return EFI_ACCESS_DENIED;
  }
  if (Volume.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  std::string &Bytes = Volume.Files[Record->Path];
  // A write larger than the free space is cut short. With 10 bytes free, writing 25 to an empty
  // file stores 10, sets BufferSize to 10 and returns EFI_VOLUME_FULL; the stored part stays.
  const UINTN Fits = std::min(*BufferSize, Volume.FreeBytes);
  const std::string Data(static_cast<const char *>(Buffer), Fits);
  // Only growth costs space: in a file of 100 bytes at position 90, writing 30 replaces 10 and
  // adds 20, so the free space falls by 20.
  if (Bytes.size() < Record->Position + Fits) {
    Volume.FreeBytes -= Record->Position + Fits - Bytes.size();
    Bytes.resize(Record->Position + Fits);
  }
  Bytes.replace(Record->Position, Fits, Data);
  Record->Position += Fits;
  if (Fits < *BufferSize) {
    *BufferSize = Fits;
    return EFI_VOLUME_FULL;
  }
  return EFI_SUCCESS;
}

// FileWrite stores its data at once, so there is nothing to flush. The call matters for the log
// and for planned faults.
EFI_STATUS FAKE_FIRMWARE::FileFlush(EFI_FILE_PROTOCOL *This) {
  EFI_STATUS Status;
  FILE_RECORD *Record = OpenFile(This);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FileCalls.push_back({FAKE_SERVICE::FileFlush, Record->Path});
  if (Faulted(FAKE_SERVICE::FileFlush, &Status)) {
    return Status;
  }
  return EFI_SUCCESS;
}

// Logged among the file calls with an empty path, so a test can check when the clock was read
// relative to them. FailCall fails a single reading; an error in ClockStatus fails each one while
// it is set.
EFI_STATUS FAKE_FIRMWARE::GetTime(EFI_TIME *Time) {
  EFI_STATUS Status;
  if (Time == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FileCalls.push_back({FAKE_SERVICE::GetTime, u""});
  if (Faulted(FAKE_SERVICE::GetTime, &Status)) {
    return Status;
  }
  if (EFI_ERROR(ClockStatus)) {
    return ClockStatus;
  }
  *Time = Clock;
  return EFI_SUCCESS;
}

// The common reflected CRC-32, worked out bit by bit without a table. The subtraction gives a mask
// of all ones when the low bit is set and zero otherwise, so the polynomial is applied without a
// branch. The text "123456789" gives 0xCBF43926, and no data gives 0.
UINT32 Crc32(const void *Data, UINTN Size) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  UINT32 Crc = 0xFFFFFFFF;
  for (UINTN Index = 0; Index < Size; Index++) {
    Crc ^= Bytes[Index];
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc >> 1) ^ (0xEDB88320U & (0U - (Crc & 1U)));
    }
  }
  return ~Crc;
}

DEVICE_PATH_BUILDER &DEVICE_PATH_BUILDER::Node(UINT8 Type, UINT8 SubType,
                                               const std::vector<UINT8> &Payload) {
  // Length covers the four header bytes: a payload of 8 gives 12, stored as 0x0C, 0x00. The field
  // has 16 bits, so a payload may hold at most 65531 bytes.
  UINTN Length = Payload.size() + 4;
  Bytes_.push_back(Type);
  Bytes_.push_back(SubType);
  Bytes_.push_back(static_cast<UINT8>(Length & 0xFF));
  Bytes_.push_back(static_cast<UINT8>(Length >> 8));
  Bytes_.insert(Bytes_.end(), Payload.begin(), Payload.end());
  return *this;
}

// The end node goes onto a copy, so the builder can take more nodes and be built again.
std::vector<UINT8> DEVICE_PATH_BUILDER::Build() const {
  std::vector<UINT8> Path = Bytes_;
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Path;
}
