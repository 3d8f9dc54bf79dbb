// ImageEntry, WalkPartitions and ReportPartitionInfo on the fake firmware.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Application/Tessaly/Tessaly.h"
#include "tests/fake/FirmwareTest.h"

namespace {

// Runs the partition walk on a fake firmware and compares what it prints with text written out by
// hand. RECORD and DEVICE_PATH_BUILDER produce the raw bytes of records and paths;
// WalkPartitionsTest installs them on handles and enters through ImageEntry, while
// ReportPartitionInfoTest hands a record straight to ReportPartitionInfo. Messages go out through
// the system table's StdErr, which ImageEntry points at ConOut for the run, so the direct tests
// have to do that themselves. StdErrRestoreTest covers the redirect itself: what is put back, the
// table's CRC, and what happens when a checksum call fails.
constexpr EFI_GUID BASIC_DATA_GUID = {
    0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
constexpr EFI_GUID UNIQUE_GUID = {
    0x9FC4A858, 0x5397, 0x4033, {0x8C, 0x61, 0x10, 0xDB, 0x1B, 0x7C, 0x5B, 0x54}};

// A partition-information record as its driver would lay it out.
struct RECORD {
  std::vector<UINT8> Bytes = std::vector<UINT8>(sizeof(EFI_PARTITION_INFO_PROTOCOL), 0);

  // Lays out the header in the host's byte order: revision at 0, type at 4. The system flag at 8
  // and the reserved bytes 9 to 15 stay 0 unless a test sets them; the data starts at 16.
  RECORD(UINT32 Type, UINT32 Revision = 0x1000) {
    std::memcpy(&Bytes[0], &Revision, 4);
    std::memcpy(&Bytes[4], &Type, 4);
  }
  // Offset counts from the start of the data, not of the record. The caller keeps Offset plus
  // Data's size within the data's 128 bytes. Returning the record lets calls be chained.
  RECORD &Info(UINTN Offset, const std::vector<UINT8> &Data) {
    std::copy(Data.begin(), Data.end(), Bytes.begin() + 16 + Offset);
    return *this;
  }
  RECORD &Info64(UINTN Offset, UINT64 Value) {
    std::memcpy(&Bytes[16 + Offset], &Value, 8);
    return *this;
  }
  // Overwrites as many units as Text has and leaves the rest of the 36-unit field as it was, with
  // no terminator added. A shorter name over an old one would therefore keep the old tail.
  RECORD &Name(const std::u16string &Text) {
    std::memcpy(&Bytes[16 + 56], Text.data(), Text.size() * 2);
    return *this;
  }
  const EFI_PARTITION_INFO_PROTOCOL *Get() const {
    return reinterpret_cast<const EFI_PARTITION_INFO_PROTOCOL *>(Bytes.data());
  }
};

RECORD MbrRecord() {
  RECORD Record(PARTITION_TYPE_MBR);
  // In the order of an MBR partition entry: 80 is the boot indicator, 20 21 00 the start, 83 the
  // OS indicator, FE FF FF the end. The two 32-bit numbers are little-endian, so 00 08 00 00 is
  // 0x800 and 00 00 10 00 is 0x100000.
  Record.Info(0, {0x80, 0x20, 0x21, 0x00, 0x83, 0xFE, 0xFF, 0xFF, 0x00, 0x08, 0x00, 0x00, 0x00,
                  0x00, 0x10, 0x00});
  return Record;
}

RECORD GptRecord() {
  RECORD Record(PARTITION_TYPE_GPT);
  Record.Bytes[8] = 1;
  // Copied as stored in memory, where the first three GUID fields are little-endian: the bytes
  // begin A2 A0 D0 EB, while the report prints EBD0A0A2.
  std::memcpy(&Record.Bytes[16], &BASIC_DATA_GUID, 16);
  std::memcpy(&Record.Bytes[32], &UNIQUE_GUID, 16);
  Record.Info64(32, 0x800).Info64(40, 0x147FF).Info64(48, 0).Name(u"Basic data");
  return Record;
}

// Widths matter: single bytes print without padding (0x0), the reserved bytes with two digits and
// a blank after each, and the two 32-bit block numbers with eight digits.
const char MBR_REPORT[] =
    "\tRevision\t is 0x1000\r\n"
    "\tType\t is 0x1\r\n"
    "\tSystem\t is 0x0\r\n"
    "\tReserved bytes: 0x00 0x00 0x00 0x00 0x00 0x00 0x00 \r\n"
    "MBR - BootIndicator:\t 0x80\r\n"
    "MBR - StartHead:\t 0x20\r\n"
    "MBR - StartSector:\t 0x21\r\n"
    "MBR - StartTrack:\t 0x0\r\n"
    "MBR - OSIndicator:\t 0x83\r\n"
    "MBR - EndHead:\t 0xFE\r\n"
    "MBR - EndSector:\t 0xFF\r\n"
    "MBR - EndTrack:\t 0xFF\r\n"
    "MBR - StartingLBA:\t 0x00000800\r\n"
    "MBR - SizeInLBA:\t 0x00100000\r\n";

const char GPT_REPORT[] =
    "\tRevision\t is 0x1000\r\n"
    "\tType\t is 0x2\r\n"
    "\tSystem\t is 0x1\r\n"
    "\tReserved bytes: 0x00 0x00 0x00 0x00 0x00 0x00 0x00 \r\n"
    "GPT - PartitionTypeGUID:\t EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\r\n"
    "GPT - UniquePartitionGUID:\t 9FC4A858-5397-4033-8C61-10DB1B7C5B54\r\n"
    "GPT - StartingLBA:\t 0x800\r\n"
    "GPT - EndingLBA:\t 0x147FF\r\n"
    "GPT - Attributes:\t 0x0\r\n"
    "GPT - PartitionName:\t Basic data\r\n";

// PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x12345678,0x800,0x100000)
std::vector<UINT8> SataPartitionPath() {
  // Node data is little-endian and not in the text's order: the PCI node stores function 2 before
  // device 0x1F, and the disk signature 78 56 34 12 prints as 0x12345678. The last two bytes, 1
  // and 1, mark an MBR disk and a 32-bit signature.
  return DEVICE_PATH_BUILDER()
      .Node(0x02, 0x01, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0})
      .Node(0x01, 0x01, {0x02, 0x1F})
      .Node(0x03, 0x12, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00})
      .Node(0x04, 0x01, {1, 0, 0, 0, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x10, 0, 0, 0, 0,
                         0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,
                         0x01})
      .Build();
}
const char SATA_PARTITION_TEXT[] =
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0x12345678,0x800,0x100000)";

