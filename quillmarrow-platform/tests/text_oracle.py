#!/usr/bin/python3
"""Independent UTF-8 / UTF-16 oracle for the platform's text tests (python3's codecs).

Each argument is "u16:<hex of UTF-16LE>" or "u8:<hex of UTF-8>"; one line is
printed per argument: "<replacing result> <strict result>", each as hex of the
other encoding ("-" for empty), the strict one "invalid" when the input is not
well-formed. Replacing: each lone surrogate, and each maximal invalid UTF-8
subsequence, becomes U+FFFD.
"""
import sys


def hexed(data):
    return data.hex() if data else "-"


def convert(kind, data):
    if kind == "u16":
        source, target = "utf-16-le", "utf-8"
    elif kind == "u8":
        source, target = "utf-8", "utf-16-le"
    else:
        sys.exit("unknown kind " + kind)
    replaced = data.decode(source, errors="replace").encode(target)
    try:
        strict = hexed(data.decode(source, errors="strict").encode(target))
    except UnicodeDecodeError:
        strict = "invalid"
    return "%s %s" % (hexed(replaced), strict)


for arg in sys.argv[1:]:
    kind, _, payload = arg.partition(":")
    print(convert(kind, bytes.fromhex(payload)))
