// make bench: every benchmark in one run, then a summary of the pairs (ours
// against the C library and libefivar) and of the walk at each size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/bench/Bench.h"

namespace {

struct PAIR_NAMES {
  std::string Ours;
  std::string Theirs;
  double Items;
};

std::vector<PAIR_NAMES> &Pairs() {
  static std::vector<PAIR_NAMES> List;
  return List;
}

// The console report as usual, with each run's time and counters kept for
// the summary.
class SUMMARY_REPORTER : public benchmark::ConsoleReporter {
 public:
  // Plain text, so that the figures can be pasted as they are.
  SUMMARY_REPORTER() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &Runs) override {
    for (const Run &Result : Runs) {
      if (Result.run_type == Run::RT_Iteration && !Result.error_occurred) {
        Nanoseconds_[Result.benchmark_name()] =
            Result.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
            benchmark::GetTimeUnitMultiplier(Result.time_unit);
        for (const auto &[Name, Counter] : Result.counters) {
          Counters_[Result.benchmark_name()][Name] = Counter.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nSide by side (time per item, ours / theirs):\n");
    for (const PAIR_NAMES &Pair : Pairs()) {
      auto Ours = Nanoseconds_.find(Pair.Ours);
      auto Theirs = Nanoseconds_.find(Pair.Theirs);
      if (Ours == Nanoseconds_.end() || Theirs == Nanoseconds_.end()) {
        continue;
      }
      std::printf("  %-44s %9.1f ns  %-30s %9.1f ns  ratio %.2f\n", Pair.Ours.c_str(),
                  Ours->second / Pair.Items, Pair.Theirs.c_str(), Theirs->second / Pair.Items,
                  Ours->second / Theirs->second);
    }
    std::printf("\nWalk on the fake firmware:\n");
    for (const auto &[Name, Counters] : Counters_) {
      auto Handles = Counters.find("handles");
      auto Peak = Counters.find("peak_pool_beyond_array");
      if (Handles == Counters.end() || Peak == Counters.end()) {
        continue;
      }
      std::printf("  %-28s %8.0f handles  %9.1f ns per handle  peak pool beyond the array %.0f bytes\n",
                  Name.c_str(), Handles->second, Nanoseconds_[Name] / Handles->second,
                  Peak->second);
    }
  }

 private:
  std::map<std::string, double> Nanoseconds_;
  std::map<std::string, std::map<std::string, double>> Counters_;
};

}  // namespace

void RegisterPair(const std::string &Ours, BENCH_FUNCTION OursFunction, const std::string &Theirs,
                  BENCH_FUNCTION TheirsFunction, double Items) {
  benchmark::RegisterBenchmark(Ours.c_str(), OursFunction);
  if (TheirsFunction != nullptr) {
    benchmark::RegisterBenchmark(Theirs.c_str(), TheirsFunction);
  }
  Pairs().push_back({Ours, Theirs, Items});
}

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RegisterFormatBenchmarks();
  RegisterDevicePathBenchmarks();
  RegisterWalkBenchmarks();
  SUMMARY_REPORTER Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
