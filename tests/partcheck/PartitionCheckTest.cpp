// The check on the sample machine: its disks made by the end-to-end disk
// makers, and the transcript OVMF gave for them (the golden transcript of
// the end-to-end test), changed one line at a time.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/partcheck/PartcheckTest.h"
#include "tools/partcheck/PartitionCheck.h"
#include "tools/partcheck/ResultFiles.h"

namespace {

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

  // A report file's bytes, told by their content, against Disks.
  CHECK_RESULT CheckFile(std::string Bytes, REPORT_FORM Expected, TESSALY_REPORT &Report) {
    REPORT_FORM Form = REPORT_FORM::RUN;
    std::string Text;
    std::string Error;
    EXPECT_TRUE(DecodeReportFile(Bytes, Form, Text, Error)) << Error;
    EXPECT_EQ(Form, Expected);
    EXPECT_TRUE(ReadTessalyReport(Text, {}, Report, Form));
    return CheckPartitions(Report, Disks);
  }
  CHECK_RESULT CheckFile(const std::string &Bytes, REPORT_FORM Expected) {
    TESSALY_REPORT Report;
    return CheckFile(Bytes, Expected, Report);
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

// The bus and medium make check gives each disk: named in its image line,
// in the JUnit property and in the JSON (null where not given).
TEST_F(PartitionCheck, ImageLinesAndResultFilesNameTheBus) {
  Disks[0].Bus = "sata";
  Disks[0].Medium = DISK_MEDIUM::DISK;
  Disks[2].Bus = "usb";
  Disks[2].Medium = DISK_MEDIUM::CD;
  TESSALY_REPORT Report;
  ASSERT_TRUE(ReadTessalyReport(GoldenTranscript(), SamplePaths(), Report));
  CHECK_RESULT Result = CheckPartitions(Report, Disks);
  ASSERT_GE(Result.Lines.size(), 3u);
  EXPECT_EQ(Result.Lines[0], "gpt.img: GPT, primary header at LBA 0x1, 128 entries of 128 bytes, 4 partitions; "
                             "512-byte blocks; on sata as a disk");
  EXPECT_EQ(Result.Lines[1], "mbr.img: MBR, disk signature 0x7E55A1E0, 3 primary and 2 logical partitions; "
                             "512-byte blocks");
  EXPECT_EQ(Result.Lines[2], "cd.iso: El Torito boot catalogue at sector 0x21, 1 entry; 2048-byte blocks; on usb "
                             "as a CD");
  EXPECT_EQ(Result.Lines.back(), "10 handles checked, 0 differ, 0 not reported, 0 invalid by UEFI's rules");
  std::ostringstream Junit;
  WriteJunit(Junit, Report, Disks, Result);
  EXPECT_NE(Junit.str().find("value=\"cd.iso: El Torito boot catalogue at sector 0x21, 1 entry; on usb as a CD\"/>"),
            std::string::npos)
      << Junit.str();
  std::ostringstream Json;
  WriteJson(Json, Report, Disks, Result);
  for (const char *Expected : {"\"bus\": \"sata\", \"medium\": \"disk\"", "\"bus\": null, \"medium\": null",
                               "\"bus\": \"usb\", \"medium\": \"cd\""}) {
    EXPECT_NE(Json.str().find(Expected), std::string::npos) << Expected << "\n" << Json.str();
  }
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

// Of two handles that claim one partition with equally few differences, the
// first in the report keeps it, whichever of the two that is.
TEST_F(PartitionCheck, EquallyWrongClaimsGoToTheFirstInTheReport) {
  for (bool CopyFirst : {false, true}) {
    SCOPED_TRACE(CopyFirst ? "the copy first" : "the copy last");
    std::string Transcript = GoldenTranscript();
    std::string Copy = HandleBlock(Transcript, 0);
    Copy.replace(0, Copy.find("\r\n"), "Tessaly: HandleIndex = 0xA");
    Copy.replace(Copy.find("GPT - EndingLBA:\t 0xFFF"), 23, "GPT - EndingLBA:\t 0xFFE");
    ReplaceInHandle(Transcript, 0, "GPT - StartingLBA:\t 0x800", "GPT - StartingLBA:\t 0x801");
    Transcript.replace(0, Transcript.find("\r\n"), "Tessaly: HandleCount = 0xB");
    if (CopyFirst) {
      Transcript.insert(Transcript.find("Tessaly: HandleIndex = 0x0"), Copy);
    } else {
      Transcript += Copy;
    }
    std::map<uint64_t, std::string> Paths = SamplePaths();
    Paths[0xA] = Paths[0];
    CHECK_RESULT Result = Check(Transcript, Paths);
    std::string Original = "handle 0x0: GPT entry 1 of gpt.img: StartingLBA: firmware 0x801, disk 0x800";
    std::string Copied = "handle 0xA: GPT entry 1 of gpt.img: EndingLBA: firmware 0xFFE, disk 0xFFF";
    EXPECT_EQ(HandleLine(Result, 0), CopyFirst ? Original + "; also reported by handle 0xA" : Original);
    EXPECT_EQ(HandleLine(Result, 0xA), CopyFirst ? Copied : Copied + "; also reported by handle 0x0");
    EXPECT_EQ(Result.Lines.back(), "11 handles checked, 2 differ, 0 not reported, 0 invalid by UEFI's rules");
  }
}

// A record of the other kind, whole and consistent in itself (Type 2 and
// the six GPT lines, for an MBR partition the path names), is one
// difference: its Type. Its GPT lines are not held against the MBR entry.
TEST_F(PartitionCheck, RecordOfTheOtherKindDiffersOnlyInType) {
  std::string Transcript = GoldenTranscript();
  std::string Block = HandleBlock(Transcript, 4);
  std::string Gpt = HandleBlock(Transcript, 1);
  std::string Record = Gpt.substr(Gpt.find("GPT - PartitionTypeGUID"));
  std::string Replaced = Block.substr(0, Block.find("MBR - BootIndicator")) + Record;
  Replaced.replace(Replaced.find("\tType\t is 0x1"), 13, "\tType\t is 0x2");
  Transcript.replace(Transcript.find(Block), Block.size(), Replaced);
  CHECK_RESULT Result = Check(Transcript, SamplePaths());
  EXPECT_EQ(HandleLine(Result, 4), "handle 0x4: MBR primary 1 of mbr.img: Type: firmware 0x2, disk 0x1 (MBR)");
  EXPECT_EQ(Result.Lines.back(), "10 handles checked, 1 differ, 0 not reported, 0 invalid by UEFI's rules");
}

// The cut at 127 units. A path line of exactly 127 units with its CR LF is
// whole, and so is any longer one that ends in CR LF (a Tessaly that writes
// long paths whole); a line whose 127th unit is a lone CR, or that goes on
// into the record's first line, was cut there and takes the launcher's
// whole path.
TEST(TessalyReport, PathLinesAtTheCut) {
  struct {
    size_t Units;  // of the path line without its line end
    const char *After;
    bool Cut;
  } const CASES[] = {
      {125, "\r\n", false}, {126, "\r\n", false}, {200, "\r\n", false},
      {126, "\r", true},    {127, "", true},      {200, "", true},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(std::to_string(Case.Units) + " units, then " + (Case.After[0] == '\0' ? "the record" : "CR LF"));
    std::string Line = "Tessaly: DevicePath is PciRoot(0x0)/";
    Line += std::string(Case.Units - Line.size(), 'A');
    ASSERT_EQ(UnitCount(Line), Case.Units);
    std::string Path = Line.substr(23);
    std::string Whole = Path + "/HD(1,GPT,7E55A1E0-0000-4000-8000-000000000011,0x800,0x800)";
    std::string Printed = Case.Cut ? Line.substr(0, Case.Units > 127 ? 127 : Case.Units) : Line;
    std::string Transcript = "Tessaly: HandleCount = 0x1\r\nTessaly: HandleIndex = 0x0\r\n" + Printed + Case.After +
                             "\tRevision\t is 0x1000\r\n\tType\t is 0x0\r\n";
    TESSALY_REPORT Report;
    // The launcher's path begins with what Tessaly printed either way: only
    // a cut line may take it.
    ASSERT_TRUE(ReadTessalyReport(Transcript, {{0, Case.Cut ? Printed.substr(23) + "/HD(1)" : Whole}}, Report));
    ASSERT_EQ(Report.Handles.size(), 1u);
    const HANDLE_REPORT &Handle = Report.Handles[0];
    EXPECT_EQ(Handle.PathCut, Case.Cut);
    EXPECT_EQ(Handle.Path, Case.Cut ? Printed.substr(23) + "/HD(1)" : Path);
    EXPECT_TRUE(Handle.Problems.empty()) << Handle.Problems[0];
    ASSERT_NE(Handle.Field("Revision"), nullptr);
    EXPECT_EQ(Handle.Field("Revision")->Text, "0x1000");
    ASSERT_NE(Handle.Field("Type"), nullptr);
  }
}

// Counts and indices are upper-case hexadecimal, F among the digits.
TEST_F(PartitionCheck, CountWithTheDigitF) {
  std::string Block = HandleBlock(GoldenTranscript(), 9);
  std::string Transcript = "Tessaly: HandleCount = 0xF\r\n";
  for (int Index = 0; Index < 15; Index++) {
    std::string Copy = Block;
    Copy.replace(0, Copy.find("\r\n"), "Tessaly: HandleIndex = 0x" + Hex(Index).substr(2));
    Copy.replace(Copy.find("USB(0x0,0x0)"), 12, "USB(" + Hex(Index) + ",0x0)");
    Transcript += Copy;
  }
  TESSALY_REPORT Report;
  ASSERT_TRUE(ReadTessalyReport(Transcript, {}, Report));
  EXPECT_TRUE(Report.Problems.empty());
  EXPECT_EQ(Report.Count, 15u);
  ASSERT_EQ(Report.Handles.size(), 15u);
  EXPECT_EQ(Report.Handles[14].Index, 14u);
  CHECK_RESULT Result = CheckPartitions(Report, Disks);
  EXPECT_EQ(Result.Lines.back(), "15 handles checked, 14 differ, 9 not reported, 0 invalid by UEFI's rules");
  EXPECT_EQ(std::count_if(Result.Lines.begin(), Result.Lines.end(),
                          [](const std::string &Line) { return Line.compare(0, 7, "report:") == 0; }),
            0);
}

// A GPT name may hold CR LF and text that looks like an index line: the
// record's layout (the name is its last line, of at most 36 units) keeps it
// one name, wherever in the report it stands.
TEST_F(PartitionCheck, NameWithLineEndsStartsNoHandle) {
  struct {
    int Entry;  // of gpt.img, from 1, and handle Entry - 1
    std::u16string Name;
  } const CASES[] = {
      {2, u"x\r\nTessaly: HandleIndex = 0x2"},  // the next handle's own line
      {3, u"\r\nTessaly: HandleIndex = 0x9\r\n"},  // another handle's, and a line end last
      {4, u"\r\nTessaly: HandleCount = 0x1\r\n"},
  };
  std::string Transcript = GoldenTranscript();
  for (const auto &Case : CASES) {
    std::vector<uint8_t> Bytes(72, 0);
    for (size_t Index = 0; Index < Case.Name.size(); Index++) {
      Bytes[2 * Index] = static_cast<uint8_t>(Case.Name[Index]);
      Bytes[2 * Index + 1] = static_cast<uint8_t>(Case.Name[Index] >> 8);
    }
    WriteBytes(Path("gpt.img"), 1024 + 128 * (Case.Entry - 1) + 56, Bytes);
    std::string Printed(Case.Name.begin(), Case.Name.end());
    std::string Block = HandleBlock(GoldenTranscript(), Case.Entry - 1);
    size_t Name = Block.find("GPT - PartitionName:\t ") + 22;
    std::string Replaced = Block.substr(0, Name) + Printed + "\r\n";
    Transcript.replace(Transcript.find(Block), Block.size(), Replaced);
  }
  RefreshGptCrcs(Path("gpt.img"), 1);
  Disks[0] = Read("gpt.img");
  for (REPORT_FORM Form : {REPORT_FORM::RUN, REPORT_FORM::UCS2}) {
    SCOPED_TRACE(FormName(Form));
    TESSALY_REPORT Report;
    CHECK_RESULT Result = Form == REPORT_FORM::RUN ? Check(Transcript, SamplePaths())
                                                   : CheckFile(Ucs2File(WholePaths(Transcript, SamplePaths())), Form, Report);
    for (int Index = 0; Index < 10; Index++) {
      EXPECT_EQ(HandleLine(Result, Index), "handle 0x" + Hex(Index).substr(2) + ": " + SAMPLE_NAMES[Index] + ": matches");
    }
    EXPECT_EQ(Result.Lines.back(), std::string("10 handles checked, 0 differ, ") +
                                       (Form == REPORT_FORM::RUN ? "" : "0 on no disk given, ") +
                                       "0 not reported, 0 invalid by UEFI's rules");
  }
}

// Each form of report file is told by its content and read to the same
// report: the UCS-2 of the shell's ">" (and of the file saved on the
// stick), its 8-bit ">a" (each unit's low byte: the Greek of one name
// comes out as other letters, and still matches), and a console log with
// the firmware's lines and escape sequences around the report and its
// names' non-ASCII units shown as '?'; also a report whose paths an older
// Tessaly cut, and one followed by the hold's prompt. The disks are given in another
// order than attached; every handle matches.
TEST_F(PartitionCheck, ReportFilesInEveryFormMatch) {
  Disks = {Read("cd.iso"), Read("mbr.img"), Read("gpt.img")};
  std::string Whole = WholePaths(GoldenTranscript(), SamplePaths());
  std::string Log = LowBytesFile(Whole);
  for (const char *Greek : {"\xA9\xBC\xAD\xB3\xB1"}) {
    Log.replace(Log.find(Greek), 5, "?????");
  }
  Log = "\x1B[2J\x1B[01;01HBdsDxe: loading Boot0001\r\n\x1B[1m\x1B[33m\x1B[40mFS0:\\> \x1B[0m\x1B[37m\x1B[40mTessaly.efi\r\n" +
        Log.substr(0, 300) + "\x1B[0m" + Log.substr(300) + "\x1B[1m\x1B[33mFS0:\\> \x1B[0mreset -s\r\nReset\r\n";
  struct {
    std::string Bytes;
    REPORT_FORM Form;
  } const CASES[] = {{Ucs2File(Whole), REPORT_FORM::UCS2},
                     {LowBytesFile(Whole), REPORT_FORM::LOW_BYTES},
                     {Log, REPORT_FORM::CONSOLE_LOG},
                     {Ucs2File(GoldenTranscript()), REPORT_FORM::UCS2},
                     // A run held on screen, redirected by a shell: its prompt follows the report.
                     {LowBytesFile(Whole) + "Press any key to return to the firmware (continuing in 60 s)\r\n",
                      REPORT_FORM::LOW_BYTES}};
  for (const auto &Case : CASES) {
    SCOPED_TRACE(FormName(Case.Form) + std::string(&Case == &CASES[3] ? ", cut paths" : ""));
    TESSALY_REPORT Report;
    CHECK_RESULT Result = CheckFile(Case.Bytes, Case.Form, Report);
    ASSERT_EQ(Report.Handles.size(), 10u);
    for (int Index = 0; Index < 10; Index++) {
      std::string Line = HandleLine(Result, Index);
      EXPECT_EQ(Line.substr(0, Line.find(": matches") + 9),
                "handle 0x" + Hex(Index).substr(2) + ": " + SAMPLE_NAMES[Index] + ": matches");
      EXPECT_EQ(Report.Handles[Index].Path, &Case == &CASES[3] && Report.Handles[Index].PathCut
                                                ? Report.Handles[Index].Path
                                                : SamplePaths()[Index]);
    }
    EXPECT_EQ(Result.Lines.back(),
              "10 handles checked, 0 differ, 0 on no disk given, 0 not reported, 0 invalid by UEFI's rules");
  }
}

// What is no report gets a clear error, whatever it holds.
TEST(TessalyReport, FilesThatAreNoReport) {
  struct {
    std::string Bytes;
    const char *Error;
  } const CASES[] = {
      {"", "holds no line starting \"Tessaly: HandleCount = \""},
      {"hello\r\nworld\r\n", "holds no line starting \"Tessaly: HandleCount = \""},
      {std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), "holds NUL bytes"},
      {std::string("\xFE\xFF\0T\0e", 6), "holds NUL bytes"},  // UTF-16 big-endian
      {std::string("\xFF\xFET\0e", 5), "an odd number of bytes"},
      {std::string("\xFF\xFET\0e\0s\0t\0", 10), "holds no line starting"},
      {"junk before Tessaly: HandleCount = 0x1\r\n", "holds no line starting"},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Error);
    std::string Bytes = Case.Bytes;
    REPORT_FORM Form = REPORT_FORM::RUN;
    std::string Text;
    std::string Error;
    EXPECT_FALSE(DecodeReportFile(Bytes, Form, Text, Error));
    EXPECT_NE(Error.find(Case.Error), std::string::npos) << Error;
  }
}

// Without an attachment order: a handle on a disk that was not given is a
// line and a count of its own, not a difference; a made-up handle on a
// disk that was given is a difference; an MBR record that two given disks
// hold, on a device that tells neither, names both.
TEST_F(PartitionCheck, HandlesOnDisksNotGiven) {
  Shell("cp mbr.img copy.img");
  Disks = {Read("mbr.img"), Read("copy.img"), Read("gpt.img")};
  std::string Whole = WholePaths(GoldenTranscript(), SamplePaths());
  std::string Made = HandleBlock(Whole, 3);
  Made.replace(0, Made.find("\r\n"), "Tessaly: HandleIndex = 0xA");
  Made.replace(Made.find("HD(4,GPT"), 8, "HD(5,GPT");
  Made.replace(Made.find("-000000000014,0x2000"), 20, "-0000000000FF,0x7E55");
  Made.replace(Made.find("UniquePartitionGUID:\t 7E55A1E0-0000-4000-8000-000000000014"), 58,
               "UniquePartitionGUID:\t 7E55A1E0-0000-4000-8000-0000000000FF");
  std::string Mbr = HandleBlock(Whole, 4);
  Mbr.replace(0, Mbr.find("\r\n"), "Tessaly: HandleIndex = 0xB");
  Mbr.replace(Mbr.find(NVME + "HD(1,MBR,0x7E55A1E0,0x800,0x800)"), NVME.size() + 32, SATA.substr(0, SATA.size() - 1));
  Whole.replace(0, Whole.find("\r\n"), "Tessaly: HandleCount = 0xC");
  Whole += Made + Mbr;
  TESSALY_REPORT Report;
  CHECK_RESULT Result = CheckFile(Ucs2File(Whole), REPORT_FORM::UCS2, Report);
  EXPECT_EQ(HandleLine(Result, 9), "handle 0x9: on no disk given");
  EXPECT_EQ(HandleLine(Result, 0xA), "handle 0xA: matches no partition of any disk given");
  EXPECT_EQ(HandleLine(Result, 0xB), "handle 0xB: its record is that of MBR primary 1 of mbr.img and of MBR primary 1 "
                                     "of copy.img, and its path tells none of them");
  auto After = [&](const std::string &Line) {
    auto At = std::find(Result.Lines.begin(), Result.Lines.end(), Line);
    return At == Result.Lines.end() || At + 1 == Result.Lines.end() ? std::string() : *(At + 1);
  };
  EXPECT_EQ(After(HandleLine(Result, 9)), "  device path: " + SamplePaths()[9]);
  EXPECT_EQ(After(HandleLine(Result, 0xA)), "  device path: " + SATA + "HD(5,GPT,7E55A1E0-0000-4000-8000-0000000000FF,"
                                            "0x7E55,0x1000)");
  EXPECT_EQ(After(HandleLine(Result, 0xB)), "  device path: " + SATA.substr(0, SATA.size() - 1));
  EXPECT_EQ(HandleLine(Result, 4), "handle 0x4: MBR primary 1 of mbr.img: matches");
  EXPECT_EQ(Result.Lines.back(), "12 handles checked, 2 differ, 1 on no disk given, 5 not reported, 0 invalid by "
                                 "UEFI's rules");
  EXPECT_EQ(Result.NoDiskGiven, 1u);
}

// The JUnit and JSON files, read back by python3's own parsers, say what
// the summary line says, and name each differing field.
TEST_F(PartitionCheck, ResultFilesAgreeWithTheSummary) {
  std::string Transcript = WholePaths(GoldenTranscript(), SamplePaths());
  ReplaceInHandle(Transcript, 1, "EndingLBA:\t 0x17FF", "EndingLBA:\t 0x1FFF");
  ReplaceInHandle(Transcript, 5, "0x1000,0x400)", "0x1001,0x400)");
  Transcript.erase(Transcript.find("Tessaly: HandleIndex = 0x2"),
                   Transcript.find("Tessaly: HandleIndex = 0x3") - Transcript.find("Tessaly: HandleIndex = 0x2"));
  Disks = {Read("gpt.img"), Read("mbr.img")};
  TESSALY_REPORT Report;
  CHECK_RESULT Result = CheckFile(Ucs2File(Transcript), REPORT_FORM::UCS2, Report);
  ASSERT_EQ(Result.Lines.back(), "9 handles checked, 3 differ, 1 on no disk given, 1 not reported, 0 invalid by "
                                 "UEFI's rules");
  {
    std::ofstream Junit(Path("results.xml"));
    WriteJunit(Junit, Report, Disks, Result);
    std::ofstream Json(Path("results.json"));
    WriteJson(Json, Report, Disks, Result);
  }
  std::string Command = "python3 '" + std::string(TESSALY_SOURCE_DIR) + "/tests/partcheck/check-result-files.py' '" +
                        Path("results.xml") + "' '" + Path("results.json") + "' >'" + Path("python.log") + "' 2>&1";
  int Status = std::system(Command.c_str());
  std::ifstream Log(Path("python.log"));
  std::ostringstream Text;
  Text << Log.rdbuf();
  ASSERT_EQ(Status, 0) << Text.str();
  EXPECT_NE(Text.str().find("handle 0x1 (GPT entry 2 of gpt.img): differs: EndingLBA"), std::string::npos)
      << Text.str();
  EXPECT_NE(Text.str().find("handle 0x5 (MBR primary 2 of mbr.img): differs: HD start"), std::string::npos)
      << Text.str();
}

}  // namespace
