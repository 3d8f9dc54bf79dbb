// A fake firmware for host tests: a real system table and boot-services
// table whose slots lead to this object, a handle database, a pool with a
// ledger, two recording consoles, a keyboard, timer events on a virtual
// clock and fault knobs. One per test.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "uefi/Uefi.h"

// The boot services the fake answers. Every other slot fails the test.
enum class FAKE_SERVICE {
  LocateHandleBuffer,
  HandleProtocol,
  AllocatePool,
  FreePool,
  CalculateCrc32,
  CreateEvent,
  SetTimer,
  WaitForEvent,
  CloseEvent,
  // The boot volume's file system and files, and the clock.
  OpenVolume,
  FileOpen,
  FileClose,
  FileDelete,
  FileWrite,
  FileFlush,
  GetTime,
};

// Virtual time, in the 100 ns units of SetTimer. It passes only inside
// WaitForEvent.
inline constexpr UINT64 FAKE_SECOND = 10000000;

// A text output protocol that records each OutputString call.
struct FAKE_CONSOLE {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  std::vector<std::u16string> Calls;
  EFI_STATUS Result = EFI_SUCCESS;  // what OutputString answers

  FAKE_CONSOLE();
  // All calls joined, as ASCII; a unit outside printable ASCII other than
  // tab, CR and LF shows as \u{XXXX}.
  std::string Transcript() const;
};
static_assert(std::is_standard_layout_v<FAKE_CONSOLE>);

// A console input whose keys arrive at given moments of the virtual clock.
// Its WaitForKey event is the fake firmware's own, signalled while a key
// that has arrived waits to be read.
struct FAKE_CONIN {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;

  struct ARRIVAL {
    UINT64 At;
    EFI_INPUT_KEY Key;
    bool Readable;  // false: the event fires, but no key can be read
  };
  std::deque<ARRIVAL> Arrivals;  // in order of time
  UINTN Reads = 0;               // ReadKeyStroke calls
  UINTN KeysTaken = 0;
  UINTN FailingRead = 0;          // from this call on (counting from 1), ReadKeyStroke fails
  EFI_STATUS FailStatus = EFI_DEVICE_ERROR;
  // WaitForKey stays signalled with no key to read, and each wait takes a
  // millisecond of the clock, as a loop over it would in real firmware.
  bool Stuck = false;

  FAKE_CONIN();
  // A key typed at At (0: before the program starts).
  void Type(UINT64 At, CHAR16 Unicode = u'k');
  // WaitForKey fires at At without a key behind it.
  void Wake(UINT64 At);
  // Keys that have arrived by Now and were not read.
  UINTN Waiting(UINT64 Now) const;
};
static_assert(std::is_standard_layout_v<FAKE_CONIN>);

// The file system on the volume the image was loaded from: folders and
// files by path (from the root, "\\" between names, as created), compared
// without regard to the case of ASCII letters as FAT does. Every handle the
// program opens must be closed by the end of the test.
struct FAKE_VOLUME {
  std::map<std::u16string, std::string> Files;  // path, bytes
  std::vector<std::u16string> Folders;          // the root is not listed
  bool ReadOnly = false;  // a locked stick: opens for writing and writes fail
  UINTN FreeBytes = 1 << 20;
  UINTN FolderBytes = 2048;  // what a new folder takes of FreeBytes
  UINTN OpenCount = 0;

  // The path as it was created, or empty when there is none.
  std::u16string FindFile(const std::u16string &Path) const;
  bool HasFolder(const std::u16string &Path) const;
};

struct FAKE_POOL_ENTRY {
  UINTN Size;
  EFI_MEMORY_TYPE Type;
};

class FAKE_FIRMWARE {
 public:
  FAKE_FIRMWARE();
  ~FAKE_FIRMWARE();
  FAKE_FIRMWARE(const FAKE_FIRMWARE &) = delete;
  FAKE_FIRMWARE &operator=(const FAKE_FIRMWARE &) = delete;

  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  FAKE_CONSOLE ConOut;
  FAKE_CONSOLE StdErr;  // the firmware's own standard error
  FAKE_CONIN ConIn;
  // The image handle carries this loaded-image protocol; its FilePath is
  // null (an image loaded from a buffer) until a test sets it.
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage{};
  EFI_HANDLE ImageHandle = nullptr;
  // The image's DeviceHandle: a volume carrying a file system.
  EFI_HANDLE VolumeHandle = nullptr;
  FAKE_VOLUME Volume;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL FileSystem{};
  // Every file-system call and clock reading, in order: the service, and
  // the path of the handle it was made on (for Open, the path opened).
  struct FILE_CALL {
    FAKE_SERVICE Service;
    std::u16string Path;
  };
  std::vector<FILE_CALL> FileCalls;
  // The runtime services: GetTime answers Clock, or ClockStatus when that
  // is an error.
  EFI_RUNTIME_SERVICES RuntimeServices{};
  EFI_TIME Clock = {2026, 12, 25, 5, 11, 22, 0, 0, 0x07FF, 0, 0};
  EFI_STATUS ClockStatus = EFI_SUCCESS;

  // Handle database. A handle is the address of a record of GUID and
  // interface pairs; handles are listed in the order they were made.
  EFI_HANDLE AddHandle();
  void Install(EFI_HANDLE Handle, const EFI_GUID &Protocol, const void *Interface);

