#!/bin/bash
# scripts/test.sh, make test's wrapper of ctest, on the output of a ctest
# that stands in for the real one (first on PATH): it prints what ctest -j
# prints for a run with a pass, a name longer than a line, a failure with
# its output, a time-out, a crash, a skipped test and one not run for a
# failed fixture. The wrapper must print one line a test within 80 columns,
# with the status word and the whole name; then each failure's output under
# its name, the failed and skipped tests, ctest's summary line and where
# the whole log is; keep ctest's output byte for byte in the log; pass on
# ctest's status; and hand ctest -j with the number of cores the process
# may use (taskset), or TESSALY_TEST_JOBS, and the caller's options.
#
#   test-output-test.sh SOURCE_DIR WORK
set -u
source_dir=$1 work=$2
failures=0

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/bin" || { echo "FAIL: cannot make $work" >&2; exit 1; }
# GoogleTest's names of parameterised cases hold blanks: the terminal shows
# the name without the repeated parameter.
shown='Keys/HoldTest.PromptThenWaitForKeyOrTimeOut/KeyEventStuckWithoutKeysCannotOutlastTheTimer'
long="$shown  # GetParam() = KeyEventStuckWithoutKeysCannotOutlastTheTimer"

dots=$(printf '%*s' 100 '' | tr ' ' .)
cat >"$work/ctest-output.txt" <<EOF
Test project $work/tree
        Start   1: e2e.sample.boot
        Start   2: $long
  1/7 Test   #1: e2e.sample.boot ${dots}   Passed    9.97 sec
  2/7 Test   #2: $long ....   Passed    0.05 sec
        Start   3: e2e.sample.transcript
  3/7 Test   #3: e2e.sample.transcript ${dots}***Failed    0.04 sec
--- golden/sample.txt
+++ the transcript
FAIL: transcript differs
        Start   4: e2e.stick.key
  4/7 Test   #4: e2e.stick.key ${dots}***Timeout 200.01 sec
        Start   5: fuzz.walk
  5/7 Test   #5: fuzz.walk ${dots}***Exception: SegFault  1.20 sec
==1234==ERROR: AddressSanitizer: SEGV
        Start   6: BlockDevice.ReadWithItsOwnBlockSize
  6/7 Test   #6: BlockDevice.ReadWithItsOwnBlockSize ${dots}***Skipped   0.01 sec
        Start   7: e2e.corpus.differential
Failed test dependencies: e2e.corpus.boot
  7/7 Test   #7: e2e.corpus.differential ${dots}***Not Run   0.00 sec

29% tests passed, 4 tests failed out of 7

Label Time Summary:
e2e     = 211.27 sec*proc (5 tests)

Total Test time (real) = 211.30 sec

The following tests did not run:
	  6 - BlockDevice.ReadWithItsOwnBlockSize (Skipped)

The following tests FAILED:
	  3 - e2e.sample.transcript (Failed)
	  4 - e2e.stick.key (Timeout)
	  5 - fuzz.walk (SEGFAULT)
	  7 - e2e.corpus.differential (Not Run)
Errors while running CTest
EOF
# The stand-in notes its arguments and answers with the output above and
# the status in WORK/status.
cat >"$work/bin/ctest" <<EOF
#!/bin/bash
printf '%s\n' "\$@" >"$work/arguments.txt"
cat "$work/ctest-output.txt"
exit "\$(cat "$work/status")"
EOF
chmod +x "$work/bin/ctest"

# wrapper [ENV...] -- [OPTION...]: scripts/test.sh with the stand-in, its
# terminal output in WORK/out.txt; returns its status.
wrapper() {
  local settings=()
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  env "${settings[@]}" PATH="$work/bin:$PATH" TESSALY_TEST_LOG="$work/test.log" \
    bash "$source_dir/scripts/test.sh" "$@" >"$work/out.txt" 2>&1
}

echo 8 >"$work/status"
wrapper TESSALY_TEST_JOBS=3 -- -R 'e2e\.' -L e2e
status=$?
[ "$status" -eq 8 ] || fail "the wrapper ended with status $status, ctest with 8"
cmp -s "$work/ctest-output.txt" "$work/test.log" || fail "the log is not ctest's output as it was"
printf '%s\n' --preset host -j 3 -R 'e2e\.' -L e2e >"$work/expected-arguments.txt"
cmp -s "$work/expected-arguments.txt" "$work/arguments.txt" ||
  fail "ctest was given: $(tr '\n' ' ' <"$work/arguments.txt")"
LC_ALL=C awk 'length($0) > 80 { print NR": "$0 }' "$work/out.txt" >"$work/wide.txt"
[ -s "$work/wide.txt" ] && fail "lines wider than 80 columns: $(cat "$work/wide.txt")"
grep -q '\.\.\.\.' "$work/out.txt" && fail "dot padding on the terminal: $(grep '\.\.\.\.' "$work/out.txt")"

