/*
 * Finds for every reported handle the disk partition it stands for, compares its record and device
 * path with that partition's table entry, and collects the differences, the printed lines and the
 * counts. CheckPartitions drives it in passes whose order matters: paths are split, candidates
 * looked up in PARTITION_INDEX, devices paired with disks, partitions chosen and compared, then
 * double claims settled, and only then verdicts and lines written. Places are index pairs into the
 * disk list and path nodes are views into the report's text, so neither input may change or go
 * away while a check runs. Values are compared as text, so both sides must be written in the same
 * form.
 */
#include "tools/partcheck/PartitionCheck.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace {

// EFI_PARTITION_INFO_PROTOCOL_REVISION.
const std::string REVISION = "0x1000";
// Compared as one text, so the spacing and the count of seven bytes matter as much as the values.
const std::string ZERO_RESERVED = "0x00 0x00 0x00 0x00 0x00 0x00 0x00";
// MbrKey joins field texts without their names, so this order must be the order of Fields in an
// MBR partition, or ByRecord finds no record at all.
const char *const MBR_FIELDS[] = {"BootIndicator", "StartHead", "StartSector", "StartTrack", "OSIndicator",
                                  "EndHead",       "EndSector", "EndTrack",    "StartingLBA", "SizeInLBA"};

// A node argument with upper-case digits and a lower-case "0x", as our
// converter writes numbers and GUIDs.
std::string Upper(std::string_view View) {
  std::string Text(View);
  for (char &Character : Text) {
    Character = static_cast<char>(std::toupper(static_cast<unsigned char>(Character)));
  }
  // toupper has also raised the prefix: "0x3f" is "0X3F" here and leaves as "0x3F". A text shorter
  // than two characters just fails the comparison.
  if (Text.compare(0, 2, "0X") == 0) {
    Text[1] = 'x';
  }
  return Text;
}

// Writes the node in the order a device path has its arguments, since ComparePartialPath compares
// this text character by character with the firmware's.
std::string NodeText(const MEDIA_NODE &Node) {
  if (Node.Kind == MEDIA_NODE::CD_ROM) {
    return "CDROM(" + Node.Number + "," + Node.Start + "," + Node.Size + ")";
  }
  return "HD(" + Node.Number + "," + Node.Format + "," + Node.Signature + "," + Node.Start + "," + Node.Size + ")";
}

const char *KindName(uint32_t RecordType) {
  return RecordType == 1 ? "MBR" : RecordType == 2 ? "GPT" : "Other";
}

// True for each form but a decoded run. It lets MBR records take part in the matching, allows the
// verdict "on no disk given" and adds the device path lines.
bool FileMode(const TESSALY_REPORT &Report) { return Report.Form != REPORT_FORM::RUN; }

// Media starts at the first HD() or CDROM() node and holds whatever follows it, so Last() can be a
// node of another name. Both pointers are into Media and end with any change to it.
struct HANDLE_NODES {
  std::string_view Device;
  std::vector<PATH_NODE> Media;
  const PATH_NODE *Last() const { return Media.empty() ? nullptr : &Media.back(); }
  const PATH_NODE *Parent() const { return Media.size() < 2 ? nullptr : &Media[Media.size() - 2]; }
};

// An argument the node does not have reads as empty, so a short node shows up as a difference
// instead of an access past the end.
std::string_view Argument(const PATH_NODE &Node, size_t Index) {
  return Index < Node.Arguments.size() ? Node.Arguments[Index] : std::string_view();
}

// A disk and one of its partitions.
using PLACE = std::pair<int, int>;

// The partitions of every disk by each key a handle may name them by, each
// key's places in the order of the disks and their partitions.
class PARTITION_INDEX {
 public:
  // Disks and partitions are added in rising order, which leaves each key's places grouped by
  // disk. FirstOfEachDisk and OnlyOfEachDisk compare neighbours and depend on that.
  explicit PARTITION_INDEX(const std::vector<DISK> &Disks) : Disks_(Disks) {
    for (int Disk = 0; Disk < static_cast<int>(Disks.size()); Disk++) {
      for (int Index = 0; Index < static_cast<int>(Disks[Disk].Partitions.size()); Index++) {
        const PARTITION &Partition = Disks[Disk].Partitions[Index];
        const MEDIA_NODE &Node = Partition.Node;
        PLACE Place{Disk, Index};
        if (Partition.Kind == PARTITION_KIND::GPT_ENTRY) {
          Add(Keys_, GptKey(Node.Signature), Place);
        } else if (Partition.Kind == PARTITION_KIND::MBR_PRIMARY && Partition.Parent.Kind == MEDIA_NODE::CD_ROM) {
          // This case must come before the plain primary one, which has the same Kind. The
          // signature is taken from the node, as the emulated disk has its own MBR, apart from the
          // one MbrSignature belongs to.
          Add(Keys_, EmulatedKey(Node.Number, Partition.Parent.Number, Partition.Parent.Start, Node.Signature), Place);
        } else if (Partition.Kind == PARTITION_KIND::MBR_PRIMARY) {
          Add(Keys_, PrimaryKey(Node.Number, Disks[Disk].MbrSignature), Place);
        } else if (Partition.Kind == PARTITION_KIND::MBR_LOGICAL) {
          // The extended partition's number is part of the key, so the same logical number under
          // another extended partition is another key.
          Add(Keys_, LogicalKey(Node.Number, Partition.Parent.Number, Disks[Disk].MbrSignature), Place);
        } else if (Node.Kind == MEDIA_NODE::CD_ROM) {
          Add(Keys_, CdKey(Node.Number, Node.Start), Place);
        }
        // Start and size are a second way to find a partition whose number or signature the
        // firmware gives wrongly. ByPath looks a CDROM node up with an empty format, so such an
        // entry is found only if its Format is empty too.
        if (Node.Kind != MEDIA_NODE::NONE) {
          Add(Extents_, ExtentKey(Node.Kind == MEDIA_NODE::CD_ROM ? "CDROM" : "HD", Node.Format, Node.Start, Node.Size),
              Place);
        }
        // GPT entries are left out: ByRecord finds those by their unique GUID in Keys_.
        if (Partition.Kind == PARTITION_KIND::MBR_PRIMARY || Partition.Kind == PARTITION_KIND::MBR_LOGICAL) {
          Add(Records_, MbrKey(Partition.Fields), Place);
        }
      }
    }
  }

