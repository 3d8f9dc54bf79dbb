#include "diagnostics/DiagFormat.h"

#include "base/BaseLib.h"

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

constexpr CHAR16 HEX_DIGITS[] = u"0123456789ABCDEF";

// A bounded writer over the caller's buffer. Capacity excludes the NUL.
class DIAG_WRITER {
 public:
  DIAG_WRITER(CHAR16 *Buffer, UINTN Units) : Buffer_(Buffer), Capacity_(Units - 1) {}

  bool Full() const { return Length_ == Capacity_; }

  void Put(CHAR16 Unit) {
    if (!Full()) {
      Buffer_[Length_++] = Unit;
    }
  }

  // Both units count toward the limit. With one place left, the CR is kept
  // and the LF dropped.
  void PutLineEnd() {
    Put(u'\r');
    Put(u'\n');
  }

  void PutAscii(const CHAR8 *Text) {
    while (*Text != '\0' && !Full()) {
      Put(static_cast<UINT8>(*Text++));
    }
  }

  void Padding(UINTN Count, CHAR16 Unit) {
    for (UINTN Index = 0; Index < Count && !Full(); Index++) {
      Put(Unit);
    }
  }

  UINTN Finish() {
    Buffer_[Length_] = u'\0';
    return Length_;
  }

 private:
  CHAR16 *Buffer_;
  UINTN Capacity_;
  UINTN Length_ = 0;
};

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

void AppendHex(DIAG_WRITER &Writer, UINT64 Value, UINTN Width, bool ZeroFill) {
  CHAR16 Digits[16];
  UINTN Count = 0;
  do {
    Digits[Count++] = HEX_DIGITS[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  if (Width > Count) {
    Writer.Padding(Width - Count, ZeroFill ? u'0' : u' ');
  }
  while (Count > 0) {
    Writer.Put(Digits[--Count]);
  }
}

void AppendDecimal(DIAG_WRITER &Writer, INT32 Value, UINTN Width, bool ZeroFill) {
  bool Negative = Value < 0;
  UINT32 Magnitude = Negative ? 0U - static_cast<UINT32>(Value) : static_cast<UINT32>(Value);
  CHAR16 Digits[10];
  UINTN Count = 0;
  do {
    Digits[Count++] = static_cast<CHAR16>(u'0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  UINTN Used = Count + (Negative ? 1 : 0);
  UINTN Pad = Width > Used ? Width - Used : 0;
  if (!ZeroFill) {
    Writer.Padding(Pad, u' ');
  }
  if (Negative) {
    Writer.Put(u'-');
  }
  if (ZeroFill) {
    Writer.Padding(Pad, u'0');
  }
  while (Count > 0) {
    Writer.Put(Digits[--Count]);
  }
}

// GUIDs may sit unaligned inside records and device-path nodes, so their
// fields are read byte by byte.
void AppendGuid(DIAG_WRITER &Writer, const void *Guid) {
  if (Guid == nullptr) {
    Writer.PutAscii("<null guid>");
    return;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Guid);
  AppendHex(Writer, ReadUnaligned32(Bytes), 8, true);
  Writer.Put(u'-');
  AppendHex(Writer, ReadUnaligned16(Bytes + 4), 4, true);
  Writer.Put(u'-');
  AppendHex(Writer, ReadUnaligned16(Bytes + 6), 4, true);
  Writer.Put(u'-');
  for (UINTN Index = 8; Index < 16; Index++) {
    if (Index == 10) {
      Writer.Put(u'-');
    }
    AppendHex(Writer, Bytes[Index], 2, true);
  }
}

void AppendStatus(DIAG_WRITER &Writer, EFI_STATUS Status) {
  EFI_STATUS Number = Status & ~EFI_ERROR_BIT;
  if (!EFI_ERROR(Status) && Number <= 5) {
    Writer.PutAscii(WARNING_NAMES[Number]);
  } else if (EFI_ERROR(Status) && Number >= 1 && Number <= 33) {
    Writer.PutAscii(ERROR_NAMES[Number - 1]);
  } else {
    AppendHex(Writer, static_cast<UINT32>(Status), 8, true);
  }
}

void Render(DIAG_WRITER &Writer, const DIAG_CONVERSION &Row, const CONVERSION_INFO &Info,
            const DIAG_ARG &Arg) {
  switch (Row.Render) {
    case DIAG_RENDER_HEX32:
      AppendHex(Writer, static_cast<UINT32>(Arg.Number), Info.Width, Info.ZeroFill);
      break;
    case DIAG_RENDER_HEX64: {
      UINT64 Value = (Arg.Kind & DIAG_ARG_ANY_POINTER) != 0 ? reinterpret_cast<UINTN>(Arg.Pointer)
                                                            : Arg.Number;
      AppendHex(Writer, Value, Info.Width, Info.ZeroFill);
      break;
    }
    case DIAG_RENDER_DECIMAL:
      AppendDecimal(Writer, static_cast<INT32>(static_cast<UINT32>(Arg.Number)), Info.Width,
                    Info.ZeroFill);
      break;
    case DIAG_RENDER_GUID:
      AppendGuid(Writer, Arg.Pointer);
      break;
    case DIAG_RENDER_UCS2: {
      const auto *Text = static_cast<const CHAR16 *>(Arg.Pointer);
      if (Text == nullptr) {
        Writer.PutAscii("<null string>");
        break;
      }
      while (*Text != u'\0' && !Writer.Full()) {
        Writer.Put(*Text++);
      }
      break;
    }
    case DIAG_RENDER_ASCII: {
      const auto *Text = static_cast<const CHAR8 *>(Arg.Pointer);
      Writer.PutAscii(Text == nullptr ? "<null string>" : Text);
      break;
    }
    case DIAG_RENDER_STATUS:
      AppendStatus(Writer, Arg.Number);
      break;
  }
}

}  // namespace

UINTN ComposeMessage(CHAR16 *Buffer, UINTN BufferUnits, const CHAR8 *Format, const DIAG_ARG *Args,
                     UINTN ArgCount) {
  DIAG_WRITER Writer(Buffer, BufferUnits);
  DIAG_ARG_READER Reader(Args, ArgCount);
  const CHAR8 *Cursor = Format == nullptr ? "" : Format;
  while (*Cursor != '\0' && !Writer.Full()) {
    CHAR8 Character = *Cursor;
    if (Character == '\n') {
      // LF and LF CR both make one line end.
      Writer.PutLineEnd();
      Cursor += Cursor[1] == '\r' ? 2 : 1;
    } else if (Character == '\r') {
      // CR LF is one line end; a lone CR passes unchanged.
      if (Cursor[1] == '\n') {
        Writer.PutLineEnd();
        Cursor += 2;
      } else {
        Writer.Put(u'\r');
        Cursor++;
      }
    } else if (Character == '%') {
      CONVERSION_INFO Info = ParseConversion(Cursor);
      const DIAG_CONVERSION *Row = FindConversion(Info.Letter);
      if (Info.Letter == '%') {
        Writer.Put(u'%');
      } else if (Row != nullptr) {
        Render(Writer, *Row, Info, Reader.Next(Row->Accepts));
      } else {
        // Not a conversion we know: the text stays as written.
        for (UINTN Index = 0; Index < Info.Length; Index++) {
          Writer.Put(static_cast<UINT8>(Cursor[Index]));
        }
      }
      Cursor += Info.Length;
    } else {
      Writer.Put(static_cast<UINT8>(Character));
      Cursor++;
    }
  }
  return Writer.Finish();
}
