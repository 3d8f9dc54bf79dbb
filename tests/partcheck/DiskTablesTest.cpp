// The table reader against tables written by sgdisk, sfdisk, fdisk and
// xorriso: what each test expects is what it told the tool to write, and
// each damaged table is a good one with bytes changed on purpose.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "tests/partcheck/PartcheckTest.h"

namespace {

constexpr const char *ESP = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
constexpr const char *LINUX_DATA = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
constexpr const char *BASIC_DATA = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// An MBR disk like the sample machine's, with every start given.
constexpr const char *MBR_DISK = R"(truncate -s 8M mbr.img
sfdisk --quiet --no-reread --no-tell-kernel mbr.img <<EOF
label: dos
label-id: 0x0BADCAFE
unit: sectors

mbr.img1 : start=2048, size=2048, type=83, bootable
mbr.img2 : start=4096, size=1024, type=ef
mbr.img3 : start=6144, size=8192, type=5
mbr.img5 : start=8192, size=1024, type=83
mbr.img6 : start=11264, size=2048, type=7
EOF)";

class DiskTables : public PartcheckTest {};

TEST_F(DiskTables, GptWrittenBySgdisk) {
  MakeSampleDisks();
  DISK Disk = Read("gpt.img");
  EXPECT_EQ(Disk.Kind, TABLE_KIND::GPT);
  EXPECT_EQ(Disk.BlockSize, 512u);
  EXPECT_EQ(Disk.Summary, "GPT, primary header at LBA 0x1, 128 entries of 128 bytes, 4 partitions");
  EXPECT_TRUE(Disk.Notes.empty());
  struct {
    const char *Name, *Type, *Unique, *Start, *End, *Attributes, *Label, *Node;
    bool System;
  } const EXPECTED[] = {
      {"GPT entry 1", ESP, "7E55A1E0-0000-4000-8000-000000000011", "0x800", "0xFFF", "0x0", "EFI system partition",
       "HD(1,GPT,7E55A1E0-0000-4000-8000-000000000011,0x800,0x800)", true},
      {"GPT entry 2", LINUX_DATA, "7E55A1E0-0000-4000-8000-000000000012", "0x1000", "0x17FF", "0x0",
       "Tessaly name fills 36 chars \u03A9\u03BC\u03AD\u03B3\u03B1!!!",
       "HD(2,GPT,7E55A1E0-0000-4000-8000-000000000012,0x1000,0x800)", false},
      {"GPT entry 3", LINUX_DATA, "7E55A1E0-0000-4000-8000-000000000013", "0x1800", "0x1FFF", "0x0", "",
       "HD(3,GPT,7E55A1E0-0000-4000-8000-000000000013,0x1800,0x800)", false},
      {"GPT entry 4", BASIC_DATA, "7E55A1E0-0000-4000-8000-000000000014", "0x2000", "0x2FFF", "0x8000000000000001",
       "Basic data, bits 63 and 0", "HD(4,GPT,7E55A1E0-0000-4000-8000-000000000014,0x2000,0x1000)", false},
  };
  ASSERT_EQ(Disk.Partitions.size(), 4u);
  for (size_t Index = 0; Index < 4; Index++) {
    const PARTITION &Partition = Disk.Partitions[Index];
    const auto &Expected = EXPECTED[Index];
    SCOPED_TRACE(Expected.Name);
    EXPECT_EQ(Partition.Name(), Expected.Name);
    EXPECT_EQ(Partition.RecordType, 2u);
    EXPECT_EQ(Partition.System, Expected.System);
    EXPECT_EQ(FieldText(Partition, "PartitionTypeGUID"), Expected.Type);
    EXPECT_EQ(FieldText(Partition, "UniquePartitionGUID"), Expected.Unique);
    EXPECT_EQ(FieldText(Partition, "StartingLBA"), Expected.Start);
    EXPECT_EQ(FieldText(Partition, "EndingLBA"), Expected.End);
    EXPECT_EQ(FieldText(Partition, "Attributes"), Expected.Attributes);
    EXPECT_EQ(FieldText(Partition, "PartitionName"), Expected.Label);
    EXPECT_EQ(NodeText(Partition.Node), Expected.Node);
    EXPECT_EQ(Partition.Invalid, "");
  }
}

TEST_F(DiskTables, MbrWithLogicalPartitionsWrittenBySfdisk) {
  Shell(MBR_DISK);
  DISK Disk = Read("mbr.img");
  EXPECT_EQ(Disk.Kind, TABLE_KIND::MBR);
  EXPECT_EQ(Disk.MbrSignature, "0x0BADCAFE");
  EXPECT_TRUE(Disk.Notes.empty());
  struct {
    const char *Name;
    uint64_t Start, Blocks;
    const char *Boot, *Type, *Size, *Node, *Parent;
    bool System;
  } const EXPECTED[] = {
      {"MBR primary 1", 2048, 2048, "0x80", "0x83", "0x00000800", "HD(1,MBR,0x0BADCAFE,0x800,0x800)", "", false},
      {"MBR primary 2", 4096, 1024, "0x0", "0xEF", "0x00000400", "HD(2,MBR,0x0BADCAFE,0x1000,0x400)", "", true},
      {"MBR primary 3", 6144, 8192, "0x0", "0x5", "0x00002000", "HD(3,MBR,0x0BADCAFE,0x1800,0x2000)", "", false},
      {"MBR logical 5", 8192, 1024, "0x0", "0x83", "0x00000400", "HD(1,MBR,0x00000000,0x2000,0x400)",
       "HD(3,MBR,0x0BADCAFE,0x1800,0x2000)", false},
      {"MBR logical 6", 11264, 2048, "0x0", "0x7", "0x00000800", "HD(2,MBR,0x00000000,0x2C00,0x800)",
       "HD(3,MBR,0x0BADCAFE,0x1800,0x2000)", false},
  };
  ASSERT_EQ(Disk.Partitions.size(), 5u);
  for (size_t Index = 0; Index < 5; Index++) {
    const PARTITION &Partition = Disk.Partitions[Index];
    const auto &Expected = EXPECTED[Index];
    SCOPED_TRACE(Expected.Name);
    EXPECT_EQ(Partition.Name(), Expected.Name);
    EXPECT_EQ(Partition.Start, Expected.Start);
    EXPECT_EQ(Partition.Blocks, Expected.Blocks);
    EXPECT_EQ(Partition.System, Expected.System);
    EXPECT_EQ(FieldText(Partition, "BootIndicator"), Expected.Boot);
    EXPECT_EQ(FieldText(Partition, "OSIndicator"), Expected.Type);
    EXPECT_EQ(FieldText(Partition, "SizeInLBA"), Expected.Size);
    EXPECT_EQ(NodeText(Partition.Node), Expected.Node);
    EXPECT_EQ(NodeText(Partition.Parent), Expected.Parent);
    EXPECT_EQ(Partition.Invalid, "");
  }
  // A logical partition's record is its EBR's first record: StartingLBA is
  // relative to that EBR, which lies before the partition in the extended one.
  for (const char *Name : {"MBR logical 5", "MBR logical 6"}) {
    const PARTITION *Logical = FindPartition(Disk, Name);
    ASSERT_NE(Logical, nullptr);
    uint64_t Relative = std::stoull(FieldText(*Logical, "StartingLBA"), nullptr, 16);
    ASSERT_LE(Relative, Logical->Start - 6144);
    uint64_t Ebr = Logical->Start - Relative;
    std::vector<uint8_t> Record = ReadBytes(Path("mbr.img"), Ebr * 512 + 446, 16);
    EXPECT_EQ(Read32At(Path("mbr.img"), Ebr * 512 + 446 + 8), Relative) << Name;
    EXPECT_EQ(Record[4], Name[12] == '5' ? 0x83 : 0x07) << Name;
  }
}