  // Where a handle's path names a partition by its keys; failing that, the
  // partitions whose start and size its last node gives, one a disk (a disk
  // with two such names none).
  std::vector<PLACE> ByPath(const HANDLE_NODES &Nodes) const {
    const PATH_NODE *Node = Nodes.Last();
    if (Node == nullptr) {
      return {};
    }
    // No key is longer than the longest the index holds: a longer node
    // names nothing, and is not copied to find so.
    if (Node->Text.size() > Longest_ * 2 + 16) {
      return {};
    }
    // Stays empty for a node of another name or format. Every key in Keys_ starts with a letter,
    // so the empty key finds nothing.
    std::string Key;
    if (Node->Name == "HD" && Argument(*Node, 1) == "GPT") {
      Key = GptKey(Upper(Argument(*Node, 2)));
    } else if (Node->Name == "HD" && Argument(*Node, 1) == "MBR") {
      // Under an extended partition's node, a logical partition; under a
      // CDROM() node, a partition of that El Torito entry's emulated disk.
      const PATH_NODE *Parent = Nodes.Parent();
      std::string Number(Argument(*Node, 0));
      if (Parent != nullptr && Parent->Name == "HD") {
        Key = LogicalKey(Number, std::string(Argument(*Parent, 0)), Upper(Argument(*Parent, 2)));
      } else if (Parent != nullptr && Parent->Name == "CDROM") {
        Key = EmulatedKey(Number, Upper(Argument(*Parent, 0)), Upper(Argument(*Parent, 1)), Upper(Argument(*Node, 2)));
      } else {
        Key = PrimaryKey(Number, Upper(Argument(*Node, 2)));
      }
    } else if (Node->Name == "CDROM") {
      Key = CdKey(Upper(Argument(*Node, 0)), Upper(Argument(*Node, 1)));
    }
    // A key found twice on one disk, such as a duplicated GUID, stands for the first entry there.
    // The extents below are weaker evidence, so two equal ones on a disk count for nothing.
    std::vector<PLACE> Places = FirstOfEachDisk(Keys_, Key);
    // HD(number,format,signature,start,size) has its start at argument 3, CDROM(entry,start,size)
    // at argument 1; the size follows in both.
    const size_t Start = Node->Name == "HD" ? 3 : 1;
    std::vector<PLACE> Extents = OnlyOfEachDisk(
        Extents_, ExtentKey(std::string(Node->Name), std::string(Node->Name == "HD" ? Argument(*Node, 1) : ""),
                            Upper(Argument(*Node, Start)), Upper(Argument(*Node, Start + 1))));
    return Merge(Places, Extents);
  }

  // Where a handle's record names a partition: a GPT entry by its unique
  // GUID; with Bytes, an MBR record by its ten fields.
  std::vector<PLACE> ByRecord(const HANDLE_REPORT &Handle, bool Bytes) const {
    // A GUID text longer than the longest key cannot be in the index, so it is turned away before
    // Upper copies it.
    const RECORD_FIELD *Unique = Handle.Field("UniquePartitionGUID");
    if (Handle.RecordKind == "GPT" && Unique != nullptr && Unique->Text.size() <= Longest_) {
      std::vector<PLACE> Places = FirstOfEachDisk(Keys_, GptKey(Upper(Unique->Text)));
      Places.erase(std::remove_if(Places.begin(), Places.end(),
                                  [&](const PLACE &Place) {
                                    return Disks_[Place.first].Partitions[Place.second].Kind !=
                                           PARTITION_KIND::GPT_ENTRY;
                                  }),
                   Places.end());
      return Places;
    }
    if (!Bytes || Handle.RecordKind != "MBR") {
      return {};
    }
    // All ten fields are needed, as a key made of fewer would name another record. One missing
    // field gives no places.
    std::vector<RECORD_FIELD> Fields;
    for (const char *Name : MBR_FIELDS) {
      const RECORD_FIELD *Field = Handle.Field(Name);
      if (Field == nullptr) {
        return {};
      }
      Fields.push_back(*Field);
    }
    // Every place is returned, several on one disk included, because the caller has to see whether
    // the record singles out one partition.
    auto Found = Records_.find(MbrKey(Fields));
    return Found == Records_.end() ? std::vector<PLACE>() : Found->second;
  }

 private:
  using MAP = std::unordered_map<std::string, std::vector<PLACE>>;

