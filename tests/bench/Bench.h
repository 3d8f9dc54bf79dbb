// The pieces the benchmark files share: pairs of work functions doing the
// same job, ours and theirs, each timed by Google Benchmark and counted in
// instructions under callgrind; the summary prints both side by side.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

// Does one side's work Times times over. A batch of calls behind one
// indirect call keeps the harness out of the figures.
using BENCH_WORK = void (*)(size_t Times);

// Registers a pair: Ours and Theirs each do Items items of work per call
// (one message, or every path of a corpus). A side already registered under
// its name (one reference shared by two pairs) is registered once.
void RegisterPair(const std::string &Ours, BENCH_WORK OursWork, const std::string &Theirs,
                  BENCH_WORK TheirsWork, double Items = 1);

void RegisterFormatBenchmarks();
void RegisterDevicePathBenchmarks();
void RegisterWalkBenchmarks();
