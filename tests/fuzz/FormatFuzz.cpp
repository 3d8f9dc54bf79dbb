// Fuzz target: the formatting engine, with fuzzed format bytes, argument
// kinds and values, and buffer size. Every result is compared with a
// reference rendering built on the C library's snprintf, cut where the
// engine's buffer ends.
//
// What the reference is good at: memory safety at any buffer size, the
// cut, the argument reader (missing and mismatched arguments) and every
// number, GUID and string against the C library; its status names come
// from the hand-written table the unit tests use. What it cannot judge:
// its format parser and line-end rules restate the engine's, so a misreading
// of those rules would be the same in both. The unit tests' table of line
// ends and conversions pins them instead (tests/host/DiagFormatTest.cpp).
//
// Input: buffer units - 1 (1 byte), argument count (1 byte, at most 8), the
// arguments (a kind byte, then its value), then the format up to a NUL.
#include <algorithm>
#include <cstdarg>
#include <span>
#include <string>
#include <vector>

#include "diagnostics/DiagFormat.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/host/MeasuredFormat.h"
#include "tests/host/StatusNames.h"

namespace {

constexpr size_t MAX_ARGS = 8;

// What the reader hands a conversion when the argument is missing or of a
// kind it does not take.
constexpr DIAG_ARG NO_ARG = {DIAG_ARG_NULL, 0};

DIAG_ARG PointerArg(UINT8 Kind, const void *Pointer) {
  return {Kind, reinterpret_cast<uintptr_t>(Pointer)};
}

struct ARGUMENTS {
  std::vector<DIAG_ARG> List;
  std::vector<std::unique_ptr<EXACT_BYTES>> Storage;

