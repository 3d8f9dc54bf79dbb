/*
 * Gives each partcheck test its own directory with disk images to patch, and builds the report
 * text that is checked against them. SetUp has to run first, because the scripts, the images and
 * the logs all go into the directory it makes. Images are made or changed by bash scripts or by
 * writes at byte offsets, then parsed into a DISK, which has to be read again after a later patch.
 * The report helpers edit a UTF-8 transcript with CR LF line ends, so the conversions to a file's
 * bytes come last.
 */
#include "tests/partcheck/PartcheckTest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

// Derives the directory from the suite and test names, so tests do not share files. Calling it
// again within one test empties the directory for the next case.
void PartcheckTest::SetUp() {
  const ::testing::TestInfo *Info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string Name = std::string(Info->test_suite_name()) + "." + Info->name();
  // A parameterised test has slashes in its name, which would otherwise make nested directories.
  for (char &Character : Name) {
    Character = Character == '/' ? '_' : Character;
  }
  Directory = std::string(TESSALY_TEST_WORK_DIR) + "/" + Name;
  std::filesystem::remove_all(Directory);
  std::filesystem::create_directories(Directory);
}

// The ASSERT at the end returns from this function only: the test is marked as failed, but its
// caller goes on.
void PartcheckTest::Shell(const std::string &Script) const {
  std::string File = Path("make-disks.sh");
  {
    std::ofstream Out(File);
    Out << "set -e\nsource '" << TESSALY_SOURCE_DIR << "/rig/machine.sh'\ncd '" << Directory << "'\n"
        << Script << "\n";
  }
  std::string Command = "bash '" + File + "' >'" + Path("make-disks.log") + "' 2>&1";
  int Status = std::system(Command.c_str());
  ASSERT_EQ(Status, 0) << "the fixture's commands failed (see " << Path("make-disks.log") << "):\n" << Script;
}

void PartcheckTest::MakeSampleDisks() const {
  // The disks are made under a lock, in a directory named for the disk
  // makers' text, so that a change to them makes new ones.
  std::ifstream Makers(std::string(TESSALY_SOURCE_DIR) + "/rig/machine.sh");
  std::ostringstream Text;
  Text << Makers.rdbuf();
  std::string Shared = std::string(TESSALY_TEST_WORK_DIR) + "/sample-" + std::to_string(std::hash<std::string>()(Text.str()));
  std::filesystem::create_directories(Shared);
  // Descriptor 9 holds the lock until bash exits, so the copy is covered too and tests running in
  // parallel wait for whole images. The file "made" is touched last, so a run that failed halfway
  // leaves no mark and the next one makes the disks again.
  Shell("exec 9>'" + Shared + "/lock' && flock 9 && cd '" + Shared + "' && if [ ! -f made ]; then\n"
        "  e2e_gpt_disk gpt.img && e2e_mbr_disk mbr.img && e2e_cd cd.iso . && touch made\nfi\n"
        "cp gpt.img mbr.img cd.iso '" + Directory + "'");
}

DISK PartcheckTest::Read(const std::string &Name) const {
  DISK Disk;
  std::string Error;
  EXPECT_TRUE(ReadDiskTables(Path(Name), Disk, Error)) << Error;
  // The bare name, not the full path, is what the check's lines then show, as in "GPT entry 1 of
  // gpt.img".
  Disk.Name = Name;
  return Disk;
}

// A read past the end of the file leaves the remaining bytes zero, and the result still has Count
// bytes.
std::vector<uint8_t> ReadBytes(const std::string &Path, uint64_t Offset, uint64_t Count) {
  std::ifstream File(Path, std::ios::binary);
  File.seekg(static_cast<std::streamoff>(Offset));
  std::vector<uint8_t> Bytes(Count);
  File.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Count));
  return Bytes;
}

