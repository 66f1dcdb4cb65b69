#!/usr/bin/python3
"""zvtool remotewindow demo on Xvfb with openbox and the trayer tray: a scripted window session at scale 2.0
whose remote windows must appear as borderless local windows where the frame conversion puts them (clamped to
the desktop, halved, rounded half away from zero), stacked as the script says (xwininfo lists the topmost
first), each showing its part of the remote desktop (ImageMagick against the desktop drawn here), a hidden
window and one outside the desktop absent, the tray icon inside the tray, a click that reaches the session at
the remote point under the pointer with the remote stacking back afterwards, and a drag released outside the
window whose release still reaches the session there, with the button mask back to 0.

usage: remotewindow_window_test.py ZVTOOL ARTEFACT_DIR
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
import xvfb  # noqa: E402

TIMEOUT = 120
SCALE = 2.0
DESKTOP = (2400, 1800)
WINDOWS = [
    {"id": 1, "title": "zvrw-editor", "frame": [201, 160, 800, 600], "colour": "#d02020", "show": 5},
    {"id": 2, "title": "zvrw-viewer", "frame": [600, 500, 900, 700], "colour": "#20a040", "show": 5},
    {"id": 3, "title": "zvrw-edge", "frame": [-100, 1200, 700, 900], "colour": "#2040d0", "show": 5},
    {"id": 4, "title": "zvrw-hidden", "frame": [50, 50, 300, 300], "colour": "#e0e020", "show": 0},
    {"id": 5, "title": "zvrw-outside", "frame": [2500, 100, 300, 300], "colour": "#a020a0", "show": 5},
]
ZORDER = [2, 1, 3, 4, 5]
TRAY = [{"id": 9, "colour": "#ff8000"}]


def round_half_away(value):
    return int(value / SCALE + (0.5 if value >= 0 else -0.5))


def expected_local(frame):
    x, y, w, h = frame
    if x < 0:
        w += x
        x = 0
    if y < 0:
        h += y
        y = 0
    w = min(w, DESKTOP[0] - x)
    h = min(h, DESKTOP[1] - y)
    if w < 1 or h < 1:
        return None
    return tuple(round_half_away(v) for v in (x, y, w, h))


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def run(command, env, timeout=30):
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout).stdout


def wait_for(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    sys.exit("timed out waiting for " + what)


class Demo:
    def __init__(self, zvtool, env, script):
        self.process = subprocess.Popen([zvtool, "remotewindow", "demo", "--windows", script, "--seconds", "600"],
                                        env=env, stdout=subprocess.PIPE, stderr=open(script + ".err", "w"), text=True)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def until(self, prefix, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                sys.exit("no line %r in time; seen %r" % (prefix, self.seen))
            if line is None:
                sys.exit("demo ended before %r; seen %r" % (prefix, self.seen))
            self.seen.append(line)
            if line.startswith(prefix):
                return line

    def stop(self):
        self.process.kill()
        self.process.wait()


def pixel(image, x, y):
    out = subprocess.run(["convert", image, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=30).stdout
    return tuple(out[:3])


def main():
    zvtool, artefacts = sys.argv[1], sys.argv[2]
    for tool in ("Xvfb", "openbox", "trayer", "xdotool", "xwininfo", "import", "convert"):
        if shutil.which(tool) is None:
            print("missing " + tool)
            return 77
    os.makedirs(artefacts, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="remotewindow-")
    server, display = xvfb.start_xvfb("1280x1024x24", TIMEOUT)
    env = dict(os.environ, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1")
    peers = []
    demo = None
    try:
        peers.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(["xprop", "-root"], env)
                 if shutil.which("xprop") else True, "openbox")
        peers.append(subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                       "--width", "120", "--heighttype", "pixel", "--height", "24"],
                                      env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: '"panel"' in run(["xwininfo", "-root", "-tree"], env), "the tray")

        script = os.path.join(folder, "windows.json")
        with open(script, "w") as out:
            json.dump({"desktop": list(DESKTOP), "scale": SCALE, "windows": WINDOWS, "zorder": ZORDER,
                       "tray": TRAY}, out)
        demo = Demo(zvtool, env, script)
        demo.until("ready")
        reported = {int(l.split()[1]): tuple(int(v) for v in l.split()[2:]) for l in demo.seen
                    if l.startswith("window ")}
        trays = [l for l in demo.seen if l.startswith("tray ")]

        failures = []
        shown = {w["id"]: expected_local(w["frame"]) for w in WINDOWS if w["show"] in (3, 5)}
        shown = {k: v for k, v in shown.items() if v is not None}
        if reported != shown:
            failures.append("local windows %r, expected %r" % (reported, shown))
        if trays != ["tray 9"]:
            failures.append("tray icons %r" % trays)

        # Where the window manager put them, borderless: the X geometry is the conversion's.
        tree = run(["xwininfo", "-root", "-tree"], env)
        for w in WINDOWS:
            ids = run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % w["title"]], env).split()
            if w["id"] not in shown:
                if ids:
                    failures.append("%s is shown" % w["title"])
                continue
            if len(ids) != 1:
                failures.append("%s: windows %r" % (w["title"], ids))
                continue
            info = run(["xwininfo", "-id", ids[0]], env)
            values = {k.strip(): v.strip() for k, _, v in (l.partition(":") for l in info.splitlines()) if v}
            got = (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                   int(values["Width"]), int(values["Height"]))
            if got != shown[w["id"]]:
                failures.append("%s at %r, expected %r" % (w["title"], got, shown[w["id"]]))

        # The stacking: xwininfo lists the topmost first.
        order = []
        for line in tree.splitlines():
            for w in WINDOWS:
                if '"%s"' % w["title"] in line and w["id"] in shown and w["id"] not in order:
                    order.append(w["id"])
        wanted_order = [i for i in ZORDER if i in shown]
        if order != wanted_order:
            failures.append("stacking %r, expected %r" % (order, wanted_order))
        # The tray holds the icon: a window of ours inside trayer's panel.
        def icon_in_tray():
            lines = run(["xwininfo", "-root", "-tree"], env).splitlines()
            panel = next((i for i, l in enumerate(lines) if '"panel"' in l), None)
            return panel is not None and any("\"zvtool\"" in l for l in lines[panel + 1:panel + 8])
        deadline = time.monotonic() + 30
        while not icon_in_tray() and time.monotonic() < deadline:
            time.sleep(0.1)
        if not icon_in_tray():
            failures.append("no icon in the tray")

        # The pixels: every shown window shows its part of the remote desktop, the upper windows over the lower.
        # The windows paint after they are ready and mapped, later on a loaded machine: the screen is taken again
        # until it is right, for a bounded time.
        shot = os.path.join(artefacts, "screen.png")
        def remote_colour(rx, ry):
            for wid in ZORDER:
                w = next(x for x in WINDOWS if x["id"] == wid)
                x, y, ww, hh = w["frame"]
                if x <= rx < x + ww and y <= ry < y + hh:
                    return colour(w["colour"])
            return (0, 0, 0)
        wanted = []
        for wid, (lx, ly, lw, lh) in shown.items():
            for fx in (0.2, 0.5, 0.8):
                for fy in (0.2, 0.5, 0.8):
                    px, py = lx + int(lw * fx), ly + int(lh * fy)
                    # The topmost local window at this point, as the remote stacking says.
                    top = next(i for i in wanted_order if shown[i][0] <= px < shown[i][0] + shown[i][2]
                               and shown[i][1] <= py < shown[i][1] + shown[i][3])
                    if top != wid:
                        continue
                    wx, wy = px - shown[top][0], py - shown[top][1]
                    frame = next(x for x in WINDOWS if x["id"] == top)["frame"]
                    wanted.append((wid, px, py, remote_colour(max(frame[0], 0) + int(wx * SCALE),
                                                              max(frame[1], 0) + int(wy * SCALE))))
        probes = len(wanted)
        deadline = time.monotonic() + 30
        while True:
            wait_for(lambda: run(["import", "-window", "root", shot], env) is not None and os.path.exists(shot),
                     "shot")
            wrong = []
            for wid, px, py, want in wanted:
                got = pixel(shot, px, py)
                if any(abs(a - b) > 8 for a, b in zip(got, want)):
                    wrong.append("pixel (%d, %d) of window %d is %r, expected %r" % (px, py, wid, got, want))
            if not wrong or time.monotonic() > deadline:
                failures.extend(wrong)
                break
            time.sleep(0.2)
        if probes < 10:
            failures.append("only %d pixels probed" % probes)

        # A click into the lower window's visible part: pressed then released at the remote point.
        lx, ly, lw, lh = shown[1]
        target = run(["xdotool", "search", "--onlyvisible", "--name", "^zvrw-editor$"], env).split()[0]
        cx, cy = 20, 20
        run(["xdotool", "mousemove", "--window", target, str(cx), str(cy), "click", "1"], env)
        press = demo.until("pointer 1 ")
        release = demo.until("pointer 0 ")
        want = "%d %d" % (int((lx + cx) * SCALE), int((ly + cy) * SCALE))
        if press.split()[2:] != want.split() or release.split()[2:] != want.split():
            failures.append("click: %r %r, expected at %s" % (press, release, want))

        # The remote stacking comes back after the local click raised the lower window.
        def stacking():
            order = []
            for line in run(["xwininfo", "-root", "-tree"], env).splitlines():
                for w in WINDOWS:
                    if '"%s"' % w["title"] in line and w["id"] in shown and w["id"] not in order:
                        order.append(w["id"])
            return order
        deadline = time.monotonic() + 30
        while stacking() != wanted_order and time.monotonic() < deadline:
            time.sleep(0.1)
        if stacking() != wanted_order:
            failures.append("stacking after the click %r, expected %r" % (stacking(), wanted_order))

        # A drag that leaves the window: the release still reaches it, outside, and the mask goes back to 0.
        run(["xdotool", "mousemove", "--window", target, str(cx), str(cy), "mousedown", "1"], env)
        demo.until("pointer 1 ")
        outside = (1100, 950)
        run(["xdotool", "mousemove", str(outside[0]), str(outside[1]), "mouseup", "1"], env)
        release = demo.until("pointer 0 ")
        want = [str(int(v * SCALE)) for v in outside]
        if release.split()[2:] != want:
            failures.append("release after the drag %r, expected at %s" % (release, " ".join(want)))

        for failure in failures:
            print("FAIL: " + failure)
        return 1 if failures else 0
    finally:
        if demo is not None:
            demo.stop()
        for peer in reversed(peers):
            peer.kill()
            peer.wait()
        server.kill()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
