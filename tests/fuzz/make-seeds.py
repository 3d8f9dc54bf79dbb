#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into tests/fuzz/corpus/.

`make-seeds.py disktables` writes that target's seeds alone.

The seeds are the cases of the unit tests and the device paths the
real-firmware tests see, laid out as each fuzz target reads its input (see
the comment at the top of each target). Run it again after changing a
layout; the files it writes are committed.

The device-path seeds named real-* and node-* are also the benchmark's
corpus (tests/bench): the first two bytes are the fuzz target's mode and
pool-fault bytes, the rest one binary path.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def le(value, size):
    return value.to_bytes(size, "little")


def guid(text):
    a, b, c, d, e = text.split("-")
    return (le(int(a, 16), 4) + le(int(b, 16), 2) + le(int(c, 16), 2) +
            bytes.fromhex(d) + bytes.fromhex(e))


def node(kind, sub, payload=b""):
    return bytes([kind, sub]) + le(len(payload) + 4, 2) + payload


END = node(0x7F, 0xFF)
END_INSTANCE = node(0x7F, 0x01)


def path(*nodes):
    return b"".join(nodes) + END


def ucs2(text, nul=True):
    return text.encode("utf-16-le") + (b"\0\0" if nul else b"")


# Device-path nodes.

PCI_ROOT = node(0x02, 0x01, le(0x0A0341D0, 4) + le(0, 4))


def pci(device, function):
    return node(0x01, 0x01, bytes([function, device]))


def sata(port, multiplier=0xFFFF, lun=0):
    return node(0x03, 0x12, le(port, 2) + le(multiplier, 2) + le(lun, 2))


def hd_gpt(number, signature, start, size):
    return node(0x04, 0x01, le(number, 4) + le(start, 8) + le(size, 8) +
                guid(signature) + bytes([0x02, 0x02]))


def hd_mbr(number, signature, start, size):
    return node(0x04, 0x01, le(number, 4) + le(start, 8) + le(size, 8) +
                le(signature, 4) + bytes(12) + bytes([0x01, 0x01]))


def cdrom(entry, start, size):
    return node(0x04, 0x02, le(entry, 4) + le(start, 8) + le(size, 8))


USB = node(0x03, 0x05, bytes([0, 0]))
NVME = node(0x03, 0x17, le(1, 4) + bytes(8))
SIGNATURE = "7E55A1E0-0000-4000-8000-0000000000"

# The paths OVMF hands the real-firmware tests (tests/e2e/golden).
REAL_PATHS = {
    "sata-gpt": path(PCI_ROOT, pci(0x1F, 2), sata(0), hd_gpt(1, SIGNATURE + "11", 0x800, 0x800)),
    "sata-cdrom": path(PCI_ROOT, pci(0x1F, 2), sata(2), cdrom(0, 0x22, 0x200)),
    "usb-mbr": path(PCI_ROOT, pci(0x2, 0), USB, hd_mbr(1, 0x7E55A1E0, 0x800, 0x800)),
    "usb-logical": path(PCI_ROOT, pci(0x2, 0), USB, hd_mbr(3, 0x7E55A1E0, 0x1800, 0x2000),
                        hd_mbr(1, 0, 0x2000, 0x400)),
    "usb-cdrom": path(PCI_ROOT, pci(0x2, 0), USB, cdrom(0, 0x22, 0x200)),
    "nvme-mbr": path(PCI_ROOT, pci(0x3, 0), NVME, hd_mbr(2, 0x7E55A1E0, 0x1000, 0x400)),
    "nvme-logical": path(PCI_ROOT, pci(0x3, 0), NVME, hd_mbr(3, 0x7E55A1E0, 0x1800, 0x2000),
                         hd_mbr(2, 0, 0x2C00, 0x800)),
    "scsi-gpt": path(PCI_ROOT, pci(0x3, 0), node(0x03, 0x02, le(0, 2) + le(0, 2)),
                     hd_gpt(4, SIGNATURE + "14", 0x2000, 0x1000)),
    "scsi-cdrom": path(PCI_ROOT, pci(0x3, 0), node(0x03, 0x02, le(1, 2) + le(0, 2)),
                       cdrom(0, 0x22, 0x200)),
}

