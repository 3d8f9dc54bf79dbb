#include "devicepath/NodeTextRules.h"

#include "base/BaseLib.h"

namespace {

// The rows as people read them. Nothing below the packing step reads them
// at run time, so none of this reaches the image.

struct NODE_TEXT_FIELD {
  UINT8 Offset;  // from the start of the node, header included
  FIELD_KIND Kind;
  UINT8 Size;    // bytes read, where the kind takes a size
  UINT8 Arg;     // the keyword set of a Keyword field, the string of an AsciiNth field
  UINT8 Stride;  // nonzero: the field repeats every Stride bytes while a whole stride fits
};

constexpr UINTN MAX_NODE_FIELDS = 7;

// What picks the form of a node whose text depends on its content: the
// row itself, one of its variants (the rows of NODE_TEXT_VARIANTS that name
// the selector), or the generic form. Each is a case of SelectVariant, run
// only for a node at least the row's MinLength long. RamDisk stays last:
// SELECTORS counts up to it.
enum class NODE_SELECT : UINT8 {
  None,
  AcpiHid,
  AcpiEx,
  Mac,
  Ipv4,
  Uart,
  UsbClass,
  Dns,
  RestService,
  NvmeOf,
  HardDrive,
  RamDisk,
};

// Name "(" fields joined by "," ")"; an empty name writes the fields bare.
// A node shorter than MinLength takes the generic form.
struct NODE_TEXT_RULE {
  UINT8 Type;
  UINT8 SubType;
  const char *Name;
  UINT8 MinLength;
  NODE_TEXT_FIELD Fields[MAX_NODE_FIELDS];
  NODE_SELECT Select = NODE_SELECT::None;
};

// Field constructors: they keep the rows short.

constexpr NODE_TEXT_FIELD Hex(UINT8 Offset, UINT8 Size) {
  return {Offset, FIELD_KIND::Hex, Size, 0, 0};
}
constexpr NODE_TEXT_FIELD Dec(UINT8 Offset, UINT8 Size) {
  return {Offset, FIELD_KIND::Decimal, Size, 0, 0};
}
constexpr NODE_TEXT_FIELD Word(UINT8 Offset, UINT8 Size, KEYWORDS Set) {
  return {Offset, FIELD_KIND::Keyword, Size, Set, 0};
}
constexpr NODE_TEXT_FIELD EisaId(UINT8 Offset) { return {Offset, FIELD_KIND::EisaId, 4, 0, 0}; }
constexpr NODE_TEXT_FIELD AcpiHid(UINT8 Offset) { return {Offset, FIELD_KIND::AcpiHid, 4, 0, 0}; }
constexpr NODE_TEXT_FIELD Zero(UINT8 Offset) { return {Offset, FIELD_KIND::Zero, 0, 0, 0}; }
constexpr NODE_TEXT_FIELD Guid(UINT8 Offset) { return {Offset, FIELD_KIND::Guid, 16, 0, 0}; }
// Size 0 dumps up to the node's end; such a dump is left out when empty.
constexpr NODE_TEXT_FIELD Dump(UINT8 Offset, UINT8 Size = 0) {
  return {Offset, FIELD_KIND::HexDump, Size, 0, 0};
}
constexpr NODE_TEXT_FIELD Array(UINT8 Offset) { return {Offset, FIELD_KIND::HexArray, 8, 0, 0}; }
constexpr NODE_TEXT_FIELD Fixed(UINT8 Offset, UINT8 Size) {
  return {Offset, FIELD_KIND::HexFixed, Size, 0, 0};
}
constexpr NODE_TEXT_FIELD Filled(UINT8 Offset, UINT8 Size) {
  return {Offset, FIELD_KIND::HexFilled, Size, 0, 0};
}
constexpr NODE_TEXT_FIELD Eui(UINT8 Offset) { return {Offset, FIELD_KIND::EuiReversed, 8, 0, 0}; }
constexpr NODE_TEXT_FIELD Ipv4(UINT8 Offset) { return {Offset, FIELD_KIND::Ipv4, 4, 0, 0}; }
constexpr NODE_TEXT_FIELD Ipv6(UINT8 Offset) { return {Offset, FIELD_KIND::Ipv6, 16, 0, 0}; }
constexpr NODE_TEXT_FIELD Urn(UINT8 Offset) { return {Offset, FIELD_KIND::UuidUrn, 16, 0, 0}; }
constexpr NODE_TEXT_FIELD Ascii(UINT8 Offset, UINT8 Size = 0) {
  return {Offset, FIELD_KIND::Ascii, Size, 0, 0};
}
constexpr NODE_TEXT_FIELD AcpiString(UINT8 Offset, UINT8 Index) {
  return {Offset, FIELD_KIND::AsciiNth, 0, Index, 0};
}
constexpr NODE_TEXT_FIELD Text16(UINT8 Offset) { return {Offset, FIELD_KIND::Char16, 0, 0, 0}; }
constexpr NODE_TEXT_FIELD Quoted16(UINT8 Offset) {
  return {Offset, FIELD_KIND::QuotedChar16, 0, 0, 0};
}
constexpr NODE_TEXT_FIELD Topology(UINT8 Offset) {
  return {Offset, FIELD_KIND::SasTopology, 2, 0, 0};
}
constexpr NODE_TEXT_FIELD Repeat(NODE_TEXT_FIELD Field, UINT8 Stride) {
  Field.Stride = Stride;
  return Field;
}

// Keyword sets

struct KEYWORD {
  UINT32 Value;
  const char *Word;
};

// A Keyword field looks at (value >> Shift) & Mask. A value without a word
// of its own takes Otherwise, or is written as an integer when that is null.
struct KEYWORD_SET {
  KEYWORDS Id;
  const KEYWORD *Words;
  UINTN Count;
  UINT8 Shift = 0;
  UINT64 Mask = ~UINT64{0};
  const char *Otherwise = nullptr;
  bool Decimal = false;
};

template <UINTN N>
constexpr KEYWORD_SET Words(KEYWORDS Id, const KEYWORD (&List)[N]) {
  return {Id, List, N};
}
template <UINTN N>
constexpr KEYWORD_SET Bits(KEYWORDS Id, const KEYWORD (&List)[N], UINT8 Shift, UINT64 Mask,
                           const char *Otherwise = nullptr) {
  return {Id, List, N, Shift, Mask, Otherwise};
}
template <UINTN N>
constexpr KEYWORD_SET WordsOr(KEYWORDS Id, const KEYWORD (&List)[N], const char *Otherwise) {
  return {Id, List, N, 0, ~UINT64{0}, Otherwise};
}
template <UINTN N>
constexpr KEYWORD_SET WordsOrDecimal(KEYWORDS Id, const KEYWORD (&List)[N]) {
  return {Id, List, N, 0, ~UINT64{0}, nullptr, true};
}

constexpr KEYWORD ATA_CONTROLLER_WORDS[] = {{0, "Primary"}, {1, "Secondary"}};
constexpr KEYWORD ATA_DRIVE_WORDS[] = {{0, "Master"}, {1, "Slave"}};
constexpr KEYWORD IP_PROTOCOL_WORDS[] = {{6, "TCP"}, {17, "UDP"}};
// StaticIPAddress is a BOOLEAN: OVMF writes Static for any value but 0.
constexpr KEYWORD IPV4_ORIGIN_WORDS[] = {{0, "DHCP"}};
// OVMF writes StatefulAutoConfigure for every origin above 1.
constexpr KEYWORD IPV6_ORIGIN_WORDS[] = {{0, "Static"}, {1, "StatelessAutoConfigure"}};
// A baud rate or data-bit count of 0 is the device's default.
constexpr KEYWORD UART_DEFAULT_WORDS[] = {{0, "DEFAULT"}};
constexpr KEYWORD UART_PARITY_WORDS[] = {{0, "D"}, {1, "N"}, {2, "E"}, {3, "O"}, {4, "M"}, {5, "S"}};
constexpr KEYWORD UART_STOP_BITS_WORDS[] = {{0, "D"}, {1, "1"}, {2, "1.5"}, {3, "2"}};
// Login options, read bit by bit as OVMF reads them, reserved values
// included: a digest is CRC32C when its high bit (1 or 3) is set; bit 11
// means no authentication, else bit 12 picks CHAP_UNI over CHAP_BI.
constexpr KEYWORD ISCSI_DIGEST_WORDS[] = {{0, "None"}, {1, "CRC32C"}};
constexpr KEYWORD ISCSI_AUTHENTICATION_WORDS[] = {{0, "CHAP_BI"}, {2, "CHAP_UNI"}};
constexpr KEYWORD ISCSI_PROTOCOL_WORDS[] = {{0, "TCP"}};
constexpr KEYWORD SIGNATURE_TYPE_WORDS[] = {{1, "MBR"}, {2, "GPT"}};
constexpr KEYWORD BBS_TYPE_WORDS[] = {{1, "Floppy"}, {2, "HD"},  {3, "CDROM"},
                                      {4, "PCMCIA"}, {5, "USB"}, {6, "Network"}};

constexpr KEYWORD_SET KEYWORD_SETS[] = {
    Words(ATA_CONTROLLER, ATA_CONTROLLER_WORDS),
    Words(ATA_DRIVE, ATA_DRIVE_WORDS),
    Words(IP_PROTOCOL, IP_PROTOCOL_WORDS),
    WordsOr(IPV4_ORIGIN, IPV4_ORIGIN_WORDS, "Static"),
    WordsOr(IPV6_ORIGIN, IPV6_ORIGIN_WORDS, "StatefulAutoConfigure"),
    WordsOrDecimal(UART_DEFAULT, UART_DEFAULT_WORDS),
    Words(UART_PARITY, UART_PARITY_WORDS),
    Words(UART_STOP_BITS, UART_STOP_BITS_WORDS),
    Bits(ISCSI_HEADER_DIGEST, ISCSI_DIGEST_WORDS, 1, 0x1),
    Bits(ISCSI_DATA_DIGEST, ISCSI_DIGEST_WORDS, 3, 0x1),
    Bits(ISCSI_AUTHENTICATION, ISCSI_AUTHENTICATION_WORDS, 11, 0x3, "None"),
    WordsOr(ISCSI_PROTOCOL, ISCSI_PROTOCOL_WORDS, "reserved"),
    WordsOrDecimal(SIGNATURE_TYPE, SIGNATURE_TYPE_WORDS),
    Words(BBS_TYPE, BBS_TYPE_WORDS),
};

// The table

constexpr NODE_TEXT_RULE NODE_TEXT_RULES[] = {
    // Hardware (type 1)
    {0x01, 0x01, "Pci", 6, {Hex(5, 1), Hex(4, 1)}},  // the device is stored after the function
    {0x01, 0x02, "PcCard", 5, {Hex(4, 1)}},
    {0x01, 0x03, "MemoryMapped", 24, {Hex(4, 4), Hex(8, 8), Hex(16, 8)}},
    {0x01, 0x04, "VenHw", 20, {Guid(4), Dump(20)}},
    {0x01, 0x05, "Ctrl", 8, {Hex(4, 4)}},
    {0x01, 0x06, "BMC", 13, {Hex(4, 1), Hex(5, 8)}},
    // ACPI (type 2)
    {0x02, 0x01, "Acpi", 12, {AcpiHid(4), Hex(8, 4)}, NODE_SELECT::AcpiHid},
    {0x02, 0x02, "AcpiEx", 19,
     {EisaId(4), EisaId(12), Hex(8, 4), AcpiString(16, 0), AcpiString(16, 2), AcpiString(16, 1)},
     NODE_SELECT::AcpiEx},
    {0x02, 0x03, "AcpiAdr", 8, {Repeat(Hex(4, 4), 4)}},
    {0x02, 0x04, "NvdimmAcpiAdr", 8, {Hex(4, 4)}},
    // Messaging (type 3)
    {0x03, 0x01, "Ata", 8, {Word(4, 1, ATA_CONTROLLER), Word(5, 1, ATA_DRIVE), Hex(6, 2)}},
    {0x03, 0x02, "Scsi", 8, {Hex(4, 2), Hex(6, 2)}},
    {0x03, 0x03, "Fibre", 24, {Hex(8, 8), Hex(16, 8)}},
    {0x03, 0x04, "I1394", 16, {Fixed(8, 8)}},  // an IEEE 1394 GUID, not an EFI_GUID
    {0x03, 0x05, "USB", 6, {Hex(4, 1), Hex(5, 1)}},
    {0x03, 0x06, "I2O", 8, {Hex(4, 4)}},
    {0x03, 0x09, "Infiniband", 48, {Hex(4, 4), Guid(8), Hex(24, 8), Hex(32, 8), Hex(40, 8)}},
    // The names UEFI gives some vendor GUIDs (VenPcAnsi, UartFlowCtrl, SAS, ...)
    // are shortcuts: with AllowShortcuts FALSE OVMF writes VenMsg for them.
    {0x03, 0x0A, "VenMsg", 20, {Guid(4), Dump(20)}},
    {0x03, 0x0B, "MAC", 37, {Dump(4, 6), Hex(36, 1)}, NODE_SELECT::Mac},
    // Remote address first; the stored order is local, remote.
    {0x03, 0x0C, "IPv4", 19, {Ipv4(8), Word(16, 2, IP_PROTOCOL), Word(18, 1, IPV4_ORIGIN), Ipv4(4)},
     NODE_SELECT::Ipv4},
    // The text names a subnet mask where the node has a prefix length; OVMF
    // writes the prefix length before the gateway.
    {0x03, 0x0D, "IPv6", 60,
     {Ipv6(20), Word(40, 2, IP_PROTOCOL), Word(42, 1, IPV6_ORIGIN), Ipv6(4), Hex(43, 1), Ipv6(44)}},
    {0x03, 0x0E, "Uart", 19,
     {Word(8, 8, UART_DEFAULT), Word(16, 1, UART_DEFAULT), Word(17, 1, UART_PARITY),
      Word(18, 1, UART_STOP_BITS)},
     NODE_SELECT::Uart},
    {0x03, 0x0F, "UsbClass", 11, {Hex(4, 2), Hex(6, 2), Hex(8, 1), Hex(9, 1), Hex(10, 1)},
     NODE_SELECT::UsbClass},
    {0x03, 0x10, "UsbWwid", 10, {Hex(6, 2), Hex(8, 2), Hex(4, 2), Quoted16(10)}},
    {0x03, 0x11, "Unit", 5, {Hex(4, 1)}},
    {0x03, 0x12, "Sata", 10, {Hex(4, 2), Hex(6, 2), Hex(8, 2)}},
    {0x03, 0x13, "iSCSI", 18,
     {Ascii(18), Hex(16, 2), Array(8), Word(6, 2, ISCSI_HEADER_DIGEST), Word(6, 2, ISCSI_DATA_DIGEST),
      Word(6, 2, ISCSI_AUTHENTICATION), Word(4, 2, ISCSI_PROTOCOL)}},
    {0x03, 0x14, "Vlan", 6, {Dec(4, 2)}},
    {0x03, 0x15, "FibreEx", 24, {Array(8), Array(16)}},
    // The packed layout: the UEFI 2.10 table's LUN offset 20 leaves a gap.
    {0x03, 0x16, "SasEx", 24, {Array(4), Array(12), Hex(22, 2), Topology(20)}},
    {0x03, 0x17, "NVMe", 16, {Hex(4, 4), Eui(8)}},
    {0x03, 0x18, "Uri", 4, {Ascii(4)}},
    {0x03, 0x19, "UFS", 6, {Hex(4, 1), Hex(5, 1)}},
    {0x03, 0x1A, "SD", 5, {Hex(4, 1)}},
    {0x03, 0x1B, "Bluetooth", 10, {Dump(4, 6)}},
    {0x03, 0x1C, "Wi-Fi", 36, {Ascii(4, 32)}},
    {0x03, 0x1D, "eMMC", 5, {Hex(4, 1)}},
    {0x03, 0x1E, "BluetoothLE", 11, {Dump(4, 6), Filled(10, 1)}},
    {0x03, 0x1F, "Dns", 5, {Repeat(Ipv4(5), 16)}, NODE_SELECT::Dns},
    {0x03, 0x20, "NVDIMM", 20, {Guid(4)}},
    {0x03, 0x21, "RestService", 6, {Hex(4, 1), Hex(5, 1)}, NODE_SELECT::RestService},
    {0x03, 0x22, "NVMEoF", 21, {Ascii(21), Dump(5, 16)}, NODE_SELECT::NvmeOf},
    // Media (type 4)
    {0x04, 0x01, "HD", 42, {}, NODE_SELECT::HardDrive},
    {0x04, 0x02, "CDROM", 24, {Hex(4, 4), Hex(8, 8), Hex(16, 8)}},
    {0x04, 0x03, "VenMedia", 20, {Guid(4), Dump(20)}},
    {0x04, 0x04, "", 4, {Text16(4)}},  // a file path is written as its bare string
    {0x04, 0x05, "Media", 20, {Guid(4)}},
    {0x04, 0x06, "FvFile", 20, {Guid(4)}},
    {0x04, 0x07, "Fv", 20, {Guid(4)}},
    {0x04, 0x08, "Offset", 24, {Hex(8, 8), Hex(16, 8)}},
    // The disk-type GUID comes last in the text, before the instance in the node.
    {0x04, 0x09, "RamDisk", 38, {Hex(4, 8), Hex(12, 8), Dec(36, 2), Guid(20)}, NODE_SELECT::RamDisk},
    // BBS (type 5)
    {0x05, 0x01, "BBS", 8, {Word(4, 2, BBS_TYPE), Ascii(8), Hex(6, 2)}},
};

// Variants: other forms of a row, one table for all of them. A variant
// belongs to the row whose selector (Of) picks it, and the selector's case
// in SelectVariant says how: by Key (a keyed variant the node is too short
// for leaves the row's own form), by Guid, or by a test of the node's
// content. The variants of one selector stand together; to add one of a
// selector that exists, add its row here and a test case.

struct NODE_TEXT_VARIANT {
  NODE_SELECT Of;
  UINT32 Key;  // what the selector matches; for the HD forms, the variant's place in its group
  NODE_TEXT_RULE Rule;
  EFI_GUID Guid = {};
};

// The named USB class forms leave out the parameters the name stands for.
constexpr NODE_TEXT_RULE UsbNamed(const char *Name) {
  return {0x03, 0x0F, Name, 11, {Hex(4, 2), Hex(6, 2), Hex(9, 1), Hex(10, 1)}};
}
constexpr NODE_TEXT_RULE UsbApplication(const char *Name) {
  return {0x03, 0x0F, Name, 11, {Hex(4, 2), Hex(6, 2), Hex(10, 1)}};
}

// The RAM disk's name replaces the GUID.
constexpr NODE_TEXT_RULE RamDiskNamed(const char *Name) {
  return {0x04, 0x09, Name, 38, {Hex(4, 8), Hex(12, 8), Dec(36, 2)}};
}

// HD: partition 0 (the whole disk) has no start or size. The type word
// follows the signature type (byte 41), because the signature's rendering
// does; as OVMF does, a signature type without a word is written in decimal
// and its signature as 0. OVMF writes an MBR signature with all eight
// digits, 0x00000000 included. The key is WholeDisk * SIGNATURE_KINDS plus
// the signature kind.
constexpr UINT32 SIGNATURE_MBR = 0;
constexpr UINT32 SIGNATURE_GUID = 1;
constexpr UINT32 SIGNATURE_OTHER = 2;
constexpr UINT32 SIGNATURE_KINDS = 3;
constexpr NODE_TEXT_FIELD HD_PARTITION = Dec(4, 4);
constexpr NODE_TEXT_FIELD HD_TYPE = Word(41, 1, SIGNATURE_TYPE);

constexpr NODE_TEXT_VARIANT NODE_TEXT_VARIANTS[] = {
    // ACPI nodes of these _HIDs have names of their own (UEFI 2.10, 10.6.1.6).
    {NODE_SELECT::AcpiHid, 0x0A0341D0, {0x02, 0x01, "PciRoot", 12, {Hex(8, 4)}}},
    {NODE_SELECT::AcpiHid, 0x0A0841D0, {0x02, 0x01, "PcieRoot", 12, {Hex(8, 4)}}},
    {NODE_SELECT::AcpiHid, 0x060441D0, {0x02, 0x01, "Floppy", 12, {Hex(8, 4)}}},
    {NODE_SELECT::AcpiHid, 0x030141D0, {0x02, 0x01, "Keyboard", 12, {Hex(8, 4)}}},
    {NODE_SELECT::AcpiHid, 0x050141D0, {0x02, 0x01, "Serial", 12, {Hex(8, 4)}}},
    {NODE_SELECT::AcpiHid, 0x040141D0, {0x02, 0x01, "ParallelPort", 12, {Hex(8, 4)}}},
    // _HIDSTR, _UIDSTR and _CIDSTR follow each other from offset 16. AcpiExp
    // is the form for a node whose only non-empty string is _UIDSTR.
    {NODE_SELECT::AcpiEx, 0, {0x02, 0x02, "AcpiExp", 19, {EisaId(4), EisaId(12), AcpiString(16, 1)}}},
    // Only interface types 0 and 1 fix the address at six bytes.
    {NODE_SELECT::Mac, 0, {0x03, 0x0B, "MAC", 37, {Dump(4, 32), Hex(36, 1)}}},
    // The row is the 19-byte layout of older UEFI versions, without gateway
    // and subnet mask; as OVMF does, a node of fewer than 27 bytes is
    // written in that short form.
    {NODE_SELECT::Ipv4, 0,
     {0x03, 0x0C, "IPv4", 27,
      {Ipv4(8), Word(16, 2, IP_PROTOCOL), Word(18, 1, IPV4_ORIGIN), Ipv4(4), Ipv4(19), Ipv4(23)}}},
    // Parity and stop bits are both keywords or both integers: the stop-bits
    // words "1" and "2" would read as integers otherwise.
    {NODE_SELECT::Uart, 0,
     {0x03, 0x0E, "Uart", 19,
      {Word(8, 8, UART_DEFAULT), Word(16, 1, UART_DEFAULT), Hex(17, 1), Hex(18, 1)}}},
    // Keyed by the class byte; class 0xFE also by its subclass (key 0xFE | subclass << 8).
    {NODE_SELECT::UsbClass, 0x01, UsbNamed("UsbAudio")},
    {NODE_SELECT::UsbClass, 0x02, UsbNamed("UsbCDCControl")},
    {NODE_SELECT::UsbClass, 0x03, UsbNamed("UsbHID")},
    {NODE_SELECT::UsbClass, 0x06, UsbNamed("UsbImage")},
    {NODE_SELECT::UsbClass, 0x07, UsbNamed("UsbPrinter")},
    {NODE_SELECT::UsbClass, 0x08, UsbNamed("UsbMassStorage")},
    {NODE_SELECT::UsbClass, 0x09, UsbNamed("UsbHub")},
    {NODE_SELECT::UsbClass, 0x0A, UsbNamed("UsbCDCData")},
    {NODE_SELECT::UsbClass, 0x0B, UsbNamed("UsbSmartCard")},
    {NODE_SELECT::UsbClass, 0x0E, UsbNamed("UsbVideo")},
    {NODE_SELECT::UsbClass, 0xDC, UsbNamed("UsbDiagnostic")},
    {NODE_SELECT::UsbClass, 0xE0, UsbNamed("UsbWireless")},
    {NODE_SELECT::UsbClass, 0x01FE, UsbApplication("UsbDeviceFirmwareUpdate")},
    {NODE_SELECT::UsbClass, 0x02FE, UsbApplication("UsbIrdaBridge")},
    {NODE_SELECT::UsbClass, 0x03FE, UsbApplication("UsbTestAndMeasurement")},
    // Each server takes a 16-byte slot; an IPv4 server fills its first four bytes.
    {NODE_SELECT::Dns, 0, {0x03, 0x1F, "Dns", 5, {Repeat(Ipv6(5), 16)}}},
    // Service type 0xFF is vendor-specific: a GUID at 6 and vendor data from 22.
    {NODE_SELECT::RestService, 0,
     {0x03, 0x21, "RestService", 22, {Hex(4, 1), Hex(5, 1), Guid(6), Dump(22)}}},
    // Namespace identifier type 3 is a UUID; types 1 and 2 stay a hex dump.
    {NODE_SELECT::NvmeOf, 0, {0x03, 0x22, "NVMEoF", 21, {Ascii(21), Urn(5)}}},
    {NODE_SELECT::HardDrive, SIGNATURE_MBR,
     {0x04, 0x01, "HD", 42, {HD_PARTITION, HD_TYPE, Filled(24, 4), Hex(8, 8), Hex(16, 8)}}},
    {NODE_SELECT::HardDrive, SIGNATURE_GUID,
     {0x04, 0x01, "HD", 42, {HD_PARTITION, HD_TYPE, Guid(24), Hex(8, 8), Hex(16, 8)}}},
    {NODE_SELECT::HardDrive, SIGNATURE_OTHER,
     {0x04, 0x01, "HD", 42, {HD_PARTITION, HD_TYPE, Zero(24), Hex(8, 8), Hex(16, 8)}}},
    {NODE_SELECT::HardDrive, SIGNATURE_KINDS + SIGNATURE_MBR,
     {0x04, 0x01, "HD", 42, {HD_PARTITION, HD_TYPE, Filled(24, 4)}}},
    {NODE_SELECT::HardDrive, SIGNATURE_KINDS + SIGNATURE_GUID,
     {0x04, 0x01, "HD", 42, {HD_PARTITION, HD_TYPE, Guid(24)}}},
    {NODE_SELECT::HardDrive, SIGNATURE_KINDS + SIGNATURE_OTHER,
     {0x04, 0x01, "HD", 42, {HD_PARTITION, HD_TYPE, Zero(24)}}},
    // RAM disks of these disk types have names of their own.
    {NODE_SELECT::RamDisk, 0, RamDiskNamed("VirtualDisk"),
     {0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}}},
    {NODE_SELECT::RamDisk, 0, RamDiskNamed("VirtualCD"),
     {0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}}},
    {NODE_SELECT::RamDisk, 0, RamDiskNamed("PersistentVirtualDisk"),
     {0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}}},
    {NODE_SELECT::RamDisk, 0, RamDiskNamed("PersistentVirtualCD"),
     {0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}}},
};

