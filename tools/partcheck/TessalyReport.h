// Tessaly's report as the launcher captured it, read back from the files
// that scripts/decode-capture.awk writes for every run: transcript.txt (the
// console text, UCS-2 units as UTF-8) and paths.tsv (each device path of the
// handle database as our converter writes it in full).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/partcheck/DiskTables.h"

struct HANDLE_REPORT {
  uint64_t Index = 0;
  bool HasPath = false;
  std::string Path;      // the whole device-path text
  bool PathCut = false;  // Tessaly's line stopped at 127 characters
  // The record's lines as printed: "Revision", "Type", "System",
  // "Reserved bytes", then the MBR or GPT field names, or "Other byte N".
  std::vector<RECORD_FIELD> Fields;
  std::string RecordKind;  // "MBR", "GPT", "Other" or empty
  // Lines of this handle's report that could not be read, or what kept the
  // path from being known in full.
  std::vector<std::string> Problems;

  const RECORD_FIELD *Field(const std::string &Name) const;
};

struct TESSALY_REPORT {
  bool HasCount = false;
  uint64_t Count = 0;
  std::vector<HANDLE_REPORT> Handles;
  std::vector<std::string> Problems;  // lines outside any handle
};

// The whole text of each partition handle's device path as the launcher
// recorded it (section P of paths.tsv), by handle index.
std::map<uint64_t, std::string> ReadLauncherPaths(const std::string &PathsTsv);

// Reads the console text Transcript. A device-path line cut at 127
// characters takes its whole text from LauncherPaths, when that text begins
// with what Tessaly printed. False when the text holds no count line.
bool ReadTessalyReport(const std::string &Transcript, const std::map<uint64_t, std::string> &LauncherPaths,
                       TESSALY_REPORT &Report);

// The number of UCS-2 units in UTF-8 Text as the decoder writes it, and the
// bytes of its first Count units.
size_t UnitCount(const std::string &Text);
std::string UnitPrefix(const std::string &Text, size_t Count);
