"""Drives zvtool's proxy commands against real proxies from Debian (tinyproxy, microsocks, dante)
and proxies scripted with Python's standard library.

Usage: proxy_interop.py ZVTOOL CASE. Every case but "settings" re-runs itself inside a network and
mount namespace of its own (unshare -n -m) with a hosts file bind-mounted over /etc/hosts: the
targets have names (target.test is 127.0.0.2), so the connector does not treat them as this host
and goes through the proxy. Proxies listen on 127.0.0.1 and are stopped by PID. Exits 0 when the
case holds; prints "SKIP:" when a proxy is not installed.
"""
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOOL = sys.argv[1]
CASE = sys.argv[2]
TIMEOUT = 60
GREETING = b"HELLO from target\n"


def run(*arguments, stdin=b"ping\n", env=None):
    done = subprocess.run([TOOL, *arguments], input=stdin, capture_output=True, timeout=TIMEOUT, env=env)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def last_line(text):
    lines = text.strip().splitlines()
    return lines[-1] if lines else ""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_listening(port, process=None, deadline=15):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if process is not None and process.poll() is not None:
            break
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    expect(False, "nothing listens on port %d" % port)


def enter_namespace():
    if os.environ.get("ZV_PROXY_NAMESPACE") == "1":
        return
    environment = dict(os.environ, ZV_PROXY_NAMESPACE="1")
    try:
        done = subprocess.run(["unshare", "-n", "-m", sys.executable, *sys.argv], env=environment, timeout=600)
    except FileNotFoundError:
        print("SKIP: no unshare")
        sys.exit(0)
    sys.exit(done.returncode)


def set_up_names():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    hosts = os.path.join(tempfile.mkdtemp(), "hosts")
    with open(hosts, "w") as out:
        out.write("127.0.0.1 localhost\n127.0.0.2 target.test\n127.0.0.3 multi.test\n127.0.0.4 multi.test\n")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)