VENDOR = guid("2D6447EF-3BC9-41A0-AC19-4D51D01B4CE6")
ADDRESS4 = bytes([192, 168, 0, 1])
ADDRESS6 = bytes.fromhex("fe800000000000000000000000000001")

# One node of each kind the converter's table names, after a PciRoot.
NODES = {
    "pci": pci(0x1F, 2),
    "pccard": node(0x01, 0x02, bytes([1])),
    "memorymapped": node(0x01, 0x03, le(11, 4) + le(0xFED00000, 8) + le(0xFED003FF, 8)),
    "venhw": node(0x01, 0x04, VENDOR + bytes([1, 2, 3])),
    "ctrl": node(0x01, 0x05, le(1, 4)),
    "bmc": node(0x01, 0x06, bytes([1]) + le(0xCA2, 8)),
    "acpi": node(0x02, 0x01, le(0x0A0841D0, 4) + le(1, 4)),
    "acpiex": node(0x02, 0x02, le(0x0A0841D0, 4) + le(0, 4) + le(0x0A0341D0, 4) + b"\0UID0\0\0"),
    "acpiadr": node(0x02, 0x03, le(0x80010100, 4)),
    "ata": node(0x03, 0x01, bytes([0, 1]) + le(0, 2)),
    "scsi": node(0x03, 0x02, le(1, 2) + le(0, 2)),
    "fibre": node(0x03, 0x03, le(0, 4) + le(0x1122334455667788, 8) + le(5, 8)),
    "1394": node(0x03, 0x04, le(0, 4) + le(0x0102030405060708, 8)),
    "usb": node(0x03, 0x05, bytes([1, 0])),
    "i2o": node(0x03, 0x06, le(7, 4)),
    "infiniband": node(0x03, 0x09, le(1, 4) + VENDOR + le(2, 8) + le(3, 8) + le(4, 8)),
    "venmsg": node(0x03, 0x0A, VENDOR + bytes([0xAB])),
    "vt100": node(0x03, 0x0A, guid("DFA66065-B419-11D3-9A2D-0090273FC14D")),
    "mac": node(0x03, 0x0B, bytes.fromhex("525400123456") + bytes(26) + bytes([1])),
    "ipv4": node(0x03, 0x0C, ADDRESS4 + bytes([192, 168, 0, 2]) + le(68, 2) + le(67, 2) +
                 le(17, 2) + bytes([1]) + bytes([192, 168, 0, 254]) + bytes([255, 255, 255, 0])),
    "ipv6": node(0x03, 0x0D, ADDRESS6 + ADDRESS6 + le(546, 2) + le(547, 2) + le(17, 2) +
                 bytes([0, 64]) + bytes(16)),
    "uart": node(0x03, 0x0E, le(0, 4) + le(115200, 8) + bytes([8, 1, 1])),
    "usbclass": node(0x03, 0x0F, le(0x46F4, 2) + le(0x0001, 2) + bytes([8, 6, 0x50])),
    "usbwwid": node(0x03, 0x10, le(0, 2) + le(0x46F4, 2) + le(1, 2) + ucs2("SN1", nul=False)),
    "unit": node(0x03, 0x11, bytes([3])),
    "sata": sata(1, 0, 0),
    "iscsi": node(0x03, 0x13, le(0, 2) + le(0, 2) + bytes(8) + le(1, 2) + b"iqn.2024-01.tessaly:t"),
    "vlan": node(0x03, 0x14, le(100, 2)),
    "fibreex": node(0x03, 0x15, le(0, 4) + bytes(range(1, 9)) + bytes(8)),
    "sasex": node(0x03, 0x16, bytes(range(1, 9)) + bytes(8) + le(0x0001, 2) + le(0, 2)),
    "nvme": NVME,
    "uri": node(0x03, 0x18, b"http://192.168.0.1/boot.efi"),
    "ufs": node(0x03, 0x19, bytes([0, 1])),
    "sd": node(0x03, 0x1A, bytes([0])),
    "bluetooth": node(0x03, 0x1B, bytes.fromhex("0a0b0c0d0e0f")),
    "wifi": node(0x03, 0x1C, b"tessaly".ljust(32, b"\0")),
    "emmc": node(0x03, 0x1D, bytes([0])),
    "bluetoothle": node(0x03, 0x1E, bytes.fromhex("0a0b0c0d0e0f") + bytes([1])),
    "dns": node(0x03, 0x1F, bytes([0]) + bytes([8, 8, 8, 8])),
    "nvdimm": node(0x03, 0x20, VENDOR),
    "restservice": node(0x03, 0x21, bytes([1, 1])),
    "nvmeof": node(0x03, 0x22, bytes([3]) + bytes(range(16)) + b"nqn.2024-01.tessaly\0"),
    "hd-gpt": hd_gpt(1, SIGNATURE + "11", 0x800, 0x800),
    "hd-mbr": hd_mbr(1, 0x7E55A1E0, 0x800, 0x800),
    "cdrom": cdrom(0, 0x22, 0x200),
    "venmedia": node(0x04, 0x03, VENDOR + bytes([9])),
    "filepath": node(0x04, 0x04, ucs2("\\EFI\\BOOT\\BOOTX64.EFI")),
    "mediaprotocol": node(0x04, 0x05, VENDOR),
    "fvfile": node(0x04, 0x06, VENDOR),
    "fv": node(0x04, 0x07, VENDOR),
    "offset": node(0x04, 0x08, le(0, 4) + le(0x1000, 8) + le(0x1FFF, 8)),
    "ramdisk": node(0x04, 0x09, le(0x10000000, 8) + le(0x10FFFFFF, 8) +
                    guid("77AB535A-45FC-624B-5560-F7B281D1F96E") + le(0, 2)),
    "bbs": node(0x05, 0x01, le(2, 2) + le(0, 2) + b"Disk\0"),
}