// Build-time checks of the rows

// The bytes a field reads at its offset; 0 for fields that run to the node's end.
consteval UINTN FieldWidth(const NODE_TEXT_FIELD &Field) {
  switch (Field.Kind) {
    case FIELD_KIND::AsciiNth:
    case FIELD_KIND::Char16:
    case FIELD_KIND::QuotedChar16:
    case FIELD_KIND::Zero:
      return 0;
    default:
      return Field.Size;
  }
}

consteval bool IsIntegerSize(UINTN Size) { return Size == 1 || Size == 2 || Size == 4 || Size == 8; }

consteval bool FieldIsSound(const NODE_TEXT_FIELD &Field, UINTN MinLength) {
  if (Field.Offset < 4) {
    return false;
  }
  switch (Field.Kind) {
    case FIELD_KIND::Hex:
    case FIELD_KIND::Decimal:
    case FIELD_KIND::HexFixed:
    case FIELD_KIND::HexFilled:
      if (!IsIntegerSize(Field.Size)) {
        return false;
      }
      break;
    case FIELD_KIND::Keyword:
      if (!IsIntegerSize(Field.Size) || Field.Arg >= KEYWORD_SET_COUNT) {
        return false;
      }
      break;
    default:
      break;
  }
  UINTN Width = FieldWidth(Field);
  if (Field.Stride != 0) {
    return Width != 0 && Width <= Field.Stride && Field.Offset <= MinLength;
  }
  return Field.Offset + Width <= MinLength;
}

