#!/usr/bin/python3
"""A stand-in for the clipboard helper program: records the frames it reads, its environment and its blocked
signals to $HOME/standin-PID.json, and answers each frame with its command byte. Named *-dies, it exits at once."""
import json
import os
import struct
import sys


def main():
    if os.path.basename(sys.argv[0]).endswith("-dies"):
        return 0
    with open("/proc/self/status") as status:
        blocked = next(line.split()[1] for line in status if line.startswith("SigBlk:"))
    record = {"env": dict(os.environ), "blocked": blocked, "frames": []}
    path = os.path.join(os.environ.get("HOME", "/nonexistent"), "standin-%d.json" % os.getpid())

    def save():
        with open(path + ".tmp", "w") as out:
            json.dump(record, out)
        os.replace(path + ".tmp", path)

    save()
    stdin = sys.stdin.buffer
    while True:
        head = stdin.read(5)
        if len(head) < 5:
            break
        command, length = struct.unpack("<BI", head)
        data = stdin.read(length)
        record["frames"].append({"command": command, "length": length, "head": head.hex(), "data": data.hex()})
        save()
        os.write(1, bytes([command]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
