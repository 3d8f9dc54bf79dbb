# Tessaly started by the firmware's boot manager as the removable-media boot
# file, as from a USB stick: nothing of ours runs around it. The machine for
# tests/e2e/launch-test.sh. Source it from bash after rig/machine.sh,
# rig/firmware.sh and rig/console.sh; it defines functions only.
#
# Started so, Tessaly holds its report with a prompt. The run is watched on
# the serial console (rig/console.sh): once the prompt shows, a key is typed;
# the run passes once every line of the golden transcript that is plain
# ASCII has appeared there in order, then the prompt line, and then the
# firmware has gone on; the machine is then ended.

# What shows the firmware going on after Tessaly returned: the boot
# manager's next message, or its shell.
E2E_BOOTMGR_AFTER='^BdsDxe: |^UEFI Interactive Shell'

# After the key, the firmware goes on at once; well inside the prompt's
# 60 s, so that only the key can have ended the wait.
E2E_BOOTMGR_KEY_LIMIT=30

# This file's folder, which holds console-lines.awk.
E2E_BOOTMGR_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# e2e_bootmgr_machine FIRMWARE DIR TESSALY GOLDEN: the sample machine of
# FIRMWARE (ovmf or aavmf) in DIR, with TESSALY itself as the boot volume's
# removable-media boot file (and as \Tessaly.efi); sets E2E_DISK_ARGS. What
# the console must show, GOLDEN and then the prompt line, goes to
# DIR/expected.txt.
e2e_bootmgr_machine() {
  local dir=$2 golden=$4
  e2e_console_machine "$1" "$dir" "$3" "$3" || return 1
  { cat "$golden" && printf '%s\r\n' "$E2E_PROMPT"; } >"$dir/expected.txt"
}

# e2e_bootmgr_seen EXPECTED [quiet]: console-lines.awk on the console (its
# bytes on standard input): the expected lines, then the firmware going on.
e2e_bootmgr_seen() {
  e2e_console_text | LC_ALL=C awk -v golden="$1" -v after="$E2E_BOOTMGR_AFTER" -v quiet="${2:-}" \
    -f "$E2E_BOOTMGR_DIR/console-lines.awk"
}

# e2e_bootmgr_run FIRMWARE DIR LOG TIMEOUT: boots the machine, waits within
# TIMEOUT seconds for Tessaly's prompt, types a key, and watches LOG until
# all of DIR/expected.txt and the firmware going on have shown (then ends
# the machine), at most E2E_BOOTMGR_KEY_LIMIT seconds. Returns 0 when they
# showed, 1 when the machine ended without them, 2 when it was still
# running at the bound, 3 when no prompt showed.
e2e_bootmgr_run() {
  local firmware=$1 dir=$2 log=$3 limit=$4 seen=3
  e2e_console_qemu "$firmware" "$dir" && e2e_console_start "$log" "$limit" || return 1
  if e2e_console_wait "$E2E_PROMPT" "$limit"; then
    e2e_console_type k
    e2e_console_until "$E2E_BOOTMGR_KEY_LIMIT" 0 e2e_bootmgr_seen "$dir/expected.txt" 1
    seen=$?
  fi
  e2e_console_stop
  return "$seen"
}