consteval bool RuleIsSound(const NODE_TEXT_RULE &Rule) {
  if (Rule.Name == nullptr || Rule.MinLength < 4) {
    return false;
  }
  bool Ended = false;
  for (const NODE_TEXT_FIELD &Field : Rule.Fields) {
    if (Field.Kind == FIELD_KIND::None) {
      Ended = true;
    } else if (Ended || !FieldIsSound(Field, Rule.MinLength)) {
      return false;
    }
  }
  return true;
}

constexpr UINTN MAIN_RULES = sizeof(NODE_TEXT_RULES) / sizeof(NODE_TEXT_RULES[0]);
constexpr UINTN VARIANTS = sizeof(NODE_TEXT_VARIANTS) / sizeof(NODE_TEXT_VARIANTS[0]);
constexpr UINTN SELECTORS = static_cast<UINTN>(NODE_SELECT::RamDisk) + 1;

consteval bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) {
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Left.Data4[Index] != Right.Data4[Index]) {
      return false;
    }
  }
  return Left.Data1 == Right.Data1 && Left.Data2 == Right.Data2 && Left.Data3 == Right.Data3;
}

// A variant is of the kind of the one row whose selector picks it, selects
// nothing itself, stands with the other variants of its selector and has a
// key (and GUID) none of them has; the HD forms' keys are their places in
// their group.
consteval bool VariantIsSound(UINTN Index) {
  const NODE_TEXT_VARIANT &Variant = NODE_TEXT_VARIANTS[Index];
  if (!RuleIsSound(Variant.Rule) || Variant.Rule.Select != NODE_SELECT::None ||
      Variant.Of == NODE_SELECT::None) {
    return false;
  }
  UINTN First = Index;
  while (First > 0 && NODE_TEXT_VARIANTS[First - 1].Of == Variant.Of) {
    First--;
  }
  for (UINTN Earlier = 0; Earlier < Index; Earlier++) {
    const NODE_TEXT_VARIANT &Other = NODE_TEXT_VARIANTS[Earlier];
    if (Other.Of == Variant.Of &&
        (Earlier < First || (Other.Key == Variant.Key && SameGuid(Other.Guid, Variant.Guid)))) {
      return false;
    }
  }
  if (Variant.Of == NODE_SELECT::HardDrive && Variant.Key != Index - First) {
    return false;
  }
  UINTN Rows = 0;
  for (const NODE_TEXT_RULE &Row : NODE_TEXT_RULES) {
    if (Row.Select == Variant.Of) {
      Rows++;
      if (Row.Type != Variant.Rule.Type || Row.SubType != Variant.Rule.SubType) {
        return false;
      }
    }
  }
  return Rows == 1;
}