  // Fault knobs. The Occurrence-th call (counting from 1) of Service
  // answers Status without doing anything. For HandleProtocol, a status
  // can also be set for one handle and GUID.
  void FailCall(FAKE_SERVICE Service, UINTN Occurrence, EFI_STATUS Status);
  void FailHandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, EFI_STATUS Status);
  // The Occurrence-th HandleProtocol call answers EFI_SUCCESS and a null
  // interface, what UEFI gives for a protocol installed without one.
  void NullInterfaceCall(UINTN Occurrence);
  // LocateHandleBuffer answers Status, and with it this count and no buffer.
  void LocateAnswers(EFI_STATUS Status, UINTN Count);
  // LocateHandleBuffer answers EFI_SUCCESS, a count of 0 and a pool array
  // of no handles, which the caller must still free.
  void LocateAnswersEmptyArray();

  UINTN CallCount(FAKE_SERVICE Service) const;

  // Events. Every event the program creates must be closed by the end of
  // the test. The boot manager's watchdog fires WatchdogAt after the image
  // starts: a wait past it fails the test, as the machine would reset.
  UINT64 Now() const { return Now_; }
  UINTN EventsCreated() const { return EventsCreated_; }
  UINTN OpenEvents() const;
  // Closes what the program left open, for a test that made CloseEvent fail.
  void CloseOpenEvents();
  UINT64 WatchdogAt = 300 * FAKE_SECOND;

  // Pool ledger.
  const std::map<void *, FAKE_POOL_ENTRY> &Outstanding() const { return Pool_; }
  UINTN Allocations() const { return AllocationCount_; }
  UINTN PeakOutstandingBytes() const { return PeakBytes_; }
  UINTN ForeignFrees() const { return ForeignFrees_; }

  // The CRC the header of the system table should hold now.
  UINT32 ExpectedSystemTableCrc() const;

  // Boot-service behaviour, reached through the table's trampolines.
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                void *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer);
  EFI_STATUS FreePool(void *Buffer);
  EFI_STATUS CalculateCrc32(const void *Data, UINTN DataSize, UINT32 *Crc32);
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                         void *NotifyContext, EFI_EVENT *Event);
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY *Key);
  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL **Root);
  EFI_STATUS FileOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                      const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS FileClose(EFI_FILE_PROTOCOL *This);
  EFI_STATUS FileDelete(EFI_FILE_PROTOCOL *This);
  EFI_STATUS FileWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const void *Buffer);
  EFI_STATUS FileFlush(EFI_FILE_PROTOCOL *This);
  EFI_STATUS GetTime(EFI_TIME *Time);

  static FAKE_FIRMWARE *Active();

 private:
  struct HANDLE_RECORD {
    std::vector<std::pair<EFI_GUID, const void *>> Protocols;
    std::vector<std::pair<EFI_GUID, EFI_STATUS>> Faults;
  };

  // An open file handle: its protocol, what it names, how it was opened.
  struct FILE_RECORD {
    EFI_FILE_PROTOCOL Protocol;
    std::u16string Path;
    bool Folder;
    bool Writable;
    UINTN Position;
  };
  // The record behind an open handle; a handle not open fails the test.
  FILE_RECORD *OpenFile(EFI_FILE_PROTOCOL *Handle);
  EFI_FILE_PROTOCOL *NewFileHandle(const std::u16string &Path, bool Folder, bool Writable);
  void CloseFile(EFI_FILE_PROTOCOL *Handle);

  struct EVENT_RECORD {
    bool Open = true;
    bool Armed = false;
    bool Signalled = false;
    UINT64 Trigger = 0;
  };

  // The record behind an event the program created and has not closed, or
  // null.
  EVENT_RECORD *OpenEvent(EFI_EVENT Event);
  bool IsKeyEvent(EFI_EVENT Event) const { return Event == &KeyEvent_; }
  // Moves the clock on and signals the timers that are due.
  void AdvanceTo(UINT64 At);

  // Records a pool buffer of exactly Size bytes in the ledger.
  void *Allocate(EFI_MEMORY_TYPE PoolType, UINTN Size);

  // True, with the status to answer, when this call is to fail.
  bool Faulted(FAKE_SERVICE Service, EFI_STATUS *Status);

  std::deque<HANDLE_RECORD> Handles_;
  std::map<std::pair<FAKE_SERVICE, UINTN>, EFI_STATUS> Faults_;
  std::vector<UINTN> NullInterfaceCalls_;
  std::map<FAKE_SERVICE, UINTN> Calls_;
  std::map<void *, FAKE_POOL_ENTRY> Pool_;
  UINTN AllocationCount_ = 0;
  UINTN OutstandingBytes_ = 0;
  UINTN PeakBytes_ = 0;
  UINTN ForeignFrees_ = 0;
  bool LocateOverride_ = false;
  bool LocateEmptyArray_ = false;
  EFI_STATUS LocateStatus_ = EFI_SUCCESS;
  UINTN LocateCount_ = 0;
  std::map<EFI_FILE_PROTOCOL *, std::unique_ptr<FILE_RECORD>> OpenFiles_;
  std::deque<EVENT_RECORD> Events_;
  EVENT_RECORD KeyEvent_;
  UINTN EventsCreated_ = 0;
  UINTN Waits_ = 0;
  UINT64 Now_ = 0;
};

// UCS-2 text as ASCII, for comparisons with readable literals; a unit
// outside ASCII shows as "?".
inline std::string Ascii(const std::u16string &Text) {
  std::string Result;
  for (char16_t Unit : Text) {
    Result += Unit < 0x80 ? static_cast<char>(Unit) : '?';
  }
  return Result;
}

// Standard CRC-32 (reflected, polynomial 0x04C11DB7), as firmware computes it.
UINT32 Crc32(const void *Data, UINTN Size);

// Device-path bytes: nodes appended one by one, then the end node.
class DEVICE_PATH_BUILDER {
 public:
  DEVICE_PATH_BUILDER &Node(UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Payload);
  // The bytes with an End Entire node appended.
  std::vector<UINT8> Build() const;

 private:
  std::vector<UINT8> Bytes_;
};
