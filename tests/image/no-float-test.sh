#!/bin/bash
# Checks no-float.sh itself on made-up disassembly: each line that uses a
# floating-point or vector register must be found, and each one that only
# looks like it must pass. A stand-in objdump prints the line.
#   no-float-test.sh
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/image.efi"
cat >"$work/objdump" <<'SCRIPT'
#!/bin/sh
printf '\n%s:\tfile format coff\n\nDisassembly of section .text:\n\n0000000140001000 <.text>:\n' "$4"
cat "$(dirname "$0")/line"
SCRIPT
chmod +x "$work/objdump"
failures=0

T=$'\t'
# Each case: architecture, expected status (1: found), the disassembly line.
cases=(
  "aa64|1|140001000:     ${T}fmov${T}s2, #1.00000000"
  "aa64|1|140001004:     ${T}fmadd${T}s0, s0, s1, s2"
  "aa64|1|140001008:     ${T}scvtf${T}d0, w0"
  "aa64|1|14000100c:     ${T}movi${T}v0.2d, #0000000000000000"
  "aa64|1|140001010:     ${T}stp${T}q0, q0, [x0, #32]"
  "aa64|1|140001014:     ${T}ldr${T}d31, [x8, #8]"
  "aa64|1|140001018:     ${T}str${T}h7, [sp]"
  "aa64|1|14000101c:     ${T}mrs${T}x0, FPCR"
  "aa64|0|140001020:     ${T}stp${T}x29, x30, [sp, #-16]!"
  "aa64|0|140001024:     ${T}b${T}0x1400010d0 <.text+0xd0>"
  "aa64|0|140001028:     ${T}bl${T}0x140001100 <s1>"
  "aa64|0|14000102c:     ${T}ldrb${T}w8, [x9, #1]"
  "aa64|0|140001030:     ${T}mrs${T}x1, s3_0_c1_c0_0"
  "aa64|0|140001034:     ${T}adrp${T}x8, 0x1400d0000 <.text+0xcf000>"
  "aa64|0|140001038:     ${T}ldr${T}x0, [x1]    // s0 in a comment"
  "x64|1|140001000:     ${T}movaps${T}%xmm0, (%rax)"
  "x64|1|140001004:     ${T}fld${T}%st(0)"
  "x64|0|140001008:     ${T}movq${T}%rax, %rbx"
  "ia32|1|401000:      ${T}fldl${T}8(%esp)"
  "ia32|1|401004:      ${T}movss${T}%xmm0, (%eax)"
  "ia32|0|401008:      ${T}movl${T}%eax, 4(%esp)"
  "arm|1|401000:      ${T}vmov.f32${T}s0, #1.000000e+00"
  "arm|1|401004:      ${T}vldr${T}d8, [r0, #8]"
  "arm|1|401008:      ${T}vpush${T}{d8, d9}"
  "arm|1|40100c:      ${T}vst1.64${T}{d16, d17}, [r0]"
  "arm|1|401010:      ${T}vmrs${T}r0, fpscr"
  "arm|1|401014:      ${T}mcr${T}p10, #7, r0, c8, c0, #0"
  "arm|1|401018:      ${T}ldr${T}r0, [r1, d2]"
  "arm|0|40101c:      ${T}push.w${T}{r4, r5, r6, r7, r11, lr}"
  "arm|0|401020:      ${T}movw${T}r1, #24576"
  "arm|0|401024:      ${T}bl${T}0x4036de <s1> @ imm = #9906"
  "arm|0|401028:      ${T}ldr${T}r0, [sp, #4]    @ d0 in a comment"
  "arm|0|40102c:      ${T}mcr${T}p15, #0, r0, c7, c5, #0"
  "arm|0|401030:      ${T}strd${T}r2, r3, [r0, #8]"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r arch want line <<<"$entry"
  printf '%s\n' "$line" >"$work/line"
  "$here/no-float.sh" "$work/objdump" "$work/image.efi" "$arch" >/dev/null 2>&1
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $arch: status $got, expected $want, for: $line" >&2
    failures=$((failures + 1))
  else
    echo "ok: $arch $want: $line"
  fi
done
[ "$failures" -eq 0 ] || { echo "$failures cases failed" >&2; exit 1; }
echo "all cases passed"
