#!/usr/bin/python3
"""An independent model of NVS, the own protocol's tile codec: an encoder of every tile type (flat
colours, masks, repeats, skips, fresh and refined DCT tiles, stored tiles and rewinds, custom Huffman
tables, quantisation factors, the store reset) and a reference decoder with a floating-point inverse
DCT and colour conversion.

    nvs_model.py scenario NAME DIR      writes DIR/frames.bin (4-byte little-endian length, then the frame,
                                        per frame), DIR/size ("W H"), DIR/kind ("exact" or "dct"),
                                        DIR/expect.txt ("frame N RESULT" per frame) and DIR/ref-N.ppm, the
                                        reference picture after frame N
    nvs_model.py decode W H FRAMES OUT  the reference decode of FRAMES into OUT (binary PPM), one
                                        "frame N RESULT" line per frame
    nvs_model.py seeds DIR              small frames for the fuzz target, one file each
    nvs_model.py bench DIR              the benchmark's streams (1920 x 1080), one FRAMES file each
    nvs_model.py rate W H FRAMES        prints the reference decoder's bytes per second over FRAMES
    nvs_model.py picture W H SEED OUT   a photo-like test picture as binary PPM
    nvs_model.py qtables OUT            the tables of factor 16 in cjpeg's -qtables form
"""

import math
import os
import random
import struct
import sys
import time

# ---- Constant tables (ITU T.81 Annex K; the zig-zag order over storage index 8 x u + v)

DC_LUMA = ([0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D], bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f0"
    "2433627282090a161718191a25262728292a3435363738393a43444546474849"
    "4a535455565758595a636465666768696a737475767778797a83848586878889"
    "8a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5"
    "c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8"
    "f9fa"))
AC_CHROMA = ([0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], bytes.fromhex(
    "000102031104052131061241510761711322328108144291a1b1c109233352f0"
    "156272d10a162434e125f11718191a262728292a35363738393a434445464748"
    "494a535455565758595a636465666768696a737475767778797a828384858687"
    "88898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3"
    "c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8"
    "f9fa"))

K1 = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
      14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
K2 = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99,
      47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32


def zigzag_storage():
    """Position k to storage index 8u + v, walking the anti-diagonals from the JPEG order (row = v)."""
    order = []
    for s in range(15):
        cells = [(v, s - v) for v in range(8) if 0 <= s - v < 8]
        if s % 2 == 0:
            cells.reverse()  # even diagonals go up: rows from the bottom
        for v, u in cells:
            order.append(8 * u + v)
    return order


ZZ = zigzag_storage()
assert ZZ[:36] == [0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 33, 26, 19, 12, 5, 6, 13, 20, 27, 34,
                  41, 48, 56, 49, 42, 35, 28, 21, 14, 7] and sorted(ZZ) == list(range(64))
assert len(AC_LUMA[1]) == 162 and len(AC_CHROMA[1]) == 162
STORE_SLOTS = 50000


def quant_values(factor):
    def one(k):
        return 2 * min(max((k >> 1) * factor, 16), 16384)
    return [one(k) for k in K1], [one(k) for k in K2]


def wrap16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


# ---- Bits

class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def bytes(self):
        data = bytearray(self.out)
        if self.n:
            data.append(self.acc << (8 - self.n))
        return bytes(data)


class NeedData(Exception):
    pass


class Fail(Exception):
    pass


class BitReader:
    def __init__(self, data):
        self.data = data
        self.pos = 0  # in bits

    def left(self):
        return len(self.data) * 8 - self.pos

    def bit_at(self, p):
        if p >= len(self.data) * 8:
            return 0
        return (self.data[p >> 3] >> (7 - (p & 7))) & 1

    def get(self, count):
        if count > self.left():
            raise NeedData()
        v = 0
        for _ in range(count):
            v = (v << 1) | self.bit_at(self.pos)
            self.pos += 1
        return v


# ---- Huffman tables

def canonical_codes(bits):
    """(length, code) per symbol position, or None when the counts are not a valid JPEG table."""
    codes = []
    code = 0
    total = 0
    for length in range(1, 17):
        total += bits[length]
        if total > 256:
            return None
        for _ in range(bits[length]):
            codes.append((length, code))
            code += 1
        if code >= (1 << length):
            return None
        code <<= 1
    return codes


class Table:
    def __init__(self, bits, values, dc):
        self.bits = list(bits)
        self.values = list(values) + [0] * (256 - len(values))
        codes = canonical_codes(self.bits)
        self.valid = codes is not None and not (dc and any(v > 15 for v in self.values[:len(codes)]))
        self.encode = {}
        self.decode = {}
        if codes is not None:
            for i, (length, code) in enumerate(codes):
                self.decode[(length, code)] = self.values[i]
                self.encode.setdefault(self.values[i], (length, code))

    def read(self, reader):
        # Codes may end in the zeros past the data; a code needing bits beyond it fails.
        code = 0
        for length in range(1, 17):
            code = (code << 1) | reader.bit_at(reader.pos + length - 1)
            if (length, code) in self.decode:
                if length > reader.left():
                    raise NeedData()
                reader.pos += length
                return self.decode[(length, code)]
        if reader.left() < 17:
            raise NeedData()
        reader.pos += 17
        return 0


