#!/usr/bin/env python3
"""Reads a report ZIP with python3's own zipfile, json and datetime and with
`unzip -t`, and prints what a test compares, one fact a line:

  entry <name> method=<n> time=<y-m-d h:m:s> mode=<octal> zip64=<0|1> sha256=<hex>
  unzip <exit code>
  keys <manifest keys, comma separated>
  time <field> <parsed UTC offset in seconds> <text>   (createdUtc, every modifiedUtc)
  raw-omissions <the manifest's text for "omissions" when it is "[]">

Usage: report_zip_oracle.py <zip host path>
"""

import datetime
import hashlib
import json
import struct
import subprocess
import sys
import zipfile


def has_zip64(extra):
    at = 0
    while at + 4 <= len(extra):
        kind, size = struct.unpack_from("<HH", extra, at)
        if kind == 0x0001:
            return 1
        at += 4 + size
    return 0


def local_extra(raw, info):
    header = raw[info.header_offset:info.header_offset + 30]
    name_length, extra_length = struct.unpack_from("<HH", header, 26)
    start = info.header_offset + 30 + name_length
    return raw[start:start + extra_length]


def main(path):
    with open(path, "rb") as f:
        raw = f.read()
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            content = archive.read(info)
            zip64 = has_zip64(info.extra) or has_zip64(local_extra(raw, info))
            y, mo, d, h, mi, s = info.date_time
            print(f"entry {info.filename} method={info.compress_type} time={y}-{mo}-{d} {h}:{mi}:{s} "
                  f"mode={oct(info.external_attr >> 16)} zip64={zip64} sha256={hashlib.sha256(content).hexdigest()}")
        manifest_text = archive.read("report.json").decode("utf-8")
    print("unzip", subprocess.run(["unzip", "-tqq", path], stdout=subprocess.DEVNULL).returncode)
    manifest = json.loads(manifest_text)
    print("keys", ",".join(manifest.keys()))
    if "createdUtc" not in manifest:
        return
    stamps = [("createdUtc", manifest["createdUtc"])] + [("modifiedUtc", f["modifiedUtc"]) for f in manifest["files"]]
    for field, text in stamps:
        parsed = datetime.datetime.fromisoformat(text)
        print("time", field, int(parsed.utcoffset().total_seconds()), text)
    if not manifest["omissions"]:
        print("raw-omissions", '"omissions": []' if '"omissions": []' in manifest_text else "other")


if __name__ == "__main__":
    main(sys.argv[1])
