// Fuzz target: ReportPartitionInfo on arbitrary 144-byte records, each at
// the end of a block of exactly its size and at a fuzzed misalignment. Every
// message is compared with a reference rendering built on snprintf.
//
// Input: the record (144 bytes, zero-filled when short), then the shift of
// its address (1 byte, 0 to 15).
#include <cstdarg>
#include <string>
#include <vector>

#include "Application/Tessaly/Tessaly.h"
#include "tests/fake/FakeFirmware.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The reference below reads fields at fixed offsets: a 16-byte head, then 128 bytes that depend on
// the type. A record of another size has to stop the build.
constexpr size_t RECORD_BYTES = sizeof(EFI_PARTITION_INFO_PROTOCOL);
static_assert(RECORD_BYTES == 144);


// Puts the value together byte by byte, so neither alignment nor the host's byte order matters: 34
// 12 gives 0x1234. Offset + Width must stay within Bytes, and Width must not exceed 8.
uint64_t Le(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Width) {
  uint64_t Value = 0;
  for (size_t Index = 0; Index < Width; Index++) {
    Value |= uint64_t{Bytes[Offset + Index]} << (8 * Index);
  }
  return Value;
}

// The first three fields are little-endian numbers and the last eight bytes print in stored order,
// so a GUID stored as 00 01 02 03 ... begins "03020100".
std::u16string Guid(const std::vector<uint8_t> &Bytes, size_t Offset) {
  const uint8_t *G = &Bytes[Offset];
  return Printed("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                 static_cast<unsigned>(Le(Bytes, Offset, 4)), static_cast<unsigned>(Le(Bytes, Offset + 4, 2)),
                 static_cast<unsigned>(Le(Bytes, Offset + 6, 2)), G[8], G[9], G[10], G[11], G[12],
                 G[13], G[14], G[15]);
}

// The report's messages, one per OutputString call. An unknown type ends in
// an assertion report, whose line number the caller leaves unchecked.
std::vector<std::u16string> Reference(const std::vector<uint8_t> &R) {
  std::vector<std::u16string> Out;
  const auto Type = static_cast<uint32_t>(Le(R, 4, 4));
  Out.push_back(Printed("\tRevision\t is 0x%X\r\n", static_cast<unsigned>(Le(R, 0, 4))));
  Out.push_back(Printed("\tType\t is 0x%X\r\n", Type));
  Out.push_back(Printed("\tSystem\t is 0x%X\r\n", R[8]));
  // The label, the seven bytes and the line end are nine separate messages, because the comparison
  // is call by call and not on the joined text.
  Out.push_back(u"\tReserved bytes: ");
  for (size_t Index = 9; Index < 16; Index++) {
    Out.push_back(Printed("0x%02X ", R[Index]));
  }
  Out.push_back(u"\r\n");
  const size_t Info = 16;
  if (Type == 0) {
    Out.push_back(u"Other - Should be all 0s:\r\n");
    for (size_t Index = 0; Index < 128; Index++) {
      Out.push_back(Printed("Other - Index:\t %d, Content:\t ", static_cast<int>(Index)));
      Out.push_back(Printed("0x%02X\r\n", R[Info + Index]));
    }
  } else if (Type == 1) {
    const char *Labels[] = {"BootIndicator", "StartHead", "StartSector", "StartTrack",
                            "OSIndicator",   "EndHead",   "EndSector",   "EndTrack"};
    for (size_t Index = 0; Index < 8; Index++) {
      Out.push_back(Printed("MBR - %s:\t 0x%X\r\n", Labels[Index], R[Info + Index]));
    }
    // The bytes print from the highest down, one message each: 00 08 00 00 gives "0x00", "00",
    // "08", "00", which reads 0x00000800.
    for (const auto &[Label, Offset] : {std::pair{"StartingLBA", 8}, std::pair{"SizeInLBA", 12}}) {
      const uint8_t *Lba = &R[Info + Offset];
      Out.push_back(Printed("MBR - %s:\t 0x%02X", Label, Lba[3]));
      Out.push_back(Printed("%02X", Lba[2]));
      Out.push_back(Printed("%02X", Lba[1]));
      Out.push_back(Printed("%02X\r\n", Lba[0]));
    }
  } else if (Type == 2) {
    Out.push_back(u"GPT - PartitionTypeGUID:\t " + Guid(R, Info) + u"\r\n");
    Out.push_back(u"GPT - UniquePartitionGUID:\t " + Guid(R, Info + 16) + u"\r\n");
    Out.push_back(Printed("GPT - StartingLBA:\t 0x%llX\r\n",
                          static_cast<unsigned long long>(Le(R, Info + 32, 8))));
    Out.push_back(Printed("GPT - EndingLBA:\t 0x%llX\r\n",
                          static_cast<unsigned long long>(Le(R, Info + 40, 8))));
    Out.push_back(Printed("GPT - Attributes:\t 0x%llX\r\n",
                          static_cast<unsigned long long>(Le(R, Info + 48, 8))));
    std::u16string Name;
    // The 36 units fill bytes 72 to 143, the record's end, so a name without a NUL must stop at
    // the count.
    for (size_t Unit = 0; Unit < 36; Unit++) {
      const auto Value = static_cast<char16_t>(Le(R, Info + 56 + 2 * Unit, 2));
      if (Value == u'\0') {
        break;
      }
      Name += Value;
    }
    Out.push_back(u"GPT - PartitionName:\t " + Name + u"\r\n");
  } else {
    // A marker, not the expected text: the comparison loop hands the message at this place to
    // IsUnreachableReport.
    Out.push_back(u"ASSERT");
  }
  return Out;
}

