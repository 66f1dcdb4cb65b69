#!/usr/bin/python3
"""`zvtool ngl layout` and the widget set of `zvtool ngl widgets` on Mesa's llvmpipe without an X server.

Layouts and widget values are checked against the widgets' rules; pictures of a bar, a progress bar, a
ticked slider, an open combo list, a page tree's cross fade and a panned scroll tree with its bars against the golden PNGs beside this script, through ImageMagick's
`compare` (peak channel difference at most 2); bad lines exit 2. With ZV_UPDATE_GOLDEN=1 the pictures
are written as the new goldens instead.

usage: widget_set_tool_test.py ZVTOOL GOLDEN_DIR OUT_DIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import sanitizer_log  # noqa: E402

TIMEOUT = 120


def run(zvtool, args, script):
    # The leak checker's own crash at exit says nothing of the program.
    return sanitizer_log.run_past_checker_crash(
        lambda: subprocess.run([zvtool, "ngl", *args], input=script, capture_output=True, text=True, timeout=TIMEOUT))


def frames(start, end, step=0.05):
    """Clock lines and steps frame by frame: a jump would count as an idle pause of the frame clock."""
    lines, t = [], start
    while t <= end + 1e-9:
        lines.append("clock %.2f\nstep\n" % t)
        t += step
    return "".join(lines)


def check(condition, message):
    if not condition:
        print("FAIL:", message)
        sys.exit(1)


def expect(zvtool, args, script, expected, name):
    out = run(zvtool, args, script)
    check(out.returncode == 0, "%s: exit %d: %s" % (name, out.returncode, out.stderr))
    got = out.stdout.strip().splitlines()
    check(got == expected, "%s: got %r, expected %r" % (name, got, expected))


LAYOUTS = [
    ("overflow hides the third child",
     "queue 100 30\nmargins 10 10 0 0\nchild 30 20 0 0 0 0 1\nchild 30 20 0 0 0 0 1\nchild 30 20 0 0 0 0 1\n"
     "layout\nhides 0\nlayout\n",
     ["child 0 10 5 30 20", "child 1 40 5 30 20", "child 2 hidden", "overflowed 1",
      "child 0 10 5 30 20", "child 1 40 5 30 20", "child 2 70 5 30 20", "overflowed 1"]),
    ("the overflow item takes its width once the row overflows",
     "queue 100 30\nalignment 3\noverflowitem 25 10\nchild 40 20 0 0 0 0 1\nchild 40 20 0 0 0 0 1\n"
     "child 40 20 0 0 0 0 1\nlayout\n",
     ["child 0 0 0 40 20", "child 1 hidden", "child 2 hidden", "overflowed 1"]),
    ("expanding share counts both gaps",
     "queue 100 20\nspacing 5\nalignment 3\nchild 20 10 0 0 0 0 1\nchild 0 10 0 0 1 0 1\nchild 20 10 0 0 0 0 1\n"
     "layout\n",
     ["child 0 0 0 20 10", "child 1 25 0 50 10", "child 2 80 0 20 10", "overflowed 0"]),
    ("a child with a minimum shrinks to the room left",
     "queue 80 20\nalignment 4\nchild 30 10 0 0 0 0 1\nchild 60 10 20 0 0 0 1\nlayout\n",
     ["child 0 0 10 30 10", "child 1 30 10 50 10", "overflowed 0"]),
    ("an excluded child keeps its frame and takes no gap",
     "queue 100 20\nspacing 5\nalignment 3\nchild 20 10 0 0 0 0 1\nchild 20 10 0 0 0 0 0\nchild 20 10 0 0 0 0 1\n"
     "layout\n",
     ["child 0 0 0 20 10", "child 1 0 0 20 10", "child 2 25 0 20 10", "overflowed 0"]),
    ("a stack from the top with an expanding child",
     "stack 100 100\nalignment 1\nchild 40 30 0 0 0 0 1\nchild 40 20 0 0 0 0 1\nchild 40 0 0 0 1 1 1\nlayout\n",
     ["child 0 0 70 40 30", "child 1 0 50 40 20", "child 2 0 0 100 50", "overflowed 0"]),
    ("same as parent keeps fractions",
     "same 10.5 7.25\nchild 1 1 0 0 0 0 1\nlayout\n",
     ["child 0 0 0 10.5 7.25", "overflowed 0"]),
    ("size hints with margins and limits",
     "queue 10 10\nspacing 5\nmargins 1 2 3 4\nchild 30 10 20 0 0 0 1\nchild 40 25 0 5 1 0 1\nhint\n"
     "limits 0 0 50 0\nhint\n",
     ["hint 78 32 68 12 1 0", "hint 53 32 68 12 1 0"]),
]

WIDGETS = [
    ("discrete snapping",
     "discrete d 10 10 220 20 20 20 5\nend d 0.6\nindex d\nend d 0.625\nindex d\nindex d 9\nindex d\n",
     ["changed d 0.5000", "index 2", "changed d 0.7500", "index 3", "index 4"], 1),
    ("progress caps in single precision",
     "progressbar p 10 60 200 10 100\nprogress p 0.5\nmesh p\nreversed p 1\nprogress p 0.25\nmesh p\n",
     ["mesh 0 20 20 99 99 179 179 200", "mesh 0 20 20 139 139 179 179 200"], 2),
    # The first frame step sets the tilt at once, which limits the initial pi.
    ("rotation wrap and tilt limits",
     "rotatetree r 0 0 100 100\nangles r\nrotation r -0.5\ntilt r 1\nangles r\nrotation r 7\ntilt r -2\nangles r\n",
     ["angles 0.959915 0", "angles 0.959915 5.78319", "angles -1.39624 0.716815"], 1),
    ("view bitmap in pixels",
     "view v 10 100 10.7 5.3\nviewbitmap v\nview w 10 10 0 5\nviewbitmap w\n",
     ["viewbitmap 16 7", "viewbitmap -"], 1.5),
    ("zoom 20 gives 15, at most 30",
     "scrolltree s 0 0 400 300 1000 1000\nzoomlimits s 0.1 10\ngesture s zoom 0 1 0\ngesture s zoom 1 20 0\n"
     "scroll s\ngesture s zoom 1 100 0\nscroll s\n",
     ["scroll 500 500 15", "scroll 500 500 30"], 1),
    ("page buttons wrap around",
     "pagetree p 0 0 400 300 2000\npage p\npagenav p previous\n" + frames(0.05, 0.6) + "page p\n"
     "pagenav p next\n" + frames(0.65, 1.2) + "page p\n",
     ["page 0 of 5", "page 4 of 5", "page 0 of 5"], 1),
    ("half the finger past the edge",
     "scrolltree s 0 0 400 300 1000 1000\ngesture s pan 0 0 0\ngesture s pan 1 -400 0\nscroll s\n",
     ["scroll 850 500 1"], 1),
]

PICTURES = {
    "bar": "bar b 20 20 200 16\n",
    "progressbar": "progressbar p 20 20 200 12 100\nprogress p 0.4\n",
    "tickedslider": "ticked t 20 20 220 20 20 20 5\n",
    "combolist": "combo c 250 230 120 20 Alpha Beta Gamma\nstep\nopen c 1\nstep\n",
    # A panned scroll tree: the content point (400, 150) at the centre of its frame, clipped to it.
    # Previous on the first page: a black fade halfway in over page 1, the strip drawn above it.
    "crossfade": "pagetree p 0 0 400 300 2000\ntreesprite p a 150 100 100 100\nstep\nstep\npagenav p previous\n"
                 "clock 0.05\nstep\nclock 0.1\nstep\nclock 0.15\nstep\n",
    # Both bars faded in during a pan: knobs of 94 and 61 points at 125 and 54 along their tracks.
    "scrollbars": "scrolltree s 50 50 300 200 900 600\ntreesprite s b 400 250 100 100\nscrollbars s\nstep\n"
                  "gesture s pan 0 0 0\ngesture s pan 1 -100 -50\n" + frames(0.05, 0.2),
    "scrolltree": "scrolltree s 50 50 300 200 600 400\ntreesprite s a 0 0 100 100\ntreesprite s b 250 150 100 100\n"
                  "treesprite s c 420 180 100 100\nstep\ngesture s pan 0 0 0\ngesture s pan 1 -100 -50\n"
                  "gesture s pan 2 0 0\nstep\nstep\n",
}


def peak_difference(a, b):
    out = subprocess.run(["compare", "-metric", "PAE", a, b, "null:"], capture_output=True, text=True,
                         timeout=TIMEOUT)
    # "65535 (1)" on stderr: the peak in quantum units, then normalised; exit 1 only means "different".
    check(out.returncode in (0, 1), "compare failed: " + out.stderr)
    normalised = float(out.stderr.split("(")[1].split(")")[0])
    return normalised * 255


def main():
    zvtool, golden, artefacts = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(artefacts, exist_ok=True)
    for name, script, expected in LAYOUTS:
        expect(zvtool, ["layout"], script, expected, name)
    for name, script, expected, scale in WIDGETS:
        expect(zvtool, ["widgets", "--scale", str(scale)], script, expected, name)

    for args, script in ((["layout"], "queue 10 10\nchild 1 2\n"), (["layout"], "pile 10 10\n"),
                         (["layout"], "same 10 10\nmargins 1 2 3 4\n"),
                         (["widgets"], "gesture nobody pan 0 0 0\n"), (["widgets"], "reversed p 1\n")):
        out = run(zvtool, args, script)
        check(out.returncode == 2, "%r: exit %d, expected 2" % (script, out.returncode))

    update = os.environ.get("ZV_UPDATE_GOLDEN") == "1"
    for name, script in PICTURES.items():
        picture = os.path.join(artefacts, name + ".png")
        reference = os.path.join(golden, name + ".png")
        out = run(zvtool, ["widgets"], script + "snapshot %s\n" % picture)
        check(out.returncode == 0, "%s: %s" % (name, out.stderr))
        if update:
            os.replace(picture, reference)
            continue
        peak = peak_difference(picture, reference)
        check(peak <= 2, "%s: peak channel difference %.1f against %s" % (name, peak, reference))
    print("ok")


if __name__ == "__main__":
    main()
