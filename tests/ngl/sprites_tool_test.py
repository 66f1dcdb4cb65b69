#!/usr/bin/python3
"""Tiled, mosaic, nine-patch and animated sprites through `zvtool ngl render` on Mesa's llvmpipe.

ImageMagick `compare` finds a 1000 x 700 image unchanged after its trip through the tiles, and again after a part
of it was written and only its tiles were uploaded (the --trace-tiles lines say which); the other sprites are
checked against numpy pictures of what they must show.

usage: sprites_tool_test.py ZVTOOL
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

TIMEOUT = 120
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append("%s %s" % (what, detail))


def write_png(path, rgba):
    height, width, _ = rgba.shape
    raw = b"".join(b"\0" + rgba[y].astype(np.uint8).tobytes() for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_png(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True,
                          timeout=TIMEOUT).stdout.split()
    data = subprocess.run(["convert", path, "rgba:-"], capture_output=True, check=True, timeout=TIMEOUT).stdout
    return np.frombuffer(data, dtype=np.uint8).reshape(int(size[1]), int(size[0]), 4).astype(int)


def differing_pixels(a, b):
    """ImageMagick's count of the pixels that differ."""
    run = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True,
                         timeout=TIMEOUT)
    return run.stderr.strip()


def render(zvtool, scene, width, height, out, *options):
    run = subprocess.run([zvtool, "ngl", "render", str(width), str(height), out, *options], input=scene,
                         capture_output=True, text=True, timeout=TIMEOUT)
    return run.returncode, [line for line in run.stdout.split("\n") if line]


def opaque(height, width, seed):
    rng = np.random.default_rng(seed)
    image = rng.integers(0, 256, (height, width, 4))
    image[:, :, 3] = 255
    return image


def tiles(zvtool, folder):
    image = opaque(700, 1000, 1)
    source, out = os.path.join(folder, "screen.png"), os.path.join(folder, "out.png")
    write_png(source, image)
    status, lines = render(zvtool, "tiled t - 0 0 1000 700 %s\nframe\n" % source, 1000, 700, out, "--trace-tiles")
    check("tiled render", status == 0, status)
    uploads = [line for line in lines if line.startswith("upload ")]
    check("12 tiles, row 0 the bottom band of 188 rows", len(uploads) == 12 and uploads[0] == "upload t 0 0 256 188"
          and uploads[3] == "upload t 0 3 232 188" and uploads[11] == "upload t 2 3 232 256", uploads)
    check("the image through tiles is unchanged", differing_pixels(source, out) == "0", differing_pixels(source, out))

    # A part written into the bitmap shows after its dirty rectangle's tiles alone are uploaded again.
    patch = opaque(50, 100, 2)
    patch_path, expected_path = os.path.join(folder, "patch.png"), os.path.join(folder, "expected.png")
    write_png(patch_path, patch)
    expected = image.copy()
    expected[600:650, 700:800] = patch
    write_png(expected_path, expected)
    scene = "tiled t - 0 0 1000 700 %s\nframe\nput t 700 600 %s\ndirty t 700 600 100 50\nframe\n" % (source, patch_path)
    status, lines = render(zvtool, scene, 1000, 700, out, "--trace-tiles")
    uploads = [line for line in lines if line.startswith("upload ")]
    check("the update uploads the two touched tiles", uploads[12:] == ["upload t 0 2 256 188", "upload t 0 3 232 188"],
          uploads[12:])
    check("the written part shows", differing_pixels(expected_path, out) == "0", differing_pixels(expected_path, out))

    # A tile size of its own: 3 x 2 tiles of 400 x 400 with smaller edges.
    status, lines = render(zvtool, "tiled t - 0 0 1000 700 %s 400 400\n" % source, 1000, 700, out, "--trace-tiles")
    check("tile size", lines == ["upload t 0 0 400 300", "upload t 0 1 400 300", "upload t 0 2 200 300",
                                 "upload t 1 0 400 400", "upload t 1 1 400 400", "upload t 1 2 200 400"], lines)
    check("the image through large tiles is unchanged", differing_pixels(source, out) == "0")


def variants(zvtool, folder):
    tile = opaque(64, 64, 3)
    tile_path, out = os.path.join(folder, "tile.png"), os.path.join(folder, "variants.png")
    write_png(tile_path, tile)
    status, _ = render(zvtool, "mosaic m - 0 0 150 100 %s\n" % tile_path, 200, 120, out)
    picture = read_png(out)
    expected = np.tile(tile, (2, 3, 1))[:100, :150]
    check("mosaic", status == 0 and np.array_equal(picture[20:120, 0:150], expected), status)

    colours = [(25 * i, 255 - 20 * i, 100 + 10 * i, 255) for i in range(10)]
    paths = []
    for i, rgba in enumerate(colours):
        path = os.path.join(folder, "c%d.png" % i)
        write_png(path, np.full((8, 8, 4), rgba))
        paths.append(path)
    # Nine patches of 8 x 8, the centre left out.
    pieces = [paths[i] if i != 4 else "-" for i in range(9)]
    status, _ = render(zvtool, "ninepatch n - 10 10 100 60 %s\n" % " ".join(pieces), 200, 120, out)
    picture = read_png(out)
    # (x, y from the top) of one pixel in each piece: the frame spans x 10..110 and y 50..110 from the top.
    probes = {0: (12, 52), 1: (60, 52), 2: (108, 52), 3: (12, 80), 5: (108, 80), 6: (12, 108), 7: (60, 108),
              8: (108, 108)}
    for piece, (x, y) in probes.items():
        check("nine-patch piece %d" % piece, tuple(picture[y, x]) == colours[piece], (piece, picture[y, x]))
    check("nine-patch gap for the missing centre", tuple(picture[80, 60]) == (0, 0, 0, 255), picture[80, 60])

    # Ten frames at 30 per second on the scene's clock: frame 3 at 0.1 s, hidden at 10/30 s.
    animation = "animated a - 0 0 20 20 30 50 50 %s\nclock 100\nplay a 1\nframe\n" % " ".join(paths)
    status, _ = render(zvtool, animation + "clock 100.11\n", 200, 120, out)
    check("frame 3 at 0.11 s", status == 0 and tuple(read_png(out)[70, 50]) == colours[3], read_png(out)[70, 50])
    status, _ = render(zvtool, animation + "clock 100.34\n", 200, 120, out)
    check("hidden after the last frame", tuple(read_png(out)[70, 50]) == (0, 0, 0, 255), read_png(out)[70, 50])

    for bad in ("tiled t - 0 0 10 10 %s 0 256" % tile_path, "put x 0 0 %s" % tile_path, "dirty - 0 0 1 1",
                "tiled t - 0 0 10 10 %s\nput t 10 0 %s" % (tile_path, tile_path), "play nothing 1", "clock -1",
                "ninepatch n - 0 0 10 10 - - - -", "animated a - 0 0 10 10 x 0 0 %s" % tile_path):
        status, _ = render(zvtool, bad + "\n", 20, 20, out)
        check("bad line %r exits 2" % bad, status == 2, status)


def main():
    zvtool = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        tiles(zvtool, folder)
        variants(zvtool, folder)
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
