# Toolchain for the AArch64 EFI image (the standard AArch64 procedure call
# standard, machine 0xAA64). AArch64 has no red zone to turn off.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# The GNU environment of the Windows target: the same calling convention
# and PE/COFF objects as the MSVC one, without the MSVC rule that aligns
# every global of 8 bytes or more to 8 (from 64 bytes, to 16). That rule
# padded the image's strings by 153 bytes.
set(TESSALY_EFI_TARGET aarch64-unknown-windows-gnu)
set(TESSALY_EFI_MACHINE arm64)
set(TESSALY_EFI_ARCH_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/efi-common.cmake)
