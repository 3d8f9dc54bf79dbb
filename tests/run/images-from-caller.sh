#!/bin/bash
# IMAGES as a user writes it from a directory of their own, with make -C:
# names with a blank in them (quoted, or the blank escaped with a
# backslash) and a colon, relative to the caller's directory and not to
# the repository; a missing file named by the whole path tried, and where
# the caller's directory cannot be known (PWD unset, or naming no
# directory), make's own directory taken instead, the message naming it.
#
#   images-from-caller.sh <source dir> <work dir>
set -u
source_dir=$1 work=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/iso-root" || fail "cannot make $work"
disk="my disk:1.img" iso="cd one.iso"
truncate -s 4M "$work/$disk" &&
  sgdisk -o -n 1:2048:4095 -t 1:8300 -c 1:tessaly "$work/$disk" >/dev/null || fail "cannot make the GPT disk"
mkfs.vfat -C "$work/iso-root/efiboot.img" 256 >/dev/null &&
  xorriso -as mkisofs -quiet -V TESSALY -o "$work/$iso" -e efiboot.img -no-emul-boot \
    "$work/iso-root" >/dev/null 2>&1 || fail "cannot make the ISO file"

# make run from the caller's directory: one name quoted (behind a bus
# prefix), the other with its blank escaped.
(cd "$work" && TESSALY_RUN_DIR=$work/run make -s -C "$source_dir" run IMAGES="usb:'$disk' cd\\ one.iso") \
  >"$work/report.txt" 2>"$work/run.log"
status=$?
[ "$status" -eq 0 ] || { cat "$work/run.log" >&2; fail "make run ended with status $status"; }
grep -qF "run: attaching $work/$disk read-only as disk on usb," "$work/run.log" &&
  grep -qF "run: attaching $work/$iso read-only as cd on scsi," "$work/run.log" ||
  { cat "$work/run.log" >&2; fail "the images were not attached as IMAGES says"; }
for seen in '/USB(' 'HD(1,GPT,' 'CDROM('; do
  grep -qF "$seen" "$work/report.txt" || { cat "$work/report.txt" >&2; fail "no $seen in the report"; }
done
echo "make -C run: both names found in $work"

# make check the same way: its JSON results, a relative name too, land in
# the caller's directory.
(cd "$work" && TESSALY_RUN_DIR=$work/run make -s -C "$source_dir" check IMAGES="'$disk' \"$iso\"" JSON=results.json) \
  >"$work/check.txt" 2>"$work/check.log"
status=$?
[ "$status" -eq 0 ] || { cat "$work/check.log" "$work/check.txt" >&2; fail "make check ended with status $status"; }
grep -qxF "$disk: GPT, primary header at LBA 0x1, 128 entries of 128 bytes, 1 partitions; 512-byte blocks; on scsi as a disk" \
  "$work/check.txt" || { cat "$work/check.txt" >&2; fail "no image line for $disk"; }
[ -s "$work/results.json" ] || fail "no results.json in the caller's directory"
echo "make -C check: every handle matches; results.json in $work"

# A missing file: make's status 2 and run.sh's 64, and the whole path
# tried. PWD is how make knows the caller's directory: unset, or naming no
# directory, make's own (the repository) is taken, and the message names it.
cases=(
  "keep|$work"
  "unset|$source_dir"
  "stale|$source_dir"
)
for row in "${cases[@]}"; do
  IFS='|' read -r pwd base <<<"$row"
  case $pwd in
    keep) env=() ;;
    unset) env=(-u PWD) ;;
    stale) env=("PWD=$work/no such directory") ;;
  esac
  (cd "$work" && TESSALY_RUN_DIR=$work/run env "${env[@]}" make -s -C "$source_dir" run IMAGES=missing.img) \
    >"$work/report.txt" 2>"$work/run.log"
  status=$?
  [ "$status" -eq 2 ] || { cat "$work/run.log" >&2; fail "PWD $pwd: make ended with status $status, expected 2"; }
  grep -qxF "run: $base/missing.img (\"missing.img\" taken from $base): no such file" "$work/run.log" &&
    grep -qF "Error 64" "$work/run.log" ||
    { cat "$work/run.log" >&2; fail "PWD $pwd: the message does not name $base/missing.img"; }
  echo "PWD $pwd: missing.img looked for as $base/missing.img"
done
