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

// The conversion rows by the low five bits of their letter: the first row
// of each, the others of the same bits following it. The engine looks a
// letter up here rather than down the whole table.
constexpr UINTN CONVERSION_COUNT = sizeof(DIAG_CONVERSIONS) / sizeof(DIAG_CONVERSIONS[0]);

struct CONVERSION_INDEX {
  UINT8 First[32];
};

consteval CONVERSION_INDEX IndexConversions() {
  CONVERSION_INDEX Index{};
  for (UINT8 &First : Index.First) {
    First = 0xFF;
  }
  for (UINTN Row = CONVERSION_COUNT; Row > 0; Row--) {
    Index.First[DIAG_CONVERSIONS[Row - 1].Letter & 31] = static_cast<UINT8>(Row - 1);
  }
  return Index;
}

constexpr CONVERSION_INDEX CONVERSIONS_BY_LETTER = IndexConversions();

constexpr const DIAG_CONVERSION *LookUpConversion(CHAR8 Letter) {
  for (UINTN Row = CONVERSIONS_BY_LETTER.First[Letter & 31]; Row < CONVERSION_COUNT; Row++) {
    if (DIAG_CONVERSIONS[Row].Letter == Letter) {
      return &DIAG_CONVERSIONS[Row];
    }
    if ((DIAG_CONVERSIONS[Row].Letter & 31) != (Letter & 31)) {
      break;
    }
  }
  return nullptr;
}

consteval bool LookUpAgreesWithTheTable() {
  for (UINTN Letter = 0; Letter < 256; Letter++) {
    auto Byte = static_cast<CHAR8>(Letter);
    if (LookUpConversion(Byte) != FindConversion(Byte)) {
      return false;
    }
  }
  return true;
}
static_assert(LookUpAgreesWithTheTable(),
              "rows whose letters share their low five bits must follow each other");

// The arguments, read in order. This is the only reader of the list. A
// missing argument, or one of a kind the conversion does not take, reads as
// zero and null, so a format that was not checked at build time stays safe.
class DIAG_ARG_READER {
 public:
  DIAG_ARG_READER(const DIAG_ARG *Args, UINTN Count) : Args_(Args), Count_(Count) {}

  DIAG_ARG Next(UINT8 Accepts) {
    if (Args_ == nullptr || Index_ >= Count_) {
      return {DIAG_ARG_NULL, 0, nullptr};
    }
    DIAG_ARG Arg = Args_[Index_++];
    if ((Arg.Kind & Accepts) == 0) {
      return {DIAG_ARG_NULL, 0, nullptr};
    }
    return Arg;
  }

 private:
  const DIAG_ARG *Args_;
  UINTN Count_;
  UINTN Index_ = 0;
};

// GUIDs may sit unaligned inside records and device-path nodes; the writer
// reads them byte by byte.
void AppendGuid(TEXT_WRITER &Writer, const void *Guid) {
  if (Guid == nullptr) {
    Writer.Ascii("<null guid>");
    return;
  }
  Writer.Guid(Guid);
}

void AppendName(TEXT_WRITER &Writer, POOL_STRING Name) {
  Writer.AsciiUnits(STATUS_NAMES.Pool.Chars(Name), Name.Length());
}

void AppendStatus(TEXT_WRITER &Writer, EFI_STATUS Status) {
  EFI_STATUS Number = Status & ~EFI_ERROR_BIT;
  if (!EFI_ERROR(Status) && Number < WARNING_COUNT) {
    AppendName(Writer, STATUS_NAMES.Warnings[Number]);
  } else if (EFI_ERROR(Status) && Number >= 1 && Number <= ERROR_COUNT) {
    AppendName(Writer, STATUS_NAMES.Errors[Number - 1]);
  } else {
    Writer.Hex(static_cast<UINT32>(Status), 8, u'0');
  }
}

