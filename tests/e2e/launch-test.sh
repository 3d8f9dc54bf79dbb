#!/bin/bash
# Steps of the end-to-end tests that start Tessaly the ways users do, with
# nothing of ours around it; tests/e2e/Launch.cmake registers them (label
# e2e). See README.md, "Real launch paths".
#
#   launch-test.sh shell-boot FIRMWARE WORK EFI_DIR
#       the sample machine of FIRMWARE (ovmf or aavmf) without a boot file,
#       so that the boot manager starts the firmware's UEFI shell, which runs
#       startup.nsh (tests/e2e/shell.sh); the files the script wrote are
#       copied into WORK/files. Fails when the machine does not power off
#       within the bound, showing the serial log's last lines.
#   launch-test.sh shell-console WORK GOLDEN
#       the plain run: every ASCII line of GOLDEN on the console, in order,
#       and then the shell's prompt again.
#   launch-test.sh shell-report WORK GOLDEN
#       report.txt (the shell's ">" redirection) is a byte-order mark and
#       then GOLDEN in UCS-2, byte for byte.
#   launch-test.sh shell-report-ascii WORK GOLDEN
#       report-ascii.txt (">a") is GOLDEN with each UCS-2 unit narrowed to
#       its low byte, which is what the shell writes.
#   launch-test.sh shell-bootfile WORK GOLDEN
#       bootfile.txt (">" of Tessaly copied to the removable-media boot
#       file's name and started by the shell) is a byte-order mark and then
#       GOLDEN in UCS-2: no prompt after the report; no prompt on the
#       console either, and no \tessaly folder on the boot volume.
#   launch-test.sh shell-marker WORK
#       the script's last file is there: the shell lived on after the runs.
#   launch-test.sh shell-check PARTCHECK WORK
#       partcheck on report.txt, report-ascii.txt and the serial log as
#       report files, against the machine's disks given in another order
#       than attached: each is read in its form, and every handle matches.
#   launch-test.sh bootmgr FIRMWARE WORK EFI_DIR GOLDEN
#       the sample machine with Tessaly.efi itself as the removable-media
#       boot file (tests/e2e/bootmgr.sh): every ASCII line of GOLDEN on
#       the console in order and Tessaly's prompt; after a typed key, the
#       firmware going on.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rig=$here/../../rig
# shellcheck source=../../rig/machine.sh
source "$rig/machine.sh"
# shellcheck source=../../rig/firmware.sh
source "$rig/firmware.sh"
# shellcheck source=../../rig/console.sh
source "$rig/console.sh"
# shellcheck source=shell.sh
source "$here/shell.sh"
# shellcheck source=bootmgr.sh
source "$here/bootmgr.sh"

# A shell run takes 3 s (AAVMF) to 6 s (OVMF) under TCG; a boot-manager run,
# with its prompt, 3 s to 6 s, on an idle machine; up to three times that
# with every core busy.
BOOT_LIMIT=240

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# The image of FIRMWARE in EFI_DIR, or a clear failure.
need_image() {
  local firmware=$1 efi=$2
  [ -f "$efi/Tessaly.efi" ] || fail "$efi/Tessaly.efi is missing: build its EFI tree first (make efi efi-aa64)"
  e2e_console_check_tools "$firmware" || fail "tools are missing"
}

# A failed or bounded-out run, with the serial log's last lines.
fail_run() {
  local log=$1 message=$2
  {
    printf 'FAIL: %s; the last lines of the serial log (%s):\n' "$message" "$log"
    e2e_console_tail "$log" 25
  } >&2
  exit 1
}

need_run() {
  [ -f "$1/files/complete" ] || fail "no shell run in $1: the shell-boot step did not pass"
}

# Fails unless EXPECTED and ACTUAL hold the same bytes, showing the first
# differences (cat -A view).
compare() {
  local expected=$1 actual=$2 what=$3
  if ! cmp -s "$expected" "$actual"; then
    echo "$what differs from what was expected (cat -A view: ^M is CR, M- a byte above 127):" >&2
    diff -u --label expected --label actual <(cat -A "$expected") <(cat -A "$actual") | head -60 >&2
    fail "$what differs"
  fi
}

