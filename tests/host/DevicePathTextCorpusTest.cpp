// The synthetic corpus of the device-path differential in real firmware
// (tests/e2e/images/DevicePathCorpus.h) on the host: its notation, and that
// it holds only well-formed paths and a case for every row of the table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devicepath/DevicePathText.h"
#include "tests/host/DevicePathTextKinds.h"
#include "tests/e2e/images/DevicePathCorpus.h"

namespace {

using BYTES = std::vector<UINT8>;

// Runs the notation through CorpusPathBytes and shrinks the buffer to the size it returns. Refused
// notation returns 0, so it comes back as an empty vector. That can't be mistaken for an empty
// path, which still holds the four bytes of its end node.
BYTES BytesOf(const char *Nodes) {
  std::vector<UINT8> Buffer(0x10000);
  UINTN Size = corpus::CorpusPathBytes(Nodes, Buffer.data(), Buffer.size());
  Buffer.resize(Size);
  return Buffer;
}

// The nodes of a well-formed path, end node included, or an empty list.
std::vector<std::pair<UINT8, UINT8>> NodesOf(const BYTES &Path) {
  // Each step trusts a node's Length only after checking it against the bytes left. The list is
  // handed out only from the end-node branch, so every other way out gives an empty list.
  std::vector<std::pair<UINT8, UINT8>> Nodes;
  UINTN Offset = 0;
  while (Offset + 4 <= Path.size()) {
    // The Length field is stored low byte first: 06 00 is 6.
    UINTN Length = Path[Offset + 2] | (Path[Offset + 3] << 8);
    // A Length under 4 would not even cover the header, and 0 would keep the loop in place for
    // good. The loop condition keeps Offset below the size, so the subtraction can't wrap.
    if (Length < 4 || Length > Path.size() - Offset) {
      return {};
    }
    Nodes.push_back({Path[Offset], Path[Offset + 1]});
    if (Path[Offset] == 0x7F && Path[Offset + 1] == 0xFF) {
      // The end node must be exactly four bytes and the last thing in the path; bytes after it
      // make the path not well formed.
      return Length == 4 && Offset + 4 == Path.size() ? Nodes : std::vector<std::pair<UINT8, UINT8>>{};
    }
    Offset += Length;
  }
  return {};
}

TEST(DevicePathCorpus, NotationGivesTheBytesItNames) {
  struct CASE {
    const char *Nodes;
    BYTES Bytes;
  };
  // The expected bytes are written out by hand. In the third case the payload is 4 + 8 + 3 = 15
  // bytes, so Length is 19, stored as 13 00, and 115200 is 0x1C200, stored as 00 C2 01 and zeros.
  // A comma becomes the four-byte instance end 7F 01 04 00.
  const std::vector<CASE> Cases = {
      {"", {0x7F, 0xFF, 0x04, 0x00}},
      {"01.01 02 1F", {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F, 0x7F, 0xFF, 0x04, 0x00}},
      {"03.0E #4:0 #8:115200 08 01 01",
       {0x03, 0x0E, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x08, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00}},
      {"04.07 {770BF9B6-8AFE-4F4C-85E5-893FC3D2606C}",
       {0x04, 0x07, 0x14, 0x00, 0xB6, 0xF9, 0x0B, 0x77, 0xFE, 0x8A, 0x4C, 0x4F, 0x85, 0xE5, 0x89,
        0x3F, 0xC3, 0xD2, 0x60, 0x6C, 0x7F, 0xFF, 0x04, 0x00}},
      {"03.18 'a/b,c' / 04.04 u'\\x' *2:00",
       {0x03, 0x18, 0x09, 0x00, 'a', '/', 'b', ',', 'c', 0x04, 0x04, 0x0A, 0x00, '\\', 0x00, 'x',
        0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
      {"02.01 D041030A #4:0 , , 01.00",
       {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x01, 0x04,
        0x00, 0x7F, 0x01, 0x04, 0x00, 0x01, 0x00, 0x04, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
      // Wrong notation gives nothing.
      {"01.1 02", {}},
      {"01.01 0", {}},
      {"01.01 #9:1", {}},
      {"01.01 {1234}", {}},
      {"01.01 'open", {}},
      {"01.01 / / 01.01", {}},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Nodes);
    EXPECT_EQ(BytesOf(Case.Nodes), Case.Bytes);
  }
}

TEST(DevicePathCorpus, NotationRefusesWhatDoesNotFit) {
  // The path takes ten bytes, six for the node and four for the end node, so nine is one too few.
  UINT8 Buffer[9];
  EXPECT_EQ(corpus::CorpusPathBytes("01.01 02 1F", Buffer, sizeof(Buffer)), 0u);
  EXPECT_EQ(corpus::CorpusPathBytes("01.01 02 1F", Buffer, 0), 0u);
  std::vector<UINT8> Large(0x20000);
  // With its header this node would be 65536 bytes, more than the 16-bit Length can hold; 65531
  // data bytes give 65535, the largest that fits. Large has room for both, so only the Length
  // decides.
  EXPECT_EQ(corpus::CorpusPathBytes("01.04 *65532:00", Large.data(), Large.size()), 0u);
  EXPECT_NE(corpus::CorpusPathBytes("01.04 *65531:00", Large.data(), Large.size()), 0u);
}

// The firmware's converter must only ever see well-formed paths; and our
// text of each is whole: no marker of a malformed path.
TEST(DevicePathCorpus, EveryCaseIsAWellFormedPath) {
  std::set<std::string> Names;
  for (const corpus::CORPUS_CASE &Case : corpus::DEVICE_PATH_CORPUS) {
    SCOPED_TRACE(Case.Name);
    EXPECT_TRUE(Names.insert(Case.Name).second) << "two cases of the same name";
    BYTES Path = BytesOf(Case.Nodes);
    // An ASSERT, since the lines below hand Path.data() to the converter, which needs real bytes
    // behind it.
    ASSERT_FALSE(Path.empty()) << "wrong notation: " << Case.Nodes;
    EXPECT_FALSE(NodesOf(Path).empty()) << "not well formed";
    std::vector<CHAR16> Text(DEVICE_PATH_TEXT_MAX_UNITS + 1);
    UINTN Units = ComposeDevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                        Text.data(), Text.size());
    std::u16string Written(Text.data(), Units);
    EXPECT_EQ(Written.find(u"<"), std::u16string::npos);
  }
}

// Adding a row to the table means adding a corpus case for it too.
TEST(DevicePathCorpus, EveryTableRowHasACase) {
  std::set<std::pair<UINT8, UINT8>> Covered;
  for (const corpus::CORPUS_CASE &Case : corpus::DEVICE_PATH_CORPUS) {
    // Every node of a case counts, so one long path can cover several rows.
    for (const auto &Node : NodesOf(BytesOf(Case.Nodes))) {
      Covered.insert(Node);
    }
  }
  for (const auto &[Kind, MinLength] : device_path_kinds::NamedKinds()) {
    EXPECT_TRUE(Covered.count(Kind)) << "no corpus case for type " << int{Kind.first}
                                     << ", subtype " << int{Kind.second};
  }
}

// Every named form a selector can pick appears in our text of some case.
TEST(DevicePathCorpus, EveryNamedVariantHasACase) {
  // One row can write several names, which a check by type and subtype can't tell apart. So the
  // texts of all cases are joined and searched for each name. The last entry, ",0x6,0x1)", stands
  // for a Uart node whose parity and stop bits are both written as integers.
  std::u16string All;
  for (const corpus::CORPUS_CASE &Case : corpus::DEVICE_PATH_CORPUS) {
    BYTES Path = BytesOf(Case.Nodes);
    std::vector<CHAR16> Text(DEVICE_PATH_TEXT_MAX_UNITS + 1);
    UINTN Units = ComposeDevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                        Text.data(), Text.size());
    All += u"/" + std::u16string(Text.data(), Units);
  }
  const char16_t *const Names[] = {
      u"PciRoot(",        u"PcieRoot(",        u"Floppy(",         u"Keyboard(",
      u"Serial(",         u"ParallelPort(",    u"AcpiExp(",        u"AcpiEx(",
      u"UsbAudio(",       u"UsbCDCControl(",   u"UsbHID(",         u"UsbImage(",
      u"UsbPrinter(",     u"UsbMassStorage(",  u"UsbHub(",         u"UsbCDCData(",
      u"UsbSmartCard(",   u"UsbVideo(",        u"UsbDiagnostic(",  u"UsbWireless(",
      u"UsbDeviceFirmwareUpdate(", u"UsbIrdaBridge(", u"UsbTestAndMeasurement(", u"UsbClass(",
      u"VirtualDisk(",    u"VirtualCD(",       u"PersistentVirtualDisk(", u"PersistentVirtualCD(",
      u"RamDisk(",        u"HD(0,",            u"Uart(DEFAULT,",   u",0x6,0x1)",
  };
  for (const char16_t *Name : Names) {
    EXPECT_NE(All.find(Name), std::u16string::npos) << std::string(Name, Name + std::char_traits<char16_t>::length(Name));
  }
}

}  // namespace
