#!/bin/sh
# Installs the Debian packages named on the command line that are missing.
# As root it runs apt-get, its output kept in build/apt-get.log (or
# TESSALY_APT_LOG); otherwise it prints the command to run and fails.
set -eu

missing=""
for package in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  case "$status" in
    *" installed") ;;
    *) missing="$missing $package" ;;
  esac
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  # apt-get's own lines are long and many: they go to a log, its end to the
  # terminal when it fails.
  # Stdout is left to the command's own output (make run's report).
  log=${TESSALY_APT_LOG:-$(cd "$(dirname "$0")/.." && pwd)/build/apt-get.log}
  mkdir -p "$(dirname "$log")"
  echo "Installing:$missing" | fold -s -w 76 | sed '2,$s/^/  /; s/ *$//' >&2
  echo "  (apt-get's output in $log)" >&2
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  if ! { apt-get update -q && apt-get install -y -q --no-install-recommends $missing; } >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "apt-get failed; its whole output: $log" >&2
    exit 1
  fi
else
  echo "These Debian packages are missing:$missing" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get install -y --no-install-recommends$missing" >&2
  exit 1
fi
