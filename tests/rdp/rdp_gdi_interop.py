"""Drives zvtool's rdp gdi, image and pointer commands and checks them against numpy's evaluation of the published
rules: the ternary raster-operation truth tables (bit P*4 + S*2 + D of the code's third byte), the sixteen binary
drawing modes, Bresenham lines, brush patterns aligned to their origin, pixel format conversions with bit
replication, and pointer masks with scan lines padded to two bytes.

Usage: rdp_gdi_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  rop3      every BitBlt code of each depth with solid and pattern brushes, clipped and against a small source
  rop2      the sixteen drawing modes and line end points at each depth, with and without a clip
  patterns  PatBlt codes with pattern brushes at origins, adjacent fills without seams
  convert   image_copy_convert pairs and flips against numpy; unsupported pairs fail
  pointer   pointer shapes at odd widths, 1, 16, 24 and 32 bpp; short masks fail
  usage     bad commands and options exit 2
"""
import random
import subprocess
import sys

import numpy as np

TOOL = sys.argv[1]
TIMEOUT = 120
RANDOM = random.Random(95)
DTYPES = {8: np.uint8, 16: np.uint16, 32: np.uint32}

BITBLT = {
    0x00000042: (32, 16, 8), 0x000C0324: (32, 16, 8), 0x001100A6: (32, 16, 8), 0x00220326: (32, 16, 8),
    0x00330008: (32, 16, 8), 0x00440328: (32, 16, 8), 0x00550009: (32, 16, 8), 0x005A0049: (32, 16, 8),
    0x00660046: (32, 16, 8), 0x00690145: (32, 16), 0x008800C6: (32, 16, 8), 0x00AC0744: (32,),
    0x00B8074A: (32, 16, 8), 0x00BB0226: (32, 16, 8), 0x00C000CA: (32, 16, 8), 0x00CC0020: (32, 16, 8),
    0x00EE0086: (32, 16, 8), 0x00F00021: (32, 16, 8), 0x00FB0A09: (32, 16, 8), 0x00FF0062: (32, 16, 8),
}
PATBLT = (0x00000042, 0x00550009, 0x005A0049, 0x00F00021, 0x00FF0062, 0x00A000C9, 0x00A50065)


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def run(*words, stdin=b"", status=0):
    completed = subprocess.run([TOOL, "rdp", *words], input=stdin, capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r" % (words, completed.returncode, status, completed.stderr[-600:]))
    return completed


def fails(*words, stdin=b""):
    completed = run(*words, stdin=stdin, status=1)
    expect(completed.stderr.decode().strip().splitlines()[-1] == "zvtool: error -1", "%s: %s" % (words, completed.stderr))


def rop3(code, p, s, d):
    table = code >> 16 & 0xFF
    result = np.zeros_like(d)
    for index in range(8):
        if table >> index & 1:
            result |= (p if index & 4 else ~p) & (s if index & 2 else ~s) & (d if index & 1 else ~d)
    return result


def rop2(mode, p, d):
    table = mode - 1
    result = np.zeros_like(d)
    for index in range(4):
        if table >> index & 1:
            result |= (p if index & 2 else ~p) & (d if index & 1 else ~d)
    return result


def uses_source(code):
    table = code >> 16 & 0xFF
    return ((table >> 2 ^ table) & 0x33) != 0


def pixel_of(bpp, colour):
    """A colour word as the GDI's pixel: 32 bpp opaque 0xRRGGBB, 16 bpp 5-6-5 from the top bits, 8 bpp byte 2."""
    r, g, b = colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF
    if bpp == 32:
        return 0xFF000000 | colour & 0xFFFFFF
    if bpp == 16:
        return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
    return r


def random_pixels(bpp, height, width):
    info = np.iinfo(DTYPES[bpp])
    return np.array([[RANDOM.randint(0, info.max) for _ in range(width)] for _ in range(height)], dtype=DTYPES[bpp])


def hexof(array):
    return array.astype(array.dtype.newbyteorder("<")).tobytes().hex()


def parse_dump(lines, bpp, height, width):
    invalid = []
    while lines[0].startswith("invalid "):
        invalid.append(tuple(int(v) for v in lines.pop(0).split()[1:]))
    pixels = lines.pop(0)
    expect(pixels.startswith("pixels "), "dump: %r" % pixels)
    data = bytes.fromhex(pixels.split()[1])
    return invalid, np.frombuffer(data, dtype=np.dtype(DTYPES[bpp]).newbyteorder("<")).reshape(height, width)


def drawn_area(rect, src, bounds, clip, source_size):
    """The destination rectangle cut by the bitmap, the clip and, with a source, the source's bounds placed there."""
    x, y, w, h = rect
    sx, sy = src
    left, top, right, bottom = x, y, x + w, y + h
    bl, bt, br, bb = 0, 0, bounds[0], bounds[1]
    if clip:
        bl, bt, br, bb = max(bl, clip[0]), max(bt, clip[1]), min(br, clip[0] + clip[2]), min(bb, clip[1] + clip[3])
    if left < bl:
        sx += bl - left
        left = bl
    if top < bt:
        sy += bt - top
        top = bt
    right, bottom = min(right, br), min(bottom, bb)
    if source_size:
        if sx < 0:
            left, sx = left - sx, 0
        if sy < 0:
            top, sy = top - sy, 0
        right, bottom = min(right, left + source_size[0] - sx), min(bottom, top + source_size[1] - sy)
    if right <= left or bottom <= top:
        return None
    return left, top, right - left, bottom - top, sx, sy


def brush_plane(bpp, brush, height, width):
    kind, value, origin = brush
    if kind == "solid":
        return np.full((height, width), pixel_of(bpp, value), dtype=DTYPES[bpp])
    ys = (np.arange(height)[:, None] - origin[1]) % 8
    xs = (np.arange(width)[None, :] - origin[0]) % 8
    return value[ys, xs]


def brush_command(brush):
    kind, value, origin = brush
    if kind == "solid":
        return "brush solid %06x" % value
    return "brush pattern %s %d %d" % (hexof(value), origin[0], origin[1])


def case_rop3():
    width, height, swidth, sheight = 23, 17, 11, 9
    for bpp in (32, 16, 8):
        script, checks = [], []
        source = random_pixels(bpp, sheight, swidth)
        script.append("src %d %d %s" % (swidth, sheight, hexof(source)))
        for code, depths in BITBLT.items():
            for brush in (("solid", RANDOM.randint(0, 0xFFFFFF), None),
                          ("pattern", random_pixels(bpp, 8, 8), (RANDOM.randint(-9, 9), RANDOM.randint(-9, 9)))):
                for _ in range(4):
                    dst = random_pixels(bpp, height, width)
                    rect = (RANDOM.randint(-6, 20), RANDOM.randint(-6, 14), RANDOM.randint(1, 16), RANDOM.randint(1, 12))
                    src = (RANDOM.randint(-4, 8), RANDOM.randint(-4, 7))
                    clip = RANDOM.choice([None, (3, 2, 15, 11)])
                    script += ["dst " + hexof(dst), brush_command(brush), "text-color 123456",
                               "clip %d %d %d %d" % clip if clip else "clip none",
                               "bitblt %d %d %d %d %d %d %08x" % (rect + src + (code,)), "dump"]
                    checks.append((code, bpp in depths, brush, dst, rect, src, clip))
        completed = run("gdi", "run", "--bpp", str(bpp), "--size", "%dx%d" % (width, height),
                        stdin=("\n".join(script) + "\n").encode())
        lines = completed.stdout.decode().splitlines()
        for code, known, brush, dst, rect, src, clip in checks:
            what = "%d bpp %08x %s rect %s src %s clip %s" % (bpp, code, brush[0], rect, src, clip)
            area = drawn_area(rect, src, (width, height), clip, (swidth, sheight) if uses_source(code) else None)
            result = lines.pop(0)
            expect(result == "result %d" % (1 if area and not known else 0), what + ": " + result)
            invalid, pixels = parse_dump(lines, bpp, height, width)
            want = dst.copy()
            if area:
                x, y, w, h, sx, sy = area
                expect(invalid == [(x, y, w, h)], what + ": invalid %s" % invalid)
                if known:
                    s = source[sy:sy + h, sx:sx + w] if uses_source(code) else np.zeros((h, w), dtype=dst.dtype)
                    p = brush_plane(bpp, brush, height, width)[y:y + h, x:x + w]
                    want[y:y + h, x:x + w] = rop3(code, p, s, dst[y:y + h, x:x + w])
            else:
                expect(invalid == [], what + ": invalid %s" % invalid)
            expect(np.array_equal(pixels, want), what + ": pixels differ at %s" % (np.argwhere(pixels != want)[:4],))


def bresenham(x0, y0, x1, y1):
    dx, dy = abs(x1 - x0), abs(y1 - y0)
    sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
    err, points = dx - dy, []
    while (x0, y0) != (x1, y1):
        points.append((x0, y0))
        e2 = 2 * err
        if e2 > -dy:
            err -= dy
            x0 += sx
        if e2 < dx:
            err += dx
            y0 += sy
    return points


def case_rop2():
    width, height = 20, 14
    for bpp in (32, 16, 8):
        script, checks = [], []
        for mode in range(1, 17):
            for _ in range(3):
                dst = random_pixels(bpp, height, width)
                line = (RANDOM.randint(-5, 24), RANDOM.randint(-5, 18), RANDOM.randint(-5, 24), RANDOM.randint(-5, 18))
                colour = RANDOM.randint(0, 0xFFFFFF)
                clip = RANDOM.choice([None, (2, 3, 12, 8)])
                script += ["dst " + hexof(dst), "clip %d %d %d %d" % clip if clip else "clip none",
                           "line %d %d %d %d %d %06x" % (line + (mode, colour)), "dump"]
                checks.append((mode, dst, line, colour, clip))
        completed = run("gdi", "run", "--bpp", str(bpp), "--size", "%dx%d" % (width, height),
                        stdin=("\n".join(script) + "\n").encode())
        lines = completed.stdout.decode().splitlines()
        for mode, dst, line, colour, clip in checks:
            what = "%d bpp mode %d line %s clip %s" % (bpp, mode, line, clip)
            expect(lines.pop(0) == "result 1", what)
            invalid, pixels = parse_dump(lines, bpp, height, width)
            x0, y0, x1, y1 = line
            left, top, right, bottom = (clip[0], clip[1], clip[0] + clip[2] - 1, clip[1] + clip[3] - 1) if clip \
                else (min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1))
            left, top, right, bottom = max(left, 0), max(top, 0), min(right, width - 1), min(bottom, height - 1)
            expect(invalid == [(left, top, right - left + 1, bottom - top + 1)], what + ": invalid %s" % invalid)
            want = dst.copy()
            p = np.array(pixel_of(bpp, colour), dtype=dst.dtype)
            for x, y in bresenham(x0, y0, x1, y1):
                if left <= x <= right and top <= y <= bottom:
                    if mode == 16 and bpp == 32:
                        want[y, x] = 0x00FFFFFF  # white keeps the alpha byte clear
                    else:
                        want[y, x] = rop2(mode, p, want[y, x])
            expect(np.array_equal(pixels, want), what + ": pixels differ at %s" % (np.argwhere(pixels != want)[:4],))


