#!/bin/sh
# The image must hold no SSE, AVX or x87 instruction: some firmware starts
# applications with SSE off, where one such instruction faults.
#   no-float.sh <llvm-objdump> <image.efi>
set -eu
objdump=$1
image=$2
[ -r "$image" ] || { echo "FAIL: cannot read $image (build it first: make efi)" >&2; exit 1; }
hits=$("$objdump" -d --no-show-raw-insn "$image" |
  grep -iE '%?[xyz]mm[0-9]|[[:space:]](fld|fst|fist|fild|fnstcw|fldcw|fninit|fxsave|fxrstor|ldmxcsr|stmxcsr|emms)[a-z]*[[:space:]]' || true)
if [ -n "$hits" ]; then
  echo "FAIL: floating-point or vector instructions in $image:" >&2
  echo "$hits" | head -20 >&2
  exit 1
fi
echo "no SSE, AVX or x87 instructions in $image"
