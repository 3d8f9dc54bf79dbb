// make bench: every benchmark in one run, then a summary of the pairs (ours
// against the C library and libefivar) by time and by instructions, and of
// the walk at each size.
//
//   tessaly_bench --tessaly_count=<calls>
//     runs under callgrind (tests/bench/run-bench.sh starts it so): each
//     side of each pair does about <calls> items, between a reset of the
//     counts and a dump of them named after the side and its item count.
//   tessaly_bench --tessaly_counts=<directory> [Google Benchmark options]
//     times every benchmark and prints the summary with the instruction
//     counts of the dumps in <directory>.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/bench/Bench.h"

namespace {

// Calls per batch in the timed runs.
constexpr size_t BATCH = 64;

struct PAIR {
  std::string Ours;
  BENCH_WORK OursWork;
  std::string Theirs;
  BENCH_WORK TheirsWork;
  double Items;
};

std::vector<PAIR> &Pairs() {
  static std::vector<PAIR> List;
  return List;
}

void RunTimed(benchmark::State &State, BENCH_WORK Work, double Items) {
  while (State.KeepRunningBatch(BATCH)) {
    Work(BATCH);
  }
  State.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(State.iterations()) * Items));
}

// One side under callgrind: a first call outside the counts (lazy binding,
// first touches), then Runs calls counted alone.
void Count(const std::string &Name, BENCH_WORK Work, double Items, size_t Calls) {
  const size_t Runs = std::max<size_t>(1, static_cast<size_t>(std::lround(Calls / Items)));
  const std::string Label = Name + " " + std::to_string(static_cast<double>(Runs) * Items);
  Work(1);
  CALLGRIND_ZERO_STATS;
  Work(Runs);
  CALLGRIND_DUMP_STATS_AT(Label.c_str());
}

int CountInstructions(size_t Calls) {
  if (RUNNING_ON_VALGRIND == 0) {
    std::fprintf(stderr, "--tessaly_count runs under valgrind --tool=callgrind (run-bench.sh)\n");
    return 1;
  }
  std::set<std::string> Done;
  for (const PAIR &Pair : Pairs()) {
    for (const auto &[Name, Work] : {std::pair{Pair.Ours, Pair.OursWork}, std::pair{Pair.Theirs, Pair.TheirsWork}}) {
      if (Done.insert(Name).second) {
        Count(Name, Work, Pair.Items, Calls);
      }
    }
  }
  return 0;
}

// Instructions per item, by side, from callgrind's dumps: each names its
// side and item count in its trigger line and gives its total in "totals:".
std::map<std::string, double> ReadCounts(const std::string &Directory) {
  std::map<std::string, double> PerItem;
  if (Directory.empty() || !std::filesystem::is_directory(Directory)) {
    return PerItem;
  }
  const std::string Trigger = "desc: Trigger: Client Request: ";
  for (const auto &Entry : std::filesystem::directory_iterator(Directory)) {
    std::ifstream Stream(Entry.path());
    std::string Line;
    std::string Label;
    double Total = -1;
    while (std::getline(Stream, Line)) {
      if (Line.rfind(Trigger, 0) == 0) {
        Label = Line.substr(Trigger.size());
      } else if (Line.rfind("totals: ", 0) == 0 || Line.rfind("summary: ", 0) == 0) {
        Total = std::stod(Line.substr(Line.find(' ') + 1));
      }
    }
    const std::string::size_type Space = Label.rfind(' ');
    if (Space == std::string::npos || Total < 0) {
      continue;
    }
    PerItem[Label.substr(0, Space)] = Total / std::stod(Label.substr(Space + 1));
  }
  return PerItem;
}

std::string LastPart(const std::string &Name) { return Name.substr(Name.rfind('/') + 1); }

// The console report as usual, with each run's time and counters kept for
// the summary.
class SUMMARY_REPORTER : public benchmark::ConsoleReporter {
 public:
  // Plain text, so that the figures can be pasted as they are.
  explicit SUMMARY_REPORTER(std::map<std::string, double> Instructions)
      : ConsoleReporter(OO_Tabular), Instructions_(std::move(Instructions)) {}

