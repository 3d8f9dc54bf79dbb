// The formatting engine: it turns an ASCII format and a list of typed values
// into UCS-2 text inside a caller's buffer. It makes no firmware call and
// allocates nothing.
#pragma once

#include "uefi/UefiBase.h"

// What kind of value an argument holds. A conversion names the kinds it
// accepts as a mask of these bits.
enum : UINT8 {
  DIAG_ARG_INT32 = 1 << 0,    // an integer of at most 32 bits
  DIAG_ARG_INT64 = 1 << 1,    // a 64-bit or pointer-sized integer (UINT64, UINTN, EFI_STATUS)
  DIAG_ARG_POINTER = 1 << 2,  // any other object pointer
  DIAG_ARG_GUID = 1 << 3,     // pointer to an EFI_GUID
  DIAG_ARG_UCS2 = 1 << 4,     // pointer to a CHAR16 string
  DIAG_ARG_ASCII = 1 << 5,    // pointer to a CHAR8 string
  DIAG_ARG_NULL = 1 << 6,     // the null pointer literal
  DIAG_ARG_ANY_POINTER =
      DIAG_ARG_POINTER | DIAG_ARG_GUID | DIAG_ARG_UCS2 | DIAG_ARG_ASCII | DIAG_ARG_NULL,
};

// One argument value: an integer's bits or a pointer's address. Integers
// of 32 bits or less are kept as their 32-bit pattern, so "%d" and "%x"
// read the same bits as the C library would.
struct DIAG_ARG {
  UINT8 Kind;
  UINT64 Value;
};

// The pointer that the value of an argument of a pointer kind holds.
inline const void *DiagValuePointer(UINT64 Value) {
  return reinterpret_cast<const void *>(static_cast<UINTN>(Value));
}

enum DIAG_RENDER : UINT8 {
  DIAG_RENDER_HEX32,
  DIAG_RENDER_HEX64,
  DIAG_RENDER_DECIMAL,
  DIAG_RENDER_GUID,
  DIAG_RENDER_UCS2,
  DIAG_RENDER_ASCII,
  DIAG_RENDER_STATUS,
};

struct DIAG_CONVERSION {
  CHAR8 Letter;
  UINT8 Accepts;
  DIAG_RENDER Render;
};

// The conversions, keyed by letter. "%%" writes one "%" and reads nothing.
inline constexpr DIAG_CONVERSION DIAG_CONVERSIONS[] = {
    {'x', DIAG_ARG_INT32, DIAG_RENDER_HEX32},
    {'X', DIAG_ARG_INT32, DIAG_RENDER_HEX32},
    {'p', DIAG_ARG_INT64 | DIAG_ARG_ANY_POINTER, DIAG_RENDER_HEX64},
    {'d', DIAG_ARG_INT32, DIAG_RENDER_DECIMAL},
    {'g', DIAG_ARG_GUID | DIAG_ARG_NULL, DIAG_RENDER_GUID},
    {'s', DIAG_ARG_UCS2 | DIAG_ARG_NULL, DIAG_RENDER_UCS2},
    {'a', DIAG_ARG_ASCII | DIAG_ARG_NULL, DIAG_RENDER_ASCII},
    {'r', DIAG_ARG_INT64, DIAG_RENDER_STATUS},
};

// Widths beyond this are cut to it; no message is that long anyway.
inline constexpr UINT8 DIAG_MAX_WIDTH = 64;

// One conversion as written after its "%": zero flag, width and letter.
// Length counts the characters taken from the format, the "%" included. A
// "%" whose flag and width run into the end of the format or a line end
// has the letter NUL: the line end stays the line-end rules' to write.
struct CONVERSION_INFO {
  bool ZeroFill;
  UINT8 Width;
  CHAR8 Letter;
  UINTN Length;
};

// Reads the conversion that starts at Percent (which points at a "%").
// Touches no argument.
constexpr CONVERSION_INFO ParseConversion(const CHAR8 *Percent) {
  CONVERSION_INFO Info = {false, 0, '\0', 1};
  const CHAR8 *Cursor = Percent + 1;
  while (*Cursor == '0') {
    Info.ZeroFill = true;
    Cursor++;
  }
  UINTN Width = 0;
  while (*Cursor >= '0' && *Cursor <= '9') {
    Width = Width * 10 + static_cast<UINTN>(*Cursor - '0');
    if (Width > DIAG_MAX_WIDTH) {
      Width = DIAG_MAX_WIDTH;
    }
    Cursor++;
  }
  Info.Width = static_cast<UINT8>(Width);
  if (*Cursor != '\0' && *Cursor != '\n' && *Cursor != '\r') {
    Info.Letter = *Cursor;
    Cursor++;
  }
  Info.Length = static_cast<UINTN>(Cursor - Percent);
  return Info;
}

