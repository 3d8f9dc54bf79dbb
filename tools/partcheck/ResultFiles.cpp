/*
 * Writes a finished check out in two forms, JUnit-style XML for test tools and JSON with the
 * disks' and handles' own data. Both writers walk the result's handles and unreported partitions
 * and follow their indices back into the report, the disks and the result's lines, so all of these
 * must come from the same check, unchanged since. Text taken from them goes through a small
 * wrapper type whose stream operator picks the escaping for the format. Those operators gather
 * escaped text in a buffer that is emptied before they return, which keeps it in order with what
 * the writers send to the stream directly.
 */
#include "tools/partcheck/ResultFiles.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The mask keeps the result at four digits, so it fits the buffer with its terminator: 0x9 gives
// "0009".
std::string Hex4(uint32_t Unit) {
  char Buffer[8];
  std::snprintf(Buffer, sizeof Buffer, "%04X", static_cast<unsigned>(Unit & 0xFFFF));
  return Buffer;
}

// Escaped text is gathered in a buffer and written a block at a time: a
// stream's own work per character would make a long path slow.
class BUFFERED {
 public:
  explicit BUFFERED(std::ostream &Out) : Out_(Out) {}
  // Whatever is below the block size reaches the stream only here. Nothing else may write to that
  // stream while this object lives, or its text would land ahead of the buffered part.
  ~BUFFERED() { Out_.write(Buffer_.data(), static_cast<std::streamsize>(Buffer_.size())); }
  // A copy would write the same remaining text a second time when it is destroyed.
  BUFFERED(const BUFFERED &) = delete;
  BUFFERED &operator=(const BUFFERED &) = delete;

  BUFFERED &operator<<(char Character) {
    Buffer_ += Character;
    return Flush();
  }
  BUFFERED &operator<<(std::string_view Text) {
    Buffer_ += Text;
    return Flush();
  }
  // Writes the value in decimal, so a unit meant as a character has to be cast to char first: 'A'
  // passed as uint32_t would come out as 65.
  BUFFERED &operator<<(uint32_t Value) { return *this << std::string_view(std::to_string(Value)); }

 private:
  BUFFERED &Flush() {
    // The limit is 65536 bytes, tested after each append, so one long piece of text may take the
    // buffer past it before it is written.
    if (Buffer_.size() >= 1 << 16) {
      Out_.write(Buffer_.data(), static_cast<std::streamsize>(Buffer_.size()));
      Buffer_.clear();
    }
    return *this;
  }

  std::ostream &Out_;
  std::string Buffer_;
};

// Text for XML, in attributes and elements alike, written as it is
// escaped. XML 1.0 has no form for most control characters, a surrogate or
// U+FFFE/U+FFFF: those are written as the text \uXXXX.
struct XML {
  // Only a view: a temporary string wrapped here lasts until the end of the full expression, so
  // the wrapper must be used in the statement that makes it.
  std::string_view Text;
};

std::ostream &operator<<(std::ostream &Stream, XML Item) {
  BUFFERED Out(Stream);
  // The order of the tests matters. The four markup characters lie within the printable range and
  // the three whitespace ones below 0x20, so each group has to be caught before the range test
  // that would otherwise take it.
  EachUnit(Item.Text, [&](uint32_t Unit) {
    if (Unit == '&') {
      Out << "&amp;";
    } else if (Unit == '<') {
      Out << "&lt;";
    } else if (Unit == '>') {
      Out << "&gt;";
    } else if (Unit == '"') {
      Out << "&quot;";
    } else if (Unit == '\t' || Unit == '\n' || Unit == '\r') {
      // Written as a reference, a tab becoming "&#9;", because an XML parser turns a raw tab or
      // line break in an attribute into a space.
      Out << "&#" << Unit << ";";
    } else if (Unit >= 0x20 && Unit < 0x7F) {
      Out << static_cast<char>(Unit);
    } else if (Unit < 0x20 || (Unit >= 0xD800 && Unit < 0xE000) || Unit >= 0xFFFE) {
      Out << "\\u" << Hex4(Unit);
    } else {
      // Other units become hexadecimal references, 0xE9 giving "&#x00E9;", so the escaped text is
      // ASCII whatever the input.
      Out << "&#x" << Hex4(Unit) << ";";
    }
  });
  return Stream;
}

