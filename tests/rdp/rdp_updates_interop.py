"""Drives zvtool rdp bulk and zvtool rdp connect --stats against independent peers: a Python MPPC compressor
written from MS-RDPBCGR 3.1.8, xrdp's login screen (drawn with OpaqueRect, PatBlt, MemBlt, GlyphIndex, cache
orders and pointers) with and without bulk compression, and an xterm in a TigerVNC Xvnc session behind xrdp's VNC
module that writes what is typed to a file.

Usage: rdp_updates_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  bulk             8K and 64K MPPC streams from the Python compressor decode to their text; broken ones fail
  rdp6             RDP 6.0 streams from a Python compressor written from MS-RDPEGDI decode across packets
  python           a Python server sends every kind of update written from MS-RDPBCGR, MS-RDPEGDI and MS-RDPERP
                   (orders, fragments, pointers, surface bits with frame markers, palette, compressed orders)
  xrdp             the login stream over TLS and standard security parses, orders and pointers counted
  xrdp-compressed  the same with bulk_compression=true and use_fastpath=input: compressed slow-path updates,
                   the same orders as without compression
  xvnc             scan codes (one extended) and Unicode key events typed through xrdp into the xterm of an
                   Xvnc session arrive as text
"""
import os
import random
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rdp_tool_support  # noqa: E402
from rdp_tool_support import expect, fields, free_port, read_tpkt, stop  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 120
rdp_tool_support.TOOL = TOOL
rdp_tool_support.TIMEOUT = TIMEOUT


# ---- a Python MPPC compressor ----

class Bits:
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, n):
        self.value = (self.value << n) | (value & ((1 << n) - 1))
        self.count += n

    def bytes(self):
        pad = (-self.count) % 8
        return (self.value << pad).to_bytes((self.count + pad) // 8, "big") if self.count else b""


def mppc_compress(history, start, data, big):
    """Greedy compression of data placed at history[start:]; the matches look back over the whole history."""
    out = Bits()
    history[start:start + len(data)] = data
    i = start
    end = start + len(data)
    last = {}
    window = 65536 if big else 8192
    while i < end:
        key = bytes(history[i:i + 3])
        candidate = last.get(key) if len(key) == 3 else None
        if len(key) == 3:
            last[key] = i
        length = 0
        if candidate is not None and 0 < i - candidate < window:
            while i + length < end and history[candidate + length] == history[i + length] and length < 8191:
                length += 1
        if length >= 3:
            offset = i - candidate
            if big:
                if offset < 64:
                    out.put(0b11111, 5); out.put(offset, 6)
                elif offset < 320:
                    out.put(0b11110, 5); out.put(offset - 64, 8)
                elif offset < 2368:
                    out.put(0b1110, 4); out.put(offset - 320, 11)
                else:
                    out.put(0b110, 3); out.put(offset - 2368, 16)
            else:
                if offset < 64:
                    out.put(0b1111, 4); out.put(offset, 6)
                elif offset < 320:
                    out.put(0b1110, 4); out.put(offset - 64, 8)
                else:
                    out.put(0b110, 3); out.put(offset - 320, 13)
            if length == 3:
                out.put(0, 1)
            else:
                k = length.bit_length() - 2  # 2^(k+1) <= length < 2^(k+2)
                out.put((1 << k) - 1, k); out.put(0, 1); out.put(length - (1 << (k + 1)), k + 1)
            for j in range(i + 1, i + length):
                if j + 3 <= end:
                    last[bytes(history[j:j + 3])] = j
            i += length
        else:
            c = history[i]
            if c < 0x80:
                out.put(c, 8)
            else:
                out.put(0b10, 2); out.put(c & 0x7F, 7)
            i += 1
    return out.bytes()


def case_bulk():
    rng = random.Random(5)
    for kind, big, size in (("8k", False, 8192), ("64k", True, 65536)):
        history = bytearray(65536)
        pos = 0
        lines, expected = [], []
        for packet in range(40):
            words = [rng.choice(["alpha", "beta", "gamma", "delta", "\u00e9t\u00e9", "zz" * rng.randint(1, 40)])
                     for _ in range(rng.randint(20, 400))]
            plain = " ".join(words).encode()
            flags = 0x20 | (1 if big else 0)
            if packet == 0:
                flags |= 0x80
            if pos + len(plain) > size:
                flags |= 0x40
                pos = 0
                history[:] = bytes(65536) if False else history
            packed = mppc_compress(history, pos, plain, big)
            pos += len(plain)
            lines.append("%x %s" % (flags, packed.hex()))
            expected.append(plain.hex())
        # An uncompressed payload joins the history, and a later copy may reach into it.
        lines.append("%x %s" % (1 if big else 0, b"plain text".hex()))
        expected.append(b"plain text".hex())
        completed = rdp_tool_support.run("bulk", "decompress", kind, stdin="\n".join(lines).encode() + b"\n")
        got = completed.stdout.decode().split()
        expect(got == expected, "%s: %d lines, first difference at %s" % (
            kind, len(got), next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), None)))
    # A length-of-match prefix longer than the 8K table (twelve ones) fails that PDU only.
    bad = Bits()
    bad.put(0x61, 8); bad.put(0b1111, 4); bad.put(1, 6); bad.put((1 << 12) - 1, 12); bad.put(0, 1); bad.put(0, 13)
    completed = rdp_tool_support.run("bulk", "decompress", "8k",
                                     stdin=("a0 %s\n20 61\n" % bad.bytes().hex()).encode())
    expect(completed.stdout.decode().split() == ["error", "61"], "broken 8K stream: %r" % completed.stdout)
    # RDP 6.0: PACKET_AT_FRONT with less than 32 KB of history fails; uncompressed payloads are kept.
    completed = rdp_tool_support.run("bulk", "decompress", "rdp6", stdin=b"40 00\n00 6869\n")
    expect(completed.stdout.decode().split() == ["error", "6869"], "rdp6: %r" % completed.stdout)
    completed = rdp_tool_support.run("bulk", "decompress", "9k", status=2)


