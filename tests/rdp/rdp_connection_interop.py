"""Drives zvtool rdp connect through the whole connection sequence against independent peers: xrdp with TLS and
with standard RDP security at each crypt level (its DEBUG log names the channels it joined and the capability
sets it read), and Python servers that answer with broken MCS PDUs, Set Error Info, a refused licence and a
server redirection.

Usage: rdp_connection_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  xrdp     --until mcs|licensed|active over TLS and rdp at crypt levels low, medium, high and fips
  python   join orders, Client Info bytes, reactivation, error info with its result code, licensing abort,
           broken Connect Responses, a connection closed midway, redirection with a cookie
"""
import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rdp_tool_support  # noqa: E402
from rdp_tool_support import expect, fields, free_port, read_tpkt, stop  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 60



def run(*words, status=0):
    completed = subprocess.run([TOOL, "rdp", *words], capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r\n%r" % (words, completed.returncode, status, completed.stdout[:900],
                                                 completed.stderr[-900:]))
    out = completed.stdout.decode().splitlines()
    err = completed.stderr.decode().strip().splitlines()
    return out, (err[-1] if err else "")






# ---- xrdp ----

def start_xrdp(folder, name, layer, crypt, port):
    return rdp_tool_support.start_xrdp(
        folder, name, port, "security_layer=%s\ncrypt_level=%s\nallow_channels=true\n" % (layer, crypt),
        "[Channels]\nrdpdr=true\nrdpsnd=true\ndrdynvc=true\ncliprdr=true\nrail=true\nxrdpvr=true\n"
        # The login window lists the session backends; without one xrdp fails drawing it.
        "[Xvnc]\nname=Xvnc\nlib=libvnc.so\nusername=ask\npassword=ask\nip=127.0.0.1\nport=-1\n")


def wait_for_log(log, text):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if os.path.exists(log) and text in open(log, errors="replace").read():
            return True
        time.sleep(0.05)
    return False


def case_xrdp():
    if shutil.which("/usr/sbin/xrdp") is None or os.geteuid() != 0:
        print("SKIP: xrdp needs the package and root")
        sys.exit(0)
    folder = tempfile.mkdtemp(prefix="rdp-seq-")
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
                        "-out", "server.pem", "-days", "2", "-subj", "/CN=localhost"],
                       check=True, capture_output=True, cwd=folder)
        setups = [("tls", "tls", "high", "none"), ("low", "rdp", "low", "40"), ("medium", "rdp", "medium", "40"),
                  ("high", "rdp", "high", "128"), ("fips", "rdp", "fips", "fips")]
        for name, layer, crypt, encryption in setups:
            security = "tls" if layer == "tls" else "rdp"
            cert = ["--accept-cert"] if layer == "tls" else []
            # One connection per xrdp: it serves a single client without forking.
            for until in ("mcs", "licensed", "active"):
                port = free_port()
                process, log = start_xrdp(folder, "%s-%s" % (name, until), layer, crypt, port)
                try:
                    words = ["connect", "127.0.0.1:%d" % port, "--security", security, "--until", until,
                             "--timeout", "20", *cert]
                    if until == "active":
                        words += ["--size", "800x600", "--bpp", "24", "--channels", "cliprdr,rdpsnd",
                                  "--hold", "1"]
                    out, err = run(*words)
                    f = fields(out)
                    expect(f.get("selected") == security and f.get("encryption") == encryption,
                           "%s %s: %r" % (name, until, out))
                    expect(("licensed" in f) == (until != "mcs"), "%s %s licensed: %r" % (name, until, out))
                    if until == "active":
                        expect(f.get("state") == "active" and f.get("desktop") == "800x600x24",
                               "%s active: %r" % (name, out))
                        expect(f.get("channel cliprdr", "").isdigit() and f.get("channel rdpsnd", "").isdigit(),
                               "%s channels: %r" % (name, out))
                        # xrdp names the channels it was asked to join and the sets of the Confirm Active.
                        expect(wait_for_log(log, "cliprdr"), "%s: xrdp's log names no cliprdr" % name)
                        text = open(log, errors="replace").read()
                        expect("TS_CONFIRM_ACTIVE_PDU" in text or "confirm active" in text.lower(),
                               "%s: xrdp's log shows no Confirm Active" % name)
                finally:
                    stop(process)
        # TLS asked for, standard security answered: the server's key is the owner's decision, with the same pin
        # options as a TLS certificate; the certificate blob is saved for rdp cert.
        port = free_port()
        process, log = start_xrdp(folder, "downgrade", "rdp", "high", port)
        try:
            out, err = run("connect", "127.0.0.1:%d" % port, "--timeout", "20", status=1)
            f = fields(out)
            key = f.get("cert-sha1", "")
            expect(f.get("selected") == "rdp" and f.get("cert-accepted") == "no" and len(key) == 40
                   and "state" not in f, "downgrade refused: %r %r" % (out, err))
        finally:
            stop(process)
        port = free_port()
        process, log = start_xrdp(folder, "pinned", "rdp", "high", port)
        try:
            blob = os.path.join(folder, "server-cert.bin")
            out, err = run("connect", "127.0.0.1:%d" % port, "--timeout", "20", "--cert-sha1", key,
                           "--save-server-cert", blob)
            f = fields(out)
            expect(f.get("cert-accepted") == "pinned" and f.get("state") == "active", "pinned: %r %r" % (out, err))
            out, _ = run("cert", blob)
            expect(fields(out).get("kind") == "proprietary", "saved certificate: %r" % out)
        finally:
            stop(process)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---- Python servers: TLS, then the sequence written out byte by byte ----