// A JSON string: every unit outside printable ASCII as \uXXXX, so the file
// is ASCII and a surrogate on its own survives as one.
struct JSON {
  std::string_view Text;
};

std::ostream &operator<<(std::ostream &Stream, JSON Item) {
  BUFFERED Out(Stream);
  Out << '"';
  EachUnit(Item.Text, [&](uint32_t Unit) {
    if (Unit == '"' || Unit == '\\') {
      Out << '\\' << static_cast<char>(Unit);
    } else if (Unit >= 0x20 && Unit < 0x7F) {
      Out << static_cast<char>(Unit);
    } else {
      Out << "\\u" << Hex4(Unit);
    }
  });
  Out << '"';
  return Stream;
}

const char *KindName(PARTITION_KIND Kind) {
  switch (Kind) {
    case PARTITION_KIND::GPT_ENTRY:
      return "GPT entry";
    case PARTITION_KIND::MBR_PRIMARY:
      return "MBR primary";
    case PARTITION_KIND::MBR_LOGICAL:
      return "MBR logical";
    case PARTITION_KIND::EL_TORITO_ENTRY:
      return "El Torito entry";
  }
  // Reached only for a value that is none of the enumerators. With no default in the switch, a
  // compiler that warns of unhandled enumerators can point out a newly added kind.
  return "";
}

struct NODE_JSON {
  const MEDIA_NODE &Node;
};

// Gives the node as one JSON string in device-path form, such as "HD(1,GPT,...)", and an absent
// node as null without quotes.
std::ostream &operator<<(std::ostream &Out, NODE_JSON Item) {
  const MEDIA_NODE &Node = Item.Node;
  if (Node.Kind == MEDIA_NODE::NONE) {
    return Out << "null";
  }
  std::string Text = Node.Kind == MEDIA_NODE::CD_ROM
                         ? "CDROM(" + Node.Number + "," + Node.Start + "," + Node.Size + ")"
                         : "HD(" + Node.Number + "," + Node.Format + "," + Node.Signature + "," + Node.Start + "," +
                               Node.Size + ")";
  return Out << JSON{Text};
}

struct STRINGS {
  const std::vector<std::string> &Items;
};

std::ostream &operator<<(std::ostream &Out, STRINGS List) {
  Out << "[";
  for (size_t Index = 0; Index < List.Items.size(); Index++) {
    // The parentheses are needed because << binds tighter than ?:. Putting the separator before
    // each item but the first leaves no trailing comma, which JSON forbids.
    Out << (Index == 0 ? "" : ", ") << JSON{List.Items[Index]};
  }
  return Out << "]";
}

struct FIELDS {
  const std::vector<RECORD_FIELD> &Items;
};

// An array of objects, not one object keyed by name, keeps the fields in order and allows a name
// to occur twice.
std::ostream &operator<<(std::ostream &Out, FIELDS List) {
  Out << "[";
  for (size_t Index = 0; Index < List.Items.size(); Index++) {
    Out << (Index == 0 ? "" : ", ") << "{\"name\": " << JSON{List.Items[Index].Name}
        << ", \"text\": " << JSON{List.Items[Index].Text} << "}";
  }
  return Out << "]";
}

struct PLACE_JSON {
  const std::vector<DISK> &Disks;
  int Disk;
  int Partition;
};

std::ostream &operator<<(std::ostream &Out, PLACE_JSON Item) {
  // Either index below zero means that no partition was taken. Any other value is used as it is,
  // so it must be within the disks given and that disk's partitions.
  if (Item.Disk < 0 || Item.Partition < 0) {
    return Out << "null";
  }
  const DISK &Disk = Item.Disks[Item.Disk];
  return Out << "{\"disk\": " << Item.Disk << ", \"diskName\": " << JSON{Disk.Name}
             << ", \"partition\": " << Item.Partition
             << ", \"partitionName\": " << JSON{Disk.Partitions[Item.Partition].Name()} << "}";
}

// Returns a view into the last line, valid as long as the result's lines are not changed.
std::string_view Summary(const CHECK_RESULT &Result) {
  return Result.Lines.empty() ? std::string_view() : std::string_view(Result.Lines.back());
}

}  // namespace

