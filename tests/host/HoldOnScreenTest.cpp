// The hold after the report: which file paths are the removable-media boot
// file, and the prompt and wait on the fake firmware's keyboard and clock.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Application/Tessaly/HoldOnScreen.h"
#include "Application/Tessaly/Tessaly.h"
#include "tests/fake/FirmwareTest.h"

namespace {

const char PROMPT[] = "Press any key to return to the firmware (continuing in 60 s)\r\n";
const char COUNT_LINE[] = "Tessaly: HandleCount = 0x0\r\n";
// Compared character for character with the console, so the fake firmware's clock has to give the
// same report name on each run.
const char SAVED[] = "Tessaly: report saved as \\tessaly\\report-20261225-051122.txt\r\n";

struct MACHINE {
  UINT16 Type;
  const char *BootFile;
};

// No Type appears twice: the tests compare types to decide whether two rows are the same machine,
// and OtherStarts() leaves out the row whose Type is IMAGE_MACHINE.
const MACHINE MACHINES[] = {
    {EFI_IMAGE_MACHINE_X64, "\\EFI\\BOOT\\BOOTX64.EFI"},
    {EFI_IMAGE_MACHINE_AARCH64, "\\EFI\\BOOT\\BOOTAA64.EFI"},
    {EFI_IMAGE_MACHINE_IA32, "\\EFI\\BOOT\\BOOTIA32.EFI"},
    {EFI_IMAGE_MACHINE_ARMTHUMB_MIXED, "\\EFI\\BOOT\\BOOTARM.EFI"},
};

// Writes UTF-16 low byte first, the order UEFI device paths use, whatever the host's byte order:
// 'E' becomes 45 00 and U+FF25 becomes 25 FF. With Nul false the text has no terminator, so only
// the node's length can end it.
std::vector<UINT8> Units(const std::u16string &Text, bool Nul = true) {
  std::vector<UINT8> Bytes;
  for (char16_t Unit : Text) {
    Bytes.push_back(static_cast<UINT8>(Unit & 0xFF));
    Bytes.push_back(static_cast<UINT8>(Unit >> 8));
  }
  if (Nul) {
    Bytes.push_back(0);
    Bytes.push_back(0);
  }
  return Bytes;
}

// Widens each char to one unit without decoding, which is right for the ASCII names used here but
// not for UTF-8 text.
std::u16string Wide(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// A path of file-path nodes, one per name.
std::vector<UINT8> FilePath(std::initializer_list<std::string> Names) {
  // An empty name still adds a node, one that holds just the two-byte NUL. The names go in as
  // given; no backslash is put between them.
  DEVICE_PATH_BUILDER Builder;
  for (const std::string &Name : Names) {
    Builder.Node(0x04, 0x04, Units(Wide(Name)));
  }
  return Builder.Build();
}

const std::vector<UINT8> PCI_ROOT = {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};

// Bytes one past an aligned address, as a loader may place them, at the
// end of a heap block of exactly their size: AddressSanitizer sees a read
// past the path.
struct SHIFTED {
  std::unique_ptr<UINT8[]> Storage;
  // The extra byte in front is what shifts the path: an 8-byte path takes a 9-byte block and fills
  // bytes 1 to 8, so its last byte is also the last of the block.
  explicit SHIFTED(const std::vector<UINT8> &Bytes) : Storage(new UINT8[Bytes.size() + 1]) {
    Storage[0] = 0;
    std::copy(Bytes.begin(), Bytes.end(), Storage.get() + 1);
  }
  // The pointer is borrowed from Storage and is good only while this object lives.
  EFI_DEVICE_PATH_PROTOCOL *Get() {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Storage.get() + 1);
  }
};

TEST(RemovableMediaBootFile, EachMachineHasItsOwn) {
  for (const MACHINE &Machine : MACHINES) {
    SCOPED_TRACE(Machine.BootFile);
    ASSERT_NE(RemovableMediaBootFile(Machine.Type), nullptr);
    EXPECT_STREQ(RemovableMediaBootFile(Machine.Type), Machine.BootFile);
  }
  EXPECT_EQ(RemovableMediaBootFile(0x5064), nullptr);  // RISC-V 64: not built here
  EXPECT_EQ(RemovableMediaBootFile(0), nullptr);
}

// Tries all 16 pairs of name and path. Only the four on the diagonal may match, so a build for one
// machine does not take another machine's boot file for its own.
TEST(IsBootFilePath, EachMachineAcceptsItsOwnNameOnly) {
  for (const MACHINE &Machine : MACHINES) {
    for (const MACHINE &Path : MACHINES) {
      SCOPED_TRACE(std::string(Machine.BootFile) + " against a path " + Path.BootFile);
      SHIFTED Bytes(FilePath({Path.BootFile}));
      EXPECT_EQ(IsBootFilePath(Bytes.Get(), Machine.BootFile), Machine.Type == Path.Type);
    }
  }
}

TEST(IsBootFilePath, Cases) {
  struct CASE {
    const char *Name;
    std::vector<UINT8> Path;
    bool Expected;
  };
  // A full path as firmware may report it, with hardware, ACPI, messaging and hard-drive nodes
  // ahead of the file node. Those must be passed over without adding to the file's text.
  const std::vector<UINT8> Whole = DEVICE_PATH_BUILDER()
                                       .Node(0x02, 0x01, PCI_ROOT)
                                       .Node(0x01, 0x01, {0x00, 0x01})
                                       .Node(0x03, 0x05, {0x00, 0x00})
                                       .Node(0x04, 0x01, std::vector<UINT8>(38, 0))
                                       .Node(0x04, 0x04, Units(u"\\EFI\\BOOT\\BOOTX64.EFI"))
                                       .Build();
  // The boot file's text is complete here, but a hardware node follows it, so the path as a whole
  // does not end in that file and must not match.
  const std::vector<UINT8> FileThenOther = DEVICE_PATH_BUILDER()
                                               .Node(0x04, 0x04, Units(u"\\EFI\\BOOT\\BOOTX64.EFI"))
                                               .Node(0x01, 0x01, {0x00, 0x01})
                                               .Build();
  // The two parts would join to the boot file's name if the node between them were ignored. Only
  // file nodes that follow each other directly form one name.
  const std::vector<UINT8> OtherBetween = DEVICE_PATH_BUILDER()
                                              .Node(0x04, 0x04, Units(u"\\EFI\\BOOT"))
                                              .Node(0x01, 0x01, {0x00, 0x01})
                                              .Node(0x04, 0x04, Units(u"BOOTX64.EFI"))
                                              .Build();
  // The 100 units are far more than the 21 of the name looked for. The hardware node after them
  // starts the text afresh, so a mismatch or overlong name before it must not spoil the match that
  // follows.
  const std::vector<UINT8> LongThenOther = DEVICE_PATH_BUILDER()
                                               .Node(0x04, 0x04, Units(std::u16string(100, u'n')))
                                               .Node(0x01, 0x01, {0x00, 0x01})
                                               .Node(0x04, 0x04, Units(u"\\EFI\\BOOT\\BOOTX64.EFI"))
                                               .Build();
  std::vector<UINT8> AfterNul = Units(u"\\EFI\\BOOT\\BOOTX64.EFI");
  for (UINT8 Byte : Units(u"\\more", false)) {
    AfterNul.push_back(Byte);
  }
  // No end node within the 64 KiB bound: file nodes of one backslash.
  DEVICE_PATH_BUILDER Endless;
  // Each node takes 8 bytes: a 4-byte header, one backslash and the NUL. 0x10000 / 8 + 1 is 8193
  // nodes, or 65544 bytes, so the end node comes just after the first 65536 bytes.
  for (int Index = 0; Index < 0x10000 / 8 + 1; Index++) {
    Endless.Node(0x04, 0x04, Units(u"\\"));
  }
  // The length field says 2, less than the 4-byte header itself. Stepping on by it would land
  // inside the header and read 02 00 7F FF as a node of length 0xFF7F, far outside these 8 bytes,
  // so the walk has to give up instead.
  const std::vector<UINT8> ShortNode = {0x04, 0x04, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  // EFI 1.x drivers ended a path with type 0xFF: 48 bytes of file node, then
  // FF FF 04 00, and nothing after it to read.
  std::vector<UINT8> LegacyEnd = FilePath({"\\EFI\\BOOT\\BOOTX64.EFI"});
  // The path is 52 bytes: 48 of file node and 4 of end node. Index size - 4, here 48, is the end
  // node's type; its subtype and length stay as they were.
  LegacyEnd[LegacyEnd.size() - 4] = 0xFF;
  // The file path is the path's first instance.
  std::vector<UINT8> TwoInstances = FilePath({"\\EFI\\BOOT\\BOOTX64.EFI"});
  // Index size - 3 is the end node's subtype. 0x01 ends one instance and not the whole path, so
  // the bytes of Second can follow as another instance with an end node of its own.
  TwoInstances[TwoInstances.size() - 3] = 0x01;
  const std::vector<UINT8> Second = FilePath({"\\Other.efi"});
  TwoInstances.insert(TwoInstances.end(), Second.begin(), Second.end());

  // Letter case is ignored, and where two nodes meet exactly one backslash counts, whether
  // neither, one or both sides bring it. Inside a node the text is taken literally: "\EFI\BOOT\"
  // then "\BOOTX64.EFI" matches, while "\EFI\\BOOT" within one node does not. A backslash missing
  // at the very start is not supplied either.
  const CASE CASES[] = {
      {"upper case", FilePath({"\\EFI\\BOOT\\BOOTX64.EFI"}), true},
      {"lower case", FilePath({"\\efi\\boot\\bootx64.efi"}), true},
      {"mixed case", FilePath({"\\Efi\\Boot\\BootX64.efi"}), true},
      {"two nodes", FilePath({"\\EFI\\BOOT", "BOOTX64.EFI"}), true},
      {"two nodes, backslash before", FilePath({"\\EFI\\BOOT", "\\BOOTX64.EFI"}), true},
      {"two nodes, backslash after", FilePath({"\\EFI\\BOOT\\", "BOOTX64.EFI"}), true},
      {"two nodes, backslash on both sides", FilePath({"\\EFI\\BOOT\\", "\\BOOTX64.EFI"}), true},
      {"three nodes", FilePath({"\\EFI", "BOOT", "BOOTX64.EFI"}), true},
      {"an empty node between", FilePath({"\\EFI\\BOOT", "", "BOOTX64.EFI"}), true},
      {"the whole device path", Whole, true},
      {"text after the NUL", DEVICE_PATH_BUILDER().Node(0x04, 0x04, AfterNul).Build(), true},
      {"no NUL: the node's end ends the text",
       DEVICE_PATH_BUILDER().Node(0x04, 0x04, Units(u"\\EFI\\BOOT\\BOOTX64.EFI", false)).Build(),
       true},
      {"a long name before another node", LongThenOther, true},
      {"the launcher's target", FilePath({"\\Tessaly.efi"}), false},
      {"a longer name", FilePath({"\\EFI\\BOOT\\BOOTX64.EFI.BAK"}), false},
      {"a shorter name", FilePath({"\\EFI\\BOOT\\BOOTX64.EF"}), false},
      {"a trailing blank", FilePath({"\\EFI\\BOOT\\BOOTX64.EFI "}), false},
      {"another directory", FilePath({"\\X\\EFI\\BOOT\\BOOTX64.EFI"}), false},
      {"no leading backslash", FilePath({"EFI\\BOOT\\BOOTX64.EFI"}), false},
      {"slashes", FilePath({"/EFI/BOOT/BOOTX64.EFI"}), false},
      {"a double backslash", FilePath({"\\EFI\\\\BOOT\\BOOTX64.EFI"}), false},
      {"a fullwidth letter",
       DEVICE_PATH_BUILDER().Node(0x04, 0x04, Units(u"\\EFI\\BOOT\\BOOTX64.\uFF25FI")).Build(),
       false},
      {"a name of 100 units", FilePath({std::string(100, 'n')}), false},
      {"the file is not the path's end", FileThenOther, false},
      {"another node between the file's parts", OtherBetween, false},
      {"the end node alone", DEVICE_PATH_BUILDER().Build(), false},
      {"a node shorter than its header", ShortNode, false},
      {"no end node within 64 KiB", Endless.Build(), false},
      {"the EFI 1.x end node", LegacyEnd, true},
      {"a second instance after the file", TwoInstances, true},
  };
  for (const CASE &Case : CASES) {
    SCOPED_TRACE(Case.Name);
    SHIFTED Bytes(Case.Path);
    EXPECT_EQ(IsBootFilePath(Bytes.Get(), "\\EFI\\BOOT\\BOOTX64.EFI"), Case.Expected);
  }
  // The path is one that matches, so in the second check below the null name alone accounts for
  // the false result.
  SHIFTED Upper(FilePath({"\\EFI\\BOOT\\BOOTX64.EFI"}));
  EXPECT_FALSE(IsBootFilePath(nullptr, "\\EFI\\BOOT\\BOOTX64.EFI"));
  EXPECT_FALSE(IsBootFilePath(Upper.Get(), nullptr));
}

// The whole program on the fake firmware, started from a given file path.
class HoldOnScreenTest : public FirmwareTest {
 protected:
  // Call it before Run(). LoadedImage.FilePath is a bare pointer into Path_, so a second call
  // frees the earlier path and points the image at the new one.
  void StartFrom(const std::string &Name) {
    Path_ = std::make_unique<SHIFTED>(FilePath({Name}));
    Firmware.LoadedImage.FilePath = Path_->Get();
  }
  void StartAsBootFile() { StartFrom(RemovableMediaBootFile(IMAGE_MACHINE)); }

  // The prompt, like the report, reaches ConOut, and nothing reaches the
  // firmware's own StdErr, which is put back only after the hold.
  void Run() {
    // Runs the program from its entry point to its return; paths, faults and keys must be set up
    // before this. The checks after it hold for every start, with or without a hold.
    EXPECT_EQ(ImageEntry(Firmware.ImageHandle, &Firmware.SystemTable), EFI_SUCCESS);
    EXPECT_EQ(Firmware.SystemTable.StdErr, &Firmware.StdErr.Protocol);
    // The table header's CRC32 covers the StdErr fields too, so putting StdErr back is not enough:
    // the checksum has to be right for the restored table as well.
    EXPECT_EQ(Firmware.SystemTable.Hdr.CRC32, Firmware.ExpectedSystemTableCrc());
    EXPECT_TRUE(Firmware.StdErr.Calls.empty()) << FirmwareStdErr();
    EXPECT_EQ(Firmware.OpenEvents(), 0U) << "every event is closed on return";
  }

  // Kept in the fixture and not in StartFrom(), because the program reads these bytes later,
  // during Run().
  std::unique_ptr<SHIFTED> Path_;
};

// Starts that are not the boot file's, or a boot file's start without a
// console to read: the report alone (saved on the stick for the latter), no
// event, no time passes.
struct START_CASE {
  std::string Name;
  std::string Path;  // empty: no file path
  // Applied to the fake firmware after the path is set and before the program runs; null means no
  // fault.
  void (*Fault)(FAKE_FIRMWARE &);
  bool Saved = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// START_CASE. Without it a failing case would be shown as raw bytes.
void PrintTo(const START_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

std::vector<START_CASE> OtherStarts() {
  std::vector<START_CASE> Cases = {
      {"NoFilePath", "", nullptr},
      {"LauncherTarget", "\\Tessaly.efi", nullptr},
      {"FromAShell", "\\EFI\\Tessaly\\Tessaly.efi", nullptr},
  };
  for (const MACHINE &Machine : MACHINES) {
    if (Machine.Type != IMAGE_MACHINE) {
      const std::string File = Machine.BootFile;
      // GoogleTest allows only letters, digits and underscores in a test name, so the directory
      // and extension are cut off. In "\EFI\BOOT\BOOTAA64.EFI" the last backslash is at 9 and the
      // dot at 18, which gives Start 10, a length of 8 and the name OtherMachineBOOTAA64.
      const std::string::size_type Start = File.rfind('\\') + 1;
      const std::string Short = File.substr(Start, File.rfind('.') - Start);
      Cases.push_back({"OtherMachine" + Short, File, nullptr});
    }
  }
  // The cases from here on use the path that would lead to a hold, so the fault alone must be what
  // prevents it.
  const std::string Own = RemovableMediaBootFile(IMAGE_MACHINE);
  Cases.push_back({"LoadedImageLookupFails", Own, [](FAKE_FIRMWARE &Firmware) {
                     Firmware.FailHandleProtocol(Firmware.ImageHandle,
                                                 EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_UNSUPPORTED);
                   }});
  // With no partitions the first lookup is the image's.
  Cases.push_back({"NullLoadedImage", Own,
                   [](FAKE_FIRMWARE &Firmware) { Firmware.NullInterfaceCall(1); }});
  // A shell marks every program it starts, whatever its file name.
  Cases.push_back({"BootFileStartedByAShell", Own, [](FAKE_FIRMWARE &Firmware) {
                     // Static because Install() is handed its address and the program runs only
                     // after this lambda has returned.
                     static const int ShellParameters = 0;
                     Firmware.Install(Firmware.ImageHandle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                      &ShellParameters);
                   }});
  Cases.push_back({"NoConIn", Own,
                   [](FAKE_FIRMWARE &Firmware) { Firmware.SystemTable.ConIn = nullptr; }, true});
  Cases.push_back({"NoWaitForKey", Own,
                   [](FAKE_FIRMWARE &Firmware) { Firmware.ConIn.Protocol.WaitForKey = nullptr; },
                   true});
  // The first read is the one that empties the keyboard before the prompt. When it fails there is
  // no prompt and no event; compare ConInFailingDuringTheWaitEndsIt, where the second read fails
  // and the prompt is already out.
  Cases.push_back({"ConInFailsAtOnce", Own,
                   [](FAKE_FIRMWARE &Firmware) { Firmware.ConIn.FailingRead = 1; }, true});
  return Cases;
}

class OtherStartTest : public HoldOnScreenTest,
                       public ::testing::WithParamInterface<START_CASE> {};

TEST_P(OtherStartTest, ReportAloneAndNoWait) {
  const START_CASE &Case = GetParam();
  if (!Case.Path.empty()) {
    StartFrom(Case.Path);
  }
  if (Case.Fault != nullptr) {
    Case.Fault(Firmware);
  }
  Run();
  // The whole console text is compared, so a prompt printed by mistake fails the test here, even
  // if no wait came after it.
  EXPECT_EQ(Console(), std::string(COUNT_LINE) + (Case.Saved ? SAVED : ""));
  EXPECT_EQ(Firmware.Volume.Files.size(), Case.Saved ? 1U : 0U);
  EXPECT_EQ(Firmware.EventsCreated(), 0U);
  EXPECT_EQ(Firmware.Now(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Starts, OtherStartTest, ::testing::ValuesIn(OtherStarts()),
                         [](const auto &Info) { return Info.param.Name; });

// Started as the boot file: the prompt after the report, then a wait that a
// key or the time-out ends.
struct HOLD_CASE {
  // Keys scripts the keyboard before the program starts. EndsAt is the fake clock's time on
  // return, and KeysTaken counts the keys read in all, both those dropped before the prompt and
  // the one that ends the wait.
  const char *Name;
  void (*Keys)(FAKE_CONIN &);
  UINT64 EndsAt;
  UINTN KeysTaken;
};

void PrintTo(const HOLD_CASE &Case, std::ostream *Out) { *Out << Case.Name; }

const HOLD_CASE HOLD_CASES[] = {
    {"TimeOut", [](FAKE_CONIN &) {}, 60 * FAKE_SECOND, 0},
    {"KeyEndsTheWait", [](FAKE_CONIN &ConIn) { ConIn.Type(5 * FAKE_SECOND); }, 5 * FAKE_SECOND, 1},
    {"KeysTypedBeforeThePromptAreDropped",
     [](FAKE_CONIN &ConIn) {
       // Both keys are there at time 0, before the prompt, so they are read and dropped: KeysTaken
       // is 2, yet the wait still lasts the full 60 s.
       ConIn.Type(0);
       ConIn.Type(0);
     },
     60 * FAKE_SECOND, 2},
    {"DroppedKeyThenKey",
     [](FAKE_CONIN &ConIn) {
       ConIn.Type(0);
       ConIn.Type(10 * FAKE_SECOND);
     },
     10 * FAKE_SECOND, 2},
    {"WakeWithoutKeyWaitsOn",
     [](FAKE_CONIN &ConIn) {
       // At 3 s the key event fires but the read finds no key, so the wait goes on until the key
       // at 7 s. Such a wake does not restart the time-out: the next case ends at 60 s, not 63.
       ConIn.Wake(3 * FAKE_SECOND);
       ConIn.Type(7 * FAKE_SECOND);
     },
     7 * FAKE_SECOND, 1},
    {"WakeWithoutKeyThenTimeOut", [](FAKE_CONIN &ConIn) { ConIn.Wake(3 * FAKE_SECOND); },
     60 * FAKE_SECOND, 0},
    {"KeyEventStuckWithoutKeysCannotOutlastTheTimer", [](FAKE_CONIN &ConIn) { ConIn.Stuck = true; },
     60 * FAKE_SECOND, 0},
    {"KeyAfterTheTimeOutIsLeft", [](FAKE_CONIN &ConIn) { ConIn.Type(61 * FAKE_SECOND); },
     60 * FAKE_SECOND, 0},
    // A console that never runs dry: the drain stops after its 32 keys, and
    // the next key, already there, ends the wait at once.
    {"EndlessKeysEndTheDrainAndTheWaitAtOnce",
     [](FAKE_CONIN &ConIn) {
       // 40 keys are more than the drain and the wait take together: 32 are dropped, the 33rd ends
       // the wait at time 0, and 7 stay unread.
       for (int Key = 0; Key < 40; Key++) {
         ConIn.Type(0);
       }
     },
     0, 33},
    {"ConInFailingDuringTheWaitEndsIt",
     [](FAKE_CONIN &ConIn) {
       // This key wakes the wait at 5 s, but the read that should fetch it fails. The hold ends
       // there with no key taken, and does not wait for the time-out.
       ConIn.Type(5 * FAKE_SECOND);
       ConIn.FailingRead = 2;  // the first read, before the prompt, finds no key
     },
     5 * FAKE_SECOND, 0},
};

class HoldTest : public HoldOnScreenTest, public ::testing::WithParamInterface<HOLD_CASE> {};

TEST_P(HoldTest, PromptThenWaitForKeyOrTimeOut) {
  const HOLD_CASE &Case = GetParam();
  StartAsBootFile();
  Case.Keys(Firmware.ConIn);
  Run();
  EXPECT_EQ(Console(), std::string(COUNT_LINE) + SAVED + PROMPT);
  EXPECT_EQ(Firmware.Now(), Case.EndsAt);
  EXPECT_EQ(Firmware.ConIn.KeysTaken, Case.KeysTaken);
  // The one event is the timer's; the key event belongs to ConIn and is not created by the
  // program.
  EXPECT_EQ(Firmware.EventsCreated(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Keys, HoldTest, ::testing::ValuesIn(HOLD_CASES),
                         [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(HoldOnScreenTest, PromptFollowsTheWholeReportInACallOfItsOwn) {
  // Path and Record are installed by address, so they must stay in scope until Run() has returned.
  const std::vector<UINT8> Path = DEVICE_PATH_BUILDER().Build();
  std::vector<UINT8> Record(sizeof(EFI_PARTITION_INFO_PROTOCOL), 0);
  Record[1] = 0x10;  // revision 0x1000, type 0 (other)
  EFI_HANDLE Handle = Firmware.AddHandle();
  Firmware.Install(Handle, EFI_PARTITION_INFO_PROTOCOL_GUID, Record.data());
  Firmware.Install(Handle, EFI_DEVICE_PATH_PROTOCOL_GUID, Path.data());
  // substr(10) drops the "\EFI\BOOT\" in front, leaving for instance "BOOTX64.EFI" behind a
  // lower-case directory. The whole program, and not just IsBootFilePath(), is thus shown to
  // ignore case.
  StartFrom("\\efi\\boot\\" + std::string(RemovableMediaBootFile(IMAGE_MACHINE)).substr(10));
  Run();
  // An assertion that stops the test, since back() on an empty list is undefined.
  ASSERT_FALSE(Firmware.ConOut.Calls.empty());
  EXPECT_EQ(Ascii(Firmware.ConOut.Calls.back()), PROMPT);
  const std::string Text = Console();
  // find() gives the first occurrence, so finding it at the very end also proves that the prompt
  // is printed just once.
  EXPECT_EQ(Text.find(PROMPT), Text.size() - std::string(PROMPT).size());
  EXPECT_NE(Text.find("Other - Index:\t 127, Content:\t 0x00\r\n" + std::string(SAVED) + PROMPT),
            std::string::npos);
  EXPECT_EQ(Firmware.Now(), 60 * FAKE_SECOND);
}

}  // namespace
