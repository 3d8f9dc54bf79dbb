#!/bin/bash
# Steps of the end-to-end tests of partcheck's HTML page
# (tests/e2e/Page.cmake). Each page is read by tests/partcheck/check-page.py
# (html5lib, under Debian's /usr/bin/python3) against the JSON of the same
# check: no parse error, nothing outside the page, the summary line's
# counts, every difference with both values, the handles apart.
#
#   page-test.sh make-check SOURCE WORK GOLDEN
#       make check HTML=... JSON=... on the sample machine (check-test.sh's
#       make-check step, its work files in WORK/make): the page also names
#       the firmware files and the machine the run booted.
#   page-test.sh el-torito SOURCE WORK GOLDEN
#       the same for check-test.sh's el-torito step: memtest86+'s ISO and
#       the ISO files of every media type.
#   page-test.sh decoded PARTCHECK FIXTURE WORK STATUS VERDICTS
#       partcheck --html on the decoded run of the end-to-end fixture in
#       FIXTURE and the sample disks there, ending with STATUS; each of the
#       comma-separated VERDICTS is drawn.
#   page-test.sh render PAGE WORK NAME
#       headless Chromium takes a screenshot of PAGE as WORK/NAME.png, kept
#       for a person to look at; check-screenshot.py checks that it is the
#       size asked for and shows the page (many colours, the verdicts'
#       colours among them), not a blank or an error page.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checker=$here/../partcheck/check-page.py
# The screenshot's size: the page's width at a laptop's, and tall enough
# for the summary, the legend and the first disks.
WIDTH=1280
HEIGHT=1800

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# agree PAGE JSON SUMMARY [OPTION...]: the page agrees with the JSON and
# the summary line.
agree() {
  local page=$1 json=$2 summary=$3
  shift 3
  [ -s "$page" ] || fail "no page was written at $page"
  /usr/bin/python3 "$checker" "$page" "$json" --summary "$summary" "$@" || fail "$page disagrees with the check"
}

step_make() {
  local step=$1 source=$2 work=$3 golden=$4 verdicts=$5
  rm -rf "$work"
  mkdir -p "$work" || fail "cannot make $work"
  local arguments=("$source" x64 "$work/make" "$golden")
  HTML=$work/check.html JSON=$work/check.json bash "$here/check-test.sh" "$step" "${arguments[@]}" \
    >"$work/check-test.log" 2>&1 || { cat "$work/check-test.log" >&2; fail "check-test.sh $step failed"; }
  agree "$work/check.html" "$work/check.json" "$(tail -n 1 "$work/make/check.txt")" \
    --run-info architecture,firmware,variables,machine --verdicts "$verdicts"
  grep -q 'Debian package ovmf ' "$work/check.html" || fail "the page does not name the firmware's Debian package"
}

step_decoded() {
  local partcheck=$1 fixture=$2 work=$3 expected=$4 verdicts=$5
  [ -f "$fixture/decoded/complete" ] || fail "no decoded run in $fixture: the boot step did not pass"
  rm -rf "$work"
  mkdir -p "$work" || fail "cannot make $work"
  "$partcheck" --html "$work/check.html" --json "$work/check.json" --run-info "machine: the claims machine" \
    "$fixture/decoded" "$fixture/gpt.img" "$fixture/mbr.img" "$fixture/cd.iso" >"$work/check.txt"
  local status=$?
  [ "$status" -eq "$expected" ] || fail "partcheck ended with status $status, expected $expected"
  agree "$work/check.html" "$work/check.json" "$(tail -n 1 "$work/check.txt")" --verdicts "$verdicts" \
    --run-info machine
}

step_render() {
  local page=$1 work=$2 name=$3
  [ -s "$page" ] || fail "no page at $page: the step that writes it did not pass"
  command -v chromium >/dev/null || fail "chromium is missing (make test installs it: Debian package chromium)"
  rm -rf "$work"
  mkdir -p "$work" || fail "cannot make $work"
  local shot=$work/$name.png
  # As root Chromium runs only without its sandbox; its profile stays in
  # WORK, so that tests at the same time share nothing.
  HOME=$work timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
    --user-data-dir="$work/profile" --force-device-scale-factor=1 --window-size="$WIDTH,$HEIGHT" \
    --screenshot="$shot" "file://$page" >"$work/chromium.log" 2>&1
  local status=$?
  [ "$status" -eq 0 ] && [ -s "$shot" ] || { cat "$work/chromium.log" >&2; fail "chromium took no screenshot (status $status)"; }
  /usr/bin/python3 "$here/check-screenshot.py" "$shot" "$WIDTH" "$HEIGHT" || fail "$shot does not show the page"
  echo "screenshot: $shot"
}

step=${1:-}
shift || true
case $step in
  make-check)
    [ $# -eq 3 ] || fail "usage: $0 make-check SOURCE WORK GOLDEN"
    step_make make-check "$@" matches
    ;;
  el-torito)
    [ $# -eq 3 ] || fail "usage: $0 el-torito SOURCE WORK GOLDEN"
    step_make el-torito "$@" matches
    ;;
  decoded) [ $# -eq 5 ] || fail "usage: $0 decoded PARTCHECK FIXTURE WORK STATUS VERDICTS"; step_decoded "$@" ;;
  render) [ $# -eq 3 ] || fail "usage: $0 render PAGE WORK NAME"; step_render "$@" ;;
  *) fail "usage: $0 make-check|el-torito|decoded|render ..." ;;
esac