consteval bool NodeTextRulesAreSound() {
  for (UINTN Index = 0; Index < MAIN_RULES; Index++) {
    if (!RuleIsSound(NODE_TEXT_RULES[Index])) {
      return false;
    }
    // A selector picks among variants it has.
    bool HasVariant = NODE_TEXT_RULES[Index].Select == NODE_SELECT::None;
    for (const NODE_TEXT_VARIANT &Variant : NODE_TEXT_VARIANTS) {
      HasVariant = HasVariant || Variant.Of == NODE_TEXT_RULES[Index].Select;
    }
    if (!HasVariant) {
      return false;
    }
    for (UINTN Other = Index + 1; Other < MAIN_RULES; Other++) {
      if (NODE_TEXT_RULES[Index].Type == NODE_TEXT_RULES[Other].Type &&
          NODE_TEXT_RULES[Index].SubType == NODE_TEXT_RULES[Other].SubType) {
        return false;
      }
    }
  }
  for (UINTN Index = 0; Index < KEYWORD_SET_COUNT; Index++) {
    if (KEYWORD_SETS[Index].Id != Index) {
      return false;
    }
  }
  for (UINTN Index = 0; Index < VARIANTS; Index++) {
    if (!VariantIsSound(Index)) {
      return false;
    }
  }
  return true;
}