TEST_F(DiskTables, ElToritoCataloguesWrittenByXorriso) {
  Shell(R"(mkdir -p root && mkfs.vfat -C root/efiboot.img 256 >/dev/null
head -c 4096 /dev/urandom >root/bios.bin
xorriso -as mkisofs -quiet -o one.iso -e efiboot.img -no-emul-boot root
xorriso -as mkisofs -quiet -o two.iso -b bios.bin -no-emul-boot -boot-load-size 4 \
  -eltorito-alt-boot -e efiboot.img -no-emul-boot root)");
  std::vector<uint8_t> Efi = ReadBytes(Path("root/efiboot.img"), 0, 256 * 1024);
  std::vector<uint8_t> Bios = ReadBytes(Path("root/bios.bin"), 0, 4096);
  struct {
    const char *Image;
    size_t Entries;
  } const CASES[] = {{"one.iso", 1}, {"two.iso", 2}};
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Image);
    DISK Disk = Read(Case.Image);
    EXPECT_EQ(Disk.Kind, TABLE_KIND::EL_TORITO);
    EXPECT_EQ(Disk.BlockSize, 2048u);
    EXPECT_TRUE(Disk.Notes.empty());
    ASSERT_EQ(Disk.Partitions.size(), Case.Entries);
    for (const PARTITION &Partition : Disk.Partitions) {
      bool IsEfi = Partition.Number + 1 == Case.Entries;
      SCOPED_TRACE(Partition.Name());
      EXPECT_EQ(Partition.Name(), "El Torito entry " + std::to_string(Partition.Number));
      EXPECT_EQ(Partition.RecordType, 0u);
      EXPECT_FALSE(Partition.System);
      // The node's size is the catalogue's count of 512-byte sectors; the
      // entry's start holds the image the tool was given.
      EXPECT_EQ(Partition.Node.Size, IsEfi ? "0x200" : "0x4");
      const std::vector<uint8_t> &Image = IsEfi ? Efi : Bios;
      EXPECT_EQ(ReadBytes(Path(Case.Image), Partition.Start * 2048, Image.size()), Image);
      EXPECT_EQ(Partition.Invalid, "");
    }
  }
}

TEST_F(DiskTables, GptWithFourKibibyteBlocksWrittenByFdisk) {
  Shell(R"(truncate -s 16M g4k.img
printf 'g\nn\n1\n256\n+2M\nt\n1\nn\n2\n768\n+1M\nw\n' | fdisk -b 4096 g4k.img)");
  DISK Disk = Read("g4k.img");
  EXPECT_EQ(Disk.Kind, TABLE_KIND::GPT);
  EXPECT_EQ(Disk.BlockSize, 4096u);
  EXPECT_EQ(Disk.BlockCount, 4096u);
  ASSERT_EQ(Disk.Partitions.size(), 2u);
  EXPECT_EQ(FieldText(Disk.Partitions[0], "StartingLBA"), "0x100");
  EXPECT_EQ(FieldText(Disk.Partitions[0], "EndingLBA"), "0x2FF");
  EXPECT_TRUE(Disk.Partitions[0].System);
  EXPECT_EQ(Disk.Partitions[1].Node.Start, "0x300");
  EXPECT_EQ(Disk.Partitions[1].Node.Size, "0x100");
  EXPECT_TRUE(Disk.Notes.empty());
}

// The primary header or its entries fail a check: the backup is used, and
// the note says what failed.
TEST_F(DiskTables, CorruptPrimaryGptFallsBackToTheBackup) {
  struct {
    const char *Name;
    uint64_t Offset;
    const char *Note;
  } const CASES[] = {
      {"header CRC32", 512 + 16, "its header CRC32 fails"},
      {"signature", 512, "no \"EFI PART\" signature"},
      {"entry array", 1024 + 56, "its entry array's CRC32 fails"},
      {"MyLBA", 512 + 24, "its header CRC32 fails"},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    MakeSampleDisks();
    std::vector<uint8_t> Byte = ReadBytes(Path("gpt.img"), Case.Offset, 1);
    Byte[0] ^= 0x5A;
    WriteBytes(Path("gpt.img"), Case.Offset, Byte);
    DISK Disk = Read("gpt.img");
    EXPECT_EQ(Disk.Kind, TABLE_KIND::GPT);
    EXPECT_EQ(Disk.Summary, "GPT, backup header at LBA 0x3FFF, 128 entries of 128 bytes, 4 partitions");
    ASSERT_EQ(Disk.Notes.size(), 1u);
    EXPECT_NE(Disk.Notes[0].find("the primary GPT header fails UEFI's checks: "), std::string::npos);
    EXPECT_NE(Disk.Notes[0].find(Case.Note), std::string::npos) << Disk.Notes[0];
    EXPECT_NE(Disk.Notes[0].find("the backup header at LBA 0x3FFF is used"), std::string::npos);
    ASSERT_EQ(Disk.Partitions.size(), 4u);
    EXPECT_EQ(FieldText(Disk.Partitions[3], "PartitionName"), "Basic data, bits 63 and 0");
  }
  // With the backup broken as well, there is no table.
  std::vector<uint8_t> Zero(8, 0);
  WriteBytes(Path("gpt.img"), 0x3FFFull * 512, Zero);
  DISK Disk = Read("gpt.img");
  EXPECT_EQ(Disk.Kind, TABLE_KIND::NONE);
  EXPECT_TRUE(Disk.Partitions.empty());
  ASSERT_EQ(Disk.Notes.size(), 2u);
  EXPECT_NE(Disk.Notes[1].find("the backup GPT header at LBA 0x3FFF fails them too"), std::string::npos);
}

// Entries that UEFI's rules make invalid: each case changes one entry of the
// sample disk and keeps both CRCs right.
TEST_F(DiskTables, InvalidGptEntriesSayWhy) {
  const uint64_t ENTRY = 1024;
  struct {
    const char *Name;
    uint64_t Offset, Value;
    std::vector<std::pair<const char *, const char *>> Invalid;
    std::vector<std::pair<const char *, const char *>> NodeSize;  // where it is not the entry's own
  } const CASES[] = {
      {"overlap", ENTRY + 128 + 32, 0xF00,
       {{"GPT entry 1", "it overlaps GPT entry 2"}, {"GPT entry 2", "it overlaps GPT entry 1"}},
       {}},
      {"past the usable LBAs", ENTRY + 3 * 128 + 40, 0x3FF0,
       {{"GPT entry 4", "it lies outside the usable LBAs 0x22 to 0x3FDE"}}, {}},
      {"before the usable LBAs", ENTRY + 32, 0x10, {{"GPT entry 1", "it lies outside the usable LBAs 0x22 to 0x3FDE"}},
       {}},
      {"ends before it starts", ENTRY + 2 * 128 + 40, 0x1000,
       {{"GPT entry 3", "it ends (LBA 0x1000) before it starts (LBA 0x1800)"}},
       {{"GPT entry 3", "0x0"}}},
      // Start + Blocks is 2^64 here: the overlaps with every later entry
      // must still be seen.
      {"ends at LBA 2^64 - 1", ENTRY + 40, UINT64_MAX,
       {{"GPT entry 1", "it lies outside the usable LBAs 0x22 to 0x3FDE"},
        {"GPT entry 2", "it overlaps GPT entry 1"},
        {"GPT entry 3", "it overlaps GPT entry 1"},
        {"GPT entry 4", "it overlaps GPT entry 1"}},
       {{"GPT entry 1", "0xFFFFFFFFFFFFF800"}}},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    MakeSampleDisks();
    Write64(Path("gpt.img"), Case.Offset, Case.Value);
    RefreshGptCrcs(Path("gpt.img"), 1);
    DISK Disk = Read("gpt.img");
    EXPECT_TRUE(Disk.Notes.empty());
    ASSERT_EQ(Disk.Partitions.size(), 4u);
    for (const PARTITION &Partition : Disk.Partitions) {
      std::string Expected;
      for (const auto &[Name, Why] : Case.Invalid) {
        Expected = Partition.Name() == Name ? Why : Expected;
      }
      EXPECT_EQ(Partition.Invalid, Expected) << Partition.Name();
      std::string Size = Hex(std::stoull(FieldText(Partition, "EndingLBA"), nullptr, 16) - Partition.Start + 1);
      for (const auto &[Name, Text] : Case.NodeSize) {
        Size = Partition.Name() == Name ? Text : Size;
      }
      EXPECT_EQ(Partition.Node.Size, Size) << Partition.Name();
    }
  }
}