def tpkt(body):
    return struct.pack(">BBH", 3, 0, 7 + len(body)) + b"\x02\xf0\x80" + body


def ber_length(n):
    if n < 0x80:
        return bytes([n])
    if n < 0x100:
        return bytes([0x81, n])
    return bytes([0x82, n >> 8, n & 0xFF])


def per_length(n):
    return bytes([n]) if n < 0x80 else struct.pack(">H", 0x8000 | n)


def connect_response(channel_ids, message_channel=0):
    blocks = struct.pack("<HHIII", 0x0C01, 16, 0x00080004, 3, 0)
    blocks += struct.pack("<HHII", 0x0C02, 12, 0, 0)
    net = struct.pack("<HH", 1003, len(channel_ids)) + b"".join(struct.pack("<H", c) for c in channel_ids)
    if len(channel_ids) % 2:
        net += b"\0\0"
    blocks += struct.pack("<HH", 0x0C03, 4 + len(net)) + net
    if message_channel:
        blocks += struct.pack("<HHH", 0x0C04, 6, message_channel)
    gcc = (b"\x00\x05\x00\x14\x7c\x00\x01" + per_length(14 + len(blocks)) +
           b"\x14\x76\x0a\x01\x01\x00\x01\xc0\x00\x4d\x63\x44\x6e" + per_length(len(blocks)) + blocks)
    params = bytes.fromhex("301a020122020103020100020101020100020101020300fff8020102")
    body = b"\x0a\x01\x00" + b"\x02\x01\x00" + params + b"\x04" + ber_length(len(gcc)) + gcc
    pdu = b"\x7f\x66" + ber_length(len(body)) + body
    return struct.pack(">BBH", 3, 0, 7 + len(pdu)) + b"\x02\xf0\x80" + pdu


USER = 1007


def send_data(connection, channel, payload):
    connection.sendall(tpkt(b"\x68" + struct.pack(">HH", USER - 1001, channel) + b"\x70" +
                            per_length(len(payload)) + payload))


def share_control(pdu_type, body):
    return struct.pack("<HHH", 6 + len(body), 0x10 | pdu_type, 1002) + body


def share_data(data_type, body):
    return share_control(7, struct.pack("<IBBHBBH", 0x103EA, 0, 1, len(body) + 18, data_type, 0, 0) + body)


def demand_active(width, height):
    general = struct.pack("<HHHHHHHHHHBB", 1, 3, 0x200, 0, 0, 0x0401, 0, 0, 0, 0, 1, 1)
    bitmap = struct.pack("<HHHHHHHHHBBHH", 24, 1, 1, 1, width, height, 0, 1, 1, 0, 0, 1, 0)
    sets = struct.pack("<HH", 1, 4 + len(general)) + general + struct.pack("<HH", 2, 4 + len(bitmap)) + bitmap
    body = struct.pack("<IHH", 0x103EA, 4, len(sets) + 4) + b"RDP\0" + struct.pack("<HH", 2, 0) + sets
    return share_control(1, body + struct.pack("<I", 0))