// A path with no node but the end: it exists and renders as empty text, which is a different case
// from a handle without a path.
const std::vector<UINT8> END_ONLY_PATH = DEVICE_PATH_BUILDER().Build();

// Cuts at CR LF. A final CR LF adds no empty element, an empty line in the middle does, and an
// unterminated rest is kept: "a\r\n\r\nb" gives a, an empty string and b.
std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Result;
  std::string::size_type Start = 0;
  while (Start < Text.size()) {
    std::string::size_type End = Text.find("\r\n", Start);
    if (End == std::string::npos) {
      Result.push_back(Text.substr(Start));
      break;
    }
    Result.push_back(Text.substr(Start, End - Start));
    Start = End + 2;
  }
  return Result;
}

// Handles are reported in the order AddPartition made them, so the first gets index 0. Records and
// paths are installed by address and must stay in place for the whole run, as the members below
// do.
class WalkPartitionsTest : public FirmwareTest {
 protected:
  EFI_HANDLE AddPartition(const std::vector<UINT8> *Path, const RECORD *Record) {
    EFI_HANDLE Handle = Firmware.AddHandle();
    if (Record != nullptr) {
      Firmware.Install(Handle, EFI_PARTITION_INFO_PROTOCOL_GUID, Record->Get());
    }
    if (Path != nullptr) {
      Firmware.Install(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, Path->data());
    }
    return Handle;
  }

  // Runs the image as the firmware would and checks what must hold after
  // every run: the firmware's StdErr put back, nothing written to it, and a
  // valid system-table CRC.
  EFI_STATUS Run() {
    EFI_STATUS Status = ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable);
    EXPECT_EQ(Firmware.SystemTable.StdErr, &Firmware.StdErr.Protocol);
    EXPECT_EQ(Firmware.SystemTable.Hdr.CRC32, Firmware.ExpectedSystemTableCrc());
    EXPECT_TRUE(Firmware.StdErr.Calls.empty()) << FirmwareStdErr();
    return Status;
  }

  // The fake's pool ledger must be empty after the walk, except for a
  // buffer whose release the test made fail; that one is released here.
  void ReleaseLeftover(UINTN Expected) {
    ASSERT_EQ(Firmware.Outstanding().size(), Expected);
    while (!Firmware.Outstanding().empty()) {
      Firmware.FreePool(Firmware.Outstanding().begin()->first);
    }
  }

  const RECORD Mbr = MbrRecord();
  const RECORD Gpt = GptRecord();
  const std::vector<UINT8> SataPath = SataPartitionPath();
};

