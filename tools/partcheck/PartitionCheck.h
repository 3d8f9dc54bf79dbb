// The check itself: every handle of Tessaly's report against the partitions
// that the disks' own tables define.
//
// A handle is taken for the partition its device path names (the GUID of a
// GPT HD() node; the disk signature and number of an MBR one, nested under
// the extended partition's node for a logical partition; the entry and start
// of a CDROM() node, among the optical disks) or, failing that, one whose
// start and size its last node gives, or the partition its record names (a
// GPT entry's unique GUID; for a report file, an MBR record's bytes among
// the MBR partitions of every disk given). Handles whose paths share the
// part before the first HD()/CDROM() node sit on one device, and each
// device is paired with the disk whose partitions most of its handles name,
// so that two disks with the same tables (two ISO files, say) are told
// apart. Then every field Tessaly printed is compared with what that
// partition's table entry says it must be.
//
// Every lookup goes through an index of the disks' partitions by each key,
// so the check takes time in proportion to the handles and partitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/partcheck/DiskTables.h"
#include "tools/partcheck/TessalyReport.h"

// One thing a handle got wrong: the field or part it concerns ("Revision",
// "HD size", "device path", "also reported", "report"), and the text of
// the line.
struct DIFFERENCE {
  std::string Field;
  std::string Text;
  // For a field compared with its value on the disk, the parts of Text:
  // Field + ": firmware " + Firmware + ", " + Source + " " + Expected + Hint,
  // Source being "disk" or "expected" (where UEFI fixes the value). Empty
  // for any other difference.
  std::string Firmware = {};
  std::string Source = {};
  std::string Expected = {};
  std::string Hint = {};
};

enum class VERDICT {
  MATCHES,        // taken for a partition, every field as the disk says
  DIFFERS,        // taken for a partition, with differences
  UNMATCHED,      // names no partition, though its device is a disk given
  NO_DISK_GIVEN,  // a report file's handle on a disk that was not given
  AMBIGUOUS,      // its record fits partitions of more than one disk
};

struct HANDLE_RESULT {
  size_t Handle = 0;  // in TESSALY_REPORT::Handles
  VERDICT Verdict = VERDICT::UNMATCHED;
  int Disk = -1;  // in the disks given, with the partition it was taken for
  int Partition = -1;
  std::vector<std::pair<int, int>> Candidates;  // AMBIGUOUS: each disk and partition
  std::vector<DIFFERENCE> Differences;
  size_t Line = 0;  // in CHECK_RESULT::Lines
};

struct UNREPORTED {
  int Disk = 0;
  int Partition = 0;
  bool Invalid = false;  // UEFI's rules let a firmware leave it out
  size_t Line = 0;
};

struct CHECK_RESULT {
  std::vector<std::string> Lines;  // the report, its summary line last
  uint64_t Handles = 0;
  uint64_t Differ = 0;
  uint64_t NotReported = 0;
  uint64_t Invalid = 0;
  uint64_t NoDiskGiven = 0;  // a report file's handles on disks not given
  std::vector<std::string> ReportProblems;  // each a "report: " line, a difference each
  std::vector<HANDLE_RESULT> HandleResults;  // in the report's order
  std::vector<UNREPORTED> Unreported;
};

CHECK_RESULT CheckPartitions(const TESSALY_REPORT &Report, const std::vector<DISK> &Disks);

// The words the result files give a handle's verdict ("matches", "differs",
// ...) and a disk's table ("MBR", "GPT", "El Torito"; "none").
const char *VerdictName(VERDICT Verdict);
const char *TableName(TABLE_KIND Kind);

// The device-path nodes of Path from the first HD() or CDROM() node on, each
// as its name and its arguments, and the text before them: views of Path,
// read in one pass without recursion.
struct PATH_NODE {
  std::string_view Name;
  std::vector<std::string_view> Arguments;
  std::string_view Text;
};
void SplitMediaNodes(std::string_view Path, std::string_view &Device, std::vector<PATH_NODE> &Media);
