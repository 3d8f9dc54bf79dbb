// Tessaly's report, read back in any of the forms it reaches a user in:
//
// - a decoded run of the launcher (rig/decode-capture.awk writes
//   transcript.txt, the console text with UCS-2 units as UTF-8, and
//   paths.tsv, each device path of the handle database in full);
// - a report file: UCS-2 after the byte-order mark FF FE (the UEFI shell's
//   `Tessaly.efi > report.txt`, and the file Tessaly saves on its stick),
//   the shell's 8-bit `>a` form (each unit's low byte), or a console log of
//   a run (a serial capture, lines ending CR LF, with terminal escape
//   sequences in it).
//
// Every form is turned into the decoded run's text first, so one reader
// reads them all.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/partcheck/DiskTables.h"

enum class REPORT_FORM {
  RUN,          // transcript.txt of a decoded run
  UCS2,         // FF FE, then the console's UCS-2 units
  LOW_BYTES,    // the shell's >a: one byte a unit, its low byte
  CONSOLE_LOG,  // a terminal's bytes: UTF-8 or 8-bit, with escape sequences
};

struct HANDLE_REPORT {
  uint64_t Index = 0;
  bool HasPath = false;
  std::string Path;      // the whole device-path text, or what is known of it
  bool PathCut = false;  // Tessaly's line stopped at 127 characters
  // The path ends where Tessaly's line was cut and no whole text was found
  // for it (a report file of a Tessaly that cut long paths).
  bool PathPartial = false;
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
  REPORT_FORM Form = REPORT_FORM::RUN;
  bool HasCount = false;
  uint64_t Count = 0;
  std::vector<HANDLE_REPORT> Handles;
  std::vector<std::string> Problems;  // lines outside any handle
};

// The whole text of each partition handle's device path as the launcher
// recorded it (section P of paths.tsv), by handle index.
std::map<uint64_t, std::string> ReadLauncherPaths(const std::string &PathsTsv);

// Reads the console text Transcript (lines ending CR LF, units as UTF-8).
// A device-path line cut at 127 characters takes its whole text from
// LauncherPaths, when that text begins with what Tessaly printed; a whole
// line, however long, is Tessaly's own. A record is read by its fixed
// layout: its lines in their order after the header lines, the GPT name
// holding at most 36 units, so no text inside a name starts a line of the
// report. False when the text holds no count line.
bool ReadTessalyReport(const std::string &Transcript, const std::map<uint64_t, std::string> &LauncherPaths,
                       TESSALY_REPORT &Report, REPORT_FORM Form = REPORT_FORM::RUN);

// Tells a report file's form by its content and turns its Bytes into the
// decoded run's text: UCS-2 units as UTF-8, a byte of the >a form as the
// unit it is the low byte of, a console log from its count line on with
// its escape sequences left out. False with Error set for anything else.
// Bytes is emptied on the way (the text takes its place).
bool DecodeReportFile(std::string &Bytes, REPORT_FORM &Form, std::string &Text, std::string &Error);

const char *FormName(REPORT_FORM Form);

// The number of UCS-2 units in UTF-8 Text as the decoder writes it, the
// bytes of its first Count units, and how many bytes those are.
size_t UnitCount(std::string_view Text);
std::string UnitPrefix(const std::string &Text, size_t Count);
size_t UnitPrefixBytes(std::string_view Text, size_t Count);

// Calls Visit with each UCS-2 unit of Text, UTF-8 as the decoder writes it
// (a surrogate as its own three bytes); a stray byte is a unit of its own.
template <typename VISIT>
void EachUnit(std::string_view Text, VISIT Visit) {
  for (size_t Index = 0; Index < Text.size();) {
    unsigned char Byte = static_cast<unsigned char>(Text[Index]);
    size_t Length = Byte < 0x80 ? 1 : (Byte & 0xE0) == 0xC0 ? 2 : (Byte & 0xF0) == 0xE0 ? 3 : 1;
    uint32_t Unit = Length == 1 ? Byte : Length == 2 ? Byte & 0x1F : Byte & 0x0F;
    for (size_t Next = 1; Next < Length; Next++) {
      unsigned char Continuation = Index + Next < Text.size() ? static_cast<unsigned char>(Text[Index + Next]) : 0;
      Unit = Unit << 6 | (Continuation & 0x3F);
    }
    Visit(Unit);
    Index += Length;
  }
}
