#!/bin/sh
# The project's one reader of a PE image's headers (PE32 and PE32+):
#   pe-header.sh <image.efi>
# prints one field a line, a name and its value in decimal:
#   file_size N             the file's size in bytes
#   pe_offset N             where the PE signature is (e_lfanew)
#   machine N, machine_at N the COFF machine field and its file offset
#   coff_characteristics N
#   magic N                 of the optional header: 267 PE32, 523 PE32+
#   entry N                 AddressOfEntryPoint
#   image_base N, image_size N
#   checksum N, checksum_at N
#   file_checksum N         the PE checksum of the file as it is, the
#                           checksum field taken as zero
#   subsystem N, dll_characteristics N
#   relocation_rva N, relocation_size N  (data directory 5; 0 when absent)
#   sections N, section_table N  (the count and the table's file offset)
# then one line per section header, in table order:
#   section NAME VIRTUAL_SIZE VIRTUAL_ADDRESS RAW_SIZE RAW_OFFSET CHARACTERISTICS
# A file that is not a PE image, or whose headers run past its end, is
# refused: a message on stderr, exit status 1, nothing on stdout.
#
# It runs wherever a build step or a test needs the header (the size report
# after each link, the ARM machine step, the USB stick, the image checks):
# a POSIX shell, od and awk are all it takes, so an EFI tree needs no host
# tool built first. Bytes are read one at a time (od -tu1) and put together
# little-endian here, so the build machine's byte order does not matter.
set -eu

[ $# -eq 1 ] || { echo "usage: pe-header.sh <image.efi>" >&2; exit 2; }
image=$1
[ -f "$image" ] || { echo "pe-header.sh: $image: no such file" >&2; exit 1; }

fields=$(od -An -v -tu1 "$image" | awk -v image="$image" '
  { for (i = 1; i <= NF; i++) byte[size++] = $i + 0 }

  function refuse(why) {
    printf "pe-header.sh: %s: %s\n", image, why > "/dev/stderr"
    refused = 1
    exit 1
  }
  # The little-endian integer of width bytes at offset.
  function le(offset, width,    value, i) {
    if (offset < 0 || offset + width > size) refuse("the headers run past the end of the file")
    value = 0
    for (i = width - 1; i >= 0; i--) value = value * 256 + byte[offset + i]
    return value
  }

  END {
    if (refused) exit 1
    if (size < 64 || le(0, 2) != 23117) refuse("no MZ header")
    pe = le(60, 4)
    if (le(pe, 4) != 17744) refuse("no PE signature")
    coff = pe + 4
    optional = coff + 20
    magic = le(optional, 2)
    if (magic != 267 && magic != 523) refuse(sprintf("optional header magic 0x%X is neither PE32 nor PE32+", magic))
    plus = magic == 523
    # PE32 has a 4-byte ImageBase after BaseOfData; its data directories
    # lie 16 bytes earlier than those of PE32+.
    directories = optional + (plus ? 112 : 96)
    directory_count = le(directories - 4, 4)
    count = le(coff + 2, 2)
    table = optional + le(coff + 16, 2)
    le(table, count * 40)

    # The checksum: the 16-bit little-endian words, the field as zero,
    # added with end-around carry, plus the size of the file.
    checksum_at = optional + 64
    sum = 0
    for (at = 0; at < size; at += 2) {
      if (at >= checksum_at && at < checksum_at + 4) continue
      sum += byte[at] + (at + 1 < size ? byte[at + 1] * 256 : 0)
      if (sum >= 65536) sum = sum % 65536 + int(sum / 65536)
    }
    while (sum >= 65536) sum = sum % 65536 + int(sum / 65536)

    printf "file_size %d\n", size
    printf "pe_offset %d\n", pe
    printf "machine %d\nmachine_at %d\n", le(coff, 2), coff
    printf "coff_characteristics %d\n", le(coff + 18, 2)
    printf "magic %d\n", magic
    printf "entry %d\n", le(optional + 16, 4)
    printf "image_base %.0f\n", plus ? le(optional + 24, 8) : le(optional + 28, 4)
    printf "image_size %d\n", le(optional + 56, 4)
    printf "checksum %d\nchecksum_at %d\n", le(checksum_at, 4), checksum_at
    printf "file_checksum %d\n", sum + size
    printf "subsystem %d\n", le(optional + 68, 2)
    printf "dll_characteristics %d\n", le(optional + 70, 2)
    printf "relocation_rva %d\n", (directory_count > 5 ? le(directories + 40, 4) : 0)
    printf "relocation_size %d\n", (directory_count > 5 ? le(directories + 44, 4) : 0)
    printf "sections %d\nsection_table %d\n", count, table
    for (index_ = 0; index_ < count; index_++) {
      row = table + index_ * 40
      name = ""
      for (i = 0; i < 8 && byte[row + i] != 0; i++) name = name sprintf("%c", byte[row + i])
      printf "section %s %d %d %d %d %.0f\n", name == "" ? "-" : name, le(row + 8, 4), le(row + 12, 4),
        le(row + 16, 4), le(row + 20, 4), le(row + 36, 4)
    }
  }')
printf '%s\n' "$fields"
