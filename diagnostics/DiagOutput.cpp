/*
 * Composes a message or an assertion report in a stack buffer, then hands the text to the console
 * and to the copy reader, if one is set. DiagAssert composes its report without Print, so Print
 * can report its own null format without recursion. Only the reader and its context persist
 * between calls.
 */
#include "diagnostics/diagnostics.h"

namespace {

DIAG_COPY CopyReader = nullptr;
void *CopyContext = nullptr;

// The one place where text leaves the channel. gST and its StdErr are read
// at every call: the walk redirects StdErr after the channel is first used.
void WriteToStdErr(const CHAR16 *Text) {
  EFI_SYSTEM_TABLE *SystemTable = gST;
  if (SystemTable == nullptr) {
    return;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr = SystemTable->StdErr;
  if (StdErr == nullptr || StdErr->OutputString == nullptr) {
    return;
  }
  StdErr->OutputString(StdErr, Text);
  if (CopyReader != nullptr) {
    CopyReader(CopyContext, Text);
  }
}

}  // namespace

// There is one reader at a time: a second call replaces the first.
void DiagCopyOutput(DIAG_COPY Copy, void *Context) {
  CopyReader = Copy;
  CopyContext = Context;
}

void DIAG_CHANNEL::Print(UINTN Level, const CHAR8 *Format, UINTN Runs, const DIAG_ARG *Args,
                         UINTN ArgCount) {
  if (Format == nullptr) {
    ASSERT_NOT_NULL(Format);
    return;
  }
  if ((Level & ENABLED_LEVELS) == 0) {
    return;
  }
  CHAR16 Buffer[MESSAGE_BUFFER_UNITS];
  ComposeMessage(Buffer, MESSAGE_BUFFER_UNITS, DIAG_FORMAT_TEXT(Format, Runs), Args, ArgCount);
  WriteToStdErr(Buffer);
}

void DiagAssert(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  using REPORT_FORMAT = DIAG_FORMAT<const CHAR8 *, const CHAR8 *, UINT32, const CHAR8 *>;
  constexpr REPORT_FORMAT Format("ASSERT [%a] %a(%d): %a\n");
  // The order follows the format's conversions. The line number is narrowed because %d does not
  // accept the 64-bit kind that UINTN has.
  const DIAG_ARG Args[] = {
      MakeDiagArg(static_cast<const CHAR8 *>(MODULE_NAME)),
      MakeDiagArg(FileName),
      MakeDiagArg(static_cast<UINT32>(LineNumber)),
      MakeDiagArg(Description),
  };
  CHAR16 Buffer[ASSERT_BUFFER_UNITS];
  ComposeMessage(Buffer, ASSERT_BUFFER_UNITS, Format.Measured, Args, sizeof(Args) / sizeof(Args[0]));
  WriteToStdErr(Buffer);
}