DEFAULT_TABLES = [DC_LUMA, AC_LUMA, DC_CHROMA, AC_CHROMA]


def random_table(rng, symbols, min_length):
    """A valid table over the symbols with random code lengths (all codes strictly inside the Kraft bound)."""
    lengths = {s: rng.randint(min_length, 16) for s in symbols}
    while sum(2.0 ** -l for l in lengths.values()) >= 1.0 - 2.0 ** -16:
        s = min(lengths, key=lambda t: (lengths[t], rng.random()))
        lengths[s] += 1
    bits = [0] * 17
    for l in lengths.values():
        bits[l] += 1
    order = sorted(symbols, key=lambda s: (lengths[s], rng.random()))
    return bits, order


# ---- Reference decoder

COS = [[(1 / math.sqrt(2) if k == 0 else 1.0) * math.cos((2 * n + 1) * k * math.pi / 16) for k in range(8)]
       for n in range(8)]


def idct_float(q, coef):
    """Samples (row r, column c) in 1/64 levels from storage-order coefficients, in floating point."""
    d = [wrap16(coef[i] * q[i]) for i in range(64)]
    # d[8u + v]: u horizontal, v vertical.
    half = [[sum(COS[c][u] * d[8 * u + v] for u in range(8)) for v in range(8)] for c in range(8)]
    return [[sum(COS[r][v] * half[c][v] for v in range(8)) for c in range(8)] for r in range(8)]


def level(v):
    return max(0, min(255, math.floor((v + 32) / 64)))


class Entry:
    __slots__ = ("type", "coef", "slot", "count")

    def __init__(self):
        self.type = 0
        self.coef = [0] * 192
        self.slot = 0
        self.count = 0

    def copy_from(self, other):
        self.type = other.type
        self.coef = list(other.coef)
        self.slot = other.slot
        self.count = other.count


