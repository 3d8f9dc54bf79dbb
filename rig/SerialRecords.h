// The marked lines the launcher and the corpus probe write to the firmware's
// console and rig/decode-capture.awk reads back (the record format is
// described at the top of Launcher.cpp). Each marked line counts as one record; the END
// record carries the count, so a lost line is noticed.
#pragma once

#include "uefi/Uefi.h"

// Marked lines hold at most 16 units or 32 bytes of data, so that a line
// stays at 71 columns.
inline constexpr UINTN RECORD_UNITS_PER_LINE = 16;
inline constexpr UINTN RECORD_BYTES_PER_LINE = 32;
inline constexpr UINTN RECORD_LINE_UNITS = 96;

struct RECORD_LINE {
  CHAR16 Units[RECORD_LINE_UNITS];
  UINTN Length;
};

// Starts an image's run: records the firmware tables in the globals, sends
// the lines to the firmware's own console, turns off the watchdog (the boot
// manager arms one for five minutes; the run is bounded from outside) and
// writes the BEGIN record.
void BeginRecords(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The firmware's device-path-to-text protocol, or null when it has none;
// written as the value FIRMWARE-CONVERTER.
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *FirmwareConverter();

void Put(RECORD_LINE &Line, const char *Text);
void PutHex(RECORD_LINE &Line, UINT64 Value, UINTN Digits);
// Opens a line "@E2E <Key>".
void StartRecord(RECORD_LINE &Line, const char *Key);
// Writes the line; an unmarked line (a comment for the reader) is not a
// record.
void EndLine(RECORD_LINE &Line, bool Marked = true);

void Record(const char *Key);
void Value(const char *Name, UINT64 Number);
void Text(const char *Name, const CHAR16 *Units, UINTN Count);
void Bytes(const char *Name, const UINT8 *Data, UINTN Count);
// The END record, with the number of records before it.
void EndRecords();

UINTN StringLength(const CHAR16 *String);

// The size of a well-formed path of at most Limit bytes, end node included,
// or zero when a node is shorter than its header, the path runs past Limit,
// or its end node is not four bytes long.
UINTN WellFormedPathSize(const UINT8 *Path, UINTN Limit);

// The bytes of a well-formed path of Size bytes and both conversions of it:
// ours, and the firmware's when it has the protocol.
void ReportPathConversions(const UINT8 *Path, UINTN Size,
                           EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *FirmwareText);

// Ends QEMU: shutdown under OVMF and AAVMF, and a cold reset (the machine
// runs with -no-reboot) should shutdown return, or first under U-Boot,
// which never returns from a shutdown on QEMU's x86 machine.
void PowerOff();
