#include "text/TextWriter.h"

#include "text/Tenths.h"

namespace {

constexpr CHAR8 HEX_DIGITS[] = "0123456789ABCDEF";

constexpr UINTN MAX_DECIMAL_DIGITS = 20;

// Bytes of an EFI_GUID in the order the registry form shows them: Data1,
// Data2 and Data3 are little-endian numbers, Data4 is eight bytes.
constexpr UINT8 GUID_BYTE_ORDER[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr UINTN GUID_UNITS = 36;

// The hexadecimal digits a value takes, from its highest set bit.
UINTN HexDigitCount(UINT64 Value) {
  return (64 - static_cast<UINTN>(__builtin_clzll(Value | 1)) + 3) / 4;
}

// The units that a word of UCS-2 text holds, and the bits that find a NUL
// among them: (Word - UNIT_ONES) & UNIT_HIGHS is 0 when every unit lies
// between 1 and 0x8000, as in nearly all text. Any other unit, the NUL
// among them, sends the word to a copy unit by unit.
constexpr UINTN WORD_UNITS = sizeof(UINTN) / 2;
constexpr UINTN UNIT_ONES = ~UINTN{0} / 0xFFFF;
constexpr UINTN UNIT_HIGHS = UNIT_ONES << 15;
constexpr UINTN BYTE_ONES = ~UINTN{0} / 0xFF;
constexpr UINTN BYTE_HIGHS = BYTE_ONES << 7;
// Four words, read together inside one page. UEFI maps memory in pages of
// 4 KiB on every machine (a host's pages are that or a multiple of it).
constexpr UINTN PAGE_BYTES = 4096;
constexpr UINTN GROUP_WORDS = 4;
constexpr UINTN GROUP_UNITS = GROUP_WORDS * WORD_UNITS;

bool WordAligned(const void *Address) {
  return (reinterpret_cast<UINTN>(Address) & (sizeof(UINTN) - 1)) == 0;
}

// Read only where WordAligned holds. The read is a plain load, which the
// address sanitizer is told to leave alone (a copy would go through its
// checked memcpy).
using ALIASING_WORD [[gnu::may_alias]] = UINTN;

[[gnu::no_sanitize_address]] UINTN LoadWord(const UINT8 *Bytes) {
  return *reinterpret_cast<const ALIASING_WORD *>(Bytes);
}

// Not 0 when a word of UCS-2 text may hold the NUL (or a unit above 0x8000).
[[gnu::always_inline]] inline UINTN MayEndUnits(UINTN Word) {
  return (Word - UNIT_ONES) & UNIT_HIGHS;
}

// One aligned word of UCS-2 text copied, unless it may hold the NUL.
[[gnu::always_inline]] inline bool CopyWord(CHAR16 *Out, const UINT8 *In) {
  UINTN Word = LoadWord(In);
  if (MayEndUnits(Word) != 0) {
    return false;
  }
  __builtin_memcpy(Out, &Word, sizeof(Word));
  return true;
}

CHAR16 LoadUnit(const UINT8 *Bytes) { return static_cast<CHAR16>(Bytes[0] | (Bytes[1] << 8)); }

// Count hexadecimal digits of Value at First, zeros first where it has
// fewer.
[[gnu::always_inline]] void WriteHexDigits(CHAR16 *First, UINTN Count, UINT64 Value) {
  CHAR16 *Place = First + Count;
  do {
    *--Place = HEX_DIGITS[Value & 0xF];
    Value >>= 4;
  } while (Place != First);
}

}  // namespace

// Fill and Units stay out of line: inlined, with their loops unrolled,
// into every operation that calls them they make the writer a third larger
// again.
[[gnu::noinline]] CHAR16 *PutFill(CHAR16 *Out, CHAR16 *End, CHAR16 Unit, UINTN Count) {
  UINTN Room = static_cast<UINTN>(End - Out);
  UINTN Stored = Room < Count ? Room : Count;
  for (UINTN Index = 0; Index < Stored; Index++) {
    Out[Index] = Unit;
  }
  return Out + Stored;
}

[[gnu::noinline]] CHAR16 *PutUnits(CHAR16 *Out, CHAR16 *End, const CHAR16 *Text, UINTN Count) {
  UINTN Room = static_cast<UINTN>(End - Out);
  UINTN Stored = Room < Count ? Room : Count;
  for (UINTN Index = 0; Index < Stored; Index++) {
    Out[Index] = Text[Index];
  }
  return Out + Stored;
}

// Eight bytes to a step, written out: the loads and stores are all a step
// does, at every optimisation level. The last seven or fewer take one jump
// into a row of seven single copies, rather than a loop.
CHAR16 *CopyAsciiUnits(CHAR16 *Out, const CHAR8 *Text, UINTN Count) {
  const auto *In = reinterpret_cast<const UINT8 *>(Text);
  CHAR16 *const End = Out + Count;
  for (; Count >= 8; Count -= 8, In += 8, Out += 8) {
    Out[0] = In[0];
    Out[1] = In[1];
    Out[2] = In[2];
    Out[3] = In[3];
    Out[4] = In[4];
    Out[5] = In[5];
    Out[6] = In[6];
    Out[7] = In[7];
  }
  switch (Count & 7) {
    case 7:
      Out[6] = In[6];
      [[fallthrough]];
    case 6:
      Out[5] = In[5];
      [[fallthrough]];
    case 5:
      Out[4] = In[4];
      [[fallthrough]];
    case 4:
      Out[3] = In[3];
      [[fallthrough]];
    case 3:
      Out[2] = In[2];
      [[fallthrough]];
    case 2:
      Out[1] = In[1];
      [[fallthrough]];
    case 1:
      Out[0] = In[0];
      break;
    case 0:
      break;
  }
  return End;
}

// A word at a time once the text is word-aligned, four at a time inside the
// first page. An aligned word never reaches into the next page, nor does a
// group kept inside one, so the one that holds the NUL may be read whole,
// though its bytes after the NUL lie past the string. That is why the
// address sanitizer is told to leave these reads alone.
[[gnu::no_sanitize_address]] CHAR16 *CopyUcs2(CHAR16 *Out, const void *Text, UINTN MaxUnits) {
  const auto *In = static_cast<const UINT8 *>(Text);
  UINTN Index = 0;
  if ((reinterpret_cast<UINTN>(In) & 1) == 0) {
    for (; Index < MaxUnits && !WordAligned(In + 2 * Index); Index++) {
      CHAR16 Unit = LoadUnit(In + 2 * Index);
      if (Unit == u'\0') {
        return Out + Index;
      }
      Out[Index] = Unit;
    }
    // Groups of four words up to the end of the page the text starts in,
    // then words; a group that may hold the NUL goes to the words, and a
    // word that may, to the copy unit by unit.
    UINTN PageEnd = Index + (PAGE_BYTES - (reinterpret_cast<UINTN>(In + 2 * Index) &
                                           (PAGE_BYTES - 1))) / 2;
    UINTN GroupEnd = PageEnd < MaxUnits ? PageEnd : MaxUnits;
    for (; Index + GROUP_UNITS <= GroupEnd; Index += GROUP_UNITS) {
      const UINT8 *Step = In + 2 * Index;
      UINTN Words[GROUP_WORDS] = {LoadWord(Step), LoadWord(Step + sizeof(UINTN)),
                                  LoadWord(Step + 2 * sizeof(UINTN)),
                                  LoadWord(Step + 3 * sizeof(UINTN))};
      if ((MayEndUnits(Words[0]) | MayEndUnits(Words[1]) | MayEndUnits(Words[2]) |
           MayEndUnits(Words[3])) != 0) {
        break;
      }
      __builtin_memcpy(Out + Index, Words, sizeof(Words));
    }
    for (; Index + WORD_UNITS <= MaxUnits && CopyWord(Out + Index, In + 2 * Index);
         Index += WORD_UNITS) {
    }
  }
  for (; Index < MaxUnits; Index++) {
    CHAR16 Unit = LoadUnit(In + 2 * Index);
    if (Unit == u'\0') {
      break;
    }
    Out[Index] = Unit;
  }
  return Out + Index;
}

// The NUL bytes of Word, each flagged by its high bit. The flag of the
// first NUL is exact; above it, others may be flagged too.
[[gnu::always_inline]] inline UINTN NulBytes(UINTN Word) {
  return (Word - BYTE_ONES) & ~Word & BYTE_HIGHS;
}

// Where the lowest flag of NulBytes lies, in bytes; Flags is not 0.
[[gnu::always_inline]] inline UINTN FirstFlaggedByte(UINTN Flags) {
  if constexpr (sizeof(UINTN) == 8) {
    return static_cast<UINTN>(__builtin_ctzll(Flags)) / 8;
  } else {
    return static_cast<UINTN>(__builtin_ctz(static_cast<UINT32>(Flags))) / 8;
  }
}

// ASCII strings are measured a word at a time, from the aligned word the
// text starts in (its bytes before the text read as not NUL), and then
// copied as a run. As in CopyUcs2, an aligned word never reaches into the
// next page, so the word that holds the NUL, or the last of MaxUnits, may be
// read whole.
CHAR16 *CopyAscii(CHAR16 *Out, const CHAR8 *Text, UINTN MaxUnits) {
  if (MaxUnits == 0) {
    return Out;
  }
  // Offsets count from the aligned word the text starts in, Skipped bytes
  // before it.
  UINTN Skipped = reinterpret_cast<UINTN>(Text) & (sizeof(UINTN) - 1);
  const UINT8 *Words = reinterpret_cast<const UINT8 *>(Text) - Skipped;
  UINTN Filler = ~(~UINTN{0} >> (8 * Skipped));
  UINTN Nuls = NulBytes((LoadWord(Words) >> (8 * Skipped)) | Filler) << (8 * Skipped);
  UINTN Offset = 0;
  while (Nuls == 0 && Offset + sizeof(UINTN) - Skipped < MaxUnits) {
    Offset += sizeof(UINTN);
    Nuls = NulBytes(LoadWord(Words + Offset));
  }
  UINTN Length = Offset + (Nuls == 0 ? sizeof(UINTN) : FirstFlaggedByte(Nuls)) - Skipped;
  return CopyAsciiUnits(Out, Text, Length < MaxUnits ? Length : MaxUnits);
}

namespace {

[[gnu::always_inline]] inline CHAR16 *Decimal32Digits(CHAR16 *Tail, UINT32 Rest) {
  do {
    UINT32 Tenth = Tenth32(Rest);
    *--Tail = static_cast<CHAR16>(u'0' + (Rest - Tenth * 10));
    Rest = Tenth;
  } while (Rest != 0);
  return Tail;
}

// Divides Value by ten in place and returns the remainder: as a
// multiplication on a 64-bit machine, by halves on a 32-bit one.
UINT32 TakeLastDigit(UINT64 &Value) {
  if constexpr (sizeof(UINTN) == 8) {
    UINT64 Tenth = Value / 10;
    auto Digit = static_cast<UINT32>(Value - Tenth * 10);
    Value = Tenth;
    return Digit;
  } else {
    return TakeLastDigitByHalves(Value);
  }
}

// The digits of Value in decimal, written to end where Tail points, which
// has MAX_DECIMAL_DIGITS units before it; returns the first.
CHAR16 *DecimalDigits(CHAR16 *Tail, UINT64 Value) {
  while (Value > 0xFFFFFFFF) {
    *--Tail = static_cast<CHAR16>(u'0' + TakeLastDigit(Value));
  }
  return Decimal32Digits(Tail, static_cast<UINT32>(Value));
}

// Count digits at First after Pad units of Fill: zeros go between the sign
// and the digits, any other fill before the sign.
CHAR16 *PutDecimalDigits(CHAR16 *Out, CHAR16 *End, const CHAR16 *First, UINTN Count,
                         bool Negative, UINTN Pad, CHAR16 Fill) {
  if (Pad != 0 && Fill != u'0') {
    Out = PutFill(Out, End, Fill, Pad);
  }
  if (Negative && Out != End) {
    *Out++ = u'-';
  }
  if (Pad != 0 && Fill == u'0') {
    Out = PutFill(Out, End, Fill, Pad);
  }
  return PutUnits(Out, End, First, Count);
}

UINTN DecimalPad(UINTN Count, bool Negative, UINTN Width) {
  UINTN Used = Count + (Negative ? 1 : 0);
  return Width > Used ? Width - Used : 0;
}

// Any decimal number, through a spare buffer.
[[gnu::noinline]] CHAR16 *PutDecimal(CHAR16 *Out, CHAR16 *End, UINT64 Magnitude, bool Negative,
                                     UINTN Width, CHAR16 Fill) {
  CHAR16 Digits[MAX_DECIMAL_DIGITS];
  CHAR16 *Tail = Digits + MAX_DECIMAL_DIGITS;
  CHAR16 *First = DecimalDigits(Tail, Magnitude);
  auto Count = static_cast<UINTN>(Tail - First);
  return PutDecimalDigits(Out, End, First, Count, Negative, DecimalPad(Count, Negative, Width),
                          Fill);
}

}  // namespace

// Out of line, so that the engine's conversions all end in a jump to the
// writer. Most numbers are a count or an index: their digits go in place,
// without a frame.
[[gnu::noinline]] CHAR16 *PutSigned(CHAR16 *Out, CHAR16 *End, INT64 Value, UINTN Width,
                                    CHAR16 Fill) {
  if (Value >= 0 && Width == 0 && Value <= 0xFFFFFFFF) {
    auto Rest = static_cast<UINT32>(Value);
    // Ten digits at most: 10^10 lies above every 32-bit value. Most have
    // one or two.
    UINTN Count = Rest < 10 ? 1 : 2;
    for (UINT64 Power = 100; Rest >= Power; Power *= 10) {
      Count++;
    }
    if (static_cast<UINTN>(End - Out) >= Count) {
      Decimal32Digits(Out + Count, Rest);
      return Out + Count;
    }
  }
  bool Negative = Value < 0;
  UINT64 Magnitude = Negative ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
  return PutDecimal(Out, End, Magnitude, Negative, Width, Fill);
}

CHAR16 *PutHex(CHAR16 *Out, CHAR16 *End, UINT64 Value, UINTN Width, CHAR16 Fill) {
  UINTN Count = HexDigitCount(Value);
  if (Width > Count) {
    Out = PutFill(Out, End, Fill, Width - Count);
  }
  // Digits that fit go in place, the others through Spare.
  if (static_cast<UINTN>(End - Out) >= Count) {
    WriteHexDigits(Out, Count, Value);
    return Out + Count;
  }
  CHAR16 Spare[16];
  WriteHexDigits(Spare, Count, Value);
  return PutUnits(Out, End, Spare, Count);
}

CHAR16 *PutGuid(CHAR16 *Out, CHAR16 *End, const void *Guid) {
  const auto *Bytes = static_cast<const UINT8 *>(Guid);
  CHAR16 Spare[GUID_UNITS];
  CHAR16 *Text = End - Out >= static_cast<INTN>(GUID_UNITS) ? Out : Spare;
  UINTN Count = 0;
  for (UINTN Index = 0; Index < 16; Index++) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) {
      Text[Count++] = u'-';
    }
    UINT8 Byte = Bytes[GUID_BYTE_ORDER[Index]];
    Text[Count++] = HEX_DIGITS[Byte >> 4];
    Text[Count++] = HEX_DIGITS[Byte & 0xF];
  }
  return Text == Out ? Out + GUID_UNITS : PutUnits(Out, End, Spare, GUID_UNITS);
}

