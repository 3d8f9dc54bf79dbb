#!/bin/bash
# make run IMAGES=... boots the user's own disk images and ISO files in real
# firmware; they must come out byte for byte as they went in. Makes a GPT
# disk, an MBR disk (its name holding a comma, which QEMU's option syntax
# treats specially) and an ISO file, notes their checksums and times, runs
# make run on them, and checks that the report saw each one and that none
# changed.
#
#   images-untouched.sh <source dir> <work dir> [ARCH of make run]
#
# make run goes through make, as a user runs it, unless E2E_VIA=script:
# then scripts/run.sh itself runs with the settings make would hand it, and
# nothing is built (the trees must be), so that the test can run beside
# others (tests/e2e/README.md, "Running side by side"). Either way its work
# files go to <work dir>/run, not to build/run.
set -u
source_dir=$1 work=$2 arch=${3:-x64}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/iso-root" || fail "cannot make $work"
gpt=$work/gpt.img mbr="$work/mbr,disk.img" iso=$work/cd.iso

truncate -s 4M "$gpt" &&
  sgdisk -o -n 1:2048:4095 -t 1:8300 -c 1:tessaly -n 2:4096:6143 -t 2:ef00 "$gpt" >/dev/null ||
  fail "cannot make the GPT disk"
truncate -s 2M "$mbr" &&
  printf 'label: dos\n2048,1024,83\n3072,,c\n' | sfdisk -q "$mbr" || fail "cannot make the MBR disk"
# An El Torito entry gives the CD a partition handle of its own.
echo "not to be changed" >"$work/iso-root/README.TXT"
mkfs.vfat -C "$work/iso-root/efiboot.img" 256 >/dev/null &&
  xorriso -as mkisofs -quiet -V TESSALY -o "$iso" -e efiboot.img -no-emul-boot \
    "$work/iso-root" >/dev/null 2>&1 || fail "cannot make the ISO file"

images=("$gpt" "$mbr" "$iso")
fingerprint() {
  for image in "${images[@]}"; do
    printf '%s %s %s\n' "$(sha256sum <"$image" | cut -d' ' -f1)" "$(stat -c '%s %Y' "$image")" \
      "$(basename "$image")"
  done
}
fingerprint >"$work/before.txt"

if [ "${E2E_VIA:-make}" = script ]; then
  TESSALY_RUN_DIR=$work/run TESSALY_ARCH=$arch TESSALY_FIRMWARE='' TESSALY_VARS='' \
    "$source_dir/scripts/run.sh" "${images[@]}" >"$work/report.txt" 2>"$work/run.log"
else
  TESSALY_RUN_DIR=$work/run make -s -C "$source_dir" run ARCH="$arch" IMAGES="${images[*]}" \
    >"$work/report.txt" 2>"$work/run.log"
fi
status=$?
fingerprint >"$work/after.txt"

[ "$status" -eq 0 ] || { cat "$work/run.log" >&2; fail "make run ended with status $status"; }
for seen in 'HD(1,GPT,' 'HD(2,MBR,' 'CDROM('; do
  grep -qF "$seen" "$work/report.txt" || { cat "$work/report.txt" >&2; fail "no $seen in the report"; }
done
if ! cmp -s "$work/before.txt" "$work/after.txt"; then
  diff "$work/before.txt" "$work/after.txt" >&2
  fail "make run changed the user's images"
fi
echo "unchanged after make run ARCH=$arch:"
sed 's/^/  /' "$work/after.txt"
