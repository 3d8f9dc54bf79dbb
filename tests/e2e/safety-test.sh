#!/bin/bash
# Checks, without QEMU, what the U-Boot end-to-end run relies on: the
# decoder (rig/decode-capture.awk) reads a log whose line ends U-Boot's
# serial console wrote as CR CR LF, after its terminal-size query, and
# safety.awk passes and fails made-up paths as it should.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
decoder=$here/../../rig/decode-capture.awk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

pass() { echo "ok: $1"; }
flunk() {
  echo "FAIL: $1" >&2
  [ -f "$work/stderr" ] && sed 's/^/    /' "$work/stderr" >&2
  failures=$((failures + 1))
}

# A log as U-Boot writes it: the terminal-size query before the image
# starts, and every CR LF the launcher hands over doubled to CR CR LF.
E=$'\033'
LOG="${E}7${E}[r${E}[999;999H${E}[6n${E}8Booting /efi\\\\boot\\\\bootx64.efi\r\r
@E2E BEGIN\r\r
@E2E VAL START-STATUS 0000000000000000\r\r
@E2E TEXT CALL 00000002\r\r
@E2E D 000D000A\r\r
@E2E PATH A 0000\r\r
@E2E VAL WELL-FORMED 0000000000000001\r\r
@E2E BYTES PATH-BYTES 00000004\r\r
@E2E D 7FFF0400\r\r
@E2E TEXT OURS 00000000\r\r
@E2E TEXT FIRMWARE 00000001\r\r
@E2E D 002F\r\r
@E2E PATH-END\r\r
@E2E END 0000000C\r\r
resetting ...\r"
mkdir -p "$work/out"
printf '%b\n' "$LOG" >"$work/serial.log"
if ! LC_ALL=C awk -v out="$work/out" -f "$decoder" "$work/serial.log" 2>"$work/stderr"; then
  flunk "decoder on CR CR LF line ends: it failed"
elif ! cmp -s <(printf '\r\n') "$work/out/transcript.txt"; then
  flunk "decoder on CR CR LF line ends: transcript is not the one CR LF"
elif [ "$(cat "$work/out/paths.tsv")" != "$(printf 'A\t0\t1\t7FFF0400\t\t/')" ]; then
  flunk "decoder on CR CR LF line ends: path record $(cat -A "$work/out/paths.tsv")"
else
  pass "decoder on CR CR LF line ends"
fi
rm -f "$work/stderr"

# Each case: name, expected status of safety.awk, then the paths.tsv fields
# section, index, well-formed, bytes, our text, the firmware's text (\N for
# none), separated by "|".
V='VenHw(E61D73B9-A384-4ACC-AEAB-82E828F3628B)'
v='/VenHw(e61d73b9-a384-4acc-aeab-82e828f3628b)'
cases=(
  "the same nodes in another dialect|0|A|0|1|0104|$V/Scsi(0x1,0x0)/HD(5,MBR,0x7E55A1E0,0x2000,0x400)|$v/Scsi(1,0)/HD(5,MBR,0x7e55a1e0,0x2000,0x400)"
  "a file path node|0|L|0|1|0104|$V/HD(1,MBR,0x1,0x800,0x2000)/efi\\\\boot\\\\bootx64.efi|$v/HD(1,MBR,0x1,0x800,0x2000)/efi\\\\boot\\\\bootx64.efi"
  "a slash inside parentheses|0|A|1|1|0104|Uri(http://a/b)|/Uri(http://a/b)"
  "the end node alone, empty text|0|A|2|1|7FFF0400||\\N"
  "no firmware text|0|A|3|1|0104|$V|\\N"
  "a node missing from ours|1|A|4|1|0104|$V|$v/Scsi(0,0)"
  "a node of another kind|1|A|5|1|0104|$V/Pci(0x1,0x0)|$v/Sata(1,0,0)"
  "the nodes in another order|1|A|6|1|0104|Scsi(0x0,0x0)/$V|$v/Scsi(0,0)"
  "no text from ours|1|A|7|1|0104|\\N|$v"
  "an empty text from ours for a real path|1|A|8|1|0104||$v"
  "a malformed path|1|A|9|0|\\N|\\N|\\N"
  "only the sections asked for are read|1|P|0|1|0104|\\N|$v"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name want section index well bytes ours theirs <<<"$entry"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$section" "$index" "$well" "$bytes" "$ours" "$theirs" >"$work/paths.tsv"
  LC_ALL=C awk -F'\t' -v sections=AL -f "$here/safety.awk" "$work/paths.tsv" >/dev/null 2>"$work/stderr"
  got=$?
  if [ "$got" -ne "$want" ]; then
    flunk "safety: $name: status $got, expected $want"
  else
    pass "safety: $name"
  fi
  rm -f "$work/stderr"
done

[ "$failures" -eq 0 ] || { echo "$failures cases failed" >&2; exit 1; }
echo "all cases passed"
