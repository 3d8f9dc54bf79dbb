#!/bin/bash
# The IMAGES rule of rig/images.sh, without a machine: how the text is
# split into entries (blanks, quotes, backslashes, no expansion), and how
# an entry splits into bus, medium and file name (only the six known words
# are prefixes), and which medium a file goes in as on each bus. Each row:
# the input, then the words expected, one per "|"-separated field
# (e2e_split_images), or "bus|medium|file" (e2e_image_entry), or the
# medium (e2e_image_medium), or "error" for a refusal.
#
#   images-rule.sh <source dir>
set -u
source_dir=$1
# shellcheck source=../../rig/machine.sh
source "$source_dir/rig/machine.sh"
# shellcheck source=../../rig/images.sh
source "$source_dir/rig/images.sh"

failures=0
check() {
  local what=$1 input=$2 expected=$3 found=$4
  if [ "$found" != "$expected" ]; then
    printf 'FAIL: %s %q: got [%s], expected [%s]\n' "$what" "$input" "$found" "$expected" >&2
    failures=$((failures + 1))
  fi
}

# input => expected words
split_cases=(
  $'a.img b.iso => a.img|b.iso'
  $'  a.img \t\n b.iso   => a.img|b.iso'
  $'my\\ disk.img => my disk.img'
  $'\'my disk.img\' "cd one.iso" => my disk.img|cd one.iso'
  $'usb:\'my disk.img\' => usb:my disk.img'
  $'"say \\"hi\\" \\\\ \\n" => say "hi" \\ \\n'
  $'\'no \\ escape\' => no \\ escape'
  $'a\'b c\'d => ab cd'
  $'$HOME/a.img ~/b.img *.iso => $HOME/a.img|~/b.img|*.iso'
  $'\'\' => (one empty word)'
  $'a,b.img c=d.img => a,b.img|c=d.img'
  $' => '
  $'a.img\\ => a.img'
)
for row in "${split_cases[@]}"; do
  input=${row%% => *} expected=${row#* => }
  if e2e_split_images "$input" 2>/dev/null; then
    found=$(IFS='|'; printf '%s' "${E2E_WORDS[*]}")
    [ "${#E2E_WORDS[@]}" -ne 1 ] || [ -n "${E2E_WORDS[0]}" ] || found="(one empty word)"
  else
    found=error
  fi
  check split "$input" "$expected" "$found"
done
for input in "'a.img" '"a.img' "a 'b c" '"a\"'; do
  if e2e_split_images "$input" 2>/dev/null; then found=split; else found=error; fi
  check split "$input" error "$found"
done

# entry => bus|medium|file, or error
entry_cases=(
  $'a.img => ||a.img'
  $'nvme:a.img => nvme||a.img'
  $'usb:disk:grub-rescue-usb.img => usb|disk|grub-rescue-usb.img'
  $'disk:usb:grub-rescue-usb.img => usb|disk|grub-rescue-usb.img'
  $'sata:cd:x.iso => sata|cd|x.iso'
  $'cd:x.iso => |cd|x.iso'
  $'a:b.img => ||a:b.img'
  $'./usb:b.img => ||./usb:b.img'
  $'scsi:a:b.img => scsi||a:b.img'
  $'usb:disk:c:d.img => usb|disk|c:d.img'
  $'/dev/sda => ||/dev/sda'
  $'USB:a.img => ||USB:a.img'
  $'usb:sata:a.img => error'
  $'cd:disk:a.iso => error'
  $'usb:cd:usb:a.iso => error'
  $'usb: => error'
  $'usb:cd: => error'
  $' => error'
)
for row in "${entry_cases[@]}"; do
  input=${row%% => *} expected=${row#* => }
  if e2e_image_entry "$input" 2>/dev/null; then
    found="$E2E_BUS|$E2E_MEDIUM|$E2E_FILE"
  else
    found=error
  fi
  check entry "$input" "$expected" "$found"
done

# The medium each file goes in as: bus|medium given|file => medium, or
# error. The files carry only the signatures the rule reads: an ISO 9660
# volume descriptor at byte 32769, a GPT header at 4096 and not at 512.
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
truncate -s 64K "$work/plain.img" "$work/cd.iso" "$work/g4k.img"
printf '\001CD001' | dd of="$work/cd.iso" bs=1 seek=32768 conv=notrunc status=none
printf 'EFI PART' | dd of="$work/g4k.img" bs=1 seek=4096 conv=notrunc status=none
medium_cases=(
  'scsi||cd.iso => cd'
  'scsi||plain.img => disk'
  'usb|disk|cd.iso => disk'
  'sata|cd|cd.iso => cd'
  'nvme||cd.iso => disk'
  'nvme|disk|cd.iso => disk'
  'nvme|cd|cd.iso => error'
  'usb|cd|plain.img => error'
  'scsi||g4k.img => disk'
  'nvme||g4k.img => disk'
  'sata||g4k.img => error'
  'sata||plain.img => disk'
)
for row in "${medium_cases[@]}"; do
  input=${row%% => *} expected=${row#* => }
  IFS='|' read -r bus medium file <<<"$input"
  found=$(e2e_image_medium "$bus" "$medium" "$work/$file" 2>/dev/null) || found=error
  check medium "$input" "$expected" "$found"
done

[ "$failures" -eq 0 ] || exit 1
echo "the IMAGES rule holds for every case"
