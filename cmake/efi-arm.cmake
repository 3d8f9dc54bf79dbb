# Toolchain for the 32-bit ARM EFI image (PE32, Thumb-2 code, the ARM
# procedure call standard). clang does not take -mgeneral-regs-only for
# this target; -mfpu=none keeps floating-point and vector registers out.
# lld-link writes machine 0x1C4 (ARMNT), which UEFI firmware refuses, and
# knows no other 32-bit ARM machine: the link is followed by a step that
# writes 0x1C2, the machine UEFI names for ARM images (cmake/EfiImage.cmake).
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(TESSALY_EFI_TARGET thumbv7a-unknown-windows)
set(TESSALY_EFI_MACHINE arm)
set(TESSALY_EFI_ARCH_FLAGS "")
set(TESSALY_EFI_NO_FP_FLAGS -mfpu=none)
set(TESSALY_EFI_PE_MACHINE 0x1C4 0x1C2)
include(${CMAKE_CURRENT_LIST_DIR}/efi-common.cmake)
