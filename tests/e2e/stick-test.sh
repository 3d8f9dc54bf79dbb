#!/bin/bash
# The USB stick image booted by the firmware's boot manager, as a user boots
# it: no launcher, the stick on USB (qemu-xhci, usb-storage, read-only), the
# console on the serial port. Registered by tests/e2e/CMakeLists.txt; see
# tests/e2e/README.md.
#
#   stick-test.sh FIRMWARE MODE WORK STICK GOLDEN [SIZE]
#
# FIRMWARE is ovmf, ovmf-secure (Secure Boot enforced, see rig/machine.sh),
# aavmf, ovmf32 or aavmf32 (see rig/firmware.sh). The run passes when the report and the prompt line, exactly as
# they reach the serial console (the firmware's escape sequences removed),
# equal GOLDEN, and then, with MODE
#   key      the firmware has not gone on 2 s after the prompt, and a key
#            typed on the console then makes it go on (its "BdsDxe: " line)
#            within 30 s, well inside the prompt's 60 s;
#   timeout  with no key the firmware goes on by itself. The machine runs on
#            QEMU's virtual clock (-icount with sleep=off): the guest's timers
#            and the boot manager's watchdog see the whole 60 s pass, while
#            the idle wait costs no wall-clock time.
# Between the prompt and the firmware's line Tessaly writes nothing more.
# The stick is attached read-only, so Tessaly's line before the prompt says
# that its report was not saved (Write Protected), and the stick's image is
# byte-identical afterwards.
# With SIZE (for truncate, e.g. 1G) the stick is a copy grown to that size,
# as the image is when written to a larger stick: its backup GPT header then
# lies inside the disk, not at its end.
# With TESSALY_UPDATE_GOLDEN=1 the report is written to GOLDEN instead.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../rig/machine.sh
source "$here/../../rig/machine.sh"
# shellcheck source=../../rig/firmware.sh
source "$here/../../rig/firmware.sh"
# shellcheck source=../../rig/console.sh
source "$here/../../rig/console.sh"

# What the boot manager writes when it goes on to the next boot option.
FIRMWARE_GOES_ON="BdsDxe: "

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  [ -n "${E2E_CONSOLE_PID:-}" ] && e2e_console_stop
  exit 1
}

[ $# -eq 5 ] || [ $# -eq 6 ] || fail "usage: $0 ovmf|ovmf-secure|aavmf|ovmf32|aavmf32 key|timeout WORK STICK GOLDEN [SIZE]"
firmware=$1 mode=$2 work=$3 stick=$4 golden=$5 size=${6:-}
[ -f "$stick" ] || fail "$stick is missing: write it first (make usb)"
case $mode in
  key | timeout) ;;
  *) fail "unknown mode $mode" ;;
esac

rm -rf "$work"
mkdir -p "$work" || fail "cannot make $work"
if [ -n "$size" ]; then
  cp --sparse=always "$stick" "$work/larger-stick.img" && truncate -s "$size" "$work/larger-stick.img" ||
    fail "cannot grow a copy of $stick to $size"
  stick=$work/larger-stick.img
fi
stick_sum=$(sha256sum <"$stick") || fail "cannot read $stick"
E2E_DISK_ARGS=(-device qemu-xhci,id=xhci
               -drive "file=$stick,format=raw,if=none,id=stick,readonly=on"
               -device "usb-storage,bus=xhci.0,drive=stick,bootindex=0")
case $firmware in
  ovmf | ovmf-secure | aavmf | ovmf32 | aavmf32) e2e_console_check_tools "$firmware" && e2e_console_qemu "$firmware" "$work" ;;
  *) false ;;
esac || fail "cannot make the $firmware machine"
# 64 ns of virtual time per instruction: the firmware's busy waits stay
# short, and the wait in Tessaly is skipped over once the processor idles.
[ "$mode" = timeout ] && E2E_QEMU+=(-icount shift=6,sleep=off)

log=$work/serial.log
started=$SECONDS
# Bounds well above a loaded machine's times (the prompt shows within 5 s
# on an idle one, 25 s with every core busy).
e2e_console_start "$log" 300 || fail "cannot start QEMU"
e2e_console_wait "$E2E_PROMPT" 240 || fail "no prompt on the console (see $log)"
echo "prompt after $((SECONDS - started)) s"
prompt_end=$(e2e_console_end_of "$E2E_PROMPT")

if [ "$mode" = key ]; then
  # The prompt holds: two seconds on, the firmware has not gone on.
  sleep 2
  e2e_console_wait "$FIRMWARE_GOES_ON" 0 "$prompt_end" 2>/dev/null &&
    fail "the firmware went on without a key (see $log)"
  e2e_console_type k
  e2e_console_wait "$FIRMWARE_GOES_ON" 30 "$prompt_end" ||
    fail "the firmware did not go on within 30 s of the key (see $log)"
else
  e2e_console_wait "$FIRMWARE_GOES_ON" 240 "$prompt_end" ||
    fail "the firmware did not go on after the time-out (see $log)"
fi
echo "the firmware went on $((SECONDS - started)) s after the start"
e2e_console_stop
[ "$(sha256sum <"$stick")" = "$stick_sum" ] || fail "the read-only stick's image changed"

# The console text without the terminal's escape sequences; the report runs
# from the count line to the prompt line, CR LF ends kept.
e2e_console_plain "$log" >"$work/console.txt"
LC_ALL=C awk -v prompt="$E2E_PROMPT" '
  index($0, "Tessaly: HandleCount = ") == 1 { on = 1 }
  on { print }
  on && index($0, prompt) == 1 { exit }
' "$work/console.txt" >"$work/report.txt"
LC_ALL=C awk -v prompt="$E2E_PROMPT" -v goes_on="$FIRMWARE_GOES_ON" '
  after && index($0, goes_on) { found = 1; exit }
  after { line = $0; sub(/\r$/, "", line); if (line != "") { print "after the prompt: " line; exit 1 } }
  index($0, prompt) == 1 { after = 1 }
  END { if (!found) exit 1 }
' "$work/console.txt" || fail "Tessaly wrote more after its prompt (see $work/console.txt)"

if [ "${TESSALY_UPDATE_GOLDEN:-}" = 1 ]; then
  cp "$work/report.txt" "$golden" || fail "cannot write $golden"
  echo "updated $golden"
  exit 0
fi
if ! cmp -s "$golden" "$work/report.txt"; then
  echo "the console differs from $golden (cat -A view: ^M is CR, \$ is the end of a line):" >&2
  diff -u --label "$golden" --label "console" <(cat -A "$golden") <(cat -A "$work/report.txt") | head -60 >&2
  fail "report differs"
fi
echo "report and prompt equal $golden ($(wc -l <"$work/report.txt") lines); the firmware went on after the $mode"
