// The node table behind the device-path text (UEFI 2.10, section 10.6.1.6):
// one row per node kind, read by the interpreter in DevicePathText.cpp.
#pragma once

#include "uefi/UefiBase.h"

// How one field of a node is written. Integers are little-endian, and every
// field may sit at any address.
enum class FIELD_KIND : UINT8 {
  None,          // an unused slot: the field list ends before it
  Hex,           // integer of Size bytes as 0x%X
  Decimal,       // integer of Size bytes in decimal
  Keyword,       // integer of Size bytes: its word in keyword set Arg, else as the set says
  EisaId,        // compressed EISA id (4 bytes): three letters, four hex digits; 0 as "0"
  AcpiHid,       // EISA id of the PNP vendor as EisaId, any other 4-byte value as 0x%08X
  Zero,          // the digit 0, whatever the bytes
  Guid,          // EFI_GUID (16 bytes) as 8-4-4-4-12
  HexDump,       // Size bytes (0: up to the node's end) as hex pairs in memory order
  HexArray,      // "0x" and Size bytes in memory order (the 8-byte WWN and LUN arrays)
  HexFixed,      // integer of Size bytes as 2 * Size hex digits, no prefix
  HexFilled,     // integer of Size bytes as "0x" and 2 * Size hex digits
  EuiReversed,   // Size bytes, the last one first, as XX-XX-...
  Ipv4,          // 4 bytes as a.b.c.d
  Ipv6,          // 16 bytes as eight groups of four hex digits
  UuidUrn,       // 16 bytes, big-endian, as urn:uuid:8-4-4-4-12
  Ascii,         // bytes up to a NUL, at most Size (0: up to the node's end)
  AsciiNth,      // string Arg (from 0) of the NUL-terminated strings that start at Offset
  Char16,        // UTF-16 units up to a NUL or the node's end
  QuotedChar16,  // the same in double quotes
  SasTopology,   // 2 bytes of SAS device and topology information: 1 to 4 parameters
};

// The keyword sets a Keyword field names in Arg.
enum KEYWORDS : UINT8 {
  ATA_CONTROLLER,
  ATA_DRIVE,
  IP_PROTOCOL,
  IPV4_ORIGIN,
  IPV6_ORIGIN,
  UART_DEFAULT,
  UART_PARITY,
  UART_STOP_BITS,
  ISCSI_HEADER_DIGEST,
  ISCSI_DATA_DIGEST,
  ISCSI_AUTHENTICATION,
  ISCSI_PROTOCOL,
  SIGNATURE_TYPE,
  BBS_TYPE,
  KEYWORD_SET_COUNT
};

struct NODE_TEXT_FIELD {
  UINT8 Offset;  // from the start of the node, header included
  FIELD_KIND Kind;
  UINT8 Size;    // bytes read, where the kind takes a size
  UINT8 Arg;     // the keyword set of a Keyword field, the string of an AsciiNth field
  UINT8 Stride;  // nonzero: the field repeats every Stride bytes while a whole stride fits
};

inline constexpr UINTN MAX_NODE_FIELDS = 7;

struct NODE_TEXT_RULE;

// Picks the form a node is written in when its text depends on its content:
// the row itself, one of the row's variants, or null for the generic form.
// It is called only for a node at least Row.MinLength bytes long.
using NODE_TEXT_SELECT = const NODE_TEXT_RULE *(*)(const NODE_TEXT_RULE &Row, const UINT8 *Node,
                                                     UINTN Length);

// Name "(" fields joined by "," ")"; an empty name writes the fields bare.
// A node shorter than MinLength takes the generic form.
struct NODE_TEXT_RULE {
  UINT8 Type;
  UINT8 SubType;
  const char *Name;
  UINT8 MinLength;
  NODE_TEXT_FIELD Fields[MAX_NODE_FIELDS];
  NODE_TEXT_SELECT Select = nullptr;
};

// The row for a node kind, or null when the table does not name it.
const NODE_TEXT_RULE *FindNodeTextRule(UINT8 Type, UINT8 SubType);

// The word keyword set Set has for the value a Keyword field read, or null.
// Shown receives the part of the value the set looks at, for writing as an
// integer when there is no word, and Decimal whether that integer is written
// in decimal (else as 0x%X).
const char *FindKeyword(UINT8 Set, UINT64 Value, UINT64 *Shown, bool *Decimal);
