"""Drives zvtool's WebSocket client and HTTP server against real peers: the websockets library (server
and client, tests/peers/ws_peers.py), tinyproxy, curl, openssl s_client and bad handshakes scripted with
the standard library.

Usage: ws_interop.py ZVTOOL CASE. Every peer listens on loopback on a free port with a throwaway
configuration and is stopped by PID. Exits 0 when the case holds; prints "SKIP:" when a peer is missing.
"""
import asyncio
import base64
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading

TOOL = sys.argv[1]
CASE = sys.argv[2]
SOURCE = os.environ.get("ZV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PEERS = os.path.join(SOURCE, "tests", "peers", "ws_peers.py")
TIMEOUT = 60
FORMS = ([], ["--async"])


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def need(program):
    path = shutil.which(program) or os.path.join("/usr/sbin", program)
    if not os.path.exists(path):
        print("SKIP: %s is not installed" % program)
        sys.exit(0)
    return path


def run(*arguments, stdin=b"", env=None):
    done = subprocess.run([TOOL, *arguments], input=stdin, capture_output=True, timeout=TIMEOUT * 2, env=env)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def pki():
    folder = os.path.join(os.environ.get("HOME", tempfile.mkdtemp()), "tls-pki")
    subprocess.run(["bash", os.path.join(SOURCE, "tests", "net", "make-tls-pki.sh"), folder], check=True)
    return folder


def trusting(folder):
    """The environment in which the system trust store is the test root alone."""
    return dict(os.environ, SSL_CERT_FILE=os.path.join(folder, "root.pem"),
                SSL_CERT_DIR=os.path.join(folder, "no-such-dir"))


class Process:
    """A peer that prints its ports on standard output; stopped by PID."""

    def __init__(self, arguments, words):
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.ports = {}
        for _ in range(words):
            line = self.readline()
            parts = line.split()
            expect(len(parts) >= 2, "peer %s said %r" % (arguments[:3], line))
            self.ports[parts[-2]] = int(parts[-1])

    def readline(self):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.process.stdout.readline().decode()), daemon=True)
        reader.start()
        reader.join(TIMEOUT)
        if not result or not result[0]:
            expect(False, "peer gave no port: %s" % self.stop())
        return result[0]

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait()
        return self.process.stderr.read().decode(errors="replace")


def websockets_peer(mode, host="127.0.0.1", tls=None):
    arguments = ["/usr/bin/python3", PEERS, mode, host]
    if tls is not None:
        arguments += [os.path.join(tls, "localhost-chain.pem"), os.path.join(tls, "localhost.key")]
    try:
        import websockets  # noqa: F401
    except ImportError:
        print("SKIP: python3-websockets is not installed")
        sys.exit(0)
    peer = Process(arguments, 1)
    return peer, peer.ports["port"]


def expect_echo(url, form, extra=(), env=None, what=""):
    data = os.urandom(1024 * 1024)
    code, out, err = run("ws", "echo", *form, *extra, url, stdin=data, env=env)
    expect(code == 0 and out == data, "%s echo %s%s: %d, %d bytes back\n%s" % (what, url, form, code, len(out), err))


def case_echo():
    code, out, _ = run("ws", "accept", "dGhlIHNhbXBsZSBub25jZQ==")
    expect(code == 0 and out == b"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\n", "accept value: %r" % out)
    peer, port = websockets_peer("echo")
    try:
        for form in FORMS:
            expect_echo("ws://127.0.0.1:%d/" % port, form, what="websockets")
            expect_echo("ws://127.0.0.1:%d/" % port, form, ["--chunk", "1000"], what="small frames")
    finally:
        peer.stop()


def case_wss():
    folder = pki()
    peer, port = websockets_peer("echo", tls=folder)
    try:
        for form in FORMS:
            expect_echo("wss://localhost:%d/" % port, form, env=trusting(folder), what="wss")
        # Without the test root the peer is not trusted.
        code, _, err = run("ws", "echo", "wss://localhost:%d/" % port, stdin=b"x",
                           env=dict(os.environ, SSL_CERT_FILE=os.path.join(folder, "otherroot.pem"),
                                    SSL_CERT_DIR=os.path.join(folder, "no-such-dir")))
        expect(code == 1, "untrusted wss peer accepted: %s" % err)
    finally:
        peer.stop()


