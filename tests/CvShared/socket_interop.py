"""Drives the zvtool socket commands against peers from Python's standard library on loopback.

Usage: socket_interop.py ZVTOOL CASE. Exits 0 when the case holds; prints what differed otherwise.
"""
import hashlib
import os
import socket
import subprocess
import sys
import tempfile
import threading

TOOL = sys.argv[1]
TIMEOUT = 20


def run(*arguments, stdin=b""):
    done = subprocess.run([TOOL, *arguments], input=stdin, capture_output=True, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def start(*arguments):
    return subprocess.Popen([TOOL, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(process):
    out, err = process.communicate(timeout=TIMEOUT)
    return process.returncode, out.decode(), err.decode()


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def last_line(text):
    lines = text.strip().splitlines()
    return lines[-1] if lines else ""


def v6text(host):
    """The system's IPv6 text: four digits per group, the earliest longest zero run (not at the end) compressed."""
    groups = socket.inet_pton(socket.AF_INET6, host)
    words = [groups[i] << 8 | groups[i + 1] for i in range(0, 16, 2)]
    if not any(words):
        return "::"
    best, best_length, run_start = -1, 0, -1
    for i, word in enumerate(words):
        if word == 0:
            run_start = i if run_start < 0 else run_start
            continue
        if run_start >= 0 and i - run_start > best_length:
            best, best_length = run_start, i - run_start
        run_start = -1
    text = ["%04x" % w for w in words]
    if best < 0:
        return ":".join(text)
    return ":".join(text[:best]) + ":" + "".join(":" + t for t in text[best + best_length:])


def endpoint_text(address):
    host, port = address[0], address[1]
    return ("%s:%d" % (v6text(host), port)) if ":" in host else ("%s:%d" % (host, port))


def tool_endpoint(address):
    host, port = address[0], address[1]
    return ("[%s]:%d" % (host, port)) if ":" in host else ("%s:%d" % (host, port))


def serve_once(family, host, handler):
    """A listener on port 0 that runs handler(connection) for one client in a thread."""
    server = socket.socket(family, socket.SOCK_STREAM)
    server.bind((host, 0))
    server.listen(1)
    server.settimeout(TIMEOUT)

    def body():
        try:
            connection, _ = server.accept()
        except OSError:
            return
        with connection:
            handler(connection)

    thread = threading.Thread(target=body, daemon=True)
    thread.start()
    return server, thread


def case_addr():
    code, out, _ = run("net", "addr", "127.0.0.1", "127.0.0.2", "::ffff:10.0.0.1", "fd00::5", "0.0.0.0", "example.com")
    expect(code == 0, "exit %d" % code)
    expected = [
        "family=1 text=127.0.0.1 loopback=1 private=0 any=0 mapped=-",
        "family=1 text=127.0.0.2 loopback=0 private=0 any=0 mapped=-",
        "family=2 text=%s loopback=0 private=0 any=0 mapped=10.0.0.1" % v6text("::ffff:10.0.0.1"),
        "family=2 text=%s loopback=0 private=1 any=0 mapped=-" % v6text("fd00::5"),
        "family=1 text=0.0.0.0 loopback=0 private=0 any=1 mapped=-",
        "none",
    ]
    expect(out.splitlines() == expected, "got %r" % out)
    code, out, _ = run("net", "compare", "10.0.0.1:80", "10.0.0.1:81")
    expect(out.strip() == "-1 10.0.0.1:80 10.0.0.1:81", out)
    code, out, _ = run("net", "compare", "[::1]:5", "1.2.3.4:9")
    expect(out.strip() == "1 ::0001:5 1.2.3.4:9", out)
    code, _, _ = run("net", "compare", "localhost:80", "1.2.3.4:9")
    expect(code == 2, "a host name is a usage error, exit %d" % code)


def answer_and_close(connection):
    request = b""
    while not request.endswith(b"\n"):
        chunk = connection.recv(100)
        if not chunk:
            break
        request += chunk
    connection.sendall(b"echo:" + request)


def case_connect():
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        for mode in ([], ["--async"]):
            server, thread = serve_once(family, host, answer_and_close)
            target = server.getsockname()
            code, out, err = run("net", "socket-connect", tool_endpoint(target), "--send-hex", "68690a", *mode)
            thread.join(TIMEOUT)
            server.close()
            expect(code == 0, "exit %d: %s" % (code, err))
            expect(out == "echo:hi\n", "got %r" % out)
            expect("peer=%s" % endpoint_text(target) in err, err)
    directory = tempfile.mkdtemp()
    path = os.path.join(directory, "peer.sock")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    thread = threading.Thread(target=lambda: answer_and_close(server.accept()[0]), daemon=True)
    thread.start()
    code, out, err = run("net", "socket-connect", "unix:" + path, "--send-hex", "780a")
    thread.join(TIMEOUT)
    expect(code == 0 and out == "echo:x\n", "unix: %d %r %s" % (code, out, err))
    expect("peer=%s" % path in err, err)


def case_connect_failures():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    refused = probe.getsockname()
    probe.close()
    for mode in ([], ["--async"]):
        code, _, err = run("net", "socket-connect", tool_endpoint(refused), *mode)
        expect(code == 1 and last_line(err) == "zvtool: error -104", "refused%s: %d %s" % (mode, code, err))
    # A full backlog-0 queue drops further SYNs: the connect runs into its time-out.
    full = socket.socket()
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    held = []
    for _ in range(4):
        client = socket.socket()
        client.setblocking(False)
        client.connect_ex(full.getsockname())
        held.append(client)
    code, _, err = run("net", "socket-connect", tool_endpoint(full.getsockname()), "--timeout", "0.3")
    expect(code == 1 and last_line(err) == "zvtool: error -2", "timeout: %d %s" % (code, err))
    # Closed from another thread while it waits for data.
    silent, thread = serve_once(socket.AF_INET, "127.0.0.1", lambda connection: connection.recv(10))
    code, _, err = run("net", "socket-connect", tool_endpoint(silent.getsockname()), "--close-after", "0.2")
    expect(code == 1 and last_line(err) == "zvtool: error -3", "close-after: %d %s" % (code, err))
    code, _, err = run("net", "socket-connect", "127.0.0.1:99999")
    expect(code == 2, "bad port exit %d" % code)


def case_listen():
    for mode in ([], ["--echo"], ["--async"]):
        process = start("net", "listen", "127.0.0.1:0", "--count", "2", *mode)
        first = process.stdout.readline().decode()
        expect(first.startswith("listening 127.0.0.1:"), first)
        port = int(first.strip().rsplit(":", 1)[1])
        sent = []
        for size in (0, 300000):
            payload = os.urandom(size)
            client = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
            local = client.getsockname()
            client.sendall(payload)
            client.shutdown(socket.SHUT_WR)
            echoed = b""
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    break
                echoed += chunk
            client.close()
            if "--echo" in mode:
                expect(echoed == payload, "echo of %d bytes differs" % size)
            sent.append((local, payload))
        code, out, err = finish(process)
        expect(code == 0, "exit %d %s" % (code, err))
        lines = out.splitlines()
        for index, (local, payload) in enumerate(sent):
            expect(lines[2 * index] == "accepted peer=%s" % endpoint_text(local), lines)
            expect(lines[2 * index + 1] == "received %d bytes sha256=%s" % (len(payload), hashlib.sha256(payload).hexdigest()), lines)


def case_udp():
    process = start("net", "udp-recv", "127.0.0.1:0", "--count", "2")
    first = process.stdout.readline().decode()
    port = int(first.strip().rsplit(":", 1)[1])
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind(("127.0.0.1", 0))
    sender.sendto(b"", ("127.0.0.1", port))
    sender.sendto(b"\x01\x02", ("127.0.0.1", port))
    code, out, err = finish(process)
    source = endpoint_text(sender.getsockname())
    expect(code == 0, "udp-recv exit %d %s" % (code, err))
    expect(out.splitlines() == ["from=%s len=0 hex=" % source, "from=%s len=2 hex=0102" % source], out)

    receiver = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    receiver.bind(("::1", 0))
    receiver.settimeout(TIMEOUT)
    code, _, err = run("net", "udp-send", tool_endpoint(receiver.getsockname()), "00ff", "--count", "3")
    expect(code == 0, "udp-send exit %d %s" % (code, err))
    for _ in range(3):
        data, source = receiver.recvfrom(100)
        expect(data == b"\x00\xff", data)
    # An unconnected sender is bound to the any address: its port is what the receiver sees.
    expect(err.strip() == "local=:::%d" % source[1], "%r vs %r" % (err, source))


def case_poll_read():
    def send_and_close(connection):
        connection.sendall(b"0123456789")

    server, thread = serve_once(socket.AF_INET, "127.0.0.1", send_and_close)
    code, out, err = run("net", "poll-read", tool_endpoint(server.getsockname()), "--timeout", "5")
    thread.join(TIMEOUT)
    expect(code == 0, "exit %d %s" % (code, err))
    records = [dict(field.split("=") for field in line.split()) for line in out.splitlines()]
    expect(records[-1] == {"bits": "9", "n": "0"}, out)
    expect(all(r["bits"] == "1" for r in records[:-1]), out)
    expect(sum(int(r["n"]) for r in records) == 10, out)

    hold = threading.Event()
    server, thread = serve_once(socket.AF_INET, "127.0.0.1", lambda connection: hold.wait(TIMEOUT))
    code, out, err = run("net", "poll-read", tool_endpoint(server.getsockname()), "--timeout", "0.2")
    hold.set()
    expect(code == 1 and out.strip() == "timeout" and last_line(err) == "zvtool: error -2", "%d %r %s" % (code, out, err))


if __name__ == "__main__":
    globals()["case_" + sys.argv[2].replace("-", "_")]()
