"""Drives the zvtool commands of name resolution, the connector and the run-loop relays against
peers from Python's standard library.

Usage: net_interop.py ZVTOOL CASE. The "names" case re-runs itself inside a network and mount
namespace of its own (unshare -n -m) with a hosts file bind-mounted over /etc/hosts, so that no
query leaves the machine. Exits 0 when the case holds.
"""
import hashlib
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOOL = sys.argv[1]
TIMEOUT = 60


def run(*arguments, stdin=b""):
    done = subprocess.run([TOOL, *arguments], input=stdin, capture_output=True, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def last_line(text):
    lines = text.strip().splitlines()
    return lines[-1] if lines else ""


def listening_port(process):
    line = process.stdout.readline().decode()
    expect(line.startswith("listening "), "no listening line: %r" % line)
    return int(line.strip().rsplit(":", 1)[1])


def answer_once(family, host, port=0):
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family == socket.AF_INET6:
        server.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    server.bind((host, port))
    server.listen(4)

    def body():
        connection, _ = server.accept()
        with connection:
            data = connection.recv(100)
            connection.sendall(b"got:" + data)

    threading.Thread(target=body, daemon=True).start()
    return server


def case_names():
    if os.environ.get("ZV_NET_NAMESPACE") != "1":
        environment = dict(os.environ, ZV_NET_NAMESPACE="1")
        try:
            done = subprocess.run(["unshare", "-n", "-m", sys.executable, *sys.argv], env=environment, timeout=300)
        except FileNotFoundError:
            print("SKIP: no unshare")
            return
        sys.exit(done.returncode)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    directory = tempfile.mkdtemp()
    hosts = os.path.join(directory, "hosts")
    with open(hosts, "w") as out:
        out.write("::1 multi.test\n127.0.0.1 multi.test\n")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)

    code, out, err = run("net", "resolve", "multi.test")
    expect(code == 0 and out.splitlines() == ["::0001", "127.0.0.1"], "resolve: %d %r %s" % (code, out, err))
    code, out, _ = run("net", "resolve", "  multi.test  ", "--async")
    expect(out.splitlines() == ["::0001", "127.0.0.1"], "resolve --async with blanks: %r" % out)
    code, out, _ = run("net", "resolve", "multi.test", "--first")
    expect(out.splitlines() == ["::0001"], "resolve --first: %r" % out)
    code, out, _ = run("net", "resolve", "[::1]")
    expect(out.splitlines() == ["::0001"], "resolve [::1]: %r" % out)
    code, _, err = run("net", "resolve", "nothing.test")
    expect(code == 1 and last_line(err) == "zvtool: error -1500", "unknown name: %d %s" % (code, err))
    code, out, _ = run("net", "reverse", "127.0.0.1")
    expect(code == 0 and out.strip() == "multi.test", "reverse: %r" % out)
    code, _, err = run("net", "reverse", "10.9.9.9")
    expect(code == 1 and last_line(err) == "zvtool: error -1", "reverse without a name: %s" % err)

    # Only 127.0.0.1 listens: ::1, the first address, refuses; both forms end on 127.0.0.1.
    for mode in ([], ["--async"]):
        server = answer_once(socket.AF_INET, "127.0.0.1")
        port = server.getsockname()[1]
        code, out, err = run("net", "connect", "multi.test:%d" % port, *mode, stdin=b"hi")
        expect(code == 0 and out == "got:hi", "refused first%s: %d %r %s" % (mode, code, out, err))
        expect("connected to 127.0.0.1:%d" % port in err, err)
        server.close()

    # ::1 drops the SYN (a full backlog-0 queue): the synchronous form waits its whole time-out
    # there before it tries 127.0.0.1; the asynchronous one connects long before its time-out,
    # which is long enough that a loaded machine cannot reach it.
    for mode, timeout in (([], 4), (["--async"], 30)):
        server = answer_once(socket.AF_INET, "127.0.0.1")
        port = server.getsockname()[1]
        full = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        full.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        full.bind(("::1", port))
        full.listen(0)
        held = []
        for _ in range(4):
            client = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
            client.setblocking(False)
            client.connect_ex(("::1", port))
            held.append(client)
        start = time.monotonic()
        code, out, err = run("net", "connect", "multi.test:%d" % port, "--timeout", str(timeout), *mode,
                             stdin=b"x")
        elapsed = time.monotonic() - start
        expect(code == 0 and out == "got:x", "timeout first%s: %d %r %s" % (mode, code, out, err))
        expect((elapsed >= 4) if timeout == 4 else (elapsed < timeout),
               "timeout first%s took %.2f s" % (mode, elapsed))
        server.close()
        full.close()
        for client in held:
            client.close()


