#!/bin/bash
# Writes the USB stick image (make usb): a GPT disk with one EFI system
# partition (FAT16) that holds each given image as its machine's
# removable-media boot file, EFI/BOOT/BOOT<machine>.EFI. The machine is read
# from the image's PE header, so every image built has its place.
#
#   usb-image.sh OUTPUT SIGNED_DIR IMAGE...
#
# When SIGNED_DIR holds the list that make sign writes (SOURCES), the stick
# takes the signed copy of every image instead, SIGNED_DIR/<tree>/<file>,
# and refuses to mix: an image built after it was signed stops the run, and
# so does a SIGNED_DIR without that list (make sign puts the directory in
# place only complete, so such a one is not its work). With no SIGNED_DIR
# the stick holds the unsigned images. The last line says which, in the
# word "signed" or "unsigned".
#
# The bytes depend on the images alone: fixed disk and partition GUIDs,
# volume serial and label, and every FAT time stamp from SOURCE_DATE_EPOCH
# (default below) in UTC.
set -u

output=${1:-}
signed=${2:-}
[ -n "$output" ] && [ -n "$signed" ] && [ $# -ge 3 ] ||
  { echo "usage: $0 OUTPUT SIGNED_DIR IMAGE..." >&2; exit 64; }
shift 2

DISK_GUID=7E55A1E0-0000-4000-8000-0000000005B1
PARTITION_GUID=7E55A1E0-0000-4000-8000-0000000005B2
VOLUME_SERIAL=7E55057C
VOLUME_LABEL=TESSALY
# The disk: 1 MiB before the partition, the 4 MiB partition, 1 MiB after it
# for the backup GPT.
DISK_MIB=6
PARTITION_FIRST=2048
PARTITION_SECTORS=8192
epoch=${SOURCE_DATE_EPOCH:-1700000000}

fail() {
  printf 'usb-image: %s\n' "$*" >&2
  exit 1
}

case $epoch in
  '' | *[!0-9]*) fail "SOURCE_DATE_EPOCH must be a number of seconds, not '$epoch'" ;;
esac

for tool in sgdisk mkfs.fat mmd mcopy truncate dd od awk sha256sum; do
  command -v "$tool" >/dev/null 2>&1 ||
    fail "$tool is missing (make usb-deps installs mtools gdisk dosfstools)"
done

# machine_boot_file IMAGE: the removable-media name of the image's machine,
# which cmake/pe-header.sh reads from its PE header.
header_reader=$(dirname "${BASH_SOURCE[0]}")/../cmake/pe-header.sh
machine_boot_file() {
  local machine
  machine=$(sh "$header_reader" "$1" 2>/dev/null | awk '$1 == "machine" { print $2 }')
  case $machine in
    34404) echo BOOTX64.EFI ;;   # 0x8664
    43620) echo BOOTAA64.EFI ;;  # 0xAA64
    332) echo BOOTIA32.EFI ;;    # 0x14C
    450) echo BOOTARM.EFI ;;     # 0x1C2
    *) return 1 ;;
  esac
}

signing=unsigned
if [ -f "$signed/SOURCES" ]; then
  signing=signed
elif [ -e "$signed" ]; then
  fail "$signed holds no list of what make sign signed (SOURCES), so its copies may be stale: run make sign again, or remove $signed for an unsigned stick"
fi

sources=()
names=()
for image in "$@"; do
  [ -f "$image" ] || fail "$image is missing: build it first"
  tree=$(basename "$(dirname "$image")")/$(basename "$image")
  source=$image
  if [ "$signing" = signed ]; then
    expected=$(awk -v tree="$tree" '$2 == tree { print $1 }' "$signed/SOURCES")
    actual=$(sha256sum <"$image" | cut -d' ' -f1)
    [ -n "$expected" ] && [ "$expected" = "$actual" ] && [ -f "$signed/$tree" ] ||
      fail "$signed/$tree was not signed from the current $image: run make sign again, or remove $signed for an unsigned stick"
    source=$signed/$tree
  fi
  name=$(machine_boot_file "$source") || fail "$source is not a PE image of a machine with a removable-media boot file"
  for known in "${names[@]}"; do
    [ "$known" = "$name" ] && fail "two images for EFI/BOOT/$name"
  done
  sources+=("$source")
  names+=("$name")
done

work=$(mktemp -d "$(dirname "$output")/.usb-image.XXXXXX") || fail "cannot make a work directory beside $output"
trap 'rm -rf "$work"' EXIT
disk=$work/disk.img
fat=$work/fat.img

truncate -s "${DISK_MIB}M" "$disk" || fail "cannot write $disk"
sgdisk --clear --disk-guid="$DISK_GUID" \
  --new=1:"$PARTITION_FIRST":$((PARTITION_FIRST + PARTITION_SECTORS - 1)) --typecode=1:EF00 \
  --partition-guid=1:"$PARTITION_GUID" --change-name=1:"EFI system partition" \
  "$disk" >/dev/null 2>&1 || fail "sgdisk failed"
# FAT16 with 512-byte clusters; the hidden-sector count is where the
# partition starts.
mkfs.fat -F 16 -s 1 -h "$PARTITION_FIRST" --invariant -i "$VOLUME_SERIAL" -n "$VOLUME_LABEL" \
  -C "$fat" $((PARTITION_SECTORS / 2)) >/dev/null || fail "mkfs.fat failed"
export TZ=UTC SOURCE_DATE_EPOCH=$epoch MTOOLS_SKIP_CHECK=1
mmd -i "$fat" ::/EFI ::/EFI/BOOT || fail "mmd failed"
for index in "${!sources[@]}"; do
  mcopy -i "$fat" "${sources[$index]}" "::/EFI/BOOT/${names[$index]}" || fail "mcopy failed"
done
dd if="$fat" of="$disk" bs=512 seek="$PARTITION_FIRST" conv=notrunc status=none || fail "dd failed"
mv -f "$disk" "$output" || fail "cannot write $output"

echo "$output: $DISK_MIB MiB, GPT, one EFI system partition (FAT16, volume $VOLUME_LABEL):"
for index in "${!sources[@]}"; do
  echo "  EFI/BOOT/${names[$index]}  from ${sources[$index]}"
done
if [ "$signing" = signed ]; then
  echo "usb: wrote $output with the signed images ($signed)"
else
  echo "usb: wrote $output with unsigned images: a machine with Secure Boot on refuses them; make sign first"
fi