// A header whose entry array cannot lie on the disk fails, and the backup
// is used; an entry size that is not 128 x 2^n makes the header invalid.
TEST_F(DiskTables, AbsurdGptEntryArrayFailsTheHeader) {
  struct {
    const char *Name;
    uint32_t Count, Size;
    const char *Note;
  } const CASES[] = {
      {"count", 0xFFFFFFFF, 128, "its entry array at LBA 0x2 runs past the end of the image"},
      {"size", 128, 0x80000000, "its entry array at LBA 0x2 runs past the end of the image"},
      {"size not 128 x 2^n", 128, 100, "its SizeOfPartitionEntry 0x64 is not 128 x 2^n"},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    MakeSampleDisks();
    Write32(Path("gpt.img"), 512 + 80, Case.Count);
    Write32(Path("gpt.img"), 512 + 84, Case.Size);
    Write32(Path("gpt.img"), 512 + 16, 0);
    std::vector<uint8_t> Header = ReadBytes(Path("gpt.img"), 512, 92);
    Write32(Path("gpt.img"), 512 + 16, Crc32(Header.data(), Header.size()));
    DISK Disk = Read("gpt.img");
    ASSERT_EQ(Disk.Notes.size(), 1u);
    EXPECT_NE(Disk.Notes[0].find(Case.Note), std::string::npos) << Disk.Notes[0];
    EXPECT_NE(Disk.Notes[0].find("the backup header at LBA 0x3FFF is used"), std::string::npos) << Disk.Notes[0];
    EXPECT_EQ(Disk.Partitions.size(), 4u);
  }
}