def case_patterns():
    width, height = 30, 20
    for bpp in (32, 16, 8):
        pattern = random_pixels(bpp, 8, 8)
        origin = (RANDOM.randint(-20, 20), RANDOM.randint(-20, 20))
        brush = ("pattern", pattern, origin)
        dst = random_pixels(bpp, height, width)
        script = ["dst " + hexof(dst), brush_command(brush)]
        for code in PATBLT:
            script += ["dst " + hexof(dst), "patblt 3 2 21 13 %08x" % code, "dump"]
        # One fill against the same fill in pieces.
        script += ["patblt 0 0 30 20 00f00021", "dump", "patblt 0 0 7 20 00f00021", "patblt 7 0 23 9 00f00021",
                   "patblt 7 9 23 11 00f00021", "dump"]
        completed = run("gdi", "run", "--bpp", str(bpp), "--size", "%dx%d" % (width, height),
                        stdin=("\n".join(script) + "\n").encode())
        lines = completed.stdout.decode().splitlines()
        plane = brush_plane(bpp, brush, height, width)
        for code in PATBLT:
            expect(lines.pop(0) == "result 0", "%d bpp %08x" % (bpp, code))
            _, pixels = parse_dump(lines, bpp, height, width)
            want = dst.copy()
            want[2:15, 3:24] = rop3(code, plane[2:15, 3:24], np.zeros((13, 21), dtype=dst.dtype), dst[2:15, 3:24])
            expect(np.array_equal(pixels, want), "%d bpp PatBlt %08x differs" % (bpp, code))
        lines.pop(0)
        _, whole = parse_dump(lines, bpp, height, width)
        expect(np.array_equal(whole, plane), "%d bpp: PATCOPY is the pattern at its origin" % bpp)
        for _ in range(3):
            lines.pop(0)
        invalid, pieces = parse_dump(lines, bpp, height, width)
        expect(np.array_equal(pieces, whole), "%d bpp: adjacent fills show seams" % bpp)
        expect(invalid == [(0, 0, 7, 20), (7, 0, 23, 9), (7, 9, 23, 11)], "invalid %s" % invalid)


