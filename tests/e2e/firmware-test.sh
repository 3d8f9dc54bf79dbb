#!/bin/bash
# Steps of the end-to-end tests on firmware other than OVMF for x86-64
# (AAVMF on AArch64 and 32-bit ARM, OVMF for IA32, U-Boot on x86-64);
# tests/e2e/Firmware.cmake registers them. The steps that read a decoded
# run (launcher, transcript, differential) are those of e2e-test.sh.
#
#   firmware-test.sh boot FIRMWARE SCENARIO WORK EFI_DIR
#       makes the machine (rig/firmware.sh) in WORK, boots it and
#       decodes the launcher's records into WORK/decoded.
#   firmware-test.sh safety WORK SECTIONS
#       for a firmware whose device-path text has its own dialect: every
#       path of SECTIONS (A all handles, L loaded images) is well formed,
#       our converter gave a text for it, and that text names the same
#       nodes in the same order as the firmware's (safety.awk).
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../rig/machine.sh
source "$here/../../rig/machine.sh"
# shellcheck source=../../rig/firmware.sh
source "$here/../../rig/firmware.sh"

# One boot of these machines takes 2 to 5 s under TCG on an idle machine,
# and up to three times that with every core busy.
BOOT_LIMIT=240

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

step_boot() {
  local firmware=$1 scenario=$2 work=$3 efi=$4
  local launcher=$efi/E2eLauncher.efi tessaly=$efi/Tessaly.efi
  [ -f "$tessaly" ] || fail "$tessaly is missing: build its EFI tree first (make efi efi-aa64 efi-ia32 efi-arm)"
  [ -f "$launcher" ] || fail "$launcher is missing: build its EFI tree first (make efi efi-aa64 efi-ia32 efi-arm)"
  e2e_firmware_check_tools "$firmware" || fail "tools are missing"

  rm -rf "$work/decoded"
  e2e_firmware_machine "$firmware" "$scenario" "$work" "$launcher" "$tessaly" ||
    fail "could not make the disks of $scenario on $firmware"
  local started=$SECONDS status
  e2e_firmware_boot "$firmware" "$work" "$work/serial.log" "$BOOT_LIMIT"
  status=$?
  echo "boot of $scenario on $firmware: QEMU status $status after $((SECONDS - started)) s; serial log $work/serial.log"
  [ -n "$E2E_QEMU_FAILURE" ] && fail "QEMU stopped when the firmware wrote: $E2E_QEMU_FAILURE (see $work/serial.log)"
  [ "$status" -eq 124 ] && fail "QEMU did not end within $BOOT_LIMIT s"
  [ "$status" -eq 0 ] || fail "QEMU failed with status $status"
  e2e_decode "$work/serial.log" "$work/decoded" || fail "the launcher's records are incomplete (see $work/serial.log)"
  touch "$work/decoded/complete"
}

step_safety() {
  local work=$1 sections=$2
  [ -f "$work/decoded/complete" ] || fail "no decoded run in $work: the boot step did not pass"
  [ "$(e2e_value "$work/decoded" FIRMWARE-CONVERTER)" = 0000000000000001 ] ||
    fail "the firmware has no EFI_DEVICE_PATH_TO_TEXT_PROTOCOL"
  LC_ALL=C awk -F'\t' -v sections="$sections" -f "$here/safety.awk" "$work/decoded/paths.tsv" ||
    fail "our converter did not convert every device path of the firmware safely"
}

step=${1:-}
shift || true
case $step in
  boot) [ $# -eq 4 ] || fail "usage: $0 boot FIRMWARE SCENARIO WORK EFI_DIR"; step_boot "$@" ;;
  safety) [ $# -eq 2 ] || fail "usage: $0 safety WORK SECTIONS"; step_safety "$@" ;;
  *) fail "usage: $0 boot|safety ..." ;;
esac
