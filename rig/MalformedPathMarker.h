// The protocol GUID the malformed-path probe (tests/e2e/images/MalformedProbe.cpp) installs,
// with a null interface, on each handle whose device path it has made
// malformed on purpose. The launcher leaves such handles out of its
// differential, since the firmware's converter must never see those paths.
#pragma once

#include "uefi/UefiBase.h"

inline constexpr EFI_GUID E2E_MALFORMED_PATH_MARKER_GUID = {
    0x7E55A1E0, 0xBAD0, 0x4D50, {0x8A, 0x7E, 0x4D, 0x41, 0x4C, 0x46, 0x52, 0x4D}};
