#!/usr/bin/env python3
"""Reads a zip archive back with Python's own reader.

  zip_check.py dump ARCHIVE               the entries as JSON: name, utf8 flag, method, data in hex
  zip_check.py compare ARCHIVE EXPECTED   the entries must be EXPECTED's, in order ({"name", "data_hex"})

Exits 1 when the archive does not read, a CRC is wrong or the entries differ."""
import json
import sys
import zipfile


def entries(path):
    with zipfile.ZipFile(path) as archive:
        bad = archive.testzip()
        if bad is not None:
            sys.exit(f"{path}: bad CRC in {bad}")
        return [{"name": info.filename,
                 "utf8": bool(info.flag_bits & 0x800),
                 "method": info.compress_type,
                 "data_hex": archive.read(info).hex()} for info in archive.infolist()]


def main():
    mode, path = sys.argv[1], sys.argv[2]
    found = entries(path)
    if mode == "dump":
        json.dump(found, sys.stdout, ensure_ascii=False)
        return
    with open(sys.argv[3], encoding="utf-8") as f:
        expected = json.load(f)
    problems = []
    if [e["name"] for e in found] != [e["name"] for e in expected]:
        problems.append(f"names {[e['name'] for e in found]} != {[e['name'] for e in expected]}")
    for got, want in zip(found, expected):
        if not got["utf8"]:
            problems.append(f"{got['name']}: name not flagged UTF-8")
        if got["data_hex"] != want["data_hex"]:
            problems.append(f"{got['name']}: content differs")
    if problems:
        sys.exit("\n".join(problems))
    print(f"{path}: {len(found)} entries read back")


if __name__ == "__main__":
    main()