void WriteBytes(const std::string &Path, uint64_t Offset, const std::vector<uint8_t> &Bytes) {
  // Opening for both reading and writing keeps the rest of the image; with out alone the file
  // would be truncated. The file must already exist.
  std::fstream File(Path, std::ios::binary | std::ios::in | std::ios::out);
  File.seekp(static_cast<std::streamoff>(Offset));
  File.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// Stores the value little-endian, as GPT and MBR fields are: 0x7E55A1E0 becomes E0 A1 55 7E.
void Write32(const std::string &Path, uint64_t Offset, uint32_t Value) {
  std::vector<uint8_t> Bytes(4);
  for (int Index = 0; Index < 4; Index++) {
    Bytes[Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
  WriteBytes(Path, Offset, Bytes);
}

void Write64(const std::string &Path, uint64_t Offset, uint64_t Value) {
  Write32(Path, Offset, static_cast<uint32_t>(Value));
  Write32(Path, Offset + 4, static_cast<uint32_t>(Value >> 32));
}

uint32_t Read32At(const std::string &Path, uint64_t Offset) {
  std::vector<uint8_t> Bytes = ReadBytes(Path, Offset, 4);
  return static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
         static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24;
}

// For Lba 1 and 512-byte blocks the header is at byte 512, and 128 entries of 128 bytes make an
// array of 16384 bytes. Only the header at Lba is updated, not the disk's other copy.
void RefreshGptCrcs(const std::string &Path, uint64_t Lba, uint32_t BlockSize) {
  uint64_t Header = Lba * BlockSize;
  uint64_t EntryLba = Read32At(Path, Header + 72) | static_cast<uint64_t>(Read32At(Path, Header + 76)) << 32;
  uint64_t ArrayBytes = static_cast<uint64_t>(Read32At(Path, Header + 80)) * Read32At(Path, Header + 84);
  std::vector<uint8_t> Array = ReadBytes(Path, EntryLba * BlockSize, ArrayBytes);
  // The array's CRC lies inside the header, so it has to be written before the header's own CRC is
  // computed.
  Write32(Path, Header + 88, Crc32(Array.data(), Array.size()));
  uint32_t HeaderSize = Read32At(Path, Header + 12);
  // The header's CRC is defined over the header with this field zero.
  Write32(Path, Header + 16, 0);
  std::vector<uint8_t> Bytes = ReadBytes(Path, Header, HeaderSize);
  Write32(Path, Header + 16, Crc32(Bytes.data(), Bytes.size()));
}

// The pointer is into Disk.Partitions, so it lasts only while that vector is neither changed nor
// destroyed.
const PARTITION *FindPartition(const DISK &Disk, const std::string &Name) {
  for (const PARTITION &Partition : Disk.Partitions) {
    if (Partition.Name() == Name) {
      return &Partition;
    }
  }
  return nullptr;
}

std::string NodeText(const MEDIA_NODE &Node) {
  if (Node.Kind == MEDIA_NODE::CD_ROM) {
    return "CDROM(" + Node.Number + "," + Node.Start + "," + Node.Size + ")";
  }
  if (Node.Kind == MEDIA_NODE::NONE) {
    return "";
  }
  return "HD(" + Node.Number + "," + Node.Format + "," + Node.Signature + "," + Node.Start + "," + Node.Size + ")";
}

std::string FieldText(const PARTITION &Partition, const std::string &Name) {
  for (const RECORD_FIELD &Field : Partition.Fields) {
    if (Field.Name == Name) {
      return Field.Text;
    }
  }
  // A missing field gives a text that names it, so a failed comparison shows the cause.
  return "(no field " + Name + ")";
}

std::string ReadSource(const std::string &Path) {
  std::ifstream File(std::string(TESSALY_SOURCE_DIR) + "/" + Path, std::ios::binary);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

std::string GoldenTranscript() { return ReadSource("tests/partcheck/sample-cut-paths.txt"); }

std::map<uint64_t, std::string> SamplePaths() {
  return {{0, SATA + "HD(1,GPT,7E55A1E0-0000-4000-8000-000000000011,0x800,0x800)"},
          {1, SATA + "HD(2,GPT,7E55A1E0-0000-4000-8000-000000000012,0x1000,0x800)"},
          {2, SATA + "HD(3,GPT,7E55A1E0-0000-4000-8000-000000000013,0x1800,0x800)"},
          {3, SATA + "HD(4,GPT,7E55A1E0-0000-4000-8000-000000000014,0x2000,0x1000)"},
          {4, NVME + "HD(1,MBR,0x7E55A1E0,0x800,0x800)"},
          {5, NVME + "HD(2,MBR,0x7E55A1E0,0x1000,0x400)"},
          {6, EXTENDED.substr(0, EXTENDED.size() - 1)},
          {7, EXTENDED + "HD(1,MBR,0x00000000,0x2000,0x400)"},
          {8, EXTENDED + "HD(2,MBR,0x00000000,0x2C00,0x800)"},
          {9, "PciRoot(0x0)/Pci(0x2,0x0)/USB(0x0,0x0)/CDROM(0x0,0x22,0x200)"}};
}

void ReplaceInHandle(std::string &Transcript, uint64_t Index, const std::string &From, const std::string &To) {
  std::ostringstream Marker;
  // The line end is part of the marker, so index 0x1 does not also find 0x10.
  Marker << "Tessaly: HandleIndex = 0x" << std::uppercase << std::hex << Index << "\r\n";
  size_t Start = Transcript.find(Marker.str());
  ASSERT_NE(Start, std::string::npos) << Marker.str();
  size_t At = Transcript.find(From, Start);
  size_t Next = Transcript.find("Tessaly: HandleIndex", Start + Marker.str().size());
  // For the last handle Next is npos, the largest size_t, so the comparison still holds. A From
  // found only in a later handle fails here instead of changing that one.
  ASSERT_TRUE(At != std::string::npos && At < Next) << "no " << From << " in handle " << Index;
  Transcript.replace(At, From.size(), To);
}

// The handle must be present: substr throws when Start is npos. The last handle's block runs to
// the end of the transcript.
std::string HandleBlock(const std::string &Transcript, uint64_t Index) {
  std::ostringstream Marker;
  Marker << "Tessaly: HandleIndex = 0x" << std::uppercase << std::hex << Index << "\r\n";
  size_t Start = Transcript.find(Marker.str());
  size_t Next = Transcript.find("Tessaly: HandleIndex", Start + 1);
  return Transcript.substr(Start, Next == std::string::npos ? std::string::npos : Next - Start);
}

// Decodes sequences of one to three bytes: CE A9 gives 0x0E << 6 | 0x29 = 0x3A9. A lone surrogate
// written as three bytes comes through as its own unit.
std::vector<uint16_t> Ucs2(const std::string &Text) {
  std::vector<uint16_t> Units;
  for (size_t Index = 0; Index < Text.size();) {
    unsigned char Byte = static_cast<unsigned char>(Text[Index]);
    size_t Length = Byte < 0x80 ? 1 : (Byte & 0xE0) == 0xC0 ? 2 : 3;
    uint32_t Unit = Length == 1 ? Byte : Length == 2 ? Byte & 0x1F : Byte & 0x0F;
    for (size_t Next = 1; Next < Length; Next++) {
      Unit = Unit << 6 | (static_cast<unsigned char>(Text[Index + Next]) & 0x3F);
    }
    Units.push_back(static_cast<uint16_t>(Unit));
    Index += Length;
  }
  return Units;
}

std::string Ucs2File(const std::string &Text) {
  // The little-endian byte order mark; each unit then follows low byte first.
  std::string Bytes = "\xFF\xFE";
  for (uint16_t Unit : Ucs2(Text)) {
    Bytes += static_cast<char>(Unit & 0xFF);
    Bytes += static_cast<char>(Unit >> 8);
  }
  return Bytes;
}

std::string LowBytesFile(const std::string &Text) {
  std::string Bytes;
  for (uint16_t Unit : Ucs2(Text)) {
    // Dropping the high byte loses information: 0x3A9 becomes A9.
    Bytes += static_cast<char>(Unit & 0xFF);
  }
  return Bytes;
}

std::string WholePaths(std::string Transcript, const std::map<uint64_t, std::string> &Paths) {
  for (const auto &[Index, Whole] : Paths) {
    std::string Line = "Tessaly: DevicePath is " + Whole;
    // A line that fits in 127 units with its CR LF was never cut. Handle 0's line has 129, so its
    // cut form lacks the final "0)".
    if (Line.size() + 2 <= 127) {
      continue;
    }
    size_t At = Transcript.find(Line.substr(0, 127));
    if (At == std::string::npos) {
      At = Transcript.find(Line.substr(0, 126) + "\r");
    }
    // The record begins at this tab, so the replacement covers the cut path and whatever is left
    // of its line end.
    size_t Record = Transcript.find("\tRevision", At);
    Transcript.replace(At, Record - At, Line + "\r\n");
  }
  return Transcript;
}
