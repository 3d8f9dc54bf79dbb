#!/bin/bash
# Checks that an EFI build tree follows a change of the toolchain's target
# at its next configure: every compile command then carries the new target
# alone, and an object built before is built again for it. Also for a tree
# whose cache still holds a target in CMAKE_CXX_FLAGS, as trees configured
# when the toolchain gave it there do.
#   target-change-test.sh <source dir> <work dir> <llvm-dis>
set -u

source_dir=$1 work=$2 dis=$3
rm -rf "$work"
mkdir -p "$work"
failures=0
object=CMakeFiles/tessaly_base.dir/base/BaseLib.cpp.obj

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# toolchain TARGET: the AArch64 toolchain with TARGET, in the work dir.
toolchain() {
  cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TESSALY_EFI_TARGET $1)
set(TESSALY_EFI_MACHINE arm64)
set(TESSALY_EFI_ARCH_FLAGS "")
include($source_dir/cmake/efi-common.cmake)
EOF
}

# targets TREE: every --target of the object's compile command, one a line.
targets() {
  ninja -C "$1" -t commands "$object" | tail -n 1 | grep -o -- '--target=[^ ]*'
}

# triple TREE: the target triple of the object as built.
triple() {
  "$dis" -o - "$1/$object" | awk -F'"' '/^target triple/ { print $2 }'
}

# case NAME [cmake option...]: configures a tree for the MSVC environment
# of AArch64, builds the object, changes the target to the GNU one and
# configures the same tree again.
case_() {
  local name=$1 tree=$work/$1
  shift
  toolchain aarch64-unknown-windows
  cmake -S "$source_dir" -B "$tree" -G Ninja --toolchain "$work/toolchain.cmake" "$@" \
    >"$work/$name.log" 2>&1 || { fail "$name: the first configure failed"; cat "$work/$name.log" >&2; return; }
  ninja -C "$tree" "$object" >>"$work/$name.log" 2>&1 || { fail "$name: the object did not build"; return; }
  case $(triple "$tree") in
    aarch64-unknown-windows-msvc*) ;;
    *) fail "$name: the first object is for $(triple "$tree"), not aarch64-unknown-windows-msvc" ;;
  esac

  toolchain aarch64-unknown-windows-gnu
  cmake -S "$source_dir" -B "$tree" >>"$work/$name.log" 2>&1 ||
    { fail "$name: the second configure failed"; return; }
  if [ "$(targets "$tree")" != --target=aarch64-unknown-windows-gnu ]; then
    fail "$name: after the change the compile command has: $(targets "$tree" | tr '\n' ' ')"
  elif ! ninja -C "$tree" "$object" >>"$work/$name.log" 2>&1 ||
    [ "$(triple "$tree")" != aarch64-unknown-windows-gnu ]; then
    fail "$name: the object was not built again for the new target: $(triple "$tree")"
  else
    echo "ok: $name: the tree follows the target change"
  fi
}

case_ fresh-tree
case_ target-in-cached-flags "-DCMAKE_CXX_FLAGS=--target=aarch64-unknown-windows -ffreestanding"

[ "$failures" -eq 0 ] || { echo "$failures cases failed" >&2; exit 1; }
rm -rf "$work"
echo "all cases passed"
