// The formatting engine on its own: no firmware involved.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "diagnostics/DiagFormat.h"
#include "diagnostics/diagnostics.h"
#include "tests/host/MeasuredFormat.h"
#include "tests/host/StatusNames.h"

namespace {

// Composes a format that is not checked at build time, as the engine sees
// every format, into a heap block of exactly Units units (so that the
// address sanitizer sees a unit written past it): once with no runs
// measured, the engine finding every run of plain text itself, once with
// the runs measured as the build measures a literal format. Both give the
// same text.
template <typename... Args>
std::u16string ComposeIn(UINTN Units, const char *Format, Args... Values) {
  const DIAG_ARG List[] = {MakeDiagArg(Values)..., DIAG_ARG{}};
  std::u16string Text;
  for (const DIAG_FORMAT_TEXT &Measured :
       {DIAG_FORMAT_TEXT(DIAG_RUNTIME_FORMAT{Format}), DIAG_FORMAT_TESTING::Measured(Format)}) {
    SCOPED_TRACE(Measured.Runs() == 0 ? "runs found by the engine" : "runs measured");
    std::unique_ptr<CHAR16[]> Buffer(new CHAR16[Units]);
    UINTN Length = ComposeMessage(Buffer.get(), Units, Measured, List, sizeof...(Args));
    EXPECT_LT(Length, Units);
    if (Length >= Units) {
      return u"<past the buffer>";
    }
    EXPECT_EQ(Buffer[Length], u'\0') << "not terminated";
    std::u16string Composed(Buffer.get(), Length);
    if (Measured.Runs() != 0) {
      EXPECT_EQ(Composed, Text) << "with the runs measured";
    }
    Text = Composed;
  }
  return Text;
}

template <typename... Args>
std::string Compose(const char *Format, Args... Values) {
  std::u16string Text = ComposeIn(MESSAGE_BUFFER_UNITS, Format, Values...);
  return std::string(Text.begin(), Text.end());
}

constexpr EFI_GUID PARTITION_INFO_GUID = EFI_PARTITION_INFO_PROTOCOL_GUID;

TEST(ComposeMessage, ConversionsGiveTheirFixedText) {
  struct CASE {
    std::string Actual;
    std::string Expected;
  };
  const CASE Cases[] = {
      {Compose("0x%p", UINT64{0}), "0x0"},
      {Compose("0x%p", UINT64{0x800}), "0x800"},
      {Compose("0x%p", UINT64{0x8000000000000001}), "0x8000000000000001"},
      {Compose("0x%p", UINTN{0xB}), "0xB"},
      {Compose("%p", reinterpret_cast<void *>(UINTN{0xFEDC})), "FEDC"},
      {Compose("%p", nullptr), "0"},
      {Compose("0x%x", UINT32{0xAB}), "0xAB"},
      {Compose("0x%X", UINT32{0xab}), "0xAB"},
      {Compose("0x%x", UINT8{0}), "0x0"},
      {Compose("0x%02x", UINT8{5}), "0x05"},
      {Compose("0x%02x", UINT8{0xAB}), "0xAB"},
      {Compose("%08x", UINT32{0xBEEF}), "0000BEEF"},
      {Compose("%4x", UINT32{0xA}), "   A"},
      {Compose("%x", -1), "FFFFFFFF"},
      {Compose("%d", 0), "0"},
      {Compose("%d", 127), "127"},
      {Compose("%d", -5), "-5"},
      {Compose("%d", INT32{-2147483647 - 1}), "-2147483648"},
      {Compose("%d", UINT32{0xFFFFFFFF}), "-1"},
      {Compose("%03d", -5), "-05"},
      {Compose("%4d", -5), "  -5"},
      {Compose("%04d", -5), "-005"},
      {Compose("%2d", -50), "-50"},
      {Compose("%011d", INT32{-2147483647 - 1}), "-2147483648"},
      {Compose("%12d", INT32{-2147483647 - 1}), " -2147483648"},
      {Compose("%g", &PARTITION_INFO_GUID), "8CF2F62C-BC9B-4821-808D-EC9EC421A1A0"},
      {Compose("%g", static_cast<const EFI_GUID *>(nullptr)), "<null guid>"},
      {Compose("%s", u"Basic data"), "Basic data"},
      {Compose("[%s]", u""), "[]"},
      {Compose("%s", static_cast<const CHAR16 *>(nullptr)), "<null string>"},
      {Compose("%a", "ascii"), "ascii"},
      {Compose("%a", static_cast<const CHAR8 *>(nullptr)), "<null string>"},
      {Compose("100%%"), "100%"},
      {Compose("%q and %5"), "%q and %5"},
      {Compose("end %"), "end %"},
  };
  for (const CASE &Case : Cases) {
    EXPECT_EQ(Case.Actual, Case.Expected);
  }
}

TEST(ComposeMessage, GuidFieldsAreReadAtAnyAlignment) {
  alignas(8) UINT8 Bytes[17] = {};
  std::memcpy(Bytes + 1, &PARTITION_INFO_GUID, sizeof(EFI_GUID));
  EXPECT_EQ(Compose("%g", reinterpret_cast<const EFI_GUID *>(Bytes + 1)),
            "8CF2F62C-BC9B-4821-808D-EC9EC421A1A0");
}

// Each row's value must be the status the interface layer declares, and
// the engine must write the row's exact text for it.
TEST(ComposeMessage, EveryStatusNameOfTheTable) {
  for (UINTN Index = 0; Index < std::size(WARNING_STATUS_NAMES); Index++) {
    const STATUS_NAME &Row = WARNING_STATUS_NAMES[Index];
    SCOPED_TRACE(Row.Name);
    EXPECT_EQ(Row.Value, Index);
    EXPECT_EQ(Row.Status, Row.Value);
    EXPECT_EQ(Compose("%r", Row.Status), Row.Name);
  }
  for (UINTN Index = 0; Index < std::size(ERROR_STATUS_NAMES); Index++) {
    const STATUS_NAME &Row = ERROR_STATUS_NAMES[Index];
    SCOPED_TRACE(Row.Name);
    EXPECT_EQ(Row.Value, Index + 1);
    EXPECT_EQ(Row.Status, EFI_ERROR_BIT | Row.Value);
    EXPECT_EQ(Compose("%r", Row.Status), Row.Name);
  }
}

TEST(ComposeMessage, UnnamedStatusesAreTheirLowThirtyTwoBitsInHex) {
  struct CASE {
    EFI_STATUS Status;
    const char *Expected;
  };
  const CASE Cases[] = {
      {6, "00000006"},
      {EFI_ERROR_BIT, "00000000"},
      {EfiErrorCode(34), "00000022"},
      // The remaining bits number the error, so a high bit keeps it unnamed.
      {EfiErrorCode(0x100000002), "00000002"},
      {0x1234567890ABCDEF, "90ABCDEF"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Expected);
    EXPECT_EQ(Compose("%r", Case.Status), Case.Expected);
  }
}

TEST(ComposeMessage, HexAndDecimalAgreeWithTheCLibrary) {
  const UINT64 Values[] = {0,          1,          9,          0xA,       0xF,
                           0x10,       0x7F,       0x80,       0xFF,      0x100,
                           0x800,      0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000,
                           0xFFFFFFFF, 0x100000000, 0x123456789ABCDEF0, 0xFFFFFFFFFFFFFFFF};
  for (UINT64 Value : Values) {
    for (unsigned Width = 0; Width <= 18; Width++) {
      char Expected[64];
      char Format[16];
      SCOPED_TRACE(testing::Message() << std::hex << Value << " width " << std::dec << Width);

      std::snprintf(Format, sizeof(Format), "%%0%uX", Width);
      std::snprintf(Expected, sizeof(Expected), Format, static_cast<unsigned>(Value));
      std::snprintf(Format, sizeof(Format), "%%0%ux", Width);
      EXPECT_EQ(Compose(Format, static_cast<UINT32>(Value)), Expected);

      std::snprintf(Format, sizeof(Format), "%%0%u" PRIX64, Width);
      std::snprintf(Expected, sizeof(Expected), Format, Value);
      std::snprintf(Format, sizeof(Format), "%%0%up", Width);
      EXPECT_EQ(Compose(Format, Value), Expected);

      std::snprintf(Format, sizeof(Format), "%%%ud", Width);
      std::snprintf(Expected, sizeof(Expected), Format, static_cast<int>(Value));
      EXPECT_EQ(Compose(Format, static_cast<INT32>(Value)), Expected);

      for (const UINT32 Bits : {static_cast<UINT32>(Value), 0 - static_cast<UINT32>(Value)}) {
        std::snprintf(Format, sizeof(Format), "%%0%ud", Width);
        std::snprintf(Expected, sizeof(Expected), Format, static_cast<int>(Bits));
        EXPECT_EQ(Compose(Format, static_cast<INT32>(Bits)), Expected);
      }
    }
  }
}

TEST(ComposeMessage, LineEnds) {
  struct CASE {
    const char *Format;
    const char *Expected;
  };
  const CASE Cases[] = {
      {"X\nY", "X\r\nY"},   {"X\n\rY", "X\r\nY"},     {"X\r\nY", "X\r\nY"},
      {"X\rY", "X\rY"},     {"X\n\nY", "X\r\n\r\nY"}, {"X\n\r\rY", "X\r\n\rY"},
      {"\n", "\r\n"},       {"X\r", "X\r"},           {"\tTab\t", "\tTab\t"},
      // A "%" right before a line end is no conversion: it stays, and the
      // line end is written by the rules above.
      {"a%\nb", "a%\r\nb"},  {"a%\rb", "a%\rb"},       {"a%\r\nb", "a%\r\nb"},
      {"a%\n\rb", "a%\r\nb"}, {"a%", "a%"},            {"a%05\nb", "a%05\r\nb"},
      {"a%12\r\nb", "a%12\r\nb"}, {"%\n%\n", "%\r\n%\r\n"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Format);
    EXPECT_EQ(Compose(Case.Format), Case.Expected);
  }
}

TEST(ComposeMessage, LineEndsInsideArgumentsPassUnchanged) {
  EXPECT_EQ(Compose("%a", "a\nb"), "a\nb");
  EXPECT_EQ(Compose("%s", u"a\nb"), "a\nb");
}

TEST(ComposeMessage, CutsAtTheBufferLimit) {
  const std::string Plain120(120, 'a');
  const std::string Plain126(126, 'b');
  const std::string Plain200(200, 'c');
  struct CASE {
    std::string Actual;
    std::string Expected;
  };
  const CASE Cases[] = {
      // A long message keeps 127 characters and loses its line end.
      {Compose((Plain200 + "\n").c_str()), std::string(127, 'c')},
      // A cut inside a conversion keeps what fits of it.
      {Compose((Plain120 + "%r\n").c_str(), EFI_NOT_FOUND), Plain120 + "Not Fou"},
      {Compose((Plain126 + "%02x\n").c_str(), UINT8{5}), Plain126 + "0"},
      // With one place left, a line end keeps its CR and drops its LF.
      {Compose((Plain126 + "\n").c_str()), Plain126 + "\r"},
      {Compose((Plain126 + "\r\n").c_str()), Plain126 + "\r"},
      {Compose((std::string(125, 'd') + "\n").c_str()), std::string(125, 'd') + "\r\n"},
      {Compose((Plain126 + "%s").c_str(), u"xyz"), Plain126 + "x"},
      {Compose((Plain126 + "%g").c_str(), &PARTITION_INFO_GUID), Plain126 + "8"},
  };
  for (const CASE &Case : Cases) {
    EXPECT_EQ(Case.Actual, Case.Expected);
  }
}

TEST(ComposeMessage, SmallBuffersStopCleanly) {
  EXPECT_EQ(ComposeIn(1, "anything %d\n", 5), u"");
  EXPECT_EQ(ComposeIn(2, "\n"), u"\r");
  EXPECT_EQ(ComposeIn(3, "\n"), u"\r\n");
  EXPECT_EQ(ComposeIn(4, "%p", UINT64{0x12345}), u"123");
  EXPECT_EQ(ComposeIn(256, std::string(300, 'e').c_str()), std::u16string(255, u'e'));
}

// The same contract as the device-path converter: a buffer of no units is
// never written, and may be null.
TEST(ComposeMessage, NoUnitsWritesNothing) {
  std::unique_ptr<CHAR16[]> Empty(new CHAR16[0]);
  EXPECT_EQ(ComposeMessage(Empty.get(), 0, DIAG_RUNTIME_FORMAT{"anything %d\n"}, nullptr, 0), 0U);
  EXPECT_EQ(ComposeMessage(nullptr, 0, DIAG_FORMAT_TESTING::Measured("anything\n"), nullptr, 0), 0U);
}

TEST(ComposeMessage, UncheckedFormatsReadMissingOrMismatchedArgumentsAsZero) {
  EXPECT_EQ(Compose("%x %p %s %g"), "0 0 <null string> <null guid>");
  EXPECT_EQ(Compose("%s|%x", UINT32{7}, u"text"), "<null string>|0");
  EXPECT_EQ(Compose("%d %d", 1), "1 0");
  std::u16string Empty(4, u'#');
  EXPECT_EQ(ComposeMessage(Empty.data(), 4, DIAG_RUNTIME_FORMAT{nullptr}, nullptr, 0), 0U);
  EXPECT_EQ(Empty[0], u'\0');
}

TEST(ComposeMessage, AsciiBytesBecomeUnitsOfTheSameValue) {
  EXPECT_EQ(ComposeIn(8, "\xE9%a", "\xFF"), (std::u16string{u'\u00E9', u'\u00FF'}));
}

// The runs the build measures: each length plus one, a byte each, in the
// order the engine meets them; nothing past a run too long for its byte or
// past the first sizeof(UINTN) runs.
TEST(MeasureRuns, LengthsOfThePlainRunsInOrder) {
  static_assert(MeasureRuns("") == 0x01);
  static_assert(MeasureRuns("abc") == 0x04);
  static_assert(MeasureRuns("Tessaly: HandleCount = 0x%p\n") == 0x01011A);
  static_assert(MeasureRuns("a\r\nb\rc\n\rd") == 0x02020202);
  static_assert(MeasureRuns("\n\n") == 0x010101);
  static_assert(MeasureRuns("%%x%02d") == 0x010201);
  static_assert(MeasureRuns("a%q") == 0x0102);  // an unknown conversion is skipped as written
  static_assert(MeasureRuns("%") == 0x0101);
  const std::string Long(255, 'L');
  EXPECT_EQ(MeasureRuns(Long.c_str()), 0U);
  EXPECT_EQ(MeasureRuns(("ab\r" + Long).c_str()), 0x03U);
  EXPECT_EQ(MeasureRuns(std::string(254, 'L').c_str()), 0xFFU);
  const UINTN Many = MeasureRuns("a\nb\nc\nd\ne\nf\ng\nh\ni\nj");
  EXPECT_EQ(Many, sizeof(UINTN) == 8 ? 0x0202020202020202U : 0x02020202U);
}

// A literal's runs are measured from that literal, and only DIAG_FORMAT
// measures one (tests/compile/MeasuredFormat.cpp: nothing else builds).
TEST(MeasureRuns, DiagFormatMeasuresItsOwnText) {
  constexpr DIAG_FORMAT<INT32> Format("abcdefghij%d\n");
  static_assert(Format.Measured.Runs() == MeasureRuns("abcdefghij%d\n"));
  static_assert(DIAG_FORMAT_TEXT(DIAG_RUNTIME_FORMAT{"abcdefghij%d\n"}).Runs() == 0);
  const DIAG_ARG Args[] = {MakeDiagArg(INT32{7})};
  CHAR16 Buffer[32];
  EXPECT_EQ(ComposeMessage(Buffer, 32, Format.Measured, Args, 1), 13U);
  EXPECT_EQ(std::u16string(Buffer), u"abcdefghij7\r\n");
}

// A measured run is copied without looking for its end, so the room it
// finds is the only bound: each run here meets fewer places than its length
// (in the heap block of ComposeIn, exactly as large as the buffer).
TEST(ComposeMessage, MeasuredRunsCutWhereTheRoomEnds) {
  struct CASE {
    UINTN Units;
    std::u16string Actual;
    std::u16string Expected;
  };
  const CASE Cases[] = {
      {8, ComposeIn(8, "%dabc", 12345), u"12345ab"},
      {8, ComposeIn(8, "%dabc\n", 12345), u"12345ab"},
      {7, ComposeIn(7, "%dabc%d", 12345, 6), u"12345a"},
      {3, ComposeIn(3, "abc"), u"ab"},
      {4, ComposeIn(4, "%d:ab", 12), u"12:"},
      {11, ComposeIn(11, "%d%s0123456789", 1, u"x"), u"1x01234567"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Units);
    EXPECT_EQ(Case.Actual, Case.Expected);
  }
}

// Widths go up to 64; a larger one is cut to it.
TEST(ComposeMessage, WidthsUpToSixtyFour) {
  EXPECT_EQ(Compose("%64x", UINT32{1}), std::string(63, ' ') + "1");
  EXPECT_EQ(Compose("%064x", UINT32{0xAB}), std::string(62, '0') + "AB");
  EXPECT_EQ(Compose("%64p", UINT64{0x8000000000000001}), std::string(48, ' ') + "8000000000000001");
  EXPECT_EQ(Compose("%64d", -7), std::string(62, ' ') + "-7");
  EXPECT_EQ(Compose("%63x|", UINT32{1}), std::string(62, ' ') + "1|");
  EXPECT_EQ(Compose("%65x|", UINT32{1}), std::string(63, ' ') + "1|");
  EXPECT_EQ(Compose("%0999999999999x|", UINT32{1}), std::string(63, '0') + "1|");
}

// The build-time check, seen from the inside: the same function the
// consteval constructor runs.
TEST(DiagFormatMatches, AcceptsOnlyMatchingArguments) {
  constexpr UINT8 One32[] = {DIAG_ARG_INT32};
  constexpr UINT8 One64[] = {DIAG_ARG_INT64};
  constexpr UINT8 Guid[] = {DIAG_ARG_GUID};
  static_assert(DiagFormatMatches("0x%02x", One32, 1));
  static_assert(DiagFormatMatches("%% no conversion", One32, 0));
  static_assert(!DiagFormatMatches("0x%p", One32, 1));
  static_assert(DiagFormatMatches("0x%p", One64, 1));
  static_assert(DiagFormatMatches("%r", One64, 1));
  static_assert(!DiagFormatMatches("%x %x", One32, 1));
  static_assert(!DiagFormatMatches("%x", One32, 0));
  static_assert(!DiagFormatMatches("none", One32, 1));
  static_assert(!DiagFormatMatches("%q", One32, 1));
  static_assert(DiagFormatMatches("%g", Guid, 1));
  static_assert(!DiagFormatMatches("%s", Guid, 1));
  SUCCEED();
}

}  // namespace
