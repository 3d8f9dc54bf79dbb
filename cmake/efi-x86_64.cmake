# Toolchain for the x86-64 EFI image (Microsoft x64 calling convention).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESSALY_EFI_TARGET x86_64-unknown-windows)
set(TESSALY_EFI_MACHINE x64)
# Firmware interrupts share the stack: no red zone below it.
set(TESSALY_EFI_ARCH_FLAGS -mno-red-zone)
include(${CMAKE_CURRENT_LIST_DIR}/efi-common.cmake)