TEST_F(WalkPartitionsTest, NoPartitionsGiveTheCountLineAlone) {
  Firmware.AddHandle();
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), "Tessaly: HandleCount = 0x0\r\n");
}

TEST_F(WalkPartitionsTest, FullTranscriptOfOneMbrAndOneGptHandle) {
  AddPartition(&SataPath, &Mbr);
  AddPartition(&END_ONLY_PATH, &Gpt);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), std::string("Tessaly: HandleCount = 0x2\r\n"
                                   "Tessaly: HandleIndex = 0x0\r\n"
                                   "Tessaly: DevicePath is ") +
                           SATA_PARTITION_TEXT + "\r\n" + MBR_REPORT +
                           "Tessaly: HandleIndex = 0x1\r\n"
                           "Tessaly: DevicePath is \r\n" +
                           GPT_REPORT);
  EXPECT_EQ(Firmware.Allocations(), 3U);  // the handle array and one text per handle
}

TEST_F(WalkPartitionsTest, ElevenHandlesAreCountedAndIndexedInHex) {
  // Eleven handles tell hexadecimal from decimal: index 10 must print as A and the count as B.
  for (int Index = 0; Index < 11; Index++) {
    AddPartition(&END_ONLY_PATH, &Mbr);
  }
  EXPECT_EQ(Run(), EFI_SUCCESS);
  std::vector<std::string> Walk;
  for (const std::string &Line : Lines(Console())) {
    if (Line.rfind("Tessaly: Handle", 0) == 0) {
      Walk.push_back(Line);
    }
  }
  std::vector<std::string> Expected = {"Tessaly: HandleCount = 0xB"};
  for (const char *Index : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A"}) {
    Expected.push_back(std::string("Tessaly: HandleIndex = 0x") + Index);
  }
  EXPECT_EQ(Walk, Expected);
}

TEST_F(WalkPartitionsTest, HandleWithoutDevicePathIsSkipped) {
  AddPartition(nullptr, &Mbr);
  // The first handle has no path protocol; this one has it with a null interface. Both get the
  // same line and no record, and the walk goes on to the third.
  EFI_HANDLE NullPath = AddPartition(nullptr, &Mbr);
  Firmware.Install(NullPath, EFI_DEVICE_PATH_PROTOCOL_GUID, nullptr);
  AddPartition(&END_ONLY_PATH, &Mbr);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), std::string("Tessaly: HandleCount = 0x3\r\n"
                                   "Tessaly: HandleIndex = 0x0\r\n"
                                   "Tessaly: No DevicePath for this handle!\r\n"
                                   "Tessaly: HandleIndex = 0x1\r\n"
                                   "Tessaly: No DevicePath for this handle!\r\n"
                                   "Tessaly: HandleIndex = 0x2\r\n"
                                   "Tessaly: DevicePath is \r\n") +
                           MBR_REPORT);
}

