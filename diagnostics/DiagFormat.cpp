#include "diagnostics/DiagFormat.h"

#include "text/StringPool.h"
#include "text/TextWriter.h"

namespace {

// Status names, by value. Warnings are numbered from 0, errors from 1.
constexpr const CHAR8 *WARNING_NAMES[] = {
    "Success",                   // 0
    "Warning Unknown Glyph",     // 1
    "Warning Delete Failure",    // 2
    "Warning Write Failure",     // 3
    "Warning Buffer Too Small",  // 4
    "Warning Stale Data",        // 5
};
static_assert(sizeof(WARNING_NAMES) / sizeof(WARNING_NAMES[0]) == 6);

constexpr const CHAR8 *ERROR_NAMES[] = {
    "Load Error",            // 1
    "Invalid Parameter",     // 2
    "Unsupported",           // 3
    "Bad Buffer Size",       // 4
    "Buffer Too Small",      // 5
    "Not Ready",             // 6
    "Device Error",          // 7
    "Write Protected",       // 8
    "Out of Resources",      // 9
    "Volume Corrupt",        // 10
    "Volume Full",           // 11
    "No Media",              // 12
    "Media changed",         // 13
    "Not Found",             // 14
    "Access Denied",         // 15
    "No Response",           // 16
    "No mapping",            // 17
    "Time out",              // 18
    "Not started",           // 19
    "Already started",       // 20
    "Aborted",               // 21
    "ICMP Error",            // 22
    "TFTP Error",            // 23
    "Protocol Error",        // 24
    "Incompatible Version",  // 25
    "Security Violation",    // 26
    "CRC Error",             // 27
    "End of Media",          // 28
    "Reserved (29)",         // 29
    "Reserved (30)",         // 30
    "End of File",           // 31
    "Invalid Language",      // 32
    "Compromised Data",      // 33
};
static_assert(sizeof(ERROR_NAMES) / sizeof(ERROR_NAMES[0]) == 33);

constexpr UINTN WARNING_COUNT = sizeof(WARNING_NAMES) / sizeof(WARNING_NAMES[0]);
constexpr UINTN ERROR_COUNT = sizeof(ERROR_NAMES) / sizeof(ERROR_NAMES[0]);

// The names as the image holds them: a pool and two bytes a name, packed
// at build time (text/StringPool.h), with no pointer to relocate.
struct STATUS_NAME_PACKING {
  STRING_POOL_BUILDER Pool;
  POOL_STRING Warnings[WARNING_COUNT];
  POOL_STRING Errors[ERROR_COUNT];
};

consteval STATUS_NAME_PACKING PackStatusNames() {
  STATUS_NAME_PACKING Packing{};
  for (UINTN Index = 0; Index < WARNING_COUNT; Index++) {
    Packing.Warnings[Index] = Packing.Pool.Add(WARNING_NAMES[Index]);
  }
  for (UINTN Index = 0; Index < ERROR_COUNT; Index++) {
    Packing.Errors[Index] = Packing.Pool.Add(ERROR_NAMES[Index]);
  }
  return Packing;
}

constexpr STATUS_NAME_PACKING STATUS_PACKING = PackStatusNames();
static_assert(STATUS_PACKING.Pool.Fits, "a status name does not fit the pool");

template <UINTN BYTES>
struct STATUS_NAME_TABLE {
  POOL_STRING Warnings[WARNING_COUNT];
  POOL_STRING Errors[ERROR_COUNT];
  STRING_POOL<BYTES> Pool;
};

consteval auto FreezeStatusNames() {
  STATUS_NAME_TABLE<STATUS_PACKING.Pool.Size> Table{};
  for (UINTN Index = 0; Index < WARNING_COUNT; Index++) {
    Table.Warnings[Index] = STATUS_PACKING.Warnings[Index];
  }
  for (UINTN Index = 0; Index < ERROR_COUNT; Index++) {
    Table.Errors[Index] = STATUS_PACKING.Errors[Index];
  }
  Table.Pool = FreezePool<STATUS_PACKING.Pool.Size>(STATUS_PACKING.Pool);
  return Table;
}

constexpr auto STATUS_NAMES = FreezeStatusNames();

consteval bool StatusNamesArePacked() {
  for (UINTN Index = 0; Index < WARNING_COUNT; Index++) {
    if (!STATUS_NAMES.Pool.Holds(STATUS_NAMES.Warnings[Index], WARNING_NAMES[Index])) {
      return false;
    }
  }
  for (UINTN Index = 0; Index < ERROR_COUNT; Index++) {
    if (!STATUS_NAMES.Pool.Holds(STATUS_NAMES.Errors[Index], ERROR_NAMES[Index])) {
      return false;
    }
  }
  return true;
}
static_assert(StatusNamesArePacked(), "the packed status names differ from the lists");

// The conversion rows by letter, for the letters from 'X' to 'x', which
// hold all of the table's: a copy of the letter's row, or a row that
// accepts nothing where no row has the letter.
constexpr UINT8 FIRST_LETTER = 'X';
constexpr UINTN LETTER_SLOTS = 'x' - 'X' + 1;

struct CONVERSION_INDEX {
  DIAG_CONVERSION Rows[LETTER_SLOTS];
};

consteval CONVERSION_INDEX IndexConversions() {
  CONVERSION_INDEX Index{};
  for (const DIAG_CONVERSION &Row : DIAG_CONVERSIONS) {
    Index.Rows[static_cast<UINT8>(Row.Letter) - FIRST_LETTER] = Row;
  }
  return Index;
}

constexpr CONVERSION_INDEX CONVERSIONS_BY_LETTER = IndexConversions();

constexpr const DIAG_CONVERSION *LookUpConversion(CHAR8 Letter) {
  UINTN Slot = static_cast<UINT8>(static_cast<UINT8>(Letter) - FIRST_LETTER);
  if (Slot >= LETTER_SLOTS || CONVERSIONS_BY_LETTER.Rows[Slot].Accepts == 0) {
    return nullptr;
  }
  return &CONVERSIONS_BY_LETTER.Rows[Slot];
}

consteval bool LookUpAgreesWithTheTable() {
  for (UINTN Letter = 0; Letter < 256; Letter++) {
    auto Byte = static_cast<CHAR8>(Letter);
    const DIAG_CONVERSION *Found = LookUpConversion(Byte);
    const DIAG_CONVERSION *Listed = FindConversion(Byte);
    if ((Found == nullptr) != (Listed == nullptr)) {
      return false;
    }
    if (Found != nullptr && (Found->Letter != Listed->Letter || Found->Accepts != Listed->Accepts ||
                             Found->Render != Listed->Render)) {
      return false;
    }
  }
  return true;
}
static_assert(LookUpAgreesWithTheTable(), "a conversion letter lies outside the index");

// The engine keeps its place in the buffer as two pointers, Out where the
// next unit goes and End where the NUL goes, held in registers for the whole
// message.

CHAR16 *AppendStatus(CHAR16 *Out, CHAR16 *End, EFI_STATUS Status) {
  EFI_STATUS Number = Status & ~EFI_ERROR_BIT;
  POOL_STRING Name;
  if (!EFI_ERROR(Status) && Number < WARNING_COUNT) {
    Name = STATUS_NAMES.Warnings[Number];
  } else if (EFI_ERROR(Status) && Number >= 1 && Number <= ERROR_COUNT) {
    Name = STATUS_NAMES.Errors[Number - 1];
  } else {
    return PutHex(Out, End, static_cast<UINT32>(Status), 8, u'0');
  }
  return PutAsciiUnits(Out, End, STATUS_NAMES.Pool.Chars(Name), Name.Length());
}

// A literal's text, cut where the buffer ends.
template <UINTN N>
CHAR16 *AppendLiteral(CHAR16 *Out, CHAR16 *End, const CHAR8 (&Literal)[N]) {
  return PutAsciiUnits(Out, End, Literal, N - 1);
}

// How a conversion is written: its width and the unit that fills it.
struct DIAG_SHAPE {
  UINT8 Width;
  CHAR16 Fill;
};

// One argument's text, one function a DIAG_RENDER. Value is the argument as
// a number: an integer's bits, or a pointer's address; a missing or
// mismatched argument is 0, so a null pointer. Strings, like everything
// else, are cut where the buffer ends: past it the engine has nothing more
// to write. GUIDs may sit unaligned inside records and device-path nodes;
// the writer reads them byte by byte.
using RENDERER = CHAR16 *(*)(CHAR16 *Out, CHAR16 *End, UINT64 Value, DIAG_SHAPE Shape);

CHAR16 *RenderHex32(CHAR16 *Out, CHAR16 *End, UINT64 Value, DIAG_SHAPE Shape) {
  return PutHex(Out, End, static_cast<UINT32>(Value), Shape.Width, Shape.Fill);
}

CHAR16 *RenderHex64(CHAR16 *Out, CHAR16 *End, UINT64 Value, DIAG_SHAPE Shape) {
  return PutHex(Out, End, Value, Shape.Width, Shape.Fill);
}

CHAR16 *RenderDecimal(CHAR16 *Out, CHAR16 *End, UINT64 Value, DIAG_SHAPE Shape) {
  return PutSigned(Out, End, static_cast<INT32>(static_cast<UINT32>(Value)), Shape.Width,
                   Shape.Fill);
}

CHAR16 *RenderGuid(CHAR16 *Out, CHAR16 *End, UINT64 Value, DIAG_SHAPE /*Shape*/) {
  if (Value == 0) {
    return AppendLiteral(Out, End, "<null guid>");
  }
  return PutGuid(Out, End, DiagValuePointer(Value));
}

CHAR16 *RenderUcs2(CHAR16 *Out, CHAR16 *End, UINT64 Value, DIAG_SHAPE /*Shape*/) {
  if (Value == 0) {
    return AppendLiteral(Out, End, "<null string>");
  }
  return CopyUcs2(Out, DiagValuePointer(Value), static_cast<UINTN>(End - Out));
}

CHAR16 *RenderAscii(CHAR16 *Out, CHAR16 *End, UINT64 Value, DIAG_SHAPE /*Shape*/) {
  if (Value == 0) {
    return AppendLiteral(Out, End, "<null string>");
  }
  return CopyAscii(Out, static_cast<const CHAR8 *>(DiagValuePointer(Value)),
                   static_cast<UINTN>(End - Out));
}

CHAR16 *RenderStatus(CHAR16 *Out, CHAR16 *End, UINT64 Value, DIAG_SHAPE /*Shape*/) {
  return AppendStatus(Out, End, Value);
}

// Each renderer with the DIAG_RENDER it serves; the table the engine calls
// through is indexed by DIAG_RENDER and built from these rows, so the order
// of the rows does not matter, and every DIAG_RENDER must have one.
struct RENDERER_ROW {
  DIAG_RENDER Render;
  RENDERER Write;
};

constexpr RENDERER_ROW RENDERER_ROWS[] = {
    {DIAG_RENDER_HEX32, RenderHex32}, {DIAG_RENDER_HEX64, RenderHex64},
    {DIAG_RENDER_DECIMAL, RenderDecimal}, {DIAG_RENDER_GUID, RenderGuid},
    {DIAG_RENDER_UCS2, RenderUcs2}, {DIAG_RENDER_ASCII, RenderAscii},
    {DIAG_RENDER_STATUS, RenderStatus},
};

struct RENDERER_TABLE {
  RENDERER Write[DIAG_RENDER_COUNT];
};

consteval RENDERER_TABLE PlaceRenderers() {
  RENDERER_TABLE Table{};
  for (const RENDERER_ROW &Row : RENDERER_ROWS) {
    Table.Write[Row.Render] = Row.Write;
  }
  return Table;
}

constexpr RENDERER_TABLE RENDERERS = PlaceRenderers();

consteval bool EachRenderHasItsRenderer() {
  if (sizeof(RENDERER_ROWS) / sizeof(RENDERER_ROWS[0]) != DIAG_RENDER_COUNT) {
    return false;
  }
  for (UINTN Render = 0; Render < DIAG_RENDER_COUNT; Render++) {
    UINTN Rows = 0;
    for (const RENDERER_ROW &Row : RENDERER_ROWS) {
      Rows += Row.Render == Render ? 1 : 0;
    }
    if (Rows != 1 || RENDERERS.Write[Render] == nullptr) {
      return false;
    }
  }
  return true;
}
static_assert(EachRenderHasItsRenderer(), "a DIAG_RENDER has no renderer, or two");

// The line end CR LF, or as much of it as fits: with one place left, the CR
// is kept and the LF dropped.
CHAR16 *AppendLineEnd(CHAR16 *Out, CHAR16 *End) {
  if (End - Out >= 2) {
    Out[0] = u'\r';
    Out[1] = u'\n';
    return Out + 2;
  }
  if (Out != End) {
    *Out++ = u'\r';
  }
  return Out;
}

}  // namespace

