#!/usr/bin/python3
"""`zvtool viewer overlay` on Mesa's llvmpipe without an X server.

The dock's slide at 60 frames a second, the dimmer's drawn colour, the alert's answers and time-outs, the
toolbar's handle and visibility callbacks; the alert button's size against `zvtool ngl text-measure` of its
caption; pictures of a notice, an alert (normal and disabled faces) and the reconnect screen against golden
PNGs with ImageMagick's `compare` (peak channel difference at most 2); a bad line exits 2.
Run with ZV_UPDATE_GOLDEN=1 to write the golden pictures again.

usage: viewer_overlay_test.py ZVTOOL
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import sanitizer_log  # noqa: E402

TIMEOUT = 300
GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")


def run(zvtool, lines, *extra):
    def once():
        return subprocess.run([zvtool, "viewer", "overlay", *extra], input="\n".join(lines) + "\n",
                              capture_output=True, text=True, timeout=TIMEOUT)
    # The leak checker's own crash at exit says nothing of the program.
    return sanitizer_log.run_past_checker_crash(once)


def check(condition, message):
    if not condition:
        print("FAIL:", message)
        sys.exit(1)


class Clock:
    def __init__(self):
        self.t = 0.0

    def frames(self, seconds, step=1 / 60):
        lines = []
        for _ in range(int(round(seconds / step))):
            self.t += step
            lines += ["clock %.6f" % self.t, "step"]
        return lines


def output(zvtool, lines):
    done = run(zvtool, lines)
    check(done.returncode == 0, "exit %d: %s" % (done.returncode, done.stderr))
    return done.stdout.split("\n")[:-1]


def dock_and_dimmer(zvtool):
    clock = Clock()
    lines = ["dock d 40 40", "step", "pull d -55 0", "pull d 20 0", "pull d 26 0"]
    for _ in range(11):
        lines += clock.frames(1 / 60) + ["dock d"]
    lines += ["dimmer r 48 48 48 255 reduced", "step", "color r", "dimmer n 0 0 0 0", "step", "color n",
              "dimmer h 255 0 0 128", "step", "color h"]
    out = output(zvtool, lines)
    check(out[:3] == ["pull 1", "pull 0", "pull 1"], out[:3])
    steps = [float(line.split()[1]) for line in out[3:14]]
    for i, x in enumerate(steps[:9]):
        check(abs(x - (i + 1) * 160 / 60) < 1e-3, "frame %d at %r" % (i + 1, x))
    check(steps[9] == 26 and steps[10] == 26, "the 10th frame stops at the target: %r" % steps)
    check(out[14] == "color 0.1318 0.1318 0.1318 0.7000", out[14])
    check(out[15] == "color 0.0000 0.0000 0.0000 0.0000", out[15])
    check(out[16] == "color 0.5020 0.0000 0.0000 0.5020", out[16])


def alerts(zvtool):
    clock = Clock()
    # Time-out of 2 s: -2 once, after the 0.25 s fades and the hold.
    lines = ["alert 2 Copy Copy 3 files?", "step"] + clock.frames(2.4) + ["clock-mark"]
    lines += clock.frames(0.2) + clock.frames(1)
    out = run(zvtool, [line for line in lines if line != "clock-mark"])
    check(out.returncode == 0, out.stderr)
    check(out.stdout.split() == ["answer", "-2"], "time-out: %r" % out.stdout)
    # Answered with the button: 0, and nothing when the time-out passes.
    clock = Clock()
    lines = ["alert 2 Copy Copy 3 files?", "step"] + clock.frames(0.5) + ["answer yes", "step"] + clock.frames(3)
    lines += ["answer yes", "step"]
    check(output(zvtool, lines) == ["answer 0"], "one answer for the click")
    # Without a time-out: leaving starts no fade, the close button answers -3.
    clock = Clock()
    lines = ["alert -1 Copy Copy?", "step"] + clock.frames(0.5) + ["hover 0", "hover 2"] + clock.frames(5, 0.1)
    lines += ["hover 0", "step"] + clock.frames(0.5) + ["answer close", "step"] + clock.frames(1)
    check(output(zvtool, lines) == ["answer -3"], "closed")
    # Hovered during the hold: held opaque past the time-out; a leave that still lies inside changes nothing.
    clock = Clock()
    lines = ["alert 3 Copy Copy?", "step"] + clock.frames(0.5) + ["hover 0", "step"] + clock.frames(5, 0.1)
    lines += ["hover 2", "step"] + clock.frames(5, 0.1) + ["answer close", "step"] + clock.frames(1)
    out = output(zvtool, lines)
    check(out == ["answer -3"], "hovered: %r" % out)
    # A time-out of 0 withdraws without an answer; a disabled button ignores clicks.
    clock = Clock()
    lines = ["alert -1 - Copy?", "step"] + clock.frames(0.5) + ["answer yes", "step", "alert 0 Copy Copy?", "step"]
    lines += clock.frames(1)
    check(output(zvtool, lines) == [], "withdrawn and disabled")


def button_size(zvtool):
    for scale in (1, 2):
        measured = subprocess.run([zvtool, "ngl", "text-measure", "--font", "Helvetica", "--style", "1", "--size",
                                   str(12 * scale), "Copy"], capture_output=True, text=True, check=True,
                                  timeout=TIMEOUT).stdout.split()
        w, h = math.ceil(float(measured[0]) / scale), math.ceil(float(measured[1]) / scale)
        done = run(zvtool, ["alert -1 Copy Copy?", "step", "step", "frame button"], "--scale", str(scale))
        check(done.returncode == 0, done.stderr)
        frame = done.stdout.split()
        check(frame[0] == "frame" and float(frame[3]) == w + 10 and float(frame[4]) == h + 6,
              "scale %d: button %r, caption %r" % (scale, frame, measured))


def toolbar(zvtool):
    lines = ["toolbar 400 300", "handle-drag 20", "handle", "handle-drag 400", "handle", "toolbar 800 300", "handle",
             "toolbar-hide", "toolbar-hide", "toolbar-show", "toolbar-pin", "toolbar 800 0", "handle"]
    out = output(zvtool, lines)
    check(out == ["handle 0 0", "handle 360 1", "handle 760 1", "visibility 0", "visibility 1", "visibility 1",
                  "visibility 1", "handle 760 1"], out)
    # A frame keeps the toolbar in the area it was laid out in: the handle still stops at that area's edge.
    out = output(zvtool, ["toolbar 400 300", "step", "handle-drag 400", "handle"])
    check(out == ["handle 360 1"], out)


def pictures(zvtool, folder):
    clock = Clock()
    shots = {name: os.path.join(folder, name + ".png") for name in ("notice", "alert", "alert-disabled", "reconnect")}
    lines = ["notice 0 5 0.5 Clipboard sent to the remote computer", "step"] + clock.frames(0.1)
    lines += ["snapshot " + shots["notice"], "notice 0 0 0 -", "step"] + clock.frames(0.1)
    lines += ["alert -1 Copy Copy 3 files from the remote computer?", "step"] + clock.frames(0.5)
    lines += ["snapshot " + shots["alert"], "alert -1 - Copy 3 files?", "step"] + clock.frames(0.5)
    lines += ["snapshot " + shots["alert-disabled"], "alert 0 Copy -", "step"] + clock.frames(0.5)
    lines += ["reconnect Reconnecting", "step"] + clock.frames(0.5) + ["snapshot " + shots["reconnect"]]
    done = run(zvtool, lines)
    check(done.returncode == 0, done.stderr)
    update = os.environ.get("ZV_UPDATE_GOLDEN") == "1"
    for name, path in shots.items():
        golden = os.path.join(GOLDEN, "overlay-%s.png" % name)
        if update:
            shutil.copyfile(path, golden)
            continue
        compared = subprocess.run(["compare", "-metric", "PAE", path, golden, "null:"], capture_output=True,
                                  text=True, timeout=TIMEOUT)
        # "absolute (normalised)" on stderr; exit 2 means the pictures could not be compared.
        check(compared.returncode in (0, 1), "%s: %s" % (name, compared.stderr))
        normalised = float(compared.stderr.split("(")[1].split(")")[0])
        check(normalised * 255 <= 2 + 1e-6, "%s differs from its golden picture by %s" % (name, compared.stderr))


def main():
    zvtool = sys.argv[1]
    bad = run(zvtool, ["step", "dock"])
    check(bad.returncode == 2, "a bad line exits 2, not %d" % bad.returncode)
    dock_and_dimmer(zvtool)
    alerts(zvtool)
    button_size(zvtool)
    toolbar(zvtool)
    with tempfile.TemporaryDirectory() as folder:
        pictures(zvtool, folder)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
