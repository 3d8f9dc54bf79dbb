// The check itself: every handle of Tessaly's report against the partitions
// that the disks' own tables define.
//
// A handle is taken for the partition its device path names (the GUID of a
// GPT HD() node; the disk signature and number of an MBR one, nested under
// the extended partition's node for a logical partition; the entry and start
// of a CDROM() node) or, failing that, the partition its record names (a GPT
// entry's unique GUID). Handles whose paths share the part before the first
// HD()/CDROM() node sit on one device, and each device is paired with the
// image whose partitions most of its handles name, so that two images with
// the same tables (two ISO files, say) are told apart. Then every field
// Tessaly printed is compared with what that partition's table entry says it
// must be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/partcheck/DiskTables.h"
#include "tools/partcheck/TessalyReport.h"

struct CHECK_RESULT {
  std::vector<std::string> Lines;  // the report, its summary line last
  uint64_t Handles = 0;
  uint64_t Differ = 0;
  uint64_t NotReported = 0;
  uint64_t Invalid = 0;
};

CHECK_RESULT CheckPartitions(const TESSALY_REPORT &Report, const std::vector<DISK> &Disks);

// The device-path nodes of Path from the first HD() or CDROM() node on, each
// as its name and its arguments, and the text before them.
struct PATH_NODE {
  std::string Name;
  std::vector<std::string> Arguments;
  std::string Text;
};
void SplitMediaNodes(const std::string &Path, std::string &Device, std::vector<PATH_NODE> &Media);