// A GPT disk of Sectors 512-byte sectors written here (sgdisk takes minutes
// over a large table): a protective MBR, a primary header at LBA 1 with
// EntryCount entries at LBA 2 and no backup; entry N (from 0) covers
// Extents[N], first and last LBA, with the unique GUID N + 1.
void WriteLargeGpt(const std::string &File, uint64_t Sectors, uint32_t EntryCount,
                   const std::vector<std::pair<uint64_t, uint64_t>> &Extents) {
  const uint64_t FirstUsable = 2 + (uint64_t{EntryCount} * 128 + 511) / 512;
  std::filesystem::resize_file(File, Sectors * 512);
  WriteBytes(File, 446 + 4, {0xEE});
  Write32(File, 446 + 8, 1);
  Write32(File, 446 + 12, static_cast<uint32_t>(Sectors - 1));
  WriteBytes(File, 510, {0x55, 0xAA});
  WriteBytes(File, 512, {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T', 0, 0, 1, 0, 92});
  Write64(File, 512 + 24, 1);
  Write64(File, 512 + 32, Sectors - 1);
  Write64(File, 512 + 40, FirstUsable);
  Write64(File, 512 + 48, Sectors - 2);
  Write64(File, 512 + 72, 2);
  Write32(File, 512 + 80, EntryCount);
  Write32(File, 512 + 84, 128);
  static constexpr uint8_t LINUX_DATA_BYTES[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                                   0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
  std::vector<uint8_t> Array(Extents.size() * 128, 0);
  for (size_t Entry = 0; Entry < Extents.size(); Entry++) {
    uint8_t *At = Array.data() + Entry * 128;
    std::copy(std::begin(LINUX_DATA_BYTES), std::end(LINUX_DATA_BYTES), At);
    for (int Byte = 0; Byte < 8; Byte++) {
      At[16 + Byte] = static_cast<uint8_t>((Entry + 1) >> (8 * Byte));
      At[32 + Byte] = static_cast<uint8_t>(Extents[Entry].first >> (8 * Byte));
      At[40 + Byte] = static_cast<uint8_t>(Extents[Entry].second >> (8 * Byte));
    }
  }
  WriteBytes(File, 1024, Array);
  RefreshGptCrcs(File, 1);
}

// An entry array larger than the cap is read as entries only up to it, but
// its CRC32 covers all of it: a byte changed past the cap fails the header.
TEST_F(DiskTables, EntryArrayPastTheCapHasItsWholeCrcChecked) {
  Shell(": >big.img");
  const uint64_t FIRST = 2 + 40000 * 128 / 512;
  WriteLargeGpt(Path("big.img"), 49152, 40000, {{FIRST, FIRST + 2047}, {FIRST + 2048, FIRST + 4095}});
  DISK Disk = Read("big.img");
  EXPECT_EQ(Disk.Summary, "GPT, primary header at LBA 0x1, 40000 entries of 128 bytes, 2 partitions");
  ASSERT_EQ(Disk.Notes.size(), 1u);
  EXPECT_EQ(Disk.Notes[0], "the GPT header is read with a cap: it claims 0x9C40 entries of 0x80 bytes (0x4E2000 "
                           "bytes); only the first 0x8000 are read as entries");
  // Entry 39,999's last byte: past the cap, and the header has no backup.
  WriteBytes(Path("big.img"), 1024 + 39999ull * 128 - 1, {0x5A});
  Disk = Read("big.img");
  ASSERT_EQ(Disk.Notes.size(), 2u);
  EXPECT_NE(Disk.Notes[0].find("the primary GPT header fails UEFI's checks: its entry array's CRC32 fails"),
            std::string::npos)
      << Disk.Notes[0];
  EXPECT_TRUE(Disk.Partitions.empty());
}

// All 32,768 entries in use, a block each and in reverse order on the disk,
// with two pairs overlapping far apart in the array: exactly those four are
// invalid, each naming the other of its pair.
TEST_F(DiskTables, FullGptFindsEachOverlap) {
  const uint32_t ENTRIES = 32768;
  const uint64_t FIRST = 2 + ENTRIES * 128 / 512;
  std::vector<std::pair<uint64_t, uint64_t>> Extents;
  for (uint32_t Entry = 0; Entry < ENTRIES; Entry++) {
    uint64_t Lba = FIRST + ENTRIES - 1 - Entry;
    Extents.push_back({Lba, Lba});
  }
  Extents[20000] = Extents[30000];                        // the same block
  Extents[5].second = Extents[5].first + 1;               // into entry 4's block
  Shell(": >full.img");
  WriteLargeGpt(Path("full.img"), FIRST + ENTRIES + 64, ENTRIES, Extents);
  DISK Disk = Read("full.img");
  EXPECT_TRUE(Disk.Notes.empty());
  ASSERT_EQ(Disk.Partitions.size(), ENTRIES);
  std::map<std::string, std::string> Invalid;
  for (const PARTITION &Partition : Disk.Partitions) {
    if (!Partition.Invalid.empty()) {
      Invalid[Partition.Name()] = Partition.Invalid;
    }
  }
  std::map<std::string, std::string> Expected = {{"GPT entry 20001", "it overlaps GPT entry 30001"},
                                                 {"GPT entry 30001", "it overlaps GPT entry 20001"},
                                                 {"GPT entry 5", "it overlaps GPT entry 6"},
                                                 {"GPT entry 6", "it overlaps GPT entry 5"}};
  EXPECT_EQ(Invalid, Expected);
}

// The extended boot records loop or lead off the disk: the chain stops there
// with a note, and what came before it stays.
TEST_F(DiskTables, BrokenEbrChainsStop) {
  struct {
    const char *Name;
    uint32_t Link;  // the first EBR's link, relative to the extended partition
    const char *Note;
    size_t Logical;
  } const CASES[] = {
      {"loop to itself", 0, "the EBR chain in MBR primary 3 loops back to LBA 0x1800; reading stops there", 1},
      {"outside the extended partition", 0x2000, "links to LBA 0x3800, outside MBR primary 3", 1},
      {"no EBR signature", 0x100, "the EBR at LBA 0x1900 in MBR primary 3 has no 0x55AA signature", 1},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    Shell(MBR_DISK);
    Write32(Path("mbr.img"), 6144 * 512 + 446 + 16 + 8, Case.Link);
    DISK Disk = Read("mbr.img");
    ASSERT_EQ(Disk.Notes.size(), 1u);
    EXPECT_NE(Disk.Notes[0].find(Case.Note), std::string::npos) << Disk.Notes[0];
    EXPECT_EQ(Disk.Partitions.size(), 3 + Case.Logical);
  }
  // A loop two records long.
  Shell(MBR_DISK);
  uint32_t Second = Read32At(Path("mbr.img"), 6144 * 512 + 446 + 16 + 8);
  Write32(Path("mbr.img"), (6144 + Second) * 512 + 446 + 16 + 8, 0);
  Write32(Path("mbr.img"), (6144 + Second) * 512 + 446 + 16 + 12, 1);
  Write32(Path("mbr.img"), (6144 + Second) * 512 + 446 + 16 + 4, 0x05);
  DISK Disk = Read("mbr.img");
  ASSERT_EQ(Disk.Notes.size(), 1u);
  EXPECT_NE(Disk.Notes[0].find("loops back to LBA 0x1800"), std::string::npos) << Disk.Notes[0];
  EXPECT_EQ(Disk.Partitions.size(), 5u);
}

// UEFI's test of a legacy MBR fails as a whole: every partition is invalid.
TEST_F(DiskTables, InvalidMbrMakesEveryPartitionInvalid) {
  struct {
    const char *Name;
    uint64_t Offset;
    uint32_t Value;
    const char *Why;
  } const CASES[] = {
      {"overlap", 446 + 16 + 8, 3000, "the MBR is not valid: MBR primary 2 overlaps MBR primary 1"},
      {"past the disk", 446 + 12, 0x10000, "the MBR is not valid: MBR primary 1 runs past the end of the disk (LBA 0x4000)"},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    Shell(MBR_DISK);
    Write32(Path("mbr.img"), Case.Offset, Case.Value);
    DISK Disk = Read("mbr.img");
    ASSERT_EQ(Disk.Partitions.size(), 3u);
    for (const PARTITION &Partition : Disk.Partitions) {
      EXPECT_EQ(Partition.Invalid, Case.Why) << Partition.Name();
    }
  }
}

// Images cut short anywhere: a clear summary or note, never a read past the
// end or a hang.
TEST_F(DiskTables, TruncatedImagesAreReadSafely) {
  MakeSampleDisks();
  Shell(MBR_DISK);
  struct {
    const char *Image;
    uint64_t Size;
    const char *Expect;  // in the summary or a note
  } const CASES[] = {
      {"gpt.img", 100, "no partition table (no MBR signature)"},
      {"gpt.img", 100, "the image's 100 bytes are not a whole number of 512-byte blocks; the firmware sees 1 "
                       "blocks, the last 412 bytes of them zero"},
      {"gpt.img", 600, "protective MBR but no valid GPT"},
      {"gpt.img", 1024 + 512, "its entry array at LBA 0x2 runs past the end of the image"},
      {"gpt.img", 65536, "LastUsableLBA 0x3FDE lies past the end of the image"},
      {"mbr.img", 6144 * 512 + 100, "the MBR fails UEFI's test: MBR primary 3 runs past the end of the disk (LBA 0x1801)"},
      {"mbr.img", 6144 * 512 + 100, "the firmware sees 6145 blocks, the last 412 bytes of them zero"},
      {"cd.iso", 17 * 2048 + 100, "ISO 9660 without an El Torito boot catalogue"},
      {"cd.iso", 33 * 2048 + 16, "the boot catalogue at sector 0x21 lies past the end of the image"},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(std::string(Case.Image) + " cut at " + std::to_string(Case.Size));
    std::string Cut = Path("cut-" + std::string(Case.Image));
    std::filesystem::copy_file(Path(Case.Image), Cut, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(Cut, Case.Size);
    DISK Disk = Read("cut-" + std::string(Case.Image));
    std::string All = Disk.Summary;
    for (const std::string &Note : Disk.Notes) {
      All += "\n" + Note;
    }
    EXPECT_NE(All.find(Case.Expect), std::string::npos) << All;
  }
}

TEST_F(DiskTables, BrokenBootCatalogueGivesNoEntry) {
  struct {
    const char *Name;
    uint64_t Offset;
    uint8_t Value;
  } const CASES[] = {{"checksum", 33 * 2048 + 4, 0x01}, {"key", 33 * 2048 + 31, 0x00}, {"header", 33 * 2048, 0x02}};
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    MakeSampleDisks();
    WriteBytes(Path("cd.iso"), Case.Offset, {Case.Value});
    DISK Disk = Read("cd.iso");
    EXPECT_TRUE(Disk.Partitions.empty());
    ASSERT_EQ(Disk.Notes.size(), 1u);
    EXPECT_NE(Disk.Notes[0].find("the boot catalogue's validation entry is broken"), std::string::npos);
  }
  // A section header that announces more entries than the catalogue holds.
  MakeSampleDisks();
  WriteBytes(Path("cd.iso"), 33 * 2048 + 64, {0x91, 0xEF, 0xFF, 0xFF});
  DISK Disk = Read("cd.iso");
  ASSERT_EQ(Disk.Notes.size(), 1u);
  EXPECT_NE(Disk.Notes[0].find("runs past the 16 sectors this check reads"), std::string::npos) << Disk.Notes[0];
}

TEST_F(DiskTables, UnreadableFilesAreErrors) {
  Shell("mkdir dir && : >empty.img");
  for (const char *Name : {"missing.img", "dir", "empty.img"}) {
    DISK Disk;
    std::string Error;
    EXPECT_FALSE(ReadDiskTables(Path(Name), Disk, Error)) << Name;
    EXPECT_NE(Error.find(Name), std::string::npos) << Error;
  }
}

// The prefixes make check puts before each disk: only the six known words
// are prefixes, so a plain name or device, with a colon or without, is a
// path as it stands.
TEST(DiskArgument, PrefixesNameTheBusAndTheMedium) {
  struct {
    const char *Argument;
    const char *Bus;  // nullptr: refused
    DISK_MEDIUM Medium;
    const char *Path;
    const char *Attached;
  } const CASES[] = {
      {"/dev/sda", "", DISK_MEDIUM::AS_FOUND, "/dev/sda", ""},
      {"disk.img", "", DISK_MEDIUM::AS_FOUND, "disk.img", ""},
      {"a:b.img", "", DISK_MEDIUM::AS_FOUND, "a:b.img", ""},
      {"./usb:b.img", "", DISK_MEDIUM::AS_FOUND, "./usb:b.img", ""},
      {"USB:b.img", "", DISK_MEDIUM::AS_FOUND, "USB:b.img", ""},
      {"nvme:/x/mbr.img", "nvme", DISK_MEDIUM::AS_FOUND, "/x/mbr.img", "on nvme"},
      {"usb:disk:/x/rescue.img", "usb", DISK_MEDIUM::DISK, "/x/rescue.img", "on usb as a disk"},
      {"disk:usb:/x/rescue.img", "usb", DISK_MEDIUM::DISK, "/x/rescue.img", "on usb as a disk"},
      {"sata:cd:/x/a:b.iso", "sata", DISK_MEDIUM::CD, "/x/a:b.iso", "on sata as a CD"},
      {"cd:cd.iso", "", DISK_MEDIUM::CD, "cd.iso", "as a CD"},
      {"scsi:c:d.img", "scsi", DISK_MEDIUM::AS_FOUND, "c:d.img", "on scsi"},
      {"usb:sata:a.img", nullptr, DISK_MEDIUM::AS_FOUND, "", ""},
      {"cd:disk:a.iso", nullptr, DISK_MEDIUM::AS_FOUND, "", ""},
      {"usb:cd:", nullptr, DISK_MEDIUM::AS_FOUND, "", ""},
      {"", nullptr, DISK_MEDIUM::AS_FOUND, "", ""},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Argument);
    DISK Disk;
    std::string Path;
    std::string Error;
    bool Parsed = ParseDiskArgument(Case.Argument, Disk, Path, Error);
    ASSERT_EQ(Parsed, Case.Bus != nullptr) << Error;
    if (!Parsed) {
      EXPECT_NE(Error.find(Case.Argument), std::string::npos) << Error;
      continue;
    }
    EXPECT_EQ(Disk.Bus, Case.Bus);
    EXPECT_EQ(Disk.Medium, Case.Medium);
    EXPECT_EQ(Path, Case.Path);
    EXPECT_EQ(AttachedText(Disk), Case.Attached);
  }
}

// An ISO file that is also an MBR disk, read as make check attached it: as
// a CD, its catalogue in 2048-byte sectors; as a disk, the same catalogue
// counted in 512-byte blocks, taken before the MBR, as OVMF takes it; with
// a GPT as well, the GPT. cd: on a file with no ISO 9660 volume is refused.
TEST_F(DiskTables, HybridIsoAsDiskAndAsCd) {
  Shell(R"(mkdir -p root && mkfs.vfat -C root/efiboot.img 256 >/dev/null
xorriso -as mkisofs -quiet -o hybrid.iso -e efiboot.img -no-emul-boot root
cp hybrid.iso gpt-hybrid.iso
printf 'label: dos\nlabel-id: 0x7E55B1D0\n1,,cd,*\n' | sfdisk -q --no-reread --no-tell-kernel hybrid.iso
sgdisk -o -n 1:64:+16 gpt-hybrid.iso >/dev/null
truncate -s 1M plain.img)");
  std::string Error;
  DISK AsCd;
  ASSERT_TRUE(ReadDiskTables(Path("hybrid.iso"), AsCd, Error, DISK_MEDIUM::CD)) << Error;
  DISK AsFound = Read("hybrid.iso");
  DISK AsDisk;
  ASSERT_TRUE(ReadDiskTables(Path("hybrid.iso"), AsDisk, Error, DISK_MEDIUM::DISK)) << Error;
  for (const DISK *Disk : {&AsCd, &AsFound, &AsDisk}) {
    EXPECT_EQ(Disk->Kind, TABLE_KIND::EL_TORITO);
    ASSERT_EQ(Disk->Partitions.size(), 1u);
    EXPECT_EQ(Disk->Partitions[0].Invalid, "");
  }
  EXPECT_EQ(AsCd.BlockSize, 2048u);
  EXPECT_TRUE(AsCd.Notes.empty());
  EXPECT_EQ(NodeText(AsFound.Partitions[0].Node), NodeText(AsCd.Partitions[0].Node));
  EXPECT_EQ(AsCd.Partitions[0].Node.Size, "0x200");

  const PARTITION &Cd = AsCd.Partitions[0];
  const PARTITION &OnDisk = AsDisk.Partitions[0];
  EXPECT_EQ(AsDisk.BlockSize, 512u);
  EXPECT_EQ(AsDisk.BlockCount, AsCd.BlockCount * 4);
  EXPECT_EQ(OnDisk.Start, Cd.Start * 4);
  EXPECT_EQ(OnDisk.Blocks, Cd.Blocks * 4);
  EXPECT_EQ(OnDisk.Node.Start, Hex(Cd.Start * 4));
  EXPECT_EQ(OnDisk.Node.Size, "0x800");
  EXPECT_EQ(AsDisk.Notes, std::vector<std::string>{"its MBR is not read: the firmware takes the El Torito "
                                                   "catalogue of a disk before its MBR"});

  DISK GptDisk;
  ASSERT_TRUE(ReadDiskTables(Path("gpt-hybrid.iso"), GptDisk, Error, DISK_MEDIUM::DISK)) << Error;
  EXPECT_EQ(GptDisk.Kind, TABLE_KIND::GPT);
  EXPECT_EQ(GptDisk.BlockSize, 512u);
  ASSERT_EQ(GptDisk.Partitions.size(), 1u);
  EXPECT_EQ(GptDisk.Partitions[0].Start, 64u);

  DISK Plain;
  EXPECT_FALSE(ReadDiskTables(Path("plain.img"), Plain, Error, DISK_MEDIUM::CD));
  EXPECT_EQ(Error, Path("plain.img") + ": holds no ISO 9660 volume, so it cannot be a CD");
}

TEST(Crc32, CheckValue) {
  const char *Text = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t *>(Text), 9), 0xCBF43926u);
}

}  // namespace