// A path line longer than a message is written whole, as several messages
// of at most 127 characters, the last with the line end; the record starts
// a line of its own.
TEST(WalkPartitions, LongDevicePathLineIsWrittenWholeInPieces) {
  // The line is 23 characters of prefix, the text, and CR LF. With 102 units that is 23 + 102 + 2
  // = 127, one full message. With 103 a single place is left after the text, and CR LF is not
  // split, so the first message stops at 126.
  struct CASE {
    UINTN TextUnits;  // the path's text: a file node "\nnn..."
    std::vector<UINTN> Pieces;  // the lengths of the line's messages
  };
  const CASE CASES[] = {
      {102, {127}},            // exactly fills one message with its CR LF
      {103, {126, 2}},         // the CR LF alone in the second
      {104, {127, 2}},
      {229, {127, 127}},       // 104 + 125 + CR LF
      {230, {127, 126, 2}},
      {231, {127, 127, 2}},
      {600, {127, 127, 127, 127, 117}},
  };
  for (const CASE &Case : CASES) {
    SCOPED_TRACE(Case.TextUnits);
    FAKE_FIRMWARE Firmware;
    gImageHandle = Firmware.ImageHandle;
    gST = &Firmware.SystemTable;
    gBS = &Firmware.BootServices;
    const std::string Text = "\\" + std::string(Case.TextUnits - 1, 'n');
    std::vector<UINT8> Name;
    for (char Character : Text) {
      Name.push_back(static_cast<UINT8>(Character));
      Name.push_back(0);
    }
    Name.push_back(0);
    Name.push_back(0);
    const std::vector<UINT8> Path = DEVICE_PATH_BUILDER().Node(0x04, 0x04, Name).Build();
    const std::vector<UINT8> Record = MbrRecord().Bytes;
    EFI_HANDLE Handle = Firmware.AddHandle();
    Firmware.Install(Handle, EFI_PARTITION_INFO_PROTOCOL_GUID, Record.data());
    Firmware.Install(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, Path.data());
    EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;

    // Calls: the count line, the index line, the path line's pieces, then
    // the record's first line.
    const std::vector<std::u16string> &Calls = Firmware.ConOut.Calls;
    ASSERT_GT(Calls.size(), 3 + Case.Pieces.size());
    std::string Line;
    for (UINTN Index = 0; Index < Case.Pieces.size(); Index++) {
      const std::string Piece = Ascii(Calls[2 + Index]);
      EXPECT_EQ(Piece.size(), Case.Pieces[Index]) << Index;
      // Looks for CR and LF together, so a pair divided between two messages would fail here too.
      EXPECT_EQ(Piece.find("\r\n") != std::string::npos, Index + 1 == Case.Pieces.size()) << Index;
      Line += Piece;
    }
    EXPECT_EQ(Line, "Tessaly: DevicePath is " + Text + "\r\n");
    EXPECT_EQ(Ascii(Calls[2 + Case.Pieces.size()]), "\tRevision\t is 0x1000\r\n");
  }
}

TEST_F(WalkPartitionsTest, UnknownTypeIsAssertedAndTheWalkGoesOn) {
  // Type 3 is none of the three known values 0, 1 and 2, so the header is printed but no data.
  const RECORD Unknown(3);
  AddPartition(&END_ONLY_PATH, &Unknown);
  AddPartition(&END_ONLY_PATH, &Mbr);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  const std::vector<std::string> Got = Lines(Console());
  ASSERT_GE(Got.size(), 9U);
  EXPECT_EQ(Got[3], "\tRevision\t is 0x1000");
  EXPECT_EQ(Got[4], "\tType\t is 0x3");
  EXPECT_EQ(Got[6].rfind("\tReserved bytes: ", 0), 0U);
  // Element 7 follows the count, index and path lines and the four header lines. The source line
  // number after the parenthesis is left out, so edits to the program do not break the test.
  EXPECT_EQ(Got[7].rfind("ASSERT [Tessaly] Application/Tessaly/Tessaly.cpp(", 0), 0U) << Got[7];
  EXPECT_TRUE(Got[7].ends_with("): ((BOOLEAN)(0==1))")) << Got[7];
  EXPECT_EQ(Got[8], "Tessaly: HandleIndex = 0x1");
}

TEST_F(WalkPartitionsTest, FailedSearchIsAnEmptyWalkWhateverItLeftBehind) {
  AddPartition(&END_ONLY_PATH, &Mbr);
  // The failed call leaves a count of 5, while a real partition exists; neither may reach the
  // report, since the status decides.
  Firmware.LocateAnswers(EFI_DEVICE_ERROR, 5);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), "Tessaly: HandleCount = 0x0\r\n");
}

TEST_F(WalkPartitionsTest, SearchWithoutArrayIsAnEmptyWalk) {
  // Success and a count of 3 without an array: the count must not be used to index it.
  Firmware.LocateAnswers(EFI_SUCCESS, 3);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), "Tessaly: HandleCount = 0x0\r\n");
}

// An empty array is still the walk's to free; the fake's ledger would
// report it at the end of the test otherwise.
TEST_F(WalkPartitionsTest, SearchWithAnEmptyArrayStillFreesIt) {
  AddPartition(&END_ONLY_PATH, &Mbr);
  Firmware.LocateAnswersEmptyArray();
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Console(), "Tessaly: HandleCount = 0x0\r\n");
  EXPECT_EQ(Firmware.Allocations(), 1U);
  EXPECT_TRUE(Firmware.Outstanding().empty());
}

