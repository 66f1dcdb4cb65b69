"""Drives zvtool rdp connect and rdp cert against independent peers: xrdp (security layers negotiate, tls and rdp,
with a certificate from a throwaway CA made by openssl req), Python servers that answer the connection request
with negotiation failures, broken TPKT/X.224 PDUs, silence or TLS, and certificate blobs built with Python's struct
from keys that openssl made.

Usage: rdp_transport_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  xrdp     --until nego and --until tls against the three security layers; the CA trusted through SSL_CERT_FILE
  python   failure codes, bad lengths, a protocol that was not offered, silence, unreachable, TLS decisions
  cert     X.509 chains and proprietary certificates against openssl's view of the same key
  usage    usage errors exit 2
"""
import hashlib
import os
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rdp_tool_support  # noqa: E402
from rdp_tool_support import expect, fields, free_port, read_exact, read_tpkt, stop  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 60



def run(*words, status=0, env=None):
    # These cases look at the transport alone; the sequence past it has its own script.
    if words and words[0] == "connect" and "--until" not in words:
        words = (*words, "--until", "tls")
    started = time.monotonic()
    completed = subprocess.run([TOOL, "rdp", *words], capture_output=True, timeout=TIMEOUT, env=env)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r\n%r" % (words, completed.returncode, status, completed.stdout[:600],
                                                 completed.stderr[-600:]))
    out = completed.stdout.decode().splitlines()
    err = completed.stderr.decode().strip().splitlines()
    return out, (err[-1] if err else ""), time.monotonic() - started






