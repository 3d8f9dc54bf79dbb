// The check's results as one HTML page for a person reading a CI run or a
// check of a PC: the counts of the summary line and what the run booted;
// then each disk, its partitions drawn to scale as its table defines them
// with the firmware's verdict on each (matches, differs, not reported,
// reported by more than one handle) and every difference with both values;
// then the handles that name no partition of a disk given, with their whole
// device paths. The page says what the printed lines say, from the same
// results.
//
// It is one self-contained file: inline CSS and SVG, no script, nothing
// fetched (no font, image, style sheet or link outside the page). Each
// verdict has a colour of the Okabe-Ito palette, kept apart for colour-blind
// readers, and also a pattern, an outline and its word; a print style sheet
// turns the colours into black patterns on white. Every text that comes
// from the report, a disk or the command line is escaped.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/partcheck/PartitionCheck.h"

// RunInfo holds lines about the run ("firmware: /usr/share/OVMF/…"), each
// shown in the summary; a line of the form "LABEL: VALUE" is shown as a
// labelled row. make check passes the firmware and machine it booted.
void WriteHtml(std::ostream &Out, const TESSALY_REPORT &Report, const std::vector<DISK> &Disks,
               const CHECK_RESULT &Result, const std::vector<std::string> &RunInfo);

// The well-known name of a GPT partition type GUID (as Tessaly prints it,
// upper case) or of an MBR partition type byte; empty when it has none.
std::string GptTypeName(const std::string &Guid);
std::string MbrTypeName(uint32_t Type);

// Bytes in binary units, to one decimal place at most: "512 B", "1 MiB",
// "1.5 GiB".
std::string HumanSize(uint64_t Bytes);

// Text as HTML text or attribute value, in ASCII: markup characters as
// entities, other characters as numeric references. A unit that HTML cannot
// hold (a control character, a surrogate without its pair, a noncharacter)
// is shown as the text \uXXXX. A surrogate pair is the character it
// encodes.
std::string HtmlText(std::string_view Text);