void TEXT_WRITER::Fill(CHAR16 Unit, UINTN Count) {
  PutFill(Here(), Limit(), Unit, Count);
  Length_ += Count;
}

void TEXT_WRITER::Units(const CHAR16 *Text, UINTN Count) {
  PutUnits(Here(), Limit(), Text, Count);
  Length_ += Count;
}

void TEXT_WRITER::AsciiUnits(const CHAR8 *Text, UINTN Count) {
  PutAsciiUnits(Here(), Limit(), Text, Count);
  Length_ += Count;
}

// Strings have no length of their own: the units that fit are stored, and
// the rest is only counted.
void TEXT_WRITER::Ascii(const CHAR8 *Text, UINTN MaxUnits) {
  UINTN Stored = Room() < MaxUnits ? Room() : MaxUnits;
  CHAR16 *Start = Here();
  auto Index = static_cast<UINTN>(CopyAscii(Start, Text, Stored) - Start);
  if (Index == Stored) {
    while (Index < MaxUnits && Text[Index] != '\0') {
      Index++;
    }
  }
  Length_ += Index;
}

void TEXT_WRITER::Ucs2(const void *Text, UINTN MaxUnits) {
  UINTN Stored = Room() < MaxUnits ? Room() : MaxUnits;
  CHAR16 *Start = Here();
  auto Index = static_cast<UINTN>(CopyUcs2(Start, Text, Stored) - Start);
  if (Index == Stored) {
    const auto *Bytes = static_cast<const UINT8 *>(Text);
    while (Index < MaxUnits && LoadUnit(Bytes + 2 * Index) != u'\0') {
      Index++;
    }
  }
  Length_ += Index;
}

