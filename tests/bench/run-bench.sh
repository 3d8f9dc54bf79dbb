#!/bin/sh
# make bench: instruction counts under callgrind (a few thousand calls of
# each side of each pair, seconds in all), then the timed benchmarks with a
# summary of both side by side, then each image's size by section and the
# bytes its node tables take.
#   run-bench.sh <tessaly_bench> <work directory> <source directory> <image.efi>...
# Google Benchmark options for the timed run go in BENCH_ARGS.
set -eu
bench=$1
work=$2
source_dir=$3
shift 3

calls=3000
rm -rf "$work"
mkdir -p "$work"
echo "Counting instructions under callgrind ($calls calls a side)..." >&2
valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
  "$bench" --tessaly_count=$calls >"$work/count.log" 2>&1 ||
  { cat "$work/count.log" >&2; exit 1; }

# Times are the fastest of five runs of each benchmark, the runs of all
# benchmarks interleaved, so that a moment of load elsewhere slows one run
# and not a whole side of a pair.
# shellcheck disable=SC2086
"$bench" --tessaly_counts="$work" \
  ${BENCH_ARGS:---benchmark_repetitions=5 --benchmark_min_time=0.1 --benchmark_enable_random_interleaving=true}

echo
echo "Images (raw: bytes in the file; virtual: bytes in memory):"
for image in "$@"; do
  if [ ! -f "$image" ]; then
    echo "  $image: not built"
    continue
  fi
  echo "$image:"
  cmake -DIMAGE="$image" -P "$source_dir/cmake/ImageSize.cmake" 2>&1 | sed 's/^/  /'
  map="${image%.efi}.map"
  if [ -f "$map" ]; then
    awk -f "$source_dir/tests/bench/node-table-bytes.awk" "$map" | sed 's/^/  /'
  fi
done
