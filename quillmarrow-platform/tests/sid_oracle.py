#!/usr/bin/python3
"""Independent SID oracle for the platform tests.

Each argument is "text:<hex of UTF-8>" or "service:<hex of UTF-8>"; one line
is printed per argument:
  text:    "<hex of the binary SID> <canonical text>", or "invalid"
  service: "<SID text> <hex of the binary SID>" of "NT SERVICE\\<name>"
"""
import hashlib
import re
import struct
import sys

TEXT = re.compile(r"[Ss]-([0-9]+)-(0[xX][0-9A-Fa-f]+|[0-9]+)((?:-[0-9]+)*)")


def encode(authority, subs):
    return bytes([1, len(subs)]) + authority.to_bytes(6, "big") + b"".join(struct.pack("<I", s) for s in subs)


def canonical(authority, subs):
    auth = str(authority) if authority < 2**32 else "0x%012X" % authority
    return "-".join(["S", "1", auth] + [str(s) for s in subs])


def parse(text):
    m = TEXT.fullmatch(text)
    if not m or int(m.group(1)) != 1:
        return None
    auth_text = m.group(2)
    if auth_text[:2].lower() == "0x":
        authority = int(auth_text[2:], 16)
        if authority >= 2**48:
            return None
    else:
        authority = int(auth_text)
        if authority >= 2**32:
            return None
    subs = [int(s) for s in m.group(3).split("-")[1:]]
    if len(subs) > 15 or any(s >= 2**32 for s in subs):
        return None
    return authority, subs


def service_sid(name):
    # ASCII names only: str.upper() agrees with the platform's simple mapping there.
    digest = hashlib.sha1(name.upper().encode("utf-16-le")).digest()
    subs = [80] + list(struct.unpack("<5I", digest))
    return canonical(5, subs), encode(5, subs).hex()


for arg in sys.argv[1:]:
    kind, _, payload = arg.partition(":")
    value = bytes.fromhex(payload).decode("utf-8")
    if kind == "text":
        parsed = parse(value)
        print("invalid" if parsed is None else "%s %s" % (encode(*parsed).hex(), canonical(*parsed)))
    elif kind == "service":
        print("%s %s" % service_sid(value))
    else:
        sys.exit("unknown kind " + kind)
