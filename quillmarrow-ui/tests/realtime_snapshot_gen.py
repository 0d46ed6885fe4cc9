"""Writes the pages of a realtime snapshot ("QMRT") as the service sends
them, from a JSON spec, for the client's assembly tests. Written from the
format's tables, independently of the client's code.

Usage: realtime_snapshot_gen.py <specs.json> <out prefix>

The specs file holds a list of specs; for the Nth, the file <out prefix>.N
holds each page as a u32 little-endian length and its bytes.

Spec keys (all optional): view (4 connections, 2 apps), zone, token,
driverStart, resetCount, resetTime, snapshotTime; rows (a list of row
objects with the field names of ROW_FIELDS); appRows (that many more
application rows, identity ids 1000 on, each active with 10 bytes
received); pageRows (rows a page, 6241); firstRow (the first page's first
row); pageHeaders ({"<page index>": {header field: value}}).
"""

import json
import struct
import sys

HEADER = struct.Struct("<4sIIIIIIIQQQQQII")
HEADER_FIELDS = ("magic", "version", "headerSize", "rowSize", "rowCount", "totalRows", "firstRow", "view",
                 "token", "driverStart", "resetCount", "resetTime", "snapshotTime", "zone", "reserved")
ROW = struct.Struct("<qqQIIIIIIIIII16s16sQQQQQQQQQ")
ROW_FIELDS = ("identityId", "appId", "rowIdentity", "word24", "flags", "active", "word36", "word40", "direction",
              "protocol", "ipVersion", "localPort", "remotePort", "localAddress", "remoteAddress", "rx", "tx",
              "rxRate", "txRate", "rxRateTime", "txRateTime", "lastRx", "lastTx", "word160")
assert HEADER.size == 80 and ROW.size == 168


def row_bytes(fields):
    values = {name: 0 for name in ROW_FIELDS}
    values.update(localAddress=b"", remoteAddress=b"", ipVersion=4, protocol=6)
    values.update(fields)
    return ROW.pack(*(values[name] for name in ROW_FIELDS))


def write_pages(spec, out_path):
    rows = [row_bytes(fields) for fields in spec.get("rows", [])]
    for index in range(spec.get("appRows", 0)):
        rows.append(row_bytes({"identityId": 1000 + index, "appId": 1000 + index, "rowIdentity": 1,
                               "active": 1, "rx": 10}))
    header = {"magic": b"QMRT", "version": 1, "headerSize": 80, "rowSize": 168, "totalRows": len(rows),
              "view": spec.get("view", 4), "token": spec.get("token", 1), "driverStart": spec.get("driverStart", 5),
              "resetCount": spec.get("resetCount", 0), "resetTime": spec.get("resetTime", 0),
              "snapshotTime": spec.get("snapshotTime", 10 ** 9), "zone": spec.get("zone", 2), "reserved": 0}
    page_rows = spec.get("pageRows", 6241)
    pages = []
    first = spec.get("firstRow", 0)
    while True:
        chunk = rows[first:first + page_rows]
        fields = dict(header, rowCount=len(chunk), firstRow=first)
        fields.update(spec.get("pageHeaders", {}).get(str(len(pages)), {}))
        if isinstance(fields["magic"], str):
            fields["magic"] = fields["magic"].encode()
        pages.append(HEADER.pack(*(fields[name] for name in HEADER_FIELDS)) + b"".join(chunk))
        first += len(chunk)
        if first >= len(rows):
            break
    with open(out_path, "wb") as f:
        for page in pages:
            f.write(struct.pack("<I", len(page)) + page)


def main(specs_path, out_prefix):
    with open(specs_path) as f:
        specs = json.load(f)
    for index, spec in enumerate(specs):
        write_pages(spec, f"{out_prefix}.{index}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
