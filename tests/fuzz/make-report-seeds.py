#!/usr/bin/env python3
"""Writes the report fuzz target's seeds into tests/fuzz/corpus/report/.

Each seed is a real disk of the end-to-end tests (its non-zero sectors, up
to 64 of them) and a real report of the sample machine in one of its forms,
laid out as tests/fuzz/ReportFuzz.cpp reads its input:

    make-report-seeds.py E2E_DIR

E2E_DIR is a host tree's build/host/tests/e2e after make test: its
shell/x64 run holds the sample disks, the shell's report.txt (UCS-2),
report-ascii.txt (>a) and the serial log, and golden/sample.txt is the
decoded run's transcript. Run it again after changing the layout; the
files it writes are committed.
"""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "report")
GOLDEN = os.path.join(HERE, "..", "e2e", "golden", "sample.txt")


def le(value, size):
    return value.to_bytes(size, "little")


def sectors(path, limit=64):
    """The image's size in 512-byte blocks and its first non-zero sectors."""
    found = []
    with open(path, "rb") as image:
        data = image.read()
    for lba in range(len(data) // 512):
        sector = data[lba * 512:(lba + 1) * 512]
        if sector.strip(b"\0"):
            found.append((lba, sector))
        if len(found) == limit:
            break
    # The backup GPT header, the disk's last block, counts most after LBA 1.
    last = len(data) // 512 - 1
    tail = data[last * 512:]
    if tail.strip(b"\0") and all(lba != last for lba, _ in found):
        found[-1] = (last, tail)
    return len(data) // 512, found


def seed(mode, image, report):
    blocks, chunks = sectors(image)
    body = bytes([mode]) + le(blocks, 4) + bytes([len(chunks)])
    for lba, sector in chunks:
        body += le(lba, 4) + sector
    return body + report


def main():
    e2e = sys.argv[1]
    run = os.path.join(e2e, "shell", "x64")
    reports = [
        (0, open(GOLDEN, "rb").read()),
        (1, open(os.path.join(run, "files", "report.txt"), "rb").read()),
        (1, open(os.path.join(run, "files", "report-ascii.txt"), "rb").read()),
        (1, open(os.path.join(run, "serial.log"), "rb").read()),
    ]
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for image in ("gpt.img", "mbr.img", "cd.iso"):
        for mode, report in reports:
            data = seed(mode, os.path.join(run, image), report)
            with open(os.path.join(OUT, hashlib.sha1(data).hexdigest()), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
