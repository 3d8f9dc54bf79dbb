// The device-path converter on its own: node bytes in, text out. The bytes
// always sit at the very end of a heap block of exactly their size, so that
// AddressSanitizer reports any read past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devicepath/DevicePathText.h"
#include "tests/host/DevicePathTextKinds.h"

namespace {

using BYTES = std::vector<UINT8>;

// Node bytes

BYTES Cat(std::initializer_list<BYTES> Parts) {
  // Joins the parts in order, with nothing between them. The other helpers build on it, so a
  // node's layout reads as a list of its fields.
  BYTES All;
  for (const BYTES &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}

// Low byte first, as the nodes store their integers: Le(0x1234, 2) is 34 12. Size must be at most
// 8, because shifting a 64-bit value by 64 or more is undefined.
BYTES Le(UINT64 Value, UINTN Size) {
  BYTES Bytes;
  for (UINTN Index = 0; Index < Size; Index++) {
    Bytes.push_back(static_cast<UINT8>(Value >> (8 * Index)));
  }
  return Bytes;
}
// The braces make a list of one byte: U8(3) is the byte 03, not three zeros.
BYTES U8(UINT8 Value) { return {Value}; }
BYTES U16(UINT16 Value) { return Le(Value, 2); }
BYTES U32(UINT32 Value) { return Le(Value, 4); }
BYTES U64(UINT64 Value) { return Le(Value, 8); }
// Parentheses, unlike the braces in U8, choose the constructor that takes a count and a value.
BYTES Zeros(UINTN Count) { return BYTES(Count, 0); }

// "9FC4A858-5397-4033-8C61-10DB1B7C5B54" as an EFI_GUID is stored.
BYTES Guid(const char *Text) {
  // The %x conversions write unsigned int, so even the single bytes of Data4 are read into that
  // type and narrowed afterwards.
  unsigned int Data1 = 0, Data2 = 0, Data3 = 0, Data4[8] = {};
  int Got = std::sscanf(Text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &Data1, &Data2, &Data3,
                        &Data4[0], &Data4[1], &Data4[2], &Data4[3], &Data4[4], &Data4[5],
                        &Data4[6], &Data4[7]);
  // All eleven fields must be read. A mistyped GUID in a case then fails here, with its text, and
  // not later as a puzzling difference in the output.
  EXPECT_EQ(Got, 11) << Text;
  // The first three fields are stored low byte first and the last eight bytes as written. So
  // 9FC4A858-5397-4033-8C61-... becomes 58 A8 C4 9F 97 53 33 40 8C 61 and so on, the same bytes
  // that GPT_HD spells out.
  BYTES Bytes = Cat({U32(Data1), U16(static_cast<UINT16>(Data2)), U16(static_cast<UINT16>(Data3))});
  for (unsigned int Byte : Data4) {
    Bytes.push_back(static_cast<UINT8>(Byte));
  }
  return Bytes;
}

// ASCII bytes with their NUL, or without.
BYTES Ascii(const char *Text) { return BYTES(Text, Text + std::strlen(Text) + 1); }
// For strings that end with their node and not with a NUL. Ascii("") by contrast is one zero byte,
// an empty string that is still present, which the AcpiEx cases need.
BYTES Chars(const char *Text) { return BYTES(Text, Text + std::strlen(Text)); }

// Each unit goes in low byte first. The copy stops at the first NUL in Text, so a node with more
// text after a NUL has to be joined from two calls, as in the case "File path stops at its NUL".
BYTES Utf16(const char16_t *Text, bool WithNul = true) {
  BYTES Bytes;
  for (; *Text != u'\0'; Text++) {
    Bytes.push_back(static_cast<UINT8>(*Text));
    Bytes.push_back(static_cast<UINT8>(*Text >> 8));
  }
  if (WithNul) {
    Bytes.insert(Bytes.end(), {0, 0});
  }
  return Bytes;
}

// Length counts the four header bytes too, so a payload of two bytes gives 06 00. The field has 16
// bits: a payload over 65531 bytes would wrap around in the cast and give a node with a wrong
// Length.
BYTES Node(UINT8 Type, UINT8 SubType, const BYTES &Payload) {
  return Cat({{Type, SubType}, U16(static_cast<UINT16>(Payload.size() + 4)), Payload});
}

// Ends the whole path. Subtype 0xFF sets it apart from END_INSTANCE, after which the walk goes on.
const BYTES END = {0x7F, 0xFF, 0x04, 0x00};
const BYTES END_INSTANCE = {0x7F, 0x01, 0x04, 0x00};

// Adds the closing end node, so the argument must not bring its own. Cases about a missing or
// damaged end use Cat instead, which adds nothing.
BYTES PathOf(std::initializer_list<BYTES> Nodes) {
  BYTES Path = Cat(Nodes);
  Path.insert(Path.end(), END.begin(), END.end());
  return Path;
}

// The low half of Hid is the vendor and the high half the product: 0x0A0341D0 is stored as D0 41
// 03 0A and stands for PNP0A03, which the converter writes as PciRoot.
BYTES Acpi(UINT32 Hid, UINT32 Uid) { return Node(0x02, 0x01, Cat({U32(Hid), U32(Uid)})); }

// Its sixteen bytes are all different, so a field written in the wrong byte order, or from the
// wrong offset, changes the text.
const char *const G1 = "11223344-5566-7788-99AA-BBCCDDEEFF00";

// Composing

// The text as ASCII; any other unit reads \u{XXXX}.
std::string Readable(const CHAR16 *Text, UINTN Units) {
  std::string Result;
  for (UINTN Index = 0; Index < Units; Index++) {
    if (Text[Index] >= 0x20 && Text[Index] < 0x7F) {
      Result += static_cast<char>(Text[Index]);
    } else {
      char Escape[16];
      std::snprintf(Escape, sizeof(Escape), "\\u{%04X}", static_cast<unsigned>(Text[Index]));
      Result += Escape;
    }
  }
  return Result;
}

// Measures, then writes into a buffer of exactly the size measured.
std::string TextOf(const BYTES &Bytes) {
  // A vector may own more memory than its size, which would hide a read past the end. This block
  // is exactly as large as the input.
  std::unique_ptr<UINT8[]> Copy(new UINT8[Bytes.size()]);
  std::memcpy(Copy.get(), Bytes.data(), Bytes.size());
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Copy.get());

  // With no buffer the converter only counts: it returns the length of the whole text, without the
  // NUL.
  UINTN Needed = ComposeDevicePathText(Path, nullptr, 0);
  std::unique_ptr<CHAR16[]> Text(new CHAR16[Needed + 1]);
  // The extra unit is for the NUL. Measuring and writing must agree, or a caller that allocates by
  // the first result would get a cut text or a wrong length.
  UINTN Written = ComposeDevicePathText(Path, Text.get(), Needed + 1);
  EXPECT_EQ(Written, Needed);
  EXPECT_EQ(Text[Needed], u'\0');
  // A NUL within the counted length would make readers that stop at the first NUL see a shorter
  // text than the one reported.
  for (UINTN Index = 0; Index < Needed; Index++) {
    EXPECT_NE(Text[Index], u'\0') << "NUL inside the text at " << Index;
  }
  return Readable(Text.get(), Needed);
}

// Expected is a bare pointer, so the text behind it must live until ExpectTexts has returned.
// Literals do; a string built for one case must be a temporary of the same full expression as the
// call.
struct TEXT_CASE {
  const char *Name;
  BYTES Bytes;
  const char *Expected;
};

// Goes on after a failed case, so one run shows every text that differs, each with its case name
// from the trace.
void ExpectTexts(const std::vector<TEXT_CASE> &Cases) {
  for (const TEXT_CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(TextOf(Case.Bytes), Case.Expected);
  }
}

// Vendor, product and the last byte are fixed, and only the class and subclass vary, since those
// two choose the name. Class 0xFE shows both: subclass 1 gives UsbDeviceFirmwareUpdate, subclass 4
// falls back to UsbClass with all five values.
BYTES UsbClassNode(UINT8 Class, UINT8 SubClass) {
  return Node(0x03, 0x0F, Cat({U16(0x1234), U16(0x5678), U8(Class), U8(SubClass), U8(0x2)}));
}

// The converter has no form of its own for this GUID, so all that follows it comes out as hex in
// stored order. Address 0x31000004CF13F6BD therefore reads BDF613CF04000031 in the expected text,
// after the eight zeros of Reserved.
BYTES SasNode(UINT64 Address, UINT64 Lun, UINT8 Info, UINT8 Bay, UINT16 Rtp, UINT32 Reserved) {
  return Node(0x03, 0x0A, Cat({Guid("D487DDB4-008B-11D9-AFDC-001083FFCA4D"), U32(Reserved),
                               U64(Address), U64(Lun), {Info, Bay}, U16(Rtp)}));
}

// Address bytes 01..08, LUN zero, then the topology bytes and RTP.
BYTES SasExNode(UINT8 Info, UINT8 Bay, UINT16 Rtp) {
  // The address is given as bytes, not through U64, because the text shows it in stored order.
  // Info packs several fields: 0x51 is topology kind 1 in the low four bits, SATA and internal in
  // bits 4 and 5, and Expanded in the top two. With kind 2 the drive bay is written one higher
  // than stored, so Bay 4 reads 0x5.
  return Node(0x03, 0x16, Cat({{1, 2, 3, 4, 5, 6, 7, 8}, Zeros(8), {Info, Bay}, U16(Rtp)}));
}

BYTES HardDrive(UINT32 Partition, UINT64 Start, UINT64 Size, const BYTES &Signature, UINT8 Format,
                UINT8 SignatureType) {
  // The signature field is always 16 bytes, so the four bytes of an MBR signature, or none at all,
  // are filled up with zeros. The payload is then 4 + 8 + 8 + 16 + 2 = 38 bytes and Length 42, or
  // 0x2A, as in GPT_HD.
  BYTES Padded = Signature;
  Padded.resize(16, 0);
  return Node(0x04, 0x01,
              Cat({U32(Partition), U64(Start), U64(Size), Padded, {Format, SignatureType}}));
}

// The node stores the GUID before the instance, while the RamDisk text puts the GUID last. The two
// addresses are fixed, since the type GUID alone decides between RamDisk and the four named forms.
BYTES RamDisk(const char *TypeGuid, UINT16 Instance) {
  return Node(0x04, 0x09, Cat({U64(0x10000000), U64(0x1FFFFFFF), Guid(TypeGuid), U16(Instance)}));
}

// Spelled out byte by byte, so that it doesn't depend on HardDrive, Guid or Le being right. The
// start 0x800 is stored as 00 08 and zeros, the size 0x14000 as 00 40 01 and zeros.
const BYTES GPT_HD = {0x04, 0x01, 0x2A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x58, 0xA8, 0xC4, 0x9F, 0x97, 0x53, 0x33, 0x40, 0x8C,
                      0x61, 0x10, 0xDB, 0x1B, 0x7C, 0x5B, 0x54, 0x02, 0x02};
// The four signature bytes are read as one integer, low byte first, so 04 13 05 DA is written
// 0xDA051304.
const BYTES MBR_HD = HardDrive(1, 0x800, 0x2000, {0x04, 0x13, 0x05, 0xDA}, 0x01, 0x01);
const BYTES PCI_ROOT = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00};
// The first four payload bytes are reserved and not written. Then come the baud rate in eight
// bytes (0x1C200 is 115200), 8 data bits, and 1 for parity and for stop bits, written N and 1.
const BYTES UART_115200 = {0x03, 0x0E, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2,
                           0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01};