namespace {

// An ISO file made by xorriso whose boot catalogue the test then rewrites:
// the entries' images lie in blob.bin, from sector Blob on, and the primary
// volume descriptor says the volume (V) ends 40 sectors after Blob, before
// the file does. Sectors 1 to 4 of blob.bin hold MBRs: one partition of
// 0x3F + 0x7C1 sectors; one that fills a disk of 0x800 sectors exactly; one
// a sector longer; one that fills a 1.44 MB floppy.
class ElTorito : public PartcheckTest {
 protected:
  struct ENTRY {
    uint8_t Media;
    uint16_t Count;
    uint32_t Rba;
  };

  void MakeIso() {
    Shell(R"(mkdir -p root && mkfs.vfat -C root/efiboot.img 256 >/dev/null
head -c $((64 * 2048)) /dev/zero >root/blob.bin
printf TESSALYBLOBMAGIC | dd of=root/blob.bin conv=notrunc status=none
xorriso -as mkisofs -quiet -o media.iso -e efiboot.img -no-emul-boot root)");
    auto Mbr = [&](uint64_t Sector, uint32_t Signature, uint8_t Type, uint32_t Start, uint32_t Size) {
      std::string File = Path("root/blob.bin");
      Write32(File, Sector * 2048 + 440, Signature);
      WriteBytes(File, Sector * 2048 + 446 + 4, {Type});
      Write32(File, Sector * 2048 + 446 + 8, Start);
      Write32(File, Sector * 2048 + 446 + 12, Size);
      WriteBytes(File, Sector * 2048 + 510, {0x55, 0xAA});
    };
    Mbr(1, 0xCAFEF00D, 0x83, 0x3F, 0x7C1);
    Mbr(2, 0x11111111, 0x83, 1, 0x7FF);
    Mbr(3, 0x22222222, 0x83, 1, 0x800);
    Mbr(4, 0x33333333, 0xEF, 1, 2879);
    std::vector<uint8_t> Iso = ReadBytes(Path("media.iso"), 0, std::filesystem::file_size(Path("media.iso")));
    std::string Magic = "TESSALYBLOBMAGIC";
    auto Found = std::search(Iso.begin(), Iso.end(), Magic.begin(), Magic.end());
    ASSERT_NE(Found, Iso.end());
    Blob = static_cast<uint32_t>((Found - Iso.begin()) / 2048);
    FileSectors = static_cast<uint32_t>(Iso.size() / 2048);
    std::vector<uint8_t> BlobBytes = ReadBytes(Path("root/blob.bin"), 0, 64 * 2048);
    WriteBytes(Path("media.iso"), uint64_t{Blob} * 2048, BlobBytes);
    Write32(Path("media.iso"), 16 * 2048 + 80, Blob + 40);
    Catalogue = Read32At(Path("media.iso"), 17 * 2048 + 0x47);
  }

