# Toolchain for the IA32 EFI image (PE32, machine 0x14C). UEFI calls IA32
# code with the C calling convention, the target's default; IA32 has no red
# zone.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TESSALY_EFI_TARGET i686-unknown-windows)
set(TESSALY_EFI_MACHINE x86)
set(TESSALY_EFI_ARCH_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/efi-common.cmake)