// Strings, like everything else, are cut where the buffer ends: past it
// the engine has nothing more to write.
void Render(TEXT_WRITER &Writer, const DIAG_CONVERSION &Row, const CONVERSION_INFO &Info,
            const DIAG_ARG &Arg) {
  CHAR16 Fill = Info.ZeroFill ? u'0' : u' ';
  switch (Row.Render) {
    case DIAG_RENDER_HEX32:
      Writer.Hex(static_cast<UINT32>(Arg.Number), Info.Width, Fill);
      break;
    case DIAG_RENDER_HEX64: {
      UINT64 Value = (Arg.Kind & DIAG_ARG_ANY_POINTER) != 0 ? reinterpret_cast<UINTN>(Arg.Pointer)
                                                            : Arg.Number;
      Writer.Hex(Value, Info.Width, Fill);
      break;
    }
    case DIAG_RENDER_DECIMAL:
      Writer.Signed(static_cast<INT32>(static_cast<UINT32>(Arg.Number)), Info.Width, Fill);
      break;
    case DIAG_RENDER_GUID:
      AppendGuid(Writer, Arg.Pointer);
      break;
    case DIAG_RENDER_UCS2:
      if (Arg.Pointer == nullptr) {
        Writer.Ascii("<null string>");
      } else {
        Writer.Ucs2(Arg.Pointer, Writer.Room());
      }
      break;
    case DIAG_RENDER_ASCII:
      Writer.Ascii(Arg.Pointer == nullptr ? "<null string>" : static_cast<const CHAR8 *>(Arg.Pointer),
                   Writer.Room());
      break;
    case DIAG_RENDER_STATUS:
      AppendStatus(Writer, Arg.Number);
      break;
  }
}

// A conversion, and where the format goes on after it.
const CHAR8 *AppendConversion(TEXT_WRITER &Writer, DIAG_ARG_READER &Reader,
                                                const CHAR8 *Percent) {
  CONVERSION_INFO Info = ParseConversion(Percent);
  const DIAG_CONVERSION *Row = LookUpConversion(Info.Letter);
  if (Info.Letter == '%') {
    Writer.Char(u'%');
  } else if (Row != nullptr) {
    Render(Writer, *Row, Info, Reader.Next(Row->Accepts));
  } else {
    // Not a conversion we know: the text stays as written, and a line
    // end after it is left to the line-end rules.
    Writer.AsciiUnits(Percent, Info.Length);
  }
  return Percent + Info.Length;
}

}  // namespace

UINTN ComposeMessage(CHAR16 *Buffer, UINTN BufferUnits, const CHAR8 *Format, const DIAG_ARG *Args,
                     UINTN ArgCount, UINTN Runs) {
  TEXT_WRITER Writer(Buffer, BufferUnits);
  DIAG_ARG_READER Reader(Args, ArgCount);
  const CHAR8 *Cursor = Format;
  if (Format == nullptr) {
    Cursor = "";
    Runs = 0;
  }
  while (!Writer.Full()) {
    if (Runs != 0) {
      // Most formats have empty runs, before a line end and at their end,
      // and many a run of one byte, such as the ")" after a conversion.
      UINTN Measured = Runs & 0xFF;
      UINTN Length = (Measured & RUN_LENGTH_MASK) - 1;
      Runs >>= 8;
      if (Length == 1) {
        Writer.Char(static_cast<UINT8>(*Cursor));
      } else if (Length != 0) {
        Writer.AsciiUnits(Cursor, Length);
      }
      Cursor += Length;
      if ((Measured & RUN_ENDS_LINE) != 0) {
        // The lone LF the run ends at, written as the line-end rules below
        // write it.
        Writer.Char(u'\r');
        Writer.Char(u'\n');
        Cursor++;
        continue;
      }
    } else {
      Cursor = Writer.AsciiUntil(Cursor, EndsPlainRun);
    }
    CHAR8 Stop = *Cursor;
    if (Stop == '\0' || Writer.Full()) {
      break;
    }
    if (Stop == '\n') {
      // LF and LF CR both make one line end. Both units count toward the
      // limit: with one place left, the CR is kept and the LF dropped.
      Writer.Char(u'\r');
      Writer.Char(u'\n');
      Cursor += Cursor[1] == '\r' ? 2 : 1;
    } else if (Stop == '\r') {
      // CR LF is one line end; a lone CR passes unchanged.
      Writer.Char(u'\r');
      Cursor++;
      if (*Cursor == '\n') {
        Writer.Char(u'\n');
        Cursor++;
      }
    } else {
      Cursor = AppendConversion(Writer, Reader, Cursor);
    }
  }
  return Writer.Finish();
}
