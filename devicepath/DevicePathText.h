// Our own device-path-to-text conversion: the UEFI text representation of a
// device path in its full form (as ConvertDevicePathToText with DisplayOnly
// and AllowShortcuts both FALSE, UEFI 2.10 section 10.6), identical on every
// firmware.
//
// The text: nodes in path order separated by "/", instances (End This
// Instance, 0x7F/0x01) by ",", no leading separator; integers as 0x%X with
// upper-case digits unless a node's row says otherwise; the generic forms
// HardwarePath, AcpiPath, Msg, MediaPath, BbsPath and Path for node kinds
// the table does not name, with type and subtype in decimal. The walk stops
// at End Entire (0x7F/0xFF, and the EFI 1.x end node 0xFF/0xFF) whatever
// its Length. A path of its end node alone gives the empty string.
//
// Malformed input. The walk is DevicePathNodes.h's: it reads at most
// DEVICE_PATH_MAX_BYTES from the start of the path, and never a node past
// the Length it has checked:
// - A node of 4 bytes or more but shorter than its kind's fixed layout is
//   written in the generic form of its type with the bytes it has, and the
//   walk goes on. So is an Expanded ACPI node whose three strings do not all
//   end inside it.
// - A node whose Length is below 4 stops the walk: the text so far, then
//   "<bad length>".
// - A node that would reach past DEVICE_PATH_MAX_BYTES (also a header that
//   would), that is a path with no end node within the bound, stops the
//   walk: the text so far, then "<no end>".
// - A marker takes the place of a node, after "/" or "," when one is due.
// - Text longer than DEVICE_PATH_TEXT_MAX_UNITS is cut wherever the limit
//   falls, inside a node too, and "<too long>" follows, so that the text is
//   exactly DEVICE_PATH_TEXT_MAX_UNITS units long: the user sees the path's
//   start and a long node's first fields. A malformed path whose text and
//   marker would pass the limit is cut the same way before its own marker.
// - Strings end at their NUL or at the end of their node, whichever comes
//   first. A NUL is never copied into the text; the odd last byte of a
//   UTF-16 string is ignored.
#pragma once

#include "devicepath/DevicePathNodes.h"
#include "uefi/Uefi.h"

inline constexpr UINTN DEVICE_PATH_TEXT_MAX_UNITS = 0x2000;  // without the NUL

// Composes the text of DevicePath into Buffer, which holds BufferUnits
// CHAR16 units: at most BufferUnits - 1 units of the text, then a NUL.
// Nothing is written when BufferUnits is 0, and Buffer may then be null.
// Returns the length of the whole text in units, without its NUL, however
// much of it fit; a null DevicePath gives the empty text. Allocates nothing.
UINTN ComposeDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, CHAR16 *Buffer,
                            UINTN BufferUnits);

// Converts DevicePath to text, as ComposeDevicePathText. Returns a
// NUL-terminated CHAR16 string allocated from pool (EfiBootServicesData)
// that the caller frees with gBS->FreePool, or null when DevicePath is null
// or the pool is exhausted; nothing stays allocated then.
CHAR16 *FormatDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
