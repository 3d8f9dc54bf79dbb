#include "tools/partcheck/TessalyReport.h"

#include <cstdlib>

namespace {

// One message holds at most 127 units; the line end counts toward them.
constexpr size_t MESSAGE_UNITS = 127;
const std::string PATH_LINE = "Tessaly: DevicePath is ";

bool StartsWith(const std::string &Text, const std::string &Prefix) {
  return Text.compare(0, Prefix.size(), Prefix) == 0;
}

bool ParseHex(const std::string &Text, uint64_t &Value) {
  if (!StartsWith(Text, "0x") || Text.size() == 2 || Text.size() > 18) {
    return false;
  }
  Value = 0;
  for (size_t Index = 2; Index < Text.size(); Index++) {
    char Digit = Text[Index];
    int Nibble = Digit >= '0' && Digit <= '9' ? Digit - '0' : Digit >= 'A' && Digit <= 'F' ? Digit - 'A' + 10 : -1;
    if (Nibble < 0) {
      return false;
    }
    Value = Value << 4 | static_cast<uint64_t>(Nibble);
  }
  return true;
}

std::string Unescape(const std::string &Text) {
  std::string Out;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    if (Text[Index] != '\\' || Index + 1 == Text.size()) {
      Out += Text[Index];
      continue;
    }
    char Next = Text[++Index];
    Out += Next == 't' ? '\t' : Next == 'r' ? '\r' : Next == 'n' ? '\n' : Next;
  }
  return Out;
}

std::vector<std::string> Split(const std::string &Text, const std::string &Separator) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  while (true) {
    size_t At = Text.find(Separator, Start);
    if (At == std::string::npos) {
      Parts.push_back(Text.substr(Start));
      return Parts;
    }
    Parts.push_back(Text.substr(Start, At - Start));
    Start = At + Separator.size();
  }
}

// The record's header lines, and the names their fields go by.
constexpr const char *HEADER_LABELS[] = {"\tRevision\t is ", "\tType\t is ", "\tSystem\t is ",
                                         "\tReserved bytes: "};
constexpr const char *HEADER_NAMES[] = {"Revision", "Type", "System", "Reserved bytes"};

class READER {
 public:
  READER(const std::map<uint64_t, std::string> &LauncherPaths, TESSALY_REPORT &Report)
      : LauncherPaths_(LauncherPaths), Report_(Report) {}

  void Line(const std::string &Text) {
    if (StartsWith(Text, "Tessaly: HandleCount = ")) {
      uint64_t Count = 0;
      if (Report_.HasCount || !ParseHex(Text.substr(23), Count)) {
        Problem("unexpected count line: " + Text);
        return;
      }
      Report_.HasCount = true;
      Report_.Count = Count;
      return;
    }
    if (StartsWith(Text, "Tessaly: HandleIndex = ")) {
      uint64_t Index = 0;
      if (!ParseHex(Text.substr(23), Index)) {
        Problem("unreadable index line: " + Text);
        return;
      }
      Report_.Handles.push_back(HANDLE_REPORT());
      Report_.Handles.back().Index = Index;
      InName_ = false;
      return;
    }
    HANDLE_REPORT *Handle = Report_.Handles.empty() ? nullptr : &Report_.Handles.back();
    if (Handle == nullptr) {
      Problem("a line before the first handle: " + Text);
      return;
    }
    if (StartsWith(Text, PATH_LINE)) {
      PathLine(*Handle, Text);
      return;
    }
    if (Text == "Tessaly: No DevicePath for this handle!") {
      Handle->Problems.push_back("Tessaly found no device path on this handle");
      return;
    }
    for (size_t Index = 0; Index < 4; Index++) {
      if (StartsWith(Text, HEADER_LABELS[Index])) {
        std::string Value = Text.substr(std::string(HEADER_LABELS[Index]).size());
        if (Index == 3 && !Value.empty() && Value.back() == ' ') {
          Value.pop_back();
        }
        Add(*Handle, HEADER_NAMES[Index], Value);
        return;
      }
    }
    for (const char *Kind : {"MBR", "GPT"}) {
      std::string Prefix = std::string(Kind) + " - ";
      size_t Colon = Text.find(":\t ");
      if (StartsWith(Text, Prefix) && Colon != std::string::npos) {
        Kinded(*Handle, Kind);
        std::string Name = Text.substr(Prefix.size(), Colon - Prefix.size());
        Add(*Handle, Name, Text.substr(Colon + 3));
        InName_ = Name == "PartitionName";
        return;
      }
    }
    if (Text == "Other - Should be all 0s:") {
      Kinded(*Handle, "Other");
      return;
    }
    const std::string Other = "Other - Index:\t ";
    size_t Content = Text.find(", Content:\t ");
    if (StartsWith(Text, Other) && Content != std::string::npos) {
      Kinded(*Handle, "Other");
      Add(*Handle, "Other byte " + Text.substr(Other.size(), Content - Other.size()), Text.substr(Content + 12));
      return;
    }
    if (InName_) {
      // A name that holds CR LF goes on past its line.
      Handle->Fields.back().Text += "\r\n" + Text;
      return;
    }
    if (StartsWith(Text, "ASSERT ")) {
      Handle->Problems.push_back("Tessaly reported " + Text);
      return;
    }
    Handle->Problems.push_back("unexpected line in Tessaly's report: " + Text);
  }