UINTN ComposeMessage(CHAR16 *Buffer, UINTN BufferUnits, DIAG_FORMAT_TEXT Format,
                     const DIAG_ARG *Args, UINTN ArgCount) {
  if (Buffer == nullptr || BufferUnits == 0) {
    return 0;
  }
  CHAR16 *Out = Buffer;
  CHAR16 *const End = Buffer + BufferUnits - 1;
  // The arguments are read in order, here only. A missing argument, or
  // one of a kind the conversion does not take, reads as 0, so a format
  // that was not checked at build time stays safe.
  const DIAG_ARG *NextArg = Args;
  const DIAG_ARG *const LastArg = Args == nullptr ? Args : Args + ArgCount;
  const CHAR8 *Cursor = Format.Text() != nullptr ? Format.Text() : "";
  UINTN Runs = Format.Runs();
  while (Out != End) {
    // A run of plain text, its length measured by the build or found here.
    UINTN Length = (Runs & RUN_LENGTH_MASK) != 0 ? (Runs & RUN_LENGTH_MASK) - 1
                                                 : PlainRunLength(Cursor);
    Runs >>= 8;
    if (Length != 0) {
      Out = PutAsciiUnits(Out, End, Cursor, Length);
      Cursor += Length;
    }
    // Then what stops it. A conversion writes nothing where the buffer is
    // full.
    DIAG_STOP Stop = ReadStop(Cursor);
    Cursor += Stop.Length;
    if (Stop.Kind == DIAG_STOP_END) {
      break;
    }
    if (Stop.Kind == DIAG_STOP_LINE_END) {
      Out = AppendLineEnd(Out, End);
      continue;
    }
    if (Stop.Kind == DIAG_STOP_CR) {
      if (Out != End) {
        *Out++ = u'\r';
      }
      continue;
    }
    const CONVERSION_INFO &Info = Stop.Conversion;
    const DIAG_CONVERSION *Row = LookUpConversion(Info.Letter);
    if (Row != nullptr) {
      UINT64 Value = 0;
      if (NextArg != LastArg) {
        const DIAG_ARG &Arg = *NextArg++;
        if ((Arg.Kind & Row->Accepts) != 0) {
          Value = Arg.Value;
        }
      }
      DIAG_SHAPE Shape = {Info.Width, Info.ZeroFill ? u'0' : u' '};
      Out = RENDERERS.Write[Row->Render](Out, End, Value, Shape);
    } else if (Info.Letter == '%') {
      if (Out != End) {
        *Out++ = u'%';
      }
    } else {
      // Not a conversion we know: the text stays as written, and a line
      // end after it is left to the line-end rules.
      Out = PutAsciiUnits(Out, End, Cursor - Info.Length, Info.Length);
    }
  }
  *Out = u'\0';
  return static_cast<UINTN>(Out - Buffer);
}
