#include "tools/partcheck/PartitionCheck.h"

#include <algorithm>
#include <cctype>

namespace {

// EFI_PARTITION_INFO_PROTOCOL_REVISION.
const std::string REVISION = "0x1000";
const std::string ZERO_RESERVED = "0x00 0x00 0x00 0x00 0x00 0x00 0x00";

// A node argument with upper-case digits and a lower-case "0x", as our
// converter writes numbers and GUIDs.
std::string Upper(std::string Text) {
  for (char &Character : Text) {
    Character = static_cast<char>(std::toupper(static_cast<unsigned char>(Character)));
  }
  if (Text.compare(0, 2, "0X") == 0) {
    Text[1] = 'x';
  }
  return Text;
}

std::string NodeText(const MEDIA_NODE &Node) {
  if (Node.Kind == MEDIA_NODE::CD_ROM) {
    return "CDROM(" + Node.Number + "," + Node.Start + "," + Node.Size + ")";
  }
  return "HD(" + Node.Number + "," + Node.Format + "," + Node.Signature + "," + Node.Start + "," + Node.Size + ")";
}

const char *KindName(uint32_t RecordType) {
  return RecordType == 1 ? "MBR" : RecordType == 2 ? "GPT" : "Other";
}

struct HANDLE_NODES {
  std::string Device;
  std::vector<PATH_NODE> Media;
  const PATH_NODE *Last() const { return Media.empty() ? nullptr : &Media.back(); }
  const PATH_NODE *Parent() const { return Media.size() < 2 ? nullptr : &Media[Media.size() - 2]; }
};

std::string Argument(const PATH_NODE &Node, size_t Index) {
  return Index < Node.Arguments.size() ? Node.Arguments[Index] : "";
}

// The partition of Disk that the handle's path names, or null.
const PARTITION *FindByPath(const DISK &Disk, const HANDLE_NODES &Nodes) {
  const PATH_NODE *Node = Nodes.Last();
  if (Node == nullptr) {
    return nullptr;
  }
  for (const PARTITION &Partition : Disk.Partitions) {
    const MEDIA_NODE &Expected = Partition.Node;
    if (Node->Name == "HD" && Expected.Kind == MEDIA_NODE::HARD_DRIVE) {
      if (Argument(*Node, 1) == "GPT") {
        if (Partition.Kind == PARTITION_KIND::GPT_ENTRY && Upper(Argument(*Node, 2)) == Expected.Signature) {
          return &Partition;
        }
        continue;
      }
      if (Argument(*Node, 1) != "MBR" || Argument(*Node, 0) != Expected.Number) {
        continue;
      }
      const PATH_NODE *Parent = Nodes.Parent();
      bool Nested = Parent != nullptr && Parent->Name == "HD";
      if (Partition.Kind == PARTITION_KIND::MBR_PRIMARY && Partition.Parent.Kind == MEDIA_NODE::CD_ROM) {
        // A partition of an El Torito entry's emulated disk, under that
        // entry's CDROM() node.
        if (Parent != nullptr && Parent->Name == "CDROM" && Upper(Argument(*Parent, 0)) == Partition.Parent.Number &&
            Upper(Argument(*Parent, 1)) == Partition.Parent.Start && Upper(Argument(*Node, 2)) == Expected.Signature) {
          return &Partition;
        }
        continue;
      }
      if (Partition.Kind == PARTITION_KIND::MBR_PRIMARY && !Nested &&
          Upper(Argument(*Node, 2)) == Disk.MbrSignature) {
        return &Partition;
      }
      if (Partition.Kind == PARTITION_KIND::MBR_LOGICAL && Nested && Argument(*Parent, 0) == Partition.Parent.Number &&
          Upper(Argument(*Parent, 2)) == Disk.MbrSignature) {
        return &Partition;
      }
    } else if (Node->Name == "CDROM" && Expected.Kind == MEDIA_NODE::CD_ROM &&
               Upper(Argument(*Node, 0)) == Expected.Number && Upper(Argument(*Node, 1)) == Expected.Start) {
      return &Partition;
    }
  }
  // A node that names no partition by its keys may still give one's start
  // and size, with a wrong number or entry: then it is that one.
  const size_t StartArgument = Node->Name == "HD" ? 3 : 1;
  const PARTITION *Found = nullptr;
  for (const PARTITION &Partition : Disk.Partitions) {
    const MEDIA_NODE &Expected = Partition.Node;
    bool SameKind = Node->Name == (Expected.Kind == MEDIA_NODE::CD_ROM ? "CDROM" : "HD");
    if (SameKind && Upper(Argument(*Node, StartArgument)) == Expected.Start &&
        Upper(Argument(*Node, StartArgument + 1)) == Expected.Size &&
        (Node->Name != "HD" || Argument(*Node, 1) == Expected.Format)) {
      if (Found != nullptr) {
        return nullptr;
      }
      Found = &Partition;
    }
  }
  return Found;
}

// The partition of Disk that the handle's record names: a GPT entry by its
// unique GUID.
const PARTITION *FindByRecord(const DISK &Disk, const HANDLE_REPORT &Handle) {
  const RECORD_FIELD *Unique = Handle.Field("UniquePartitionGUID");
  if (Unique == nullptr || Handle.RecordKind != "GPT") {
    return nullptr;
  }
  for (const PARTITION &Partition : Disk.Partitions) {
    if (Partition.Kind == PARTITION_KIND::GPT_ENTRY && Partition.Node.Signature == Upper(Unique->Text)) {
      return &Partition;
    }
  }
  return nullptr;
}

const PARTITION *Find(const DISK &Disk, const HANDLE_REPORT &Handle, const HANDLE_NODES &Nodes) {
  const PARTITION *Partition = FindByPath(Disk, Nodes);
  return Partition != nullptr ? Partition : FindByRecord(Disk, Handle);
}

void Compare(std::vector<std::string> &Differences, const std::string &Name, const std::string &Firmware,
             const std::string &Expected, const char *Source = "disk", const std::string &Hint = "") {
  if (Firmware != Expected) {
    Differences.push_back(Name + ": firmware " + Firmware + ", " + Source + " " + Expected + Hint);
  }
}

// The record's fields against what the partition's table entry says.
void CompareRecord(const HANDLE_REPORT &Handle, const PARTITION &Partition, std::vector<std::string> &Differences) {
  auto Shown = [&](const std::string &Name) -> const RECORD_FIELD * {
    const RECORD_FIELD *Field = Handle.Field(Name);
    if (Field == nullptr) {
      Differences.push_back(Name + ": missing from Tessaly's report");
    }
    return Field;
  };
  if (const RECORD_FIELD *Field = Shown("Revision")) {
    Compare(Differences, "Revision", Field->Text, REVISION, "expected");
  }
  const RECORD_FIELD *Type = Shown("Type");
  std::string ExpectedType = Hex(Partition.RecordType);
  if (Type != nullptr) {
    Compare(Differences, "Type", Type->Text, ExpectedType, "disk", std::string(" (") + KindName(Partition.RecordType) + ")");
  }
  if (const RECORD_FIELD *Field = Shown("System")) {
    Compare(Differences, "System", Field->Text, Hex(Partition.System ? 1 : 0), "disk",
            Partition.System ? " (an EFI system partition by its type)" : "");
  }
  if (const RECORD_FIELD *Field = Shown("Reserved bytes")) {
    Compare(Differences, "Reserved bytes", Field->Text, ZERO_RESERVED, "expected");
  }
  if (Type == nullptr || Type->Text != ExpectedType) {
    return;  // the information area holds another kind of record
  }
  if (Partition.RecordType == 0) {
    for (int Index = 0; Index < 128; Index++) {
      std::string Name = "Other byte " + std::to_string(Index);
      if (const RECORD_FIELD *Field = Shown(Name)) {
        Compare(Differences, Name, Field->Text, "0x00", "expected");
      }
    }
    return;
  }
  for (const RECORD_FIELD &Expected : Partition.Fields) {
    const RECORD_FIELD *Field = Shown(Expected.Name);
    if (Field == nullptr) {
      continue;
    }
    if (Expected.Name == "PartitionName") {
      Compare(Differences, Expected.Name, "\"" + Field->Text + "\"", "\"" + Expected.Text + "\"");
      continue;
    }
    std::string Hint;
    if (Partition.Kind == PARTITION_KIND::MBR_LOGICAL && Expected.Name == "StartingLBA" &&
        Field->Text == Hex(Partition.AbsoluteStart, 8)) {
      Hint = " (the absolute LBA; the EBR holds it relative to itself, at LBA " +
             Hex(Partition.AbsoluteStart - std::stoull(Expected.Text, nullptr, 16)) + ")";
    }
    Compare(Differences, Expected.Name, Field->Text, Expected.Text, "disk", Hint);
  }
}

void CompareNode(const std::string &Label, const PATH_NODE *Node, const MEDIA_NODE &Expected,
                 std::vector<std::string> &Differences, uint64_t CdBlocks) {
  const char *Name = Expected.Kind == MEDIA_NODE::CD_ROM ? "CDROM" : "HD";
  if (Node == nullptr || Node->Name != Name) {
    Differences.push_back("device path: " + (Node == nullptr ? std::string("no") : Node->Text) + " where " + Label +
                          " is " + NodeText(Expected));
    return;
  }
  std::string Prefix = std::string(Name) + (Label == "the partition" ? "" : " of " + Label);
  if (Expected.Kind == MEDIA_NODE::CD_ROM) {
    Compare(Differences, Prefix + " entry", Upper(Argument(*Node, 0)), Expected.Number);
    Compare(Differences, Prefix + " start", Upper(Argument(*Node, 1)), Expected.Start);
    std::string Size = Upper(Argument(*Node, 2));
    std::string Hint = !Expected.SizeHint.empty() ? Expected.SizeHint
                       : Size == Hex(CdBlocks)    ? " (the image's size in 2048-byte sectors)"
                                                  : "";
    Compare(Differences, Prefix + " size", Size, Expected.Size, "disk", Hint);
    return;
  }
  Compare(Differences, Prefix + " partition number", Argument(*Node, 0), Expected.Number);
  Compare(Differences, Prefix + " format", Argument(*Node, 1), Expected.Format);
  Compare(Differences, Prefix + " signature", Upper(Argument(*Node, 2)), Expected.Signature);
  Compare(Differences, Prefix + " start", Upper(Argument(*Node, 3)), Expected.Start);
  Compare(Differences, Prefix + " size", Upper(Argument(*Node, 4)), Expected.Size);
}

struct MATCH {
  int Disk = -1;
  const PARTITION *Partition = nullptr;
  std::vector<std::string> Differences;
};

}  // namespace

