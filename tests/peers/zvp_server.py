"""A ZVP server for tests: the agent side of the own protocol, written from the protocol's tables.

Run with /usr/bin/python3 (needs python3-cryptography). Each accepted connection is served on a thread:
version handshake in both framings, authentication (Diffie-Hellman with the credentials checked),
stream encryption, client and server information, the session list and choice, then the packet layer:
channel opens are confirmed, channel messages echoed, a keep-alive probe sent every second. The
synchronous client's requests are served too: encryption (6), the virtual socket dispatcher (8) and
relays (2) to --relay-to, in place or on a separate connection.

Lines on standard output tell what happened ("listening PORT", then one line per noteworthy message),
so that tests can check what the client sent.
"""
import argparse
import functools
import hashlib
import json
import os
import plistlib
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zvp_coder  # noqa: E402

MAX_CONTROL = 1 << 20
MAX_DATA = 65536
MAX_TRANSPORT = 1 << 20
MAX_CHANNEL_MESSAGE = 16 << 20
OUT_LOCK = threading.Lock()


def say(*words):
    with OUT_LOCK:
        print(*words, flush=True)


class Closed(Exception):
    pass


class Refused(Exception):
    """Input over a limit or malformed: the connection is dropped."""


def varint(value):
    value = ((value << 1) ^ (value >> 63)) & ((1 << 64) - 1)
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def parse_varint(data, offset=0):
    """(value, next offset); None when the bytes end inside it; Refused past ten bytes."""
    raw = 0
    for index in range(10):
        if offset + index >= len(data):
            return None
        byte = data[offset + index]
        raw |= (byte & 0x7F) << (7 * index)
        if not byte & 0x80:
            return (raw >> 1) ^ -(raw & 1), offset + index + 1
    raise Refused("bad varint")


def text(value):
    data = value.encode() if value is not None else b""
    return varint(len(data)) + data


def read_text(data, offset):
    length, offset = parse_varint(data, offset)
    if length < 0 or offset + length > len(data):
        raise Refused("bad text")
    return data[offset:offset + length].decode("utf-8", "replace"), offset + length


def read_list(data, offset):
    count, offset = parse_varint(data, offset)
    if count < 0 or count > len(data) - offset:
        raise Refused("bad list")
    values = []
    for _ in range(count):
        value, offset = parse_varint(data, offset)
        values.append(value)
    return values, offset


def version_text(version):
    return b"ZVP%03d.%03d.%03d\0" % version


class CryptWriter:
    """AES-128-CBC with a zero IV over the whole direction: a random lead block, then frames whose first
    block holds the payload length (two bytes, big-endian) and up to 14 payload bytes."""

    def __init__(self, key):
        self.encryptor = Cipher(algorithms.AES(key[:16]), modes.CBC(b"\0" * 16)).encryptor()
        self.lead = True

    def seal(self, data):
        # The frames are laid out in one buffer and go through the cipher in one call.
        plain = bytearray()
        if self.lead:
            plain += os.urandom(16)
            self.lead = False
        view = memoryview(data)
        for start in range(0, len(data), 32766):
            chunk = view[start:start + 32766]
            plain += struct.pack(">H", len(chunk))
            plain += chunk
            plain += os.urandom(-(len(chunk) + 2) % 16)
        return self.encryptor.update(bytes(plain)) if plain else b""


class CryptReader:
    def __init__(self, key):
        self.decryptor = Cipher(algorithms.AES(key[:16]), modes.CBC(b"\0" * 16)).decryptor()
        self.cipher = b""
        self.lead = True
        self.frame_left = 0

    def feed(self, data):
        """The plain bytes that the cipher bytes complete."""
        # All whole blocks go through the cipher in one call, and the frames are cut from them by offset:
        # a block at a time costs more than the data is worth.
        self.cipher += data
        whole = len(self.cipher) - len(self.cipher) % 16
        if whole == 0:
            return b""
        clear = self.decryptor.update(self.cipher[:whole])
        self.cipher = self.cipher[whole:]
        offset = 0
        if self.lead:
            self.lead = False
            offset = 16
        pieces = []
        while offset < whole:
            if self.frame_left == 0:
                length = struct.unpack_from(">H", clear, offset)[0]
                pieces.append(clear[offset + 2:offset + 2 + min(length, 14)])
                self.frame_left = max(0, length - 14)
                offset += 16
                continue
            blocks = min((self.frame_left + 15) // 16, (whole - offset) // 16)
            take = min(self.frame_left, blocks * 16)
            pieces.append(clear[offset:offset + take])
            self.frame_left -= take
            offset += blocks * 16
        return b"".join(pieces)


class Link:
    """One connection's byte stream, in clear or inside the stream encryption."""

    def __init__(self, sock):
        self.sock = sock
        self.plain = b""
        self.reader = None
        self.writer = None
        self.send_lock = threading.Lock()

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise Closed()
        self.plain += self.reader.feed(data) if self.reader else data

    def exactly(self, count):
        while len(self.plain) < count:
            self.fill()
        data, self.plain = self.plain[:count], self.plain[count:]
        return data

    def send(self, data):
        with self.send_lock:
            self.sock.sendall(self.writer.seal(data) if self.writer else data)

    def encrypt(self, key):
        """From here on both directions are encrypted; bytes not yet taken were cipher bytes."""
        self.reader = CryptReader(key)
        self.writer = CryptWriter(key)
        pending, self.plain = self.plain, b""
        if pending:
            self.plain = self.reader.feed(pending)


class Control:
    """Control messages in the current framing."""

    def __init__(self, link):
        self.link = link
        self.framing13 = False

    def frame(self, kind, body=b""):
        if not self.framing13:
            if len(body) > 0xFFFF:
                raise Refused("body too long")
            return struct.pack("<HH", kind, len(body)) + body
        inner = varint(kind) + body
        return varint(len(inner)) + inner

    def send(self, kind, body=b""):
        self.link.send(self.frame(kind, body))

    def read(self):
        if not self.framing13:
            kind, length = struct.unpack("<HH", self.link.exactly(4))
            return kind, self.link.exactly(length)
        prefix = b""
        while True:
            prefix += self.link.exactly(1)
            got = parse_varint(prefix)
            if got is not None:
                break
        length = got[0]
        if length <= 0 or length > MAX_CONTROL:
            raise Refused("control length %d" % length)
        message = self.link.exactly(length)
        kind, offset = parse_varint(message)
        return kind, message[offset:]


def cut_controls(buffer, framing13):
    messages = []
    while True:
        if not framing13:
            if len(buffer) < 4:
                break
            kind, length = struct.unpack("<HH", buffer[:4])
            if len(buffer) < 4 + length:
                break
            messages.append((kind, buffer[4:4 + length]))
            buffer = buffer[4 + length:]
        else:
            got = parse_varint(buffer)
            if got is None:
                break
            length, offset = got
            if length <= 0 or length > MAX_CONTROL:
                raise Refused("control length %d" % length)
            if len(buffer) < offset + length:
                break
            kind, body_at = parse_varint(buffer, offset)
            messages.append((kind, buffer[body_at:offset + length]))
            buffer = buffer[offset + length:]
    return messages, buffer


# The 1024-bit group of RFC 2409 (the default length): no prime search on every start.
OAKLEY_GROUP_2 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)


def make_prime(length):
    if length == 128:
        return OAKLEY_GROUP_2
    done = subprocess.run(["openssl", "prime", "-generate", "-bits", str(8 * length), "-hex"], capture_output=True,
                          check=True, timeout=600)
    return int(done.stdout.strip(), 16)


