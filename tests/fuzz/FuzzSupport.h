// Shared pieces of the fuzz targets: a reader over the fuzz bytes, exactly
// sized copies (so AddressSanitizer sees a read one byte past the end), and
// a check that turns a broken promise into a crash libFuzzer keeps.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devicepath/DevicePathNodes.h"
#include "uefi/Uefi.h"

// A failed check is a finding: libFuzzer saves the input that caused it.
#define FUZZ_CHECK(Condition, What)                                               \
  do {                                                                            \
    if (!(Condition)) {                                                           \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s (%s)\n", __FILE__,     \
                   __LINE__, What, #Condition);                                   \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

// Hands out the fuzz bytes in order; past the end every read is zero.
class FUZZ_INPUT {
 public:
  FUZZ_INPUT(const uint8_t *Data, size_t Size) : Data_(Data), Size_(Size) {}

  uint8_t Byte() { return Offset_ < Size_ ? Data_[Offset_++] : 0; }

  uint64_t Number(size_t Bytes) {
    uint64_t Value = 0;
    for (size_t Index = 0; Index < Bytes; Index++) {
      Value |= uint64_t{Byte()} << (8 * Index);
    }
    return Value;
  }

  // Up to Count bytes: fewer when the input runs out.
  std::vector<uint8_t> Bytes(size_t Count) {
    size_t Take = Count < Size_ - Offset_ ? Count : Size_ - Offset_;
    std::vector<uint8_t> Result(Data_ + Offset_, Data_ + Offset_ + Take);
    Offset_ += Take;
    return Result;
  }

  std::vector<uint8_t> Rest() { return Bytes(Size_ - Offset_); }
  bool Empty() const { return Offset_ == Size_; }

 private:
  const uint8_t *Data_;
  size_t Size_;
  size_t Offset_ = 0;
};

// Bytes in a heap block of exactly their size, starting Shift bytes in.
class EXACT_BYTES {
 public:
  explicit EXACT_BYTES(const std::vector<uint8_t> &Bytes, size_t Shift = 0)
      : Size_(Shift + Bytes.size()), Block_(new uint8_t[Size_ == 0 ? 1 : Size_]), Shift_(Shift) {
    std::memset(Block_.get(), 0xA5, Shift);
    if (!Bytes.empty()) {
      std::memcpy(Block_.get() + Shift, Bytes.data(), Bytes.size());
    }
  }
  const uint8_t *Get() const { return Block_.get() + Shift_; }

 private:
  size_t Size_;
  std::unique_ptr<uint8_t[]> Block_;
  size_t Shift_;
};

// Walks Bytes with the product's own walker, bounded by their size, and
// returns where it stopped: at an end node, a Length below the header's, or
// the first node that would reach past the bytes (NoEnd). Offset is that
// node's offset.
inline DEVICE_PATH_STEP WalkBytes(const std::vector<uint8_t> &Bytes, size_t *Offset) {
  DEVICE_PATH_WALKER Walker(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data()),
                            Bytes.size());
  DEVICE_PATH_NODE Node;
  DEVICE_PATH_STEP Step;
  do {
    Step = Walker.Next(&Node);
  } while (Step == DEVICE_PATH_STEP::Node);
  *Offset = Walker.Offset();
  return Step;
}

// A device path handed over by firmware is one object that holds its end
// node; the converter gets only a pointer and follows the Length fields.
// Arbitrary bytes are made such an object by the same walk: bytes whose
// walk ends inside them (an end node of either kind, or a Length below the
// header's) stay as they are, so that a reader that walks on past such a
// node reads past the object; other bytes are cut before the first node
// that would reach past them, and ended there with 0x7F/0xFF.
inline std::vector<uint8_t> FramedDevicePath(std::vector<uint8_t> Bytes) {
  size_t Offset = 0;
  if (WalkBytes(Bytes, &Offset) != DEVICE_PATH_STEP::NoEnd) {
    return Bytes;
  }
  Bytes.resize(Offset);
  Bytes.insert(Bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Bytes;
}

// The fake firmware reports a broken rule with a GoogleTest failure; in a
// fuzz target that links it, FuzzSupport.cpp's LLVMFuzzerInitialize makes
// that failure a crash.

// ASCII text as UCS-2 units of the same values, bytes above 0x7F included.
inline std::u16string Widen(const char *Text) {
  std::u16string Result;
  while (*Text != '\0') {
    Result += static_cast<char16_t>(static_cast<uint8_t>(*Text++));
  }
  return Result;
}

// What the C library prints, as UCS-2: the reference the program's text is
// checked against.
inline std::u16string Printed(const char *Format, ...) __attribute__((format(printf, 1, 2)));
inline std::u16string Printed(const char *Format, ...) {
  char Text[256];
  va_list List;
  va_start(List, Format);
  std::vsnprintf(Text, sizeof(Text), Format, List);
  va_end(List);
  return Widen(Text);
}
