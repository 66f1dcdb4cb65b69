"""Drives the zvtool tls commands against real TLS peers: openssl s_server and s_client, Python's
ssl module and gnutls-serv, over a throwaway PKI made with openssl (make-tls-pki.sh).

Usage: tls_interop.py ZVTOOL CASE. The cases that need host names other than localhost re-run
themselves inside a network and mount namespace of their own (unshare -n -m) with a hosts file
bind-mounted over /etc/hosts, so that every name is a loopback address. Exits 0 when the case holds.
"""
import hashlib
import os
import re
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

TOOL = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 60
PKI = os.path.join(os.environ.get("HOME", tempfile.gettempdir()), "tls-pki")
BODY = b"hello over TLS\n" * 1000


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def pki(name):
    return os.path.join(PKI, name)


def make_pki():
    subprocess.run(["bash", os.path.join(HERE, "make-tls-pki.sh"), PKI], check=True, timeout=300)


def run(*arguments, environment=None, stdin=b""):
    done = subprocess.run([TOOL, *arguments], input=stdin, capture_output=True, timeout=TIMEOUT,
                          env=dict(os.environ, **(environment or {})))
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def last_line(text):
    lines = text.strip().splitlines()
    return lines[-1] if lines else ""


def trusting(root="root.pem"):
    return {"SSL_CERT_FILE": pki(root), "SSL_CERT_DIR": PKI + "/no-such-dir"}


def enter_namespace(names):
    """Re-runs this case inside a namespace where NAMES resolve to 127.0.0.1; True inside."""
    if os.environ.get("ZV_TLS_NAMESPACE") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        directory = tempfile.mkdtemp()
        hosts = os.path.join(directory, "hosts")
        with open(hosts, "w") as out:
            out.write("127.0.0.1 localhost %s\n::1 localhost\n" % " ".join(names))
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
        return True
    environment = dict(os.environ, ZV_TLS_NAMESPACE="1")
    try:
        done = subprocess.run(["unshare", "-n", "-m", sys.executable, *sys.argv], env=environment, timeout=600)
    except FileNotFoundError:
        print("SKIP: no unshare")
        sys.exit(0)
    sys.exit(done.returncode)


