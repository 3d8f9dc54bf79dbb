#include "tools/partcheck/TessalyReport.h"

#include <cstdlib>
#include <string_view>

namespace {

// One message holds at most 127 units; the line end counts toward them.
constexpr size_t MESSAGE_UNITS = 127;
// A GPT entry's name holds 36 units; Tessaly prints it up to its NUL.
constexpr size_t GPT_NAME_UNITS = 36;
const std::string PATH_LINE = "Tessaly: DevicePath is ";
const std::string COUNT_LINE = "Tessaly: HandleCount = ";
const std::string INDEX_LINE = "Tessaly: HandleIndex = ";
const std::string NO_PATH_LINE = "Tessaly: No DevicePath for this handle!";

bool StartsWith(std::string_view Text, std::string_view Prefix) {
  return Text.substr(0, Prefix.size()) == Prefix;
}

bool ParseHex(std::string_view Text, uint64_t &Value) {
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

// One line of a record's fixed layout: the text it starts with, and the
// name its value goes by (none for the Other block's first line).
struct SLOT {
  std::string Label;
  std::string Name;
};

// The lines Tessaly prints for a handle, in their order: the device path
// (or that there is none), the four header lines, then one kind's lines.
const std::vector<SLOT> &HeaderSlots() {
  static const std::vector<SLOT> Slots = {{PATH_LINE, ""},
                                          {"\tRevision\t is ", "Revision"},
                                          {"\tType\t is ", "Type"},
                                          {"\tSystem\t is ", "System"},
                                          {"\tReserved bytes: ", "Reserved bytes"}};
  return Slots;
}

const std::vector<SLOT> &KindSlots(const std::string &Kind) {
  static const std::vector<SLOT> Mbr = [] {
    std::vector<SLOT> Slots;
    for (const char *Name : {"BootIndicator", "StartHead", "StartSector", "StartTrack", "OSIndicator", "EndHead",
                             "EndSector", "EndTrack", "StartingLBA", "SizeInLBA"}) {
      Slots.push_back({std::string("MBR - ") + Name + ":\t ", Name});
    }
    return Slots;
  }();
  static const std::vector<SLOT> Gpt = [] {
    std::vector<SLOT> Slots;
    for (const char *Name : {"PartitionTypeGUID", "UniquePartitionGUID", "StartingLBA", "EndingLBA", "Attributes",
                             "PartitionName"}) {
      Slots.push_back({std::string("GPT - ") + Name + ":\t ", Name});
    }
    return Slots;
  }();
  static const std::vector<SLOT> Other = [] {
    std::vector<SLOT> Slots = {{"Other - Should be all 0s:", ""}};
    for (int Index = 0; Index < 128; Index++) {
      Slots.push_back({"Other - Index:\t " + std::to_string(Index) + ", Content:\t ",
                       "Other byte " + std::to_string(Index)});
    }
    return Slots;
  }();
  return Kind == "MBR" ? Mbr : Kind == "GPT" ? Gpt : Other;
}

class READER {
 public:
  READER(const std::string &Text, const std::map<uint64_t, std::string> &LauncherPaths, TESSALY_REPORT &Report)
      : Text_(Text), LauncherPaths_(LauncherPaths), Report_(Report) {}

  void Run() {
    while (More()) {
      std::string_view Line = Take();
      if (!TopLevel(Line)) {
        return;
      }
    }
  }

 private:
  bool Log() const { return Report_.Form == REPORT_FORM::CONSOLE_LOG; }

  // A line starts a handle's report or the report itself.
  static bool Structure(std::string_view Line) {
    return StartsWith(Line, INDEX_LINE) || StartsWith(Line, COUNT_LINE);
  }

  bool More() const { return HasPending_ || At_ < Text_.size(); }

  // The next line without its CR LF, and where the one after it starts.
  std::string_view LineAt(size_t At, size_t &Next) const {
    size_t End = Text_.find("\r\n", At);
    if (End == std::string::npos) {
      Next = Text_.size();
      return std::string_view(Text_).substr(At);
    }
    Next = End + 2;
    return std::string_view(Text_).substr(At, End - At);
  }

  std::string_view Peek() const {
    if (HasPending_) {
      return Pending_;
    }
    size_t Next = 0;
    return LineAt(At_, Next);
  }

  // The next line, valid until the next call (a view of the text, or of
  // the rest of a cut line).
  std::string_view Take() {
    if (HasPending_) {
      HasPending_ = false;
      Taken_ = std::move(Pending_);
      return Taken_;
    }
    size_t Next = 0;
    std::string_view Line = LineAt(At_, Next);
    At_ = Next;
    return Line;
  }

  // A line outside any handle's record; false when the report ends here.
  bool TopLevel(std::string_view Line) {
    if (StartsWith(Line, COUNT_LINE)) {
      uint64_t Count = 0;
      if (Log() && Report_.HasCount) {
        return false;  // the log's next run of Tessaly
      }
      if (Report_.HasCount || !ParseHex(std::string_view(Line).substr(COUNT_LINE.size()), Count)) {
        Problem("unexpected count line: " + std::string(Line));
        return true;
      }
      Report_.HasCount = true;
      Report_.Count = Count;
      return true;
    }
    if (StartsWith(Line, INDEX_LINE)) {
      uint64_t Index = 0;
      if (!ParseHex(std::string_view(Line).substr(INDEX_LINE.size()), Index)) {
        Problem("unreadable index line: " + std::string(Line));
        return true;
      }
      Report_.Handles.push_back(HANDLE_REPORT());
      Report_.Handles.back().Index = Index;
      ReadRecord(Report_.Handles.back());
      return true;
    }
    if (Log()) {
      // The console's own lines; past the last counted handle, the report
      // is over.
      return !(Report_.HasCount && Report_.Handles.size() >= Report_.Count);
    }
    if (Report_.Handles.empty()) {
      Problem("a line before the first handle: " + std::string(Line));
    } else {
      HandleProblem(Report_.Handles.back(), "unexpected line in Tessaly's report: " + std::string(Line));
    }
    return true;
  }

  // The handle's lines up to the next index or count line, each taken for
  // the first line of the layout at or after the last one read that it
  // fits, so that a missing line loses only itself.
  void ReadRecord(HANDLE_REPORT &Handle) {
    std::vector<const SLOT *> Layout;
    for (const SLOT &Slot : HeaderSlots()) {
      Layout.push_back(&Slot);
    }
    std::vector<bool> Filled(Layout.size(), false);
    size_t Next = 0;
    HandleProblems_ = 0;
    while (More() && !Structure(Peek())) {
      std::string_view Line = Take();
      if (Handle.RecordKind.empty()) {
        for (const char *Kind : {"MBR", "GPT", "Other"}) {
          if (StartsWith(Line, std::string(Kind) + " - ")) {
            Handle.RecordKind = Kind;
            for (const SLOT &Slot : KindSlots(Kind)) {
              Layout.push_back(&Slot);
            }
            Filled.resize(Layout.size(), false);
          }
        }
      }
      size_t Found = Layout.size();
      const bool NoPath = Line == NO_PATH_LINE;
      for (size_t Slot = Next; Slot < Layout.size() && Found == Layout.size(); Slot++) {
        Found = (Slot == 0 ? NoPath || StartsWith(Line, PATH_LINE) : StartsWith(Line, Layout[Slot]->Label))
                    ? Slot
                    : Found;
      }
      if (Found < Layout.size()) {
        Next = Found + 1;
        Filled[Found] = true;
        Fill(Handle, *Layout[Found], Found, Line, NoPath);
        continue;
      }
      Stray(Handle, Line, Layout, Filled, Next, NoPath);
    }
    EndProblems(Handle.Problems, HandleProblems_);
  }

  void Fill(HANDLE_REPORT &Handle, const SLOT &Slot, size_t Index, std::string_view Line, bool NoPath) {
    if (Index == 0) {
      if (NoPath) {
        Handle.Problems.push_back("Tessaly found no device path on this handle");
      } else {
        PathLine(Handle, Line);
      }
      return;
    }
    if (Slot.Name.empty()) {
      return;
    }
    std::string Value(Line.substr(Slot.Label.size()));
    if (Slot.Name == "Reserved bytes" && !Value.empty() && Value.back() == ' ') {
      Value.pop_back();
    } else if (Slot.Name == "PartitionName") {
      Value = Name(Value);
    }
    Handle.Fields.push_back({Slot.Name, Value});
  }

  // A line that fits no line still due: one read already, another kind's,
  // an assertion report, or none of the report's.
  void Stray(HANDLE_REPORT &Handle, std::string_view Line, const std::vector<const SLOT *> &Layout,
             const std::vector<bool> &Filled, size_t Next, bool NoPath) {
    for (size_t Slot = 0; Slot < Next; Slot++) {
      if (Slot == 0 ? NoPath || StartsWith(Line, PATH_LINE) : StartsWith(Line, Layout[Slot]->Label)) {
        std::string Name = Slot == 0                   ? "the device path"
                           : Layout[Slot]->Name.empty() ? std::string(Line)
                                                        : Layout[Slot]->Name;
        HandleProblem(Handle, "the record shows " + Name + (Filled[Slot] ? " twice" : " out of order"));
        return;
      }
    }
    for (const char *Kind : {"MBR", "GPT", "Other"}) {
      if (StartsWith(Line, std::string(Kind) + " - ") && Handle.RecordKind != Kind) {
        HandleProblem(Handle, "the record mixes " + Handle.RecordKind + " and " + Kind + " lines");
        return;
      }
    }
    if (StartsWith(Line, "ASSERT ")) {
      HandleProblem(Handle, "Tessaly reported " + std::string(Line));
      return;
    }
    // The prompt of a Tessaly that holds its report on screen, which a
    // shell's redirection of such a run puts into the file after the
    // report: Tessaly's own line, but none of the report's.
    if (Report_.Form != REPORT_FORM::RUN && StartsWith(Line, "Press any key to return to the firmware")) {
      return;
    }
    if (!Log()) {
      HandleProblem(Handle, "unexpected line in Tessaly's report: " + std::string(Line));
    }
  }

  // Every line that cannot be read is a problem, but only the first few are
  // kept word for word: a report of a million stray lines says how many
  // more there were.
  void HandleProblem(HANDLE_REPORT &Handle, std::string Text) {
    if (HandleProblems_++ < MAX_PROBLEMS_KEPT) {
      Handle.Problems.push_back(std::move(Text));
    }
  }

  static void EndProblems(std::vector<std::string> &Problems, size_t Count) {
    if (Count > MAX_PROBLEMS_KEPT) {
      Problems.push_back("and " + std::to_string(Count - MAX_PROBLEMS_KEPT) + " more lines that cannot be read");
    }
  }

  // The name is the record's last line, and it may hold CR LF: it runs on
  // for as many lines as keep it within its 36 units and end where the next
  // handle, the next report or the text itself ends. Of those readings the
  // longest is taken: a shorter one would leave a line of the name that
  // looks like an index line standing as one. A name that ends nowhere so
  // is its first line.
  std::string Name(const std::string &First) {
    std::string Value = First;
    size_t Units = UnitCount(First);
    std::string Best = First;
    size_t BestEnd = At_;
    size_t At = At_;
    while (true) {
      size_t Next = 0;
      std::string_view Line = At < Text_.size() ? LineAt(At, Next) : std::string_view();
      if (At >= Text_.size() || Structure(Line)) {
        Best = Value;
        BestEnd = At;
      }
      if (At >= Text_.size()) {
        break;
      }
      Units += 2 + UnitCount(Line);
      if (Units > GPT_NAME_UNITS) {
        break;
      }
      Value += "\r\n";
      Value += Line;
      At = Next;
    }
    At_ = BestEnd;
    return Best;
  }

  // The device-path message holds at most 127 units with its line end. A
  // Tessaly that cuts longer lines there glues the next message (the
  // record's first line, a tab first, or an assertion report) onto the cut
  // text; one that writes them whole ends the line after the path.
  void PathLine(HANDLE_REPORT &Handle, std::string_view Text) {
    Handle.HasPath = true;
    std::string_view Message = Text.substr(0, UnitPrefixBytes(Text, MESSAGE_UNITS));
    std::string_view Rest = Text.substr(Message.size());
    if (Rest.empty() && UnitCount(Text) + 2 <= MESSAGE_UNITS) {
      Handle.Path = Text.substr(PATH_LINE.size());
      return;
    }
    bool HalfLineEnd = !Message.empty() && Message.back() == '\r';  // the LF had no room
    if (!HalfLineEnd && !(StartsWith(Rest, "\t") || StartsWith(Rest, "ASSERT ") || StartsWith(Rest, "Tessaly: "))) {
      Handle.Path = Text.substr(PATH_LINE.size());
      return;
    }
    if (HalfLineEnd) {
      Message.remove_suffix(1);
    }
    Handle.Path = Message.substr(PATH_LINE.size());
    Handle.PathCut = true;
    auto Whole = LauncherPaths_.find(Handle.Index);
    if (Whole == LauncherPaths_.end()) {
      if (Report_.Form == REPORT_FORM::RUN) {
        Handle.Problems.push_back("the device path is cut at 127 characters and the launcher recorded no path for "
                                  "this handle");
      } else {
        Handle.PathPartial = true;
      }
    } else if (!StartsWith(Whole->second, Handle.Path)) {
      Handle.Problems.push_back("the device path is cut at 127 characters and the launcher's path for this handle "
                                "does not begin with it: " + Whole->second);
    } else {
      Handle.Path = Whole->second;
    }
    if (!Rest.empty()) {
      Pending_ = std::string(Rest);
      HasPending_ = true;
    }
  }

  void Problem(std::string Text) {
    if (ReportProblems_++ < MAX_PROBLEMS_KEPT) {
      Report_.Problems.push_back(std::move(Text));
    }
  }

 public:
  ~READER() { EndProblems(Report_.Problems, ReportProblems_); }

 private:
  static constexpr size_t MAX_PROBLEMS_KEPT = 16;

  const std::string &Text_;
  std::string Taken_;
  size_t HandleProblems_ = 0;
  size_t ReportProblems_ = 0;
  size_t At_ = 0;
  std::string Pending_;  // the rest of a cut path line: the next message
  bool HasPending_ = false;
  const std::map<uint64_t, std::string> &LauncherPaths_;
  TESSALY_REPORT &Report_;
};

// Appends one UCS-2 unit as the decoder writes it.
void AppendUnit(std::string &Out, uint32_t Unit) {
  if (Unit < 0x80) {
    Out += static_cast<char>(Unit);
  } else if (Unit < 0x800) {
    Out += static_cast<char>(0xC0 | Unit >> 6);
    Out += static_cast<char>(0x80 | (Unit & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | Unit >> 12);
    Out += static_cast<char>(0x80 | (Unit >> 6 & 0x3F));
    Out += static_cast<char>(0x80 | (Unit & 0x3F));
  }
}

// True when Bytes is UTF-8 of units below 0x10000 (what a terminal in
// UTF-8 mode writes of UCS-2).
bool IsUtf8(const std::string &Bytes) {
  for (size_t Index = 0; Index < Bytes.size();) {
    unsigned char Byte = static_cast<unsigned char>(Bytes[Index]);
    size_t Length = Byte < 0x80 ? 1 : (Byte & 0xE0) == 0xC0 ? 2 : (Byte & 0xF0) == 0xE0 ? 3 : 0;
    if (Length == 0 || Index + Length > Bytes.size()) {
      return false;
    }
    for (size_t Next = 1; Next < Length; Next++) {
      if ((static_cast<unsigned char>(Bytes[Index + Next]) & 0xC0) != 0x80) {
        return false;
      }
    }
    Index += Length;
  }
  return true;
}

// The length of the terminal escape sequence at Bytes[At] (an ESC), or 1
// for an ESC that starts none: ECMA-48's control sequences (ESC [, then
// parameter, intermediate and final bytes), its control strings (ESC ] and
// the others, up to BEL or ESC \), and two-byte escapes with intermediates
// (ESC ( B, ESC 7).
size_t EscapeLength(const std::string &Bytes, size_t At) {
  size_t Index = At + 1;
  if (Index == Bytes.size()) {
    return 1;
  }
  char Kind = Bytes[Index++];
  if (Kind == '[') {
    while (Index < Bytes.size() && Bytes[Index] >= 0x20 && Bytes[Index] <= 0x3F) {
      Index++;
    }
    return Index < Bytes.size() && Bytes[Index] >= 0x40 && Bytes[Index] <= 0x7E ? Index + 1 - At : Index - At;
  }
  if (Kind == ']' || Kind == 'P' || Kind == '_' || Kind == '^' || Kind == 'X') {
    while (Index < Bytes.size() && Bytes[Index] != '\a' && !(Bytes[Index] == '\x1B' && Index + 1 < Bytes.size() &&
                                                            Bytes[Index + 1] == '\\')) {
      Index++;
    }
    return Index == Bytes.size() ? Index - At : Index + (Bytes[Index] == '\a' ? 1 : 2) - At;
  }
  while (Kind >= 0x20 && Kind <= 0x2F && Index < Bytes.size()) {
    Kind = Bytes[Index++];
  }
  return Index - At;
}

// Where a line starting with the count line begins in Text, or npos.
size_t CountLine(const std::string &Text) {
  for (size_t At = Text.find(COUNT_LINE); At != std::string::npos; At = Text.find(COUNT_LINE, At + 1)) {
    if (At == 0 || Text[At - 1] == '\n') {
      return At;
    }
  }
  return std::string::npos;
}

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
                       TESSALY_REPORT &Report, REPORT_FORM Form) {
  Report.Form = Form;
  READER Reader(Transcript, LauncherPaths, Report);
  Reader.Run();
  return Report.HasCount;
}

bool DecodeReportFile(std::string &Bytes, REPORT_FORM &Form, std::string &Text, std::string &Error) {
  Text.clear();
  if (Bytes.size() >= 2 && static_cast<unsigned char>(Bytes[0]) == 0xFF &&
      static_cast<unsigned char>(Bytes[1]) == 0xFE) {
    Form = REPORT_FORM::UCS2;
    if (Bytes.size() % 2 != 0) {
      Error = "it starts with the UCS-2 byte-order mark FF FE but holds an odd number of bytes";
      return false;
    }
    // Measured first, so the text is allocated once at its size.
    auto Unit = [&](size_t At) {
      return static_cast<uint32_t>(static_cast<unsigned char>(Bytes[At])) |
             static_cast<uint32_t>(static_cast<unsigned char>(Bytes[At + 1])) << 8;
    };
    size_t Size = 0;
    for (size_t At = 2; At < Bytes.size(); At += 2) {
      Size += Unit(At) < 0x80 ? 1 : Unit(At) < 0x800 ? 2 : 3;
    }
    Text.reserve(Size);
    for (size_t At = 2; At < Bytes.size(); At += 2) {
      AppendUnit(Text, Unit(At));
    }
  } else {
    if (Bytes.find('\0') != std::string::npos) {
      Error = "it holds NUL bytes but does not start with the UCS-2 byte-order mark FF FE";
      return false;
    }
    Form = StartsWith(Bytes, COUNT_LINE) ? REPORT_FORM::LOW_BYTES : REPORT_FORM::CONSOLE_LOG;
    if (Form == REPORT_FORM::CONSOLE_LOG) {
      std::string Plain;
      Plain.reserve(Bytes.size());
      for (size_t At = 0; At < Bytes.size();) {
        if (Bytes[At] == '\x1B') {
          At += EscapeLength(Bytes, At);
        } else {
          Plain += Bytes[At++];
        }
      }
      Bytes.swap(Plain);
    }
    size_t Start = Form == REPORT_FORM::CONSOLE_LOG ? CountLine(Bytes) : 0;
    if (Start == std::string::npos) {
      Bytes.clear();
      Error = "it holds no line starting \"" + COUNT_LINE + "\" (nor the UCS-2 byte-order mark FF FE)";
      return false;
    }
    if (Form == REPORT_FORM::CONSOLE_LOG && IsUtf8(Bytes)) {
      Text = Bytes.substr(Start);
    } else {
      size_t Size = 0;
      for (size_t At = Start; At < Bytes.size(); At++) {
        Size += static_cast<unsigned char>(Bytes[At]) < 0x80 ? 1 : 2;
      }
      Text.reserve(Size);
      for (size_t At = Start; At < Bytes.size(); At++) {
        AppendUnit(Text, static_cast<unsigned char>(Bytes[At]));
      }
    }
  }
  std::string().swap(Bytes);
  if (CountLine(Text) == std::string::npos) {
    Error = "it holds no line starting \"" + COUNT_LINE + "\"";
    return false;
  }
  return true;
}

const char *FormName(REPORT_FORM Form) {
  switch (Form) {
    case REPORT_FORM::RUN:
      return "decoded run";
    case REPORT_FORM::UCS2:
      return "UCS-2 report";
    case REPORT_FORM::LOW_BYTES:
      return "8-bit report";
    case REPORT_FORM::CONSOLE_LOG:
      return "console log";
  }
  return "report";
}

size_t UnitCount(std::string_view Text) {
  size_t Count = 0;
  for (unsigned char Byte : Text) {
    Count += (Byte & 0xC0) != 0x80 ? 1 : 0;
  }
  return Count;
}

size_t UnitPrefixBytes(std::string_view Text, size_t Count) {
  size_t Units = 0;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    if ((static_cast<unsigned char>(Text[Index]) & 0xC0) != 0x80) {
      if (Units == Count) {
        return Index;
      }
      Units++;
    }
  }
  return Text.size();
}

std::string UnitPrefix(const std::string &Text, size_t Count) { return Text.substr(0, UnitPrefixBytes(Text, Count)); }