def mcs_payload(pdu):
    """(channel, payload) of a Send Data Request."""
    body = pdu[7:]
    expect(body[0] >> 2 == 25, "a Send Data Request: %r" % pdu[:16])
    channel = struct.unpack(">H", body[3:5])[0]
    length = body[6]
    at = 7
    if length & 0x80:
        length = (length & 0x7F) << 8 | body[7]
        at = 8
    return channel, body[at:at + length]


class Peer:
    """One scripted server on loopback: the negotiation answers TLS, then script(self, tls) runs."""

    def __init__(self, folder, script, then=None):
        import ssl
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.scripts = [script] + ([then] if then else [])
        self.seen = {"joins": [], "infos": 0, "confirms": 0}
        self.error = None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        for script in self.scripts:
            self.script = script
            self.serve_one()

    def serve_one(self):
        try:
            connection, _ = self.listener.accept()
            connection.settimeout(20)
            read_tpkt(connection)
            neg = struct.pack("<BBHI", 2, 0, 8, 1)
            connection.sendall(struct.pack(">BBH", 3, 0, 19) + bytes([14, 0xD0, 0, 0, 0x12, 0x34, 0]) + neg)
            tls = self.context.wrap_socket(connection, server_side=True)
            self.script(self, tls)
            tls.close()
        except Exception as error:  # the client's view decides; this keeps the reason for the failure text
            self.error = repr(error)

    def mcs(self, tls, channel_ids, message_channel=0, answer=None):
        read_tpkt(tls)  # Connect Initial
        tls.sendall(answer if answer is not None else connect_response(channel_ids, message_channel))
        if answer is not None:
            return False
        read_tpkt(tls)  # Erect Domain
        read_tpkt(tls)  # Attach User
        tls.sendall(tpkt(b"\x2e\x00" + struct.pack(">H", USER - 1001)))
        for _ in range(2 + (1 if message_channel else 0) + len(channel_ids)):
            join = read_tpkt(tls)
            channel = struct.unpack(">H", join[10:12])[0]
            self.seen["joins"].append(channel)
            tls.sendall(tpkt(b"\x3e\x00" + struct.pack(">HHH", USER - 1001, channel, channel)))
        return True

    def info_and_license(self, tls, alert=(7, 2)):
        channel, payload = mcs_payload(read_tpkt(tls))
        flags = struct.unpack("<H", payload[:2])[0]
        expect(flags & 0x40, "Client Info flagged")
        self.seen["infos"] += 1
        self.seen["info"] = payload[4:]
        body = struct.pack("<II", *alert) + struct.pack("<HH", 4, 0)
        send_data(tls, 1003, struct.pack("<HH", 0x80, 0) + struct.pack("<BBH", 0xFF, 3, 4 + len(body)) + body)

    def activate(self, tls, width=1024, height=768):
        send_data(tls, 1003, demand_active(width, height))
        channel, payload = mcs_payload(read_tpkt(tls))
        expect(struct.unpack("<H", payload[2:4])[0] & 0xF == 3, "Confirm Active")
        self.seen["confirms"] += 1
        types = []
        for _ in range(4):  # synchronize, cooperate, request control, font list
            channel, payload = mcs_payload(read_tpkt(tls))
            types.append(payload[14])
        self.seen.setdefault("finalisation", []).append(types)
        send_data(tls, 1003, share_data(0x1F, struct.pack("<HH", 1, 1002)))
        send_data(tls, 1003, share_data(0x14, struct.pack("<HHI", 4, 0, 0)))
        send_data(tls, 1003, share_data(0x14, struct.pack("<HHI", 2, USER, 0x3EA)))
        send_data(tls, 1003, share_data(0x28, struct.pack("<HHHH", 0, 0, 3, 4)))

    def close(self):
        self.listener.close()
        self.thread.join(20)


