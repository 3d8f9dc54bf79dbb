# Toolchain for the AArch64 EFI image: clang targeting Windows on ARM64,
# whose PE/COFF output and calling convention (the standard AArch64
# procedure call standard) are what UEFI uses there, freestanding, linked by
# lld-link into a PE32+ EFI application for machine 0xAA64.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

find_program(TESSALY_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(TESSALY_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(CMAKE_CXX_COMPILER ${TESSALY_CLANGXX})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# No floating-point or SIMD register use, as on x86-64: the program needs
# none, and the image then makes no assumption about the FP unit's state.
# AArch64 has no red zone to turn off. Frames stay small, so no stack probe
# helper (__chkstk) is needed.
set(CMAKE_CXX_FLAGS_INIT
    "--target=aarch64-unknown-windows -O2 -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-mno-stack-arg-probe -mgeneral-regs-only -fno-stack-protector \
-ffunction-sections -fdata-sections")

# CMake gives a clang that simulates MSVC on a generic system no dependency
# flags, and ninja would then not rebuild an object when a header changes.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")

set(CMAKE_LINKER ${TESSALY_LLD_LINK})
# /Brepro sets the time stamp from the content, so two builds are identical.
# Base relocations stay: the firmware chooses the load address.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> /nologo /machine:arm64 /subsystem:efi_application /nodefaultlib /Brepro /opt:ref <LINK_FLAGS> <OBJECTS> /out:<TARGET>")

set(TESSALY_EFI ON)