def case_relay():
    """100 MB through the relay to a slow reader, byte-exact; then two relays at once."""
    total = 100 * 1024 * 1024
    sink = socket.socket()
    sink.bind(("127.0.0.1", 0))
    sink.listen(1)
    result = {}

    def drain():
        connection, _ = sink.accept()
        digest = hashlib.sha256()
        count = 0
        while True:
            chunk = connection.recv(4096)  # small reads keep the relay's writes waiting for room
            if not chunk:
                break
            digest.update(chunk)
            count += len(chunk)
        result["count"], result["digest"] = count, digest.hexdigest()
        connection.close()

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    relay = subprocess.Popen([TOOL, "net", "relay", "127.0.0.1:0", "127.0.0.1:%d" % sink.getsockname()[1],
                              "--count", "1"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    port = listening_port(relay)
    block = os.urandom(1 << 20)
    digest = hashlib.sha256()
    client = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    for index in range(total // len(block)):
        piece = bytes([index & 255]) + block[1:]
        digest.update(piece)
        client.sendall(piece)
    client.shutdown(socket.SHUT_WR)
    expect(client.recv(1) == b"", "the relay closes the client after its end")
    client.close()
    reader.join(TIMEOUT)
    _, err = relay.communicate(timeout=TIMEOUT)
    expect(relay.returncode == 0, "relay exit %d %s" % (relay.returncode, err))
    expect(result.get("count") == total, "relayed %r bytes" % result.get("count"))
    expect(result.get("digest") == digest.hexdigest(), "the bytes differ")

    # Two clients at once through one relay, each to its own echo connection.
    echo = socket.socket()
    echo.bind(("127.0.0.1", 0))
    echo.listen(4)

    def serve_echo():
        for _ in range(2):
            connection, _ = echo.accept()

            def one(connection=connection):
                with connection:
                    while True:
                        data = connection.recv(65536)
                        if not data:
                            return
                        connection.sendall(data)

            threading.Thread(target=one, daemon=True).start()

    threading.Thread(target=serve_echo, daemon=True).start()
    relay = subprocess.Popen([TOOL, "net", "relay", "127.0.0.1:0", "127.0.0.1:%d" % echo.getsockname()[1],
                              "--count", "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    port = listening_port(relay)
    clients = [socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) for _ in range(2)]
    for index, client in enumerate(clients):
        client.sendall(b"hello %d" % index)
    for index, client in enumerate(clients):
        expect(client.recv(100) == b"hello %d" % index, "echo through relay %d" % index)
        client.close()
    _, err = relay.communicate(timeout=TIMEOUT)
    expect(relay.returncode == 0, "relay of two exit %d %s" % (relay.returncode, err))


def case_udp_echo():
    echo = subprocess.Popen([TOOL, "net", "udp-echo", "[::1]:0", "--count", "3"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    port = listening_port(echo)
    sender = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    sender.settimeout(TIMEOUT)
    for payload in (b"one", b"", b"\x00" * 1400):
        sender.sendto(payload, ("::1", port))
        data, source = sender.recvfrom(4096)
        expect(data == payload and source[1] == port, "echo of %d bytes: %r" % (len(payload), data[:20]))
    _, err = echo.communicate(timeout=TIMEOUT)
    expect(echo.returncode == 0, "udp-echo exit %d %s" % (echo.returncode, err))


if __name__ == "__main__":
    globals()["case_" + sys.argv[2].replace("-", "_")]()
