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
// among them, sends the text on unit by unit.
constexpr UINTN WORD_UNITS = sizeof(UINTN) / 2;
constexpr UINTN UNIT_ONES = ~UINTN{0} / 0xFFFF;
constexpr UINTN UNIT_HIGHS = UNIT_ONES << 15;
// Two words read together, at an address aligned to their size. UEFI
// maps memory in pages of 4 KiB on every machine (a host's pages are that
// or a multiple of it), so such a group never reaches into the next page.
constexpr UINTN GROUP_WORDS = 2;
constexpr UINTN GROUP_BYTES = GROUP_WORDS * sizeof(UINTN);
constexpr UINTN GROUP_UNITS = GROUP_WORDS * WORD_UNITS;

// The one load the address sanitizer is told to leave alone: the group
// that holds a string's NUL is read whole, and its bytes after the NUL may
// lie past the string (in the same page). Every store stays checked. A
// plain load, since a copy would go through the sanitizer's own memcpy.
using ALIASING_WORD [[gnu::may_alias]] = UINTN;

[[gnu::no_sanitize_address]] UINTN LoadWord(const UINT8 *Bytes) {
  return *reinterpret_cast<const ALIASING_WORD *>(Bytes);
}

// Not 0 when a word of UCS-2 text may hold the NUL (or a unit above 0x8000).
UINTN MayEndUnits(UINTN Word) { return (Word - UNIT_ONES) & UNIT_HIGHS; }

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

// Unit by unit up to the first group-aligned address, then a group at a
// time, then unit by unit again from the group that may hold the NUL (or
// a unit above 0x8000) to the end. A text at an odd address never reaches
// a group-aligned one and is read unit by unit throughout.
CHAR16 *CopyUcs2(CHAR16 *Out, const void *Text, UINTN MaxUnits) {
  const auto *In = static_cast<const UINT8 *>(Text);
  auto Address = reinterpret_cast<UINTN>(In);
  UINTN Head = (Address & 1) != 0 ? MaxUnits : ((0 - Address) & (GROUP_BYTES - 1)) / 2;
  UINTN Index = 0;
  for (; Index < MaxUnits && Index < Head; Index++) {
    CHAR16 Unit = LoadUnit(In + 2 * Index);
    if (Unit == u'\0') {
      return Out + Index;
    }
    Out[Index] = Unit;
  }
  for (; MaxUnits - Index >= GROUP_UNITS; Index += GROUP_UNITS) {
    const UINT8 *Group = In + 2 * Index;
    const UINTN Words[GROUP_WORDS] = {LoadWord(Group), LoadWord(Group + sizeof(UINTN))};
    if ((MayEndUnits(Words[0]) | MayEndUnits(Words[1])) != 0) {
      break;
    }
    __builtin_memcpy(Out + Index, Words, sizeof(Words));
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

// Byte by byte, as a word read would reach past a text that ends before
// its bound: four bytes to a step while four are left before the bound,
// so that one test of the bound serves four bytes.
CHAR16 *CopyAscii(CHAR16 *Out, const CHAR8 *Text, UINTN MaxUnits) {
  const auto *In = reinterpret_cast<const UINT8 *>(Text);
  UINTN Index = 0;
  for (; MaxUnits - Index >= 4; Index += 4) {
    if (In[Index] == 0) {
      return Out + Index;
    }
    Out[Index] = In[Index];
    if (In[Index + 1] == 0) {
      return Out + Index + 1;
    }
    Out[Index + 1] = In[Index + 1];
    if (In[Index + 2] == 0) {
      return Out + Index + 2;
    }
    Out[Index + 2] = In[Index + 2];
    if (In[Index + 3] == 0) {
      return Out + Index + 3;
    }
    Out[Index + 3] = In[Index + 3];
  }
  for (; Index < MaxUnits && In[Index] != 0; Index++) {
    Out[Index] = In[Index];
  }
  return Out + Index;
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

}  // namespace

// Out of line, so that the engine's conversions all end in a jump to the
// writer.
[[gnu::noinline]] CHAR16 *PutSigned(CHAR16 *Out, CHAR16 *End, INT32 Value, UINTN Width,
                                    CHAR16 Fill) {
  bool Negative = Value < 0;
  UINT32 Magnitude = Negative ? 0 - static_cast<UINT32>(Value) : static_cast<UINT32>(Value);
  CHAR16 Digits[MAX_DECIMAL_DIGITS];
  CHAR16 *Tail = Digits + MAX_DECIMAL_DIGITS;
  CHAR16 *First = Decimal32Digits(Tail, Magnitude);
  auto Count = static_cast<UINTN>(Tail - First);
  // Nearly every count is written so: no sign, no fill.
  if (Width <= Count && !Negative) {
    return PutUnits(Out, End, First, Count);
  }
  UINTN Used = Count + (Negative ? 1 : 0);
  UINTN Pad = Width > Used ? Width - Used : 0;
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

void TEXT_WRITER::Unsigned(UINT64 Value) {
  CHAR16 Digits[MAX_DECIMAL_DIGITS];
  CHAR16 *Tail = Digits + MAX_DECIMAL_DIGITS;
  CHAR16 *First = DecimalDigits(Tail, Value);
  Units(First, static_cast<UINTN>(Tail - First));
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
