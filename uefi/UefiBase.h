// Base types of the UEFI interface (UEFI 2.10, section 2.3.1 and appendix D).
// Declarations only: this folder holds no behaviour.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The calling convention of firmware functions, per architecture (UEFI 2.10,
// sections 2.3.2 to 2.3.6). On x86-64 it is the Microsoft x64 convention:
// on the EFI target it is the default and the attribute changes nothing; on
// the Linux host it keeps the firmware tables' function pointers (and the
// fakes behind them) on the real ABI. On AArch64 it is the standard AArch64
// procedure call standard, the default of both the EFI target and a Linux
// host. On IA32 it is the C calling convention and on 32-bit ARM the ARM
// procedure call standard, the defaults of their EFI targets.
#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#elif defined(__aarch64__) || defined(__i386__) || defined(__arm__)
#define EFIAPI
#else
#error "the interface layer knows the calling convention of x86-64, AArch64, IA32 and 32-bit ARM only"
#endif

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
#if UINTPTR_MAX > 0xFFFFFFFF
using UINTN = uintptr_t;
using INTN = intptr_t;
#else
// On the 32-bit machines uintptr_t is unsigned int, the very type of UINT32.
// UINTN is unsigned long there: as wide, but a type of its own, so that the
// build-time format check tells a pointer-sized value (which "%p" and "%r"
// read) from a 32-bit one, on every machine alike.
using UINTN = unsigned long;
using INTN = long;
#endif
using BOOLEAN = UINT8;
using CHAR8 = char;
using CHAR16 = char16_t;

static_assert(sizeof(UINTN) == sizeof(void *) && sizeof(INTN) == sizeof(void *));
static_assert(sizeof(UINTN) == 8 || sizeof(UINTN) == 4, "64-bit and 32-bit machines only");
static_assert(sizeof(CHAR16) == 2);

// The layout checks of the interface layer state every offset and size for
// both widths: On64Bit for x86-64 and AArch64, On32Bit for IA32 and 32-bit
// ARM, where pointers and UINTN take 4 bytes and UINT64 keeps its 8-byte
// alignment. A field out of place then fails the build on either width.
constexpr UINTN ByPointerWidth(UINTN On64Bit, UINTN On32Bit) {
  return sizeof(void *) == 8 ? On64Bit : On32Bit;
}

// FALSE's text is part of the program's assertion reports: ASSERT
// stringizes its condition after expansion, so "ASSERT (FALSE)" reports
// "((BOOLEAN)(0==1))".
#define TRUE ((BOOLEAN)(1==1))
#define FALSE ((BOOLEAN)(0==1))

using EFI_STATUS = UINTN;
using EFI_HANDLE = void *;
using EFI_EVENT = void *;
using EFI_TPL = UINTN;
using EFI_LBA = UINT64;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Status codes. An error has the top bit set (bit 63 or bit 31, as wide as
// the machine's pointers); the rest numbers it.
inline constexpr EFI_STATUS EFI_ERROR_BIT = EFI_STATUS{1} << (sizeof(EFI_STATUS) * 8 - 1);

constexpr EFI_STATUS EfiErrorCode(UINTN Number) { return EFI_ERROR_BIT | Number; }

// A function, not a macro: the assertion text "!EFI_ERROR (Status)" must not
// expand.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
inline constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
inline constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
inline constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;
inline constexpr EFI_STATUS EFI_WARN_STALE_DATA = 5;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = EfiErrorCode(1);
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorCode(2);
inline constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorCode(3);
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EfiErrorCode(4);
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorCode(5);
inline constexpr EFI_STATUS EFI_NOT_READY = EfiErrorCode(6);
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiErrorCode(7);
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiErrorCode(8);
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorCode(9);
inline constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiErrorCode(10);
inline constexpr EFI_STATUS EFI_VOLUME_FULL = EfiErrorCode(11);
inline constexpr EFI_STATUS EFI_NO_MEDIA = EfiErrorCode(12);
inline constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiErrorCode(13);
inline constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorCode(14);
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiErrorCode(15);
inline constexpr EFI_STATUS EFI_NO_RESPONSE = EfiErrorCode(16);
inline constexpr EFI_STATUS EFI_NO_MAPPING = EfiErrorCode(17);
inline constexpr EFI_STATUS EFI_TIMEOUT = EfiErrorCode(18);
inline constexpr EFI_STATUS EFI_NOT_STARTED = EfiErrorCode(19);
inline constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiErrorCode(20);
inline constexpr EFI_STATUS EFI_ABORTED = EfiErrorCode(21);
inline constexpr EFI_STATUS EFI_ICMP_ERROR = EfiErrorCode(22);
inline constexpr EFI_STATUS EFI_TFTP_ERROR = EfiErrorCode(23);
inline constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EfiErrorCode(24);
inline constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = EfiErrorCode(25);
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiErrorCode(26);
inline constexpr EFI_STATUS EFI_CRC_ERROR = EfiErrorCode(27);
inline constexpr EFI_STATUS EFI_END_OF_MEDIA = EfiErrorCode(28);
inline constexpr EFI_STATUS EFI_END_OF_FILE = EfiErrorCode(31);
inline constexpr EFI_STATUS EFI_INVALID_LANGUAGE = EfiErrorCode(32);
inline constexpr EFI_STATUS EFI_COMPROMISED_DATA = EfiErrorCode(33);

// Enumerations are 32 bits wide in every firmware interface.
using EFI_LOCATE_SEARCH_TYPE = UINT32;
inline constexpr EFI_LOCATE_SEARCH_TYPE AllHandles = 0;
inline constexpr EFI_LOCATE_SEARCH_TYPE ByProtocol = 2;

using EFI_MEMORY_TYPE = UINT32;
inline constexpr EFI_MEMORY_TYPE EfiLoaderData = 2;
inline constexpr EFI_MEMORY_TYPE EfiBootServicesData = 4;

// PE machine types of UEFI images (UEFI 2.10, section 2.1.1).
inline constexpr UINT16 EFI_IMAGE_MACHINE_IA32 = 0x014C;
inline constexpr UINT16 EFI_IMAGE_MACHINE_ARMTHUMB_MIXED = 0x01C2;
inline constexpr UINT16 EFI_IMAGE_MACHINE_X64 = 0x8664;
inline constexpr UINT16 EFI_IMAGE_MACHINE_AARCH64 = 0xAA64;

using EFI_TIMER_DELAY = UINT32;
inline constexpr EFI_TIMER_DELAY TimerCancel = 0;
inline constexpr EFI_TIMER_DELAY TimerPeriodic = 1;
inline constexpr EFI_TIMER_DELAY TimerRelative = 2;

// An event type and a task priority level (UEFI 2.10, section 7.1).
inline constexpr UINT32 EVT_TIMER = 0x80000000;
inline constexpr EFI_TPL TPL_APPLICATION = 4;

using EFI_RESET_TYPE = UINT32;
inline constexpr EFI_RESET_TYPE EfiResetCold = 0;
inline constexpr EFI_RESET_TYPE EfiResetShutdown = 2;
