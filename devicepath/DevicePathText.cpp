#include "devicepath/DevicePathText.h"

#include "base/BaseLib.h"
#include "devicepath/NodeTextRules.h"

namespace {

constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
// EFI 1.x drivers wrote the end node with type 0xFF.
constexpr UINT8 LEGACY_END_DEVICE_PATH_TYPE = 0xFF;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;
constexpr UINTN NODE_HEADER_BYTES = sizeof(EFI_DEVICE_PATH_PROTOCOL);

constexpr char BAD_LENGTH_MARKER[] = "<bad length>";
constexpr char NO_END_MARKER[] = "<no end>";
constexpr char TOO_LONG_MARKER[] = "<too long>";
// Room for a separator and the longest marker, kept free below the limit.
constexpr UINTN MARKER_RESERVE = sizeof(BAD_LENGTH_MARKER);
static_assert(sizeof(NO_END_MARKER) <= MARKER_RESERVE && sizeof(TOO_LONG_MARKER) <= MARKER_RESERVE);

// The generic form's name for types 1 to 5; other types use "Path".
constexpr const char *GENERIC_NAMES[] = {"HardwarePath", "AcpiPath", "Msg", "MediaPath", "BbsPath"};

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// The compressed vendor letters "PNP" (UEFI 2.10, 10.3.3).
constexpr UINT32 PNP_VENDOR = 0x41D0;

// Counts every unit it is given and stores those that fit, keeping the last
// unit of the buffer for the NUL. Its primitives stay out of line: inlined
// into every field writer they more than double the converter's code.
struct TEXT_WRITER {
  CHAR16 *Buffer;
  UINTN Units;
  UINTN Count;
};

[[gnu::noinline]] void AppendChar(TEXT_WRITER &Writer, CHAR16 Unit) {
  if (Writer.Count + 1 < Writer.Units) {
    Writer.Buffer[Writer.Count] = Unit;
  }
  Writer.Count++;
}

[[gnu::noinline]] void AppendAscii(TEXT_WRITER &Writer, const char *Text) {
  for (; *Text != '\0'; Text++) {
    AppendChar(Writer, static_cast<UINT8>(*Text));
  }
}

[[gnu::noinline]] void AppendHexDigits(TEXT_WRITER &Writer, UINT64 Value, UINTN Digits) {
  for (UINTN Index = Digits; Index > 0; Index--) {
    AppendChar(Writer, HEX_DIGITS[(Value >> ((Index - 1) * 4)) & 0xF]);
  }
}

// 0x%X: no zero fill.
[[gnu::noinline]] void AppendHex(TEXT_WRITER &Writer, UINT64 Value) {
  UINTN Digits = 1;
  while (Digits < 16 && (Value >> (Digits * 4)) != 0) {
    Digits++;
  }
  AppendAscii(Writer, "0x");
  AppendHexDigits(Writer, Value, Digits);
}

// Without division: on a 32-bit machine a 64-bit division is a call to a
// compiler helper, which the image does not have. Each digit counts how
// often its power of ten goes into what is left.
[[gnu::noinline]] void AppendDecimal(TEXT_WRITER &Writer, UINT64 Value) {
  // 10^0 to 10^19, the largest a UINT64 holds.
  struct POWERS {
    UINT64 Values[20];
  };
  static constexpr POWERS POWERS_OF_TEN = [] {
    POWERS Powers = {};
    UINT64 Power = 1;
    for (UINT64 &Entry : Powers.Values) {
      Entry = Power;
      Power *= 10;
    }
    return Powers;
  }();
  // Zeros before the first other digit are not written, but for the last.
  bool Leading = true;
  for (UINTN Index = 20; Index > 0; Index--) {
    UINT64 Power = POWERS_OF_TEN.Values[Index - 1];
    char Digit = '0';
    while (Value >= Power) {
      Value -= Power;
      Digit++;
    }
    Leading = Leading && Digit == '0' && Index > 1;
    if (!Leading) {
      AppendChar(Writer, Digit);
    }
  }
}

[[gnu::noinline]] void AppendBytes(TEXT_WRITER &Writer, const UINT8 *Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    AppendHexDigits(Writer, Bytes[Index], 2);
  }
}

UINT64 ReadInteger(const UINT8 *Bytes, UINTN Size) {
  UINT64 Value = 0;
  for (UINTN Index = Size; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Index - 1];
  }
  return Value;
}