def case_rdp6():
    """RDP 6.0 streams from the Python compressor written from MS-RDPEGDI decode to their bytes across packets."""
    import rdp6_compressor
    # The standard's printed codebook starts 0x0004 0x0024 (literals 0, 1) and gives 0x02a7 for literal 131.
    codes = rdp6_compressor.HUFF_CODE_LEC
    expect(codes[:2] == [0x0004, 0x0024] and codes[131] == 0x02a7 and rdp6_compressor.HUFF_CODE_L[21] == 0x009f,
           "canonical codes: %r" % codes[:2])
    rng = random.Random(11)
    words = ["alpha", "beta", "gamma", "delta", "\u00e9t\u00e9", "window", "order"]
    packets = []
    # Text, long zero runs (copies longer than their offset), random bytes (literals only, some raw), records that
    # repeat at a few fixed strides (the offset cache), and enough in all to slide the history back several times.
    for n in range(90):
        kind = n % 5
        if kind == 0:
            plain = " ".join(rng.choice(words) for _ in range(rng.randint(50, 900))).encode()
        elif kind == 1:
            plain = bytes(rng.randint(100, 20000)) + b"end" + bytes(rng.randint(0, 3000))
        elif kind == 2:
            plain = bytes(rng.randrange(256) for _ in range(rng.randint(1, 2500)))
        elif kind == 3:
            record = bytes(rng.randrange(256) for _ in range(rng.choice([16, 24, 40])))
            plain = b"".join(record[:rng.randint(2, len(record))] + bytes([rng.randrange(256)]) * rng.randint(1, 3)
                             for _ in range(rng.randint(20, 300)))
        else:
            plain = (b"0123456789" * rng.randint(1, 2000))[:rng.randint(1, 20000)]
        packets.append((plain, kind == 2 and n % 10 == 2))
    compressor = rdp6_compressor.Compressor()
    lines, expected, fronts = [], [], 0
    for n, (plain, raw) in enumerate(packets):
        if n == 60:
            compressor.flush()  # PACKET_FLUSHED mid-stream starts again from an empty history
        flags, payload = compressor.compress(plain, raw)
        fronts += bool(flags & 0x40)
        lines.append("%x %s" % (flags, payload.hex()))
        expected.append(plain.hex())
    expect(fronts >= 3, "the history slid back %d times" % fronts)
    completed = rdp_tool_support.run("bulk", "decompress", "rdp6", stdin="\n".join(lines).encode() + b"\n")
    got = completed.stdout.decode().split()
    expect(got == expected, "rdp6: %d lines, first difference at %s" % (
        len(got), next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), None)))
    # The compressed stream is smaller than the text it carries.
    text = " ".join(rng.choice(words) for _ in range(3000)).encode()[:30000]
    flags, payload = rdp6_compressor.Compressor().compress(text)
    expect(len(payload) * 3 < len(text), "text compresses: %d of %d" % (len(payload), len(text)))
    # A corrupt packet fails alone: the next one still decodes against the history.
    compressor = rdp6_compressor.Compressor()
    first = compressor.compress(b"hello hello hello")
    second = compressor.compress(b"hello again")
    stdin = "%x %s\n22 ffff\n%x %s\n" % (first[0], first[1].hex(), second[0], second[1].hex())
    completed = rdp_tool_support.run("bulk", "decompress", "rdp6", stdin=stdin.encode())
    expect(completed.stdout.decode().split() == [b"hello hello hello".hex(), "error", b"hello again".hex()],
           "corrupt rdp6: %r" % completed.stdout)


