#!/bin/bash
# Checks the relocation check of CheckImage on broken copies of built
# images: each image passes as built, and fails once the first place that
# each of its relocation kinds patches no longer holds what that kind
# patches (a 32-bit or 64-bit address far outside the image, or two Thumb
# NOPs instead of the MOVT of a MOVW/MOVT pair).
#   relocation-check-test.sh <CheckImage> <llvm-readobj> <arch>:<image.efi>...
set -u

check=$1
readobj=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The file offset of the first place relocated by KIND (as llvm-readobj
# names it) in IMAGE, from the section that holds it; empty when none.
first_offset() {
  local image=$1 kind=$2 rva
  rva=$("$readobj" --coff-basereloc "$image" |
    awk -v kind="$kind" '$1 == "Type:" { type = $2 } $1 == "Address:" && type == kind { print $2; exit }')
  [ -n "$rva" ] || return 0
  "$readobj" --sections "$image" | awk -v rva=$((rva)) '
    function number(text) { return text ~ /^0x/ ? strtonum_(text) : text + 0 }
    function strtonum_(text,    value, i, digit) {
      value = 0
      for (i = 3; i <= length(text); i++) {
        digit = index("0123456789ABCDEF", toupper(substr(text, i, 1))) - 1
        value = value * 16 + digit
      }
      return value
    }
    $1 == "VirtualAddress:" { address = number($2) }
    $1 == "RawDataSize:" { size = number($2) }
    $1 == "PointerToRawData:" {
      if (rva >= address && rva < address + size) { print rva - address + number($2); exit }
    }'
}

# patch IMAGE OFFSET BYTES...: writes the bytes (octal escapes) at OFFSET.
patch() {
  local image=$1 offset=$2
  shift 2
  # shellcheck disable=SC2059
  printf "$*" | dd of="$image" bs=1 seek="$offset" conv=notrunc status=none
}

for entry in "$@"; do
  arch=${entry%%:*}
  image=${entry#*:}
  if ! "$check" "$image" "" "$arch" >"$work/out" 2>&1; then
    fail "$arch: $image does not pass as built:"
    cat "$work/out" >&2
    continue
  fi
  case $arch in
    x64 | aa64) kinds="DIR64" ;;
    ia32) kinds="HIGHLOW" ;;
    arm) kinds="HIGHLOW ARM_MOV32(T)" ;;
    *) fail "unknown architecture $arch"; continue ;;
  esac
  for kind in $kinds; do
    offset=$(first_offset "$image" "$kind")
    if [ -z "$offset" ]; then
      fail "$arch: no $kind relocation in $image"
      continue
    fi
    cp "$image" "$work/broken.efi"
    case $kind in
      DIR64) patch "$work/broken.efi" "$offset" '\377\377\377\377\377\377\377\177'; expect="an address inside the image" ;;
      HIGHLOW) patch "$work/broken.efi" "$offset" '\377\377\377\177'; expect="an address inside the image" ;;
      *) patch "$work/broken.efi" $((offset + 4)) '\000\277\000\277'; expect="MOVW/MOVT pair" ;;
    esac
    if "$check" "$work/broken.efi" "" "$arch" >"$work/out" 2>&1; then
      fail "$arch: a broken $kind relocation at file offset $offset passed"
    elif ! grep -q "FAIL: .*$expect" "$work/out"; then
      fail "$arch: a broken $kind relocation failed for another reason:"
      cat "$work/out" >&2
    else
      echo "ok: $arch: a broken $kind relocation at file offset $offset is found"
    fi
  done
done
[ "$failures" -eq 0 ] || { echo "$failures cases failed" >&2; exit 1; }
echo "all cases passed"
