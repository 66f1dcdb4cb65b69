#!/bin/sh
# Reading a shared folder's file through the device-redirection channel beside dd, one run: a 512 MiB file, in the
# page cache, read by the Python rdpdr server peer (tests/peers/rdpdr_peer.py) through "zvtool rdp rdpdr" in 64 KiB
# IRP_MJ_READ requests, 16 in flight, as fast as the peer goes; and copied with "dd bs=64k" to /dev/null. Prints
# MiB/s of both and the ratio (goal: at least 0.5x dd; the tool's hex pipe and the Python peer may be the bound).
# Usage: bench/rdpdr_read_vs_dd.sh [BUILD] (a release build configured with -DZV_BUILD_BENCHMARKS=ON, default
# build/bench; $ZV_BENCH_MIB sets the file's size). The file lives in a folder of the run below $TMPDIR (or /tmp),
# removed at the end.
set -eu
BUILD=${1:-build/bench}
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$BUILD" "$SOURCE" <<'PYTHON'
import os, resource, shutil, struct, subprocess, sys, tempfile, time

BUILD, SOURCE = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests", "peers"))
import rdpdr_peer as P

TOOL = os.path.join(BUILD, "tests", "zvtool", "zvtool")
SIZE = int(os.environ.get("ZV_BENCH_MIB", "512")) << 20
CHUNK, WINDOW = 64 << 10, 16

scratch = tempfile.mkdtemp(prefix="zv-rdpdr-bench-")
try:
    path = os.path.join(scratch, "big.bin")
    with open(path, "wb") as out:
        block = os.urandom(1 << 20)
        for _ in range(SIZE >> 20):
            out.write(block)
    with open(path, "rb") as warm:  # into the page cache
        while warm.read(1 << 24):
            pass

    start = time.monotonic()
    subprocess.run(["dd", "if=" + path, "of=/dev/null", "bs=64k"], check=True, capture_output=True)
    dd_seconds = time.monotonic() - start

    peer = P.RdpdrPeer([TOOL, "rdp", "rdpdr", "--share", scratch, "--timeout", "600"], timeout=600)
    try:
        disk = peer.handshake()[0].id
        status, fid, _ = peer.create(disk, "\\big.bin", P.FILE_OPEN, 0, P.GENERIC_READ)
        assert status == 0, hex(status)
        start = time.monotonic()
        offsets = list(range(0, SIZE, CHUNK))
        in_flight, got = {}, 0
        while offsets or in_flight:
            while offsets and len(in_flight) < WINDOW:
                offset = offsets.pop(0)
                completion = peer.request(disk, fid, P.IRP_MJ_READ, 0, struct.pack("<IQ", CHUNK, offset) + bytes(20),
                                          wait=False)
                in_flight[completion] = offset
            pdu = peer.receive(lambda p: struct.unpack_from("<HH", p) == (P.CORE, P.DEVICE_IOCOMPLETION))
            completion, status = struct.unpack_from("<II", pdu, 8)
            assert status == 0 and completion in in_flight, (completion, hex(status))
            del in_flight[completion]
            got += struct.unpack_from("<I", pdu, 16)[0]
        channel_seconds = time.monotonic() - start
        peer_cpu = resource.getrusage(resource.RUSAGE_SELF)
        assert got == SIZE, got
        peer.close(disk, fid)
        peer.finish()
        tool_cpu = resource.getrusage(resource.RUSAGE_CHILDREN)
    finally:
        peer.kill()
finally:
    shutil.rmtree(scratch, ignore_errors=True)

mib = SIZE / (1 << 20)
print("file %d MiB, %d KiB reads" % (mib, CHUNK >> 10))
print("dd bs=64k          %9.1f MiB/s" % (mib / dd_seconds))
print("zvtool rdp rdpdr   %9.1f MiB/s  (%.2fx dd)" % (mib / channel_seconds, dd_seconds / channel_seconds))
print("CPU seconds: tool (with dd) %.1f, Python peer %.1f, wall %.1f" % (
    tool_cpu.ru_utime + tool_cpu.ru_stime, peer_cpu.ru_utime + peer_cpu.ru_stime, channel_seconds))
PYTHON
