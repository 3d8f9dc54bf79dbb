#include "text/TextWriter.h"

namespace {

constexpr CHAR16 HEX_DIGITS[] = u"0123456789ABCDEF";

// Decimal digits come from subtracting powers of ten: a 64-bit division
// would call a compiler helper on a 32-bit machine, and the image has none.
constexpr UINTN MAX_DECIMAL_DIGITS = 20;
constexpr UINT64 POWERS_OF_TEN[MAX_DECIMAL_DIGITS] = {
    1ULL,
    10ULL,
    100ULL,
    1000ULL,
    10000ULL,
    100000ULL,
    1000000ULL,
    10000000ULL,
    100000000ULL,
    1000000000ULL,
    10000000000ULL,
    100000000000ULL,
    1000000000000ULL,
    10000000000000ULL,
    100000000000000ULL,
    1000000000000000ULL,
    10000000000000000ULL,
    100000000000000000ULL,
    1000000000000000000ULL,
    10000000000000000000ULL,
};

// Bytes of an EFI_GUID in the order the registry form shows them: Data1,
// Data2 and Data3 are little-endian numbers, Data4 is eight bytes.
constexpr UINT8 GUID_BYTE_ORDER[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr UINTN GUID_UNITS = 36;

// The hexadecimal digits a value takes, from its highest set bit.
UINTN HexDigitCount(UINT64 Value) {
  return (64 - static_cast<UINTN>(__builtin_clzll(Value | 1)) + 3) / 4;
}

}  // namespace

// Fill and Units stay out of line: inlined, with their loops unrolled,
// into every operation that calls them they make the writer a third larger
// again.
[[gnu::noinline]] void TEXT_WRITER::Fill(CHAR16 Unit, UINTN Count) {
  UINTN Stored = Room() < Count ? Room() : Count;
  for (UINTN Index = 0; Index < Stored; Index++) {
    Buffer_[Length_ + Index] = Unit;
  }
  Length_ += Count;
}

[[gnu::noinline]] void TEXT_WRITER::Units(const CHAR16 *Text, UINTN Count) {
  UINTN Stored = Room() < Count ? Room() : Count;
  for (UINTN Index = 0; Index < Stored; Index++) {
    Buffer_[Length_ + Index] = Text[Index];
  }
  Length_ += Count;
}

// Four bytes to a step, written out: the loads and stores are all a step
// does, at every optimisation level. The last step takes the run's last
// four bytes, storing again what the step before it stored, rather than a
// loop over what is left.
void TEXT_WRITER::AsciiUnits(const CHAR8 *Text, UINTN Count) {
  UINTN Stored = Room() < Count ? Room() : Count;
  const auto *In = reinterpret_cast<const UINT8 *>(Text);
  if (Stored >= 4) {
    CHAR16 *Out = Buffer_ + Length_;
    for (UINTN Index = 4; Index < Stored; Index += 4) {
      Out[Index - 4] = In[Index - 4];
      Out[Index - 3] = In[Index - 3];
      Out[Index - 2] = In[Index - 2];
      Out[Index - 1] = In[Index - 1];
    }
    Out[Stored - 4] = In[Stored - 4];
    Out[Stored - 3] = In[Stored - 3];
    Out[Stored - 2] = In[Stored - 2];
    Out[Stored - 1] = In[Stored - 1];
  } else {
    for (UINTN Index = 0; Index < Stored; Index++) {
      Buffer_[Length_ + Index] = In[Index];
    }
  }
  Length_ += Count;
}

// Strings have no length of their own: the units that fit are stored, and
// the rest is only counted. The copy goes four units to a step, written
// out: a loop that tests and stores one unit to a step ran up to half again
// as slow, and how slow moved with where the code happened to lie. A step
// that meets the NUL leaves it to the loop after, which ends there.
template <typename UNIT_AT>
void TEXT_WRITER::String(UNIT_AT UnitAt, UINTN MaxUnits) {
  UINTN Stored = Room() < MaxUnits ? Room() : MaxUnits;
  UINTN Index = 0;
  for (; Index + 4 <= Stored; Index += 4) {
    CHAR16 *Out = Buffer_ + Length_ + Index;
    CHAR16 Unit = UnitAt(Index);
    if (Unit == u'\0') {
      break;
    }
    Out[0] = Unit;
    Unit = UnitAt(Index + 1);
    if (Unit == u'\0') {
      Index += 1;
      break;
    }
    Out[1] = Unit;
    Unit = UnitAt(Index + 2);
    if (Unit == u'\0') {
      Index += 2;
      break;
    }
    Out[2] = Unit;
    Unit = UnitAt(Index + 3);
    if (Unit == u'\0') {
      Index += 3;
      break;
    }
    Out[3] = Unit;
  }
  for (; Index < Stored; Index++) {
    CHAR16 Unit = UnitAt(Index);
    if (Unit == u'\0') {
      Length_ += Index;
      return;
    }
    Buffer_[Length_ + Index] = Unit;
  }
  while (Index < MaxUnits && UnitAt(Index) != u'\0') {
    Index++;
  }
  Length_ += Index;
}

void TEXT_WRITER::Ascii(const CHAR8 *Text, UINTN MaxUnits) {
  String([Text](UINTN Index) { return static_cast<CHAR16>(static_cast<UINT8>(Text[Index])); },
         MaxUnits);
}

void TEXT_WRITER::Ucs2(const void *Text, UINTN MaxUnits) {
  const auto *Bytes = static_cast<const UINT8 *>(Text);
  String([Bytes](UINTN Index) {
    return static_cast<CHAR16>(Bytes[2 * Index] | (Bytes[2 * Index + 1] << 8));
  }, MaxUnits);
}

void TEXT_WRITER::Hex(UINT64 Value, UINTN Width, CHAR16 Fill) {
  UINTN Digits = HexDigitCount(Value);
  if (Width > Digits) {
    this->Fill(Fill, Width - Digits);
  }
  HexRun(Value, Digits, 0);
}

void TEXT_WRITER::PrefixedHex(UINT64 Value, UINTN Digits) {
  UINTN Needed = HexDigitCount(Value);
  HexRun(Value, Digits > Needed ? Digits : Needed, 2);
}

// Prefix is 0, or 2 for "0x"; Digits at most 16.
void TEXT_WRITER::HexRun(UINT64 Value, UINTN Digits, UINTN Prefix) {
  CHAR16 Spare[2 + 16];
  UINTN Count = Prefix + Digits;
  CHAR16 *Out = Room() >= Count ? Buffer_ + Length_ : Spare;
  if (Prefix != 0) {
    Out[0] = u'0';
    Out[1] = u'x';
  }
  for (UINTN Place = Count; Place > Prefix; Place--) {
    Out[Place - 1] = HEX_DIGITS[Value & 0xF];
    Value >>= 4;
  }
  Commit(Out, Spare, Count);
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
  UINT64 Magnitude = Negative ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
  Decimal(Magnitude, Negative, Width, Fill);
}

void TEXT_WRITER::Decimal(UINT64 Magnitude, bool Negative, UINTN Width, CHAR16 Fill) {
  UINTN Digits = 1;
  while (Digits < MAX_DECIMAL_DIGITS && Magnitude >= POWERS_OF_TEN[Digits]) {
    Digits++;
  }
  UINTN Sign = Negative ? 1 : 0;
  UINTN Pad = Width > Sign + Digits ? Width - Sign - Digits : 0;
  if (Pad != 0 && Fill != u'0') {
    this->Fill(Fill, Pad);
  }
  if (Negative) {
    Char(u'-');
  }
  if (Pad != 0 && Fill == u'0') {
    this->Fill(Fill, Pad);
  }
  CHAR16 Spare[MAX_DECIMAL_DIGITS];
  CHAR16 *Out = Room() >= Digits ? Buffer_ + Length_ : Spare;
  if (Magnitude <= 0xFFFFFFFF) {
    // A 32-bit value is divided by ten as a multiplication by its inverse,
    // (Rest * 0xCCCCCCCD) >> 35, exact for every 32-bit Rest: one
    // 32-by-32-bit product on every machine.
    auto Rest = static_cast<UINT32>(Magnitude);
    for (UINTN Place = Digits; Place > 0; Place--) {
      auto Tenth = static_cast<UINT32>((UINT64{Rest} * 0xCCCCCCCDu) >> 35);
      Out[Place - 1] = static_cast<CHAR16>(u'0' + (Rest - Tenth * 10));
      Rest = Tenth;
    }
  } else {
    for (UINTN Place = Digits; Place > 0; Place--) {
      UINT64 Power = POWERS_OF_TEN[Place - 1];
      CHAR16 Digit = u'0';
      while (Magnitude >= Power) {
        Magnitude -= Power;
        Digit++;
      }
      Out[Digits - Place] = Digit;
    }
  }
  Commit(Out, Spare, Digits);
}

void TEXT_WRITER::Guid(const void *Guid) {
  const auto *Bytes = static_cast<const UINT8 *>(Guid);
  CHAR16 Spare[GUID_UNITS];
  CHAR16 *Out = Room() >= GUID_UNITS ? Buffer_ + Length_ : Spare;
  UINTN Count = 0;
  for (UINTN Index = 0; Index < 16; Index++) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) {
      Out[Count++] = u'-';
    }
    UINT8 Byte = Bytes[GUID_BYTE_ORDER[Index]];
    Out[Count++] = HEX_DIGITS[Byte >> 4];
    Out[Count++] = HEX_DIGITS[Byte & 0xF];
  }
  Commit(Out, Spare, GUID_UNITS);
}

void TEXT_WRITER::Truncate(UINTN Units) {
  if (Units < Length_) {
    Length_ = Units;
  }
}