static_assert(sizeof(KEYWORD_SETS) / sizeof(KEYWORD_SETS[0]) == KEYWORD_SET_COUNT);
static_assert(NodeTextRulesAreSound(),
              "a (type, subtype) pair appears twice, a field does not fit its row, or a variant "
              "is not of its selector's row");

// Every row in the order the packed table holds them: the table's rows,
// then the variants, each selector's group starting at GroupStart.

constexpr UINTN MAX_PACKED_RULES = 255;  // a row number fits a byte, 0xFF aside
constexpr UINT8 NO_RULE = 0xFF;

struct RULE_LIST {
  NODE_TEXT_RULE Rules[MAX_PACKED_RULES];
  UINTN Count;
  UINTN GroupStart[SELECTORS];
};

consteval RULE_LIST ListRules() {
  RULE_LIST List{};
  for (const NODE_TEXT_RULE &Rule : NODE_TEXT_RULES) {
    List.Rules[List.Count++] = Rule;
  }
  for (UINTN Index = 0; Index < VARIANTS; Index++) {
    const NODE_TEXT_VARIANT &Variant = NODE_TEXT_VARIANTS[Index];
    if (Index == 0 || NODE_TEXT_VARIANTS[Index - 1].Of != Variant.Of) {
      List.GroupStart[static_cast<UINTN>(Variant.Of)] = List.Count;
    }
    List.Rules[List.Count++] = Variant.Rule;
  }
  return List;
}

constexpr RULE_LIST ALL_RULES = ListRules();

// The packing step: every row, field, name and word of the readable tables
// into the dense form. A string found anywhere in the pool (inside a longer
// one, or a name inside its own form with "(") is stored once; so is a run
// of fields. Fits turns false when anything would not fit its packed width.

// A Keyword field looks at (value >> Shift) & Mask, Mask 0 standing for the
// whole value; WordCount words from FirstWord; Otherwise (length 0: none)
// for a value without a word.
struct PACKED_KEYWORD_SET {
  POOL_STRING Otherwise;
  UINT8 Shift;
  UINT8 Mask;
  UINT8 FirstWord;
  UINT8 WordCount : 7;
  UINT8 Decimal : 1;
};

constexpr UINTN MAX_PACKED_FIELDS = 255;
constexpr UINTN MAX_WORDS = 64;
constexpr UINTN INDEX_TYPES = 6;           // the table names types 1 to 5
constexpr UINTN MAX_INDEX = INDEX_TYPES * 256;

struct PACKING {
  PACKED_NODE_RULE Rules[MAX_PACKED_RULES];
  UINTN RuleCount;
  PACKED_NODE_FIELD Fields[MAX_PACKED_FIELDS];
  UINTN FieldCount;
  PACKED_KEYWORD_SET Sets[KEYWORD_SET_COUNT];
  POOL_STRING Words[MAX_WORDS];
  UINT8 WordValues[MAX_WORDS];
  UINTN WordCount;
  UINT8 TypeFirst[INDEX_TYPES];
  UINT8 TypeSlots[INDEX_TYPES];
  UINT8 Index[MAX_INDEX];
  UINTN IndexCount;
  STRING_POOL_BUILDER Strings;
  bool Fits;
};

consteval bool SameField(const PACKED_NODE_FIELD &Left, const PACKED_NODE_FIELD &Right) {
  return Left.Offset == Right.Offset && Left.Kind == Right.Kind && Left.Stride4 == Right.Stride4 &&
         Left.Size == Right.Size && Left.Arg == Right.Arg;
}

consteval bool SameFields(const PACKED_NODE_FIELD *Left, const PACKED_NODE_FIELD *Right, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!SameField(Left[Index], Right[Index])) {
      return false;
    }
  }
  return true;
}

