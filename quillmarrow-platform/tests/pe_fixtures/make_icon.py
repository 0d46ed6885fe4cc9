#!/usr/bin/env python3
"""Writes an .ico file for the PE fixtures.

Usage: make_icon.py out.ico SIZE:KIND ...   KIND is 32 (BGRA with alpha),
24 (no alpha, AND mask) or png. Every image is a filled disc on a
transparent ground, its colour fixed per size, so tests can check pixels.
"""
import struct
import sys
import zlib


def colour(size):
    return ((size * 7) % 256, (size * 3 + 80) % 256, (200 - size) % 256)  # b, g, r


def inside(x, y, size):
    c = (size - 1) / 2.0
    return (x - c) ** 2 + (y - c) ** 2 <= (size / 2.0 - 0.5) ** 2


def dib(size, bits):
    b, g, r = colour(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    stride = ((size * bits + 31) // 32) * 4
    mask_stride = ((size + 31) // 32) * 4
    rows, mask_rows = [], []
    for y in reversed(range(size)):
        row = bytearray()
        mask = bytearray(mask_stride)
        for x in range(size):
            on = inside(x, y, size)
            if bits == 32:
                row += bytes((b, g, r, 255)) if on else bytes(4)
            else:
                row += bytes((b, g, r)) if on else bytes(3)
            if not on:
                mask[x // 8] |= 0x80 >> (x % 8)
        row += bytes(stride - len(row))
        rows.append(bytes(row))
        mask_rows.append(bytes(mask))
    return header + b"".join(rows) + b"".join(mask_rows)


def png(size):
    b, g, r = colour(size)
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            raw += bytes((r, g, b, 255)) if inside(x, y, size) else bytes(4)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))


def main():
    out, specs = sys.argv[1], sys.argv[2:]
    images = []
    for spec in specs:
        size_text, kind = spec.split(":")
        size = int(size_text)
        data = png(size) if kind == "png" else dib(size, int(kind))
        bits = 32 if kind == "png" else int(kind)
        images.append((size, bits, data))
    offset = 6 + 16 * len(images)
    header = struct.pack("<HHH", 0, 1, len(images))
    entries, blobs = b"", b""
    for size, bits, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
        blobs += data
    with open(out, "wb") as f:
        f.write(header + entries + blobs)


main()