step_shell_boot() {
  local firmware=$1 work=$2 efi=$3 status name
  need_image "$firmware" "$efi"
  rm -rf "$work/files"
  e2e_shell_machine "$firmware" "$work" "$efi/Tessaly.efi" || fail "could not make the shell machine on $firmware"
  local started=$SECONDS
  e2e_shell_run "$firmware" "$work" "$work/serial.log" "$BOOT_LIMIT"
  status=$?
  echo "shell run on $firmware: QEMU status $status after $((SECONDS - started)) s; serial log $work/serial.log"
  e2e_console_line "$E2E_SHELL_EXCEPTION" <"$work/serial.log" &&
    fail_run "$work/serial.log" "the firmware reported a processor exception"
  [ "$status" -eq 124 ] || [ "$status" -eq 143 ] &&
    fail_run "$work/serial.log" "the machine did not power off within $BOOT_LIMIT s"
  [ "$status" -eq 0 ] || fail_run "$work/serial.log" "QEMU failed with status $status"
  mkdir -p "$work/files" || fail "cannot make $work/files"
  for name in report.txt report-ascii.txt bootfile.txt done.txt; do
    e2e_shell_fetch "$work" "$name" "$work/files/$name" && echo "the run wrote \\$name ($(wc -c <"$work/files/$name") bytes)"
  done
  MTOOLS_SKIP_CHECK=1 mdir -i "$work/boot.img" ::/tessaly >/dev/null 2>&1 && touch "$work/files/saved-folder"
  touch "$work/files/complete"
}

step_shell_console() {
  local work=$1 golden=$2
  need_run "$work"
  e2e_console_text "$work/serial.log" |
    LC_ALL=C awk -v golden="$golden" -v after='^FS0:.> ' -f "$here/console-lines.awk" ||
    fail_run "$work/serial.log" "the plain run's report is not on the console as the golden transcript has it"
}

step_shell_report() {
  local work=$1 golden=$2 report=$1/files/${3:-report.txt}
  need_run "$work"
  [ -f "$report" ] || fail "the run wrote no \\${3:-report.txt}"
  [ "$(head -c 2 "$report" | od -An -tx1 | tr -d ' ')" = fffe ] ||
    fail "report.txt does not start with the UCS-2 byte-order mark FF FE"
  iconv -f UTF-16LE -t UTF-8 <(tail -c +3 "$report") >"$work/files/report.utf8" ||
    fail "report.txt after its byte-order mark is not UCS-2"
  compare "$golden" "$work/files/report.utf8" "${3:-report.txt} (after its byte-order mark, as UTF-8)"
  echo "${3:-report.txt} is the byte-order mark and $golden in UCS-2"
}

step_shell_bootfile() {
  local work=$1 golden=$2
  step_shell_report "$work" "$golden" bootfile.txt
  e2e_console_text "$work/serial.log" | grep -qF "$E2E_PROMPT" &&
    fail "Tessaly held its report with a prompt under the shell"
  [ -f "$work/files/saved-folder" ] && fail "Tessaly saved a report under the shell (\\tessaly is on the boot volume)"
  echo "under the boot file's name, started by the shell: no prompt, no saved report"
}

step_shell_report_ascii() {
  local work=$1 golden=$2 report=$1/files/report-ascii.txt expected=$1/files/report-ascii.expected
  need_run "$work"
  [ -f "$report" ] || fail "the run wrote no \\report-ascii.txt"
  iconv -f UTF-8 -t UTF-16LE "$golden" | od -An -v -tu1 -w2 |
    LC_ALL=C awk '{ printf "%c", $1 }' >"$expected" || fail "cannot narrow $golden"
  compare "$expected" "$report" "report-ascii.txt"
  echo "report-ascii.txt is $golden with every UCS-2 unit narrowed to its low byte"
}

