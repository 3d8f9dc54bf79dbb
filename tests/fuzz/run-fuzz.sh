#!/bin/bash
# Runs one fuzz target for a bounded time and prints what it did.
#
#   run-fuzz.sh <fuzzer> <name> <seed corpus> <work dir> <seconds>
#
# The seed corpus (in the tree) is only read; inputs that reach new code
# go to <work dir>/corpus, so later runs start where this one stopped.
# Anything the fuzzer finds is written to <work dir>/findings. Prints one
# summary line: executions, coverage (edges and features), corpus size,
# findings. Exit status 0 only when the run found nothing. The logs hold
# raw input bytes, hence grep -a.
set -u

if [ $# -ne 5 ]; then
  echo "usage: $0 <fuzzer> <name> <seed corpus> <work dir> <seconds>" >&2
  exit 2
fi
fuzzer=$1 name=$2 seeds=$3 work=$4 seconds=$5

mkdir -p "$work/corpus" "$work/findings" || exit 2
log=$work/last-run.log
before=$(find "$work/findings" -type f | wc -l)

# -timeout: one input slower than this is a finding (a hang);
# -rss_limit_mb: so is one that needs more memory.
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/findings/" "$work/corpus" "$seeds" >"$log" 2>&1
status=$?

execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
line=$(grep -aE '^#[0-9]+.*cov: [0-9]+' "$log" | tail -n 1)
cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$line")
ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$line")
corpus=$(sed -n 's/.*corp: \([0-9]*\)\/.*/\1/p' <<<"$line")
after=$(find "$work/findings" -type f | wc -l)
found=$((after - before))

printf 'fuzz %-10s %10s executions in %ss, coverage %s edges / %s features, corpus %s, findings %s\n' \
  "$name" "${execs:-?}" "$seconds" "${cov:-?}" "${ft:-?}" "${corpus:-?}" "$found"

if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
  echo "fuzz $name: the fuzzer stopped with status $status; its log ($log) ends:" >&2
  tail -n 60 "$log" >&2
  find "$work/findings" -type f | sort | sed 's/^/  finding: /' >&2
  echo "  replay one with: $fuzzer <finding>" >&2
  exit 1
fi
