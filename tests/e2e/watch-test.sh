#!/bin/bash
# The run rig's watch of the serial console (rig/watch-serial.awk, e2e_watch
# and e2e_qemu in rig/machine.sh) and the Secure Boot line of make run and
# make check; tests/e2e/Watch.cmake registers the steps (label e2e).
#
#   watch-test.sh logs
#       the watcher on made-up serial logs, read whole and as e2e_watch
#       reads a growing log: the boot manager's refusal and failed loads,
#       the four exception dumps, and a run whose report and records say
#       "Access Denied" and hold lines worded as the firmware's, which must
#       not count. No QEMU.
#   watch-test.sh poll WORK
#       e2e_watch on a stand-in for a bounded QEMU that writes a made-up log
#       bit by bit, cutting lines, and then hangs: stopped with status 70
#       and the line, or ending on its own with its status; interrupted,
#       stopped with 130. And rig/console.sh's waits on such a stand-in:
#       an exception ends them, a refusal does not (the boot manager goes
#       on), nor anything with E2E_CONSOLE_WATCH=off. No QEMU.
#   watch-test.sh states WORK
#       e2e_secure_boot on the launcher's SecureBoot and SetupMode records,
#       decoded from made-up logs. No QEMU.
#   watch-test.sh fault FIRMWARE WORK EFI_DIR
#       E2eFaultProbe.efi as the boot file on ovmf, ovmf32, aavmf or
#       aavmf32: QEMU is stopped with status 70 naming the exception dump,
#       not the probe's line worded as a refusal.
#   watch-test.sh garbage FIRMWARE WORK EFI_DIR
#       the sample machine of ovmf or aavmf with a boot file that is no
#       image: once the boot manager has failed every disk and starts its
#       shell, QEMU is stopped with status 70 naming a failed load.
#   watch-test.sh refused SOURCE ARCH WORK
#       make check ARCH=ARCH (x64 or aa64) with the Secure Boot firmware and
#       its enforcing snakeoil store: the unsigned launcher is refused, and
#       the check ends with status 70 and a message naming the boot
#       manager's refusal, not the bound (set far above what the run needs).
#   watch-test.sh enforces-nothing SOURCE ARCH WORK GOLDEN
#       make check ARCH=ARCH with the Secure Boot firmware and variables
#       that hold no keys: it passes (the check's output is GOLDEN) and says
#       that its variables enforce nothing.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rig=$here/../../rig
# shellcheck source=../../rig/machine.sh
source "$rig/machine.sh"
# shellcheck source=../../rig/firmware.sh
source "$rig/firmware.sh"
# shellcheck source=../../rig/console.sh
source "$rig/console.sh"

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

E=$'\033'
# lines VAR LINE...: appends each LINE to VAR with CR LF, as the firmware's
# console ends its lines.
lines() {
  local name=$1 line
  shift
  for line in "$@"; do
    printf -v "$name" '%s%s\r\n' "${!name}" "$line"
  done
}
REFUSAL='BdsDxe: failed to load Boot0002 "UEFI Non-Block Boot Device" from PciRoot(0x0)/Pci(0x1,0x0): Access Denied'
NOT_FOUND='BdsDxe: failed to load Boot0003 "UEFI QEMU HARDDISK QM00001 " from PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0): Not Found'
SHELL_REFUSED='BdsDxe: failed to start Boot0005 "EFI Internal Shell" from Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1): Security Violation'
X64_DUMP='!!!! X64 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000000 !!!!'
IA32_DUMP='!!!! IA32 Exception Type - 06(#UD - Invalid Opcode)  CPU Apic ID - 00000000 !!!!'
AA64_DUMP='Synchronous Exception at 0x000000004C74102C'
ARM_DUMP='Undefined OpCode Exception PC at 0x4C757078  CPSR 0x600F0133'

