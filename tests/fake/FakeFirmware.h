// A fake firmware for host tests: a real system table and boot-services
// table whose slots lead to this object, a handle database, a pool with a
// ledger, two recording consoles and fault knobs. One per test.
#pragma once

#include <deque>
#include <map>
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
};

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
  EFI_HANDLE ImageHandle;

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

  static FAKE_FIRMWARE *Active();

 private:
  struct HANDLE_RECORD {
    std::vector<std::pair<EFI_GUID, const void *>> Protocols;
    std::vector<std::pair<EFI_GUID, EFI_STATUS>> Faults;
  };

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
  int ImageRecord_ = 0;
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
