// The report saved on the volume a stick start came from: what the file
// holds, its name, and what every failure leaves behind.
#include <cstring>
#include <string>
#include <vector>

#include "Application/Tessaly/HoldOnScreen.h"
#include "Application/Tessaly/SaveReport.h"
#include "Application/Tessaly/Tessaly.h"
#include "tests/fake/FakeFirmware.h"

#include <gtest/gtest.h>

namespace {

// Runs the whole program on a fake firmware as if started from a removable stick, then compares
// the file it leaves on the fake volume with what it wrote to the console. A test builds a STICK,
// changes the volume, the clock or a service's answer, and then calls Run, which enters through
// ImageEntry and checks that file handles and pool memory were given back. The console's last line
// carries the result of the save, so LastLine is read after Run.
const std::u16string DATED = u"\\tessaly\\report-20261225-051122.txt";

// Spells a name as a file path node holds it: two bytes a character, low byte first, then a zero
// unit. "\p" becomes 5C 00 70 00 00 00. The high byte is a fixed 0, so Name must be ASCII.
std::vector<UINT8> FileNodeBytes(const std::string &Name) {
  std::vector<UINT8> Bytes;
  for (char Character : Name) {
    Bytes.push_back(static_cast<UINT8>(Character));
    Bytes.push_back(0);
  }
  Bytes.push_back(0);
  Bytes.push_back(0);
  return Bytes;
}

std::string Narrow(const std::u16string &Text) { return Ascii(Text); }

// Started from a stick on a fake firmware of its own, with a few handles
// whose report is longer than the file's buffer; the globals point at it for
// as long as it lives.
struct STICK {
  FAKE_FIRMWARE Firmware;
  // The firmware gets addresses into these vectors, so they must not be resized once the
  // constructor has passed data() on.
  std::vector<UINT8> BootFile, Record, Gpt, Path;

  STICK() {
    gImageHandle = Firmware.ImageHandle;
    gST = &Firmware.SystemTable;
    gBS = &Firmware.BootServices;
    // Type 4, subtype 4 is a media file path node. The loaded image's path names the default boot
    // file of removable media, which makes this a stick start.
    BootFile = DEVICE_PATH_BUILDER()
                   .Node(0x04, 0x04, FileNodeBytes(RemovableMediaBootFile(IMAGE_MACHINE)))
                   .Build();
    Firmware.LoadedImage.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(BootFile.data());
    Firmware.SystemTable.ConIn = nullptr;  // no hold: these tests are about the file
    Record.assign(sizeof(EFI_PARTITION_INFO_PROTOCOL), 0);
    Record[1] = 0x10;  // revision 0x1000, type 0: 129 lines each
    Record[16] = 0x5A;
    // A GPT record whose name holds units outside ASCII.
    Gpt.assign(sizeof(EFI_PARTITION_INFO_PROTOCOL), 0);
    Gpt[1] = 0x10;
    Gpt[4] = 2;
    const std::u16string Name = u"\u03A9mega \u00E9t\u00E9";
    // The name lies 56 bytes into the record's data: two GUIDs of 16 bytes and three 64-bit fields
    // come first. The nine units copied leave zeros behind them, which end the name.
    std::memcpy(&Gpt[16 + 56], Name.data(), Name.size() * 2);
    Path = DEVICE_PATH_BUILDER().Node(0x04, 0x04, FileNodeBytes("\\" + std::string(200, 'p'))).Build();
    for (int Index = 0; Index < 6; Index++) {
      EFI_HANDLE Handle = Firmware.AddHandle();
      Firmware.Install(Handle, EFI_PARTITION_INFO_PROTOCOL_GUID,
                       Index == 3 ? Gpt.data() : Record.data());
      Firmware.Install(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, Path.data());
    }
  }
  ~STICK() {
    // Cleared while Firmware still exists: members are destroyed after this body, so the globals
    // are not left pointing at a dead firmware.
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
  }

  // Success is expected even when the save fails: the failure tests run through here too, and read
  // the outcome from the console's last line.
  void Run() {
    EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    EXPECT_EQ(Firmware.Volume.OpenCount, 0U) << "every file handle is closed";
    EXPECT_TRUE(Firmware.Outstanding().empty());
  }

  // The console's units from the count line to the report's last line.
  std::u16string ReportUnits() const {
    std::u16string Units;
    for (const std::u16string &Call : Firmware.ConOut.Calls) {
      // Both outcomes, saved and not saved, start with these words. The line comes after the file
      // is finished and is not part of it, so the units stop here.
      if (Call.rfind(u"Tessaly: report ", 0) == 0) {
        break;
      }
      Units += Call;
    }
    return Units;
  }

