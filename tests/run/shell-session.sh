#!/bin/bash
# make shell, as a person uses it: runs make shell (ARCH given) on a
# terminal (util-linux script's pseudo-terminal), waits for the firmware's
# UEFI shell, types "fs0:" and "Tessaly.efi" as the README says, checks
# that the report on the terminal has every ASCII line of the sample
# machine's golden transcript in order, and ends QEMU with "reset -s".
#
#   shell-session.sh <source dir> <work dir> <x64|aa64|ia32|arm> <golden transcript>
#
# With E2E_VIA=script, scripts/run.sh runs in make shell's place, with the
# settings make would hand it, and nothing is built (the trees must be), so
# that the session can run beside other tests. Either way the run's work
# files go to <work dir>/run, not to build/run.
set -u
source_dir=$1 work=$2 arch=$3 golden=$4
rig=$source_dir/rig
# shellcheck source=../../rig/machine.sh
source "$rig/machine.sh"
# shellcheck source=../../rig/console.sh
source "$rig/console.sh"

# Each wait, and QEMU's run; the whole session takes 5 s (aa64, arm) to
# 10 s (x64, ia32).
LIMIT=120

# The golden transcript's ASCII lines in order on the terminal (its bytes on
# standard input), then the shell's prompt again.
seen_report() {
  e2e_console_text | LC_ALL=C awk -v golden="$golden" -v after='^FS0:.> $' -v quiet=1 \
    -f "$source_dir/tests/e2e/console-lines.awk"
}

fail() {
  {
    printf 'FAIL: %s; the last lines of the terminal (%s):\n' "$*" "$work/terminal.log"
    e2e_console_tail "$work/terminal.log" 25
  } >&2
  [ -n "${E2E_CONSOLE_PID:-}" ] && e2e_console_stop
  exit 1
}

rm -rf "$work"
mkdir -p "$work" || { echo "FAIL: cannot make $work" >&2; exit 1; }
command -v script >/dev/null 2>&1 || { echo "FAIL: missing: script (util-linux)" >&2; exit 1; }
# make shell on a pseudo-terminal, that terminal on the console's FIFOs.
session="make -s -C '$source_dir' shell ARCH=$arch"
if [ "${E2E_VIA:-make}" = script ]; then
  session="TESSALY_ARCH=$arch TESSALY_RUN_MODE=shell TESSALY_FIRMWARE= TESSALY_VARS= '$source_dir/scripts/run.sh'"
fi
e2e_console_start "$work/terminal.log" $((LIMIT + 30)) env TESSALY_RUN_TIMEOUT=$LIMIT TESSALY_RUN_DIR="$work/run" \
  script -qfec "$session" /dev/null || fail "could not start make shell"

# The shell counts down before it looks for startup.nsh; a key ends that.
e2e_console_until "$LIMIT" 0 e2e_console_line 'seconds to skip startup\.nsh|^Shell> ' ||
  fail "the UEFI shell did not come up"
e2e_console_type ' '
e2e_console_until "$LIMIT" 0 e2e_console_line '^Shell> ' || fail "no shell prompt"
e2e_console_type $'fs0:\r'
e2e_console_until "$LIMIT" 0 e2e_console_line '^FS0:.> $' || fail "fs0: gave no prompt"
from=$(wc -c <"$work/terminal.log")
e2e_console_type $'Tessaly.efi\r'
e2e_console_until "$LIMIT" "$from" seen_report || fail "Tessaly's report did not show in full"
e2e_console_type $'reset -s\r'
# The session ends by itself once QEMU has powered off.
e2e_console_until "$LIMIT" 0 false
e2e_console_stop
status=$?
[ "$status" -eq 0 ] || fail "make shell ended with status $status"
e2e_console_text "$work/terminal.log" | LC_ALL=C awk -v golden="$golden" -f "$source_dir/tests/e2e/console-lines.awk"
