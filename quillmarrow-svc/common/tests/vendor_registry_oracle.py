"""Reads the IEEE MA-L, MA-M and MA-S CSV files in the folder given first
and prints their row counts on one line; then, for each further argument (a
6-byte address as 12 hex digits), the vendor that the most specific registry
gives it, or an empty line. A prefix listed twice keeps its first row; names
lose their surrounding blanks."""
import csv
import sys

folder = sys.argv[1]
registries = []  # most specific first: (prefix bits, {prefix: name})
for file, bits in (("oui36.csv", 36), ("mam.csv", 28), ("oui.csv", 24)):
    names = {}
    with open(f"{folder}/{file}", encoding="utf-8", newline="") as source:
        for row in list(csv.reader(source))[1:]:
            names.setdefault(int(row[1], 16), row[2].strip())
    registries.append((bits, names))

print(" ".join(str(len(names)) for _, names in registries))
for text in sys.argv[2:]:
    address = int(text, 16)
    print(next((names[address >> (48 - bits)] for bits, names in registries if address >> (48 - bits) in names), ""))