void WriteJunit(std::ostream &Out, const TESSALY_REPORT &Report, const std::vector<DISK> &Disks,
                const CHECK_RESULT &Result) {
  // There is one test case for each report problem, handle and unreported partition. The failure
  // count agrees with the elements below only if Differ counts the report problems as well as the
  // handles that fail. With one problem, four handles of which one differs and one has no disk
  // given, and one invalid unreported partition, that is 6 tests, 2 failures and 2 skipped.
  size_t Tests = Result.ReportProblems.size() + Result.HandleResults.size() + Result.Unreported.size();
  uint64_t Failures = Result.Differ + Result.NotReported;
  uint64_t Skipped = Result.NoDiskGiven + Result.Invalid;
  std::string Counts = " tests=\"" + std::to_string(Tests) + "\" failures=\"" + std::to_string(Failures) +
                       "\" errors=\"0\" skipped=\"" + std::to_string(Skipped) + "\"";
  Out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  Out << "<testsuites name=\"partcheck\"" << Counts << ">\n";
  Out << "  <testsuite name=\"partcheck\"" << Counts << ">\n";
  Out << "    <properties>\n      <property name=\"report\" value=\"" << XML{FormName(Report.Form)} << "\"/>\n";
  for (const DISK &Disk : Disks) {
    const std::string Attached = AttachedText(Disk);
    Out << "      <property name=\"disk\" value=\"" << XML{Disk.Name} << ": " << XML{Disk.Summary}
        << XML{Attached.empty() ? "" : "; " + Attached} << "\"/>\n";
  }
  Out << "      <property name=\"summary\" value=\"" << XML{Summary(Result)} << "\"/>\n    </properties>\n";
  for (size_t Index = 0; Index < Result.ReportProblems.size(); Index++) {
    Out << "    <testcase classname=\"partcheck.report\" name=\"report problem " << Index + 1 << "\">\n"
        << "      <failure message=\"" << XML{Result.ReportProblems[Index]} << "\"/>\n    </testcase>\n";
  }
  for (const HANDLE_RESULT &Match : Result.HandleResults) {
    const HANDLE_REPORT &Handle = Report.Handles[Match.Handle];
    Out << "    <testcase classname=\"partcheck.handles\" name=\"handle " << Hex(Handle.Index);
    if (Match.Partition >= 0) {
      Out << " (" << XML{Disks[Match.Disk].Partitions[Match.Partition].Name()} << " of "
          << XML{Disks[Match.Disk].Name} << ")";
    }
    Out << "\">\n";
    // Used for both the failure and the system-out element, so a passing handle shows its line and
    // path too. The "&#10;" goes directly to the stream, since the XML wrapper would escape its
    // ampersand.
    auto Body = [&] {
      Out << XML{Result.Lines[Match.Line]} << "&#10;device path: "
          << XML{Handle.HasPath ? std::string_view(Handle.Path) : std::string_view("none")} << "&#10;";
    };
    // A handle on a disk not given is skipped, a match gets neither element, and any other
    // verdict, unmatched and ambiguous included, is a failure.
    if (Match.Verdict == VERDICT::NO_DISK_GIVEN) {
      Out << "      <skipped message=\"on no disk given\"/>\n";
    } else if (Match.Verdict != VERDICT::MATCHES) {
      // The message names each field that differs, once.
      std::vector<std::string> Named;
      for (const DIFFERENCE &Difference : Match.Differences) {
        if (std::find(Named.begin(), Named.end(), Difference.Field) == Named.end()) {
          Named.push_back(Difference.Field);
        }
      }
      // Differences in Revision, HD size and HD size again give "differs: Revision, HD size". With
      // no differences recorded, the message is the verdict's word alone.
      Out << "      <failure message=\"" << XML{VerdictName(Match.Verdict)};
      for (size_t Index = 0; Index < Named.size(); Index++) {
        Out << (Index == 0 ? ": " : ", ") << XML{Named[Index]};
      }
      Out << "\">";
      Body();
      Out << "</failure>\n";
    }
    Out << "      <system-out>";
    Body();
    Out << "</system-out>\n    </testcase>\n";
  }
  for (const UNREPORTED &Missing : Result.Unreported) {
    const PARTITION &Partition = Disks[Missing.Disk].Partitions[Missing.Partition];
    Out << "    <testcase classname=\"partcheck.partitions\" name=\"" << XML{Partition.Name()} << " of "
        << XML{Disks[Missing.Disk].Name} << "\">\n";
    // A partition that the firmware may leave out counts as skipped, with the reason from the
    // partition itself, so it does not fail the run.
    if (Missing.Invalid) {
      Out << "      <skipped message=\"not reported, invalid by UEFI&apos;s rules: " << XML{Partition.Invalid}
          << "\"/>\n";
    } else {
      Out << "      <failure message=\"not reported\">" << XML{Result.Lines[Missing.Line]} << "</failure>\n";
    }
    Out << "    </testcase>\n";
  }
  Out << "  </testsuite>\n</testsuites>\n";
}

