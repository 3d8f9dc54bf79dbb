// Keeps the report on screen when Tessaly was started as the removable-media
// boot file: the firmware's boot manager clears the screen as soon as the
// image returns, and many machines have no shell to return to.
#pragma once

#include "uefi/Uefi.h"

// How long the prompt waits for a key. The boot manager arms a five-minute
// watchdog before it starts a boot option; the wait stays well under it and
// leaves the watchdog alone.
inline constexpr UINT32 HOLD_SECONDS = 60;

// The machine the image is built for.
#if defined(__x86_64__)
inline constexpr UINT16 IMAGE_MACHINE = EFI_IMAGE_MACHINE_X64;
#elif defined(__aarch64__)
inline constexpr UINT16 IMAGE_MACHINE = EFI_IMAGE_MACHINE_AARCH64;
#elif defined(__i386__)
inline constexpr UINT16 IMAGE_MACHINE = EFI_IMAGE_MACHINE_IA32;
#elif defined(__arm__)
inline constexpr UINT16 IMAGE_MACHINE = EFI_IMAGE_MACHINE_ARMTHUMB_MIXED;
#endif

// The removable-media boot file of a machine type (UEFI 2.10, section
// 3.5.1.1), for example "\EFI\BOOT\BOOTX64.EFI" for EFI_IMAGE_MACHINE_X64.
// Null for a machine type that has none here.
const CHAR8 *RemovableMediaBootFile(UINT16 Machine);

// True when FilePath, the file path of a loaded image, names BootFile (an
// upper-case ASCII path), compared without regard to the case of ASCII
// letters. The name is that of the file-path nodes that end the path's
// first instance, joined with one backslash between nodes, so that
// "\EFI\BOOT" and "BOOTX64.EFI" in two nodes, or a whole device path ending
// in the file, name it too. Each node's text ends at its NUL or at the
// node's end. False for a null path, a path without file-path nodes at its
// end and a malformed path (DevicePathNodes.h: a node shorter than its
// header, or no end node within 64 KiB). The path is only read, byte by
// byte, at any alignment.
bool IsBootFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath, const CHAR8 *BootFile);

// The loaded image of this program (from gImageHandle) when its file path is
// its machine's removable-media boot file and no shell started it (a shell
// installs its parameters protocol on the image handle of every program it
// starts): the start from a stick by the boot manager. Null for any other
// start, and when the loaded image cannot be found.
const EFI_LOADED_IMAGE_PROTOCOL *StartedAsBootFile();

// Called once, after the whole report, when StartedAsBootFile. When
// gST->ConIn can be read, writes one prompt line through DiagPrint and waits
// for a key or HOLD_SECONDS, whichever comes first, then returns. Keys typed
// before the prompt do not end the wait; the key that ends it is taken from
// the input. Without a working ConIn it writes nothing and creates no
// event. A failing event service is reported by
// ASSERT_EFI_ERROR and ends the wait. Every event it creates is closed
// before it returns.
void HoldReportOnScreen();
