# The serial console of an end-to-end machine, watched while the machine
# runs: for the tests that start Tessaly the way users do (from the
# firmware's UEFI shell, or as the boot manager's removable-media boot file)
# and read what the firmware itself shows, typing keys where a person would.
# Source it from bash after e2e-machine.sh and e2e-firmware.sh; it defines
# functions only.
#
# A watched run: e2e_console_start LOG BOOT... starts the boot function BOOT
# (e2e_boot, e2e_firmware_boot or e2e_console_boot, with LOG as its log) in
# the background with its serial port on two FIFOs (E2E_CONSOLE=pipe, see
# e2e_qemu); the output is copied into LOG as it comes. Meanwhile
# e2e_console_wait waits for a line, e2e_console_type types keys, and
# e2e_console_end ends the run (at once, should the machine still run) and
# returns its status. Only one run at a time.

# e2e_console_machine FIRMWARE DIR BOOT_FILE TESSALY: the sample machine of
# FIRMWARE (ovmf: scripts/e2e-machine.sh; aavmf: scripts/e2e-firmware.sh)
# in DIR, with BOOT_FILE as the boot volume's removable-media boot file
# (none when empty) and TESSALY as its \Tessaly.efi.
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

# e2e_console_boot FIRMWARE DIR LOG TIMEOUT: boots that machine.
e2e_console_boot() {
  local firmware=$1
  shift
  case $firmware in
    ovmf) e2e_boot "$@" ;;
    *) e2e_firmware_boot "$firmware" "$@" ;;
  esac
}

# e2e_console_check_tools FIRMWARE: fails with a list of what is missing.
e2e_console_check_tools() {
  case $1 in
    ovmf) e2e_check_tools ;;
    *) e2e_firmware_check_tools "$1" ;;
  esac || return 1
  command -v mkfifo >/dev/null 2>&1 || { e2e_note "missing: mkfifo"; return 1; }
}

# e2e_console_start LOG BOOT ARG...: starts the watched run.
e2e_console_start() {
  E2E_CONSOLE_LOG=$1
  shift
  local log=$E2E_CONSOLE_LOG
  rm -f "$log" "$log.in" "$log.out" "$log.pid"
  mkfifo "$log.in" "$log.out" || return 1
  cat "$log.out" >"$log" &
  E2E_CONSOLE_COPY=$!
  # Held open for writing until the run has ended, so that the copy sees the
  # end of the output only once QEMU is gone (or never came). Opened after
  # the copy started, which must not hold it itself.
  exec {E2E_CONSOLE_HOLD}<>"$log.out"
  exec {E2E_CONSOLE_KEYS}<>"$log.in"
  (E2E_CONSOLE=pipe "$@") &
  E2E_CONSOLE_RUN=$!
}

# e2e_console_text LOG: the console text of LOG as lines, without the
# terminal's escape sequences and carriage returns.
e2e_console_text() {
  LC_ALL=C sed -e 's/\x1b\[[0-9;=?]*[A-Za-z]//g' -e 's/\r//g' "$1"
}

# e2e_console_tail LOG [LINES]: the last lines of that text (default 20),
# indented, for a failure message.
e2e_console_tail() {
  e2e_console_text "$1" | tail -n "${2:-20}" | sed 's/^/    | /'
}

# e2e_console_running: true while the watched run goes on.
e2e_console_running() {
  kill -0 "$E2E_CONSOLE_RUN" 2>/dev/null
}

# e2e_console_wait SECONDS COMMAND ARG...: runs COMMAND (given the console
# text on its standard input) every fifth of a second until it succeeds.
# Returns 0 then, 1 when the machine ended first (COMMAND failing one last
# time on the whole output), 2 when SECONDS passed.
e2e_console_wait() {
  local limit=$1 deadline=$((SECONDS + $1))
  shift
  while :; do
    if ! e2e_console_running; then
      e2e_console_text "$E2E_CONSOLE_LOG" | "$@" && return 0
      return 1
    fi
    e2e_console_text "$E2E_CONSOLE_LOG" | "$@" && return 0
    [ "$SECONDS" -ge "$deadline" ] && return 2
    sleep 0.2
  done
}

# e2e_console_line ERE: a COMMAND for e2e_console_wait: a line matches ERE.
e2e_console_line() {
  grep -Eq -- "$1"
}

# e2e_console_type TEXT: types TEXT on the serial console (a carriage return
# is the Enter key).
e2e_console_type() {
  printf '%b' "$1" >&"$E2E_CONSOLE_KEYS"
}

# e2e_console_end: ends the watched run, at once if the machine still runs,
# and returns its status (QEMU's; 124 when its timeout ended it, 143 when
# this function did).
e2e_console_end() {
  local log=$E2E_CONSOLE_LOG status ended=0
  if e2e_console_running && [ -s "$log.pid" ]; then
    kill "$(cat "$log.pid")" 2>/dev/null && ended=1
  fi
  wait "$E2E_CONSOLE_RUN"
  status=$?
  # QEMU ends with status 0 on the signal, and timeout passes that on.
  [ "$ended" -eq 1 ] && status=143
  exec {E2E_CONSOLE_HOLD}>&- {E2E_CONSOLE_KEYS}>&-
  wait "$E2E_CONSOLE_COPY"
  rm -f "$log.in" "$log.out" "$log.pid"
  return "$status"
}