def target_server(host="127.0.0.2"):
    """A server-first target: greets, then answers what it got with "got:" and closes."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, 0))
    server.listen(16)

    def serve(connection):
        with connection:
            connection.settimeout(10)
            connection.sendall(GREETING)
            data = b""
            try:
                while not data.endswith(b"\n"):
                    chunk = connection.recv(100)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
            connection.sendall(b"got:" + data)

    def loop():
        while True:
            try:
                connection, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(connection,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return server.getsockname()[1]


def http_target(host="127.0.0.2"):
    """Answers every GET with the request line it received."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = self.requestline.encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *arguments):
            pass

    server = http.server.ThreadingHTTPServer((host, 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


class Peer:
    """A proxy process with a throwaway configuration, stopped by its PID."""

    def __init__(self, command, port):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT)
        wait_listening(port, self.process)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def need(program):
    path = shutil.which(program) or next(
        (p for p in ("/usr/sbin/" + program, "/usr/bin/" + program) if os.path.exists(p)), None)
    if path is None:
        print("SKIP: %s is not installed" % program)
        sys.exit(0)
    return path


FORMS = ([], ["--async"])


def expect_tunnel(target_port, proxy_url, proxy_port, form, label):
    code, out, err = run("net", "connect", "target.test:%d" % target_port, "--proxy", proxy_url, *form)
    expect(code == 0 and out == GREETING + b"got:ping\n", "%s%s: %d %r %s" % (label, form, code, out, err))
    expect("connected to 127.0.0.1:%d" % proxy_port in err, "%s%s names the proxy: %s" % (label, form, err))


def expect_refusal(target_port, proxy_url, form, code_text, label):
    code, out, err = run("net", "connect", "target.test:%d" % target_port, "--proxy", proxy_url, *form)
    expect(code == 1 and last_line(err) == "zvtool: error " + code_text, "%s%s: %d %r %s" % (label, form, code, out, err))


def case_settings():
    base = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}

    def proxy_for(scheme, *custom, **variables):
        code, out, err = run("net", "proxy-for", scheme, *custom, stdin=b"", env=dict(base, **variables))
        expect(code == 0, "proxy-for %s: %d %s" % (scheme, code, err))
        return out.decode().strip()

    socks = {"all_proxy": "socks5h://us%40r:s%3Acret@s.test:9050", "https_proxy": "http://h.test:3128"}
    expect(proxy_for("tcp", **socks) == "type=socks host=s.test port=9050 user=us@r password=yes", "tcp from all_proxy")
    expect(proxy_for("https", **socks) == "type=https host=h.test port=3128 user=- password=no", "https_proxy")
    expect(proxy_for("http", **socks).startswith("type=socks "), "http falls back to SOCKS")
    expect(proxy_for("http", HTTP_PROXY="http://p:1") == "none", "HTTP_PROXY is not read")
    expect(proxy_for("ws", http_proxy="http://p") == "type=http host=p port=80 user=- password=no", "ws")
    expect(proxy_for("tcp", ALL_PROXY="socks4a://s4") == "type=socks4 host=s4 port=1080 user=- password=no", "socks4a")
    expect(proxy_for("tcp", all_proxy="") == "none", "empty all_proxy")
    custom = ["--custom", "socks=socks://a:1", "--custom", "https=http://u:p@b:2"]
    expect(proxy_for("https", *custom) == "type=https host=b port=2 user=u password=yes", "custom https")
    expect(proxy_for("tcp", *custom) == "type=socks host=a port=1 user=- password=no", "custom fallback")
    custom = ["--custom", "*=socks://a:1", "--custom", "socks=socks://b:2", "--custom", "http=http://c:3"]
    expect(proxy_for("rdp", *custom) == "type=socks host=b port=2 user=- password=no", "last catch-all")
    expect(proxy_for("http", *custom).startswith("type=http host=c "), "exact type")
    code, _, _ = run("net", "proxy-for", "tcp", "--custom", "nohost", stdin=b"")
    expect(code == 2, "bad --custom is a usage error")
    # no_proxy (NO_PROXY when it is unset) names hosts that connect directly.
    listed = dict(socks, no_proxy=".example.com, 10.0.0.0/8, h.test:8080", NO_PROXY="*")
    expect(proxy_for("https", "--host", "www.example.com:443", **listed) == "none", "no_proxy suffix")
    expect(proxy_for("tcp", "--host", "10.1.2.3:5900", **listed) == "none", "no_proxy prefix")
    expect(proxy_for("https", "--host", "h.test:443", **listed).startswith("type=https "), "no_proxy port")
    expect(proxy_for("tcp", "--host", "[::1]:1", NO_PROXY="::1", **socks) == "none", "NO_PROXY")


def start_tinyproxy(program, directory, authentication):
    """tinyproxy on a free port, asking for user u and password p when authentication is set; (peer, port)."""
    port = free_port()
    config = os.path.join(directory, "tinyproxy-%d.conf" % port)
    with open(config, "w") as out:
        out.write("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\n%sUser nobody\nGroup nogroup\n"
                  "Timeout 30\nLogLevel Error\n" % (port, "BasicAuth u p\n" if authentication else ""))
    return Peer([program, "-d", "-c", config], port), port


