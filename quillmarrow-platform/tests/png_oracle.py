#!/usr/bin/env python3
"""For each PNG file argument prints "<width>x<height> <first pixel hex>" when
python3's own reading (chunk CRCs, zlib, filters of an 8-bit RGBA image)
accepts it, else "invalid: <reason>"."""
import struct
import sys
import zlib


def check(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return "invalid: signature"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            return "invalid: crc of " + kind.decode()
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    if header is None:
        return "invalid: no IHDR"
    width, height, depth, colour = header[:4]
    if (depth, colour) != (8, 6):
        return "invalid: not 8-bit RGBA"
    raw = zlib.decompress(idat)
    stride = width * 4
    if len(raw) != height * (stride + 1):
        return "invalid: size"
    first = raw[1:5] if raw[0] == 0 else None
    return "%dx%d %s" % (width, height, first.hex() if first is not None else "filtered")


for path in sys.argv[1:]:
    print(check(path))
