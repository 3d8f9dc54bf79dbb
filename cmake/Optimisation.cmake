# How the product is optimised: in the EFI images, and in the benchmarks'
# copy of it (host target), so that make bench measures the code that
# ships. The whole image is built for size (-Oz) with full link-time
# optimisation; docs/optimisation.md gives the measurements behind that
# choice. A configure may set TESSALY_OPT_FLAGS to compare another.
if(NOT DEFINED TESSALY_OPT_FLAGS)
  set(TESSALY_OPT_FLAGS -Oz -flto)
endif()
# The benchmarks' copy is also built as the images' code is generated:
# freestanding (no loop becomes a call to the C library's memcpy) and
# without floating-point or vector registers (no loop is vectorised).
set(TESSALY_IMAGE_CODE_FLAGS -ffreestanding -mgeneral-regs-only)
