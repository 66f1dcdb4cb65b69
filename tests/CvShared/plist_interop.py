#!/usr/bin/env python3
"""Peer side of the property-list and JSON interop tests: Python's plistlib and json.

  write-binary DIR COUNT SEED   random trees as DIR/<i>.bin (plistlib, binary) and DIR/<i>.canon
  write-json DIR COUNT SEED     random trees as DIR/<i>.json (json.dumps) and DIR/<i>.canon
  check-binary DIR COUNT        reads DIR/<i>.bin with plistlib, compares with DIR/<i>.canon
  check-json DIR COUNT          reads DIR/<i>.json with json.loads, compares with DIR/<i>.canon
  zvtool-records ZVTOOL COUNT   COUNT records of 50 keys, each value [integer, short string, real,
                                short data], written by plistlib, through zvtool plist convert
                                --to binary (from a file and from a pipe), read back by plistlib

The canonical text describes a tree exactly (types, float bits, UTF-16 units, dictionary entries
sorted), so both sides can compare trees without trusting either writer.
"""
import datetime
import json
import os
import plistlib
import random
import re
import struct
import subprocess
import sys
import tempfile

EPOCH_2001 = datetime.datetime(2001, 1, 1)


def canon(value):
    if value is None:
        return "n"
    if isinstance(value, bool):
        return "b:%d" % value
    if isinstance(value, int):
        return "i:%d" % value
    if isinstance(value, float):
        return "f:" + struct.pack(">d", value).hex()
    if isinstance(value, str):
        return "s:" + value.encode("utf-16-be", "surrogatepass").hex()
    if isinstance(value, bytes):
        return "d:" + value.hex()
    if isinstance(value, datetime.datetime):
        return "t:%.6f" % (value - EPOCH_2001).total_seconds()
    if isinstance(value, list):
        return "[" + ",".join(canon(item) for item in value) + "]"
    if isinstance(value, dict):
        return "{" + ",".join(sorted(canon(k) + "=" + canon(v) for k, v in value.items())) + "}"
    raise TypeError(type(value))


def read_back(value):
    """VALUE as our JSON reader reads it: half a surrogate pair, which has no UTF-8 form, becomes U+FFFD."""
    if isinstance(value, str):
        return re.sub("[\ud800-\udfff]", "\ufffd", value)
    if isinstance(value, list):
        return [read_back(item) for item in value]
    if isinstance(value, dict):
        return {read_back(k): read_back(v) for k, v in value.items()}
    return value


def random_string(rng, for_json):
    alphabet = ["a", "Z", "0", " ", "/", "\\", '"', "\t", "\n", "\x01", "\x7f", "é", "ß", "€", "日", "\U0001F600"]
    if for_json:
        alphabet.append("\ud800")  # a lone surrogate: JSON escapes carry it, plistlib cannot write it
    length = rng.choice([0, 1, 5, 14, 15, 16, 40, 40, 40, 300])
    return "".join(rng.choice(alphabet) for _ in range(length))


def random_int(rng, for_json):
    choices = [0, 1, 9, 10, 255, 256, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63 - 1,
               -1, -255, -2**31, -2**31 - 1, -2**63, rng.randint(-2**40, 2**40)]
    if not for_json:
        choices += [2**63, 2**64 - 1]
    return rng.choice(choices)


# No -0.0: plistlib itself writes 0.0 and -0.0 as one shared object.
def random_float(rng):
    return rng.choice([0.0, 1.0, 1.5, -2.25, 1e-7, 1e300, 5e-324, 0.1, 1 / 3, float(2**53), 123456789.125,
                       float("inf"), rng.uniform(-1e6, 1e6)])


def random_leaf(rng, for_json):
    kind = rng.randrange(7 if for_json else 9)
    if kind == 0:
        return random_string(rng, for_json)
    if kind == 1:
        return random_int(rng, for_json)
    if kind == 2:
        value = random_float(rng)
        return 0.5 if for_json and value == float("inf") else value
    if kind == 3:
        return rng.random() < 0.5
    if kind in (4, 5):
        return None if for_json else random_string(rng, False)
    if kind == 6:
        return rng.choice(["shared", "x", ""])
    if kind == 7:
        return bytes(rng.randrange(256) for _ in range(rng.choice([0, 3, 14, 15, 100])))
    return EPOCH_2001 + datetime.timedelta(seconds=rng.choice([0, 1, -86400, 600000000, 123456789.5]))


