// Fuzz target: the whole program (ImageEntry) on the fake firmware, with
// the handles, their protocols, device paths and records, and the failing
// firmware calls all taken from the fuzz bytes.
//
// Input: handle count (1 byte, up to 16); a service to fail (1 byte: 0 to 4
// name one, else none) and at which call (1 byte, 0 for none); the
// HandleProtocol call that answers a null interface (1 byte, 0 for none).
// Then per handle: a flags byte (bits 0-1 the device path: absent, null,
// present, lookup fails; bits 2-3 the record, alike; bits 4-6 how far both
// sit from an aligned address), the path length and bytes (framed as in
// FuzzSupport.h), the record length and bytes (zero-filled to 144).
#include <string>
#include <vector>

#include "Application/Tessaly/Tessaly.h"
#include "tests/fake/FakeFirmware.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr size_t MAX_HANDLES = 16;

enum PRESENCE : uint8_t { ABSENT, NULL_INTERFACE, PRESENT, LOOKUP_FAILS };

constexpr FAKE_SERVICE SERVICES[] = {
    FAKE_SERVICE::LocateHandleBuffer, FAKE_SERVICE::HandleProtocol, FAKE_SERVICE::AllocatePool,
    FAKE_SERVICE::FreePool, FAKE_SERVICE::CalculateCrc32,
};

struct PARTITION {
  PRESENCE Path;
  PRESENCE Record;
  std::unique_ptr<EXACT_BYTES> PathBytes;
  std::unique_ptr<EXACT_BYTES> RecordBytes;
};

bool StartsWith(const std::u16string &Text, const char *Prefix) {
  return Ascii(Text).rfind(Prefix, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_INPUT Input(Data, Size);
  const size_t Count = Input.Byte() % (MAX_HANDLES + 1);
  const uint8_t ServiceIndex = Input.Byte();
  const uint8_t Occurrence = Input.Byte();
  const uint8_t NullOccurrence = Input.Byte();
  const bool Faulting = ServiceIndex < std::size(SERVICES) && Occurrence != 0;
  const FAKE_SERVICE Service = Faulting ? SERVICES[ServiceIndex] : FAKE_SERVICE::HandleProtocol;

  std::vector<PARTITION> Partitions;
  for (size_t Index = 0; Index < Count; Index++) {
    const uint8_t Flags = Input.Byte();
    const size_t Shift = (Flags >> 4) & 7;
    PARTITION Partition{static_cast<PRESENCE>(Flags & 3), static_cast<PRESENCE>((Flags >> 2) & 3),
                        nullptr, nullptr};
    Partition.PathBytes =
        std::make_unique<EXACT_BYTES>(FramedDevicePath(Input.Bytes(Input.Byte())), Shift);
    std::vector<uint8_t> Record = Input.Bytes(Input.Byte());
    Record.resize(sizeof(EFI_PARTITION_INFO_PROTOCOL), 0);
    Partition.RecordBytes = std::make_unique<EXACT_BYTES>(Record, Shift);
    Partitions.push_back(std::move(Partition));
  }

  FAKE_FIRMWARE Firmware;
  size_t Listed = 0;
  for (const PARTITION &Partition : Partitions) {
    EFI_HANDLE Handle = Firmware.AddHandle();
    const std::pair<const EFI_GUID &, PRESENCE> Protocols[] = {
        {EFI_DEVICE_PATH_PROTOCOL_GUID, Partition.Path},
        {EFI_PARTITION_INFO_PROTOCOL_GUID, Partition.Record},
    };
    const void *Interfaces[] = {Partition.PathBytes->Get(), Partition.RecordBytes->Get()};
    for (size_t Slot = 0; Slot < 2; Slot++) {
      const auto &[Guid, Presence] = Protocols[Slot];
      if (Presence != ABSENT) {
        Firmware.Install(Handle, Guid, Presence == NULL_INTERFACE ? nullptr : Interfaces[Slot]);
      }
      if (Presence == LOOKUP_FAILS) {
        Firmware.FailHandleProtocol(Handle, Guid, EFI_DEVICE_ERROR);
      }
    }
    Listed += Partition.Record != ABSENT ? 1 : 0;
  }
  if (Faulting) {
    Firmware.FailCall(Service, Occurrence, EFI_OUT_OF_RESOURCES);
  }
  if (NullOccurrence != 0) {
    Firmware.NullInterfaceCall(NullOccurrence);
  }

  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  const EFI_STATUS Status = ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable);
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;

  FUZZ_CHECK(Status == EFI_SUCCESS, "the walk returns EFI_SUCCESS");
  FUZZ_CHECK(Firmware.SystemTable.StdErr == &Firmware.StdErr.Protocol,
             "the firmware's StdErr is put back");
  // The table's checksum after StdErr is put back is the one call whose
  // failure is reported there.
  const bool ReturnChecksumFailed =
      Faulting && Service == FAKE_SERVICE::CalculateCrc32 && Occurrence == 2;
  FUZZ_CHECK(Firmware.StdErr.Calls.empty() != ReturnChecksumFailed,
             "only a failed checksum on the way out reaches the firmware's own StdErr");

  const bool SearchFailed = Faulting && Service == FAKE_SERVICE::LocateHandleBuffer && Occurrence == 1;
  const size_t Walked = SearchFailed ? 0 : Listed;
  char CountLine[64];
  std::snprintf(CountLine, sizeof(CountLine), "Tessaly: HandleCount = 0x%zX\r\n", Walked);
  size_t Indexes = 0;
  bool CountSeen = false;
  for (const std::u16string &Message : Firmware.ConOut.Calls) {
    FUZZ_CHECK(Message.size() <= 127, "a message holds at most 127 characters");
    if (Ascii(Message) == CountLine) {
      FUZZ_CHECK(!CountSeen && Indexes == 0, "the count line comes once, first");
      CountSeen = true;
    }
    if (StartsWith(Message, "Tessaly: HandleIndex = 0x")) {
      char IndexLine[64];
      std::snprintf(IndexLine, sizeof(IndexLine), "Tessaly: HandleIndex = 0x%zX\r\n", Indexes);
      FUZZ_CHECK(Ascii(Message) == IndexLine, "the handles are walked in order");
      Indexes++;
    }
  }
  FUZZ_CHECK(CountSeen, "the count line shows every partition handle");
  FUZZ_CHECK(Indexes == Walked, "the walk goes on to the last handle");

  // A buffer whose release was made to fail is the one thing left behind.
  const bool ReleaseFailed = Faulting && Service == FAKE_SERVICE::FreePool &&
                             Firmware.CallCount(FAKE_SERVICE::FreePool) >= Occurrence;
  FUZZ_CHECK(Firmware.Outstanding().size() == (ReleaseFailed ? 1U : 0U),
             "the walk frees every pool buffer it gets");
  while (!Firmware.Outstanding().empty()) {
    Firmware.FreePool(Firmware.Outstanding().begin()->first);
  }
  return 0;
}
