# Toolchain for the x86-64 EFI image: clang targeting the Windows ABI
# (the Microsoft x64 convention UEFI uses), freestanding, linked by lld-link
# into a PE32+ EFI application.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

find_program(TESSALY_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(TESSALY_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(CMAKE_CXX_COMPILER ${TESSALY_CLANGXX})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# No floating point or SSE code: some firmware starts images with SSE off.
# Frames stay small, so no stack probe helper is needed.
set(CMAKE_CXX_FLAGS_INIT
    "--target=x86_64-unknown-windows -O2 -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-mno-red-zone -mno-stack-arg-probe -mgeneral-regs-only -fno-stack-protector \
-ffunction-sections -fdata-sections")

set(CMAKE_LINKER ${TESSALY_LLD_LINK})
# /Brepro sets the time stamp from the content, so two builds are identical.
# Base relocations stay: the firmware chooses the load address.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> /nologo /machine:x64 /subsystem:efi_application /nodefaultlib /Brepro /opt:ref <LINK_FLAGS> <OBJECTS> /out:<TARGET>")

set(TESSALY_EFI ON)