def make_pki(folder):
    def openssl(*words):
        subprocess.run(["openssl", *words], check=True, capture_output=True, cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Zevolan RDP Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=localhost")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "server.ext", "-out", "server.pem")
    der = subprocess.run(["openssl", "x509", "-in", "server.pem", "-outform", "DER"], check=True,
                         capture_output=True, cwd=folder).stdout
    return hashlib.sha1(der).hexdigest()


def untrusting_env(folder):
    env = dict(os.environ)
    env["SSL_CERT_FILE"] = os.path.join(folder, "nothing.pem")
    env["SSL_CERT_DIR"] = os.path.join(folder, "no-such-dir")
    open(env["SSL_CERT_FILE"], "w").close()
    return env


def trusting_env(folder):
    env = untrusting_env(folder)
    env["SSL_CERT_FILE"] = os.path.join(folder, "ca.pem")
    return env


# ---- xrdp ----

def start_xrdp(folder, layer, port):
    process, _ = rdp_tool_support.start_xrdp(folder, layer, port, "security_layer=%s\ncrypt_level=high\n" % layer)
    return process


def case_xrdp():
    if shutil.which("/usr/sbin/xrdp") is None or os.geteuid() != 0:
        print("SKIP: xrdp needs the package and root")
        sys.exit(0)
    folder = tempfile.mkdtemp(prefix="rdp-xrdp-")
    try:
        digest = make_pki(folder)
        for layer in ("negotiate", "tls", "rdp"):
            port = free_port()
            process = start_xrdp(folder, layer, port)
            try:
                target = "127.0.0.1:%d" % port
                if layer in ("negotiate", "tls"):
                    out, _, _ = run("connect", target, "--until", "nego", "--timeout", "10",
                                    env=untrusting_env(folder))
                    expect(fields(out) == {"requested": "3", "selected": "tls"}, "%s nego: %r" % (layer, out))
                    # Untrusted: refused unless the owner pins or accepts it.
                    out, err, _ = run("connect", target, "--timeout", "10", status=1, env=untrusting_env(folder))
                    f = fields(out)
                    expect(err == "zvtool: error -3013" and f.get("cert-sha1") == digest
                           and f.get("cert-verdict") == "3" and f.get("cert-accepted") == "no",
                           "%s untrusted: %r %r" % (layer, out, err))
                    out, _, _ = run("connect", target, "--cert-sha1", digest.upper(), "--timeout", "10",
                                    env=untrusting_env(folder))
                    expect(fields(out).get("cert-accepted") == "pinned", "%s pinned: %r" % (layer, out))
                    out, err, _ = run("connect", target, "--cert-sha1", "00" * 20, "--timeout", "10", status=1,
                                      env=untrusting_env(folder))
                    expect(err == "zvtool: error -3013", "%s wrong pin: %r" % (layer, err))
                    out, _, _ = run("connect", target, "--accept-cert", "--security", "tls", "--timeout", "10",
                                    env=untrusting_env(folder))
                    expect(fields(out) == {"requested": "1", "selected": "tls", "cert-sha1": digest,
                                           "cert-verdict": "3", "cert-accepted": "user"}, "%s user: %r" % (layer, out))
                    # The test CA in SSL_CERT_FILE: trusted by the system, no pin needed.
                    out, _, _ = run("connect", target, "--timeout", "10", env=trusting_env(folder))
                    f = fields(out)
                    expect(f.get("cert-verdict") == "2" and f.get("cert-accepted") == "system",
                           "%s trusted: %r" % (layer, out))
                if layer == "negotiate":
                    out, _, _ = run("connect", target, "--security", "rdp", "--until", "nego", "--timeout", "10")
                    f = fields(out)
                    expect(f.get("selected") == "rdp" and len(f.get("cert-sha1", "")) == 40
                           and f.get("cert-accepted") == "standard", "negotiate rdp: %r" % out)
                if layer == "tls":
                    # Standard security only, which this server refuses: its failure code comes back.
                    out, err, _ = run("connect", target, "--security", "rdp", "--timeout", "10", status=1)
                    expect(fields(out).get("failure") in ("1", "2") and err == "zvtool: error -1",
                           "tls refuses rdp: %r %r" % (out, err))
                if layer == "rdp":
                    # The proprietary certificate, signed with the Terminal Services key, gives the server's RSA key.
                    out, _, _ = run("connect", target, "--security", "rdp", "--until", "nego", "--timeout", "10")
                    f = fields(out)
                    key = f.get("cert-sha1", "")
                    expect(f.get("requested") == "0" and f.get("selected") == "rdp" and len(key) == 40
                           and f.get("cert-accepted") == "standard", "rdp: %r" % out)
                    # TLS asked for and standard security answered: the key is the owner's decision.
                    out, err, _ = run("connect", target, "--timeout", "10", status=1)
                    f = fields(out)
                    expect(f.get("selected") == "rdp" and f.get("cert-sha1") == key and f.get("cert-accepted") == "no"
                           and err == "zvtool: error -1", "downgrade refused: %r %r" % (out, err))
                    out, _, _ = run("connect", target, "--cert-sha1", key, "--timeout", "10")
                    expect(fields(out).get("cert-accepted") == "pinned", "downgrade pinned: %r" % out)
                    # TLS asked for, standard security answered: with standard security off, a failure.
                    out, err, _ = run("connect", target, "--security", "tls", "--timeout", "10", status=1)
                    expect(err == "zvtool: error -1" and "selected" not in fields(out),
                           "rdp answers tls: %r %r" % (out, err))
            finally:
                stop(process)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---- Python servers ----

class Server:
    """Accepts connections on loopback and hands each to the handler on a thread."""

    def __init__(self, handler):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.handler = handler
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        try:
            connection.settimeout(30)
            request = read_tpkt(connection)
            self.handler(connection, request)
        except (OSError, ValueError, ssl.SSLError):
            pass
        finally:
            connection.close()

    def close(self):
        self.listener.close()






def confirm(neg=None):
    body = bytes([0xD0, 0, 0, 0x12, 0x34, 0])
    if neg is not None:
        body += neg
    li = 6 if neg is None else 14
    pdu = bytes([li]) + body
    return struct.pack(">BBH", 3, 0, 4 + len(pdu)) + pdu


def neg_rsp(selected):
    return confirm(struct.pack("<BBHI", 2, 0, 8, selected))


def neg_failure(code):
    return confirm(struct.pack("<BBHI", 3, 0, 8, code))


def requested_of(request):
    # The last 8 bytes are RDP_NEG_REQ.
    expect(request[-8] == 1 and struct.unpack("<H", request[-6:-4])[0] == 8, "RDP_NEG_REQ present")
    return struct.unpack("<I", request[-4:])[0]


def case_python():
    folder = tempfile.mkdtemp(prefix="rdp-peer-")
    seen = {}
    try:
        digest = make_pki(folder)

        def answer(reply, keep_open=False):
            def handler(connection, request):
                seen["request"] = request
                connection.sendall(reply)
                if keep_open:
                    connection.recv(1)
            return handler

        scenarios = [
            # (reply, arguments, expected status, expected lines, expected error)
            (neg_failure(5), ["--security", "tls"], 1, {"requested": "1", "failure": "5"}, "zvtool: error -1"),
            (neg_failure(1), [], 1, {"requested": "3", "failure": "1"}, "zvtool: error -1"),
            (neg_rsp(2), ["--security", "tls"], 1, {"requested": "1"}, "zvtool: error -1"),  # not offered
            (neg_rsp(1), ["--until", "nego"], 0, {"requested": "3", "selected": "tls"}, ""),
            (neg_rsp(2), ["--security", "nla", "--until", "nego"], 0, {"requested": "3", "selected": "nla"}, ""),
            # Standard security: the MCS answer that should carry the key never comes.
            (confirm(), ["--until", "nego"], 1, {"requested": "3", "selected": "rdp"}, "zvtool: error -1"),
            (confirm(), ["--security", "tls"], 1, {"requested": "1"}, "zvtool: error -1"),  # downgrade, rdp off
            (b"\x03\x00\x00\x03", [], 1, {"requested": "3"}, "zvtool: error -1"),  # TPKT length below 7
            (b"\x03\x00\x00\x0b\x09\xd0\x00\x00\x00\x00\x00", [], 1, {"requested": "3"}, "zvtool: error -1"),
            (b"\x03\x00\x00\x0b\x06\xe0\x00\x00\x00\x00\x00", [], 1, {"requested": "3"}, "zvtool: error -1"),
            (b"\x00\x00", [], 1, {"requested": "3"}, "zvtool: error -1"),  # fast-path length 0
            (b"\x03\x00\x00\x13\x0e\xd0\x00\x00", [], 1, {"requested": "3"}, "zvtool: error -1"),  # then closed
        ]
        for reply, arguments, status, lines, error in scenarios:
            keep = reply.startswith(b"\x03\x00\x00\x03") or reply == b"\x00\x00"
            server = Server(answer(reply, keep_open=keep))
            try:
                out, err, elapsed = run("connect", "127.0.0.1:%d" % server.port, "--user", "alice",
                                        "--timeout", "20", *arguments, status=status)
                expect(fields(out) == lines and (error == "" or err == error),
                       "%r: %r %r" % (reply, out, err))
                # A length that cannot be fails at once instead of waiting for the time-out.
                expect(elapsed < 10, "%r took %.1f s" % (reply, elapsed))
            finally:
                server.close()
        expect(b"Cookie: mstshash=alice\r\n" in seen["request"], "cookie in %r" % seen["request"])
        expect(requested_of(seen["request"]) == 3, "requested protocols")

        # Silence: the time-out ends the attempt.
        server = Server(lambda connection, request: connection.recv(1))
        try:
            out, err, elapsed = run("connect", "127.0.0.1:%d" % server.port, "--timeout", "2", status=1)
            expect(err == "zvtool: error -1" and 1.5 < elapsed < 8, "silence: %r %.1f" % (err, elapsed))
        finally:
            server.close()
        # Nobody listening.
        out, err, _ = run("connect", "127.0.0.1:%d" % free_port(), "--timeout", "5", status=1)
        expect(out == [] and err == "zvtool: error -1502", "unreachable: %r %r" % (out, err))

        # TLS by Python's ssl after the confirm.
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))

        def tls_server(connection, request):
            connection.sendall(neg_rsp(1))
            with context.wrap_socket(connection, server_side=True) as secure:
                secure.recv(1)

        server = Server(tls_server)
        try:
            target = "127.0.0.1:%d" % server.port
            out, err, _ = run("connect", target, "--timeout", "10", status=1, env=untrusting_env(folder))
            expect(fields(out).get("cert-accepted") == "no" and err == "zvtool: error -3013", "tls no: %r" % out)
            out, _, _ = run("connect", target, "--cert-sha1", digest, "--timeout", "10", env=untrusting_env(folder))
            expect(fields(out) == {"requested": "3", "selected": "tls", "cert-sha1": digest, "cert-verdict": "3",
                                   "cert-accepted": "pinned"}, "tls pinned: %r" % out)
            out, _, _ = run("connect", target, "--timeout", "10", env=trusting_env(folder))
            expect(fields(out).get("cert-accepted") == "system" and fields(out).get("cert-verdict") == "2",
                   "tls system: %r" % out)
        finally:
            server.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---- certificate blobs ----

