// The whole walk on the fake firmware at 10, 1,000 and 100,000 handles: time
// per handle, and the peak of pool bytes the program holds beyond the
// handle array, which must not grow with the count.
#include <benchmark/benchmark.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "Application/Tessaly/Tessaly.h"
#include "tests/bench/Bench.h"
#include "tests/fake/FakeFirmware.h"

namespace {

// A console that counts what it is given and keeps nothing: a recording one
// would hold millions of lines at the largest size.
struct COUNTING_CONSOLE {
  // Must stay the first member, because CountString turns the protocol pointer back into the
  // console. Walk fills in OutputString alone; the other function pointers stay null.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  UINT64 Units = 0;
};
// Only in a standard-layout type does a pointer to the first member also point to the whole
// object, which the cast in CountString needs.
static_assert(std::is_standard_layout_v<COUNTING_CONSOLE>);

EFI_STATUS EFIAPI CountString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  auto *Console = reinterpret_cast<COUNTING_CONSOLE *>(This);
  while (*String++ != u'\0') {
    Console->Units++;
  }
  return EFI_SUCCESS;
}

std::vector<UINT8> Node(UINT8 Type, UINT8 SubType, std::vector<UINT8> Payload) {
  // The length counts the four header bytes: a payload of 2 gives 6, the longest one here, 38,
  // gives 42. Its high byte is fixed at 0, so a payload may have at most 251 bytes.
  std::vector<UINT8> Bytes = {Type, SubType, static_cast<UINT8>(Payload.size() + 4), 0};
  Bytes.insert(Bytes.end(), Payload.begin(), Payload.end());
  return Bytes;
}

// PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,...,0x800,0x800),
// as OVMF gives it.
std::vector<UINT8> SataGptPath() {
  std::vector<UINT8> Path;
  for (const std::vector<UINT8> &Part : {
           Node(0x02, 0x01, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}),
           Node(0x01, 0x01, {0x02, 0x1F}),
           Node(0x03, 0x12, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}),
           Node(0x04, 0x01, {1,    0,    0,    0,    0x00, 0x08, 0,    0,    0,    0,
                             0,    0,    0x00, 0x08, 0,    0,    0,    0,    0,    0,
                             0xE0, 0xA1, 0x55, 0x7E, 0,    0,    0,    0x40, 0x80, 0,
                             0,    0,    0,    0,    0,    0x11, 0x02, 0x02}),
           std::vector<UINT8>{0x7F, 0xFF, 0x04, 0x00},
       }) {
    // The end node must come last: a path carries no total length, and a reader stops only there.
    Path.insert(Path.end(), Part.begin(), Part.end());
  }
  return Path;
}

std::vector<UINT8> GptRecord() {
  std::vector<UINT8> Record(sizeof(EFI_PARTITION_INFO_PROTOCOL), 0);
  Record[1] = 0x10;  // revision 0x1000
  Record[4] = PARTITION_TYPE_GPT;
  const UINT8 Name[] = {'d', 0, 'a', 0, 't', 0, 'a', 0};
  // The partition entry starts at byte 16 and its name 56 bytes into it. The zeros already in the
  // record terminate the name.
  std::memcpy(&Record[16 + 56], Name, sizeof(Name));
  Record[16 + 33] = 0x08;  // StartingLBA 0x800
  return Record;
}

std::vector<UINT8> MbrRecord() {
  std::vector<UINT8> Record(sizeof(EFI_PARTITION_INFO_PROTOCOL), 0);
  Record[1] = 0x10;
  Record[4] = PARTITION_TYPE_MBR;
  Record[16 + 4] = 0x83;
  // The second byte of the little-endian StartingLBA at offset 8 of the MBR entry: 0x08 there
  // makes 0x800.
  Record[16 + 9] = 0x08;
  return Record;
}

void Walk(benchmark::State &State) {
  const auto Count = static_cast<UINTN>(State.range(0));
  // Static, as the library may call Walk several times per size; every handle shares these same
  // bytes.
  static const std::vector<UINT8> Path = SataGptPath();
  static const std::vector<UINT8> Gpt = GptRecord();
  static const std::vector<UINT8> Mbr = MbrRecord();

  FAKE_FIRMWARE Firmware;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_HANDLE Handle = Firmware.AddHandle();
    Firmware.Install(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, Path.data());
    // Even handles get the GPT record and odd ones the MBR record, so each size walks half of
    // each.
    Firmware.Install(Handle, EFI_PARTITION_INFO_PROTOCOL_GUID,
                     (Index % 2 == 0 ? Gpt : Mbr).data());
  }
  COUNTING_CONSOLE Console;
  Console.Protocol.OutputString = &CountString;
  Firmware.SystemTable.ConOut = &Console.Protocol;
  gImageHandle = Firmware.ImageHandle;
  gST = &Firmware.SystemTable;
  gBS = &Firmware.BootServices;

  // Timing starts with this loop, which leaves the installing of the handles out of the figures.
  for (auto _ : State) {
    benchmark::DoNotOptimize(WalkPartitions(Firmware.ImageHandle, &Firmware.SystemTable));
  }

  // The globals point into Firmware, which is gone when this function returns.
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  if (!Firmware.Outstanding().empty()) {
    // A run marked as failed is also left out of the summary.
    State.SkipWithError("the walk left pool buffers behind");
  }
  const UINTN Array = Count * sizeof(EFI_HANDLE);
  State.counters["handles"] = static_cast<double>(Count);
  // The summary looks up this counter and "handles" by name and leaves out a run that lacks
  // either.
  State.counters["peak_pool_beyond_array"] =
      static_cast<double>(Firmware.PeakOutstandingBytes() - Array);
  // Inverted, the rate is time / (iterations * Count): a walk of 1,000 handles in 2 ms shows 2 us.
  State.counters["per_handle"] = benchmark::Counter(
      static_cast<double>(Count), benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
  // Units adds up over all iterations, hence the division by both.
  State.counters["console_units_per_handle"] =
      static_cast<double>(Console.Units) / static_cast<double>(State.iterations() * Count);
}

}  // namespace

// Registered singly, as the walk has no other side; main leaves it out when counting instructions.
void RegisterWalkBenchmarks() {
  benchmark::RegisterBenchmark("Walk/handles", Walk)
      ->Arg(10)
      ->Arg(1000)
      ->Arg(100000)
      ->Unit(benchmark::kMicrosecond);
}
