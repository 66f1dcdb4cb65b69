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
  vnc-empty-fields    an empty desktop name, an empty cut text and the screen; once the client asks for the next
                      update, the connection ends.
  vnc-empty-rect      a Raw rectangle of no width and height.
  vnc-bad-hextile     a Hextile subrectangle that runs past its tile.
  vnc-bad-zrle        a ZRLE palette run naming a colour past its palette, running past its tile.
  vnc-bad-tight       Tight's palette filter with indices past its four colours.
  vnc-huge-cursor     a cursor of 65535 x 65535, then nothing.
  vnc-resize-mid-update  a DesktopSize to 64 x 48 inside an update whose next rectangles are for the old desktop.
  vnc-stall-after-screen  the whole screen; then, once the client asks again, an update whose one Raw rectangle
                      stops halfway, and silence on a connection held open.
  vnc-bad-after-screen  the whole screen; then, once the client asks again, the Hextile subrectangle past its tile.
RDP before the session:
  rdp-tpkt-silence    the answer to the connection request is a TPKT header claiming 65535 bytes, then nothing.
  rdp-cert-chain      TLS is chosen; the server's certificate comes with a chain of 100 certificates; once the
                      client sends its first PDU inside TLS the server closes.
  rdp-license-loop    TLS, MCS and the channel joins as a server does them; then licensing that never ends: a
                      platform challenge answered by the client is followed by the next one, for ever.
  rdp-license-error   the same, but licensing ends in an error alert at once.
  rdp-nego-tls-required, rdp-nego-no-tls, rdp-nego-nla-required, rdp-nego-unknown
                      the connection confirm is RDP_NEG_FAILURE with the code SSL_REQUIRED_BY_SERVER (1),
                      SSL_NOT_ALLOWED_BY_SERVER (2), HYBRID_REQUIRED_BY_SERVER (5) or one no server sends (0x7F).
  rdp-nego-unoffered  the confirm selects a protocol the client never asks for (0x10).
  rdp-x224-length     the confirm's X.224 length indicator claims ten bytes more than the PDU holds.
  rdp-cert-oversize   TLS is chosen; the server's certificate comes with a chain of 400, some 160 KB, past what
                      a TLS client takes in one certificate message.