def case_cert():
    folder = tempfile.mkdtemp(prefix="rdp-cert-")
    try:
        def der_of(bits, name):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:%d" % bits, "-nodes", "-keyout",
                            name + ".key", "-out", name + ".der", "-outform", "DER", "-days", "1", "-subj",
                            "/CN=" + name], check=True, capture_output=True, cwd=folder)
            text = subprocess.run(["openssl", "x509", "-in", name + ".der", "-inform", "DER", "-noout",
                                   "-modulus"], check=True, capture_output=True, cwd=folder).stdout.decode()
            return open(os.path.join(folder, name + ".der"), "rb").read(), text.strip().split("=")[1].lower()

        server, modulus = der_of(2048, "server")
        licence, _ = der_of(1024, "licence")

        def chain(blobs, version=2):
            data = struct.pack("<II", version, len(blobs))
            for blob in blobs:
                data += struct.pack("<I", len(blob)) + blob
            return data

        def write(name, data):
            path = os.path.join(folder, name)
            with open(path, "wb") as f:
                f.write(data)
            return path

        for name, data, count in (("one", chain([server]), 1), ("two", chain([licence, server]), 2),
                                  ("temporary", chain([server], 0x80000002), 1)):
            out, _, _ = run("cert", write(name, data))
            expect(fields(out) == {"kind": "x509", "chain": str(count), "modulus": modulus, "exponent": "65537"},
                   "%s: %r" % (name, out))
        for name, data in (("seventeen", chain([server] * 17)), ("none", chain([])),
                           ("cut", chain([server])[:-1]), ("version", chain([server], 3)),
                           ("huge", struct.pack("<II", 2, 0xFFFFFFFF))):
            _, err, _ = run("cert", write(name, data), status=1)
            expect(err == "zvtool: error -1", "%s: %r" % (name, err))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def case_usage():
    for words in (["connect"], ["connect", "host"], ["connect", "h:1", "--security", "x"],
                  ["connect", "h:1", "--until", "gcc"], ["connect", "h:1", "--cert-sha1", "abc"],
                  ["connect", "h:99999"], ["cert"]):
        run(*words, status=2)


CASES = {"xrdp": case_xrdp, "python": case_python, "cert": case_cert, "usage": case_usage}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
