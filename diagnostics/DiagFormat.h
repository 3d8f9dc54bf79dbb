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
  DIAG_RENDER_COUNT,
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

// The format's grammar. The engine, the build's measure of a format's runs
// and the build's check of its arguments all read a format through
// PlainRunLength and ReadStop: a run of plain text, then what stops it,
// and so on to the end.

// The bytes that end a run of plain text: the end, a conversion and a line
// end (a lone CR too, which ReadStop gives back as it is).
constexpr bool EndsPlainRun(CHAR8 Byte) {
  return Byte == '\0' || Byte == '%' || Byte == '\n' || Byte == '\r';
}

// The length of the run of plain text at Text.
constexpr UINTN PlainRunLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (!EndsPlainRun(Text[Length])) {
    Length++;
  }
  return Length;
}

enum DIAG_STOP_KIND : UINT8 {
  DIAG_STOP_END,         // the format's NUL
  DIAG_STOP_LINE_END,    // LF, LF CR or CR LF: one line end
  DIAG_STOP_CR,          // a lone CR, written as it is
  DIAG_STOP_CONVERSION,  // a "%" and what follows it (CONVERSION_INFO)
};

struct DIAG_STOP {
  DIAG_STOP_KIND Kind;
  UINTN Length;  // the bytes it takes from the format
  CONVERSION_INFO Conversion;
};

// What stops a run at Stop, where EndsPlainRun holds.
constexpr DIAG_STOP ReadStop(const CHAR8 *Stop) {
  switch (*Stop) {
    case '\0':
      return {DIAG_STOP_END, 0, {}};
    case '\n':
      return {DIAG_STOP_LINE_END, Stop[1] == '\r' ? UINTN{2} : UINTN{1}, {}};
    case '\r':
      return Stop[1] == '\n' ? DIAG_STOP{DIAG_STOP_LINE_END, 2, {}} : DIAG_STOP{DIAG_STOP_CR, 1, {}};
    default: {
      CONVERSION_INFO Info = ParseConversion(Stop);
      return {DIAG_STOP_CONVERSION, Info.Length, Info};
    }
  }
}

// The lengths of the first runs of plain text of Format, as the grammar
// gives them: byte N (from the lowest) holds the N-th run's length plus
// one, and 0 stands for a run not measured (one longer than 254 bytes, or
// one past the first sizeof(UINTN)). The engine copies a measured run
// without looking for its end. Only DIAG_FORMAT_TEXT measures, and only the
// text it holds.
inline constexpr UINTN RUN_LENGTH_MASK = 0xFF;

constexpr UINTN MeasureRuns(const CHAR8 *Format) {
  UINTN Runs = 0;
  const CHAR8 *Cursor = Format;
  for (UINTN Shift = 0; Shift < sizeof(UINTN) * 8; Shift += 8) {
    UINTN Length = PlainRunLength(Cursor);
    if (Length >= RUN_LENGTH_MASK) {
      break;
    }
    Runs |= (Length + 1) << Shift;
    DIAG_STOP Stop = ReadStop(Cursor + Length);
    if (Stop.Kind == DIAG_STOP_END) {
      break;
    }
    Cursor += Length + Stop.Length;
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
  for (;;) {
    Cursor += PlainRunLength(Cursor);
    DIAG_STOP Stop = ReadStop(Cursor);
    if (Stop.Kind == DIAG_STOP_END) {
      return Used == Count;
    }
    Cursor += Stop.Length;
    if (Stop.Kind != DIAG_STOP_CONVERSION || Stop.Conversion.Letter == '%') {
      continue;
    }
    const DIAG_CONVERSION *Row = FindConversion(Stop.Conversion.Letter);
    if (Row == nullptr || Used == Count || (Kinds[Used] & Row->Accepts) == 0) {
      return false;
    }
    Used++;
  }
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

// A format as the engine takes it: the text, and the lengths of its first
// runs measured from that very text (MeasureRuns), or none measured. Only
// DIAG_FORMAT measures, at build time, so the runs always belong to their
// text; any other format is taken as a DIAG_RUNTIME_FORMAT, with no runs.
// (The unit tests and the fuzz target measure at run time through
// DIAG_FORMAT_TESTING, which they define.)
class DIAG_FORMAT_TEXT {
 public:
  constexpr DIAG_FORMAT_TEXT(DIAG_RUNTIME_FORMAT Runtime) : Text_(Runtime.Text), Runs_(0) {}

  constexpr const CHAR8 *Text() const { return Text_; }
  constexpr UINTN Runs() const { return Runs_; }

 private:
  template <typename... Args>
  friend struct DIAG_FORMAT;
  friend struct DIAG_FORMAT_TESTING;
  // DiagPrint's format, put together again in the channel.
  friend class DIAG_CHANNEL;

  constexpr explicit DIAG_FORMAT_TEXT(const CHAR8 *Measured)
      : Text_(Measured), Runs_(Measured == nullptr ? 0 : MeasureRuns(Measured)) {}
  constexpr DIAG_FORMAT_TEXT(const CHAR8 *Text, UINTN Runs) : Text_(Text), Runs_(Runs) {}

  const CHAR8 *Text_;
  UINTN Runs_;
};

// A literal format checked against the kinds of Args at build time, with
// its runs measured; null, which DiagPrint reports; or a DIAG_RUNTIME_FORMAT.
template <typename... Args>
struct DIAG_FORMAT {
  template <UINTN N>
  consteval DIAG_FORMAT(const CHAR8 (&Literal)[N]) : Measured(Literal) {
    constexpr UINT8 Kinds[] = {DIAG_ARG_TRAITS<Args>::Kind..., 0};
    if (!DiagFormatMatches(Literal, Kinds, sizeof...(Args))) {
      DiagFormatDoesNotMatchItsArguments();
    }
  }
  consteval DIAG_FORMAT(decltype(nullptr)) : Measured(static_cast<const CHAR8 *>(nullptr)) {}
  constexpr DIAG_FORMAT(DIAG_RUNTIME_FORMAT Runtime) : Measured(Runtime) {}

  DIAG_FORMAT_TEXT Measured;
};

template <typename T>
struct DIAG_TYPE_IDENTITY {
  using Type = T;
};

// Composes Format with the ArgCount values of Args into Buffer, which holds
// BufferUnits units, and NUL-terminates it. Composition stops when the
// buffer is full: a line end counts as its two units CR LF, and a cut may
// fall inside a conversion or between the CR and the LF. A null format text
// gives the empty string. Returns the number of units before the NUL. With
// BufferUnits 0 nothing is written (Buffer may then be null) and the result
// is 0. The text is the same whether Format's runs were measured or not.
UINTN ComposeMessage(CHAR16 *Buffer, UINTN BufferUnits, DIAG_FORMAT_TEXT Format,
                     const DIAG_ARG *Args, UINTN ArgCount);