class Server:
    def __init__(self, options):
        self.options = options
        self.version = tuple(int(part) for part in options.version.split("."))
        self.auth_types = [int(t) for t in options.auth.split(",") if t != ""]
        self.accept = [int(t) for t in options.accept.split(",") if t != ""]
        self.sessions = [s for s in options.sessions.split(",") if s != ""] if options.sessions is not None else None
        self.token = bytes.fromhex(options.token) if options.token else None
        self.key = bytes.fromhex(options.key) if options.key else None
        self.prime = make_prime(options.dh_bytes)
        self.pending_relays = 0
        self.lock = threading.Lock()
        self.steering = SessionSteering(options)

    # ---- the asynchronous client's handshake ----

    def authenticate(self, control, kind):
        """Message 13 chose `kind`: Diffie-Hellman, the credentials checked; the key or None."""
        if kind not in self.auth_types:
            control.send(16, struct.pack("<I", 3) + b"\0\x01" + text("type not offered"))
            return None, False
        length = self.options.dh_bytes
        p = self.prime
        g = 2
        b = int.from_bytes(os.urandom(length), "big") % (p - 3) + 2
        B = pow(g, b, p)
        control.send(14, struct.pack("<HH", g, length) + p.to_bytes(length, "big") + B.to_bytes(length, "big"))
        kind17, body = control.read()
        if kind17 != 17:
            raise Refused("expected 17, got %d" % kind17)
        count, offset = parse_varint(body)
        if count < 0 or count > len(body) - offset or count >= 65536:
            raise Refused("bad 17")
        answer = body[offset:offset + count]
        if len(answer) < length or (len(answer) - length) % 128:
            raise Refused("bad answer length")
        A = int.from_bytes(answer[-length:], "big")
        shared = pow(A, b, p)
        k_bytes = shared.to_bytes((shared.bit_length() + 7) // 8, "big").ljust(length, b"\0")
        key = hashlib.md5(k_bytes).digest()
        decryptor = Cipher(algorithms.AES(key), modes.ECB()).decryptor()
        block = decryptor.update(answer[:-length]) + decryptor.finalize()
        user_length, offset = parse_varint(block)
        user = block[offset:offset + user_length]
        offset += user_length
        password_length, offset = parse_varint(block, offset)
        password = block[offset:offset + password_length]
        say("credentials type=%d user=%s" % (kind, user.decode("utf-8", "replace") or "-"))
        forced = self.steering.login_result(kind)
        if forced is not None and forced != 0:
            say("auth result %d" % forced)
            control.send(16, struct.pack("<i", forced) + b"\0\x01" + text("refused"))
            return None, False
        good = True
        if forced == 0:
            pass
        elif kind == 5:
            good = password == (self.options.password or "").encode()
        elif kind == 6:
            good = user == (self.options.user or "").encode() and password == (self.options.password or "").encode()
        elif kind == 9:
            good = (self.token is not None and password == self.token) or self.steering.token_known(password)
        if not good:
            say("auth failed")
            control.send(16, struct.pack("<I", 2) + b"\0\x01" + text("bad credentials"))
            return None, False
        say("auth ok")
        control.send(16, struct.pack("<I", 0) + b"\x01" + self.steering.issue_token())
        return key, True

    def serve_async(self, link, control, kind, body):
        if kind != 11:
            raise Refused("expected 11, got %d" % kind)
        say("client kind %d" % body[1] if len(body) >= 2 else "client kind -")
        control.send(12, varint(len(self.auth_types)) + bytes(self.auth_types))
        kind, body = control.read()
        if kind != 13 or len(body) < 1:
            raise Refused("expected 13")
        key, good = self.authenticate(control, body[0])
        if not good:
            return
        kind, body = control.read()
        if kind == 18:
            control.send(19, b"\0" * 5)
            # A connection brokered by the gateway is keyed with the gateway's key, not the login's.
            if self.key is not None:
                key = self.key
                say("gateway key")
            if key is None:
                say("no key for encryption")
                return
            link.encrypt(key)
            say("encrypted")
            kind, body = control.read()
        if kind != 40:
            raise Refused("expected 40, got %d" % kind)
        platform, offset = read_text(body, 0)
        platform_version, offset = read_text(body, offset)
        capabilities, offset = read_list(body, offset)
        url, offset = read_text(body, offset)
        accepted, offset = read_list(body, offset)
        say("client info platform=%s version=%s caps=%s url=%s accepted=%s" % (
            platform, platform_version, ",".join(map(str, capabilities)) or "-", url or "-",
            ",".join(map(str, accepted)) or "-"))
        control.send(41, text("zvpserver") + text("1.0.0") + varint(2) + varint(7) + varint(8)
                     + varint(len(self.accept)) + b"".join(varint(v) for v in self.accept))
        kind, body = control.read()
        if kind == 42:
            sessions = [{"sessionID": s, "name": "session " + s} for s in (self.sessions or [])]
            data = plistlib.dumps({"sessions": sessions}, fmt=plistlib.FMT_BINARY)
            control.send(43, varint(len(data)) + data)
            kind, body = control.read()
            if kind == 44:
                chosen, _ = read_text(body, 0)
                say("session selected %s" % chosen)
                control.send(45, varint(0))
                kind, body = control.read()
        if kind != 10:
            raise Refused("expected 10, got %d" % kind)
        say("started")
        self.packet_layer(link, control)

    # ---- the packet layer ----

    def packet_layer(self, link, control):
        stop = threading.Event()

        def send_control(kind, body=b""):
            link.send(packet(0, 0, control.frame(kind, body)))

        def keep_alive():
            while not stop.wait(1.0):
                try:
                    send_control(62)
                except OSError:
                    return

        threading.Thread(target=keep_alive, daemon=True).start()
        send_control(60, struct.pack("<I", 0) + varint(1234))
        self.steering.started(link, send_control)
        if self.options.error is not None:
            code, _, message = self.options.error.partition(":")
            send_control(101, varint(int(code)) + text(message))
        buffers = {}
        peers = {}

        def send_channel(channel, message):
            # A message's packets leave in one write: one seal and one system call, not one per packet.
            framed = memoryview(varint(len(message)) + message)
            link.send(b"".join(packet(0, channel, framed[start:start + MAX_DATA])
                               for start in range(0, len(framed), MAX_DATA)))

        control_buffer = b""
        raw = b""
        try:
            while True:
                parsed = parse_packet(raw)
                if parsed is None:
                    link.fill()
                    raw += link.plain
                    link.plain = b""
                    continue
                kind, channel, payload, used = parsed
                raw = raw[used:]
                if kind != 0:
                    continue
                if channel == 0:
                    control_buffer += payload
                    messages, control_buffer = cut_controls(control_buffer, control.framing13)
                    for message_kind, body in messages:
                        opened = self.on_running_control(message_kind, body, send_control)
                        if opened is not None:
                            peer = self.channel_peer(opened[1], lambda m, c=opened[0]: send_channel(c, m),
                                                     lambda: link.sock.shutdown(socket.SHUT_RDWR))
                            if peer is not None:
                                peers[opened[0]] = peer
                    continue
                buffer = buffers.get(channel, b"") + payload
                # Channel messages: varint length, bytes; each is echoed on its channel.
                while True:
                    got = parse_varint(buffer)
                    if got is None:
                        break
                    length, offset = got
                    if length < 0 or length > MAX_CHANNEL_MESSAGE:
                        raise Refused("channel message of %d bytes" % length)
                    if len(buffer) < offset + length:
                        break
                    message = buffer[:offset + length]
                    buffer = buffer[offset + length:]
                    if channel in peers:
                        peers[channel].on_message(message[offset:])
                        if getattr(peers[channel], "sinking", False):
                            sink(link, len(buffer) + len(raw))
                            return
                        continue
                    say("echo %d %d" % (channel, length))
                    for start in range(0, len(message), MAX_DATA):
                        link.send(packet(0, channel, message[start:start + MAX_DATA]))
                buffers[channel] = buffer
        finally:
            stop.set()

    def on_running_control(self, kind, body, send_control):
        if kind == 50:
            channel, offset = parse_varint(body)
            count, offset = parse_varint(body, offset)
            name = body[offset:offset + count].decode("ascii", "replace")
            say("open %d %s" % (channel, name))
            status = self.steering.channel_status(name)
            send_control(51, varint(channel) + varint(status))
            return (channel, name) if status >= 0 else None
        elif kind == 52:
            say("close %d" % parse_varint(body)[0])
        elif kind == 53:
            say("disconnect %d" % parse_varint(body)[0])
        elif kind == 61:
            say("keep-alive answered")
        elif kind in (63, 64):
            say("message %d %d" % (kind, parse_varint(body)[0]))
        else:
            say("control %d" % kind)

    def channel_peer(self, name, send, close=None):
        """The model of an opened channel that the options ask for, or None (the channel echoes)."""
        if name == "VIDEO" and self.options.screen is not None:
            self.screen_peer = ScreenPeer(self.options, send, close)
            return self.screen_peer
        if name == "VIDEO" and self.options.stream is not None:
            return StreamPeer(self.options, send, close)
        if name == "VIDEO" and self.options.video is not None:
            return VideoPeer(self.options.video, send, close)
        if name == "INPUT" and self.options.input_caps is not None:
            # The remote cursor follows the pointer, as the screen's cursor does on a desktop.
            follow = None
            if self.options.cursor is not None:
                def follow(x, y):
                    if getattr(self, "screen_peer", None) is not None:
                        self.screen_peer.cursor_moved(x, y)
            return InputPeer(self.options.input_caps, send, self.options.input_sink, follow)
        if name == "PRINTER" and self.options.printer_caps is not None:
            return PrinterPeer(self.options, send)
        if name == "FILE" and self.options.files_root is not None:
            return FilePeer(self.options, send)
        if name == "SOUND" and self.options.sound is not None:
            return SoundPeer(self.options, send)
        return None

    # ---- the synchronous client ----

    def serve_sync(self, link, control, kind, body):
        while True:
            if kind == 6:
                if self.key is None:
                    control.send(101, varint(-5) + text("no stream key"))
                    return
                if self.options.sync_status:
                    control.send(7, struct.pack("<i", self.options.sync_status) + b"\0")
                    return
                control.send(7, b"\0" * 5)
                link.encrypt(self.key)
                say("relay link encrypted")
            elif kind == 8:
                say("dispatcher started")
                control.send(9, b"\0" * 4)
                self.dispatcher(link)
                return
            elif kind == 2:
                self.relay_request(link, control, body)
                return
            else:
                raise Refused("unexpected message %d" % kind)
            kind, body = control.read()

    def relay_request(self, link, control, body):
        if len(body) < 4:
            raise Refused("short relay request")
        in_place = body[1] != 0
        port = struct.unpack("<H", body[2:4])[0]
        say("relay port=%d in-place=%d" % (port, 1 if in_place else 0))
        if self.options.sync_status:
            control.send(3, struct.pack("<i", self.options.sync_status) + b"\0")
            return False
        if not self.options.relay_to:
            control.send(101, varint(-9) + text("no relay target"))
            return False
        target_host, _, target_port = self.options.relay_to.rpartition(":")
        if not in_place:
            # Counted before the answer: the client connects as soon as it has read it.
            with self.lock:
                self.pending_relays += 1
            control.send(3, b"\0\0\0\0\0")
            return True
        control.send(3, b"\0\0\0\0\0")
        target = socket.create_connection((target_host, int(target_port)), timeout=60)
        pump_link(link, target)
        return True

    def dispatcher(self, link):
        """Virtual connections over the link: frames <type u8, id u16, length u16>; the connection to port 0
        carries further requests, one to port 1 is a separate relay."""
        carrier = Carrier(link)
        target_host, _, target_port = (self.options.relay_to or "").rpartition(":")
        try:
            while True:
                kind, ident, payload = carrier.frame()
                if kind == 0:  # connect
                    port = struct.unpack("<H", payload[:2])[0] if len(payload) >= 2 else -1
                    if port == 0:
                        carrier.send(1, ident)
                        carrier.channels[ident] = ChannelZero(self, carrier, ident)
                    elif port == 1 and self.options.relay_to:
                        target = socket.create_connection((target_host, int(target_port)), timeout=60)
                        carrier.send(1, ident)
                        carrier.channels[ident] = VirtualRelay(carrier, ident, target)
                        say("separate relay connected id=%d" % ident)
                    else:
                        carrier.send(2, ident)
                elif kind == 3:
                    channel = carrier.channels.get(ident)
                    if channel is not None:
                        channel.data(payload)
                elif kind == 4:
                    channel = carrier.channels.pop(ident, None)
                    if channel is not None:
                        channel.close()
        except Closed:
            for channel in list(carrier.channels.values()):
                channel.close()

    def serve(self, sock):
        link = Link(sock)
        control = Control(link)
        try:
            if self.options.bare:
                control.framing13 = True
                say("bare")
                self.packet_layer(link, control)
                return
            kind, body = control.read()
            if kind != 0 or len(body) != 15 or not body.startswith(b"ZVP"):
                raise Refused("no hello")
            say("hello %s" % body[3:14].decode())
            control.send(1, version_text(self.version))
            if self.version[0] >= 2 or (self.version[0] == 1 and self.version[1] >= 3):
                control.framing13 = True
            kind, body = control.read()
            if kind in (2, 6, 8):
                self.serve_sync(link, control, kind, body)
            else:
                self.serve_async(link, control, kind, body)
        except (Closed, ConnectionError, socket.timeout):
            pass
        except Refused as refused:
            say("refused: %s" % refused)
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def serve_separate_relay(self, sock):
        target_host, _, target_port = self.options.relay_to.rpartition(":")
        say("separate relay connected")
        target = socket.create_connection((target_host, int(target_port)), timeout=60)
        pump_link(Link(sock), target)


def packet(kind, channel, payload):
    return bytes([kind]) + varint(channel) + varint(len(payload)) + payload


def parse_packet(data):
    """(type, channel, payload, bytes used) or None while incomplete; Refused over the limits."""
    if not data:
        return None
    kind = data[0]
    got = parse_varint(data, 1)
    if got is None:
        return None
    channel, offset = got
    got = parse_varint(data, offset)
    if got is None:
        return None
    length, offset = got
    limit = MAX_DATA if kind == 0 else MAX_TRANSPORT
    if channel < 0 or length < 0 or length > limit:
        raise Refused("packet of %d bytes" % length)
    if len(data) < offset + length:
        return None
    return kind, channel, data[offset:offset + length], offset + length


def pump_link(link, target):
    """Copies both ways between the link (possibly encrypted) and the target until either ends."""
    def upstream():
        try:
            if link.plain:
                target.sendall(link.plain)
                link.plain = b""
            while True:
                link.fill()
                target.sendall(link.plain)
                link.plain = b""
        except (Closed, OSError):
            pass
        finally:
            try:
                target.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    thread = threading.Thread(target=upstream, daemon=True)
    thread.start()
    try:
        while True:
            data = target.recv(65536)
            if not data:
                break
            link.send(data)
    except OSError:
        pass
    try:
        link.sock.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    thread.join(60)
    target.close()


class Carrier:
    def __init__(self, link):
        self.link = link
        self.channels = {}

    def frame(self):
        kind, ident, length = struct.unpack("<BHH", self.link.exactly(5))
        return kind, ident, self.link.exactly(length)

    def send(self, kind, ident, payload=b""):
        self.link.send(struct.pack("<BHH", kind, ident, len(payload)) + payload)

    def send_data(self, ident, data):
        for start in range(0, len(data), 65535):
            self.send(3, ident, data[start:start + 65535])


class ChannelZero:
    """Requests of the synchronous client over the virtual connection to port 0."""

    def __init__(self, server, carrier, ident):
        self.server = server
        self.carrier = carrier
        self.ident = ident
        self.buffer = b""
        self.framing13 = False

    def frame(self, kind, body):
        control = Control(None)
        control.framing13 = self.server.version[0] >= 2 or (self.server.version[0] == 1 and self.server.version[1] >= 3)
        return control.frame(kind, body)

    def data(self, payload):
        self.buffer += payload
        framing13 = self.server.version[0] >= 2 or (self.server.version[0] == 1 and self.server.version[1] >= 3)
        messages, self.buffer = cut_controls(self.buffer, framing13)
        for kind, body in messages:
            if kind == 2 and len(body) >= 4 and body[1] == 0:
                port = struct.unpack("<H", body[2:4])[0]
                say("relay port=%d in-place=0" % port)
                self.carrier.send_data(self.ident, self.frame(3, b"\0\0\0\0\0"))
            else:
                self.carrier.send_data(self.ident, self.frame(101, varint(-9) + text("not over channel zero")))

    def close(self):
        pass


class VirtualRelay:
    def __init__(self, carrier, ident, target):
        self.carrier = carrier
        self.ident = ident
        self.target = target
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        try:
            while True:
                data = self.target.recv(65535)
                if not data:
                    break
                self.carrier.send_data(self.ident, data)
        except OSError:
            pass
        try:
            self.carrier.send(4, self.ident)
        except OSError:
            pass

    def data(self, payload):
        try:
            self.target.sendall(payload)
        except OSError:
            pass

    def close(self):
        try:
            self.target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


# ---- channel models: INPUT and PRINTER ----

def sink(link, held):
    """Reads the connection to its end without parsing it; `input-sink BYTES` counts what came after the
    message that started it."""
    total = held + len(link.plain)
    link.plain = b""
    while True:
        try:
            data = link.sock.recv(1 << 20)
        except OSError:
            break
        if not data:
            break
        total += len(data)
    say("input-sink %d" % total)


class InputPeer:
    """--input-caps FLAG:TYPES:SHORTCUTS: ServerCaps once the channel opens, then one line `input TYPE JSON` per
    message decoded (`input error CODE` for one that does not decode). With --input-sink the first pointer message
    turns the connection into a sink that only counts what arrives (a benchmark's peer that never holds it up)."""

    def __init__(self, caps, send, sink=False, pointer=None):
        self.pointer = pointer
        flag, _, rest = caps.partition(":")
        types, _, shortcuts = rest.partition(":")
        values = {"flag1": int(flag or 0) != 0,
                  "types": [int(t) for t in types.split(",") if t != ""],
                  "shortcuts": [n for n in shortcuts.split(",") if n != ""]}
        self.send = send
        self.caps = zvp_coder.encode_input(1, values)
        self.sink = sink
        self.sinking = False

    def on_message(self, message):
        result, kind, values = zvp_coder.decode_input(message)
        if result < 0:
            say("input error %d" % result)
            return
        say("input %d %s" % (kind, json.dumps(values, sort_keys=True)))
        if kind == 0:
            self.send(self.caps)
        elif kind == 2 and self.sink:
            self.sinking = True
        elif kind == 2 and self.pointer is not None:
            self.pointer(values["x"], values["y"])


class PrinterPeer:
    """--printer-caps CODES [--printer-driver STATUS,...] [--printer-job FILE[:NAME]]: the capabilities answer the
    client's start, the driver requests are answered in order (0 once the list is used up), and once the driver is
    ready the file goes out as one job in three data messages; with --printer-job-after FILE only once FILE exists
    (the test's signal that the client listens). Every client message is logged as `printer TYPE ID JSON`."""

    def __init__(self, options, send):
        self.codes = [int(c) for c in options.printer_caps.split(",") if c != ""]
        self.driver = [int(v) for v in options.printer_driver.split(",") if v != ""] if options.printer_driver else []
        self.job = None
        if options.printer_job:
            path, _, name = options.printer_job.partition(":")
            with open(path, "rb") as source:
                self.job = (source.read(), name or None)
        self.send = send
        self.after = options.printer_job_after
        self.job_sent = False
        self.data_replies = 0
        self.job_number = None

    def next_status(self):
        return self.driver.pop(0) if self.driver else 0

    def driver_ready(self):
        if self.job is None or self.job_sent:
            return
        self.job_sent = True
        if self.after:
            threading.Thread(target=self.start_job_after, daemon=True).start()
        else:
            self.start_job()

    def start_job(self):
        self.send(zvp_coder.printer_message(10, 1000, zvp_coder.printer_job_start(self.job[1], "text")))

    def start_job_after(self):
        deadline = time.monotonic() + 300
        while not os.path.exists(self.after):
            if time.monotonic() > deadline:
                say("printer job never asked for")
                return
            time.sleep(0.05)
        say("printer job start")
        self.start_job()

    def on_message(self, message):
        kind, ident, members = zvp_coder.decode_printer(message)
        say("printer %s %s %s" % (kind, ident, json.dumps(members, sort_keys=True)))
        if kind == 0:
            self.send(zvp_coder.printer_message(1, ident, zvp_coder.printer_server_caps(self.codes)))
            if 3 not in self.codes and 5 not in self.codes:
                self.driver_ready()
        elif kind in (3, 5):
            status = self.next_status()
            self.send(zvp_coder.printer_message(4 if kind == 3 else 6, ident, zvp_coder.printer_varint(status)))
            if status == 0:
                self.driver_ready()
        elif kind == 11 and members:
            self.job_number = members["job"]
            data = self.job[0]
            third = (len(data) + 2) // 3
            for index in range(3):
                block = data[index * third:(index + 1) * third]
                self.send(zvp_coder.printer_message(
                    20, 1001 + index, zvp_coder.printer_job_data(self.job_number, index * third, block)))
        elif kind == 21:
            self.data_replies += 1
            if self.data_replies == 3:
                self.send(zvp_coder.printer_message(30, 1004, struct.pack("<I", self.job_number)))


# ---- channel model: FILE ----

FILE_ERRNO_STATUS = {2: -9, 17: -8, 13: -4, 1: -4, 28: -11, 122: -10, 22: -5, 20: -9, 21: -5, 39: -5}


class FilePeer:
    """--files-root DIR [--files-evil CASE] [--files-reverse]: every FILE request is served over DIR, to which the
    paths are confined (a path that leaves it, also through a link, is refused with -4). The capabilities answer
    the client's; each client message is logged as `files TYPE ID JSON`. Path statistics send an intermediate
    count after every second item. --files-reverse holds each reply to a read until the next reply (or 0.2 s) and
    sends the two in reverse order. --files-evil CASE answers hostile: long-read (a read reply with more bytes than
    asked), zero-record and past-record (a listing whose entry record is 0 bytes, or runs past the message),
    unknown-id (replies carry an id nobody used), wrong-class (an open reply to every request), negative-size (an
    open reply whose size is the uvarint -1), type63 (message 63 in answer to the first request)."""

    def __init__(self, options, send):
        self.root = os.path.realpath(options.files_root)
        self.evil = options.files_evil
        self.reverse = options.files_reverse
        self.send_raw = send
        self.lock = threading.Lock()
        self.handles = {}
        self.next_handle = 1
        self.held = None
        self.timer = None

    # -- paths and statuses --

    def resolve(self, path):
        """The real path of a client path under the root, or raises PermissionError when it leaves the root."""
        relative = (path or "").lstrip("/")
        candidate = os.path.realpath(os.path.join(self.root, relative))
        if candidate != self.root and not candidate.startswith(self.root + os.sep):
            raise PermissionError(13, "outside the root")
        return candidate

    @staticmethod
    def status_of(error):
        return FILE_ERRNO_STATUS.get(getattr(error, "errno", None), -1)

    @staticmethod
    def kind_of(mode):
        import stat
        for test, code in ((stat.S_ISDIR, 1), (stat.S_ISREG, 2), (stat.S_ISLNK, 3), (stat.S_ISSOCK, 4),
                           (stat.S_ISCHR, 5), (stat.S_ISBLK, 6), (stat.S_ISFIFO, 7)):
            if test(mode):
                return code
        return 0

    # -- sending --

    def send(self, kind, ident, members, delay_read=False):
        self.send_bytes(zvp_coder.encode_file(kind, ident, members), delay_read)

    def send_bytes(self, message, delay_read=False):
        # One lock over the sends too: the timer's flush must not interleave its packets with ours.
        with self.lock:
            held, self.held = self.held, None
            if self.timer is not None:
                self.timer.cancel()
                self.timer = None
            if delay_read and held is None:
                self.held = message
                self.timer = threading.Timer(0.2, self.flush)
                self.timer.daemon = True
                self.timer.start()
                return
            self.send_raw(message)
            if held is not None:
                self.send_raw(held)

    def flush(self):
        with self.lock:
            held, self.held = self.held, None
            self.timer = None
            if held is not None:
                self.send_raw(held)

    def status(self, ident, status, text2=None):
        self.send(3, ident, {"status": status, "text1": None, "text2": text2})

    # -- requests --

    def on_message(self, message):
        try:
            kind, ident, members = zvp_coder.decode_file(message)
        except zvp_coder.FileError as error:
            say("files error %d" % error.code)
            return
        say("files %d %d %s" % (kind, ident, json.dumps(members, sort_keys=True)))
        if kind == 1:
            self.send(2, 0, {"version": 1, "codes": [1, 2], "limit": 256})
            return
        if self.evil == "type63":
            # Instead of the first answer: the failure then always ends a job in flight.
            self.send_bytes(bytes([63]) + zvp_coder.put_varint(0))
            return
        if self.evil == "unknown-id":
            ident += 1000
        if self.evil == "wrong-class":
            self.send(11, ident, {"status": 0, "handle": 1, "size": 0})
            return
        try:
            self.serve(kind, ident, members)
        except OSError as error:
            say("files failed %d %s" % (kind, error))
            status = self.status_of(error)
            if kind == 10:
                self.send(11, ident, {"status": status, "handle": 0, "size": 0})
            elif kind == 12:
                self.send(13, ident, {"status": status, "data": ""})
            elif kind == 14:
                self.send(15, ident, {"status": status, "written": 0})
            elif kind == 30:
                self.send(31, ident, {"status": status, "handle": 0})
            elif kind == 32:
                self.send(33, ident, {"status": status})
            else:
                self.status(ident, status, os.strerror(error.errno) if error.errno else None)

    def serve(self, kind, ident, members):
        if kind == 10:
            path = self.resolve(members["path"])
            if members["access"] == 2:
                disposition = members["disposition"] & 7
                if disposition == 0:
                    flags = os.O_CREAT | os.O_EXCL
                elif disposition in (1, 3):
                    flags = os.O_CREAT | os.O_TRUNC
                else:
                    flags = 0
                fd = os.open(path, os.O_RDWR | flags, 0o644)
            else:
                fd = os.open(path, os.O_RDONLY)
            handle = self.next_handle
            self.next_handle += 1
            self.handles[handle] = ("file", fd)
            size = os.fstat(fd).st_size
            if self.evil == "negative-size":
                message = (bytes([11]) + zvp_coder.put_varint(zvp_coder.zigzag(ident)) + struct.pack("<II", 0, handle)
                           + bytes([1]))
                self.send_bytes(message)
                return
            self.send(11, ident, {"status": 0, "handle": handle, "size": size})
        elif kind == 12:
            fd = self.file_handle(members["handle"])
            data = os.pread(fd, members["length"], members["offset"])
            if self.evil == "long-read":
                data = data + b"\xEE" * 64
            status = -2 if not data and members["length"] > 0 else 0
            self.send(13, ident, {"status": status & 0xFFFFFFFF, "data": data.hex()}, delay_read=self.reverse)
        elif kind == 14:
            fd = self.file_handle(members["handle"])
            written = os.pwrite(fd, bytes.fromhex(members["data"]), members["offset"])
            self.send(15, ident, {"status": 0, "written": written})
        elif kind in (18, 34):
            entry = self.handles.pop(members["handle"], None)
            if entry is None or entry[0] != ("file" if kind == 18 else "dir"):
                raise OSError(9, "not open")
            if entry[0] == "file":
                os.close(entry[1])
            self.status(ident, 0)
        elif kind == 19:
            path = self.resolve(members["path"])
            info = os.lstat(path)
            icon = 1 if self.kind_of(info.st_mode) == 1 else 2
            self.send(20, ident, {"icon": icon, "image": ("ICON%d" % icon).encode().hex()})
        elif kind == 30:
            path = self.resolve(members["path"])
            names = sorted(os.listdir(path))
            handle = self.next_handle
            self.next_handle += 1
            self.handles[handle] = ("dir", (path, names))
            self.send(31, ident, {"status": 0, "handle": handle})
        elif kind == 32:
            entry = self.handles.get(members["handle"])
            if entry is None or entry[0] != "dir":
                raise OSError(9, "not open")
            path, names = entry[1]
            if self.evil in ("zero-record", "past-record"):
                record = zvp_coder.put_varint(zvp_coder.zigzag(0 if self.evil == "zero-record" else 500))
                message = (bytes([33]) + zvp_coder.put_varint(zvp_coder.zigzag(ident)) + struct.pack("<II", 0, 1)
                           + record + b"\x00\x02")
                self.send_bytes(message)
                return
            if not names:
                self.send(33, ident, {"status": (-2) & 0xFFFFFFFF})
                return
            taken, rest = names[:members["count"]], names[members["count"]:]
            self.handles[members["handle"]] = ("dir", (path, rest))
            self.send(33, ident, {"status": 0, "entries": [self.entry(path, name) for name in taken]})
        elif kind == 36:
            path = self.resolve(members["path"])
            if members["intermediates"]:
                if os.path.isdir(path):
                    raise FileExistsError(17, "exists")
                os.makedirs(path)
            else:
                os.mkdir(path)
            self.status(ident, 0)
        elif kind == 40:
            path = self.resolve(members["path"])
            if path == self.root:
                raise PermissionError(13, "the root")
            if os.path.isdir(path) and not os.path.islink(path):
                import shutil
                shutil.rmtree(path)
            else:
                os.unlink(path)
            self.status(ident, 0)
        elif kind == 42:
            source, destination = self.resolve(members["source"]), self.resolve(members["destination"])
            if os.path.lexists(destination):
                raise FileExistsError(17, "exists")
            os.rename(source, destination)
            self.status(ident, 0)
        elif kind == 43:
            self.path_stats(ident, self.resolve(members["path"]))
        elif kind == 50:
            self.send(51, ident, {"shares": [{"name": "Root", "path": "/", "flags": 16 | 3, "native": self.root}]})
        else:
            self.status(ident, -7)

    def file_handle(self, handle):
        entry = self.handles.get(handle)
        if entry is None or entry[0] != "file":
            raise OSError(9, "not open")
        return entry[1]

    def entry(self, folder, name):
        full = os.path.join(folder, name)
        info = os.lstat(full)
        kind = self.kind_of(info.st_mode)
        entry = {"kind": kind, "name": name, "hidden": name.startswith("."), "size": None,
                 "link": None, "created": None, "modified": int(info.st_mtime)}
        if kind == 2:
            entry["size"] = info.st_size
        if kind == 3:
            try:
                entry["link"] = self.kind_of(os.stat(full).st_mode)
            except OSError:
                pass
        return entry

    def path_stats(self, ident, path):
        counts = {"bytes": 0, "files": 0, "forks": 0, "folders": 0, "links": 0}
        seen = 0
        pending = [path]
        os.lstat(path)
        while pending:
            current = pending.pop()
            info = os.lstat(current)
            kind = self.kind_of(info.st_mode)
            if kind == 1:
                counts["folders"] += 1
                pending.extend(os.path.join(current, name) for name in sorted(os.listdir(current), reverse=True))
            elif kind == 3:
                counts["links"] += 1
            elif kind == 2:
                counts["files"] += 1
                counts["bytes"] += info.st_size
            seen += 1
            if seen % 2 == 0 and pending:
                self.send(44, ident, dict(counts, final=False))
        self.send(44, ident, dict(counts, final=True))


# ---- the SOUND model ----

def wav_pcm(path):
    """(rate, channels, 16-bit interleaved bytes) of a PCM WAV file."""
    import wave
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            raise Refused("the sound file is not 16-bit PCM")
        return w.getframerate(), w.getnchannels(), w.readframes(w.getnframes())


def sound_packets(path, codec):
    """(media type, [(time, payload)]) of the file coded as the client will receive it: Opus through opusenc (20 ms
    frames at 48 kHz), AAC-LC through ffmpeg (1024 frames a packet), PCM in 20 ms blocks."""
    import tempfile
    import ogg_opus
    rate, channels, pcm = wav_pcm(path)
    if codec == "pcm":
        block = rate // 50 * channels * 2
        packets = [(i / 50.0, pcm[at:at + block]) for i, at in enumerate(range(0, len(pcm), block))]
        return (1, 1000, [(19, channels), (18, rate), (20, 16)]), packets
    folder = tempfile.mkdtemp(prefix="zvsound")
    try:
        if codec == "opus":
            out = os.path.join(folder, "s.opus")
            subprocess.run(["opusenc", "--quiet", "--framesize", "20", path, out], check=True, timeout=120)
            with open(out, "rb") as f:
                frames = ogg_opus.audio_packets(f.read())
            return (1, 1106, [(19, channels), (18, 48000)]), [(i * 0.02, p) for i, p in enumerate(frames)]
        out = os.path.join(folder, "s.aac")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-c:a", "aac", "-f", "adts",
                        out], check=True, timeout=120)
        with open(out, "rb") as f:
            data = f.read()
        frames = []
        at = 0
        while at + 7 <= len(data):
            length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
            header = 7 if data[at + 1] & 1 else 9
            frames.append(data[at + header:at + length])
            at += length
        return (1, 1103, [(19, channels), (18, rate)]), [(i * 1024.0 / rate, p) for i, p in enumerate(frames)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class SoundPeer:
    """--sound FILE.wav --sound-codec opus|pcm|mp4a [--sound-jitter MS] [--sound-training ID:LEN]: ServerFormats
    (the codec's format, then PCM of the file's shape) answers the client's hello; once the client's formats name the
    codec, the file goes out as samples at their own pace (every fifth one MS late), and each acknowledgement is
    checked against the samples sent, in order. Logged: `sound formats LIST`, `sound sample N TIME`,
    `sound ack TIME QUEUED ok|unexpected`, `sound training-ack ID RECEIVED ok|wrong`, `sound error CODE`,
    `sound done N`."""

    def __init__(self, options, send):
        self.send = send
        self.jitter = (options.sound_jitter or 0) / 1000.0
        self.training = None
        if options.sound_training:
            ident, _, length = options.sound_training.partition(":")
            self.training = (int(ident), int(length or 0))
        self.format, self.packets = sound_packets(options.sound, options.sound_codec)
        rate, channels, _ = wav_pcm(options.sound)
        self.pcm = (1, 1000, [(19, channels), (18, rate), (20, 16)])
        self.pending = []
        self.lock = threading.Lock()
        self.started = False

    @staticmethod
    def name_of(format_):
        _, subtype, attrs = format_
        values = dict(attrs)
        name = {1000: "pcm", 1103: "mp4a", 1106: "opus"}.get(subtype, str(subtype))
        text = "%s:%dx%d" % (name, values.get(18, 0), values.get(19, 0))
        return text + ("x%d" % values[20] if 20 in values else "")

    def on_message(self, message):
        result, kind, values = zvp_coder.decode_sound(message)
        if result < 0:
            say("sound bad %d" % result)
            return
        if kind == 0:
            formats = [self.format] if self.format == self.pcm else [self.format, self.pcm]
            self.send(zvp_coder.encode_sound(1, {"value": 1, "formats": formats, "numbers": [1]}))
        elif kind == 2:
            accepted = values.get("formats", [])
            say("sound formats %s" % (",".join(self.name_of(f) for f in accepted) or "-"))
            names = [self.name_of(f) for f in accepted]
            if self.training is not None:
                ident, length = self.training
                self.send(zvp_coder.encode_sound(5, {"id": ident, "payload": b"\x5a" * length if length else None}))
            if self.name_of(self.format) in names and not self.started:
                self.started = True
                threading.Thread(target=self.stream, args=(names.index(self.name_of(self.format)),),
                                 daemon=True).start()
        elif kind == 4:
            with self.lock:
                expected = self.pending.pop(0) if self.pending else None
            verdict = "ok" if expected is not None and abs(expected - values["time"]) < 1e-9 else "unexpected"
            say("sound ack %.6f %d %s" % (values["time"], values["queued"], verdict))
        elif kind == 6:
            ok = self.training is not None and values["id"] == self.training[0] and \
                values["received"] == self.training[1]
            say("sound training-ack %d %d %s" % (values["id"], values["received"], "ok" if ok else "wrong"))
        else:
            say("sound message %d" % kind)

    def stream(self, index):
        start = time.monotonic()
        for number, (when, payload) in enumerate(self.packets):
            late = self.jitter if number % 5 == 4 else 0.0
            delay = start + when + late - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            with self.lock:
                self.pending.append(when)
            try:
                self.send(zvp_coder.encode_sound(3, {"index": index, "sample": {"time": when, "payload": payload},
                                                     "delay": 1500}))
            except OSError:
                return
            say("sound sample %d %.6f" % (number, when))
        say("sound done %d" % len(self.packets))


# ---- what the session tests steer: drops, errors, login results, token refusals, channel statuses ----

class VideoPeer:
    """--video SCRIPT: runs the script's JSON lines in order on a thread of its own once the channel opens. Steps:
    {"send": TYPE, ...members} any VIDEO message by its type name (zvp_coder's table), DisplayInfo also as
    {"send": "DisplayInfo", "width": W, "height": H[, "count": N]}; {"wait": TYPE} the client's next message of that type;
    {"nvs": FRAMES, "width": W, "height": H} a MediaType of NVS and every frame of an nvs_model frames file;
    {"h264": FILE, "width": W, "height": H} a MediaType with the avcC record and every access unit of an Annex B
    file (with delimiters), each frame asking for FrameAck, at most "window" (default 4) unacknowledged;
    {"acks": N} until N FrameAcks came; {"close": true} closes the connection. Logs `video TYPE JSON` per client
    message, `frameack N ok` (or `bad`) per FrameAck checked against its frame, `video-script done`."""

    def __init__(self, script, send, close):
        self.steps = []
        if script is not None:
            with open(script) as f:
                self.steps = [json.loads(line) for line in f if line.strip()]
        self.send_message = send
        self.close = close
        self.cond = threading.Condition()
        self.inbox = []
        self.sent_times = []
        self.acks = 0
        self.bad = False
        threading.Thread(target=self.run, daemon=True).start()

    def on_message(self, message):
        result, kind, values = zvp_coder.decode_video(message)
        if result < 0:
            say("video error %d" % result)
            return
        name = zvp_coder.VIDEO_TYPES[kind][0]
        with self.cond:
            if name == "FrameAck":
                index = self.acks
                expected = self.sent_times[index] if index < len(self.sent_times) else None
                good = (expected is not None and values["sampleTime"] == expected and values["processing"] >= 0
                        and values["receipt"] > 0)
                say("frameack %d %s" % (index, "ok" if good else "bad %s" % json.dumps(values)))
                self.acks += 1
            else:
                say("video %s %s" % (name, json.dumps(values, sort_keys=True)))
                self.inbox.append((name, values))
            self.cond.notify_all()

    def wait(self, predicate, timeout=60):
        with self.cond:
            if not self.cond.wait_for(predicate, timeout):
                raise Refused("video script timed out")

    def frames(self, subtype, width, height, units, step):
        attrs = [(zvp_coder.ATTR_WIDTH, width), (zvp_coder.ATTR_HEIGHT, height)]
        if "avcc" in step:
            attrs.append((zvp_coder.ATTR_AVCC, step["avcc"]))
        media = zvp_coder.encode_type(zvp_coder.TYPE_VIDEO, subtype, attrs)
        self.send_message(zvp_coder.encode_video(6, {"number": 0, "type": media}))
        window = int(step.get("window", 4))
        for unit in units:
            with self.cond:
                time_ = len(self.sent_times) / 25.0
                self.sent_times.append(time_)
                count = len(self.sent_times)
            sample = zvp_coder.encode_sample(zvp_coder.HAS_TIME, time_, unit, None)
            self.send_message(zvp_coder.encode_video(7, {"number": count, "zero": 0, "sample": sample, "ack": 1}))
            self.wait(lambda: len(self.sent_times) - self.acks <= window)

    def offer_named(self, step):
        """Promises of a contract whose entries carry the names given, whatever they are: [[PATH, FILE], ...] with
        FILE the local file whose bytes an entry serves, or null for a folder."""
        entries, files = [], []
        for path, local in step["offer-named"]:
            if local is None:
                entries.append({"path": path, "is_dir": True})
            else:
                entries.append({"path": path, "size": os.path.getsize(local)})
            files.append(local)
        native = os.path.dirname(os.path.abspath(next(local for _, local in step["offer-named"] if local)))
        data = plistlib.dumps({"paths": entries, "native_root": native}, fmt=plistlib.FMT_BINARY)
        ident = int(step.get("contract", 0))
        with self.cond:
            self.offered[ident] = files
        self.send("Promises", {"sequence": int(step.get("sequence", 1)), "contract": ident,
                               "clipboard": [(CONTRACT_TYPE, data)]})

    def run(self):
        try:
            for step in self.steps:
                if "send" in step:
                    values = dict(step)
                    kind = zvp_coder.VIDEO_NAMES[values.pop("send")]
                    if kind == 3 and "width" in values:
                        # "count": that many displays of the size side by side, ids from 1, the first the main one.
                        w, h, n = values.pop("width"), values.pop("height"), values.pop("count", 1)
                        values = {"main": 1, "physical": [0, 0, w * n, h], "logical": [0, 0, w * n, h], "flag": 0,
                                  "zero": 0,
                                  "displays": [zvp_coder.encode_display(i + 1, [w * i, 0, w, h], [w * i, 0, w, h], 0,
                                                                        [(5, [w, h], [w, h], 1.0, 60.0, 32, False)])
                                               for i in range(n)]}
                    if kind == 16 and "width" in values:
                        w, h, f = values.pop("width"), values.pop("height"), values.pop("format", 0)
                        values["bitmap"] = zvp_coder.encode_bitmap(w, h, f, bytes([0x80]) * (w * h * 4))
                    self.send_message(zvp_coder.encode_video(kind, values))
                elif "wait" in step:
                    name = step["wait"]

                    def arrived():
                        while self.inbox:
                            if self.inbox.pop(0)[0] == name:
                                return True
                        return False
                    self.wait(arrived)
                elif "nvs" in step:
                    import nvs_model
                    self.frames(zvp_coder.SUBTYPE_NVS, step["width"], step["height"],
                                nvs_model.read_frames(step["nvs"]), step)
                elif "h264" in step:
                    with open(step["h264"], "rb") as f:
                        record, units = zvp_coder.avcc_stream(f.read())
                    self.frames(zvp_coder.SUBTYPE_AVCC, step["width"], step["height"], units,
                                dict(step, avcc=record))
                elif "acks" in step:
                    self.wait(lambda: self.acks >= int(step["acks"]))
                elif step.get("close") and self.close is not None:
                    say("video-script done")
                    self.close()
                    return
            say("video-script done")
        except (Refused, OSError, ValueError, KeyError) as error:
            say("video-script failed %s" % error)


def png_rgba(path):
    """The PNG's width, height and 8-bit RGBA pixels, as ImageMagick reads it."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True,
                          timeout=60).stdout.split()
    width, height = int(size[0]), int(size[1])
    pixels = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True, capture_output=True,
                            timeout=60).stdout
    if len(pixels) != width * height * 4:
        raise ValueError("%s: %d bytes of RGBA for %dx%d" % (path, len(pixels), width, height))
    return width, height, pixels


@functools.lru_cache(maxsize=8)
def nvs_picture(width, height, rgba):
    """One NVS frame drawing the RGBA picture: tiles of one or two colours exactly, others within the codec's
    tolerance (the NVS model's picture_frame)."""
    import nvs_model
    return nvs_model.picture_frame(width, height, rgba)[0]


class ScreenPeer(VideoPeer):
    """--screen PNG[,PNG]: one display per PNG, side by side from the first (the main one), ids from 1; the
    display a StartVideo asks for gets a MediaType of its size and one NVS frame drawing its PNG, acknowledged:
    tiles of one or two colours exactly, others as DCT tiles within the codec's tolerance. --cursor PNG:HX:HY sends that picture (RGBA) as the cursor with its hot spot before the first
    frame, and tells each pointer place the INPUT channel reads back as the cursor's place (CursorLocation).
    --lockable announces screen locking (ServerInfo's extra code 1 and a LockScreenStatus: unlocked, available) and
    answers each LockScreen with the status asked for, logging `lock 1` or `lock 0`.
    --view-resizable announces a resizable view (StateChange) and answers each SetScreenSize, logged as
    `resize W H`, with a DisplayInfo whose main display has that size (none when it has it already); a
    StartVideo after it gets a MediaType of the new size and the PNG drawn from the top left corner, black beyond
    it. Without it a SetScreenSize is logged as `resize refused W H` and left unanswered."""

    def __init__(self, options, send, close):
        self.options = options
        self.screens = []
        for path in options.screen.split(","):
            width, height, rgba = png_rgba(path)
            self.screens.append([width, height, rgba, path])
        self.cursor = None
        if options.cursor is not None:
            path, hot_x, hot_y = options.cursor.rsplit(":", 2)
            width, height, rgba = png_rgba(path)
            self.cursor = zvp_coder.encode_bitmap(width, height, 0, rgba), int(hot_x), int(hot_y)
        self.locked = False
        super().__init__(None, send, close)

    def cursor_moved(self, x, y):
        """Where the pointer went, told back as the cursor's place."""
        self.send_message(zvp_coder.encode_video(15, {"x": x, "y": y}))

    def display_info(self):
        displays, x = [], 0
        for number, (width, height, _, _) in enumerate(self.screens, 1):
            displays.append(zvp_coder.encode_display(number, [x, 0, width, height], [x, 0, width, height], 0,
                                                     [(5, [width, height], [width, height], 1.0, 60.0, 32, False)]))
            x += width
        whole = [0, 0, x, max(height for _, height, _, _ in self.screens)]
        return {"main": 1, "physical": whole, "logical": whole, "flag": 0, "zero": 0, "displays": displays}

    def picture(self, number):
        """The frame of display NUMBER at its present size: its PNG from the top left, black beyond."""
        width, height, rgba, _ = self.screens[number - 1]
        png_width, png_height, png, _ = self.png_of[number - 1]
        if (width, height) == (png_width, png_height):
            return nvs_picture(width, height, rgba)
        out = bytearray(width * height * 4)
        for row in range(min(height, png_height)):
            count = min(width, png_width) * 4
            out[row * width * 4:row * width * 4 + count] = png[row * png_width * 4:row * png_width * 4 + count]
        return nvs_picture(width, height, bytes(out))

    def next_message(self):
        found = []

        def arrived():
            if self.inbox:
                found.append(self.inbox.pop(0))
                return True
            return False
        self.wait(arrived, timeout=3600)
        return found[0]

    def run(self):
        self.png_of = [list(screen) for screen in self.screens]
        try:
            self.wait(lambda: any(name == "ClientHello" for name, _ in self.inbox))
            self.inbox.clear()
            extra = [9] + ([1] if self.options.lockable else [])
            self.send_message(zvp_coder.encode_video(1, {"version": 3, "codecs": [1, 2], "extra": extra}))
            while True:
                name, values = self.next_message()
                if name == "ClientInfo":
                    self.send_message(zvp_coder.encode_video(3, self.display_info()))
                    if self.options.view_resizable:
                        self.send_message(zvp_coder.encode_video(20, {"resizeable": True}))
                    if self.options.lockable:
                        self.send_message(zvp_coder.encode_video(13, {"locked": 0, "available": True}))
                elif name == "StartVideo":
                    number = values["display"] if 1 <= values["display"] <= len(self.screens) else 1
                    if self.cursor is not None:
                        bitmap, hot_x, hot_y = self.cursor
                        # Scale 1: one image pixel per point (a cursor of scale 0 has no size).
                        self.send_message(zvp_coder.encode_video(16, {"bitmap": bitmap, "hotspotX": hot_x,
                                                                      "hotspotY": hot_y, "scale": 1.0}))
                    width, height = self.screens[number - 1][:2]
                    self.frames(zvp_coder.SUBTYPE_NVS, width, height, [self.picture(number)], {})
                    say("screen %d shown %dx%d" % (number, width, height))
                elif name == "LockScreen":
                    self.locked = bool(values["lock"])
                    say("lock %d" % int(self.locked))
                    if self.options.lockable:
                        self.send_message(zvp_coder.encode_video(13, {"locked": int(self.locked),
                                                                      "available": True}))
                elif name == "SetScreenSize":
                    width, height = values["width"], values["height"]
                    if not self.options.view_resizable or not (0 < width <= 16384 and 0 < height <= 16384):
                        say("resize refused %d %d" % (width, height))
                        continue
                    say("resize %d %d" % (width, height))
                    # The size it has already is no change to tell.
                    if self.screens[0][:2] != [width, height]:
                        self.screens[0][:2] = [width, height]
                        self.send_message(zvp_coder.encode_video(3, self.display_info()))
        except (Refused, OSError, ValueError, KeyError) as error:
            say("screen failed %s" % error)


def changing_frames(width, height, count):
    """COUNT NVS frames of a WIDTH x HEIGHT screen (multiples of 8) whose every tile changes from one to the next:
    each 8 x 8 tile two random colours under a random mask. The bits are written as one string, not bit by bit:
    a full-HD frame takes a fraction of a second."""
    frames = []
    tiles = (width // 8) * (height // 8)
    for _ in range(count):
        noise = os.urandom(tiles * 14)
        bits = ["000", "00", format(0, "013b"), format(0, "013b"), format(width, "016b"), format(height, "016b"),
                format(63, "06b")]
        for t in range(tiles):
            chunk = noise[t * 14:t * 14 + 14]
            bits.append("0100" + format(int.from_bytes(chunk[:6], "big"), "048b")
                        + format(int.from_bytes(chunk[6:], "big"), "064b"))
        bits.append("10")
        text = "".join(bits)
        text += "0" * (-len(text) % 8)
        frames.append(int(text, 2).to_bytes(len(text) // 8, "big"))
    return frames


class StreamPeer(VideoPeer):
    """--stream WxH[:N]: one display of that size whose whole screen changes on every frame (N frames, default 8,
    prepared before the server listens, sent in turn), each asking for a FrameAck, at most four unacknowledged: the
    client's pace sets the rate. Logs `update MONOTONIC` for each frame sent, for the speed benchmarks."""

    def __init__(self, options, send, close):
        self.width, self.height, self.units = options.stream_frames
        super().__init__(None, send, close)

    def on_message(self, message):
        result, kind, values = zvp_coder.decode_video(message)
        if result < 0:
            say("video error %d" % result)
            return
        with self.cond:
            if zvp_coder.VIDEO_TYPES[kind][0] == "FrameAck":
                self.acks += 1
            else:
                self.inbox.append((zvp_coder.VIDEO_TYPES[kind][0], values))
            self.cond.notify_all()

    def run(self):
        try:
            self.wait(lambda: any(name == "ClientHello" for name, _ in self.inbox), timeout=3600)
            self.send_message(zvp_coder.encode_video(1, {"version": 3, "codecs": [1, 2], "extra": [9]}))
            self.wait(lambda: any(name == "ClientInfo" for name, _ in self.inbox), timeout=3600)
            display = zvp_coder.encode_display(1, [0, 0, self.width, self.height], [0, 0, self.width, self.height],
                                               0, [(5, [self.width, self.height], [self.width, self.height], 1.0,
                                                    60.0, 32, False)])
            whole = [0, 0, self.width, self.height]
            self.send_message(zvp_coder.encode_video(3, {"main": 1, "physical": whole, "logical": whole, "flag": 0,
                                                         "zero": 0, "displays": [display]}))
            self.wait(lambda: any(name == "StartVideo" for name, _ in self.inbox), timeout=3600)
            attrs = [(zvp_coder.ATTR_WIDTH, self.width), (zvp_coder.ATTR_HEIGHT, self.height)]
            media = zvp_coder.encode_type(zvp_coder.TYPE_VIDEO, zvp_coder.SUBTYPE_NVS, attrs)
            self.send_message(zvp_coder.encode_video(6, {"number": 0, "type": media}))
            sent = 0
            while True:
                unit = self.units[sent % len(self.units)]
                sample = zvp_coder.encode_sample(zvp_coder.HAS_TIME, sent / 60.0, unit, None)
                sent += 1
                self.send_message(zvp_coder.encode_video(7, {"number": sent, "zero": 0, "sample": sample, "ack": 1}))
                say("update %.6f" % time.monotonic())
                self.wait(lambda: sent - self.acks <= 4, timeout=3600)
        except (Refused, OSError, ValueError, KeyError) as error:
            say("stream failed %s" % error)


def add_session_options(parser):
    parser.add_argument("--drop-after", help="S,...: close the n-th connection S s after started (0 never)")
    parser.add_argument("--error-after", help="S:CODE[:TEXT]: message 101 once, S s after started")
    parser.add_argument("--auth-result", type=int, help="the code of message 16 of the first login")
    parser.add_argument("--token-refused", action="store_true", help="type 9 answered with -2 once")
    parser.add_argument("--open-status", action="append", default=[], help="NAME=STATUS confirming channel NAME")


class SessionSteering:
    """The per-run state behind the options of add_session_options."""

    def __init__(self, options):
        self.drops = [float(v) for v in options.drop_after.split(",")] if options.drop_after else []
        self.error_after = None
        if options.error_after:
            seconds, _, rest = options.error_after.partition(":")
            code, _, message = rest.partition(":")
            self.error_after = (float(seconds), int(code), message)
        self.auth_result = options.auth_result
        self.token_refused = options.token_refused
        self.open_status = {}
        for entry in options.open_status:
            name, _, status = entry.partition("=")
            self.open_status[name] = int(status)
        self.lock = threading.Lock()
        self.connections = 0
        self.logins = 0
        self.tokens = set()

    def login_result(self, kind):
        """The forced result of this login, or None to check the credentials."""
        with self.lock:
            self.logins += 1
            if self.logins == 1 and self.auth_result is not None:
                return self.auth_result
            if kind == 9 and self.token_refused:
                self.token_refused = False
                return -2
        return None

    def token_known(self, token):
        with self.lock:
            return token in self.tokens

    def issue_token(self):
        token = os.urandom(64)
        with self.lock:
            self.tokens.add(token)
        return token

    def started(self, link, send_control):
        """Arms the drop and the error of this connection once its packet layer runs."""
        with self.lock:
            index = self.connections
            self.connections += 1
            drop = self.drops[index] if index < len(self.drops) else 0
            error = self.error_after
            self.error_after = None
        if drop > 0:
            def close():
                say("dropping connection %d" % (index + 1))
                try:
                    link.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            timer = threading.Timer(drop, close)
            timer.daemon = True
            timer.start()
        if error is not None:
            seconds, code, message = error

            def send():
                say("sending error %d" % code)
                try:
                    send_control(101, varint(code) + text(message))
                except OSError:
                    pass
            timer = threading.Timer(seconds, send)
            timer.daemon = True
            timer.start()

    def channel_status(self, name):
        return self.open_status.get(name, 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--version", default="1.4.0")
    parser.add_argument("--auth", default="0,5,6,9")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--token")
    parser.add_argument("--key", help="the gateway's stream key (hex): the synchronous client's, and the session "
                        "stream's in place of the login's")
    parser.add_argument("--dh-bytes", type=int, default=128)
    parser.add_argument("--accept", default="42,44,64")
    parser.add_argument("--sessions")
    parser.add_argument("--relay-to")
    parser.add_argument("--sync-status", type=int, default=0,
                        help="STATUS at the head of the encryption and relay answers (the request then fails)")
    parser.add_argument("--error", help="CODE:TEXT sent as message 101 once the packet layer runs")
    parser.add_argument("--bare", action="store_true", help="no handshake: the packet layer in the 1.3 framing at once")
    parser.add_argument("--input-caps", help="FLAG:TYPES:SHORTCUTS of the INPUT model's ServerCaps")
    parser.add_argument("--input-sink", action="store_true",
                        help="after the first INPUT pointer message only count what arrives (benchmarks)")
    parser.add_argument("--printer-caps", help="CODES of the PRINTER model's capabilities")
    parser.add_argument("--printer-driver", help="STATUS,...: the answers to the driver requests, in order")
    parser.add_argument("--printer-job", help="FILE[:NAME] sent as one job once the driver is ready")
    parser.add_argument("--printer-job-after", help="FILE: the job waits until FILE exists")
    parser.add_argument("--video", help="SCRIPT: JSON lines of VIDEO messages to send and client messages to await")
    parser.add_argument("--screen", help="PNG[,PNG]: one display per picture, drawn exactly (see ScreenPeer)")
    parser.add_argument("--stream", help="WxH[:N]: a screen changing on every frame (see StreamPeer)")
    parser.add_argument("--cursor", help="PNG:HX:HY: the cursor's picture and hot spot (with --screen)")
    parser.add_argument("--lockable", action="store_true", help="the screen can be locked (with --screen)")
    parser.add_argument("--view-resizable", action="store_true",
                        help="the remote screen follows the view's size (with --screen)")
    parser.add_argument("--files-root", help="DIR served by the FILE model, paths confined to it")
    parser.add_argument("--files-evil", help="CASE of hostile FILE replies (see FilePeer)")
    parser.add_argument("--files-reverse", action="store_true", help="FILE read replies sent two at a time, reversed")


    parser.add_argument("--sound", help="FILE.wav streamed on the SOUND channel")
    parser.add_argument("--sound-codec", choices=("opus", "pcm", "mp4a"), default="opus")
    parser.add_argument("--sound-jitter", type=int, help="MS: every fifth sample that much late")
    parser.add_argument("--sound-training", help="ID:LEN: a training of LEN payload bytes after the formats")
    add_session_options(parser)
    options = parser.parse_args()
    if options.dh_bytes < 16 or options.dh_bytes > 4096:
        parser.error("--dh-bytes out of range")
    if options.screen is None and (options.cursor or options.lockable or options.view_resizable):
        parser.error("--cursor, --lockable and --view-resizable go with --screen")
    if sum(option is not None for option in (options.screen, options.video, options.stream)) > 1:
        parser.error("--screen, --video and --stream each say what VIDEO shows")
    if options.stream is not None:
        size, _, count = options.stream.partition(":")
        width, _, height = size.partition("x")
        if not (width.isdigit() and height.isdigit() and (count or "8").isdigit()):
            parser.error("--stream takes WxH[:N]")
        width, height, count = int(width), int(height), int(count or "8")
        if not (0 < width <= 8192 and 0 < height <= 8192 and width % 8 == 0 and height % 8 == 0 and 0 < count <= 64):
            parser.error("--stream: sizes are multiples of 8 up to 8192, 1 to 64 frames")
        options.stream_frames = (width, height, changing_frames(width, height, count))
    if options.screen is not None:
        # Each display's frame is encoded once, before the server listens: a connection then waits for no encoding.
        for path in options.screen.split(","):
            width, height, rgba = png_rgba(path)
            nvs_picture(width, height, rgba)
    server = Server(options)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.port))
    listener.listen(16)
    say("listening %d" % listener.getsockname()[1])
    while True:
        sock, _ = listener.accept()
        sock.settimeout(120)
        with server.lock:
            relay = server.pending_relays > 0
            if relay:
                server.pending_relays -= 1
        target = server.serve_separate_relay if relay else server.serve
        threading.Thread(target=target, args=(sock,), daemon=True).start()


# ---- FILE model: tree transfers (sessions 60 to 68) both ways ----
# A send session (60) builds the client's tree below the destination (confined to the root like every path) and
# answers its finish with status 0; a receive session (61) streams the named trees from a thread: statistics, items
# depth first, data in pieces of 65536 bytes, level-ups and the finish. The client's statuses and cancels are
# logged as `files session status ID STATUS` and `files session cancel ID`. --files-evil sends a hostile tree
# instead: session-dotdot, session-slash, session-nul (names "..", "a/b", "..\0x"), session-link-file (a link "x"
# to ROOT/EVIL, then a file "x"), session-past-size (8 bytes for a file of 4), session-short (3 bytes of 10, then
# the finish), session-levelup (a level-up at the top).

FILE_SESSION_PIECE = 65536


def file_ms(seconds):
    return int((seconds - zvp_coder.REFERENCE_1970) * 1000)


def file_item_attributes(info):
    return {"modified": file_ms(info.st_mtime), "accessed": file_ms(info.st_atime), "mode": info.st_mode & 0o7777}


def apply_file_times(path, attributes, follow=True):
    modified = attributes.get("modified")
    if modified is None:
        return
    accessed = attributes.get("accessed", modified)
    to_ns = lambda ms: (ms + zvp_coder.REFERENCE_1970 * 1000) * 1000000
    os.utime(path, ns=(to_ns(accessed), to_ns(modified)), follow_symlinks=follow)


def file_count_tree(path, counts):
    import stat
    info = os.lstat(path)
    if stat.S_ISLNK(info.st_mode):
        counts["links"] += 1
    elif stat.S_ISDIR(info.st_mode):
        counts["folders"] += 1
        for child in os.listdir(path):
            file_count_tree(os.path.join(path, child), counts)
    else:
        counts["files"] += 1
        counts["bytes"] += info.st_size


def file_plain_name(name):
    return bool(name) and name not in (".", "..") and "/" not in name and "\0" not in name


_file_serve_before_sessions = FilePeer.serve


def _file_serve_with_sessions(self, kind, ident, members):
    if not hasattr(self, "sessions"):
        self.sessions = {}
    if kind == 3:
        say("files session status %d %d" % (ident, members["status"]))
        session = self.sessions.pop(ident, None)
        if session is not None:
            session["cancelled"] = True
        return
    if kind == 60:
        base = self.resolve(members["destination"])
        if not os.path.isdir(base):
            raise FileNotFoundError(2, "no folder")
        self.sessions[ident] = {"folders": [(base, None)], "file": None, "left": 0, "cancelled": False}
        return
    if kind == 61:
        session = {"cancelled": False}
        self.sessions[ident] = session
        paths = [self.resolve(path) for path in members["paths"]]
        threading.Thread(target=self.stream_tree, args=(ident, session, paths), daemon=True).start()
        return
    if kind == 64:
        say("files session cancel %d" % ident)
        session = self.sessions.pop(ident, None)
        if session is not None:
            session["cancelled"] = True
        self.status(ident, -14)
        return
    if kind in (62, 65, 66, 67, 68):
        session = self.sessions.get(ident)
        if session is None or "folders" not in session:
            self.status(ident, -9)
            return
        try:
            self.build_tree(ident, session, kind, members)
        except OSError as error:
            self.sessions.pop(ident, None)
            if session["file"] is not None:
                session["file"][0].close()
            self.status(ident, self.status_of(error))
        return
    return _file_serve_before_sessions(self, kind, ident, members)


def _file_build_tree(self, ident, session, kind, members):
    folder = session["folders"][-1][0]
    if kind == 65:
        return
    if kind == 66:
        name = members["name"]
        if not file_plain_name(name):
            raise PermissionError(13, "not a plain name")
        path = os.path.join(folder, name)
        if os.path.lexists(path):
            raise FileExistsError(17, "exists")
        attributes = members["attributes"]
        if members["kind"] == 2:
            os.mkdir(path)
            session["folders"].append((path, attributes))
        elif members["kind"] == 1:
            os.symlink(members["target"] or "", path)
            apply_file_times(path, attributes, follow=False)
        elif members["kind"] == 0:
            descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
            handle = os.fdopen(descriptor, "wb")
            session["file"], session["left"] = (handle, path, attributes), members["size"]
            if members["size"] == 0:
                self.close_built_file(session)
        return
    if kind == 67:
        data = members["data"]
        if session["file"] is None or len(data) > session["left"]:
            raise OSError(5, "data without its file")
        session["file"][0].write(data)
        session["left"] -= len(data)
        if session["left"] == 0:
            self.close_built_file(session)
        return
    if kind == 68:
        if len(session["folders"]) < 2:
            raise PermissionError(13, "level-up at the top")
        path, attributes = session["folders"].pop()
        os.chmod(path, attributes.get("mode", 0o755) & 0o777)
        apply_file_times(path, attributes)
        return
    if kind == 62:
        self.sessions.pop(ident, None)
        self.status(ident, 0)


def _file_close_built_file(self, session):
    handle, path, attributes = session["file"]
    handle.close()
    session["file"] = None
    os.chmod(path, attributes.get("mode", 0o644) & 0o777)
    apply_file_times(path, attributes)


def _file_tree_messages(self, path):
    """(type, members) of the tree at the path, depth first."""
    info = os.lstat(path)
    name = os.path.basename(path.rstrip("/"))
    attributes = file_item_attributes(info)
    import stat
    if stat.S_ISLNK(info.st_mode):
        yield 66, {"kind": 1, "name": name, "target": os.readlink(path), "attributes": attributes}
    elif stat.S_ISDIR(info.st_mode):
        yield 66, {"kind": 2, "name": name, "attributes": attributes}
        for child in sorted(os.listdir(path)):
            yield from self.tree_messages(os.path.join(path, child))
        yield 68, {}
    else:
        yield 66, {"kind": 0, "name": name, "size": info.st_size, "attributes": attributes}
        with open(path, "rb") as source:
            while True:
                piece = source.read(FILE_SESSION_PIECE)
                if not piece:
                    break
                yield 67, {"data": piece}


def _file_hostile_tree(self):
    evil = self.evil
    if evil == "session-dotdot":
        yield 66, {"kind": 2, "name": ".."}
    elif evil == "session-slash":
        yield 66, {"kind": 0, "name": "a/b", "size": 1}
        yield 67, {"data": "78"}
    elif evil == "session-nul":
        yield 66, {"kind": 2, "name": b"..\0x"}
    elif evil == "session-link-file":
        yield 66, {"kind": 1, "name": "x", "target": os.path.join(self.root, "EVIL")}
        yield 66, {"kind": 0, "name": "x", "size": 4}
        yield 67, {"data": b"evil".hex()}
    elif evil == "session-past-size":
        yield 66, {"kind": 0, "name": "f", "size": 4}
        yield 67, {"data": b"12345678".hex()}
    elif evil == "session-short":
        yield 66, {"kind": 0, "name": "f", "size": 10}
        yield 67, {"data": b"abc".hex()}
    elif evil == "session-levelup":
        yield 68, {}


def _file_stream_tree(self, ident, session, paths):
    try:
        if self.evil and self.evil.startswith("session-"):
            self.send(65, ident, {"bytes": 0, "files": 1, "forks": 0, "folders": 0, "links": 0})
            messages = self.hostile_tree()
        else:
            counts = {"bytes": 0, "files": 0, "forks": 0, "folders": 0, "links": 0}
            for top in paths:
                file_count_tree(top, counts)
            self.send(65, ident, counts)
            messages = (message for top in paths for message in self.tree_messages(top))
        for kind, members in messages:
            if session["cancelled"]:
                return
            self.send(kind, ident, members)
        if not session["cancelled"]:
            self.send(62, ident, {})
    except OSError as error:
        say("files session failed %d %s" % (ident, error))
        self.status(ident, self.status_of(error))


_file_on_message_before_sessions = FilePeer.on_message


def _file_on_message_with_sessions(self, message):
    # File data is served without its log line (a tree's worth of hex would flood the log) and as the bytes
    # themselves: a hex round trip cost the server more than the rest of the transfer.
    if not message or message[0] != 67:
        return _file_on_message_before_sessions(self, message)
    try:
        reader = zvp_coder.FileReader(message, 1)
        ident = reader.varint()
        data = reader.take(reader.read("uvarint"))
    except zvp_coder.FileError as error:
        say("files error %d" % error.code)
        return
    self.serve(67, ident, {"data": data})


FilePeer.on_message = _file_on_message_with_sessions
FilePeer.serve = _file_serve_with_sessions
FilePeer.build_tree = _file_build_tree
FilePeer.close_built_file = _file_close_built_file
FilePeer.tree_messages = _file_tree_messages
FilePeer.hostile_tree = _file_hostile_tree
FilePeer.stream_tree = _file_stream_tree
# ---- the CLIPBOARD model ----

CLIPBOARD_BLOCK = 1 << 20
CONTRACT_TYPE = "com.corvane.file-contract"


class ClipboardPeer:
    """--clipboard-caps JSON (the ServerCaps dictionary, sent once the client's capabilities came) and
    --clipboard-script FILE: JSON lines run in order on a thread of their own once ServerCaps went out. Steps:
    {"send": TYPE, ...members} any CLIPBOARD message by its type name (zvp_coder's table), a clipboard as [[TYPE,
    HEX], ...] with null for a promise and "sequence": "last" for the number of the client's last message that had
    one; {"wait": TYPE} the client's next message of that type ({"wait": "Promises", "contract": true}: the next
    Promises that offers a contract, as a pasting server waits for files); {"fetch": DIR} every file of the contract
    of the client's last Promises, fetched 1 MiB at a time into DIR under its name in the contract, then the contract
    closed; {"offer": PATH or [PATH, ...], "contract": ID, "sequence": N} Promises of a contract of those files and
    folders' trees (each under its own name), whose blocks are served until the client closes it; {"offer-named":
    [[CONTRACT PATH, FILE or null], ...], ...} the same with the entries named as given (a hostile server's names
    that lead out of any folder); {"wait-fifo": PATH} a line from the FIFO at PATH, the test's go-ahead. Logs
    `clipboard
    TYPE JSON` per client message (bytes as hex), `clipboard-block STATUS TAG LEN` per block, `fetched NAME LEN
    SHA256` per file, `fetch done`, `served ID` once a contract is closed and `clipboard-script done`."""

    def __init__(self, options, send):
        self.caps = json.loads(options.clipboard_caps) if options.clipboard_caps else {}
        self.steps = []
        if options.clipboard_script:
            with open(options.clipboard_script) as f:
                self.steps = [json.loads(line) for line in f if line.strip()]
        self.send_message = send
        self.cond = threading.Condition()
        self.inbox = []
        self.last_sequence = 0
        self.last_promises = None
        self.blocks = []
        self.offered = {}
        self.caps_sent = False

    def send(self, name, values):
        self.send_message(zvp_coder.encode_clipboard(zvp_coder.CLIPBOARD_NAMES[name], values))

    @staticmethod
    def shown(values):
        out = {}
        for name, value in values.items():
            if name == "clipboard":
                value = [[t, d.hex() if len(d) <= 64 else "%d bytes" % len(d)] for t, d in value]
            elif name == "data":
                value = len(value)
            out[name] = value
        return out

    def on_message(self, message):
        result, kind, values = zvp_coder.decode_clipboard(message)
        if result < 0:
            say("clipboard error %d" % result)
            return
        name = zvp_coder.CLIPBOARD_TYPES[kind][0]
        if name == "FileContractBlockRequest":
            self.serve_block(values)
            return
        if name == "FileContractBlock":
            say("clipboard-block %d %d %d" % (values["status"], values["tag"], len(values.get("data", b""))))
        else:
            say("clipboard %s %s" % (name, json.dumps(self.shown(values), sort_keys=True)))
        with self.cond:
            if "sequence" in values:
                self.last_sequence = values["sequence"]
            if name == "Promises":
                self.last_promises = values
            if name == "FileContractBlock":
                self.blocks.append(values)
            elif name == "FileContractClose" and values["contract"] in self.offered:
                del self.offered[values["contract"]]
                say("served %d" % values["contract"])
            self.inbox.append((name, values))
            self.cond.notify_all()
        if name == "ClientCaps" and not self.caps_sent:
            self.caps_sent = True
            self.send("ServerCaps", {"caps": self.caps})
            threading.Thread(target=self.run, daemon=True).start()

    def serve_block(self, request):
        reply = {key: request[key] for key in ("tag", "contract", "file", "offset")}
        with self.cond:
            files = self.offered.get(request["contract"])
        if files is None:
            reply["status"] = 1
        elif not 0 <= request["file"] < len(files) or files[request["file"]] is None or request["offset"] < 0:
            reply["status"] = 2
        else:
            with open(files[request["file"]], "rb") as f:
                f.seek(request["offset"])
                reply["data"] = f.read(max(0, min(request["length"], CLIPBOARD_BLOCK)))
            reply["status"] = 0
        self.send("FileContractBlock", reply)

    def wait(self, predicate, timeout=60):
        with self.cond:
            if not self.cond.wait_for(predicate, timeout):
                raise Refused("clipboard script timed out")

    def take(self, name, contract=False):
        def arrived():
            while self.inbox:
                kind, values = self.inbox.pop(0)
                if kind == name and (not contract or values.get("contract", -1) >= 0):
                    if contract:
                        self.last_promises = values
                    return True
            return False
        self.wait(arrived)

    def fetch(self, folder):
        promises = self.last_promises
        data = dict(promises["clipboard"]).get(CONTRACT_TYPE) if promises else None
        if data is None or promises.get("contract", -1) < 0:
            raise Refused("no contract to fetch")
        contract = plistlib.loads(data)
        ident = promises["contract"]
        for index, entry in enumerate(contract["paths"]):
            relative = entry["path"].lstrip("/")
            parts = relative.split("/")
            if not relative or any(part in ("", ".", "..") for part in parts):
                raise Refused("unsafe contract path %r" % entry["path"])
            target = os.path.join(folder, *parts)
            if entry.get("is_dir"):
                os.makedirs(target, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            digest = hashlib.sha256()
            offset = 0
            with open(target, "wb") as out:
                while offset < entry["size"]:
                    with self.cond:
                        self.blocks = []
                    self.send("FileContractBlockRequest", {"tag": index, "contract": ident, "file": index,
                                                           "length": CLIPBOARD_BLOCK, "offset": offset})
                    self.wait(lambda: self.blocks)
                    block = self.blocks[0]
                    if block["status"] != 0 or block["offset"] != offset or not block.get("data"):
                        raise Refused("block of %s at %d: %s" % (relative, offset, self.shown(block)))
                    out.write(block["data"])
                    digest.update(block["data"])
                    offset += len(block["data"])
            say("fetched %s %d %s" % (relative, offset, digest.hexdigest()))
        self.send("FileContractClose", {"contract": ident})
        say("fetch done")

    def offer(self, step):
        roots = step["offer"] if isinstance(step["offer"], list) else [step["offer"]]
        entries, files = [], []
        for root in (os.path.abspath(each) for each in roots):
            top = os.path.basename(root)
            if not os.path.isdir(root):
                entries.append({"path": "/" + top, "size": os.path.getsize(root)})
                files.append(root)
                continue
            # A folder's entry comes before the entries inside it.
            entries.append({"path": "/" + top, "is_dir": True})
            files.append(None)
            for folder, names, filenames in os.walk(root):
                names.sort()
                relative = os.path.relpath(folder, os.path.dirname(root))
                if folder != root:
                    entries.append({"path": "/" + relative, "is_dir": True})
                    files.append(None)
                for filename in sorted(filenames):
                    path = os.path.join(folder, filename)
                    entries.append({"path": "/" + relative + "/" + filename, "size": os.path.getsize(path)})
                    files.append(path)
        native = os.path.dirname(os.path.abspath(roots[0]))
        data = plistlib.dumps({"paths": entries, "native_root": native}, fmt=plistlib.FMT_BINARY)
        ident = int(step.get("contract", 0))
        with self.cond:
            self.offered[ident] = files
        self.send("Promises", {"sequence": int(step.get("sequence", 1)), "contract": ident,
                               "clipboard": [(CONTRACT_TYPE, data)]})

    def offer_named(self, step):
        """Promises of a contract whose entries carry the names given, whatever they are: [[PATH, FILE], ...] with
        FILE the local file whose bytes an entry serves, or null for a folder."""
        entries, files = [], []
        for path, local in step["offer-named"]:
            if local is None:
                entries.append({"path": path, "is_dir": True})
            else:
                entries.append({"path": path, "size": os.path.getsize(local)})
            files.append(local)
        native = os.path.dirname(os.path.abspath(next(local for _, local in step["offer-named"] if local)))
        data = plistlib.dumps({"paths": entries, "native_root": native}, fmt=plistlib.FMT_BINARY)
        ident = int(step.get("contract", 0))
        with self.cond:
            self.offered[ident] = files
        self.send("Promises", {"sequence": int(step.get("sequence", 1)), "contract": ident,
                               "clipboard": [(CONTRACT_TYPE, data)]})

    def run(self):
        try:
            for step in self.steps:
                if "send" in step:
                    values = dict(step)
                    name = values.pop("send")
                    if values.get("sequence") == "last":
                        values["sequence"] = self.last_sequence
                    if "clipboard" in values:
                        values["clipboard"] = [(t, bytes.fromhex(d) if d else b"") for t, d in values["clipboard"]]
                    if "data" in values:
                        values["data"] = bytes.fromhex(values["data"])
                    self.send(name, values)
                elif "wait" in step:
                    self.take(step["wait"], bool(step.get("contract")))
                elif "fetch" in step:
                    self.fetch(step["fetch"])
                elif "offer" in step:
                    self.offer(step)
                elif "offer-named" in step:
                    self.offer_named(step)
                elif "wait-fifo" in step:
                    # The test's go-ahead: a line written into the FIFO (the open returns once it has a writer).
                    with open(step["wait-fifo"]) as fifo:
                        fifo.readline()
            say("clipboard-script done")
        except (Refused, OSError, ValueError, KeyError) as error:
            say("clipboard-script failed %s" % error)


def _clipboard_options(parser, _add=add_session_options):
    _add(parser)
    parser.add_argument("--clipboard-caps", help="JSON: the CLIPBOARD model's ServerCaps dictionary")
    parser.add_argument("--clipboard-script", help="FILE: JSON lines of CLIPBOARD steps (see ClipboardPeer)")


def _clipboard_channel_peer(self, name, send, close=None, _peer=Server.channel_peer):
    if name == "CLIPBOARD" and (self.options.clipboard_caps is not None or self.options.clipboard_script is not None):
        return ClipboardPeer(self.options, send)
    return _peer(self, name, send, close)


# The CLIPBOARD model joins the options and the channel models here.
add_session_options = _clipboard_options
Server.channel_peer = _clipboard_channel_peer


if __name__ == "__main__":
    main()
