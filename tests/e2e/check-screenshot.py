#!/usr/bin/python3
"""Checks that a browser's screenshot shows a page of partcheck's:

    check-screenshot.py SHOT.png WIDTH HEIGHT

The PNG is decoded here, with zlib alone: its size must be WIDTH x HEIGHT;
it must hold many colours and a good share of pixels that are not white
(an empty or blank page has one or two colours), and the fill colour of a
matching partition (Okabe-Ito's bluish green, #009E73) in a block a bar is
made of. Prints what it found; exits 1 when something is missing.
"""
import struct
import sys
import zlib

MATCHES = (0x00, 0x9E, 0x73)


def fail(message):
    sys.exit("check-screenshot: " + message)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(path):
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("%s is not a PNG file" % path)
    offset, chunks, header = 8, [], None
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        elif kind == b"IEND":
            break
        offset += 12 + length
    if header is None:
        fail("%s has no IHDR chunk" % path)
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        fail("%s: depth %d, colour type %d, interlace %d: not 8-bit RGB or RGBA" % (path, depth, colour, interlace))
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for row in range(height):
        start = row * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for index in range(channels, stride):
                line[index] = (line[index] + line[index - channels]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for index in range(stride):
                left = line[index - channels] if index >= channels else 0
                line[index] = (line[index] + ((left + previous[index]) >> 1)) & 0xFF
        elif kind == 4:
            for index in range(stride):
                left = line[index - channels] if index >= channels else 0
                corner = previous[index - channels] if index >= channels else 0
                line[index] = (line[index] + paeth(left, previous[index], corner)) & 0xFF
        elif kind != 0:
            fail("row %d has filter type %d" % (row, kind))
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def main():
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    found_width, found_height, channels, rows = decode(path)
    if (found_width, found_height) != (width, height):
        fail("%s is %dx%d, not %dx%d" % (path, found_width, found_height, width, height))
    colours, inked, matching = set(), 0, 0
    for line in rows:
        for index in range(0, len(line), channels):
            pixel = line[index:index + 3]
            colours.add(pixel)
            if pixel != b"\xff\xff\xff":
                inked += 1
            if tuple(pixel) == MATCHES:
                matching += 1
    share = inked / float(width * height)
    print("%s: %dx%d, %d colours, %.1f%% not white, %d pixels of the matching colour" %
          (path, width, height, len(colours), 100 * share, matching))
    if len(colours) < 16:
        fail("only %d colours: a blank page" % len(colours))
    if share < 0.02:
        fail("only %.2f%% of the pixels are not white: a blank page" % (100 * share))
    if matching < 1000:
        fail("only %d pixels of #009E73: no bar of matching partitions was drawn" % matching)


if __name__ == "__main__":
    main()
