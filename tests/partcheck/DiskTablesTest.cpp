// The table reader against tables written by sgdisk, sfdisk, fdisk and
// xorriso: what each test expects is what it told the tool to write, and
// each damaged table is a good one with bytes changed on purpose.
#include <filesystem>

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
  } const CASES[] = {
      {"overlap", ENTRY + 128 + 32, 0xF00,
       {{"GPT entry 1", "it overlaps GPT entry 2"}, {"GPT entry 2", "it overlaps GPT entry 1"}}},
      {"past the usable LBAs", ENTRY + 3 * 128 + 40, 0x3FF0,
       {{"GPT entry 4", "it lies outside the usable LBAs 0x22 to 0x3FDE"}}},
      {"before the usable LBAs", ENTRY + 32, 0x10, {{"GPT entry 1", "it lies outside the usable LBAs 0x22 to 0x3FDE"}}},
      {"ends before it starts", ENTRY + 2 * 128 + 40, 0x17FF,
       {{"GPT entry 3", "it ends (LBA 0x17FF) before it starts (LBA 0x1800)"}}},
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
    }
  }
}

// A header that claims absurd sizes is read within the caps, and says so.
TEST_F(DiskTables, AbsurdGptEntryArrayIsCapped) {
  struct {
    const char *Name;
    uint32_t Count, Size;
    const char *Note;
    size_t Partitions;
  } const CASES[] = {
      {"count", 0xFFFFFFFF, 128, "it claims 0xFFFFFFFF entries of 0x80 bytes (0x7FFFFFFF80 bytes); only the first 0x8000 are read", 4},
      {"size", 128, 0x80000000, "it claims 0x80 entries of 0x80000000 bytes (0x4000000000 bytes); only the first 0x0 are read", 0},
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
    // Past the real entries the capped array holds the disk's own sectors,
    // which are zero here.
    EXPECT_EQ(Disk.Partitions.size(), Case.Partitions);
  }
  // An entry size that is not 128 x 2^n makes the header invalid.
  Write32(Path("gpt.img"), 512 + 84, 100);
  RefreshGptCrcs(Path("gpt.img"), 1);
  DISK Disk = Read("gpt.img");
  ASSERT_FALSE(Disk.Notes.empty());
  EXPECT_NE(Disk.Notes[0].find("its SizeOfPartitionEntry 0x64 is not 128 x 2^n"), std::string::npos);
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
      {"gpt.img", 100, "the image ends within its first sector"},
      {"gpt.img", 600, "protective MBR but no valid GPT"},
      {"gpt.img", 1024 + 512, "its entry array at LBA 0x2 runs past the end of the image"},
      {"gpt.img", 65536, "LastUsableLBA 0x3FDE lies past the end of the image"},
      {"mbr.img", 6144 * 512 + 100, "the MBR fails UEFI's test: MBR primary 3 runs past the end of the disk (LBA 0x1800)"},
      {"mbr.img", 6144 * 512 + 100, "the last 100 are not part of the disk"},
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

TEST(Crc32, CheckValue) {
  const char *Text = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t *>(Text), 9), 0xCBF43926u);
}

}  // namespace
