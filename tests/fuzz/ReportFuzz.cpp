// Fuzz target: a report checked against a disk, as partcheck does it. The
// disk is a sparse file (a memfd) of the fuzzed size holding the fuzzed
// sectors; the report goes through the report-file reader (any form, told
// by its content) or straight in as a decoded run's transcript, then the
// check and both result files. The check's counts must agree with its
// lines and verdicts.
//
// Input: the mode (1 byte: bit 0 set for a report file, clear for a run's
// transcript); the disk's size in 512-byte blocks (4 bytes, at most
// 2^16); the count of sectors that follow (1 byte), each its LBA (4 bytes,
// taken modulo the size) and its 512 bytes; then the report, to the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/partcheck/PartitionCheck.h"
#include "tools/partcheck/ResultFiles.h"

namespace {

constexpr uint32_t MAX_BLOCKS = 1u << 16;

uint32_t Le32(const uint8_t *Bytes) {
  return static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
         static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24;
}

void Require(bool Condition, const char *What) {
  if (!Condition) {
    std::fprintf(stderr, "report fuzz: %s\n", What);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 6) {
    return 0;
  }
  const bool File = (Data[0] & 1) != 0;
  const uint32_t Blocks = Le32(Data + 1) % MAX_BLOCKS + 1;
  size_t Sectors = Data[5];
  size_t At = 6;
  int Disk = memfd_create("disk", 0);
  Require(Disk >= 0, "memfd_create failed");
  Require(ftruncate(Disk, static_cast<off_t>(Blocks) * 512) == 0, "ftruncate failed");
  for (size_t Sector = 0; Sector < Sectors && At + 4 + 512 <= Size; Sector++, At += 4 + 512) {
    off_t Offset = static_cast<off_t>(Le32(Data + At) % Blocks) * 512;
    Require(pwrite(Disk, Data + At + 4, 512, Offset) == 512, "pwrite failed");
  }
  std::string Bytes(reinterpret_cast<const char *>(Data) + std::min(At, Size), Size - std::min(At, Size));

  std::vector<DISK> Disks(1);
  std::string Error;
  bool Read = ReadDiskTables("/proc/self/fd/" + std::to_string(Disk), Disks[0], Error);
  close(Disk);
  if (!Read) {
    Disks.clear();
  } else {
    Disks[0].Name = "disk.img";
  }

  TESSALY_REPORT Report;
  if (File) {
    REPORT_FORM Form = REPORT_FORM::RUN;
    std::string Text;
    if (!DecodeReportFile(Bytes, Form, Text, Error)) {
      return 0;
    }
    ReadTessalyReport(Text, {}, Report, Form);
  } else {
    ReadTessalyReport(Bytes, {{0, "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,7E55A1E0-0000-4000-8000-"
                                  "000000000011,0x800,0x800)"}},
                      Report);
  }
  CHECK_RESULT Result = CheckPartitions(Report, Disks);

  // Every handle is counted once, by its verdict; every partition no
  // handle was taken for once, as not reported or invalid.
  Require(Result.Handles == Report.Handles.size() && Result.HandleResults.size() == Report.Handles.size(),
          "a handle is not counted once");
  uint64_t Differ = Result.ReportProblems.size();
  uint64_t NoDisk = 0;
  for (const HANDLE_RESULT &Match : Result.HandleResults) {
    Differ += Match.Verdict != VERDICT::MATCHES && Match.Verdict != VERDICT::NO_DISK_GIVEN;
    NoDisk += Match.Verdict == VERDICT::NO_DISK_GIVEN;
    Require((Match.Verdict == VERDICT::MATCHES) == (Match.Partition >= 0 && Match.Differences.empty()),
            "a handle matches with differences, or without a partition");
    Require(Match.Line < Result.Lines.size(), "a handle's line is not in the lines");
  }
  Require(Differ == Result.Differ && NoDisk == Result.NoDiskGiven, "the counts disagree with the verdicts");
  uint64_t Partitions = 0;
  for (const DISK &Item : Disks) {
    Partitions += Item.Partitions.size();
  }
  Require(Result.Unreported.size() == Result.NotReported + Result.Invalid && Result.Unreported.size() <= Partitions,
          "the partitions not reported are counted wrong");
  Require(File || NoDisk == 0, "a run has a handle on no disk given");

  std::ostringstream Junit;
  std::ostringstream Json;
  WriteJunit(Junit, Report, Disks, Result);
  WriteJson(Json, Report, Disks, Result);
  // Both files are ASCII or UTF-8 of our own making: no NUL, no raw control
  // characters but the line ends.
  for (const std::string &Text : {Junit.str(), Json.str()}) {
    for (char Character : Text) {
      Require(Character == '\n' || static_cast<unsigned char>(Character) >= 0x20, "a raw control character");
    }
  }
  return 0;
}
