# Drives a machine through its serial console, for the end-to-end tests
# that boot through the firmware's boot manager and answer what is shown
# there. Source it from bash; it defines functions only and keeps one
# machine at a time in the E2E_CONSOLE_* variables.
#
#   e2e_console_start LOG LIMIT COMMAND...
#       runs COMMAND, a QEMU command line without a serial port (such as
#       E2E_QEMU of e2e-machine.sh), in the background and bounded by LIMIT
#       seconds, with its serial port on the pipes LOG.in and LOG.out;
#       whatever the machine writes is copied to LOG.
#   e2e_console_wait TEXT SECONDS [FROM]
#       waits until LOG holds TEXT (a fixed string, the firmware's escape
#       sequences and all) at or after byte FROM (default 0). Fails when
#       SECONDS pass first or the machine ends without it.
#   e2e_console_end_of TEXT [FROM]
#       prints the byte offset just past the first TEXT in LOG at or after
#       FROM (TEXT in ASCII), a FROM for the next wait: what came after
#       TEXT.
#   e2e_console_type TEXT
#       types TEXT on the serial console, as a user's terminal would send it.
#   e2e_console_stop
#       ends the machine if it still runs and returns QEMU's status (124:
#       LIMIT ran out, 143: stopped here); it empties E2E_CONSOLE_PID.
#
# A typical use, answering a prompt and seeing the firmware go on:
#   e2e_console_start "$dir/serial.log" 120 "${E2E_QEMU[@]}"
#   e2e_console_wait "Press any key" 90 || fail "no prompt"
#   from=$(e2e_console_end_of "Press any key")
#   e2e_console_type k
#   e2e_console_wait "BdsDxe: loading" 30 "$from" || fail "the firmware did not go on"
#   e2e_console_stop

e2e_console_start() {
  local log=$1 limit=$2
  shift 2
  E2E_CONSOLE_LOG=$log
  rm -f "$log" "$log.in" "$log.out"
  mkfifo "$log.in" "$log.out" || return 1
  : >"$log"
  # Held open for reading and writing here, so that typing never waits for
  # QEMU to open its end.
  exec {E2E_CONSOLE_INPUT}<>"$log.in" || return 1
  cat "$log.out" >"$log" &
  E2E_CONSOLE_READER=$!
  timeout --kill-after=5 "$limit" "$@" -chardev "pipe,id=console,path=$log" -serial chardev:console \
    </dev/null &
  E2E_CONSOLE_PID=$!
}

e2e_console_end_of() {
  local text=$1 from=${2:-0} at
  at=$(tail -c +"$((from + 1))" "$E2E_CONSOLE_LOG" | grep -aboF -- "$text" | head -n 1 | cut -d: -f1)
  [ -n "$at" ] || return 1
  echo $((from + at + ${#text}))
}

e2e_console_wait() {
  local text=$1 limit=$2 from=${3:-0}
  local deadline=$((SECONDS + limit))
  while :; do
    tail -c +"$((from + 1))" "$E2E_CONSOLE_LOG" | grep -aqF -- "$text" && return 0
    if ! kill -0 "$E2E_CONSOLE_PID" 2>/dev/null; then
      # The machine ended: what it wrote last may still be on its way.
      sleep 0.5
      tail -c +"$((from + 1))" "$E2E_CONSOLE_LOG" | grep -aqF -- "$text" && return 0
      e2e_note "the machine ended without writing: $text"
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      e2e_note "not written within $limit s: $text"
      return 1
    fi
    sleep 0.2
  done
}

e2e_console_type() {
  printf '%s' "$1" >&"$E2E_CONSOLE_INPUT"
}

e2e_console_stop() {
  local status=0 tries
  if kill -0 "$E2E_CONSOLE_PID" 2>/dev/null; then
    kill "$E2E_CONSOLE_PID" 2>/dev/null
  fi
  wait "$E2E_CONSOLE_PID"
  status=$?
  # The copy ends when QEMU closes its end; a QEMU that never opened it
  # leaves the reader waiting.
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$E2E_CONSOLE_READER" 2>/dev/null || break
    sleep 0.2
  done
  kill "$E2E_CONSOLE_READER" 2>/dev/null
  wait "$E2E_CONSOLE_READER" 2>/dev/null
  exec {E2E_CONSOLE_INPUT}>&-
  rm -f "$E2E_CONSOLE_LOG.in" "$E2E_CONSOLE_LOG.out"
  E2E_CONSOLE_PID=
  return "$status"
}
