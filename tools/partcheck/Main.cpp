// partcheck: checks the partition records that Tessaly reported in one run
// against the partition tables of the disk images and ISO files that run
// had attached. make check runs it after booting the machine.
//
//   partcheck RUN IMAGE...
//
// RUN is the directory of the decoded run (transcript.txt and paths.tsv, as
// scripts/decode-capture.awk writes them); the IMAGEs are the files in the
// order they were attached. It prints one line per image, one per handle
// and one per partition no handle reported, then the counts.
//
// Exit status: 0 when every handle matches and every partition is reported
// (or may be left out by UEFI's rules); 1 when not; 64 for a bad argument
// or an unreadable image; 70 when the run holds no complete report.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/partcheck/PartitionCheck.h"

namespace {

constexpr int EXIT_DIFFER = 1;
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_RUN_FAILED = 70;

bool ReadFile(const std::string &Path, std::string &Text) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    return false;
  }
  std::ostringstream Buffer;
  Buffer << File.rdbuf();
  Text = Buffer.str();
  return !File.bad();
}

std::string BaseName(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Each image goes by its file name, or by the path given when two share a
// name; a file given twice gets its place in the list too.
void NameDisks(std::vector<DISK> &Disks) {
  for (size_t Index = 0; Index < Disks.size(); Index++) {
    bool SharedName = false;
    size_t Copies = 0;
    for (size_t Other = 0; Other < Disks.size(); Other++) {
      SharedName = SharedName || (BaseName(Disks[Other].Path) == BaseName(Disks[Index].Path) &&
                                  Disks[Other].Path != Disks[Index].Path);
      Copies += Disks[Other].Path == Disks[Index].Path;
    }
    Disks[Index].Name = SharedName ? Disks[Index].Path : BaseName(Disks[Index].Path);
    if (Copies > 1) {
      Disks[Index].Name += " (image " + std::to_string(Index + 1) + ")";
    }
  }
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc < 2 || std::string(Argv[1]) == "--help" || std::string(Argv[1]).empty()) {
    std::fprintf(stderr, "usage: partcheck RUN IMAGE...\n"
                         "  RUN    the decoded run: transcript.txt and paths.tsv\n"
                         "  IMAGE  each disk image or ISO file the run attached, in order\n");
    return EXIT_USAGE;
  }
  std::vector<DISK> Disks;
  for (int Index = 2; Index < Argc; Index++) {
    DISK Disk;
    std::string Error;
    if (!ReadDiskTables(Argv[Index], Disk, Error)) {
      std::fprintf(stderr, "partcheck: %s\n", Error.c_str());
      return EXIT_USAGE;
    }
    Disks.push_back(Disk);
  }
  NameDisks(Disks);

  const std::string Run = Argv[1];
  std::string Transcript;
  std::string Paths;
  if (!ReadFile(Run + "/transcript.txt", Transcript)) {
    std::fprintf(stderr, "partcheck: %s/transcript.txt cannot be read: the machine did not get through the run\n",
                 Run.c_str());
    return EXIT_RUN_FAILED;
  }
  if (!ReadFile(Run + "/paths.tsv", Paths)) {
    std::fprintf(stderr, "partcheck: %s/paths.tsv cannot be read; cut device paths stay cut\n", Run.c_str());
  }
  TESSALY_REPORT Report;
  if (!ReadTessalyReport(Transcript, ReadLauncherPaths(Paths), Report)) {
    std::fprintf(stderr, "partcheck: %s/transcript.txt holds no \"Tessaly: HandleCount\" line: Tessaly did not "
                         "report\n", Run.c_str());
    return EXIT_RUN_FAILED;
  }
  CHECK_RESULT Result = CheckPartitions(Report, Disks);
  for (const std::string &Line : Result.Lines) {
    std::printf("%s\n", Line.c_str());
  }
  return Result.Differ == 0 && Result.NotReported == 0 ? 0 : EXIT_DIFFER;
}