TEST_F(WalkPartitionsTest, NullRecordIsAssertedAndNeverRead) {
  // No record is passed, so that the protocol can be installed with a null interface: the search
  // finds the handle, and the walk meets the null.
  EFI_HANDLE Handle = AddPartition(&END_ONLY_PATH, nullptr);
  Firmware.Install(Handle, EFI_PARTITION_INFO_PROTOCOL_GUID, nullptr);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  const std::vector<std::string> Got = Lines(Console());
  ASSERT_EQ(Got.size(), 4U) << Console();
  EXPECT_TRUE(Got[3].ends_with("): PartitionInfo != ((void *) 0)")) << Got[3];
}

using ImageEntryTest = WalkPartitionsTest;

// The globals start cleared, so that only the entry can have stored them.
TEST_F(ImageEntryTest, StoresTheImageHandleSystemTableAndBootServices) {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
  EXPECT_EQ(gImageHandle, Firmware.ImageHandle);
  EXPECT_EQ(gST, &Firmware.SystemTable);
  EXPECT_EQ(gBS, &Firmware.BootServices);
  EXPECT_EQ(Console(), "Tessaly: HandleCount = 0x0\r\n");
}

// The system table is recorded before the image handle is checked, so the
// report reaches the firmware's StdErr.
TEST_F(ImageEntryTest, NullImageHandleIsReportedAndTheWalkRuns) {
  gST = nullptr;
  gBS = nullptr;
  EXPECT_EQ(ImageEntry(nullptr, &Firmware.SystemTable), EFI_SUCCESS);
  EXPECT_EQ(gImageHandle, nullptr);
  const std::vector<std::string> Got = Lines(FirmwareStdErr());
  ASSERT_EQ(Got.size(), 1U) << FirmwareStdErr();
  EXPECT_EQ(Got[0].rfind("ASSERT [Tessaly] Application/Tessaly/Tessaly.cpp(", 0), 0U) << Got[0];
  EXPECT_TRUE(Got[0].ends_with("): gImageHandle != ((void *) 0)")) << Got[0];
  // The assertion went to the firmware's StdErr and the walk to ConOut, so the handle check comes
  // before the redirect.
  EXPECT_EQ(Console(), "Tessaly: HandleCount = 0x0\r\n");
}

TEST_F(ImageEntryTest, NullSystemTableStopsBeforeAnyUse) {
  gST = nullptr;
  gBS = nullptr;
  // Without a system table there is no console to report to, so the returned status is the sole
  // sign and both globals stay as they were.
  EXPECT_EQ(ImageEntry(Firmware.ImageHandle, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gST, nullptr);
  EXPECT_EQ(gBS, nullptr);
  EXPECT_TRUE(Firmware.StdErr.Calls.empty());
  EXPECT_TRUE(Firmware.ConOut.Calls.empty());
}

TEST_F(ImageEntryTest, NullBootServicesAreReportedOnTheFirmwaresStdErr) {
  // The header CRC is left as it was and not checked afterwards: CalculateCrc32 is itself a boot
  // service, and there are none here.
  Firmware.SystemTable.BootServices = nullptr;
  EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_INVALID_PARAMETER);
  const std::vector<std::string> Got = Lines(FirmwareStdErr());
  ASSERT_EQ(Got.size(), 1U);
  EXPECT_EQ(Got[0].rfind("ASSERT [Tessaly] Application/Tessaly/Tessaly.cpp(", 0), 0U) << Got[0];
  EXPECT_TRUE(Got[0].ends_with("): gBS != ((void *) 0)")) << Got[0];
  EXPECT_EQ(Firmware.SystemTable.StdErr, &Firmware.StdErr.Protocol);
  EXPECT_TRUE(Firmware.ConOut.Calls.empty());
}

// StdErr is ConOut's while the program writes, and what it was before once
// the program returns.
class StdErrRestoreTest : public WalkPartitionsTest {
 protected:
  void SetUp() override {
    WalkPartitionsTest::SetUp();
    AddPartition(&SataPath, &Mbr);
  }