  // The leading letter keeps the kinds of key apart in the one map Keys_, so a primary partition's
  // "P1,…" cannot meet an El Torito entry's "C1,…".
  static std::string GptKey(const std::string &Guid) { return "G" + Guid; }
  static std::string PrimaryKey(const std::string &Number, const std::string &Signature) {
    return "P" + Number + "," + Signature;
  }
  static std::string LogicalKey(const std::string &Number, const std::string &Extended,
                                const std::string &Signature) {
    return "L" + Number + "," + Extended + "," + Signature;
  }
  static std::string EmulatedKey(const std::string &Number, const std::string &Entry, const std::string &Start,
                                 const std::string &Signature) {
    return "E" + Number + "," + Entry + "," + Start + "," + Signature;
  }
  static std::string CdKey(const std::string &Entry, const std::string &Start) { return "C" + Entry + "," + Start; }
  static std::string ExtentKey(const std::string &Name, const std::string &Format, const std::string &Start,
                               const std::string &Size) {
    return Name + "," + Format + "," + Start + "," + Size;
  }
  // The comma after each text keeps neighbours from running together: "1" and "23" give "1,23,",
  // while "12" and "3" give "12,3,".
  static std::string MbrKey(const std::vector<RECORD_FIELD> &Fields) {
    std::string Key;
    for (const RECORD_FIELD &Field : Fields) {
      Key += Field.Text + ",";
    }
    return Key;
  }

  // Longest_ spans all three maps. ByPath and ByRecord use it to turn away overlong text from a
  // report without copying it.
  void Add(MAP &Map, const std::string &Key, PLACE Place) {
    Map[Key].push_back(Place);
    Longest_ = std::max(Longest_, Key.size());
  }

  // Places (0,1), (0,4), (2,0) give (0,1) and (2,0). Looking at the last place kept is enough
  // because the list is grouped by disk.
  static std::vector<PLACE> FirstOfEachDisk(const MAP &Map, const std::string &Key) {
    std::vector<PLACE> Places;
    auto Found = Map.find(Key);
    if (Found != Map.end()) {
      for (const PLACE &Place : Found->second) {
        if (Places.empty() || Places.back().first != Place.first) {
          Places.push_back(Place);
        }
      }
    }
    return Places;
  }

  // Places (0,1), (0,4), (2,0) give (2,0) alone: disk 0 has two, and nothing tells which is meant.
  // Both neighbours are checked, so a group of any length drops out whole.
  static std::vector<PLACE> OnlyOfEachDisk(const MAP &Map, const std::string &Key) {
    std::vector<PLACE> Places;
    auto Found = Map.find(Key);
    if (Found == Map.end()) {
      return Places;
    }
    const std::vector<PLACE> &All = Found->second;
    for (size_t Index = 0; Index < All.size(); Index++) {
      bool Alone = (Index == 0 || All[Index - 1].first != All[Index].first) &&
                   (Index + 1 == All.size() || All[Index + 1].first != All[Index].first);
      if (Alone) {
        Places.push_back(All[Index]);
      }
    }
    return Places;
  }

  // The first list's place on each disk it has, else the second's.
  static std::vector<PLACE> Merge(const std::vector<PLACE> &First, const std::vector<PLACE> &Second) {
    // With (1,2) in First and (0,3), (1,5) in Second the result is (0,3), (1,2): disk 1 keeps its
    // place by key, and disk 0 gets the one by extent.
    std::vector<PLACE> Places = First;
    for (const PLACE &Place : Second) {
      bool Known = std::any_of(First.begin(), First.end(), [&](const PLACE &Other) { return Other.first == Place.first; });
      if (!Known) {
        Places.push_back(Place);
      }
    }
    std::sort(Places.begin(), Places.end());
    return Places;
  }

  // A reference, not a copy: the disks must outlive the index, and the places stay valid only
  // while the list is unchanged.
  const std::vector<DISK> &Disks_;
  MAP Keys_;
  MAP Extents_;
  MAP Records_;
  size_t Longest_ = 0;
};

// Each disk's partition for a handle: by its path, then by its record. A
// path cut where no whole text was found for it may end in an extended
// partition's node or a node cut short, so there the record goes first.
struct CANDIDATES {
  std::vector<PLACE> First;
  std::vector<PLACE> Then;
  std::vector<PLACE> Bytes;  // of the MBR records only: several are not a choice of disk

  // The disk's place, or -1.
  int On(int Disk) const {
    // First is searched to its end before Then, so on a disk where path and record disagree the
    // list put first decides.
    for (const std::vector<PLACE> *List : {&First, &Then}) {
      for (const PLACE &Place : *List) {
        if (Place.first == Disk) {
          return Place.second;
        }
      }
    }
    return -1;
  }
  // Bytes is left out on purpose: a record that several partitions share does not choose one
  // without the device's disk.
  bool Any() const { return !First.empty() || !Then.empty(); }
};

// Equal texts add nothing. Otherwise the difference holds the finished sentence as well as its
// parts, for example "System: firmware 0x01, disk 0x00". Source is the word before the second
// value, so "expected" suits a value that comes from no disk. A hint is dropped when the texts are
// equal, so callers may pass one without checking first.
void Compare(std::vector<DIFFERENCE> &Differences, const std::string &Name, const std::string &Firmware,
             const std::string &Expected, const char *Source = "disk", const std::string &Hint = "") {
  if (Firmware != Expected) {
    Differences.push_back(
        {Name, Name + ": firmware " + Firmware + ", " + Source + " " + Expected + Hint, Firmware, Source, Expected, Hint});
  }
}