class Decoder:
    def __init__(self, width, height, bgra=False):
        self.width, self.height = width, height
        self.tw, self.th = (width + 7) // 8, (height + 7) // 8
        self.pixels = bytearray(width * height * 4)
        self.tables = [Table(b, v, i % 2 == 0) for i, (b, v) in enumerate(DEFAULT_TABLES)]
        self.factor = 0
        self.ql, self.qc = quant_values(0)
        self.cache = [Entry() for _ in range(self.tw * self.th)]
        self.store = [None] * STORE_SLOTS
        self.store_count = 0
        self.store_next = 0
        self.dirty = []

    def entry(self, x, y):
        return self.cache[(y // 8) * self.tw + x // 8]

    def put(self, x, y, rgba):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[(y * self.width + x) * 4:(y * self.width + x) * 4 + 4] = bytes(rgba)

    def fill(self, x, y, w, h, rgb):
        for r in range(h):
            for c in range(w):
                self.put(x + c, y + r, rgb + (255,))

    def copy_tile(self, sx, sy, x, y):
        block = {}
        for r in range(8):
            for c in range(8):
                if 0 <= sx + c < self.width and 0 <= sy + r < self.height:
                    o = ((sy + r) * self.width + sx + c) * 4
                    block[(c, r)] = self.pixels[o:o + 4]
        for (c, r), px in block.items():
            self.put(x + c, y + r, px)

    def frame(self, data):
        """The frame's result: 0, -1 or -10."""
        reader = BitReader(data)
        try:
            self.decode_frame(reader)
            return 0
        except NeedData:
            return -10
        except Fail:
            return -1

    def decode_frame(self, rd):
        h, q, c = rd.get(1), rd.get(1), rd.get(1)
        if h:
            raw = []
            for _ in range(4):
                bits = [rd.get(8) for _ in range(17)]
                values = [rd.get(8) for _ in range(162)]
                raw.append((bits, values))
            tables = [Table(b, v, i % 2 == 0) for i, (b, v) in enumerate(raw)]
            if not all(t.valid for t in tables):
                raise Fail()
            self.tables = tables
        if q:
            self.set_factor(rd.get(6))
        if c:
            self.store_count = 0
            self.store_next = 0
        while True:
            command = rd.get(2)
            if command == 2:
                return
            x, y, w, hh, pl = rd.get(13) * 8, rd.get(13) * 8, rd.get(16), rd.get(16), rd.get(6) + 1
            self.rect(rd, x, y, w, hh, pl)

    def set_factor(self, f):
        if f == self.factor:
            return
        self.ql, self.qc = quant_values(f)
        if self.factor != 0 and self.factor < f:
            s, t = 1, f >> 1
            while t > self.factor:
                t >>= 1
                s += 1
            for e in self.cache:
                if e.type in (7, 8):
                    e.coef = [int(v / (1 << s)) for v in e.coef]
        self.factor = f

    def rect(self, rd, x0, y0, w, h, pass_len):
        skip = 0
        for j in range((h + 7) // 8):
            for i in range((w + 7) // 8):
                x, y = x0 + 8 * i, y0 + 8 * j
                tw, th = min(8, w - 8 * i), min(8, h - 8 * j)
                if x // 8 >= self.tw or y // 8 >= self.th:
                    raise Fail()
                if skip:
                    skip -= 1
                    continue
                t = rd.get(4)
                e = self.entry(x, y)
                if t in (0, 1):
                    self.fill(x, y, tw, th, (0, 0, 0) if t == 0 else (255, 255, 255))
                elif t == 2:
                    self.fill(x, y, tw, th, (rd.get(8), rd.get(8), rd.get(8)))
                elif t in (3, 4):
                    if t == 3:
                        c0, c1 = (0, 0, 0), (255, 255, 255)
                    else:
                        c0 = (rd.get(8), rd.get(8), rd.get(8))
                        c1 = (rd.get(8), rd.get(8), rd.get(8))
                    mask = [rd.get(8) for _ in range(8)]
                    for r in range(th):
                        for c in range(tw):
                            self.put(x + c, y + r, (c1 if mask[r] >> c & 1 else c0) + (255,))
                elif t == 5:
                    if x < 8:
                        raise Fail()
                    e.copy_from(self.entry(x - 8, y))
                    self.copy_tile(x - 8, y, x, y)
                    continue
                elif t == 6:
                    if y < 8:
                        raise Fail()
                    e.copy_from(self.entry(x, y - 8))
                    self.copy_tile(x, y - 8, x, y)
                    continue
                elif t == 7:
                    self.dct(rd, e, pass_len)
                    self.draw_dct(e.coef, x, y, tw, th)
                elif t == 8:
                    s = rd.get(16)
                    if s >= min(self.store_count, STORE_SLOTS):
                        raise Fail()
                    coef, count = self.store[s]
                    e.coef, e.slot, e.count = list(coef), s, count
                    self.draw_dct(e.coef, x, y, tw, th)
                elif t == 9:
                    if e.slot >= min(self.store_count, STORE_SLOTS):
                        raise Fail()
                    e.count = self.store[e.slot][1]
                    continue
                elif t == 10:
                    skip = (rd.get(16) - 1) & 0xFFFF
                    continue
                else:
                    raise Fail()
                e.type = t
        self.dirty.append((x0, y0, w, h))

    def dct(self, rd, e, pass_len):
        fresh, update = rd.get(1), rd.get(1)
        if fresh:
            work = [0] * 192
            start, end = 1, min(pass_len, 64)
        else:
            work = list(e.coef)
            start = max(e.count, 1)
            end = min(start + pass_len, 64)
        e.count = end
        for comp in range(3):
            dc, ac = self.tables[0 if comp == 0 else 2], self.tables[1 if comp == 0 else 3]
            base = 64 * comp
            if fresh:
                s = dc.read(rd)
                if s > 15:
                    raise Fail()
                work[base] = extend(rd, s)
            if end >= 2:
                k, owed = start, 0
                while k < end:
                    rs = ac.read(rd)
                    if rs == 0:
                        for p in range(k, end):
                            work[base + ZZ[p]] = 0
                        break
                    if rs == 0xF0:
                        owed += 16
                        continue
                    if rs & 15 == 0:
                        raise Fail()
                    zeros = owed + (rs >> 4)
                    owed = 0
                    if k + zeros >= end:
                        raise Fail()
                    for _ in range(zeros):
                        work[base + ZZ[k]] = 0
                        k += 1
                    work[base + ZZ[k]] = extend(rd, rs & 15)
                    k += 1
        e.coef = list(work)
        if fresh:
            self.store_count = min(self.store_count + 1, STORE_SLOTS)
            self.store[self.store_next] = (list(work), e.count)
            self.store_next = (self.store_next + 1) % STORE_SLOTS
        if update:
            if e.slot >= min(self.store_count, STORE_SLOTS):
                raise Fail()
            self.store[e.slot] = (list(work), e.count)

    def draw_dct(self, coef, x, y, tw, th):
        sy = idct_float(self.ql, coef[0:64])
        scb = idct_float(self.qc, coef[64:128])
        scr = idct_float(self.qc, coef[128:192])
        for r in range(th):
            for c in range(tw):
                yy, cb, cr = sy[r][c] + 8192, scb[r][c], scr[r][c]
                red = level(yy + 1.402 * cr)
                green = level(yy - 0.344136 * cb - 0.714136 * cr)
                blue = level(yy + 1.772 * cb)
                self.put(x + c, y + r, (red, green, blue, 0))

    def ppm(self):
        rgb = bytearray()
        for i in range(0, len(self.pixels), 4):
            rgb += self.pixels[i:i + 3]
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + bytes(rgb)


def extend(rd, size):
    if size == 0:
        return 0
    v = rd.get(size)
    return v if v >= 1 << (size - 1) else v - ((1 << size) - 1)


# ---- Encoder

def size_of(v):
    return 0 if v == 0 else abs(v).bit_length()


def bits_of(v, size):
    return v if v >= 0 else v + (1 << size) - 1


def rgb_to_samples(rgb):
    """Three planes (Y, Cb, Cr) of 64 samples in 1/64 levels, centred on 0; rgb[r][c] = (R, G, B)."""
    planes = [[[0.0] * 8 for _ in range(8)] for _ in range(3)]
    for r in range(8):
        for c in range(8):
            red, green, blue = rgb[r][c]
            planes[0][r][c] = 64 * (0.299 * red + 0.587 * green + 0.114 * blue - 128)
            planes[1][r][c] = 64 * (-0.168736 * red - 0.331264 * green + 0.5 * blue)
            planes[2][r][c] = 64 * (0.5 * red - 0.418688 * green - 0.081312 * blue)
    return planes


def forward_dct(plane, q):
    """Storage-order coefficients whose inverse (sum of C(u) C(v) D cos cos) is the plane."""
    coef = [0] * 64
    for u in range(8):
        for v in range(8):
            s = sum(plane[r][c] * COS[c][u] * COS[r][v] for r in range(8) for c in range(8))
            d = s / 16
            value = int(round(d / q[8 * u + v]))
            limit = 32767 // q[8 * u + v]
            coef[8 * u + v] = max(-limit, min(limit, value))
    return coef


class FrameWriter:
    def __init__(self, encoder, tables=None, factor=None, clear=False):
        self.enc = encoder
        self.w = BitWriter()
        self.w.put(1 if tables else 0, 1)
        self.w.put(0 if factor is None else 1, 1)
        self.w.put(1 if clear else 0, 1)
        if tables:
            for bits, values in tables:
                for b in bits:
                    self.w.put(b, 8)
                vals = list(values) + [0] * (162 - len(values))
                for v in vals[:162]:
                    self.w.put(v, 8)
            encoder.pending_tables = [Table(b, v, i % 2 == 0) for i, (b, v) in enumerate(tables)]
        if factor is not None:
            self.w.put(factor, 6)
            encoder.pending_factor = factor
        self.pass_len = 64

    def rect(self, x8, y8, w, h, pass_len=64, command=0):
        self.w.put(command, 2)
        self.w.put(x8, 13)
        self.w.put(y8, 13)
        self.w.put(w, 16)
        self.w.put(h, 16)
        self.w.put(pass_len - 1, 6)
        self.pass_len = pass_len

    def tile(self, t):
        self.w.put(t, 4)

    def byte(self, *values):
        for v in values:
            self.w.put(v, 8)

    def black(self):
        self.tile(0)

    def white(self):
        self.tile(1)

    def solid(self, rgb):
        self.tile(2)
        self.byte(*rgb)

    def bw_mask(self, mask):
        self.tile(3)
        self.byte(*mask)

    def mask(self, c0, c1, mask):
        self.tile(4)
        self.byte(*c0)
        self.byte(*c1)
        self.byte(*mask)

    def repeat_left(self):
        self.tile(5)

    def repeat_above(self):
        self.tile(6)

    def stored(self, slot):
        self.tile(8)
        self.w.put(slot, 16)

    def rewind(self):
        self.tile(9)

    def skip(self, n):
        self.tile(10)
        self.w.put(n, 16)

    def dct(self, coef, fresh, update=False, count=0, f0_tail=False):
        """A DCT tile carrying the band that the decoder will take from the tile's current count."""
        self.tile(7)
        self.w.put(1 if fresh else 0, 1)
        self.w.put(1 if update else 0, 1)
        if fresh:
            start, end = 1, min(self.pass_len, 64)
        else:
            start = max(count, 1)
            end = min(start + self.pass_len, 64)
        tables = self.enc.tables()
        for comp in range(3):
            dc, ac = tables[0 if comp == 0 else 2], tables[1 if comp == 0 else 3]
            block = coef[64 * comp:64 * comp + 64]
            if fresh:
                s = size_of(block[0])
                self.code(dc, s)
                if s:
                    self.w.put(bits_of(block[0], s), s)
            if end >= 2:
                run = 0
                for k in range(start, end):
                    v = block[ZZ[k]]
                    if v == 0:
                        run += 1
                        continue
                    while run > 15:
                        self.code(ac, 0xF0)
                        run -= 16
                    s = size_of(v)
                    self.code(ac, (run << 4) | s)
                    self.w.put(bits_of(v, s), s)
                    run = 0
                if run:
                    if f0_tail:
                        while run >= 16:
                            self.code(ac, 0xF0)
                            run -= 16
                    self.code(ac, 0x00)
        return end

    def code(self, table, symbol):
        length, code = table.encode[symbol]
        self.w.put(code, length)

    def end(self):
        self.w.put(2, 2)
        data = self.w.bytes()
        self.enc.commit(data)
        return data


class Encoder:
    """Writes frames and keeps the reference decoder's state in step, so that refinements know their bands."""

    def __init__(self, width, height):
        self.ref = Decoder(width, height)
        self.frames = []
        self.results = []
        self.pictures = []
        self.pending_tables = None
        self.pending_factor = None

    def tables(self):
        return self.pending_tables or self.ref.tables

    def quant(self):
        f = self.pending_factor if self.pending_factor is not None else self.ref.factor
        return quant_values(f)

    def frame(self, **kw):
        return FrameWriter(self, **kw)

    def commit(self, data):
        self.frames.append(data)
        self.results.append(self.ref.frame(data))
        self.pictures.append(self.ref.ppm())
        self.pending_tables = None
        self.pending_factor = None

    def raw(self, data):
        self.commit(bytes(data))

    def count(self, x8, y8):
        return self.ref.cache[y8 * self.ref.tw + x8].count

    def coefficients(self, rgb):
        ql, qc = self.quant()
        planes = rgb_to_samples(rgb)
        return forward_dct(planes[0], ql) + forward_dct(planes[1], qc) + forward_dct(planes[2], qc)

    def write(self, folder, kind):
        os.makedirs(folder, exist_ok=True)
        write_frames(os.path.join(folder, "frames.bin"), self.frames)
        with open(os.path.join(folder, "size"), "w") as f:
            f.write("%d %d\n" % (self.ref.width, self.ref.height))
        with open(os.path.join(folder, "kind"), "w") as f:
            f.write(kind + "\n")
        with open(os.path.join(folder, "expect.txt"), "w") as f:
            for n, r in enumerate(self.results):
                f.write("frame %d %d\n" % (n, r))
        for n, picture in enumerate(self.pictures):
            with open(os.path.join(folder, "ref-%d.ppm" % n), "wb") as f:
                f.write(picture)


def write_frames(path, frames):
    with open(path, "wb") as f:
        for data in frames:
            f.write(struct.pack("<I", len(data)) + data)


def read_frames(path):
    data = open(path, "rb").read()
    frames, i = [], 0
    while i + 4 <= len(data):
        (n,) = struct.unpack_from("<I", data, i)
        frames.append(data[i + 4:i + 4 + n])
        i += 4 + n
    return frames


# ---- Pictures to code

def picture_frame(width, height, rgba):
    """One frame drawing the 8-bit RGBA picture: each 8 x 8 tile of one colour or two (with a mask) exactly, any
    other tile as a DCT tile, within the codec's tolerance. The frame and its picture as the model decodes it (RGB)."""
    enc = Encoder(width, height)
    f = enc.frame()
    f.rect(0, 0, width, height)
    for y in range(0, height, 8):
        for x in range(0, width, 8):
            rows = [[tuple(rgba[4 * (width * (y + r) + x + c):4 * (width * (y + r) + x + c) + 3])
                     for c in range(min(8, width - x))] for r in range(min(8, height - y))]
            colours = sorted({p for row in rows for p in row})
            if len(colours) == 1:
                f.solid(colours[0])
            elif len(colours) == 2:
                f.mask(colours[0], colours[1], [sum(1 << c for c, p in enumerate(row) if p == colours[1])
                                                for row in rows] + [0] * (8 - len(rows)))
            else:
                # A tile cut by the picture's edge repeats its last row and column.
                block = [[rows[min(r, len(rows) - 1)][min(c, len(rows[0]) - 1)] for c in range(8)] for r in range(8)]
                f.dct(enc.coefficients(block), True)
    f.end()
    return enc.frames[0], enc.pictures[0].split(b"\n", 3)[3]


def picture(width, height, seed):
    """Photo-like content: smooth gradients, soft shapes and mild noise."""
    rng = random.Random(seed)
    waves = [(rng.uniform(0.005, 0.05), rng.uniform(0.005, 0.05), rng.uniform(0, 6.3), rng.uniform(20, 60))
             for _ in range(3)]
    img = []
    for y in range(height):
        row = []
        for x in range(width):
            px = []
            for ch in range(3):
                fx, fy, ph, amp = waves[ch]
                v = 128 + amp * math.sin(fx * x + fy * y + ph) + 30 * math.cos(0.02 * (x + 2 * ch) * (1 + ch)) \
                    + rng.uniform(-6, 6)
                px.append(max(0, min(255, int(v))))
            row.append(tuple(px))
        img.append(row)
    return img


def block_of(img, x8, y8):
    h, w = len(img), len(img[0])
    return [[img[min(h - 1, 8 * y8 + r)][min(w - 1, 8 * x8 + c)] for c in range(8)] for r in range(8)]


# ---- Scenarios

def scenario_desktop():
    enc = Encoder(203, 117)
    rng = random.Random(5)
    f = enc.frame()
    f.rect(0, 0, 203, 117)
    tw, th = (203 + 7) // 8, (117 + 7) // 8
    for j in range(th):
        for i in range(tw):
            k = rng.randrange(8)
            if k == 0:
                f.black()
            elif k == 1:
                f.white()
            elif k == 2:
                f.solid((rng.randrange(256), rng.randrange(256), rng.randrange(256)))
            elif k == 3:
                f.bw_mask([rng.randrange(256) for _ in range(8)])
            elif k == 4:
                f.mask((255, 0, 0), (rng.randrange(256), rng.randrange(256), rng.randrange(256)),
                       [rng.randrange(256) for _ in range(8)])
            elif k == 5 and i > 0:
                f.repeat_left()
            elif k == 6 and j > 0:
                f.repeat_above()
            else:
                f.solid((10, 20, 30))
    f.end()
    # Partial tiles, a skip across rows, repeats inside a rectangle, rectangle commands 1 and 3.
    f = enc.frame()
    f.rect(2, 3, 10, 10, command=1)
    f.mask((0, 0, 255), (0, 255, 0), [1, 2, 4, 8, 16, 32, 64, 128])
    f.white()
    f.repeat_above()
    f.repeat_left()
    f.rect(5, 5, 16, 24, command=3)
    f.skip(3)
    f.solid((255, 0, 0))
    f.repeat_above()
    f.repeat_left()
    f.rect(20, 10, 43, 5)
    f.black()
    f.skip(0)
    f.end()
    # Skip n = 0 leaves the rest of a rectangle; the counter starts again in the next one.
    f = enc.frame()
    f.rect(0, 0, 24, 8)
    f.skip(0)
    f.rect(0, 2, 24, 8)
    f.bw_mask([0x01] * 8)
    f.skip(1)
    f.solid((1, 2, 3))
    f.end()
    return enc, "exact"


def scenario_screen():
    """A whole 1024 x 768 screen of flat and two-colour tiles in one frame, exact: the picture a viewer must show."""
    enc = Encoder(1024, 768)
    rng = random.Random(17)
    f = enc.frame()
    f.rect(0, 0, 1024, 768)
    for j in range(768 // 8):
        for i in range(1024 // 8):
            k = rng.randrange(4)
            colour = (rng.randrange(256), rng.randrange(256), rng.randrange(256))
            if k == 0:
                f.mask(colour, (255 - colour[0], colour[2], colour[1]), [rng.randrange(256) for _ in range(8)])
            elif k == 1 and i > 0:
                f.repeat_left()
            else:
                f.solid(colour)
    f.end()
    return enc, "exact"


def scenario_failures():
    enc = Encoder(64, 32)
    f = enc.frame()
    f.rect(0, 0, 64, 32)
    for _ in range(32):
        f.solid((40, 80, 120))
    f.end()
    enc.raw(b"\x10\x00")  # three clear flags and the end command
    f = enc.frame()  # unknown tile type after a drawn tile
    f.rect(1, 1, 16, 8)
    f.white()
    f.tile(11)
    f.end()
    f = enc.frame()  # repeat left in the first column
    f.rect(0, 2, 8, 8)
    f.repeat_left()
    f.end()
    f = enc.frame()  # repeat above in the first row
    f.rect(3, 0, 8, 8)
    f.repeat_above()
    f.end()
    f = enc.frame()  # a rectangle reaching beyond the grid of the first frame
    f.rect(6, 0, 24, 8)
    f.black()
    f.black()
    f.black()
    f.end()
    f = enc.frame()  # stored slot beyond the store
    f.rect(0, 0, 8, 8)
    f.stored(0)
    f.end()
    f = enc.frame()  # rewind with nothing stored
    f.rect(0, 0, 8, 8)
    f.rewind()
    f.end()
    data = bytearray(enc.frames[0][:20])  # cut inside a field
    enc.raw(data)
    # A table that fails its checks (two codes of length 1) fails the frame; the old tables stay.
    bad = [([0, 2] + [0] * 15, [0, 1]), AC_LUMA, DC_CHROMA, AC_CHROMA]
    f = enc.frame(tables=bad)
    f.end()
    img = picture(8, 8, 3)
    f = enc.frame(factor=16)
    f.rect(0, 0, 8, 8)
    f.dct(enc.coefficients(block_of(img, 0, 0)), True)
    f.end()
    # An AC run that passes the band: a zero run of 15 then a value, in a band of 4 positions.
    w = BitWriter()
    w.put(0, 3)
    for value, count in ((0, 2), (0, 13), (0, 13), (8, 16), (8, 16), (3, 6), (7, 4), (1, 1), (0, 1)):
        w.put(value, count)
    tables = [Table(b, v, i % 2 == 0) for i, (b, v) in enumerate(DEFAULT_TABLES)]
    length, code = tables[0].encode[0]
    w.put(code, length)
    length, code = tables[1].encode[0xF1]
    w.put(code, length)
    w.put(1, 1)
    w.put(2, 2)
    enc.raw(w.bytes())
    f = enc.frame()
    f.rect(0, 0, 8, 8)
    f.solid((9, 9, 9))
    f.end()
    return enc, "dct"  # one DCT tile among the failures


def dct_frames(enc, img, pass_len, passes, update_every=0, f0_tail=False, rect_command=0):
    tw, th = enc.ref.tw, enc.ref.th
    for p in range(passes):
        f = enc.frame(factor=16 if p == 0 else None)
        f.rect(0, 0, enc.ref.width, enc.ref.height, pass_len, command=rect_command)
        for j in range(th):
            for i in range(tw):
                coef = enc.coefficients(block_of(img, i, j))
                upd = update_every and (i + j) % update_every == 0 and p > 0
                f.dct(coef, p == 0, upd, enc.count(i, j), f0_tail)
        f.end()


def scenario_dct():
    enc = Encoder(61, 45)
    dct_frames(enc, picture(61, 45, 11), 64, 1)
    return enc, "dct"


def scenario_refine():
    rng = random.Random(8)
    enc = Encoder(48, 40)
    img = picture(48, 40, 12)
    tw, th = enc.ref.tw, enc.ref.th
    tables = [random_table(rng, list(range(12)), 2), random_table(rng, list(AC_LUMA[1]), 4),
              random_table(rng, list(range(16)), 2), random_table(rng, list(AC_CHROMA[1]), 4)]
    f = enc.frame(tables=tables, factor=4, clear=True)
    f.rect(0, 0, 48, 40, 8)
    for j in range(th):
        for i in range(tw):
            f.dct(enc.coefficients(block_of(img, i, j)), True, False, 0, f0_tail=(i + j) % 2 == 0)
    f.end()
    # Refinements with updates of the stored copy; the factor rises from 4 to 16 midway (cache divided by 4).
    for p in range(1, 8):
        factor = 16 if p == 3 else 5 if p == 6 else None
        f = enc.frame(factor=factor)
        f.rect(0, 0, 48, 40, 8)
        for j in range(th):
            for i in range(tw):
                f.dct(enc.coefficients(block_of(img, i, j)), False, (i * j) % 3 == 0, enc.count(i, j),
                      f0_tail=p % 2 == 1)
        f.end()
    # Stored tiles, a rewind and a refinement after it, repeats of DCT tiles.
    f = enc.frame()
    f.rect(0, 0, 48, 8)
    f.stored(0)
    f.stored(7)
    f.stored(29)
    f.repeat_left()
    f.rewind()
    f.stored(1)
    f.end()
    f = enc.frame()
    f.rect(0, 0, 48, 8, 20)
    f.skip(4)
    f.dct(enc.coefficients(block_of(img, 4, 0)), False, False, enc.count(4, 0))
    f.repeat_left()
    f.rect(0, 1, 8, 32, 64)
    f.repeat_above()
    f.dct(enc.coefficients(block_of(img, 0, 2)), True, True)
    f.stored(3)
    f.white()
    f.end()
    # The store is cleared: stored tiles fail until new fresh tiles arrive.
    f = enc.frame(clear=True)
    f.rect(0, 0, 8, 8)
    f.stored(0)
    f.end()
    f = enc.frame(factor=16)
    f.rect(0, 0, 16, 8, 1)
    f.dct(enc.coefficients(block_of(img, 0, 0)), True)
    f.stored(0)
    f.end()
    return enc, "dct"


def scenario_jpeg_like():
    enc = Encoder(40, 24)
    dct_frames(enc, picture(40, 24, 21), 8, 8, update_every=3, f0_tail=True)
    return enc, "dct"


SCENARIOS = {
    "desktop": scenario_desktop,
    "screen": scenario_screen,
    "failures": scenario_failures,
    "dct": scenario_dct,
    "refine": scenario_refine,
    "passes": scenario_jpeg_like,
}


# ---- Seeds and benchmark streams

def seeds(folder):
    os.makedirs(folder, exist_ok=True)
    n = 0
    for name in ("desktop", "failures", "refine"):
        enc, _ = SCENARIOS[name]()
        for data in enc.frames:
            if len(data) <= 4096:
                with open(os.path.join(folder, "seed-%02d" % n), "wb") as f:
                    f.write(data)
                n += 1


def bench_streams(folder):
    os.makedirs(folder, exist_ok=True)
    width, height = 1920, 1080
    tw, th = width // 8, (height + 7) // 8
    rng = random.Random(1)
    # Coefficients of a few hundred distinct blocks, reused across the screen: the forward DCT in Python
    # would take minutes for every tile.
    img = picture(128, 64, 7)
    base = Encoder(8, 8)
    base.pending_factor = 16
    blocks = [base.coefficients(block_of(img, i % 16, (i // 16) % 8)) for i in range(128)]

    def dct_stream(pass_len, passes):
        enc = Encoder(width, height)
        enc.ref = None
        frames = []
        counts = [0] * (tw * th)
        for p in range(passes):
            f = FrameWriter(enc, factor=16 if p == 0 else None)
            f.rect(0, 0, width, height, pass_len)
            for t in range(tw * th):
                f.dct(blocks[t % len(blocks)], p == 0, False, counts[t])
                counts[t] = min(pass_len, 64) if p == 0 else min(max(counts[t], 1) + pass_len, 64)
            f.w.put(2, 2)
            frames.append(f.w.bytes())
        return frames

    write_frames(os.path.join(folder, "fresh.bin"), dct_stream(64, 1))
    write_frames(os.path.join(folder, "passes.bin"), dct_stream(8, 8))
    enc = Encoder(width, height)
    enc.ref = None
    first = dct_stream(64, 1)[0]
    f = FrameWriter(enc)
    f.rect(0, 0, width, height)
    for t in range(tw * th):
        f.stored(t % 50000)
    f.w.put(2, 2)
    write_frames(os.path.join(folder, "stored.bin"), [first, f.w.bytes()])
    f = FrameWriter(enc)
    f.rect(0, 0, width, height)
    for j in range(th):
        for i in range(tw):
            k = rng.randrange(10)
            if k < 3:
                f.solid((255, 255, 255) if k else (30, 30, 30))
            elif k < 6:
                f.mask((255, 255, 255), (20, 20, 20), [rng.randrange(256) for _ in range(8)])
            elif k < 8 and i > 0:
                f.repeat_left()
            elif j > 0:
                f.repeat_above()
            else:
                f.white()
    f.w.put(2, 2)
    write_frames(os.path.join(folder, "desktop.bin"), [f.w.bytes()])
    f = FrameWriter(enc)
    for n in range(40):
        y8 = (n * 7) % th
        f.rect(0, y8, width, 8)
        f.skip((n * 37) % 200 + 1)
        for _ in range(8):
            f.bw_mask([rng.randrange(256) for _ in range(8)])
        f.skip(0)
    f.w.put(2, 2)
    write_frames(os.path.join(folder, "updates.bin"), [f.w.bytes()])


def main(argv):
    if len(argv) >= 3 and argv[0] == "scenario":
        enc, kind = SCENARIOS[argv[1]]()
        enc.write(argv[2], kind)
        return 0
    if len(argv) == 5 and argv[0] == "decode":
        dec = Decoder(int(argv[1]), int(argv[2]))
        for n, data in enumerate(read_frames(argv[3])):
            print("frame %d %d" % (n, dec.frame(data)))
        with open(argv[4], "wb") as f:
            f.write(dec.ppm())
        return 0
    if len(argv) == 2 and argv[0] == "seeds":
        seeds(argv[1])
        return 0
    if len(argv) == 2 and argv[0] == "bench":
        bench_streams(argv[1])
        return 0
    if len(argv) == 4 and argv[0] == "rate":
        frames = read_frames(argv[3])
        dec = Decoder(int(argv[1]), int(argv[2]))
        start = time.monotonic()
        for data in frames:
            dec.frame(data)
        seconds = time.monotonic() - start
        print("%.0f" % (sum(len(d) for d in frames) / seconds))
        return 0
    if len(argv) == 5 and argv[0] == "picture":
        width, height = int(argv[1]), int(argv[2])
        img = picture(width, height, int(argv[3]))
        with open(argv[4], "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(v for row in img for px in row for v in px))
        return 0
    if len(argv) == 2 and argv[0] == "qtables":
        # Steps of 16 x the Annex K value with its low bit cleared, in JPEG's row order (vertical frequency).
        with open(argv[1], "w") as f:
            for k in (K1, K2):
                for v in range(8):
                    f.write(" ".join("%d" % (k[8 * u + v] & ~1) for u in range(8)) + "\n")
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
