#!/bin/bash
# partcheck's command line: options before, between and after the report
# and the disks; "--" ends them, for a file whose name starts with "-"; an
# unknown option, or an option without its value, is a usage error (64)
# that reads nothing.
#
#   command-line-test.sh PARTCHECK GOLDEN WORK
#
# The report is the golden sample report as the UEFI shell saves it (UCS-2
# after FF FE), checked against no disk: every handle is on no disk given,
# status 0.
set -u
partcheck=$1 golden=$2 work=$3
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work" && mkdir -p "$work" || { echo "FAIL: cannot make $work" >&2; exit 1; }
cd "$work" || exit 1
{ printf '\377\376'; iconv -f UTF-8 -t UTF-16LE "$golden"; } >report.txt || { echo "FAIL: cannot write the report" >&2; exit 1; }
cp report.txt ./-report.txt

# CASE: expected status | the JSON file it must write ('' for none) | the
# message it must print ('' for any) | the arguments
cases=(
  "0|a.json||--json a.json report.txt"
  "0|b.json||report.txt --json b.json"
  "0|c.json||--run-info x:y report.txt --json c.json --html c.html"
  "0|||-- -report.txt"
  "0|d.json||--json d.json -- -report.txt"
  "64|||-report.txt"
  "64||partcheck: unknown option --jsn|report.txt --jsn e.json"
  "64||usage: partcheck|report.txt --json"
  "64||usage: partcheck|--json"
  "64||usage: partcheck|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r expected json message arguments <<<"$row"
  read -r -a words <<<"$arguments"
  rm -f ./*.json ./*.html
  "$partcheck" "${words[@]}" >out.txt 2>err.txt
  status=$?
  [ "$status" -eq "$expected" ] || fail "partcheck $arguments: status $status, expected $expected: $(cat err.txt)"
  [ -z "$json" ] || [ -s "$json" ] || fail "partcheck $arguments: no $json"
  [ -n "$json" ] || [ -z "$(ls ./*.json 2>/dev/null)" ] || fail "partcheck $arguments: wrote $(ls ./*.json)"
  [ -z "$message" ] || grep -qF -- "$message" err.txt || fail "partcheck $arguments: no '$message' in: $(cat err.txt)"
  if [ "$expected" -eq 0 ]; then
    tail -n 1 out.txt | grep -q '^10 handles checked, 0 differ, 10 on no disk given, ' ||
      fail "partcheck $arguments: the summary is $(tail -n 1 out.txt)"
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "every command line read as expected"