void SplitMediaNodes(const std::string &Path, std::string &Device, std::vector<PATH_NODE> &Media) {
  Device.clear();
  Media.clear();
  std::vector<std::string> Nodes;
  int Depth = 0;
  std::string Node;
  for (char Character : Path) {
    if (Character == '/' && Depth == 0) {
      Nodes.push_back(Node);
      Node.clear();
      continue;
    }
    Depth += Character == '(' ? 1 : Character == ')' && Depth > 0 ? -1 : 0;
    Node += Character;
  }
  Nodes.push_back(Node);
  for (const std::string &Text : Nodes) {
    size_t Open = Text.find('(');
    std::string Name = Text.substr(0, Open);
    if (Media.empty() && Name != "HD" && Name != "CDROM") {
      Device += (Device.empty() ? "" : "/") + Text;
      continue;
    }
    PATH_NODE Parsed{Name, {}, Text};
    if (Open != std::string::npos && Text.back() == ')') {
      std::string Inside = Text.substr(Open + 1, Text.size() - Open - 2);
      size_t Start = 0;
      while (true) {
        size_t Comma = Inside.find(',', Start);
        Parsed.Arguments.push_back(Inside.substr(Start, Comma - Start));
        if (Comma == std::string::npos) {
          break;
        }
        Start = Comma + 1;
      }
    }
    Media.push_back(Parsed);
  }
}

