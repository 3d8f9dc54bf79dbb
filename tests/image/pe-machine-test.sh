#!/bin/bash
# Checks cmake/pe-machine.sh, the step after the ARM link, on copies of the
# built ARM image put back as lld-link writes them (machine 0x1C4): it must
# give the very bytes of the build, compute a nonzero checksum again so that
# CheckImage finds it right, leave an image that already says 0x1C2 alone,
# and refuse another machine or a file that is no PE image.
#   pe-machine-test.sh <source dir> <CheckImage> <ARM image> <IA32 image>
set -u

source_dir=$1 check=$2 arm=$3 ia32=$4
step=$source_dir/cmake/pe-machine.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# field IMAGE NAME: a field of IMAGE's header, as cmake/pe-header.sh reads it.
field() {
  sh "$source_dir/cmake/pe-header.sh" "$1" | awk -v name="$2" '$1 == name { print $2 }'
}

# put IMAGE OFFSET BYTES: writes the bytes (octal escapes) at OFFSET.
put() {
  # shellcheck disable=SC2059
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

machine_at=$(field "$arm" machine_at)
checksum_at=$(field "$arm" checksum_at)

# As lld-link writes it: the step gives the build's bytes again.
cp "$arm" "$work/linked.efi"
put "$work/linked.efi" "$machine_at" '\304\001'
if ! sh "$step" "$work/linked.efi" 0x1C4 0x1C2; then
  fail "the step failed on the image as linked"
elif ! cmp -s "$arm" "$work/linked.efi"; then
  fail "the step did not give the bytes of the build"
else
  echo "ok: machine 0x1C4 becomes 0x1C2, and nothing else changes"
fi

# A nonzero checksum is computed again.
cp "$arm" "$work/checksum.efi"
put "$work/checksum.efi" "$machine_at" '\304\001'
put "$work/checksum.efi" "$checksum_at" '\001\000\000\000'
if ! sh "$step" "$work/checksum.efi" 0x1C4 0x1C2; then
  fail "the step failed on an image with a checksum"
elif ! "$check" "$work/checksum.efi" "" arm >"$work/out" 2>&1; then
  fail "the image with a checksum does not pass CheckImage after the step:"
  cat "$work/out" >&2
elif [ "$(field "$work/checksum.efi" checksum)" = 0 ]; then
  fail "the checksum became zero"
else
  echo "ok: a nonzero checksum is computed again"
fi

# An image that already says 0x1C2 stays as it is.
cp "$arm" "$work/again.efi"
if ! sh "$step" "$work/again.efi" 0x1C4 0x1C2 || ! cmp -s "$arm" "$work/again.efi"; then
  fail "the step changed an image that already says 0x1C2"
else
  echo "ok: an image that already says 0x1C2 is left alone"
fi

# Another machine, or no PE image at all, fails and is left alone.
cp "$ia32" "$work/other.efi"
printf 'not an image, just text long enough to hold a header\n%.0s' {1..4} >"$work/text.efi"
cp "$work/text.efi" "$work/text.orig"
if sh "$step" "$work/other.efi" 0x1C4 0x1C2 2>/dev/null; then
  fail "the step took an IA32 image"
elif ! cmp -s "$ia32" "$work/other.efi"; then
  fail "the step changed the IA32 image it refused"
elif sh "$step" "$work/text.efi" 0x1C4 0x1C2 2>/dev/null || ! cmp -s "$work/text.orig" "$work/text.efi"; then
  fail "the step took a file that is no PE image, or changed it"
else
  echo "ok: another machine and a file that is no PE image are refused and left alone"
fi

[ "$failures" -eq 0 ] || { echo "$failures cases failed" >&2; exit 1; }
echo "all cases passed"
