"""Independent readers and writers of the clipboard's byte forms, for the zvtool clip tests.

  scrap-write        JSON {"groups": [[{"type", "data" hex, "tags": [[class, tag], ...]}, ...], ...]} on stdin:
                     Apple ScrapData (32-bit big-endian counts and lengths) on stdout
  scrap-read         ScrapData on stdin: JSON {"types": [{"type", "data" hex, "tags"}]} of every flavor in order
  dib-read           a DIB on stdin: JSON {"header": [size, width, height, planes, bits, six zeros...],
                     "rows": hex of the pixel rows top first, as R G B A}
  plist-json         a binary property list on stdin: its JSON form (data as hex, dates as ISO 8601)
  cfhtml PATH        the HTML document on stdin wrapped as a Windows HTML clipboard block, CRLF line ends
"""
import datetime
import json
import plistlib
import struct
import sys


def read_string(data, at):
    (length,) = struct.unpack_from(">I", data, at)
    at += 4
    return data[at:at + length], at + length


def scrap_write(spec):
    out = bytearray()
    for group in spec["groups"]:
        out += struct.pack(">I", len(group))
        for flavor in group:
            kind = flavor["type"].encode()
            out += struct.pack(">I", len(kind)) + kind + struct.pack(">I", 0)
            tags = flavor.get("tags") or []
            out += struct.pack(">I", len(tags))
            for tag_class, tag in tags:
                for text in (tag_class.encode(), tag.encode()):
                    out += struct.pack(">I", len(text)) + text
            data = bytes.fromhex(flavor.get("data") or "")
            out += struct.pack(">I", len(data)) + data
    return bytes(out)


def scrap_read(data):
    (count,) = struct.unpack_from(">I", data, 0)
    at = 4
    types = []
    for _ in range(count):
        kind, at = read_string(data, at)
        (_reserved, tag_count) = struct.unpack_from(">II", data, at)
        at += 8
        tags = []
        for _ in range(tag_count):
            tag_class, at = read_string(data, at)
            tag, at = read_string(data, at)
            tags.append([tag_class.decode(), tag.decode()])
        payload, at = read_string(data, at)
        types.append({"type": kind.decode(), "data": payload.hex(), "tags": tags})
    if at != len(data):
        raise SystemExit("trailing bytes")
    return {"types": types}


def dib_read(data):
    header = list(struct.unpack_from("<IiiHHIIiiII", data, 0))
    width, height = header[1], header[2]
    rows = []
    for y in range(height - 1, -1, -1):
        row = data[40 + y * width * 4:40 + (y + 1) * width * 4]
        rows.append(b"".join(bytes((p[2], p[1], p[0], p[3])) for p in
                             (row[i:i + 4] for i in range(0, len(row), 4))))
    if len(data) != 40 + width * height * 4:
        raise SystemExit("wrong length")
    return {"header": header, "rows": b"".join(rows).hex()}


def jsonable(value):
    if isinstance(value, dict):
        return {k: jsonable(v) for k, v in value.items()}
    if isinstance(value, list):
        return [jsonable(v) for v in value]
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    return value


def cfhtml(document):
    header = ("Version:0.9\r\nStartHTML:{:010d}\r\nEndHTML:{:010d}\r\n"
              "StartFragment:{:010d}\r\nEndFragment:{:010d}\r\n")
    size = len(header.format(0, 0, 0, 0))
    start = size
    end = start + len(document)
    fragment = document.find(b"<!--StartFragment-->")
    fragment_end = document.find(b"<!--EndFragment-->")
    return header.format(start, end, start + fragment, start + fragment_end).encode() + document


def main():
    command = sys.argv[1]
    data = sys.stdin.buffer.read()
    if command == "scrap-write":
        sys.stdout.buffer.write(scrap_write(json.loads(data)))
    elif command == "scrap-read":
        print(json.dumps(scrap_read(data)))
    elif command == "dib-read":
        print(json.dumps(dib_read(data)))
    elif command == "plist-json":
        print(json.dumps(jsonable(plistlib.loads(data, fmt=plistlib.FMT_BINARY))))
    elif command == "cfhtml":
        with open(sys.argv[2], "wb") as out:
            out.write(cfhtml(data))
    else:
        raise SystemExit("unknown command")


main()