step_shell_marker() {
  local work=$1 marker=$1/files/done.txt
  need_run "$work"
  [ -f "$marker" ] || fail_run "$work/serial.log" "the script's last file, \\done.txt, is missing: the shell did not get past Tessaly's runs"
  [ "$(od -An -tx1 "$marker" | tr -d ' \n')" = fffe64006f006e0065000d000a00 ] ||
    fail "done.txt does not hold the marker text"
  echo "the shell ran the script to its end"
}

step_shell_check() {
  local partcheck=$1 work=$2 file form status
  need_run "$work"
  for file in files/report.txt:UCS-2 files/report-ascii.txt:8-bit serial.log:console; do
    form=${file#*:} file=$work/${file%%:*}
    [ -f "$file" ] || fail "the run left no $file"
    "$partcheck" --json "$file.json" "$file" "$work/cd.iso" "$work/mbr.img" "$work/gpt.img" >"$file.check"
    status=$?
    cat "$file.check"
    [ "$status" -eq 0 ] || fail "partcheck on $file ($form) ended with status $status"
    grep -q "^10 handles checked, 0 differ, 0 on no disk given, 0 not reported, 0 invalid by UEFI's rules$" \
      "$file.check" || fail "partcheck on $file ($form) did not check ten handles, each matching"
    [ "$(grep -c '^handle 0x[0-9A-F]*: .*: matches' "$file.check")" -eq 10 ] ||
      fail "partcheck on $file ($form): not every handle matches"
    grep -q "\"form\": \"$form" "$file.json" || fail "partcheck did not read $file as its $form form"
  done
  echo "partcheck reads all three files, and every handle matches"
}

step_bootmgr() {
  local firmware=$1 work=$2 efi=$3 golden=$4 seen
  need_image "$firmware" "$efi"
  e2e_bootmgr_machine "$firmware" "$work" "$efi/Tessaly.efi" "$golden" ||
    fail "could not make the boot-manager machine on $firmware"
  local started=$SECONDS
  e2e_bootmgr_run "$firmware" "$work" "$work/serial.log" "$BOOT_LIMIT"
  seen=$?
  # A machine that passed is ended by the watch (QEMU reports the signal).
  echo "boot-manager run on $firmware: ended after $((SECONDS - started)) s; serial log $work/serial.log"
  e2e_bootmgr_seen "$work/expected.txt" <"$work/serial.log" && return 0
  case $seen in
    3) fail_run "$work/serial.log" "no prompt from Tessaly within $BOOT_LIMIT s" ;;
    2) fail_run "$work/serial.log" "the firmware did not go on within $E2E_BOOTMGR_KEY_LIMIT s of the key" ;;
    *) fail_run "$work/serial.log" "the machine ended first" ;;
  esac
}

step=${1:-}
shift || true
case $step in
  shell-boot) [ $# -eq 3 ] || fail "usage: $0 shell-boot FIRMWARE WORK EFI_DIR"; step_shell_boot "$@" ;;
  shell-console) [ $# -eq 2 ] || fail "usage: $0 shell-console WORK GOLDEN"; step_shell_console "$@" ;;
  shell-report) [ $# -eq 2 ] || fail "usage: $0 shell-report WORK GOLDEN"; step_shell_report "$@" ;;
  shell-report-ascii) [ $# -eq 2 ] || fail "usage: $0 shell-report-ascii WORK GOLDEN"; step_shell_report_ascii "$@" ;;
  shell-bootfile) [ $# -eq 2 ] || fail "usage: $0 shell-bootfile WORK GOLDEN"; step_shell_bootfile "$@" ;;
  shell-marker) [ $# -eq 1 ] || fail "usage: $0 shell-marker WORK"; step_shell_marker "$@" ;;
  shell-check) [ $# -eq 2 ] || fail "usage: $0 shell-check PARTCHECK WORK"; step_shell_check "$@" ;;
  bootmgr) [ $# -eq 4 ] || fail "usage: $0 bootmgr FIRMWARE WORK EFI_DIR GOLDEN"; step_bootmgr "$@" ;;
  *) fail "usage: $0 shell-boot|shell-console|shell-report|shell-report-ascii|shell-bootfile|shell-marker|shell-check|bootmgr ..." ;;
esac
