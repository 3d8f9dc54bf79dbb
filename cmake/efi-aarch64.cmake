# Toolchain for the AArch64 EFI image (the standard AArch64 procedure call
# standard, machine 0xAA64). AArch64 has no red zone to turn off.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TESSALY_EFI_TARGET aarch64-unknown-windows)
set(TESSALY_EFI_MACHINE arm64)
set(TESSALY_EFI_ARCH_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/efi-common.cmake)
