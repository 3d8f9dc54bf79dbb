#!/bin/bash
# One step of an end-to-end test in real firmware; tests/e2e/CMakeLists.txt
# registers the steps with ctest (label e2e). See tests/e2e/README.md.
#
#   e2e-test.sh boot SCENARIO WORK EFI_DIR [secure]
#       makes the machine's disks in WORK, boots it under QEMU with OVMF (with
#       "secure", its Secure Boot build and store) and decodes the launcher's
#       records into WORK/decoded (the fixture that the other steps read).
#   e2e-test.sh launcher WORK
#       checks what the launcher saw around Tessaly's run.
#   e2e-test.sh transcript WORK GOLDEN [borrowed]
#       compares the captured console byte for byte with GOLDEN; with
#       TESSALY_UPDATE_GOLDEN=1 in the environment it writes GOLDEN instead,
#       unless GOLDEN is borrowed: another machine's, which that machine's
#       run writes and this one only compares with.
#   e2e-test.sh differential WORK DEPARTURES SECTIONS
#       compares our device-path text with the firmware's for every path
#       of SECTIONS (P partition handles, A all handles, L loaded images),
#       allowing only the reviewed entries of DEPARTURES.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../rig/machine.sh
source "$here/../../rig/machine.sh"

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# The decoded records of the boot step, or a clear failure.
need_decoded() {
  [ -f "$1/decoded/complete" ] || fail "no decoded run in $1: the boot step did not pass"
}

step_boot() {
  local scenario=$1 work=$2 efi=$3 secure=${4:-}
  local launcher=$efi/E2eLauncher.efi tessaly=$efi/Tessaly.efi
  [ -f "$tessaly" ] || fail "$tessaly is missing: build the EFI tree first (make efi)"
  [ -f "$launcher" ] || fail "$launcher is missing: build the EFI tree first (make efi)"
  e2e_check_tools || fail "tools are missing"

  rm -rf "$work/decoded"
  e2e_machine "$scenario" "$work" "$launcher" "$tessaly" || fail "could not make the disks of $scenario"
  # A boot takes 3 to 12 s on an idle machine (devices: 55 s), and up to
  # twice that with every core busy: the bound leaves room for more.
  local started=$SECONDS status limit=240
  e2e_boot "$work" "$work/serial.log" "$limit" "$secure"
  status=$?
  echo "boot of $scenario: QEMU status $status after $((SECONDS - started)) s; serial log $work/serial.log"
  [ -n "$E2E_QEMU_FAILURE" ] && fail "QEMU stopped when the firmware wrote: $E2E_QEMU_FAILURE (see $work/serial.log)"
  [ "$status" -eq 124 ] && fail "QEMU did not end within $limit s"
  [ "$status" -eq 0 ] || fail "QEMU failed with status $status"
  e2e_decode "$work/serial.log" "$work/decoded" || fail "the launcher's records are incomplete (see $work/serial.log)"
  touch "$work/decoded/complete"
}

