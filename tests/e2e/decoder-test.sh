#!/bin/bash
# Checks rig/decode-capture.awk on made-up serial logs: the exact bytes
# of the transcript, and a failure for every way a log can be cut or
# garbled. No QEMU needed.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
decoder=$here/../../rig/decode-capture.awk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

E=$'\033'
# Two calls: "A<TAB>B<CR><LF>" and an omega, a surrogate and a lone CR.
# The records are BEGIN, the Secure Boot state (two VAL), VAL, TEXT, D,
# TEXT, D: END counts 8.
GOOD="${E}[2J${E}[01;01HBdsDxe: starting Boot0001 from PciRoot(0x0)/Pci(0x1,0x0)\r
@E2E BEGIN\r
@E2E VAL SECURE-BOOT-STATUS 0000000000000000\r
@E2E VAL SECURE-BOOT 0000000000000001\r
@E2E VAL START-STATUS 0000000000000000\r
@E2E TEXT CALL 00000005\r
@E2E D 004100090042000D000A\r
Tessaly: text the firmware's console also showed\r
${E}[0m${E}[37m${E}[40m@E2E TEXT CALL 00000003\r
@E2E D 03A9D800000D\r
@E2E END 00000008\r
BdsDxe: noise after the end\r"
EXPECTED='A\tB\r\n\316\251\355\240\200\r'
# The values in order, the decoder's own counts last.
EXPECTED_VALUES='SECURE-BOOT-STATUS 0000000000000000
SECURE-BOOT 0000000000000001
START-STATUS 0000000000000000
DECODED-CALLS 0000000000000002
DECODED-UNITS 0000000000000008'

# Each case: name, expected decoder status, sed program applied to GOOD.
cases=(
  "good log|0|"
  "no END record|1|/@E2E END/d"
  "no BEGIN record|1|/@E2E BEGIN/d"
  "END counts too many records|1|s/END 00000008/END 00000009/"
  "a data line lost|1|/D 03A9/d"
  "a data line cut short|1|s/D 03A9D800000D/D 03A9D800/"
  "a data line with an odd digit count|1|s/D 03A9D800000D/D 03A9D800000/"
  "a record lost before END|1|/VAL START-STATUS/d"
  "an unknown record|1|s/VAL START-STATUS/XYZ START-STATUS/"
  "a bad hex digit|1|s/D 004100090042/D 00G100090042/"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name want program <<<"$entry"
  mkdir -p "$work/out"
  printf '%b\n' "$GOOD" | sed "$program" >"$work/serial.log"
  LC_ALL=C awk -v out="$work/out" -f "$decoder" "$work/serial.log" 2>"$work/stderr"
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $name: decoder status $got, expected $want" >&2
    sed 's/^/    /' "$work/stderr" >&2
    failures=$((failures + 1))
  elif [ "$want" -eq 0 ] && ! cmp -s <(printf '%b' "$EXPECTED") "$work/out/transcript.txt"; then
    echo "FAIL: $name: transcript bytes differ:" >&2
    od -c "$work/out/transcript.txt" >&2
    failures=$((failures + 1))
  elif [ "$want" -eq 0 ] && [ "$(cat "$work/out/values.txt")" != "$EXPECTED_VALUES" ]; then
    echo "FAIL: $name: values differ:" >&2
    diff <(printf '%s\n' "$EXPECTED_VALUES") "$work/out/values.txt" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
  rm -rf "$work/out"
done

[ "$failures" -eq 0 ] || { echo "FAIL: $failures decoder cases failed" >&2; exit 1; }
