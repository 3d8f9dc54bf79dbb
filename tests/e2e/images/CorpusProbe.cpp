// A test-only boot file (never shipped): converts every path of the
// synthetic corpus (DevicePathCorpus.h) with our FormatDevicePath and with
// the firmware's EFI_DEVICE_PATH_TO_TEXT_PROTOCOL (both flags FALSE), and
// writes the results to the console as the launcher's marked records
// (rig/Launcher.cpp describes them; rig/decode-capture.awk reads them), one
// PATH record of section C per case, numbered as the corpus is. Before each
// record an unmarked line names the case, for whoever reads the serial log.
// Then it powers the machine off.
//
// The firmware's converter gets only a path that the probe has checked to
// be well formed; the corpus holds no other.
#include "base/BaseLib.h"
#include "devicepath/DevicePathText.h"
#include "tests/e2e/images/DevicePathCorpus.h"
#include "rig/SerialRecords.h"
#include "uefi/Uefi.h"

// The diagnostics objects linked for the converter need a module name.
extern const CHAR8 MODULE_NAME[] = "E2eCorpusProbe";

namespace {

constexpr UINTN CASE_BYTES = 0x1000;

void ReportCase(UINTN Index, const corpus::CORPUS_CASE &Case, EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *FirmwareText) {
  RECORD_LINE Line;
  Line.Length = 0;
  Put(Line, "corpus ");
  PutHex(Line, Index, 4);
  Put(Line, ": ");
  Put(Line, Case.Name);
  EndLine(Line, false);

  StartRecord(Line, "PATH C ");
  PutHex(Line, Index, 4);
  EndLine(Line);

  // Each path gets a pool block of its own size, as a driver's would be.
  static UINT8 Scratch[CASE_BYTES];
  UINTN Size = corpus::CorpusPathBytes(Case.Nodes, Scratch, sizeof(Scratch));
  void *Path = Size != 0 ? AllocateBootPool(Size) : nullptr;
  // Whole nodes up to a four-byte end node that ends them exactly.
  bool WellFormed = Path != nullptr && WellFormedPathSize(Scratch, Size) == Size;
  Value("WELL-FORMED", WellFormed ? 1 : 0);
  if (WellFormed) {
    CopyMem(Path, Scratch, Size);
    ReportPathConversions(static_cast<const UINT8 *>(Path), Size, FirmwareText);
  }
  if (Path != nullptr) {
    gBS->FreePool(Path);
  }
  Record("PATH-END");
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BeginRecords(ImageHandle, SystemTable);
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *FirmwareText = FirmwareConverter();
  constexpr UINTN Count = sizeof(corpus::DEVICE_PATH_CORPUS) / sizeof(corpus::DEVICE_PATH_CORPUS[0]);
  Value("CORPUS-CASES", Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    ReportCase(Index, corpus::DEVICE_PATH_CORPUS[Index], FirmwareText);
  }

  EndRecords();
  PowerOff();
  return EFI_SUCCESS;
}