  const void *Keep(const std::vector<uint8_t> &Bytes) {
    Storage.push_back(std::make_unique<EXACT_BYTES>(Bytes));
    return Storage.back()->Get();
  }
};

void ReadArguments(FUZZ_INPUT &Input, ARGUMENTS &Args) {
  size_t Count = Input.Byte() % (MAX_ARGS + 1);
  for (size_t Index = 0; Index < Count; Index++) {
    DIAG_ARG Arg = NO_ARG;
    switch (Input.Byte() % 7) {
      case 0:
        Arg = {DIAG_ARG_INT32, Input.Number(4)};
        break;
      case 1:
        Arg = {DIAG_ARG_INT64, Input.Number(8)};
        break;
      case 2:
        // Any address at all: only "%p" takes such a pointer, and it never
        // reads through it.
        Arg = {DIAG_ARG_POINTER, Input.Number(8)};
        break;
      case 3: {
        std::vector<uint8_t> Guid = Input.Bytes(16);
        Guid.resize(16);
        Arg = PointerArg(DIAG_ARG_GUID, (Input.Byte() & 1) != 0 ? nullptr : Args.Keep(Guid));
        break;
      }
      case 4: {
        std::vector<uint8_t> Units = Input.Bytes(2 * Input.Byte());
        Units.resize(Units.size() & ~size_t{1});
        Units.insert(Units.end(), {0, 0});
        Arg = PointerArg(DIAG_ARG_UCS2,
                         Units.size() == 2 && (Input.Byte() & 1) ? nullptr : Args.Keep(Units));
        break;
      }
      case 5: {
        std::vector<uint8_t> Text = Input.Bytes(Input.Byte());
        Text.push_back(0);
        Arg = PointerArg(DIAG_ARG_ASCII,
                         Text.size() == 1 && (Input.Byte() & 1) ? nullptr : Args.Keep(Text));
        break;
      }
      default:
        break;
    }
    Args.List.push_back(Arg);
  }
}

// A status's name from the table, or its low 32 bits as eight digits.
std::u16string StatusText(uint64_t Status) {
  const uint64_t Number = Status & ~EFI_ERROR_BIT;
  const std::span<const STATUS_NAME> Names =
      EFI_ERROR(Status) ? std::span<const STATUS_NAME>(ERROR_STATUS_NAMES)
                        : std::span<const STATUS_NAME>(WARNING_STATUS_NAMES);
  for (const STATUS_NAME &Row : Names) {
    if (Row.Value == Number) {
      return Widen(Row.Name);
    }
  }
  return Printed("%08X", static_cast<unsigned>(Status & 0xFFFFFFFF));
}

std::u16string Reference(const char *Format, const std::vector<DIAG_ARG> &Args) {
  std::u16string Out;
  size_t Next = 0;
  auto Take = [&](uint8_t Accepts) {
    if (Next >= Args.size()) {
      return NO_ARG;
    }
    const DIAG_ARG &Arg = Args[Next++];
    return (Arg.Kind & Accepts) != 0 ? Arg : NO_ARG;
  };
  const char *Cursor = Format;
  while (*Cursor != '\0') {
    if (*Cursor == '\n') {
      Out += u"\r\n";
      Cursor += Cursor[1] == '\r' ? 2 : 1;
      continue;
    }
    if (*Cursor == '\r') {
      Out += Cursor[1] == '\n' ? u"\r\n" : u"\r";
      Cursor += Cursor[1] == '\n' ? 2 : 1;
      continue;
    }
    if (*Cursor != '%') {
      Out += static_cast<char16_t>(static_cast<uint8_t>(*Cursor++));
      continue;
    }
    const char *Start = Cursor++;
    bool Zero = false;
    while (*Cursor == '0') {
      Zero = true;
      Cursor++;
    }
    int Width = 0;
    while (*Cursor >= '0' && *Cursor <= '9') {
      Width = std::min(Width * 10 + (*Cursor - '0'), 64);
      Cursor++;
    }
    // A line end is never a conversion letter: it stays the line-end
    // rules' to write.
    const char Letter = *Cursor == '\n' || *Cursor == '\r' ? '\0' : *Cursor;
    if (Letter != '\0') {
      Cursor++;
    }
    switch (Letter) {
      case '%':
        Out += u'%';
        break;
      case 'x':
      case 'X': {
        const auto Value = static_cast<unsigned>(Take(DIAG_ARG_INT32).Value & 0xFFFFFFFF);
        Out += Zero ? Printed("%0*X", Width, Value) : Printed("%*X", Width, Value);
        break;
      }
      case 'p': {
        const DIAG_ARG Arg = Take(DIAG_ARG_INT64 | DIAG_ARG_ANY_POINTER);
        const auto Value = static_cast<unsigned long long>(Arg.Value);
        Out += Zero ? Printed("%0*llX", Width, Value) : Printed("%*llX", Width, Value);
        break;
      }
      case 'd': {
        const auto Value = static_cast<int32_t>(static_cast<uint32_t>(Take(DIAG_ARG_INT32).Value));
        Out += Zero ? Printed("%0*d", Width, Value) : Printed("%*d", Width, Value);
        break;
      }
      case 'g': {
        const DIAG_ARG Arg = Take(DIAG_ARG_GUID | DIAG_ARG_NULL);
        const auto *Guid = static_cast<const uint8_t *>(DiagValuePointer(Arg.Value));
        if (Guid == nullptr) {
          Out += u"<null guid>";
          break;
        }
        Out += Printed("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                       Guid[0] | Guid[1] << 8 | Guid[2] << 16 | unsigned{Guid[3]} << 24,
                       Guid[4] | Guid[5] << 8, Guid[6] | Guid[7] << 8, Guid[8], Guid[9], Guid[10],
                       Guid[11], Guid[12], Guid[13], Guid[14], Guid[15]);
        break;
      }
      case 's': {
        const DIAG_ARG Arg = Take(DIAG_ARG_UCS2 | DIAG_ARG_NULL);
        if (DiagValuePointer(Arg.Value) == nullptr) {
          Out += u"<null string>";
          break;
        }
        // The bytes of a fuzzed string may sit at any address.
        const auto *Bytes = static_cast<const uint8_t *>(DiagValuePointer(Arg.Value));
        for (size_t Unit = 0; Bytes[2 * Unit] != 0 || Bytes[2 * Unit + 1] != 0; Unit++) {
          Out += static_cast<char16_t>(Bytes[2 * Unit] | Bytes[2 * Unit + 1] << 8);
        }
        break;
      }
      case 'a': {
        const auto *Text =
            static_cast<const char *>(DiagValuePointer(Take(DIAG_ARG_ASCII | DIAG_ARG_NULL).Value));
        Out += Widen(Text == nullptr ? "<null string>" : Text);
        break;
      }
      case 'r':
        Out += StatusText(Take(DIAG_ARG_INT64).Value);
        break;
      default:
        // Not a conversion: the text stays as written.
        for (const char *Copy = Start; Copy < Cursor; Copy++) {
          Out += static_cast<char16_t>(static_cast<uint8_t>(*Copy));
        }
        break;
    }
  }
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_INPUT Input(Data, Size);
  const size_t Units = size_t{Input.Byte()} + 1;
  ARGUMENTS Args;
  ReadArguments(Input, Args);
  std::vector<uint8_t> FormatBytes = Input.Rest();
  FormatBytes.resize(std::find(FormatBytes.begin(), FormatBytes.end(), 0) - FormatBytes.begin());
  FormatBytes.push_back(0);
  const EXACT_BYTES Format(FormatBytes);
  const auto *FormatText = reinterpret_cast<const CHAR8 *>(Format.Get());

  const std::u16string Expected = Reference(FormatText, Args.List);
  FUZZ_CHECK(Expected.find(u'\0') == std::u16string::npos, "the reference has no NUL");

  // Once in a buffer the whole text fits in exactly, once in the fuzzed one;
  // each time with the engine finding every run of plain text, and with the
  // runs measured as the build measures a literal format.
  for (const size_t BufferUnits : {Expected.size() + 1, Units}) {
    for (const DIAG_FORMAT_TEXT &Measured :
         {DIAG_FORMAT_TEXT(DIAG_RUNTIME_FORMAT{FormatText}), DIAG_FORMAT_TESTING::Measured(FormatText)}) {
      std::unique_ptr<CHAR16[]> Buffer(new CHAR16[BufferUnits]);
      const UINTN Length = ComposeMessage(Buffer.get(), BufferUnits, Measured, Args.List.data(),
                                          Args.List.size());
      FUZZ_CHECK(Length < BufferUnits, "the text and its NUL fit the buffer");
      FUZZ_CHECK(Buffer[Length] == u'\0', "the text is NUL-terminated");
      FUZZ_CHECK(std::u16string(Buffer.get(), Length) == Expected.substr(0, BufferUnits - 1),
                 "the text is the reference, cut at the buffer's end");
    }
  }
  return 0;
}
