#!/usr/bin/python3
"""An RD Gateway for tests, speaking the HTTP transport of the Terminal Services Gateway document over TLS with a
throw-away certificate: the OUT channel (RDG_OUT_DATA) and the IN channel (RDG_IN_DATA, a chunked request body)
of one RDG-Connection-Id, each authenticated by NTLM in WWW-Authenticate/Authorization rounds with Debian's
gss-ntlmssp as the acceptor (users from NTLM_USER_FILE, the TLS channel binding checked); then the handshake,
tunnel, tunnel authorisation and channel packets, and data packets relayed both ways to the target the client
names (a real xrdp on loopback). Cases: ok, no-auth (both channels answered 200 at once), in-refused (the IN channel's last leg answered 401), rap (the channel refused), nap (the tunnel refused), internal (the
tunnel authorisation refused with another HRESULT), dead (the target does not answer), short-packet (a response
whose length is below a header). Prints "port=N cert-sha1=HEX" when listening and one line per event; serves until stopped."""
import argparse
import base64
import hashlib
import os
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

import gssapi

NTLM_OID = gssapi.OID.from_int_seq("1.3.6.1.4.1.311.2.2.10")
E_PROXY_RAP_ACCESSDENIED = 0x800759DA
E_PROXY_NAP_ACCESSDENIED = 0x800759DB
E_PROXY_INTERNALERROR = 0x800759D8
E_PROXY_TS_CONNECTFAILED = 0x000059DD
LOCK = threading.Lock()
CHANNELS = {}  # connection id -> {"out": stream, "ready": Event}
SECRETS = []  # the users' passwords as UTF-8 and UTF-16LE: none may travel in the clear


def check_clear(data, where):
    for secret in SECRETS:
        if secret and secret in data:
            say("cleartext-password=%s" % where)


def say(text):
    with LOCK:
        print(text, flush=True)


def packet(kind, body=b""):
    return struct.pack("<HHI", kind, 0, 8 + len(body)) + body


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def read_exact(stream, n):
    data = b""
    while len(data) < n:
        chunk = stream.recv(n - len(data))
        if not chunk:
            raise EOFError("closed")
        data += chunk
    return data


def read_line(stream):
    line = b""
    while not line.endswith(b"\r\n"):
        byte = stream.recv(1)
        if not byte:
            raise EOFError("closed")
        line += byte
        if len(line) > 16384:
            raise ValueError("line too long")
    check_clear(line, "header")
    return line[:-2].decode("latin-1")


def read_request(stream):
    start = read_line(stream)
    headers = {}
    while True:
        line = read_line(stream)
        if not line:
            break
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or 0)
    if length and headers.get("transfer-encoding", "").lower() != "chunked":
        read_exact(stream, length)
    return start, headers


def answer(stream, status, reason, fields=(), body=b""):
    text = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for name, value in fields:
        text += "%s: %s\r\n" % (name, value)
    text += "Content-Length: %d\r\n\r\n" % len(body)
    stream.sendall(text.encode() + body)


class Chunks:
    """The IN channel's chunked body as a byte source, read from the stream in large pieces."""

    def __init__(self, stream):
        self.stream = stream
        self.raw, self.pos = b"", 0  # received, not yet decoded, from pos
        self.parts, self.have = [], 0  # decoded chunk bytes not yet taken
        self.left = 0  # bytes of the current chunk not yet decoded

    def fill(self):
        data = self.stream.recv(65536)  # below the allocator's mmap threshold: no page faults per read
        if not data:
            raise EOFError("closed")
        self.raw, self.pos = self.raw[self.pos:] + data, 0

    def line(self):
        while True:
            end = self.raw.find(b"\r\n", self.pos)
            if end >= 0:
                text = self.raw[self.pos:end]
                self.pos = end + 2
                return text.decode("latin-1")
            if len(self.raw) - self.pos > 16384:
                raise ValueError("chunk size line too long")
            self.fill()

    def more(self):
        if self.left == 0:
            size = int(self.line().split(";")[0], 16)
            if size == 0:
                raise EOFError("last chunk")
            self.left = size
        if self.pos == len(self.raw):
            self.fill()
        n = min(self.left, len(self.raw) - self.pos)
        self.parts.append(self.raw[self.pos:self.pos + n])
        self.have += n
        self.pos += n
        self.left -= n
        if self.left == 0:
            while len(self.raw) - self.pos < 2:
                self.fill()
            if self.raw[self.pos:self.pos + 2] != b"\r\n":
                raise ValueError("chunk without its line end")
            self.pos += 2

    def take(self, n):
        while self.have < n:
            self.more()
        data = self.parts[0] if len(self.parts) == 1 else b"".join(self.parts)
        self.have -= n
        if len(data) == n:
            self.parts = []
            return data
        view = memoryview(data)
        self.parts = [view[n:]]
        return view[:n]

    def packet(self):
        head = self.take(8)
        kind, _, length = struct.unpack("<HHI", head)
        if length < 8 or length > 65536:
            raise ValueError("packet length %d" % length)
        body = self.take(length - 8)
        if kind != 0xA:
            body = bytes(body)
            check_clear(body, "packet")
        return kind, body


