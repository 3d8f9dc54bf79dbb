// DiagPrint, DiagAssert and the assertion forms, seen on the fake console.
#include <sanitizer/asan_interface.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "tests/fake/FirmwareTest.h"

namespace {

using DiagPrintTest = FirmwareTest;

// Keeps one string per recorded OutputString call, so a comparison checks where messages begin and
// end as well as their text; Transcript() runs the calls together and would hide a split or a
// merge.
std::vector<std::string> Calls(const FAKE_CONSOLE &Console) {
  std::vector<std::string> Result;
  for (const std::u16string &Call : Console.Calls) {
    Result.push_back(Ascii(Call));
  }
  return Result;
}

TEST_F(DiagPrintTest, LevelMaskDecidesWhatIsWritten) {
  // A level passes when it shares a bit with the enabled mask. Neither 0x2 nor 0 does, while
  // LEVEL_INFO | 0x2 below passes on its LEVEL_INFO bit alone.
  DiagPrint(0x00000002, "hidden\n");
  DiagPrint(0, "hidden\n");
  DiagPrint(LEVEL_INFO, "info\n");
  DiagPrint(LEVEL_ERROR, "error\n");
  DiagPrint(LEVEL_INFO | 0x2, "mixed\n");
  EXPECT_EQ(Calls(Firmware.StdErr), (std::vector<std::string>{"info\r\n", "error\r\n", "mixed\r\n"}));
  EXPECT_TRUE(Firmware.ConOut.Calls.empty());
}

// The arguments of a disabled message fault when read (AddressSanitizer
// reports a read of poisoned memory), so composing it would fail the test.
TEST_F(DiagPrintTest, DisabledMessageIsNeverComposed) {
  // The block sizes are multiples of eight bytes, the granule in which AddressSanitizer tracks
  // poisoned memory, so poisoning covers each block to its end.
  auto Text = std::make_unique<CHAR8[]>(8);
  auto Units = std::make_unique<CHAR16[]>(8);
  auto Guid = std::make_unique<EFI_GUID>();
  std::memcpy(Text.get(), "text", 5);
  // Twelve bytes are five characters and the terminator at two bytes each.
  std::memcpy(Units.get(), u"units", 12);
  const auto Poison = [&](bool On) {
    // Sizes here are in bytes: eight CHAR16 units take 16.
    for (const std::pair<const void *, size_t> &Region :
         {std::pair<const void *, size_t>{Text.get(), 8}, {Units.get(), 16}, {Guid.get(), 16}}) {
      if (On) {
        ASAN_POISON_MEMORY_REGION(Region.first, Region.second);
      } else {
        ASAN_UNPOISON_MEMORY_REGION(Region.first, Region.second);
      }
    }
  };
  // From here on this local hides the helper function Ascii. Passing the pointers reads nothing
  // from the poisoned blocks; only following them would fault.
  const CHAR8 *Ascii = Text.get();
  const CHAR16 *Ucs2 = Units.get();
  const EFI_GUID *Id = Guid.get();
  Poison(true);
  DiagPrint(0x00000002, "%a %s %g\n", Ascii, Ucs2, Id);
  DiagPrint(0, "%a %s %g\n", Ascii, Ucs2, Id);
  // Has to come before the enabled message below, which reads all three blocks.
  Poison(false);
  EXPECT_TRUE(Firmware.StdErr.Calls.empty());
  // The same message at an enabled level reads every argument.
  DiagPrint(LEVEL_INFO, "%a %s %g\n", Ascii, Ucs2, Id);
  EXPECT_EQ(Firmware.StdErr.Transcript(), "text units 00000000-0000-0000-0000-000000000000\r\n");
}

TEST_F(DiagPrintTest, EachMessageIsOneOutputStringCallOnTheCurrentStdErr) {
  DiagPrint(LEVEL_INFO, "first %d\n", 1);
  // Redirecting between two messages shows that the table's StdErr is looked up per message, not
  // remembered from the first.
  Firmware.SystemTable.StdErr = Firmware.SystemTable.ConOut;
  DiagPrint(LEVEL_INFO, "second %a", "part");
  // A line end on its own is still a separate call; it is not joined to the unfinished "second
  // part".
  DiagPrint(LEVEL_INFO, "\n");
  EXPECT_EQ(Calls(Firmware.StdErr), (std::vector<std::string>{"first 1\r\n"}));
  EXPECT_EQ(Calls(Firmware.ConOut), (std::vector<std::string>{"second part", "\r\n"}));
}

TEST_F(DiagPrintTest, OutputStringStatusIsIgnored) {
  // The fake still records the text while answering with an error, so "b" arriving shows that a
  // failed write does not stop later messages.
  Firmware.StdErr.Result = EFI_DEVICE_ERROR;
  DiagPrint(LEVEL_INFO, "a");
  DiagPrint(LEVEL_INFO, "b");
  EXPECT_EQ(Firmware.StdErr.Transcript(), "ab");
}

TEST_F(DiagPrintTest, MessagesAreDroppedWithoutSystemTableOrStdErr) {
  // Two stages of loss: a table without StdErr, then no table. In neither case does the text fall
  // back to ConOut.
  Firmware.SystemTable.StdErr = nullptr;
  DiagPrint(LEVEL_ERROR, "no stderr\n");
  DiagAssert("file.cpp", 1, "no stderr");
  gST = nullptr;
  DiagPrint(LEVEL_ERROR, "no table\n");
  DiagAssert("file.cpp", 2, "no table");
  EXPECT_TRUE(Firmware.StdErr.Calls.empty());
  EXPECT_TRUE(Firmware.ConOut.Calls.empty());
}

TEST_F(DiagPrintTest, NullFormatIsAnAssertionWhateverTheLevel) {
  // Level 0 would hide an ordinary message, so a report here means the null check does not depend
  // on the level.
  DiagPrint(0, nullptr);
  DiagPrint(LEVEL_INFO, DIAG_RUNTIME_FORMAT{nullptr});
  ASSERT_EQ(Firmware.StdErr.Calls.size(), 2U);
  for (const std::string &Call : Calls(Firmware.StdErr)) {
    // The source line number between the two compared pieces is left out, so edits to that file
    // don't break the test.
    EXPECT_EQ(Call.rfind("ASSERT [Tessaly] diagnostics/DiagOutput.cpp(", 0), 0U) << Call;
    EXPECT_TRUE(Call.ends_with("): Format != ((void *) 0)\r\n")) << Call;
  }
}

TEST_F(DiagPrintTest, RuntimeFormatsGoThroughTheSameEngine) {
  const CHAR8 *Format = "runtime %x\n";
  DiagPrint(LEVEL_INFO, DIAG_RUNTIME_FORMAT{Format}, UINT32{0x1F});
  EXPECT_EQ(Firmware.StdErr.Transcript(), "runtime 1F\r\n");
}

TEST_F(DiagPrintTest, MessageIsCutAt127Characters) {
  // The temporary string lives until the end of this statement, which covers the whole call.
  DiagPrint(LEVEL_INFO, DIAG_RUNTIME_FORMAT{std::string(200, 'm').c_str()});
  ASSERT_EQ(Firmware.StdErr.Calls.size(), 1U);
  EXPECT_EQ(Firmware.StdErr.Calls[0], std::u16string(127, u'm'));
}

using DiagAssertTest = FirmwareTest;

TEST_F(DiagAssertTest, ReportNamesModuleFileLineAndCondition) {
  DiagAssert("Application/Tessaly/Tessaly.cpp", 42, "gST != ((void *) 0)");
  // Null texts print as a placeholder, and the line number keeps its low 32 bits: 0x100000007
  // becomes 7.
  DiagAssert(nullptr, 0x100000007, nullptr);
  EXPECT_EQ(Calls(Firmware.StdErr),
            (std::vector<std::string>{
                "ASSERT [Tessaly] Application/Tessaly/Tessaly.cpp(42): gST != ((void *) 0)\r\n",
                "ASSERT [Tessaly] <null string>(7): <null string>\r\n"}));
}

TEST_F(DiagAssertTest, ReportIsCutAt255Characters) {
  const std::string Condition(300, 'c');
  DiagAssert("f", 1, Condition.c_str());
  ASSERT_EQ(Firmware.StdErr.Calls.size(), 1U);
  const std::string Report = Ascii(Firmware.StdErr.Calls[0]);
  EXPECT_EQ(Report.size(), 255U);
  // The prefix takes 23 characters, leaving room for 232 of the 300; the rest and the line end are
  // lost.
  EXPECT_EQ(Report, "ASSERT [Tessaly] f(1): " + std::string(255 - 23, 'c'));
}

TEST_F(DiagAssertTest, AssertsReportTheirConditionAndReturn) {
  void *Missing = nullptr;
  int After = 0;
  // The diagnostics assertions report and carry on, which After counts. GoogleTest's ASSERT_EQ
  // below instead leaves the test, protecting the indexing that follows it.
  ASSERT_NOT_NULL(Missing);
  After++;
  ASSERT(FALSE);
  After++;
  ASSERT(TRUE);
  EXPECT_EQ(After, 2);
  const std::vector<std::string> Reports = Calls(Firmware.StdErr);
  ASSERT_EQ(Reports.size(), 2U);
  // The path is the repository-relative one: no build machine path leaks.
  EXPECT_EQ(Reports[0].rfind("ASSERT [Tessaly] tests/host/DiagnosticsTest.cpp(", 0), 0U) << Reports[0];
  EXPECT_TRUE(Reports[0].ends_with("): Missing != ((void *) 0)\r\n")) << Reports[0];
  // FALSE appears in its macro-expanded form.
  EXPECT_TRUE(Reports[1].ends_with("): ((BOOLEAN)(0==1))\r\n")) << Reports[1];
}

TEST_F(DiagAssertTest, AssertEfiErrorReportsOnlyErrors) {
  ASSERT_EFI_ERROR(EFI_SUCCESS);
  // A warning status lacks the error bit, so it counts as success here.
  ASSERT_EFI_ERROR(EFI_WARN_STALE_DATA);
  EXPECT_TRUE(Firmware.StdErr.Calls.empty());

  EFI_STATUS Status = EFI_NOT_FOUND;
  ASSERT_EFI_ERROR(Status);
  const std::vector<std::string> Reports = Calls(Firmware.StdErr);
  // One failing status gives two calls: the status by name, then the ordinary assertion report.
  ASSERT_EQ(Reports.size(), 2U);
  // The leading line end sets the report off from an unfinished line.
  EXPECT_EQ(Reports[0], "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n");
  EXPECT_TRUE(Reports[1].ends_with("): !EFI_ERROR (Status)\r\n")) << Reports[1];
}

}  // namespace
