#!/bin/bash
# The report a stick start saves on the stick: a writable copy of the USB
# stick image booted by the firmware's boot manager, with the sample disks
# beside it and nothing of ours around Tessaly. Registered by
# tests/e2e/Stick.cmake; see tests/e2e/README.md.
#
#   stick-save-test.sh FIRMWARE MODE WORK STICK GOLDEN [PARTCHECK]
#
# FIRMWARE is ovmf, aavmf, ovmf32 or aavmf32. The stick is on USB (qemu-xhci,
# usb-storage), the GPT disk on virtio-scsi, the MBR disk on NVMe and the CD
# on USB, on every machine. MODE:
#   save  two boots of the same copy. After each, exactly one new file in
#         \tessaly\ on the stick, named as the serial console's
#         "Tessaly: report saved as" line says (that line just before the
#         prompt), holding the byte-order mark FF FE and then GOLDEN in
#         UCS-2; the first file is unchanged by the second boot, and every
#         other file on the stick keeps its checksum.
#   full  a copy whose file system has less room than a report: the console
#         says "Tessaly: report not saved: Volume Full" before the prompt,
#         and the stick's files are exactly what they were (no \tessaly\,
#         no partial file).
# With PARTCHECK (MODE save), the first saved file is also checked by
# partcheck against the stick and the sample disks, given in another order
# than attached: every handle matches.
# With TESSALY_UPDATE_GOLDEN=1 (MODE save) the first saved report, after its
# byte-order mark and as UTF-8, is written to GOLDEN instead.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../rig/machine.sh
source "$here/../../rig/machine.sh"
# shellcheck source=../../rig/firmware.sh
source "$here/../../rig/firmware.sh"
# shellcheck source=../../rig/console.sh
source "$here/../../rig/console.sh"

FIRMWARE_GOES_ON="BdsDxe: "
# The stick's EFI system partition starts at LBA 2048 (scripts/usb-image.sh).
ESP_OFFSET=$((2048 * 512))

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  [ -n "${E2E_CONSOLE_PID:-}" ] && e2e_console_stop
  exit 1
}

[ $# -eq 5 ] || [ $# -eq 6 ] || fail "usage: $0 ovmf|aavmf|ovmf32|aavmf32 save|full WORK STICK GOLDEN [PARTCHECK]"
firmware=$1 mode=$2 work=$3 stick=$4 golden=$5 partcheck=${6:-}
[ -f "$stick" ] || fail "$stick is missing: write it first (make usb)"
case $mode in
  save | full) ;;
  *) fail "unknown mode $mode" ;;
esac
command -v iconv >/dev/null || fail "iconv is missing"

# mtools on the stick's partition.
on_stick() {
  local tool=$1
  shift
  MTOOLS_SKIP_CHECK=1 "$tool" -i "$work/stick.img@@$ESP_OFFSET" "$@"
}

# Every file on the stick with its checksum, one a line, sorted.
stick_files() {
  local name
  on_stick mdir -/ -b :: 2>/dev/null | while read -r name; do
    case $name in */) continue ;; esac
    printf '%s %s\n' "$(on_stick mtype "$name" | sha256sum | cut -d' ' -f1)" "$name"
  done | LC_ALL=C sort
}

# One boot: the prompt, a key, the firmware going on. Leaves the console
# text, escape sequences removed, in $work/console-N.txt.
boot() {
  local round=$1 log=$work/serial-$1.log
  e2e_console_qemu "$firmware" "$work" || fail "cannot make the $firmware machine"
  e2e_console_start "$log" 300 || fail "cannot start QEMU"
  e2e_console_wait "$E2E_PROMPT" 240 || fail "no prompt on the console (see $log)"
  local prompt_end
  prompt_end=$(e2e_console_end_of "$E2E_PROMPT")
  e2e_console_type k
  e2e_console_wait "$FIRMWARE_GOES_ON" 30 "$prompt_end" || fail "the firmware did not go on after the key (see $log)"
  e2e_console_stop
  e2e_console_plain "$log" | tr -d '\r' >"$work/console-$round.txt"
}

# The line just before the prompt.
line_before_prompt() {
  LC_ALL=C awk -v prompt="$E2E_PROMPT" 'index($0, prompt) == 1 { print previous; exit } { previous = $0 }' "$1"
}

rm -rf "$work"
mkdir -p "$work" || fail "cannot make $work"
cp "$stick" "$work/stick.img" || fail "cannot copy $stick"
e2e_gpt_disk "$work/gpt.img" && e2e_mbr_disk "$work/mbr.img" && e2e_cd "$work/cd.iso" "$work" ||
  fail "cannot make the sample disks"
E2E_DISK_ARGS=(-device qemu-xhci,id=xhci
               -drive "file=$work/stick.img,format=raw,if=none,id=stick"
               -device "usb-storage,bus=xhci.0,drive=stick,bootindex=0"
               -device virtio-scsi-pci,id=scsi
               -drive "file=$work/gpt.img,format=raw,if=none,id=gpt" -device "scsi-hd,bus=scsi.0,drive=gpt,bootindex=1"
               -drive "file=$work/mbr.img,format=raw,if=none,id=mbr" -device "nvme,drive=mbr,serial=TESSALY0001,bootindex=2"
               -device usb-bot,bus=xhci.0,id=usbcd
               -drive "file=$work/cd.iso,format=raw,if=none,id=cd,media=cdrom,readonly=on"
               -device "scsi-cd,bus=usbcd.0,drive=cd,bootindex=3")