def rsa_numbers(folder):
    """The test key's modulus and private exponent (from openssl's text form) and its certificate in DER."""
    text = subprocess.run(["openssl", "rsa", "-in", "server.key", "-noout", "-text"], check=True,
                          capture_output=True, cwd=folder).stdout.decode()
    numbers, name = {}, None
    for line in text.splitlines():
        if not line.startswith(" "):
            name = line.split(":")[0].strip()
            numbers[name] = ""
        elif name:
            numbers[name] += line.strip().replace(":", "")
    der = subprocess.run(["openssl", "x509", "-in", "server.pem", "-outform", "DER"], check=True,
                         capture_output=True, cwd=folder).stdout
    return {"n": int(numbers["modulus"], 16), "d": int(numbers["privateExponent"], 16), "der": der}


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) % 256
        state[i], state[j] = state[j], state[i]
    i = j = 0
    out = bytearray()
    for byte in data:
        i = (i + 1) % 256
        j = (j + state[i]) % 256
        state[i], state[j] = state[j], state[i]
        out.append(byte ^ state[(state[i] + state[j]) % 256])
    return bytes(out)


def licence_keys(premaster, client_random, server_random):
    """MS-RDPELE 5.1.2: the MAC salt key and the licensing encryption key."""
    def salted(secret, label, first, second):
        return hashlib.md5(secret + hashlib.sha1(label + secret + first + second).digest()).digest()
    master = b"".join(salted(premaster, l, client_random, server_random) for l in (b"A", b"BB", b"CCC"))
    blob = b"".join(salted(master, l, server_random, client_random) for l in (b"A", b"BB", b"CCC"))
    return blob[:16], hashlib.md5(blob[16:32] + client_random + server_random).digest()