// The name as the report's form can show it: the shell's >a keeps each
// unit's low byte; a terminal may show a unit outside ASCII as '?'.
std::string Shown(const std::string &Name, REPORT_FORM Form) {
  // Works on 16-bit units, not on UTF-8 bytes, because the losses happen per unit. For U+0142,
  // LOW_BYTES keeps 0x42, the letter B, and CONSOLE_LOG gives a question mark; other forms keep
  // the unit.
  std::vector<uint16_t> Units;
  EachUnit(Name, [&](uint32_t Unit) {
    if (Form == REPORT_FORM::LOW_BYTES) {
      Unit &= 0xFF;
    } else if (Form == REPORT_FORM::CONSOLE_LOG && Unit > 0x7E) {
      Unit = '?';
    }
    Units.push_back(static_cast<uint16_t>(Unit));
  });
  return Utf8Units(Units.data(), Units.size());
}

// The record's fields against what the partition's table entry says.
void CompareRecord(const HANDLE_REPORT &Handle, const PARTITION &Partition, REPORT_FORM Form,
                   std::vector<DIFFERENCE> &Differences) {
  // Looks a field up and records its absence as a difference, so call it once per field. Inside
  // this function it hides the Shown above, which is why that one is called as ::Shown.
  auto Shown = [&](const std::string &Name) -> const RECORD_FIELD * {
    const RECORD_FIELD *Field = Handle.Field(Name);
    if (Field == nullptr) {
      Differences.push_back({Name, Name + ": missing from Tessaly's report"});
    }
    return Field;
  };
  if (const RECORD_FIELD *Field = Shown("Revision")) {
    Compare(Differences, "Revision", Field->Text, REVISION, "expected");
  }
  // Kept for the test further down: without the right Type, the fields that follow would be read
  // from another kind of record and add only noise.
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
  // A partition of record type 0 is expected to have an information area of 128 zero bytes,
  // reported as one field per byte.
  if (Partition.RecordType == 0) {
    // The 128 bytes' lines found in one pass over the fields.
    std::vector<const RECORD_FIELD *> Bytes(128, nullptr);
    const std::string Prefix = "Other byte ";
    for (const RECORD_FIELD &Field : Handle.Fields) {
      // At most three characters may follow the prefix, enough for 127 and too few for std::stoul
      // to overflow.
      if (Field.Name.compare(0, Prefix.size(), Prefix) == 0 && Field.Name.size() <= Prefix.size() + 3) {
        size_t Index = std::stoul(Field.Name.substr(Prefix.size()));
        // An index of 128 or more is passed over, and of two lines for one byte the first counts.
        if (Index < Bytes.size() && Bytes[Index] == nullptr) {
          Bytes[Index] = &Field;
        }
      }
    }
    // Each absent or nonzero byte is a difference of its own, so an area that is wholly missing
    // adds 128 of them.
    for (int Index = 0; Index < 128; Index++) {
      std::string Name = Prefix + std::to_string(Index);
      if (Bytes[Index] == nullptr) {
        Differences.push_back({Name, Name + ": missing from Tessaly's report"});
      } else {
        Compare(Differences, Name, Bytes[Index]->Text, "0x00", "expected");
      }
    }
    return;
  }
  // The disk's fields lead, so a field that only the report holds is not looked at.
  for (const RECORD_FIELD &Expected : Partition.Fields) {
    const RECORD_FIELD *Field = Shown(Expected.Name);
    if (Field == nullptr) {
      continue;
    }
    if (Expected.Name == "PartitionName") {
      std::string Name = Expected.Text;
      // The low-byte form loses the high bytes in any case, so the name is always reduced. A
      // terminal may have shown the name in full, so for a console log the full name is tried
      // first and reduced only if it differs.
      if (Form == REPORT_FORM::LOW_BYTES || (Form == REPORT_FORM::CONSOLE_LOG && Field->Text != Name)) {
        Name = ::Shown(Name, Form);
      }
      Compare(Differences, Expected.Name, "\"" + Field->Text + "\"", "\"" + Name + "\"", "disk",
              Name != Expected.Text ? std::string(" (as a ") + FormName(Form) + " shows it)" : "");
      continue;
    }
    // The hint explains the difference but does not excuse it. With an absolute start of 0x5800
    // and 0x800 in the table, firmware that reports 0x5800 is told that the EBR lies at 0x5800 -
    // 0x800 = 0x5000.
    std::string Hint;
    if (Partition.Kind == PARTITION_KIND::MBR_LOGICAL && Expected.Name == "StartingLBA" &&
        Field->Text == Hex(Partition.AbsoluteStart, 8)) {
      Hint = " (the absolute LBA; the EBR holds it relative to itself, at LBA " +
             Hex(Partition.AbsoluteStart - std::stoull(Expected.Text, nullptr, 16)) + ")";
    }
    Compare(Differences, Expected.Name, Field->Text, Expected.Text, "disk", Hint);
  }
}

