// Fuzz target: the device-path converter on arbitrary bytes.
//
// Input: a mode byte, a pool-fault byte, then the path bytes.
// - Mode bit 7 set: the bytes end a block of exactly DEVICE_PATH_MAX_BYTES
//   whose start is filled with end-of-instance nodes (cheap to convert).
//   The converter never reads past that bound, so any bytes at all must be
//   safe there. With bit 6 also set, the bytes are cut after their last
//   whole node, so that the last node ends where the block does and a read
//   one byte past any node's end is seen.
// - Otherwise the bytes are made one framed path (FuzzSupport.h) at the end
//   of a block of exactly its size.
// Mode bits 0 to 5 give a buffer size for the cut check.
// The pool-fault byte, when not zero, makes that AllocatePool call of
// FormatDevicePath fail. The same bytes also go to IsBootFilePath, the
// check of a loaded image's file path, which reads them alike.
#include <algorithm>
#include <string>
#include <vector>

#include "Application/Tessaly/HoldOnScreen.h"
#include "devicepath/DevicePathText.h"
#include "tests/fake/FakeFirmware.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_INPUT Input(Data, Size);
  const uint8_t Mode = Input.Byte();
  const uint8_t PoolFault = Input.Byte();
  std::vector<uint8_t> Bytes = Input.Rest();
  if ((Mode & 0x80) != 0) {
    if ((Mode & 0x40) != 0) {
      // The nodes that lie wholly inside the bytes, up to an end node or a
      // Length below the header's.
      size_t Whole = 0;
      WalkBytes(Bytes, &Whole);
      Bytes.resize(Whole);
    }
    Bytes.resize(std::min<size_t>(Bytes.size(), DEVICE_PATH_MAX_BYTES - 4));
    std::vector<uint8_t> Filled;
    while (Filled.size() + Bytes.size() < DEVICE_PATH_MAX_BYTES) {
      // Whole 4 KiB nodes, then one of what is left (at least its header).
      size_t Left = DEVICE_PATH_MAX_BYTES - Bytes.size() - Filled.size();
      size_t Length = Left >= 0x1000 + 4 ? 0x1000 : Left;
      Filled.insert(Filled.end(), {0x7F, 0x01, static_cast<uint8_t>(Length),
                                   static_cast<uint8_t>(Length >> 8)});
      Filled.resize(Filled.size() + Length - 4, 0);
    }
    Filled.insert(Filled.end(), Bytes.begin(), Bytes.end());
    Bytes.swap(Filled);
  } else {
    Bytes = FramedDevicePath(Bytes);
  }
  const EXACT_BYTES Block(Bytes);
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Block.Get());

  const UINTN Length = ComposeDevicePathText(Path, nullptr, 0);
  FUZZ_CHECK(Length <= DEVICE_PATH_TEXT_MAX_UNITS, "the text stays within its bound");

  std::unique_ptr<CHAR16[]> Full(new CHAR16[Length + 1]);
  FUZZ_CHECK(ComposeDevicePathText(Path, Full.get(), Length + 1) == Length,
             "the length does not depend on the buffer");
  FUZZ_CHECK(Full[Length] == u'\0', "the text is NUL-terminated");
  const std::u16string Text(Full.get(), Length);
  FUZZ_CHECK(Text.find(u'\0') == std::u16string::npos, "no NUL inside the text");

  const size_t CutUnits = Mode & 0x3F;
  if (CutUnits != 0) {
    std::unique_ptr<CHAR16[]> Cut(new CHAR16[CutUnits]);
    FUZZ_CHECK(ComposeDevicePathText(Path, Cut.get(), CutUnits) == Length,
               "a short buffer still gives the whole length");
    FUZZ_CHECK(std::u16string(Cut.get()) == Text.substr(0, CutUnits - 1),
               "a short buffer holds the text's beginning");
  }

  UINTN BootFiles = 0;
  for (UINT16 Machine : {EFI_IMAGE_MACHINE_X64, EFI_IMAGE_MACHINE_AARCH64, EFI_IMAGE_MACHINE_IA32,
                         EFI_IMAGE_MACHINE_ARMTHUMB_MIXED}) {
    BootFiles += IsBootFilePath(Path, RemovableMediaBootFile(Machine)) ? 1 : 0;
  }
  FUZZ_CHECK(BootFiles <= 1, "a path names one machine's boot file at most");

  FAKE_FIRMWARE Firmware;
  gST = &Firmware.SystemTable;
  gBS = &Firmware.BootServices;
  if (PoolFault != 0) {
    Firmware.FailCall(FAKE_SERVICE::AllocatePool, PoolFault, EFI_OUT_OF_RESOURCES);
  }
  CHAR16 *Converted = FormatDevicePath(Path);
  const bool Faulted = PoolFault != 0 && Firmware.CallCount(FAKE_SERVICE::AllocatePool) >= PoolFault;
  if (Converted == nullptr) {
    FUZZ_CHECK(Faulted, "only a pool failure gives no text");
    FUZZ_CHECK(Firmware.Outstanding().empty(), "a failed conversion keeps nothing");
  } else {
    FUZZ_CHECK(Firmware.Outstanding().size() == 1, "the text is the one buffer left");
    const auto &[Buffer, Entry] = *Firmware.Outstanding().begin();
    FUZZ_CHECK(Buffer == Converted, "the buffer left is the text");
    FUZZ_CHECK(Entry.Type == EfiBootServicesData, "the text is boot-services data");
    FUZZ_CHECK(Entry.Size >= (Length + 1) * sizeof(CHAR16), "the text fits its buffer");
    FUZZ_CHECK(std::u16string(Converted) == Text, "FormatDevicePath gives the composed text");
    FUZZ_CHECK(gBS->FreePool(Converted) == EFI_SUCCESS, "the text is a pool buffer");
  }
  gST = nullptr;
  gBS = nullptr;
  return 0;
}
