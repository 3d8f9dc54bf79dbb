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

[[gnu::always_inline]] inline CHAR16 *AppendAscii(CHAR16 *Out, CHAR16 *End, const CHAR8 *Text) {
  return CopyAscii(Out, Text, static_cast<UINTN>(End - Out));
}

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

// How a conversion is written: its width in bits 8 to 15 of one word and
// its fill unit from bit 16.
constexpr UINTN SpecShape(UINTN Width, bool ZeroFill) {
  return (Width << 8) | (UINTN{ZeroFill ? u'0' : u' '} << 16);
}

UINTN ShapeWidth(UINTN Shape) { return (Shape >> 8) & 0xFF; }
CHAR16 ShapeFill(UINTN Shape) { return static_cast<CHAR16>(Shape >> 16); }

// One argument's text, one function a DIAG_RENDER. Value is the argument as
// a number: an integer's bits, or a pointer's address; a missing or
// mismatched argument is 0, so a null pointer. Strings, like everything
// else, are cut where the buffer ends: past it the engine has nothing more
// to write. GUIDs may sit unaligned inside records and device-path nodes;
// the writer reads them byte by byte. Each ends in the writer's call, so
// that it keeps no frame of its own.
using RENDERER = CHAR16 *(*)(CHAR16 *Out, CHAR16 *End, UINT64 Value, UINTN Shape);

CHAR16 *RenderHex32(CHAR16 *Out, CHAR16 *End, UINT64 Value, UINTN Shape) {
  return PutHex(Out, End, static_cast<UINT32>(Value), ShapeWidth(Shape), ShapeFill(Shape));
}

CHAR16 *RenderHex64(CHAR16 *Out, CHAR16 *End, UINT64 Value, UINTN Shape) {
  return PutHex(Out, End, Value, ShapeWidth(Shape), ShapeFill(Shape));
}

CHAR16 *RenderDecimal(CHAR16 *Out, CHAR16 *End, UINT64 Value, UINTN Shape) {
  return PutSigned(Out, End, static_cast<INT32>(static_cast<UINT32>(Value)), ShapeWidth(Shape),
                   ShapeFill(Shape));
}

CHAR16 *RenderGuid(CHAR16 *Out, CHAR16 *End, UINT64 Value, UINTN /*Shape*/) {
  if (Value == 0) {
    return AppendAscii(Out, End, "<null guid>");
  }
  return PutGuid(Out, End, DiagValuePointer(Value));
}

CHAR16 *RenderUcs2(CHAR16 *Out, CHAR16 *End, UINT64 Value, UINTN /*Shape*/) {
  if (Value == 0) {
    return AppendAscii(Out, End, "<null string>");
  }
  return CopyUcs2(Out, DiagValuePointer(Value), static_cast<UINTN>(End - Out));
}

CHAR16 *RenderAscii(CHAR16 *Out, CHAR16 *End, UINT64 Value, UINTN /*Shape*/) {
  return AppendAscii(Out, End,
                     Value == 0 ? "<null string>"
                                : static_cast<const CHAR8 *>(DiagValuePointer(Value)));
}

CHAR16 *RenderStatus(CHAR16 *Out, CHAR16 *End, UINT64 Value, UINTN /*Shape*/) {
  return AppendStatus(Out, End, Value);
}

// In the order of DIAG_RENDER.
constexpr RENDERER RENDERERS[] = {RenderHex32, RenderHex64, RenderDecimal, RenderGuid,
                                  RenderUcs2,  RenderAscii, RenderStatus};
static_assert(sizeof(RENDERERS) / sizeof(RENDERERS[0]) == DIAG_RENDER_STATUS + 1);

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

// A conversion with a flag or a width, or none at all: out of the engine's
// loop, which handles a letter alone after the "%".
[[gnu::noinline]] CONVERSION_INFO ParseFullConversion(const CHAR8 *Percent) {
  return ParseConversion(Percent);
}

// A line of plain text, the commonest message, in one copy: its first run
// is measured and ends at the LF that ends the format. Returns the line's
// length, or 0 when Format is not such a line or the buffer is too short.
UINTN ComposePlainLine(CHAR16 *Buffer, UINTN BufferUnits, const CHAR8 *Format, UINTN Runs) {
  UINTN First = Runs & 0xFF;
  if (First <= RUN_ENDS_LINE || Format == nullptr) {
    return 0;
  }
  UINTN Length = First - RUN_ENDS_LINE - 1;
  if (Format[Length + 1] != '\0' || Length + 2 >= BufferUnits) {
    return 0;
  }
  Buffer[Length] = u'\r';
  Buffer[Length + 1] = u'\n';
  Buffer[Length + 2] = u'\0';
  CopyAsciiUnits(Buffer, Format, Length);
  return Length + 2;
}

}  // namespace