class SServer:
    """openssl s_server on 127.0.0.1, port from its ACCEPT line; stopped by PID."""

    def __init__(self, *arguments, www=True):
        self.directory = tempfile.mkdtemp()
        with open(os.path.join(self.directory, "index.html"), "wb") as out:
            out.write(BODY)
        command = ["openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "100", *arguments]
        if www:
            command.append("-WWW")
        self.process = subprocess.Popen(command, cwd=self.directory, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.port = None
        for _ in range(50):
            line = self.process.stdout.readline().decode(errors="replace")
            match = re.match(r"ACCEPT .*:(\d+)", line)
            if match:
                self.port = int(match.group(1))
                break
            expect(line, "s_server ended: %s" % " ".join(command))
        threading.Thread(target=self.process.stdout.read, daemon=True).start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


def get(host, port, *options, environment=None, path="/index.html"):
    return run("tls", "get", "https://%s:%d%s" % (host, port, path), *options, environment=environment)


def leaf_options(name):
    return ["-cert", pki(name + ".pem"), "-key", pki(name + ".key"), "-cert_chain", pki("intermediate.pem")]


def case_s_server():
    enter_namespace(["x.c.d", "x.y.c.d", "a.b.c.d", "other.test"])
    make_pki()
    for mode in ([], ["--async"]):
        with SServer(*leaf_options("localhost")) as server:
            # Our test root is in no store but the one the test names.
            code, out, err = get("localhost", server.port, *mode, environment=trusting())
            expect(code == 0 and out.endswith(BODY) and out.startswith(b"HTTP/1.0 200"),
                   "trusted get %s: %d %s" % (mode, code, err))
            code, out, err = get("127.0.0.1", server.port, *mode, environment=trusting())
            expect(code == 0 and out.endswith(BODY), "numeric host %s: %d %s" % (mode, code, err))
            code, _, err = get("localhost", server.port, *mode, environment=trusting("otherroot.pem"))
            expect(code == 1 and last_line(err) == "zvtool: error -12001", "unknown root %s: %s" % (mode, err))
            code, out, err = get("localhost", server.port, *mode, "--flags", "10", environment=trusting("otherroot.pem"))
            expect(code == 0 and out.endswith(BODY), "no verification %s: %d %s" % (mode, code, err))
            # A valid certificate of another host is never accepted.
            code, _, err = get("other.test", server.port, *mode, environment=trusting())
            expect(code == 1 and last_line(err) == "zvtool: error -12004", "other host %s: %s" % (mode, err))

    # Server names: the wildcard stands for exactly one label; a name never matches a longer host.
    # s_server sends no chain with its second certificate: the store holds the intermediate too.
    with open(pki("root-and-intermediate.pem"), "wb") as out:
        out.write(open(pki("root.pem"), "rb").read() + open(pki("intermediate.pem"), "rb").read())
    sni = ["-servername", "x.c.d", "-cert2", pki("wildcard.pem"), "-key2", pki("wildcard.key")]
    with SServer(*leaf_options("localhost"), *sni) as server:
        code, out, err = get("x.c.d", server.port, environment=trusting("root-and-intermediate.pem"))
        expect(code == 0 and out.endswith(BODY), "wildcard by SNI: %d %s" % (code, err))
    with SServer(*leaf_options("wildcard")) as server:
        code, _, err = get("x.y.c.d", server.port, environment=trusting())
        expect(code == 1 and last_line(err) == "zvtool: error -12004", "wildcard over two labels: %s" % err)
    with SServer(*leaf_options("suffix")) as server:
        code, _, err = get("a.b.c.d", server.port, environment=trusting())
        expect(code == 1 and last_line(err) == "zvtool: error -12004", "suffix name: %s" % err)

    with SServer("-cert", pki("selfsigned.pem"), "-key", pki("selfsigned.key")) as server:
        code, _, err = get("localhost", server.port, environment=trusting())
        expect(code == 1 and last_line(err) == "zvtool: error -12003", "self-signed: %s" % err)

    # Anonymous Diffie-Hellman: only with flag 0x1.
    with SServer("-nocert", "-cipher", "ADH:AECDH:@SECLEVEL=0", "-tls1_2") as server:
        for mode in ([], ["--async"]):
            code, out, err = get("localhost", server.port, "--flags", "1", *mode)
            expect(code == 0 and out.endswith(BODY), "anonymous %s: %d %s" % (mode, code, err))
        code, _, err = get("localhost", server.port)
        expect(code == 1 and last_line(err) == "zvtool: error -12000", "anonymous refused: %s" % err)


def serve(*options):
    process = subprocess.Popen([TOOL, "tls", "serve", "--cert", pki("localhost-chain.pem"), "--key",
                                pki("localhost.key"), *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = process.stdout.readline().decode()
    expect(line.startswith("listening "), "no listening line: %r" % line)
    return process, int(line.strip().rsplit(":", 1)[1])


def echo(tls, payload):
    """Sends the payload and reads its echo, both on this thread: an SSL object is not safe to use from two
    threads at once, and a read that runs beside a write may take the writer's state for the end of the stream."""
    tls.setblocking(False)
    sent = 0
    received = bytearray()
    ended = False
    deadline = time.monotonic() + TIMEOUT
    while not ended and len(received) < len(payload) and time.monotonic() < deadline:
        writing = [tls] if sent < len(payload) else []
        select.select([tls], writing, [], max(0.0, deadline - time.monotonic()))
        if sent < len(payload):
            try:
                sent += tls.send(payload[sent:sent + 16384])
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                pass
        # Everything there is, including records the TLS layer holds already, which select cannot see.
        try:
            while not ended:
                chunk = tls.recv(65536)
                ended = not chunk
                received.extend(chunk)
        except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
            pass
    tls.settimeout(TIMEOUT)
    return bytes(received)


def case_s_client():
    make_pki()
    for mode in ([], ["--async"]):
        process, port = serve("--count", "2", *mode)
        try:
            # s_client checks our chain and name; once the echo is back, the end of its input makes it send
            # close_notify.
            message = b"ping through s_client\n"
            client = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-servername",
                                       "localhost", "-verify_return_error", "-verify_hostname", "localhost", "-CAfile",
                                       pki("root.pem")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL)
            client.stdin.write(message)
            client.stdin.flush()
            seen = []
            timer = threading.Timer(TIMEOUT, client.kill)
            timer.start()
            for line in client.stdout:
                seen.append(line)
                if line == message:
                    break
            client.stdin.close()
            rest = client.stdout.read()
            client.wait()
            timer.cancel()
            output = b"".join(seen) + rest
            expect(client.returncode == 0 and message in seen and b"Verify return code: 0 (ok)" in output,
                   "s_client %s: %d %r" % (mode, client.returncode, output[-300:]))
            # Our own client against our own server: a larger echo, byte for byte.
            context = ssl.create_default_context(cafile=pki("root.pem"))
            with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as raw:
                with context.wrap_socket(raw, server_hostname="localhost") as tls:
                    payload = os.urandom(300000)
                    received = echo(tls, payload)
                    expect(received == payload, "echo %s: %d of %d bytes" % (mode, len(received), len(payload)))
                    tls.unwrap()
            process.wait(TIMEOUT)
            err = process.stderr.read().decode(errors="replace")
            expect(process.returncode == 0 and err.count("connection ended 0") == 2, "serve %s: %s" % (mode, err))
        finally:
            process.kill()
            process.wait()


def python_server(close_notify):
    """Python's ssl module as a server that sends BODY after the request, then ends with or without close_notify."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pki("localhost-chain.pem"), pki("localhost.key"))
    listener = socket.create_server(("127.0.0.1", 0))

    def body():
        connection, _ = listener.accept()
        with connection:
            tls = context.wrap_socket(connection, server_side=True)
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = tls.recv(4096)
                if not chunk:
                    return
                request += chunk
            tls.sendall(b"HTTP/1.0 200 OK\r\n\r\n" + BODY)
            if close_notify:
                try:
                    tls.unwrap()
                except (ssl.SSLError, OSError):
                    pass
            else:
                # The transport ends under the session: no alert.
                tls.shutdown(socket.SHUT_RDWR)

    thread = threading.Thread(target=body, daemon=True)
    thread.start()
    return listener, thread


def case_python():
    make_pki()
    for mode in ([], ["--async"]):
        for close_notify in (True, False):
            listener, thread = python_server(close_notify)
            with listener:
                code, out, err = get("localhost", listener.getsockname()[1], *mode, environment=trusting())
                thread.join(TIMEOUT)
            if close_notify:
                expect(code == 0 and out.endswith(BODY), "close_notify %s: %d %s" % (mode, code, err))
            else:
                expect(code == 1 and last_line(err) == "zvtool: error -106" and out.endswith(BODY),
                       "truncated %s: %d %s" % (mode, code, err))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def case_gnutls():
    if shutil.which("gnutls-serv") is None:
        print("SKIP: no gnutls-serv")
        return
    make_pki()
    for priority in ("NORMAL", "NORMAL:-VERS-TLS1.3"):
        port = free_port()
        process = subprocess.Popen(["gnutls-serv", "--http", "--port", str(port), "--priority", priority,
                                    "--x509certfile", pki("localhost-chain.pem"), "--x509keyfile", pki("localhost.key")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    threading.Event().wait(0.05)
            for mode in ([], ["--async"]):
                code, out, err = get("localhost", port, *mode, environment=trusting(), path="/")
                expect(code == 0 and out.startswith(b"HTTP/1.0 200") and b"GnuTLS" in out,
                       "gnutls %s %s: %d %s" % (priority, mode, code, err))
        finally:
            process.kill()
            process.wait()


def openssl_out(*arguments, stdin=None):
    return subprocess.run(["openssl", *arguments], input=stdin, capture_output=True, check=True, timeout=TIMEOUT).stdout


def case_cert():
    make_pki()
    for name in ("localhost", "wildcard", "cnonly", "ipsan", "nocn", "rsa", "selfsigned", "root"):
        path = pki(name + ".pem")
        code, out, err = run("tls", "cert", path)
        expect(code == 0, "cert %s: %s" % (name, err))
        fields = dict(line.split("=", 1) for line in out.decode().splitlines())
        subject = openssl_out("x509", "-in", path, "-noout", "-subject", "-nameopt", "oneline").decode().strip()
        issuer = openssl_out("x509", "-in", path, "-noout", "-issuer", "-nameopt", "oneline").decode().strip()
        expect("subject=" + fields["subject"] == subject, "%s subject %r, openssl %r" % (name, fields["subject"], subject))
        expect("issuer=" + fields["issuer"] == issuer, "%s issuer %r, openssl %r" % (name, fields["issuer"], issuer))
        cn = re.search(r"CN = ([^,]+)", subject)
        expect(fields["subject-cn"] == (cn.group(1) if cn else "-"), "%s subject-cn %r" % (name, fields["subject-cn"]))
        text = openssl_out("x509", "-in", path, "-noout", "-ext", "subjectAltName").decode()
        dns = re.findall(r"DNS:([^,\s]+)", text)
        expect(fields["san"] == (",".join(dns) if dns else "-"), "%s san %r, openssl %r" % (name, fields["san"], dns))
        fingerprint = openssl_out("x509", "-in", path, "-noout", "-fingerprint", "-sha1").decode().strip()
        expect(fields["fingerprint"] == fingerprint.split("=", 1)[1].lower() and len(fields["fingerprint"]) == 59,
               "%s fingerprint %r, openssl %r" % (name, fields["fingerprint"], fingerprint))
        der = openssl_out("x509", "-in", path, "-outform", "DER")
        expect(fields["der-sha256"] == hashlib.sha256(der).hexdigest(), "%s der-sha256" % name)
        public = openssl_out("x509", "-in", path, "-noout", "-pubkey")
        if name == "rsa":
            key = openssl_out("rsa", "-pubin", "-RSAPublicKey_out", "-outform", "DER", stdin=public)
        else:
            # An EC key's DER is its point: the end of the SubjectPublicKeyInfo (P-256, uncompressed).
            key = openssl_out("pkey", "-pubin", "-outform", "DER", stdin=public)[-65:]
        expect(fields["pubkey-sha256"] == hashlib.sha256(key).hexdigest(), "%s pubkey-sha256" % name)
    code, _, err = run("tls", "cert", os.path.join(HERE, "tls_interop.py"))
    expect(code == 1 and last_line(err) == "zvtool: error -1", "no certificate: %s" % err)


def case_trust():
    make_pki()
    cases = [
        ("localhost-chain.pem", "localhost", "verdict=2"),
        ("localhost-chain.pem", "127.0.0.1", "verdict=2"),
        ("localhost-chain.pem", "LOCALHOST", "verdict=2"),
        ("wildcard-chain.pem", "x.c.d", "verdict=2"),
        ("wildcard-chain.pem", "x.y.c.d", "verdict=3"),
        ("suffix-chain.pem", "a.b.c.d", "verdict=3"),
        ("localhost-chain.pem", "other.test", "verdict=3"),
        ("localhost-chain.pem", "127.0.0.2", "verdict=3"),
        ("localhost.pem", "localhost", "verdict=3"),  # the intermediate is missing
        ("untrusted-chain.pem", "localhost", "verdict=3"),
        ("selfsigned-chain.pem", "localhost", "verdict=3"),
        ("clientonly-chain.pem", "localhost", "verdict=4"),
    ]
    for chain, host, expected in cases:
        code, out, err = run("tls", "trust", pki(chain), host, environment=trusting())
        expect(code == 0 and out.decode().strip() == expected, "%s %s: %d %r %s" % (chain, host, code, out, err))
    code, out, err = run("tls", "trust", pki("localhost-chain.pem"), "localhost", environment=trusting("otherroot.pem"))
    expect(out.decode().strip() == "verdict=3", "other store: %r %s" % (out, err))
    code, _, err = run("tls", "trust", os.path.join(HERE, "tls_interop.py"), "localhost")
    expect(code == 1 and last_line(err) == "zvtool: error -1", "no certificate: %s" % err)


CASES = {"s_server": case_s_server, "s_client": case_s_client, "python": case_python, "gnutls": case_gnutls,
         "cert": case_cert, "trust": case_trust}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
    print("OK")