// Plain numbers take the stream's own formatting, so it must be set to decimal and to a locale
// without digit grouping for the output to be valid JSON.
void WriteJson(std::ostream &Out, const TESSALY_REPORT &Report, const std::vector<DISK> &Disks,
               const CHECK_RESULT &Result) {
  // For each partition, the handles taken for it.
  std::vector<std::vector<std::vector<size_t>>> Claims(Disks.size());
  for (size_t Disk = 0; Disk < Disks.size(); Disk++) {
    // Sizing every list up front gives a partition that no handle was taken for an empty "handles"
    // array.
    Claims[Disk].resize(Disks[Disk].Partitions.size());
  }
  for (const HANDLE_RESULT &Match : Result.HandleResults) {
    if (Match.Partition >= 0) {
      // The number kept is the position in the report's handles, not the index the handle prints.
      // Several handles may be taken for one partition, and all of them are listed.
      Claims[Match.Disk][Match.Partition].push_back(Match.Handle);
    }
  }
  // The count, like the sizes and block addresses further on, is a hexadecimal string: a reader
  // that holds JSON numbers as doubles would round integers above 2^53.
  Out << "{\n  \"report\": {\"form\": " << JSON{FormName(Report.Form)}
      << ", \"hasCount\": " << (Report.HasCount ? "true" : "false") << ", \"count\": " << JSON{Hex(Report.Count)}
      << ", \"problems\": " << STRINGS{Result.ReportProblems} << "},\n";
  Out << "  \"disks\": [";
  for (size_t Disk = 0; Disk < Disks.size(); Disk++) {
    const DISK &Item = Disks[Disk];
    Out << (Disk == 0 ? "\n" : ",\n") << "    {\"name\": " << JSON{Item.Name} << ", \"path\": " << JSON{Item.Path}
        << ", \"table\": " << JSON{TableName(Item.Kind)} << ", \"summary\": " << JSON{Item.Summary}
        << ", \"blockSize\": " << Item.BlockSize << ", \"bytes\": " << JSON{Hex(Item.Bytes)}
        << ", \"blockCount\": " << JSON{Hex(Item.BlockCount)} << ", \"bus\": ";
    // An empty string stands for an unknown value in the disk data and becomes null, so a reader
    // need not treat "" as special.
    if (Item.Bus.empty()) {
      Out << "null";
    } else {
      Out << JSON{Item.Bus};
    }
    Out << ", \"medium\": "
        << (Item.Medium == DISK_MEDIUM::CD     ? "\"cd\""
            : Item.Medium == DISK_MEDIUM::DISK ? "\"disk\""
                                               : "null")
        << ", \"mbrSignature\": ";
    if (Item.MbrSignature.empty()) {
      Out << "null";
    } else {
      Out << JSON{Item.MbrSignature};
    }
    Out << ", \"notes\": " << STRINGS{Item.Notes} << ",\n     \"partitions\": [";
    for (size_t Index = 0; Index < Item.Partitions.size(); Index++) {
      const PARTITION &Partition = Item.Partitions[Index];
      Out << (Index == 0 ? "\n" : ",\n") << "      {\"name\": " << JSON{Partition.Name()}
          << ", \"kind\": " << JSON{KindName(Partition.Kind)} << ", \"number\": " << Partition.Number
          << ", \"start\": " << JSON{Hex(Partition.Start)} << ", \"blocks\": " << JSON{Hex(Partition.Blocks)}
          << ", \"absoluteStart\": " << JSON{Hex(Partition.AbsoluteStart)}
          << ", \"system\": " << (Partition.System ? "true" : "false")
          << ", \"recordType\": " << Partition.RecordType << ", \"fields\": " << FIELDS{Partition.Fields}
          << ", \"node\": " << NODE_JSON{Partition.Node} << ", \"parentNode\": " << NODE_JSON{Partition.Parent}
          << ", \"invalid\": ";
      if (Partition.Invalid.empty()) {
        Out << "null";
      } else {
        Out << JSON{Partition.Invalid};
      }
      Out << ", \"handles\": [";
      for (size_t Claim = 0; Claim < Claims[Disk][Index].size(); Claim++) {
        Out << (Claim == 0 ? "" : ", ") << Claims[Disk][Index][Claim];
      }
      Out << "]}";
    }
    // An empty list closes on the line it opened on; otherwise the bracket goes on a line of its
    // own.
    Out << (Item.Partitions.empty() ? "]}" : "\n     ]}");
  }
  Out << (Disks.empty() ? "],\n" : "\n  ],\n");
  Out << "  \"handles\": [";
  for (size_t Index = 0; Index < Result.HandleResults.size(); Index++) {
    const HANDLE_RESULT &Match = Result.HandleResults[Index];
    const HANDLE_REPORT &Handle = Report.Handles[Match.Handle];
    Out << (Index == 0 ? "\n" : ",\n") << "    {\"index\": " << JSON{Hex(Handle.Index)} << ", \"path\": ";
    if (Handle.HasPath) {
      Out << JSON{Handle.Path};
    } else {
      Out << "null";
    }
    Out << ", \"pathCut\": " << (Handle.PathCut ? "true" : "false")
        << ", \"pathPartial\": " << (Handle.PathPartial ? "true" : "false") << ", \"recordKind\": ";
    if (Handle.RecordKind.empty()) {
      Out << "null";
    } else {
      Out << JSON{Handle.RecordKind};
    }
    Out << ", \"fields\": " << FIELDS{Handle.Fields} << ", \"problems\": " << STRINGS{Handle.Problems}
        << ",\n     \"verdict\": " << JSON{VerdictName(Match.Verdict)}
        << ", \"partition\": " << PLACE_JSON{Disks, Match.Disk, Match.Partition} << ", \"candidates\": [";
    for (size_t Item = 0; Item < Match.Candidates.size(); Item++) {
      Out << (Item == 0 ? "" : ", ") << PLACE_JSON{Disks, Match.Candidates[Item].first, Match.Candidates[Item].second};
    }
    Out << "], \"differences\": [";
    for (size_t Item = 0; Item < Match.Differences.size(); Item++) {
      // Each difference is listed, repeated fields included, unlike in the JUnit message. Just the
      // field and the whole text are written, not the separate firmware and expected values.
      Out << (Item == 0 ? "" : ", ") << "{\"field\": " << JSON{Match.Differences[Item].Field}
          << ", \"text\": " << JSON{Match.Differences[Item].Text} << "}";
    }
    // The line index is used unchecked, so each handle result needs its line in place before this
    // runs.
    Out << "], \"line\": " << JSON{Result.Lines[Match.Line]} << "}";
  }
  Out << (Result.HandleResults.empty() ? "],\n" : "\n  ],\n");
  Out << "  \"unreported\": [";
  for (size_t Index = 0; Index < Result.Unreported.size(); Index++) {
    const UNREPORTED &Missing = Result.Unreported[Index];
    Out << (Index == 0 ? "\n" : ",\n") << "    {\"partition\": " << PLACE_JSON{Disks, Missing.Disk, Missing.Partition}
        << ", \"invalid\": " << (Missing.Invalid ? "true" : "false")
        << ", \"line\": " << JSON{Result.Lines[Missing.Line]} << "}";
  }
  Out << (Result.Unreported.empty() ? "],\n" : "\n  ],\n");
  // These are the check's own totals, not recounted from the arrays above.
  Out << "  \"summary\": {\"handles\": " << Result.Handles << ", \"differ\": " << Result.Differ
      << ", \"noDiskGiven\": " << Result.NoDiskGiven << ", \"notReported\": " << Result.NotReported
      << ", \"invalid\": " << Result.Invalid << ", \"line\": " << JSON{Summary(Result)} << "}\n}\n";
}
