"""Hostile servers for the program's tests: each speaks a protocol correctly up to one point and then misbehaves the
way a broken or malicious server would. Run as

    hostile_peers.py CASE [--host 127.0.0.N] [--port N]

Prints "listening PORT", then one line per connection and step ("connected", "sent ...", "closed"), and serves
every connection (a client that reconnects meets the same server) until it is killed.

VNC (RFB 3.8, no security):
  vnc-huge-desktop    ServerInit announces a desktop of 65535 x 65535.
  vnc-past-edge       the first update has a Raw rectangle that runs past the desktop's right edge.
  vnc-zrle-bomb       the first update has one ZRLE rectangle whose zlib data inflates to gigabytes.
  vnc-zlib-bomb       the same with a Zlib rectangle.
  vnc-cut-text        ServerCutText announcing 0x7FFFFFFF bytes, then one byte a second.
  vnc-half-update     half a FramebufferUpdate header (the type and padding), then nothing.
RDP:
  rdp-tpkt-silence    the answer to the connection request is a TPKT header claiming 65535 bytes, then nothing.
  rdp-cert-chain      TLS is chosen; the server's certificate comes with a chain of 100 certificates; once the
                      client sends its first PDU inside TLS the server closes.
  rdp-license-loop    TLS, MCS and the channel joins as a server does them; then licensing that never ends: a
                      platform challenge answered by the client is followed by the next one, for ever.
  rdp-license-error   the same, but licensing ends in an error alert at once.
The own protocol (the test server tests/peers/zvp_server.py with one channel made hostile):
  zvp-huge-channel    the handshake as the test server does it; the first channel message the server sends, on the
                      first channel the client opens, announces 2^40 bytes.
  zvp-endless-hello   the answer to the client's hello is a header claiming 65535 bytes of body, whose bytes come
                      one every half second.
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT_LOCK = threading.Lock()
# What a connection that has done its mischief waits for at most before it gives up (the client ends first).
HOLD = 600


def say(*words):
    with OUT_LOCK:
        print(*words, flush=True)


def exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def hold(sock, trickle=None, every=1.0):
    """Keeps the connection open until the client closes it (or HOLD passes), sending TRICKLE's bytes one at a
    time, EVERY seconds apart, when given."""
    sock.settimeout(every)
    deadline = time.monotonic() + HOLD
    sent = 0
    while time.monotonic() < deadline:
        try:
            if not sock.recv(65536):
                return
        except socket.timeout:
            pass
        if trickle is not None and sent < len(trickle):
            sock.sendall(trickle[sent:sent + 1])
            sent += 1


def drain(sock):
    """Reads and drops what the client sends, on a thread of its own; the event it returns is set once the client
    has closed."""
    closed = threading.Event()

    def run():
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass
        closed.set()

    threading.Thread(target=run, daemon=True).start()
    return closed


# ---- VNC

def pixel_format(bits=32):
    depth = 24 if bits == 32 else 16
    if bits == 32:
        maxima, shifts = (255, 255, 255), (16, 8, 0)
    else:
        maxima, shifts = (31, 63, 31), (11, 5, 0)
    return struct.pack(">BBBBHHHBBB3x", bits, depth, 0, 1, *maxima, *shifts)


def rfb_handshake(sock, width, height):
    """Version 3.8, security None, ServerInit for WIDTH x HEIGHT; then the client's pixel format and encodings up to
    its first update request. Returns the bytes per pixel the client asked for."""
    sock.sendall(b"RFB 003.008\n")
    exactly(sock, 12)
    sock.sendall(b"\x01\x01")
    exactly(sock, 1)
    sock.sendall(struct.pack(">I", 0))
    exactly(sock, 1)
    name = b"hostile"
    sock.sendall(struct.pack(">HH", width, height) + pixel_format() + struct.pack(">I", len(name)) + name)
    if width > 16384 or height > 16384:
        return None
    bpp = 4
    while True:
        kind = exactly(sock, 1)[0]
        if kind == 0:
            body = exactly(sock, 19)
            bpp = body[3] // 8
        elif kind == 2:
            count = struct.unpack(">xH", exactly(sock, 3))[0]
            exactly(sock, 4 * count)
        elif kind == 3:
            exactly(sock, 9)
            return bpp
        else:
            raise ConnectionError("unexpected client message %d before the first request" % kind)


def zlib_bomb(inflated):
    """The head of a zlib stream that inflates to zero bytes without end: INFLATED bytes' worth of it. After a full
    flush deflate starts afresh, so every further MiB of zeros compresses to the same bytes (about 1030 to 1)."""
    packer = zlib.compressobj(9)
    block = bytes(1 << 20)
    first = packer.compress(block) + packer.flush(zlib.Z_FULL_FLUSH)
    again = packer.compress(block) + packer.flush(zlib.Z_FULL_FLUSH)
    return first + again * ((inflated >> 20) - 1)


BOMB = {}


def bomb_bytes():
    # 2.5 GiB of zeros, made once: about 2.4 MB of zlib data, within what a full-screen ZRLE rectangle may carry.
    if "data" not in BOMB:
        BOMB["data"] = zlib_bomb(2500 << 20)
    return BOMB["data"]


def update_header(rectangles):
    return struct.pack(">BxH", 0, rectangles)


def rectangle(x, y, w, h, encoding):
    return struct.pack(">HHHHi", x, y, w, h, encoding)


def vnc_case(case, sock):
    width, height = (65535, 65535) if case == "vnc-huge-desktop" else (1024, 768)
    bpp = rfb_handshake(sock, width, height)
    if bpp is None:
        say("sent a desktop of %dx%d" % (width, height))
        hold(sock)
        return
    closed = drain(sock)
    if case == "vnc-past-edge":
        w, h = 64, 16
        sock.sendall(update_header(1) + rectangle(width - 16, 0, w, h, 0) + bytes(w * h * bpp))
        say("sent a rectangle past the edge")
        hold(sock)
    elif case in ("vnc-zrle-bomb", "vnc-zlib-bomb"):
        data = bomb_bytes()
        encoding = 16 if case == "vnc-zrle-bomb" else 6
        # No longer than the most a rectangle of the client's pixels may carry compressed (ZRLE: a pixel and a
        # run length per pixel), so that the client inflates it.
        compact = 3 if bpp == 4 else bpp
        data = data[:width * height * (compact + 1 if encoding == 16 else bpp)]
        sock.sendall(update_header(1) + rectangle(0, 0, width, height, encoding) + struct.pack(">I", len(data)))
        sock.sendall(data)
        say("sent a bomb of %d bytes" % len(data))
        hold(sock)
    elif case == "vnc-cut-text":
        sock.sendall(struct.pack(">B3xI", 3, 0x7FFFFFFF))
        say("sent a cut text of 0x7FFFFFFF bytes")
        hold_trickle(sock, closed, b"x" * 600)
    elif case == "vnc-half-update":
        sock.sendall(b"\x00\x00")
        say("sent half an update header")
        hold_trickle(sock, closed, None)


def hold_trickle(sock, closed, trickle):
    """Until the client closes (CLOSED is set by the drain thread) or HOLD passes: TRICKLE's bytes one a second."""
    deadline = time.monotonic() + HOLD
    sent = 0
    while time.monotonic() < deadline and not closed.wait(1.0):
        if trickle is not None and sent < len(trickle):
            try:
                sock.sendall(trickle[sent:sent + 1])
            except OSError:
                return
            sent += 1


