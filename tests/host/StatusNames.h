// Every status "%r" names, row by row: the value, the status it stands for,
// then the exact text. Written out by hand from the table of status names,
// not taken from the engine: the unit tests and the format fuzzer's
// reference check the engine against it.
#pragma once

#include "uefi/UefiBase.h"

struct STATUS_NAME {
  UINTN Value;
  EFI_STATUS Status;
  const char *Name;
};

// Top bit clear: success and the warnings, 0 to 5.
inline constexpr STATUS_NAME WARNING_STATUS_NAMES[] = {
    {0, EFI_SUCCESS, "Success"},
    {1, EFI_WARN_UNKNOWN_GLYPH, "Warning Unknown Glyph"},
    {2, EFI_WARN_DELETE_FAILURE, "Warning Delete Failure"},
    {3, EFI_WARN_WRITE_FAILURE, "Warning Write Failure"},
    {4, EFI_WARN_BUFFER_TOO_SMALL, "Warning Buffer Too Small"},
    {5, EFI_WARN_STALE_DATA, "Warning Stale Data"},
};

// Top bit set: the errors, 1 to 33. UEFI defines no status 29 or 30; their
// names are still fixed.
inline constexpr STATUS_NAME ERROR_STATUS_NAMES[] = {
    {1, EFI_LOAD_ERROR, "Load Error"},
    {2, EFI_INVALID_PARAMETER, "Invalid Parameter"},
    {3, EFI_UNSUPPORTED, "Unsupported"},
    {4, EFI_BAD_BUFFER_SIZE, "Bad Buffer Size"},
    {5, EFI_BUFFER_TOO_SMALL, "Buffer Too Small"},
    {6, EFI_NOT_READY, "Not Ready"},
    {7, EFI_DEVICE_ERROR, "Device Error"},
    {8, EFI_WRITE_PROTECTED, "Write Protected"},
    {9, EFI_OUT_OF_RESOURCES, "Out of Resources"},
    {10, EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {11, EFI_VOLUME_FULL, "Volume Full"},
    {12, EFI_NO_MEDIA, "No Media"},
    {13, EFI_MEDIA_CHANGED, "Media changed"},
    {14, EFI_NOT_FOUND, "Not Found"},
    {15, EFI_ACCESS_DENIED, "Access Denied"},
    {16, EFI_NO_RESPONSE, "No Response"},
    {17, EFI_NO_MAPPING, "No mapping"},
    {18, EFI_TIMEOUT, "Time out"},
    {19, EFI_NOT_STARTED, "Not started"},
    {20, EFI_ALREADY_STARTED, "Already started"},
    {21, EFI_ABORTED, "Aborted"},
    {22, EFI_ICMP_ERROR, "ICMP Error"},
    {23, EFI_TFTP_ERROR, "TFTP Error"},
    {24, EFI_PROTOCOL_ERROR, "Protocol Error"},
    {25, EFI_INCOMPATIBLE_VERSION, "Incompatible Version"},
    {26, EFI_SECURITY_VIOLATION, "Security Violation"},
    {27, EFI_CRC_ERROR, "CRC Error"},
    {28, EFI_END_OF_MEDIA, "End of Media"},
    {29, EFI_ERROR_BIT | 29, "Reserved (29)"},
    {30, EFI_ERROR_BIT | 30, "Reserved (30)"},
    {31, EFI_END_OF_FILE, "End of File"},
    {32, EFI_INVALID_LANGUAGE, "Invalid Language"},
    {33, EFI_COMPROMISED_DATA, "Compromised Data"},
};
