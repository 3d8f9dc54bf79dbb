// A test-only boot file (never shipped) for the watcher's end-to-end test
// (tests/e2e/watch-test.sh): it stands in for a Tessaly that crashes. It
// writes the launcher's BEGIN record, so that what follows falls inside a
// launcher's run, then a line worded exactly as the boot manager's refusal
// of an image (as a GPT name in Tessaly's report could be), and then
// executes an undefined instruction. The firmware's exception handler
// dumps the processor's state on the serial console and stops the machine;
// the watcher must name that dump, not the refusal line.
#include "rig/SerialRecords.h"
#include "uefi/Uefi.h"

// The diagnostics objects linked with SerialRecords.cpp need a module name.
extern const CHAR8 MODULE_NAME[] = "E2eFaultProbe";

extern "C" EFI_STATUS EFIAPI FaultProbeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BeginRecords(ImageHandle, SystemTable);
  RECORD_LINE Line;
  Line.Length = 0;
  Put(Line, "BdsDxe: failed to load Boot0001 \"Tessaly\" from PciRoot(0x0): Access Denied");
  EndLine(Line, false);
  __builtin_trap();
}
