// partcheck: checks the partition records that Tessaly reported against the
// partition tables of the disks themselves. make check runs it after
// booting the machine; on a PC, it checks the report Tessaly left there
// against the PC's own disks.
//
//   partcheck [--junit FILE] [--json FILE] [--html FILE] [--run-info TEXT]... REPORT [BUS:][MEDIUM:]DISK...
//
// The options may come anywhere among the files; "--" ends them.
//
// REPORT is the directory of a decoded run (transcript.txt and paths.tsv,
// as rig/decode-capture.awk writes them) or a report file: UCS-2 after
// the byte-order mark FF FE (the UEFI shell's `Tessaly.efi > report.txt`,
// the file Tessaly saves on its stick), the shell's 8-bit `>a` form, or a
// console log of a run; its form is told by its content. The DISKs are
// image files, ISO files or block devices, in any order; each is only read.
// A DISK may say how the run attached it, as make check passes them: a bus
// (nvme:, usb:, sata:, scsi:), named in its line, and cd: or disk:, which
// reads a hybrid ISO file (also an MBR disk) as the one or the other
// (ParseDiskArgument).
// It prints one line per disk, one per handle (and, for a report file, the
// whole device path of each handle that does not match) and one per
// partition no handle reported, then the counts. --junit and --json write
// the same results for CI and for other programs, --html as one page for a
// person (HtmlReport.h), with each --run-info line (what the run booted)
// in its summary.
//
// Exit status: 0 when every handle matches and every partition is reported
// (or may be left out by UEFI's rules); 1 when not; 64 for a bad argument,
// an unreadable disk or a file that is no report; 70 when the run holds no
// complete report.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "tools/partcheck/HtmlReport.h"
#include "tools/partcheck/PartitionCheck.h"
#include "tools/partcheck/ResultFiles.h"

