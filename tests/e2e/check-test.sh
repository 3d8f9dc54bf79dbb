#!/bin/bash
# Steps of the end-to-end tests of make check (tests/e2e/Check.cmake). Each
# compares the check's whole output with a golden file and its status with
# the one expected.
#
#   check-test.sh make-check SOURCE ARCH WORK GOLDEN [own-firmware]
#       make check ARCH=ARCH on the sample machine, its work files in WORK:
#       every handle matches, status 0. With own-firmware, FIRMWARE and VARS
#       name copies of that machine's Debian firmware files (names with a
#       blank and a comma): the run must boot those, and leave them
#       unchanged.
#   check-test.sh user-files SOURCE WORK GOLDEN
#       make check on the user's own files (a GPT disk with 4096-byte
#       blocks, an MBR disk whose name holds a comma, an ISO file with two
#       boot entries) and FIRMWARE and VARS copies of OVMF's: every handle
#       matches, status 0, and no file changed: contents, sizes and times.
#   check-test.sh decoded PARTCHECK WORK STATUS GOLDEN
#       partcheck on the decoded run of an end-to-end fixture in WORK and
#       the sample disks there.
set -u

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# compare STATUS EXPECTED_STATUS OUTPUT GOLDEN
compare() {
  local status=$1 expected=$2 output=$3 golden=$4
  if [ "${TESSALY_UPDATE_GOLDEN:-}" = 1 ]; then
    cp "$output" "$golden" || fail "could not write $golden"
    echo "updated $golden"
  elif ! cmp -s "$golden" "$output"; then
    diff -u --label "$golden" --label "the check's output" "$golden" "$output" >&2
    fail "the check's output differs from $golden"
  fi
  [ "$status" -eq "$expected" ] || fail "the check ended with status $status, expected $expected"
  cat "$output"
}

# fingerprint FILE...: each file's checksum, size, time and name, a line
# each.
fingerprint() {
  local file
  for file in "$@"; do
    printf '%s %s %s\n' "$(sha256sum <"$file" | cut -d' ' -f1)" "$(stat -c '%s %Y' "$file")" "$(basename "$file")"
  done
}

# unchanged BEFORE AFTER: the user's files came out as they went in.
unchanged() {
  if ! cmp -s "$1" "$2"; then
    diff "$1" "$2" >&2
    fail "make check changed the user's files"
  fi
}

step_make_check() {
  local source=$1 arch=$2 work=$3 golden=$4 own=${5:-}
  rm -rf "$work"
  mkdir -p "$work" || fail "cannot make $work"
  local firmware=()
  if [ "$own" = own-firmware ]; then
    # shellcheck source=../../scripts/e2e-machine.sh
    source "$source/scripts/e2e-machine.sh"
    # shellcheck source=../../scripts/e2e-firmware.sh
    source "$source/scripts/e2e-firmware.sh"
    local code="$work/my firmware code.fd" vars="$work/my,vars.fd" debian
    case $arch in
      x64) debian=("$OVMF_CODE" "$OVMF_VARS") ;;
      aa64) debian=("$AAVMF_CODE" "$AAVMF_VARS") ;;
      ia32) debian=("$OVMF32_CODE" "$OVMF32_VARS") ;;
      arm) debian=("$AAVMF32_CODE" "$AAVMF32_VARS") ;;
      *) fail "unknown architecture $arch" ;;
    esac
    cp "${debian[0]}" "$code" && cp "${debian[1]}" "$vars" || fail "cannot copy the firmware"
    fingerprint "$code" "$vars" >"$work/before.txt"
    firmware=(FIRMWARE="$code" VARS="$vars")
  fi
  TESSALY_RUN_DIR=$work/run make -s -C "$source" check ARCH="$arch" "${firmware[@]}" \
    >"$work/check.txt" 2>"$work/check.log"
  local status=$?
  [ "$status" -eq 0 ] || cat "$work/check.log" >&2
  if [ "$own" = own-firmware ]; then
    grep -qxF "run: FIRMWARE is $code" "$work/check.log" || fail "the run did not boot FIRMWARE"
    grep -qxF "run: VARS is $vars" "$work/check.log" || fail "the run did not boot a copy of VARS"
    fingerprint "$code" "$vars" >"$work/after.txt"
    unchanged "$work/before.txt" "$work/after.txt"
  fi
  compare "$status" 0 "$work/check.txt" "$golden"
}

