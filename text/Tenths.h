// Division by ten for the decimal writer, without a 64-bit division: on a
// 32-bit machine that would call a compiler helper, which the image does
// not have.
#pragma once

#include "uefi/UefiBase.h"

// (Value * 0xCCCCCCCD) >> 35 is Value / 10 for every 32-bit value: one
// 32-by-32-bit product on every machine.
constexpr UINT32 Tenth32(UINT32 Value) {
  return static_cast<UINT32>((UINT64{Value} * 0xCCCCCCCDu) >> 35);
}

// Divides Value by ten in place, as its two 32-bit halves, and returns the
// remainder. With Value = High * 2^32 + Low and 2^32 = 429496729 * 10 + 6,
// the tenth is (High / 10) * 2^32 + (High % 10) * 429496729 + Low / 10 +
// Carry / 10, where Carry = Low % 10 + 6 * (High % 10) is at most 63.
constexpr UINT32 TakeLastDigitByHalves(UINT64 &Value) {
  auto High = static_cast<UINT32>(Value >> 32);
  auto Low = static_cast<UINT32>(Value);
  UINT32 HighTenth = Tenth32(High);
  UINT32 HighRest = High - HighTenth * 10;
  UINT32 LowTenth = Tenth32(Low);
  UINT32 Carry = Low - LowTenth * 10 + 6 * HighRest;
  UINT32 CarryTenth = Tenth32(Carry);
  Value = (UINT64{HighTenth} << 32) + UINT64{HighRest} * 429496729u + LowTenth + CarryTenth;
  return Carry - CarryTenth * 10;
}