  // The CRC the header holds after the walk's own refresh, with StdErr on
  // ConOut.
  UINT32 RedirectedTableCrc() {
    // StdErr is swapped for the calculation and put back, because the CRC covers that pointer. The
    // stored CRC is not touched.
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Saved = Firmware.SystemTable.StdErr;
    Firmware.SystemTable.StdErr = Firmware.SystemTable.ConOut;
    UINT32 Crc = Firmware.ExpectedSystemTableCrc();
    Firmware.SystemTable.StdErr = Saved;
    return Crc;
  }

  const std::string Report = std::string("Tessaly: HandleCount = 0x1\r\n"
                                         "Tessaly: HandleIndex = 0x0\r\n"
                                         "Tessaly: DevicePath is ") +
                             SATA_PARTITION_TEXT + "\r\n" + MBR_REPORT;
};

TEST_F(StdErrRestoreTest, WhateverStdErrHeldAtEntryIsPutBack) {
  FAKE_CONSOLE Other;
  struct CASE {
    const char *Name;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Entry;
  };
  const CASE Cases[] = {
      {"FirmwaresStdErr", &Firmware.StdErr.Protocol},
      {"AnotherConsole", &Other.Protocol},
      {"Null", nullptr},
      {"ConOutItself", Firmware.SystemTable.ConOut},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Firmware.ConOut.Calls.clear();
    Firmware.SystemTable.StdErr = Case.Entry;
    Firmware.SystemTable.Hdr.CRC32 = Firmware.ExpectedSystemTableCrc();
    const EFI_HANDLE StdErrHandle = Firmware.SystemTable.StandardErrorHandle;

    EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    EXPECT_EQ(Console(), Report);
    EXPECT_EQ(Firmware.SystemTable.StdErr, Case.Entry);
    EXPECT_EQ(Firmware.SystemTable.ConOut, &Firmware.ConOut.Protocol);
    EXPECT_EQ(Firmware.SystemTable.StandardErrorHandle, StdErrHandle);
    EXPECT_EQ(Firmware.SystemTable.Hdr.CRC32, Firmware.ExpectedSystemTableCrc());
    EXPECT_TRUE(Firmware.StdErr.Calls.empty());
    EXPECT_TRUE(Other.Calls.empty());
  }
}

// Someone (a driver the walk's calls reach, say) puts its own interface in
// StdErr during the walk and refreshes the CRC: that value stays, and the
// messages after the change follow it.
FAKE_FIRMWARE *gChanging = nullptr;
// OutputString takes no context argument, so the callback reaches the test's objects through these
// two globals. They are set before the run and cleared right after it.
FAKE_CONSOLE *gNewStdErr = nullptr;

EFI_STATUS EFIAPI ChangeStdErrOnFirstMessage(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                             const CHAR16 *String) {
  FAKE_CONSOLE *Console = reinterpret_cast<FAKE_CONSOLE *>(This);
  Console->Calls.emplace_back(String);
  // True for the first message alone: from then on StdErr is the new console, whose own
  // OutputString receives the rest. The CRC comes after the pointer change, since it covers the
  // pointer.
  if (gChanging->SystemTable.StdErr == This) {
    gChanging->SystemTable.StdErr = &gNewStdErr->Protocol;
    gChanging->SystemTable.Hdr.CRC32 = gChanging->ExpectedSystemTableCrc();
  }
  return EFI_SUCCESS;
}

TEST_F(StdErrRestoreTest, StdErrChangedByOthersMeanwhileIsLeftAlone) {
  FAKE_CONSOLE NewStdErr;
  gChanging = &Firmware;
  gNewStdErr = &NewStdErr;
  Firmware.ConOut.Protocol.OutputString = &ChangeStdErrOnFirstMessage;
  EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
  gChanging = nullptr;
  gNewStdErr = nullptr;

  EXPECT_EQ(Console(), "Tessaly: HandleCount = 0x1\r\n");
  // ConOut got the first message, the new console the rest. Cutting Report at the length of the
  // first part checks that nothing is lost or repeated in between.
  EXPECT_EQ(NewStdErr.Transcript(), Report.substr(Console().size()));
  EXPECT_EQ(Firmware.SystemTable.StdErr, &NewStdErr.Protocol);
  EXPECT_EQ(Firmware.SystemTable.Hdr.CRC32, Firmware.ExpectedSystemTableCrc());
  EXPECT_TRUE(Firmware.StdErr.Calls.empty());
}

