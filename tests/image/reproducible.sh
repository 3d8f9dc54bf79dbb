#!/bin/sh
# Builds the image twice from scratch, in two different directories, and
# compares the bytes: the build must depend on nothing but the sources.
#   reproducible.sh <source-dir> <work-dir> [toolchain file in cmake/]
set -eu
source_dir=$1
work=$2
toolchain=${3:-efi-x86_64.cmake}
rm -rf "$work"
mkdir -p "$work"
for tree in first second-tree; do
  cmake -S "$source_dir" -B "$work/$tree" -G Ninja \
    --toolchain "$source_dir/cmake/$toolchain" >"$work/$tree.log" 2>&1
  cmake --build "$work/$tree" --target Tessaly >>"$work/$tree.log" 2>&1 ||
    { cat "$work/$tree.log"; exit 1; }
done
if cmp "$work/first/Tessaly.efi" "$work/second-tree/Tessaly.efi"; then
  echo "identical ($toolchain): $(wc -c <"$work/first/Tessaly.efi") bytes"
  rm -rf "$work"
else
  echo "FAIL: two clean builds differ" >&2
  exit 1
fi
