# How the product is optimised: in the EFI images, and in the benchmarks'
# copy of it (host target), so that make bench measures the code that
# ships. A configure may set these to compare other choices.
#
# The whole image is built for size (-Oz) with full link-time optimisation.
# Measured before the engine kept its place in two pointers (everything at
# -Oz is now 16,112 / 16,272 bytes, 1,111 / 270 / 333 instructions): x86-64
# and AArch64 image bytes, and make bench's instructions per item on the
# host copy (converter per path, the count line, the %r line):
#   everything at -Oz                   15,568 / 15,984  1,136  394  425
#   text/ at -Os, the rest -Oz            +112 /   +112    -3 %  -3 %  -2 %
#   text/ at -O2, the rest -Oz          +1,200 /   +720    -3 %  -4 %  -1 %
#   diagnostics/ at -O2, the rest -Oz   +1,152 / +1,072     0   -5 %  -5 %
#   devicepath/ at -O2, the rest -Oz    +8,368 / +7,840   -10 %    0     0
#   all three at -O2                   +10,240 / +9,856    -8 %  -8 %  -5 %
# A faster level buys a few per cent for hundreds or thousands of bytes:
# -O2 inlines and unrolls all that the converter and the engine reach,
# and only -Os for text/ would stay under 16 KiB, with a margin too thin
# for the next node kind. The inner loops are written out by hand instead
# (eight bytes or four words to a step), which -Oz keeps as written. After
# the engine's rework, text/ at -O2 no longer runs fewer instructions at
# all (the converter 1,156 a path against 1,110, the hold prompt 418
# against 409).
if(NOT DEFINED TESSALY_OPT_FLAGS)
  set(TESSALY_OPT_FLAGS -Oz -flto)
endif()
# Libraries that get TESSALY_FAST_FLAGS instead, for such a comparison
# (for example -DTESSALY_FAST_LIBRARIES=text -DTESSALY_FAST_FLAGS=-O2).
if(NOT DEFINED TESSALY_FAST_LIBRARIES)
  set(TESSALY_FAST_LIBRARIES "")
endif()
if(NOT DEFINED TESSALY_FAST_FLAGS)
  set(TESSALY_FAST_FLAGS -O2)
endif()
# The benchmarks' copy is also built as the images' code is generated:
# freestanding (no loop becomes a call to the C library's memcpy) and
# without floating-point or vector registers (no loop is vectorised).
set(TESSALY_IMAGE_CODE_FLAGS -ffreestanding -mgeneral-regs-only)
