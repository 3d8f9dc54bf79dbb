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
#   check-test.sh el-torito SOURCE ARCH WORK GOLDEN
#       make check ARCH=ARCH on memtest86+'s ISO (real media no one here
#       made: a 1.44 MB floppy entry and a no-emulation one) and on an ISO
#       whose boot catalogue holds an entry of every media type, with counts
#       and RBAs at the edges of the firmware's rules and emulated disks
#       holding MBRs, and on that ISO 300 bytes longer: every handle
#       matches, status 0, no file changed.
#   check-test.sh decoded PARTCHECK WORK STATUS GOLDEN
#       partcheck on the decoded run of an end-to-end fixture in WORK and
#       the sample disks there.
#   check-test.sh bus SOURCE PARTCHECK ARCH BUS WORK GOLDEN
#       scripts/check.sh on the sample machine's GPT disk, MBR disk and
#       El Torito CD (the rig's), made in WORK and given by names relative
#       to it, every one on BUS (the CD as cd:, and left out on nvme): every
#       handle matches, status 0, and the run attached each on BUS.
#   check-test.sh hybrid SOURCE PARTCHECK WORK GOLDEN
#       scripts/check.sh on grub-rescue-pc's grub-rescue-usb.img, an ISO
#       file that is also an MBR disk, as usb:disk: and as usb:cd: in one
#       machine: every handle matches, status 0, the file unchanged.
#   check-test.sh refused SOURCE PARTCHECK WORK
#       entries that no machine takes, or that a machine's firmware has no
#       driver for: each gives status 64 and its message, before any disk
#       is made or QEMU started. With FIRMWARE given, a bus that Debian's
#       AAVMF lacks is booted all the same, with a note.
#
# The first three run make check through make, as a user does, unless
# E2E_VIA=script: then scripts/check.sh itself runs, with the settings make
# would hand it, and nothing is built (the trees must be). Only make builds,
# so only the tests through make must wait for one another (the ctest lock
# build-run); the rest run side by side.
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

# check ARCH WORK FIRMWARE VARS [IMAGE...]: make check ARCH=ARCH on the
# images (none: the sample machine), with FIRMWARE and VARS when not empty,
# its work files in WORK/run, its output in WORK/check.txt and its progress
# in WORK/check.log; returns its status.
check() {
  local arch=$1 work=$2 firmware=$3 vars=$4
  shift 4
  if [ "${E2E_VIA:-make}" = script ]; then
    TESSALY_RUN_DIR=$work/run TESSALY_ARCH=$arch TESSALY_FIRMWARE=$firmware TESSALY_VARS=$vars \
      TESSALY_JUNIT=${JUNIT:-} TESSALY_JSON=${JSON:-} TESSALY_HTML=${HTML:-} \
      "$source/scripts/check.sh" "$@" >"$work/check.txt" 2>"$work/check.log"
    return
  fi
  local given=()
  [ -z "$firmware" ] || given+=(FIRMWARE="$firmware")
  [ -z "$vars" ] || given+=(VARS="$vars")
  [ $# -eq 0 ] || given+=(IMAGES="$*")
  TESSALY_RUN_DIR=$work/run make -s -C "$source" check ARCH="$arch" "${given[@]}" \
    >"$work/check.txt" 2>"$work/check.log"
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
  local firmware
  if [ "$own" = own-firmware ]; then
    # shellcheck source=../../rig/machine.sh
    source "$source/rig/machine.sh"
    # shellcheck source=../../rig/firmware.sh
    source "$source/rig/firmware.sh"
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
    firmware=("$code" "$vars")
  else
    firmware=('' '')
  fi
  check "$arch" "$work" "${firmware[@]}"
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
  # shellcheck source=../../rig/machine.sh
  source "$source/rig/machine.sh"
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
  check x64 "$work" "$code" "$vars" "$g4k" "$mbr" "$iso"
  local status=$?
  fingerprint "${files[@]}" >"$work/after.txt"
  [ "$status" -eq 0 ] || cat "$work/check.log" >&2
  grep -q 'with 4096-byte blocks' "$work/check.log" || fail "the 4Kn disk was not attached with 4096-byte blocks"
  unchanged "$work/before.txt" "$work/after.txt"
  compare "$status" 0 "$work/check.txt" "$golden"
  echo "unchanged after make check:"
  sed 's/^/  /' "$work/after.txt"
}

# put FILE OFFSET BYTE...: writes the bytes (hexadecimal) at OFFSET.
put() {
  local file=$1 offset=$2 bytes=''
  shift 2
  for byte in "$@"; do
    bytes+="\\x$byte"
  done
  printf "$bytes" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# le32 VALUE: its four bytes, least significant first, as put takes them.
le32() {
  printf '%02X %02X %02X %02X' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255))
}

