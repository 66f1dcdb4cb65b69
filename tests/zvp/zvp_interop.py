"""Drives zvtool's packet-layer and recording commands against a model of the packet layer and the
recording file written here from their tables, independent of the C++ code.

Usage: zvp_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  listen-legacy, listen-1.3  the model sends control messages, channel data and transport packets to
                             zvtool zvp listen and answers its timing reports
  send-legacy, send-1.3      zvtool zvp send writes to the model, which parses every packet
  rec-check, rec-synth       recordings made by the model are played by zvtool, and the other way round
  rec-play                   pacing, a pause and the end of a played recording
  limits                     oversized lengths end the listener with an error instead of a wait
"""
import hashlib
import os
import plistlib
import random
import socket
import struct
import subprocess
import sys
import tempfile
import time

TOOL = sys.argv[1]
TIMEOUT = 60
MARKER = b"unframed-marker-0123456789"


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def varint(value):
    value = (value << 1) ^ (value >> 63)
    value &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def read_varint(data, offset):
    """(value, next offset), or None when the bytes end inside the varint."""
    shift = 0
    raw = 0
    while True:
        if offset >= len(data):
            return None
        byte = data[offset]
        offset += 1
        raw |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            break
    return (raw >> 1) ^ -(raw & 1), offset


def packet(kind, channel, payload, stamp=0):
    head = bytes([kind]) + varint(channel)
    if kind & 0x80:
        head += varint(stamp)
    return head + varint(len(payload)) + payload


def parse_packets(data):
    """Every complete packet: (type, channel, stamp, payload); the rest that is incomplete."""
    packets = []
    offset = 0
    while offset < len(data):
        start = offset
        kind = data[offset]
        got = read_varint(data, offset + 1)
        if got is None:
            break
        channel, offset = got
        stamp = 0
        if kind & 0x80:
            got = read_varint(data, offset)
            if got is None:
                offset = start
                break
            stamp, offset = got
        got = read_varint(data, offset)
        if got is None or got[1] + got[0] > len(data):
            offset = start
            break
        length, offset = got
        packets.append((kind, channel, stamp, data[offset:offset + length]))
        offset += length
    return packets, data[offset:]


def frame(kind, body, framing):
    if framing == "legacy":
        return struct.pack("<HH", kind, len(body)) + body
    inner = varint(kind) + body
    return varint(len(inner)) + inner


def cut_controls(data, framing):
    messages = []
    while True:
        if framing == "legacy":
            if len(data) < 4:
                break
            kind, length = struct.unpack("<HH", data[:4])
            if len(data) < 4 + length:
                break
            messages.append((kind, data[4:4 + length]))
            data = data[4 + length:]
        else:
            got = read_varint(data, 0)
            if got is None or got[1] + got[0] > len(data):
                break
            length, offset = got
            kind, body_at = read_varint(data, offset)
            messages.append((kind, data[body_at:offset + length]))
            data = data[offset + length:]
    return messages, data


