// The node table behind the device-path text (UEFI 2.10, section 10.6.1.6):
// one row per node kind, read by the interpreter in DevicePathText.cpp.
// NodeTextRules.cpp keeps the rows as people read them (names, fields by
// kind) and packs them at build time into the form the image carries,
// declared here: rows of six bytes, fields of four, names and words as
// offsets into one string pool, and an index by type and subtype.
#pragma once

#include "text/StringPool.h"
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

// One field of a row, in four bytes.
struct PACKED_NODE_FIELD {
  UINT8 Offset;          // from the start of the node, header included
  FIELD_KIND Kind : 5;
  UINT8 Stride4 : 3;     // nonzero: the field repeats every 4 * Stride4 bytes while a whole stride fits
  UINT8 Size;            // bytes read, where the kind takes a size
  UINT8 Arg;             // the keyword set of a Keyword field, the string of an AsciiNth field

  constexpr UINTN Stride() const { return Stride4 * UINTN{4}; }
};

// One row: Name "(" fields joined by "," ")"; an empty Name writes the
// fields bare. The pool holds a name with its "(", so that one copy writes
// both. A node shorter than MinLength takes the generic form.
struct PACKED_NODE_RULE {
  POOL_STRING Name;
  UINT8 MinLength;
  UINT8 FirstField;  // FieldCount fields from this one in the table's field list
  UINT8 FieldCount;
  UINT8 Select;      // what picks a variant by the node's content; 0: none
};

// The row that writes Node, Length bytes long (at least its header): the
// row of its kind, or the variant of that row its content picks; null when
// the node takes the generic form (a kind the table does not name, a node
// shorter than its row's minimum, or content no form fits).
const PACKED_NODE_RULE *SelectNodeTextRule(const UINT8 *Node, UINTN Length);

// The first of Rule's FieldCount fields.
const PACKED_NODE_FIELD *NodeTextFields(const PACKED_NODE_RULE &Rule);

// The bytes of a pool string.
const CHAR8 *NodeTextChars(POOL_STRING String);

// What a Keyword field of set Set writes for the integer Value it read:
// the set's word (true, and Word), or (false) the part of the value the set
// looks at as an integer, in Shown, in decimal when Decimal is true, else as
// 0x%X.
bool FindKeyword(UINT8 Set, UINT64 Value, POOL_STRING *Word, UINT64 *Shown, bool *Decimal);
