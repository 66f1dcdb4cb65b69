"""Drives zvtool rdp rdp8 and rdp decode clear|alpha|progressive against encoders of this script's own, written
from MS-RDPEGFX: an RDP 8.0 bulk compressor (literals, short literals, matches up to 20-bit distances and
unencoded runs), ClearCodec frames of the three layers, alpha updates and progressive RemoteFX passes, each checked
against a model of the picture.

  rdp8   PDUs compressed here through one history come back byte for byte; refusals print error -1
  clear  a residual layer, a band with a short V-bar miss and hits, and raw and RLEX rectangles
  alpha  raw and run-length alpha updates land in the alpha bytes of an opaque black surface
  progressive  a first pass and an upgrade of one tile, drawn clipped by the region's rectangle
  progressive-coefficients  random RLGR1-coded coefficients in every band against the transform modelled here
  usage  bad words and bad hex fail with status 2
"""
import random
import struct
import subprocess
import sys

TOOL = sys.argv[1]
TIMEOUT = 120
RANDOM = random.Random(98)

# (prefix bits, value bits, base) of match distances, and the short literal tokens.
DISTANCES = [("10001", 5, 0), ("10010", 7, 32), ("10011", 9, 160), ("10100", 10, 672), ("10101", 12, 1696),
             ("101100", 14, 5792), ("101101", 15, 22176), ("1011100", 18, 54944), ("1011101", 20, 317088),
             ("10111100", 20, 1365664), ("10111101", 21, 2414240)]