CHECK_RESULT CheckPartitions(const TESSALY_REPORT &Report, const std::vector<DISK> &Disks) {
  CHECK_RESULT Result;
  for (const DISK &Disk : Disks) {
    Result.Lines.push_back(Disk.Name + ": " + Disk.Summary + "; " + std::to_string(Disk.BlockSize) + "-byte blocks");
    for (const std::string &Note : Disk.Notes) {
      Result.Lines.push_back(Disk.Name + ": note: " + Note);
    }
  }
  for (const std::string &Problem : Report.Problems) {
    Result.Lines.push_back("report: " + Problem);
    Result.Differ++;
  }
  if (Report.Count != Report.Handles.size()) {
    Result.Lines.push_back("report: Tessaly counts " + Hex(Report.Count) + " handles and reports " +
                           Hex(Report.Handles.size()));
    Result.Differ++;
  }

  // Each device (the handles whose paths share what comes before the first
  // HD() or CDROM() node) is paired with the image whose partitions most of
  // its handles name, each image with one device.
  const size_t HandleCount = Report.Handles.size();
  std::vector<HANDLE_NODES> Nodes(HandleCount);
  std::vector<std::string> Devices;
  std::vector<size_t> DeviceOf(HandleCount);
  for (size_t Index = 0; Index < HandleCount; Index++) {
    SplitMediaNodes(Report.Handles[Index].Path, Nodes[Index].Device, Nodes[Index].Media);
    auto Known = std::find(Devices.begin(), Devices.end(), Nodes[Index].Device);
    DeviceOf[Index] = static_cast<size_t>(Known - Devices.begin());
    if (Known == Devices.end()) {
      Devices.push_back(Nodes[Index].Device);
    }
  }
  std::vector<int> DiskOf(Devices.size(), -1);
  std::vector<bool> DiskTaken(Disks.size(), false);
  while (true) {
    size_t Best = 0;
    size_t BestDevice = 0;
    size_t BestDisk = 0;
    for (size_t Device = 0; Device < Devices.size(); Device++) {
      for (size_t Disk = 0; Disk < Disks.size(); Disk++) {
        if (DiskOf[Device] >= 0 || DiskTaken[Disk]) {
          continue;
        }
        size_t Score = 0;
        for (size_t Index = 0; Index < HandleCount; Index++) {
          Score += DeviceOf[Index] == Device && Find(Disks[Disk], Report.Handles[Index], Nodes[Index]) != nullptr;
        }
        if (Score > Best) {
          Best = Score;
          BestDevice = Device;
          BestDisk = Disk;
        }
      }
    }
    if (Best == 0) {
      break;
    }
    DiskOf[BestDevice] = static_cast<int>(BestDisk);
    DiskTaken[BestDisk] = true;
  }

  std::vector<MATCH> Matches(HandleCount);
  for (size_t Index = 0; Index < HandleCount; Index++) {
    const HANDLE_REPORT &Handle = Report.Handles[Index];
    MATCH &Match = Matches[Index];
    int Paired = DiskOf[DeviceOf[Index]];
    if (Paired >= 0) {
      Match.Partition = Find(Disks[Paired], Handle, Nodes[Index]);
      Match.Disk = Match.Partition != nullptr ? Paired : -1;
    }
    // A handle that names a partition of another image than its device's
    // read that image (or the device holds two).
    for (size_t Disk = 0; Disk < Disks.size() && Match.Partition == nullptr; Disk++) {
      Match.Partition = Find(Disks[Disk], Handle, Nodes[Index]);
      Match.Disk = Match.Partition != nullptr ? static_cast<int>(Disk) : -1;
    }
    for (const std::string &Problem : Handle.Problems) {
      Match.Differences.push_back(Problem);
    }
    if (Match.Partition == nullptr) {
      continue;
    }
    const PARTITION &Partition = *Match.Partition;
    CompareRecord(Handle, Partition, Match.Differences);
    const PATH_NODE *Last = Nodes[Index].Last();
    uint64_t CdBlocks = Partition.Kind == PARTITION_KIND::EL_TORITO_ENTRY ? Partition.Blocks : 0;
    if (!Handle.HasPath) {
      Match.Differences.push_back("device path: none where the partition is " + NodeText(Partition.Node));
    } else {
      CompareNode("the partition", Last, Partition.Node, Match.Differences, CdBlocks);
      if (Partition.Kind == PARTITION_KIND::MBR_LOGICAL) {
        CompareNode("the extended partition", Nodes[Index].Parent(), Partition.Parent, Match.Differences, 0);
      } else if (Partition.Parent.Kind == MEDIA_NODE::CD_ROM) {
        CompareNode("the El Torito entry", Nodes[Index].Parent(), Partition.Parent, Match.Differences, 0);
      }
    }
  }

  // A partition is one handle's: of several that claim it, the one with the
  // fewest differences keeps it and the others are told so.
  std::vector<size_t> DifferenceCount(HandleCount);
  for (size_t Index = 0; Index < HandleCount; Index++) {
    DifferenceCount[Index] = Matches[Index].Differences.size();
  }
  for (size_t Index = 0; Index < HandleCount; Index++) {
    for (size_t Other = 0; Other < HandleCount; Other++) {
      if (Other == Index || Matches[Index].Partition == nullptr ||
          Matches[Other].Partition != Matches[Index].Partition) {
        continue;
      }
      bool TheyKeepIt = DifferenceCount[Other] < DifferenceCount[Index] ||
                        (DifferenceCount[Other] == DifferenceCount[Index] && Other < Index);
      if (TheyKeepIt) {
        Matches[Index].Differences.push_back("also reported by handle " + Hex(Report.Handles[Other].Index));
        break;
      }
    }
  }

  for (size_t Index = 0; Index < HandleCount; Index++) {
    const MATCH &Match = Matches[Index];
    const HANDLE_REPORT &Handle = Report.Handles[Index];
    std::string Line = "handle " + Hex(Handle.Index) + ": ";
    Result.Handles++;
    if (Match.Partition == nullptr) {
      const PATH_NODE *Last = Nodes[Index].Last();
      Line += "matches no partition of any image (" +
              (Last != nullptr ? Last->Text : Handle.HasPath ? "no HD() or CDROM() node" : "no device path") + ")";
      for (const std::string &Difference : Match.Differences) {
        Line += "; " + Difference;
      }
      Result.Lines.push_back(Line);
      Result.Differ++;
      continue;
    }
    Line += Match.Partition->Name() + " of " + Disks[Match.Disk].Name + ": ";
    if (Match.Differences.empty()) {
      Line += "matches";
    } else {
      Result.Differ++;
      for (size_t Item = 0; Item < Match.Differences.size(); Item++) {
        Line += (Item == 0 ? "" : "; ") + Match.Differences[Item];
      }
    }
    Result.Lines.push_back(Line);
  }

  for (size_t Disk = 0; Disk < Disks.size(); Disk++) {
    for (const PARTITION &Partition : Disks[Disk].Partitions) {
      bool Reported = std::any_of(Matches.begin(), Matches.end(),
                                  [&](const MATCH &Match) { return Match.Partition == &Partition; });
      if (Reported) {
        continue;
      }
      std::string Line = Partition.Name() + " of " + Disks[Disk].Name + ": not reported";
      if (Partition.Invalid.empty()) {
        Result.NotReported++;
      } else {
        Line += " (invalid by UEFI's rules: " + Partition.Invalid + ")";
        Result.Invalid++;
      }
      Result.Lines.push_back(Line);
    }
  }
  Result.Lines.push_back(std::to_string(Result.Handles) + " handles checked, " + std::to_string(Result.Differ) +
                         " differ, " + std::to_string(Result.NotReported) + " not reported, " +
                         std::to_string(Result.Invalid) + " invalid by UEFI's rules");
  return Result;
}