SCREEN="${E}[2J${E}[01;01H${E}[=3h${E}[2J${E}[01;01H"
LOADING=$SCREEN
lines LOADING 'BdsDxe: loading Boot0002 "UEFI Non-Block Boot Device" from PciRoot(0x0)/Pci(0x1,0x0)'
PROLOGUE=$LOADING
lines PROLOGUE 'BdsDxe: starting Boot0002 "UEFI Non-Block Boot Device" from PciRoot(0x0)/Pci(0x1,0x0)'
# The launcher's run up to Tessaly's report: its records, one of them the
# text "Access Denied".
RECORDS=
lines RECORDS '@E2E BEGIN' '@E2E VAL LOAD-STATUS 0000000000000000' '@E2E TEXT CALL 0000000D' \
  '@E2E D 0041006300630065007300730020004400' '@E2E D 0065006E006900650064'
# Tessaly's report, whose GPT names a disk chose: "Access Denied", and names
# that break the line to start one worded as the firmware's (a name holds 36
# units, so what follows its line break is at most 35; the refusal line
# shows that the boot manager's lines count only before the run).
REPORT=
lines REPORT 'Tessaly: HandleIndex = 0x1' $'GPT - PartitionName:\t Access Denied' \
  $'GPT - PartitionName:\t ' "$REFUSAL" \
  $'GPT - PartitionName:\t ' 'Synchronous Exception at 0x4C741' \
  $'GPT - PartitionName:\t ' 'SError Exception at 0x00004C74102C' \
  $'GPT - PartitionName:\t ' "!!!! X64 Exception Type - 0E(#PF)"
ENDING=
lines ENDING '@E2E VAL START-STATUS 0000000000000000' '@E2E END 00000006' \
  'BdsDxe: failed to load Boot0004 "UEFI QEMU NVMe Ctrl" from PciRoot(0x0)/Pci(0x3,0x0): Not Found'

# Each case: name, the failure line expected ("-" for none), the log.
CASE_NAMES=() CASE_LINES=() CASE_LOGS=()
add_case() {
  local name=$1 line=$2 log=$3
  shift 3
  lines log "$@"
  CASE_NAMES+=("$name")
  CASE_LINES+=("$line")
  CASE_LOGS+=("$log")
}
add_case "a run that went well, its report and records holding firmware words" - "$PROLOGUE$RECORDS$REPORT$ENDING"
add_case "Secure Boot refuses the launcher, then the other options fail" "$REFUSAL" "$LOADING" \
  "$REFUSAL" "$NOT_FOUND" "$SHELL_REFUSED" 'BdsDxe: No bootable option or device was found.'
add_case "the boot file is no image, and the boot manager ends in its shell" "$NOT_FOUND" "$SCREEN" "$NOT_FOUND" \
  "${NOT_FOUND/Boot0003/Boot0004}" "${SHELL_REFUSED/failed to start/loading}" "${SHELL_REFUSED/failed to start/starting}" \
  'UEFI Interactive Shell v2.2' 'Shell> '
add_case "every boot option fails" "$NOT_FOUND" "" "$NOT_FOUND" "${NOT_FOUND/Boot0003/Boot0004}" \
  'BdsDxe: No bootable option or device was found.' 'BdsDxe: Press any key to enter the Boot Manager Menu.'
add_case "a failed load before the launcher's, which then runs" - "$SCREEN" "$NOT_FOUND" \
  'BdsDxe: loading Boot0002 "UEFI Non-Block Boot Device" from PciRoot(0x0)/Pci(0x1,0x0)' \
  'BdsDxe: starting Boot0002 "UEFI Non-Block Boot Device" from PciRoot(0x0)/Pci(0x1,0x0)' \
  "${RECORDS%$'\r\n'}$REPORT${ENDING%$'\r\n'}"
add_case "the firmware's shell refused" "$SHELL_REFUSED" "" \
  'UEFI firmware (version  built at 13:10:49 on Nov  5 2024)' "$SHELL_REFUSED"
add_case "an X64 exception inside the launcher's run" "$X64_DUMP" "$PROLOGUE$RECORDS$REPORT" \
  "$X64_DUMP" 'RIP  - 000000000E3E7099, CS  - 0000000000000038, RFLAGS - 0000000000000202'
add_case "an IA32 exception before the launcher's run" "$IA32_DUMP" "$PROLOGUE" \
  "$IA32_DUMP" 'EIP  - 004010A3, CS  - 00000010, EFLAGS - 00000246'