  // Tessaly writes a device-path line too long for one message as several,
  // so the line holds the whole path. An older Tessaly cut the line at 127
  // units with its line end, and the next message (the record's first line,
  // the next handle's line or an assertion's line end) went on from there.
  void PathLine(HANDLE_REPORT &Handle, const std::string &Text) {
    InName_ = false;
    Handle.HasPath = true;
    std::string Message = UnitPrefix(Text, MESSAGE_UNITS);
    std::string Rest = Text.substr(Message.size());
    if (UnitCount(Text) + 2 <= MESSAGE_UNITS || !WasCutBefore(Rest)) {
      Handle.Path = Text.substr(PATH_LINE.size());
      return;
    }
    if (!Message.empty() && Message.back() == '\r') {
      Message.pop_back();  // half a line end: the LF had no room
    }
    Handle.Path = Message.substr(PATH_LINE.size());
    Handle.PathCut = true;
    auto Whole = LauncherPaths_.find(Handle.Index);
    if (Whole == LauncherPaths_.end()) {
      Handle.Problems.push_back("the device path is cut at 127 characters and the launcher recorded no path for "
                                "this handle");
    } else if (!StartsWith(Whole->second, Handle.Path)) {
      Handle.Problems.push_back("the device path is cut at 127 characters and the launcher's path for this handle "
                                "does not begin with it: " + Whole->second);
    } else {
      Handle.Path = Whole->second;
    }
    if (!Rest.empty()) {
      Line(Rest);
    }
  }

 private:
  // What follows a cut: a message that starts a line of the report. A path
  // text holds no tab or CR, and no node starts with "Tessaly: ".
  static bool WasCutBefore(const std::string &Rest) {
    return !Rest.empty() && (Rest[0] == '\t' || Rest[0] == '\r' || StartsWith(Rest, "Tessaly: ") ||
           StartsWith(Rest, "ASSERT "));
  }

  void Problem(const std::string &Text) { Report_.Problems.push_back(Text); }

  void Kinded(HANDLE_REPORT &Handle, const char *Kind) {
    if (Handle.RecordKind.empty()) {
      Handle.RecordKind = Kind;
    } else if (Handle.RecordKind != Kind) {
      Handle.Problems.push_back("the record mixes " + Handle.RecordKind + " and " + Kind + " lines");
    }
  }

  void Add(HANDLE_REPORT &Handle, const std::string &Name, const std::string &Value) {
    InName_ = false;
    if (Handle.Field(Name) != nullptr) {
      Handle.Problems.push_back("the record shows " + Name + " twice");
      return;
    }
    Handle.Fields.push_back({Name, Value});
  }

  const std::map<uint64_t, std::string> &LauncherPaths_;
  TESSALY_REPORT &Report_;
  bool InName_ = false;
};

}  // namespace

const RECORD_FIELD *HANDLE_REPORT::Field(const std::string &Name) const {
  for (const RECORD_FIELD &Entry : Fields) {
    if (Entry.Name == Name) {
      return &Entry;
    }
  }
  return nullptr;
}

std::map<uint64_t, std::string> ReadLauncherPaths(const std::string &PathsTsv) {
  std::map<uint64_t, std::string> Paths;
  for (const std::string &Line : Split(PathsTsv, "\n")) {
    std::vector<std::string> Columns = Split(Line, "\t");
    if (Columns.size() != 6 || Columns[0] != "P" || Columns[4] == "\\N" || Columns[1].empty() ||
        Columns[1].find_first_not_of("0123456789") != std::string::npos || Columns[1].size() > 18) {
      continue;
    }
    Paths[std::strtoull(Columns[1].c_str(), nullptr, 10)] = Unescape(Columns[4]);
  }
  return Paths;
}

bool ReadTessalyReport(const std::string &Transcript, const std::map<uint64_t, std::string> &LauncherPaths,
                       TESSALY_REPORT &Report) {
  READER Reader(LauncherPaths, Report);
  std::vector<std::string> Lines = Split(Transcript, "\r\n");
  if (!Lines.empty() && Lines.back().empty()) {
    Lines.pop_back();
  }
  for (const std::string &Line : Lines) {
    Reader.Line(Line);
  }
  return Report.HasCount;
}

size_t UnitCount(const std::string &Text) {
  size_t Count = 0;
  for (unsigned char Byte : Text) {
    Count += (Byte & 0xC0) != 0x80 ? 1 : 0;
  }
  return Count;
}

std::string UnitPrefix(const std::string &Text, size_t Count) {
  size_t Units = 0;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    if ((static_cast<unsigned char>(Text[Index]) & 0xC0) != 0x80) {
      if (Units == Count) {
        return Text.substr(0, Index);
      }
      Units++;
    }
  }
  return Text;
}
