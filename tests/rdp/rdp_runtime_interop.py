"""Drives zvtool's rdp runtime commands against independent references: Python's datetime for FILETIME, fnmatch
for Windows patterns (case folded), struct for the classic pcap file format, and plain arithmetic for the hash
table's growth rule.

Usage: rdp_runtime_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  filetime   100 ns units since 1601 against datetime
  find       the names of a directory listing against fnmatch over the same names
  pcap       our file read by struct; a file written by struct read by us; truncated files fail
  hashtable  the bucket counts at each growth against the ratio and prime rule
  wait       time-outs, signals from a second thread, semaphore counts, a descriptor above 4000
  pool       every item runs, 4 workers or the minimum
  usage      usage errors exit 2
"""
import datetime
import fnmatch
import os
import random
import struct
import sys
import tempfile

import rdp_tool_support
from rdp_tool_support import expect, run

TOOL = sys.argv[1]
TIMEOUT = 60
rdp_tool_support.TOOL = TOOL
rdp_tool_support.TIMEOUT = TIMEOUT
RANDOM = random.Random(89)


def lines(*words, stdin=b""):
    return run(*words, stdin=stdin).stdout.decode().splitlines()


def case_filetime():
    epoch = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)
    for seconds in (0, 1, -1, 1700000000, 4102444800, -11644473600, 253402300799):
        moment = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
        wanted = (moment - epoch) // datetime.timedelta(microseconds=1) * 10
        expect(lines("filetime", str(seconds)) == [str(wanted)], "filetime %d" % seconds)
    expect(lines("filetime", "0") == ["116444736000000000"], "the Unix epoch")


def case_find():
    with tempfile.TemporaryDirectory() as directory:
        names = ["a.txt", "B.TXT", "notes.txt.bak", "abc", "aXc", "ac", "report-2024.pdf", "x.y.z", "README"]
        for name in names:
            open(os.path.join(directory, name), "w").close()
        os.mkdir(os.path.join(directory, "sub.d"))
        names.append("sub.d")
        for pattern in ("*", "*.txt", "a?c", "*.*", "re*", "*2024*", "?", "x.*.z", "*.PDF", "nothing*"):
            wanted = sorted(n for n in names if fnmatch.fnmatchcase(n.lower(), pattern.lower()))
            got = sorted(lines("find", directory, pattern))
            expect(got == wanted, "find %s: %s, wanted %s" % (pattern, got, wanted))
        expect(lines("find", os.path.join(directory, "abc"), "*") == [], "a file is no directory")


def case_pcap():
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "ours.pcap")
        records = [bytes(RANDOM.randrange(256) for _ in range(size)) for size in (1, 5, 0, 300, 4096)]
        records = [r for r in records if r]  # an empty stdin line is an empty record: keep it out of the round trip
        run("pcap", "write", path, stdin=b"".join(r.hex().encode() + b"\n" for r in records))
        data = open(path, "rb").read()
        magic, major, minor, zone, sigfigs, snaplen, network = struct.unpack_from("<IHHiIII", data, 0)
        expect((magic, major, minor, zone, sigfigs, snaplen, network) == (0xA1B2C3D4, 2, 4, 0, 0, 0xFFFFFFFF, 0),
               "file header")
        offset, found = 24, []
        while offset < len(data):
            _, usec, included, original = struct.unpack_from("<IIII", data, offset)
            expect(included == original and usec < 1000000, "record header")
            found.append(data[offset + 16:offset + 16 + included])
            offset += 16 + included
        expect(found == records and len(data) == 24 + 16 * len(records) + sum(map(len, records)), "records")

        # A file made by struct, read by us.
        theirs = os.path.join(directory, "theirs.pcap")
        payloads = [b"\x00\x01\x02", b"hello", b"\xff" * 70]
        with open(theirs, "wb") as out:
            out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
            for index, payload in enumerate(payloads):
                out.write(struct.pack("<IIII", 1700000000 + index, 0, len(payload), len(payload)) + payload)
        expect(lines("pcap", "read", theirs) == ["%d %s" % (len(p), p.hex()) for p in payloads], "read theirs")

        # A record that claims more than the file holds fails; a header cut short ends the listing.
        with open(theirs, "ab") as out:
            out.write(struct.pack("<IIII", 0, 0, 1000000, 1000000) + b"abc")
        run("pcap", "read", theirs, status=1)
        short = os.path.join(directory, "short.pcap")
        with open(short, "wb") as out:
            out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1) + b"\x00" * 16)
        expect(lines("pcap", "read", short) == [], "exactly 16 bytes left")
        run("pcap", "read", os.path.join(directory, "missing.pcap"), status=1)