# ---- RDP

PROTOCOL_SSL = 1


def tpkt(payload):
    return struct.pack(">BxH", 3, len(payload) + 4) + payload


def read_tpkt(sock):
    header = exactly(sock, 4)
    if header[0] != 3:
        raise ConnectionError("not a TPKT: %r" % header)
    return exactly(sock, struct.unpack(">H", header[2:4])[0] - 4)


def x224_confirm(protocol):
    negotiation = struct.pack("<BBHI", 2, 0, 8, protocol)
    return tpkt(bytes([6 + len(negotiation), 0xD0, 0, 0, 0x12, 0x34, 0]) + negotiation)


def certificates(count, folder):
    """A chain of COUNT certificates in PEM, the server's first, each signed by the next; its key's PEM file."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    import datetime
    keys = [ec.generate_private_key(ec.SECP256R1()) for _ in range(count)]
    names = [x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "hostile %d" % i)]) for i in range(count)]
    now = datetime.datetime.utcnow()
    chain = []
    for i in range(count):
        issuer = min(i + 1, count - 1)
        builder = (x509.CertificateBuilder().subject_name(names[i]).issuer_name(names[issuer])
                   .public_key(keys[i].public_key()).serial_number(i + 1)
                   .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=2))
                   .add_extension(x509.BasicConstraints(ca=i > 0, path_length=None), critical=True))
        chain.append(builder.sign(keys[issuer], hashes.SHA256()).public_bytes(serialization.Encoding.PEM))
    chain_path = os.path.join(folder, "chain-%d.pem" % count)
    key_path = os.path.join(folder, "key-%d.pem" % count)
    with open(chain_path, "wb") as out:
        out.write(b"".join(chain))
    with open(key_path, "wb") as out:
        out.write(keys[0].private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))
    return chain_path, key_path


def tls_context(count, folder):
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(*certificates(count, folder))
    return context


# BER and PER of T.125 MCS and T.124 GCC, as far as a Connect Response and the domain PDUs need them.

def ber_length(length):
    if length < 0x80:
        return bytes([length])
    if length < 0x100:
        return bytes([0x81, length])
    return bytes([0x82]) + struct.pack(">H", length)


def ber(tag, content):
    return tag + ber_length(len(content)) + content


def ber_integer(value):
    if value < 0x80:
        return ber(b"\x02", bytes([value]))
    if value < 0x8000:
        return ber(b"\x02", struct.pack(">H", value))
    return ber(b"\x02", struct.pack(">I", value))


def domain_parameters():
    values = [34, 3, 0, 1, 0, 1, 65528, 2]
    return ber(b"\x30", b"".join(ber_integer(v) for v in values))


def per_length(length):
    return bytes([length]) if length < 0x80 else struct.pack(">H", 0x8000 | length)


def gcc_conference_create_response(user_data):
    # The T.124 key (Object Identifier 0.0.20.124.0.1), then the ConnectGCCPDU with the server's user data under
    # the H.221 key "McDn".
    inner = b"\x14\x76\x0a\x01\x01\x00\x01\xc0\x00" + b"McDn" + per_length(len(user_data)) + user_data
    return b"\x00\x05\x00\x14\x7c\x00\x01" + per_length(len(inner)) + inner


def server_user_data(channel_ids):
    core = struct.pack("<HH", 0x0C01, 16) + struct.pack("<III", 0x00080004, PROTOCOL_SSL, 0)
    security = struct.pack("<HHII", 0x0C02, 12, 0, 0)
    net_body = struct.pack("<HH", 1003, len(channel_ids)) + b"".join(struct.pack("<H", c) for c in channel_ids)
    if len(channel_ids) % 2:
        net_body += b"\0\0"
    net = struct.pack("<HH", 0x0C03, 4 + len(net_body)) + net_body
    return core + security + net


def mcs_connect_response(channel_ids):
    user_data = gcc_conference_create_response(server_user_data(channel_ids))
    content = ber(b"\x0a", b"\x00") + ber_integer(0) + domain_parameters() + ber(b"\x04", user_data)
    return ber(b"\x7f\x66", content)


def x224_data(payload):
    return tpkt(b"\x02\xf0\x80" + payload)


def read_x224_data(sock):
    pdu = read_tpkt(sock)
    return pdu[3:]


def static_channel_count(connect_initial):
    """The number of static channels in the client's network data (CS_NET) of its Connect Initial: the user data
    blocks follow the H.221 key "Duca" and a PER length."""
    at = connect_initial.find(b"Duca")
    if at < 0:
        return 0
    at += 4
    at += 2 if connect_initial[at] & 0x80 else 1
    while at + 4 <= len(connect_initial):
        kind, length = struct.unpack("<HH", connect_initial[at:at + 4])
        if length < 4:
            return 0
        if kind == 0xC003:
            return struct.unpack("<I", connect_initial[at + 4:at + 8])[0]
        at += length
    return 0


USER_ID = 1007


def send_data_indication(channel, payload):
    # MCS Send Data Indication (PER): choice 26, initiator, channel, priority and segmentation, length.
    return x224_data(bytes([26 << 2]) + struct.pack(">HH", USER_ID - 1001, channel) + b"\x70"
                     + per_length(len(payload)) + payload)


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) & 255
        state[i], state[j] = state[j], state[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 255
        j = (j + state[i]) & 255
        state[i], state[j] = state[j], state[i]
        out.append(byte ^ state[(state[i] + state[j]) & 255])
    return bytes(out)


def licence_mac(key, data):
    import hashlib
    sha = hashlib.sha1(key + b"\x36" * 40 + struct.pack("<I", len(data)) + data).digest()
    return hashlib.md5(key + b"\x5c" * 48 + sha).digest()


def platform_challenge():
    """A platform challenge that a client holding no licensing keys yet (all zero) can check and answer."""
    key = bytes(16)
    challenge = b"hostile challenge"
    body = struct.pack("<I", 0) + struct.pack("<HH", 0x0009, len(challenge)) + rc4(key, challenge)
    body += licence_mac(key, challenge)
    return struct.pack("<BBH", 0x02, 0x83, len(body) + 4) + body


def licence_error():
    # ERR_INVALID_CLIENT with the transition ST_TOTAL_ABORT, no error information blob.
    body = struct.pack("<IIHH", 0x08, 0x01, 0x0004, 0)
    return struct.pack("<BBH", 0xFF, 0x83, len(body) + 4) + body


def licence_pdu(pdu):
    # The basic security header of licensing: SEC_LICENSE_PKT.
    return send_data_indication(1003, struct.pack("<HH", 0x0080, 0) + pdu)


def rdp_mcs_and_joins(tls):
    """MCS connect, erect domain, attach user and the channel joins, up to the client's Client Info PDU."""
    initial = read_x224_data(tls)
    channels = static_channel_count(initial)
    channel_ids = [1004 + i for i in range(channels)]
    tls.sendall(x224_data(mcs_connect_response(channel_ids)))
    say("sent the connect response with %d channels" % channels)
    joins = 0
    while True:
        pdu = read_x224_data(tls)
        choice = pdu[0] >> 2
        if choice == 1:
            continue  # erect domain
        if choice == 10:
            # Attach User Confirm: result 0, initiator.
            tls.sendall(x224_data(bytes([(11 << 2) | 2, 0]) + struct.pack(">H", USER_ID - 1001)))
        elif choice == 14:
            channel = struct.unpack(">H", pdu[3:5])[0]
            # Channel Join Confirm: result 0, initiator, requested and joined channel.
            tls.sendall(x224_data(bytes([(15 << 2) | 2, 0]) + struct.pack(">HHH", USER_ID - 1001, channel, channel)))
            joins += 1
        elif choice == 25:
            say("client info after %d joins" % joins)
            return
        else:
            raise ConnectionError("unexpected MCS PDU %d" % choice)


