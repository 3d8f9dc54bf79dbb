#include "devicepath/DevicePathText.h"

#include "base/BaseLib.h"
#include "devicepath/NodeTextRules.h"
#include "text/TextWriter.h"

namespace {

constexpr char BAD_LENGTH_MARKER[] = "<bad length>";
constexpr char NO_END_MARKER[] = "<no end>";
constexpr char TOO_LONG_MARKER[] = "<too long>";

UINTN StringLength(const char *Text) {
  UINTN Length = 0;
  while (Text[Length] != '\0') {
    Length++;
  }
  return Length;
}

// The generic form's name for types 1 to 5; other types use "Path".
constexpr const char *GENERIC_NAMES[] = {"HardwarePath", "AcpiPath", "Msg", "MediaPath", "BbsPath"};

// The compressed vendor letters "PNP" (UEFI 2.10, 10.3.3).
constexpr UINT32 PNP_VENDOR = 0x41D0;

// Integer fields are 1, 2, 4 or 8 bytes wide (the table's build-time check).
UINT64 ReadInteger(const UINT8 *Bytes, UINTN Size) {
  switch (Size) {
    case 1:
      return Bytes[0];
    case 2:
      return ReadUnaligned16(Bytes);
    case 4:
      return ReadUnaligned32(Bytes);
    default:
      return ReadUnaligned64(Bytes);
  }
}

const CHAR8 *AsAscii(const UINT8 *Bytes) { return reinterpret_cast<const CHAR8 *>(Bytes); }

// The field's own bytes, as its kind says. Offset is the field's own, or a
// later one for a repeated field. Fixed-size reads stay inside the row's
// minimum length; the rest stop at the node's Length.
struct FIELD_BYTES {
  const UINT8 *Node;
  UINTN Length;
  const PACKED_NODE_FIELD &Field;
  UINTN Offset;