// CalculateCrc32 fails on the way in (call 1) or on the way out (call 2).
// The stored CRC is never the failed call's, the failure is reported on
// the StdErr of that moment, and StdErr is put back either way.
TEST_F(StdErrRestoreTest, FailedChecksumIsReportedAndStdErrStillPutBack) {
  struct CASE {
    const char *Name;
    UINTN Occurrence;
    bool ReportOnConsole;  // else on the firmware's StdErr, already put back
  };
  const CASE Cases[] = {{"OnTheWayIn", 1, true}, {"OnTheWayOut", 2, false}};
  const std::string Failure = "\r\nASSERT_EFI_ERROR (Status = Device Error)\r\n"
                              "ASSERT [Tessaly] Application/Tessaly/Tessaly.cpp(";
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Firmware.ConOut.Calls.clear();
    Firmware.StdErr.Calls.clear();
    // The number given to FailCall counts from earlier calls too, and both cases share one
    // firmware. The first case makes two calls itself, so the second needs its call number
    // relative to Before.
    const UINTN Before = Firmware.CallCount(FAKE_SERVICE::CalculateCrc32);
    Firmware.FailCall(FAKE_SERVICE::CalculateCrc32, Before + Case.Occurrence, EFI_DEVICE_ERROR);
    const UINT32 EntryCrc = Firmware.SystemTable.Hdr.CRC32;

    EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    EXPECT_EQ(Firmware.CallCount(FAKE_SERVICE::CalculateCrc32), Before + 2);
    EXPECT_EQ(Firmware.SystemTable.StdErr, &Firmware.StdErr.Protocol);
    const std::string FailureEnd = "): !EFI_ERROR (Status)\r\n";
    if (Case.ReportOnConsole) {
      EXPECT_EQ(Console().rfind(Failure, 0), 0U) << Console();
      EXPECT_TRUE(Console().ends_with(FailureEnd + Report)) << Console();
      EXPECT_EQ(FirmwareStdErr(), "");
      // The refresh on the way out covers the table as it was found.
      EXPECT_EQ(Firmware.SystemTable.Hdr.CRC32, Firmware.ExpectedSystemTableCrc());
      // StdErr is back to its entry value, so the table has the same bytes and the same CRC as
      // before the run.
      EXPECT_EQ(Firmware.SystemTable.Hdr.CRC32, EntryCrc);
    } else {
      EXPECT_EQ(Console(), Report);
      EXPECT_EQ(FirmwareStdErr().rfind(Failure, 0), 0U) << FirmwareStdErr();
      EXPECT_TRUE(FirmwareStdErr().ends_with(FailureEnd)) << FirmwareStdErr();
      // The failed call left nothing: the redirected table's CRC stays.
      EXPECT_EQ(Firmware.SystemTable.Hdr.CRC32, RedirectedTableCrc());
      Firmware.SystemTable.Hdr.CRC32 = Firmware.ExpectedSystemTableCrc();
    }
  }
}

// ReportPartitionInfo on its own, record by record.
class ReportPartitionInfoTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // These tests skip ImageEntry, which would do this redirect; without it the report would go to
    // the firmware's StdErr and Console() would stay empty.
    Firmware.SystemTable.StdErr = Firmware.SystemTable.ConOut;
  }

  // The report of Record, placed at an odd address as a driver may place it.
  std::vector<std::string> Report(const RECORD &Record) {
    // One extra byte in front puts the record at an odd address, so fields must be read without
    // assuming alignment. The result is everything on the console since the last clearing, not
    // this report alone.
    std::vector<UINT8> Shifted(Record.Bytes.size() + 1);
    std::copy(Record.Bytes.begin(), Record.Bytes.end(), Shifted.begin() + 1);
    ReportPartitionInfo(reinterpret_cast<const EFI_PARTITION_INFO_PROTOCOL *>(Shifted.data() + 1));
    return Lines(Console());
  }
};

TEST_F(ReportPartitionInfoTest, MbrAndGptReportsAreExact) {
  EXPECT_EQ(Report(MbrRecord()), Lines(MBR_REPORT));
  Firmware.ConOut.Calls.clear();
  EXPECT_EQ(Report(GptRecord()), Lines(GPT_REPORT));
}