# Paths that stress the walk over nodes: the unit tests' odd cases.
ODD_PATHS = {
    "end-only": END,
    "two-instances": pci(0, 2) + END_INSTANCE + pci(0, 3) + END,
    "unknown-kinds": path(node(0x01, 0x7F, b"\xDE\xAD"), node(0x33, 0x01, b"\1\2\3"),
                          node(0x04, 0x01, b"\1")),
    "bad-length": pci(0, 2) + bytes([0x03, 0x01, 0x02, 0x00]) + END,
    "long-file": path(node(0x04, 0x04, ucs2("\\" + "n" * 150))),
    "no-end": pci(0, 2) + pci(0, 3),
    # The boot file's path ended by the EFI 1.x end node, 0xFF/0xFF.
    "legacy-end-file": node(0x04, 0x04, ucs2("\\EFI\\BOOT\\BOOTX64.EFI")) + bytes([0xFF, 0xFF, 0x04, 0x00]),
}

# Records.


def record(kind, info=b"", system=0, reserved=bytes(7), revision=0x1000):
    return le(revision, 4) + le(kind, 4) + bytes([system]) + reserved + info.ljust(128, b"\0")


MBR_INFO = bytes([0x80, 0x20, 0x21, 0x00, 0x83, 0xFE, 0xFF, 0xFF]) + le(0x800, 4) + le(0x100000, 4)
GPT_INFO = (guid("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") + guid("9FC4A858-5397-4033-8C61-10DB1B7C5B54")
            + le(0x800, 8) + le(0x147FF, 8) + le(0, 8) + ucs2("Basic data"))
GPT_FULL = GPT_INFO[:48] + le(0x8000000000000001, 8) + ucs2("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ", nul=False)

RECORDS = {
    "mbr": record(1, MBR_INFO),
    "gpt": record(2, GPT_INFO, system=1),
    "gpt-full-name": record(2, GPT_FULL),
    "other": record(0, b"\x00\x5A" + bytes(125) + b"\xC3"),
    "unknown-type": record(3),
    "reserved": record(1, MBR_INFO, reserved=bytes([1, 2, 0xA, 0xFF, 0, 0x10, 0x7F])),
}

# Formats.


def arg_int32(value):
    return bytes([0]) + le(value & 0xFFFFFFFF, 4)


def arg_int64(value):
    return bytes([1]) + le(value, 8)


def arg_guid(data):
    return bytes([3]) + data + bytes([0])


def arg_ucs2(text):
    return bytes([4, len(text)]) + text.encode("utf-16-le")