consteval PACKED_NODE_RULE PackRule(PACKING &Packing, const NODE_TEXT_RULE &Rule) {
  PACKED_NODE_FIELD Wanted[MAX_NODE_FIELDS] = {};
  UINTN Count = 0;
  for (; Count < MAX_NODE_FIELDS && Rule.Fields[Count].Kind != FIELD_KIND::None; Count++) {
    const NODE_TEXT_FIELD &Field = Rule.Fields[Count];
    if (Field.Stride % 4 != 0 || Field.Stride / 4 > 7) {
      Packing.Fits = false;
    }
    Wanted[Count] = {Field.Offset, Field.Kind, static_cast<UINT8>(Field.Stride / 4), Field.Size,
                     Field.Arg};
  }
  UINTN First = Packing.FieldCount;
  for (UINTN Start = 0; Start + Count <= Packing.FieldCount; Start++) {
    if (SameFields(Packing.Fields + Start, Wanted, Count)) {
      First = Start;
      break;
    }
  }
  if (First == Packing.FieldCount) {
    UINTN Overlap = Count < Packing.FieldCount ? Count : Packing.FieldCount;
    while (Overlap > 0 && !SameFields(Packing.Fields + Packing.FieldCount - Overlap, Wanted, Overlap)) {
      Overlap--;
    }
    First = Packing.FieldCount - Overlap;
    if (First + Count > MAX_PACKED_FIELDS) {
      Packing.Fits = false;
      return {};
    }
    for (UINTN Index = Overlap; Index < Count; Index++) {
      Packing.Fields[First + Index] = Wanted[Index];
    }
    Packing.FieldCount = First + Count;
  }
  return {Packing.Strings.Add(Rule.Name, '('), Rule.MinLength, static_cast<UINT8>(First),
          static_cast<UINT8>(Count), static_cast<UINT8>(Rule.Select)};
}

consteval void PackIndex(PACKING &Packing) {
  for (UINTN Row = 0; Row < MAIN_RULES; Row++) {
    const NODE_TEXT_RULE &Rule = NODE_TEXT_RULES[Row];
    if (Rule.Type >= INDEX_TYPES) {
      Packing.Fits = false;
      return;
    }
    if (Rule.SubType >= Packing.TypeSlots[Rule.Type]) {
      Packing.TypeSlots[Rule.Type] = static_cast<UINT8>(Rule.SubType + 1);
    }
  }
  for (UINTN Type = 0; Type < INDEX_TYPES; Type++) {
    if (Packing.IndexCount > 0xFF) {
      Packing.Fits = false;
      return;
    }
    Packing.TypeFirst[Type] = static_cast<UINT8>(Packing.IndexCount);
    for (UINTN Slot = 0; Slot < Packing.TypeSlots[Type]; Slot++) {
      Packing.Index[Packing.IndexCount++] = NO_RULE;
    }
  }
  for (UINTN Row = 0; Row < MAIN_RULES; Row++) {
    const NODE_TEXT_RULE &Rule = NODE_TEXT_RULES[Row];
    Packing.Index[Packing.TypeFirst[Rule.Type] + Rule.SubType] = static_cast<UINT8>(Row);
  }
}

consteval void PackKeywords(PACKING &Packing) {
  for (UINTN Set = 0; Set < KEYWORD_SET_COUNT; Set++) {
    const KEYWORD_SET &Keywords = KEYWORD_SETS[Set];
    UINTN First = Packing.WordCount;
    for (UINTN Earlier = 0; Earlier < Set; Earlier++) {
      if (KEYWORD_SETS[Earlier].Words == Keywords.Words) {
        First = Packing.Sets[Earlier].FirstWord;
      }
    }
    if (First == Packing.WordCount) {
      for (UINTN Index = 0; Index < Keywords.Count; Index++) {
        if (Packing.WordCount == MAX_WORDS || Keywords.Words[Index].Value > 0xFF) {
          Packing.Fits = false;
          return;
        }
        Packing.Words[Packing.WordCount] = Packing.Strings.Add(Keywords.Words[Index].Word);
        Packing.WordValues[Packing.WordCount++] = static_cast<UINT8>(Keywords.Words[Index].Value);
      }
    }
    bool WholeValue = Keywords.Mask == ~UINT64{0};
    if ((!WholeValue && (Keywords.Mask == 0 || Keywords.Mask > 0xFF)) || Keywords.Count > 0x7F ||
        First > 0xFF) {
      Packing.Fits = false;
      return;
    }
    Packing.Sets[Set] = {Packing.Strings.Add(Keywords.Otherwise), Keywords.Shift,
                         static_cast<UINT8>(WholeValue ? 0 : Keywords.Mask), static_cast<UINT8>(First),
                         static_cast<UINT8>(Keywords.Count), Keywords.Decimal};
  }
}

consteval PACKING Pack() {
  PACKING Packing{};
  Packing.Fits = ALL_RULES.Count < MAX_PACKED_RULES;
  for (UINTN Row = 0; Packing.Fits && Row < ALL_RULES.Count; Row++) {
    Packing.Rules[Packing.RuleCount++] = PackRule(Packing, ALL_RULES.Rules[Row]);
  }
  PackIndex(Packing);
  PackKeywords(Packing);
  Packing.Fits = Packing.Fits && Packing.Strings.Fits;
  return Packing;
}

constexpr PACKING PACKED = Pack();
static_assert(PACKED.Fits, "a row, field, name or word does not fit the packed table");

// The packed table itself, each part of the size packing found. Nothing in
// it is a pointer, so it needs no base relocation.
template <UINTN RULES, UINTN FIELDS, UINTN WORDS, UINTN INDEX, UINTN POOL>
struct PACKED_NODE_TABLE {
  PACKED_NODE_RULE Rules[RULES];
  PACKED_NODE_FIELD Fields[FIELDS];
  PACKED_KEYWORD_SET Sets[KEYWORD_SET_COUNT];
  POOL_STRING Words[WORDS];
  UINT8 WordValues[WORDS];
  UINT8 TypeFirst[INDEX_TYPES];
  UINT8 TypeSlots[INDEX_TYPES];
  UINT8 Index[INDEX];
  STRING_POOL<POOL> Strings;
};

using NODE_TABLE_TYPE = PACKED_NODE_TABLE<PACKED.RuleCount, PACKED.FieldCount, PACKED.WordCount,
                                          PACKED.IndexCount, PACKED.Strings.Size>;

consteval NODE_TABLE_TYPE Shrink(const PACKING &Packing) {
  NODE_TABLE_TYPE Table{};
  for (UINTN Index = 0; Index < Packing.RuleCount; Index++) {
    Table.Rules[Index] = Packing.Rules[Index];
  }
  for (UINTN Index = 0; Index < Packing.FieldCount; Index++) {
    Table.Fields[Index] = Packing.Fields[Index];
  }
  for (UINTN Index = 0; Index < KEYWORD_SET_COUNT; Index++) {
    Table.Sets[Index] = Packing.Sets[Index];
  }
  for (UINTN Index = 0; Index < Packing.WordCount; Index++) {
    Table.Words[Index] = Packing.Words[Index];
    Table.WordValues[Index] = Packing.WordValues[Index];
  }
  for (UINTN Index = 0; Index < INDEX_TYPES; Index++) {
    Table.TypeFirst[Index] = Packing.TypeFirst[Index];
    Table.TypeSlots[Index] = Packing.TypeSlots[Index];
  }
  for (UINTN Index = 0; Index < Packing.IndexCount; Index++) {
    Table.Index[Index] = Packing.Index[Index];
  }
  Table.Strings = FreezePool<PACKED.Strings.Size>(Packing.Strings);
  return Table;
}

constexpr NODE_TABLE_TYPE NODE_TEXT_TABLE = Shrink(PACKED);