# mbr_sector FILE OFFSET SIGNATURE TYPE START SIZE: an MBR with one record.
mbr_sector() {
  local file=$1 offset=$2
  put "$file" $((offset + 440)) $(le32 "$3")
  put "$file" $((offset + 446 + 4)) "$4"
  put "$file" $((offset + 446 + 8)) $(le32 "$5") $(le32 "$6")
  put "$file" $((offset + 510)) 55 AA
}

# every_media_type ISO WORK: an ISO file made by xorriso whose boot
# catalogue is then rewritten: 24 entries of every media type, and a
# primary volume descriptor that makes the volume (V) smaller than the file.
# The entries' images lie in blob.bin (sector B on), whose sectors 1 to 4
# hold MBRs: one partition of 0x3F + 0x7C1 sectors; one that fills a disk of
# 0x800 sectors exactly; one a sector longer; one that fills a 1.44 MB
# floppy.
every_media_type() {
  local iso=$1 root=$2/media-root
  mkdir -p "$root" && mkfs.vfat --invariant -C "$root/efiboot.img" 256 >/dev/null &&
    head -c $((64 * 2048)) /dev/zero >"$root/blob.bin" || return 1
  put "$root/blob.bin" 0 54 45 53 53 41 4C 59 42 4C 4F 42 4D 41 47 49 43  # TESSALYBLOBMAGIC
  mbr_sector "$root/blob.bin" $((1 * 2048)) $((0xCAFEF00D)) 83 $((0x3F)) $((0x7C1))
  mbr_sector "$root/blob.bin" $((2 * 2048)) $((0x11111111)) 83 1 $((0x7FF))
  mbr_sector "$root/blob.bin" $((3 * 2048)) $((0x22222222)) 83 1 $((0x800))
  mbr_sector "$root/blob.bin" $((4 * 2048)) $((0x33333333)) EF 1 2879
  SOURCE_DATE_EPOCH=$SOURCE_EPOCH xorriso -as mkisofs -quiet -o "$iso" -e efiboot.img -no-emul-boot "$root" \
    >/dev/null 2>&1 || return 1
  local b f v catalogue
  b=$(($(grep -obUa TESSALYBLOBMAGIC "$iso" | head -n 1 | cut -d: -f1) / 2048))
  f=$(($(stat -c %s "$iso") / 2048)) v=$((b + 40))
  put "$iso" $((16 * 2048 + 80)) $(le32 "$v") $(printf '%08X' "$v" | sed 's/../& /g')
  catalogue=$(od -An -t u4 -j $((17 * 2048 + 0x47)) -N 4 "$iso" | tr -d ' ')
  local at=$((catalogue * 2048))
  dd if=/dev/zero of="$iso" bs=2048 seek="$catalogue" count=1 conv=notrunc status=none
  # The validation entry: header 1, key 55 AA, and the checksum that makes
  # its words sum to zero.
  put "$iso" "$at" 01
  put "$iso" $((at + 28)) AA 55 55 AA
  # media type, sector count, RBA: the initial entry, then one section.
  local entries=(
    "00 4 $b" "00 0 $b" "00 1 $((b + 50))" "00 5 $b"
    "01 1 $((b + 5))" "02 16 $((b + 4))" "03 1 $((f + 100))"
    "04 0 $((b + 6))" "04 2 $((b + 6))" "04 5 $((b + 6))" "04 9 $((b + 6))" "04 65535 $((b + 6))"
    "04 2048 $((b + 2))" "04 2048 $((b + 3))" "04 2652 $((b + 1))"
    "05 4 $((b + 6))" "06 4 $((b + 6))" "08 4 $((b + 6))" "07 4 $((b + 6))" "0F 4 $((b + 6))"
    "04 1 $((b + 50))" "05 1 $((b + 50))" "04 3 $((b + 1))" "02 1 $((b + 1))"
  )
  local index=0 offset entry media count rba
  for entry in "${entries[@]}"; do
    read -r media count rba <<<"$entry"
    offset=$((at + 32 + 32 * index))
    [ "$index" -eq 0 ] || offset=$((offset + 32))
    put "$iso" "$offset" 88 "$media"
    put "$iso" $((offset + 6)) $(le32 "$count" | cut -d' ' -f1-2) $(le32 "$rba")
    index=$((index + 1))
  done
  put "$iso" $((at + 64)) 91 EF $(le32 $((${#entries[@]} - 1)) | cut -d' ' -f1-2)
}

step_el_torito() {
  local source=$1 arch=$2 work=$3 golden=$4
  # shellcheck source=../../rig/machine.sh
  source "$source/rig/machine.sh"
  local memtest=/usr/lib/memtest86+/memtest86+x64.iso
  [ -f "$memtest" ] || fail "$memtest is missing (Debian package memtest86+)"
  rm -rf "$work"
  mkdir -p "$work" || fail "cannot make $work"
  local media=$work/media.iso odd=$work/odd.iso
  every_media_type "$media" "$work" || fail "cannot make the ISO file of every media type"
  # The same 300 bytes longer, with a volume descriptor that does not cut
  # it: the rest of the volume ends at the file's last whole sector.
  cp "$media" "$odd" && put "$odd" $((16 * 2048 + 80)) FF FF 00 00 00 00 FF FF && truncate -s +300 "$odd" ||
    fail "cannot make the ISO file of odd size"
  fingerprint "$memtest" "$media" "$odd" >"$work/before.txt"
  check "$arch" "$work" '' '' "$memtest" "$media" "$odd"
  local status=$?
  fingerprint "$memtest" "$media" "$odd" >"$work/after.txt"
  [ "$status" -eq 0 ] || cat "$work/check.log" >&2
  unchanged "$work/before.txt" "$work/after.txt"
  compare "$status" 0 "$work/check.txt" "$golden"
}

step_decoded() {
  local partcheck=$1 work=$2 expected=$3 golden=$4
  [ -f "$work/decoded/complete" ] || fail "no decoded run in $work: the boot step did not pass"
  "$partcheck" "$work/decoded" "$work/gpt.img" "$work/mbr.img" "$work/cd.iso" >"$work/check.txt"
  compare $? "$expected" "$work/check.txt" "$golden"
}

# sample_disks WORK: the sample machine's disks, as the rig makes them.
sample_disks() {
  e2e_gpt_disk "$1/gpt.img" && e2e_mbr_disk "$1/mbr.img" && e2e_cd "$1/cd.iso" "$1" ||
    fail "cannot make the sample disks in $1"
}

step_bus() {
  local source=$1 partcheck=$2 arch=$3 bus=$4 work=$5 golden=$6
  # shellcheck source=../../rig/machine.sh
  source "$source/rig/machine.sh"
  rm -rf "$work"
  mkdir -p "$work" || fail "cannot make $work"
  sample_disks "$work"
  local entries=("$bus:gpt.img" "$bus:mbr.img")
  [ "$bus" = nvme ] || entries+=("$bus:cd:cd.iso")
  (cd "$work" && TESSALY_ARCH=$arch TESSALY_PARTCHECK=$partcheck TESSALY_RUN_DIR=$work/run \
    "$source/scripts/check.sh" "${entries[@]}" >"$work/check.txt" 2>"$work/check.log")
  local status=$?
  [ "$status" -eq 0 ] || cat "$work/check.log" >&2
  local file medium
  for file in gpt.img mbr.img cd.iso; do
    medium=disk
    [ "$file" != cd.iso ] || medium=cd
    [ "$file" != cd.iso ] || [ "$bus" != nvme ] || continue
    grep -qF "run: attaching $work/$file read-only as $medium on $bus," "$work/check.log" ||
      fail "$file was not attached as a $medium on $bus"
  done
  compare "$status" 0 "$work/check.txt" "$golden"
}

step_hybrid() {
  local source=$1 partcheck=$2 work=$3 golden=$4
  local rescue=/usr/lib/grub-rescue/grub-rescue-usb.img
  [ -f "$rescue" ] || fail "$rescue is missing (Debian package grub-rescue-pc; make host installs it)"
  rm -rf "$work"
  mkdir -p "$work" || fail "cannot make $work"
  fingerprint "$rescue" >"$work/before.txt"
  TESSALY_PARTCHECK=$partcheck TESSALY_RUN_DIR=$work/run \
    "$source/scripts/check.sh" "usb:disk:$rescue" "usb:cd:$rescue" >"$work/check.txt" 2>"$work/check.log"
  local status=$?
  fingerprint "$rescue" >"$work/after.txt"
  [ "$status" -eq 0 ] || cat "$work/check.log" >&2
  unchanged "$work/before.txt" "$work/after.txt"
  compare "$status" 0 "$work/check.txt" "$golden"
}

step_refused() {
  local source=$1 partcheck=$2 work=$3
  # shellcheck source=../../rig/machine.sh
  source "$source/rig/machine.sh"
  rm -rf "$work"
  mkdir -p "$work" || fail "cannot make $work"
  sample_disks "$work"
  truncate -s 16M "$work/g4k.img" &&
    printf 'g\nn\n1\n256\n+2M\nw\n' | fdisk -b 4096 "$work/g4k.img" >/dev/null 2>&1 ||
    fail "cannot make the disk with 4096-byte blocks"
  # ARCH | IMAGES (split by run.sh) | what the message must say
  local cases=(
    "aa64|sata:gpt.img|run: AAVMF (ARCH=aa64) has no driver for a disk on sata, so it would never see the image; there a disk works on nvme, usb, scsi"
    "arm|sata:cd.iso|run: AAVMF32 (ARCH=arm) has no driver for a cd on sata, so it would never see the image; there a cd works on usb, scsi"
    "x64|nvme:cd:cd.iso|nvme:cd: NVMe has no optical medium"
    "x64|usb:sata:gpt.img|run: usb:sata:gpt.img: two buses, usb and sata: give one"
    "x64|disk:usb:cd:cd.iso|run: disk:usb:cd:cd.iso: two media, disk and cd: give one"
    "x64|cd:gpt.img|$work/gpt.img: cd: holds no ISO 9660 volume, so it cannot be a CD"
    "x64|sata:g4k.img|QEMU's SATA (IDE) disks have 512-byte blocks only; attach it on nvme, usb or scsi"
    "x64|usb:cd:|run: usb:cd:: no file name after the prefixes"
    "x64|'gpt.img mbr.img|run: IMAGES: a ' is not closed: 'gpt.img mbr.img"
    "x64|scsi:gpt.img usb:a:b.img|run: $work/a:b.img (\"a:b.img\" taken from $work): no such file"
    "ia32|sata:gpt.img sata:mbr.img sata:gpt.img sata:mbr.img sata:gpt.img sata:mbr.img sata:cd.iso|AHCI has six ports"
  )
  local row arch images expected status
  for row in "${cases[@]}"; do
    IFS='|' read -r arch images expected <<<"$row"
    rm -rf "$work/run"
    (cd "$work" && TESSALY_ARCH=$arch TESSALY_IMAGES=$images TESSALY_PARTCHECK=$partcheck \
      TESSALY_RUN_DIR=$work/run timeout 60 "$source/scripts/check.sh" >"$work/check.txt" 2>"$work/check.log")
    status=$?
    [ "$status" -eq 64 ] || { cat "$work/check.log" >&2; fail "ARCH=$arch IMAGES=$images: status $status, expected 64"; }
    grep -qF -- "$expected" "$work/check.log" ||
      { cat "$work/check.log" >&2; fail "ARCH=$arch IMAGES=$images: the message does not say: $expected"; }
    [ ! -e "$work/run/boot.img" ] || fail "ARCH=$arch IMAGES=$images: a machine was made before the refusal"
    echo "refused, status 64: ARCH=$arch IMAGES=$images"
  done
  # The user's own firmware build may have the driver Debian's lacks: it
  # is booted all the same, and this one (Debian's) sees no SATA disk.
  # shellcheck source=../../rig/firmware.sh
  source "$source/rig/firmware.sh"
  rm -rf "$work/run"
  (cd "$work" && TESSALY_ARCH=aa64 TESSALY_FIRMWARE=$AAVMF_CODE TESSALY_PARTCHECK=$partcheck \
    TESSALY_RUN_DIR=$work/run "$source/scripts/check.sh" sata:gpt.img >"$work/check.txt" 2>"$work/check.log")
  status=$?
  grep -qF "run: booting FIRMWARE all the same" "$work/check.log" || { cat "$work/check.log" >&2; fail "no note"; }
  grep -qxF "GPT entry 1 of gpt.img: not reported" "$work/check.txt" || { cat "$work/check.txt" >&2; fail "not booted"; }
  [ "$status" -eq 1 ] || fail "FIRMWARE with sata on aa64: status $status, expected 1"
  echo "booted with FIRMWARE given, status 1: ARCH=aa64 IMAGES=sata:gpt.img"
}

step=${1:-}
shift || true
case $step in
  make-check)
    [ $# -eq 4 ] || [ $# -eq 5 ] || fail "usage: $0 make-check SOURCE ARCH WORK GOLDEN [own-firmware]"
    step_make_check "$@"
    ;;
  user-files) [ $# -eq 3 ] || fail "usage: $0 user-files SOURCE WORK GOLDEN"; step_user_files "$@" ;;
  el-torito) [ $# -eq 4 ] || fail "usage: $0 el-torito SOURCE ARCH WORK GOLDEN"; step_el_torito "$@" ;;
  decoded) [ $# -eq 4 ] || fail "usage: $0 decoded PARTCHECK WORK STATUS GOLDEN"; step_decoded "$@" ;;
  bus) [ $# -eq 6 ] || fail "usage: $0 bus SOURCE PARTCHECK ARCH BUS WORK GOLDEN"; step_bus "$@" ;;
  hybrid) [ $# -eq 4 ] || fail "usage: $0 hybrid SOURCE PARTCHECK WORK GOLDEN"; step_hybrid "$@" ;;
  refused) [ $# -eq 3 ] || fail "usage: $0 refused SOURCE PARTCHECK WORK"; step_refused "$@" ;;
  *) fail "usage: $0 make-check|user-files|el-torito|decoded|bus|hybrid|refused ..." ;;
esac