TEST_F(ReportPartitionInfoTest, FieldRenderings) {
  struct CASE {
    const char *Name;
    RECORD Record;
    const char *ExpectedLine;
  };
  // 36 units fill the field and leave no place for a terminator. Index % 26 starts the alphabet
  // again, so unit 26 is A and the last, unit 35, is J.
  std::u16string Name36;
  for (int Index = 0; Index < 36; Index++) {
    Name36 += static_cast<char16_t>(u'A' + Index % 26);
  }
  RECORD Full = GptRecord();
  Full.Name(Name36);
  RECORD Empty = GptRecord();
  // All 36 units are written as zeros, because a shorter text would leave part of "Basic data" in
  // the field.
  Empty.Name(std::u16string(36, u'\0'));
  RECORD Bit63 = GptRecord();
  Bit63.Info64(48, 0x8000000000000001);
  RECORD MbrZero = MbrRecord();
  MbrZero.Info(0, {0x00}).Info(4, {0xEE});
  RECORD Reserved = MbrRecord();
  // The seven reserved bytes start at 9, right after the system flag. The temporary vector lives
  // until the end of this statement, long enough for the copy.
  std::copy_n(std::vector<UINT8>{1, 2, 0xA, 0xFF, 0, 0x10, 0x7F}.begin(), 7, Reserved.Bytes.begin() + 9);
  const CASE Cases[] = {
      {"NameOf36", Full, "GPT - PartitionName:\t ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ"},
      {"EmptyName", Empty, "GPT - PartitionName:\t "},
      {"AttributeBit63", Bit63, "GPT - Attributes:\t 0x8000000000000001"},
      {"StartingLba", GptRecord(), "GPT - StartingLBA:\t 0x800"},
      {"ZeroAttributes", GptRecord(), "GPT - Attributes:\t 0x0"},
      {"BootIndicatorZero", MbrZero, "MBR - BootIndicator:\t 0x0"},
      {"OsIndicator", MbrZero, "MBR - OSIndicator:\t 0xEE"},
      {"MbrStart", MbrRecord(), "MBR - StartingLBA:\t 0x00000800"},
      {"MbrSize", MbrRecord(), "MBR - SizeInLBA:\t 0x00100000"},
      {"ReservedBytes", Reserved, "\tReserved bytes: 0x01 0x02 0x0A 0xFF 0x00 0x10 0x7F "},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Firmware.ConOut.Calls.clear();
    std::vector<std::string> Got = Report(Case.Record);
    EXPECT_NE(std::find(Got.begin(), Got.end(), Case.ExpectedLine), Got.end())
        << Console();
  }
}

TEST_F(ReportPartitionInfoTest, NameIsNeverReadPastItsField) {
  // The name fills its field, and the record ends right after it.
  RECORD Full = GptRecord();
  Full.Name(std::u16string(36, u'x'));
  // The heap block is exactly as large as the record, so a read past the name leaves the
  // allocation, where a memory checker can see it.
  auto *Exact = new UINT8[sizeof(EFI_PARTITION_INFO_PROTOCOL)];
  std::copy(Full.Bytes.begin(), Full.Bytes.end(), Exact);
  ReportPartitionInfo(reinterpret_cast<const EFI_PARTITION_INFO_PROTOCOL *>(Exact));
  delete[] Exact;
  EXPECT_NE(Console().find("GPT - PartitionName:\t " + std::string(36, 'x') + "\r\n"),
            std::string::npos);
}

TEST_F(ReportPartitionInfoTest, OtherTypeDumpsAllBytesInDecimalIndexOrder) {
  RECORD Other(PARTITION_TYPE_OTHER);
  Other.Info(0, {0x00, 0x5A});
  // 127 is the last of the 128 data bytes, so the dump's end is checked.
  Other.Info(127, {0xC3});
  std::vector<std::string> Got = Report(Other);
  // Four header lines, the title and one line for each of 128 bytes make 133. Byte n is element 5
  // + n: byte 10 is element 15, byte 127 is element 132.
  ASSERT_EQ(Got.size(), 4U + 129U);
  EXPECT_EQ(Got[3], "\tReserved bytes: 0x00 0x00 0x00 0x00 0x00 0x00 0x00 ");
  EXPECT_EQ(Got[4], "Other - Should be all 0s:");
  EXPECT_EQ(Got[5], "Other - Index:\t 0, Content:\t 0x00");
  EXPECT_EQ(Got[6], "Other - Index:\t 1, Content:\t 0x5A");
  EXPECT_EQ(Got[15], "Other - Index:\t 10, Content:\t 0x00");
  EXPECT_EQ(Got[132], "Other - Index:\t 127, Content:\t 0xC3");
}

}  // namespace
