// Our own device-path-to-text conversion: the UEFI text representation of a
// device path in its full form (as ConvertDevicePathToText with DisplayOnly
// and AllowShortcuts both FALSE), identical on every firmware.
#pragma once

#include "uefi/Uefi.h"

// Converts DevicePath to text. Nodes are separated by "/", instances by ",";
// a path holding only its end node gives the empty string. Returns a CHAR16
// string allocated from pool (EfiBootServicesData) that the caller frees with
// gBS->FreePool, or null when DevicePath is null or the pool is exhausted.
CHAR16 *FormatDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