UINTN ComposeMessage(CHAR16 *Buffer, UINTN BufferUnits, const CHAR8 *Format, const DIAG_ARG *Args,
                     UINTN ArgCount, UINTN Runs) {
  if (Buffer == nullptr || BufferUnits == 0) {
    return 0;
  }
  UINTN Line = ComposePlainLine(Buffer, BufferUnits, Format, Runs);
  if (Line != 0) {
    return Line;
  }
  CHAR16 *Out = Buffer;
  CHAR16 *const End = Buffer + BufferUnits - 1;
  // The arguments are read in order, here only. A missing argument, or
  // one of a kind the conversion does not take, reads as 0, so a format
  // that was not checked at build time stays safe.
  const DIAG_ARG *NextArg = Args;
  const DIAG_ARG *const LastArg = Args == nullptr ? Args : Args + ArgCount;
  const CHAR8 *Cursor = Format;
  if (Format == nullptr) {
    Cursor = "";
    Runs = 0;
  }
  while (Out != End) {
    if (Runs != 0) {
      // A measured run is copied without looking for its end, and a lone
      // LF after it written without looking at it.
      UINTN Measured = Runs & 0xFF;
      UINTN Length = (Measured & RUN_LENGTH_MASK) - 1;
      Runs >>= 8;
      if (Length != 0) {
        if (Length <= 3 && End - Out >= 3) {
          // A run of three or fewer, as between two conversions, costs no
          // call. Its second byte is at most the NUL after it.
          Out[0] = static_cast<UINT8>(Cursor[0]);
          Out[1] = static_cast<UINT8>(Cursor[1]);
          if (Length == 3) {
            Out[2] = static_cast<UINT8>(Cursor[2]);
          }
          Out += Length;
        } else {
          Out = PutAsciiUnits(Out, End, Cursor, Length);
        }
        Cursor += Length;
      }
      if ((Measured & RUN_ENDS_LINE) != 0) {
        // Nearly every message ends here, without a run after it.
        Out = AppendLineEnd(Out, End);
        Cursor++;
        if (*Cursor == '\0') {
          break;
        }
        continue;
      }
    } else {
      while (Out != End && !EndsPlainRun(static_cast<UINT8>(*Cursor))) {
        *Out++ = static_cast<UINT8>(*Cursor++);
      }
    }
    // A conversion comes first: it writes nothing where the buffer is full.
    CHAR8 Stop = *Cursor;
    if (Stop == '%') {
      // Most conversions are a letter alone after the "%".
      CONVERSION_INFO Info = {false, 0, Cursor[1], 2};
      UINTN Shape = SpecShape(0, false);
      if (Info.Letter <= '9') {
        Info = ParseFullConversion(Cursor);
        Shape = SpecShape(Info.Width, Info.ZeroFill);
      }
      const CHAR8 *Percent = Cursor;
      Cursor += Info.Length;
      const DIAG_CONVERSION *Row = LookUpConversion(Info.Letter);
      if (Row != nullptr) {
        UINT64 Value = 0;
        if (NextArg != LastArg) {
          const DIAG_ARG &Arg = *NextArg++;
          if ((Arg.Kind & Row->Accepts) != 0) {
            Value = Arg.Value;
          }
        }
        Out = RENDERERS[Row->Render](Out, End, Value, Shape);
      } else if (Info.Letter == '%') {
        if (Out != End) {
          *Out++ = u'%';
        }
      } else {
        // Not a conversion we know: the text stays as written, and a line
        // end after it is left to the line-end rules.
        Out = PutAsciiUnits(Out, End, Percent, Info.Length);
      }
    } else if (Stop == '\0' || Out == End) {
      break;
    } else if (Stop == '\n') {
      // LF and LF CR both make one line end.
      Out = AppendLineEnd(Out, End);
      Cursor += Cursor[1] == '\r' ? 2 : 1;
    } else {
      // CR LF is one line end; a lone CR passes unchanged.
      *Out++ = u'\r';
      Cursor++;
      if (*Cursor == '\n') {
        if (Out != End) {
          *Out++ = u'\n';
        }
        Cursor++;
      }
    }
  }
  *Out = u'\0';
  return static_cast<UINTN>(Out - Buffer);
}