void AppendGuid(TEXT_WRITER &Writer, const UINT8 *Bytes) {
  AppendHexDigits(Writer, ReadUnaligned32(Bytes), 8);
  AppendChar(Writer, u'-');
  AppendHexDigits(Writer, ReadUnaligned16(Bytes + 4), 4);
  AppendChar(Writer, u'-');
  AppendHexDigits(Writer, ReadUnaligned16(Bytes + 6), 4);
  AppendChar(Writer, u'-');
  AppendBytes(Writer, Bytes + 8, 2);
  AppendChar(Writer, u'-');
  AppendBytes(Writer, Bytes + 10, 6);
}

// RFC 4122 order: every byte as stored.
void AppendUuidUrn(TEXT_WRITER &Writer, const UINT8 *Bytes) {
  AppendAscii(Writer, "urn:uuid:");
  AppendBytes(Writer, Bytes, 4);
  for (UINTN Start = 4; Start < 10; Start += 2) {
    AppendChar(Writer, u'-');
    AppendBytes(Writer, Bytes + Start, 2);
  }
  AppendChar(Writer, u'-');
  AppendBytes(Writer, Bytes + 10, 6);
}

// The low half holds three 5-bit letters (1 is "A"), the high half the
// product number (UEFI 2.10, 10.3.3).
void AppendEisaId(TEXT_WRITER &Writer, UINT32 Id) {
  if (Id == 0) {
    AppendChar(Writer, u'0');
    return;
  }
  AppendChar(Writer, static_cast<CHAR16>(0x40 + ((Id >> 10) & 0x1F)));
  AppendChar(Writer, static_cast<CHAR16>(0x40 + ((Id >> 5) & 0x1F)));
  AppendChar(Writer, static_cast<CHAR16>(0x40 + (Id & 0x1F)));
  AppendHexDigits(Writer, Id >> 16, 4);
}

// Bytes from Start up to a NUL or End.
void AppendAsciiBytes(TEXT_WRITER &Writer, const UINT8 *Node, UINTN Start, UINTN End) {
  for (UINTN Position = Start; Position < End && Node[Position] != 0; Position++) {
    AppendChar(Writer, Node[Position]);
  }
}

// UEFI 2.10, 10.3.4.18: bits 0-3 say how much the rest describes; bits 4-5
// are SATA and external, bits 6-7 the connection, and Bay the drive bay less one.
void AppendSasTopology(TEXT_WRITER &Writer, UINT8 Info, UINT8 Bay) {
  UINT8 Topology = Info & 0x0F;
  if (Topology == 0) {
    AppendAscii(Writer, "NoTopology");
    return;
  }
  if (Topology > 2) {
    AppendHex(Writer, Info | (UINT32{Bay} << 8));
    return;
  }
  AppendAscii(Writer, (Info & 0x10) != 0 ? "SATA," : "SAS,");
  AppendAscii(Writer, (Info & 0x20) != 0 ? "External," : "Internal,");
  UINT8 Connect = Info >> 6;
  if (Connect <= 1) {
    AppendAscii(Writer, Connect == 0 ? "Direct" : "Expanded");
  } else {
    AppendHex(Writer, Connect);
  }
  if (Topology == 2) {
    AppendChar(Writer, u',');
    AppendHex(Writer, UINT32{Bay} + 1);
  }
}

