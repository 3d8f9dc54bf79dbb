/*
 * Memory primitives that work byte by byte, so no pointer needs alignment, and a pool allocator
 * that goes through the global gBS.
 */
#include "base/BaseLib.h"

// These loops stay loops: the image is built freestanding, so the compiler
// does not turn them into calls to the very functions runtime/ builds on them.

void CopyMem(void *Destination, const void *Source, UINTN Length) {
  auto *To = static_cast<UINT8 *>(Destination);
  const auto *From = static_cast<const UINT8 *>(Source);
  if (To == From || Length == 0) {
    return;
  }
  // The ranges may overlap: with the destination lower, an upward copy reads each source byte
  // before overwriting it.
  if (To < From) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else {
    // With To two bytes above From, an upward copy would overwrite From[2] before reading it.
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
}

void SetMem(void *Buffer, UINTN Length, UINT8 Value) {
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
}

void ZeroMem(void *Buffer, UINTN Length) { SetMem(Buffer, Length, 0); }

INTN CompareMem(const void *First, const void *Second, UINTN Length) {
  const auto *Left = static_cast<const UINT8 *>(First);
  const auto *Right = static_cast<const UINT8 *>(Second);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      // Widening to signed first keeps the order: 0x01 against 0xFF gives -254.
      return INTN{Left[Index]} - INTN{Right[Index]};
    }
  }
  return 0;
}

// The contents start undefined, and the caller releases the buffer with gBS->FreePool.
void *AllocateBootPool(UINTN Size) {
  void *Buffer = nullptr;
  if (gBS == nullptr || gBS->AllocatePool == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}