SHORT_LITERALS = {0x00: "11000", 0x01: "11001", 0x02: "110100", 0x03: "110101", 0xFF: "110110", 0x04: "1101110",
                  0x05: "1101111", 0x06: "1110000", 0x07: "1110001", 0x08: "1110010", 0x09: "1110011",
                  0x0A: "1110100", 0x0B: "1110101", 0x3A: "1110110", 0x3B: "1110111", 0x3C: "1111000",
                  0x3D: "1111001", 0x3E: "1111010", 0x3F: "1111011", 0x40: "1111100", 0x80: "1111101",
                  0x0C: "11111100", 0x38: "11111101", 0x39: "11111110", 0x66: "11111111"}


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def run(*words, stdin=b"", status=0):
    completed = subprocess.run([TOOL, "rdp", *words], input=stdin, capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r" % (words, completed.returncode, status, completed.stderr[-600:]))
    return completed


class Compressor:
    """Greedy LZ77 over the whole history so far, the way a server's compressor shares it across PDUs."""

    def __init__(self):
        self.history = bytearray()
        self.positions = {}

    def _remember(self, at):
        if at + 3 <= len(self.history):
            self.positions.setdefault(bytes(self.history[at:at + 3]), []).append(at)

    def raw(self, data):
        """An uncompressed segment, whose bytes still join the history."""
        for b in data:
            self.history.append(b)
            self._remember(len(self.history) - 3)
        return b"\x04" + data

    def segment(self, data, unencoded_from=None):
        bits = []
        at = 0
        while at < len(data):
            if unencoded_from is not None and at == unencoded_from:
                # An unencoded run: distance 0, a 15-bit length, then bytes on the next byte boundary.
                run_bytes = data[at:at + 40]
                bits.append("10001" + "00000" + format(len(run_bytes), "015b"))
                bits.append(("pad", run_bytes))
                for b in run_bytes:
                    self.history.append(b)
                    self._remember(len(self.history) - 3)
                at += len(run_bytes)
                continue
            best_len, best_dist = 0, 0
            key = bytes(data[at:at + 3])
            base = len(self.history)
            for start in reversed(self.positions.get(key, [])[-8:]):
                length = 0
                while at + length < len(data) and length < 2000:
                    source = start + length
                    byte = self.history[source] if source < base else data[at + source - base]
                    if byte != data[at + length]:
                        break
                    length += 1
                if length > best_len:
                    best_len, best_dist = length, base - start
            if best_len >= 3:
                bits.append(self.match(best_dist, best_len))
                taken = data[at:at + best_len]
            else:
                byte = data[at]
                bits.append(SHORT_LITERALS.get(byte, "0" + format(byte, "08b")))
                taken = data[at:at + 1]
            for b in taken:
                self.history.append(b)
                self._remember(len(self.history) - 3)
            at += len(taken)
        return self.pack(bits)

    @staticmethod
    def match(distance, length):
        for prefix, value_bits, base in DISTANCES:
            if base <= distance < base + (1 << value_bits) and not (base == 0 and distance == 0):
                token = prefix + format(distance - base, "0%db" % value_bits)
                break
        if length == 3:
            return token + "0"
        base, extra, prefix = 4, 2, "10"
        while length >= base * 2:
            base, extra, prefix = base * 2, extra + 1, "1" + prefix
        return token + prefix + format(length - base, "0%db" % extra)

    @staticmethod
    def pack(parts):
        out, current = bytearray(), ""
        for part in parts:
            if isinstance(part, tuple):
                current += "0" * (-len(current) % 8)
                out += int(current, 2).to_bytes(len(current) // 8, "big") if current else b""
                current = ""
                out += part[1]
            else:
                current += part
        padding = -len(current) % 8
        current += "0" * padding
        out += int(current, 2).to_bytes(len(current) // 8, "big") if current else b""
        return bytes([0x24]) + bytes(out) + bytes([padding])


def decompress(pdus):
    lines = run("rdp8", "decompress", stdin=b"".join(p.hex().encode() + b"\n" for p in pdus)).stdout
    return lines.decode().split("\n")[:-1]


def case_rdp8():
    comp = Compressor()
    text = b"the graphics pipeline sends its PDUs as segmented data; " * 20
    noise = bytes(RANDOM.randrange(256) for _ in range(3000))
    short = bytes([0, 1, 2, 3, 0xFF, 4, 5, 0x3A, 0x40, 0x80, 0x0C, 0x38, 0x39, 0x66]) * 3
    plains, pdus = [], []

    def single(data, **kw):
        plains.append(data)
        pdus.append(b"\xe0" + comp.segment(data, **kw))

    single(text)
    single(short)
    single(noise)
    # A filler of 400 KB of fresh bytes pushes the first PDUs back past every distance class up to 20 bits.
    for _ in range(7):
        filler = bytes(RANDOM.randrange(256) for _ in range(60000))
        single(filler)
    single(text[:500] + noise[:1500] + short, unencoded_from=100)
    # Multipart: a raw segment then a compressed one, through the same history.
    first, second = b"raw part " * 30, noise[100:900] + text[:300]
    raw_segment = comp.raw(first)
    packed = comp.segment(second)
    pdu = struct.pack("<BHI", 0xE1, 2, len(first) + len(second))
    for segment in (raw_segment, packed):
        pdu += struct.pack("<I", len(segment)) + segment
    plains.append(first + second)
    pdus.append(pdu)
    outputs = decompress(pdus)
    expect(len(outputs) == len(plains), "one line per PDU")
    for i, (plain, output) in enumerate(zip(plains, outputs)):
        expect(output == plain.hex(), "PDU %d comes back (%d bytes)" % (i, len(plain)))
    # Refusals keep the context usable.
    outputs = decompress([b"\xe2\x04a", b"\xe1\x01\x00\x05\x00\x00\x00\x09\x00\x00\x00\x04a", b"\xe0\x04ok"])
    expect(outputs == ["error -1", "error -1", b"ok".hex()], "refusals: %r" % outputs)


def clear_frame(residual=b"", bands=b"", subcodecs=b"", flags=0, seq=0):
    return bytes([flags, seq]) + struct.pack("<III", len(residual), len(bands), len(subcodecs)) + residual + bands \
        + subcodecs


def decode(codec, width, height, data, status=0):
    completed = run("decode", codec, "--size", "%dx%d" % (width, height), stdin=data, status=status)
    return completed.stdout if status == 0 else completed.stderr.decode()


def case_clear():
    width, height = 12, 10
    model = [[(0, 0, 0)] * width for _ in range(height)]
    # Residual: runs of random colours covering the picture.
    residual = b""
    filled = 0
    while filled < width * height:
        n = min(RANDOM.randrange(1, 300), width * height - filled)
        colour = tuple(RANDOM.randrange(256) for _ in range(3))
        residual += bytes(colour) + (bytes([n]) if n < 255 else b"\xff" + struct.pack("<H", n))
        for i in range(filled, filled + n):
            model[i // width][i % width] = colour
        filled += n
    # A band over columns 2-4, rows 1-8: a short V-bar miss (yOn 2, yOff 5), a full V-bar hit on it, then a short
    # V-bar hit on the stored short bar with yOn 4.
    background = (9, 8, 7)
    stored = [(200, 1, 2), (201, 3, 4), (202, 5, 6)]
    bars = struct.pack("<H", 5 << 8 | 2) + b"".join(bytes(p) for p in stored)
    bars += struct.pack("<H", 0x8000) + struct.pack("<HB", 0x4000, 4)
    bands = struct.pack("<HHHH", 2, 4, 1, 8) + bytes(background) + bars
    column = [background] * 2 + stored + [background] * 3
    later = [background] * 4 + stored + [background]
    for y in range(8):
        model[1 + y][2] = column[y]
        model[1 + y][3] = column[y]
        model[1 + y][4] = later[y]
    # A raw 3 x 2 rectangle at (7, 6) and an RLEX 4 x 1 at (0, 9) with palette (a, b, c): run 1 of a, then b..c.
    raw = [tuple(RANDOM.randrange(256) for _ in range(3)) for _ in range(6)]
    palette = [(1, 2, 3), (4, 5, 6), (7, 8, 9)]
    rlex = bytes([3]) + b"".join(bytes(p) for p in palette) + bytes([(1 << 2) | 2, 1]) + bytes([0, 0])
    subcodecs = struct.pack("<HHHHIB", 7, 6, 3, 2, 18, 0) + b"".join(bytes(p) for p in raw)
    subcodecs += struct.pack("<HHHHIB", 0, 9, 4, 1, len(rlex), 2) + rlex
    for i, p in enumerate(raw):
        model[6 + i // 3][7 + i % 3] = p
    for x, p in enumerate([palette[1], palette[1], palette[2], palette[0]]):
        model[9][x] = p
    out = decode("clear", width, height, clear_frame(residual, bands, subcodecs))
    expected = b"".join(bytes(p) + b"\x00" for row in model for p in row)
    expect(out == expected, "clear picture matches the model")
    # Refusals give the codec's own code.
    expect("error -1006" in decode("clear", 4, 4, b"\x02\x00", status=1), "glyph hit without index")
    expect("error -1058" in decode("clear", 1, 1, clear_frame(b"\x01\x02\x03\x01") + b"\x00", status=1),
           "trailing byte")


def case_alpha():
    width, height = 5, 3
    values = bytes(RANDOM.randrange(256) for _ in range(width * height))
    out = decode("alpha", width, height, b"\x4c\x41\x00\x00" + values)
    expect(out[3::4] == values and out[0::4] == bytes(width * height), "raw alpha lands in the alpha bytes")
    runs = b"\x4c\x41\x01\x00" + b"\x10\x04" + b"\x20\xff\x07\x00" + b"\x30\xff\xff\xff\x04\x00\x00\x00"
    out = decode("alpha", width, height, runs)
    expect(out[3::4] == bytes([0x10] * 4 + [0x20] * 7 + [0x30] * 4), "runs across rows: %r" % out[3::4])
    expect("error -1" in decode("alpha", width, height, b"\x4c\x41\x01\x00\x10", status=1), "cut segment")
    expect("error -1" in decode("alpha", width, height, b"\x4c\x41\x00\x00\x01", status=1), "raw size")


def progressive_block(kind, body):
    return struct.pack("<HI", kind, len(body) + 6) + body


def progressive_region(rect, progs, tiles):
    data = b"".join(tiles)
    head = struct.pack("<BHBBBHI", 64, 1, 1, len(progs), 0, len(tiles), len(data))
    return progressive_block(0xCCC4, head + struct.pack("<4H", *rect) + bytes([0x66] * 5) + b"".join(progs) + data)


def case_progressive():
    """A first pass of tile (0, 0) with every coefficient 0 (mid grey), then an upgrade raising Y's LL3 by 96."""
    sync = progressive_block(0xCCC0, struct.pack("<IH", 0xCACCACCA, 0x0100))
    prog = lambda ll: bytes([0]) + (bytes([ll]) + bytes(4)) * 3
    first = progressive_block(0xCCC6, struct.pack("<BBBHHBB4H", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0))
    upgrade = progressive_block(0xCCC7, struct.pack("<BBBHHB6H", 0, 0, 0, 0, 0, 1, 0, 21, 0, 21, 0, 21)
                                + bytes([0xFF] * 21) + bytes(42))
    width, height = 100, 70
    rect = (10, 5, 40, 30)
    lines = [sync + progressive_region(rect, [prog(2)], [first])]
    out = decode("progressive", width, height, b"\n".join(l.hex().encode() for l in lines) + b"\n")
    lines.append(progressive_region(rect, [prog(2), prog(0)], [upgrade]))
    final = decode("progressive", width, height, b"\n".join(l.hex().encode() for l in lines) + b"\n")
    for picture, grey in ((out, 128), (final, 131)):
        for y in range(height):
            for x in range(width):
                inside = rect[0] <= x < rect[0] + rect[2] and rect[1] <= y < rect[1] + rect[3]
                pixel = picture[(y * width + x) * 4:(y * width + x) * 4 + 3]
                expect(pixel == (bytes([grey] * 3) if inside else bytes(3)), "pixel %d,%d of %d" % (x, y, grey))
    bad = progressive_block(0xCCC0, struct.pack("<IH", 0, 0x0100))
    expect("error -1005" in decode("progressive", 8, 8, bad.hex().encode() + b"\n", status=1), "bad sync")


def trunc_half(value):
    """Integer halving toward zero, as the decoder's C arithmetic does."""
    return -((-value) // 2) if value < 0 else value // 2


def wrap16(value):
    return (value + 0x8000) % 0x10000 - 0x8000


def idwt_row(low, high):
    """The reduce-extrapolate step of the document for one row."""
    nl, nh = len(low), len(high)
    x = [0] * (nl + nh)
    x[0] = wrap16(low[0] - high[0])
    for j in range(nh - 1):
        e = low[j + 1] - trunc_half(high[j] + high[j + 1])
        x[2 * j + 1] = wrap16(trunc_half(x[2 * j] + e) + 2 * high[j])
        x[2 * j + 2] = wrap16(e)
    n = nh - 1
    if nl > nh + 1:
        e = low[n + 1] - trunc_half(high[n])
        x[2 * n + 1] = wrap16(trunc_half(x[2 * n] + e) + 2 * high[n])
        x[2 * n + 2] = wrap16(e)
        x[2 * n + 3] = wrap16(trunc_half(e + low[n + 2]))
    elif nl == nh + 1:
        e = low[n + 1] - high[n]
        x[2 * n + 1] = wrap16(trunc_half(x[2 * n] + e) + 2 * high[n])
        x[2 * n + 2] = wrap16(e)
    else:
        x[2 * n + 1] = wrap16(x[2 * n] + 2 * high[n])
    return x


def idwt_plane(plane):
    """Levels 3, 2, 1 over the progressive band layout: HL, LH, HH then LL of each level, in place."""
    plane = list(plane)
    for level, start in ((3, 3807), (2, 3007), (1, 0)):
        nl = (64 >> level) + 1
        nh = 31 if level == 1 else ((1 << (level - 1)) + 64) >> level
        width = nl + nh
        hl = plane[start:start + nh * nl]
        lh = plane[start + nh * nl:start + 2 * nh * nl]
        hh = plane[start + 2 * nh * nl:start + 2 * nh * nl + nh * nh]
        ll = plane[start + 2 * nh * nl + nh * nh:start + 2 * nh * nl + nh * nh + nl * nl]
        rows = [idwt_row(ll[r * nl:(r + 1) * nl], hl[r * nh:(r + 1) * nh]) for r in range(nl)]
        rows += [idwt_row(lh[r * nl:(r + 1) * nl], hh[r * nh:(r + 1) * nh]) for r in range(nh)]
        out = [[0] * width for _ in range(width)]
        for c in range(width):
            column = idwt_row([rows[r][c] for r in range(nl)], [rows[nl + r][c] for r in range(nh)])
            for r in range(width):
                out[r][c] = column[r]
        plane[start:start + width * width] = [v for row in out for v in row]
    return plane


class ModelBits:
    """Most significant bit first; past the end zeros, while the position still advances."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def read(self, n):
        value = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3] if (self.pos >> 3) < len(self.data) else 0
            value = value << 1 | (byte >> (7 - (self.pos & 7))) & 1
            self.pos += 1
        return value


def model_upgrade(kept, sign, srl_data, raw_data, bits, shift):
    """The document's upgrade of one component with one bit count and shift for every band; the bytes each
    stream used."""
    srl, raw = ModelBits(srl_data), ModelBits(raw_data)
    state = {"kp": 8, "nz": 0, "mode": 0}

    def srl_read(b):
        if state["nz"] > 0:
            state["nz"] -= 1
            return 0
        k = state["kp"] // 8
        if state["mode"] == 0:
            if srl.read(1) == 0:
                state["nz"] = (1 << k) - 1
                state["kp"] = min(state["kp"] + 4, 80)
                return 0
            state["mode"] = 1
            if k > 0:
                state["nz"] = srl.read(k)
                if state["nz"] > 0:
                    state["nz"] -= 1
                    return 0
        state["mode"] = 0
        negative = srl.read(1)
        state["kp"] = max(state["kp"] - 6, 0)
        if b <= 1:
            return -1 if negative else 1
        magnitude = 1
        while magnitude < (1 << b) - 1:
            if srl.read(1):
                break
            magnitude += 1
        return -magnitude if negative else magnitude

    for start, count in ((0, 1023), (1023, 1023), (2046, 961), (3007, 272), (3279, 272), (3551, 256),
                         (3807, 72), (3879, 72), (3951, 64), (4015, 81)):
        for i in range(start, start + count):
            if start == 4015:
                v = raw.read(bits)
            elif sign[i] > 0:
                v = raw.read(bits)
            elif sign[i] < 0:
                v = -raw.read(bits)
            else:
                v = srl_read(bits)
                sign[i] = v
            kept[i] = wrap16(kept[i] + (v << shift))
    return (srl.pos + 7) // 8, (raw.pos + 7) // 8


def case_progressive_coefficients():
    """A first tile whose Y coefficients are random in every band, RLGR1-coded with the RemoteFX tests' encoder,
    then an upgrade with random SRL and raw streams cut to the bytes the document's decoding uses: each picture must
    equal the document's transform applied here (chroma 0, so each pixel is (Y + 4112) >> 5)."""
    sys.path.insert(0, __file__.rsplit("/", 1)[0])
    from rdp_codec_interop import rlgr_encode
    raw = [RANDOM.choice((0, 0, 0, 1, -1, 2, -2)) for _ in range(4096)]
    raw[4015] = 20
    coefficients = list(raw)
    for i in range(4016, 4096):  # LL3 arrives as differences
        coefficients[i] = coefficients[i - 1] + raw[i]
    # Quantisation 6 everywhere; Y's progressive set adds 2 (bit position 8, shift 7), chroma's none.
    kept = [wrap16(v << 7) for v in coefficients]
    y_data = rlgr_encode(raw, False)
    first = progressive_block(0xCCC6, struct.pack("<BBBHHBB4H", 0, 0, 0, 0, 0, 0, 0, len(y_data), 0, 0, 0)
                              + y_data)
    prog_first = bytes([0]) + bytes([0x22] * 5) + bytes(10)
    prog_full = bytes(16)
    lines = [progressive_region((0, 0, 64, 64), [prog_first], [first])]
    pictures = [idwt_plane(kept)]
    # The upgrade to bit position 6: two more bits everywhere for Y, shift 5. Random streams, cut to the bytes the
    # document's decoding uses (every bit read lies inside them, so the cut changes nothing).
    srl_stream = bytes(RANDOM.randrange(256) for _ in range(4000))
    raw_stream = bytes(RANDOM.randrange(256) for _ in range(4000))
    srl_used, raw_used = model_upgrade(kept, list(raw), srl_stream, raw_stream, 2, 5)
    expect(srl_used < len(srl_stream) and raw_used < len(raw_stream), "streams long enough")
    srl_data, raw_data = srl_stream[:srl_used], raw_stream[:raw_used]
    upgrade = progressive_block(0xCCC7, struct.pack("<BBBHHB6H", 0, 0, 0, 0, 0, 1, len(srl_data), len(raw_data),
                                                    0, 0, 0, 0) + srl_data + raw_data)
    lines.append(progressive_region((0, 0, 64, 64), [prog_first, prog_full], [upgrade]))
    pictures.append(idwt_plane(kept))
    for count, plane in enumerate(pictures, 1):
        out = decode("progressive", 64, 64, b"".join(l.hex().encode() + b"\n" for l in lines[:count]))
        for i, y in enumerate(plane):
            grey = max(0, min(255, (y + 4096 + 16) >> 5))
            pixel = out[i * 4:i * 4 + 3]
            expect(pixel == bytes([grey] * 3), "pass %d pixel %d: %r, model %d (Y %d)" % (count, i, pixel, grey, y))


def case_usage():
    run("rdp8", "compress", status=2)
    run("rdp8", "decompress", stdin=b"e0x\n", status=2)
    run("decode", "clear", status=2)
    run("decode", "progressive", "--size", "8x8", stdin=b"zz\n", status=2)


CASES = {"rdp8": case_rdp8, "clear": case_clear, "alpha": case_alpha, "progressive": case_progressive,
         "progressive-coefficients": case_progressive_coefficients, "usage": case_usage}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