const BYTES LOCAL_V6 = {0x20, 0x01, 0x48, 0x98, 0x00, 0x0A, 0x10, 0x05,
                        0x95, 0xA6, 0xEE, 0x6C, 0xBE, 0xD3, 0x48, 0x59};
// 2 + 13 + 1 = 16 bytes. The text writes all eight groups in full and shortens no run of zeros, so
// this reads FE80, six groups of 0000 and 0001.
const BYTES REMOTE_V6 = Cat({{0xFE, 0x80}, Zeros(13), {0x01}});

// One case per node kind and variant; each path is the node and an end node.
std::vector<TEXT_CASE> NodeCases() {
  // Three tests read this list, and two of them look only at the first node: its type and subtype
  // count as covered, and its Length says how far to cut it. So the node under test must come
  // first in its path, with no PciRoot before it. The texts often differ from the stored order: a
  // Pci node holding 02 1F has the function first and reads Pci(0x1F,0x2), and IPv4 stores the
  // local address first but writes the remote one first.
  return {
      // Hardware
      {"Pci stores the function first", PathOf({Node(0x01, 0x01, {0x02, 0x1F})}), "Pci(0x1F,0x2)"},
      {"PcCard", PathOf({Node(0x01, 0x02, {0x03})}), "PcCard(0x3)"},
      {"MemoryMapped",
       PathOf({Node(0x01, 0x03, Cat({U32(0xB), U64(0xFFD40000), U64(0xFFD6FFFF)}))}),
       "MemoryMapped(0xB,0xFFD40000,0xFFD6FFFF)"},
      {"VenHw with data",
       PathOf({{0x01, 0x04, 0x16, 0x00, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88,
                0x77, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0xAB, 0xCD}}),
       "VenHw(11223344-5566-7788-99AA-BBCCDDEEFF00,ABCD)"},
      {"VenHw without data", PathOf({Node(0x01, 0x04, Guid(G1))}),
       "VenHw(11223344-5566-7788-99AA-BBCCDDEEFF00)"},
      {"VenHw with zero bytes of data",
       PathOf({Node(0x01, 0x04, Cat({Guid(G1), {0x00, 0x90, 0xDC, 0xFE}, Zeros(4)}))}),
       "VenHw(11223344-5566-7788-99AA-BBCCDDEEFF00,0090DCFE00000000)"},
      {"Ctrl", PathOf({Node(0x01, 0x05, U32(1))}), "Ctrl(0x1)"},
      {"BMC address at an odd offset", PathOf({Node(0x01, 0x06, Cat({U8(1), U64(0xF0000001)}))}),
       "BMC(0x1,0xF0000001)"},
      {"HardwarePath", PathOf({Node(0x01, 0x07, {0xAA})}), "HardwarePath(7,AA)"},

      // ACPI
      {"PciRoot", PathOf({PCI_ROOT}), "PciRoot(0x0)"},
      {"PciRoot UID 1", PathOf({Acpi(0x0A0341D0, 1)}), "PciRoot(0x1)"},
      {"PcieRoot", PathOf({Acpi(0x0A0841D0, 2)}), "PcieRoot(0x2)"},
      {"Floppy", PathOf({Acpi(0x060441D0, 0)}), "Floppy(0x0)"},
      {"Keyboard", PathOf({Acpi(0x030141D0, 0)}), "Keyboard(0x0)"},
      {"Serial", PathOf({Acpi(0x050141D0, 1)}), "Serial(0x1)"},
      {"ParallelPort", PathOf({Acpi(0x040141D0, 0)}), "ParallelPort(0x0)"},
      {"Acpi of another PNP id",
       PathOf({{0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00}}),
       "Acpi(PNP0303,0x0)"},
      {"Acpi of another vendor", PathOf({Acpi(0x000222F0, 0x10)}), "Acpi(0x000222F0,0x10)"},
      {"Acpi of HID zero", PathOf({Acpi(0, 0)}), "Acpi(0x00000000,0x0)"},
      {"Acpi of HID all ones", PathOf({Acpi(0xFFFFFFFF, 0)}), "Acpi(0xFFFFFFFF,0x0)"},
      {"AcpiExp",
       PathOf({{0x02, 0x02, 0x16, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x42, 0x43, 0x00, 0x00}}),
       "AcpiExp(PNP0A03,0,ABC)"},
      {"AcpiEx writes CIDSTR before UIDSTR",
       PathOf({Node(0x02, 0x02, Cat({U32(0x0A0341D0), U32(1), U32(0x0A0841D0), Ascii("HIDS"),
                                     Ascii("UIDS"), Ascii("CIDS")}))}),
       "AcpiEx(PNP0A03,PNP0A08,0x1,HIDS,CIDS,UIDS)"},
      {"AcpiEx with empty strings",
       PathOf({Node(0x02, 0x02, Cat({U32(0x0A0341D0), U32(0), U32(0), Zeros(3)}))}),
       "AcpiEx(PNP0A03,0,0x0,,,)"},
      {"AcpiEx with UIDSTR and CIDSTR",
       PathOf({Node(0x02, 0x02, Cat({U32(0x0A0341D0), U32(0), U32(0), Ascii(""), Ascii("U"),
                                     Ascii("C")}))}),
       "AcpiEx(PNP0A03,0,0x0,,C,U)"},
      {"AcpiEx of another vendor keeps the EISA letters",
       PathOf({Node(0x02, 0x02, Cat({U32(0x000222F0), U32(0), U32(0x000222F0), Zeros(3)}))}),
       "AcpiEx(HWP0002,HWP0002,0x0,,,)"},
      {"AcpiAdr", PathOf({Node(0x02, 0x03, U32(0x80010100))}), "AcpiAdr(0x80010100)"},
      {"AcpiAdr with several addresses",
       PathOf({Node(0x02, 0x03, Cat({U32(1), U32(2), U32(0x80000003)}))}),
       "AcpiAdr(0x1,0x2,0x80000003)"},
      {"AcpiAdr ignores a partial address",
       PathOf({Node(0x02, 0x03, Cat({U32(1), {0xAA, 0xBB}}))}), "AcpiAdr(0x1)"},
      {"NvdimmAcpiAdr", PathOf({Node(0x02, 0x04, U32(0x10))}), "NvdimmAcpiAdr(0x10)"},
      {"AcpiPath", PathOf({Node(0x02, 0x05, {0x01, 0x02})}), "AcpiPath(5,0102)"},

      // Messaging
      {"Ata keywords", PathOf({Node(0x03, 0x01, Cat({{0x00, 0x01}, U16(0)}))}),
       "Ata(Primary,Slave,0x0)"},
      {"Ata secondary master", PathOf({Node(0x03, 0x01, Cat({{0x01, 0x00}, U16(3)}))}),
       "Ata(Secondary,Master,0x3)"},
      {"Ata values without keywords", PathOf({Node(0x03, 0x01, Cat({{0x02, 0x03}, U16(0)}))}),
       "Ata(0x2,0x3,0x0)"},
      {"Scsi", PathOf({Node(0x03, 0x02, Cat({U16(1), U16(0)}))}), "Scsi(0x1,0x0)"},
      {"Fibre", PathOf({Node(0x03, 0x03, Cat({U32(0), U64(0x1122334455667788), U64(1)}))}),
       "Fibre(0x1122334455667788,0x1)"},
      {"I1394", PathOf({Node(0x03, 0x04, Cat({U32(0), U64(0x0123456789ABCDEF)}))}),
       "I1394(0123456789ABCDEF)"},
      {"USB", PathOf({Node(0x03, 0x05, {0x01, 0x00})}), "USB(0x1,0x0)"},
      {"I2O", PathOf({Node(0x03, 0x06, U32(0x12))}), "I2O(0x12)"},
      {"Infiniband",
       PathOf({Node(0x03, 0x09, Cat({U32(1), Guid(G1), U64(2), U64(3), U64(4)}))}),
       "Infiniband(0x1,11223344-5566-7788-99AA-BBCCDDEEFF00,0x2,0x3,0x4)"},
      {"VenMsg", PathOf({Node(0x03, 0x0A, Cat({Guid(G1), {0x01, 0x02}}))}),
       "VenMsg(11223344-5566-7788-99AA-BBCCDDEEFF00,0102)"},
      {"VenMsg of the PC-ANSI GUID",
       PathOf({Node(0x03, 0x0A, Guid("E0C14753-F9BE-11D2-9A0C-0090273FC14D"))}),
       "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
      {"VenMsg of the VT-100 GUID",
       PathOf({Node(0x03, 0x0A, Guid("DFA66065-B419-11D3-9A2D-0090273FC14D"))}),
       "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)"},
      {"VenMsg of the VT-100+ GUID",
       PathOf({Node(0x03, 0x0A, Guid("7BAEC70B-57E0-4C76-8E87-2F9E28088343"))}),
       "VenMsg(7BAEC70B-57E0-4C76-8E87-2F9E28088343)"},
      {"VenMsg of the VT-UTF8 GUID",
       PathOf({Node(0x03, 0x0A, Guid("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"))}),
       "VenMsg(AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88)"},
      {"VenMsg of the debug-port GUID",
       PathOf({Node(0x03, 0x0A, Guid("EBA4E8D2-3858-41EC-A281-2647BA9660D0"))}),
       "VenMsg(EBA4E8D2-3858-41EC-A281-2647BA9660D0)"},
      {"VenMsg of the PC-ANSI GUID with extra data",
       PathOf({Node(0x03, 0x0A, Cat({Guid("E0C14753-F9BE-11D2-9A0C-0090273FC14D"), {0xAA}}))}),
       "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D,AA)"},
      {"VenMsg of the UART flow-control GUID",
       PathOf({Node(0x03, 0x0A, Cat({Guid("37499A9D-542F-4C89-A026-35DA142094E4"), U32(1)}))}),
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01000000)"},
      {"VenMsg of the SAS GUID", PathOf({SasNode(0x31000004CF13F6BD, 0, 0x00, 0x00, 0, 0)}),
       "VenMsg(D487DDB4-008B-11D9-AFDC-001083FFCA4D,00000000BDF613CF0400003100000000000000000000"
       "0000)"},
      {"MAC", PathOf({Node(0x03, 0x0B, Cat({{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, Zeros(26), U8(1)}))}),
       "MAC(525400123456,0x1)"},
      {"MAC of another interface type writes all 32 bytes",
       PathOf({Node(0x03, 0x0B, Cat({{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, Zeros(26), U8(6)}))}),
       "MAC(0102030405060000000000000000000000000000000000000000000000000000,0x6)"},
      {"IPv4 writes the remote address first",
       PathOf({{0x03, 0x0C, 0x1B, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0x64, 0x00, 0x00,
                0xBC, 0x0C, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}),
       "IPv4(192.168.0.100,TCP,Static,192.168.0.1,0.0.0.0,0.0.0.0)"},
      {"IPv4 with gateway and mask",
       PathOf({Node(0x03, 0x0C, Cat({{10, 0, 0, 5}, {10, 0, 0, 1}, U16(68), U16(67), U16(17), U8(0),
                                     {10, 0, 0, 254}, {255, 255, 255, 0}}))}),
       "IPv4(10.0.0.1,UDP,DHCP,10.0.0.5,10.0.0.254,255.255.255.0)"},
      {"IPv4 values without keywords",
       PathOf({Node(0x03, 0x0C, Cat({Zeros(12), U16(0), U8(2), Zeros(8)}))}),
       "IPv4(0.0.0.0,0x0,Static,0.0.0.0,0.0.0.0,0.0.0.0)"},
      // Older UEFI versions laid the node out in 19 bytes, without gateway
      // and mask; a node between the two layouts is written as the short one.
      {"IPv4 of the old 19-byte layout",
       PathOf({Node(0x03, 0x0C, Cat({{192, 168, 0, 1}, {192, 168, 0, 100}, U16(0), U16(3260), U16(6),
                                     U8(1)}))}),
       "IPv4(192.168.0.100,TCP,Static,192.168.0.1)"},
      {"IPv4 of 19 bytes before another node",
       PathOf({Node(0x03, 0x0C, Cat({{10, 0, 0, 5}, {10, 0, 0, 1}, U16(68), U16(67), U16(17), U8(0)})),
               Node(0x03, 0x18, Chars("x"))}),
       "IPv4(10.0.0.1,UDP,DHCP,10.0.0.5)/Uri(x)"},
      {"IPv4 of 26 bytes, a mask one byte short",
       PathOf({Node(0x03, 0x0C, Cat({{10, 0, 0, 5}, {10, 0, 0, 1}, U16(68), U16(67), U16(17), U8(0),
                                     {10, 0, 0, 254}, {255, 255, 255}}))}),
       "IPv4(10.0.0.1,UDP,DHCP,10.0.0.5)"},
      {"IPv4 longer than 27 bytes keeps gateway and mask",
       PathOf({Node(0x03, 0x0C, Cat({{10, 0, 0, 5}, {10, 0, 0, 1}, U16(68), U16(67), U16(17), U8(0),
                                     {10, 0, 0, 254}, {255, 255, 255, 0}, {0xAB}}))}),
       "IPv4(10.0.0.1,UDP,DHCP,10.0.0.5,10.0.0.254,255.255.255.0)"},
      {"IPv6",
       PathOf({Node(0x03, 0x0D, Cat({LOCAL_V6, REMOTE_V6, U16(0), U16(3260), U16(6), U8(1), U8(64),
                                     Zeros(16)}))}),
       "IPv6(FE80:0000:0000:0000:0000:0000:0000:0001,TCP,StatelessAutoConfigure,"
       "2001:4898:000A:1005:95A6:EE6C:BED3:4859,0x40,0000:0000:0000:0000:0000:0000:0000:0000)"},
      {"IPv6 manual and stateful origins",
       PathOf({Node(0x03, 0x0D, Cat({Zeros(36), U16(17), U8(0), U8(0), Zeros(16)})),
               Node(0x03, 0x0D, Cat({Zeros(36), U16(6), U8(2), U8(128), Zeros(16)}))}),
       "IPv6(0000:0000:0000:0000:0000:0000:0000:0000,UDP,Static,0000:0000:0000:0000:0000:0000:"
       "0000:0000,0x0,0000:0000:0000:0000:0000:0000:0000:0000)/IPv6(0000:0000:0000:0000:0000:"
       "0000:0000:0000,TCP,StatefulAutoConfigure,0000:0000:0000:0000:0000:0000:0000:0000,0x80,"
       "0000:0000:0000:0000:0000:0000:0000:0000)"},
      {"IPv6 origin above 2",
       PathOf({Node(0x03, 0x0D, Cat({Zeros(36), U16(0), U8(3), U8(0xFF), BYTES(16, 0xFF)}))}),
       "IPv6(0000:0000:0000:0000:0000:0000:0000:0000,0x0,StatefulAutoConfigure,0000:0000:0000:"
       "0000:0000:0000:0000:0000,0xFF,FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF)"},
      {"Uart", PathOf({UART_115200}), "Uart(115200,8,N,1)"},
      {"Uart even parity, 1.5 stop bits",
       PathOf({Node(0x03, 0x0E, Cat({U32(0), U64(9600), U8(7), U8(2), U8(2)}))}),
       "Uart(9600,7,E,1.5)"},
      {"Uart defaults", PathOf({Node(0x03, 0x0E, Zeros(15))}), "Uart(DEFAULT,DEFAULT,D,D)"},
      {"Uart mark parity, 2 stop bits",
       PathOf({Node(0x03, 0x0E, Cat({U32(0), U64(115200), U8(8), U8(4), U8(3)}))}),
       "Uart(115200,8,M,2)"},
      {"Uart values without keywords are both integers",
       PathOf({Node(0x03, 0x0E, Cat({U32(0), U64(115200), U8(8), U8(6), U8(1)}))}),
       "Uart(115200,8,0x6,0x1)"},
      {"Uart stop bits without keyword make both integers",
       PathOf({Node(0x03, 0x0E, Cat({U32(0), U64(115200), U8(8), U8(1), U8(4)}))}),
       "Uart(115200,8,0x1,0x4)"},
      {"Uart default baud rate alone", PathOf({Node(0x03, 0x0E, Cat({U32(0), U64(0), U8(8), U8(1), U8(1)}))}),
       "Uart(DEFAULT,8,N,1)"},
      {"Uart largest values stay unsigned",
       PathOf({Node(0x03, 0x0E, Cat({U32(0xFFFFFFFF), U64(~UINT64{0}), U8(0xFF), U8(0xFF), U8(0xFF)}))}),
       "Uart(18446744073709551615,255,0xFF,0xFF)"},
      {"UsbClass", PathOf({UsbClassNode(0xFF, 0x01)}), "UsbClass(0x1234,0x5678,0xFF,0x1,0x2)"},
      {"UsbHID", PathOf({{0x03, 0x0F, 0x0B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x01, 0x01}}),
       "UsbHID(0xFFFF,0xFFFF,0x1,0x1)"},
      {"UsbAudio", PathOf({UsbClassNode(0x01, 0x01)}), "UsbAudio(0x1234,0x5678,0x1,0x2)"},
      {"UsbCDCControl", PathOf({UsbClassNode(0x02, 0x01)}), "UsbCDCControl(0x1234,0x5678,0x1,0x2)"},
      {"UsbImage", PathOf({UsbClassNode(0x06, 0x01)}), "UsbImage(0x1234,0x5678,0x1,0x2)"},
      {"UsbPrinter", PathOf({UsbClassNode(0x07, 0x01)}), "UsbPrinter(0x1234,0x5678,0x1,0x2)"},
      {"UsbMassStorage", PathOf({UsbClassNode(0x08, 0x06)}),
       "UsbMassStorage(0x1234,0x5678,0x6,0x2)"},
      {"UsbHub", PathOf({UsbClassNode(0x09, 0x00)}), "UsbHub(0x1234,0x5678,0x0,0x2)"},
      {"UsbCDCData", PathOf({UsbClassNode(0x0A, 0x00)}), "UsbCDCData(0x1234,0x5678,0x0,0x2)"},
      {"UsbSmartCard", PathOf({UsbClassNode(0x0B, 0x00)}), "UsbSmartCard(0x1234,0x5678,0x0,0x2)"},
      {"UsbVideo", PathOf({UsbClassNode(0x0E, 0x01)}), "UsbVideo(0x1234,0x5678,0x1,0x2)"},
      {"UsbDiagnostic", PathOf({UsbClassNode(0xDC, 0x01)}), "UsbDiagnostic(0x1234,0x5678,0x1,0x2)"},
      {"UsbWireless", PathOf({UsbClassNode(0xE0, 0x01)}), "UsbWireless(0x1234,0x5678,0x1,0x2)"},
      {"UsbDeviceFirmwareUpdate", PathOf({UsbClassNode(0xFE, 0x01)}),
       "UsbDeviceFirmwareUpdate(0x1234,0x5678,0x2)"},
      {"UsbIrdaBridge", PathOf({UsbClassNode(0xFE, 0x02)}), "UsbIrdaBridge(0x1234,0x5678,0x2)"},
      {"UsbTestAndMeasurement", PathOf({UsbClassNode(0xFE, 0x03)}),
       "UsbTestAndMeasurement(0x1234,0x5678,0x2)"},
      {"UsbClass of an application subclass without name", PathOf({UsbClassNode(0xFE, 0x04)}),
       "UsbClass(0x1234,0x5678,0xFE,0x4,0x2)"},
      {"UsbWwid",
       PathOf({Node(0x03, 0x10, Cat({U16(1), U16(0x046D), U16(0xC52B), Utf16(u"SN123", false)}))}),
       "UsbWwid(0x46D,0xC52B,0x1,\"SN123\")"},
      {"UsbWwid with an empty serial", PathOf({Node(0x03, 0x10, Cat({U16(0), U16(0), U16(0)}))}),
       "UsbWwid(0x0,0x0,0x0,\"\")"},
      {"Unit", PathOf({Node(0x03, 0x11, {0x00})}), "Unit(0x0)"},
      {"Sata", PathOf({{0x03, 0x12, 0x0A, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x00, 0x00}}),
       "Sata(0x2,0xFFFF,0x0)"},
      {"iSCSI",
       PathOf({Node(0x03, 0x13,
                    Cat({U16(0), U16(0x0800), Zeros(8), U16(1),
                         Ascii("iqn.1991-05.com.microsoft:iscsitarget-iscsidisk-target")}))}),
       "iSCSI(iqn.1991-05.com.microsoft:iscsitarget-iscsidisk-target,0x1,0x0000000000000000,None,"
       "None,None,TCP)"},
      {"iSCSI digests and CHAP_UNI, name without NUL",
       PathOf({Node(0x03, 0x13,
                    Cat({U16(0), U16(0x100A), {1, 2, 3, 4, 5, 6, 7, 8}, U16(0x10), Chars("iqn.x")}))}),
       "iSCSI(iqn.x,0x10,0x0102030405060708,CRC32C,CRC32C,CHAP_UNI,TCP)"},
      {"iSCSI reserved option values, read bit by bit",
       PathOf({Node(0x03, 0x13, Cat({U16(1), U16(0x0005), Zeros(8), U16(0), Ascii("t")}))}),
       "iSCSI(t,0x0,0x0000000000000000,None,None,CHAP_BI,reserved)"},
      {"iSCSI digests 3, authentication 1, protocol 2",
       PathOf({Node(0x03, 0x13, Cat({U16(2), U16(0x040F), Zeros(8), U16(0), Ascii("t")}))}),
       "iSCSI(t,0x0,0x0000000000000000,CRC32C,CRC32C,CHAP_BI,reserved)"},
      {"iSCSI authentication 3 is None, with or without the CHAP_UNI bit",
       PathOf({Node(0x03, 0x13, Cat({U16(0), U16(0x0C00), Zeros(8), U16(0), Ascii("t")})),
               Node(0x03, 0x13, Cat({U16(0), U16(0x1C00), Zeros(8), U16(0), Ascii("t")}))}),
       "iSCSI(t,0x0,0x0000000000000000,None,None,None,TCP)/"
       "iSCSI(t,0x0,0x0000000000000000,None,None,None,TCP)"},
      {"Vlan", PathOf({Node(0x03, 0x14, U16(100))}), "Vlan(100)"},
      {"Vlan largest", PathOf({Node(0x03, 0x14, U16(0xFFFF))}), "Vlan(65535)"},
      {"FibreEx",
       PathOf({Node(0x03, 0x15, Cat({U32(0), {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}}))}),
       "FibreEx(0x0001020304050607,0x0001020304050607)"},
      {"SasEx", PathOf({SasExNode(0x01, 0x00, 3)}),
       "SasEx(0x0102030405060708,0x0000000000000000,0x3,SAS,Internal,Direct)"},
      {"SasEx without topology", PathOf({SasExNode(0x00, 0x00, 0)}),
       "SasEx(0x0102030405060708,0x0000000000000000,0x0,NoTopology)"},
      {"SasEx external with drive bay", PathOf({SasExNode(0x22, 0x04, 2)}),
       "SasEx(0x0102030405060708,0x0000000000000000,0x2,SAS,External,Direct,0x5)"},
      {"SasEx SATA behind an expander", PathOf({SasExNode(0x51, 0x00, 0)}),
       "SasEx(0x0102030405060708,0x0000000000000000,0x0,SATA,Internal,Expanded)"},
      {"SasEx connection without keyword", PathOf({SasExNode(0x81, 0x00, 0)}),
       "SasEx(0x0102030405060708,0x0000000000000000,0x0,SAS,Internal,0x2)"},
      {"SasEx topology value without keyword", PathOf({SasExNode(0x03, 0x01, 0)}),
       "SasEx(0x0102030405060708,0x0000000000000000,0x0,0x103)"},
      {"NVMe writes the EUI-64 last byte first",
       PathOf({{0x03, 0x17, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                0x07, 0x08}}),
       "NVMe(0x1,08-07-06-05-04-03-02-01)"},
      {"Uri", PathOf({Node(0x03, 0x18, Chars("http://boot.example/efi"))}),
       "Uri(http://boot.example/efi)"},
      {"Uri empty", PathOf({Node(0x03, 0x18, {})}), "Uri()"},
      {"UFS", PathOf({Node(0x03, 0x19, {0x01, 0x00})}), "UFS(0x1,0x0)"},
      {"SD", PathOf({Node(0x03, 0x1A, {0x02})}), "SD(0x2)"},
      {"Bluetooth", PathOf({Node(0x03, 0x1B, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F})}),
       "Bluetooth(0A1B2C3D4E5F)"},
      {"Wi-Fi", PathOf({Node(0x03, 0x1C, Cat({Chars("HomeNet"), Zeros(25)}))}), "Wi-Fi(HomeNet)"},
      {"Wi-Fi SSID of 32 octets", PathOf({Node(0x03, 0x1C, BYTES(32, 'S'))}),
       "Wi-Fi(SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS)"},
      {"eMMC", PathOf({Node(0x03, 0x1D, {0x00})}), "eMMC(0x0)"},
      {"BluetoothLE", PathOf({Node(0x03, 0x1E, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x01})}),
       "BluetoothLE(0A1B2C3D4E5F,0x01)"},
      {"Dns IPv4",
       PathOf({Node(0x03, 0x1F, Cat({U8(0), {8, 8, 8, 8}, Zeros(12), {1, 1, 1, 1}, Zeros(12)}))}),
       "Dns(8.8.8.8,1.1.1.1)"},
      {"Dns IPv6",
       PathOf({Node(0x03, 0x1F, Cat({U8(1), {0x20, 0x01, 0x48, 0x60, 0x48, 0x60}, Zeros(8), {0x88, 0x88}}))}),
       "Dns(2001:4860:4860:0000:0000:0000:0000:8888)"},
      {"Dns of IsIPv6 2 reads IPv6",
       PathOf({Node(0x03, 0x1F, Cat({U8(2), {0x20, 0x01}, Zeros(13), {0x01}}))}),
       "Dns(2001:0000:0000:0000:0000:0000:0000:0001)"},
      {"NVDIMM", PathOf({Node(0x03, 0x20, Guid(G1))}),
       "NVDIMM(11223344-5566-7788-99AA-BBCCDDEEFF00)"},
      {"RestService", PathOf({Node(0x03, 0x21, {0x01, 0x02})}), "RestService(0x1,0x2)"},
      {"RestService vendor", PathOf({Node(0x03, 0x21, Cat({{0xFF, 0x01}, Guid(G1), {0xAB}}))}),
       "RestService(0xFF,0x1,11223344-5566-7788-99AA-BBCCDDEEFF00,AB)"},
      {"NVMEoF with a UUID",
       PathOf({Node(0x03, 0x22,
                    Cat({U8(3),
                         {0x4E, 0xFF, 0x7F, 0x8E, 0xD3, 0x53, 0x4E, 0x9B, 0xA4, 0xEC, 0xDE, 0xEA,
                          0x8E, 0xAB, 0x84, 0xD7},
                         Ascii("nqn.1991-05.org.uefi:nvmeoftarget-nvmeofdisk-target")}))}),
       "NVMEoF(nqn.1991-05.org.uefi:nvmeoftarget-nvmeofdisk-target,"
       "urn:uuid:4EFF7F8E-D353-4E9B-A4EC-DEEA8EAB84D7)"},
      {"NVMEoF with an EUI-64",
       PathOf({Node(0x03, 0x22, Cat({U8(1), {1, 2, 3, 4, 5, 6, 7, 8}, Zeros(8), Ascii("nqn.x")}))}),
       "NVMEoF(nqn.x,01020304050607080000000000000000)"},
      {"Msg", PathOf({{0x03, 0x40, 0x07, 0x00, 0x01, 0x02, 0x03}}), "Msg(64,010203)"},
      {"Msg without data", PathOf({Node(0x03, 0x40, {})}), "Msg(64)"},

      // Media
      {"HD GPT", PathOf({GPT_HD}), "HD(1,GPT,9FC4A858-5397-4033-8C61-10DB1B7C5B54,0x800,0x14000)"},
      {"HD MBR", PathOf({MBR_HD}), "HD(1,MBR,0xDA051304,0x800,0x2000)"},
      {"HD MBR signature with all eight digits",
       PathOf({HardDrive(2, 0x1000, 0x800, U32(0x1234), 0x01, 0x01)}),
       "HD(2,MBR,0x00001234,0x1000,0x800)"},
      {"HD MBR signature zero", PathOf({HardDrive(1, 0x2000, 0x400, {}, 0x01, 0x01)}),
       "HD(1,MBR,0x00000000,0x2000,0x400)"},
      {"HD partition number in decimal",
       PathOf({HardDrive(12, 0x800, 0x800, Guid(G1), 0x02, 0x02)}),
       "HD(12,GPT,11223344-5566-7788-99AA-BBCCDDEEFF00,0x800,0x800)"},
      {"HD whole MBR disk", PathOf({HardDrive(0, 0, 0x2000, {0x04, 0x13, 0x05, 0xDA}, 0x01, 0x01)}),
       "HD(0,MBR,0xDA051304)"},
      {"HD whole GPT disk", PathOf({HardDrive(0, 0, 0, Guid(G1), 0x02, 0x02)}),
       "HD(0,GPT,11223344-5566-7788-99AA-BBCCDDEEFF00)"},
      // The whole-disk form goes by the partition number alone, not by where
      // the partition starts.
      {"HD partition 1 at LBA 0 keeps its start and size",
       PathOf({HardDrive(1, 0, 0x2000, Guid(G1), 0x02, 0x02)}),
       "HD(1,GPT,11223344-5566-7788-99AA-BBCCDDEEFF00,0x0,0x2000)"},
      {"HD partition 0 at LBA 0x800 is the whole disk",
       PathOf({HardDrive(0, 0x800, 0x2000, {0x04, 0x13, 0x05, 0xDA}, 0x01, 0x01)}),
       "HD(0,MBR,0xDA051304)"},
      {"HD without signature", PathOf({HardDrive(3, 0x800, 0x2000, {}, 0x01, 0x00)}),
       "HD(3,0,0,0x800,0x2000)"},
      {"HD whole disk without signature", PathOf({HardDrive(0, 0, 0, {0xAB}, 0x01, 0x07)}),
       "HD(0,7,0)"},
      {"HD type follows the signature type",
       PathOf({HardDrive(1, 0x800, 0x2000, {0x04, 0x13, 0x05, 0xDA}, 0x02, 0x01)}),
       "HD(1,MBR,0xDA051304,0x800,0x2000)"},
      {"CDROM",
       PathOf({{0x04, 0x02, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x96, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}),
       "CDROM(0x0,0x22,0x5096)"},
      {"VenMedia", PathOf({Node(0x04, 0x03, Cat({Guid(G1), {0x01, 0x02}}))}),
       "VenMedia(11223344-5566-7788-99AA-BBCCDDEEFF00,0102)"},
      {"File path", PathOf({Node(0x04, 0x04, Utf16(u"\\EFI\\BOOT\\BOOTX64.EFI"))}),
       "\\EFI\\BOOT\\BOOTX64.EFI"},
      {"File path copies other characters as they are",
       PathOf({Node(0x04, 0x04, Utf16(u"\\caf\u00E9 (1),x/y"))}),
       "\\caf\\u{00E9} (1),x/y"},
      {"File path stops at its NUL", PathOf({Node(0x04, 0x04, Cat({Utf16(u"A"), Utf16(u"B")}))}), "A"},
      {"Media", PathOf({Node(0x04, 0x05, Guid(G1))}), "Media(11223344-5566-7788-99AA-BBCCDDEEFF00)"},
      {"FvFile", PathOf({Node(0x04, 0x06, Guid("462CAA21-7614-4503-836E-8AB6F4662331"))}),
       "FvFile(462CAA21-7614-4503-836E-8AB6F4662331)"},
      {"Fv", PathOf({Node(0x04, 0x07, Guid("770BF9B6-8AFE-4F4C-85E5-893FC3D2606C"))}),
       "Fv(770BF9B6-8AFE-4F4C-85E5-893FC3D2606C)"},
      {"Offset", PathOf({Node(0x04, 0x08, Cat({U32(0), U64(0x1000), U64(0x1FFF)}))}),
       "Offset(0x1000,0x1FFF)"},
      {"RamDisk writes the GUID last", PathOf({RamDisk(G1, 1)}),
       "RamDisk(0x10000000,0x1FFFFFFF,1,11223344-5566-7788-99AA-BBCCDDEEFF00)"},
      {"RamDisk largest instance in decimal", PathOf({RamDisk(G1, 0xFFFF)}),
       "RamDisk(0x10000000,0x1FFFFFFF,65535,11223344-5566-7788-99AA-BBCCDDEEFF00)"},
      {"VirtualDisk", PathOf({RamDisk("77AB535A-45FC-624B-5560-F7B281D1F96E", 0)}),
       "VirtualDisk(0x10000000,0x1FFFFFFF,0)"},
      {"VirtualCD", PathOf({RamDisk("3D5ABD30-4175-87CE-6D64-D2ADE523C4BB", 0)}),
       "VirtualCD(0x10000000,0x1FFFFFFF,0)"},
      {"PersistentVirtualDisk", PathOf({RamDisk("5CEA02C9-4D07-69D3-269F-4496FBE096F9", 2)}),
       "PersistentVirtualDisk(0x10000000,0x1FFFFFFF,2)"},
      {"PersistentVirtualCD", PathOf({RamDisk("08018188-42CD-BB48-100F-5387D53DED3D", 0)}),
       "PersistentVirtualCD(0x10000000,0x1FFFFFFF,0)"},
      {"MediaPath", PathOf({Node(0x04, 0x0A, {0xEE})}), "MediaPath(10,EE)"},

      // BBS
      {"BBS", PathOf({Node(0x05, 0x01, Cat({U16(2), U16(0), Ascii("SATA0")}))}),
       "BBS(HD,SATA0,0x0)"},
      {"BBS of a type without keyword", PathOf({Node(0x05, 0x01, Cat({U16(0x80), U16(1), Ascii("iPXE")}))}),
       "BBS(0x80,iPXE,0x1)"},
      {"BbsPath", PathOf({Node(0x05, 0x02, {0x01})}), "BbsPath(2,01)"},

      // Other types
      {"Path of an unknown type", PathOf({{0x06, 0x01, 0x05, 0x00, 0xFF}}), "Path(6,1,FF)"},
      {"Path of type 0 without data", PathOf({Node(0x00, 0x00, {})}), "Path(0,0)"},
      {"End type with another subtype", PathOf({Node(0x7F, 0x02, {})}), "Path(127,2)"},
  };
}

// Compares the whole text of each case, so a change in digits, letter case, separators or field
// order fails here.
TEST(DevicePathText, EveryNodeKindAndVariant) { ExpectTexts(NodeCases()); }

// Adding a row to the table means adding a case above.
TEST(DevicePathText, EveryTableRowHasACase) {
  std::set<std::pair<UINT8, UINT8>> Covered;
  for (const TEXT_CASE &Case : NodeCases()) {
    // The first two bytes are the type and subtype of the first node. Later nodes in a case don't
    // count as covered.
    Covered.insert({Case.Bytes[0], Case.Bytes[1]});
  }
  // The kinds are found by probing the converter, not from a list kept here, so a newly named kind
  // turns up by itself and fails until NodeCases has an entry for it.
  for (const auto &[Kind, MinLength] : device_path_kinds::NamedKinds()) {
    EXPECT_TRUE(Covered.count(Kind)) << "no case for type " << int{Kind.first} << ", subtype "
                                     << int{Kind.second};
  }
}

TEST(DevicePathText, WholePaths) {
  // Namespace 1 and an identifier of eight zero bytes, written NVMe(0x1,00-00-00-00-00-00-00-00).
  const BYTES Nvme = Node(0x03, 0x17, Cat({U32(1), Zeros(8)}));
  const BYTES PcAnsi = Node(0x03, 0x0A, Guid("E0C14753-F9BE-11D2-9A0C-0090273FC14D"));
  // The value 1 after the GUID is vendor data to the converter, which writes it in stored order as
  // 01000000 and not as 0x1.
  const BYTES FlowControl =
      Node(0x03, 0x0A, Cat({Guid("37499A9D-542F-4C89-A026-35DA142094E4"), U32(1)}));
  // Checks how nodes are joined: a slash between two nodes, a comma in place of an instance end.
  // An instance may be empty and still keeps its comma, so PciRoot, two instance ends, PciRoot and
  // one more instance end read "PciRoot(0x0),,PciRoot(0x0),". File paths get the same slash as
  // other nodes, hence "\EFI/BOOT" for two of them. An end node is known by its type and subtype
  // before its Length is looked at, so one of Length 0 still ends the path cleanly.
  ExpectTexts({
      {"Sata CD-ROM",
       PathOf({PCI_ROOT, Node(0x01, 0x01, {0x02, 0x1F}), Node(0x03, 0x12, Cat({U16(2), U16(0xFFFF), U16(0)})),
               Node(0x04, 0x02, Cat({U32(0), U64(0x22), U64(0x5096)}))}),
       "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x2,0xFFFF,0x0)/CDROM(0x0,0x22,0x5096)"},
      {"GPT partition", PathOf({PCI_ROOT, Node(0x01, 0x01, {0x00, 0x02}), GPT_HD}),
       "PciRoot(0x0)/Pci(0x2,0x0)/HD(1,GPT,9FC4A858-5397-4033-8C61-10DB1B7C5B54,0x800,0x14000)"},
      {"File on a GPT partition",
       PathOf({PCI_ROOT, Node(0x01, 0x01, {0x00, 0x02}), GPT_HD,
               Node(0x04, 0x04, Utf16(u"\\EFI\\BOOT\\BOOTX64.EFI"))}),
       "PciRoot(0x0)/Pci(0x2,0x0)/HD(1,GPT,9FC4A858-5397-4033-8C61-10DB1B7C5B54,0x800,0x14000)/"
       "\\EFI\\BOOT\\BOOTX64.EFI"},
      {"Adjacent file paths stay separate nodes",
       PathOf({MBR_HD, Node(0x04, 0x04, Utf16(u"\\EFI")), Node(0x04, 0x04, Utf16(u"BOOT"))}),
       "HD(1,MBR,0xDA051304,0x800,0x2000)/\\EFI/BOOT"},
      {"USB behind a hub",
       PathOf({PCI_ROOT, Node(0x01, 0x01, {0x02, 0x1F}), Node(0x03, 0x05, {0x01, 0x00}),
               Node(0x03, 0x05, {0x03, 0x00})}),
       "PciRoot(0x0)/Pci(0x1F,0x2)/USB(0x1,0x0)/USB(0x3,0x0)"},
      {"NVMe partition", PathOf({PCI_ROOT, Node(0x01, 0x01, {0x00, 0x04}), Nvme, MBR_HD}),
       "PciRoot(0x0)/Pci(0x4,0x0)/NVMe(0x1,00-00-00-00-00-00-00-00)/HD(1,MBR,0xDA051304,0x800,0x2000)"},
      {"SCSI disk",
       PathOf({PCI_ROOT, Node(0x01, 0x01, {0x00, 0x03}), Node(0x03, 0x02, Cat({U16(0), U16(0)}))}),
       "PciRoot(0x0)/Pci(0x3,0x0)/Scsi(0x0,0x0)"},
      {"Network card",
       PathOf({PCI_ROOT, Node(0x01, 0x01, {0x00, 0x03}),
               Node(0x03, 0x0B, Cat({{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, Zeros(26), U8(1)}))}),
       "PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)"},
      {"Firmware file",
       PathOf({Node(0x04, 0x07, Guid("7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1")),
               Node(0x04, 0x06, Guid("462CAA21-7614-4503-836E-8AB6F4662331"))}),
       "Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)"},
      {"Serial console",
       PathOf({Node(0x01, 0x04, Cat({Guid(G1), {0x00, 0x90, 0xDC, 0xFE}, Zeros(4)})), UART_115200,
               Node(0x03, 0x0A, Guid("DFA66065-B419-11D3-9A2D-0090273FC14D"))}),
       "VenHw(11223344-5566-7788-99AA-BBCCDDEEFF00,0090DCFE00000000)/Uart(115200,8,N,1)/"
       "VenMsg(DFA66065-B419-11D3-9A2D-0090273FC14D)"},
      {"OVMF serial console",
       PathOf({PCI_ROOT, Node(0x01, 0x01, {0x00, 0x1F}), Acpi(0x050141D0, 0), UART_115200, PcAnsi}),
       "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8,N,1)/"
       "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
      {"Two console instances",
       PathOf({PCI_ROOT, Node(0x01, 0x01, {0x00, 0x1A}), UART_115200, FlowControl, PcAnsi,
               END_INSTANCE, PCI_ROOT, Node(0x01, 0x01, {0x00, 0x1F}), Acpi(0x050141D0, 0),
               UART_115200, FlowControl, PcAnsi}),
       "PciRoot(0x0)/Pci(0x1A,0x0)/Uart(115200,8,N,1)/"
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01000000)/"
       "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D),"
       "PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8,N,1)/"
       "VenMsg(37499A9D-542F-4C89-A026-35DA142094E4,01000000)/"
       "VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
      {"Trailing and empty instances",
       PathOf({PCI_ROOT, END_INSTANCE, END_INSTANCE, PCI_ROOT, END_INSTANCE}),
       "PciRoot(0x0),,PciRoot(0x0),"},
      {"End node alone", END, ""},
      // Nothing past an old end node is read, whatever follows it.
      {"Old end node type 0xFF ends the path",
       PathOf({PCI_ROOT, {0xFF, 0xFF, 0x04, 0x00}, Node(0x01, 0x01, {0x00, 0x01})}),
       "PciRoot(0x0)"},
      {"End node of Length 0 still ends", Cat({PCI_ROOT, {0x7F, 0xFF, 0x00, 0x00}}), "PciRoot(0x0)"},
  });
}

// Malformed input

// The bytes are used exactly as given: no end node is added.
TEST(DevicePathTextMalformed, ShortNodesBadLengthsAndUnendedStrings) {
  // Two kinds of damage are told apart. A node too short for its layout is still a node: it takes
  // the generic form of its type with its payload in hex, and the walk goes on, as in
  // HardwarePath(1,02) followed by USB(0x1,0x0). A Length under 4 gives no place to go on from, so
  // the text ends with the marker. A last string without its NUL mostly ends where the node ends,
  // but AcpiEx needs all three NULs and otherwise turns generic. An instance end of Length 0
  // counts as damage too, and gets a slash, not a comma.
  ExpectTexts({
      {"Pci shorter than its layout", PathOf({Node(0x01, 0x01, {0x02})}), "HardwarePath(1,02)"},
      {"Short node in the middle",
       PathOf({PCI_ROOT, Node(0x01, 0x01, {0x02}), Node(0x03, 0x05, {0x01, 0x00})}),
       "PciRoot(0x0)/HardwarePath(1,02)/USB(0x1,0x0)"},
      {"Sata shorter than its layout", PathOf({Node(0x03, 0x12, {0x02, 0x00, 0xFF, 0xFF})}),
       "Msg(18,0200FFFF)"},
      {"HD one byte short", PathOf({Node(0x04, 0x01, BYTES(GPT_HD.begin() + 4, GPT_HD.end() - 1))}),
       "MediaPath(1,010000000008000000000000004001000000000058A8C49F975333408C6110DB1B7C5B5402)"},
      {"IPv4 shorter than the old 19-byte layout",
       PathOf({Node(0x03, 0x0C, {0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0x64, 0x00, 0x00, 0xBC,
                                 0x0C, 0x06, 0x00})}),
       "Msg(12,C0A80001C0A800640000BC0C0600)"},
      {"ACPI node of header only", PathOf({Node(0x02, 0x01, {})}), "AcpiPath(1)"},
      {"AcpiEx whose last string has no NUL",
       PathOf({Node(0x02, 0x02, Cat({U32(0x0A0341D0), U32(0), U32(0), {0x41, 0x00, 0x42}}))}),
       "AcpiPath(2,D041030A0000000000000000410042)"},
      {"File path without NUL", PathOf({Node(0x04, 0x04, Utf16(u"ABC", false))}), "ABC"},
      {"File path of odd length", PathOf({Node(0x04, 0x04, Cat({Utf16(u"AB", false), {0x43}}))}),
       "AB"},
      {"File path of header only", PathOf({PCI_ROOT, Node(0x04, 0x04, {})}), "PciRoot(0x0)/"},
      {"UsbWwid of odd length", PathOf({Node(0x03, 0x10, Cat({U16(1), U16(2), U16(3), {0x41}}))}),
       "UsbWwid(0x2,0x3,0x1,\"\")"},
      {"BBS description without NUL", PathOf({Node(0x05, 0x01, Cat({U16(1), U16(0), Chars("FD")}))}),
       "BBS(Floppy,FD,0x0)"},
      {"NVMEoF name without NUL",
       PathOf({Node(0x03, 0x22, Cat({U8(3), Zeros(16), Chars("nqn")}))}),
       "NVMEoF(nqn,urn:uuid:00000000-0000-0000-0000-000000000000)"},
      {"Wi-Fi SSID stops at 32 octets", PathOf({Node(0x03, 0x1C, Cat({BYTES(32, 'S'), Chars("X")}))}),
       "Wi-Fi(SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS)"},
      {"Wi-Fi SSID ends at its NUL", PathOf({Node(0x03, 0x1C, Cat({Ascii("a"), BYTES(30, 'b')}))}),
       "Wi-Fi(a)"},
      {"Length 0 first", {0x01, 0x01, 0x00, 0x00}, "<bad length>"},
      {"Length 3 after a node", Cat({PCI_ROOT, {0x01, 0x01, 0x03, 0x00}}), "PciRoot(0x0)/<bad length>"},
      {"Length 0 after an instance", Cat({PCI_ROOT, END_INSTANCE, {0x03, 0x05, 0x00, 0x00}}),
       "PciRoot(0x0),<bad length>"},
      {"End This Instance of Length 0", Cat({PCI_ROOT, {0x7F, 0x01, 0x00, 0x00}}),
       "PciRoot(0x0)/<bad length>"},
  });
}

// Nodes of exactly Length bytes with a short file path ("A"), filling Total.
BYTES FilePathNodes(UINTN Count, UINTN Length) {
  // The text "A" with its NUL takes four bytes and the header another four, so Length - 8 zeros
  // fill the node up. Length must be at least 8, or the subtraction wraps. The zeros after the NUL
  // are not written, so even a node of 0x1000 bytes adds only "A" to the text.
  BYTES Payload = Cat({Utf16(u"A"), Zeros(Length - 8)});
  BYTES Nodes;
  for (UINTN Index = 0; Index < Count; Index++) {
    Nodes = Cat({Nodes, Node(0x04, 0x04, Payload)});
  }
  return Nodes;
}

std::string Repeated(const std::string &Text, UINTN Count, const std::string &Separator) {
  std::string All;
  for (UINTN Index = 0; Index < Count; Index++) {
    // The separator goes before every copy but the first, so none is left over at the end: three
    // copies of "A" with "/" give "A/A/A".
    All += (Index > 0 ? Separator : "") + Text;
  }
  return All;
}

// Every case fills exactly DEVICE_PATH_MAX_BYTES: the walk may read each of
// them and nothing after.
TEST(DevicePathTextMalformed, WalkStaysInsideTheBound) {
  // The cases below add up to the bound only if it is a multiple of 0x1000, and the last one needs
  // an even count of nodes as well. Check both when DEVICE_PATH_MAX_BYTES changes.
  const UINTN Nodes = DEVICE_PATH_MAX_BYTES / 0x1000;
  // The first case ends in its final four bytes and is a good path: a last node of 0xFFC bytes
  // plus the end node make 0x1000. The third leaves two bytes, 7F FF, which look like an end node
  // but are no whole header, so the walk must not take them for one. The fourth claims 0xFFFF
  // bytes at half the bound, where fewer are left. The strings behind the c_str() calls are
  // temporaries that live until ExpectTexts returns.
  ExpectTexts({
      {"End node in the last four bytes",
       Cat({FilePathNodes(Nodes - 1, 0x1000), FilePathNodes(1, 0x1000 - 4), END}),
       Repeated("A", Nodes, "/").c_str()},
      {"No end node", FilePathNodes(Nodes, 0x1000), (Repeated("A", Nodes, "/") + "/<no end>").c_str()},
      {"Two bytes left for a header",
       Cat({FilePathNodes(Nodes - 1, 0x1000), FilePathNodes(1, 0x1000 - 2), {0x7F, 0xFF}}),
       (Repeated("A", Nodes, "/") + "/<no end>").c_str()},
      {"Node reaching past the bound",
       Cat({FilePathNodes(Nodes / 2, 0x1000), {0x01, 0x04, 0xFF, 0xFF},
            Zeros(DEVICE_PATH_MAX_BYTES / 2 - 4)}),
       (Repeated("A", Nodes / 2, "/") + "/<no end>").c_str()},
  });
}

// The walker itself, bounded by each case's size and run over a heap block
// of exactly that size: the nodes it hands out, where and why it stops, and
// that it stays stopped.
TEST(DevicePathWalker, NodesAndWhereTheWalkStops) {
  // Six bytes long, which is where the offsets and Lengths of 6 below come from.
  const BYTES PCI = Node(0x01, 0x01, {0x00, 0x02});
  // Lengths lists the nodes handed out before the stop, Stop the reason, and StopOffset the start
  // of the node or end node that stopped the walk. The offset doesn't move past it.
  struct WALK_CASE {
    const char *Name;
    BYTES Bytes;
    std::vector<UINTN> Lengths;
    DEVICE_PATH_STEP Stop;
    UINTN StopOffset;
  };
  // An instance end is handed out like any other node, so 6 + 4 + 6 puts the end node of that case
  // at 16. Types 0x7F and 0xFF end the path only with subtype 0xFF. A Length that is too small
  // gives BadLength; a header or node that doesn't fit in the bytes left gives NoEnd, as with a
  // node that claims 8 bytes where only 6 remain.
  const WALK_CASE CASES[] = {
      {"end node alone", END, {}, DEVICE_PATH_STEP::End, 0},
      {"end node of Length 0", {0x7F, 0xFF, 0x00, 0x00}, {}, DEVICE_PATH_STEP::End, 0},
      {"EFI 1.x end node", Cat({PCI, {0xFF, 0xFF, 0x04, 0x00}}), {6}, DEVICE_PATH_STEP::End, 6},
      {"instance end is a node", Cat({PCI, END_INSTANCE, PCI, END}), {6, 4, 6},
       DEVICE_PATH_STEP::End, 16},
      {"type 0x7F, another subtype", Cat({Node(0x7F, 0x02, {}), END}), {4}, DEVICE_PATH_STEP::End, 4},
      {"type 0xFF, another subtype", Cat({Node(0xFF, 0x01, {}), END}), {4}, DEVICE_PATH_STEP::End, 4},
      {"Length below the header", Cat({PCI, {0x01, 0x01, 0x03, 0x00}}), {6},
       DEVICE_PATH_STEP::BadLength, 6},
      {"no bytes at all", {}, {}, DEVICE_PATH_STEP::NoEnd, 0},
      {"header past the bound", Cat({PCI, {0x7F, 0xFF}}), {6}, DEVICE_PATH_STEP::NoEnd, 6},
      {"node past the bound", Cat({PCI, {0x01, 0x01, 0x08, 0x00, 0x00, 0x00}}), {6},
       DEVICE_PATH_STEP::NoEnd, 6},
  };
  for (const WALK_CASE &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    std::unique_ptr<UINT8[]> Block(new UINT8[Case.Bytes.size() + 1]);
    std::copy(Case.Bytes.begin(), Case.Bytes.end(), Block.get());
    // The walker gets the size of the case as its bound, so 0 for the case without bytes, which
    // must report NoEnd without looking at a header.
    DEVICE_PATH_WALKER Walker(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Block.get()),
                              Case.Bytes.size());
    std::vector<UINTN> Lengths;
    // From here on Node is this variable and hides the helper function of that name; the cases
    // above were built before it.
    DEVICE_PATH_NODE Node;
    DEVICE_PATH_STEP Step;
    // The sum of the Lengths so far, which is where the next node has to start.
    UINTN Expected = 0;
    while ((Step = Walker.Next(&Node)) == DEVICE_PATH_STEP::Node) {
      // Compares pointers, not contents: the walker hands out places in the caller's block, each
      // right after the node before it.
      EXPECT_EQ(Node.Bytes, Block.get() + Expected);
      Expected += Node.Length;
      Lengths.push_back(Node.Length);
    }
    EXPECT_EQ(Lengths, Case.Lengths);
    // The loop ends on the first step that is not a node, so Step still holds the reason for the
    // stop.
    EXPECT_EQ(Step, Case.Stop);
    EXPECT_EQ(Walker.Offset(), Case.StopOffset);
    // One more call after the stop must give the same answer from the same offset, so a caller
    // that asks again can't be led past the end.
    EXPECT_EQ(Walker.Next(&Node), Case.Stop);
    EXPECT_EQ(Walker.Offset(), Case.StopOffset);
  }
}

// A file-path node whose text is Count copies of Letter.
BYTES FilePathOf(UINTN Count, char16_t Letter) {
  // The node takes 2 * Count bytes of text, two for the NUL and four for the header, so Count may
  // be at most 32764 before Length overflows. Letter must not be NUL, because Utf16 stops at the
  // first one.
  return Node(0x04, 0x04, Utf16(std::u16string(Count, Letter).c_str()));
}

// The hex text of the bytes 00, 01, 02 and so on, starting again at 00 after FF. It has to count
// just as VendorData below does, or the long vendor case compares two different patterns.
std::string HexCounting(UINTN Count) {
  std::string Text;
  // Two digits and the NUL that snprintf adds.
  char Pair[3];
  for (UINTN Index = 0; Index < Count; Index++) {
    std::snprintf(Pair, sizeof(Pair), "%02X", static_cast<unsigned>(Index & 0xFF));
    Text += Pair;
  }
  return Text;
}

// Text past the limit is cut wherever the limit falls, inside a node too,
// and its marker ends it exactly at the limit.
TEST(DevicePathTextMalformed, LongTextIsCutAtTheLimitBeforeItsMarker) {
  const UINTN Limit = DEVICE_PATH_TEXT_MAX_UNITS;
  const std::string TooLong = "<too long>";
  const std::string BadLength = "<bad length>";
  // 2000 nodes of 13 characters with 1999 slashes between them come to 27999 characters, which has
  // to stay above the limit for the case to test a cut.
  BYTES ManyNodes;
  for (int Index = 0; Index < 2000; Index++) {
    ManyNodes = Cat({ManyNodes, Node(0x01, 0x01, {0x02, 0x1F})});
  }
  // A single node of 4 + 16 + 5000 = 5020 bytes. Its data alone takes 10000 hex digits, so the
  // limit falls inside one node's text and not between two.
  BYTES VendorData;
  for (UINTN Index = 0; Index < 5000; Index++) {
    VendorData.push_back(static_cast<UINT8>(Index));
  }
  const std::string Vendor = "PciRoot(0x0)/VenHw(" + std::string(G1) + "," + HexCounting(5000) + ")";
  // 13 is the slash plus the 12 characters of "<bad length>", so this many letters and the marker
  // fill the limit exactly.
  const std::string Filled(Limit - 13, 'f');
  // Used with Cat and not PathOf: the walk stops at its Length of 3, so an end node after it would
  // not be reached.
  const BYTES BAD_LENGTH_NODE = {0x01, 0x01, 0x03, 0x00};
  struct CASE {
    const char *Name;
    BYTES Bytes;
    std::string Expected;
  };
  // A marker that doesn't fit replaces the end of the text and does not go past the limit. A file
  // path of Limit letters is left whole, while Limit + 1 letters keep the first Limit - 10 and end
  // in the 10 characters of "<too long>". The last two cases differ by one letter: with Limit - 13
  // the slash and marker just fit, with Limit - 12 they would need one more, so the marker is put
  // over the slash and all the letters stay.
  const CASE Cases[] = {
      {"Many short nodes", Cat({ManyNodes, END}),
       Repeated("Pci(0x1F,0x2)", 2000, "/").substr(0, Limit - TooLong.size()) + TooLong},
      // The user sees where the path leads, not only that it is long.
      {"One node of 5000 data bytes", PathOf({PCI_ROOT, Node(0x01, 0x04, Cat({Guid(G1), VendorData}))}),
       Vendor.substr(0, Limit - TooLong.size()) + TooLong},
      {"Exactly at the limit", PathOf({FilePathOf(Limit, u'a')}), std::string(Limit, 'a')},
      {"One past the limit", PathOf({FilePathOf(Limit + 1, u'a')}),
       std::string(Limit - TooLong.size(), 'a') + TooLong},
      {"Past the limit after an instance", PathOf({FilePathOf(Limit - 2, u'a'), END_INSTANCE,
                                                   FilePathOf(3, u'b')}),
       std::string(Limit - TooLong.size(), 'a') + TooLong},
      {"Bad length with its marker at the limit",
       Cat({FilePathOf(Filled.size(), u'f'), BAD_LENGTH_NODE}), Filled + "/" + BadLength},
      {"Bad length whose marker would pass the limit",
       Cat({FilePathOf(Filled.size() + 1, u'f'), BAD_LENGTH_NODE}),
       std::string(Limit - BadLength.size(), 'f') + BadLength},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Text = TextOf(Case.Bytes);
    // TextOf has already checked that measuring and writing agree, so the limit holds for the
    // length a caller would allocate by as well.
    EXPECT_LE(Text.size(), Limit);
    EXPECT_EQ(Text, Case.Expected);
  }
}

// A node's text may depend only on its own Length bytes: the same node
// followed by two different end nodes gives the same text. Shorter than its
// row's minimum, a node takes the generic form.
void ExpectNodeStaysInside(const BYTES &Node) {
  // This end node differs from END only in its Length byte, 00 against 04, and still ends the
  // path. The two texts can therefore differ only if the byte after the node's neighbouring type
  // and subtype was used.
  const BYTES OtherEnd = {0x7F, 0xFF, 0x00, 0x00};
  std::string Text = TextOf(Cat({Node, END}));
  EXPECT_EQ(Text, TextOf(Cat({Node, OtherEnd}))) << "type " << int{Node[0]} << ", subtype "
                                                  << int{Node[1]} << ", Length " << Node.size();
  const auto &Kinds = device_path_kinds::NamedKinds();
  const auto Kind = Kinds.find({Node[0], Node[1]});
  // Only kinds with a known minimum are checked, and only types 1 to 5, which have an entry in
  // GENERIC; other types don't use those names. Callers must keep the Length field equal to
  // Node.size(), since the size is what is compared here. For Pci the minimum is 6, so a node of 5
  // bytes must read HardwarePath(...).
  if (Kind != Kinds.end() && Node.size() < Kind->second && Node[0] >= 1 && Node[0] <= 5) {
    static const char *const GENERIC[] = {"HardwarePath(", "AcpiPath(", "Msg(", "MediaPath(",
                                          "BbsPath("};
    // rfind with position 0 looks at the start of the text only, so this asks for a prefix.
    // Node[0] - 1 turns type 1 into the first entry.
    EXPECT_EQ(Text.rfind(GENERIC[Node[0] - 1], 0), 0u) << Text;
  }
}

TEST(DevicePathTextMalformed, EveryCaseCutShortStaysInsideItsNode) {
  for (const TEXT_CASE &Case : NodeCases()) {
    // The Length of the first node, which leaves out the end node and any further nodes of the
    // case.
    UINTN Full = Case.Bytes[2] | (Case.Bytes[3] << 8);
    SCOPED_TRACE(Case.Name);
    // Starts at 4, a bare header, as anything less would be a bad length and not a short node. It
    // ends with the whole node, which must pass as well.
    for (UINTN Length = 4; Length <= Full; Length++) {
      BYTES Cut(Case.Bytes.begin(), Case.Bytes.begin() + Length);
      // The Length field has to follow the cut. With the old value the node would claim the end
      // node's bytes as its own, and the walk would test something else.
      Cut[2] = static_cast<UINT8>(Length);
      Cut[3] = static_cast<UINT8>(Length >> 8);
      ExpectNodeStaysInside(Cut);
    }
  }
}

// Arbitrary payloads for every node kind the table names.
TEST(DevicePathTextMalformed, AnyPayloadStaysInsideItsNode) {
  // Runs each kind from a bare header to 68 bytes of payload, on both sides of its minimum where
  // that lies in this range, so the generic and the named form are both tried.
  for (const auto &[Kind, MinLength] : device_path_kinds::NamedKinds()) {
    for (UINTN Length = 4; Length <= 72; Length++) {
      for (int Pattern = 0; Pattern < 3; Pattern++) {
        BYTES Payload(Length - 4);
        for (UINTN Index = 0; Index < Payload.size(); Index++) {
          // Zeros make every string empty. The other two patterns hold no zero byte at all, as the
          // counting one runs from 1 to at most 68, so a string in the payload has no NUL and must
          // stop at the node's end.
          Payload[Index] = Pattern == 0 ? 0x00 : Pattern == 1 ? 0xFF : static_cast<UINT8>(Index + 1);
        }
        ExpectNodeStaysInside(Node(Kind.first, Kind.second, Payload));
      }
    }
  }
}

// The bounded writer

TEST(ComposeDevicePathText, EveryCutIsAPrefixWithItsNulAndNothingPastTheBuffer) {
  // The text is 12 + 1 + 13 + 1 + 33 = 60 characters long, so the loop below runs Units from 0 to
  // 62: every cut, the exact fit at 61 and one unit to spare.
  const BYTES Bytes = PathOf({PCI_ROOT, Node(0x01, 0x01, {0x02, 0x1F}), MBR_HD});
  const std::string Full = TextOf(Bytes);
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  EXPECT_EQ(ComposeDevicePathText(Path, nullptr, 0), Full.size());
  for (UINTN Units = 0; Units <= Full.size() + 2; Units++) {
    SCOPED_TRACE(Units);
    // Two units more than the converter is told about, all set to '#', so a write past its bound
    // shows up as a changed mark.
    std::vector<CHAR16> Buffer(Units + 2, u'#');
    // The result is the length of the whole text, however little of it fits, so a caller can tell
    // that the text was cut by comparing it with Units.
    EXPECT_EQ(ComposeDevicePathText(Path, Buffer.data(), Units), Full.size());
    if (Units > 0) {
      // One unit is kept for the NUL. With Units 14 the buffer holds the 13 characters
      // "PciRoot(0x0)/" and the NUL; at 62 the text is the smaller number and nothing is cut.
      UINTN Kept = std::min<UINTN>(Units - 1, Full.size());
      EXPECT_EQ(Readable(Buffer.data(), Kept), Full.substr(0, Kept));
      EXPECT_EQ(Buffer[Kept], u'\0');
    }
    // Also covers Units 0, where this is the first unit of the buffer: with no room, not even the
    // NUL may be written.
    EXPECT_EQ(Buffer[Units], u'#');
    EXPECT_EQ(Buffer[Units + 1], u'#');
  }
}

TEST(ComposeDevicePathText, NullPathIsTheEmptyText) {
  CHAR16 Buffer[4] = {u'#', u'#', u'#', u'#'};
  // A null path is allowed and gives length 0. The buffer still gets its NUL, so a caller may
  // print it without checking the path first.
  EXPECT_EQ(ComposeDevicePathText(nullptr, Buffer, 4), 0u);
  EXPECT_EQ(Buffer[0], u'\0');
  EXPECT_EQ(ComposeDevicePathText(nullptr, nullptr, 0), 0u);
}

// FormatDevicePath's pool use, on a two-service table

class FormatDevicePathPool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two service functions are static, since the table holds plain function pointers, so they
    // reach the running test through Active.
    Active = this;
    // gBS is a global shared with the other tests in the program, so its old value is kept and put
    // back in TearDown.
    Saved = gBS;
    // Clears the whole table first. Only the two pool services are then filled in, so a call to
    // any other service goes through a null pointer and can't pass unnoticed.
    Services = {};
    Services.AllocatePool = &AllocatePool;
    Services.FreePool = &FreePool;
    gBS = &Services;
  }
  void TearDown() override {
    gBS = Saved;
    Active = nullptr;
    // Runs after every test of the fixture: each buffer handed out must have been given back by
    // then.
    EXPECT_TRUE(Outstanding.empty());
  }

  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void **Buffer) {
    // Recorded before the refusal below, so that a refused request is counted too.
    Active->Allocations.push_back({Type, Size});
    if (Active->Refuse) {
      return EFI_OUT_OF_RESOURCES;
    }
    *Buffer = new UINT8[Size];
    // Remembers the buffer, so that FreePool can tell its own buffers from others and TearDown can
    // find any that are left.
    Active->Outstanding.insert(*Buffer);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreePool(void *Buffer) {
    // erase returns 0 for a pointer that was not handed out here or was freed before. That is
    // answered with an error, and delete[] is not reached.
    if (Active->Outstanding.erase(Buffer) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // The cast gives back the type the block was allocated with, which delete[] needs.
    delete[] static_cast<UINT8 *>(Buffer);
    return EFI_SUCCESS;
  }

  // The text of Bytes, freed through the table.
  std::string Format(const BYTES &Bytes) {
    // Only the pointer is passed, so Bytes has to hold a complete path with its end node; nothing
    // tells the converter where the vector stops.
    CHAR16 *Text = FormatDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data()));
    // Turns a null result into a text that can be compared. There is nothing to free then.
    if (Text == nullptr) {
      return "<null>";
    }
    // FormatDevicePath returns no length, so the units are counted up to the NUL.
    UINTN Units = 0;
    while (Text[Units] != u'\0') {
      Units++;
    }
    // Copies the text before the buffer is freed on the next line.
    std::string Result = Readable(Text, Units);
    // The buffer belongs to the caller, who frees it through the same boot services. Success also
    // shows that the pointer is exactly the one AllocatePool gave out.
    EXPECT_EQ(gBS->FreePool(Text), EFI_SUCCESS);
    return Result;
  }

  // Set only between SetUp and TearDown; the static services must not be called outside that time.
  static inline FormatDevicePathPool *Active = nullptr;
  EFI_BOOT_SERVICES *Saved = nullptr;
  EFI_BOOT_SERVICES Services;
  // Every request in order, with its memory type and its size in bytes, refused ones included.
  std::vector<std::pair<EFI_MEMORY_TYPE, UINTN>> Allocations;
  std::set<void *> Outstanding;
  // While true, AllocatePool answers EFI_OUT_OF_RESOURCES and leaves *Buffer as it was.
  bool Refuse = false;
};

TEST_F(FormatDevicePathPool, OneExactBootServicesAllocation) {
  const char *Expected = "PciRoot(0x0)/Pci(0x2,0x0)/HD(1,MBR,0xDA051304,0x800,0x2000)";
  EXPECT_EQ(Format(PathOf({PCI_ROOT, Node(0x01, 0x01, {0x00, 0x02}), MBR_HD})), Expected);
  // An empty text is not a null result: a path of only an end node still gets a buffer, with just
  // the NUL in it.
  EXPECT_EQ(Format(END), "");
  using ALLOCATION = std::pair<EFI_MEMORY_TYPE, UINTN>;
  // One request per call, of exactly the size needed: the first text has 59 characters, so it
  // takes 60 units or 120 bytes, the second a single unit. Comparing the whole list also rules out
  // any extra request.
  EXPECT_EQ(Allocations, (std::vector<ALLOCATION>{
                             {EfiBootServicesData, (std::strlen(Expected) + 1) * sizeof(CHAR16)},
                             {EfiBootServicesData, sizeof(CHAR16)}}));
}

TEST_F(FormatDevicePathPool, NullPathOrRefusedPoolGivesNull) {
  EXPECT_EQ(FormatDevicePath(nullptr), nullptr);
  // A null path is turned down before the pool is asked for anything.
  EXPECT_TRUE(Allocations.empty());
  Refuse = true;
  EXPECT_EQ(Format(PathOf({PCI_ROOT})), "<null>");
  // A single request is made, and it is not repeated after the refusal.
  EXPECT_EQ(Allocations.size(), 1u);
}

}  // namespace