add_case "an AArch64 exception between escape sequences" "$AA64_DUMP" "$PROLOGUE$RECORDS${E}[0m${E}[37m${E}[40m" \
  '' '' "$AA64_DUMP" '' '' "$AA64_DUMP"
add_case "an ARM exception, its line ending in a blank" "$ARM_DUMP" "$PROLOGUE$RECORDS$REPORT" '' "$ARM_DUMP " "$ARM_DUMP "

# case_of NAME: the index of the case whose name begins with NAME.
case_of() {
  local index
  for index in "${!CASE_NAMES[@]}"; do
    [[ ${CASE_NAMES[$index]} == "$1"* ]] && { echo "$index"; return; }
  done
  fail "no case named $1"
}

# watched LOG [CHUNK]: the failure line the watcher finds in LOG, or "-";
# with CHUNK, read as e2e_watch reads a growing log: a reader that goes on
# from where it stopped, the log growing CHUNK bytes at a time, and the
# line named from the log as it is when the reader stops.
watched() {
  local log=$1 chunk=${2:-} offset=0 phase=before size grown result
  if [ -z "$chunk" ]; then
    LC_ALL=C awk -f "$rig/watch-serial.awk" "$log" || echo -
    return
  fi
  size=$(stat -c %s "$log")
  for ((grown = chunk; ; grown += chunk)); do
    [ "$grown" -gt "$size" ] && grown=$size
    if head -c "$grown" "$log" | tail -c +"$((offset + 1))" |
      LC_ALL=C awk -v phase="$phase" -v size="$((grown - offset))" -f "$rig/watch-serial.awk" >"$log.part"; then
      # As e2e_watch: the line to name comes from what the log holds so far.
      head -c "$grown" "$log" | LC_ALL=C awk -f "$rig/watch-serial.awk" || echo "none in the log so far"
      return
    fi
    result=$(head -n 1 "$log.part")
    read -r phase result <<<"$result"
    offset=$((offset + result))
    [ "$grown" -eq "$size" ] && break
  done
  # The rest, once the machine has ended: a last line without its line end.
  tail -c +"$((offset + 1))" "$log" | LC_ALL=C awk -v phase="$phase" -f "$rig/watch-serial.awk" || echo -
}

step_logs() {
  local failures=0 index chunk got
  LOGS_WORK=$(mktemp -d) || fail "cannot make a work directory"
  trap 'rm -rf "$LOGS_WORK"' EXIT
  local work=$LOGS_WORK
  local before
  for index in "${!CASE_NAMES[@]}"; do
    printf '%s' "${CASE_LOGS[$index]}" >"$work/serial.log"
    before=$failures
    # Whole, and in pieces that cut lines, escape sequences and CR LF pairs.
    for chunk in "" 3 13 64 1000; do
      got=$(watched "$work/serial.log" "$chunk")
      if [ "$got" != "${CASE_LINES[$index]}" ]; then
        printf 'FAIL: %s (%s): found %s, expected %s\n' "${CASE_NAMES[$index]}" \
          "${chunk:-whole}${chunk:+ bytes at a time}" "$got" "${CASE_LINES[$index]}" >&2
        failures=$((failures + 1))
      fi
    done
    [ "$failures" -eq "$before" ] && echo "ok: ${CASE_NAMES[$index]}: ${CASE_LINES[$index]}"
  done
  [ "$failures" -eq 0 ] || fail "$failures watcher cases failed"
}

# stand_in LOG SOURCE ENDING: a stand-in for a bounded QEMU in the
# background: copies SOURCE to LOG in pieces of 50 bytes, 20 ms apart, then
# hangs (ENDING hang) or ends with status 3.
stand_in() {
  local log=$1 source=$2 ending=$3
  timeout --kill-after=5 100 bash -c '
    size=$(stat -c %s "$1")
    for ((at = 0; at < size; at += 50)); do
      tail -c +"$((at + 1))" "$1" | head -c 50 >>"$2"
      sleep 0.02
    done
    [ "$3" = hang ] && exec sleep 90
    exit 3' stand-in "$source" "$log" "$ending" &
}

