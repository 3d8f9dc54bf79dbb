# Tessaly started by the firmware's boot manager as the removable-media boot
# file, as from a USB stick: nothing of ours runs around it. The machine for
# tests/e2e/launch-test.sh. Source it from bash after e2e-machine.sh,
# e2e-firmware.sh and e2e-console.sh; it defines functions only.
#
# The run is watched on the serial console (e2e-console.sh): it passes once
# every line of the golden transcript that is plain ASCII has appeared there
# in order and the firmware has gone on after Tessaly returned; the machine
# is then ended. A step that types on the console (a key at a prompt of
# Tessaly's) belongs in e2e_bootmgr_run, between the start and the wait.

# What shows the firmware going on after Tessaly returned: the boot
# manager's next message, or its shell.
E2E_BOOTMGR_AFTER='^BdsDxe: |^UEFI Interactive Shell'

# e2e_bootmgr_machine FIRMWARE DIR TESSALY: the sample machine of FIRMWARE
# (ovmf or aavmf) in DIR, with TESSALY itself as the boot volume's
# removable-media boot file (and as \Tessaly.efi); sets E2E_DISK_ARGS.
e2e_bootmgr_machine() {
  e2e_console_machine "$1" "$2" "$3" "$3"
}

# e2e_bootmgr_seen GOLDEN [quiet]: console-lines.awk on the console text
# (standard input): the golden lines, then the firmware going on.
e2e_bootmgr_seen() {
  LC_ALL=C awk -v golden="$1" -v after="$E2E_BOOTMGR_AFTER" -v quiet="${2:-}" \
    -f "$E2E_SCRIPTS/console-lines.awk"
}

# e2e_bootmgr_run FIRMWARE DIR LOG TIMEOUT GOLDEN: boots the machine and
# watches LOG until all of GOLDEN's ASCII lines and the firmware going on
# have shown (then ends the machine) or TIMEOUT seconds have passed.
# Returns 0 when they showed, 1 when the machine ended without them, 2 when
# it was still running at the timeout.
e2e_bootmgr_run() {
  local firmware=$1 dir=$2 log=$3 limit=$4 golden=$5 seen
  e2e_console_start "$log" e2e_console_boot "$firmware" "$dir" "$log" "$limit" || return 1
  e2e_console_wait "$limit" e2e_bootmgr_seen "$golden" 1
  seen=$?
  e2e_console_end
  return "$seen"
}
