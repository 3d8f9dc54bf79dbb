// The text writer on its own: what each operation writes, and what it
// stores and counts at every size of buffer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "text/Tenths.h"
#include "text/TextWriter.h"

namespace {

using WRITE = std::function<void(TEXT_WRITER &)>;

// The whole text Write gives, in a buffer with room to spare.
std::u16string Written(const WRITE &Write) {
  std::vector<CHAR16> Buffer(512, u'#');
  TEXT_WRITER Writer(Buffer.data(), Buffer.size());
  Write(Writer);
  UINTN Stored = Writer.Finish();
  EXPECT_EQ(Stored, Writer.Length()) << "the test's buffer is too small";
  return std::u16string(Buffer.data(), Stored);
}

std::string Narrow(const WRITE &Write) {
  std::u16string Text = Written(Write);
  return std::string(Text.begin(), Text.end());
}

// Write into buffers of every size from none up to past the text: each
// stores the text's beginning and its NUL, counts the whole text, and
// leaves every unit past its size alone.
void ExpectEveryCut(const WRITE &Write) {
  const std::u16string Full = Written(Write);
  for (UINTN Units = 0; Units <= Full.size() + 2; Units++) {
    SCOPED_TRACE(testing::Message() << "buffer of " << Units << " units");
    std::vector<CHAR16> Buffer(Units + 2, u'#');
    TEXT_WRITER Writer(Units == 0 ? nullptr : Buffer.data(), Units);
    Write(Writer);
    EXPECT_EQ(Writer.Length(), Full.size());
    const UINTN Kept = Units == 0 ? 0 : std::min<UINTN>(Units - 1, Full.size());
    EXPECT_EQ(Writer.Full(), Units == 0 || Full.size() >= Units - 1);
    EXPECT_EQ(Writer.Finish(), Kept);
    EXPECT_EQ(std::u16string(Buffer.data(), Kept), Full.substr(0, Kept));
    if (Units > 0) {
      EXPECT_EQ(Buffer[Kept], u'\0');
    }
    for (UINTN Index = Units; Index < Buffer.size(); Index++) {
      EXPECT_EQ(Buffer[Index], u'#') << "written past the buffer at " << Index;
    }
  }
}

constexpr UINT8 GUID_BYTES[16] = {0x2C, 0xF6, 0xF2, 0x8C, 0x9B, 0xBC, 0x21, 0x48,
                                  0x80, 0x8D, 0xEC, 0x9E, 0xC4, 0x21, 0xA1, 0xA0};

TEST(TextWriter, EachOperationWritesItsText) {
  alignas(8) UINT8 Odd[24] = {};
  std::memcpy(Odd + 1, GUID_BYTES, 16);
  alignas(8) UINT8 Units16[9] = {0, 'O', 0, 'k', 0, 0x3A, 0x26, 0, 0};  // "Ok" and U+263A at 1
  struct CASE {
    const char *Name;
    WRITE Write;
    std::u16string Expected;
  };
  const CASE Cases[] = {
      {"Char", [](TEXT_WRITER &W) { W.Char(u'x'); }, u"x"},
      {"Units", [](TEXT_WRITER &W) { W.Units(u"a\0b", 3); }, std::u16string(u"a\0b", 3)},
      {"AsciiUnits, NUL and all", [](TEXT_WRITER &W) { W.AsciiUnits("a\0b\xFF", 4); },
       std::u16string(u"a\0b\u00FF", 4)},
      {"Ascii to its NUL", [](TEXT_WRITER &W) { W.Ascii("plain"); }, u"plain"},
      {"Ascii up to a bound", [](TEXT_WRITER &W) { W.Ascii("plain", 3); }, u"pla"},
      {"Ascii bytes above 0x7F", [](TEXT_WRITER &W) { W.Ascii("\xE9\xFF"); }, u"\u00E9\u00FF"},
      {"Ucs2 at an odd address", [&](TEXT_WRITER &W) { W.Ucs2(Units16 + 1, 10); }, u"Ok\u263A"},
      {"Ucs2 up to a bound", [&](TEXT_WRITER &W) { W.Ucs2(Units16 + 1, 2); }, u"Ok"},
      {"Hex", [](TEXT_WRITER &W) { W.Hex(0xBEEF); }, u"BEEF"},
      {"Hex of zero", [](TEXT_WRITER &W) { W.Hex(0); }, u"0"},
      {"Hex zero-filled", [](TEXT_WRITER &W) { W.Hex(0xA, 4); }, u"000A"},
      {"Hex blank-filled", [](TEXT_WRITER &W) { W.Hex(0xA, 4, u' '); }, u"   A"},
      {"Hex wider than its width", [](TEXT_WRITER &W) { W.Hex(0x12345, 2); }, u"12345"},
      {"Hex of 64 bits", [](TEXT_WRITER &W) { W.Hex(0x8000000000000001); }, u"8000000000000001"},
      {"PrefixedHex", [](TEXT_WRITER &W) { W.PrefixedHex(0xBEEF); }, u"0xBEEF"},
      {"PrefixedHex of zero", [](TEXT_WRITER &W) { W.PrefixedHex(0); }, u"0x0"},
      {"PrefixedHex zero-filled", [](TEXT_WRITER &W) { W.PrefixedHex(0xA, 8); }, u"0x0000000A"},
      {"PrefixedHex wider than its digits", [](TEXT_WRITER &W) { W.PrefixedHex(0x12345, 2); },
       u"0x12345"},
      {"HexBytes in memory order", [](TEXT_WRITER &W) { W.HexBytes(GUID_BYTES, 3); }, u"2CF6F2"},
      {"HexBytes of none", [](TEXT_WRITER &W) { W.HexBytes(GUID_BYTES, 0); }, u""},
      {"Unsigned", [](TEXT_WRITER &W) { W.Unsigned(1234567890123ULL); }, u"1234567890123"},
      {"Unsigned largest", [](TEXT_WRITER &W) { W.Unsigned(~UINT64{0}); }, u"18446744073709551615"},
      {"Unsigned zero", [](TEXT_WRITER &W) { W.Unsigned(0); }, u"0"},
      {"Guid at an odd address", [&](TEXT_WRITER &W) { W.Guid(Odd + 1); },
       u"8CF2F62C-BC9B-4821-808D-EC9EC421A1A0"},
      {"Truncate", [](TEXT_WRITER &W) { W.Ascii("abcdef"); W.Truncate(2); W.Char(u'!'); }, u"ab!"},
      {"Truncate past the end", [](TEXT_WRITER &W) { W.Ascii("ab"); W.Truncate(5); }, u"ab"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Written(Case.Write), Case.Expected);
    ExpectEveryCut(Case.Write);
  }
}

TEST(TextWriter, RunsCutAtEveryPointAndKeepCounting) {
  const std::string Long(300, 'L');
  std::u16string Long16(300, u'W');
  ExpectEveryCut([&](TEXT_WRITER &W) {
    W.Ascii("0x");
    W.Hex(0x1F, 8);
    W.Char(u',');
    W.Guid(GUID_BYTES);
    W.HexBytes(GUID_BYTES, 16);
    W.Hex(0x2A, 6, u' ');
    W.Unsigned(987654321);
    W.Unsigned(12345678901234567890ULL);
  });
  // Strings past the buffer are counted to their end, or to their bound.
  ExpectEveryCut([&](TEXT_WRITER &W) {
    W.Ascii(Long.c_str());
    W.Ucs2(Long16.c_str(), 200);
  });
}

// Runs of every length around the eight units a copy step takes: a run
// may end at any place in a step, or in the loop after the steps.
TEST(TextWriter, RunsOfEveryLengthAroundAStep) {
  const std::string Bytes = "abcdefghijklmnopq\xE9\xFF";
  for (UINTN Length = 0; Length <= Bytes.size(); Length++) {
    SCOPED_TRACE(testing::Message() << Length << " bytes");
    std::u16string Expected;
    for (UINTN Index = 0; Index < Length; Index++) {
      Expected += static_cast<char16_t>(static_cast<UINT8>(Bytes[Index]));
    }
    const WRITE Known = [&](TEXT_WRITER &W) { W.AsciiUnits(Bytes.c_str(), Length); };
    EXPECT_EQ(Written(Known), Expected);
    ExpectEveryCut(Known);
  }
}

// Strings read a word or more at a time must not read into the next page:
// each string here ends at the last bytes before a page that is not mapped,
// at every alignment and length a step can meet.
TEST(TextWriter, StringsEndingAtAnUnmappedPageAreReadSafely) {
  const auto Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *Mapped = mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Mapped, MAP_FAILED);
  auto *Pages = static_cast<UINT8 *>(Mapped);
  ASSERT_EQ(mprotect(Pages + Page, Page, PROT_NONE), 0);
  memset(Pages, 'x', Page);
  for (size_t Length = 0; Length <= 40; Length++) {
    SCOPED_TRACE(testing::Message() << Length << " units");
    // UCS-2: Length units of 'x' and a NUL, ending at the page's end.
    UINT8 *Units = Pages + Page - 2 * (Length + 1);
    for (size_t Index = 0; Index < Length; Index++) {
      Units[2 * Index] = 'x';
      Units[2 * Index + 1] = 0;
    }
    Units[2 * Length] = 0;
    Units[2 * Length + 1] = 0;
    EXPECT_EQ(Written([&](TEXT_WRITER &W) { W.Ucs2(Units, 100); }), std::u16string(Length, u'x'));
    // ASCII: Length bytes and a NUL, ending at the page's end.
    auto *Bytes = reinterpret_cast<CHAR8 *>(Pages + Page - (Length + 1));
    memset(Bytes, 'y', Length);
    Bytes[Length] = '\0';
    EXPECT_EQ(Written([&](TEXT_WRITER &W) { W.Ascii(Bytes, 100); }), std::u16string(Length, u'y'));
  }
  munmap(Mapped, 2 * Page);
}

