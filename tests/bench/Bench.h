// The pieces the benchmark files share: pairs of benchmarks measured side by
// side, whose ratio the summary prints after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

using BENCH_FUNCTION = void (*)(benchmark::State &);

// Registers Ours and, unless TheirsFunction is null (registered already),
// Theirs, and notes them as a pair doing the same work per iteration. Items
// is the number of items one iteration handles, for the time per item.
void RegisterPair(const std::string &Ours, BENCH_FUNCTION OursFunction, const std::string &Theirs,
                  BENCH_FUNCTION TheirsFunction, double Items = 1);

void RegisterFormatBenchmarks();
void RegisterDevicePathBenchmarks();
void RegisterWalkBenchmarks();
