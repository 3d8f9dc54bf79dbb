# Drives a machine through its serial console, for the end-to-end tests
# that start Tessaly the way users do (through the firmware's boot manager,
# from its UEFI shell, by make shell) and read what the firmware shows,
# typing keys where a person would. Source it from bash after
# rig/machine.sh (and rig/firmware.sh for a machine of another firmware);
# it defines functions only and keeps one run at a time in the
# E2E_CONSOLE_* variables.
#
#   e2e_console_start LOG LIMIT [COMMAND...]
#       runs the machine of E2E_QEMU (e2e_console_qemu, e2e_ovmf_qemu,
#       e2e_firmware_qemu) in the background, bounded by LIMIT seconds,
#       with its serial port on the FIFOs LOG.in and LOG.out (e2e_qemu
#       pipe:LOG); or, given COMMAND, that command with LOG.in as its
#       input and LOG.out as its output (a terminal program). Whatever
#       comes out is copied to LOG as it comes.
#   e2e_console_wait TEXT SECONDS [FROM]
#       waits until LOG holds TEXT (a fixed string, the firmware's escape
#       sequences and all) at or after byte FROM (default 0). Fails (with a
#       note: 1 when the machine ended first, 2 when SECONDS passed) without
#       it.
#   e2e_console_until SECONDS FROM COMMAND...
#       the same for any check: runs COMMAND, given LOG's bytes from FROM on
#       its standard input, until it succeeds (0), the machine ends without
#       that (1) or SECONDS pass (2). e2e_console_line is such a check.
#       Both stop at once (3, with a note naming the line) when the
#       firmware writes a processor exception's dump (rig/watch-serial.awk;
#       the boot manager's failed loads do not count here, since a boot
#       manager going through its options writes them), unless
#       E2E_CONSOLE_WATCH is off.
#   e2e_console_end_of TEXT [FROM]
#       prints the byte offset just past the first TEXT in LOG at or after
#       FROM (TEXT in ASCII), a FROM for the next wait: what came after
#       TEXT.
#   e2e_console_type TEXT
#       types TEXT on the serial console, as a user's terminal would send it
#       (a carriage return is the Enter key).
#   e2e_console_stop
#       ends the machine if it still runs and returns its status (QEMU's;
#       124: LIMIT ran out, 143: stopped here); it empties E2E_CONSOLE_PID.
#
# A typical use, answering Tessaly's prompt and seeing the firmware go on:
#   e2e_console_qemu ovmf "$dir" && e2e_console_start "$dir/serial.log" 120
#   e2e_console_wait "$E2E_PROMPT" 90 || fail "no prompt"
#   from=$(e2e_console_end_of "$E2E_PROMPT")
#   e2e_console_type k
#   e2e_console_wait "BdsDxe: loading" 30 "$from" || fail "the firmware did not go on"
#   e2e_console_stop

# The line Tessaly writes after its report when it holds it on screen
# (Application/Tessaly/HoldOnScreen.cpp), without its CR LF.
E2E_PROMPT="Press any key to return to the firmware (continuing in 60 s)"

# e2e_console_check_tools FIRMWARE: fails with a list of what is missing for
# a watched run on FIRMWARE (ovmf, ovmf-secure or a firmware of
# rig/firmware.sh).
e2e_console_check_tools() {
  case $1 in
    ovmf | ovmf-secure) e2e_check_tools ;;
    *) e2e_firmware_check_tools "$1" ;;
  esac || return 1
  command -v mkfifo >/dev/null 2>&1 || { e2e_note "missing: mkfifo"; return 1; }
}

# e2e_console_qemu FIRMWARE DIR: sets E2E_QEMU to the machine of FIRMWARE
# with E2E_DISK_ARGS and fresh variables in DIR: ovmf, ovmf-secure (Secure
# Boot enforced, see rig/machine.sh) or a firmware of rig/firmware.sh.
e2e_console_qemu() {
  case $1 in
    ovmf) e2e_ovmf_qemu "$2" ;;
    ovmf-secure) e2e_ovmf_qemu "$2" secure ;;
    *) e2e_firmware_qemu "$1" "$2" ;;
  esac
}

# e2e_console_machine FIRMWARE DIR BOOT_FILE TESSALY: the sample machine of
# FIRMWARE (ovmf: rig/machine.sh; aavmf: rig/firmware.sh)
# in DIR, with BOOT_FILE as the boot volume's removable-media boot file
# (none when empty) and TESSALY as its \Tessaly.efi; sets E2E_DISK_ARGS.
e2e_console_machine() {
  local firmware=$1 dir=$2 boot_file=$3 tessaly=$4
  case $firmware in
    ovmf) e2e_machine sample "$dir" "$boot_file" "$tessaly" ;;
    aavmf) e2e_firmware_machine aavmf sample "$dir" "$boot_file" "$tessaly" ;;
    *)
      e2e_note "unknown firmware: $firmware"
      return 1
      ;;
  esac
}