// Offset is the field's own, or a later one for a repeated field. Fixed-size
// reads stay inside the row's minimum length; the rest stop at Length.
void AppendField(TEXT_WRITER &Writer, const UINT8 *Node, UINTN Length,
                 const NODE_TEXT_FIELD &Field, UINTN Offset) {
  const UINT8 *Bytes = Node + Offset;
  switch (Field.Kind) {
    case FIELD_KIND::None:
      break;
    case FIELD_KIND::Hex:
      AppendHex(Writer, ReadInteger(Bytes, Field.Size));
      break;
    case FIELD_KIND::Decimal:
      AppendDecimal(Writer, ReadInteger(Bytes, Field.Size));
      break;
    case FIELD_KIND::Keyword: {
      UINT64 Shown = 0;
      bool Decimal = false;
      const char *Word = FindKeyword(Field.Arg, ReadInteger(Bytes, Field.Size), &Shown, &Decimal);
      if (Word != nullptr) {
        AppendAscii(Writer, Word);
      } else if (Decimal) {
        AppendDecimal(Writer, Shown);
      } else {
        AppendHex(Writer, Shown);
      }
      break;
    }
    case FIELD_KIND::EisaId:
      AppendEisaId(Writer, ReadUnaligned32(Bytes));
      break;
    case FIELD_KIND::AcpiHid: {
      UINT32 Id = ReadUnaligned32(Bytes);
      if ((Id & 0xFFFF) == PNP_VENDOR) {
        AppendEisaId(Writer, Id);
      } else {
        AppendAscii(Writer, "0x");
        AppendHexDigits(Writer, Id, 8);
      }
      break;
    }
    case FIELD_KIND::Zero:
      AppendChar(Writer, u'0');
      break;
    case FIELD_KIND::Guid:
      AppendGuid(Writer, Bytes);
      break;
    case FIELD_KIND::HexDump:
      AppendBytes(Writer, Bytes, Field.Size != 0 ? Field.Size : Length - Offset);
      break;
    case FIELD_KIND::HexArray:
      AppendAscii(Writer, "0x");
      AppendBytes(Writer, Bytes, Field.Size);
      break;
    case FIELD_KIND::HexFixed:
      AppendHexDigits(Writer, ReadInteger(Bytes, Field.Size), Field.Size * 2u);
      break;
    case FIELD_KIND::HexFilled:
      AppendAscii(Writer, "0x");
      AppendHexDigits(Writer, ReadInteger(Bytes, Field.Size), Field.Size * 2u);
      break;
    case FIELD_KIND::EuiReversed:
      for (UINTN Index = Field.Size; Index > 0; Index--) {
        AppendHexDigits(Writer, Bytes[Index - 1], 2);
        if (Index > 1) {
          AppendChar(Writer, u'-');
        }
      }
      break;
    case FIELD_KIND::Ipv4:
      for (UINTN Index = 0; Index < 4; Index++) {
        if (Index > 0) {
          AppendChar(Writer, u'.');
        }
        AppendDecimal(Writer, Bytes[Index]);
      }
      break;
    case FIELD_KIND::Ipv6:
      for (UINTN Index = 0; Index < 16; Index += 2) {
        if (Index > 0) {
          AppendChar(Writer, u':');
        }
        AppendBytes(Writer, Bytes + Index, 2);
      }
      break;
    case FIELD_KIND::UuidUrn:
      AppendUuidUrn(Writer, Bytes);
      break;
    case FIELD_KIND::Ascii:
      AppendAsciiBytes(Writer, Node, Offset, Field.Size != 0 ? Offset + Field.Size : Length);
      break;
    case FIELD_KIND::AsciiNth: {
      UINTN Position = Offset;
      for (UINTN Skip = Field.Arg; Skip > 0 && Position < Length; Skip--) {
        while (Position < Length && Node[Position] != 0) {
          Position++;
        }
        Position++;
      }
      AppendAsciiBytes(Writer, Node, Position, Length);
      break;
    }
    case FIELD_KIND::Char16:
    case FIELD_KIND::QuotedChar16: {
      bool Quoted = Field.Kind == FIELD_KIND::QuotedChar16;
      if (Quoted) {
        AppendChar(Writer, u'"');
      }
      for (UINTN Position = Offset; Position + sizeof(CHAR16) <= Length; Position += sizeof(CHAR16)) {
        CHAR16 Unit = ReadUnaligned16(Node + Position);
        if (Unit == u'\0') {
          break;
        }
        AppendChar(Writer, Unit);
      }
      if (Quoted) {
        AppendChar(Writer, u'"');
      }
      break;
    }
    case FIELD_KIND::SasTopology:
      AppendSasTopology(Writer, Bytes[0], Bytes[1]);
      break;
  }
}

void AppendRule(TEXT_WRITER &Writer, const UINT8 *Node, UINTN Length, const NODE_TEXT_RULE &Rule) {
  bool Bare = Rule.Name[0] == '\0';
  if (!Bare) {
    AppendAscii(Writer, Rule.Name);
    AppendChar(Writer, u'(');
  }
  bool First = true;
  for (const NODE_TEXT_FIELD &Field : Rule.Fields) {
    if (Field.Kind == FIELD_KIND::None) {
      break;
    }
    // An empty dump up to the node's end is left out, comma and all: VenHw(Guid).
    if (Field.Kind == FIELD_KIND::HexDump && Field.Size == 0 && Field.Offset >= Length) {
      continue;
    }
    UINTN Offset = Field.Offset;
    do {
      if (Field.Stride != 0 && Offset + Field.Stride > Length) {
        break;
      }
      if (!First) {
        AppendChar(Writer, u',');
      }
      AppendField(Writer, Node, Length, Field, Offset);
      First = false;
      Offset += Field.Stride;
    } while (Field.Stride != 0);
  }
  if (!Bare) {
    AppendChar(Writer, u')');
  }
}