def random_tree(rng, depth, for_json):
    if depth >= 4 or rng.random() < 0.4 + 0.15 * depth:
        return random_leaf(rng, for_json)
    count = rng.choice([0, 1, 2, 3, 14, 15, 16])
    if rng.random() < 0.5:
        return [random_tree(rng, depth + 1, for_json) for _ in range(count)]
    return {random_string(rng, for_json): random_tree(rng, depth + 1, for_json) for _ in range(count)}


def paths(directory, index, extension):
    return os.path.join(directory, "%d.%s" % (index, extension)), os.path.join(directory, "%d.canon" % index)


def write(directory, count, seed, for_json):
    rng = random.Random(seed)
    for index in range(count):
        tree = random_tree(rng, 0, for_json)
        if not for_json and not isinstance(tree, (list, dict)):
            tree = [tree]
        data_path, canon_path = paths(directory, index, "json" if for_json else "bin")
        with open(data_path, "wb") as out:
            if for_json:
                out.write(json.dumps(tree).encode("ascii"))
            else:
                out.write(plistlib.dumps(tree, fmt=plistlib.FMT_BINARY, sort_keys=False))
        with open(canon_path, "w") as out:
            out.write(canon(read_back(tree) if for_json else tree))


def check(directory, count, for_json):
    failures = 0
    for index in range(count):
        data_path, canon_path = paths(directory, index, "json" if for_json else "bin")
        with open(data_path, "rb") as source:
            data = source.read()
        tree = json.loads(data.decode("utf-8")) if for_json else plistlib.loads(data, fmt=plistlib.FMT_BINARY)
        with open(canon_path) as source:
            expected = source.read()
        if canon(tree) != expected:
            failures += 1
            print("mismatch in %s:\n  ours:   %s\n  python: %s" % (data_path, expected[:400], canon(tree)[:400]))
    print("checked %d, %d mismatches" % (count, failures))
    return 1 if failures else 0


def zvtool_records(zvtool, count):
    """Records of many small objects, as the settings and server lists hold them, some shared."""
    rng = random.Random(count)
    records = []
    for _ in range(count):
        record = {}
        for k in range(50):
            record["key%d" % k] = [rng.randrange(0, 2 ** 31), "s%06d" % rng.randrange(1000000),
                                   rng.randrange(1000000) / 997.0, rng.randbytes(8)]
        record["shared"] = [0, "", -1.5, b""]
        records.append(record)
    data = plistlib.dumps(records, fmt=plistlib.FMT_BINARY, sort_keys=False)
    with tempfile.TemporaryFile() as source:
        source.write(data)
        source.seek(0)
        from_file = subprocess.run([zvtool, "plist", "convert", "--to", "binary"], stdin=source,
                                   capture_output=True, timeout=60)
    from_pipe = subprocess.run([zvtool, "plist", "convert", "--to", "binary"], input=data,
                               capture_output=True, timeout=60)
    failures = 0
    for name, run in (("file", from_file), ("pipe", from_pipe)):
        if run.returncode != 0 or plistlib.loads(run.stdout, fmt=plistlib.FMT_BINARY) != records:
            failures += 1
            print("%s: exit %d, %d bytes, %s" % (name, run.returncode, len(run.stdout), run.stderr[:200]))
    if from_file.stdout != from_pipe.stdout:
        failures += 1
        print("file and pipe gave different lists")
    print("%d records, %d bytes in, %d out, %d failures" % (count, len(data), len(from_file.stdout), failures))
    return 1 if failures else 0


def main(argv):
    command, directory, count = argv[1], argv[2], int(argv[3])
    if command == "zvtool-records":
        return zvtool_records(directory, count)
    if command == "write-binary":
        write(directory, count, int(argv[4]), False)
    elif command == "write-json":
        write(directory, count, int(argv[4]), True)
    elif command == "check-binary":
        return check(directory, count, False)
    elif command == "check-json":
        return check(directory, count, True)
    else:
        print("unknown command", command)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