def case_tinyproxy():
    program = need("tinyproxy")
    enter_namespace()
    set_up_names()
    target = target_server()
    web = http_target()
    directory = tempfile.mkdtemp()
    peer, port = start_tinyproxy(program, directory, True)
    open_peer = None
    try:
        for form in FORMS:
            expect_tunnel(target, "https://u:p@127.0.0.1:%d" % port, port, form, "tinyproxy")
            expect_refusal(target, "https://u:wrong@127.0.0.1:%d" % port, form, "-702", "tinyproxy wrong password")
            expect_refusal(target, "https://127.0.0.1:%d" % port, form, "-703", "tinyproxy without credentials")
            # Type "http": no handshake; the absolute-form request reaches the target unchanged.
            request = b"GET http://target.test:%d/a?b=c HTTP/1.0\r\nProxy-Authorization: Basic dTpw\r\n\r\n" % web
            code, out, err = run("net", "connect", "target.test:%d" % web, "--proxy",
                                 "http://u:p@127.0.0.1:%d" % port, *form, stdin=request)
            expect(code == 0 and out.startswith(b"HTTP/1.") and out.endswith(b"GET /a?b=c HTTP/1.0"),
                   "tinyproxy type http%s: %d %r %s" % (form, code, out, err))
        # The HTTP clients take a tinyproxy without authentication (an "http" proxy carries no
        # credentials) from http_proxy; it names itself in a Via line of the answer. A host that
        # no_proxy lists, its port included, is reached directly.
        open_peer, open_port = start_tinyproxy(program, directory, False)
        meta = os.path.join(directory, "meta.jsonl")
        base = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        url = "http://target.test:%d/x" % web
        for no_proxy, proxied in (("", True), ("other.test, .TARGET.test:%d" % web, False), ("target.test:1", True)):
            env = dict(base, http_proxy="http://127.0.0.1:%d" % open_port, no_proxy=no_proxy)
            for via in ("own", "system"):
                code, out, err = run("http", "get", "--via", via, "--meta", meta, url, stdin=b"", env=env)
                with open(meta) as lines:
                    fields = {name.lower(): value for name, value in json.loads(lines.readline())["fields"]}
                went_through = "tinyproxy" in fields.get("via", "")
                expect(code == 0 and out.startswith(b"GET /x HTTP/1.") and went_through == proxied,
                       "no_proxy=%r via %s: %d %r %r %s" % (no_proxy, via, code, out, fields, err))
        # A local target is reached directly, whatever the proxy.
        local = target_server("127.0.0.1")
        code, out, err = run("net", "connect", "LocalHost:%d" % local, "--proxy", "https://127.0.0.1:%d" % port)
        expect(code == 0 and "connected to 127.0.0.1:%d" % local in err, "local target direct: %s" % err)
    finally:
        peer.stop()
        if open_peer is not None:
            open_peer.stop()


def case_microsocks():
    program = need("microsocks")
    enter_namespace()
    set_up_names()
    target = target_server()
    port = free_port()
    peer = Peer([program, "-i", "127.0.0.1", "-p", str(port), "-u", "u", "-P", "p"], port)
    try:
        for form in FORMS:
            expect_tunnel(target, "socks5://u:p@127.0.0.1:%d" % port, port, form, "microsocks")
            expect_tunnel(target, "socks://u:p@127.0.0.1:%d" % port, port, form, "microsocks socks://")
            expect_refusal(target, "socks5://u:wrong@127.0.0.1:%d" % port, form, "-701", "microsocks wrong password")
            expect_refusal(target, "socks5://127.0.0.1:%d" % port, form, "-702", "microsocks without credentials")
    finally:
        peer.stop()


def case_dante():
    program = need("danted")
    enter_namespace()
    set_up_names()
    target = target_server()
    port = free_port()
    directory = tempfile.mkdtemp()
    config = os.path.join(directory, "danted.conf")
    with open(config, "w") as out:
        out.write("logoutput: stderr\ninternal: 127.0.0.1 port = %d\nexternal: 127.0.0.1\n"
                  "socksmethod: none\nclientmethod: none\nuser.privileged: root\nuser.unprivileged: nobody\n"
                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                  "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n" % port)
    peer = Peer([program, "-f", config, "-p", os.path.join(directory, "danted.pid")], port)
    try:
        for form in FORMS:
            expect_tunnel(target, "socks4://127.0.0.1:%d" % port, port, form, "dante socks4")
            expect_tunnel(target, "socks5://127.0.0.1:%d" % port, port, form, "dante socks5")
    finally:
        peer.stop()


class Scripted:
    """A proxy that answers one client with a script: handler(connection) runs on a thread."""

    def __init__(self, handler):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.seen = []

        def body():
            connection, _ = self.server.accept()
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            connection.settimeout(10)
            with connection:
                try:
                    handler(self, connection)
                except OSError:
                    pass

        self.thread = threading.Thread(target=body, daemon=True)
        self.thread.start()

    def close(self):
        self.thread.join(20)
        self.server.close()


def receive_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def receive_until(connection, end):
    data = b""
    while not data.endswith(end):
        chunk = connection.recv(1)
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def send_bytewise(connection, data):
    for i in range(len(data)):
        connection.sendall(data[i:i + 1])


