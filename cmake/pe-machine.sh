#!/bin/sh
# Rewrites the machine field of a linked PE image's COFF header:
#   pe-machine.sh <image.efi> <machine the linker wrote> <machine to write>
# cmake/EfiImage.cmake runs it right after the link, so whatever comes later
# (the size report, the tests, a signing step) sees the final header.
#
# lld-link writes 0x1C4 (ARMNT) for 32-bit ARM and knows no other machine
# for it; UEFI firmware loads 32-bit ARM images only as 0x1C2. Both name
# Thumb-2 code with the same relocation kinds, so the field is all that
# changes. The header's CheckSum is kept consistent: lld-link writes 0 (no
# checksum), which stays; a nonzero one is computed again over the new
# bytes. An image that already carries the new machine is left alone; any
# other machine, or a file that is not a PE image, fails the build.
set -eu

image=$1
from=$(($2))
to=$(($3))

fail() {
  echo "pe-machine.sh: $image: $*" >&2
  exit 1
}

# The little-endian integer of $2 bytes at offset $1, read byte by byte so
# that the build machine's own byte order does not matter.
read_le() {
  od -An -v -tu1 -j "$1" -N "$2" "$image" |
    awk '{ for (i = 1; i <= NF; i++) byte[n++] = $i }
         END { v = 0; for (i = n - 1; i >= 0; i--) v = v * 256 + byte[i]; printf "%d\n", v }'
}

# Writes the $3-byte little-endian integer $2 at offset $1.
write_le() {
  bytes="" value=$2 count=0
  while [ "$count" -lt "$3" ]; do
    bytes="$bytes\\$(printf '%03o' $((value & 255)))"
    value=$((value >> 8))
    count=$((count + 1))
  done
  # shellcheck disable=SC2059
  printf "$bytes" | dd of="$image" bs=1 seek="$1" conv=notrunc status=none
}

[ -f "$image" ] || fail "no such file"
[ "$(read_le 0 2)" -eq $((0x5A4D)) ] || fail "no MZ header"
pe=$(read_le 60 4)
[ "$(read_le "$pe" 4)" -eq $((0x4550)) ] || fail "no PE signature"
machine_at=$((pe + 4))
checksum_at=$((pe + 24 + 64))

machine=$(read_le "$machine_at" 2)
if [ "$machine" -eq "$to" ]; then
  exit 0
fi
[ "$machine" -eq "$from" ] ||
  fail "machine is $(printf '0x%X' "$machine"), expected $(printf '0x%X' "$from")"
write_le "$machine_at" "$to" 2
[ "$(read_le "$machine_at" 2)" -eq "$to" ] || fail "could not write the machine field"

if [ "$(read_le "$checksum_at" 4)" -ne 0 ]; then
  # The PE checksum: the file's 16-bit little-endian words, the checksum
  # field taken as zero, added with end-around carry, plus the file size.
  checksum=$(od -An -v -tu1 "$image" | awk -v skip="$checksum_at" '
    { for (i = 1; i <= NF; i++) {
        byte = (offset >= skip && offset < skip + 4) ? 0 : $i
        if (offset % 2 == 0) low = byte; else { sum += low + byte * 256; low = 0 }
        if (sum >= 65536) sum = sum % 65536 + int(sum / 65536)
        offset++
      } }
    END {
      if (offset % 2 == 1) sum += low
      while (sum >= 65536) sum = sum % 65536 + int(sum / 65536)
      printf "%d\n", sum + offset
    }')
  write_le "$checksum_at" "$checksum" 4
fi
