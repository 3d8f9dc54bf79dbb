# How the product is optimised: in the EFI images, and in the benchmarks'
# copy of it (host target), so that make bench measures the code that
# ships. A configure may set these to compare other choices.
if(NOT DEFINED TESSALY_OPT_FLAGS)
  set(TESSALY_OPT_FLAGS -Oz -flto)
endif()
# The libraries whose inner loops the report runs through, and what they
# get instead.
if(NOT DEFINED TESSALY_FAST_LIBRARIES)
  set(TESSALY_FAST_LIBRARIES text devicepath diagnostics)
endif()
if(NOT DEFINED TESSALY_FAST_FLAGS)
  set(TESSALY_FAST_FLAGS -O2)
endif()
# The benchmarks' copy is also built as the images' code is generated:
# freestanding (no loop becomes a call to the C library's memcpy) and
# without floating-point or vector registers (no loop is vectorised).
set(TESSALY_IMAGE_CODE_FLAGS -ffreestanding -mgeneral-regs-only)
