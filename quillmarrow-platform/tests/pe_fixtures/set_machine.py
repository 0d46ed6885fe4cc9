"""Copies a PE image, changing its COFF machine value (an arm64 stand-in
built from an x64 image: the machine value is all its checks read first)."""
import struct
import sys

source, target, machine = sys.argv[1], sys.argv[2], int(sys.argv[3], 16)
image = bytearray(open(source, "rb").read())
header = struct.unpack_from("<I", image, 60)[0]
assert image[header:header + 4] == b"PE\0\0"
struct.pack_into("<H", image, header + 4, machine)
open(target, "wb").write(image)
