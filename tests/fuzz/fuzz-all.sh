#!/bin/bash
# make fuzz: runs every fuzz target at once for the same time, then prints
# each one's summary and the total of executions.
#
#   fuzz-all.sh <host build dir> <seconds>
set -u
build=$1 seconds=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
targets=(format devicepath record walk disktables report)

echo "fuzzing ${targets[*]} for ${seconds}s each, at once"
pids=()
for target in "${targets[@]}"; do
  "$here/run-fuzz.sh" "$build/tests/fuzz/tessaly_fuzz_$target" "$target" "$here/corpus/$target" \
    "$build/tests/fuzz/$target" "$seconds" >"$build/tests/fuzz/$target.summary" 2>&1 &
  pids+=($!)
done
failed=0
for index in "${!targets[@]}"; do
  wait "${pids[$index]}" || failed=1
done

total=0
for target in "${targets[@]}"; do
  cat "$build/tests/fuzz/$target.summary"
  execs=$(sed -n 's/^fuzz [a-z]* *\([0-9]*\) executions.*/\1/p' "$build/tests/fuzz/$target.summary")
  total=$((total + ${execs:-0}))
done
echo "fuzz total: $total executions"
exit $failed
