// The diagnostic message channel: every character the program writes passes
// through DiagPrint or DiagAssert and reaches OutputString of the system
// table's StdErr, whatever that field holds at the moment of the call.
//
// Conversions, and how each differs from the C library's printf:
//   %x %X   32-bit unsigned integer in hexadecimal; digits always upper case.
//   %0Nx    the same, zero-filled to at least N digits.
//   %p      64-bit or pointer-sized value (UINT64, UINTN) or pointer in
//           hexadecimal, upper case, no zero fill and no "0x" of its own.
//   %d      32-bit signed integer in decimal.
//   %g      pointer to an EFI_GUID, as 8-4-4-4-12 upper-case hexadecimal;
//           null gives "<null guid>".
//   %s      pointer to a UCS-2 string (not ASCII as in C); null gives
//           "<null string>".
//   %a      pointer to an ASCII string; null gives "<null string>".
//   %r      EFI_STATUS by name, or its low 32 bits as eight hex digits.
//   %%      a single "%".
// A line feed in the format becomes CR LF, and so do LF CR and CR LF; a lone
// CR stays as it is. A "%" without a known letter after it (the format
// ends, a line end or any other character follows) stays as written.
//
// A literal format is checked against its arguments at build time: a
// conversion we do not know, a missing or extra argument, or one of the
// wrong kind fails the build. That check replaces printf's format attribute,
// whose conversions differ from ours.
#pragma once

#include "diagnostics/DiagFormat.h"
#include "uefi/Uefi.h"

inline constexpr UINTN LEVEL_INFO = 0x00000040;
inline constexpr UINTN LEVEL_ERROR = 0x80000000;

// A message is written when its level shares a bit with this mask.
inline constexpr UINTN ENABLED_LEVELS = LEVEL_INFO | LEVEL_ERROR;

// One message holds at most 127 characters and its NUL; one assertion
// report at most 255 and its NUL. Both live on the caller's stack.
inline constexpr UINTN MESSAGE_BUFFER_UNITS = 128;
inline constexpr UINTN ASSERT_BUFFER_UNITS = 256;

// The name that opens the program's lines and names it in assertion reports.
// Each module defines it from its build description.
extern const CHAR8 MODULE_NAME[];

// Writes one message at Level: a null format text is reported by ASSERT
// whatever the level; a level outside ENABLED_LEVELS returns before
// anything is composed. Otherwise the message is composed into a
// MESSAGE_BUFFER_UNITS stack buffer and handed to gST->StdErr in one
// OutputString call, whose status is ignored; without gST or StdErr it is
// dropped. The values' kinds are checked against a literal Format at build
// time. A format built at run time is passed as DIAG_RUNTIME_FORMAT{Text}.
template <typename... Args>
void DiagPrint(UINTN Level, typename DIAG_TYPE_IDENTITY<DIAG_FORMAT<Args...>>::Type Format,
               Args... Values);

// DiagPrint's way into the channel. The format's text and its runs travel
// apart, each in a register on every machine (a two-word object would go
// through memory on x64), so Print is DiagPrint's alone: no other caller
// can pair a text with runs measured from another.
class DIAG_CHANNEL {
  template <typename... Args>
  friend void DiagPrint(UINTN Level, typename DIAG_TYPE_IDENTITY<DIAG_FORMAT<Args...>>::Type Format,
                        Args... Values);

  // Args holds ArgCount values in the order of the format's conversions.
  static void Print(UINTN Level, const CHAR8 *Format, UINTN Runs, const DIAG_ARG *Args,
                    UINTN ArgCount);
};

template <typename... Args>
void DiagPrint(UINTN Level, typename DIAG_TYPE_IDENTITY<DIAG_FORMAT<Args...>>::Type Format,
               Args... Values) {
  const DIAG_FORMAT_TEXT &Measured = Format.Measured;
  if constexpr (sizeof...(Args) == 0) {
    DIAG_CHANNEL::Print(Level, Measured.Text(), Measured.Runs(), nullptr, 0);
  } else {
    const DIAG_ARG List[] = {MakeDiagArg(Values)...};
    DIAG_CHANNEL::Print(Level, Measured.Text(), Measured.Runs(), List, sizeof...(Args));
  }
}

// A second reader of what reaches the console: while one is set, every text
// the channel hands to StdErr's OutputString is handed to Copy as well, with
// Context, right after that call, whatever it answered. A text that reaches
// no OutputString (no gST, no StdErr) is not copied. Copy must not write
// through the channel. A null Copy ends the copying.
using DIAG_COPY = void (*)(void *Context, const CHAR16 *Text);
void DiagCopyOutput(DIAG_COPY Copy, void *Context);

// Writes the report "ASSERT [<module>] <FileName>(<LineNumber>): <Description>"
// and a line end, whatever the level mask, in the same way as a message, and
// returns. The line is shown in decimal from its low 32 bits.
void DiagAssert(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);

// Reports a false condition with this file, line and Text, then carries
// on: code after an assertion must be safe when it failed.
#define DIAG_ASSERT_WITH_TEXT(Expression, Text)  \
  do {                                           \
    if (!(Expression)) {                         \
      DiagAssert(__FILE__, __LINE__, Text);      \
    }                                            \
  } while (0)

// The condition is expanded before it is turned into text, so FALSE reads
// "((BOOLEAN)(0==1))" in the report.
#define DIAG_CONDITION_TEXT(Expression) #Expression
#define ASSERT(Expression) DIAG_ASSERT_WITH_TEXT(Expression, DIAG_CONDITION_TEXT(Expression))

// Reports a null pointer in the words firmware code has always used for
// "ASSERT (Pointer != NULL)".
#define ASSERT_NOT_NULL(Pointer) \
  DIAG_ASSERT_WITH_TEXT((Pointer) != nullptr, #Pointer " != ((void *) 0)")

// Reports an error status: an error-level line naming it, then the
// assertion report. Success and warnings write nothing.
#define ASSERT_EFI_ERROR(StatusParameter)                                       \
  do {                                                                          \
    EFI_STATUS DiagStatus_ = (StatusParameter);                                 \
    if (EFI_ERROR(DiagStatus_)) {                                               \
      DiagPrint(LEVEL_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", DiagStatus_); \
      DiagAssert(__FILE__, __LINE__, "!EFI_ERROR (Status)");                    \
    }                                                                           \
  } while (0)
