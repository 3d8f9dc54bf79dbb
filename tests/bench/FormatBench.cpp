// The formatting engine composing the program's own messages, against the
// C library's snprintf with formats that give the same text, into buffers
// of the same number of units (128, one message).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "diagnostics/diagnostics.h"
#include "tests/bench/Bench.h"

namespace {

constexpr EFI_GUID PARTITION_TYPE = {
    0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};

// A device path whose line is cut at 127 characters.
const std::string LONG_PATH = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,"
                              "7E55A1E0-0000-4000-8000-000000000011,0x800,0x800)/" +
                              std::string(80, 'n');
const std::u16string LONG_PATH_16(LONG_PATH.begin(), LONG_PATH.end());

// snprintf has no %r: the name comes from a table, as the engine's does.
const char *const ERROR_NAMES[] = {"Load Error", "Invalid Parameter", "Unsupported",
                                   "Bad Buffer Size", "Buffer Too Small", "Not Ready",
                                   "Device Error", "Write Protected", "Out of Resources",
                                   "Volume Corrupt", "Volume Full", "No Media", "Media changed",
                                   "Not Found"};

template <typename... Args>
void Engine(benchmark::State &State, const CHAR8 *Format, Args... Values) {
  for (auto _ : State) {
    CHAR16 Buffer[MESSAGE_BUFFER_UNITS];
    const DIAG_ARG List[] = {MakeDiagArg(Values)..., DIAG_ARG{}};
    benchmark::DoNotOptimize(
        ComposeMessage(Buffer, MESSAGE_BUFFER_UNITS, Format, List, sizeof...(Values)));
    benchmark::DoNotOptimize(Buffer);
  }
}

void CountLineEngine(benchmark::State &State) {
  Engine(State, "Tessaly: HandleCount = 0x%p\n", UINTN{0x14});
}

void CountLineSnprintf(benchmark::State &State) {
  for (auto _ : State) {
    char Buffer[MESSAGE_BUFFER_UNITS];
    benchmark::DoNotOptimize(std::snprintf(Buffer, sizeof(Buffer),
                                           "Tessaly: HandleCount = 0x%llX\r\n", 0x14ULL));
    benchmark::DoNotOptimize(Buffer);
  }
}

void GuidLineEngine(benchmark::State &State) {
  Engine(State, "GPT - PartitionTypeGUID:\t %g\n", &PARTITION_TYPE);
}

void GuidLineSnprintf(benchmark::State &State) {
  const EFI_GUID &G = PARTITION_TYPE;
  for (auto _ : State) {
    char Buffer[MESSAGE_BUFFER_UNITS];
    benchmark::DoNotOptimize(std::snprintf(
        Buffer, sizeof(Buffer),
        "GPT - PartitionTypeGUID:\t %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\r\n",
        G.Data1, G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
        G.Data4[5], G.Data4[6], G.Data4[7]));
    benchmark::DoNotOptimize(Buffer);
  }
}

void CutLineEngine(benchmark::State &State) {
  Engine(State, "Tessaly: DevicePath is %s\n", LONG_PATH_16.c_str());
}

void CutLineSnprintf(benchmark::State &State) {
  for (auto _ : State) {
    char Buffer[MESSAGE_BUFFER_UNITS];
    benchmark::DoNotOptimize(
        std::snprintf(Buffer, sizeof(Buffer), "Tessaly: DevicePath is %s\r\n", LONG_PATH.c_str()));
    benchmark::DoNotOptimize(Buffer);
  }
}

void StatusLineEngine(benchmark::State &State) {
  Engine(State, "\nASSERT_EFI_ERROR (Status = %r)\n", EFI_NOT_FOUND);
}

void StatusLineSnprintf(benchmark::State &State) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  benchmark::DoNotOptimize(Status);
  for (auto _ : State) {
    char Buffer[MESSAGE_BUFFER_UNITS];
    benchmark::DoNotOptimize(std::snprintf(Buffer, sizeof(Buffer),
                                           "\r\nASSERT_EFI_ERROR (Status = %s)\r\n",
                                           ERROR_NAMES[(Status & ~EFI_ERROR_BIT) - 1]));
    benchmark::DoNotOptimize(Buffer);
  }
}

}  // namespace

void RegisterFormatBenchmarks() {
  struct CASE {
    const char *Name;
    BENCH_FUNCTION Engine;
    BENCH_FUNCTION Snprintf;
  };
  const CASE Cases[] = {
      {"Format/CountLine", CountLineEngine, CountLineSnprintf},
      {"Format/GptGuidLine", GuidLineEngine, GuidLineSnprintf},
      {"Format/CutAt127", CutLineEngine, CutLineSnprintf},
      {"Format/StatusLine", StatusLineEngine, StatusLineSnprintf},
  };
  for (const CASE &Case : Cases) {
    RegisterPair(std::string(Case.Name) + "/engine", Case.Engine,
                 std::string(Case.Name) + "/snprintf", Case.Snprintf);
  }
}
