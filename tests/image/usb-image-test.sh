#!/bin/bash
# The USB stick image and the signing step (scripts/usb-image.sh,
# scripts/sign-images.sh) on the built images:
#   - two runs at different times, from copies with other time stamps and
#     another time zone, give the same bytes;
#   - the disk is a valid GPT with the fixed GUIDs and one EFI system
#     partition, whose FAT holds each image, byte for byte, under its
#     machine's removable-media name and nothing else;
#   - signed with a key made here, the stick takes the signed copies, each
#     verifying against the certificate;
#   - an image built after signing, two images of one machine, a file that
#     is no image and a missing key each stop the run with a message.
#
#   usb-image-test.sh SOURCE_DIR WORK X64_IMAGE AA64_IMAGE
set -u

source_dir=$1
work=$2
x64=$3
aa64=$4
usb=$source_dir/scripts/usb-image.sh
sign=$source_dir/scripts/sign-images.sh
failures=0

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

# expect_failure MESSAGE COMMAND...: COMMAND must fail and say MESSAGE.
expect_failure() {
  local message=$1
  shift
  if "$@" >"$work/out.txt" 2>&1; then
    fail "succeeded, expected a failure saying '$message': $*"
  elif ! grep -qF -- "$message" "$work/out.txt"; then
    fail "failed without saying '$message': $(cat "$work/out.txt")"
  fi
}

# check_stick STICK NAME=FILE...: the stick's EFI/BOOT holds exactly these
# files, each equal to FILE.
check_stick() {
  local stick=$1 entry name file listing expected=""
  shift
  dd if="$stick" of="$work/fat.img" bs=512 skip=2048 count=8192 status=none
  fsck.fat -n "$work/fat.img" >"$work/fsck.txt" 2>&1 || fail "fsck.fat finds faults: $(cat "$work/fsck.txt")"
  for entry in "$@"; do
    name=${entry%%=*}
    file=${entry#*=}
    expected="$expected $name"
    rm -f "$work/copy.efi"
    MTOOLS_SKIP_CHECK=1 mcopy -i "$work/fat.img" "::/EFI/BOOT/$name" "$work/copy.efi" 2>/dev/null ||
      { fail "EFI/BOOT/$name is missing"; continue; }
    cmp -s "$work/copy.efi" "$file" || fail "EFI/BOOT/$name differs from $file"
  done
  listing=$(MTOOLS_SKIP_CHECK=1 mdir -b -i "$work/fat.img" ::/EFI/BOOT | sed 's|.*/||' | sort | tr '\n' ' ')
  expected=$(printf '%s\n' $expected | sort | tr '\n' ' ')
  [ "$listing" = "$expected" ] || fail "EFI/BOOT holds '$listing', expected '$expected'"
}

rm -rf "$work"
mkdir -p "$work/a/efi" "$work/a/efi-aa64" "$work/b/efi" "$work/b/efi-aa64" || exit 1
for tree in a b; do
  cp "$x64" "$work/$tree/efi/Tessaly.efi" && cp "$aa64" "$work/$tree/efi-aa64/Tessaly.efi" || exit 1
done
touch -d '2001-02-03 04:05:06' "$work/b/efi/Tessaly.efi" "$work/b/efi-aa64/Tessaly.efi"

# --- Reproducible bytes ---------------------------------------------------------
"$usb" "$work/first.img" "$work/no-signed" "$work/a/efi/Tessaly.efi" "$work/a/efi-aa64/Tessaly.efi" >/dev/null ||
  fail "the first stick was not written"
sleep 1
TZ=Pacific/Kiritimati "$usb" "$work/second.img" "$work/no-signed" "$work/b/efi/Tessaly.efi" \
  "$work/b/efi-aa64/Tessaly.efi" >/dev/null || fail "the second stick was not written"
cmp -s "$work/first.img" "$work/second.img" || fail "two sticks from the same images differ"

# --- Layout -------------------------------------------------------------------------
sgdisk -v "$work/first.img" 2>&1 | grep -q "No problems found" || fail "sgdisk finds faults in the GPT"
info=$(sgdisk -i 1 "$work/first.img" 2>/dev/null)
grep -q "C12A7328-F81F-11D2-BA4B-00A0C93EC93B (EFI system partition)" <<<"$info" ||
  fail "partition 1 is not an EFI system partition: $info"
grep -q "Partition unique GUID: 7E55A1E0-0000-4000-8000-0000000005B2" <<<"$info" ||
  fail "partition 1 has another GUID: $info"
sgdisk -p "$work/first.img" 2>/dev/null | grep -q "Disk identifier (GUID): 7E55A1E0-0000-4000-8000-0000000005B1" ||
  fail "the disk has another GUID"
[ "$(sgdisk -p "$work/first.img" 2>/dev/null | grep -c '^ *[0-9]')" -eq 1 ] || fail "the disk has more than one partition"
check_stick "$work/first.img" BOOTX64.EFI="$x64" BOOTAA64.EFI="$aa64"

# --- Signed copies ---------------------------------------------------------------------
openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=Tessaly image test key/" \
  -keyout "$work/test.key" -out "$work/test.pem" >/dev/null 2>&1 || fail "openssl could not make a key"
"$sign" "$work/test.key" "$work/test.pem" "$work/signed" "$work/a/efi/Tessaly.efi" \
  "$work/a/efi-aa64/Tessaly.efi" >/dev/null 2>&1 || fail "signing failed"
for tree in efi efi-aa64; do
  sbverify --cert "$work/test.pem" "$work/signed/$tree/Tessaly.efi" >/dev/null 2>&1 ||
    fail "signed/$tree/Tessaly.efi does not verify"
done
"$usb" "$work/signed.img" "$work/signed" "$work/a/efi/Tessaly.efi" "$work/a/efi-aa64/Tessaly.efi" >/dev/null ||
  fail "the signed stick was not written"
check_stick "$work/signed.img" BOOTX64.EFI="$work/signed/efi/Tessaly.efi" \
  BOOTAA64.EFI="$work/signed/efi-aa64/Tessaly.efi"

# --- Refusals ---------------------------------------------------------------------------
# A rebuilt image (here one byte of padding changed) no longer matches its
# signed copy.
cp "$work/a/efi/Tessaly.efi" "$work/rebuilt.efi"
printf 'X' | dd of="$work/a/efi/Tessaly.efi" bs=1 seek=$(($(stat -c %s "$work/rebuilt.efi") - 1)) conv=notrunc status=none
expect_failure "was not signed from the current" \
  "$usb" "$work/stale.img" "$work/signed" "$work/a/efi/Tessaly.efi" "$work/a/efi-aa64/Tessaly.efi"
[ -e "$work/stale.img" ] && fail "a refused run left $work/stale.img behind"
expect_failure "two images for EFI/BOOT/BOOTX64.EFI" \
  "$usb" "$work/twice.img" "$work/no-signed" "$x64" "$work/b/efi/Tessaly.efi"
printf 'not an image' >"$work/text.efi"
expect_failure "is not a PE image" "$usb" "$work/text.img" "$work/no-signed" "$work/text.efi"
expect_failure "is missing: build it first" "$usb" "$work/none.img" "$work/no-signed" "$work/none/Tessaly.efi"
expect_failure "make sign KEY=" "$sign" "" "" "$work/signed2" "$x64"
expect_failure "cannot read the key" "$sign" "$work/no.key" "$work/test.pem" "$work/signed2" "$x64"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed (work files in $work)" >&2
  exit 1
fi
rm -rf "$work"
echo "the stick is reproducible, holds every image under its name, takes signed copies, refuses stale ones"