def start_listener(*arguments):
    process = subprocess.Popen([TOOL, "zvp", "listen", "127.0.0.1:0", *arguments], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    line = process.stdout.readline().decode()
    expect(line.startswith("listening "), "no listening line: %r" % line)
    return process, int(line.strip().rsplit(":", 1)[1])


def finish(process):
    try:
        out, err = process.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        expect(False, "zvtool did not end: %r" % err[-2000:])
    return process.returncode, out.decode(), err.decode()


def sha(data):
    return hashlib.sha256(data).hexdigest()


def case_listen(framing):
    rng = random.Random(7)
    options = ["--channels", "2,5"] + (["--framing", "1.3"] if framing == "1.3" else [])
    process, port = start_listener(*options)
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    controls = frame(60, b"\x00\x00\x00\x00" + varint(1234), framing) + frame(62, b"", framing) \
        + frame(101, varint(-7) + varint(2) + b"no", framing)
    # One and a half control messages per packet.
    pieces = [controls[:7], controls[7:]]
    data2 = bytes(rng.getrandbits(8) for _ in range(100000))
    data5 = bytes(rng.getrandbits(8) for _ in range(3000))
    stream = packet(0, 0, pieces[0])
    for offset in range(0, len(data2), 65536):
        stream += packet(0, 2, data2[offset:offset + 65536])
    stream += packet(0, 0, pieces[1]) + packet(0, 5, data5) + packet(0, 9, b"nobody")
    dictionary = plistlib.dumps({"name": "peer", "n": 3}, fmt=plistlib.FMT_BINARY)
    stream += packet(3, 0, varint(-5)) + packet(5, 0, varint(9) + varint(len(dictionary)) + dictionary) \
        + packet(5, 0, varint(10) + varint(0)) + packet(6, 0, varint(66)) + packet(7, 0, varint(4) + b"\x02") \
        + packet(8, 0, b"") + packet(9, 0, b"\x01" + varint(5) + b"hello") + packet(9, 0, b"\x00") \
        + packet(10, 0, b"\x01\x00" + varint(12)) + packet(10, 0, b"\x00\x01") + packet(11, 0, b"") \
        + packet(12, 0, plistlib.dumps({"os": "model"}, fmt=plistlib.FMT_BINARY)) + packet(13, 0, varint(1) + varint(2)) \
        + packet(77, 0, b"ignored") + packet(1, 0, varint(100000))
    # Cut at odd places so that packets span reads.
    for offset in range(0, len(stream), 1001):
        sock.sendall(stream[offset:offset + 1001])
    # The ack request asks for a timing report every 0.1 s; two must come back.
    received = b""
    sock.settimeout(TIMEOUT)
    reports = []
    while len(reports) < 2:
        chunk = sock.recv(65536)
        expect(chunk, "listener closed before its timing reports")
        received += chunk
        packets, _ = parse_packets(received)
        reports = [p for p in packets if p[0] == 2]
    counted = struct.unpack("<III", reports[-1][3])[0]
    expect(counted == len(data2) + len(data5) + len(b"nobody") + len(controls),
           "timing report counts %d bytes" % counted)
    sock.shutdown(socket.SHUT_WR)
    code, out, err = finish(process)
    sock.close()
    expect(code == 0, "listen exited %d: %s" % (code, err[-2000:]))
    lines = out.splitlines()
    expected = [
        "control 60 " + (b"\x00\x00\x00\x00" + varint(1234)).hex(),
        "control 62 -",
        "control 101 " + (varint(-7) + varint(2) + b"no").hex(),
        "t3 -5",
        't5 9 {"n":3,"name":"peer"}',
        "t5 10 -",
        "t6 66",
        "t7 4 2",
        "t8",
        "t9 1 hello",
        "t9 0 -",
        "t10 1 0 12",
        "t10 0 1 0",
        "curtain",
        'peerinfo {"os":"model"}',
        "t13 1 2",
        "channel 2 bytes=%d sha256=%s" % (len(data2), sha(data2)),
        "channel 5 bytes=%d sha256=%s" % (len(data5), sha(data5)),
        "end",
    ]
    normalised = [normalise_json(line) for line in lines]
    expect(normalised == [normalise_json(line) for line in expected],
           "listen printed\n%s\nexpected\n%s" % ("\n".join(lines), "\n".join(expected)))


def normalise_json(line):
    """JSON objects compared by content, whatever the key order and spacing."""
    import json
    head, _, rest = line.partition("{")
    if not rest:
        return line
    return head + json.dumps(json.loads("{" + rest), sort_keys=True)


def case_send(framing):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(TIMEOUT)
    port = server.getsockname()[1]
    script = "\n".join([
        "control 11 65",
        "prio 1 1",
        "prio 2 9",
        "random 1 200000",
        "random 2 150000",
        "write 3 " + b"abc".hex(),
        "write 3 -",
        "unframed 4 " + MARKER.hex(),
        "transport 3 " + varint(42).hex(),
        "timing 4294967301 7 9",
        "drain",
        "write 3 " + b"def".hex(),
        "control 62 -",
    ]) + "\n"
    arguments = [TOOL, "zvp", "send", "127.0.0.1:%d" % port] + (["--framing", "1.3"] if framing == "1.3" else [])
    process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    conn, _ = server.accept()
    conn.settimeout(TIMEOUT)
    process.stdin.write(script.encode())
    process.stdin.close()
    process.stdin = None
    received = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            break
        received += chunk
    code, out, err = finish(process)
    expect(code == 0, "send exited %d: %s" % (code, err[-2000:]))
    # The unframed bytes sit between packets: find and remove them first.
    raw_at = received.find(MARKER)
    expect(raw_at >= 0, "no unframed bytes")
    before, rest = parse_packets(received[:raw_at])
    expect(rest == b"", "unframed bytes inside a packet")
    after, rest = parse_packets(received[raw_at + len(MARKER):])
    expect(rest == b"", "bytes left after the last packet: %r" % rest[:20])
    packets = before + after
    channels = {}
    order = []
    control = b""
    transports = []
    for kind, channel, _, payload in packets:
        if kind == 0:
            expect(len(payload) <= 65536, "data packet of %d bytes" % len(payload))
            if channel == 0:
                control += payload
            else:
                channels[channel] = channels.get(channel, b"") + payload
                order.append(channel)
        else:
            transports.append((kind, payload))
    messages, rest = cut_controls(control, framing)
    expect(rest == b"", "half a control message left")
    expect(messages == [(11, b"e"), (62, b"")], "control messages %r" % messages)
    expect((3, varint(42)) in transports, "no transport 3 in %r" % transports)
    expect((2, struct.pack("<III", 7, 9, 5)) in transports, "no timing report in %r" % transports)
    expect(channels.get(3) == b"abcdef", "channel 3 got %r" % channels.get(3))
    lines = out.splitlines()
    expect(len(lines) == 4, "wrote lines %r" % lines)
    for line in lines:
        _, channel, count, digest = line.split()
        channel = int(channel)
        data = channels.get(channel, b"")
        expect(count == "bytes=%d" % len(data) and digest == "sha256=" + sha(data), "%s against %d bytes" % (line, len(data)))
    expect([int(line.split()[1]) for line in lines] == [1, 2, 3, 4], "channel order %r" % lines)


def write_recording(path, records, version=b"ZVP001.003.000\0", trailer=None):
    body = version
    for record in records:
        body += record
    if trailer is None:
        trailer = varint(2) + plistlib.dumps({"duration": 2500, "machineuid": "m"}, fmt=plistlib.FMT_BINARY)
    body += trailer + struct.pack("<I", len(trailer))
    with open(path, "wb") as handle:
        handle.write(body)


def message(payload):
    return varint(len(payload)) + payload


def sample_records(gap):
    return [
        packet(0x81, 0, varint(1) + varint(5) + b"SOUND", 0),
        packet(0x80, 1, message(b"first"), 0),
        packet(0x80, 2, message(b"no handler"), 0),
        packet(0x80, 1, message(b"second"), gap),
        packet(0x83, 0, b"", gap),
        packet(0x82, 0, varint(1), gap),
        packet(0x80, 1, message(b"after close"), gap),
        packet(0x84, 0, b"", 2 * gap),
    ]


def run(arguments, stdin=b""):
    process = subprocess.run([TOOL, *arguments], input=stdin, capture_output=True, timeout=TIMEOUT)
    return process.returncode, process.stdout.decode(), process.stderr.decode()


def case_rec_check(directory):
    path = os.path.join(directory, "model.zvr")
    write_recording(path, sample_records(3000000))
    started = time.monotonic()
    code, out, err = run(["zvp", "rec", "check", path])
    expect(code == 0, "check exited %d: %s" % (code, err[-2000:]))
    expect(time.monotonic() - started < 30, "check played at the recorded pace")
    lines = [normalise_json(line) for line in out.splitlines()]
    expected = [
        "version 1.3.0",
        normalise_json('info {"duration":2500,"machineuid":"m"}'),
        "open 1 SOUND",
        "data 1 %d %s" % (len(message(b"first")), sha(message(b"first"))),
        "data 1 %d %s" % (len(message(b"second")), sha(message(b"second"))),
        "reconnect",
        "close 1",
        "end",
    ]
    expect(lines == expected, "check printed\n%s" % out)
    # Files that are no recordings.
    for name, data in [("short", b"ZVP001.003.000\0\0\0\0"),
                       ("long trailer", b"ZVP001.003.000\0" + packet(0x84, 0, b"") + struct.pack("<I", 9))]:
        bad = os.path.join(directory, "bad.zvr")
        with open(bad, "wb") as handle:
            handle.write(data)
        code, out, err = run(["zvp", "rec", "check", bad])
        expect(code == 1 and err.strip().endswith("zvtool: error -10143"), "%s: %d %s" % (name, code, err[-300:]))


def case_rec_synth(directory):
    path = os.path.join(directory, "tool.zvr")
    script = "\n".join([
        "open 1 VIDEO", "data 1 " + b"frame".hex(), "pause", "reconnect", "data 1 -", "resume", "head",
        "close 1", 'finish {"machineuid":"abc"}',
    ]) + "\n"
    code, out, err = run(["zvp", "rec", "synth", path, "--version", "2.1.3"], script.encode())
    expect(code == 0, "synth exited %d: %s" % (code, err[-2000:]))
    with open(path, "rb") as handle:
        data = handle.read()
    expect(data[:15] == b"ZVP002.001.003\0", "head %r" % data[:15])
    length = struct.unpack("<I", data[-4:])[0]
    trailer = data[-4 - length:-4]
    expect(trailer[:1] == varint(2), "trailer starts with %r" % trailer[:1])
    dictionary = plistlib.loads(trailer[1:])
    expect(dictionary.get("machineuid") == "abc" and isinstance(dictionary.get("duration"), int),
           "trailer %r" % dictionary)
    records, rest = parse_packets(data[15:-4 - length])
    expect(rest == b"", "bytes between the records and the trailer")
    kinds = [r[0] for r in records]
    expect(kinds == [0x81, 0x80, 0x83, 0x80, 0x82, 0x84], "record types %r" % kinds)
    expect(records[0][3] == varint(1) + varint(5) + b"VIDEO", "open record %r" % records[0][3])
    expect(records[1][3] == message(b"frame") and records[3][3] == message(b""), "data records")
    stamps = [r[2] for r in records]
    expect(stamps == sorted(stamps), "timestamps go back: %r" % stamps)
    expect(records[2][2] == records[3][2], "records while paused differ: %r" % stamps)
    # The default version, and a trailer even without finish.
    path2 = os.path.join(directory, "tool2.zvr")
    code, _, err = run(["zvp", "rec", "synth", path2], b"data 3 00\n")
    expect(code == 0, "synth exited %d: %s" % (code, err))
    code, out, err = run(["zvp", "rec", "check", path2])
    expect(code == 0 and out.splitlines()[0] == "version 1.4.0" and out.splitlines()[-1] == "end",
           "check of synth output: %s %s" % (out, err))


def timed(lines):
    events = []
    for line in lines:
        stamp, _, what = line.partition(" ")
        events.append((float(stamp), what))
    return events


def case_rec_play(directory):
    path = os.path.join(directory, "paced.zvr")
    write_recording(path, sample_records(1000000))
    code, out, err = run(["zvp", "rec", "play", path, "--speed", "2/1"])
    expect(code == 0, "play exited %d: %s" % (code, err[-2000:]))
    lines = out.splitlines()
    expect(lines[-1] == "after-end paused=1", "after end: %r" % lines[-1])
    events = timed(lines[2:-1])
    names = [e[1] for e in events]
    expect(names[-1] == "end" and names[0] == "open 1 SOUND", "events %r" % names)
    first = events[1][0]
    second = events[2][0]
    expect(second - first >= 0.45, "at 2/1 records 1 s apart came %.3f s apart" % (second - first))
    # A pause of 1.5 s at 0.2 s holds the second record back by as much.
    code, out, err = run(["zvp", "rec", "play", path, "--pause-at", "0.2", "--pause-for", "1.5"])
    expect(code == 0, "play exited %d: %s" % (code, err[-2000:]))
    events = timed(out.splitlines()[2:-1])
    expect(events[2][0] - events[1][0] >= 2.2, "the pause did not hold playback: %r" % events)


def case_limits():
    for name, data in [("data", bytes([0]) + varint(3) + varint(65537)),
                       ("transport", bytes([5]) + varint(0) + varint((1 << 20) + 1)),
                       ("long varint", bytes([0]) + b"\x80" * 11)]:
        process, port = start_listener("--channels", "3")
        sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        sock.sendall(data)
        # The connection stays open: the listener must refuse without waiting for the payload.
        code, out, err = finish(process)
        sock.close()
        expect(code == 1 and err.strip().endswith("zvtool: error -1"), "%s: %d %s" % (name, code, err[-300:]))


def main():
    case = sys.argv[2]
    with tempfile.TemporaryDirectory() as directory:
        if case.startswith("listen-"):
            case_listen(case[len("listen-"):])
        elif case.startswith("send-"):
            case_send(case[len("send-"):])
        elif case == "rec-check":
            case_rec_check(directory)
        elif case == "rec-synth":
            case_rec_synth(directory)
        elif case == "rec-play":
            case_rec_play(directory)
        elif case == "limits":
            case_limits()
        else:
            expect(False, "unknown case " + case)
    print("OK", case)


if __name__ == "__main__":
    main()
