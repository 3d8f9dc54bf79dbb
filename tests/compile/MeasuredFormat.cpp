// Each CASE but 0 tries to hand the engine runs measured from one format
// with the text of another, and must fail to build, on every machine: only
// DIAG_FORMAT measures, and only its own literal. CASE 0 is the control:
// the ways that build.
#include "diagnostics/diagnostics.h"

UINTN Probe(CHAR16 *Buffer, const CHAR8 *Runtime) {
  const DIAG_ARG Args[] = {MakeDiagArg(INT32{1})};
#if CASE == 0
  constexpr DIAG_FORMAT<INT32> Format("abcdefghij%d");
  DiagPrint(LEVEL_INFO, "abcdefghij%d\n", 1);
  DiagPrint(LEVEL_INFO, DIAG_RUNTIME_FORMAT{Runtime}, 1);
  return ComposeMessage(Buffer, 8, Format.Measured, Args, 1) +
         ComposeMessage(Buffer, 8, DIAG_RUNTIME_FORMAT{Runtime}, Args, 1);
#elif CASE == 1
  // The runs as a number of their own.
  return ComposeMessage(Buffer, 8, "a", Args, 1, MeasureRuns("abcdefghij%d"));
#elif CASE == 2
  // A text and runs put together by hand.
  return ComposeMessage(Buffer, 8, DIAG_FORMAT_TEXT(Runtime, MeasureRuns("abcdefghij%d")), Args, 1);
#elif CASE == 3
  // A run-time text measured as a literal would be.
  return ComposeMessage(Buffer, 8, DIAG_FORMAT_TEXT(Runtime), Args, 1);
#elif CASE == 4
  // The channel's entry, which takes the text and the runs apart.
  DIAG_CHANNEL::Print(LEVEL_INFO, "a", MeasureRuns("abcdefghij%d"), Args, 1);
  return 0;
#elif CASE == 5
  // A bare text where the engine takes a format.
  return ComposeMessage(Buffer, 8, "a", Args, 1);
#endif
  (void)Runtime;
}
