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

# read_header: the image's header as cmake/pe-header.sh reads it (again
# after each write); field NAME: one of its fields.
header=
read_header() {
  header=$(sh "$(dirname "$0")/pe-header.sh" "$image") || fail "not a PE image"
}
field() {
  printf '%s\n' "$header" | awk -v name="$1" '$1 == name { print $2; found = 1 } END { exit !found }'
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
read_header
machine_at=$(field machine_at)
checksum_at=$(field checksum_at)

machine=$(field machine)
if [ "$machine" -eq "$to" ]; then
  exit 0
fi
[ "$machine" -eq "$from" ] ||
  fail "machine is $(printf '0x%X' "$machine"), expected $(printf '0x%X' "$from")"
write_le "$machine_at" "$to" 2
read_header
[ "$(field machine)" -eq "$to" ] || fail "could not write the machine field"

# A nonzero checksum is written again for the new bytes (pe-header.sh's
# file_checksum takes the checksum field as zero).
if [ "$(field checksum)" -ne 0 ]; then
  write_le "$checksum_at" "$(field file_checksum)" 4
fi