bool IsUnreachableReport(const std::u16string &Message) {
  const std::u16string Prefix = u"ASSERT [Tessaly] Application/Tessaly/Tessaly.cpp(";
  const std::u16string Suffix = u"): ((BOOLEAN)(0==1))\r\n";
  // The size test asks for at least one character between prefix and suffix, and keeps the two
  // from overlapping in a short message.
  return Message.size() > Prefix.size() + Suffix.size() && Message.starts_with(Prefix) &&
         Message.ends_with(Suffix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_INPUT Input(Data, Size);
  std::vector<uint8_t> Record = Input.Bytes(RECORD_BYTES);
  // A short input also leaves no byte for the shift, which then reads as zero.
  Record.resize(RECORD_BYTES, 0);
  const EXACT_BYTES Placed(Record, Input.Byte() % 16);

  FAKE_FIRMWARE Firmware;
  // Text sent through either table entry lands in one ordered list, and the fake's own StdErr can
  // be checked for silence at the end.
  Firmware.SystemTable.StdErr = Firmware.SystemTable.ConOut;
  gST = &Firmware.SystemTable;
  gBS = &Firmware.BootServices;
  ReportPartitionInfo(reinterpret_cast<const EFI_PARTITION_INFO_PROTOCOL *>(Placed.Get()));
  // Firmware is a local, so the globals must not outlive it.
  gST = nullptr;
  gBS = nullptr;

  const std::vector<std::u16string> Expected = Reference(Record);
  const std::vector<std::u16string> &Got = Firmware.ConOut.Calls;
  // This has to come before the loop, which indexes Expected by Got's size.
  FUZZ_CHECK(Got.size() == Expected.size(), "one message per field, as the record's type has");
  for (size_t Index = 0; Index < Got.size(); Index++) {
    if (Expected[Index] == u"ASSERT") {
      FUZZ_CHECK(IsUnreachableReport(Got[Index]), "an unknown type is reported by ASSERT");
    } else if (Got[Index] != Expected[Index]) {
      std::fprintf(stderr, "message %zu: got \"%s\", expected \"%s\"\n", Index,
                   Ascii(Got[Index]).c_str(), Ascii(Expected[Index]).c_str());
      FUZZ_CHECK(false, "every message is the reference's");
    }
  }
  FUZZ_CHECK(Firmware.StdErr.Calls.empty(), "nothing reaches the firmware's own StdErr");
  FUZZ_CHECK(Firmware.Outstanding().empty(), "the report allocates nothing it keeps");
  return 0;
}