def arg_ascii(text):
    return bytes([5, len(text)]) + text


def format_seed(fmt, *args, units=128):
    return bytes([units - 1, len(args)]) + b"".join(args) + fmt


NOT_FOUND = (1 << 63) | 14
FORMATS = {
    "count": format_seed(b"Tessaly: HandleCount = 0x%p\n", arg_int64(11)),
    "gpt-guid": format_seed(b"GPT - PartitionTypeGUID:\t %g\n",
                            arg_guid(guid("8CF2F62C-BC9B-4821-808D-EC9EC421A1A0"))),
    "assert-efi-error": format_seed(b"\nASSERT_EFI_ERROR (Status = %r)\n", arg_int64(NOT_FOUND)),
    "assert": format_seed(b"ASSERT [%a] %a(%d): %a\n", arg_ascii(b"Tessaly"),
                          arg_ascii(b"Application/Tessaly/Tessaly.cpp"), arg_int32(42),
                          arg_ascii(b"!EFI_ERROR (Status)"), units=256),
    "cut-in-status": format_seed(b"x" * 120 + b"%r", arg_int64(NOT_FOUND)),
    "cut-in-hex": format_seed(b"x" * 126 + b"%02x", arg_int32(5)),
    "line-ends": format_seed(b"X\n\rY\rZ\r\nW\n"),
    "reserved-byte": format_seed(b"0x%02x ", arg_int32(0xAB)),
    "other-index": format_seed(b"Other - Index:\t %d, Content:\t ", arg_int32(-127)),
    "device-path": format_seed(b"Tessaly: DevicePath is %s\n", arg_ucs2("PciRoot(0x0)/Pci(0x1F,0x2)")),
    "null-string": format_seed(b"%s|%a|%g", bytes([6]), bytes([6]), bytes([6])),
    "unknown-conversions": format_seed(b"%% %-5x %q %0", arg_int32(1)),
    "widths": format_seed(b"%08x|%8x|%016p|%5d|%05d", arg_int32(0xAB), arg_int32(0xAB),
                          arg_int64(0x800), arg_int32(-42), arg_int32(-42)),
    "wrong-kinds": format_seed(b"%x %s %p %r", arg_ascii(b"a"), arg_int32(1), bytes([2]) + le(1, 8),
                               bytes([6])),
    "long": format_seed(b"y" * 200),
}

# Walks.


def handle(path_state, record_state, path_bytes, record_bytes, shift=0):
    flags = path_state | record_state << 2 | shift << 4
    return bytes([flags, len(path_bytes)]) + path_bytes + bytes([len(record_bytes)]) + record_bytes


PRESENT, NULL, ABSENT, FAILS = 2, 1, 0, 3
SATA = REAL_PATHS["sata-gpt"]
WALKS = {
    "mbr-and-gpt": bytes([2, 5, 0, 0]) + handle(PRESENT, PRESENT, REAL_PATHS["usb-mbr"], RECORDS["mbr"])
    + handle(PRESENT, PRESENT, END, RECORDS["gpt"]),
    "mixed": bytes([6, 5, 0, 0]) + handle(ABSENT, PRESENT, b"", RECORDS["mbr"])
    + handle(NULL, PRESENT, b"", RECORDS["gpt"])
    + handle(PRESENT, NULL, SATA, b"")
    + handle(PRESENT, PRESENT, path(node(0x04, 0x04, ucs2("\\" + "n" * 110))), RECORDS["other"], shift=1)
    + handle(PRESENT, ABSENT, SATA, b"")
    + handle(FAILS, FAILS, SATA, RECORDS["unknown-type"]),
    "free-fails": bytes([2, 3, 2, 0]) + handle(PRESENT, PRESENT, SATA, RECORDS["mbr"])
    + handle(PRESENT, PRESENT, SATA, RECORDS["gpt"]),
    "null-record": bytes([1, 5, 0, 2]) + handle(PRESENT, PRESENT, SATA, RECORDS["mbr"]),
    "search-fails": bytes([1, 0, 1, 0]) + handle(PRESENT, PRESENT, SATA, RECORDS["mbr"]),
}


