#!/bin/bash
# Checks what the watched runs judge a console by, on made-up text:
# e2e_console_text (rig/console.sh) drops the terminal's escape
# sequences and carriage returns, e2e_console_plain the escape sequences
# alone, and tests/e2e/console-lines.awk finds the golden transcript's ASCII
# lines in order, each a whole line, and then the line that shows the
# firmware going on. No QEMU needed.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rig=$here/../../rig
# shellcheck source=../../rig/machine.sh
source "$rig/machine.sh"
# shellcheck source=../../rig/console.sh
source "$rig/console.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The golden transcript: CR LF line ends, a tab, and a line with Greek
# letters, which the firmware's terminal shows its own way.
printf 'Tessaly: HandleCount = 0x2\r\n\tType\t is 0x2\r\nGPT - PartitionName:\t \316\251!\r\nTessaly: HandleIndex = 0x1\r\n' \
  >"$work/golden.txt"

GOOD=$'\e[2J\e[01;01HBdsDxe: starting Boot0002 "UEFI Non-Block Boot Device"\r
Tessaly: HandleCount = 0x2\r
\tType\t is 0x2\r
GPT - PartitionName:\t ?!\r
\e[1m\e[33m\e[40mTessaly: HandleIndex = 0x1\e[0m\r
BdsDxe: loading Boot0000 "UiApp"\r
'

# Each case: name, expected status, sed program applied to GOOD.
cases=(
  "the report, then the firmware going on|0|"
  "a line missing|1|/HandleCount/d"
  "two lines swapped|1|/Type/{h;d};/HandleIndex/G"
  "a line only inside a longer one|1|s/Tessaly: HandleIndex/x &/"
  "a changed tab|1|s/\\tType\\t/ Type /"
  "the firmware's line only before the report|2|/UiApp/d"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name expected program <<<"$entry"
  printf '%s' "$GOOD" | sed "$program" >"$work/serial.log"
  e2e_console_text "$work/serial.log" |
    LC_ALL=C awk -v golden="$work/golden.txt" -v after='^BdsDxe: ' -v quiet=1 \
      -f "$here/console-lines.awk"
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL: $name: status $status, expected $expected" >&2
    failures=$((failures + 1))
  fi
done

printf '%s' "$GOOD" >"$work/serial.log"
text=$(e2e_console_text "$work/serial.log")
case $text in
  *$'\e'* | *$'\r'*) echo "FAIL: escape sequences or carriage returns are left in the text" >&2
    failures=$((failures + 1)) ;;
esac
[ "$(printf '%s\n' "$text" | sed -n 5p)" = "Tessaly: HandleIndex = 0x1" ] ||
  { echo "FAIL: the text of a line with attributes is not the line alone" >&2; failures=$((failures + 1)); }
# The plain form keeps every CR LF, for a byte-for-byte comparison.
[ "$(e2e_console_plain "$work/serial.log" | sed -n 5p | od -An -c | tr -s ' ')" = \
  "$(printf 'Tessaly: HandleIndex = 0x1\r\n' | od -An -c | tr -s ' ')" ] ||
  { echo "FAIL: the plain form of a line with attributes is not the line and its CR" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || { echo "FAIL: $failures console checks failed" >&2; exit 1; }
echo "all console checks passed"
