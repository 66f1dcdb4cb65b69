"""Drives zvtool's HTTP exchange commands against nginx and Python's standard library.

Usage: exchange_interop.py ZVTOOL CASE. nginx runs on 127.0.0.1 on a free port with a throwaway
configuration in a temporary folder (its access log names each request's connection), and is
stopped by PID. Exits 0 when the case holds; prints "SKIP:" when nginx is not installed.
"""
import gzip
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
# Bodies of tests/peers/http_exchange_peer.py.
STDLIB_BODY_1000 = bytes((i * 31) & 0xFF for i in range(1000))
STDLIB_CHUNKED_BODY = b"".join(b"piece %03d of a chunked body\n" % i for i in range(40))


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run(*arguments, timeout=120):
    done = subprocess.run([TOOL, *arguments], capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def make_pki():
    """The throwaway PKI of the TLS tests (a root, an intermediate, leaves); its folder."""
    folder = tempfile.mkdtemp()
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net", "make-tls-pki.sh")
    subprocess.run(["bash", script, folder], check=True, timeout=300)
    return folder


class Nginx:
    def __init__(self, tls=None):
        """tls: (chain, key) makes the server speak https."""
        program = shutil.which("nginx") or "/usr/sbin/nginx"
        if not os.path.exists(program):
            print("SKIP: nginx is not installed")
            sys.exit(0)
        self.directory = tempfile.mkdtemp()
        os.chmod(self.directory, 0o755)
        www = os.path.join(self.directory, "www")
        os.mkdir(www)
        os.chmod(www, 0o755)
        line = b"".join(b"line %07d of the text that nginx sends gzip'd and chunked\n" % i for i in range(50000))
        self.text = line[:3 * 1024 * 1024]
        self.binary = os.urandom(1024 * 1024)
        for name, data in (("big.txt", self.text), ("bin.dat", self.binary), ("small.txt", b"small\n")):
            with open(os.path.join(www, name), "wb") as out:
                out.write(data)
            os.chmod(os.path.join(www, name), 0o644)
        self.port = free_port()
        self.log = os.path.join(self.directory, "access.log")
        config = os.path.join(self.directory, "nginx.conf")
        d = self.directory
        with open(config, "w") as out:
            out.write("""daemon off;
worker_processes 1;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 64; }
http {
    log_format c '$connection $request';
    access_log %(d)s/access.log c;
    client_body_temp_path %(d)s/body;
    proxy_temp_path %(d)s/proxy;
    fastcgi_temp_path %(d)s/fastcgi;
    uwsgi_temp_path %(d)s/uwsgi;
    scgi_temp_path %(d)s/scgi;
    types { text/plain txt; application/octet-stream dat; }
    gzip on;
    gzip_types text/plain;
    keepalive_timeout 60;
    server {
        listen 127.0.0.1:%(port)d%(ssl)s;
        %(certificates)s
        root %(d)s/www;
        location = /r { return 302 /big.txt; }
    }
}
""" % {"d": d, "port": self.port, "ssl": " ssl" if tls else "",
       "certificates": "ssl_certificate %s; ssl_certificate_key %s;" % tls if tls else ""})
        self.scheme = "https" if tls else "http"
        self.process = subprocess.Popen([program, "-e", os.path.join(d, "error.log"), "-c", config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.02)

    def url(self, name, host="127.0.0.1"):
        return "%s://%s:%d/%s" % (self.scheme, host, self.port, name)

    def connections(self):
        with open(self.log) as log:
            return [line.split()[0] for line in log if line.strip()]

    def stop(self):
        self.process.terminate()
        self.process.wait(15)
        shutil.rmtree(self.directory, ignore_errors=True)


def meta_lines(path):
    with open(path) as lines:
        return [json.loads(line) for line in lines if line.strip()]


def case_nginx():
    nginx = Nginx()
    try:
        meta = os.path.join(nginx.directory, "meta.jsonl")
        urls = [nginx.url("big.txt"), nginx.url("bin.dat"), nginx.url("small.txt")]
        code, out, err = run("http", "fetch", "--meta", meta, *urls)
        expect(code == 0, "fetch: %d %s" % (code, err))
        expect(out == nginx.text + nginx.binary + b"small\n", "bodies differ (%d bytes)" % len(out))
        lines = meta_lines(meta)
        expect([line["status"] for line in lines] == [200, 200, 200], repr(lines))
        expect([line["bytes"] for line in lines] == [len(nginx.text), len(nginx.binary), 6], repr(lines))
        fields = {name.lower(): value for name, value in lines[0]["fields"]}
        expect(fields.get("content-encoding") == "gzip" and fields.get("transfer-encoding") == "chunked",
               "the text came gzip'd and chunked: %r" % fields)
        expect(len(set(line["local_port"] for line in lines)) == 1, "one socket: %r" % lines)
        expect(len(set(nginx.connections())) == 1, "nginx saw one connection: %r" % nginx.connections())

        code, out, err = run("http", "fetch", "--no-keepalive", *urls)
        expect(code == 0 and out == nginx.text + nginx.binary + b"small\n", "no keep-alive: %d %s" % (code, err))
        expect(len(set(nginx.connections()[3:])) == 3, "three connections: %r" % nginx.connections())

        code, out, err = run("http", "sync", "--meta", meta, nginx.url("missing"))
        expect(code == 0 and meta_lines(meta)[0]["status"] == 404, "404 is an answer: %d %s" % (code, err))
    finally:
        nginx.stop()


def case_https():
    """nginx over TLS: the client checks it against the test root and keeps one TLS connection for three URLs."""
    pki = make_pki()
    nginx = Nginx(tls=(os.path.join(pki, "localhost-chain.pem"), os.path.join(pki, "localhost.key")))
    try:
        meta = os.path.join(nginx.directory, "meta.jsonl")
        urls = [nginx.url("big.txt", "localhost"), nginx.url("bin.dat", "localhost"), nginx.url("small.txt", "localhost")]
        env = dict(os.environ, SSL_CERT_FILE=os.path.join(pki, "root.pem"), SSL_CERT_DIR=os.path.join(pki, "none"))
        done = subprocess.run([TOOL, "http", "fetch", "--meta", meta, *urls], capture_output=True, timeout=120, env=env)
        expect(done.returncode == 0, "fetch over TLS: %d %s" % (done.returncode, done.stderr))
        expect(done.stdout == nginx.text + nginx.binary + b"small\n", "bodies differ (%d bytes)" % len(done.stdout))
        lines = meta_lines(meta)
        expect(len(set(line["local_port"] for line in lines)) == 1, "one TLS connection: %r" % lines)
        expect(len(set(nginx.connections())) == 1, "nginx saw one connection: %r" % nginx.connections())

        # Without the test root the server is unknown; --insecure skips the check.
        plain_env = dict(os.environ, SSL_CERT_FILE=os.path.join(pki, "otherroot.pem"),
                         SSL_CERT_DIR=os.path.join(pki, "none"))
        done = subprocess.run([TOOL, "http", "fetch", urls[2]], capture_output=True, timeout=120, env=plain_env)
        expect(done.returncode == 1 and b"error -12001\n" in done.stderr, "untrusted: %d %s" % (done.returncode, done.stderr))
        done = subprocess.run([TOOL, "http", "fetch", "--insecure", urls[2]], capture_output=True, timeout=120,
                              env=plain_env)
        expect(done.returncode == 0 and done.stdout == b"small\n", "insecure: %d %s" % (done.returncode, done.stderr))
        # The name must be the certificate's: 127.0.0.1 is in it, other.test is not (reached by --target).
        done = subprocess.run([TOOL, "http", "fetch", "--target", "127.0.0.1:%d" % nginx.port,
                               "https://other.test:%d/small.txt" % nginx.port], capture_output=True, timeout=120,
                              env=env)
        expect(done.returncode == 1 and b"error -12004\n" in done.stderr, "wrong name: %d %s" % (done.returncode,
                                                                                                done.stderr))
    finally:
        nginx.stop()
        shutil.rmtree(pki, ignore_errors=True)


def case_silent():
    """A server that accepts and never answers: the synchronous request gives -2 after 30 s."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    held = []

    def accept():
        connection, _ = server.accept()
        held.append(connection)

    threading.Thread(target=accept, daemon=True).start()
    start = time.monotonic()
    code, out, err = run("http", "sync", "http://127.0.0.1:%d/" % server.getsockname()[1])
    elapsed = time.monotonic() - start
    expect(code == 1 and err.strip().endswith("zvtool: error -2"), "silent server: %d %s" % (code, err))
    expect(29 <= elapsed < 90, "took %.1f s" % elapsed)


def case_cookies():
    lines = b"\n".join([
        b"set http://h.test/login sessionid=abc; Path=/",
        b"set http://h.test/login csrftoken=xyz; Path=/",
        b"set http://h.test/ evil=1; Domain=other.test",
        b"set https://h.test/ secret=1; Secure; Path=/",
        b"get http://h.test/next",
        b"get https://h.test/next",
        b"get http://other.test/",
    ]) + b"\n"
    done = subprocess.run([TOOL, "http", "cookies"], input=lines, capture_output=True, timeout=60)
    expect(done.returncode == 0, done.stderr)
    expect(done.stdout.decode().splitlines() == ["stored", "stored", "ignored", "stored", "sessionid=abc; csrftoken=xyz",
           "sessionid=abc; csrftoken=xyz; secret=1", "-"], repr(done.stdout))


class StdlibPeer:
    """tests/peers/http_exchange_peer.py on a free port."""

    def __init__(self):
        here = os.path.dirname(os.path.abspath(__file__))
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "..", "peers", "http_exchange_peer.py"),
                                         "serve"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = int(self.process.stdout.readline())

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=60)


def case_stdlib():
    """The awkward answers of a standard-library server, each fetched by zvtool in one process."""
    peer = StdlibPeer()
    directory = tempfile.mkdtemp()
    meta = os.path.join(directory, "meta.jsonl")
    body_1000 = STDLIB_BODY_1000
    chunked_body = STDLIB_CHUNKED_BODY
    try:
        def fetch(*arguments):
            return run("http", "fetch", "--meta", meta, *arguments)

        # Read to the end of an HTTP/1.0 answer; chunks with extensions and upper-case sizes a byte at a time.
        code, out, err = fetch(peer.url("/http10"), peer.url("/chunked"), peer.url("/hello"))
        expect(code == 0 and out == body_1000 + chunked_body + b"hello\n", "read to end, chunks: %d %s" % (code, err))
        lines = meta_lines(meta)
        expect([line["version"] for line in lines][0] == "HTTP/1.0", repr(lines[0]))
        expect(lines[1]["local_port"] == lines[2]["local_port"], "the chunked answer's connection was reused")

        # No body for HEAD, 204 and 304 whatever length they declare: the connection goes on with the next answer.
        code, out, err = fetch("--method", "HEAD", peer.url("/head"))
        expect(code == 0 and out == b"" and meta_lines(meta)[0]["status"] == 200, "HEAD: %d %s" % (code, err))
        code, out, err = fetch(peer.url("/nocontent"), peer.url("/notmodified"), peer.url("/hello"))
        lines = meta_lines(meta)
        expect(code == 0 and out == b"hello\n", "204/304 bodies: %d %r %s" % (code, out, err))
        expect([line["status"] for line in lines] == [204, 304, 200], repr(lines))
        expect(len(set(line["local_port"] for line in lines)) == 1, "one connection: %r" % lines)

        # A kept-alive connection the server closed is replaced by one fresh connection.
        code, out, err = fetch(peer.url("/close-after"), peer.url("/hello"))
        lines = meta_lines(meta)
        expect(code == 0 and out == b"closing\nhello\n", "retry on a closed connection: %d %s" % (code, err))
        expect(lines[0]["local_port"] != lines[1]["local_port"], "a fresh connection: %r" % lines)

        # Compressed bodies: gzip members one after another, and deflate.
        code, out, err = fetch(peer.url("/gzip-members"), peer.url("/deflate"))
        expect(code == 0 and out == chunked_body + body_1000, "inflated: %d %s" % (code, err))

        # Cut-short bodies fail with -103 and never finish as success; compressed data must end in its own
        # right, inside whole chunks or a whole length, too.
        for path in ("/short-length", "/short-chunked", "/gzip-cut-chunked", "/gzip-cut-length", "/gzip-cut-close"):
            code, out, err = fetch(peer.url(path))
            expect(code == 1 and meta_lines(meta)[0]["result"] == -103, "%s: %d %s" % (path, code, err))
            expect(err.strip().endswith("error -103"), err)

        # Two Set-Cookie lines are both kept; a foreign Domain is ignored and Secure stays off plain http.
        code, out, err = fetch(peer.url("/cookies"), peer.url("/show-cookie"))
        expect(code == 0 and out == b"cookies\nsessionid=abc; csrftoken=xyz", "cookies: %d %r %s" % (code, out, err))
    finally:
        peer.stop()
        shutil.rmtree(directory, ignore_errors=True)


CASES = {"nginx": case_nginx, "https": case_https, "silent": case_silent, "cookies": case_cookies,
         "stdlib": case_stdlib}

if __name__ == "__main__":
    CASES[CASE]()
    print("OK", CASE)
