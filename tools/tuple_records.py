#!/usr/bin/env python3
"""Benchmark input maker: the rows of the CSV files under a folder (sorted paths, read as
Latin-1, each file's delimiter sniffed from its start) as length-prefixed records: a 2-byte little-endian length, then the row's first 12
cells, each a 1-byte length and its bytes (cells longer than 255 bytes are cut).

usage: tuple_records.py CSV_FOLDER OUTPUT"""
import csv
import os
import struct
import sys


def main():
    folder, output = sys.argv[1], sys.argv[2]
    paths = sorted(os.path.join(d, f) for d, _, files in os.walk(folder) for f in files)
    with open(output, "wb") as out:
        for path in paths:
            with open(path, encoding="latin-1", newline="") as f:
                try:
                    dialect = csv.Sniffer().sniff(f.read(4096), delimiters=",;\t|")
                except csv.Error:
                    dialect = csv.excel
                f.seek(0)
                for row in csv.reader(f, dialect):
                    body = b"".join(bytes([len(c[:255].encode("latin-1"))]) + c[:255].encode("latin-1")
                                    for c in row[:12])
                    out.write(struct.pack("<H", len(body)) + body)


if __name__ == "__main__":
    main()