def licence_mac(key, data):
    sha = hashlib.sha1(key + b"\x36" * 40 + struct.pack("<I", len(data)) + data).digest()
    return hashlib.md5(key + b"\x5c" * 48 + sha).digest()


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def case_python():
    folder = tempfile.mkdtemp(prefix="rdp-seq-peer-")
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
                        "-out", "server.pem", "-days", "2", "-subj", "/CN=localhost"],
                       check=True, capture_output=True, cwd=folder)

        def connect(peer, *extra, status=0):
            return run("connect", "127.0.0.1:%d" % peer.port, "--security", "tls", "--accept-cert",
                       "--timeout", "15", *extra, status=status)

        # No message channel, two static channels: joined in order right after the global channel.
        def plain(peer, tls):
            peer.mcs(tls, [1004, 1005])
            peer.info_and_license(tls)
            peer.activate(tls)
            tls.recv(64)
        peer = Peer(folder, plain)
        out, _ = connect(peer, "--user", "alice", "--password", "pw", "--channels", "cliprdr,rdpsnd")
        peer.close()
        f = fields(out)
        expect(peer.seen["joins"] == [USER, 1003, 1004, 1005], "join order: %r" % peer.seen)
        expect(f.get("channel cliprdr") == "1004" and f.get("channel rdpsnd") == "1005" and
               f.get("state") == "active" and f.get("desktop") == "1024x768x24", "plain: %r" % out)
        expect(peer.seen["finalisation"] == [[0x1F, 0x14, 0x14, 0x27]], "finalisation: %r" % peer.seen)
        info = peer.seen["info"]
        flags = struct.unpack("<I", info[4:8])[0]
        lengths = struct.unpack("<5H", info[8:18])
        expect(flags & 0x2000 == 0 and flags & 0x8 and flags & 0x10173 == 0x10173, "info flags 0x%x" % flags)
        expect(lengths[:3] == (0, 10, 4) and info[18:20] == b"\0\0" and info[20:32] == utf16z("alice")
               and info[32:38] == utf16z("pw"), "info strings: %r" % info[:40])

        # A message channel: joined after the global channel and before the static ones.
        def messages(peer, tls):
            peer.mcs(tls, [1004], message_channel=1006)
            peer.info_and_license(tls)
            peer.activate(tls)
            # An RTT request is answered on the message channel; a multitransport request is declined.
            send_data(tls, 1006, struct.pack("<HH", 0x1000, 0) + struct.pack("<BBHH", 6, 0, 0x77, 0x1001))
            channel, payload = mcs_payload(read_tpkt(tls))
            peer.seen["rtt"] = (channel, payload)
            send_data(tls, 1006, struct.pack("<HH", 0x0002, 0) + struct.pack("<IHH", 5, 1, 0) + bytes(16))
            channel, payload = mcs_payload(read_tpkt(tls))
            peer.seen["transport"] = (channel, payload)
            tls.recv(64)
        peer = Peer(folder, messages)
        out, _ = connect(peer, "--channels", "cliprdr", "--hold", "3")
        peer.close()
        expect(peer.seen["joins"] == [USER, 1003, 1006, 1004] and fields(out).get("state") == "active",
               "message channel joins: %r %r" % (peer.seen, out))
        expect(peer.seen.get("rtt") == (1006, struct.pack("<HHBBHH", 0x2000, 0, 6, 1, 0x77, 0)),
               "RTT answer: %r" % (peer.seen.get("rtt"),))
        expect(peer.seen.get("transport") == (1006, struct.pack("<HHII", 0x0004, 0, 5, 0x80004004)),
               "multitransport declined: %r" % (peer.seen.get("transport"),))

        # A new size from the Demand Active; then Deactivate All and a reactivation with no second Client Info,
        # then Set Error Info 0xC and the end of the connection.
        def reactivate(peer, tls):
            peer.mcs(tls, [])
            peer.info_and_license(tls)
            peer.activate(tls, 1280, 720)
            send_data(tls, 1003, share_control(6, struct.pack("<IH", 0x103EA, 1) + b"\0"))
            peer.activate(tls, 800, 600)
            send_data(tls, 1003, share_data(0x2F, struct.pack("<I", 0xC)))
            time.sleep(0.2)
        peer = Peer(folder, reactivate)
        out, err = connect(peer, "--hold", "10", status=1)
        peer.close()
        f = fields(out)
        expect(f.get("desktop") == "1280x720x24" and f.get("error-info") == "0xC" and err == "zvtool: error -3010",
               "error info: %r %r %r" % (out, err, peer.error))
        expect(peer.seen["infos"] == 1 and peer.seen["confirms"] == 2, "reactivation: %r" % peer.seen)

        # Licensing refused: an error alert without STATUS_VALID_CLIENT.
        def refused(peer, tls):
            peer.mcs(tls, [])
            peer.info_and_license(tls, alert=(3, 1))
            tls.recv(64)
        peer = Peer(folder, refused)
        out, err = connect(peer, status=1)
        peer.close()
        expect(err == "zvtool: error -3011" and "licensed" not in fields(out), "licence refused: %r %r" % (out, err))

        # The whole licensing exchange: a licence request with an X.509 chain, the premaster secret under the
        # server's key, a platform challenge and its response checked here, then a new licence.
        key = rsa_numbers(folder)

        def licensing(peer, tls):
            peer.mcs(tls, [])
            mcs_payload(read_tpkt(tls))  # Client Info
            server_random = bytes(range(100, 132))
            chain = struct.pack("<II", 2, 1) + struct.pack("<I", len(key["der"])) + key["der"] + bytes(16)
            body = server_random + struct.pack("<II", 0x60000, 4) + b"Z\0v\0" + struct.pack("<I", 4) + b"1\0\0\0"
            body += struct.pack("<HHI", 0x000D, 4, 1) + struct.pack("<HH", 0x0003, len(chain)) + chain
            body += struct.pack("<I", 1) + struct.pack("<HH", 0x000E, 4) + b"ms\0\0"
            send_data(tls, 1003, struct.pack("<HH", 0x80, 0) + struct.pack("<BBH", 0x01, 3, 4 + len(body)) + body)
            channel, payload = mcs_payload(read_tpkt(tls))
            expect(payload[:2] == b"\x80\x00" and payload[4] == 0x13, "new licence request: %r" % payload[:8])
            request = payload[8:]
            client_random = request[8:40]
            blob_type, blob_length = struct.unpack("<HH", request[40:44])
            encrypted = request[44:44 + blob_length]
            n, d = key["n"], key["d"]
            size = (n.bit_length() + 7) // 8
            expect(blob_length == size + 8, "premaster blob length %d" % blob_length)
            premaster = pow(int.from_bytes(encrypted[:size], "little"), d, n).to_bytes(size, "little")[:48]
            salt, licensing_key = licence_keys(premaster, client_random, server_random)
            challenge = b"challenge-bytes!"
            body = struct.pack("<I", 0) + struct.pack("<HH", 0x0009, len(challenge)) + rc4(licensing_key, challenge)
            body += licence_mac(salt, challenge)
            send_data(tls, 1003, struct.pack("<HH", 0x80, 0) + struct.pack("<BBH", 0x02, 3, 4 + len(body)) + body)
            channel, payload = mcs_payload(read_tpkt(tls))
            expect(payload[4] == 0x15, "challenge response: %r" % payload[:8])
            response = payload[8:]
            length = struct.unpack("<H", response[2:4])[0]
            data = rc4(licensing_key, response[4:4 + length])
            at = 4 + length
            hwid_length = struct.unpack("<H", response[at + 2:at + 4])[0]
            hwid = rc4(licensing_key, response[at + 4:at + 4 + hwid_length])
            mac = response[at + 4 + hwid_length:at + 20 + hwid_length]
            peer.seen["licence"] = (data[8:], hwid_length, mac == licence_mac(salt, data + hwid))
            new = struct.pack("<HH", 0x0009, 4) + b"LICN" + bytes(16)
            send_data(tls, 1003, struct.pack("<HH", 0x80, 0) + struct.pack("<BBH", 0x03, 3, 4 + len(new)) + new)
            peer.activate(tls)
            tls.recv(64)
        peer = Peer(folder, licensing)
        out, err = connect(peer, "--user", "alice")
        peer.close()
        expect(fields(out).get("state") == "active", "licensed: %r %r %r" % (out, err, peer.error))
        expect(peer.seen.get("licence") == (b"challenge-bytes!", 20, True), "challenge: %r" % (peer.seen,))

        # Broken Connect Responses: a failed result, a data block past its end, a truncated PDU.
        good = connect_response([])
        broken = [good[:7] + b"\x7f\x66" + good[9:11] + b"\x0a\x01\x05" + good[14:],
                  good[:-4] + b"\xff\x7f\x00\x00", good[:30]]
        for answer in broken:
            fixed = bytearray(answer)
            fixed[2:4] = struct.pack(">H", len(fixed))
            peer = Peer(folder, lambda peer, tls, a=bytes(fixed): peer.mcs(tls, [], answer=a))
            out, err = connect(peer, status=1)
            peer.close()
            expect("encryption" not in fields(out) and err.startswith("zvtool: error"), "broken: %r %r" % (out, err))

        # The connection closed in the middle of the sequence.
        peer = Peer(folder, lambda peer, tls: peer.mcs(tls, []))
        out, err = connect(peer, status=1)
        peer.close()
        expect("state" not in fields(out), "closed: %r" % out)

        # A redirection to a second peer by address, with a user name and a cookie: the new host connects under
        # its own name and logs on with the cookie in place of the password.
        def target(peer, tls):
            peer.mcs(tls, [])
            peer.info_and_license(tls)
            peer.activate(tls)
            tls.recv(64)

        def redirect(peer, tls):
            peer.mcs(tls, [])
            peer.info_and_license(tls)
            peer.activate(tls)
            address = utf16z("127.0.0.1")
            user = utf16z("bob")
            cookie = b"\x01\x02\x03\x04" + b"\0\0"
            body = struct.pack("<II", 42, 0x1 | 0x4 | 0x10) + struct.pack("<I", len(address)) + address
            body += struct.pack("<I", len(user)) + user + struct.pack("<I", len(cookie)) + cookie
            redirection = struct.pack("<HH", 0x0400, 4 + len(body)) + body
            send_data(tls, 1003, share_control(0xA, b"\0\0" + redirection))
            time.sleep(0.5)
        # The redirection names an address and no port: the same peer answers the second connection.
        first = Peer(folder, redirect, then=target)
        out, err = run("connect", "127.0.0.1:%d" % first.port, "--security", "tls", "--accept-cert", "--timeout",
                       "15", "--user", "alice", "--password", "pw", "--hold", "2")
        first.close()
        info = first.seen["info"]
        lengths = struct.unpack("<5H", info[8:18])
        expect(fields(out).get("redirected") == "127.0.0.1" and fields(out).get("state") == "active"
               and first.seen["infos"] == 2, "redirection: %r %r %r" % (out, err, first.error))
        expect(lengths[1:3] == (6, 4) and info[20:28] == utf16z("bob") and info[28:34] == b"\x01\x02\x03\x04\0\0",
               "redirected logon: %r" % info[:40])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


CASES = {"xrdp": case_xrdp, "python": case_python}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
