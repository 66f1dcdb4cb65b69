#!/usr/bin/python3
"""The remote screen through `zvtool viewer layers` on Mesa's llvmpipe.

ImageMagick `compare` finds the framebuffer's own PNG unchanged on screen at zoom 1, and at zoom 2 with point
filtering against ImageMagick's point resize; a `put` uploads only the tiles it touches (--trace-tiles); an invalid
framebuffer keeps the holder asking; the cursor lands at its hotspot; ffmpeg's NV12 and UYVY frames of testsrc2
are shown within 2 per channel of the conversion formula applied to the same bytes.

usage: viewer_tool_test.py ZVTOOL
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

# The PNG helpers of the engine's sprite test, which reads and compares pictures the same way.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ngl"))
from sprites_tool_test import differing_pixels, read_png, write_png  # noqa: E402

TIMEOUT = 120
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append("%s %s" % (what, detail))


def layers(zvtool, script, *options):
    run = subprocess.run([zvtool, "viewer", "layers", *options], input=script, capture_output=True, text=True,
                         timeout=TIMEOUT)
    return run.returncode, [line for line in run.stdout.split("\n") if line], run.stderr


def pattern(height, width, seed):
    y, x = np.mgrid[0:height, 0:width]
    rgba = np.zeros((height, width, 4), dtype=int)
    rgba[..., 0] = (x * 7 + seed) % 256
    rgba[..., 1] = (y * 5 + seed * 3) % 256
    rgba[..., 2] = (x + y) // 4 % 256
    rgba[..., 3] = 255
    return rgba


def screen_and_tiles(zvtool, folder):
    desktop = os.path.join(folder, "desktop.png")
    patch = os.path.join(folder, "patch.png")
    write_png(desktop, pattern(300, 600, 0))
    write_png(patch, pattern(20, 20, 9))
    shot1, shot2, shot3 = (os.path.join(folder, name) for name in ("one.png", "two.png", "three.png"))
    status, lines, err = layers(zvtool, "\n".join([
        "desktop 600 300", "fb A 600 300 " + desktop, "layer L A 0 0 600 300", "frame", "snapshot " + shot1,
        "put A 300 10 " + patch, "frame", "snapshot " + shot2, "frame",
        "zoom 2", "filter 0", "frame", "snapshot " + shot3]) + "\n", "--trace-tiles")
    check("layers status", status == 0, err)
    check("first frame rebuilds all six tiles", lines[:7] == [
        "upload L 0 0 256 44", "upload L 0 1 256 44", "upload L 0 2 88 44", "upload L 1 0 256 256",
        "upload L 1 1 256 256", "upload L 1 2 88 256", "frame 1 1"], lines[:7])
    check("a put uploads its one tile", lines[7:9] == ["upload L 1 1 256 256", "frame 1 1"], lines[7:9])
    check("nothing more to upload, nothing drawn", lines[9] == "frame 0 0", lines[9:])
    check("zoom 1 is the framebuffer", differing_pixels(desktop, shot1) == "0", differing_pixels(desktop, shot1))
    expected = pattern(300, 600, 0)
    expected[10:30, 300:320] = pattern(20, 20, 9)
    after = os.path.join(folder, "after.png")
    write_png(after, expected)
    check("the put reaches the screen", differing_pixels(after, shot2) == "0", differing_pixels(after, shot2))
    doubled = os.path.join(folder, "doubled.png")
    subprocess.run(["convert", after, "-filter", "point", "-resize", "200%", doubled], check=True, timeout=TIMEOUT)
    check("zoom 2 with point filtering", differing_pixels(doubled, shot3) == "0", differing_pixels(doubled, shot3))


def invalid_and_errors(zvtool, folder):
    desktop = os.path.join(folder, "small.png")
    write_png(desktop, pattern(64, 64, 3))
    status, lines, _ = layers(zvtool, "desktop 64 64\nfb A 64 64 %s\nvalid A 0\nlayer L A 0 0 64 64\nframe\nframe\n"
                              "valid A 1\nframe\nframe\n" % desktop)
    check("invalid keeps asking", status == 0 and lines == ["frame 1 1", "frame 1 1", "frame 1 1", "frame 0 0"],
          lines)
    for bad in ["fb A 64 64\n", "desktop 64\n", "desktop 64 64\nlayer L B 0 0 1 1\n", "desktop 64 64\nzoom 9\n",
                "desktop 64 64\nbogus\n", "desktop 64 64\nfb A 8 8\nlayer L A 0 0 8 8 5\n"]:
        status, _, _ = layers(zvtool, bad)
        check("bad line exits 2", status == 2, repr(bad))


def cursor(zvtool, folder):
    image = os.path.join(folder, "cursor.png")
    rgba = np.zeros((32, 32, 4), dtype=int)
    rgba[..., 1] = 255
    rgba[..., 3] = 255
    write_png(image, rgba)
    shot = os.path.join(folder, "cursor-shot.png")
    status, _, err = layers(zvtool, "desktop 200 200\ncursor %s 0 0 40 50 2\nframe\nsnapshot %s\n" % (image, shot))
    check("cursor status", status == 0, err)
    picture = read_png(shot)
    lit = np.argwhere(picture[..., 1] == 255)
    check("cursor 32 -> 64 with its hotspot on the position",
          lit.min(axis=0).tolist() == [50, 40] and lit.max(axis=0).tolist() == [113, 103],
          (lit.min(axis=0).tolist(), lit.max(axis=0).tolist()))


def ycbcr_rgb(y, cb, cr, video_range):
    y, cb, cr = y / 255.0, cb / 255.0, cr / 255.0
    if video_range:
        y = (y - 16 / 255) * 255 / 219
        cb = (cb - 128 / 255) * 255 / 224
        cr = (cr - 128 / 255) * 255 / 224
    else:
        cb, cr = cb - 0.5, cr - 0.5
    rgb = np.stack([y + 1.57481 * cr, y - 0.18732 * cb - 0.46813 * cr, y + 1.8556 * cb], axis=-1)
    return np.clip(rgb, 0, 1) * 255


def video(zvtool, folder):
    width, height = 96, 64
    frames = {}
    for name, pix_fmt in (("nv12", "nv12"), ("uyvy", "uyvy422")):
        path = os.path.join(folder, name + ".yuv")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=1" % (width, height),
                        "-frames:v", "1", "-pix_fmt", pix_fmt, "-f", "rawvideo", path], check=True, timeout=TIMEOUT)
        frames[name] = path
    nv12 = np.fromfile(frames["nv12"], dtype=np.uint8)
    luma = nv12[:width * height].reshape(height, width).astype(float)
    chroma = nv12[width * height:].reshape(height // 2, width // 2, 2).astype(float)
    cb = np.repeat(np.repeat(chroma[..., 0], 2, axis=0), 2, axis=1)
    cr = np.repeat(np.repeat(chroma[..., 1], 2, axis=0), 2, axis=1)
    uyvy = np.fromfile(frames["uyvy"], dtype=np.uint8).reshape(height, width // 2, 4).astype(float)
    packed_y = np.stack([uyvy[..., 1], uyvy[..., 3]], axis=-1).reshape(height, width)
    packed_cb = np.repeat(uyvy[..., 0], 2, axis=1)
    packed_cr = np.repeat(uyvy[..., 2], 2, axis=1)
    cases = [("NV12", 304, frames["nv12"], ycbcr_rgb(luma, cb, cr, False)),
             ("video range", 302, frames["nv12"], ycbcr_rgb(luma, cb, cr, True)),
             ("full range", 303, frames["nv12"], ycbcr_rgb(luma, cb, cr, False)),
             ("2VUY", 301, frames["uyvy"], ycbcr_rgb(packed_y, packed_cb, packed_cr, True))]
    for name, subtype, path, expected in cases:
        shot = os.path.join(folder, "video-%d.png" % subtype)
        status, _, err = layers(zvtool, "desktop %d %d\nvideo V 0 0 %d %d\nsample V %d %s %d %d\nframe\nframe\nframe\n"
                                "snapshot %s\n" % (width, height, width, height, subtype, path, width, height, shot))
        check(name + " status", status == 0, err)
        if status != 0:
            continue
        worst = np.abs(read_png(shot)[..., :3] - expected).max()
        check(name + " within 2 of the formula", worst <= 2.5, worst)


def main():
    zvtool = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        screen_and_tiles(zvtool, folder)
        invalid_and_errors(zvtool, folder)
        cursor(zvtool, folder)
        video(zvtool, folder)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
