// The check on the sample machine: its disks made by the end-to-end disk
// makers, and the transcript OVMF gave for them (the golden transcript of
// the end-to-end test), changed one line at a time.
#include <fstream>
#include <sstream>

#include "tests/partcheck/PartcheckTest.h"
#include "tools/partcheck/PartitionCheck.h"

namespace {

const std::string SATA = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/";
const std::string NVME = "PciRoot(0x0)/Pci(0x3,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)/";
const std::string EXTENDED = NVME + "HD(3,MBR,0x7E55A1E0,0x1800,0x2000)/";

std::string ReadSource(const std::string &Path) {
  std::ifstream File(std::string(TESSALY_SOURCE_DIR) + "/" + Path, std::ios::binary);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

// The sample machine's report as a Tessaly that cut a long path line at
// 127 characters printed it: the record's first line goes on from the cut.
std::string GoldenTranscript() { return ReadSource("tests/partcheck/sample-cut-paths.txt"); }

// The launcher's whole text of each partition handle's path on that run.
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

// Replaces the first From after the start of handle Index's report.
void ReplaceInHandle(std::string &Transcript, uint64_t Index, const std::string &From, const std::string &To) {
  std::ostringstream Marker;
  Marker << "Tessaly: HandleIndex = 0x" << std::uppercase << std::hex << Index << "\r\n";
  size_t Start = Transcript.find(Marker.str());
  ASSERT_NE(Start, std::string::npos) << Marker.str();
  size_t At = Transcript.find(From, Start);
  size_t Next = Transcript.find("Tessaly: HandleIndex", Start + Marker.str().size());
  ASSERT_TRUE(At != std::string::npos && At < Next) << "no " << From << " in handle " << Index;
  Transcript.replace(At, From.size(), To);
}

// One handle's report: from its index line to the next one.
std::string HandleBlock(const std::string &Transcript, uint64_t Index) {
  std::ostringstream Marker;
  Marker << "Tessaly: HandleIndex = 0x" << std::uppercase << std::hex << Index << "\r\n";
  size_t Start = Transcript.find(Marker.str());
  size_t Next = Transcript.find("Tessaly: HandleIndex", Start + 1);
  return Transcript.substr(Start, Next == std::string::npos ? std::string::npos : Next - Start);
}

class PartitionCheck : public PartcheckTest {
 protected:
  void SetUp() override {
    PartcheckTest::SetUp();
    MakeSampleDisks();
    Disks = {Read("gpt.img"), Read("mbr.img"), Read("cd.iso")};
  }

  CHECK_RESULT Check(const std::string &Transcript, const std::map<uint64_t, std::string> &Paths) {
    TESSALY_REPORT Report;
    EXPECT_TRUE(ReadTessalyReport(Transcript, Paths, Report));
    return CheckPartitions(Report, Disks);
  }

  // The line of handle Index.
  static std::string HandleLine(const CHECK_RESULT &Result, uint64_t Index) {
    std::ostringstream Prefix;
    Prefix << "handle 0x" << std::uppercase << std::hex << Index << ": ";
    for (const std::string &Line : Result.Lines) {
      if (Line.compare(0, Prefix.str().size(), Prefix.str()) == 0) {
        return Line;
      }
    }
    return "(no line for handle " + std::to_string(Index) + ")";
  }

  std::vector<DISK> Disks;
};

const char *const SAMPLE_NAMES[] = {"GPT entry 1 of gpt.img",   "GPT entry 2 of gpt.img",   "GPT entry 3 of gpt.img",
                                    "GPT entry 4 of gpt.img",   "MBR primary 1 of mbr.img", "MBR primary 2 of mbr.img",
                                    "MBR primary 3 of mbr.img", "MBR logical 5 of mbr.img", "MBR logical 6 of mbr.img",
                                    "El Torito entry 0 of cd.iso"};

TEST_F(PartitionCheck, SampleMachineUnderOvmfMatches) {
  CHECK_RESULT Result = Check(GoldenTranscript(), SamplePaths());
  std::vector<std::string> Expected = {
      "gpt.img: GPT, primary header at LBA 0x1, 128 entries of 128 bytes, 4 partitions; 512-byte blocks",
      "mbr.img: MBR, disk signature 0x7E55A1E0, 3 primary and 2 logical partitions; 512-byte blocks",
      "cd.iso: El Torito boot catalogue at sector 0x21, 1 entry; 2048-byte blocks"};
  for (int Index = 0; Index < 10; Index++) {
    std::ostringstream Line;
    Line << "handle 0x" << std::uppercase << std::hex << Index << ": " << SAMPLE_NAMES[Index] << ": matches";
    Expected.push_back(Line.str());
  }
  Expected.push_back("10 handles checked, 0 differ, 0 not reported, 0 invalid by UEFI's rules");
  EXPECT_EQ(Result.Lines, Expected);
}

// Each row changes one thing Tessaly printed (in the transcript, or in the
// launcher's whole path of a cut line) and expects exactly that difference.
TEST_F(PartitionCheck, EachFieldDifferingOnItsOwnIsNamed) {
  struct {
    uint64_t Handle;
    const char *From, *To;
    bool InPath;  // the launcher's whole path, not Tessaly's line
    const char *Difference;
  } const CASES[] = {
      {0, "\tRevision\t is 0x1000", "\tRevision\t is 0x10000", false, "Revision: firmware 0x10000, expected 0x1000"},
      {4, "\tType\t is 0x1", "\tType\t is 0x2", false, "Type: firmware 0x2, disk 0x1 (MBR)"},
      {0, "\tSystem\t is 0x1", "\tSystem\t is 0x0", false,
       "System: firmware 0x0, disk 0x1 (an EFI system partition by its type)"},
      {5, "\tSystem\t is 0x1", "\tSystem\t is 0x0", false,
       "System: firmware 0x0, disk 0x1 (an EFI system partition by its type)"},
      {1, "\tSystem\t is 0x0", "\tSystem\t is 0x1", false, "System: firmware 0x1, disk 0x0"},
      {9, "Reserved bytes: 0x00 0x00 0x00", "Reserved bytes: 0x00 0x00 0x80", false,
       "Reserved bytes: firmware 0x00 0x00 0x80 0x00 0x00 0x00 0x00, expected 0x00 0x00 0x00 0x00 0x00 0x00 0x00"},
      {4, "BootIndicator:\t 0x80", "BootIndicator:\t 0x0", false, "BootIndicator: firmware 0x0, disk 0x80"},
      {4, "StartHead:\t 0x20", "StartHead:\t 0x21", false, "StartHead: firmware 0x21, disk 0x20"},
      {4, "StartSector:\t 0x21", "StartSector:\t 0x1", false, "StartSector: firmware 0x1, disk 0x21"},
      {4, "StartTrack:\t 0x0", "StartTrack:\t 0x1", false, "StartTrack: firmware 0x1, disk 0x0"},
      {4, "OSIndicator:\t 0x83", "OSIndicator:\t 0x82", false, "OSIndicator: firmware 0x82, disk 0x83"},
      {4, "EndHead:\t 0x41", "EndHead:\t 0x40", false, "EndHead: firmware 0x40, disk 0x41"},
      {4, "EndSector:\t 0x1", "EndSector:\t 0x2", false, "EndSector: firmware 0x2, disk 0x1"},
      {4, "EndTrack:\t 0x0", "EndTrack:\t 0xFF", false, "EndTrack: firmware 0xFF, disk 0x0"},
      {4, "MBR - StartingLBA:\t 0x00000800", "MBR - StartingLBA:\t 0x00000801", false,
       "StartingLBA: firmware 0x00000801, disk 0x00000800"},
      {6, "SizeInLBA:\t 0x00002000", "SizeInLBA:\t 0x00001FFF", false, "SizeInLBA: firmware 0x00001FFF, disk 0x00002000"},
      {7, "MBR - StartingLBA:\t 0x00000800", "MBR - StartingLBA:\t 0x00002000", false,
       "StartingLBA: firmware 0x00002000, disk 0x00000800 (the absolute LBA; the EBR holds it relative to itself, "
       "at LBA 0x1800)"},
      {1, "PartitionTypeGUID:\t 0FC63DAF", "PartitionTypeGUID:\t 0FC63DAE", false,
       "PartitionTypeGUID: firmware 0FC63DAE-8483-4772-8E79-3D69D8477DE4, disk 0FC63DAF-8483-4772-8E79-3D69D8477DE4"},
      {2, "UniquePartitionGUID:\t 7E55A1E0-0000-4000-8000-000000000013",
       "UniquePartitionGUID:\t 7E55A1E0-0000-4000-8000-000000000099", false,
       "UniquePartitionGUID: firmware 7E55A1E0-0000-4000-8000-000000000099, disk 7E55A1E0-0000-4000-8000-000000000013"},
      {1, "GPT - StartingLBA:\t 0x1000", "GPT - StartingLBA:\t 0x1001", false,
       "StartingLBA: firmware 0x1001, disk 0x1000"},
      {1, "EndingLBA:\t 0x17FF", "EndingLBA:\t 0x1FFF", false, "EndingLBA: firmware 0x1FFF, disk 0x17FF"},
      {3, "Attributes:\t 0x8000000000000001", "Attributes:\t 0x8000000000000000", false,
       "Attributes: firmware 0x8000000000000000, disk 0x8000000000000001"},
      {1, "!!!\r\n", "!!\r\n", false,
       "PartitionName: firmware \"Tessaly name fills 36 chars \u03A9\u03BC\u03AD\u03B3\u03B1!!\", disk \"Tessaly name "
       "fills 36 chars \u03A9\u03BC\u03AD\u03B3\u03B1!!!\""},
      {2, "PartitionName:\t \r\n", "PartitionName:\t x\r\n", false, "PartitionName: firmware \"x\", disk \"\""},
      {9, "Index:\t 127, Content:\t 0x00", "Index:\t 127, Content:\t 0x5A", false,
       "Other byte 127: firmware 0x5A, expected 0x00"},
      {0, "HD(1,GPT", "HD(2,GPT", true, "HD partition number: firmware 2, disk 1"},
      {0, ",0x800,0x800)", ",0x800,0x801)", true, "HD size: firmware 0x801, disk 0x800"},
      {4, "HD(1,MBR", "HD(4,MBR", false, "HD partition number: firmware 4, disk 1"},
      {5, "0x1000,0x400)", "0x1001,0x400)", false, "HD start: firmware 0x1001, disk 0x1000"},
      {7, "HD(1,MBR,0x00000000", "HD(1,MBR,0x7E55A1E0", true, "HD signature: firmware 0x7E55A1E0, disk 0x00000000"},
      {8, "0x2C00,0x800)", "0x800,0x800)", true, "HD start: firmware 0x800, disk 0x2C00"},
      {8, "0x1800,0x2000)/", "0x1800,0x1FFF)/", true,
       "HD of the extended partition size: firmware 0x1FFF, disk 0x2000"},
      {9, "CDROM(0x0,", "CDROM(0x1,", false, "CDROM entry: firmware 0x1, disk 0x0"},
      {9, "0x22,0x200)", "0x22,0x80)", false,
       "CDROM size: firmware 0x80, disk 0x200 (a firmware quirk: OVMF and AAVMF give the catalogue's count of "
       "512-byte sectors unconverted; in the medium's 2048-byte sectors it is 0x80)"},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Difference);
    std::string Transcript = GoldenTranscript();
    std::map<uint64_t, std::string> Paths = SamplePaths();
    if (Case.InPath) {
      std::string &Whole = Paths[Case.Handle];
      size_t At = Whole.find(Case.From);
      ASSERT_NE(At, std::string::npos);
      Whole.replace(At, std::string(Case.From).size(), Case.To);
      // What Tessaly printed of a cut path changes with it.
      if (HandleBlock(Transcript, Case.Handle).find(Case.From) != std::string::npos) {
        ReplaceInHandle(Transcript, Case.Handle, Case.From, Case.To);
      }
    } else {
      ReplaceInHandle(Transcript, Case.Handle, Case.From, Case.To);
    }
    CHECK_RESULT Result = Check(Transcript, Paths);
    EXPECT_EQ(HandleLine(Result, Case.Handle),
              "handle 0x" + Hex(Case.Handle).substr(2) + ": " + SAMPLE_NAMES[Case.Handle] + ": " + Case.Difference);
    EXPECT_EQ(Result.Lines.back(), "10 handles checked, 1 differ, 0 not reported, 0 invalid by UEFI's rules");
  }
}

// The end-to-end test's probe in miniature: a copy of handle 0 whose
// StartingLBA is one off, and a handle for a partition no disk has.
TEST_F(PartitionCheck, ExtraHandlesAreNamed) {
  std::string Transcript = GoldenTranscript();
  std::string Copy = HandleBlock(Transcript, 0);
  Copy.replace(0, Copy.find("\r\n"), "Tessaly: HandleIndex = 0xA");
  Copy.replace(Copy.find("GPT - StartingLBA:\t 0x800"), 25, "GPT - StartingLBA:\t 0x801");
  std::string Invented = HandleBlock(Transcript, 3);
  Invented.replace(0, Invented.find("\r\n"), "Tessaly: HandleIndex = 0xB");
  Invented.replace(Invented.find("HD(4,GPT,7E55A1E0-0000-4000-8000-000000000014,0x2000,0x1"), 56,
                   "HD(5,GPT,7E55A1E0-0000-4000-8000-0000000000FF,0x7E55,0x1");
  Invented.replace(Invented.find("7E55A1E0-0000-4000-8000-000000000014"), 36, "7E55A1E0-0000-4000-8000-0000000000FF");
  Transcript.replace(0, Transcript.find("\r\n"), "Tessaly: HandleCount = 0xC");
  Transcript += Copy + Invented;
  std::map<uint64_t, std::string> Paths = SamplePaths();
  Paths[0xA] = Paths[0];
  Paths[0xB] = SATA + "HD(5,GPT,7E55A1E0-0000-4000-8000-0000000000FF,0x7E55,0x100)";

  CHECK_RESULT Result = Check(Transcript, Paths);
  for (int Index = 0; Index < 10; Index++) {
    EXPECT_EQ(HandleLine(Result, Index).substr(HandleLine(Result, Index).size() - 7), "matches") << Index;
  }
  EXPECT_EQ(HandleLine(Result, 0xA),
            "handle 0xA: GPT entry 1 of gpt.img: StartingLBA: firmware 0x801, disk 0x800; also reported by handle 0x0");
  EXPECT_EQ(HandleLine(Result, 0xB), "handle 0xB: matches no partition of any image "
                                     "(HD(5,GPT,7E55A1E0-0000-4000-8000-0000000000FF,0x7E55,0x100))");
  EXPECT_EQ(Result.Lines.back(), "12 handles checked, 2 differ, 0 not reported, 0 invalid by UEFI's rules");
}

// U-Boot installs no Partition Information protocol: every partition is
// not reported.
TEST_F(PartitionCheck, NoHandlesLeavesEveryPartitionUnreported) {
  CHECK_RESULT Result = Check("Tessaly: HandleCount = 0x0\r\n", {});
  ASSERT_EQ(Result.Lines.size(), 3u + 10u + 1u);
  for (int Index = 0; Index < 10; Index++) {
    EXPECT_EQ(Result.Lines[3 + Index], std::string(SAMPLE_NAMES[Index]) + ": not reported");
  }
  EXPECT_EQ(Result.Lines.back(), "0 handles checked, 0 differ, 10 not reported, 0 invalid by UEFI's rules");
}

// Entries that UEFI's rules make invalid may be left out: a note, not a
// difference. Here entry 2 overlaps entry 1 and the firmware reported
// neither.
TEST_F(PartitionCheck, UnreportedInvalidPartitionsAreNotes) {
  Write64(Path("gpt.img"), 1024 + 128 + 32, 0xF00);
  RefreshGptCrcs(Path("gpt.img"), 1);
  Disks[0] = Read("gpt.img");
  std::string Transcript = GoldenTranscript();
  Transcript.erase(Transcript.find("Tessaly: HandleIndex = 0x0"),
                   Transcript.find("Tessaly: HandleIndex = 0x2") - Transcript.find("Tessaly: HandleIndex = 0x0"));
  Transcript.replace(0, Transcript.find("\r\n"), "Tessaly: HandleCount = 0x8");
  CHECK_RESULT Result = Check(Transcript, SamplePaths());
  std::vector<std::string> Tail(Result.Lines.end() - 3, Result.Lines.end());
  EXPECT_EQ(Tail, (std::vector<std::string>{
                      "GPT entry 1 of gpt.img: not reported (invalid by UEFI's rules: it overlaps GPT entry 2)",
                      "GPT entry 2 of gpt.img: not reported (invalid by UEFI's rules: it overlaps GPT entry 1)",
                      "8 handles checked, 0 differ, 0 not reported, 2 invalid by UEFI's rules"}));
}

// Two copies of one ISO file on two devices: each device's handle is its own
// image's, and neither copy is left unreported.
TEST_F(PartitionCheck, DevicesArePairedWithImages) {
  Disks = {Read("cd.iso"), Read("cd.iso")};
  Disks[0].Name = "cd.iso (image 1)";
  Disks[1].Name = "cd.iso (image 2)";
  std::string Block = HandleBlock(GoldenTranscript(), 9);
  std::string Second = Block;
  Second.replace(Second.find("0x9"), 3, "0x1");
  Second.replace(Second.find("USB(0x0,0x0)"), 12, "USB(0x1,0x0)");
  Block.replace(Block.find("0x9"), 3, "0x0");
  CHECK_RESULT Result = Check("Tessaly: HandleCount = 0x2\r\n" + Block + Second, {});
  EXPECT_EQ(HandleLine(Result, 0), "handle 0x0: El Torito entry 0 of cd.iso (image 1): matches");
  EXPECT_EQ(HandleLine(Result, 1), "handle 0x1: El Torito entry 0 of cd.iso (image 2): matches");
  EXPECT_EQ(Result.Lines.back(), "2 handles checked, 0 differ, 0 not reported, 0 invalid by UEFI's rules");
}

// A cut device-path line takes the launcher's whole path, but only one that
// begins with what Tessaly printed.
TEST(TessalyReport, CutPathsTakeTheLaunchersWholePath) {
  TESSALY_REPORT Report;
  ASSERT_TRUE(ReadTessalyReport(GoldenTranscript(), SamplePaths(), Report));
  EXPECT_EQ(Report.Count, 10u);
  ASSERT_EQ(Report.Handles.size(), 10u);
  for (const HANDLE_REPORT &Handle : Report.Handles) {
    SCOPED_TRACE(Handle.Index);
    EXPECT_EQ(Handle.Path, SamplePaths()[Handle.Index]);
    EXPECT_EQ(Handle.PathCut, Handle.Index <= 3 || Handle.Index == 7 || Handle.Index == 8);
    EXPECT_TRUE(Handle.Problems.empty());
    ASSERT_NE(Handle.Field("Revision"), nullptr);
    EXPECT_EQ(Handle.Field("Revision")->Text, "0x1000");
  }

  std::map<uint64_t, std::string> Paths = SamplePaths();
  Paths.erase(0);
  Paths[1] = NVME + "HD(2,GPT,7E55A1E0-0000-4000-8000-000000000012,0x1000,0x800)";
  TESSALY_REPORT Partial;
  ASSERT_TRUE(ReadTessalyReport(GoldenTranscript(), Paths, Partial));
  ASSERT_EQ(Partial.Handles[0].Problems.size(), 1u);
  EXPECT_NE(Partial.Handles[0].Problems[0].find("the launcher recorded no path"), std::string::npos);
  ASSERT_EQ(Partial.Handles[1].Problems.size(), 1u);
  EXPECT_NE(Partial.Handles[1].Problems[0].find("does not begin with it"), std::string::npos);
}

// Today's report holds every path whole, however long its line: the
// launcher's records are not needed.
TEST(TessalyReport, WholeLongPathsAreReadAsTheyStand) {
  TESSALY_REPORT Report;
  ASSERT_TRUE(ReadTessalyReport(ReadSource("tests/e2e/golden/sample.txt"), {}, Report));
  ASSERT_EQ(Report.Handles.size(), 10u);
  for (const HANDLE_REPORT &Handle : Report.Handles) {
    SCOPED_TRACE(Handle.Index);
    EXPECT_EQ(Handle.Path, SamplePaths()[Handle.Index]);
    EXPECT_FALSE(Handle.PathCut);
    EXPECT_TRUE(Handle.Problems.empty());
    ASSERT_NE(Handle.Field("Revision"), nullptr);
    EXPECT_EQ(Handle.Field("Revision")->Text, "0x1000");
  }
}

// A path of 103 units leaves room for the CR of the line end but not its LF.
TEST(TessalyReport, HalfLineEndAtTheCut) {
  std::string Path = "PciRoot(0x0)/" + std::string(90, 'A');
  ASSERT_EQ(Path.size(), 103u);
  std::string Transcript = "Tessaly: HandleCount = 0x1\r\nTessaly: HandleIndex = 0x0\r\nTessaly: DevicePath is " +
                           Path + "\r\tRevision\t is 0x1000\r\n\tType\t is 0x0\r\n";
  TESSALY_REPORT Report;
  ASSERT_TRUE(ReadTessalyReport(Transcript, {{0, Path}}, Report));
  ASSERT_EQ(Report.Handles.size(), 1u);
  EXPECT_EQ(Report.Handles[0].Path, Path);
  EXPECT_TRUE(Report.Handles[0].Problems.empty());
  ASSERT_NE(Report.Handles[0].Field("Revision"), nullptr);
  EXPECT_EQ(Report.Handles[0].Field("Type")->Text, "0x0");
}

}  // namespace