step_poll() {
  local work=$1 index status started pid
  rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
  local cases=("$(case_of "a run that went well")" "$(case_of "Secure Boot refuses")"
    "$(case_of "the boot file is no image")" "$(case_of "a failed load before")"
    "$(case_of "an X64 exception")" "$(case_of "an ARM exception")")
  for index in "${cases[@]}"; do
    printf '%s' "${CASE_LOGS[$index]}" >"$work/source.log"
    rm -f "$work/serial.log"
    local ending=hang
    [ "${CASE_LINES[$index]}" = - ] && ending=end
    started=$SECONDS
    stand_in "$work/serial.log" "$work/source.log" "$ending"
    pid=$!
    e2e_watch "$pid" "$work/serial.log"
    status=$?
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      fail "${CASE_NAMES[$index]}: the stand-in still runs after e2e_watch returned"
    fi
    if [ "$ending" = end ]; then
      [ "$status" -eq 3 ] && [ -z "$E2E_QEMU_FAILURE" ] ||
        fail "${CASE_NAMES[$index]}: status $status and line '$E2E_QEMU_FAILURE', expected the stand-in's status 3 and no line"
    else
      [ "$status" -eq 70 ] || fail "${CASE_NAMES[$index]}: e2e_watch returned $status, expected 70"
      [ "$E2E_QEMU_FAILURE" = "${CASE_LINES[$index]}" ] ||
        fail "${CASE_NAMES[$index]}: E2E_QEMU_FAILURE is '$E2E_QEMU_FAILURE', expected '${CASE_LINES[$index]}'"
    fi
    echo "ok: ${CASE_NAMES[$index]}: status $status after $((SECONDS - started)) s${E2E_QEMU_FAILURE:+: $E2E_QEMU_FAILURE}"
  done
  # Interrupted (as make run by Ctrl-C), a watch that found nothing stops
  # the stand-in, returns 130 and leaves the caller's own trap in place.
  printf '%s' "${CASE_LOGS[$(case_of "a run that went well")]}" >"$work/source.log"
  rm -f "$work/serial.log"
  caller_trap() { echo "the caller's trap ran"; }
  trap caller_trap TERM
  stand_in "$work/serial.log" "$work/source.log" hang
  pid=$!
  (sleep 1 && kill -TERM $$) &
  e2e_watch "$pid" "$work/serial.log"
  status=$?
  kill -0 "$pid" 2>/dev/null && { kill "$pid"; fail "interrupted: the stand-in still runs"; }
  [ "$status" -eq 130 ] || fail "interrupted: e2e_watch returned $status, expected 130"
  [ "$(trap -p TERM)" = "trap -- 'caller_trap' SIGTERM" ] && [ -z "$(trap -p INT)" ] ||
    fail "interrupted: the traps are not as the caller left them: $(trap -p INT TERM)"
  trap - TERM
  echo "ok: interrupted: status 130, the stand-in stopped"

  # A console run: each case the log, the watch setting and the wait's
  # status expected.
  local entry watch want name exception refusal
  exception=$(case_of "an X64 exception") refusal=$(case_of "Secure Boot refuses")
  for entry in "$exception||3|an exception ends a console wait" \
    "$refusal||2|a refusal does not: the boot manager goes on" \
    "$exception|off|2|nor an exception with E2E_CONSOLE_WATCH=off"; do
    IFS='|' read -r index watch want name <<<"$entry"
    printf '%s' "${CASE_LOGS[$index]}" >"$work/source.log"
    e2e_console_start "$work/console.log" 60 bash -c 'cat "$1"; exec sleep 50' console "$work/source.log" ||
      fail "$name: cannot start the stand-in"
    E2E_CONSOLE_WATCH=$watch e2e_console_wait "never written" 3 2>"$work/notes.txt"
    status=$?
    e2e_console_stop
    [ "$status" -eq "$want" ] || fail "$name: the wait returned $status, expected $want"
    if [ "$want" -eq 3 ]; then
      grep -qxF "the firmware wrote: ${CASE_LINES[$index]}" "$work/notes.txt" ||
        fail "$name: the note does not name the line: $(cat "$work/notes.txt")"
    fi
    echo "ok: $name (status $status)"
  done
}

