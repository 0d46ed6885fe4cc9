#!/usr/bin/env python3
"""Writes the hardware-address vendor tables as C++ constant data from the
IEEE registries' CSV files (Debian's ieee-data).

Usage: make_vendor_table.py MA-L.csv MA-M.csv MA-S.csv OUTPUT.cc

Each table is sorted by prefix; an entry is (prefix << 20) | offset, the
offset of the vendor's NUL-terminated name in one shared pool. Names are the
CSV's "Organization Name" field with surrounding blanks dropped. A prefix
that a registry lists twice keeps its first row.
"""
import csv
import sys

OFFSET_BITS = 20
# (C++ name, registry column value, hex digits of the assignment)
REGISTRIES = [
    ("kVendorLargeBlocks", "MA-L", 6),
    ("kVendorMediumBlocks", "MA-M", 7),
    ("kVendorSmallBlocks", "MA-S", 9),
]


def read_registry(path, registry, digits):
    prefixes = {}
    with open(path, encoding="utf-8", newline="") as source:
        rows = csv.reader(source)
        header = next(rows, None)
        if header is None or header[:3] != ["Registry", "Assignment", "Organization Name"]:
            sys.exit(f"{path}: not an IEEE registry CSV (header {header!r})")
        for number, row in enumerate(rows, 2):
            if len(row) < 3 or row[0] != registry:
                sys.exit(f"{path}: row {number}: expected a {registry} row, got {row[:2]!r}")
            assignment = row[1]
            if len(assignment) != digits or any(c not in "0123456789abcdefABCDEF" for c in assignment):
                sys.exit(f"{path}: row {number}: assignment {assignment!r} is not {digits} hex digits")
            prefixes.setdefault(int(assignment, 16), row[2].strip())
    if not prefixes:
        sys.exit(f"{path}: no {registry} rows")
    return sorted(prefixes.items())


def c_literal(text):
    # Octal escapes stop after three digits, so no following character is swallowed.
    out = []
    for byte in text.encode("utf-8") + b"\0":
        if 32 <= byte < 127 and chr(byte) not in '"\\?':
            out.append(chr(byte))
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    tables = [(name, read_registry(path, registry, digits))
              for (name, registry, digits), path in zip(REGISTRIES, sys.argv[1:4])]
    names, offset_of, size = [], {}, 0
    for _, rows in tables:
        for _, name in rows:
            if name not in offset_of:
                offset_of[name] = size
                names.append(name)
                size += len(name.encode("utf-8")) + 1
    if size > 1 << OFFSET_BITS:
        sys.exit(f"the name pool holds {size} bytes; offsets have {OFFSET_BITS} bits")

    with open(sys.argv[4], "w", encoding="ascii") as out:
        out.write("// Generated from the IEEE MA-L, MA-M and MA-S registries by make_vendor_table.py.\n")
        out.write('#include "common/vendor_registry_table.h"\n\nnamespace quill {\n\n')
        for name, rows in tables:
            out.write(f"const std::size_t {name}Count = {len(rows)};\n")
            out.write(f"const std::uint64_t {name}[] = {{\n")
            for prefix, vendor in rows:
                out.write("  %#xull,\n" % ((prefix << OFFSET_BITS) | offset_of[vendor]))
            out.write("};\n\n")
        out.write(f"const std::size_t kVendorNamesSize = {size};\n\n")
        out.write("// Each name ends in its own NUL.\nconst char kVendorNames[] =\n")
        for name in names:
            out.write("  " + c_literal(name) + "\n")
        out.write(";\n\n}  // namespace quill\n")


if __name__ == "__main__":
    main()