  // The catalogue: the validation entry, Entries[0] as the initial entry,
  // the rest in one final section.
  void WriteCatalogue(const std::vector<ENTRY> &Entries) {
    std::vector<uint8_t> Bytes(2048, 0);
    Bytes[0] = 1;
    Bytes[28] = 0xAA;  // the checksum that makes the entry's words sum to zero
    Bytes[29] = 0x55;
    Bytes[30] = 0x55;
    Bytes[31] = 0xAA;
    auto Put = [&](size_t Offset, const ENTRY &Entry) {
      Bytes[Offset] = 0x88;
      Bytes[Offset + 1] = Entry.Media;
      Bytes[Offset + 6] = static_cast<uint8_t>(Entry.Count);
      Bytes[Offset + 7] = static_cast<uint8_t>(Entry.Count >> 8);
      for (int Index = 0; Index < 4; Index++) {
        Bytes[Offset + 8 + Index] = static_cast<uint8_t>(Entry.Rba >> (8 * Index));
      }
    };
    Put(32, Entries[0]);
    Bytes[64] = 0x91;
    Bytes[65] = 0xEF;
    Bytes[66] = static_cast<uint8_t>(Entries.size() - 1);
    for (size_t Index = 1; Index < Entries.size(); Index++) {
      Put(64 + 32 * Index, Entries[Index]);
    }
    WriteBytes(Path("media.iso"), uint64_t{Catalogue} * 2048, Bytes);
  }

  uint32_t Blob = 0;
  uint32_t FileSectors = 0;
  uint32_t Catalogue = 0;
};

// The CDROM() node's size by media type and count, as OVMF and AAVMF give
// it (tests/e2e boots the same cases), and the partitions of the emulated
// disks. V is Blob + 40.
TEST_F(ElTorito, NodeSizeFollowsTheMediaType) {
  MakeIso();
  const uint32_t B = Blob;
  const uint32_t V = Blob + 40;
  struct {
    const char *Name;
    ENTRY Entry;
    uint64_t Node, Blocks;
    const char *Hint;   // in the node's SizeHint; empty for none
    const char *Child;  // the emulated disk's partition's HD() node, if any
  } const CASES[] = {
      {"no emulation, count 4: as stored", {0, 4, B}, 4, 1, "count of 512-byte sectors unconverted", ""},
      {"no emulation, count 5: as stored, 2 sectors", {0, 5, B}, 5, 2, "in the medium's 2048-byte sectors it is 0x2", ""},
      {"no emulation, count 0: the rest of the volume", {0, 0, B}, V - B, V - B, "", ""},
      {"no emulation, count 1: the rest of the volume", {0, 1, B + 6}, V - B - 6, V - B - 6, "", ""},
      {"no emulation, count 1, RBA past V: wraps", {0, 1, B + 50}, 0xFFFFFFF6, 0xFFFFFFF6, "in 32 bits", ""},
      {"1.2 MB floppy", {1, 1, B + 5}, 600, 600, "", ""},
      {"1.44 MB floppy, count 16, an MBR inside", {2, 16, B + 4}, 720, 720, "", "HD(1,MBR,0x33333333,0x1,0xB3F)"},
      {"1.44 MB floppy, the first MBR inside", {2, 1, B + 1}, 720, 720, "", "HD(1,MBR,0xCAFEF00D,0x3F,0x7C1)"},
      {"2.88 MB floppy past the file's end", {3, 1, FileSectors + 100}, 1440, 1440, "", ""},
      {"hard disk, count 0: the rest of the volume", {4, 0, B + 6}, V - B - 6, V - B - 6, "", ""},
      {"hard disk, count 1: the rest of the volume", {4, 1, B + 6}, V - B - 6, V - B - 6, "", ""},
      {"hard disk, count 1, RBA past V: wraps", {4, 1, B + 50}, 0xFFFFFFF6, 0xFFFFFFF6, "in 32 bits", ""},
      {"hard disk, count 2: one sector", {4, 2, B + 6}, 1, 1, "", ""},
      {"hard disk, count 3: one sector, too small for its MBR", {4, 3, B + 1}, 1, 1, "", ""},
      {"hard disk, count 5: rounded up", {4, 5, B + 6}, 2, 2, "", ""},
      {"hard disk, count 9: rounded up", {4, 9, B + 6}, 3, 3, "", ""},
      {"hard disk, count 0xFFFF: not cut", {4, 0xFFFF, B + 6}, 0x4000, 0x4000, "", ""},
      {"hard disk whose MBR fills it", {4, 0x800, B + 2}, 0x200, 0x200, "", "HD(1,MBR,0x11111111,0x1,0x7FF)"},
      {"hard disk whose MBR is a sector too long", {4, 0x800, B + 3}, 0x200, 0x200, "", ""},
      {"hard disk of 0xA5C sectors", {4, 0xA5C, B + 1}, 0x297, 0x297, "", "HD(1,MBR,0xCAFEF00D,0x3F,0x7C1)"},
      {"reserved type 5: the rest of the volume", {5, 4, B + 6}, V - B - 6, V - B - 6, "", ""},
      {"reserved type 5, RBA past V: wraps", {5, 1, B + 50}, 0xFFFFFFF6, 0xFFFFFFF6, "in 32 bits", ""},
      {"reserved type 6", {6, 4, B + 6}, V - B - 6, V - B - 6, "", ""},
      {"reserved type 8", {8, 4, B + 6}, V - B - 6, V - B - 6, "", ""},
  };
  std::vector<ENTRY> Entries;
  for (const auto &Case : CASES) {
    Entries.push_back(Case.Entry);
  }
  WriteCatalogue(Entries);
  DISK Disk = Read("media.iso");
  for (size_t Index = 0; Index < std::size(CASES); Index++) {
    const auto &Case = CASES[Index];
    SCOPED_TRACE(Case.Name);
    const PARTITION *Entry = FindPartition(Disk, "El Torito entry " + std::to_string(Index));
    ASSERT_NE(Entry, nullptr);
    EXPECT_EQ(Entry->Node.Size, Hex(Case.Node));
    EXPECT_EQ(Entry->Blocks, Case.Blocks);
    if (*Case.Hint == '\0') {
      EXPECT_EQ(Entry->Node.SizeHint, "");
    } else {
      EXPECT_NE(Entry->Node.SizeHint.find(Case.Hint), std::string::npos) << Entry->Node.SizeHint;
    }
    const PARTITION *Child = FindPartition(Disk, "MBR primary 1 in El Torito entry " + std::to_string(Index));
    EXPECT_EQ(Child != nullptr ? NodeText(Child->Node) : "", Case.Child);
    if (Child != nullptr) {
      EXPECT_EQ(NodeText(Child->Parent), NodeText(Entry->Node));
      EXPECT_EQ(Child->RecordType, 1u);
      EXPECT_EQ(FieldText(*Child, "StartingLBA"), Hex(Child->Start, 8));
      EXPECT_EQ(Child->System, std::string(Case.Child).find("0x33333333") != std::string::npos);
    }
  }
  // The two emulated disks too small for their MBR say so.
  std::string Notes;
  for (const std::string &Note : Disk.Notes) {
    Notes += Note + "\n";
  }
  EXPECT_EQ(Notes,
            "El Torito entry 13 emulates a disk whose MBR fails UEFI's test: MBR primary 1 runs past the end of the "
            "disk (LBA 0x4); none of its partitions is expected\n"
            "El Torito entry 18 emulates a disk whose MBR fails UEFI's test: MBR primary 1 runs past the end of the "
            "disk (LBA 0x800); none of its partitions is expected\n");
}

// memtest86+'s ISO, real media that no one here made: a 1.44 MB floppy
// entry with a count of 1 in a volume of 826 sectors, whose boot sector is
// no valid MBR, and a no-emulation entry.
TEST_F(ElTorito, Memtest86PlusIso) {
  const char *Iso = "/usr/lib/memtest86+/memtest86+x64.iso";
  if (!std::filesystem::exists(Iso)) {
    GTEST_SKIP() << Iso << " is missing: install Debian's memtest86+ (make host does)";
  }
  DISK Disk;
  std::string Error;
  ASSERT_TRUE(ReadDiskTables(Iso, Disk, Error)) << Error;
  ASSERT_EQ(Disk.Partitions.size(), 2u);
  EXPECT_EQ(NodeText(Disk.Partitions[0].Node), "CDROM(0x0,0x23,0x2D0)");
  EXPECT_EQ(NodeText(Disk.Partitions[1].Node), "CDROM(0x1,0x33A,0x2000)");
  ASSERT_EQ(Disk.Notes.size(), 1u);
  EXPECT_NE(Disk.Notes[0].find("El Torito entry 0 emulates a disk whose MBR fails UEFI's test"), std::string::npos);
}

// A partition that ends on the disk's last block lies on the disk; one a
// block longer does not.
TEST_F(DiskTables, PartitionEndingOnTheLastBlockIsValid) {
  struct {
    const char *Name;
    uint32_t Grow;  // blocks added to the last partition
    const char *Why;
  } const CASES[] = {
      {"ends on the last block", 0, ""},
      {"one block past it", 1, "past the end of the disk (LBA 0x4000)"},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    // MBR: primary 2 grown to the disk's end.
    Shell(MBR_DISK);
    Write32(Path("mbr.img"), 446 + 16 + 12, 0x4000 - 4096 + Case.Grow);
    Write32(Path("mbr.img"), 446 + 32 + 4, 0);  // primary 3, the extended one, dropped
    DISK Mbr = Read("mbr.img");
    ASSERT_EQ(Mbr.Partitions.size(), 2u);
    if (*Case.Why == '\0') {
      EXPECT_EQ(Mbr.Partitions[1].Invalid, "");
    } else {
      EXPECT_NE(Mbr.Partitions[1].Invalid.find(Case.Why), std::string::npos) << Mbr.Partitions[1].Invalid;
    }
    // GPT: entry 4 to the disk's end, the header's LastUsableLBA with it.
    MakeSampleDisks();
    Write64(Path("gpt.img"), 512 + 48, 0x3FFF + Case.Grow);
    Write64(Path("gpt.img"), 1024 + 3 * 128 + 40, 0x3FFF + Case.Grow);
    RefreshGptCrcs(Path("gpt.img"), 1);
    DISK Gpt = Read("gpt.img");
    ASSERT_EQ(Gpt.Partitions.size(), 4u);
    if (*Case.Why == '\0') {
      EXPECT_EQ(Gpt.Partitions[3].Invalid, "");
    } else {
      EXPECT_NE(Gpt.Partitions[3].Invalid.find(Case.Why), std::string::npos) << Gpt.Partitions[3].Invalid;
    }
  }
}

// A GPT header whose HeaderSize is larger than its block fails UEFI's
// checks (the size is at most the block's), with a note naming it; one
// exactly the block's size passes.
TEST_F(DiskTables, GptHeaderLargerThanItsBlockGivesANote) {
  MakeSampleDisks();
  Write32(Path("gpt.img"), 512 + 12, 512);
  RefreshGptCrcs(Path("gpt.img"), 1);
  EXPECT_TRUE(Read("gpt.img").Notes.empty());
  Write32(Path("gpt.img"), 512 + 12, 513);
  DISK Disk = Read("gpt.img");
  ASSERT_EQ(Disk.Notes.size(), 1u);
  EXPECT_EQ(Disk.Notes[0], "the primary GPT header fails UEFI's checks: its HeaderSize 0x201 is outside 0x5C to the "
                           "block size; the backup header at LBA 0x3FFF is used");
  EXPECT_EQ(Disk.Partitions.size(), 4u);
}

// A file of odd size is the disk QEMU makes of it: whole 512-byte sectors,
// the last one padded with zeros, and as many larger blocks as they fill.
// A GPT disk 300 bytes short has its backup header in the last, padded
// sector, not the one before; an ISO file 300 bytes long past its last
// sector does not have them (measured on OVMF), nor does a disk of
// 4096-byte blocks.
TEST_F(DiskTables, OddSizedFileIsTheDiskQemuMakesOfIt) {
  MakeSampleDisks();
  Shell(R"(truncate -s 16M g4k.img
printf 'g\nn\n1\n256\n+2M\nt\n1\nn\n2\n768\n+1M\nw\n' | fdisk -b 4096 g4k.img
truncate -s +300 g4k.img cd.iso)");
  std::filesystem::resize_file(Path("gpt.img"), 0x4000 * 512 - 300);
  WriteBytes(Path("gpt.img"), 512, {'X'});  // the primary header's signature broken
  struct {
    const char *Image;
    uint64_t Blocks;
    const char *Summary, *Note;
  } const CASES[] = {
      {"gpt.img", 0x4000, "GPT, backup header at LBA 0x3FFF, 128 entries of 128 bytes, 4 partitions",
       "the image's 8388308 bytes are not a whole number of 512-byte blocks; the firmware sees 16384 blocks, the "
       "last 300 bytes of them zero"},
      {"cd.iso", 0, "El Torito boot catalogue at sector 0x21, 1 entry",
       "the image's %BYTES% bytes are not a whole number of 2048-byte blocks; the firmware sees %BLOCKS% blocks, "
       "without the file's last 300 bytes"},
      {"g4k.img", 4096, "GPT, primary header at LBA 0x1, 128 entries of 128 bytes, 2 partitions",
       "the image's 16777516 bytes are not a whole number of 4096-byte blocks; the firmware sees 4096 blocks, "
       "without the file's last 300 bytes"},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Image);
    DISK Disk = Read(Case.Image);
    uint64_t Blocks = Case.Blocks != 0 ? Case.Blocks : (std::filesystem::file_size(Path(Case.Image)) - 300) / 2048;
    std::string Note = Case.Note;
    for (const auto &[Key, Value] : {std::pair<std::string, uint64_t>{"%BYTES%", Blocks * 2048 + 300},
                                     std::pair<std::string, uint64_t>{"%BLOCKS%", Blocks}}) {
      size_t At = Note.find(Key);
      Note = At == std::string::npos ? Note : Note.replace(At, Key.size(), std::to_string(Value));
    }
    EXPECT_EQ(Disk.BlockCount, Blocks);
    EXPECT_EQ(Disk.Summary, Case.Summary);
    ASSERT_FALSE(Disk.Notes.empty());
    EXPECT_EQ(Disk.Notes[0], Note);
  }
}