step_states() {
  local work=$1 failures=0 entry name records want_status want_line got status parts record log
  rm -rf "$work" && mkdir -p "$work/decoded" || fail "cannot make $work"
  # Each case: name, the records after BEGIN, the status and line expected.
  local cases=(
    "no PK enrolled|VAL SECURE-BOOT-STATUS 0000000000000000;VAL SECURE-BOOT 0000000000000000;VAL SETUP-MODE-STATUS 0000000000000000;VAL SETUP-MODE 0000000000000001|1|this firmware supports Secure Boot, but its variables enforce nothing (SecureBoot 0, SetupMode 1)"
    "enforced|VAL SECURE-BOOT-STATUS 0000000000000000;VAL SECURE-BOOT 0000000000000001;VAL SETUP-MODE-STATUS 0000000000000000;VAL SETUP-MODE 0000000000000000|0|this firmware enforces Secure Boot (SecureBoot 1, SetupMode 0)"
    "keys enrolled, turned off|VAL SECURE-BOOT-STATUS 0000000000000000;VAL SECURE-BOOT 0000000000000000;VAL SETUP-MODE-STATUS 0000000000000000;VAL SETUP-MODE 0000000000000000|1|this firmware supports Secure Boot, but its variables enforce nothing (SecureBoot 0, SetupMode 0)"
    "no Secure Boot|VAL SECURE-BOOT-STATUS 800000000000000E;VAL SETUP-MODE-STATUS 800000000000000E|2|this firmware has no Secure Boot (neither SecureBoot nor SetupMode is set)"
    "SecureBoot unreadable|VAL SECURE-BOOT-STATUS 8000000000000007;VAL SETUP-MODE-STATUS 0000000000000000;VAL SETUP-MODE 0000000000000001|1|this firmware supports Secure Boot, but its variables enforce nothing (SecureBoot unreadable, status 0x8000000000000007, SetupMode 1)"
    "a launcher that did not report them|VAL LOAD-STATUS 0000000000000000|3|the launcher did not report the Secure Boot variables"
  )
  for entry in "${cases[@]}"; do
    IFS='|' read -r name records want_status want_line <<<"$entry"
    IFS=';' read -ra parts <<<"$records"
    log=
    lines log '@E2E BEGIN'
    for record in "${parts[@]}"; do lines log "@E2E $record"; done
    lines log "@E2E END $(printf '%08X' $((${#parts[@]} + 1)))"
    printf '%s' "$log" >"$work/serial.log"
    e2e_decode "$work/serial.log" "$work/decoded" || fail "$name: the decoder did not take the records"
    got=$(e2e_secure_boot "$work/decoded")
    status=$?
    if [ "$status" -ne "$want_status" ] || [ "$got" != "$want_line" ]; then
      printf 'FAIL: %s: status %s, "%s"; expected %s, "%s"\n' "$name" "$status" "$got" "$want_status" "$want_line" >&2
      failures=$((failures + 1))
    else
      echo "ok: $name: $got"
    fi
  done
  [ "$failures" -eq 0 ] || fail "$failures Secure Boot cases failed"
}