def authenticate(stream, method, bindings, args):
    """NTLM rounds on one connection: (request headers of the last leg, user) once the client proved itself,
    None after a refusal (answered and closed)."""
    gss = None
    while True:
        start, headers = read_request(stream)
        parts = start.split(" ")
        if parts[0] != method or parts[1] != "/remoteDesktopGateway/":
            answer(stream, 400, "Bad Request")
            return None
        for name in ("cache-control", "pragma", "accept", "rdg-connection-id"):
            if name not in headers:
                say("missing-header=%s" % name)
        auth = headers.get("authorization", "")
        if not auth.lower().startswith("ntlm "):
            answer(stream, 401, "Unauthorized", [("WWW-Authenticate", "Negotiate"), ("WWW-Authenticate", "NTLM")])
            continue
        token = base64.b64decode(auth[5:].strip())
        check_clear(token, "ntlm")
        if gss is None:
            credentials = gssapi.Credentials(usage="accept", mechs=[NTLM_OID])
            gss = gssapi.SecurityContext(creds=credentials, usage="accept", channel_bindings=bindings)
        try:
            out = gss.step(token)
        except gssapi.exceptions.GSSError as error:
            say("logon=failed %s %s" % (method, error.gen_message().splitlines()[0]))
            answer(stream, 401, "Unauthorized", [("WWW-Authenticate", "NTLM")])
            return None
        if not gss.complete:
            answer(stream, 401, "Unauthorized", [("WWW-Authenticate", "NTLM " + base64.b64encode(out).decode())])
            continue
        if args.case == "in-refused" and method == "RDG_IN_DATA":
            say("logon=refused %s" % method)
            answer(stream, 401, "Unauthorized", [("WWW-Authenticate", "NTLM")])
            return None
        say("logon=ok %s user=%s" % (method, gss.initiator_name))
        return headers


def relay_to_client(target, out, lock):
    try:
        while True:
            data = target.recv(65526)
            if not data:
                break
            with lock:
                out.sendall(packet(0xA, struct.pack("<H", len(data)) + data))
    except OSError:
        pass
    try:
        with lock:
            out.sendall(packet(0x10, struct.pack("<I", 0)))
    except OSError:
        pass


def run_tunnel(inbound, out, args):
    """The packets of the IN channel, answered on the OUT channel."""
    lock = threading.Lock()
    chunks = Chunks(inbound)
    target = None

    def send(kind, body=b""):
        with lock:
            out.sendall(packet(kind, body))

    kind, body = chunks.packet()
    if kind != 0x1:
        raise ValueError("no handshake request")
    major, minor, version, ext = struct.unpack("<BBHH", body[:6])
    say("handshake version=%d.%d ext=%d" % (major, minor, ext))
    if args.case == "short-packet":
        with lock:
            out.sendall(struct.pack("<HHI", 0x2, 0, 4))
        return
    send(0x2, struct.pack("<IBBHH", 0, 1, 0, 0, 0))
    kind, body = chunks.packet()
    if kind != 0x4:
        raise ValueError("no tunnel create")
    caps = struct.unpack("<I", body[:4])[0]
    say("tunnel caps=0x%x" % caps)
    if args.case == "nap":
        send(0x5, struct.pack("<HIHH", 0, E_PROXY_NAP_ACCESSDENIED, 0, 0))
        return
    # tunnel id and capabilities present
    send(0x5, struct.pack("<HIHH", 0, 0, 3, 0) + struct.pack("<II", 7, caps))
    kind, body = chunks.packet()
    if kind != 0x6:
        raise ValueError("no tunnel auth")
    fields, name_length = struct.unpack("<HH", body[:4])
    say("client-name=%s" % body[4:4 + name_length].decode("utf-16-le").rstrip("\0"))
    if args.case == "internal":
        send(0x7, struct.pack("<IHH", E_PROXY_INTERNALERROR, 0, 0))
        return
    send(0x7, struct.pack("<IHH", 0, 2, 0) + struct.pack("<I", 300))
    # Things a client only logs while it waits.
    send(0xD)
    message = "Welcome to the test gateway"
    send(0xB, struct.pack("<H", len(utf16z(message))) + utf16z(message))
    kind, body = chunks.packet()
    if kind != 0x8:
        raise ValueError("no channel create")
    count, alternates, port, protocol = struct.unpack("<BBHH", body[:6])
    length = struct.unpack("<H", body[6:8])[0]
    host = body[8:8 + length].decode("utf-16-le").rstrip("\0")
    say("channel target=%s port=%d protocol=%d resources=%d" % (host, port, protocol, count))
    if args.case == "rap":
        send(0x9, struct.pack("<IHH", E_PROXY_RAP_ACCESSDENIED, 0, 0))
        return
    try:
        target = socket.create_connection((args.target_host or host, port), timeout=5)
        target.settimeout(None)
    except OSError as error:
        say("target=unreachable %s" % error)
        send(0x9, struct.pack("<IHH", E_PROXY_TS_CONNECTFAILED, 0, 0))
        return
    send(0x9, struct.pack("<IHH", 0, 1, 0) + struct.pack("<I", 1))
    threading.Thread(target=relay_to_client, args=(target, out, lock), daemon=True).start()
    received = 0
    told = False
    try:
        while True:
            kind, body = chunks.packet()
            if kind == 0xA:
                length = struct.unpack("<H", body[:2])[0]
                if length > len(body) - 2:
                    raise ValueError("data length past its packet")
                target.sendall(memoryview(body)[2:2 + length])
                received += length
            elif kind == 0xD:
                continue
            elif kind == 0x10:
                # Told before the answer: a client that ends at the answer may have the gateway stopped at once.
                say("close-channel")
                say("relayed=%d" % received)
                told = True
                send(0x11, struct.pack("<I", 0))
                break
            elif kind == 0x11:
                break
            else:
                raise ValueError("packet type 0x%x in the tunnel" % kind)
    finally:
        if not told:
            say("relayed=%d" % received)
        # The relay thread is in recv on it: only a shutdown sends the end to the target now.
        try:
            target.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        target.close()