def case_proxy():
    program = need("tinyproxy")
    # 127.0.0.2: the connector reaches 127.0.0.1 directly, whatever the proxy.
    peer, port = websockets_peer("echo", "127.0.0.2")
    directory = tempfile.mkdtemp()
    os.chmod(directory, 0o755)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        proxy_port = probe.getsockname()[1]
    config = os.path.join(directory, "tinyproxy.conf")
    log = os.path.join(directory, "tinyproxy.log")
    with open(config, "w") as out:
        out.write("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nUser nobody\nGroup nogroup\nTimeout 30\n"
                  "LogLevel Connect\nLogFile \"%s\"\n" % (proxy_port, log))
    open(log, "w").close()
    os.chmod(log, 0o666)
    proxy = subprocess.Popen([program, "-d", "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(proxy_port, proxy)
        for form in FORMS:
            expect_echo("ws://127.0.0.2:%d/" % port, form, ["--proxy", "https://127.0.0.1:%d" % proxy_port],
                        what="tinyproxy")
        with open(log) as text:
            connects = text.read().count("127.0.0.2:%d" % port)
        expect(connects >= 2, "tinyproxy saw %d CONNECTs to the target" % connects)
    finally:
        os.kill(proxy.pid, signal.SIGTERM)
        proxy.wait(TIMEOUT)
        peer.stop()


def wait_listening(port, process):
    import time
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end:
        expect(process.poll() is None, "peer ended early")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    expect(False, "nothing listens on port %d" % port)


def read_lines(mode, form, send=None):
    peer, port = websockets_peer(mode)
    try:
        extra = ["--send", send] if send is not None else []
        code, out, err = run("ws", "read", *form, *extra, "ws://127.0.0.1:%d/" % port)
    finally:
        peer.stop()
    lines = out.decode().splitlines()
    expect(code == 0 and lines and lines[-1] == "end -103", "%s%s: %d %r\n%s" % (mode, form, code, lines, err))
    return lines[:-1]


def joined(lines, result):
    """The payload bytes of every read with that result, in order."""
    data = b""
    for line in lines:
        parts = line.split(" ")
        if parts[0] == str(result):
            data += bytes.fromhex(parts[1] if len(parts) > 1 else "")
    return data


def case_frames():
    for form in FORMS:
        lines = read_lines("early", form)
        expect(joined(lines, 0) == b"early bird", "early frame%s: %r" % (form, lines))
        lines = read_lines("ping", form)
        # The ping's notice and payload, then the data; the close frame surfaces the same way.
        expect(lines[0] == "-150 " and joined(lines[:3], -150) == b"abc" and joined(lines, 0) == b"after",
               "ping%s: %r" % (form, lines))
        lines = read_lines("messages", form)
        expect(joined(lines, 0) == b"one two three", "fragments%s: %r" % (form, lines))
        expect(joined(lines, -151) == "text \u00fc".encode(), "text%s: %r" % (form, lines))
        # Only a client that answers the pings is still connected after 5 s.
        lines = read_lines("pinger", form)
        expect(joined(lines, 0) == b"still here", "pinged tunnel%s: %r" % (form, lines))


def scripted_server(answer):
    """Answers the first request with the given bytes (the key's accept value replaces ACCEPT)."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)

    def serve():
        while True:
            try:
                connection, _ = server.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(TIMEOUT)
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = connection.recv(4096)
                    if not chunk:
                        break
                    request += chunk
                connection.sendall(answer)

    threading.Thread(target=serve, daemon=True).start()
    return server


def case_handshake():
    answers = {
        "wrong accept": b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
        "status 200": b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
        "connection list": b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                           b"Connection: keep-alive, Upgrade\r\nSec-WebSocket-Accept: x\r\n\r\n",
    }
    for name, answer in answers.items():
        server = scripted_server(answer)
        try:
            for form in FORMS:
                code, out, err = run("ws", "read", *form, "ws://127.0.0.1:%d/" % server.getsockname()[1])
                expect(code == 1 and err.strip().endswith("zvtool: error -1"), "%s%s: %d %s" % (name, form, code, err))
        finally:
            server.close()


def curl(*arguments):
    done = subprocess.run(["curl", "-s", "--max-time", str(TIMEOUT), *arguments], capture_output=True,
                          timeout=TIMEOUT * 2)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def serve(*extra):
    return Process([TOOL, "http", "serve", "--port", "0", *extra], 2 if "--tls-port" in extra else 1)


def case_server():
    need("curl")
    import json
    server = serve("--user", "owner", "--pass", "s3cret")
    try:
        base = "http://127.0.0.1:%d" % server.ports["http"]
        code, out, err = curl("-i", base + "/x?y=1")
        expect(code == 0 and out.startswith(b"HTTP/1.1 401") and b'WWW-Authenticate: Basic realm="zevolan"' in out,
               "no credentials: %r" % out)
        code, out, _ = curl("-u", "owner:wrong", "-o", "/dev/null", "-w", "%{http_code}", base + "/")
        expect(out == b"401", "wrong password: %r" % out)
        code, out, _ = curl("-u", "owner:s3cret", "-H", "X-Probe: 1", "--data-binary", "12345", base + "/x?y=1")
        answer = json.loads(out)
        expect(answer["method"] == "POST" and answer["uri"] == "/x?y=1" and answer["body_length"] == 5
               and ["X-Probe", "1"] in answer["fields"], "echo: %r" % answer)
        code, out, _ = curl("-u", "owner:s3cret", base + "/bytes/1000")
        expect(out == b"z" * 1000, "bytes: %d" % len(out))
        code, out, _ = curl("-u", "owner:s3cret", "-i", base + "/error")
        expect(out.startswith(b"HTTP/1.1 500") and out.endswith(b"Internal server error"), "error: %r" % out)
        code, out, _ = curl("-u", "owner:s3cret", "-H", "Host: rebound.example", "-o", "/dev/null", "-w",
                            "%{http_code}", base + "/")
        expect(out == b"403", "foreign Host: %r" % out)
        # curl reuses the connection only when the server kept it: only after "Connection: keep-alive".
        code, _, err = curl("-v", "-u", "owner:s3cret", "-o", "/dev/null", "-o", "/dev/null", base + "/a", base + "/b")
        expect(code == 0 and "Re-using existing connection" not in err and "Connection: close" in err,
               "reuse without keep-alive: %s" % err)
        code, _, err = curl("-v", "-u", "owner:s3cret", "-H", "Connection: keep-alive", "-o", "/dev/null", "-o",
                            "/dev/null", base + "/a", base + "/b")
        expect(code == 0 and "Re-using existing connection" in err, "reuse with keep-alive: %s" % err)
    finally:
        server.stop()


def case_token():
    need("curl")
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "api-token")
    server = serve("--token-file", path)
    try:
        mode = stat.S_IMODE(os.stat(path).st_mode)
        expect(mode == 0o600, "token file mode %o" % mode)
        with open(path) as text:
            token = text.read().strip()
        expect(len(token) == 64, "token %r" % token)
        base = "http://127.0.0.1:%d/" % server.ports["http"]
        code, out, _ = curl("-u", "token:" + token, "-o", "/dev/null", "-w", "%{http_code}", base)
        expect(out == b"200", "token passes: %r" % out)
        code, out, _ = curl("-u", "token:" + "0" * 64, "-o", "/dev/null", "-w", "%{http_code}", base)
        expect(out == b"401", "other token: %r" % out)
    finally:
        server.stop()
    again = serve("--token-file", path)
    again.stop()
    with open(path) as text:
        expect(text.read().strip() == token, "the token changed on the second start")


def case_tls():
    need("curl")
    need("openssl")
    folder = pki()
    server = serve("--user", "owner", "--pass", "s3cret", "--tls-port", "0", "--cert",
                   os.path.join(folder, "localhost-chain.pem"), "--key", os.path.join(folder, "localhost.key"))
    stalled = []
    try:
        port = server.ports["https"]
        done = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-servername", "localhost",
                               "-CAfile", os.path.join(folder, "root.pem"), "-verify_return_error",
                               "-verify_hostname", "localhost"],
                              input=b"", capture_output=True, timeout=TIMEOUT)
        expect(done.returncode == 0 and b"Verify return code: 0 (ok)" in done.stdout,
               "s_client: %d %s" % (done.returncode, done.stdout.decode(errors="replace")[-400:]))
        # Clients that stall in the handshake (one sends nothing, one half a record) hold up no other.
        for prefix in (b"", b"\x16\x03\x01\x02\x00\x01"):
            stall = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
            stall.sendall(prefix)
            stalled.append(stall)
        code, out, err = curl("--cacert", os.path.join(folder, "root.pem"), "-u", "owner:s3cret",
                              "https://localhost:%d/bytes/10" % port)
        expect(code == 0 and out == b"z" * 10, "https beside stalled clients: %d %r %s" % (code, out, err))
    finally:
        for stall in stalled:
            stall.close()
        server.stop()


def case_upgrade():
    try:
        import websockets
    except ImportError:
        print("SKIP: python3-websockets is not installed")
        sys.exit(0)
    server = serve("--user", "owner", "--pass", "s3cret")
    try:
        port = server.ports["http"]
        url = "ws://127.0.0.1:%d/tunnel" % port

        async def client(headers, origin=None):
            async with websockets.connect(url, extra_headers=headers, origin=origin, max_size=None,
                                          open_timeout=TIMEOUT) as ws:
                data = os.urandom(300000)
                await ws.send(data)
                back = await asyncio.wait_for(ws.recv(), TIMEOUT)
                await ws.send("text \u00fc")
                text = await asyncio.wait_for(ws.recv(), TIMEOUT)
                return back == data and text == "text \u00fc"

        async def refused(headers, origin=None):
            try:
                await client(headers, origin)
            except websockets.exceptions.InvalidStatusCode as error:
                return error.status_code
            return 101

        good = [("Authorization", basic("owner", "s3cret"))]
        expect(asyncio.run(client(good)), "websockets client echo")
        expect(asyncio.run(client(good, "http://127.0.0.1:%d" % port)), "websockets client from own origin")
        expect(asyncio.run(refused([])) == 403, "upgrade without credentials")
        expect(asyncio.run(refused([("Authorization", basic("owner", "x"))])) == 403, "upgrade, wrong password")
        expect(asyncio.run(refused(good, "http://evil.example")) == 403, "cross-origin upgrade")
        # Our own client against our own server, in both forms.
        for form in FORMS:
            expect_echo(url, form, ["--header", "Authorization: " + basic("owner", "s3cret")], what="own server")
    finally:
        server.stop()


globals()["case_" + CASE]()
print("ok")