def rdp_case(case, sock, folder):
    request = read_tpkt(sock)
    if len(request) < 7 or request[1] != 0xE0:
        raise ConnectionError("not a connection request")
    if case == "rdp-tpkt-silence":
        sock.sendall(b"\x03\x00\xff\xff")
        say("sent a TPKT header of 65535 bytes")
        hold(sock)
        return
    sock.sendall(x224_confirm(PROTOCOL_SSL))
    count = 100 if case == "rdp-cert-chain" else 1
    context = CONTEXTS.get(count)
    tls = context.wrap_socket(sock, server_side=True)
    say("TLS with a chain of %d" % count)
    if case == "rdp-cert-chain":
        # Once the client has taken the chain (its first PDU comes inside TLS), the connection ends.
        read_tpkt(tls)
        say("the client took the chain")
        return
    rdp_mcs_and_joins(tls)
    if case == "rdp-license-error":
        tls.sendall(licence_pdu(licence_error()))
        say("sent a licence error")
        hold(tls)
        return
    answered = 0
    tls.settimeout(HOLD)
    deadline = time.monotonic() + HOLD
    while time.monotonic() < deadline:
        tls.sendall(licence_pdu(platform_challenge()))
        read_x224_data(tls)
        answered += 1
        if answered in (1, 10, 100, 1000):
            say("challenges answered: %d" % answered)


