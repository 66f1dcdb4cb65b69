"""Drives zvtool's virtual-connection and Wake-on-LAN commands against peers written here from the
frame table and the magic-packet layout, independent of the C++ code.

Usage: vmux_interop.py ZVTOOL CASE. CASE "server" speaks frames to zvtool net vmux-server, "client"
answers zvtool net vmux-client, "wol" re-runs itself inside a network namespace of its own
(unshare -n) and compares zvtool net wol with Debian's wakeonlan on 127.0.0.1 and ::1 port 9.
Exits 0 when the case holds.
"""
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading

TOOL = sys.argv[1]
TIMEOUT = 60
CONNECT, ACCEPT, REJECT, DATA, DISCONNECT, ERROR = range(6)


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def frame(kind, ident, payload=b""):
    return struct.pack("<BHH", kind, ident, len(payload)) + payload


class Carrier:
    """One end of the carrier: writes frames, reads them back whole."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(TIMEOUT)
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def exactly(self, count, allow_end=False):
        while len(self.pending) < count:
            chunk = self.sock.recv(65536)
            if not chunk and allow_end and not self.pending:
                return None
            expect(chunk, "carrier ended after %d of %d bytes" % (len(self.pending), count))
            self.pending += chunk
        data, self.pending = self.pending[:count], self.pending[count:]
        return data

    def frame(self, allow_end=False):
        """The next frame, or None when the carrier ended between frames and that is allowed."""
        header = self.exactly(5, allow_end)
        if header is None:
            return None
        kind, ident, length = struct.unpack("<BHH", header)
        return kind, ident, self.exactly(length)

    def quiet(self, seconds=0.3):
        self.sock.settimeout(seconds)
        try:
            return not self.pending and not self.sock.recv(1, socket.MSG_PEEK)
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(TIMEOUT)


def start_tool(*arguments):
    process = subprocess.Popen([TOOL, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    line = process.stdout.readline().decode()
    expect(line.startswith("listening "), "no listening line: %r" % line)
    return process, int(line.strip().rsplit(":", 1)[1])


def case_server():
    process, port = start_tool("net", "vmux-server", "127.0.0.1:0", "--listen-port", "7", "--backlog", "1",
                               "--accept-delay", "1", "--echo")
    carrier = Carrier(socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT))
    # Stray frames: data for an unknown id draws an error frame, a port nobody listens on a reject.
    carrier.send(frame(DATA, 9, b"abc"))
    expect(carrier.frame() == (ERROR, 9, b""), "no error frame for a stray id")
    carrier.send(frame(CONNECT, 33, struct.pack("<H", 99)))
    expect(carrier.frame() == (REJECT, 33, b""), "no reject for an unknown port")
    # Backlog 1, accepting only after a second: the first request waits, the second is refused
    # at once and the carrier lives on.
    carrier.send(frame(CONNECT, 1, struct.pack("<H", 7)) + frame(CONNECT, 2, struct.pack("<H", 7)))
    expect(carrier.frame() == (REJECT, 2, b""), "the request over the backlog is not refused")
    expect(carrier.frame() == (ACCEPT, 1, b""), "the waiting request is not accepted")
    # A type this side does not know, with a payload: skipped whole.
    carrier.send(frame(9, 1, frame(DATA, 1, b"x")))
    carrier.send(frame(CONNECT, 34, struct.pack("<H", 99)))
    expect(carrier.frame() == (REJECT, 34, b""), "out of step after an unknown frame type")
    payload = os.urandom(300000)
    sender = threading.Thread(target=lambda: [carrier.send(frame(DATA, 1, payload[i:i + 65535]))
                                              for i in range(0, len(payload), 65535)])
    sender.start()
    echoed = b""
    while len(echoed) < len(payload):
        kind, ident, data = carrier.frame()
        expect(kind == DATA and ident == 1 and 0 < len(data) <= 65531, "bad echo frame %d %d %d" %
               (kind, ident, len(data)))
        echoed += data
    sender.join()
    expect(echoed == payload, "echo differs")
    carrier.send(frame(DISCONNECT, 1))
    carrier.send(frame(DISCONNECT, 1))  # a second one is ignored
    expect(carrier.quiet(), "something came after the disconnect")
    # An error frame fails the server's side; the carrier's end ends the tool.
    carrier.send(frame(ERROR, 0))
    carrier.sock.close()
    out, err = process.communicate(timeout=TIMEOUT)
    lines = out.decode().splitlines()
    expect(process.returncode == 0, "server exit %d: %s" % (process.returncode, err.decode()))
    expect(lines == ["accepted id=1", "closed id=1 bytes=300000"], "server lines %r" % lines)


def serve_client(listener, answer, results):
    """Answers every connect request of one vmux-client carrier: accept and echo, or reject."""
    connection, _ = listener.accept()
    carrier = Carrier(connection)
    frames = []
    try:
        while True:
            received = carrier.frame(allow_end=True)
            if received is None:
                break
            kind, ident, data = received
            frames.append((kind, ident, len(data), data[:2]))
            if kind == CONNECT:
                carrier.send(frame(answer, ident))
            elif kind == DATA:
                # Echo in frames of another size than the ones received.
                for i in range(0, len(data), 1000):
                    carrier.send(frame(DATA, ident, data[i:i + 1000]))
    finally:
        results.append(frames)


def run_client(answer, stdin, *extra):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    results = []
    server = threading.Thread(target=serve_client, args=(listener, answer, results), daemon=True)
    server.start()
    done = subprocess.run([TOOL, "net", "vmux-client", "127.0.0.1:%d" % listener.getsockname()[1], *extra],
                          input=stdin, capture_output=True, timeout=TIMEOUT)
    server.join(TIMEOUT)
    listener.close()
    return done, results[0] if results else []


def case_client():
    data = os.urandom(200000)
    done, frames = run_client(ACCEPT, data, "--port", str(0x1234))
    expect(done.returncode == 0 and done.stdout == data, "echo through one connection: %d %s" %
           (done.returncode, done.stderr.decode()))
    expect(frames[0] == (CONNECT, 1, 2, b"\x34\x12"), "first connect frame %r" % (frames[0],))
    sizes = [length for kind, _, length, _ in frames if kind == DATA]
    expect(sum(sizes) == len(data) and max(sizes) == 65531 and sizes[0] == 65531, "data frames %r" % sizes)
    expect(frames[-1][:3] == (DISCONNECT, 1, 0), "no disconnect at the end: %r" % (frames[-1],))
    digest = hashlib.sha256(data).hexdigest()
    expect("conn 1 id=1 bytes=200000 sha256=%s" % digest in done.stderr.decode(), done.stderr.decode())

    done, frames = run_client(ACCEPT, data, "--port", "5", "--conns", "4")
    lines = [line for line in done.stderr.decode().splitlines() if line.startswith("conn ")]
    expect(done.returncode == 0 and done.stdout == data, "four connections: %s" % done.stderr.decode())
    expect(len(lines) == 4 and all(line.startswith("conn %d id=" % (i + 1)) and line.endswith(
        " bytes=200000 sha256=" + digest) for i, line in enumerate(lines)), "%r" % lines)
    expect(sorted(int(line.split()[2][3:]) for line in lines) == [1, 2, 3, 4], "ids %r" % lines)
    expect(sorted(ident for kind, ident, _, _ in frames if kind == CONNECT) == [1, 2, 3, 4], "ids %r" % frames)

    done, frames = run_client(REJECT, b"", "--port", "6")
    expect(done.returncode == 1 and done.stderr.decode().strip().endswith("zvtool: error -104"),
           "refused port: %d %s" % (done.returncode, done.stderr.decode()))


def case_wol():
    if os.environ.get("ZV_NET_NAMESPACE") != "1":
        if shutil.which("wakeonlan") is None:
            print("SKIP: no wakeonlan")
            return
        environment = dict(os.environ, ZV_NET_NAMESPACE="1")
        try:
            done = subprocess.run(["unshare", "-n", sys.executable, *sys.argv], env=environment, timeout=300)
        except FileNotFoundError:
            print("SKIP: no unshare")
            return
        sys.exit(done.returncode)
    # From here on this process lives in a network namespace of its own: nothing leaves the machine.
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    mac = "00:11:22:aa:bb:cc"
    expected = b"\xff" * 6 + bytes.fromhex(mac.replace(":", "")) * 16
    done = subprocess.run([TOOL, "net", "wol", mac, "--print"], capture_output=True, timeout=TIMEOUT)
    expect(done.stdout.decode().strip() == expected.hex(), "--print: %r" % done.stdout)
    done = subprocess.run([TOOL, "net", "wol", "1:2:3:4:5:6:7:8", "--print"], capture_output=True, timeout=TIMEOUT)
    expect(len(bytes.fromhex(done.stdout.decode().strip())) == 6 + 128, "8-byte MAC: %r" % done.stdout)
    for bad in (["zz:11"], ["00:11", "host.example"], ["00::11"]):
        done = subprocess.run([TOOL, "net", "wol", *bad], capture_output=True, timeout=TIMEOUT)
        expect(done.returncode == 2, "usage error for %r: %d" % (bad, done.returncode))

    for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        listener = socket.socket(family, socket.SOCK_DGRAM)
        listener.bind((address, 9))
        listener.settimeout(TIMEOUT)
        if family == socket.AF_INET:
            done = subprocess.run(["wakeonlan", "-i", address, "-p", "9", mac], capture_output=True, timeout=TIMEOUT)
            expect(done.returncode == 0, "wakeonlan: %s" % done.stderr.decode())
            reference, _ = listener.recvfrom(2048)
            expect(reference == expected, "wakeonlan sent %r" % reference.hex())
        done = subprocess.run([TOOL, "net", "wol", mac, address], capture_output=True, timeout=TIMEOUT)
        expect(done.returncode == 0 and done.stdout.decode().strip() == "result 0",
               "wol %s: %d %r %s" % (address, done.returncode, done.stdout, done.stderr.decode()))
        received = [listener.recvfrom(2048)[0] for _ in range(10)]
        expect(all(packet == expected for packet in received), "wol %s payloads differ" % address)
        listener.close()


CASES = {"server": case_server, "client": case_client, "wol": case_wol}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