def serve(connection, context, bindings, args):
    try:
        stream = context.wrap_socket(connection, server_side=True)
        headers = authenticate_any(stream, bindings, args)
    except (EOFError, OSError, ValueError) as error:
        say("connection-end=%s" % error)
        connection.close()
        return
    if headers is None:
        stream.close()
        return
    method, headers = headers
    cid = headers.get("rdg-connection-id", "")
    with LOCK:
        entry = CHANNELS.setdefault(cid, {"ready": threading.Event(), "out": None})
    if method == "RDG_OUT_DATA":
        say("out-channel id=%s" % cid)
        stream.sendall(b"HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\n\r\n" + os.urandom(100))
        entry["out"] = stream
        entry["ready"].set()
        return  # the IN channel's thread writes on it from now on
    say("in-channel id=%s chunked=%s" % (cid, headers.get("transfer-encoding", "")))
    if not entry["ready"].wait(30):
        say("error=no OUT channel for %s" % cid)
        stream.close()
        return
    out = entry["out"]
    try:
        run_tunnel(stream, out, args)
    except (EOFError, OSError, ValueError) as error:
        say("tunnel-end=%s" % error)
    finally:
        for s in (stream, out):
            try:
                s.close()
            except OSError:
                pass
        with LOCK:
            CHANNELS.pop(cid, None)


def authenticate_any(stream, bindings, args):
    """The method of the first request decides the channel: (method, headers of the last leg) or None."""
    start, headers = read_request(stream)
    method = start.split(" ")[0]
    if method not in ("RDG_OUT_DATA", "RDG_IN_DATA"):
        answer(stream, 405, "Method Not Allowed")
        return None
    if "authorization" in headers:
        answer(stream, 400, "Bad Request")
        return None
    if args.case == "no-auth":
        say("no-auth %s" % method)
        if method == "RDG_OUT_DATA":
            return method, headers
        # The IN channel's body comes with a request of its own once this one is answered.
        answer(stream, 200, "OK")
        start, headers = read_request(stream)
        return method, headers
    answer(stream, 401, "Unauthorized", [("WWW-Authenticate", "Negotiate"), ("WWW-Authenticate", "NTLM")])
    result = authenticate(stream, method, bindings, args)
    return None if result is None else (method, result)


def make_certificate(folder):
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=rdg-peer", "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", default="ok")
    parser.add_argument("--target-host", default="", help="connect here instead of the name the client sends")
    args = parser.parse_args()
    if "NTLM_USER_FILE" not in os.environ:
        sys.exit("NTLM_USER_FILE is needed")
    for line in open(os.environ["NTLM_USER_FILE"]):
        password = line.rstrip("\n").split(":", 2)[-1]
        SECRETS.extend([password.encode(), password.encode("utf-16-le")])
    with tempfile.TemporaryDirectory() as folder:
        cert, key = make_certificate(folder)
        cert_der = ssl.PEM_cert_to_DER_cert(open(cert).read())
        bindings = gssapi.raw.ChannelBindings(
            application_data=b"tls-server-end-point:" + hashlib.sha256(cert_der).digest())
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        say("port=%d cert-sha1=%s" % (listener.getsockname()[1], hashlib.sha1(cert_der).hexdigest()))
        serving = []

        def finish(*_):
            # SIGTERM lets the connections in hand end first (a client that has gone ends its tunnel at once), so
            # that what they log last is told before the peer ends.
            deadline = time.monotonic() + 5
            for thread in serving:
                thread.join(max(0, deadline - time.monotonic()))
            sys.exit(0)

        signal.signal(signal.SIGTERM, finish)
        while True:
            connection, _ = listener.accept()
            connection.settimeout(60)
            thread = threading.Thread(target=serve, args=(connection, context, bindings, args), daemon=True)
            serving.append(thread)
            thread.start()


if __name__ == "__main__":
    main()