# Disk images for the disk tables target, made by the tools the unit tests
# use, laid out as the target reads them: the image's sectors, then each run
# of sectors the reader may look at (the first 128, the last 64, and for an
# ISO file the descriptors, the catalogue and each boot image's first
# sector) that is not all zero.
DISK_SCRIPT = r"""set -e
source "$1/rig/machine.sh"
cd "$2"
e2e_gpt_disk gpt.img && e2e_mbr_disk mbr.img && e2e_cd cd.iso .
truncate -s 16M g4k.img
printf 'g\nn\n1\n256\n+2M\nt\n1\nn\n2\n768\n+1M\nw\n' | fdisk -b 4096 g4k.img >/dev/null
truncate -s 16M m4k.img
printf 'o\nn\np\n1\n256\n+1M\nn\ne\n2\n768\n\nn\nl\n1024\n+1M\nn\nl\n\n+1M\nw\n' |
  fdisk -b 4096 m4k.img >/dev/null
printf 'EFI PART' | dd of=m4k.img bs=1 seek=4096 conv=notrunc status=none
mkdir -p two && mkfs.vfat --invariant -C two/efiboot.img 256 >/dev/null && head -c 2048 /dev/zero >two/bios.bin
SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet -o two.iso -b bios.bin -no-emul-boot -boot-load-size 4 \
  -eltorito-alt-boot -e efiboot.img -no-emul-boot two >/dev/null 2>&1
if [ -f /usr/lib/memtest86+/memtest86+x64.iso ]; then cp /usr/lib/memtest86+/memtest86+x64.iso memtest.iso; fi
"""


def disk_seed(image):
    sectors = len(image) // 512
    wanted = set(range(min(128, sectors))) | set(range(max(0, sectors - 64), sectors))
    if image[16 * 2048 + 1:16 * 2048 + 6] == b"CD001":
        wanted |= set(range(16 * 4, 18 * 4))
        catalogue = int.from_bytes(image[17 * 2048 + 0x47:17 * 2048 + 0x4B], "little")
        wanted |= set(range(catalogue * 4, catalogue * 4 + 4))
        for entry in range(32, 2048, 32):
            at = catalogue * 2048 + entry
            if image[at] == 0x88:
                wanted.add(int.from_bytes(image[at + 8:at + 12], "little") * 4)
    seed = le(sectors - 1, 4)
    runs = []
    for sector in sorted(wanted):
        if sector < sectors and any(image[sector * 512:sector * 512 + 512]):
            if runs and runs[-1][1] == sector:
                runs[-1][1] = sector + 1
            else:
                runs.append([sector, sector + 1])
    for first, end in runs:
        data = image[first * 512:end * 512]
        seed += le(first, 4) + le(len(data), 2) + data
    return seed


def disk_seeds():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    seeds = {}
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["bash", "-c", DISK_SCRIPT, "make-disks", root, work], check=True)
        for name in sorted(os.listdir(work)):
            if name.endswith((".img", ".iso")):
                with open(os.path.join(work, name), "rb") as image:
                    seeds[name] = disk_seed(image.read())
    return seeds


def write(target, seeds):
    directory = os.path.join(ROOT, target)
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as seed:
            seed.write(data)


def main(only):
    if only == ["disktables"]:
        write("disktables", disk_seeds())
        return
    paths = {}
    for name, data in REAL_PATHS.items():
        paths["real-" + name] = bytes([0, 0]) + data
    for name, data in NODES.items():
        paths["node-" + name] = bytes([0, 0]) + path(PCI_ROOT, data)
    for name, data in ODD_PATHS.items():
        paths["odd-" + name] = bytes([0, 0]) + data
    paths["cut-sata"] = bytes([0x10, 0]) + SATA
    paths["pool-fails"] = bytes([0, 1]) + SATA
    paths["bound"] = bytes([0x80, 0]) + pci(0, 2) * 4
    # The same nodes with the last one ending where the block ends.
    for name, data in NODES.items():
        paths["bound-" + name] = bytes([0xC0, 0]) + path(PCI_ROOT, data)
    write("devicepath", paths)
    write("record", {name: data + bytes([1]) for name, data in RECORDS.items()})
    write("format", FORMATS)
    write("walk", WALKS)
    write("disktables", disk_seeds())


if __name__ == "__main__":
    main(sys.argv[1:])