# ---- xrdp ----

def make_certificate(folder):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
                    "-out", "server.pem", "-days", "2", "-subj", "/CN=localhost"],
                   check=True, capture_output=True, cwd=folder)


def need_xrdp():
    if shutil.which("/usr/sbin/xrdp") is None or os.geteuid() != 0:
        print("SKIP: xrdp needs the package and root")
        sys.exit(0)


def login_stream(folder, name, layer, compression, fastpath):
    port = free_port()
    process, log = rdp_tool_support.start_xrdp(
        folder, name, port,
        "security_layer=%s\ncrypt_level=high\nbulk_compression=%s\nuse_fastpath=%s\n"
        % (layer, "true" if compression else "false", fastpath),
        # The login window lists the session backends; without one xrdp fails drawing it.
        "[Xvnc]\nname=Xvnc\nlib=libvnc.so\nusername=ask\npassword=ask\nip=127.0.0.1\nport=-1\n")
    try:
        words = ["connect", "127.0.0.1:%d" % port, "--security", "tls" if layer == "tls" else "rdp",
                 "--accept-cert", "--timeout", "20", "--size", "800x600", "--bpp", "24", "--settle", "2", "--stats"]
        if compression:
            words.append("--compression")
        completed = rdp_tool_support.run(*words)
        out = completed.stdout.decode().splitlines()
        f = fields(out)
        expect(f.get("state") == "active" and int(f.get("frames", "0")) >= 1, "%s: %r" % (name, out))
        for key in ("order OpaqueRect", "order GlyphIndex", "order MemBlt", "secondary CacheGlyph",
                    "secondary CacheBitmapV2", "pointer new"):
            expect(int(f.get(key, "0")) >= 1, "%s: no %s in %r" % (name, key, out))
        compressed = int(f.get("compressed-pdus", "0"))
        expect((compressed > 0) == compression, "%s: compressed-pdus %d" % (name, compressed))
        return {k: v for k, v in f.items() if k.startswith(("order ", "secondary ", "altsec "))}
    finally:
        stop(process)