static_assert(sizeof(POOL_STRING) == 2 && sizeof(PACKED_NODE_FIELD) == 4 &&
              sizeof(PACKED_NODE_RULE) == 6 && sizeof(PACKED_KEYWORD_SET) == 6 &&
              alignof(NODE_TABLE_TYPE) == 1,
              "the packed forms have no padding");
static_assert(sizeof(NODE_TABLE_TYPE) ==
                  sizeof(NODE_TEXT_TABLE.Rules) + sizeof(NODE_TEXT_TABLE.Fields) +
                      sizeof(NODE_TEXT_TABLE.Sets) + sizeof(NODE_TEXT_TABLE.Words) +
                      sizeof(NODE_TEXT_TABLE.WordValues) + sizeof(NODE_TEXT_TABLE.TypeFirst) +
                      sizeof(NODE_TEXT_TABLE.TypeSlots) + sizeof(NODE_TEXT_TABLE.Index) +
                      sizeof(NODE_TEXT_TABLE.Strings),
              "the packed table has no padding");

// The keys of a selector's variants, in the order of their rows: what the
// image carries of NODE_TEXT_VARIANTS besides the rows.
template <typename KEY, UINTN N>
struct KEY_LIST {
  KEY Keys[N];
};

consteval UINTN VariantCount(NODE_SELECT Of) {
  UINTN Count = 0;
  for (const NODE_TEXT_VARIANT &Variant : NODE_TEXT_VARIANTS) {
    Count += Variant.Of == Of ? 1 : 0;
  }
  return Count;
}

template <typename KEY, NODE_SELECT OF>
consteval KEY_LIST<KEY, VariantCount(OF)> KeysOf() {
  KEY_LIST<KEY, VariantCount(OF)> List{};
  UINTN Count = 0;
  for (const NODE_TEXT_VARIANT &Variant : NODE_TEXT_VARIANTS) {
    if (Variant.Of == OF) {
      List.Keys[Count++] = static_cast<KEY>(Variant.Key);
    }
  }
  return List;
}

template <NODE_SELECT OF>
consteval KEY_LIST<EFI_GUID, VariantCount(OF)> GuidsOf() {
  KEY_LIST<EFI_GUID, VariantCount(OF)> List{};
  UINTN Count = 0;
  for (const NODE_TEXT_VARIANT &Variant : NODE_TEXT_VARIANTS) {
    if (Variant.Of == OF) {
      List.Keys[Count++] = Variant.Guid;
    }
  }
  return List;
}

template <typename KEY, NODE_SELECT OF>
consteval bool KeysFit() {
  for (const NODE_TEXT_VARIANT &Variant : NODE_TEXT_VARIANTS) {
    if (Variant.Of == OF && static_cast<UINT32>(static_cast<KEY>(Variant.Key)) != Variant.Key) {
      return false;
    }
  }
  return true;
}

constexpr auto ACPI_HID_KEYS = KeysOf<UINT32, NODE_SELECT::AcpiHid>();
constexpr auto USB_CLASS_KEYS = KeysOf<UINT16, NODE_SELECT::UsbClass>();
constexpr auto RAM_DISK_GUIDS = GuidsOf<NODE_SELECT::RamDisk>();
static_assert(KeysFit<UINT16, NODE_SELECT::UsbClass>(), "a USB class key does not fit 16 bits");

// The packed table says what the readable one says: each row's name,
// minimum, selector and fields, each kind's place in the index and nothing
// else there, each variant group where the selectors look for it, and each
// keyword set.

consteval bool SameText(POOL_STRING String, const char *Text, bool Paren) {
  return NODE_TEXT_TABLE.Strings.Holds(String, Text, Paren ? '(' : '\0');
}

consteval bool SameRule(const PACKED_NODE_RULE &Packed, const NODE_TEXT_RULE &Rule) {
  if (!SameText(Packed.Name, Rule.Name, true) || Packed.MinLength != Rule.MinLength ||
      Packed.Select != static_cast<UINT8>(Rule.Select)) {
    return false;
  }
  for (UINTN Index = 0; Index < MAX_NODE_FIELDS; Index++) {
    const NODE_TEXT_FIELD &Field = Rule.Fields[Index];
    if (Index >= Packed.FieldCount) {
      if (Field.Kind != FIELD_KIND::None) {
        return false;
      }
      continue;
    }
    const PACKED_NODE_FIELD &Stored = NODE_TEXT_TABLE.Fields[Packed.FirstField + Index];
    if (Stored.Offset != Field.Offset || Stored.Kind != Field.Kind || Stored.Size != Field.Size ||
        Stored.Arg != Field.Arg || Stored.Stride() != Field.Stride) {
      return false;
    }
  }
  return Packed.FirstField + Packed.FieldCount <= PACKED.FieldCount;
}

// The row of a node kind, or NO_RULE: at build time for the checks below,
// at run time for every node.
constexpr UINTN RuleRow(UINT8 Type, UINT8 SubType) {
  if (Type >= INDEX_TYPES || SubType >= NODE_TEXT_TABLE.TypeSlots[Type]) {
    return NO_RULE;
  }
  return NODE_TEXT_TABLE.Index[NODE_TEXT_TABLE.TypeFirst[Type] + SubType];
}

consteval bool SameKeywords(UINTN Set) {
  const KEYWORD_SET &Keywords = KEYWORD_SETS[Set];
  const PACKED_KEYWORD_SET &Packed = NODE_TEXT_TABLE.Sets[Set];
  UINT64 Mask = Packed.Mask == 0 ? ~UINT64{0} : Packed.Mask;
  if (Packed.Shift != Keywords.Shift || Mask != Keywords.Mask || Packed.WordCount != Keywords.Count ||
      (Packed.Decimal != 0) != Keywords.Decimal || !SameText(Packed.Otherwise, Keywords.Otherwise, false) ||
      Packed.FirstWord + Packed.WordCount > PACKED.WordCount) {
    return false;
  }
  for (UINTN Index = 0; Index < Keywords.Count; Index++) {
    if (NODE_TEXT_TABLE.WordValues[Packed.FirstWord + Index] != Keywords.Words[Index].Value ||
        !SameText(NODE_TEXT_TABLE.Words[Packed.FirstWord + Index], Keywords.Words[Index].Word, false)) {
      return false;
    }
  }
  return true;
}

consteval bool PackedTableSaysTheSame() {
  for (UINTN Row = 0; Row < ALL_RULES.Count; Row++) {
    if (!SameRule(NODE_TEXT_TABLE.Rules[Row], ALL_RULES.Rules[Row])) {
      return false;
    }
  }
  UINTN Indexed = 0;
  for (UINTN Slot = 0; Slot < PACKED.IndexCount; Slot++) {
    Indexed += NODE_TEXT_TABLE.Index[Slot] != NO_RULE ? 1 : 0;
  }
  if (Indexed != MAIN_RULES) {
    return false;
  }
  for (UINTN Row = 0; Row < MAIN_RULES; Row++) {
    if (RuleRow(NODE_TEXT_RULES[Row].Type, NODE_TEXT_RULES[Row].SubType) != Row) {
      return false;
    }
  }
  for (UINTN Set = 0; Set < KEYWORD_SET_COUNT; Set++) {
    if (!SameKeywords(Set)) {
      return false;
    }
  }
  // Each variant where its selector looks for it: its group's start, then
  // its place in the group.
  for (UINTN Index = 0; Index < VARIANTS; Index++) {
    const NODE_TEXT_VARIANT &Variant = NODE_TEXT_VARIANTS[Index];
    UINTN Place = 0;
    for (UINTN Earlier = 0; Earlier < Index; Earlier++) {
      Place += NODE_TEXT_VARIANTS[Earlier].Of == Variant.Of ? 1 : 0;
    }
    if (!SameRule(NODE_TEXT_TABLE.Rules[ALL_RULES.GroupStart[static_cast<UINTN>(Variant.Of)] + Place],
                  Variant.Rule)) {
      return false;
    }
  }
  return true;
}

