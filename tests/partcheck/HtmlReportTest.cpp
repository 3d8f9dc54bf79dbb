// The check's HTML page: written for the sample machine's report changed
// one way at a time, then read back by check-page.py with a real HTML
// parser (html5lib) against the JSON of the same check: no parse error,
// nothing outside the page, the summary line's counts, every difference
// with both values, every partition's verdict, the handles apart.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/partcheck/PartcheckTest.h"
#include "tools/partcheck/HtmlReport.h"
#include "tools/partcheck/PartitionCheck.h"
#include "tools/partcheck/ResultFiles.h"

namespace {

std::string Quoted(const std::string &Text) {
  std::string Out = "'";
  for (char Character : Text) {
    Out += Character == '\'' ? std::string("'\\''") : std::string(1, Character);
  }
  return Out + "'";
}

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

// Removes handle Index's report.
void EraseHandle(std::string &Transcript, uint64_t Index) {
  std::string Block = HandleBlock(Transcript, Index);
  Transcript.erase(Transcript.find(Block), Block.size());
}

// Appends a copy of handle From's report as handle To.
void CopyHandle(std::string &Transcript, uint64_t From, uint64_t To, const std::string &Count) {
  std::ostringstream Index;
  Index << "Tessaly: HandleIndex = 0x" << std::uppercase << std::hex << To;
  std::string Block = HandleBlock(Transcript, From);
  Block.replace(0, Block.find("\r\n"), Index.str());
  Transcript.replace(0, Transcript.find("\r\n"), "Tessaly: HandleCount = " + Count);
  Transcript += Block;
}

class HtmlPage : public PartcheckTest {
 public:
  // Public, for the cases' changes to the disks.
  using PartcheckTest::Read;
  using PartcheckTest::Shell;

  void SetUp() override {
    PartcheckTest::SetUp();
    MakeSampleDisks();
    Disks = {Read("gpt.img"), Read("mbr.img"), Read("cd.iso")};
  }

  // Checks Text (a run's transcript, or a report file's bytes) against
  // Disks, writes the page and the JSON, and returns the page.
  std::string Write(const std::string &Text, bool File, const std::vector<std::string> &RunInfo = {}) {
    TESSALY_REPORT Report;
    if (File) {
      std::string Bytes = Text;
      REPORT_FORM Form = REPORT_FORM::RUN;
      std::string Decoded;
      std::string Error;
      EXPECT_TRUE(DecodeReportFile(Bytes, Form, Decoded, Error)) << Error;
      EXPECT_TRUE(ReadTessalyReport(Decoded, {}, Report, Form));
    } else {
      EXPECT_TRUE(ReadTessalyReport(Text, {}, Report));
    }
    Result = CheckPartitions(Report, Disks);
    {
      std::ofstream Page(Path("page.html"), std::ios::binary);
      WriteHtml(Page, Report, Disks, Result, RunInfo);
      std::ofstream Json(Path("results.json"), std::ios::binary);
      WriteJson(Json, Report, Disks, Result);
    }
    std::ifstream Page(Path("page.html"), std::ios::binary);
    std::ostringstream Html;
    Html << Page.rdbuf();
    return Html.str();
  }

  // check-page.py on the page just written, with Options; its output.
  std::string Agree(const std::string &Options) {
    std::string Command = "/usr/bin/python3 " + Quoted(std::string(TESSALY_SOURCE_DIR) +
                                                       "/tests/partcheck/check-page.py") +
                          " " + Quoted(Path("page.html")) + " " + Quoted(Path("results.json")) + " --summary " +
                          Quoted(Result.Lines.back()) + " " + Options + " >" + Quoted(Path("check-page.log")) +
                          " 2>&1";
    int Status = std::system(Command.c_str());
    std::ifstream Log(Path("check-page.log"));
    std::ostringstream Text;
    Text << Log.rdbuf();
    EXPECT_EQ(Status, 0) << Text.str();
    return Text.str();
  }