step_user_files() {
  local source=$1 work=$2 golden=$3
  # shellcheck source=../../scripts/e2e-machine.sh
  source "$source/scripts/e2e-machine.sh"
  rm -rf "$work"
  mkdir -p "$work/iso-root" || fail "cannot make $work"
  local g4k=$work/g4k.img mbr="$work/mbr,disk.img" iso=$work/two.iso
  local code="$work/my firmware code.fd" vars="$work/my,vars.fd"
  truncate -s 16M "$g4k" &&
    printf 'g\nn\n1\n256\n+2M\nt\n1\nn\n2\n768\n+1M\nw\n' | fdisk -b 4096 "$g4k" >/dev/null 2>&1 ||
    fail "cannot make the disk with 4096-byte blocks"
  truncate -s 4M "$mbr" &&
    printf 'label: dos\nlabel-id: 0x7E554B00\n2048,1024,83\n3072,4096,5\n4096,1024,ef\n6144,,83\n' |
    sfdisk -q "$mbr" || fail "cannot make the MBR disk"
  mkfs.vfat -C "$work/iso-root/efiboot.img" 256 >/dev/null && head -c 2048 /dev/zero >"$work/iso-root/bios.bin" &&
    xorriso -as mkisofs -quiet -V TESSALY -o "$iso" -b bios.bin -no-emul-boot -boot-load-size 4 \
      -eltorito-alt-boot -e efiboot.img -no-emul-boot "$work/iso-root" >/dev/null 2>&1 ||
    fail "cannot make the ISO file"
  cp "$OVMF_CODE" "$code" && cp "$OVMF_VARS" "$vars" || fail "cannot copy the firmware"

  local files=("$g4k" "$mbr" "$iso" "$code" "$vars")
  fingerprint "${files[@]}" >"$work/before.txt"
  TESSALY_RUN_DIR=$work/run make -s -C "$source" check IMAGES="$g4k $mbr $iso" FIRMWARE="$code" VARS="$vars" \
    >"$work/check.txt" 2>"$work/check.log"
  local status=$?
  fingerprint "${files[@]}" >"$work/after.txt"
  [ "$status" -eq 0 ] || cat "$work/check.log" >&2
  grep -q 'with 4096-byte blocks' "$work/check.log" || fail "the 4Kn disk was not attached with 4096-byte blocks"
  unchanged "$work/before.txt" "$work/after.txt"
  compare "$status" 0 "$work/check.txt" "$golden"
  echo "unchanged after make check:"
  sed 's/^/  /' "$work/after.txt"
}

step_decoded() {
  local partcheck=$1 work=$2 expected=$3 golden=$4
  [ -f "$work/decoded/complete" ] || fail "no decoded run in $work: the boot step did not pass"
  "$partcheck" "$work/decoded" "$work/gpt.img" "$work/mbr.img" "$work/cd.iso" >"$work/check.txt"
  compare $? "$expected" "$work/check.txt" "$golden"
}

step=${1:-}
shift || true
case $step in
  make-check)
    [ $# -eq 4 ] || [ $# -eq 5 ] || fail "usage: $0 make-check SOURCE ARCH WORK GOLDEN [own-firmware]"
    step_make_check "$@"
    ;;
  user-files) [ $# -eq 3 ] || fail "usage: $0 user-files SOURCE WORK GOLDEN"; step_user_files "$@" ;;
  decoded) [ $# -eq 4 ] || fail "usage: $0 decoded PARTCHECK WORK STATUS GOLDEN"; step_decoded "$@" ;;
  *) fail "usage: $0 make-check|user-files|decoded ..." ;;
esac