// The bytes that end a run of text the format copies as it is: the end, a
// conversion and a line end. All lie at or below '%', so that a letter
// takes one test; NUL, LF and CR are bits 0, 10 and 13 of 0x2401.
constexpr bool EndsPlainRun(UINT8 Byte) {
  return Byte <= '%' && (Byte == '%' || (Byte < 32 && ((0x2401u >> Byte) & 1) != 0));
}

// Where the engine goes on after the conversion or line end at Stop.
constexpr const CHAR8 *SkipSpecial(const CHAR8 *Stop) {
  if (*Stop == '\n') {
    return Stop + (Stop[1] == '\r' ? 2 : 1);  // LF, or LF CR
  }
  if (*Stop == '\r') {
    return Stop + (Stop[1] == '\n' ? 2 : 1);  // CR LF, or a lone CR
  }
  return Stop + ParseConversion(Stop).Length;
}

// The lengths of the first runs of plain text of Format, as the engine
// meets them: byte N (from the lowest) holds the N-th run's length plus one
// in its low seven bits, and its high bit is set when the run ends at a
// lone LF, the line end of nearly every message. 0 stands for a run not
// measured (one longer than seven bits hold, or one past the first
// sizeof(UINTN)). The engine copies a measured run without looking for its
// end, and writes a line end it is told of without looking at it.
// DIAG_FORMAT measures each literal format at build time; 0 for any format
// leaves the engine to find every run itself.
inline constexpr UINTN RUN_LENGTH_MASK = 0x7F;
inline constexpr UINTN RUN_ENDS_LINE = 0x80;

constexpr UINTN MeasureRuns(const CHAR8 *Format) {
  UINTN Runs = 0;
  const CHAR8 *Cursor = Format;
  for (UINTN Shift = 0; Shift < sizeof(UINTN) * 8; Shift += 8) {
    const CHAR8 *Start = Cursor;
    while (!EndsPlainRun(static_cast<UINT8>(*Cursor))) {
      Cursor++;
    }
    UINTN Length = static_cast<UINTN>(Cursor - Start);
    if (Length >= RUN_LENGTH_MASK) {
      break;
    }
    bool EndsLine = Cursor[0] == '\n' && Cursor[1] != '\r';
    Runs |= ((Length + 1) | (EndsLine ? RUN_ENDS_LINE : 0)) << Shift;
    if (*Cursor == '\0') {
      break;
    }
    Cursor = SkipSpecial(Cursor);
  }
  return Runs;
}

// The table row for a conversion letter, or null for a letter we do not
// convert.
constexpr const DIAG_CONVERSION *FindConversion(CHAR8 Letter) {
  for (const DIAG_CONVERSION &Row : DIAG_CONVERSIONS) {
    if (Row.Letter == Letter) {
      return &Row;
    }
  }
  return nullptr;
}

// True when every conversion of Format is known and the Count kinds match
// them one for one. Used at build time on literal formats.
constexpr bool DiagFormatMatches(const CHAR8 *Format, const UINT8 *Kinds, UINTN Count) {
  UINTN Used = 0;
  const CHAR8 *Cursor = Format;
  while (*Cursor != '\0') {
    if (*Cursor != '%') {
      Cursor++;
      continue;
    }
    CONVERSION_INFO Info = ParseConversion(Cursor);
    Cursor += Info.Length;
    if (Info.Letter == '%') {
      continue;
    }
    const DIAG_CONVERSION *Row = FindConversion(Info.Letter);
    if (Row == nullptr || Used == Count || (Kinds[Used] & Row->Accepts) == 0) {
      return false;
    }
    Used++;
  }
  return Used == Count;
}

// The argument kind of each C++ type a message may pass. A type without a
// kind has no specialisation, so passing it is a build error.
template <typename T>
struct DIAG_ARG_TRAITS;

// UINTN and INTN (so EFI_STATUS) are of the 64-bit kind on every machine,
// also where they are 32 bits wide: "%p" and "%r" take them and "%x" does
// not, so a format that builds for one machine builds for all.
template <typename T>
struct DIAG_INTEGER_TRAITS {
  static constexpr bool POINTER_SIZED = __is_same(T, UINTN) || __is_same(T, INTN);
  static constexpr UINT8 Kind = sizeof(T) <= 4 && !POINTER_SIZED ? DIAG_ARG_INT32 : DIAG_ARG_INT64;
};