TEST(TextWriter, NoBufferWritesNothingAndMeasures) {
  CHAR16 Guard[2] = {u'#', u'#'};
  TEXT_WRITER Empty(Guard, 0);
  Empty.Ascii("measured");
  Empty.Guid(GUID_BYTES);
  EXPECT_TRUE(Empty.Full());
  EXPECT_EQ(Empty.Room(), 0U);
  EXPECT_EQ(Empty.Length(), 8U + 36U);
  EXPECT_EQ(Empty.Finish(), 0U);
  EXPECT_EQ(Guard[0], u'#');

  TEXT_WRITER Null(nullptr, 16);
  Null.Hex(0xABC);
  EXPECT_EQ(Null.Length(), 3U);
  EXPECT_EQ(Null.Finish(), 0U);
}

// Values around every decimal digit count and every hexadecimal one.
std::vector<UINT64> EdgeValues() {
  std::vector<UINT64> Values = {0, ~UINT64{0}, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000};
  for (UINT64 Power = 1; Power <= ~UINT64{0} / 10; Power *= 10) {
    Values.insert(Values.end(), {Power - 1, Power, Power + 1, Power * 9});
  }
  for (int Shift = 0; Shift < 64; Shift += 4) {
    Values.insert(Values.end(), {UINT64{1} << Shift, (UINT64{1} << Shift) - 1});
  }
  return Values;
}

