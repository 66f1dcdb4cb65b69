#!/usr/bin/python3
"""The multi-viewer grid through `zvtool mv layout|navigate|render|slideshow` on Mesa's llvmpipe.

The applied tile frames equal a Python model of the grid's geometry over many sizes, counts, fractions, insets and
bands; the navigation, zoom and removal steps print the expected selection and pages; each tile's screen colour
appears at the model's screen area in the picture (ImageMagick reads the pixels, within 8 per channel); the slide
show turns pages on its period and wraps to the first.

usage: multiviewer_grid_test.py ZVTOOL
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import multiviewer_grid_model as model  # noqa: E402
import sanitizer_log  # noqa: E402

TIMEOUT = 300
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append("%s %s" % (what, detail))


def mv(zvtool, *args):
    env = None
    if args[0] == "layout":
        # The leak checker's own thread stop crashes at the exit of these short runs on a loaded machine ("has
        # encountered a fatal error", not a leak report); the layout is arithmetic, whose memory the in-process
        # grid test checks.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    # Elsewhere the same crash says nothing of the program either: such a run is run again.
    run = sanitizer_log.run_past_checker_crash(
        lambda: subprocess.run([zvtool, "mv", *args], capture_output=True, text=True, timeout=TIMEOUT, env=env))
    if run.returncode != 0:
        failures.append("zvtool mv %s: status %d: %s" % (" ".join(args), run.returncode, run.stderr[-400:]))
    return [line for line in run.stdout.split("\n") if line]


def layouts(zvtool):
    # The worked example first: 25-point control band from 8-pixel dots.
    for fraction, expected in ((0, "grid 6 3 222 202 1"), (0.5, "grid 4 2 330 283 2"), (1, "grid 1 1 1082 847 16")):
        lines = mv(zvtool, "layout", "--size", "1440x900", "--tiles", "16", "--fraction", str(fraction))
        check("example %s" % fraction, lines[:1] == [expected], lines[:1])
    cases = []
    for size in ((800, 600), (1440, 900), (600, 900), (1024, 700), (300, 200), (90, 70)):
        for tiles in (1, 7, 16, 33):
            for fraction in (0, 0.3, 1):
                cases.append((size, tiles, fraction, True, 0, 8))
    cases += [((800, 600), 9, 0.3, False, 0, 8), ((800, 600), 9, 0.3, True, 40, 8), ((1200, 800), 12, 0.5, True, 0, 0),
              ((1200, 800), 12, 0.5, False, 30, 20)]
    def run(case):
        (w, h), tiles, fraction, band, inset, dot = case
        args = ["layout", "--size", "%dx%d" % (w, h), "--tiles", str(tiles), "--fraction", str(fraction), "--inset",
                str(inset), "--dot-height", str(dot)]
        if not band:
            args.append("--no-band")
        return args, mv(zvtool, *args)

    # Each run is a process of its own: a few at a time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = list(pool.map(run, cases))
    for case, (args, lines) in zip(cases, results):
        (w, h), tiles, fraction, band, inset, dot = case
        c, r, tw, th, pages, frames = model.layout(w, h, tiles, fraction, tb=35.0 if band else 0.0,
                                                   cb=10.0 + dot + 7.0, inset=inset)
        expected = ["grid %d %d %g %g %d" % (c, r, tw, th, pages)]
        expected += ["tile %d %g %g %g %g" % (i, *f) for i, f in enumerate(frames)]
        check("layout %s" % " ".join(args), lines == expected, "\n got %s\nwant %s" % (lines[:4], expected[:4]))


def navigation(zvtool):
    # 11 tiles in 800 x 600 at 0.3: the model's grid decides the pages.
    c, r, _, _, pages, frames = model.layout(800, 600, 11, 0.3, cb=25.0)
    per_page = c * r
    assert pages == 2, (c, r)
    steps = ["right", "left", "left", "right!", "up", "zoom", "right", "escape", "remove"]
    lines = mv(zvtool, "navigate", "--tiles", "11", *steps)
    want = [
        "selected 1 page 0 zoomed 0 pages 2",   # no selection: from the page's first tile, then right
        "selected 0 page 0 zoomed 0 pages 2",
        "selected 10 page 1 zoomed 0 pages 2",  # wraps to the last tile, on the second page
        "selected 0 page 0 zoomed 0 pages 2",   # wraps back, not animated
        "selected 0 page 0 zoomed 0 pages 2",   # up in the first row keeps it
        "slideshow-stopped",
        "selected 0 page 0 zoomed 1 pages 11",  # zoomed: one tile per page
        "selected 1 page 1 zoomed 1 pages 11",
        "slideshow-stopped",
        "selected 1 page 0 zoomed 0 pages 2",
        "slideshow-stopped",
        "removed 1",
        "selected 1 page 0 zoomed 0 pages 2" if per_page < 10 else "selected 1 page 0 zoomed 0 pages 1",
    ]
    check("navigate", lines == want, "\n got %s\nwant %s" % (lines, want))
    # Taps: a tile selects, a double tap reports, the empty grid clears.
    x, y, w, h = frames[2]
    lines = mv(zvtool, "navigate", "--tiles", "11", "tap:%g,%g" % (x + w / 2, y + h / 2),
               "tap2:%g,%g" % (x + w / 2, y + h / 2), "tap:3,3")
    want = ["selected 2 page 0 zoomed 0 pages 2", "double 2", "selected 2 page 0 zoomed 0 pages 2",
            "selected -1 page 0 zoomed 0 pages 2"]
    check("taps", lines == want, "\n got %s\nwant %s" % (lines, want))
    # Slide-show steps: next and prev wrap with two pages.
    lines = mv(zvtool, "navigate", "--tiles", "11", "next", "next", "prev")
    want = ["selected -1 page 1 zoomed 0 pages 2", "selected -1 page 0 zoomed 0 pages 2",
            "selected -1 page 1 zoomed 0 pages 2"]
    check("slideshow steps", lines == want, "\n got %s\nwant %s" % (lines, want))


def pixel(picture, x, y):
    run = subprocess.run(["convert", picture, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True, timeout=TIMEOUT)
    # "0,0: (255,0,0)  #FF0000  red"
    text = run.stdout.split("\n")[1]
    values = text.split("(")[1].split(")")[0].split(",")
    return tuple(int(float(v)) for v in values[:3])


def pictures(zvtool, folder):
    colours = ["ff0000", "00ff00", "0000ff", "ffff00", "00ffff"]
    for band, screen in ((True, (1024, 768)), (False, (1024, 768)), (True, (160, 100))):
        out = os.path.join(folder, "grid.ppm")
        args = ["render", "--tiles", "5", "--colors", ",".join(colours), "--screen", "%dx%d" % screen, "--out", out]
        if not band:
            args.append("--no-band")
        mv(zvtool, *args)
        if not os.path.exists(out):
            return
        tb = 35.0 if band else 0.0
        _, _, _, _, _, frames = model.layout(800, 600, 5, 0.3, tb=tb, cb=25.0)
        for i, (x, y, w, h) in enumerate(frames):
            if x >= 800:
                continue  # on the next page
            sh = h - tb
            k = min(w / screen[0], sh / screen[1], 1.0)
            sx, sy = x + (w - k * screen[0]) / 2, y + tb + (sh - k * screen[1]) / 2
            want = tuple(int(colours[i][j:j + 2], 16) for j in (0, 2, 4))
            for fx, fy in ((0.5, 0.5), (0.05, 0.05), (0.95, 0.95)):
                px, py = int(sx + k * screen[0] * fx), int(sy + k * screen[1] * fy)
                got = pixel(out, px, 600 - 1 - py)
                check("tile %d screen %s band %s at %s" % (i, screen, band, (fx, fy)),
                      all(abs(a - b) <= 8 for a, b in zip(got, want)), "%s != %s" % (got, want))
            # Below the screen area, inside the tile's band, no screen colour.
            if band:
                got = pixel(out, int(x + w / 2), 600 - 1 - int(y + 3))
                check("band of tile %d" % i, got != want, got)
        os.unlink(out)


def slideshow(zvtool):
    lines = mv(zvtool, "slideshow", "--tiles", "11", "--period", "2", "--ticks", "4")
    check("slideshow", lines == ["page 1", "page 0", "page 1", "page 0"], lines)
    lines = mv(zvtool, "slideshow", "--tiles", "3", "--period", "1", "--ticks", "2")
    check("slideshow one page", lines == ["page 0", "page 0"], lines)
    lines = mv(zvtool, "slideshow", "--tiles", "11", "--period", "0", "--ticks", "2")
    check("slideshow off", lines == ["page 0", "page 0"], lines)


def main():
    zvtool = sys.argv[1]
    layouts(zvtool)
    navigation(zvtool)
    with tempfile.TemporaryDirectory() as folder:
        pictures(zvtool, folder)
    slideshow(zvtool)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
