#!/usr/bin/env python3
"""Peer side of the property-list message tests: frames of a 32-bit little-endian length followed
by a binary property list, read and written with Python's struct and plistlib.

  read-frames FILE    prints one canonical line per frame of FILE ("none" for a frame of length 0)
  write-frames FILE   writes a few framed messages to FILE and prints their canonical lines
"""
import datetime
import os
import plistlib
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plist_interop import canon  # noqa: E402

MESSAGES = [
    {"protodata": b"\x00\x01\xfe\xff", "seq": 7},
    {"clientinfo": {"name": "Zevolan \u00e9\u65e5", "version": 2.5, "caps": [1, 2, 3], "ok": True}},
    None,
    {"when": datetime.datetime(2026, 1, 2, 3, 4, 5), "big": 2 ** 40, "neg": -5, "text": "x" * 300},
]


def read_frames(path):
    data = open(path, "rb").read()
    offset = 0
    while offset < len(data):
        if len(data) - offset < 4:
            sys.exit("cut header at %d" % offset)
        (length,) = struct.unpack_from("<I", data, offset)
        offset += 4
        if len(data) - offset < length:
            sys.exit("cut body at %d" % offset)
        body = data[offset:offset + length]
        offset += length
        if length == 0:
            print("none")
            continue
        if not body.startswith(b"bplist00"):
            sys.exit("body is not a binary property list")
        print(canon(plistlib.loads(body, fmt=plistlib.FMT_BINARY)))


def write_frames(path):
    with open(path, "wb") as out:
        for message in MESSAGES:
            body = b"" if message is None else plistlib.dumps(message, fmt=plistlib.FMT_BINARY)
            out.write(struct.pack("<I", len(body)) + body)
            print("none" if message is None else canon(message))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("read-frames", "write-frames"):
        sys.exit(__doc__)
    (read_frames if sys.argv[1] == "read-frames" else write_frames)(sys.argv[2])


if __name__ == "__main__":
    main()