RDP in an active session (licensing ends at once, then the Demand Active and the finalisation; each case tells
what it does in its function's text, prints what the client answered and ends the connection):
  rdp-gfx-faults, rdp-update-faults, rdp-bulk-lies, rdp-huge-desktop, rdp-sound-zero, rdp-drive-escape,
  rdp-clipboard-names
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


def rfb_handshake(sock, width, height, name=b"hostile"):
    """Version 3.8, security None, ServerInit for WIDTH x HEIGHT named NAME; then the client's pixel format and
    encodings up to its first update request. Returns the bytes per pixel the client asked for."""
    sock.sendall(b"RFB 003.008\n")
    exactly(sock, 12)
    sock.sendall(b"\x01\x01")
    exactly(sock, 1)
    sock.sendall(struct.pack(">I", 0))
    exactly(sock, 1)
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


def pixels(count, bpp, value=0x40):
    return bytes([value]) * (count * bpp)


def compact_pixel(bpp, value=0x40):
    """ZRLE's and Tight's pixel: three bytes at 32 bits per pixel."""
    return bytes([value]) * (3 if bpp == 4 else bpp)


def wait_request(sock):
    """Reads the client's messages until its next FramebufferUpdateRequest: the update before it was taken whole."""
    while True:
        kind = exactly(sock, 1)[0]
        if kind == 3:
            exactly(sock, 9)
            return
        if kind == 0:
            exactly(sock, 19)
        elif kind == 2:
            count = struct.unpack(">xH", exactly(sock, 3))[0]
            exactly(sock, 4 * count)
        elif kind == 4:
            exactly(sock, 7)
        elif kind == 5:
            exactly(sock, 5)
        elif kind == 6:
            length = struct.unpack(">3xI", exactly(sock, 7))[0]
            exactly(sock, length & 0x7FFFFFFF)
        elif kind == 248:
            length = exactly(sock, 8)[7]
            exactly(sock, length)
        else:
            raise ConnectionError("unexpected client message %d" % kind)


def codec_fault(case, bpp):
    """The update of a codec case: well-formed up to the one field that lies."""
    if case == "vnc-bad-hextile":
        # Background and foreground given, one subrectangle at 15,15 of 16 x 16: past its tile and the rectangle.
        return update_header(1) + rectangle(0, 0, 16, 16, 5) + bytes([2 | 4 | 8]) + pixels(2, bpp) + b"\x01" \
            + bytes([0xFF, 0xFF])
    if case == "vnc-bad-zrle":
        # A 64 x 64 tile of palette RLE with two colours whose first run names colour 120 and runs past the tile.
        tile = bytes([128 + 2]) + compact_pixel(bpp, 1) + compact_pixel(bpp, 2) + bytes([0x80 | 120]) + b"\xff" * 40
        data = zlib.compress(tile)
        return update_header(1) + rectangle(0, 0, 64, 64, 16) + struct.pack(">I", len(data)) + data
    if case == "vnc-bad-tight":
        # The palette filter with four colours, then indices past them for a 16 x 16 rectangle.
        data = zlib.compress(bytes([200]) * 256)
        head = bytes([0x40, 1, 3]) + compact_pixel(bpp, 1) * 4
        length = bytes([len(data) & 0x7F | 0x80, len(data) >> 7]) if len(data) > 0x7F else bytes([len(data)])
        return update_header(1) + rectangle(0, 0, 16, 16, 7) + head + length + data
    if case == "vnc-huge-cursor":
        # A cursor of 65535 x 65535: its pixels alone would be 16 GiB; nothing follows.
        return update_header(1) + rectangle(0, 0, 65535, 65535, -239)
    if case == "vnc-empty-rect":
        # A Raw rectangle of no width and no height.
        return update_header(1) + rectangle(0, 0, 0, 0, 0)
    if case == "vnc-resize-mid-update":
        # The desktop shrinks to 64 x 48 inside the update, whose next rectangles are drawn for the old one.
        return update_header(3) + rectangle(0, 0, 64, 48, -223) + rectangle(1000, 700, 16, 16, 0) \
            + pixels(256, bpp) + rectangle(0, 0, 16, 16, 1) + struct.pack(">HH", 1000, 700)
    raise ValueError(case)


def fault_after_screen(case, sock, bpp):
    """The whole screen; once the client asks again, the case's fault, and the connection held."""
    sock.sendall(update_header(1) + rectangle(0, 0, 1024, 768, 0) + pixels(1024 * 768, bpp))
    say("sent the screen")
    wait_request(sock)
    if case == "vnc-stall-after-screen":
        sock.sendall(update_header(1) + rectangle(0, 0, 64, 64, 0) + pixels(64 * 32, bpp))
        say("sent half a rectangle")
    else:
        sock.sendall(codec_fault("vnc-bad-hextile", bpp))
        say("sent a bad rectangle")
    hold(sock)


def empty_fields(sock, bpp):
    """After a ServerInit with an empty desktop name: an empty cut text, then the whole screen; once the client has
    asked for the next update, the connection ends."""
    sock.sendall(struct.pack(">B3xI", 3, 0))
    sock.sendall(update_header(1) + rectangle(0, 0, 1024, 768, 0) + pixels(1024 * 768, bpp))
    say("sent an empty cut text and the screen")
    wait_request(sock)
    say("the client asked again: closing")


CODEC_FAULTS = ("vnc-bad-hextile", "vnc-bad-zrle", "vnc-bad-tight", "vnc-huge-cursor", "vnc-resize-mid-update",
                "vnc-empty-rect")


def vnc_case(case, sock):
    width, height = (65535, 65535) if case == "vnc-huge-desktop" else (1024, 768)
    bpp = rfb_handshake(sock, width, height, b"" if case == "vnc-empty-fields" else b"hostile")
    if bpp is None:
        say("sent a desktop of %dx%d" % (width, height))
        hold(sock)
        return
    if case == "vnc-empty-fields":
        empty_fields(sock, bpp)
        return
    if case in ("vnc-stall-after-screen", "vnc-bad-after-screen"):
        fault_after_screen(case, sock, bpp)
        return
    if case in CODEC_FAULTS:
        sock.sendall(codec_fault(case, bpp))
        say("sent %s" % case)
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


def x224_confirm(protocol, kind=2, lie=0):
    """A Connection Confirm with RDP_NEG_RSP (or KIND: 3 is RDP_NEG_FAILURE, PROTOCOL then its code); its length
    indicator LIE bytes longer than what follows."""
    negotiation = struct.pack("<BBHI", kind, 0, 8, protocol)
    return tpkt(bytes([6 + len(negotiation) + lie, 0xD0, 0, 0, 0x12, 0x34, 0]) + negotiation)


NEGO_FAILURES = {"rdp-nego-tls-required": 1, "rdp-nego-no-tls": 2, "rdp-nego-nla-required": 5,
                 "rdp-nego-unknown": 0x7F}
# The chain each TLS case's certificate comes with.
CHAINS = {"rdp-cert-chain": 100, "rdp-cert-oversize": 400}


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


def static_channels(connect_initial):
    """The names of the static channels in the client's network data (CS_NET) of its Connect Initial: the user data
    blocks follow the H.221 key "Duca" and a PER length; each channel is a name of 8 bytes and its options."""
    at = connect_initial.find(b"Duca")
    if at < 0:
        return []
    at += 4
    at += 2 if connect_initial[at] & 0x80 else 1
    while at + 4 <= len(connect_initial):
        kind, length = struct.unpack("<HH", connect_initial[at:at + 4])
        if length < 4:
            return []
        if kind == 0xC003:
            count = struct.unpack("<I", connect_initial[at + 4:at + 8])[0]
            return [connect_initial[at + 8 + 12 * i:at + 16 + 12 * i].rstrip(b"\0").decode("ascii", "replace")
                    for i in range(count)]
        at += length
    return []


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
    """MCS connect, erect domain, attach user and the channel joins, up to the client's Client Info PDU; the static
    channels' ids by name."""
    initial = read_x224_data(tls)
    names = static_channels(initial)
    channel_ids = [1004 + i for i in range(len(names))]
    tls.sendall(x224_data(mcs_connect_response(channel_ids)))
    say("sent the connect response with %d channels" % len(names))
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
            return dict(zip(names, channel_ids))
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
    if case in NEGO_FAILURES or case in ("rdp-nego-unoffered", "rdp-x224-length"):
        if case in NEGO_FAILURES:
            sock.sendall(x224_confirm(NEGO_FAILURES[case], kind=3))
        else:
            sock.sendall(x224_confirm(0x10 if case == "rdp-nego-unoffered" else PROTOCOL_SSL,
                                      lie=10 if case == "rdp-x224-length" else 0))
        say("sent the confirm")
        hold(sock)
        return
    sock.sendall(x224_confirm(PROTOCOL_SSL))
    count = CHAINS.get(case, 1)
    context = CONTEXTS.get(count)
    tls = context.wrap_socket(sock, server_side=True)
    say("TLS with a chain of %d" % count)
    if case in CHAINS:
        # Once the client has taken the chain (its first PDU comes inside TLS), the connection ends.
        read_tpkt(tls)
        say("the client took the chain")
        return
    if case in RDP_ACTIVE:
        rdp_active_case(case, tls)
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


# ---- RDP: an active session, then one channel or update stream made hostile

def licence_valid_client():
    # STATUS_VALID_CLIENT with ST_NO_TRANSITION: licensing is over.
    body = struct.pack("<IIHH", 0x07, 0x02, 0x0004, 0)
    return struct.pack("<BBH", 0xFF, 0x83, len(body) + 4) + body


def share_control(pdu_type, body):
    return struct.pack("<HHH", 6 + len(body), 0x10 | pdu_type, 1002) + body


def share_data(data_type, body, compressed_type=0, compressed_length=0):
    return share_control(7, struct.pack("<IBBHBBH", 0x103EA, 0, 1, len(body) + 18, data_type, compressed_type,
                                        compressed_length) + body)


def demand_active(width, height):
    # General (fast-path output, no bitmap compression header), bitmap at 32 bits per pixel with desktop resize.
    general = struct.pack("<HHHHHHHHHHBB", 1, 3, 0x200, 0, 0, 0x0401, 0, 0, 0, 0, 1, 1)
    bitmap = struct.pack("<HHHHHHHHHBBHH", 32, 1, 1, 1, width, height, 0, 1, 1, 0, 0, 1, 0)
    sets = struct.pack("<HH", 1, 4 + len(general)) + general + struct.pack("<HH", 2, 4 + len(bitmap)) + bitmap
    body = struct.pack("<IHH", 0x103EA, 4, len(sets) + 4) + b"RDP\0" + struct.pack("<HH", 2, 0) + sets
    return share_control(1, body + struct.pack("<I", 0))


def send_request_payload(pdu):
    """(channel, payload) of an MCS Send Data Request, the X.224 header taken off."""
    if pdu[0] >> 2 != 25:
        return None, pdu
    channel = struct.unpack(">H", pdu[3:5])[0]
    length, at = pdu[6], 7
    if length & 0x80:
        length, at = (length & 0x7F) << 8 | pdu[7], 8
    return channel, pdu[at:at + length]


class ActiveSession:
    """An RDP session brought to the active state as a server does it (TLS, MCS and the joins, licensing that ends at
    once, the Demand Active and the finalisation); then a reader thread takes the client's PDUs apart: whole channel
    PDUs by channel name, share PDUs of the I/O channel by type, fast-path input dropped."""

    def __init__(self, tls, width=1024, height=768):
        self.tls, self.width, self.height = tls, width, height
        self.channels = rdp_mcs_and_joins(tls)
        self.names = {ident: name for name, ident in self.channels.items()}
        self.cond = threading.Condition()
        self.inbox = []  # (channel name or "io", payload)
        self.partial = {}
        self.closed = False
        self.write_lock = threading.Lock()
        self.send(licence_pdu(licence_valid_client()))
        self.activate(width, height)
        threading.Thread(target=self.read_client, daemon=True).start()

    def send(self, data):
        with self.write_lock:
            self.tls.sendall(data)

    def read_pdu(self):
        """The next X.224 data payload from the client; fast-path input is read past."""
        while True:
            first = exactly(self.tls, 1)[0]
            if first == 3:
                header = exactly(self.tls, 3)
                return exactly(self.tls, struct.unpack(">H", header[1:3])[0] - 4)[3:]
            second = exactly(self.tls, 1)[0]
            length = second
            if second & 0x80:
                length = (second & 0x7F) << 8 | exactly(self.tls, 1)[0]
                exactly(self.tls, length - 3)
            else:
                exactly(self.tls, length - 2)

    def read_io(self):
        while True:
            channel, payload = send_request_payload(self.read_pdu())
            if channel == 1003:
                return payload

    def activate(self, width, height):
        self.send(send_data_indication(1003, demand_active(width, height)))
        while struct.unpack("<H", self.read_io()[2:4])[0] & 0xF != 3:
            pass
        for _ in range(4):  # synchronize, cooperate, request control, font list
            self.read_io()
        for body in (share_data(0x1F, struct.pack("<HH", 1, 1002)), share_data(0x14, struct.pack("<HHI", 4, 0, 0)),
                     share_data(0x14, struct.pack("<HHI", 2, USER_ID, 0x3EA)),
                     share_data(0x28, struct.pack("<HHHH", 0, 0, 3, 4))):
            self.send(send_data_indication(1003, body))
        say("active at %dx%d" % (width, height))

    def activate_again(self, width, height):
        """A reactivation after Deactivate All, the client's PDUs taken from the reader thread."""
        self.send(send_data_indication(1003, demand_active(width, height)))
        self.receive("io", lambda p: len(p) >= 4 and struct.unpack("<H", p[2:4])[0] & 0xF == 3)
        for kind in (0x1F, 0x14, 0x14, 0x27):
            self.receive("io", lambda p, k=kind: len(p) > 14 and struct.unpack("<H", p[2:4])[0] & 0xF == 7
                         and p[14] == k)
        for body in (share_data(0x1F, struct.pack("<HH", 1, 1002)), share_data(0x14, struct.pack("<HHI", 4, 0, 0)),
                     share_data(0x14, struct.pack("<HHI", 2, USER_ID, 0x3EA)),
                     share_data(0x28, struct.pack("<HHHH", 0, 0, 3, 4))):
            self.send(send_data_indication(1003, body))
        say("active again at %dx%d" % (width, height))

    def read_client(self):
        try:
            while True:
                channel, payload = send_request_payload(self.read_pdu())
                if channel == 1003:
                    self.deliver("io", payload)
                    continue
                name = self.names.get(channel)
                if name is None or len(payload) < 8:
                    continue
                total, flags = struct.unpack("<II", payload[:8])
                data = self.partial.pop(name, b"") if not flags & 1 else b""
                data += payload[8:]
                if flags & 2:
                    self.deliver(name, data)
                else:
                    self.partial[name] = data
        except (OSError, ConnectionError, ValueError):
            with self.cond:
                self.closed = True
                self.cond.notify_all()

    def deliver(self, name, payload):
        with self.cond:
            self.inbox.append((name, payload))
            self.cond.notify_all()

    def receive(self, name, match=lambda payload: True, timeout=60):
        """The client's next PDU on channel NAME for which MATCH holds; the others stay."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for index, (channel, payload) in enumerate(self.inbox):
                    if channel == name and match(payload):
                        del self.inbox[index]
                        return payload
                left = deadline - time.monotonic()
                if self.closed:
                    raise ConnectionError("the client closed while %s was awaited" % name)
                if left <= 0:
                    raise ConnectionError("no %s PDU in time" % name)
                self.cond.wait(left)

    def send_channel(self, name, data):
        """One channel PDU in chunks of 1600 bytes, as a server with the default chunk size sends it."""
        ident = self.channels[name]
        for at in range(0, max(len(data), 1), 1600):
            flags = (1 if at == 0 else 0) | (2 if at + 1600 >= len(data) else 0)
            self.send(send_data_indication(ident, struct.pack("<II", len(data), flags) + data[at:at + 1600]))

    # -- dynamic channels over drdynvc

    def open_dynamic(self, name, ident):
        """The drdynvc capabilities (once) and a create of channel IDENT; true when the client took it."""
        if not getattr(self, "dynamic_ready", False):
            self.send_channel("drdynvc", struct.pack("<BBH", 0x50, 0, 1))
            self.receive("drdynvc", lambda p: p[0] >> 4 == 5)
            self.dynamic_ready = True
        self.send_channel("drdynvc", bytes([0x10, ident]) + name.encode() + b"\0")
        answer = self.receive("drdynvc", lambda p: p[0] >> 4 == 1 and p[1] == ident)
        return struct.unpack("<i", answer[2:6])[0] >= 0

    def send_dynamic(self, ident, data):
        if len(data) <= 1590:
            self.send_channel("drdynvc", bytes([0x30, ident]) + data)
            return
        self.send_channel("drdynvc", bytes([0x20 | 2 << 2, ident]) + struct.pack("<I", len(data)) + data[:1580])
        for at in range(1580, len(data), 1590):
            self.send_channel("drdynvc", bytes([0x30, ident]) + data[at:at + 1590])

    def receive_dynamic(self, ident, match=lambda payload: True, timeout=60):
        """The payload of the client's next data PDU on dynamic channel IDENT for which MATCH holds."""
        def wanted(p):
            return p[0] >> 4 == 3 and (p[0] & 3) == 0 and p[1] == ident and match(p[2:])
        return self.receive("drdynvc", wanted, timeout)[2:]


# The graphics pipeline: PDUs of a command id, flags and length, sent in RDP 8.0 segmented data without compression.
GFX_CHANNEL = "Microsoft::Windows::RDS::Graphics"


def gfx_pdu(command, body):
    return struct.pack("<HHI", command, 0, 8 + len(body)) + body


def gfx_segment(*pdus):
    return b"\xE0\x04" + b"".join(pdus)


def gfx_rect(left, top, right, bottom):
    return struct.pack("<HHHH", left, top, right, bottom)


def gfx_reset(width, height):
    body = struct.pack("<III", width, height, 1) + struct.pack("<IIIII", 0, 0, width - 1 if width else 0,
                                                                height - 1 if height else 0, 1)
    return gfx_pdu(14, body.ljust(332, b"\0"))


def gfx_frame(ident):
    return gfx_pdu(11, struct.pack("<II", 0, ident)), gfx_pdu(12, struct.pack("<I", ident))


def rdp_gfx_faults(session):
    """Surfaces deleted, reused and overrun inside a frame, cache slots past the table and from deleted surfaces, a
    reset to 65535 x 65535 and one to nothing between a frame's commands, codec data that lies, a ZGFX segment whose
    match reaches before its history; each in a message of its own. Then one clean frame whose acknowledgement
    shows that the client went through all of it."""
    ident = 1
    if not session.open_dynamic(GFX_CHANNEL, ident):
        raise ConnectionError("the client refused the graphics pipeline")
    session.receive_dynamic(ident, lambda p: struct.unpack("<H", p[:2])[0] == 18)
    say("caps advertised")
    start, end = gfx_frame(1)
    planar_lie = struct.pack("<HHBHHHHI", 3, 10, 0x20, 0, 0, 64, 64, 40) + b"\x30" + b"\xff" * 39
    clear_lie = struct.pack("<HHBHHHHI", 3, 8, 0x20, 0, 0, 64, 64, 24) + b"\x03" + b"\xff" * 23
    uncompressed_short = struct.pack("<HHBHHHHI", 3, 0, 0x20, 0, 0, 64, 64, 100) + bytes(100)
    messages = [
        gfx_pdu(19, struct.pack("<III", 0x00080105, 4, 0)),
        gfx_reset(1024, 768),
        gfx_pdu(9, struct.pack("<HHHB", 1, 64, 64, 0x20)),
        gfx_pdu(15, struct.pack("<HHII", 1, 0, 0, 0)),
        start,
        gfx_pdu(4, struct.pack("<HBBBBH", 1, 0, 0, 0xFF, 0, 1) + gfx_rect(0, 0, 64, 64)),
        gfx_pdu(10, struct.pack("<H", 1)),
        gfx_pdu(4, struct.pack("<HBBBBH", 1, 0, 0xFF, 0, 0, 1) + gfx_rect(0, 0, 64, 64)),
        gfx_pdu(6, struct.pack("<HIIH", 1, 7, 0, 1) + gfx_rect(0, 0, 64, 64)),
        gfx_pdu(9, struct.pack("<HHHB", 2, 65535, 65535, 0x20)),
        gfx_pdu(9, struct.pack("<HHHB", 3, 64, 64, 0x21)),
        gfx_pdu(15, struct.pack("<HHII", 3, 0, 1000, 740)),
        gfx_pdu(4, struct.pack("<HBBBBH", 3, 0, 0, 0, 0xFF, 2) + gfx_rect(60, 60, 200, 200) + gfx_rect(9, 9, 3, 3)),
        gfx_pdu(6, struct.pack("<HIIH", 3, 7, 0, 65535) + gfx_rect(0, 0, 64, 64)),
        gfx_pdu(6, struct.pack("<HIIH", 3, 8, 0, 2) + gfx_rect(0, 0, 65535, 65535)),
        gfx_pdu(7, struct.pack("<HHH", 1, 3, 1) + struct.pack("<HH", 30, 30)),
        gfx_pdu(5, struct.pack("<HH", 3, 3) + gfx_rect(0, 0, 64, 64) + struct.pack("<HHH", 1, 63, 63)),
        gfx_pdu(1, planar_lie),
        gfx_pdu(1, clear_lie),
        gfx_pdu(1, uncompressed_short),
        gfx_reset(65535, 65535),
        gfx_pdu(4, struct.pack("<HBBBBH", 3, 0, 0, 0, 0xFF, 1) + gfx_rect(0, 0, 64, 64)),
        gfx_reset(0, 0),
        gfx_pdu(9, struct.pack("<HHHB", 3, 32, 32, 0x20)),
        gfx_pdu(8, struct.pack("<H", 0)),
        gfx_pdu(8, struct.pack("<H", 60000)),
        end,
    ]
    for pdu in messages:
        session.send_dynamic(ident, gfx_segment(pdu))
    # Compressed segments: a match before anything was written, and bits that end inside a token.
    session.send_dynamic(ident, b"\xE0\x24" + bytes([0xFF, 0xFF, 0xFF, 0xFF, 0x00]))
    session.send_dynamic(ident, b"\xE1\x01\x00" + struct.pack("<I", 1 << 30) + struct.pack("<I", 3) + b"\x04\0\0")
    say("sent %d hostile graphics messages" % (len(messages) + 2))
    start, end = gfx_frame(2)
    session.send_dynamic(ident, gfx_segment(gfx_reset(800, 600)))
    session.send_dynamic(ident, gfx_segment(gfx_pdu(9, struct.pack("<HHHB", 4, 16, 16, 0x20)),
                                            gfx_pdu(15, struct.pack("<HHII", 4, 0, 0, 0)), start,
                                            gfx_pdu(4, struct.pack("<HBBBBH", 4, 0, 0xFF, 0, 0, 1)
                                                    + gfx_rect(0, 0, 16, 16)), end))
    session.receive_dynamic(ident, lambda p: struct.unpack("<H", p[:2])[0] == 13
                            and struct.unpack("<I", p[12:16])[0] == 2)
    say("the client acknowledged the clean frame")


def fast_path(*updates):
    """A fast-path output PDU of UPDATES (each its header byte, optional compression flags, and data)."""
    body = b"".join(updates)
    length = len(body) + 3
    return bytes([0, 0x80 | length >> 8, length & 0xFF]) + body


def fast_path_update(code, data, fragment=0, compression=None):
    header = code | fragment << 4 | (2 << 6 if compression is not None else 0)
    return bytes([header]) + (bytes([compression]) if compression is not None else b"") \
        + struct.pack("<H", len(data)) + data


def bitmap_update(rectangles):
    """A bitmap update's data (its update type, then TS_BITMAP_DATA records of uncompressed 32-bit pixels)."""
    out = struct.pack("<HH", 1, len(rectangles))
    for left, top, width, height in rectangles:
        pixels = bytes(4 * width * height)
        out += struct.pack("<HHHHHHHHH", left, top, (left + width - 1) & 0xFFFF, (top + height - 1) & 0xFFFF, width,
                           height, 32, 0,
                           len(pixels)) + pixels
    return out


def logon_info_zero():
    """Save Session Info: a logon of version 1 and one of version 2 whose domain and user name are empty, a plain
    notify, then extended logon information with no fields at all."""
    version1 = struct.pack("<I", 0) + bytes(52) + struct.pack("<I", 0) + bytes(512) + struct.pack("<I", 7)
    version2 = struct.pack("<HIIII", 1, 18, 7, 0, 0) + bytes(558)
    extended = struct.pack("<HI", 6, 0) + bytes(570)
    return [struct.pack("<I", 0) + version1, struct.pack("<I", 1) + version2, struct.pack("<I", 2) + bytes(576),
            struct.pack("<I", 3) + extended]


def reactivate(session, width, height):
    session.send(send_data_indication(1003, share_control(6, struct.pack("<IH", 0x103EA, 1) + b"\0")))
    session.activate_again(width, height)


def rdp_bulk_lies(session):
    """A bulk-compressed data PDU whose matches reach before the history and whose literals run past it."""
    garbage = bytes([0xF8, 0x01, 0xFF, 0xFF, 0xC0, 0x00, 0xFF, 0xFF, 0xFF]) * 4
    session.send(send_data_indication(1003, share_data(2, garbage, compressed_type=0x21 | 0x40,
                                                       compressed_length=len(garbage) + 18)))
    say("sent bulk data that lies")
    hold_until_closed(session)


def rdp_update_faults(session):
    """Bitmaps of no width, past the desktop and at its far corner; Save Session Info with empty names; then a
    reactivation, whose Confirm Active shows that the client went on. Then a bitmap update's first fragment, a
    reactivation, and the update's last fragment: the client must have dropped the first with the old desktop, so
    the last stands alone and ends the session."""
    session.send(fast_path(fast_path_update(1, bitmap_update([(0, 0, 0, 10), (790, 740, 64, 64),
                                                              (65535, 65535, 2, 2)]))))
    for info in logon_info_zero():
        session.send(send_data_indication(1003, share_data(0x26, info)))
    say("sent odd bitmaps and logon information with empty names")
    reactivate(session, 1024, 768)
    session.send(fast_path(fast_path_update(1, bitmap_update([(0, 0, 64, 64)]))))
    first = bitmap_update([(0, 0, 32, 32)])
    session.send(fast_path(fast_path_update(1, first[:200], fragment=2)))
    reactivate(session, 800, 600)
    session.send(fast_path(fast_path_update(1, first[200:], fragment=1)))
    say("sent the last fragment after a reactivation")
    hold_until_closed(session)


def rdp_huge_desktop(session):
    """A reactivation whose desktop is 65535 x 65535: more than the session can draw."""
    session.send(send_data_indication(1003, share_control(6, struct.pack("<IH", 0x103EA, 1) + b"\0")))
    session.send(send_data_indication(1003, demand_active(65535, 65535)))
    say("sent a desktop of 65535 x 65535")
    hold_until_closed(session)


def rdpsnd(kind, body):
    return struct.pack("<BBH", kind, 0, len(body)) + body


def audio_format(tag, channels, rate, block, bits):
    return struct.pack("<HHIIHHH", tag, channels, rate, rate * block, block, bits, 0)


def rdp_sound_zero(session):
    """Audio formats with no channels, no block alignment, a rate of 0 and no bits per sample, then waves and a
    volume in each format the client took; training before and after shows that the client went on."""
    formats = [audio_format(1, 0, 44100, 4, 16), audio_format(1, 2, 44100, 0, 16), audio_format(1, 2, 0, 4, 16),
               audio_format(1, 2, 44100, 4, 0), audio_format(2, 0, 0, 0, 0), audio_format(1, 2, 44100, 4, 16)]
    session.send_channel("rdpsnd", rdpsnd(0x07, struct.pack("<IIIHHBHB", 0, 0, 0, 0, len(formats), 0, 8, 0)
                                          + b"".join(formats)))
    answer = session.receive("rdpsnd", lambda p: p[0] == 0x07)
    taken = struct.unpack("<H", answer[18:20])[0]
    fields = []
    at = 24
    for _ in range(taken):
        tag, channels, rate, _, block, bits, extra = struct.unpack("<HHIIHHH", answer[at:at + 18])
        fields.append("%d/%d/%d/%d/%d" % (tag, channels, rate, block, bits))
        at += 18 + extra
    say("the client took %d of %d formats: %s" % (taken, len(formats), " ".join(fields)))
    session.send_channel("rdpsnd", rdpsnd(0x06, struct.pack("<HH", 1, 0)))
    session.receive("rdpsnd", lambda p: p[0] == 0x06)
    for index in range(max(taken, 1) + 1):
        wave = struct.pack("<HHBBBBI", 100 + index, index, index, 0, 0, 0, 0) + bytes(64)
        session.send_channel("rdpsnd", rdpsnd(0x0D, wave))
        session.send_channel("rdpsnd", rdpsnd(0x02, struct.pack("<HHB3x", 200 + index, index, index)
                                              + bytes(4)) + bytes(4) + bytes(60))
    session.send_channel("rdpsnd", rdpsnd(0x03, struct.pack("<I", 0)))
    session.send_channel("rdpsnd", rdpsnd(0x06, struct.pack("<HH", 2, 0)))
    session.receive("rdpsnd", lambda p: p[0] == 0x06 and struct.unpack("<H", p[4:6])[0] == 2)
    say("the client went through every wave")


def channel_rdpdr_peer(session):
    """The device-redirection peer of tests/peers/rdpdr_peer.py, its PDUs on the session's rdpdr channel."""
    sys.path.insert(0, HERE)
    import rdpdr_peer

    class ChannelPeer(rdpdr_peer.RdpdrPeer):
        def __init__(self):
            self.timeout = 60
            self.received = []
            self.completion_id = 0

        def send(self, pdu):
            session.send_channel("rdpdr", pdu)

        def receive(self, match):
            return session.receive("rdpdr", match, self.timeout)

    return rdpdr_peer, ChannelPeer()


def rdp_drive_escape(session):
    """Against the shared folder: paths with "..", absolute and drive paths, a link in the share leading out, a
    rename and a directory query out of it, and requests to devices the client never announced (a serial port,
    a smart card, a printer). Each answer is told as "refused NAME STATUS" or "allowed NAME STATUS"; then a read is
    left on the device thread and the connection ends."""
    rdpdr, peer = channel_rdpdr_peer(session)
    devices = peer.handshake()
    disks = [d for d in devices if d.kind == 8]
    say("devices %s" % ",".join("%d:%d" % (d.kind, d.id) for d in devices))
    if len(disks) != 1:
        raise ConnectionError("the client shares %d folders" % len(disks))
    disk = disks[0].id

    def tell(name, status):
        say("%s %s 0x%08X" % ("allowed" if status == rdpdr.STATUS_SUCCESS else "refused", name, status))

    for name, path, disposition in (
            ("dotdot-open", "\\..\\outside\\keep.txt", rdpdr.FILE_OPEN),
            ("dotdot-create", "\\..\\outside\\made.txt", rdpdr.FILE_CREATE),
            ("inner-dotdot", "\\inside\\..\\..\\outside\\keep.txt", rdpdr.FILE_OPEN),
            ("slash-dotdot", "/../outside/keep.txt", rdpdr.FILE_OPEN),
            ("drive-path", "C:\\outside\\keep.txt", rdpdr.FILE_OPEN),
            ("unc-path", "\\\\server\\share\\keep.txt", rdpdr.FILE_OPEN),
            ("link-open", "\\link-out\\keep.txt", rdpdr.FILE_OPEN),
            ("link-create", "\\link-out\\made.txt", rdpdr.FILE_CREATE),
            ("nul-name", "\\keep.txt\0..\\..\\outside", rdpdr.FILE_OPEN),
            ("long-name", "\\" + "x" * 4000, rdpdr.FILE_CREATE)):
        status, file_id, _ = peer.create(disk, path, disposition)
        tell(name, status)
        if status == rdpdr.STATUS_SUCCESS:
            peer.close(disk, file_id)
    status, file_id, _ = peer.create(disk, "\\inside\\note.txt", rdpdr.FILE_OPEN_IF)
    if status != rdpdr.STATUS_SUCCESS:
        raise ConnectionError("a file inside the share could not be made: 0x%08X" % status)
    tell("rename-out", peer.rename(disk, file_id, "\\..\\outside\\renamed.txt", True))
    tell("rename-link", peer.rename(disk, file_id, "\\link-out\\renamed.txt", True))
    peer.close(disk, file_id)
    # A query's path is a pattern in the opened folder: only its last part counts.
    status, folder_id, _ = peer.create(disk, "", rdpdr.FILE_OPEN, rdpdr.FILE_DIRECTORY_FILE, rdpdr.GENERIC_READ)
    listed = sorted(name for name, _, _ in peer.list_directory(disk, folder_id, "\\..\\outside\\*"))
    say("listed %s" % ",".join(listed))
    peer.close(disk, folder_id)
    # Devices never announced (a serial port, a smart card, a printer, any other): their ids are past every one
    # the client gave. Their answers, if any, come before that of a request to the share made after them.
    unknown = max(d.id for d in devices) + 7
    asked = {}
    for name, major, body in (
            ("serial-ioctl", rdpdr.IRP_MJ_DEVICE_CONTROL, struct.pack("<III", 0, 0, 0x001B0000) + bytes(20)),
            ("smartcard-ioctl", rdpdr.IRP_MJ_DEVICE_CONTROL, struct.pack("<III", 8, 0, 0x00090028) + bytes(20)),
            ("printer-write", rdpdr.IRP_MJ_WRITE, struct.pack("<IQ", 4, 0) + bytes(20) + b"job!"),
            ("unknown-create", rdpdr.IRP_MJ_CREATE, struct.pack("<IQIIIII", rdpdr.GENERIC_ALL, 0, 0, 7, 2, 0, 0))):
        asked[peer.request(unknown, 0, major, 0, body, wait=False)] = name
        unknown += 1
    status, file_id, _ = peer.create(disk, "\\inside\\note.txt", rdpdr.FILE_OPEN)
    for pdu in [p for n, p in list(session.inbox) if n == "rdpdr"]:
        if struct.unpack_from("<HH", pdu) == (rdpdr.CORE, rdpdr.DEVICE_IOCOMPLETION):
            name = asked.pop(struct.unpack_from("<I", pdu, 8)[0], None)
            if name is not None:
                tell(name, struct.unpack_from("<I", pdu, 12)[0])
    for name in asked.values():
        say("refused %s unanswered" % name)
    peer.request(disk, file_id, rdpdr.IRP_MJ_READ, 0, struct.pack("<IQ", 1 << 20, 0) + bytes(20), wait=False)
    say("a read left waiting: closing")


def cliprdr(kind, flags, body):
    return struct.pack("<HHI", kind, flags, len(body)) + body


def rdp_clipboard_names(session):
    """A file list (FileGroupDescriptorW) whose names lead out of any folder, beside text; the client's requests
    for it, and for the contents, are answered. Then the server asks the client for file contents it never
    offered, and for a format it never listed; each answer is told as "answer NAME FLAGS"."""
    session.send_channel("cliprdr", cliprdr(7, 0, struct.pack("<HHHHII", 1, 0, 1, 12, 2, 0x02 | 0x04 | 0x10)))
    session.send_channel("cliprdr", cliprdr(1, 0, b""))
    session.receive("cliprdr", lambda p: struct.unpack("<H", p[:2])[0] == 2)
    session.send_channel("cliprdr", cliprdr(3, 1, b""))
    names = ["..\\..\\escape.txt", "/abs/escape.txt", "C:\\escape.txt", "a\0..\\escape.txt", "x" * 300]
    formats = struct.pack("<I", 0xC0B1) + "FileGroupDescriptorW\0".encode("utf-16-le") \
        + struct.pack("<I", 0xC0B2) + "FileContents\0".encode("utf-16-le") + struct.pack("<I", 13) + b"\0\0"
    session.send_channel("cliprdr", cliprdr(2, 0, formats))
    session.receive("cliprdr", lambda p: struct.unpack("<H", p[:2])[0] == 3)
    say("offered files named %s" % ", ".join(repr(n[:20]) for n in names))
    descriptors = b""
    for name in names:
        record = struct.pack("<I", 0x40 | 0x20) + bytes(32) + struct.pack("<I", 0x80) + bytes(16) \
            + struct.pack("<II", 0, 4) + (name.encode("utf-16-le") + b"\0\0")[:520]
        descriptors += record.ljust(592, b"\0")
    group = struct.pack("<I", len(names)) + descriptors
    text = "hostile text\0".encode("utf-16-le")

    def serve_requests():
        try:
            while True:
                serve_request(session.receive("cliprdr", lambda p: struct.unpack("<H", p[:2])[0] in (4, 8), HOLD))
        except ConnectionError:
            pass

    def serve_request(pdu):
        if struct.unpack("<H", pdu[:2])[0] == 4:
            asked = struct.unpack("<I", pdu[8:12])[0]
            say("the client asked for format 0x%X" % asked)
            session.send_channel("cliprdr", cliprdr(5, 1, group if asked == 0xC0B1 else text))
            return
        stream, index, flags = struct.unpack("<III", pdu[8:20])
        say("the client asked for the contents of file %d" % index)
        data = struct.pack("<Q", 4) if flags & 1 else b"evil"
        session.send_channel("cliprdr", cliprdr(9, 1, struct.pack("<I", stream) + data))

    threading.Thread(target=serve_requests, daemon=True).start()
    # What the client never offered: its reply must be a failure, never a file's bytes.
    session.send_channel("cliprdr", cliprdr(8, 0, struct.pack("<IIIIIII", 9, 5, 2, 0, 0, 4096, 0)))
    session.send_channel("cliprdr", cliprdr(4, 0, struct.pack("<I", 0xC0B1)))
    for name, kind in (("contents", 9), ("file-list", 5)):
        pdu = session.receive("cliprdr", lambda p, k=kind: struct.unpack("<H", p[:2])[0] == k)
        say("answer %s 0x%X %d" % (name, struct.unpack("<H", pdu[2:4])[0], struct.unpack("<I", pdu[4:8])[0]))
    say("the clipboard cases ran")


RDP_ACTIVE = {"rdp-gfx-faults": rdp_gfx_faults, "rdp-update-faults": rdp_update_faults, "rdp-bulk-lies": rdp_bulk_lies,
              "rdp-huge-desktop": rdp_huge_desktop,
              "rdp-sound-zero": rdp_sound_zero, "rdp-drive-escape": rdp_drive_escape,
              "rdp-clipboard-names": rdp_clipboard_names}


def rdp_active_case(case, tls):
    """The case once the session is active; then the connection ends (the TLS socket holds it, not the plain one)."""
    session = ActiveSession(tls)
    try:
        RDP_ACTIVE[case](session)
    finally:
        try:
            tls.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        tls.close()


def hold_until_closed(session):
    with session.cond:
        session.cond.wait_for(lambda: session.closed, HOLD)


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
        CONTEXTS[CHAINS.get(case, 1)] = tls_context(CHAINS.get(case, 1), folder)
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
         "vnc-empty-fields", "vnc-stall-after-screen", "vnc-bad-after-screen") + CODEC_FAULTS + (
    "rdp-tpkt-silence", "rdp-cert-chain", "rdp-cert-oversize", "rdp-license-loop", "rdp-license-error",
    "rdp-nego-unoffered", "rdp-x224-length") + tuple(NEGO_FAILURES) + tuple(RDP_ACTIVE) + (
    "zvp-huge-channel", "zvp-endless-hello")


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