  const UINT8 *Bytes() const { return Node + Offset; }
  UINT64 Integer() const { return ReadInteger(Bytes(), Field.Size); }
};

void AppendKeyword(TEXT_WRITER &Writer, const FIELD_BYTES &In) {
  POOL_STRING Word = {};
  UINT64 Shown = 0;
  bool Decimal = false;
  if (FindKeyword(In.Field.Arg, In.Integer(), &Word, &Shown, &Decimal)) {
    Writer.AsciiUnits(NodeTextChars(Word), Word.Length());
  } else if (Decimal) {
    Writer.Unsigned(Shown);
  } else {
    Writer.PrefixedHex(Shown);
  }
}

// The low half holds three 5-bit letters (1 is "A"), the high half the
// product number (UEFI 2.10, 10.3.3).
void AppendEisaId(TEXT_WRITER &Writer, UINT32 Id) {
  if (Id == 0) {
    Writer.Char(u'0');
    return;
  }
  const CHAR16 Letters[] = {static_cast<CHAR16>(0x40 + ((Id >> 10) & 0x1F)),
                            static_cast<CHAR16>(0x40 + ((Id >> 5) & 0x1F)),
                            static_cast<CHAR16>(0x40 + (Id & 0x1F))};
  Writer.Units(Letters, 3);
  Writer.Hex(Id >> 16, 4);
}

void AppendAcpiHid(TEXT_WRITER &Writer, UINT32 Id) {
  if ((Id & 0xFFFF) == PNP_VENDOR) {
    AppendEisaId(Writer, Id);
  } else {
    Writer.PrefixedHex(Id, 8);
  }
}

// Size bytes, the last one first, as XX-XX-...
void AppendEuiReversed(TEXT_WRITER &Writer, const UINT8 *Bytes, UINTN Size) {
  for (UINTN Index = Size; Index > 0; Index--) {
    Writer.HexBytes(Bytes + Index - 1, 1);
    if (Index > 1) {
      Writer.Char(u'-');
    }
  }
}

void AppendIpv4(TEXT_WRITER &Writer, const UINT8 *Bytes) {
  for (UINTN Index = 0; Index < 4; Index++) {
    if (Index > 0) {
      Writer.Char(u'.');
    }
    Writer.Unsigned(Bytes[Index]);
  }
}

void AppendIpv6(TEXT_WRITER &Writer, const UINT8 *Bytes) {
  for (UINTN Index = 0; Index < 16; Index += 2) {
    if (Index > 0) {
      Writer.Char(u':');
    }
    Writer.HexBytes(Bytes + Index, 2);
  }
}

// RFC 4122 order: every byte as stored.
void AppendUuidUrn(TEXT_WRITER &Writer, const UINT8 *Bytes) {
  Writer.Ascii("urn:uuid:");
  Writer.HexBytes(Bytes, 4);
  for (UINTN Start = 4; Start < 10; Start += 2) {
    Writer.Char(u'-');
    Writer.HexBytes(Bytes + Start, 2);
  }
  Writer.Char(u'-');
  Writer.HexBytes(Bytes + 10, 6);
}

// String Arg (from 0) of the NUL-terminated strings that start at Offset.
void AppendNthAscii(TEXT_WRITER &Writer, const FIELD_BYTES &In) {
  UINTN Position = In.Offset;
  for (UINTN Skip = In.Field.Arg; Skip > 0 && Position < In.Length; Skip--) {
    while (Position < In.Length && In.Node[Position] != 0) {
      Position++;
    }
    Position++;
  }
  if (Position < In.Length) {
    Writer.Ascii(AsAscii(In.Node + Position), In.Length - Position);
  }
}

// UTF-16 units up to a NUL or the node's end; an odd last byte is no unit.
void AppendChar16(TEXT_WRITER &Writer, const FIELD_BYTES &In, bool Quoted) {
  if (Quoted) {
    Writer.Char(u'"');
  }
  Writer.Ucs2(In.Bytes(), (In.Length - In.Offset) / sizeof(CHAR16));
  if (Quoted) {
    Writer.Char(u'"');
  }
}

// UEFI 2.10, 10.3.4.18: bits 0-3 say how much the rest describes; bits 4-5
// are SATA and external, bits 6-7 the connection, and Bay the drive bay less one.
void AppendSasTopology(TEXT_WRITER &Writer, UINT8 Info, UINT8 Bay) {
  UINT8 Topology = Info & 0x0F;
  if (Topology == 0) {
    Writer.Ascii("NoTopology");
    return;
  }
  if (Topology > 2) {
    Writer.PrefixedHex(Info | (UINT32{Bay} << 8));
    return;
  }
  Writer.Ascii((Info & 0x10) != 0 ? "SATA," : "SAS,");
  Writer.Ascii((Info & 0x20) != 0 ? "External," : "Internal,");
  UINT8 Connect = Info >> 6;
  if (Connect <= 1) {
    Writer.Ascii(Connect == 0 ? "Direct" : "Expanded");
  } else {
    Writer.PrefixedHex(Connect);
  }
  if (Topology == 2) {
    Writer.Char(u',');
    Writer.PrefixedHex(UINT32{Bay} + 1);
  }
}

void AppendField(TEXT_WRITER &Writer, const FIELD_BYTES &In) {
  const PACKED_NODE_FIELD &Field = In.Field;
  switch (Field.Kind) {
    case FIELD_KIND::None:
      break;
    case FIELD_KIND::Hex:
      Writer.PrefixedHex(In.Integer());
      break;
    case FIELD_KIND::Decimal:
      Writer.Unsigned(In.Integer());
      break;
    case FIELD_KIND::Keyword:
      AppendKeyword(Writer, In);
      break;
    case FIELD_KIND::EisaId:
      AppendEisaId(Writer, ReadUnaligned32(In.Bytes()));
      break;
    case FIELD_KIND::AcpiHid:
      AppendAcpiHid(Writer, ReadUnaligned32(In.Bytes()));
      break;
    case FIELD_KIND::Zero:
      Writer.Char(u'0');
      break;
    case FIELD_KIND::Guid:
      Writer.Guid(In.Bytes());
      break;
    case FIELD_KIND::HexDump:
      Writer.HexBytes(In.Bytes(), Field.Size != 0 ? Field.Size : In.Length - In.Offset);
      break;
    case FIELD_KIND::HexArray:
      Writer.AsciiUnits("0x", 2);
      Writer.HexBytes(In.Bytes(), Field.Size);
      break;
    case FIELD_KIND::HexFixed:
      Writer.Hex(In.Integer(), Field.Size * 2u);
      break;
    case FIELD_KIND::HexFilled:
      Writer.PrefixedHex(In.Integer(), Field.Size * 2u);
      break;
    case FIELD_KIND::EuiReversed:
      AppendEuiReversed(Writer, In.Bytes(), Field.Size);
      break;
    case FIELD_KIND::Ipv4:
      AppendIpv4(Writer, In.Bytes());
      break;
    case FIELD_KIND::Ipv6:
      AppendIpv6(Writer, In.Bytes());
      break;
    case FIELD_KIND::UuidUrn:
      AppendUuidUrn(Writer, In.Bytes());
      break;
    case FIELD_KIND::Ascii:
      Writer.Ascii(AsAscii(In.Bytes()), Field.Size != 0 ? Field.Size : In.Length - In.Offset);
      break;
    case FIELD_KIND::AsciiNth:
      AppendNthAscii(Writer, In);
      break;
    case FIELD_KIND::Char16:
    case FIELD_KIND::QuotedChar16:
      AppendChar16(Writer, In, Field.Kind == FIELD_KIND::QuotedChar16);
      break;
    case FIELD_KIND::SasTopology:
      AppendSasTopology(Writer, In.Bytes()[0], In.Bytes()[1]);
      break;
  }
}

// The pool holds a name with its "(".
void AppendRule(TEXT_WRITER &Writer, const UINT8 *Node, UINTN Length, const PACKED_NODE_RULE &Rule) {
  Writer.AsciiUnits(NodeTextChars(Rule.Name), Rule.Name.Length());
  bool First = true;
  const PACKED_NODE_FIELD *Field = NodeTextFields(Rule);
  for (const PACKED_NODE_FIELD *End = Field + Rule.FieldCount; Field != End; Field++) {
    UINTN Stride = Field->Stride();
    if (Stride == 0) {
      // An empty dump up to the node's end is left out, comma and all: VenHw(Guid).
      if (Field->Kind == FIELD_KIND::HexDump && Field->Size == 0 && Field->Offset >= Length) {
        continue;
      }
      if (!First) {
        Writer.Char(u',');
      }
      First = false;
      AppendField(Writer, {Node, Length, *Field, Field->Offset});
      continue;
    }
    // Repeated once for each whole stride inside the node.
    for (UINTN Offset = Field->Offset; Offset + Stride <= Length; Offset += Stride) {
      if (!First) {
        Writer.Char(u',');
      }
      First = false;
      AppendField(Writer, {Node, Length, *Field, Offset});
    }
  }
  if (Rule.Name.Length() != 0) {
    Writer.Char(u')');
  }
}

// Name(subtype,data) for types 1 to 5, Path(type,subtype,data) otherwise;
// the data is left out when the node has none. Type and subtype are in
// decimal, as OVMF writes them.
void AppendGeneric(TEXT_WRITER &Writer, const UINT8 *Node, UINTN Length) {
  UINT8 Type = Node[0];
  if (Type >= 1 && Type <= sizeof(GENERIC_NAMES) / sizeof(GENERIC_NAMES[0])) {
    Writer.Ascii(GENERIC_NAMES[Type - 1]);
    Writer.Char(u'(');
  } else {
    Writer.Ascii("Path(");
    Writer.Unsigned(Type);
    Writer.Char(u',');
  }
  Writer.Unsigned(Node[1]);
  if (Length > DEVICE_PATH_NODE_HEADER_BYTES) {
    Writer.Char(u',');
    Writer.HexBytes(Node + DEVICE_PATH_NODE_HEADER_BYTES, Length - DEVICE_PATH_NODE_HEADER_BYTES);
  }
  Writer.Char(u')');
}

void AppendNode(TEXT_WRITER &Writer, const UINT8 *Node, UINTN Length) {
  const PACKED_NODE_RULE *Rule = SelectNodeTextRule(Node, Length);
  if (Rule == nullptr) {
    AppendGeneric(Writer, Node, Length);
  } else {
    AppendRule(Writer, Node, Length, *Rule);
  }
}

// A marker takes the place of the next node, after its separator. When the
// text and the marker would pass the limit, the text is cut wherever the
// limit falls, even inside a node, so that the marker ends it exactly there.
void AppendMarker(TEXT_WRITER &Writer, const char *Marker, bool SlashDue) {
  UINTN Units = StringLength(Marker);
  if (Writer.Length() + (SlashDue ? 1 : 0) + Units > DEVICE_PATH_TEXT_MAX_UNITS) {
    Writer.Truncate(DEVICE_PATH_TEXT_MAX_UNITS - Units);
  } else if (SlashDue) {
    Writer.Char(u'/');
  }
  Writer.Ascii(Marker);
}

void AppendPath(TEXT_WRITER &Writer, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  DEVICE_PATH_WALKER Walker(Path);
  DEVICE_PATH_NODE Node;
  bool SlashDue = false;
  const char *Marker = nullptr;
  for (;;) {
    DEVICE_PATH_STEP Step = Walker.Next(&Node);
    if (Step != DEVICE_PATH_STEP::Node) {
      Marker = Step == DEVICE_PATH_STEP::BadLength ? BAD_LENGTH_MARKER
               : Step == DEVICE_PATH_STEP::NoEnd   ? NO_END_MARKER
                                                   : nullptr;
      break;
    }
    bool Instance = Node.EndsInstance();
    if (Instance) {
      Writer.Char(u',');
    } else {
      if (SlashDue) {
        Writer.Char(u'/');
      }
      AppendNode(Writer, Node.Bytes, Node.Length);
    }
    SlashDue = !Instance;
    // Past the limit the rest of the path cannot show.
    if (Writer.Length() > DEVICE_PATH_TEXT_MAX_UNITS) {
      Marker = TOO_LONG_MARKER;
      break;
    }
  }
  if (Marker != nullptr) {
    AppendMarker(Writer, Marker, SlashDue);
  }
}

}  // namespace

UINTN ComposeDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, CHAR16 *Buffer,
                            UINTN BufferUnits) {
  TEXT_WRITER Writer(Buffer, BufferUnits);
  if (DevicePath != nullptr) {
    AppendPath(Writer, DevicePath);
  }
  Writer.Finish();
  return Writer.Length();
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