step_fault() {
  local firmware=$1 work=$2 efi=$3 boot_file expected status started
  case $firmware in
    ovmf) boot_file=BOOTX64.EFI expected='^!!!! X64 Exception Type - 06\(#UD - Invalid Opcode\)  CPU Apic ID - [0-9A-F]{8} !!!!$' ;;
    ovmf32) boot_file=BOOTIA32.EFI expected='^!!!! IA32 Exception Type - 06\(#UD - Invalid Opcode\)  CPU Apic ID - [0-9A-F]{8} !!!!$' ;;
    aavmf) boot_file=BOOTAA64.EFI expected='^Synchronous Exception at 0x[0-9A-F]{16}$' ;;
    aavmf32) boot_file=BOOTARM.EFI expected='^Undefined OpCode Exception PC at 0x[0-9A-F]{8}  CPSR 0x[0-9A-F]{8}$' ;;
    *) fail "unknown firmware $firmware (ovmf, ovmf32, aavmf or aavmf32)" ;;
  esac
  [ -f "$efi/E2eFaultProbe.efi" ] || fail "$efi/E2eFaultProbe.efi is missing: build its EFI tree first"
  if [ "$firmware" = ovmf ]; then e2e_check_tools; else e2e_firmware_check_tools "$firmware"; fi || fail "tools are missing"
  rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
  e2e_boot_disk "$work/boot.img" "$efi/E2eFaultProbe.efi" "$efi/E2eFaultProbe.efi" "$boot_file" ||
    fail "cannot make the boot disk"
  E2E_DISK_ARGS=(-drive "file=$work/boot.img,format=raw,if=none,id=boot"
                 -device "virtio-blk-pci,drive=boot,bootindex=0")
  if [ "$firmware" = ovmf ]; then e2e_ovmf_qemu "$work"; else e2e_firmware_qemu "$firmware" "$work"; fi ||
    fail "cannot make the machine"
  started=$SECONDS
  e2e_qemu 170 "file:$work/serial.log"
  status=$?
  echo "the fault machine on $firmware: status $status after $((SECONDS - started)) s (bound 170 s)"
  [ "$status" -eq 70 ] || fail "e2e_qemu returned $status, expected 70 (see $work/serial.log)"
  printf '%s\n' "$E2E_QEMU_FAILURE" | grep -Eq -- "$expected" ||
    fail "the line named is '$E2E_QEMU_FAILURE', not the exception dump (see $work/serial.log)"
  grep -aqF 'Access Denied' "$work/serial.log" || fail "the probe's refusal-worded line is not in the log"
  echo "named: $E2E_QEMU_FAILURE"
}

step_garbage() {
  local firmware=$1 work=$2 efi=$3 boot_file status started
  case $firmware in
    ovmf) boot_file=BOOTX64.EFI ;;
    aavmf) boot_file=BOOTAA64.EFI ;;
    *) fail "unknown firmware $firmware (ovmf or aavmf)" ;;
  esac
  if [ "$firmware" = ovmf ]; then e2e_check_tools; else e2e_firmware_check_tools aavmf; fi || fail "tools are missing"
  rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
  # Bytes that are no image, under the boot file's name; the sample disks
  # beside it hold no boot file either.
  head -c 16384 /dev/urandom >"$work/garbage.efi" || fail "cannot make the garbage"
  if [ "$firmware" = ovmf ]; then
    e2e_machine sample "$work" "$work/garbage.efi" "$efi/Tessaly.efi" && e2e_ovmf_qemu "$work"
  else
    e2e_firmware_machine aavmf sample "$work" "$work/garbage.efi" "$efi/Tessaly.efi" && e2e_firmware_qemu aavmf "$work"
  fi || fail "cannot make the machine"
  started=$SECONDS
  e2e_qemu 170 "file:$work/serial.log"
  status=$?
  echo "the garbage machine on $firmware: status $status after $((SECONDS - started)) s (bound 170 s)"
  [ "$status" -eq 70 ] || fail "e2e_qemu returned $status, expected 70 (see $work/serial.log)"
  printf '%s\n' "$E2E_QEMU_FAILURE" | grep -Eq '^BdsDxe: failed to load Boot[0-9A-F]{4} ".*" from .*: Not Found$' ||
    fail "the line named is '$E2E_QEMU_FAILURE', not the failed load (see $work/serial.log)"
  echo "named: $E2E_QEMU_FAILURE"
}

# check_make SOURCE ARCH WORK FIRMWARE VARS: make check with that firmware,
# bounded at 170 s; its status in MAKE_STATUS, its output in WORK. With
# E2E_VIA=script, scripts/check.sh with the settings make would hand it, on
# the trees already built; its status is then the script's (make's is 2).
check_make() {
  local source=$1 arch=$2 work=$3 firmware=$4 vars=$5 started
  rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
  [ -r "$firmware" ] && [ -r "$vars" ] || fail "$firmware or $vars is missing"
  started=$SECONDS
  if [ "${E2E_VIA:-make}" = script ]; then
    TESSALY_RUN_DIR=$work/run TESSALY_RUN_TIMEOUT=170 TESSALY_ARCH=$arch TESSALY_FIRMWARE=$firmware \
      TESSALY_VARS=$vars TESSALY_IMAGES='' TESSALY_JUNIT='' TESSALY_JSON='' TESSALY_HTML='' \
      "$source/scripts/check.sh" >"$work/check.txt" 2>"$work/check.log"
  else
    TESSALY_RUN_DIR=$work/run TESSALY_RUN_TIMEOUT=170 make -s -C "$source" check ARCH="$arch" \
      FIRMWARE="$firmware" VARS="$vars" >"$work/check.txt" 2>"$work/check.log"
  fi
  MAKE_STATUS=$?
  echo "make check ARCH=$arch FIRMWARE=$firmware VARS=$vars: status $MAKE_STATUS after $((SECONDS - started)) s (bound 170 s)"
  grep '^run: ' "$work/check.log"
}

