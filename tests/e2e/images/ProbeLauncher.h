// What the test probes that run the launcher share (MalformedProbe.cpp,
// ClaimProbe.cpp): each is the machine's boot file, changes the handle
// database, then starts \E2eLauncher.efi from its own volume, which runs
// Tessaly and records its console as usual.
#pragma once

#include "uefi/Uefi.h"

// Loads and starts \E2eLauncher.efi from the volume ImageHandle was loaded
// from. The launcher powers the machine off, so this returns only when it
// could not be loaded or started, and says so on the console.
void StartLauncher(EFI_HANDLE ImageHandle);

// Ends the machine, for a probe whose launcher did not: shutdown, or a cold
// reset should shutdown return (QEMU runs with -no-reboot). The run then
// fails for want of the launcher's records.
void PowerOffProbe(EFI_SYSTEM_TABLE *SystemTable);

// Writes Text to the firmware's console.
void ProbePrint(const CHAR16 *Text);