def wanted_buckets(count):
    buckets, changes = 64, []
    for elements in range(1, count + 1):
        if elements / buckets > 15.0:
            wanted = elements // 3
            wanted = 5 if wanted < 5 else wanted | 1
            while any(wanted % d == 0 for d in range(3, 50, 2) if d < wanted):
                wanted += 2
            if wanted != buckets:
                buckets = wanted
                changes.append("count=%d buckets=%d" % (elements, buckets))
    return changes + ["count=%d buckets=%d" % (count, buckets)]


def case_hashtable():
    for count in (0, 960, 961, 20000):
        expect(lines("hashtable", "--add", str(count)) == wanted_buckets(count), "hashtable %d" % count)
    expect(lines("hashtable", "--add", "961")[0] == "count=961 buckets=331", "64 to 331")


def waits(*words):
    result = []
    for text in lines("wait", *words):
        fields = dict(item.split("=") for item in text.split())
        result.append((int(fields["result"]), int(fields["elapsed-ms"])))
    return result


def case_wait():
    (first, elapsed), (second, _) = waits("event", "--timeout-ms", "150")
    expect(first == 258 and second == 258 and 150 <= elapsed < 5000, "time-out: %d %d" % (first, elapsed))
    expect([r for r, _ in waits("event", "--timeout-ms", "0")] == [258, 258], "a zero time-out polls")
    expect([r for r, _ in waits("event", "--timeout-ms", "20000", "--signal-after-ms", "50")] == [0, 0],
           "a manual-reset event stays signalled")
    (first, elapsed), (second, _) = waits("event", "--timeout-ms", "300", "--signal-after-ms", "20", "--auto-reset")
    expect(first == 0 and second == 258, "an auto-reset event is taken by one wait: %d %d" % (first, second))
    expect([r for r, _ in waits("semaphore", "--count", "1", "--timeout-ms", "50")] == [0, 258], "count 1")
    expect([r for r, _ in waits("semaphore", "--count", "2", "--timeout-ms", "0")] == [0, 0], "count 2")
    expect([r for r, _ in waits("event", "--timeout-ms", "20000", "--signal-after-ms", "30",
                                "--open-descriptors", "4100")] == [0, 0], "a descriptor above 4000")


def case_pool():
    ran = dict(item.split("=") for item in lines("pool", "--items", "10", "--work-us", "1000")[0].split())
    expect(ran["ran"] == "10" and ran["workers"] == "4", "pool of 10: %s" % ran)
    ran = dict(item.split("=") for item in lines("pool", "--items", "1000", "--work-us", "0", "--minimum", "6")[0]
               .split())
    expect(ran["ran"] == "1000" and ran["workers"] == "6", "pool with minimum 6: %s" % ran)
    expect(lines("pool", "--items", "0")[0].startswith("ran=0 workers=4"), "nothing submitted")


def case_usage():
    for words in (("wait",), ("wait", "mutex"), ("wait", "event", "--timeout-ms", "x"), ("pool", "--items", "-1"),
                  ("hashtable", "--add", "many"), ("pcap", "send", "f"), ("filetime",), ("filetime", "-11644473601"),
                  ("find", "/tmp")):
        run(*words, status=2)
    run("pcap", "write", "/nonexistent-dir/x.pcap", stdin=b"00\n", status=1)


CASES = {name[5:]: function for name, function in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    expect(len(sys.argv) == 3 and sys.argv[2] in CASES, "usage: rdp_runtime_interop.py ZVTOOL CASE")
    CASES[sys.argv[2]]()