template <> struct DIAG_ARG_TRAITS<signed char> : DIAG_INTEGER_TRAITS<signed char> {};
template <> struct DIAG_ARG_TRAITS<unsigned char> : DIAG_INTEGER_TRAITS<unsigned char> {};
template <> struct DIAG_ARG_TRAITS<short> : DIAG_INTEGER_TRAITS<short> {};
template <> struct DIAG_ARG_TRAITS<unsigned short> : DIAG_INTEGER_TRAITS<unsigned short> {};
template <> struct DIAG_ARG_TRAITS<int> : DIAG_INTEGER_TRAITS<int> {};
template <> struct DIAG_ARG_TRAITS<unsigned int> : DIAG_INTEGER_TRAITS<unsigned int> {};
template <> struct DIAG_ARG_TRAITS<long> : DIAG_INTEGER_TRAITS<long> {};
template <> struct DIAG_ARG_TRAITS<unsigned long> : DIAG_INTEGER_TRAITS<unsigned long> {};
template <> struct DIAG_ARG_TRAITS<long long> : DIAG_INTEGER_TRAITS<long long> {};
template <> struct DIAG_ARG_TRAITS<unsigned long long> : DIAG_INTEGER_TRAITS<unsigned long long> {};

template <typename T>
struct DIAG_ARG_TRAITS<T *> {
  static constexpr UINT8 Kind = DIAG_ARG_POINTER;
};
template <> struct DIAG_ARG_TRAITS<const EFI_GUID *> { static constexpr UINT8 Kind = DIAG_ARG_GUID; };
template <> struct DIAG_ARG_TRAITS<EFI_GUID *> { static constexpr UINT8 Kind = DIAG_ARG_GUID; };
template <> struct DIAG_ARG_TRAITS<const CHAR16 *> { static constexpr UINT8 Kind = DIAG_ARG_UCS2; };
template <> struct DIAG_ARG_TRAITS<CHAR16 *> { static constexpr UINT8 Kind = DIAG_ARG_UCS2; };
template <> struct DIAG_ARG_TRAITS<const CHAR8 *> { static constexpr UINT8 Kind = DIAG_ARG_ASCII; };
template <> struct DIAG_ARG_TRAITS<CHAR8 *> { static constexpr UINT8 Kind = DIAG_ARG_ASCII; };
template <> struct DIAG_ARG_TRAITS<decltype(nullptr)> { static constexpr UINT8 Kind = DIAG_ARG_NULL; };

template <typename T>
DIAG_ARG MakeDiagArg(T Value) {
  constexpr UINT8 Kind = DIAG_ARG_TRAITS<T>::Kind;
  if constexpr (Kind == DIAG_ARG_INT32 || (Kind == DIAG_ARG_INT64 && sizeof(T) == 4)) {
    // An integer of 32 bits or less (a 32-bit UINTN or INTN too) keeps its
    // 32-bit pattern: a negative INTN reads as a pointer of that value.
    return {Kind, static_cast<UINT32>(Value)};
  } else if constexpr (Kind == DIAG_ARG_INT64) {
    return {Kind, static_cast<UINT64>(Value)};
  } else if constexpr (Kind == DIAG_ARG_NULL) {
    return {Kind, 0};
  } else {
    return {Kind, reinterpret_cast<UINTN>(Value)};
  }
}

// Never defined: reaching it while checking a literal format makes the build
// fail with this name in the message.
void DiagFormatDoesNotMatchItsArguments();

// A format that is not a literal, such as one built at run time. It is not
// checked; the engine reads a missing or mismatched argument as zero.
struct DIAG_RUNTIME_FORMAT {
  const CHAR8 *Text;
};

template <typename... Args>
struct DIAG_FORMAT {
  template <UINTN N>
  consteval DIAG_FORMAT(const CHAR8 (&Literal)[N]) : Text(Literal), Runs(MeasureRuns(Literal)) {
    constexpr UINT8 Kinds[] = {DIAG_ARG_TRAITS<Args>::Kind..., 0};
    if (!DiagFormatMatches(Literal, Kinds, sizeof...(Args))) {
      DiagFormatDoesNotMatchItsArguments();
    }
  }
  consteval DIAG_FORMAT(decltype(nullptr)) : Text(nullptr), Runs(0) {}
  constexpr DIAG_FORMAT(DIAG_RUNTIME_FORMAT Runtime) : Text(Runtime.Text), Runs(0) {}

  const CHAR8 *Text;
  UINTN Runs;  // MeasureRuns(Text), or 0
};

template <typename T>
struct DIAG_TYPE_IDENTITY {
  using Type = T;
};

// Composes Format with the ArgCount values of Args into Buffer, which holds
// BufferUnits units, and NUL-terminates it. Composition stops when the
// buffer is full: a line end counts as its two units CR LF, and a cut may
// fall inside a conversion or between the CR and the LF. A null Format gives
// the empty string. Returns the number of units before the NUL. With
// BufferUnits 0 nothing is written (Buffer may then be null) and the result
// is 0. Runs is MeasureRuns(Format), or 0: the text is the same either way.
UINTN ComposeMessage(CHAR16 *Buffer, UINTN BufferUnits, const CHAR8 *Format, const DIAG_ARG *Args,
                     UINTN ArgCount, UINTN Runs = 0);