void TEXT_WRITER::Hex(UINT64 Value, UINTN Width, CHAR16 Fill) {
  PutHex(Here(), Limit(), Value, Width, Fill);
  UINTN Digits = HexDigitCount(Value);
  Length_ += Width > Digits ? Width : Digits;
}

// The converter's most frequent field: one run in place when it fits.
void TEXT_WRITER::PrefixedHex(UINT64 Value, UINTN Digits) {
  UINTN Needed = HexDigitCount(Value);
  UINTN Count = Digits > Needed ? Digits : Needed;
  if (Room() < Count + 2) {
    Char(u'0');
    Char(u'x');
    Hex(Value, Count, u'0');
    return;
  }
  CHAR16 *Out = Here();
  Out[0] = u'0';
  Out[1] = u'x';
  WriteHexDigits(Out + 2, Count, Value);
  Length_ += Count + 2;
}

void TEXT_WRITER::HexBytes(const UINT8 *Bytes, UINTN Count) {
  UINTN Whole = Room() / 2 < Count ? Room() / 2 : Count;
  for (UINTN Index = 0; Index < Whole; Index++) {
    Buffer_[Length_ + 2 * Index] = HEX_DIGITS[Bytes[Index] >> 4];
    Buffer_[Length_ + 2 * Index + 1] = HEX_DIGITS[Bytes[Index] & 0xF];
  }
  Length_ += 2 * Whole;
  if (Whole < Count) {
    // The limit falls inside this pair or past it.
    Char(HEX_DIGITS[Bytes[Whole] >> 4]);
    Length_ += 2 * (Count - Whole) - 1;
  }
}

void TEXT_WRITER::Unsigned(UINT64 Value) { Decimal(Value, false, 0, u' '); }

void TEXT_WRITER::Signed(INT64 Value, UINTN Width, CHAR16 Fill) {
  bool Negative = Value < 0;
  Decimal(Negative ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value), Negative, Width,
          Fill);
}

void TEXT_WRITER::Decimal(UINT64 Magnitude, bool Negative, UINTN Width, CHAR16 Fill) {
  CHAR16 Digits[MAX_DECIMAL_DIGITS];
  CHAR16 *Tail = Digits + MAX_DECIMAL_DIGITS;
  CHAR16 *First = DecimalDigits(Tail, Magnitude);
  auto Count = static_cast<UINTN>(Tail - First);
  UINTN Pad = DecimalPad(Count, Negative, Width);
  PutDecimalDigits(Here(), Limit(), First, Count, Negative, Pad, Fill);
  Length_ += Pad + (Negative ? 1 : 0) + Count;
}

void TEXT_WRITER::Guid(const void *Guid) {
  PutGuid(Here(), Limit(), Guid);
  Length_ += GUID_UNITS;
}

void TEXT_WRITER::Truncate(UINTN Units) {
  if (Units < Length_) {
    Length_ = Units;
  }
}
