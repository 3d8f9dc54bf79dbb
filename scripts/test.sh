#!/bin/bash
# make test's run of the host tree's tests: ctest --preset host, as many
# tests side by side as this process may use cores (nproc, which honours
# taskset and cgroup limits), each test taking the cores its PROCESSORS
# property names (tests/e2e/README.md, "Running side by side").
#
#   scripts/test.sh [CTEST OPTION...]
#
# The options go to ctest as they are (-R REGEX, -L LABEL, ...). ctest's own
# lines are padded with dots to the longest test name, so its whole output
# goes to the log (build/test.log, or TESSALY_TEST_LOG) and the terminal gets
# one line a test that fits 80 columns:
#
#    12/379 ok         1.3 s  e2e.sample.boot
#    13/379 FAIL       0.1 s  e2e.sample.transcript
#
# the status (ok, FAIL, TIMEOUT, CRASH, skip, not run), the time and the
# name, a longer name going on under itself (broken after a "." or "/").
# After the run: each failed test's output as ctest gave it, the failed and
# skipped tests by name, the counts and where the log is.
#
# TESSALY_TEST_JOBS sets the number of cores (and so of ctest's jobs) in
# place of nproc. The exit status is ctest's: 0 when every test passed (or
# was skipped), 8 when one failed.
set -u

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
log=${TESSALY_TEST_LOG:-$root/build/test.log}
[ "${log#/}" != "$log" ] || log=$PWD/$log
jobs=${TESSALY_TEST_JOBS:-$(nproc 2>/dev/null || echo 1)}
case $jobs in
  '' | *[!0-9]* | 0)
    echo "test: TESSALY_TEST_JOBS must be a number of cores, not '$jobs'" >&2
    exit 64
    ;;
esac

if [ ! -f "$root/build/host/CTestTestfile.cmake" ]; then
  echo "test: $root/build/host has no tests: configure and build it first (make host)" >&2
  exit 70
fi
mkdir -p "$(dirname "$log")" || exit 70

cd "$root" || exit 70
shown_log=${log#"$root"/}
echo "test: ctest, $jobs jobs side by side"
# ctest pads its lines to the longest name, the terminal's width or not.
ctest --preset host -j "$jobs" "$@" 2>&1 | tee "$log" | LC_ALL=C awk -v log_file="$shown_log" '
  function flush_block() {
    if (block_name != "") {
      while (block_text ~ /\n\n$/) block_text = substr(block_text, 1, length(block_text) - 1)
      if (block_text == "\n") block_text = ""
      block_names[++block_count] = block_name
      blocks[block_count] = block_text
      block_name = ""
      block_text = ""
    }
  }
  # short(STATUS): the word for a result ctest writes as STATUS.
  function short(status) {
    if (status ~ /^Passed/) return "ok"
    if (status ~ /Skipped/) return "skip"
    if (status ~ /Timeout/) return "TIMEOUT"
    if (status ~ /Not Run/) return "not run"
    if (status ~ /Exception|aborted/) return "CRASH"
    return "FAIL"
  }
  # show(PREFIX, NAME): PREFIX and NAME in 80 columns, the rest of a longer
  # name on further lines under its start, broken after its last "." or "/"
  # that fits (GoogleTest names: Suite.Case/Parameter), or else where the
  # line ends.
  function show(prefix, name,    room, cut, at) {
    room = 80 - length(prefix)
    while (length(name) > room) {
      cut = room
      for (at = room; at > 1; at--) {
        if (substr(name, at, 1) == "." || substr(name, at, 1) == "/") { cut = at; break }
      }
      printf "%s%s\n", prefix, substr(name, 1, cut)
      name = substr(name, cut + 1)
      prefix = sprintf("%" length(prefix) "s", "")
    }
    printf "%s%s\n", prefix, name
  }
  # A test started: "Start 12: NAME". A name may hold blanks (GoogleTest
  # adds "  # GetParam() = ..."), so the result line is read with it.
  /^ +Start +[0-9]+: / {
    flush_block()
    number = $2
    sub(/:$/, "", number)
    line = $0
    sub(/^ +Start +[0-9]+: /, "", line)
    names[number] = line
    next
  }
  # A result: "  12/379 Test  #12: NAME ......   Passed    1.30 sec", the
  # dots replaced by "***" and a reason on failure.
  /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
    flush_block()
    line = $0
    sub(/^ +/, "", line)
    count = line
    sub(/ .*/, "", count)
    number = line
    sub(/^[^#]*#/, "", number)
    sub(/:.*/, "", number)
    sub(/^[^:]*: /, "", line)
    name = names[number]
    if (name == "" || substr(line, 1, length(name)) != name) {
      name = line
      sub(/ .*/, "", name)
    }
    rest = substr(line, length(name) + 1)
    sub(/^ *\.* */, "", rest)
    seconds = 0
    if (match(rest, /[0-9.]+ sec$/)) {
      seconds = substr(rest, RSTART, RLENGTH - 4) + 0
      rest = substr(rest, 1, RSTART - 1)
    }
    sub(/^\*+/, "", rest)
    sub(/ +$/, "", rest)
    word = short(rest)
    # The "  # GetParam() = X" that GoogleTest adds repeats the name, which
    # ends in X already.
    sub(/  # GetParam\(\) = .*$/, "", name)
    show(sprintf("%7s %-7s %6.1f s  ", count, word, seconds), name)
    fflush()
    if (word == "skip") {
      skipped[++skip_count] = name
    } else if (word != "ok") {
      failed[++fail_count] = name " (" rest ")"
      block_name = name
      block_text = ""
    }
    next
  }
  /^Test project / { next }
  # The summary: from its first line on, only the line that counts is kept.
  /^[0-9]+% tests passed, / { flush_block(); summary = $0; in_summary = 1; next }
  in_summary {
    if ($0 ~ /^Total Test time/) total = $0
    next
  }
  # The output of a failed test (outputOnFailure) follows its result line.
  block_name != "" { block_text = block_text $0 "\n"; next }
  /^$/ { next }
  # Anything else is ctest speaking for itself: a missing tree, a test it
  # could not start, a dependency that failed.
  { print; fflush() }
  END {
    flush_block()
    for (i = 1; i <= block_count; i++) {
      print ""
      show("---- ", "the output of " block_names[i] ":")
      printf "%s", blocks[i] == "" ? "(no output)\n" : blocks[i]
    }
    if (fail_count > 0) {
      print "\nfailed:"
      for (i = 1; i <= fail_count; i++) show("  ", failed[i])
    }
    if (skip_count > 0) {
      print "skipped:"
      for (i = 1; i <= skip_count; i++) show("  ", skipped[i])
    }
    if (total != "") print total
    print "the whole output: " log_file
    if (summary != "") print summary
  }
'
status=${PIPESTATUS[0]}
exit "$status"