e2e_console_check_tools "$firmware" || fail "tools are missing"

if [ "$mode" = full ]; then
  # Filled up but for four sectors: room for the folder, not for a report.
  free=$(on_stick mdir :: 2>/dev/null | LC_ALL=C awk '/bytes free/ { sub(/bytes free.*/, ""); gsub(/[^0-9]/, ""); print }')
  [ -n "$free" ] && [ "$free" -gt 2048 ] || fail "cannot read the stick's free space"
  head -c $((free - 2048)) /dev/zero >"$work/filler"
  on_stick mcopy "$work/filler" ::/FILLER.BIN || fail "cannot fill the stick"
  stick_files >"$work/files-before.txt"
  boot 1
  line=$(line_before_prompt "$work/console-1.txt")
  [ "$line" = "Tessaly: report not saved: Volume Full" ] ||
    fail "the line before the prompt is \"$line\", not the Volume Full line (see $work/console-1.txt)"
  stick_files >"$work/files-after.txt"
  cmp -s "$work/files-before.txt" "$work/files-after.txt" || {
    diff "$work/files-before.txt" "$work/files-after.txt" >&2
    fail "the full stick's files changed"
  }
  on_stick mdir ::/tessaly >/dev/null 2>&1 && fail "a \\tessaly folder is left on the full stick"
  echo "full stick (2048 bytes free before the boot): \"$line\"; its files are unchanged"
  exit 0
fi

# The golden report as the file holds it: the mark, then UCS-2.
{ printf '\377\376' && iconv -f UTF-8 -t UTF-16LE "$golden"; } >"$work/expected.txt" 2>/dev/null ||
  [ "${TESSALY_UPDATE_GOLDEN:-}" = 1 ] || fail "cannot make the expected file from $golden"

stick_files >"$work/files-0.txt"
previous=$work/files-0.txt
for round in 1 2; do
  boot "$round"
  line=$(line_before_prompt "$work/console-$round.txt")
  case $line in
    'Tessaly: report saved as \tessaly\report-'*.txt) ;;
    *) fail "boot $round: the line before the prompt is \"$line\" (see $work/console-$round.txt)" ;;
  esac
  name=${line#Tessaly: report saved as \\tessaly\\}
  stick_files >"$work/files-$round.txt"
  # Exactly one file more than before, the one named, and every other
  # file as it was.
  added=$(LC_ALL=C comm -13 "$previous" "$work/files-$round.txt")
  removed=$(LC_ALL=C comm -23 "$previous" "$work/files-$round.txt")
  [ -z "$removed" ] || fail "boot $round changed or removed files: $removed"
  [ "$(printf '%s\n' "$added" | wc -l)" -eq 1 ] && [ -n "$added" ] || fail "boot $round added: ${added:-nothing}"
  [ "$(printf '%s' "$added" | tr 'A-Z' 'a-z' | cut -d' ' -f2)" = "::/tessaly/$(printf '%s' "$name" | tr 'A-Z' 'a-z')" ] ||
    fail "boot $round added \"$added\", not $name"
  on_stick mcopy -n "::/tessaly/$name" "$work/saved-$round.txt" || fail "cannot read back $name"
  if [ "${TESSALY_UPDATE_GOLDEN:-}" = 1 ]; then
    tail -c +3 "$work/saved-1.txt" | iconv -f UTF-16LE -t UTF-8 >"$golden" || fail "cannot write $golden"
    echo "updated $golden"
    exit 0
  fi
  if ! cmp -s "$work/expected.txt" "$work/saved-$round.txt"; then
    echo "the saved report differs from the byte-order mark and $golden (cat -A view of UTF-8):" >&2
    diff -u --label "$golden" --label "$name" <(cat -A "$golden") \
      <(tail -c +3 "$work/saved-$round.txt" | iconv -f UTF-16LE -t UTF-8 | cat -A) | head -40 >&2
    fail "boot $round: the saved report differs"
  fi
  # The console showed the same report, from the count line to the line
  # before the saved one; the serial terminal shows a character outside
  # ASCII as "?".
  LC_ALL=C awk 'index($0, "Tessaly: HandleCount = ") == 1 { on = 1 }
                index($0, "Tessaly: report saved as ") == 1 { exit }
                on { print }' "$work/console-$round.txt" >"$work/console-report-$round.txt"
  tr -d '\r' <"$golden" | LC_ALL=C sed 's/[\x80-\xBF]//g; s/[\xC0-\xFF]/?/g' |
    cmp -s - "$work/console-report-$round.txt" ||
    fail "boot $round: the serial console's report differs from $golden (see $work/console-$round.txt)"
  echo "boot $round saved \\tessaly\\$name: the byte-order mark and $golden in UCS-2, as on the console"
  previous=$work/files-$round.txt
  if [ "$round" = 1 ] && [ -n "$partcheck" ]; then
    "$partcheck" "$work/saved-1.txt" "$work/cd.iso" "$work/mbr.img" "$work/stick.img" "$work/gpt.img" \
      >"$work/partcheck.txt" 2>&1 || {
      cat "$work/partcheck.txt" >&2
      fail "partcheck finds the saved report wrong against the stick and the sample disks"
    }
    grep '^handle ' "$work/partcheck.txt" | grep -v ': matches$' >&2 && fail "partcheck: a handle does not match"
    echo "partcheck on the saved report: $(tail -n 1 "$work/partcheck.txt")"
  fi
done
echo "two boots, two reports; the first unchanged by the second, every other file unchanged"
