#include "tools/partcheck/ResultFiles.h"

#include <cstdio>
#include <string>

namespace {

// The report's text holds UCS-2 units as UTF-8 (a surrogate as its own
// three bytes); each is read back for escaping.
template <typename VISIT>
void EachUnit(const std::string &Text, VISIT Visit) {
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

std::string Hex4(uint32_t Unit) {
  char Buffer[8];
  std::snprintf(Buffer, sizeof Buffer, "%04X", static_cast<unsigned>(Unit & 0xFFFF));
  return Buffer;
}

// Text for XML, in attributes and elements alike. XML 1.0 has no form for
// most control characters, a surrogate or U+FFFE/U+FFFF: those are written
// as the text \uXXXX.
std::string Xml(const std::string &Text) {
  std::string Out;
  EachUnit(Text, [&](uint32_t Unit) {
    if (Unit == '&') {
      Out += "&amp;";
    } else if (Unit == '<') {
      Out += "&lt;";
    } else if (Unit == '>') {
      Out += "&gt;";
    } else if (Unit == '"') {
      Out += "&quot;";
    } else if (Unit == '\t' || Unit == '\n' || Unit == '\r') {
      Out += "&#" + std::to_string(Unit) + ";";
    } else if (Unit >= 0x20 && Unit < 0x7F) {
      Out += static_cast<char>(Unit);
    } else if (Unit < 0x20 || (Unit >= 0xD800 && Unit < 0xE000) || Unit >= 0xFFFE) {
      Out += "\\u" + Hex4(Unit);
    } else {
      Out += "&#x" + Hex4(Unit) + ";";
    }
  });
  return Out;
}

// A JSON string: every unit outside printable ASCII as \uXXXX, so the file
// is ASCII and a surrogate on its own survives as one.
std::string Json(const std::string &Text) {
  std::string Out = "\"";
  EachUnit(Text, [&](uint32_t Unit) {
    if (Unit == '"' || Unit == '\\') {
      Out += '\\';
      Out += static_cast<char>(Unit);
    } else if (Unit >= 0x20 && Unit < 0x7F) {
      Out += static_cast<char>(Unit);
    } else {
      Out += "\\u" + Hex4(Unit);
    }
  });
  return Out + "\"";
}

const char *VerdictName(VERDICT Verdict) {
  switch (Verdict) {
    case VERDICT::MATCHES:
      return "matches";
    case VERDICT::DIFFERS:
      return "differs";
    case VERDICT::UNMATCHED:
      return "matches no partition";
    case VERDICT::NO_DISK_GIVEN:
      return "on no disk given";
    case VERDICT::AMBIGUOUS:
      return "ambiguous";
  }
  return "";
}

const char *TableName(TABLE_KIND Kind) {
  switch (Kind) {
    case TABLE_KIND::MBR:
      return "MBR";
    case TABLE_KIND::GPT:
      return "GPT";
    case TABLE_KIND::EL_TORITO:
      return "El Torito";
    case TABLE_KIND::NONE:
      break;
  }
  return "none";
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
  return "";
}

std::string NodeJson(const MEDIA_NODE &Node) {
  if (Node.Kind == MEDIA_NODE::NONE) {
    return "null";
  }
  std::string Text = Node.Kind == MEDIA_NODE::CD_ROM
                         ? "CDROM(" + Node.Number + "," + Node.Start + "," + Node.Size + ")"
                         : "HD(" + Node.Number + "," + Node.Format + "," + Node.Signature + "," + Node.Start + "," +
                               Node.Size + ")";
  return Json(Text);
}

std::string Strings(const std::vector<std::string> &Items) {
  std::string Out = "[";
  for (size_t Index = 0; Index < Items.size(); Index++) {
    Out += (Index == 0 ? "" : ", ") + Json(Items[Index]);
  }
  return Out + "]";
}

std::string Fields(const std::vector<RECORD_FIELD> &Items) {
  std::string Out = "[";
  for (size_t Index = 0; Index < Items.size(); Index++) {
    Out += std::string(Index == 0 ? "" : ", ") + "{\"name\": " + Json(Items[Index].Name) +
           ", \"text\": " + Json(Items[Index].Text) + "}";
  }
  return Out + "]";
}

std::string Place(const std::vector<DISK> &Disks, int Disk, int Partition) {
  if (Disk < 0 || Partition < 0) {
    return "null";
  }
  return "{\"disk\": " + std::to_string(Disk) + ", \"diskName\": " + Json(Disks[Disk].Name) +
         ", \"partition\": " + std::to_string(Partition) +
         ", \"partitionName\": " + Json(Disks[Disk].Partitions[Partition].Name()) + "}";
}

std::string Summary(const CHECK_RESULT &Result) { return Result.Lines.empty() ? "" : Result.Lines.back(); }

}  // namespace

void WriteJunit(std::ostream &Out, const TESSALY_REPORT &Report, const std::vector<DISK> &Disks,
                const CHECK_RESULT &Result) {
  size_t Tests = Result.ReportProblems.size() + Result.HandleResults.size() + Result.Unreported.size();
  uint64_t Failures = Result.Differ + Result.NotReported;
  uint64_t Skipped = Result.NoDiskGiven + Result.Invalid;
  std::string Counts = " tests=\"" + std::to_string(Tests) + "\" failures=\"" + std::to_string(Failures) +
                       "\" errors=\"0\" skipped=\"" + std::to_string(Skipped) + "\"";
  Out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  Out << "<testsuites name=\"partcheck\"" << Counts << ">\n";
  Out << "  <testsuite name=\"partcheck\"" << Counts << ">\n";
  Out << "    <properties>\n      <property name=\"report\" value=\"" << Xml(FormName(Report.Form)) << "\"/>\n";
  for (const DISK &Disk : Disks) {
    Out << "      <property name=\"disk\" value=\"" << Xml(Disk.Name + ": " + Disk.Summary) << "\"/>\n";
  }
  Out << "      <property name=\"summary\" value=\"" << Xml(Summary(Result)) << "\"/>\n    </properties>\n";
  for (size_t Index = 0; Index < Result.ReportProblems.size(); Index++) {
    Out << "    <testcase classname=\"partcheck.report\" name=\"report line " << Index + 1 << "\">\n"
        << "      <failure message=\"" << Xml(Result.ReportProblems[Index]) << "\"/>\n    </testcase>\n";
  }
  for (const HANDLE_RESULT &Match : Result.HandleResults) {
    const HANDLE_REPORT &Handle = Report.Handles[Match.Handle];
    std::string Name = "handle " + Hex(Handle.Index);
    if (Match.Partition >= 0) {
      Name += " (" + Disks[Match.Disk].Partitions[Match.Partition].Name() + " of " + Disks[Match.Disk].Name + ")";
    }
    Out << "    <testcase classname=\"partcheck.handles\" name=\"" << Xml(Name) << "\">\n";
    std::string Body = Match.Line + "\n" + "device path: " + (Handle.HasPath ? Handle.Path : "none") + "\n";
    if (Match.Verdict == VERDICT::NO_DISK_GIVEN) {
      Out << "      <skipped message=\"on no disk given\"/>\n";
    } else if (Match.Verdict != VERDICT::MATCHES) {
      std::string Message = VerdictName(Match.Verdict);
      std::string Named;
      for (const DIFFERENCE &Difference : Match.Differences) {
        if (Named.find(Difference.Field) == std::string::npos) {
          Named += (Named.empty() ? "" : ", ") + Difference.Field;
        }
      }
      if (!Named.empty()) {
        Message += ": " + Named;
      }
      Out << "      <failure message=\"" << Xml(Message) << "\">" << Xml(Body) << "</failure>\n";
    }
    Out << "      <system-out>" << Xml(Body) << "</system-out>\n    </testcase>\n";
  }
  for (const UNREPORTED &Missing : Result.Unreported) {
    const PARTITION &Partition = Disks[Missing.Disk].Partitions[Missing.Partition];
    Out << "    <testcase classname=\"partcheck.partitions\" name=\""
        << Xml(Partition.Name() + " of " + Disks[Missing.Disk].Name) << "\">\n";
    if (Missing.Invalid) {
      Out << "      <skipped message=\"" << Xml("not reported, invalid by UEFI's rules: " + Partition.Invalid)
          << "\"/>\n";
    } else {
      Out << "      <failure message=\"not reported\">" << Xml(Missing.Line) << "</failure>\n";
    }
    Out << "    </testcase>\n";
  }
  Out << "  </testsuite>\n</testsuites>\n";
}

void WriteJson(std::ostream &Out, const TESSALY_REPORT &Report, const std::vector<DISK> &Disks,
               const CHECK_RESULT &Result) {
  // For each partition, the handles taken for it.
  std::vector<std::vector<std::vector<size_t>>> Claims(Disks.size());
  for (size_t Disk = 0; Disk < Disks.size(); Disk++) {
    Claims[Disk].resize(Disks[Disk].Partitions.size());
  }
  for (const HANDLE_RESULT &Match : Result.HandleResults) {
    if (Match.Partition >= 0) {
      Claims[Match.Disk][Match.Partition].push_back(Match.Handle);
    }
  }
  Out << "{\n  \"report\": {\"form\": " << Json(FormName(Report.Form)) << ", \"hasCount\": "
      << (Report.HasCount ? "true" : "false") << ", \"count\": " << Json(Hex(Report.Count))
      << ", \"problems\": " << Strings(Result.ReportProblems) << "},\n";
  Out << "  \"disks\": [";
  for (size_t Disk = 0; Disk < Disks.size(); Disk++) {
    const DISK &Item = Disks[Disk];
    Out << (Disk == 0 ? "\n" : ",\n") << "    {\"name\": " << Json(Item.Name) << ", \"path\": " << Json(Item.Path)
        << ", \"table\": " << Json(TableName(Item.Kind)) << ", \"summary\": " << Json(Item.Summary)
        << ", \"blockSize\": " << Item.BlockSize << ", \"bytes\": " << Json(Hex(Item.Bytes))
        << ", \"blockCount\": " << Json(Hex(Item.BlockCount)) << ", \"mbrSignature\": "
        << (Item.MbrSignature.empty() ? "null" : Json(Item.MbrSignature)) << ", \"notes\": " << Strings(Item.Notes)
        << ", \"line\": " << Json(Item.Name + ": " + Item.Summary + "; " + std::to_string(Item.BlockSize) +
                                 "-byte blocks")
        << ",\n     \"partitions\": [";
    for (size_t Index = 0; Index < Item.Partitions.size(); Index++) {
      const PARTITION &Partition = Item.Partitions[Index];
      std::string Handles = "[";
      for (size_t Claim = 0; Claim < Claims[Disk][Index].size(); Claim++) {
        Handles += (Claim == 0 ? "" : ", ") + std::to_string(Claims[Disk][Index][Claim]);
      }
      Out << (Index == 0 ? "\n" : ",\n") << "      {\"name\": " << Json(Partition.Name())
          << ", \"kind\": " << Json(KindName(Partition.Kind)) << ", \"number\": " << Partition.Number
          << ", \"start\": " << Json(Hex(Partition.Start)) << ", \"blocks\": " << Json(Hex(Partition.Blocks))
          << ", \"absoluteStart\": " << Json(Hex(Partition.AbsoluteStart))
          << ", \"system\": " << (Partition.System ? "true" : "false") << ", \"recordType\": " << Partition.RecordType
          << ", \"fields\": " << Fields(Partition.Fields) << ", \"node\": " << NodeJson(Partition.Node)
          << ", \"parentNode\": " << NodeJson(Partition.Parent)
          << ", \"invalid\": " << (Partition.Invalid.empty() ? "null" : Json(Partition.Invalid))
          << ", \"handles\": " << Handles << "]}";
    }
    Out << (Item.Partitions.empty() ? "]}" : "\n     ]}");
  }
  Out << (Disks.empty() ? "],\n" : "\n  ],\n");
  Out << "  \"handles\": [";
  for (size_t Index = 0; Index < Result.HandleResults.size(); Index++) {
    const HANDLE_RESULT &Match = Result.HandleResults[Index];
    const HANDLE_REPORT &Handle = Report.Handles[Match.Handle];
    std::string Differences = "[";
    for (size_t Item = 0; Item < Match.Differences.size(); Item++) {
      Differences += std::string(Item == 0 ? "" : ", ") + "{\"field\": " + Json(Match.Differences[Item].Field) +
                     ", \"text\": " + Json(Match.Differences[Item].Text) + "}";
    }
    std::string Candidates = "[";
    for (size_t Item = 0; Item < Match.Candidates.size(); Item++) {
      Candidates += (Item == 0 ? "" : ", ") + Place(Disks, Match.Candidates[Item].first, Match.Candidates[Item].second);
    }
    Out << (Index == 0 ? "\n" : ",\n") << "    {\"index\": " << Json(Hex(Handle.Index))
        << ", \"path\": " << (Handle.HasPath ? Json(Handle.Path) : "null")
        << ", \"pathCut\": " << (Handle.PathCut ? "true" : "false")
        << ", \"pathPartial\": " << (Handle.PathPartial ? "true" : "false")
        << ", \"recordKind\": " << (Handle.RecordKind.empty() ? "null" : Json(Handle.RecordKind))
        << ", \"fields\": " << Fields(Handle.Fields) << ", \"problems\": " << Strings(Handle.Problems)
        << ",\n     \"verdict\": " << Json(VerdictName(Match.Verdict))
        << ", \"partition\": " << Place(Disks, Match.Disk, Match.Partition) << ", \"candidates\": " << Candidates
        << "], \"differences\": " << Differences << "], \"line\": " << Json(Match.Line) << "}";
  }
  Out << (Result.HandleResults.empty() ? "],\n" : "\n  ],\n");
  Out << "  \"unreported\": [";
  for (size_t Index = 0; Index < Result.Unreported.size(); Index++) {
    const UNREPORTED &Missing = Result.Unreported[Index];
    Out << (Index == 0 ? "\n" : ",\n") << "    {\"partition\": " << Place(Disks, Missing.Disk, Missing.Partition)
        << ", \"invalid\": " << (Missing.Invalid ? "true" : "false") << ", \"line\": " << Json(Missing.Line) << "}";
  }
  Out << (Result.Unreported.empty() ? "],\n" : "\n  ],\n");
  Out << "  \"summary\": {\"handles\": " << Result.Handles << ", \"differ\": " << Result.Differ
      << ", \"noDiskGiven\": " << Result.NoDiskGiven << ", \"notReported\": " << Result.NotReported
      << ", \"invalid\": " << Result.Invalid << ", \"line\": " << Json(Summary(Result)) << "}\n}\n";
}
