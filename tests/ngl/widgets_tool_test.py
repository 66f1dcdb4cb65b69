#!/usr/bin/python3
"""`zvtool ngl widgets` on Mesa's llvmpipe without an X server.

Label sizes are checked against `zvtool ngl text-measure` of the scaled font; callbacks, states and slider
values against the widgets' rules; button pictures against numpy references of their solid state images
(within 2 a channel); a bad line exits 2.

usage: widgets_tool_test.py ZVTOOL
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

TIMEOUT = 120


def run(zvtool, script, *extra):
    return subprocess.run([zvtool, "ngl", "widgets", *extra], input=script, capture_output=True, text=True,
                          timeout=TIMEOUT)


def read_png(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True,
                          timeout=TIMEOUT).stdout.split()
    data = subprocess.run(["convert", path, "rgba:-"], capture_output=True, check=True, timeout=TIMEOUT).stdout
    return np.frombuffer(data, dtype=np.uint8).reshape(int(size[1]), int(size[0]), 4).astype(int)


def check(condition, message):
    if not condition:
        print("FAIL:", message)
        sys.exit(1)


def main():
    zvtool = sys.argv[1]
    for scale in (1, 2):
        measured = subprocess.run([zvtool, "ngl", "text-measure", "--font", "Helvetica", "--size", str(20 * scale),
                                   "Hello widgets"], capture_output=True, text=True, check=True,
                                  timeout=TIMEOUT).stdout.split()
        expected = "size %d %d" % (math.ceil(float(measured[0]) / scale), math.ceil(float(measured[1]) / scale))
        out = run(zvtool, "label l 10 10 200 40\ntext l Hello widgets\nfont l Helvetica 20\nsize l\n",
                  "--scale", str(scale))
        check(out.returncode == 0, out.stderr)
        check(out.stdout.strip() == expected, "scale %d: %r, text-measure gives %r" % (scale, out.stdout, expected))

    script = """button b 10 100 60 30
togglemode b 1
slider s 100 200 220 20 20 20
step
press 20 110
state b
release 20 110
state b
press 300 210
move 250 210
release 250 210
value s
knob s
"""
    out = run(zvtool, script)
    check(out.returncode == 0, out.stderr)
    want = ["press b", "state 1 0 0", "inside b", "click b", "state 0 1 0", "press s", "changed s 0.9500",
            "changing s 0.7000", "inside s", "changed s 0.7000", "value 0.7000", "knob 140 0 20 20"]
    check(out.stdout.split("\n")[:-1] == want, "callbacks: %r" % out.stdout)

    with tempfile.TemporaryDirectory() as folder:
        picture = os.path.join(folder, "buttons.png")
        out = run(zvtool, "button a 10 10 60 30\nbutton d 100 10 60 30\nenabled d 0\nbutton p 200 10 60 30\nstep\n"
                  "press 230 25\nsnapshot %s\n" % picture)
        check(out.returncode == 0, out.stderr)
        pixels = read_png(picture)
        check(pixels.shape == (300, 400, 4), "picture size %r" % (pixels.shape,))
        # Rows top-down: points (x, y) from the lower left land in row 299 - y.
        for name, x, y, grey in (("normal", 40, 25, 0x80), ("disabled", 130, 25, 0xc0), ("pushed", 230, 25, 0x40)):
            block = pixels[299 - y - 5:299 - y + 5, x - 5:x + 5, :3]
            check(np.abs(block - grey).max() <= 2, "%s button: %r" % (name, block[0, 0]))

    out = run(zvtool, "label l 1 2 3\n")
    check(out.returncode == 2, "a bad line exits %d" % out.returncode)
    print("ok")


if __name__ == "__main__":
    main()