// Label goes into the difference names: "the partition" gives "HD start", another label gives "HD
// of the extended partition start". CdBlocks matters only for a CDROM node's size hint.
void CompareNode(const std::string &Label, const PATH_NODE *Node, const MEDIA_NODE &Expected,
                 std::vector<DIFFERENCE> &Differences, uint64_t CdBlocks) {
  const char *Name = Expected.Kind == MEDIA_NODE::CD_ROM ? "CDROM" : "HD";
  // A missing node or one of the wrong name is a single difference; going on to its arguments
  // would add one for each.
  if (Node == nullptr || Node->Name != Name) {
    Differences.push_back({"device path", "device path: " + std::string(Node == nullptr ? "no" : Node->Text) +
                                              " where " + Label + " is " + NodeText(Expected)});
    return;
  }
  std::string Prefix = std::string(Name) + (Label == "the partition" ? "" : " of " + Label);
  if (Expected.Kind == MEDIA_NODE::CD_ROM) {
    Compare(Differences, Prefix + " entry", Upper(Argument(*Node, 0)), Expected.Number);
    Compare(Differences, Prefix + " start", Upper(Argument(*Node, 1)), Expected.Start);
    std::string Size = Upper(Argument(*Node, 2));
    // A hint that came with the disk goes first. Failing that, the reported size is tested against
    // the image's own block count, which explains a size that differs from the entry's.
    std::string Hint = !Expected.SizeHint.empty() ? Expected.SizeHint
                       : Size == Hex(CdBlocks)    ? " (the image's size in 2048-byte sectors)"
                                                  : "";
    Compare(Differences, Prefix + " size", Size, Expected.Size, "disk", Hint);
    return;
  }
  // Number and format must agree as written. The other arguments go through Upper, so 0x3f and
  // 0x3F are the same value.
  Compare(Differences, Prefix + " partition number", std::string(Argument(*Node, 0)), Expected.Number);
  Compare(Differences, Prefix + " format", std::string(Argument(*Node, 1)), Expected.Format);
  Compare(Differences, Prefix + " signature", Upper(Argument(*Node, 2)), Expected.Signature);
  Compare(Differences, Prefix + " start", Upper(Argument(*Node, 3)), Expected.Start);
  Compare(Differences, Prefix + " size", Upper(Argument(*Node, 4)), Expected.Size);
}

// Unlike Upper it raises the "x" of "0x" too, so both sides of a comparison have to pass through
// it.
std::string UpperAll(std::string Text) {
  for (char &Character : Text) {
    Character = static_cast<char>(std::toupper(static_cast<unsigned char>(Character)));
  }
  return Text;
}

// A path cut at 127 characters against the partition's nodes, as far as
// it goes.
void ComparePartialPath(const HANDLE_NODES &Nodes, const PARTITION &Partition, std::vector<DIFFERENCE> &Differences) {
  // Rebuilds the path from its first media node on. The last piece may be half a node, and its
  // text goes in as far as it reaches.
  std::string Shown;
  for (const PATH_NODE &Node : Nodes.Media) {
    Shown += (Shown.empty() ? "" : "/") + std::string(Node.Text);
  }
  std::string Expected = NodeText(Partition.Node);
  if (Partition.Parent.Kind != MEDIA_NODE::NONE) {
    Expected = NodeText(Partition.Parent) + "/" + Expected;
  }
  // The expected text is cut to the length shown: "HD(1,GPT,AB" is held against the first 11
  // characters. A path cut before its first media node shows nothing and so adds no difference,
  // while one longer than expected differs.
  if (UpperAll(Shown) != UpperAll(Expected.substr(0, Shown.size()))) {
    Differences.push_back({"device path", "device path: firmware " + Shown + " (cut at 127 characters), disk " +
                                              Expected});
  }
}

}  // namespace

// Device and the nodes are views into Path, which must outlive them. For
// "PciRoot(0x0)/Pci(0x1,0x0)/HD(1,GPT)" Device is "PciRoot(0x0)/Pci(0x1,0x0)" and Media holds the
// HD node. Without a media node, Device is the whole path.
void SplitMediaNodes(std::string_view Path, std::string_view &Device, std::vector<PATH_NODE> &Media) {
  Device = std::string_view();
  Media.clear();
  size_t Start = 0;
  int Depth = 0;
  // Runs one step past the end, so that the end closes the last node just as a slash does.
  for (size_t Index = 0; Index <= Path.size(); Index++) {
    if (Index < Path.size() && !(Path[Index] == '/' && Depth == 0)) {
      // A slash inside parentheses belongs to the node's arguments. A stray closing parenthesis
      // leaves the depth at 0, so later slashes still separate nodes.
      Depth += Path[Index] == '(' ? 1 : Path[Index] == ')' && Depth > 0 ? -1 : 0;
      continue;
    }
    std::string_view Text = Path.substr(Start, Index - Start);
    size_t Open = Text.find('(');
    std::string_view Name = Text.substr(0, Open);
    if (Media.empty() && Name != "HD" && Name != "CDROM") {
      Device = Path.substr(0, Index);  // the nodes before the first media node, with their slashes
      Start = Index + 1;
      continue;
    }
    Start = Index + 1;
    PATH_NODE Parsed{Name, {}, Text};
    // A node cut before its closing parenthesis gets no arguments, so half a number is not taken
    // for a whole one. Testing Open first also keeps back() from an empty text.
    if (Open != std::string_view::npos && Text.back() == ')') {
      std::string_view Inside = Text.substr(Open + 1, Text.size() - Open - 2);
      size_t From = 0;
      while (true) {
        size_t Comma = Inside.find(',', From);
        // The part after the last comma runs to the end, and empty parts are kept, so each
        // argument holds its position. "()" gives one empty argument.
        Parsed.Arguments.push_back(Inside.substr(From, Comma == std::string_view::npos ? Comma : Comma - From));
        if (Comma == std::string_view::npos) {
          break;
        }
        From = Comma + 1;
      }
    }
    Media.push_back(std::move(Parsed));
  }
}

