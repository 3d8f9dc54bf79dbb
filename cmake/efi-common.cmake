# What the EFI toolchains share: clang targeting the Windows ABI of the
# architecture (its PE/COFF output and calling convention are what UEFI
# uses), freestanding, linked by lld-link into an EFI application (PE32+ on
# the 64-bit machines, PE32 on the 32-bit ones).
# The including file sets CMAKE_SYSTEM_PROCESSOR, TESSALY_EFI_TARGET,
# TESSALY_EFI_MACHINE and TESSALY_EFI_ARCH_FLAGS; it may set
# TESSALY_EFI_NO_FP_FLAGS (default -mgeneral-regs-only) and
# TESSALY_EFI_PE_MACHINE (cmake/EfiImage.cmake).
set(CMAKE_SYSTEM_NAME Generic)

find_program(TESSALY_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(TESSALY_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(CMAKE_CXX_COMPILER ${TESSALY_CLANGXX})
# CMake passes the target to every compile, its own checks included. It is
# set anew from this file at each configure, so a build tree follows a
# change of target: flags in CMAKE_CXX_FLAGS would not, because a tree keeps
# the value of its first configure in its cache.
set(CMAKE_CXX_COMPILER_TARGET ${TESSALY_EFI_TARGET})
# How the target is given to clang. CMake leaves this unset for a clang that
# simulates MSVC on a system other than Windows, and would then drop the
# target from the compile command.
set(CMAKE_CXX_COMPILE_OPTIONS_TARGET "--target=")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# A tree configured while the target was given in CMAKE_CXX_FLAGS still has
# it in its cache, after CMake's own --target, where it would win: it goes.
if(CMAKE_CXX_FLAGS MATCHES "--target=")
  string(REGEX REPLACE "--target=[^ ]+ *" "" TESSALY_FLAGS_WITHOUT_TARGET "${CMAKE_CXX_FLAGS}")
  set(CMAKE_CXX_FLAGS "${TESSALY_FLAGS_WITHOUT_TARGET}" CACHE STRING
      "Flags used by the CXX compiler during all build types." FORCE)
endif()

# No floating-point or vector code: the program needs none, and some
# firmware starts images with SSE off, where one such instruction faults.
# Frames stay small, so no stack probe helper (__chkstk) is needed. The
# language limits (no exceptions, no RTTI) are the product's own flags, in
# CMakeLists.txt.
if(NOT DEFINED TESSALY_EFI_NO_FP_FLAGS)
  set(TESSALY_EFI_NO_FP_FLAGS -mgeneral-regs-only)
endif()
set(CMAKE_CXX_FLAGS_INIT
    "-ffreestanding -nostdlibinc -fno-threadsafe-statics ${TESSALY_EFI_ARCH_FLAGS} -mno-stack-arg-probe \
${TESSALY_EFI_NO_FP_FLAGS} -fno-stack-protector -ffunction-sections -fdata-sections")

# CMake gives a clang that simulates MSVC on a generic system no dependency
# flags, and ninja would then not rebuild an object when a header changes.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")

set(CMAKE_LINKER ${TESSALY_LLD_LINK})
# /Brepro sets the time stamp from the content, so two builds are identical.
# Base relocations stay: the firmware chooses the load address. The
# optimisation (cmake/Optimisation.cmake) compiles to bitcode, which
# lld-link optimises as one program. Sections lie in the file on 16-byte
# boundaries rather than 512-byte ones: UEFI loaders copy each section from
# its file offset to its address, and every firmware the tests boot loads
# such an image; it saves a quarter of a small image. The link-time
# optimiser merges functions whose code is the same (DiagPrint of an int
# and of an unsigned int), which the linker's own folding does not do for
# the GNU environment's sections.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> /nologo /machine:${TESSALY_EFI_MACHINE} /subsystem:efi_application /nodefaultlib /Brepro /opt:ref /filealign:16 /mllvm:-enable-merge-functions <LINK_FLAGS> <OBJECTS> /out:<TARGET>")

set(TESSALY_EFI ON)
