// Strings packed at build time into one pool of bytes. A table refers to
// each by two bytes, its offset and length in the pool, rather than by a
// pointer: it takes no base relocation, and the reader knows a string's
// length without looking for its end. A string found anywhere in the pool
// is stored once.
#pragma once

#include "uefi/UefiBase.h"

inline constexpr UINTN MAX_POOL_BYTES = 1 << 11;  // offsets of 11 bits
inline constexpr UINTN MAX_POOL_STRING = 31;      // lengths of 5 bits

// A string of a pool: Length() bytes from Offset(), no NUL. The offset's low
// eight bits, then its high three bits under the length's five.
struct POOL_STRING {
  UINT8 Bytes[2];

  constexpr UINTN Offset() const { return Bytes[0] | (UINTN{Bytes[1] & 0x07u} << 8); }
  constexpr UINTN Length() const { return Bytes[1] >> 3; }
};
static_assert(sizeof(POOL_STRING) == 2);

// The pool as the build fills it. Fits turns false when a string or the
// pool would not fit its packed width.
struct STRING_POOL_BUILDER {
  CHAR8 Bytes[MAX_POOL_BYTES];
  UINTN Size;
  bool Fits = true;

  static constexpr bool Same(const CHAR8 *Left, const CHAR8 *Right, UINTN Length) {
    for (UINTN Index = 0; Index < Length; Index++) {
      if (Left[Index] != Right[Index]) {
        return false;
      }
    }
    return true;
  }

  static constexpr POOL_STRING Make(UINTN Offset, UINTN Length) {
    return POOL_STRING{{static_cast<UINT8>(Offset), static_cast<UINT8>((Offset >> 8) | (Length << 3))}};
  }

  // Text (null is empty) and, when it is not empty, Suffix unless that is
  // NUL: found in the pool, or sharing the pool's end, or added.
  consteval POOL_STRING Add(const char *Text, CHAR8 Suffix = '\0') {
    CHAR8 Wanted[MAX_POOL_STRING] = {};
    UINTN Length = 0;
    for (; Text != nullptr && Text[Length] != '\0'; Length++) {
      if (Length == MAX_POOL_STRING) {
        Fits = false;
        return {};
      }
      Wanted[Length] = Text[Length];
    }
    if (Length != 0 && Suffix != '\0') {
      if (Length == MAX_POOL_STRING) {
        Fits = false;
        return {};
      }
      Wanted[Length++] = Suffix;
    }
    if (Length == 0) {
      return Make(0, 0);
    }
    for (UINTN Start = 0; Start + Length <= Size; Start++) {
      if (Same(Bytes + Start, Wanted, Length)) {
        return Make(Start, Length);
      }
    }
    UINTN Overlap = Length - 1 < Size ? Length - 1 : Size;
    while (Overlap > 0 && !Same(Bytes + Size - Overlap, Wanted, Overlap)) {
      Overlap--;
    }
    UINTN Start = Size - Overlap;
    if (Start + Length > MAX_POOL_BYTES) {
      Fits = false;
      return {};
    }
    for (UINTN Index = Overlap; Index < Length; Index++) {
      Bytes[Start + Index] = Wanted[Index];
    }
    Size = Start + Length;
    return Make(Start, Length);
  }
};

// The pool as the image holds it: exactly its bytes.
template <UINTN SIZE>
struct STRING_POOL {
  CHAR8 Bytes[SIZE];

  constexpr const CHAR8 *Chars(POOL_STRING String) const { return Bytes + String.Offset(); }

  // String holds Text (null is empty), followed by Suffix unless that is
  // NUL or Text is empty.
  constexpr bool Holds(POOL_STRING String, const char *Text, CHAR8 Suffix = '\0') const {
    UINTN Length = 0;
    while (Text != nullptr && Text[Length] != '\0') {
      Length++;
    }
    UINTN Stored = Length + (Length != 0 && Suffix != '\0' ? 1 : 0);
    if (String.Length() != Stored || String.Offset() + Stored > SIZE) {
      return false;
    }
    if (Stored != Length && Bytes[String.Offset() + Length] != Suffix) {
      return false;
    }
    return STRING_POOL_BUILDER::Same(Bytes + String.Offset(), Text, Length);
  }
};

template <UINTN SIZE>
consteval STRING_POOL<SIZE> FreezePool(const STRING_POOL_BUILDER &Builder) {
  STRING_POOL<SIZE> Pool{};
  for (UINTN Index = 0; Index < SIZE; Index++) {
    Pool.Bytes[Index] = Builder.Bytes[Index];
  }
  return Pool;
}