// Result.Differ and Result.NotReported decide the exit status of the program, so what is counted
// there, and what is not, is part of the contract. Handle results stay in the order of the report.
CHECK_RESULT CheckPartitions(const TESSALY_REPORT &Report, const std::vector<DISK> &Disks) {
  CHECK_RESULT Result;
  const bool Files = FileMode(Report);
  for (const DISK &Disk : Disks) {
    const std::string Attached = AttachedText(Disk);
    Result.Lines.push_back(Disk.Name + ": " + Disk.Summary + "; " + std::to_string(Disk.BlockSize) + "-byte blocks" +
                           (Attached.empty() ? "" : "; " + Attached));
    for (const std::string &Note : Disk.Notes) {
      Result.Lines.push_back(Disk.Name + ": note: " + Note);
    }
  }
  for (const std::string &Problem : Report.Problems) {
    Result.ReportProblems.push_back("report: " + Problem);
  }
  if (Report.Count != Report.Handles.size()) {
    Result.ReportProblems.push_back("report: Tessaly counts " + Hex(Report.Count) + " handles and reports " +
                                    Hex(Report.Handles.size()));
  }
  // A problem of the report as a whole counts as a difference, so the check fails even when each
  // handle that was read matches.
  for (const std::string &Line : Result.ReportProblems) {
    Result.Lines.push_back(Line);
    Result.Differ++;
  }

  // Each handle's candidates on every disk.
  const PARTITION_INDEX Index(Disks);
  const size_t HandleCount = Report.Handles.size();
  std::vector<HANDLE_NODES> Nodes(HandleCount);
  std::vector<CANDIDATES> Candidates(HandleCount);
  std::vector<size_t> DeviceOf(HandleCount);
  std::unordered_map<std::string_view, size_t> Devices;
  for (size_t Handle = 0; Handle < HandleCount; Handle++) {
    const HANDLE_REPORT &Reported = Report.Handles[Handle];
    SplitMediaNodes(Reported.Path, Nodes[Handle].Device, Nodes[Handle].Media);
    // A device seen before keeps its number, a new one gets the next, so the numbers run from 0
    // without gaps and can index DiskOf. They follow first appearance in the report, which later
    // breaks ties.
    DeviceOf[Handle] = Devices.emplace(Nodes[Handle].Device, Devices.size()).first->second;
    std::vector<PLACE> Path = Index.ByPath(Nodes[Handle]);
    std::vector<PLACE> Record = Index.ByRecord(Reported, false);
    // In a report file an MBR record found at exactly one place on all the disks counts as
    // evidence like a GUID. At several places it stays in Bytes alone and waits for the pairing
    // below.
    if (Files) {
      Candidates[Handle].Bytes = Index.ByRecord(Reported, true);
      if (Reported.RecordKind == "MBR") {
        Record = Candidates[Handle].Bytes.size() == 1 ? Candidates[Handle].Bytes : std::vector<PLACE>();
      }
    }
    bool RecordFirst = Reported.PathPartial;
    Candidates[Handle].First = RecordFirst ? Record : Path;
    Candidates[Handle].Then = RecordFirst ? Path : Record;
  }

  // Each device (the handles whose paths share what comes before the first
  // HD() or CDROM() node) is paired with the disk whose partitions most of
  // its handles name, each disk with one device: the pairs by that count,
  // most first, then in the order of the devices and the disks.
  std::unordered_map<uint64_t, size_t> Scores;
  for (size_t Handle = 0; Handle < HandleCount; Handle++) {
    // A handle adds at most one to a device's score for a disk, however many of its lists name
    // that disk.
    std::vector<int> Seen;
    for (const std::vector<PLACE> *List :
         {&Candidates[Handle].First, &Candidates[Handle].Then, &Candidates[Handle].Bytes}) {
      for (const PLACE &Place : *List) {
        if (std::find(Seen.begin(), Seen.end(), Place.first) == Seen.end()) {
          Seen.push_back(Place.first);
          // The device number fills the high 32 bits and the disk the low 32: device 1 and disk 2
          // make 0x0000000100000002. The loop that fills Pairs takes them apart again.
          Scores[static_cast<uint64_t>(DeviceOf[Handle]) << 32 | static_cast<uint32_t>(Place.first)]++;
        }
      }
    }
  }
  struct PAIR {
    size_t Score, Device;
    int Disk;
  };
  std::vector<PAIR> Pairs;
  for (const auto &Entry : Scores) {
    Pairs.push_back({Entry.second, static_cast<size_t>(Entry.first >> 32), static_cast<int>(Entry.first & 0xFFFFFFFF)});
  }
  // The map has no fixed order, so the comparison goes down to device and disk and leaves no ties;
  // the same input then gives the same pairs each time.
  std::sort(Pairs.begin(), Pairs.end(), [](const PAIR &A, const PAIR &B) {
    return A.Score != B.Score ? A.Score > B.Score : A.Device != B.Device ? A.Device < B.Device : A.Disk < B.Disk;
  });
  std::vector<int> DiskOf(Devices.size(), -1);
  std::vector<bool> DiskTaken(Disks.size(), false);
  for (const PAIR &Pair : Pairs) {
    // If device 0 names disk 1 three times, and device 1 names disk 1 twice and disk 0 once,
    // device 0 takes disk 1 and device 1 is left with disk 0. A device whose disks are all taken
    // stays at -1.
    if (DiskOf[Pair.Device] < 0 && !DiskTaken[Pair.Disk]) {
      DiskOf[Pair.Device] = Pair.Disk;
      DiskTaken[Pair.Disk] = true;
    }
  }

  std::vector<HANDLE_RESULT> &Results = Result.HandleResults;
  Results.resize(HandleCount);
  for (size_t Handle = 0; Handle < HandleCount; Handle++) {
    const HANDLE_REPORT &Reported = Report.Handles[Handle];
    HANDLE_RESULT &Match = Results[Handle];
    Match.Handle = Handle;
    const CANDIDATES &Found = Candidates[Handle];
    int Paired = DiskOf[DeviceOf[Handle]];
    // Two equal records on the device's own disk would still not tell which partition is meant, so
    // exactly one is asked for.
    const auto OnPaired = std::count_if(Found.Bytes.begin(), Found.Bytes.end(),
                                        [&](const PLACE &Place) { return Place.first == Paired; });
    // The choices go from strong to weak: a place on the device's own disk, a shared record found
    // once there, a place on another disk, and last an open choice between several.
    if (Paired >= 0 && Found.On(Paired) >= 0) {
      Match.Disk = Paired;
      Match.Partition = Found.On(Paired);
    } else if (Paired >= 0 && OnPaired == 1) {
      // Of the disks whose MBR holds the record, the device's own.
      Match.Disk = Paired;
      Match.Partition = std::find_if(Found.Bytes.begin(), Found.Bytes.end(), [&](const PLACE &Place) {
                          return Place.first == Paired;
                        })->second;
    } else if (Found.Any()) {
      // A handle that names a partition of another disk than its device's
      // read that disk (or the device holds two).
      for (const std::vector<PLACE> *List : {&Found.First, &Found.Then}) {
        for (const PLACE &Place : *List) {
          // Of several other disks the one given first wins, and On then prefers the First list's
          // place on it.
          if (Match.Disk < 0 || Place.first < Match.Disk) {
            Match.Disk = Place.first;
            Match.Partition = Found.On(Place.first);
          }
        }
      }
    } else if (Found.Bytes.size() > 1) {
      // Disk and Partition are left unset, so the handle is compared with nothing and claims no
      // partition.
      Match.Verdict = VERDICT::AMBIGUOUS;
      Match.Candidates = Found.Bytes;
    }
    // Added before the partition is looked at, so they also reach the line of a handle that has
    // none, and turn an otherwise perfect match into a difference.
    for (const std::string &Problem : Reported.Problems) {
      Match.Differences.push_back({"report", Problem});
    }
    if (Match.Partition < 0) {
      if (Match.Verdict != VERDICT::AMBIGUOUS) {
        // A report file may cover disks that were not given, so a handle on an unpaired device is
        // set apart there. In a decoded run, or on a paired device, finding no partition is a
        // fault of the handle.
        Match.Verdict = Files && Paired < 0 ? VERDICT::NO_DISK_GIVEN : VERDICT::UNMATCHED;
      }
      continue;
    }
    const PARTITION &Partition = Disks[Match.Disk].Partitions[Match.Partition];
    CompareRecord(Reported, Partition, Report.Form, Match.Differences);
    const PATH_NODE *Last = Nodes[Handle].Last();
    uint64_t CdBlocks = Partition.Kind == PARTITION_KIND::EL_TORITO_ENTRY ? Partition.Blocks : 0;
    if (!Reported.HasPath) {
      Match.Differences.push_back({"device path", "device path: none where the partition is " + NodeText(Partition.Node)});
    } else if (Reported.PathPartial) {
      ComparePartialPath(Nodes[Handle], Partition, Match.Differences);
    } else {
      CompareNode("the partition", Last, Partition.Node, Match.Differences, CdBlocks);
      // Logical partitions and those of an emulated disk sit under a second node, which is checked
      // as well; for the rest, the last node is the whole comparison.
      if (Partition.Kind == PARTITION_KIND::MBR_LOGICAL) {
        CompareNode("the extended partition", Nodes[Handle].Parent(), Partition.Parent, Match.Differences, 0);
      } else if (Partition.Parent.Kind == MEDIA_NODE::CD_ROM) {
        CompareNode("the El Torito entry", Nodes[Handle].Parent(), Partition.Parent, Match.Differences, 0);
      }
    }
  }

  // Swapping with an empty vector gives the memory back, which clear() need not do. The choices of
  // ambiguous handles have been copied into their results by now.
  std::vector<CANDIDATES>().swap(Candidates);

  // A partition is one handle's: of several that claim it, the one with the
  // fewest differences keeps it (the first of those in the report) and the
  // others are told so.
  std::unordered_map<uint64_t, size_t> Keeper;
  // Valid only for a result with a partition; both loops below skip the others first.
  auto PlaceKey = [](const HANDLE_RESULT &Match) {
    return static_cast<uint64_t>(Match.Disk) << 32 | static_cast<uint32_t>(Match.Partition);
  };
  for (size_t Handle = 0; Handle < HandleCount; Handle++) {
    if (Results[Handle].Partition < 0) {
      continue;
    }
    auto Known = Keeper.emplace(PlaceKey(Results[Handle]), Handle);
    // Strictly fewer, so a tie stays with the earlier handle: with 2, 0 and 0 differences, the
    // second of three handles keeps the partition.
    if (Results[Handle].Differences.size() < Results[Known.first->second].Differences.size()) {
      Known.first->second = Handle;
    }
  }
  // A separate pass, because the note adds a difference; given while the keepers are still being
  // chosen, it would change the counts they are chosen by.
  for (size_t Handle = 0; Handle < HandleCount; Handle++) {
    if (Results[Handle].Partition >= 0) {
      size_t Owner = Keeper[PlaceKey(Results[Handle])];
      if (Owner != Handle) {
        Results[Handle].Differences.push_back(
            {"also reported", "also reported by handle " + Hex(Report.Handles[Owner].Index)});
      }
    }
  }

  for (HANDLE_RESULT &Match : Results) {
    const HANDLE_REPORT &Reported = Report.Handles[Match.Handle];
    std::string Line = "handle " + Hex(Reported.Index) + ": ";
    Result.Handles++;
    std::string Details;
    // Each piece brings its own "; " so that it can follow other words. After a partition's name
    // the first separator is cut off with substr(2).
    for (const DIFFERENCE &Difference : Match.Differences) {
      Details += "; " + Difference.Text;
    }
    // A report file's line is followed by the whole path, which names the
    // node; the run's line names it itself, as it always has.
    const PATH_NODE *Last = Nodes[Match.Handle].Last();
    std::string Where = Files ? ""
                        : " (" + (Last != nullptr ? std::string(Last->Text)
                                  : Reported.HasPath ? "no HD() or CDROM() node"
                                                     : "no device path") +
                              ")";
    if (Match.Verdict == VERDICT::AMBIGUOUS) {
      Line += "its record is that of ";
      for (size_t Item = 0; Item < Match.Candidates.size(); Item++) {
        const PLACE &Place = Match.Candidates[Item];
        // Three choices read "that of A, of B and of C", two read "that of A and of B", each with
        // its disk's name.
        Line += (Item == 0 ? "" : Item + 1 == Match.Candidates.size() ? " and of " : ", of ") +
                Disks[Place.first].Partitions[Place.second].Name() + " of " + Disks[Place.first].Name;
      }
      Line += ", and its path tells none of them" + Where + Details;
      Result.Differ++;
    } else if (Match.Verdict == VERDICT::NO_DISK_GIVEN) {
      Line += "on no disk given" + Where + Details;
      // Kept out of Differ, so handles on disks that were not given do not make the check fail.
      Result.NoDiskGiven++;
    } else if (Match.Partition < 0) {
      Line += (Files ? "matches no partition of any disk given" : "matches no partition of any image") + Where +
              Details;
      Result.Differ++;
    } else {
      Line += Disks[Match.Disk].Partitions[Match.Partition].Name() + " of " + Disks[Match.Disk].Name + ": ";
      // Whether a handle matches can be settled only here, after the pass that adds the "also
      // reported" notes.
      if (Match.Differences.empty()) {
        Match.Verdict = VERDICT::MATCHES;
        Line += "matches";
        if (Reported.PathPartial) {
          Line += " (its device path is cut at 127 characters: compared as far as it goes)";
        }
      } else {
        Match.Verdict = VERDICT::DIFFERS;
        Result.Differ++;
        Line += Details.substr(2);
      }
    }
    // The index of the line about to be added, so it has to be taken before push_back.
    Match.Line = Result.Lines.size();
    Result.Lines.push_back(std::move(Line));
    if (Files && Match.Verdict != VERDICT::MATCHES) {
      // Built in place: the path may be long.
      std::string PathLine = "  device path: ";
      // One allocation serves the whole line: the 32 spare characters cover the 24 of the note
      // about the cut.
      PathLine.reserve(PathLine.size() + Reported.Path.size() + 32);
      if (Reported.HasPath) {
        PathLine += Reported.Path;
      } else {
        PathLine += "none";
      }
      PathLine += Reported.PathPartial ? " (cut at 127 characters)" : "";
      Result.Lines.push_back(std::move(PathLine));
    }
  }

  std::vector<std::vector<bool>> Claims(Disks.size());
  for (size_t Disk = 0; Disk < Disks.size(); Disk++) {
    Claims[Disk].resize(Disks[Disk].Partitions.size(), false);
  }
  // A handle that differs, or that lost its partition to another, still claims it: the firmware
  // did report the partition, so it must not be listed as missing too.
  for (const HANDLE_RESULT &Match : Results) {
    if (Match.Partition >= 0) {
      Claims[Match.Disk][Match.Partition] = true;
    }
  }
  for (int Disk = 0; Disk < static_cast<int>(Disks.size()); Disk++) {
    const std::vector<bool> &Claimed = Claims[Disk];
    for (int Number = 0; Number < static_cast<int>(Claimed.size()); Number++) {
      if (Claimed[Number]) {
        continue;
      }
      const PARTITION &Partition = Disks[Disk].Partitions[Number];
      std::string Line = Partition.Name() + " of " + Disks[Disk].Name + ": not reported";
      // A partition that UEFI's rules call invalid may be left out by the firmware, so it has its
      // own count and does not make the check fail.
      if (Partition.Invalid.empty()) {
        Result.NotReported++;
      } else {
        Line += " (invalid by UEFI's rules: " + Partition.Invalid + ")";
        Result.Invalid++;
      }
      // As with the handles, the line's index is its position before it is added.
      Result.Unreported.push_back({Disk, Number, !Partition.Invalid.empty(), Result.Lines.size()});
      Result.Lines.push_back(Line);
    }
  }
  // The number that differ includes the problems of the report itself, so it can be higher than
  // the number of handles.
  Result.Lines.push_back(std::to_string(Result.Handles) + " handles checked, " + std::to_string(Result.Differ) +
                         " differ, " + (Files ? std::to_string(Result.NoDiskGiven) + " on no disk given, " : "") +
                         std::to_string(Result.NotReported) + " not reported, " + std::to_string(Result.Invalid) +
                         " invalid by UEFI's rules");
  return Result;
}

// The switch has no default, so a compiler that checks enum switches can point out a verdict added
// later. The empty text is for a value outside the enum.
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

// NONE breaks out to the final return, so it and a value outside the enum both read "none".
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