// The 32-bit machines' division by ten, run here against the host's own:
// the edge values, every high half with the largest low halves, and a
// sweep of multiplicative steps across the whole range.
TEST(TextWriter, DivisionByTenInHalvesAgreesWithDivision) {
  std::vector<UINT64> Values = EdgeValues();
  for (UINT64 High = 0; High < 40; High++) {
    Values.insert(Values.end(), {High << 32, (High << 32) | 0xFFFFFFFF, (High << 32) | 0xFFFFFFF9});
  }
  for (UINT64 Value = 1; Value < ~UINT64{0} / 3; Value = Value * 3 + 1) {
    Values.insert(Values.end(), {Value, ~Value});
  }
  for (UINT64 Value : Values) {
    UINT64 Tenth = Value;
    UINT32 Digit = TakeLastDigitByHalves(Tenth);
    EXPECT_EQ(Tenth, Value / 10) << Value;
    EXPECT_EQ(Digit, Value % 10) << Value;
  }
}

// The same digits as the C library, for values around every digit count.
TEST(TextWriter, HexAndDecimalAgreeWithTheCLibrary) {
  for (UINT64 Value : EdgeValues()) {
    for (unsigned Width : {0u, 1u, 5u, 17u, 22u}) {
      SCOPED_TRACE(testing::Message() << Value << " width " << Width);
      char Expected[64];
      std::snprintf(Expected, sizeof(Expected), "%0*" PRIX64, Width, Value);
      EXPECT_EQ(Narrow([&](TEXT_WRITER &W) { W.Hex(Value, Width); }), Expected);
      std::snprintf(Expected, sizeof(Expected), "%*" PRIX64, Width, Value);
      EXPECT_EQ(Narrow([&](TEXT_WRITER &W) { W.Hex(Value, Width, u' '); }), Expected);
      std::snprintf(Expected, sizeof(Expected), "0x%0*" PRIX64, Width, Value);
      EXPECT_EQ(Narrow([&](TEXT_WRITER &W) { W.PrefixedHex(Value, Width); }), Expected);
    }
    char Expected[64];
    std::snprintf(Expected, sizeof(Expected), "%" PRIu64, Value);
    EXPECT_EQ(Narrow([&](TEXT_WRITER &W) { W.Unsigned(Value); }), Expected) << Value;
  }
}

// A page of memory with unmapped pages on both sides.
class GUARDED_PAGE {
 public:
  GUARDED_PAGE() : Size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void *Mapped = mmap(nullptr, 3 * Size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Mapped != MAP_FAILED) {
      Pages_ = static_cast<UINT8 *>(Mapped);
      if (mprotect(Pages_ + Size_, Size_, PROT_READ | PROT_WRITE) != 0) {
        munmap(Pages_, 3 * Size_);
        Pages_ = nullptr;
      }
    }
  }
  ~GUARDED_PAGE() {
    if (Pages_ != nullptr) {
      munmap(Pages_, 3 * Size_);
    }
  }
  bool Mapped() const { return Pages_ != nullptr; }
  UINT8 *Start() const { return Pages_ + Size_; }
  UINT8 *End() const { return Pages_ + 2 * Size_; }

 private:
  size_t Size_;
  UINT8 *Pages_ = nullptr;
};