secure_firmware() {
  case $1 in
    x64) SECURE_CODE=$OVMF_SECURE_CODE ENFORCING_VARS=$OVMF_SECURE_VARS EMPTY_VARS=$OVMF_VARS ;;
    aa64) SECURE_CODE=${AAVMF_CODE%.fd}.snakeoil.fd ENFORCING_VARS=${AAVMF_VARS%.fd}.snakeoil.fd EMPTY_VARS=$AAVMF_VARS ;;
    *) fail "unknown architecture $1 (x64 or aa64)" ;;
  esac
}

step_refused() {
  local source=$1 arch=$2 work=$3
  secure_firmware "$arch"
  check_make "$source" "$arch" "$work" "$SECURE_CODE" "$ENFORCING_VARS"
  # make ends with 2 whenever a recipe fails, and names the script's status.
  if [ "${E2E_VIA:-make}" = script ]; then
    [ "$MAKE_STATUS" -eq 70 ]
  else
    [ "$MAKE_STATUS" -eq 2 ] && grep -q 'Error 70$' "$work/check.log"
  fi || {
    cat "$work/check.log" >&2
    fail "make check did not end with the check's status 70"
  }
  grep -q "^run: stopped after [0-9]* s, when the firmware wrote: BdsDxe: failed to load Boot[0-9A-F]\{4\} \".*\" from .*: Access Denied (serial log: " \
    "$work/check.log" || { cat "$work/check.log" >&2; fail "the message does not name the boot manager's refusal"; }
  grep -q 'did not end within' "$work/check.log" && fail "the run waited for its bound"
  grep -q 'terminating on signal' "$work/check.log" && fail "QEMU's own line on being stopped reached the user"
  [ -s "$work/check.txt" ] && fail "the check wrote results for a run that did not happen"
  echo "refused, as the message says"
}

step_enforces_nothing() {
  local source=$1 arch=$2 work=$3 golden=$4
  secure_firmware "$arch"
  check_make "$source" "$arch" "$work" "$SECURE_CODE" "$EMPTY_VARS"
  [ "$MAKE_STATUS" -eq 0 ] || { cat "$work/check.log" >&2; fail "make check failed"; }
  grep -qxF 'run: this firmware supports Secure Boot, but its variables enforce nothing (SecureBoot 0, SetupMode 1)' \
    "$work/check.log" || fail "the run does not say that the variables enforce nothing"
  cmp -s "$golden" "$work/check.txt" || { diff -u "$golden" "$work/check.txt" >&2; fail "the check's output differs from $golden"; }
  echo "the check passed, and said that nothing was enforced"
}

step=${1:-}
shift || true
case $step in
  logs) [ $# -eq 0 ] || fail "usage: $0 logs"; step_logs ;;
  poll) [ $# -eq 1 ] || fail "usage: $0 poll WORK"; step_poll "$@" ;;
  states) [ $# -eq 1 ] || fail "usage: $0 states WORK"; step_states "$@" ;;
  fault) [ $# -eq 3 ] || fail "usage: $0 fault FIRMWARE WORK EFI_DIR"; step_fault "$@" ;;
  garbage) [ $# -eq 3 ] || fail "usage: $0 garbage FIRMWARE WORK EFI_DIR"; step_garbage "$@" ;;
  refused) [ $# -eq 3 ] || fail "usage: $0 refused SOURCE ARCH WORK"; step_refused "$@" ;;
  enforces-nothing) [ $# -eq 4 ] || fail "usage: $0 enforces-nothing SOURCE ARCH WORK GOLDEN"; step_enforces_nothing "$@" ;;
  *) fail "usage: $0 logs|poll|states|fault|garbage|refused|enforces-nothing ..." ;;
esac