def case_xrdp():
    need_xrdp()
    folder = tempfile.mkdtemp(prefix="rdp-upd-")
    try:
        make_certificate(folder)
        tls = login_stream(folder, "tls", "tls", False, "both")
        standard = login_stream(folder, "rdp", "rdp", False, "both")
        expect(tls == standard, "the same screen over both layers: %r %r" % (tls, standard))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def case_xrdp_compressed():
    need_xrdp()
    folder = tempfile.mkdtemp(prefix="rdp-upd-")
    try:
        make_certificate(folder)
        plain = login_stream(folder, "plain", "tls", False, "input")
        for layer in ("tls", "rdp"):
            packed = login_stream(folder, "mppc-" + layer, layer, True, "input")
            expect(packed == plain, "%s: compression changed the orders: %r %r" % (layer, packed, plain))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---- Xvnc behind xrdp ----

def start_xvnc(geometry, tries=5):
    """Xvnc on loopback without security, on a display it picks itself (two suites choosing "the first free
    display" at once both take it); a listening port lost to another process between choosing and binding it
    is chosen again. (process, display number, RFB port) once it accepts viewers."""
    for _ in range(tries):
        port = free_port()
        read_end, write_end = os.pipe()
        process = subprocess.Popen(["/usr/bin/Xvnc", "-displayfd", str(write_end), "-rfbport", str(port),
                                    "-localhost", "-SecurityTypes", "None", "-geometry", geometry, "-depth", "24",
                                    "-nolisten", "tcp"], pass_fds=[write_end], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        os.close(write_end)
        text = b""
        deadline = time.monotonic() + 20
        with os.fdopen(read_end, "rb") as pipe:
            while not text.endswith(b"\n") and time.monotonic() < deadline:
                ready = select.select([pipe], [], [], max(0.0, deadline - time.monotonic()))[0]
                chunk = os.read(pipe.fileno(), 16) if ready else b""
                if not chunk:
                    break
                text += chunk
        # The display number comes once X clients are accepted; the RFB port may open a moment later.
        while text.strip() and process.poll() is None and time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return process, int(text.strip()), port
            except OSError:
                time.sleep(0.05)
        stop(process)
    expect(False, "Xvnc did not start in %d tries" % tries)


def case_xvnc():
    need_xrdp()
    for tool in ("/usr/bin/Xvnc", "/usr/bin/xterm"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(0)
    folder = tempfile.mkdtemp(prefix="rdp-vnc-")
    processes = []
    try:
        make_certificate(folder)
        xvnc, display, vnc_port = start_xvnc("800x600")
        processes.append(xvnc)
        typed = os.path.join(folder, "typed.txt")
        env = dict(os.environ, DISPLAY=":%d" % display)
        xterm = subprocess.Popen(["/usr/bin/xterm", "-geometry", "80x24+0+0", "-e", "sh", "-c",
                                  "stty -echo -icanon; cat > '%s'" % typed], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        processes.append(xterm)
        deadline = time.monotonic() + 20
        while not os.path.exists(typed) and time.monotonic() < deadline:
            time.sleep(0.05)
        expect(os.path.exists(typed), "xterm did not start its shell")
        # Over TLS the input goes fast-path; with standard RDP security it goes as slow-path input events.
        expected = ""
        for layer in ("tls", "rdp"):
            port = free_port()
            process, log = rdp_tool_support.start_xrdp(
                folder, "vnc-" + layer, port, "security_layer=%s\ncrypt_level=high\n" % layer,
                "[vnc]\nname=vnc\nlib=libvnc.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%d\n" % vnc_port)
            processes.append(process)
            # An automatic logon picks the section its domain names. h, i, the right arrow (extended: e0 4d, which
            # the terminal sends as ESC [ C) and Enter as scan codes, then "ok" as Unicode keyboard events; the
            # terminal is out of canonical mode so that cat passes on what has no newline.
            completed = rdp_tool_support.run("connect", "127.0.0.1:%d" % port, "--security", layer,
                                             "--accept-cert", "--user", "na", "--password", "na", "--domain", "vnc",
                                             "--timeout", "20", "--size", "800x600", "--bpp", "24", "--settle", "3",
                                             "--stats", "--click", "100,100", "--keys", "23,17,e04d,1c",
                                             "--unicode", "ok")
            stop(process)
            out = completed.stdout.decode().splitlines()
            f = fields(out)
            expect(f.get("input") == "sent" and int(f.get("frames", "0")) >= 1, "vnc session: %r" % out)
            expected += "hi\x1b[C\nok"
            deadline = time.monotonic() + 10
            text = ""
            while time.monotonic() < deadline:
                text = open(typed, errors="replace").read()
                if len(text) >= len(expected):
                    break
                time.sleep(0.05)
            expect(text == expected, "%s: typed text %r; %r" % (layer, text, out))
    finally:
        for p in reversed(processes):
            stop(p)
        shutil.rmtree(folder, ignore_errors=True)


# ---- a Python server that draws from the documents ----

def fast_path(updates):
    """A fast-path output PDU (no encryption) around updates."""
    body = b"".join(updates)
    length = len(body) + 3
    return bytes([0]) + struct.pack(">H", 0x8000 | length) + body


def fast_update(code, body, fragmentation=0, compression=None):
    if compression is None:
        return bytes([code | fragmentation << 4]) + struct.pack("<H", len(body)) + body
    return bytes([code | fragmentation << 4 | 0x80, compression]) + struct.pack("<H", len(body)) + body


def orders_update(orders):
    return struct.pack("<H", len(orders)) + b"".join(orders)


def case_python():
    import rdp_connection_interop as seq
    folder = tempfile.mkdtemp(prefix="rdp-upd-peer-")
    try:
        make_certificate(folder)
        opaque = bytes([0x0D, 0x0A, 0x7F, 0x0F]) + struct.pack("<8h", 0, 0, 799, 599, 0, 0, 800, 600) + b"\x11\x22\x33"
        opaque_delta = bytes([0x35, 0x05, 10, 0xF6])  # same type, zero bounds deltas, left +10, width -10
        multi = bytes([0x19, 0x12, 0x80, 0x01, 2, 7, 0, 0x05, 5, 6, 7, 8, 2, 3])
        polyline = bytes([0x09, 0x16, 0x63, 100, 0, 50, 0, 2, 4, 0x40, 3, 0x7E, 4])
        glyph = bytes([1, 1, 5, 0, 0, 0, 0, 0, 9, 0, 2, 0, 0xFF, 0x80, 0x01, 0x00])
        cache_glyph = bytes([0x03]) + struct.pack("<HHB", len(glyph) + 6 - 13, 0, 3) + glyph
        glyph_index = bytes([0x09, 0x1B, 0x01, 0x00, 0x38, 1, 10, 0, 20, 0, 1, 5])
        brush = struct.pack("<BBBBBB", 3, 1, 8, 8, 0, 8) + bytes(range(8))
        cache_brush = bytes([0x03]) + struct.pack("<HHB", len(brush) + 6 - 13, 0, 7) + brush
        switch = bytes([0x00 << 2 | 0x02, 0xFF, 0xFF])  # SwitchSurface to the screen
        offscreen = bytes([0x01 << 2 | 0x02]) + struct.pack("<HHHH", 0x8000 | 5, 64, 32, 1) + struct.pack("<H", 4)
        title = struct.pack("<I", 0x1234) + struct.pack("<H", 4) + b"a\0b\0" + struct.pack("<H", 1) + struct.pack("<4H", 1, 2, 3, 4)
        flags = 0x01000000 | 0x10000000 | 0x04 | 0x100
        window = bytes([0x2E]) + struct.pack("<HI", 7 + len(title), flags) + title
        delete = bytes([0x2E]) + struct.pack("<HII", 11, 0x01000000 | 0x20000000, 0x1234)
        orders = [opaque, opaque_delta, multi, polyline, cache_glyph, glyph_index, cache_brush, offscreen, switch,
                  window, delete]
        bitmap = struct.pack("<HH9H", 1, 1, 0, 0, 1, 0, 2, 1, 8, 0, 2) + b"\xab\xcd"
        pointer = struct.pack("<7H", 0, 1, 1, 3, 3, 6, 30) + bytes(range(30)) + bytes(6)
        large = struct.pack("<6HII", 32, 1, 0, 0, 2, 2, 4, 16) + bytes(16) + bytes(4)
        surface = (struct.pack("<HHI", 4, 0, 9) + struct.pack("<H4HBBBBHHI", 1, 0, 0, 2, 1, 32, 0, 0, 0, 2, 1, 8)
                   + bytes(8) + struct.pack("<HHI", 4, 1, 9))
        palette = struct.pack("<HHI", 2, 0, 2) + b"\x01\x02\x03\x04\x05\x06"
        history = bytearray(65536)
        packed = mppc_compress(history, 0, orders_update([opaque] * 20), True)

        def draw(peer, tls):
            peer.mcs(tls, [])
            peer.info_and_license(tls)
            peer.activate(tls, 800, 600)
            tls.sendall(fast_path([fast_update(0, orders_update(orders))]))
            # A bitmap update in three fragments over two PDUs, then the pointers and a frame of surface bits.
            tls.sendall(fast_path([fast_update(1, bitmap[:5], 2), fast_update(1, bitmap[5:15], 3)]))
            tls.sendall(fast_path([fast_update(1, bitmap[15:], 1)]))
            tls.sendall(fast_path([fast_update(9, pointer), fast_update(0xC, large), fast_update(0xA, b"\x01\x00"),
                                   fast_update(8, struct.pack("<HH", 10, 20)), fast_update(5, b""),
                                   fast_update(6, b"")]))
            tls.sendall(fast_path([fast_update(4, surface)]))
            # The client acknowledges frame 9 in a Frame Acknowledge data PDU.
            channel, payload = seq.mcs_payload(read_tpkt(tls))
            peer.seen["ack"] = payload[14], struct.unpack("<I", payload[18:22])[0]
            # A slow-path palette update, and a compressed fast-path orders update (64K MPPC, flushed).
            seq.send_data(tls, 1003, seq.share_data(0x02, palette))
            tls.sendall(fast_path([fast_update(0, packed, compression=0x21 | 0x80)]))
            tls.recv(64)

        peer = seq.Peer(folder, draw)
        completed = rdp_tool_support.run("connect", "127.0.0.1:%d" % peer.port, "--security", "tls",
                                         "--accept-cert", "--timeout", "15", "--compression", "--settle", "1",
                                         "--stats")
        peer.close()
        out = completed.stdout.decode().splitlines()
        f = fields(out)
        want = {"order OpaqueRect": "22", "order MultiOpaqueRect": "1", "order Polyline": "1",
                "order GlyphIndex": "1", "secondary CacheGlyph": "1", "secondary CacheBrush": "1",
                "altsec CreateOffscreenBitmap": "1", "altsec SwitchSurface": "1", "altsec Window": "2",
                "window-orders": "2", "bitmap-rects": "1", "surface-bits": "1", "frame-acks": "1",
                "pointer color": "1", "pointer large": "1", "pointer cached": "1", "pointer position": "1",
                "pointer system": "2", "compressed-pdus": "1"}
        got = {k: f.get(k) for k in want}
        expect(got == want, "python peer: %r\n%r %r" % (got, out, peer.error))
        expect(peer.seen.get("ack") == (0x38, 9), "frame acknowledge: %r" % (peer.seen.get("ack"),))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


CASES = {"bulk": case_bulk, "rdp6": case_rdp6, "python": case_python, "xrdp": case_xrdp, "xrdp-compressed": case_xrdp_compressed, "xvnc": case_xvnc}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
    print("OK")