def expand(c, bits):
    return (c << (8 - bits)) | (c >> (2 * bits - 8))


def decode(data, word, width, height):
    """Packed pixels of a format word as 8-bit R, G, B planes (rows top-down as stored)."""
    bpp, kind = word >> 24 & 0x3F, word >> 16 & 0xFF
    bits = (word >> 12 & 15) + (word >> 8 & 15) + (word >> 4 & 15) + (word & 15)
    if bpp == 16:
        v = np.frombuffer(data, dtype="<u2").reshape(height, width).astype(np.uint32)
        if bits == 16:
            hi, g, lo = expand(v >> 11 & 31, 5), expand(v >> 5 & 63, 6), expand(v & 31, 5)
        else:
            hi, g, lo = expand(v >> 10 & 31, 5), expand(v >> 5 & 31, 5), expand(v & 31, 5)
    else:
        v = np.frombuffer(data, dtype=np.uint8).reshape(height, width, bpp // 8).astype(np.uint32)
        hi, g, lo = v[..., 2], v[..., 1], v[..., 0]
    r, b = (hi, lo) if kind == 1 else (lo, hi)
    return r, g, b


def encode(r, g, b, word):
    bpp, kind = word >> 24 & 0x3F, word >> 16 & 0xFF
    bits = (word >> 12 & 15) + (word >> 8 & 15) + (word >> 4 & 15) + (word & 15)
    hi, lo = (r, b) if kind == 1 else (b, r)
    if bpp == 16:
        if bits == 16:
            v = (hi >> 3) << 11 | (g >> 2) << 5 | lo >> 3
        else:
            v = (hi >> 3) << 10 | (g >> 3) << 5 | lo >> 3
        return v.astype("<u2").tobytes()
    planes = [lo, g, hi] + ([np.full_like(r, 0xFF)] if bpp == 32 else [])
    return np.stack(planes, axis=-1).astype(np.uint8).tobytes()


def case_convert():
    width, height = 13, 7
    words = [0x20010888, 0x20020888, 0x18010888, 0x18020888, 0x10010565, 0x10020565, 0x10010555, 0x10020555]
    for source in words:
        for target in words:
            for flip in (0, 1):
                data = RANDOM.randbytes(width * height * (source >> 27 & 7))
                to = target | (0x40000000 if flip else 0)
                out = run("image", "convert", "--from", "%08x" % source, "--to", "%08x" % to,
                          "--size", "%dx%d" % (width, height), stdin=data).stdout
                r, g, b = decode(data, source, width, height)
                if flip:
                    r, g, b = r[::-1], g[::-1], b[::-1]
                want = encode(r, g, b, target)
                if target >> 27 & 7 == 4:
                    # The pad byte of a 32-bit pixel is copied from 32-bit sources of the same type.
                    mask = np.tile(np.array([0xFF, 0xFF, 0xFF, 0], dtype=np.uint8), width * height)
                    same = np.frombuffer(out, dtype=np.uint8) & mask
                    expect(np.array_equal(same, np.frombuffer(want, dtype=np.uint8) & mask),
                           "%08x -> %08x flip %d" % (source, target, flip))
                    if source >> 27 & 7 != 4:
                        expect(out[3::4] == b"\xff" * (width * height), "%08x -> %08x alpha" % (source, target))
                elif (target >> 27 & 7) == 2 and ((target & 0xFFF) == 0x555):
                    mask = np.frombuffer(out, dtype="<u2") & 0x7FFF
                    expect(np.array_equal(mask, np.frombuffer(want, dtype="<u2")), "%08x -> %08x" % (source, target))
                else:
                    expect(out == want, "%08x -> %08x flip %d" % (source, target, flip))
    # 8-bpp indices through a palette of B, G, R, X entries.
    palette = RANDOM.randbytes(1024)
    indices = RANDOM.randbytes(width * height)
    out = run("image", "convert", "--from", "08000008", "--to", "20010888", "--size", "%dx%d" % (width, height),
              "--palette", palette.hex(), stdin=indices).stdout
    entries = np.frombuffer(palette, dtype=np.uint8).reshape(256, 4)
    want = entries[np.frombuffer(indices, dtype=np.uint8)].copy()
    want[:, 3] = 0
    expect(out == want.tobytes(), "palette to 32 bpp")
    fails("image", "convert", "--from", "08000008", "--to", "20010888", "--size", "2x2", stdin=bytes(4))
    fails("image", "convert", "--from", "20018888", "--to", "20010888", "--size", "2x2", stdin=bytes(16))
    fails("image", "convert", "--from", "10010565", "--to", "08000008", "--size", "2x2", stdin=bytes(8))


def mask_bit(mask, row_bytes, x, y):
    return mask[y * row_bytes + x // 8] >> (7 - x % 8) & 1


def case_pointer():
    for bpp in (1, 16, 24, 32):
        for width in (3, 5, 17):
            height = 4
            xor_row = (width * bpp + 15) // 16 * 2
            and_row = (width + 15) // 16 * 2
            xor_mask = bytearray(RANDOM.randbytes(xor_row * height))
            and_mask = RANDOM.randbytes(and_row * height)
            # Some white and some black pixels under the AND mask.
            if bpp == 24:
                xor_mask[0:3] = b"\xff\xff\xff"
                xor_mask[3:6] = b"\x00\x00\x00"
            out = run("pointer", "--width", str(width), "--height", str(height), "--bpp", str(bpp),
                      "--xor", bytes(xor_mask).hex(), "--and", and_mask.hex()).stdout.decode().strip()
            pixels = np.frombuffer(bytes.fromhex(out), dtype="<u4").reshape(height, width)
            for y in range(height):
                row = y if bpp == 1 else height - 1 - y
                for x in range(width):
                    line = bytes(xor_mask[row * xor_row:(row + 1) * xor_row])
                    if bpp == 1:
                        argb = 0xFFFFFFFF if mask_bit(line, xor_row, x, 0) else 0xFF000000
                    elif bpp == 16:
                        v = line[2 * x] | line[2 * x + 1] << 8
                        argb = 0xFF000000 | expand(v >> 11, 5) << 16 | expand(v >> 5 & 63, 6) << 8 | expand(v & 31, 5)
                    elif bpp == 24:
                        argb = 0xFF000000 | line[3 * x + 2] << 16 | line[3 * x + 1] << 8 | line[3 * x]
                    else:
                        argb = int.from_bytes(line[4 * x:4 * x + 4], "little")
                    if mask_bit(and_mask, and_row, x, row):
                        if argb & 0xFFFFFF == 0xFFFFFF:
                            argb = 0xFFFFFFFF if x % 2 == y % 2 else 0xFF000000
                        elif argb == 0xFF000000:
                            argb = 0
                    expect(int(pixels[y, x]) == argb, "%d bpp width %d at %d,%d: %08x, wanted %08x"
                           % (bpp, width, x, y, int(pixels[y, x]), argb))
            # One byte short of either mask fails.
            fails("pointer", "--width", str(width), "--height", str(height), "--bpp", str(bpp),
                  "--xor", bytes(xor_mask[:-1]).hex(), "--and", and_mask.hex())
            fails("pointer", "--width", str(width), "--height", str(height), "--bpp", str(bpp),
                  "--xor", bytes(xor_mask).hex(), "--and", and_mask[:-1].hex())


def case_usage():
    run("gdi", "run", "--bpp", "24", "--size", "4x4", status=2)
    run("gdi", "run", "--bpp", "32", "--size", "0x4", status=2)
    run("gdi", "run", "--bpp", "32", "--size", "4x4", stdin=b"frobnicate 1 2\n", status=2)
    run("gdi", "run", "--bpp", "32", "--size", "2x2", stdin=b"dst 00\n", status=2)
    run("image", "convert", "--from", "zz", "--to", "20010888", "--size", "1x1", status=2)
    run("pointer", "--width", "3", "--height", "1", "--bpp", "24", "--xor", "0", "--and", "00", status=2)
    completed = run("gdi", "run", "--bpp", "32", "--size", "2x1",
                    stdin=b"patblt 0 0 2 1 00cc0020\nbitblt 0 0 1 1 0 0 00cc0020\ndump\n")
    expect(completed.stdout.decode().splitlines()[:3] == ["result 1", "result 1", "invalid 0 0 2 1"],
           "unknown PatBlt code and missing source: %r" % completed.stdout)


CASES = {name[5:]: value for name, value in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