  // With repetitions, the fastest run of each benchmark stands for it: on a
  // shared machine every slower one was slowed by something else.
  void ReportRuns(const std::vector<Run> &Runs) override {
    for (const Run &Result : Runs) {
      if (Result.run_type == Run::RT_Iteration && !Result.error_occurred) {
        const double Nanoseconds =
            Result.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
            benchmark::GetTimeUnitMultiplier(Result.time_unit);
        auto [Fastest, New] = Nanoseconds_.try_emplace(Result.benchmark_name(), Nanoseconds);
        if (!New && Nanoseconds < Fastest->second) {
          Fastest->second = Nanoseconds;
        }
        for (const auto &[Name, Counter] : Result.counters) {
          Counters_[Result.benchmark_name()][Name] = Counter.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nSide by side, per item (ratio: ours / theirs):\n");
    std::printf("  %-40s %-26s %9s %9s %6s  %9s %9s %6s\n", "ours", "theirs", "ns", "ns", "ratio",
                "instr", "instr", "ratio");
    for (const PAIR &Pair : Pairs()) {
      auto Ours = Nanoseconds_.find(Pair.Ours);
      auto Theirs = Nanoseconds_.find(Pair.Theirs);
      if (Ours == Nanoseconds_.end() || Theirs == Nanoseconds_.end()) {
        continue;
      }
      std::printf("  %-40s %-26s %9.1f %9.1f %6.2f", Pair.Ours.c_str(), LastPart(Pair.Theirs).c_str(),
                  Ours->second / Pair.Items, Theirs->second / Pair.Items, Ours->second / Theirs->second);
      auto OursCount = Instructions_.find(Pair.Ours);
      auto TheirsCount = Instructions_.find(Pair.Theirs);
      if (OursCount != Instructions_.end() && TheirsCount != Instructions_.end()) {
        std::printf("  %9.0f %9.0f %6.2f", OursCount->second, TheirsCount->second,
                    OursCount->second / TheirsCount->second);
      }
      std::printf("\n");
    }
    if (Instructions_.empty()) {
      std::printf("  (no instruction counts: run through tests/bench/run-bench.sh)\n");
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
  std::map<std::string, double> Instructions_;
  std::map<std::string, double> Nanoseconds_;
  std::map<std::string, std::map<std::string, double>> Counters_;
};

// Takes the value of --Name=value out of the arguments, before Google
// Benchmark sees them.
std::string TakeOption(int &argc, char **argv, const std::string &Name) {
  const std::string Prefix = "--" + Name + "=";
  std::string Value;
  int Kept = 1;
  for (int Index = 1; Index < argc; Index++) {
    if (std::strncmp(argv[Index], Prefix.c_str(), Prefix.size()) == 0) {
      Value = argv[Index] + Prefix.size();
    } else {
      argv[Kept++] = argv[Index];
    }
  }
  argc = Kept;
  return Value;
}

}  // namespace

void RegisterPair(const std::string &Ours, BENCH_WORK OursWork, const std::string &Theirs,
                  BENCH_WORK TheirsWork, double Items) {
  static std::set<std::string> Registered;
  for (const auto &[Name, Work] : {std::pair{Ours, OursWork}, std::pair{Theirs, TheirsWork}}) {
    if (Registered.insert(Name).second) {
      benchmark::RegisterBenchmark(Name.c_str(), [Work = Work, Items](benchmark::State &State) {
        RunTimed(State, Work, Items);
      });
    }
  }
  Pairs().push_back({Ours, OursWork, Theirs, TheirsWork, Items});
}

int main(int argc, char **argv) {
  const std::string CountCalls = TakeOption(argc, argv, "tessaly_count");
  const std::string CountsDirectory = TakeOption(argc, argv, "tessaly_counts");
  RegisterFormatBenchmarks();
  RegisterDevicePathBenchmarks();
  if (!CountCalls.empty()) {
    return CountInstructions(std::stoul(CountCalls));
  }
  RegisterWalkBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  SUMMARY_REPORTER Reporter(ReadCounts(CountsDirectory));
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