step_launcher() {
  local work=$1 failures=0 name expected meaning actual
  need_decoded "$work"
  while read -r name expected meaning; do
    [ -z "$name" ] && continue
    actual=$(e2e_value "$work/decoded" "$name")
    if [ "$expected" = "=" ]; then
      # "=" compares two values: NAME and the name given as its meaning.
      expected=$(e2e_value "$work/decoded" "${meaning%% *}")
      meaning=${meaning#* }
    else
      expected=$(printf '%016X' "$expected")
    fi
    if [ "$actual" != "$expected" ]; then
      printf 'FAIL: %s is %s, expected %s: %s\n' "$name" "${actual:-missing}" "$expected" "$meaning" >&2
      failures=$((failures + 1))
    fi
  done <<'EOF'
TARGET-PATH              1 the launcher found its own volume's device path
LOAD-STATUS              0 LoadImage loaded \Tessaly.efi
CAPTURE-INSTALLED        1 the capture buffers were allocated
CRC-VALID-AT-START       1 the system table's CRC32 was valid when Tessaly started
START-STATUS             0 Tessaly returned EFI_SUCCESS
EXIT-DATA-SIZE           0 Tessaly returned no exit data
CONOUT-UNCHANGED         1 Tessaly left ConOut alone
STDERR-RESTORED          1 StdErr holds its value from before the start after Tessaly returned
STDERR-HANDLE-UNCHANGED  1 StandardErrorHandle is left unchanged
CONOUT-HANDLE-UNCHANGED  1 ConsoleOutHandle is left unchanged
CRC-VALID                1 the system table's header CRC32 is valid after Tessaly returned
CAPTURE-OVERFLOW         0 every OutputString call fit in the capture
CAPTURE-FOREIGN-THIS     0 every OutputString call passed ConOut itself as This
CAPTURE-NULL-STRINGS     0 no OutputString call passed a null string
CAPTURE-OTHER-SLOTS      0 Tessaly called no ConOut service but OutputString
CAPTURE-CALLS            = DECODED-CALLS every captured call reached the serial log
CAPTURE-UNITS            = DECODED-UNITS every captured unit reached the serial log
EOF
  [ "$failures" -eq 0 ] || fail "$failures launcher checks failed (records in $work/decoded/values.txt)"
  echo "all launcher checks passed"
}

step_transcript() {
  local work=$1 golden=$2 borrowed=${3:-}
  need_decoded "$work"
  local capture=$work/decoded/transcript.txt
  if [ "${TESSALY_UPDATE_GOLDEN:-}" = 1 ] && [ "$borrowed" != borrowed ]; then
    mkdir -p "$(dirname "$golden")"
    cp "$capture" "$golden" || fail "could not write $golden"
    echo "updated $golden"
    return 0
  fi
  [ -f "$golden" ] || fail "$golden is missing; make it with TESSALY_UPDATE_GOLDEN=1 ctest -L e2e"
  if ! cmp -s "$golden" "$capture"; then
    echo "capture differs from $golden (cat -A view: ^M is CR, \$ is the end of a line):" >&2
    diff -u --label "$golden" --label "$capture" <(cat -A "$golden") <(cat -A "$capture") | head -100 >&2
    fail "transcript differs; if the change is intended, regenerate with TESSALY_UPDATE_GOLDEN=1 ctest -L e2e and review the diff"
  fi
  echo "transcript equals $golden ($(wc -l <"$capture") lines)"
}

step_differential() {
  local work=$1 departures=$2 sections=$3
  need_decoded "$work"
  [ "$(e2e_value "$work/decoded" FIRMWARE-CONVERTER)" = 0000000000000001 ] ||
    fail "the firmware has no EFI_DEVICE_PATH_TO_TEXT_PROTOCOL"
  [ -f "$departures" ] || fail "$departures is missing"
  LC_ALL=C awk -F'\t' -v sections="$sections" -v departures="$departures" -f "$here/differential.awk" \
    "$work/decoded/paths.tsv" || fail "our device-path text departs from the firmware's"
}

step=${1:-}
shift || true
case $step in
  boot) [ $# -eq 3 ] || [ $# -eq 4 ] || fail "usage: $0 boot SCENARIO WORK EFI_DIR [secure]"; step_boot "$@" ;;
  launcher) [ $# -eq 1 ] || fail "usage: $0 launcher WORK"; step_launcher "$@" ;;
  transcript) [ $# -eq 2 ] || [ $# -eq 3 ] || fail "usage: $0 transcript WORK GOLDEN [borrowed]"; step_transcript "$@" ;;
  differential) [ $# -eq 3 ] || fail "usage: $0 differential WORK DEPARTURES SECTIONS"; step_differential "$@" ;;
  *) fail "usage: $0 boot|launcher|transcript|differential ..." ;;
esac