namespace {

constexpr int EXIT_DIFFER = 1;
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_RUN_FAILED = 70;

// A regular file is read straight into Text at its size, with no copy on
// the way; anything else (a pipe) through a stream.
bool ReadFile(const std::string &Path, std::string &Text) {
  std::ifstream File(Path, std::ios::binary);
  if (!File) {
    return false;
  }
  struct stat Status {};
  if (stat(Path.c_str(), &Status) == 0 && S_ISREG(Status.st_mode)) {
    Text.resize(static_cast<size_t>(Status.st_size));
    File.read(Text.data(), static_cast<std::streamsize>(Text.size()));
    Text.resize(static_cast<size_t>(File.gcount()));
    return !File.bad();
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

// Each disk goes by its file name, or by the path given when two share a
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

int Usage() {
  std::fprintf(stderr, "usage: partcheck [--junit FILE] [--json FILE] [--html FILE] [--run-info TEXT]... REPORT\n"
                       "                 [BUS:][MEDIUM:]DISK...   (options anywhere; -- ends them)\n"
                       "  REPORT  a decoded run (the directory of transcript.txt and paths.tsv), or a report\n"
                       "          file: the shell's `Tessaly.efi > report.txt` or `>a`, the report Tessaly\n"
                       "          saved on its stick, or a console log of a run\n"
                       "  DISK    each disk image, ISO file or block device to check it against, in any order\n"
                       "  BUS:    nvme:, usb:, sata: or scsi:, the bus the run attached DISK on, for its line\n"
                       "  MEDIUM: cd: or disk:, how the run attached a hybrid ISO file (default: cd)\n"
                       "  --junit FILE  also write the results as JUnit XML, a test case per handle and per\n"
                       "                partition not reported\n"
                       "  --json FILE   also write the disks, their partitions and the handles as JSON\n"
                       "  --html FILE   also write the results as one self-contained HTML page: each disk\n"
                       "                drawn to scale with the firmware's verdict on each partition\n"
                       "  --run-info TEXT  a line for the page's summary, such as \"firmware: FILE\"\n"
                       "                (make check passes the firmware and machine it booted)\n");
  return EXIT_USAGE;
}

// Reads REPORT, a run directory or a report file, into Report; an exit
// status other than 0 when it cannot.
int ReadReport(const std::string &Path, TESSALY_REPORT &Report) {
  struct stat Status {};
  if (stat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode)) {
    std::string Transcript;
    std::string Paths;
    if (!ReadFile(Path + "/transcript.txt", Transcript)) {
      std::fprintf(stderr, "partcheck: %s/transcript.txt cannot be read: the machine did not get through the run\n",
                   Path.c_str());
      return EXIT_RUN_FAILED;
    }
    if (!ReadFile(Path + "/paths.tsv", Paths)) {
      std::fprintf(stderr, "partcheck: %s/paths.tsv cannot be read; cut device paths stay cut\n", Path.c_str());
    }
    if (!ReadTessalyReport(Transcript, ReadLauncherPaths(Paths), Report)) {
      std::fprintf(stderr, "partcheck: %s/transcript.txt holds no \"Tessaly: HandleCount\" line: Tessaly did not "
                           "report\n", Path.c_str());
      return EXIT_RUN_FAILED;
    }
    return 0;
  }
  // A pipe may carry a report (a shell's <(...)); a device is none, and
  // reading one such as /dev/zero would not end.
  if (stat(Path.c_str(), &Status) == 0 && !S_ISREG(Status.st_mode) && !S_ISFIFO(Status.st_mode)) {
    std::fprintf(stderr, "partcheck: %s is a device, not a report: give a run directory or a report file\n",
                 Path.c_str());
    return EXIT_USAGE;
  }
  std::string Bytes;
  if (!ReadFile(Path, Bytes)) {
    std::fprintf(stderr, "partcheck: %s cannot be read: give a run directory or a report file\n", Path.c_str());
    return EXIT_USAGE;
  }
  REPORT_FORM Form = REPORT_FORM::RUN;
  std::string Text;
  std::string Error;
  if (!DecodeReportFile(Bytes, Form, Text, Error)) {
    std::fprintf(stderr, "partcheck: %s is not a report of Tessaly's: %s\n", Path.c_str(), Error.c_str());
    return EXIT_USAGE;
  }
  ReadTessalyReport(Text, {}, Report, Form);
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  std::string Junit;
  std::string Json;
  std::string Html;
  std::vector<std::string> RunInfo;
  // The options may come anywhere; "--" ends them, for a file whose name
  // starts with "-".
  std::vector<std::string> Operands;
  bool Options = true;
  for (int Index = 1; Index < Argc; Index++) {
    const std::string Argument = Argv[Index];
    if (!Options || Argument.empty() || Argument[0] != '-' || Argument == "-") {
      Operands.push_back(Argument);
      continue;
    }
    if (Argument == "--") {
      Options = false;
      continue;
    }
    if (Argument != "--junit" && Argument != "--json" && Argument != "--html" && Argument != "--run-info") {
      if (Argument != "--help") {
        std::fprintf(stderr, "partcheck: unknown option %s\n", Argument.c_str());
      }
      return Usage();
    }
    if (Index + 1 >= Argc || *Argv[Index + 1] == '\0') {
      return Usage();
    }
    const char *Value = Argv[++Index];
    if (Argument == "--run-info") {
      RunInfo.push_back(Value);
    } else {
      (Argument == "--junit" ? Junit : Argument == "--json" ? Json : Html) = Value;
    }
  }
  if (Operands.empty() || Operands[0].empty()) {
    return Usage();
  }
  std::vector<DISK> Disks;
  for (size_t Index = 1; Index < Operands.size(); Index++) {
    DISK Disk;
    std::string Path;
    std::string Error;
    if (!ParseDiskArgument(Operands[Index], Disk, Path, Error) || !ReadDiskTables(Path, Disk, Error, Disk.Medium)) {
      std::fprintf(stderr, "partcheck: %s\n", Error.c_str());
      return EXIT_USAGE;
    }
    Disks.push_back(Disk);
  }
  NameDisks(Disks);

  TESSALY_REPORT Report;
  if (int Status = ReadReport(Operands[0], Report); Status != 0) {
    return Status;
  }
  CHECK_RESULT Result = CheckPartitions(Report, Disks);
  for (const std::string &Line : Result.Lines) {
    std::printf("%s\n", Line.c_str());
  }
  std::fflush(stdout);
  auto WritePage = [&RunInfo](std::ostream &Out, const TESSALY_REPORT &Checked, const std::vector<DISK> &Read,
                              const CHECK_RESULT &Results) { WriteHtml(Out, Checked, Read, Results, RunInfo); };
  using WRITER = std::function<void(std::ostream &, const TESSALY_REPORT &, const std::vector<DISK> &,
                                    const CHECK_RESULT &)>;
  for (const auto &[Path, Write] : {std::make_pair(Junit, WRITER(WriteJunit)), std::make_pair(Json, WRITER(WriteJson)),
                                    std::make_pair(Html, WRITER(WritePage))}) {
    if (Path.empty()) {
      continue;
    }
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Write(Out, Report, Disks, Result);
    Out.close();
    if (!Out) {
      std::fprintf(stderr, "partcheck: %s cannot be written\n", Path.c_str());
      return EXIT_USAGE;
    }
  }
  return Result.Differ == 0 && Result.NotReported == 0 ? 0 : EXIT_DIFFER;
}