def act_as_target(connection, final):
    """Sends the proxy's last reply with the target's greeting in one segment, then answers."""
    connection.sendall(final + GREETING)
    data = receive_until(connection, b"\n")
    connection.sendall(b"got:" + data)


def case_scripted():
    enter_namespace()
    set_up_names()

    def connect_proxy(split):
        def handler(proxy, connection):
            proxy.seen.append(receive_until(connection, b"\r\n\r\n"))
            answer = b"HTTP/1.1 200 Connection established\r\nProxy-Agent: scripted\r\n\r\n"
            if split:
                send_bytewise(connection, answer[:-2])
                answer = answer[-2:]
            act_as_target(connection, answer)
        return handler

    for split in (False, True):
        for form in FORMS:
            proxy = Scripted(connect_proxy(split))
            expect_tunnel(4242, "https://127.0.0.1:%d" % proxy.port, proxy.port, form, "CONNECT split=%s" % split)
            proxy.close()
            expect(proxy.seen[0].startswith(b"CONNECT target.test:4242 HTTP/1.1\r\n"), repr(proxy.seen))

    for status, code_text, credentials in ((407, "-703", ""), (407, "-702", "u:p@"), (502, "-700", "")):
        for form in FORMS:
            def refuse(proxy, connection, status=status):
                receive_until(connection, b"\r\n\r\n")
                connection.sendall(b"HTTP/1.1 %d No\r\nContent-Length: 0\r\n\r\n" % status)
            proxy = Scripted(refuse)
            expect_refusal(4242, "https://%s127.0.0.1:%d" % (credentials, proxy.port), form, code_text,
                           "CONNECT %d" % status)
            proxy.close()

    def socks5(proxy, connection):
        proxy.seen.append(receive_exactly(connection, 3))
        send_bytewise(connection, b"\x05\x00")
        request = receive_exactly(connection, 5 + len("target.test") + 2)
        proxy.seen.append(request)
        reply = b"\x05\x00\x00\x03\x07proxy.x\x10\x92"
        send_bytewise(connection, reply[:-1])
        act_as_target(connection, reply[-1:])

    for form in FORMS:
        proxy = Scripted(socks5)
        expect_tunnel(4242, "socks5://127.0.0.1:%d" % proxy.port, proxy.port, form, "SOCKS5 split")
        proxy.close()
        expect(proxy.seen == [b"\x05\x01\x00", b"\x05\x01\x00\x03\x0btarget.test\x10\x92"], repr(proxy.seen))

    def socks4(proxy, connection):
        first = receive_exactly(connection, 9)
        proxy.seen.append(first)
        send_bytewise(connection, b"\x00\x5b\x00\x00\x00\x00\x00\x00")
        second = receive_exactly(connection, 9)
        proxy.seen.append(second)
        act_as_target(connection, b"\x00\x5a\x00\x00\x00\x00\x00\x00")

    for form in FORMS:
        proxy = Scripted(socks4)
        code, out, err = run("net", "connect", "multi.test:4242", "--proxy", "socks4://127.0.0.1:%d" % proxy.port,
                             *form)
        proxy.close()
        expect(code == 0 and out == GREETING + b"got:ping\n", "SOCKS4 second address%s: %d %r %s" % (form, code, out, err))
        expect(proxy.seen == [b"\x04\x01\x10\x92\x7f\x00\x00\x03\x00", b"\x04\x01\x10\x92\x7f\x00\x00\x04\x00"],
               repr(proxy.seen))

    code, _, err = run("net", "connect", "target.test:1", "--proxy", "ftp://127.0.0.1:1")
    expect(code == 1 and last_line(err) == "zvtool: error -700", "no client for the kind: %s" % err)
    code, _, err = run("net", "connect", "target.test:1", "--proxy", "https://127.0.0.1:%d" % free_port())
    expect(code == 1 and last_line(err) == "zvtool: error -700", "unreachable proxy: %s" % err)


CASES = {
    "settings": case_settings,
    "tinyproxy": case_tinyproxy,
    "microsocks": case_microsocks,
    "dante": case_dante,
    "scripted": case_scripted,
}

if __name__ == "__main__":
    CASES[CASE]()
    print("OK", CASE)