CONTEXTS = {}


# ---- the own protocol

def zvp_endless_hello(sock):
    # The client's hello, in the legacy framing: type 0, length 15.
    header = exactly(sock, 4)
    exactly(sock, struct.unpack("<HH", header)[1])
    sock.sendall(struct.pack("<HH", 1, 0xFFFF))
    say("sent a hello header claiming 65535 bytes")
    hold(sock, trickle=b"ZVP001.004.000\0" + b"\0" * 65520, every=0.5)


def zvp_huge_channel(port):
    """The test server with its VIDEO channel model replaced by one whose first message announces 2^40 bytes."""
    sys.path.insert(0, HERE)
    import zvp_server

    original = zvp_server.Server.packet_layer

    def packet_layer(self, link, control):
        def opened_hook(kind, body, send_control, _on=zvp_server.Server.on_running_control):
            opened = _on(self, kind, body, send_control)
            if opened is not None and not getattr(self, "hostile_sent", False):
                self.hostile_sent = True
                link.send(zvp_server.packet(0, opened[0], zvp_server.varint(1 << 40) + b"\0" * 16))
                say("sent a channel message of 2^40 bytes on channel %d" % opened[0])
            return opened

        self.on_running_control = opened_hook
        return original(self, link, control)

    zvp_server.Server.packet_layer = packet_layer
    sys.argv = ["zvp_server.py", "--auth", "0", "--port", str(port)]
    zvp_server.main()


