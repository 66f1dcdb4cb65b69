#!/usr/bin/python3
"""An RFB server's side written out as bytes: the handshake, ServerInit and framebuffer updates of one
encoding, with the picture the client must end up with.

    rfb_encoder.py ENCODING BPP STREAM EXPECTED

ENCODING is raw, copyrect, rre, corre, hextile, zlib, zlibhex, zrle or tight; BPP 32, 16 or 8 (the
client's formats: depth 24 with red at bit 16, RGB565, 3-3-2 with red at bit 0). STREAM receives what
the server sends, EXPECTED the final screen as little-endian pixels of BPP bits, row by row. The
pictures mix flat areas, few-colour areas, gradients and noise, so that every subencoding is used."""
import random
import struct
import sys
import zlib

WIDTH, HEIGHT = 150, 90

ENCODINGS = {"raw": 0, "copyrect": 1, "rre": 2, "corre": 4, "hextile": 5, "zlib": 6, "tight": 7, "zlibhex": 8,
             "zrle": 16}


class Format:
    def __init__(self, bpp):
        self.bpp = bpp
        self.size = bpp // 8
        if bpp == 32:
            self.maxima, self.shifts = (255, 255, 255), (16, 8, 0)
        elif bpp == 16:
            self.maxima, self.shifts = (31, 63, 31), (11, 5, 0)
        else:
            self.maxima, self.shifts = (7, 7, 3), (0, 3, 6)
        # ZRLE's CPIXEL and Tight's TPIXEL: three bytes for depth 24.
        self.compact = 3 if bpp == 32 else self.size

    def pixel(self, r, g, b):
        value = 0
        for channel, maximum, shift in zip((r, g, b), self.maxima, self.shifts):
            value |= (channel * maximum // 255) << shift
        return value

    def channels(self, value):
        return [(value >> shift) & maximum for maximum, shift in zip(self.maxima, self.shifts)]

    def join(self, channels):
        value = 0
        for channel, shift in zip(channels, self.shifts):
            value |= channel << shift
        return value

    def wire(self, value):
        return value.to_bytes(self.size, "little")

    def cwire(self, value):
        return value.to_bytes(self.size, "little")[:self.compact]

    def tpixel(self, value):
        """Tight's TPIXEL: for depth 24 the red, green and blue bytes in that order, whatever the shifts."""
        if self.compact == 3:
            return bytes(self.channels(value))
        return self.cwire(value)

    def server_init(self):
        r, g, b = self.maxima
        rs, gs, bs = self.shifts
        depth = 24 if self.bpp == 32 else self.bpp
        return struct.pack(">BBBBHHHBBBxxx", self.bpp, depth, 0, 1, r, g, b, rs, gs, bs)


class Screen:
    def __init__(self, fmt):
        self.fmt = fmt
        self.pixels = [[0] * WIDTH for _ in range(HEIGHT)]

    def region(self, x, y, w, h):
        return [row[x:x + w] for row in self.pixels[y:y + h]]

    def paint(self, x, y, block):
        for dy, row in enumerate(block):
            self.pixels[y + dy][x:x + len(row)] = row


def picture(fmt, rng, variant):
    """A scene: flat background, a few-colour pattern, a gradient band, noise and text-like strokes."""
    p = fmt.pixel
    palette = [p(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(12)]
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            if x < 40 and y < 40:
                value = palette[0]
            elif x < 40:
                value = palette[1 + ((x // 5 + y // 3 + variant) % 2)]
            elif x < 80 and y < 50:
                value = palette[3 + ((x * 7 + y * 3 + variant) // 11) % 5]
            elif x < 80:
                value = p((x * 3 + variant * 17) % 256, (y * 5) % 256, (x + y) % 256)
            elif y < 30:
                value = p(rng.randrange(256), rng.randrange(256), rng.randrange(256))
            elif y < 60:
                value = palette[8] if (x + y * 2) % 13 < 9 else palette[9 + (x % 3)]
            else:
                value = palette[(x // 16 + y // 16 + variant) % 12]
            row.append(value)
        rows.append(row)
    return rows


class Encoder:
    def __init__(self, fmt, name):
        self.fmt = fmt
        self.name = name
        self.zlib = zlib.compressobj(6)
        self.zlibhex_raw = zlib.compressobj(6)
        self.zlibhex = zlib.compressobj(6)
        self.zrle_stream = zlib.compressobj(6)
        self.tight_streams = [zlib.compressobj(6) for _ in range(4)]
        self.rect_index = 0

    @staticmethod
    def deflate(stream, data):
        return stream.compress(data) + stream.flush(zlib.Z_SYNC_FLUSH)

    def raw_bytes(self, block):
        return b"".join(self.fmt.wire(v) for row in block for v in row)

    def header(self, x, y, w, h, encoding):
        return struct.pack(">HHHHi", x, y, w, h, encoding)

    # Raw, RRE and CoRRE -------------------------------------------------------------------------
    def raw(self, x, y, block):
        return self.header(x, y, len(block[0]), len(block), 0) + self.raw_bytes(block)

    @staticmethod
    def runs(block, background):
        """Horizontal runs of one colour, stretched down while the rows below repeat them."""
        h, w = len(block), len(block[0])
        done = [[False] * w for _ in range(h)]
        out = []
        for sy in range(h):
            sx = 0
            while sx < w:
                value = block[sy][sx]
                if value == background or done[sy][sx]:
                    sx += 1
                    continue
                ex = sx
                while ex < w and block[sy][ex] == value and not done[sy][ex]:
                    ex += 1
                ey = sy + 1
                while ey < h and all(block[ey][i] == value and not done[ey][i] for i in range(sx, ex)):
                    ey += 1
                for yy in range(sy, ey):
                    for xx in range(sx, ex):
                        done[yy][xx] = True
                out.append((value, sx, sy, ex - sx, ey - sy))
                sx = ex
        return out

    @staticmethod
    def most_common(block):
        counts = {}
        for row in block:
            for v in row:
                counts[v] = counts.get(v, 0) + 1
        return max(counts, key=lambda v: (counts[v], v))

    def rre(self, x, y, block, compact):
        background = self.most_common(block)
        subrects = self.runs(block, background)
        geometry = ">BBBB" if compact else ">HHHH"
        body = struct.pack(">I", len(subrects)) + self.fmt.wire(background)
        for value, sx, sy, w, h in subrects:
            body += self.fmt.wire(value) + struct.pack(geometry, sx, sy, w, h)
        return self.header(x, y, len(block[0]), len(block), 4 if compact else 2) + body

    # Hextile and ZlibHex -----------------------------------------------------------------------
    def hextile(self, x, y, block, zlibhex):
        h, w = len(block), len(block[0])
        out = self.header(x, y, w, h, 8 if zlibhex else 5)
        background = foreground = None
        tile_index = 0
        for ty in range(0, h, 16):
            for tx in range(0, w, 16):
                tile = [row[tx:tx + 16] for row in block[ty:ty + 16]]
                colours = sorted({v for row in tile for v in row})
                tile_index += 1
                if len(colours) > 6 or tile_index % 9 == 0:
                    raw = self.raw_bytes(tile)
                    if zlibhex and tile_index % 2 == 0:
                        data = self.deflate(self.zlibhex_raw, raw)
                        out += bytes([32]) + struct.pack(">H", len(data)) + data
                    else:
                        out += bytes([1]) + raw
                    # After a raw tile the colours must be sent again.
                    background = foreground = None
                    continue
                bg = self.most_common(tile)
                sub = 0
                body = b""
                if bg != background:
                    sub |= 2
                    body += self.fmt.wire(bg)
                    background = bg
                subrects = self.runs(tile, bg)
                if subrects:
                    sub |= 8
                    others = {s[0] for s in subrects}
                    if len(others) == 1:
                        fg = subrects[0][0]
                        if fg != foreground:
                            sub |= 4
                            body += self.fmt.wire(fg)
                            foreground = fg
                        body += bytes([len(subrects)])
                        for _, sx, sy, sw, sh in subrects:
                            body += bytes([sx << 4 | sy, (sw - 1) << 4 | (sh - 1)])
                    else:
                        sub |= 16
                        body += bytes([len(subrects)])
                        for value, sx, sy, sw, sh in subrects:
                            body += self.fmt.wire(value) + bytes([sx << 4 | sy, (sw - 1) << 4 | (sh - 1)])
                if zlibhex and len(body) > 8 and tile_index % 3 != 0:
                    data = self.deflate(self.zlibhex, body)
                    out += bytes([sub | 64]) + struct.pack(">H", len(data)) + data
                else:
                    out += bytes([sub]) + body
        return out

    # Zlib ----------------------------------------------------------------------------------------
    def zlib_rect(self, x, y, block):
        data = self.deflate(self.zlib, self.raw_bytes(block))
        return self.header(x, y, len(block[0]), len(block), 6) + struct.pack(">I", len(data)) + data

    # ZRLE ----------------------------------------------------------------------------------------
    def zrle(self, x, y, block):
        h, w = len(block), len(block[0])
        fmt = self.fmt
        raw = b""
        tile_index = 0
        for ty in range(0, h, 64):
            for tx in range(0, w, 64):
                tile = [row[tx:tx + 64] for row in block[ty:ty + 64]]
                flat = [v for row in tile for v in row]
                colours = sorted(set(flat))
                tile_index += 1
                choice = tile_index % 3
                if len(colours) == 1:
                    raw += bytes([1]) + fmt.cwire(colours[0])
                elif len(colours) <= 16 and (choice == 0 or len(colours) > 2):
                    n = len(colours)
                    bits = 1 if n == 2 else 2 if n <= 4 else 4
                    raw += bytes([n]) + b"".join(fmt.cwire(c) for c in colours)
                    index = {c: i for i, c in enumerate(colours)}
                    for row in tile:
                        acc, count, packed = 0, 0, bytearray()
                        for v in row:
                            acc = acc << bits | index[v]
                            count += bits
                            if count == 8:
                                packed.append(acc)
                                acc, count = 0, 0
                        if count:
                            packed.append(acc << (8 - count))
                        raw += bytes(packed)
                elif len(colours) <= 127 and choice == 1:
                    n = len(colours)
                    raw += bytes([128 + n]) + b"".join(fmt.cwire(c) for c in colours)
                    index = {c: i for i, c in enumerate(colours)}
                    for value, run in self.flat_runs(flat):
                        if run == 1:
                            raw += bytes([index[value]])
                        else:
                            raw += bytes([index[value] | 128]) + self.run_length(run)
                elif choice == 2 or (len(colours) > 127 and tile_index % 4 != 0):
                    raw += bytes([128])
                    for value, run in self.flat_runs(flat):
                        raw += fmt.cwire(value) + self.run_length(run)
                else:
                    raw += bytes([0]) + b"".join(fmt.cwire(v) for v in flat)
        data = self.deflate(self.zrle_stream, raw)
        return self.header(x, y, w, h, 16) + struct.pack(">I", len(data)) + data

    @staticmethod
    def flat_runs(flat):
        runs = []
        for v in flat:
            if runs and runs[-1][0] == v:
                runs[-1][1] += 1
            else:
                runs.append([v, 1])
        return runs

    @staticmethod
    def run_length(run):
        run -= 1
        return b"\xff" * (run // 255) + bytes([run % 255])

    # Tight ---------------------------------------------------------------------------------------
    @staticmethod
    def compact_length(n):
        out = bytearray([n & 0x7F])
        if n > 0x7F:
            out[0] |= 0x80
            out.append((n >> 7) & 0x7F)
            if n > 0x3FFF:
                out[1] |= 0x80
                out.append(n >> 14)
        return bytes(out)

    def tight_data(self, stream, data):
        if len(data) < 12:
            return data
        packed = self.deflate(self.tight_streams[stream], data)
        return self.compact_length(len(packed)) + packed

    def tight(self, x, y, block, mode):
        h, w = len(block), len(block[0])
        fmt = self.fmt
        flat = [v for row in block for v in row]
        colours = sorted(set(flat))
        out = self.header(x, y, w, h, 7)
        reset = 0
        if mode.endswith("+reset"):
            mode = mode[:-6]
            reset = 0x0F
            self.tight_streams = [zlib.compressobj(6) for _ in range(4)]
        if len(colours) == 1:
            return out + bytes([reset | 0x80]) + fmt.tpixel(colours[0])
        if mode == "palette" and len(colours) <= 256:
            stream = 1 if len(colours) == 2 else 2
            body = bytes([reset | (stream | 4) << 4, 1, len(colours) - 1]) + b"".join(fmt.tpixel(c) for c in colours)
            index = {c: i for i, c in enumerate(colours)}
            if len(colours) == 2:
                data = bytearray()
                for row in block:
                    for i in range(0, w, 8):
                        byte = 0
                        for k, v in enumerate(row[i:i + 8]):
                            byte |= index[v] << (7 - k)
                        data.append(byte)
            else:
                data = bytes(index[v] for v in flat)
            return out + body + self.tight_data(stream, bytes(data))
        if mode == "gradient":
            maxima = fmt.maxima
            previous = [[0, 0, 0]] * w
            data = bytearray()
            for row in block:
                current = []
                for i, v in enumerate(row):
                    channels = fmt.channels(v)
                    left = current[i - 1] if i else [0, 0, 0]
                    above = previous[i]
                    above_left = previous[i - 1] if i else [0, 0, 0]
                    diff = []
                    for c in range(3):
                        prediction = min(max(left[c] + above[c] - above_left[c], 0), maxima[c])
                        diff.append((channels[c] - prediction) & maxima[c])
                    current.append(channels)
                    data += fmt.tpixel(fmt.join(diff))
                previous = current
            return out + bytes([reset | (3 | 4) << 4, 2]) + self.tight_data(3, bytes(data))
        # copy filter, implicit (no filter byte) on stream 0
        data = b"".join(fmt.tpixel(v) for v in flat)
        return out + bytes([reset | 0 << 4]) + self.tight_data(0, data)


def split(x, y, w, h, size):
    for ty in range(y, y + h, size):
        for tx in range(x, x + w, size):
            yield tx, ty, min(size, x + w - tx), min(size, y + h - ty)


def update(rects):
    return struct.pack(">BxH", 0, len(rects)) + b"".join(rects)


def session(name, bpp, width=150, height=90, variants=3):
    """What the server sends for the encoding at the depth, and the screen the client ends with."""
    global WIDTH, HEIGHT
    WIDTH, HEIGHT = width, height
    fmt = Format(bpp)
    rng = random.Random(f"{name}-{bpp}")
    screen = Screen(fmt)
    encoder = Encoder(fmt, name)

    out = b"RFB 003.008\n" + bytes([1, 1]) + struct.pack(">I", 0)
    desktop = f"golden {name}".encode()
    out += struct.pack(">HH", WIDTH, HEIGHT) + fmt.server_init() + struct.pack(">I", len(desktop)) + desktop

    def encode(x, y, block, index):
        if name == "raw" or name == "copyrect":
            return encoder.raw(x, y, block)
        if name in ("rre", "corre"):
            return encoder.rre(x, y, block, name == "corre")
        if name in ("hextile", "zlibhex"):
            return encoder.hextile(x, y, block, name == "zlibhex")
        if name == "zlib":
            return encoder.zlib_rect(x, y, block)
        if name == "zrle":
            return encoder.zrle(x, y, block)
        modes = ["copy", "palette", "gradient", "palette+reset", "copy", "gradient+reset"]
        return encoder.tight(x, y, block, modes[index % len(modes)])

    def clipped(x, y, w, h):
        x, y = min(x, WIDTH - 1), min(y, HEIGHT - 1)
        return x, y, min(w, WIDTH - x), min(h, HEIGHT - y)

    for variant in range(variants):
        full = picture(fmt, rng, variant)
        rects = []
        if variant == 0:
            areas = list(split(0, 0, WIDTH, HEIGHT, 255 if name == "corre" else 128))
        else:
            # Changed areas only, at odd places and sizes; Tight and CoRRE pieces within their limits.
            areas = [clipped(*area) for area in
                     ((3, 5, 70, 41), (75, 33, 75, 57), (0, 80, 150, 10), (149, 0, 1, 1), (60, 0, 2, 90), (80, 30, 64, 30),
                      (80, 60, 64, 30), (38, 38, 4, 3))]
        for index, (x, y, w, h) in enumerate(areas):
            block = [row[x:x + w] for row in full[y:y + h]]
            rects.append(encode(x, y, block, index + variant))
            screen.paint(x, y, block)
        if name == "copyrect" and variant > 0:
            # Overlapping moves in both directions; the source is read as it was before the move.
            for sx, sy, dx, dy, w, h in ((10, 10, 20, 15, 60, 40), (40, 30, 30, 22, 100, 50), (0, 0, 90, 0, 60, 90)):
                w, h = min(w, WIDTH - max(sx, dx)), min(h, HEIGHT - max(sy, dy))
                if w > 0 and h > 0:
                    rects.append(struct.pack(">HHHHiHH", dx, dy, w, h, 1, sx, sy))
                    screen.paint(dx, dy, screen.region(sx, sy, w, h))
        if variant == 2 and name != "copyrect":
            # LastRect ends an update whose count is unknown.
            out += struct.pack(">BxH", 0, 0xFFFF) + b"".join(rects) + struct.pack(">HHHHi", 0, 0, 0, 0, -224)
        else:
            out += update(rects)
    return out, b"".join(fmt.wire(v) for row in screen.pixels for v in row)


def main():
    name, bpp, stream_path, expected_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    stream, expected = session(name, bpp)
    with open(stream_path, "wb") as stream_file:
        stream_file.write(stream)
    with open(expected_path, "wb") as expected_file:
        expected_file.write(expected)


if __name__ == "__main__":
    main()