static_assert(PackedTableSaysTheSame(), "the packed node table differs from its rows");

// Run time: the packed table alone.

// The row of a selector's first variant, fixed at build time.
consteval UINTN FirstVariant(NODE_SELECT Of) { return ALL_RULES.GroupStart[static_cast<UINTN>(Of)]; }

// The variant of key Key among those whose keys are Keys, the first of them
// at row First; Row when none has that key or the node is too short for it.
template <typename KEY, UINTN N>
UINTN FindKeyed(const KEY_LIST<KEY, N> &Keys, UINTN First, UINT32 Key, UINTN Row, UINTN Length) {
  for (UINTN Index = 0; Index < N; Index++) {
    if (Keys.Keys[Index] == Key) {
      UINTN Variant = First + Index;
      return Length >= NODE_TEXT_TABLE.Rules[Variant].MinLength ? Variant : Row;
    }
  }
  return Row;
}

// _HIDSTR, _UIDSTR and _CIDSTR each end with a NUL inside the node.
UINTN SelectAcpiEx(UINTN Row, const UINT8 *Node, UINTN Length) {
  UINTN Units[3];
  UINTN Position = 16;
  for (UINTN &Count : Units) {
    UINTN Start = Position;
    while (Position < Length && Node[Position] != 0) {
      Position++;
    }
    if (Position == Length) {
      return NO_RULE;
    }
    Count = Position - Start;
    Position++;
  }
  return Units[0] == 0 && Units[2] == 0 && Units[1] != 0 ? FirstVariant(NODE_SELECT::AcpiEx) : Row;
}

UINTN SelectRamDisk(UINTN Row, const UINT8 *Node, UINTN Length) {
  for (UINTN Index = 0; Index < sizeof(RAM_DISK_GUIDS.Keys) / sizeof(EFI_GUID); Index++) {
    if (CompareMem(Node + 20, &RAM_DISK_GUIDS.Keys[Index], sizeof(EFI_GUID)) == 0) {
      UINTN Variant = FirstVariant(NODE_SELECT::RamDisk) + Index;
      return Length >= NODE_TEXT_TABLE.Rules[Variant].MinLength ? Variant : Row;
    }
  }
  return Row;
}

// The row, or the variant, a node of Row's kind is written by; NO_RULE
// for the generic form. Node is at least the row's MinLength long.
UINTN SelectVariant(UINTN Row, const UINT8 *Node, UINTN Length) {
  switch (static_cast<NODE_SELECT>(NODE_TEXT_TABLE.Rules[Row].Select)) {
    case NODE_SELECT::None:
      break;
    case NODE_SELECT::AcpiHid:
      return FindKeyed(ACPI_HID_KEYS, FirstVariant(NODE_SELECT::AcpiHid), ReadUnaligned32(Node + 4),
                       Row, Length);
    case NODE_SELECT::AcpiEx:
      return SelectAcpiEx(Row, Node, Length);
    case NODE_SELECT::Mac:
      return Node[36] <= 1 ? Row : FirstVariant(NODE_SELECT::Mac);
    case NODE_SELECT::Ipv4: {
      UINTN Gateway = FirstVariant(NODE_SELECT::Ipv4);
      return Length >= NODE_TEXT_TABLE.Rules[Gateway].MinLength ? Gateway : Row;
    }
    case NODE_SELECT::Uart:
      return Node[17] <= 5 && Node[18] <= 3 ? Row : FirstVariant(NODE_SELECT::Uart);
    case NODE_SELECT::UsbClass: {
      UINT32 Key = Node[8];
      if (Key == 0xFE) {
        Key |= UINT32{Node[9]} << 8;
      }
      return FindKeyed(USB_CLASS_KEYS, FirstVariant(NODE_SELECT::UsbClass), Key, Row, Length);
    }
    case NODE_SELECT::Dns:
      return Node[4] == 0 ? Row : FirstVariant(NODE_SELECT::Dns);
    case NODE_SELECT::RestService: {
      UINTN Vendor = FirstVariant(NODE_SELECT::RestService);
      return Node[4] == 0xFF && Length >= NODE_TEXT_TABLE.Rules[Vendor].MinLength ? Vendor : Row;
    }
    case NODE_SELECT::NvmeOf:
      return Node[4] == 3 ? FirstVariant(NODE_SELECT::NvmeOf) : Row;
    case NODE_SELECT::HardDrive: {
      UINTN Signature = Node[41] == 1 ? SIGNATURE_MBR : Node[41] == 2 ? SIGNATURE_GUID : SIGNATURE_OTHER;
      UINTN WholeDisk = ReadUnaligned32(Node + 4) == 0 ? 1 : 0;
      return FirstVariant(NODE_SELECT::HardDrive) + WholeDisk * SIGNATURE_KINDS + Signature;
    }
    case NODE_SELECT::RamDisk:
      return SelectRamDisk(Row, Node, Length);
  }
  return Row;
}

}  // namespace

const PACKED_NODE_RULE *SelectNodeTextRule(const UINT8 *Node, UINTN Length) {
  UINTN Row = RuleRow(Node[0], Node[1]);
  if (Row == NO_RULE || Length < NODE_TEXT_TABLE.Rules[Row].MinLength) {
    return nullptr;
  }
  Row = SelectVariant(Row, Node, Length);
  if (Row == NO_RULE || Length < NODE_TEXT_TABLE.Rules[Row].MinLength) {
    return nullptr;
  }
  return &NODE_TEXT_TABLE.Rules[Row];
}

const PACKED_NODE_FIELD *NodeTextFields(const PACKED_NODE_RULE &Rule) {
  return &NODE_TEXT_TABLE.Fields[Rule.FirstField];
}

const CHAR8 *NodeTextChars(POOL_STRING String) { return NODE_TEXT_TABLE.Strings.Chars(String); }

bool FindKeyword(UINT8 Set, UINT64 Value, POOL_STRING *Word, UINT64 *Shown, bool *Decimal) {
  *Shown = Value;
  *Decimal = false;
  if (Set >= KEYWORD_SET_COUNT) {
    return false;
  }
  const PACKED_KEYWORD_SET &Keywords = NODE_TEXT_TABLE.Sets[Set];
  *Shown = Value >> Keywords.Shift;
  if (Keywords.Mask != 0) {
    *Shown &= Keywords.Mask;
  }
  *Decimal = Keywords.Decimal;
  for (UINTN Index = Keywords.FirstWord; Index < UINTN{Keywords.FirstWord} + Keywords.WordCount; Index++) {
    if (NODE_TEXT_TABLE.WordValues[Index] == *Shown) {
      *Word = NODE_TEXT_TABLE.Words[Index];
      return true;
    }
  }
  *Word = Keywords.Otherwise;
  return Keywords.Otherwise.Length() != 0;
}
