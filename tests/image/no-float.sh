#!/bin/sh
# The image must use no floating-point or vector register. On x86-64 and
# IA32 that means no SSE, AVX or x87 instruction: some firmware starts
# applications with SSE off, where one such instruction faults. On AArch64
# it means no FP/SIMD register operand (v, q, d, s, h, b), no FP instruction
# and no access to FPCR or FPSR: the image then assumes nothing of the FP
# unit. On 32-bit ARM it means no VFP or NEON instruction (all of them
# begin with v), no s, d or q register operand and no access to FPSCR,
# FPEXC or the other VFP system registers.
#   no-float.sh <llvm-objdump> <image.efi> [x64|aa64|ia32|arm]
set -eu
objdump=$1
image=$2
arch=${3:-x64}
[ -r "$image" ] || { echo "FAIL: cannot read $image (build it first: make efi)" >&2; exit 1; }
case $arch in
  x64 | ia32)
    hits=$("$objdump" -d --no-show-raw-insn "$image" |
      grep -iE '%?[xyz]mm[0-9]|[[:space:]](fld|fst|fist|fild|fnstcw|fldcw|fninit|fxsave|fxrstor|ldmxcsr|stmxcsr|emms)[a-z]*[[:space:]]' || true)
    what="SSE, AVX or x87 instructions"
    ;;
  aa64)
    # An instruction line is "address:<blanks><TAB>mnemonic<TAB>operands";
    # the operands' comment and symbol names are left out of the match.
    hits=$("$objdump" -d --no-show-raw-insn "$image" | awk -F'\t' '
      $1 ~ /^ *[0-9a-f]+: *$/ && NF >= 2 {
        operands = $3
        sub(/\/\/.*/, "", operands)
        gsub(/<[^>]*>/, "", operands)
        if ($2 ~ /^f[a-z0-9]+$/ || $2 ~ /^[su]cvtf$/ ||
            operands ~ /(^|[^[:alnum:]_])[bhsdqvBHSDQV][0-9][0-9]?([^[:alnum:]_]|$)/ ||
            tolower(operands) ~ /(^|[^[:alnum:]_])fp(cr|sr)([^[:alnum:]_]|$)/) print
      }')
    what="FP or SIMD instructions or registers"
    ;;
  arm)
    # llvm-objdump knows no machine 0x1C2 and is told the target. Its
    # comments begin with "@".
    hits=$("$objdump" -d --no-show-raw-insn --triple=thumbv7a-unknown-windows "$image" | awk -F'\t' '
      $1 ~ /^ *[0-9a-f]+: *$/ && NF >= 2 {
        operands = $3
        sub(/@.*/, "", operands)
        gsub(/<[^>]*>/, "", operands)
        if ($2 ~ /^v[a-z0-9.]+$/ || $2 ~ /^(ldc|stc|mcr|mrc|mcrr|mrrc|cdp)2?l?$/ && operands ~ /p1[01]/ ||
            operands ~ /(^|[^[:alnum:]_])[sdqSDQ][0-9][0-9]?([^[:alnum:]_]|$)/ ||
            tolower(operands) ~ /(^|[^[:alnum:]_])(fpscr|fpexc|fpsid|fpinst2?|mvfr[012])([^[:alnum:]_]|$)/) print
      }')
    what="VFP or NEON instructions or registers"
    ;;
  *)
    echo "usage: $0 <llvm-objdump> <image.efi> [x64|aa64|ia32|arm]" >&2
    exit 2
    ;;
esac
if [ -n "$hits" ]; then
  echo "FAIL: $what in $image:" >&2
  echo "$hits" | head -20 >&2
  exit 1
fi
echo "no $what in $image"
