"""Drives zvtool rdp bitmap decode and checks it against a Python model of the interleaved RLE bitmap codec
(MS-RDPBCGR 2.2.9.1.1.3.1.2.4) and a planar encoder written from MS-RDPEGDI 2.2.2.5.1.

Usage: rdp_bitmap_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  interleaved  random streams of every order at 8, 15, 16 and 24 bpp decode as the model decodes them, 8 bpp
               also through a palette
  planar       random images encoded raw and with RLE and deltas, with and without alpha, come back exactly
  hostile      truncated and overlong streams fail with error -1
  usage        bad commands and options exit 2
"""
import random
import struct
import subprocess
import sys

TOOL = sys.argv[1]
TIMEOUT = 120
RANDOM = random.Random(96)
BYTES = {8: 1, 15: 2, 16: 2, 24: 3, 32: 4}


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def run(*words, stdin=b"", status=0):
    completed = subprocess.run([TOOL, "rdp", *words], input=stdin, capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r" % (words, completed.returncode, status, completed.stderr[-600:]))
    return completed


def decode(bpp, width, height, data, status=0, swap=False):
    words = ["bitmap", "decode", "--bpp", str(bpp), "--size", "%dx%d" % (width, height)]
    if swap:
        words.append("--swap")
    return run(*words, stdin=data, status=status)


def fails(bpp, width, height, data):
    completed = decode(bpp, width, height, data, status=1)
    expect(completed.stderr.decode().strip().splitlines()[-1] == "zvtool: error -1", completed.stderr)


# --- A stream generator: orders with their lengths coded in every form the document allows. ---

def length_regular(code, n):
    """Header and length bytes of a regular order (5-bit length, 0 = next byte + 32) or its mega form."""
    if 1 <= n <= 31 and RANDOM.random() < 0.6:
        return bytes([(code << 5) | n])
    if 32 <= n <= 287 and RANDOM.random() < 0.6:
        return bytes([code << 5, n - 32])
    return bytes([0xF0 + code]) + struct.pack("<H", n)


def length_fgbg(n, lite):
    """A foreground/background image of n pixels: (length / 8) in the header when n is a multiple of 8, else the
    next byte + 1, else the mega form."""
    code, mask, mega = (0xD, 0x0F, 0xF7) if lite else (0x2, 0x1F, 0xF2)
    shift = 4 if lite else 5
    if n % 8 == 0 and 1 <= n // 8 <= mask and RANDOM.random() < 0.5:
        return bytes([(code << shift) | (n // 8)])
    if 1 <= n <= 256 and RANDOM.random() < 0.6:
        return bytes([code << shift, n - 1])
    return bytes([mega]) + struct.pack("<H", n)


def length_lite(code, mega, n):
    if 1 <= n <= 15 and RANDOM.random() < 0.6:
        return bytes([(code << 4) | n])
    if 16 <= n <= 271 and RANDOM.random() < 0.6:
        return bytes([code << 4, n - 16])
    return bytes([mega]) + struct.pack("<H", n)


def pixel_bytes(bpp, value):
    return value.to_bytes(BYTES[bpp], "little")


def random_pixel(bpp):
    return RANDOM.getrandbits(8 * BYTES[bpp])


def random_stream(bpp, total):
    out = bytearray()
    left = total
    while left > 0:
        kind = RANDOM.choice(["bg", "fg", "setfg", "fgbg", "setfgbg", "colour", "image", "dither", "special",
                              "white", "black"])
        n = min(left, RANDOM.choice([1, 2, 3, 7, 8, 16, 17, 31, 32, 40, 100, 300]))
        if kind == "bg":
            out += length_regular(0, n)
        elif kind == "fg":
            out += length_regular(1, n)
        elif kind == "setfg":
            out += length_lite(0xC, 0xF6, n) + pixel_bytes(bpp, random_pixel(bpp))
        elif kind in ("fgbg", "setfgbg"):
            out += length_fgbg(n, kind == "setfgbg")
            if kind == "setfgbg":
                out += pixel_bytes(bpp, random_pixel(bpp))
            out += bytes(RANDOM.getrandbits(8) for _ in range((n + 7) // 8))
        elif kind == "colour":
            out += length_regular(3, n) + pixel_bytes(bpp, random_pixel(bpp))
        elif kind == "image":
            out += length_regular(4, n)
            for _ in range(n):
                out += pixel_bytes(bpp, random_pixel(bpp))
        elif kind == "dither":
            if left < 2:
                continue
            n = max(1, min(n, left // 2))
            out += length_lite(0xE, 0xF8, n) + pixel_bytes(bpp, random_pixel(bpp)) + pixel_bytes(bpp, random_pixel(bpp))
            n *= 2
        elif kind == "special":
            if left < 8:
                continue
            n = 8
            out.append(RANDOM.choice([0xF9, 0xFA]))
        else:
            n = 1
            out.append(0xFD if kind == "white" else 0xFE)
        left -= n
    return bytes(out)


# --- The model decoder, following the document's pseudo-code. ---

def model_decode(bpp, width, height, data):
    size = BYTES[bpp]
    white = (1 << (8 * size)) - 1
    row = width
    pixels = []
    fg = white
    insert = False
    first = True
    pos = 0

    def take(k):
        nonlocal pos
        value = data[pos:pos + k]
        pos += k
        return value

    def pixel():
        return int.from_bytes(take(size), "little")

    def above():
        return pixels[len(pixels) - row]

    while pos < len(data):
        if first and len(pixels) >= row:
            first = False
            insert = False
        header = data[pos]
        pos += 1
        if header >= 0xF0:
            code = header
        elif header >= 0xC0:
            code = header >> 4
        else:
            code = header >> 5
        if code in (0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF6, 0xF7, 0xF8):
            n = struct.unpack("<H", take(2))[0]
        elif code in (0, 1, 3, 4):
            n = header & 0x1F or take(1)[0] + 32
        elif code == 2:
            n = (header & 0x1F) * 8 or take(1)[0] + 1
        elif code in (0xC, 0xE):
            n = header & 0x0F or take(1)[0] + 16
        elif code == 0xD:
            n = (header & 0x0F) * 8 or take(1)[0] + 1
        else:
            n = 0
        if code in (0, 0xF0):
            if insert and n:
                pixels.append(fg if first else above() ^ fg)
                n -= 1
            for _ in range(n):
                pixels.append(0 if first else above())
            insert = True
            continue
        insert = False
        if code in (0xC, 0xF6, 0xD, 0xF7):
            fg = pixel()
        if code in (1, 0xF1, 0xC, 0xF6):
            for _ in range(n):
                pixels.append(fg if first else above() ^ fg)
        elif code in (2, 0xF2, 0xD, 0xF7, 0xF9, 0xFA):
            masks = [0x03] if code == 0xF9 else [0x05] if code == 0xFA else None
            if masks is None:
                masks = list(take((n + 7) // 8))
            else:
                n = 8
            for i in range(n):
                bit = (masks[i // 8] >> (i % 8)) & 1
                if first:
                    pixels.append(fg if bit else 0)
                else:
                    pixels.append(above() ^ fg if bit else above())
        elif code in (3, 0xF3):
            value = pixel()
            pixels += [value] * n
        elif code in (4, 0xF4):
            for _ in range(n):
                pixels.append(pixel())
        elif code in (0xE, 0xF8):
            a, b = pixel(), pixel()
            pixels += [a, b] * n
        elif code == 0xFD:
            pixels.append(white)
        elif code == 0xFE:
            pixels.append(0)
    rows = [pixels[y * width:(y + 1) * width] for y in range(height)]
    return b"".join(b"".join(pixel_bytes(bpp, p) for p in r) for r in reversed(rows))


def case_interleaved():
    for bpp in (8, 15, 16, 24):
        for width, height in ((1, 1), (4, 2), (7, 5), (64, 3), (33, 17)):
            for _ in range(4):
                stream = random_stream(bpp, width * height)
                got = decode(bpp, width, height, stream).stdout
                expect(got == model_decode(bpp, width, height, stream),
                       "%d bpp %dx%d: %s" % (bpp, width, height, stream.hex()))
    # 8 bpp through a palette of 200 entries (the rest black), as 32-bit blue, green, red and a fourth byte.
    palette = bytes(RANDOM.randrange(256) for _ in range(200 * 3))
    for width, height in ((7, 5), (33, 17)):
        stream = random_stream(8, width * height)
        indices = model_decode(8, width, height, stream)
        words = ["bitmap", "decode", "--bpp", "8", "--size", "%dx%d" % (width, height), "--palette", palette.hex()]
        got = run(*words, stdin=stream).stdout
        expect(len(got) == 4 * width * height, "32 bits a pixel through the palette: %d bytes" % len(got))
        colours = [got[i:i + 3] for i in range(0, len(got), 4)]
        wanted = [bytes(reversed(palette[3 * i:3 * i + 3])) if i < 200 else bytes(3) for i in indices]
        expect(colours == wanted, "palette colours at %dx%d: %s" % (width, height, stream.hex()))


# --- Planar encoding from MS-RDPEGDI 2.2.2.5.1. ---

def rle_row(values):
    """Raw bytes then a run, in segments of at most 15 raw bytes; runs of 3 and more are coded as runs."""
    out = bytearray()
    i = 0
    n = len(values)
    while i < n:
        raw_start = i
        while i < n:
            j = i
            while j + 1 < n and values[j + 1] == values[i]:
                j += 1
            if j - i + 1 >= 3 and i > raw_start or (j - i + 1 >= 3 and i == raw_start and i > 0
                                                    and values[i] == values[i - 1]):
                break
            i += 1
            if i - raw_start == 15:
                break
        raw = values[raw_start:i]
        run = 0
        last = raw[-1] if raw else (values[raw_start - 1] if raw_start > 0 else 0)
        while i < n and values[i] == last and run < 47:
            run += 1
            i += 1
        if run >= 3 and run <= 15:
            out.append((len(raw) << 4) | run)
            out += bytes(raw)
        elif run >= 16 and not raw:
            if run >= 32:
                out.append(((run - 32) << 4) | 2)
            else:
                out.append(((run - 16) << 4) | 1)
        else:
            i -= run
            if not raw:
                raw = values[i:i + 1]
                i += 1
            out.append(len(raw) << 4)
            out += bytes(raw)
    return bytes(out)


def planar_plane(plane, width, height):
    out = bytearray()
    previous = None
    for y in range(height):
        row = plane[y * width:(y + 1) * width]
        if previous is None:
            coded = list(row)
        else:
            coded = []
            for a, b in zip(row, previous):
                delta = (a - b + 128) % 256 - 128
                coded.append(delta * 2 if delta >= 0 else (-delta - 1) * 2 + 1)
        previous = row
        out += rle_row(coded)
    return bytes(out)


def case_planar():
    for width, height in ((1, 1), (4, 2), (17, 9), (64, 4)):
        for alpha in (True, False):
            for smooth in (True, False):
                planes = []
                for _ in range(4):
                    if smooth:
                        base = RANDOM.getrandbits(8)
                        planes.append(bytes((base + (x // 5) * RANDOM.choice([0, 0, 1, 255])) % 256
                                            for x in range(width * height)))
                    else:
                        planes.append(bytes(RANDOM.getrandbits(8) for _ in range(width * height)))
                a, r, g, b = planes
                # The stream's first row is the bottom row: expected top-down pixels, B G R A.
                expected = bytearray()
                for y in reversed(range(height)):
                    for x in range(width):
                        i = y * width + x
                        expected += bytes([b[i], g[i], r[i], a[i] if alpha else 0])
                header = 0x00 if alpha else 0x20
                used = planes if alpha else planes[1:]
                raw = bytes([header]) + b"".join(used) + b"\0"
                rle = bytes([header | 0x10]) + b"".join(planar_plane(p, width, height) for p in used)
                for data in (raw, rle):
                    got = bytearray(decode(32, width, height, data).stdout)
                    if not alpha:
                        got[3::4] = bytes(len(got) // 4)
                    expect(got == expected, "planar %dx%d alpha=%s %s" % (width, height, alpha, data.hex()))
                swapped = bytearray(decode(32, width, height, raw, swap=True).stdout)
                expect(swapped[0::4] == expected[2::4] and swapped[2::4] == expected[0::4], "swap")
                fails(32, width, height, raw[:-1])
                fails(32, width, height, rle + b"\0")


def case_hostile():
    for bpp in (8, 16, 24):
        for _ in range(20):
            stream = random_stream(bpp, 40)
            # Any strict prefix that cuts an order short, or a stream that passes the end, must fail cleanly;
            # a cut between orders succeeds with the model's result.
            cut = RANDOM.randrange(1, len(stream))
            words = ["bitmap", "decode", "--bpp", str(bpp), "--size", "8x5"]
            completed = subprocess.run([TOOL, "rdp", *words], input=stream[:cut], capture_output=True,
                                       timeout=TIMEOUT)
            expect(completed.returncode in (0, 1), "status %d" % completed.returncode)
            if completed.returncode == 1:
                expect(completed.stderr.decode().strip().splitlines()[-1] == "zvtool: error -1", completed.stderr)
            fails(bpp, 8, 4, stream)
    fails(8, 4, 1, bytes([0xF5]))
    fails(16, 4, 1, bytes([0xA0]))


def case_usage():
    run("bitmap", "decode", "--bpp", "12", "--size", "4x4", status=2)
    run("bitmap", "decode", "--bpp", "8", "--size", "9000x4", status=2)
    run("bitmap", "decode", "--bpp", "8", "--size", "4", status=2)
    run("bitmap", "encode", "--bpp", "8", "--size", "4x4", status=2)
    for palette in ("12345", "zz0000", "00" * (257 * 3)):
        run("bitmap", "decode", "--bpp", "8", "--size", "4x4", "--palette", palette, status=2)
    run("bitmap", "decode", "--bpp", "16", "--size", "4x4", "--palette", "000000", status=2)


CASES = {"interleaved": case_interleaved, "planar": case_planar, "hostile": case_hostile, "usage": case_usage}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
