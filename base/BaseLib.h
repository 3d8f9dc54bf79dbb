// The small base library: memory helpers, unaligned reads and the pool helper.
// It builds for the image and for the host alike.
#pragma once

#include "uefi/Uefi.h"

// Copies Length bytes; the ranges may overlap.
void CopyMem(void *Destination, const void *Source, UINTN Length);

// Fills Length bytes with Value.
void SetMem(void *Buffer, UINTN Length, UINT8 Value);

// Fills Length bytes with zero.
void ZeroMem(void *Buffer, UINTN Length);

// Compares Length bytes; returns zero when they are equal, otherwise the
// difference of the first pair of bytes that differ.
INTN CompareMem(const void *First, const void *Second, UINTN Length);

// Little-endian reads at any address, for device-path nodes and records that
// other drivers own. Every machine UEFI runs on is little-endian; a copy of
// constant size is one load where the machine allows one, and small enough
// to inline at any optimisation level.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

template <typename T>
inline T ReadUnaligned(const void *Address) {
  T Value;
  __builtin_memcpy(&Value, Address, sizeof(T));
  return Value;
}

inline UINT16 ReadUnaligned16(const void *Address) { return ReadUnaligned<UINT16>(Address); }
inline UINT32 ReadUnaligned32(const void *Address) { return ReadUnaligned<UINT32>(Address); }
inline UINT64 ReadUnaligned64(const void *Address) { return ReadUnaligned<UINT64>(Address); }

// Allocates Size bytes of boot-services data from the firmware pool. Returns
// null when there are no boot services or the pool refuses. The caller frees
// the buffer with gBS->FreePool.
void *AllocateBootPool(UINTN Size);