// Name(subtype,data) for types 1 to 5, Path(type,subtype,data) otherwise;
// the data is left out when the node has none. Type and subtype are in
// decimal, as OVMF writes them.
void AppendGeneric(TEXT_WRITER &Writer, const UINT8 *Node, UINTN Length) {
  UINT8 Type = Node[0];
  if (Type >= 1 && Type <= sizeof(GENERIC_NAMES) / sizeof(GENERIC_NAMES[0])) {
    AppendAscii(Writer, GENERIC_NAMES[Type - 1]);
    AppendChar(Writer, u'(');
  } else {
    AppendAscii(Writer, "Path(");
    AppendDecimal(Writer, Type);
    AppendChar(Writer, u',');
  }
  AppendDecimal(Writer, Node[1]);
  if (Length > NODE_HEADER_BYTES) {
    AppendChar(Writer, u',');
    AppendBytes(Writer, Node + NODE_HEADER_BYTES, Length - NODE_HEADER_BYTES);
  }
  AppendChar(Writer, u')');
}

void AppendNode(TEXT_WRITER &Writer, const UINT8 *Node, UINTN Length) {
  const NODE_TEXT_RULE *Rule = FindNodeTextRule(Node[0], Node[1]);
  if (Rule != nullptr && Length >= Rule->MinLength && Rule->Select != nullptr) {
    Rule = Rule->Select(*Rule, Node, Length);
  }
  if (Rule == nullptr || Length < Rule->MinLength) {
    AppendGeneric(Writer, Node, Length);
  } else {
    AppendRule(Writer, Node, Length, *Rule);
  }
}

void AppendPath(TEXT_WRITER &Writer, const UINT8 *Path) {
  UINTN Offset = 0;
  bool SlashDue = false;
  const char *Marker = nullptr;
  for (;;) {
    if (DEVICE_PATH_MAX_BYTES - Offset < NODE_HEADER_BYTES) {
      Marker = NO_END_MARKER;
      break;
    }
    const UINT8 *Node = Path + Offset;
    UINT8 Type = Node[0];
    UINT8 SubType = Node[1];
    // Nothing after the end node is read, so its Length does not matter.
    // The EFI 1.x end node ends the path too: read as an unknown node, it
    // would send the walk into whatever memory follows the path.
    if ((Type == END_DEVICE_PATH_TYPE || Type == LEGACY_END_DEVICE_PATH_TYPE) &&
        SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      break;
    }
    UINTN Length = ReadUnaligned16(Node + 2);
    if (Length < NODE_HEADER_BYTES) {
      Marker = BAD_LENGTH_MARKER;
      break;
    }
    if (Length > DEVICE_PATH_MAX_BYTES - Offset) {
      Marker = NO_END_MARKER;
      break;
    }

    UINTN Mark = Writer.Count;
    bool Instance = Type == END_DEVICE_PATH_TYPE && SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
    if (Instance) {
      AppendChar(Writer, u',');
    } else {
      if (SlashDue) {
        AppendChar(Writer, u'/');
      }
      AppendNode(Writer, Node, Length);
    }
    // Only whole nodes are kept, and room stays for the marker.
    if (Writer.Count > DEVICE_PATH_TEXT_MAX_UNITS - MARKER_RESERVE) {
      Writer.Count = Mark;
      Marker = TOO_LONG_MARKER;
      break;
    }
    SlashDue = !Instance;
    Offset += Length;
  }
  if (Marker != nullptr) {
    if (SlashDue) {
      AppendChar(Writer, u'/');
    }
    AppendAscii(Writer, Marker);
  }
}

}  // namespace

UINTN ComposeDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, CHAR16 *Buffer,
                            UINTN BufferUnits) {
  TEXT_WRITER Writer = {Buffer, Buffer != nullptr ? BufferUnits : 0, 0};
  if (DevicePath != nullptr) {
    AppendPath(Writer, reinterpret_cast<const UINT8 *>(DevicePath));
  }
  if (Writer.Units > 0) {
    Writer.Buffer[Writer.Count < Writer.Units ? Writer.Count : Writer.Units - 1] = u'\0';
  }
  return Writer.Count;
}

// Measures, allocates once, then writes the same text.
CHAR16 *FormatDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return nullptr;
  }
  UINTN Units = ComposeDevicePathText(DevicePath, nullptr, 0) + 1;
  auto *Text = static_cast<CHAR16 *>(AllocateBootPool(Units * sizeof(CHAR16)));
  if (Text != nullptr) {
    ComposeDevicePathText(DevicePath, Text, Units);
  }
  return Text;
}