# ---- serving

def serve(case, host, port, folder):
    if case == "zvp-huge-channel":
        zvp_huge_channel(port)
        return
    if case.startswith("rdp-") and case != "rdp-tpkt-silence":
        CONTEXTS[100 if case == "rdp-cert-chain" else 1] = tls_context(100 if case == "rdp-cert-chain" else 1,
                                                                        folder)
    if case in ("vnc-zrle-bomb", "vnc-zlib-bomb"):
        bomb_bytes()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(8)
    say("listening %d" % listener.getsockname()[1])

    def one(sock):
        say("connected")
        try:
            if case.startswith("vnc-"):
                vnc_case(case, sock)
            elif case.startswith("rdp-"):
                rdp_case(case, sock, folder)
            elif case == "zvp-endless-hello":
                zvp_endless_hello(sock)
        except (OSError, ConnectionError) as error:
            say("ended: %s" % error)
        finally:
            try:
                sock.close()
            except OSError:
                pass
            say("closed")

    while True:
        sock, _ = listener.accept()
        threading.Thread(target=one, args=(sock,), daemon=True).start()


CASES = ("vnc-huge-desktop", "vnc-past-edge", "vnc-zrle-bomb", "vnc-zlib-bomb", "vnc-cut-text", "vnc-half-update",
         "rdp-tpkt-silence", "rdp-cert-chain", "rdp-license-loop", "rdp-license-error", "zvp-huge-channel",
         "zvp-endless-hello")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=CASES)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1", help="the loopback address to listen on")
    parser.add_argument("--folder", default=None, help="where the RDP cases keep their certificates")
    options = parser.parse_args()
    folder = options.folder or os.environ.get("TMPDIR", "/tmp")
    if options.case == "zvp-huge-channel" and options.port == 0:
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            options.port = probe.getsockname()[1]
    serve(options.case, options.host, options.port, folder)


if __name__ == "__main__":
    main()