// An MBR disk of 4096-byte blocks (its file marked so by "EFI PART" at byte
// 4096, with no protective record): each EBR is read at its block's offset.
TEST_F(DiskTables, EbrsOnFourKibibyteBlocks) {
  Shell(R"(truncate -s 16M m4k.img
printf 'o\nn\np\n1\n256\n+1M\nn\ne\n2\n768\n\nn\nl\n1024\n+1M\nn\nl\n\n+1M\nw\n' | fdisk -b 4096 m4k.img
printf 'EFI PART' | dd of=m4k.img bs=1 seek=4096 conv=notrunc status=none)");
  DISK Disk = Read("m4k.img");
  EXPECT_EQ(Disk.BlockSize, 4096u);
  EXPECT_EQ(Disk.Kind, TABLE_KIND::MBR);
  EXPECT_TRUE(Disk.Notes.empty()) << Disk.Notes[0];
  ASSERT_EQ(Disk.Partitions.size(), 4u);
  EXPECT_EQ(Disk.Partitions[2].Name(), "MBR logical 5");
  EXPECT_EQ(NodeText(Disk.Partitions[2].Node), "HD(1,MBR,0x00000000,0x400,0x100)");
  EXPECT_EQ(Disk.Partitions[3].Name(), "MBR logical 6");
  EXPECT_EQ(NodeText(Disk.Partitions[3].Node), "HD(2,MBR,0x00000000,0x600,0x100)");
}