# Each test's line: its count, status and time, then its name; a longer
# name goes on under itself.
cat >"$work/expected-lines.txt" <<EOF
1/7 ok 10.0 s e2e.sample.boot
2/7 ok 0.1 s $shown
3/7 FAIL 0.0 s e2e.sample.transcript
4/7 TIMEOUT 200.0 s e2e.stick.key
5/7 CRASH 1.2 s fuzz.walk
6/7 skip 0.0 s BlockDevice.ReadWithItsOwnBlockSize
7/7 not run 0.0 s e2e.corpus.differential
EOF
LC_ALL=C awk '
  /^ *[0-9]+\/[0-9]+ / { if (line != "") print line; line = $0; at = index($0, " s  ") + 4; next }
  line != "" && /^ +[^ ]/ && substr($0, 1, at - 1) ~ /^ *$/ { line = line substr($0, at); next }
  { if (line != "") print line; line = "" }
  END { if (line != "") print line }
' "$work/out.txt" | sed 's/  */ /g; s/^ //; s/ s \(.*\)$/ s \1/' >"$work/lines.txt"
sed -i 's/  */ /g' "$work/expected-lines.txt"
diff "$work/expected-lines.txt" "$work/lines.txt" >"$work/lines.diff" ||
  fail "the tests' lines are not as expected: $(cat "$work/lines.diff")"
# A long name breaks where its parts meet, not inside a word.
grep -q ' Keys/HoldTest\.PromptThenWaitForKeyOrTimeOut/$' "$work/out.txt" &&
  grep -qx ' *KeyEventStuckWithoutKeysCannotOutlastTheTimer' "$work/out.txt" ||
  fail "the long name is not broken after its last '/': $(grep -A1 'Keys/' "$work/out.txt")"

# After the lines: each failure's output under its name, in the order they
# ended, the lists, the summary and the log.
for expected in '---- the output of e2e.sample.transcript:' 'FAIL: transcript differs' \
  '---- the output of fuzz.walk:' '==1234==ERROR: AddressSanitizer: SEGV' \
  'Failed test dependencies: e2e.corpus.boot' 'failed:' '  e2e.sample.transcript (Failed)' \
  '  e2e.stick.key (Timeout)' '  e2e.corpus.differential (Not Run)' 'skipped:' \
  '  BlockDevice.ReadWithItsOwnBlockSize' 'Total Test time (real) = 211.30 sec' \
  "the whole output: ${work#"$source_dir"/}/test.log" '29% tests passed, 4 tests failed out of 7'; do
  grep -qxF -- "$expected" "$work/out.txt" || fail "no line '$expected'"
done
[ "$(grep -n 'FAIL: transcript differs' "$work/out.txt" | cut -d: -f1)" -gt \
  "$(grep -n '^ *7/7 ' "$work/out.txt" | cut -d: -f1)" ] || fail "a failure's output shows before the last test's line"
[ "$(tail -n 1 "$work/out.txt")" = '29% tests passed, 4 tests failed out of 7' ] ||
  fail "the last line is not ctest's summary: $(tail -n 1 "$work/out.txt")"
grep -qF 'The following tests FAILED' "$work/out.txt" && fail "ctest's list of failures, its names padded, is on the terminal"
cp "$work/out.txt" "$work/failing-run.txt"

echo 0 >"$work/status"
wrapper -- || fail "the wrapper failed when ctest passed"
# Without TESSALY_TEST_JOBS, one job a core the process may use.
if command -v taskset >/dev/null 2>&1 && taskset -c 0 true 2>/dev/null; then
  taskset -c 0 env PATH="$work/bin:$PATH" TESSALY_TEST_LOG="$work/test.log" \
    bash "$source_dir/scripts/test.sh" >/dev/null 2>&1
  [ "$(sed -n 4p "$work/arguments.txt")" = 1 ] ||
    fail "on one core ctest was given -j $(sed -n 4p "$work/arguments.txt")"
else
  echo "taskset cannot bind this process to a core here: the one-core run is not tried"
fi
[ "$(sed -n 3p "$work/arguments.txt")" = -j ] || fail "ctest was given no -j: $(tr '\n' ' ' <"$work/arguments.txt")"
wrapper TESSALY_TEST_JOBS=many -- && fail "TESSALY_TEST_JOBS=many was taken"

[ "$failures" -eq 0 ] || { echo "$failures checks failed; the wrapper's output: $work/failing-run.txt" >&2; exit 1; }
echo "the wrapper's output fits 80 columns and names every test:"
cat "$work/failing-run.txt"