e2e_console_start() {
  local log=$1 limit=$2
  shift 2
  E2E_CONSOLE_LOG=$log
  rm -f "$log" "$log.in" "$log.out"
  mkfifo "$log.in" "$log.out" || return 1
  : >"$log"
  # Held open for reading and writing here, so that typing never waits for
  # the machine to open its end.
  exec {E2E_CONSOLE_INPUT}<>"$log.in" || return 1
  cat "$log.out" >"$log" &
  E2E_CONSOLE_READER=$!
  if [ $# -eq 0 ]; then
    e2e_qemu "$limit" "pipe:$log" || return 1
    E2E_CONSOLE_PID=$E2E_QEMU_PID
  else
    timeout --kill-after=5 "$limit" "$@" <"$log.in" >"$log.out" 2>&1 &
    E2E_CONSOLE_PID=$!
  fi
}

# e2e_console_running: true while the run goes on.
e2e_console_running() {
  kill -0 "$E2E_CONSOLE_PID" 2>/dev/null
}

# e2e_console_drain: waits (2 s at most) for the copy into LOG to take the
# last output of an ended run; the copy ends when the machine closes its end.
e2e_console_drain() {
  local tries
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$E2E_CONSOLE_READER" 2>/dev/null || return 0
    sleep 0.2
  done
  return 1
}

e2e_console_until() {
  local limit=$1 from=$2
  local deadline=$((SECONDS + limit))
  shift 2
  local failure
  while :; do
    tail -c +"$((from + 1))" "$E2E_CONSOLE_LOG" | "$@" && return 0
    if [ "${E2E_CONSOLE_WATCH:-on}" != off ] &&
      failure=$(LC_ALL=C awk -v only=exceptions -f "$E2E_RIG/watch-serial.awk" "$E2E_CONSOLE_LOG"); then
      e2e_note "the firmware wrote: $failure"
      return 3
    fi
    if ! e2e_console_running; then
      e2e_console_drain
      tail -c +"$((from + 1))" "$E2E_CONSOLE_LOG" | "$@" && return 0
      return 1
    fi
    [ "$SECONDS" -ge "$deadline" ] && return 2
    sleep 0.2
  done
}

e2e_console_wait() {
  local text=$1 status
  e2e_console_until "$2" "${3:-0}" grep -aqF -- "$text"
  status=$?
  case $status in
    1) e2e_note "the machine ended without writing: $text" ;;
    2) e2e_note "not written within $2 s: $text" ;;
  esac
  return "$status"
}

e2e_console_end_of() {
  local text=$1 from=${2:-0} at
  at=$(tail -c +"$((from + 1))" "$E2E_CONSOLE_LOG" | grep -aboF -- "$text" | head -n 1 | cut -d: -f1)
  [ -n "$at" ] || return 1
  echo $((from + at + ${#text}))
}

e2e_console_type() {
  printf '%s' "$1" >&"$E2E_CONSOLE_INPUT"
}

e2e_console_stop() {
  local status stopped=0
  if e2e_console_running; then
    kill "$E2E_CONSOLE_PID" 2>/dev/null && stopped=1
  fi
  wait "$E2E_CONSOLE_PID"
  status=$?
  # QEMU ends with status 0 on the signal, and timeout passes that on.
  [ "$stopped" -eq 1 ] && status=143
  # A machine that never opened its end leaves the copy waiting.
  e2e_console_drain || kill "$E2E_CONSOLE_READER" 2>/dev/null
  wait "$E2E_CONSOLE_READER" 2>/dev/null
  exec {E2E_CONSOLE_INPUT}>&-
  rm -f "$E2E_CONSOLE_LOG.in" "$E2E_CONSOLE_LOG.out"
  E2E_CONSOLE_PID=
  return "$status"
}

# e2e_console_plain [FILE]: FILE (default: standard input) without the
# terminal's escape sequences; carriage returns are kept.
e2e_console_plain() {
  LC_ALL=C sed -E 's/\x1b\[[0-9;=?]*[A-Za-z]//g' "$@"
}

# e2e_console_text [FILE]: the console text of FILE as lines: without the
# escape sequences and without carriage returns.
e2e_console_text() {
  e2e_console_plain "$@" | LC_ALL=C tr -d '\r'
}

# e2e_console_line ERE: a check for e2e_console_until: a line of the
# console text on standard input matches ERE.
e2e_console_line() {
  e2e_console_text | grep -Eq -- "$1"
}

# e2e_console_tail LOG [LINES]: the last lines of the console text of LOG
# (default 20), indented, for a failure message.
e2e_console_tail() {
  e2e_console_text "$1" | tail -n "${2:-20}" | sed 's/^/    | /'
}
