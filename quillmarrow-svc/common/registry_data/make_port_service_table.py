#!/usr/bin/env python3
"""Writes the port-service table as C++ constant data from the registry TSV.

Usage: make_port_service_table.py REGISTRY.tsv OUTPUT.cc

Entries are sorted by (protocol << 16) | port and point through 16-bit
indexes into one table of text offsets; index 0 is the empty text.
"""
import sys

from c_text import c_literal

PROTOCOLS = {6: "tcp", 17: "udp"}


def read_rows(path):
    rows = []
    with open(path, encoding="utf-8") as registry:
        for number, line in enumerate(registry, 1):
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 4:
                sys.exit(f"{path}:{number}: expected 4 tab-separated fields")
            protocol, port = int(fields[0]), int(fields[1])
            if protocol not in PROTOCOLS or not 0 <= port < 65536:
                sys.exit(f"{path}:{number}: protocol {protocol} port {port} out of range")
            rows.append(((protocol << 16) | port, fields[2], fields[3], PROTOCOLS[protocol]))
    rows.sort()
    for earlier, later in zip(rows, rows[1:]):
        if earlier[0] == later[0]:
            sys.exit(f"{path}: key {later[0]:#x} appears twice")
    return rows


def main():
    source, target = sys.argv[1], sys.argv[2]
    rows = read_rows(source)
    texts = [""]
    index_of = {"": 0}

    def intern(text):
        if text not in index_of:
            index_of[text] = len(texts)
            texts.append(text)
        return index_of[text]

    entries = [(key, intern(name), intern(description), intern(transport))
               for key, name, description, transport in rows]
    if len(texts) > 0xFFFF:
        sys.exit("too many distinct texts for 16-bit indexes")
    offsets, position = [], 0
    for text in texts:
        offsets.append(position)
        position += len(text.encode("utf-8")) + 1

    with open(target, "w", encoding="ascii") as out:
        out.write("// Generated from iana_port_services.tsv by make_port_service_table.py.\n")
        out.write('#include "common/port_service_table.h"\n\nnamespace quill {\n\n')
        out.write(f"const std::size_t kPortServiceEntryCount = {len(entries)};\n\n")
        out.write("const PortServiceEntry kPortServiceEntries[] = {\n")
        for entry in entries:
            out.write("  {%#x, %d, %d, %d},\n" % entry)
        out.write("};\n\nconst std::uint32_t kPortServiceTextOffsets[] = {\n")
        for start in range(0, len(offsets), 12):
            out.write("  " + ", ".join(str(o) for o in offsets[start:start + 12]) + ",\n")
        out.write("};\n\n// Each text ends in its own NUL.\nconst char kPortServiceTexts[] =\n")
        for text in texts:
            out.write("  " + c_literal(text) + "\n")
        out.write(";\n\n}  // namespace quill\n")


if __name__ == "__main__":
    main()
