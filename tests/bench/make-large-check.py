#!/usr/bin/env python3
"""Writes the largest check partcheck is measured on: a GPT disk whose 4 MiB
entry array is all in use (32,768 entries, each partition 8 blocks) and
Tessaly's report of it, one handle per entry, as the UCS-2 file the shell's
">" writes, with whole paths:

    make-large-check.py DIR [--distinct]

writes DIR/large.img (sparse, 136 MiB) and DIR/report.txt. With
--distinct, every handle's path goes through a device of its own (the
device pairing's worst case). Then time it (docs/size-and-speed.md, "Speed"):

    /usr/bin/time -v build/partcheck/partcheck DIR/report.txt DIR/large.img
"""
import os
import sys
import zlib

ENTRIES = 32768
BLOCKS_EACH = 8
ARRAY_BLOCKS = ENTRIES * 128 // 512
TYPE = "0FC63DAF-8483-4772-8E79-3D69D8477DE4"


def le(value, size):
    return value.to_bytes(size, "little")


def guid_bytes(text):
    a, b, c, d, e = text.split("-")
    return le(int(a, 16), 4) + le(int(b, 16), 2) + le(int(c, 16), 2) + bytes.fromhex(d) + bytes.fromhex(e)


def unique(index):
    return "7E55A1E0-0000-4000-8000-%012X" % (index + 1)


def header(my_lba, other_lba, first, last, entries_lba, array_crc):
    fields = (b"EFI PART" + le(0x10000, 4) + le(92, 4) + le(0, 4) + le(0, 4) + le(my_lba, 8) + le(other_lba, 8) +
              le(first, 8) + le(last, 8) + guid_bytes("7E55A1E0-0000-4000-8000-0000000000AA") + le(entries_lba, 8) +
              le(ENTRIES, 4) + le(128, 4) + le(array_crc, 4))
    crc = zlib.crc32(fields)
    fields = fields[:16] + le(crc, 4) + fields[20:]
    return fields + bytes(512 - len(fields))


def main():
    out = sys.argv[1]
    distinct = "--distinct" in sys.argv[2:]
    os.makedirs(out, exist_ok=True)
    first = 2 + ARRAY_BLOCKS
    last = first + ENTRIES * BLOCKS_EACH - 1
    total = last + 1 + ARRAY_BLOCKS + 1
    array = bytearray()
    for index in range(ENTRIES):
        start = first + index * BLOCKS_EACH
        name = ("p%d" % index).encode("utf-16-le")
        array += (guid_bytes(TYPE) + guid_bytes(unique(index)) + le(start, 8) + le(start + BLOCKS_EACH - 1, 8) +
                  le(0, 8) + name + bytes(72 - len(name)))
    crc = zlib.crc32(array)
    pmbr = bytearray(512)
    pmbr[446:462] = bytes([0, 0, 2, 0, 0xEE, 0xFF, 0xFF, 0xFF]) + le(1, 4) + le(min(total - 1, 0xFFFFFFFF), 4)
    pmbr[510:512] = b"\x55\xAA"
    with open(os.path.join(out, "large.img"), "wb") as disk:
        disk.truncate(total * 512)
        disk.write(pmbr)
        disk.write(header(1, total - 1, first, last, 2, crc))
        disk.write(array)
        disk.seek((last + 1) * 512)
        disk.write(array)
        disk.write(header(total - 1, 1, first, last, last + 1, crc))

    lines = ["Tessaly: HandleCount = 0x%X" % ENTRIES]
    for index in range(ENTRIES):
        start = first + index * BLOCKS_EACH
        device = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x%X)" % (index if distinct else 0)
        lines += ["Tessaly: HandleIndex = 0x%X" % index,
                  "Tessaly: DevicePath is %s/HD(%d,GPT,%s,0x%X,0x%X)" % (device, index + 1, unique(index), start,
                                                                       BLOCKS_EACH),
                  "\tRevision\t is 0x1000", "\tType\t is 0x2", "\tSystem\t is 0x0",
                  "\tReserved bytes: " + "0x00 " * 7,
                  "GPT - PartitionTypeGUID:\t " + TYPE, "GPT - UniquePartitionGUID:\t " + unique(index),
                  "GPT - StartingLBA:\t 0x%X" % start, "GPT - EndingLBA:\t 0x%X" % (start + BLOCKS_EACH - 1),
                  "GPT - Attributes:\t 0x0", "GPT - PartitionName:\t p%d" % index]
    with open(os.path.join(out, "report.txt"), "wb") as report:
        report.write(b"\xFF\xFE" + ("\r\n".join(lines) + "\r\n").encode("utf-16-le"))


if __name__ == "__main__":
    main()