  std::string LastLine() const { return Ascii(Firmware.ConOut.Calls.back()); }
};

TEST(SaveReport, FileHoldsTheByteOrderMarkAndExactlyTheConsolesUnits) {
  STICK Stick;
  FAKE_FIRMWARE &Firmware = Stick.Firmware;
  Stick.Run();
  ASSERT_EQ(Firmware.Volume.Files.size(), 1U);
  EXPECT_EQ(Stick.LastLine(), "Tessaly: report saved as \\tessaly\\report-20261225-051122.txt\r\n");
  const std::u16string Report = Stick.ReportUnits();
  ASSERT_GT(Report.size(), 3 * REPORT_BUFFER_UNITS) << "the report spans several writes";
  std::string Expected = "\xFF\xFE";
  for (char16_t Unit : Report) {
    // Low byte first, as in the byte order mark: U+03A9 from the GPT name becomes A9 03, so a file
    // that dropped the high byte would differ.
    Expected += static_cast<char>(Unit & 0xFF);
    Expected += static_cast<char>(Unit >> 8);
  }
  EXPECT_EQ(Firmware.Volume.Files.at(DATED), Expected);
  EXPECT_EQ(Firmware.Volume.Folders, std::vector<std::u16string>{u"\\tessaly"});
}

// A dated name is tried bare first and then with -1, -2 and so on; without a usable date the count
// itself is the name, from 1. Month 13 comes with a successful clock call, so the date's range has
// to be checked as well as the status.
TEST(SaveReport, NamesTakenOrAClockThatFailsGiveTheNextFreeName) {
  struct CASE {
    const char *Name;
    std::vector<std::u16string> Taken;
    EFI_STATUS Clock;
    UINT8 Month;
    std::u16string Expected;
  };
  const CASE CASES[] = {
      {"dated", {}, EFI_SUCCESS, 12, DATED},
      {"dated name taken", {DATED}, EFI_SUCCESS, 12, u"\\tessaly\\report-20261225-051122-1.txt"},
      {"two taken, in another case",
       {u"\\TESSALY\\REPORT-20261225-051122.TXT", u"\\tessaly\\report-20261225-051122-1.txt"},
       EFI_SUCCESS, 12, u"\\tessaly\\report-20261225-051122-2.txt"},
      {"clock fails", {}, EFI_DEVICE_ERROR, 12, u"\\tessaly\\report-1.txt"},
      {"clock unsupported, first taken", {u"\\tessaly\\report-1.txt"}, EFI_UNSUPPORTED, 12,
       u"\\tessaly\\report-2.txt"},
      {"clock reads no real date", {}, EFI_SUCCESS, 13, u"\\tessaly\\report-1.txt"},
  };
  for (const CASE &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    STICK Stick;
    FAKE_FIRMWARE &Firmware = Stick.Firmware;
    Firmware.Volume.Folders = {u"\\tessaly"};
    for (const std::u16string &Taken : Case.Taken) {
      Firmware.Volume.Files[Taken] = "kept";
    }
    Firmware.ClockStatus = Case.Clock;
    Firmware.Clock.Month = Case.Month;
    Stick.Run();
    EXPECT_EQ(Stick.LastLine(), "Tessaly: report saved as " + Narrow(Case.Expected) + "\r\n");
    EXPECT_EQ(Firmware.Volume.Files.size(), Case.Taken.size() + 1);
    ASSERT_EQ(Firmware.Volume.FindFile(Case.Expected), Case.Expected);
    EXPECT_EQ(Firmware.Volume.Files.at(Case.Expected).substr(0, 2), "\xFF\xFE");
    for (const std::u16string &Taken : Case.Taken) {
      EXPECT_EQ(Firmware.Volume.Files.at(Taken), "kept") << "another file is never written";
    }
  }
}

TEST(SaveReport, EveryNameTakenIsAccessDenied) {
  STICK Stick;
  FAKE_FIRMWARE &Firmware = Stick.Firmware;
  Firmware.Volume.Folders = {u"\\tessaly"};
  Firmware.ClockStatus = EFI_DEVICE_ERROR;
  for (UINT32 Counter = 1; Counter <= REPORT_MAX_COUNTER; Counter++) {
    const std::string Name = "\\tessaly\\report-" + std::to_string(Counter) + ".txt";
    Firmware.Volume.Files[std::u16string(Name.begin(), Name.end())] = "kept";
  }
  Stick.Run();
  EXPECT_EQ(Stick.LastLine(), "Tessaly: report not saved: Access Denied\r\n");
  EXPECT_EQ(Firmware.Volume.Files.size(), REPORT_MAX_COUNTER);
}

// Whatever fails, the volume is left as it was found, the report stays on
// the console and one line names the first failure.
TEST(SaveReport, AFailureLeavesTheVolumeAsItWasAndNamesItsStatus) {
  struct CASE {
    const char *Name;
    void (*Arrange)(FAKE_FIRMWARE &);
    const char *Status;
  };
  const CASE CASES[] = {
      {"no file system (a CD)",
       [](FAKE_FIRMWARE &Firmware) {
         Firmware.FailHandleProtocol(Firmware.VolumeHandle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                     EFI_UNSUPPORTED);
       },
       "Unsupported"},
      {"locked stick", [](FAKE_FIRMWARE &Firmware) { Firmware.Volume.ReadOnly = true; },
       "Write Protected"},
      {"locked stick with the folder",
       [](FAKE_FIRMWARE &Firmware) {
         Firmware.Volume.ReadOnly = true;
         Firmware.Volume.Folders = {u"\\tessaly"};
       },
       "Write Protected"},
      {"no room for the folder", [](FAKE_FIRMWARE &Firmware) { Firmware.Volume.FreeBytes = 100; },
       "Volume Full"},
      {"full in the middle of the report",
       [](FAKE_FIRMWARE &Firmware) { Firmware.Volume.FreeBytes = 2048 + 10000; }, "Volume Full"},
      {"full before the report's end",
       [](FAKE_FIRMWARE &Firmware) {
         Firmware.Volume.Folders = {u"\\tessaly"};
         // Room for four buffers of two-byte units. The folder is already there and takes none of
         // it, so the space runs out after the report has begun.
         Firmware.Volume.FreeBytes = 4 * REPORT_BUFFER_UNITS * 2;
       },
       "Volume Full"},
      {"open volume fails",
       [](FAKE_FIRMWARE &Firmware) { Firmware.FailCall(FAKE_SERVICE::OpenVolume, 1, EFI_NO_MEDIA); },
       "No Media"},
      {"folder lookup fails",
       [](FAKE_FIRMWARE &Firmware) {
         Firmware.FailCall(FAKE_SERVICE::FileOpen, 1, EFI_VOLUME_CORRUPTED);
       },
       "Volume Corrupt"},
      {"file creation fails",
       [](FAKE_FIRMWARE &Firmware) { Firmware.FailCall(FAKE_SERVICE::FileOpen, 4, EFI_ACCESS_DENIED); },
       "Access Denied"},
      {"a write fails", [](FAKE_FIRMWARE &Firmware) {
         Firmware.FailCall(FAKE_SERVICE::FileWrite, 2, EFI_DEVICE_ERROR); },
       "Device Error"},
      {"flush fails",
       [](FAKE_FIRMWARE &Firmware) { Firmware.FailCall(FAKE_SERVICE::FileFlush, 1, EFI_DEVICE_ERROR); },
       "Device Error"},
      {"close fails: the file is deleted by its name",
       [](FAKE_FIRMWARE &Firmware) { Firmware.FailCall(FAKE_SERVICE::FileClose, 1, EFI_DEVICE_ERROR); },
       "Device Error"},
      {"the buffer cannot be had",
       [](FAKE_FIRMWARE &Firmware) {
         // The file's buffer is the run's first pool allocation; the walk's own come later and
         // succeed, as the transcript check below needs.
         Firmware.FailCall(FAKE_SERVICE::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
       },
       "Out of Resources"},
  };
  for (const CASE &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    STICK Stick;
    FAKE_FIRMWARE &Fake = Stick.Firmware;
    Fake.Volume.Files[u"\\EFI\\BOOT\\BOOTX64.EFI"] = "image";
    Case.Arrange(Fake);
    // Copied after Arrange, so folders and free space set by the case belong to the state that
    // must come back.
    const FAKE_VOLUME Before = Fake.Volume;
    Stick.Run();
    EXPECT_EQ(Stick.LastLine(), std::string("Tessaly: report not saved: ") + Case.Status + "\r\n");
    EXPECT_EQ(Fake.Volume.Files, Before.Files);
    EXPECT_EQ(Fake.Volume.Folders, Before.Folders);
    // Equal free space shows that the partial file, and the folder if the run made it, gave back
    // what they took.
    EXPECT_EQ(Fake.Volume.FreeBytes, Before.FreeBytes);
    // The report itself is on the console all the same.
    EXPECT_NE(Fake.ConOut.Transcript().find("Tessaly: HandleIndex = 0x5\r\n"), std::string::npos);
  }
}

// A delete that fails leaves what was written; the line still names the
// failure that made the file not worth keeping.
TEST(SaveReport, ADeleteThatFailsStillNamesTheFirstFailure) {
  STICK Stick;
  Stick.Firmware.FailCall(FAKE_SERVICE::FileWrite, 1, EFI_DEVICE_ERROR);
  // UEFI answers a failed delete with a warning, top bit clear, which EFI_ERROR does not report.
  // The printed status must remain the write's.
  Stick.Firmware.FailCall(FAKE_SERVICE::FileDelete, 1, EFI_WARN_DELETE_FAILURE);
  Stick.Run();
  EXPECT_EQ(Stick.LastLine(), "Tessaly: report not saved: Device Error\r\n");
}

}  // namespace