// Text with no NUL whose bound ends where the page does, on a word
// boundary right before an unmapped page, at every length up to three
// words (so every alignment of its start) and into buffers that cut it
// anywhere: nothing at the bound or past it is read. Text at the start of
// the page may not be read before it either.
TEST(TextWriter, TextWithoutNulEndingAtItsBoundBeforeAnUnmappedPage) {
  GUARDED_PAGE Page;
  ASSERT_TRUE(Page.Mapped());
  memset(Page.Start(), 'z', Page.End() - Page.Start());
  for (UINTN Length = 1; Length <= 24; Length++) {
    SCOPED_TRACE(testing::Message() << Length << " bytes or units");
    const auto *Ascii = reinterpret_cast<const CHAR8 *>(Page.End() - Length);
    ExpectEveryCut([&](TEXT_WRITER &W) { W.Ascii(Ascii, Length); });
    EXPECT_EQ(Written([&](TEXT_WRITER &W) { W.Ascii(Ascii, Length); }),
              std::u16string(Length, u'z'));
    EXPECT_EQ(Written([&](TEXT_WRITER &W) { W.Ascii(reinterpret_cast<const CHAR8 *>(Page.Start()), Length); }),
              std::u16string(Length, u'z'));
    // UCS-2 at an even address and at an odd one, each unit 0x7A7A.
    for (const UINTN Odd : {0, 1}) {
      SCOPED_TRACE(Odd == 0 ? "even" : "odd");
      const UINT8 *Units = Page.End() - 2 * Length - Odd;
      ExpectEveryCut([&](TEXT_WRITER &W) { W.Ucs2(Units, Length); });
      EXPECT_EQ(Written([&](TEXT_WRITER &W) { W.Ucs2(Units, Length); }),
                std::u16string(Length, u'\u7A7A'));
    }
  }
}

// The address sanitizer sees every read of an ASCII text: each text here
// fills a heap block of exactly its size, with no NUL, at every length up to
// three words and at every offset into a word, and is copied up to its
// bound whole and cut.
TEST(TextWriter, AsciiIsReadOnlyInsideItsText) {
  for (UINTN Length = 1; Length <= 24; Length++) {
    for (UINTN Shift = 0; Shift < sizeof(UINTN); Shift++) {
      SCOPED_TRACE(testing::Message() << Length << " bytes, " << Shift << " in");
      std::unique_ptr<CHAR8[]> Block(new CHAR8[Shift + Length]);
      memset(Block.get(), 'q', Shift + Length);
      const CHAR8 *Text = Block.get() + Shift;
      EXPECT_EQ(Written([&](TEXT_WRITER &W) { W.Ascii(Text, Length); }), std::u16string(Length, u'q'));
      ExpectEveryCut([&](TEXT_WRITER &W) { W.Ascii(Text, Length); });
      // With a NUL as its last byte and no bound but the buffer's.
      Block[Shift + Length - 1] = '\0';
      EXPECT_EQ(Written([&](TEXT_WRITER &W) { W.Ascii(Text); }), std::u16string(Length - 1, u'q'));
    }
  }
}

// The copy of UCS-2 text writes only where the sanitizer checks: 24 units
// written into a block of 2 are reported, at an address where the text is
// read a group at a time and at one where it goes unit by unit.
TEST(TextWriterDeathTest, Ucs2WritesPastTheBufferAreReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  alignas(64) static UINT8 Text[2 * 24 + 2 + 1];
  for (UINTN Index = 0; Index < 24; Index++) {
    Text[2 * Index] = 'w';
    Text[2 * Index + 1] = 0;
  }
  for (const UINTN Odd : {0, 1}) {
    SCOPED_TRACE(Odd == 0 ? "aligned" : "odd");
    if (Odd != 0) {
      std::memmove(Text + 1, Text, 2 * 24 + 2);
    }
    EXPECT_DEATH(
        {
          std::unique_ptr<CHAR16[]> Small(new CHAR16[2]);
          // The writer is told of room for 64 units: the fault is the caller's.
          TEXT_WRITER Writer(Small.get(), 64);
          Writer.Ucs2(Text + Odd, 24);
          std::printf("%u\n", static_cast<unsigned>(Small[0]));
        },
        "AddressSanitizer: heap-buffer-overflow");
  }
}

}  // namespace
