// The one writer of UCS-2 text behind the message formatter and the
// device-path converter: digits, GUIDs and strings into a caller's buffer.
// It makes no firmware call and allocates nothing.
#pragma once

#include "uefi/UefiBase.h"

// The writer's parts, for a caller that keeps its own place as two
// pointers: Out, where the next unit goes, and End, which no unit reaches.
// Each Put stores what fits of its text and returns where it ends; each
// Copy stores all it is given, Out having room for it.

// Count ASCII bytes at Text as the units of the same values; returns
// Out + Count.
CHAR16 *CopyAsciiUnits(CHAR16 *Out, const CHAR8 *Text, UINTN Count);
// ASCII bytes or little-endian UCS-2 units at Text up to a NUL or MaxUnits
// of them; returns where they end. Neither reads a byte before Text or at
// MaxUnits units or more past it.
CHAR16 *CopyAscii(CHAR16 *Out, const CHAR8 *Text, UINTN MaxUnits);
CHAR16 *CopyUcs2(CHAR16 *Out, const void *Text, UINTN MaxUnits);
CHAR16 *PutFill(CHAR16 *Out, CHAR16 *End, CHAR16 Unit, UINTN Count);
[[gnu::always_inline]] inline CHAR16 *PutAsciiUnits(CHAR16 *Out, CHAR16 *End, const CHAR8 *Text,
                                                    UINTN Count) {
  auto Room = static_cast<UINTN>(End - Out);
  return CopyAsciiUnits(Out, Text, Count < Room ? Count : Room);
}
CHAR16 *PutUnits(CHAR16 *Out, CHAR16 *End, const CHAR16 *Text, UINTN Count);
// As TEXT_WRITER's Hex and Guid.
CHAR16 *PutHex(CHAR16 *Out, CHAR16 *End, UINT64 Value, UINTN Width, CHAR16 Fill);
CHAR16 *PutGuid(CHAR16 *Out, CHAR16 *End, const void *Guid);
// Value in decimal, "-" first for a negative one, brought to Width by
// Fill: zeros go between the sign and the digits, any other unit before
// the sign.
CHAR16 *PutSigned(CHAR16 *Out, CHAR16 *End, INT32 Value, UINTN Width, CHAR16 Fill);

// A bounded output over a caller's buffer. It stores the units that fit,
// keeping the buffer's last unit for the NUL, and counts every unit it is
// given, stored or not, so that a pass without a buffer measures a text.
// Each operation checks the room left once for its whole run of units; a run
// that does not fit keeps its first units, up to the limit. Hexadecimal
// digits are upper case. Text may be read at any address.
class TEXT_WRITER {
 public:
  // Buffer holds Units units: at most Units - 1 of text and the NUL that
  // Finish writes. With Units 0 nothing is ever written, and Buffer may then
  // be null; a null Buffer counts as 0 units.
  TEXT_WRITER(CHAR16 *Buffer, UINTN Units)
      : Buffer_(Buffer != nullptr && Units != 0 ? Buffer : nullptr),
        Capacity_(Buffer_ != nullptr ? Units - 1 : 0) {}

  // Every unit given so far, stored or not.
  UINTN Length() const { return Length_; }
  // True when no further unit would be stored.
  bool Full() const { return Length_ >= Capacity_; }
  // How many more units would be stored.
  UINTN Room() const { return Full() ? 0 : Capacity_ - Length_; }

  // One unit.
  void Char(CHAR16 Unit) {
    if (Length_ < Capacity_) {
      Buffer_[Length_] = Unit;
    }
    Length_++;
  }
  // Count units as they are.
  void Units(const CHAR16 *Text, UINTN Count);
  // Count ASCII bytes as they are, each as the unit of the same value.
  void AsciiUnits(const CHAR8 *Text, UINTN Count);
  // ASCII bytes up to a NUL or MaxUnits of them, each as the unit of the
  // same value (bytes above 0x7F included).
  void Ascii(const CHAR8 *Text, UINTN MaxUnits = ~UINTN{0});
  // Little-endian UCS-2 units up to a NUL or MaxUnits of them.
  void Ucs2(const void *Text, UINTN MaxUnits);

  // Value in hexadecimal without leading zeros (at least one digit), after
  // as many Fill units as bring it to Width.
  void Hex(UINT64 Value, UINTN Width = 0, CHAR16 Fill = u'0');
  // "0x", then Value in hexadecimal zero-filled to at least Digits digits,
  // as one run.
  void PrefixedHex(UINT64 Value, UINTN Digits = 0);
  // Count bytes as two hexadecimal digits each, in memory order.
  void HexBytes(const UINT8 *Bytes, UINTN Count);
  // Value in decimal.
  void Unsigned(UINT64 Value);
  // The sixteen bytes of an EFI_GUID in registry form, 8-4-4-4-12: Data1,
  // Data2 and Data3 as numbers, Data4 byte by byte.
  void Guid(const void *Guid);

  // Takes the text back to its first Units units (no more than it has).
  void Truncate(UINTN Units);
  // Writes the NUL after the stored units (unless there is no buffer) and
  // returns how many units the buffer holds before it.
  UINTN Finish() {
    UINTN Stored = this->Stored();
    if (Buffer_ != nullptr) {
      Buffer_[Stored] = u'\0';
    }
    return Stored;
  }
  // How many units the buffer holds.
  UINTN Stored() const { return Full() ? Capacity_ : Length_; }

 private:
  // Where the next unit goes, and the end of the room.
  CHAR16 *Here() const { return Buffer_ + Stored(); }
  CHAR16 *Limit() const { return Buffer_ + Capacity_; }

  CHAR16 *Buffer_;
  UINTN Capacity_;
  UINTN Length_ = 0;
};
