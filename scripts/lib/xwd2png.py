#!/usr/bin/env python3
"""Converts an X window dump (xwd, 24- or 32-bit TrueColor) to a PNG, whole or
a rectangle of it (--crop X,Y,WIDTH,HEIGHT), with dumps of other windows laid
over it at their screen positions first (--overlay X,Y,DUMP.xwd, repeatable):
Wine's pop-up windows (an open drop-down list) have a visual of their own that
a dump of the screen shows black."""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    if version != 7:
        sys.exit(f"{path}: not an X11 window dump (version {version})")
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if bits_per_pixel not in (24, 32):
        sys.exit(f"{path}: {bits_per_pixel} bits per pixel is not supported")
    start = header_size + ncolors * 12
    step = bits_per_pixel // 8
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * step]
        row = bytearray()
        for x in range(0, len(line), step):
            px = int.from_bytes(line[x:x + step], "little" if byte_order == 0 else "big")
            row += bytes(((px & m) >> s) & 0xFF for m, s in zip(masks, shifts))
        rows.append(bytes(row))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def crop(width, height, rows, x, y, w, h):
    x, y = max(0, x), max(0, y)
    w, h = min(w, width - x), min(h, height - y)
    if w <= 0 or h <= 0:
        sys.exit("xwd2png.py: the rectangle lies outside the dump")
    return w, h, [row[x * 3:(x + w) * 3] for row in rows[y:y + h]]


def overlay(width, height, rows, x, y, picture):
    w, h, top = picture
    rows = [bytearray(r) for r in rows]
    for j in range(h):
        if 0 <= y + j < height:
            left, right = max(0, x), min(width, x + w)
            if left < right:
                rows[y + j][left * 3:right * 3] = top[j][(left - x) * 3:(right - x) * 3]
    return width, height, [bytes(r) for r in rows]


if __name__ == "__main__":
    args = sys.argv[1:]
    box, tops = None, []
    while len(args) > 2 and args[0] in ("--crop", "--overlay"):
        if args[0] == "--crop":
            box = [int(v) for v in args[1].split(",")]
        else:
            x, y, dump = args[1].split(",", 2)
            tops.append((int(x), int(y), dump))
        args = args[2:]
    if len(args) != 2 or (box is not None and len(box) != 4):
        sys.exit("usage: xwd2png.py [--overlay X,Y,DUMP.xwd ...] [--crop X,Y,WIDTH,HEIGHT] DUMP.xwd OUT.png")
    picture = read_xwd(args[0])
    for x, y, dump in tops:
        picture = overlay(*picture, x, y, read_xwd(dump))
    if box:
        picture = crop(*picture, *box)
    write_png(args[1], *picture)