// What is not a disk: refused with a clear error, and a FIFO without a
// writer never blocks the open (the call runs in a child process so that a
// hang fails the test instead of stopping it).
TEST_F(DiskTables, FifosAndCharacterDevicesAreRefusedAtOnce) {
  Shell("mkfifo pipe");
  struct {
    std::string Path;
    const char *Error;
  } const CASES[] = {
      {Path("pipe"), "is a FIFO, not a disk image, ISO file or block device"},
      {"/dev/null", "is a character device, not a disk image, ISO file or block device"},
      {"/dev/zero", "is a character device, not a disk image, ISO file or block device"},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Path);
    std::string ErrorFile = Path("error.txt");
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      DISK Disk;
      std::string Error;
      bool Read = ReadDiskTables(Case.Path, Disk, Error);
      FILE *Out = std::fopen(ErrorFile.c_str(), "w");
      std::fputs(Error.c_str(), Out);
      std::fclose(Out);
      _exit(Read ? 1 : 0);
    }
    int Status = -1;
    for (int Tries = 0; Tries < 100 && waitpid(Child, &Status, WNOHANG) == 0; Tries++) {
      usleep(50000);
    }
    if (waitpid(Child, &Status, WNOHANG) == 0) {
      kill(Child, SIGKILL);
      waitpid(Child, &Status, 0);
      FAIL() << "ReadDiskTables still blocks after 5 s";
    }
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "the reader did not refuse it";
    std::vector<uint8_t> Error = ReadBytes(ErrorFile, 0, std::filesystem::file_size(ErrorFile));
    EXPECT_EQ(std::string(Error.begin(), Error.end()), Case.Path + ": " + Case.Error);
  }
}

// A block device: a loop device attached read-only (losetup -r), with the
// block size it reports (-b): the same tables as the file, and the file
// unchanged, contents and time.
class BlockDevice : public PartcheckTest {
 protected:
  void SetUp() override {
    PartcheckTest::SetUp();
    if (geteuid() != 0 || !std::filesystem::exists("/dev/loop-control")) {
      GTEST_SKIP() << "loop devices need root and /dev/loop-control, which this machine lacks";
    }
  }
  void TearDown() override {
    if (!Device.empty()) {
      std::system(("losetup -d " + Device).c_str());
    }
  }
  // Attaches File read-only with BlockSize-byte blocks; false when the
  // kernel refuses.
  bool Attach(const std::string &File, uint32_t BlockSize) {
    std::string Out = Path("loop.txt");
    std::string Command = "losetup -r -b " + std::to_string(BlockSize) + " -f --show '" + File + "' >'" + Out + "'";
    if (std::system(Command.c_str()) != 0) {
      return false;
    }
    std::vector<uint8_t> Name = ReadBytes(Out, 0, std::filesystem::file_size(Out));
    Device.assign(Name.begin(), Name.end());
    while (!Device.empty() && Device.back() == '\n') {
      Device.pop_back();
    }
    return !Device.empty();
  }
  void Detach() {
    std::system(("losetup -d " + Device).c_str());
    Device.clear();
  }
  std::string Device;
};

TEST_F(BlockDevice, ReadWithItsOwnBlockSize) {
  MakeSampleDisks();
  const std::string Rescue = "/usr/lib/grub-rescue/grub-rescue-usb.img";
  Shell(R"(truncate -s 16M g4k.img
printf 'g\nn\n1\n256\n+2M\nt\n1\nn\n2\n768\n+1M\nw\n' | fdisk -b 4096 g4k.img
cp )" + Rescue + R"( rescue.img
sha256sum gpt.img mbr.img cd.iso g4k.img rescue.img >sums.txt &&
  stat -c '%Y %n' gpt.img mbr.img cd.iso g4k.img rescue.img >>sums.txt)");
  const std::string IsoNote = "the device holds an ISO 9660 volume but has 512-byte blocks: it is read as a disk, not as a CD";
  struct {
    const char *File;
    uint32_t BlockSize;
    TABLE_KIND Kind;
    DISK_MEDIUM FileMedium;  // the file read so reads as the device
    bool IsoNote;            // the device's note that an ISO is read as a disk
  } const CASES[] = {
      {"gpt.img", 512, TABLE_KIND::GPT, DISK_MEDIUM::AS_FOUND, false},
      {"mbr.img", 512, TABLE_KIND::MBR, DISK_MEDIUM::AS_FOUND, false},
      {"g4k.img", 4096, TABLE_KIND::GPT, DISK_MEDIUM::AS_FOUND, false},
      {"cd.iso", 2048, TABLE_KIND::EL_TORITO, DISK_MEDIUM::AS_FOUND, false},
      // An ISO written to a stick: the El Torito catalogue in the stick's
      // blocks, as the firmware reads it before any MBR, and as the file
      // reads attached as a disk.
      {"cd.iso", 512, TABLE_KIND::EL_TORITO, DISK_MEDIUM::DISK, true},
      {"rescue.img", 512, TABLE_KIND::EL_TORITO, DISK_MEDIUM::DISK, true},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(std::string(Case.File) + " with " + std::to_string(Case.BlockSize) + "-byte blocks");
    ASSERT_TRUE(Attach(Path(Case.File), Case.BlockSize)) << "losetup failed";
    DISK FromDevice;
    std::string Error;
    ASSERT_TRUE(ReadDiskTables(Device, FromDevice, Error)) << Error;
    Detach();
    DISK FromFile;
    ASSERT_TRUE(ReadDiskTables(Path(Case.File), FromFile, Error, Case.FileMedium)) << Error;
    EXPECT_EQ(FromDevice.BlockSize, Case.BlockSize);
    EXPECT_EQ(FromDevice.Kind, Case.Kind);
    EXPECT_EQ(FromDevice.Bytes, FromFile.Bytes);
    EXPECT_EQ(FromDevice.Summary, FromFile.Summary);
    std::vector<std::string> Notes = FromFile.Notes;
    if (Case.IsoNote) {
      Notes.insert(Notes.begin(), IsoNote);
    }
    EXPECT_EQ(FromDevice.Notes, Notes);
    ASSERT_EQ(FromDevice.Partitions.size(), FromFile.Partitions.size());
    for (size_t Index = 0; Index < FromFile.Partitions.size(); Index++) {
      EXPECT_EQ(NodeText(FromDevice.Partitions[Index].Node), NodeText(FromFile.Partitions[Index].Node));
      EXPECT_EQ(NodeText(FromDevice.Partitions[Index].Parent), NodeText(FromFile.Partitions[Index].Parent));
    }
  }
  Shell("sha256sum gpt.img mbr.img cd.iso g4k.img rescue.img >after.txt &&\n"
        "  stat -c '%Y %n' gpt.img mbr.img cd.iso g4k.img rescue.img >>after.txt\n"
        "cmp sums.txt after.txt");
}

// An MBR disk of 4096-byte blocks with logical partitions, as a 4Kn drive
// holds one: its EBRs lie at block offsets.
TEST_F(BlockDevice, MbrWithLogicalPartitionsOnFourKibibyteBlocks) {
  Shell(R"(truncate -s 16M m4k.img
printf 'o\nn\np\n1\n256\n+1M\nn\ne\n2\n768\n\nn\nl\n1024\n+1M\nn\nl\n\n+1M\nw\n' | fdisk -b 4096 m4k.img)");
  ASSERT_TRUE(Attach(Path("m4k.img"), 4096)) << "losetup failed";
  DISK Disk;
  std::string Error;
  ASSERT_TRUE(ReadDiskTables(Device, Disk, Error)) << Error;
  EXPECT_EQ(Disk.BlockSize, 4096u);
  EXPECT_TRUE(Disk.Notes.empty()) << Disk.Notes[0];
  ASSERT_EQ(Disk.Partitions.size(), 4u);
  EXPECT_EQ(NodeText(Disk.Partitions[2].Node), "HD(1,MBR,0x00000000,0x400,0x100)");
  EXPECT_EQ(NodeText(Disk.Partitions[3].Node), "HD(2,MBR,0x00000000,0x600,0x100)");
}

}  // namespace
