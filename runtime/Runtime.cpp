// The four functions a freestanding compiler may call on its own, for
// structure copies and initialisation. Only the image links this file; the
// host has its C library.
#include "base/BaseLib.h"

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  CopyMem(Destination, Source, Length);
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  CopyMem(Destination, Source, Length);
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  SetMem(Buffer, Length, static_cast<UINT8>(Value));
  return Buffer;
}

int memcmp(const void *First, const void *Second, size_t Length) {
  return static_cast<int>(CompareMem(First, Second, Length));
}
}