  std::vector<DISK> Disks;
  CHECK_RESULT Result;
};

// One change to the sample machine's report (or its disks) a row: the page
// agrees with the check, draws the verdicts named, and holds the texts
// named.
TEST_F(HtmlPage, EachVerdictIsDrawnAndAgreesWithTheCheck) {
  struct CASE {
    const char *Name;
    std::function<void(HtmlPage &, std::string &)> Change;
    bool File;  // the report as the shell's UCS-2 file, not a run
    const char *Verdicts;
    std::vector<std::string> Texts;
  };
  const std::vector<CASE> CASES = {
      {"the sample machine: every handle matches", [](HtmlPage &, std::string &) {}, false, "matches",
       {"data-axis=\"scale\"", "EFI system partition (<code>C12A7328-F81F-11D2-BA4B-00A0C93EC93B</code>)",
        "Linux filesystem (<code>0FC63DAF", "Microsoft basic data (<code>EBD0A0A2", "extended (<code>0x5</code>)",
        "NTFS or exFAT (<code>0x7</code>)", "Linux (<code>0x83</code>)", "El Torito boot image", "512 KiB",
        "Drawn to scale: the bar is the whole disk, 8 MiB.", "drawn in 2 rows", "<td class=\"number\" "
        "data-count=\"differ\">0</td>", "Tessaly name fills 36 chars &#x3A9;&#x3BC;&#x3AD;&#x3B3;&#x3B1;!!!"}},
      {"one field differs",
       [](HtmlPage &, std::string &Transcript) {
         ReplaceInHandle(Transcript, 1, "EndingLBA:\t 0x17FF", "EndingLBA:\t 0x1FFF");
       },
       false, "matches,differs",
       {"<td class=\"firmware mono\">0x1FFF</td>", "disk <span class=\"value\">0x17FF</span>",
        "data-field=\"EndingLBA\"", "differs: EndingLBA", "EndingLBA: firmware 0x1FFF, disk 0x17FF",
        "data-count=\"differ\">1</td>"}},
      {"a partition not reported",
       [](HtmlPage &, std::string &Transcript) { EraseHandle(Transcript, 2); }, false, "matches,unreported",
       {"no handle reports it, and UEFI&#39;s rules give no reason to leave it out",
        "report: Tessaly counts 0xA handles and reports 0x9", "data-count=\"notReported\">1</td>"}},
      {"a partition reported by two handles",
       [](HtmlPage &, std::string &Transcript) {
         CopyHandle(Transcript, 0, 0xA, "0xB");
         ReplaceInHandle(Transcript, 0xA, "StartingLBA:\t 0x800", "StartingLBA:\t 0x801");
       },
       false, "matches,duplicate",
       {"also reported by handle 0x0", "reported by more than one handle: StartingLBA, also reported",
        "handle 0x0 (matches)<br>handle 0xA (differs)", "<rect class=\"inner\""}},
      {"the disks as the run attached them",
       [](HtmlPage &Test, std::string &) {
         Test.Disks[0].Bus = "sata";
         Test.Disks[2].Bus = "usb";
         Test.Disks[2].Medium = DISK_MEDIUM::CD;
       },
       false, "matches",
       {"as the firmware sees it (0x4000 blocks); on sata</p>", "(0x4000 blocks)</p>",
        "blocks); on usb as a CD</p>"}},
      {"a handle on no disk given",
       [](HtmlPage &Test, std::string &) { Test.Disks = {Test.Read("gpt.img"), Test.Read("mbr.img")}; }, true,
       "matches",
       {"data-count=\"noDiskGiven\">1</td>", "<td>handle 0x9: on no disk given</td>",
        "<code class=\"path\">PciRoot(0x0)/Pci(0x2,0x0)/USB(0x0,0x0)/CDROM(0x0,0x22,0x200)</code>"}},
      {"a handle that matches nothing",
       [](HtmlPage &, std::string &Transcript) {
         CopyHandle(Transcript, 3, 0xA, "0xB");
         ReplaceInHandle(Transcript, 0xA, "HD(4,GPT,7E55A1E0-0000-4000-8000-000000000014,0x2000,0x1000)",
                         "HD(5,GPT,7E55A1E0-0000-4000-8000-0000000000FF,0x7E55,0x100)");
         ReplaceInHandle(Transcript, 0xA, "UniquePartitionGUID:\t 7E55A1E0-0000-4000-8000-000000000014",
                         "UniquePartitionGUID:\t 7E55A1E0-0000-4000-8000-0000000000FF");
       },
       false, "matches",
       {"<section class=\"apart\" id=\"unmatched\"", "matches no partition of any image",
        "Sata(0x0,0xFFFF,0x0)/HD(5,GPT,7E55A1E0-0000-4000-8000-0000000000FF,0x7E55,0x100)</code>"}},
      {"partitions left out as UEFI's rules allow",
       [](HtmlPage &Test, std::string &Transcript) {
         // The MBR's extended partition runs past the end of a disk cut to
         // 4 MiB, which makes the whole MBR invalid.
         Test.Shell("cp mbr.img small.img && truncate -s 4M small.img");
         Test.Disks = {Test.Read("gpt.img"), Test.Read("small.img"), Test.Read("cd.iso")};
         for (uint64_t Handle = 4; Handle <= 8; Handle++) {
           EraseHandle(Transcript, Handle);
         }
         Transcript.replace(0, Transcript.find("\r\n"), "Tessaly: HandleCount = 0x5");
       },
       false, "matches,excused",
       {"invalid by UEFI&#39;s rules (UEFI 2.10, section 5.2.1): the MBR is not valid: MBR primary 3 runs past the "
        "end of the disk", "runs past the end of the disk", "<path class=\"past-end\""}},
      {"a partition too small to see on a large disk",
       [](HtmlPage &Test, std::string &) {
         Test.Shell("truncate -s 64G large.img && sgdisk --new=1:2048:2048 --new=2:4096:0 large.img");
         Test.Disks.push_back(Test.Read("large.img"));
       },
       false, "matches,unreported",
       {"<p class=\"axis-note\" data-axis=\"broken\"><strong>Broken axis:</strong> 1 piece of the disk too small",
        "&#x2248;</text>", "512 B <span class=\"mono\">(0x1 blocks)</span>"}},
  };
  for (const CASE &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    SetUp();
    std::string Transcript = WholePaths(GoldenTranscript(), SamplePaths());
    Case.Change(*this, Transcript);
    std::string Page = Write(Case.File ? Ucs2File(Transcript) : Transcript, Case.File);
    Agree(std::string("--verdicts ") + Case.Verdicts);
    for (const std::string &Text : Case.Texts) {
      EXPECT_TRUE(Contains(Page, Text)) << "no " << Text << " in " << Path("page.html");
    }
  }
}

// A widened partition is at least 4 units wide, however small at scale;
// the rest of the bar keeps to scale.
TEST_F(HtmlPage, TinyPartitionStaysVisible) {
  Shell("truncate -s 64G large.img && sgdisk --new=1:2048:2048 --new=2:4096:0 large.img");
  Disks = {Read("large.img")};
  std::string Page = Write("Tessaly: HandleCount = 0x0\r\n", false);
  Agree("--verdicts unreported");
  auto Width = [&](const std::string &Partition) {
    size_t At = Page.find("data-partition=\"" + Partition + "\" data-verdict");
    size_t Value = Page.find("width=\"", At) + 7;
    return std::strtod(Page.c_str() + Value, nullptr);
  };
  EXPECT_GE(Width("GPT entry 1"), 4.0);
  // The second partition is nearly the whole disk: nearly the whole bar.
  EXPECT_GT(Width("GPT entry 2"), 940.0);
}

// Names and paths that hold markup, quotes, ampersands, characters outside
// ASCII, a control character and a surrogate without its pair: each is
// text on the page, never markup, and the page parses without an error.
TEST_F(HtmlPage, HostileNamesAreEscaped) {
  const std::string Hostile = "<b>\"Tom & Jerry's\"</b> \xCE\xA9";
  Shell("cp gpt.img '<gpt>&\"x'\\''.img' && sgdisk --change-name=2:'<b>\"Tom & Jerry'\\''s\"</b> \xCE\xA9' "
        "'<gpt>&\"x'\\''.img'");
  Disks = {Read("<gpt>&\"x'.img"), Read("mbr.img"), Read("cd.iso")};
  std::string Transcript = WholePaths(GoldenTranscript(), SamplePaths());
  // The firmware's name: the same with a control character and a lone
  // surrogate (as the decoder writes one: its own three bytes).
  ReplaceInHandle(Transcript, 1, "PartitionName:\t Tessaly name fills 36 chars \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1!!!",
                  "PartitionName:\t " + Hostile + "\x01\xED\xA0\x80");
  CopyHandle(Transcript, 3, 0xA, "0xB");
  ReplaceInHandle(Transcript, 0xA, "Sata(0x0,0xFFFF,0x0)/HD(4,GPT,7E55A1E0-0000-4000-8000-000000000014,0x2000,0x1000)",
                  "Sata(0x0,0xFFFF,0x0)/VenHw(<script>alert(\"&'\")</script>)/HD(5,GPT,"
                  "7E55A1E0-0000-4000-8000-0000000000FF,0x7E55,0x100)");
  ReplaceInHandle(Transcript, 0xA, "UniquePartitionGUID:\t 7E55A1E0-0000-4000-8000-000000000014",
                  "UniquePartitionGUID:\t 7E55A1E0-0000-4000-8000-0000000000FF");
  std::string Page = Write(Transcript, false, {"firmware: /tmp/<code>&\"'.fd", "a line <without> a label"});
  std::string Log = Agree("--verdicts matches,differs --run-info firmware");
  EXPECT_TRUE(Contains(Log, "1 handles apart")) << Log;
  EXPECT_FALSE(Contains(Page, "<script")) << Path("page.html");
  EXPECT_FALSE(Contains(Page, "<b>")) << Path("page.html");
  EXPECT_FALSE(Contains(Page, "<without>")) << Path("page.html");
  for (const char *Text : {"<h2 id=\"disk-1-title\">&lt;gpt&gt;&amp;&quot;x&#39;.img</h2>",
                           "&lt;b&gt;&quot;Tom &amp; Jerry&#39;s&quot;&lt;/b&gt; &#x3A9;\\u0001\\uD800",
                           "VenHw(&lt;script&gt;alert(&quot;&amp;&#39;&quot;)&lt;/script&gt;)",
                           "<td>/tmp/&lt;code&gt;&amp;&quot;&#39;.fd</td>"}) {
    EXPECT_TRUE(Contains(Page, Text)) << "no " << Text << " in " << Path("page.html");
  }
  // The page is ASCII: every other character is a reference.
  EXPECT_TRUE(std::all_of(Page.begin(), Page.end(), [](char Character) {
    return static_cast<unsigned char>(Character) < 0x80;
  }));
}

TEST(HtmlText, EscapesMarkupAndShowsWhatHtmlCannotHold) {
  const struct {
    const char *Text;
    const char *Html;
  } CASES[] = {
      {"plain text, digits 0x1F", "plain text, digits 0x1F"},
      {"<a href=\"x\">&'", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;"},
      {"\xCE\xA9 \xE2\x80\xA6", "&#x3A9; &#x2026;"},
      {"\x01\t\r\n\x7F", "\\u0001\\u0009\\u000D\\u000A\\u007F"},
      {"\xC2\x85", "\\u0085"},
      {"\xED\xA0\x80x", "\\uD800x"},
      {"\xED\xB8\x80", "\\uDE00"},
      {"\xED\xA0\xBD\xED\xB8\x80", "&#x1F600;"},
      {"\xED\xA0\xBD\xED\xA0\xBD\xED\xB8\x80", "\\uD83D&#x1F600;"},
      {"\xEF\xBF\xBE\xEF\xB7\x90", "\\uFFFE\\uFDD0"},
  };
  for (const auto &Case : CASES) {
    SCOPED_TRACE(Case.Text);
    EXPECT_EQ(HtmlText(Case.Text), Case.Html);
  }
}

TEST(HtmlText, SizesAndTypeNames) {
  const struct {
    uint64_t Bytes;
    const char *Text;
  } SIZES[] = {
      {0, "0 B"},           {512, "512 B"},          {1023, "1023 B"},
      {1024, "1 KiB"},      {1536, "1.5 KiB"},       {1024 * 1024 - 1, "1024 KiB"},
      {8u << 20, "8 MiB"},  {(8u << 20) + (1u << 19) + (1u << 18), "8.8 MiB"},
      {1ull << 40, "1 TiB"}, {UINT64_MAX, "16 EiB"},
  };
  for (const auto &Case : SIZES) {
    EXPECT_EQ(HumanSize(Case.Bytes), Case.Text) << Case.Bytes;
  }
  EXPECT_EQ(GptTypeName("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), "EFI system partition");
  EXPECT_EQ(GptTypeName("21686148-6449-6E6F-744E-656564454649"), "BIOS boot partition");
  EXPECT_EQ(GptTypeName("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"), "Linux swap");
  EXPECT_EQ(GptTypeName("7E55A1E0-0000-4000-8000-000000000011"), "");
  EXPECT_EQ(MbrTypeName(0x0C), "FAT32 LBA");
  EXPECT_EQ(MbrTypeName(0xEF), "EFI system partition");
  EXPECT_EQ(MbrTypeName(0x07), "NTFS or exFAT");
  EXPECT_EQ(MbrTypeName(0x99), "");
}

}  // namespace
