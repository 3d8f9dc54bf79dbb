// The unit tests' and the fuzz target's way to a format with measured runs
// for a text built at run time: DIAG_FORMAT measures only literals, at build
// time. Like DIAG_FORMAT, it measures the very text it is given.
#pragma once

#include "diagnostics/DiagFormat.h"

struct DIAG_FORMAT_TESTING {
  static DIAG_FORMAT_TEXT Measured(const CHAR8 *Text) { return DIAG_FORMAT_TEXT(Text); }
};
