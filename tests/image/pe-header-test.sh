#!/bin/bash
# Checks cmake/pe-header.sh, the one reader of the images' PE headers:
# - on each built image it gives what llvm-readobj reads (machine, optional
#   header, DllCharacteristics, relocation directory, every section row);
# - it refuses files that are no PE image or whose headers are cut short;
# - CheckImage, which takes its header from it, fails a copy of each image
#   without NX_COMPAT and a copy whose code section is also writable.
#   pe-header-test.sh <source dir> <CheckImage> <llvm-readobj> <arch>:<image.efi>...
set -u

source_dir=$1 check=$2 readobj=$3
shift 3
reader=$source_dir/cmake/pe-header.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# put IMAGE OFFSET BYTES: writes the bytes (octal escapes) at OFFSET.
put() {
  # shellcheck disable=SC2059
  printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# octal_le VALUE WIDTH: VALUE as WIDTH little-endian bytes, octal escapes.
octal_le() {
  local value=$1 count=0 bytes=""
  while [ "$count" -lt "$2" ]; do
    bytes="$bytes\\$(printf '%03o' $((value & 255)))"
    value=$((value >> 8))
    count=$((count + 1))
  done
  printf '%s' "$bytes"
}

field() {
  awk -v name="$2" '$1 == name { print $2 }' "$1"
}

# The fields the reader prints, as llvm-readobj reads them from IMAGE.
readobj_fields() {
  "$readobj" --file-headers --sections "$1" | awk '
    function number(text,    value, i) {
      gsub(/[()]/, "", text)
      if (text !~ /^0x/) return text + 0
      value = 0
      for (i = 3; i <= length(text); i++) value = value * 16 + index("0123456789ABCDEF", toupper(substr(text, i, 1))) - 1
      return value
    }
    /^[A-Za-z]/ { part = "" }
    /^ImageFileHeader/ { part = "file" }
    /^ImageOptionalHeader/ { part = "optional" }
    /^  Section \{/ { part = "section" }
    part == "file" && $1 == "Machine:" { printf "machine %d\n", number($NF) }
    part == "optional" && $1 == "Magic:" { printf "magic %d\n", number($2) }
    part == "optional" && $1 == "AddressOfEntryPoint:" { printf "entry %d\n", number($2) }
    part == "optional" && $1 == "ImageBase:" { printf "image_base %.0f\n", number($2) }
    part == "optional" && $1 == "SizeOfImage:" { printf "image_size %d\n", number($2) }
    part == "optional" && $1 == "Subsystem:" { printf "subsystem %d\n", number($NF) }
    part == "optional" && $1 == "Characteristics" { printf "dll_characteristics %d\n", number($3) }
    part == "optional" && $1 == "BaseRelocationTableRVA:" { printf "relocation_rva %d\n", number($2) }
    part == "optional" && $1 == "BaseRelocationTableSize:" { printf "relocation_size %d\n", number($2) }
    part == "section" && $1 == "Name:" { name = $2 }
    part == "section" && $1 == "VirtualSize:" { virtual = number($2) }
    part == "section" && $1 == "VirtualAddress:" { address = number($2) }
    part == "section" && $1 == "RawDataSize:" { raw = number($2) }
    part == "section" && $1 == "PointerToRawData:" { offset = number($2) }
    part == "section" && $1 == "Characteristics" {
      printf "section %s %d %d %d %d %.0f\n", name, virtual, address, raw, offset, number($3)
    }'
}

for entry in "$@"; do
  arch=${entry%%:*}
  image=${entry#*:}
  if ! sh "$reader" "$image" >"$work/header" 2>"$work/err"; then
    fail "$arch: the reader refused $image:"
    cat "$work/err" >&2
    continue
  fi
  readobj_fields "$image" | sort >"$work/expected"
  grep -E '^(machine|magic|entry|image_base|image_size|subsystem|dll_characteristics|relocation_(rva|size)|section) ' \
    "$work/header" | sort >"$work/actual"
  if ! diff "$work/expected" "$work/actual" >"$work/diff"; then
    fail "$arch: the reader and llvm-readobj disagree on $image (< readobj, > reader):"
    cat "$work/diff" >&2
  elif [ "$(field "$work/header" file_size)" -ne "$(stat -c %s "$image")" ] ||
    [ "$(field "$work/header" sections)" -ne "$(grep -c '^section ' "$work/header")" ]; then
    fail "$arch: the reader's file size or section count is wrong for $image"
  else
    echo "ok: $arch: the reader gives what llvm-readobj reads"
  fi

  optional=$(($(field "$work/header" pe_offset) + 24))
  dll=$(field "$work/header" dll_characteristics)
  # Without NX_COMPAT.
  cp "$image" "$work/no-nx.efi"
  put "$work/no-nx.efi" $((optional + 70)) "$(octal_le $((dll & ~0x100)) 2)"
  # The first section (.text, code) also writable.
  table=$(field "$work/header" section_table)
  flags=$(awk '$1 == "section" { print $7; exit }' "$work/header")
  cp "$image" "$work/wx.efi"
  put "$work/wx.efi" $((table + 36)) "$(octal_le $((flags | 0x80000000)) 4)"
  for broken in "no-nx:NX_COMPAT" "wx:both writable and executable"; do
    copy=$work/${broken%%:*}.efi expect=${broken#*:}
    if "$check" "$copy" "" "$arch" >"$work/out" 2>&1; then
      fail "$arch: a copy of $image that breaks \"$expect\" passes CheckImage"
    elif ! grep -q "FAIL: .*$expect" "$work/out"; then
      fail "$arch: a copy of $image that breaks \"$expect\" failed for another reason:"
      cat "$work/out" >&2
    else
      echo "ok: $arch: CheckImage finds a copy that breaks \"$expect\""
    fi
  done
done

# Files that are no PE image, or whose headers are cut short: refused, with
# nothing on stdout.
first=${1#*:}
pe=$(sh "$reader" "$first" | awk '$1 == "pe_offset" { print $2 }')
table_end=$(sh "$reader" "$first" | awk '$1 == "section_table" { table = $2 } $1 == "sections" { count = $2 }
  END { print table + 40 * count }')
: >"$work/empty.efi"
printf 'not an image, just text long enough to hold a header\n%.0s' {1..4} >"$work/text.efi"
head -c $((pe + 24)) "$first" >"$work/cut-in-optional-header.efi"
head -c $((table_end - 8)) "$first" >"$work/cut-in-section-table.efi"
cp "$first" "$work/lfanew-past-end.efi"
put "$work/lfanew-past-end.efi" 60 '\377\377\000\000'
cp "$first" "$work/no-signature.efi"
put "$work/no-signature.efi" "$pe" 'NE\000\000'
cp "$first" "$work/bad-magic.efi"
put "$work/bad-magic.efi" $((pe + 24)) '\007\001'
for name in empty text cut-in-optional-header cut-in-section-table lfanew-past-end no-signature bad-magic; do
  if sh "$reader" "$work/$name.efi" >"$work/out" 2>"$work/err"; then
    fail "the reader took $name.efi"
  elif [ -s "$work/out" ] || ! grep -q "pe-header.sh: " "$work/err"; then
    fail "the reader refused $name.efi without a message, or printed fields"
  else
    echo "ok: $name.efi is refused: $(cat "$work/err")"
  fi
done

[ "$failures" -eq 0 ] || { echo "$failures cases failed" >&2; exit 1; }
echo "all cases passed"
