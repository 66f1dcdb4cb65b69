#!/usr/bin/python3
"""The viewer view's input, notices and drag and drop in a Qt window on Xvfb, over zvtool's fake session: xdotool
drives the pointer, wheel and keyboard; the events Xvfb cannot make (pen, input method, pinch, drops) are sent by
zvtool itself; what the fake session recorded is checked; the notices are found in ImageMagick screenshots by where
they differ from the remote frame.

usage: viewer_input_test.py ZVTOOL
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, HERE)
import xvfb  # noqa: E402
from viewer_window_test import TIMEOUT, Tool, window_of, write_png  # noqa: E402

WIDTH, HEIGHT = 320, 200


def frame_pixel(x, y):
    return (40 + x * 60 // WIDTH, 60 + y * 60 // HEIGHT, 90, 255)


def run(arguments, env):
    return subprocess.run(arguments, env=env, check=True, timeout=TIMEOUT, capture_output=True, text=True).stdout


def xdotool(env, *arguments):
    run(["xdotool"] + [str(a) for a in arguments], env)


def pixels(env, display, window):
    """The window's screenshot as (width, height, RGB bytes)."""
    data = subprocess.run(["import", "-display", display, "-window", window, "-depth", "8", "rgb:-"], env=env,
                          check=True, timeout=TIMEOUT, capture_output=True).stdout
    if len(data) != 3 * WIDTH * HEIGHT:
        return WIDTH, HEIGHT, bytes(3 * WIDTH * HEIGHT)
    return WIDTH, HEIGHT, data


def changed_box(shot, region=None):
    """The bounding box (x0, y0, x1, y1) of the pixels that differ from the frame, within REGION; None if none."""
    width, height, data = shot
    x0, y0, x1, y1 = region or (0, 0, width, height)
    box = None
    for y in range(y0, min(y1, height)):
        for x in range(x0, min(x1, width)):
            i = 3 * (y * width + x)
            r, g, b, _ = frame_pixel(x, y)
            if abs(data[i] - r) + abs(data[i + 1] - g) + abs(data[i + 2] - b) > 24:
                box = (x, y, x + 1, y + 1) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x + 1),
                                                               max(box[3], y + 1))
    return box


class Screen:
    def __init__(self, env, display, window, tool):
        self.env, self.display, self.window, self.tool = env, display, window, tool

    def shot(self):
        return pixels(self.env, self.display, self.window)

    def show(self, lines, done, what):
        """Sends LINES and screenshots for a second until DONE(shot) holds; a notice missed on a starved machine
        is shown again. The shot."""
        deadline = time.monotonic() + TIMEOUT
        shot = None
        while time.monotonic() < deadline:
            for line in lines:
                self.tool.send(line)
            self.tool.frames()
            started = time.monotonic()
            while time.monotonic() - started < 1.0:
                shot = self.shot()
                if done(shot):
                    return shot
        sys.exit("the screen never showed %s: changes at %s" % (what, changed_box(shot)))

    def wait(self, done, what):
        """Screenshots until DONE(shot) holds; the shot."""
        deadline = time.monotonic() + TIMEOUT
        shot = None
        while time.monotonic() < deadline:
            shot = self.shot()
            if done(shot):
                return shot
        sys.exit("the screen never showed %s: changes at %s" % (what, changed_box(shot)))


# Regions of the view: the top left (message), the centre (icons), the bottom centre (composed text).
TOP_LEFT = (0, 0, WIDTH // 3, HEIGHT // 3)
TOP_CENTRE = (WIDTH // 3, 0, 2 * WIDTH // 3, HEIGHT // 4)
CENTRE = (WIDTH // 3, HEIGHT // 3, 2 * WIDTH // 3, 2 * HEIGHT // 3)
# The composed text stands 50 points above the bottom edge.
BOTTOM = (WIDTH // 4, HEIGHT // 2 + 5, 3 * WIDTH // 4, HEIGHT)


def since(calls, mark):
    return calls[mark:]


def named(calls, name):
    return [c for c in calls if c["call"] == name]


def main():
    zvtool = sys.argv[1]
    for program in ("Xvfb", "xdotool", "import", "convert", "identify"):
        if shutil.which(program) is None:
            print("%s is not installed" % program)
            return 77
    folder = tempfile.mkdtemp(prefix="zv-viewer-input-")
    runtime = tempfile.mkdtemp(prefix="zv-viewer-input-runtime-")
    frame = os.path.join(folder, "frame.png")
    write_png(frame, WIDTH, HEIGHT, frame_pixel)
    remote = os.path.join(folder, "remote")
    os.makedirs(os.path.join(remote, "sub"))
    with open(os.path.join(remote, "a.txt"), "w") as out:
        out.write("first file\n")
    with open(os.path.join(remote, "sub", "b"), "w") as out:
        out.write("second file\n")
    with open(os.path.join(remote, "sub", "a.txt"), "w") as out:
        out.write("third file\n")
    server, display = xvfb.start_xvfb("800x600x24", TIMEOUT)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime,
               LIBGL_ALWAYS_SOFTWARE="1", XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_CACHE_HOME=os.path.join(folder, "cache"))
    env.pop("QT_SCALE_FACTOR", None)
    failures = []
    tools = []

    def check(condition, text, calls=None):
        if not condition:
            failures.append(text + ("" if calls is None else ": %s" % calls[-12:]))

    try:
        tool = Tool(zvtool, env, folder, ["--framebuffer", frame, "--autofocus", "1", "--apple-features",
                                          "--remote-root", remote])
        tools.append(tool)
        tool.expect("ready")
        window = window_of(env)
        # Away from the screen's centre, where the pointer returns after each xdotool call.
        xdotool(env, "windowmove", window, 30, 30)
        xdotool(env, "windowfocus", "--sync", window)

        # The first click into the unfocused view is forced.
        xdotool(env, "mousemove", "--window", window, 50, 40, "click", 1)
        calls = tool.wait_calls(lambda c: any(p["mask"] == 0 for p in named(c, "sendPointerEvent")
                                              if any(q["mask"] == 1 for q in named(c, "sendPointerEvent"))),
                                "the first click")
        presses = [c for c in named(calls, "sendPointerEvent") if c["mask"] == 1]
        check(presses and (presses[0]["x"], presses[0]["y"], presses[0]["force"]) == (50, 40, True),
              "first click: not forced at (50, 40)", presses)
        tool.send("focused 1")
        tool.frames()

        # Every button: its bit while pressed at the remote point, nothing left after the release.
        for button, mask, x, y in ((1, 0x01, 60, 50), (2, 0x02, 70, 55), (3, 0x04, 80, 60), (8, 0x08, 90, 65),
                                   (9, 0x10, 100, 70)):
            mark = len(tool.calls())
            xdotool(env, "mousemove", "--window", window, x, y, "click", button)
            calls = tool.wait_calls(lambda c: any(p["mask"] == 0 and (p["x"], p["y"]) == (x, y)
                                                  for p in named(since(c, mark), "sendPointerEvent")),
                                    "button %d's release" % button)
            sent = [(p["mask"], p["x"], p["y"], p["force"]) for p in named(since(calls, mark), "sendPointerEvent")]
            check((mask, x, y, False) in sent, "button %d: mask %#x not sent at (%d, %d): %s" % (button, mask, x, y,
                                                                                              sent))

        # A release outside the view still reaches the session.
        # The pointer goes back to the screen's centre, outside the window, after the first call.
        mark = len(tool.calls())
        xdotool(env, "mousemove", "--window", window, 40, 30, "mousedown", 1)
        tool.wait_calls(lambda c: any(p["mask"] == 1 for p in named(since(c, mark), "sendPointerEvent")),
                        "the press before the release outside")
        xdotool(env, "mouseup", 1)

        def masks(calls):
            return [p["mask"] for p in named(since(calls, mark), "sendPointerEvent")]
        calls = tool.wait_calls(lambda c: 1 in masks(c) and 0 in masks(c)[masks(c).index(1):], "the release outside")
        sent = masks(calls)
        check(1 in sent and 0 in sent[sent.index(1):], "release outside: no release after the press: %s" % sent)

        # The wheel: one step up is dy 10, one down -10, in wheel steps (not precise).
        for button, dy in ((4, 10), (5, -10)):
            mark = len(tool.calls())
            xdotool(env, "mousemove", "--window", window, 120, 80, "click", button)
            calls = tool.wait_calls(lambda c: named(since(c, mark), "scrollWheel"), "the wheel")
            wheel = named(since(calls, mark), "scrollWheel")[0]
            check((wheel["x"], wheel["y"], wheel["dx"], wheel["dy"], wheel["precise"]) == (120, 80, 0, dy, False),
                  "wheel button %d: %s" % (button, wheel))

        # Typed text, BackSpace as a press and release, Space and Return as keysyms.
        mark = len(tool.calls())
        xdotool(env, "type", "--delay", 20, "ab")
        calls = tool.wait_calls(lambda c: len(named(since(c, mark), "sendUnicodeString")) >= 2, "the typed text")
        check([c["text"] for c in named(since(calls, mark), "sendUnicodeString")] == ["a", "b"],
              "typing: not a then b", since(calls, mark))
        for key, wanted in (("BackSpace", [(0xFF08, True), (0xFF08, False)]), ("space", [(0x20, True), (0x20, False)]),
                            ("Return", [(0xFF0D, True), (0xFF0D, False)])):
            mark = len(tool.calls())
            xdotool(env, "key", key)
            calls = tool.wait_calls(lambda c: len(named(since(c, mark), "sendKeysym")) >= 2, key)
            keys = [(c["keysym"], c["pressed"]) for c in named(since(calls, mark), "sendKeysym")]
            check(keys == wanted, "%s: %s" % (key, keys))

        # Player mode: Space, BackSpace and Left are the player's actions; no key is pressed remotely.
        tool.send("player 1")
        for key, action in (("space", "playPauseToggle"), ("BackSpace", "restart"), ("Left", "speedDown")):
            mark = len(tool.calls())
            xdotool(env, "key", key)
            calls = tool.wait_calls(lambda c: named(since(c, mark), "performAction"), "the %s action" % key)
            check([c["name"] for c in named(since(calls, mark), "performAction")] == [action],
                  "player %s" % key, since(calls, mark))
            check(not any(c["pressed"] for c in named(since(calls, mark), "sendKeysym")),
                  "player %s: a key was pressed remotely" % key, since(calls, mark))
        tool.send("player 0")

        # The input method's commit is typed text.
        mark = len(tool.calls())
        tool.send("commit é")
        calls = tool.wait_calls(lambda c: named(since(c, mark), "sendUnicodeString"), "the committed text")
        check(named(since(calls, mark), "sendUnicodeString")[0]["text"] == "é", "commit", since(calls, mark))

        # Pinch only with the setting; rotation always.
        mark = len(tool.calls())
        for line in ("gesture begin 50 60", "gesture zoom 50 60 0.25", "gesture end 50 60",
                     "setting magnifyGestureGoesToServer 1", "gesture begin 50 60", "gesture zoom 50 60 0.25",
                     "gesture end 50 60", "gesture begin 70 20", "gesture rotate 70 20 15", "gesture end 70 20"):
            tool.send(line)
        calls = tool.wait_calls(lambda c: len(named(since(c, mark), "gestureEnded")) >= 2, "the gestures")
        got = [(c["call"], c.get("subtype"), c["x"], c["y"], c.get("value"))
               for c in since(calls, mark) if "esture" in c["call"]]
        check(got == [("gestureBegan", 30, 50, 60, None), ("magnifyGesture", None, 50, 60, 0.25),
                      ("gestureEnded", 30, 50, 60, None), ("gestureBegan", 18, 70, 20, None),
                      ("rotateGesture", None, 70, 20, 15), ("gestureEnded", 18, 70, 20, None)],
              "gestures: %s" % got)

        # A pen that entered proximity elsewhere: its proximity record goes before its first point.
        mark = len(tool.calls())
        tool.send("tablet-proximity enter")
        tool.send("tablet 80 50 0.5 30 -90")
        calls = tool.wait_calls(lambda c: named(since(c, mark), "tabletPoint"), "the pen's point")
        pen = [c for c in since(calls, mark) if c["call"].startswith("tablet")]
        check([c["call"] for c in pen][:2] == ["tabletProximity", "tabletPoint"] and pen[0]["entering"],
              "pen: the proximity record did not come first", pen)
        point = named(pen, "tabletPoint")[0]
        check((point["x"], point["y"], point["pressure"], point["tiltX"], point["tiltY"]) == (80, 50, 0.5, 0.5, -1),
              "pen point: %s" % point)

        # Drops: files fill the drop clipboard with the list, text with the items; the left button is held
        # remotely while the drag moves and released by the drop or the leave.
        mark = len(tool.calls())
        tool.send("drag-in 90 40 files /tmp/one.txt /tmp/two.txt")
        check(tool.expect("drag-in ") == "drag-in accepted", "drop: files refused")
        tool.send("drag-drop 90 40")
        calls = tool.wait_calls(lambda c: any(p["mask"] == 0 for p in named(since(c, mark), "sendPointerEvent")),
                                "the drop's release")
        got = [(c["call"], c.get("paths"), c.get("mask"), c.get("x"), c.get("y"), c.get("force"))
               for c in since(calls, mark) if c["call"] in ("clearDropClipboard", "setDropFiles", "setDropItems",
                                                           "startDrop", "sendPointerEvent")]
        check(got[:4] == [("clearDropClipboard", None, None, None, None, None),
                          ("setDropFiles", ["/tmp/one.txt", "/tmp/two.txt"], None, None, None, None),
                          ("startDrop", None, None, None, None, None),
                          ("sendPointerEvent", None, 1, 90, 40, True)]
              and ("sendPointerEvent", None, 0, 90, 40, True) in got[4:]
              and all((g[3], g[4]) == (90, 40) for g in got[3:]), "drop of files: %s" % got)
        mark = len(tool.calls())
        tool.send("drag-in 100 30 text hello there")
        tool.expect("drag-in ")
        tool.send("drag-leave")
        # The release follows the cancel: both are waited for, the release may be read a line later.
        calls = tool.wait_calls(lambda c: named(since(c, mark), "cancelDrop")
                                and since(c, mark)[-1]["call"] == "sendPointerEvent", "the cancelled drop's release")
        items = named(since(calls, mark), "setDropItems")
        check(items and "text/plain" in items[0]["types"] and "hello there" in items[0]["data"]
              and not named(since(calls, mark), "setDropFiles"), "drop of text", since(calls, mark))
        check(since(calls, mark)[-1]["call"] == "sendPointerEvent" and since(calls, mark)[-1]["mask"] == 0,
              "cancelled drop: the button was not released", since(calls, mark))

        # Drag out of remote files: the URI list is made when asked, with only the names that may be local.
        root = os.path.join(folder, "cache", "drags")
        tool.send("remote-drag file:///a.txt file:///sub/b file:///%2E%2E file:///x%2Fy file:///bad%zz "
                  "file:///ctl%0A file:///sub/a.txt")
        tool.send("drag-uris " + root)
        uris = []
        while True:
            line = tool.expect("uri")
            if line == "uris end":
                break
            uris.append(line.split(" ", 1)[1])
        calls = tool.calls()
        fetched = named(calls, "receiveFiles")
        # Two files named alike come in two copies of the session, the second under a numbered name.
        check([f["paths"] for f in fetched] == [["/a.txt", "/sub/b"], ["/sub/a.txt"]], "drag out: fetched %s" % fetched)
        check([os.path.basename(u) for u in uris] == ["a.txt", "b", "a (2).txt"]
              and all(u.startswith(root + "/") for u in uris), "drag out: URIs %s" % uris)
        if len(uris) == 3:
            check(open(uris[0]).read() == "first file\n" and open(uris[2]).read() == "third file\n",
                  "drag out: the files' contents")
        # A file missing remotely: no URI and nothing left behind.
        before = sorted(os.listdir(root))
        tool.send("remote-drag file:///missing.txt")
        tool.send("drag-uris " + root)
        check(tool.expect("uri") == "uris end", "drag out of a missing file gave a URI")
        check(sorted(os.listdir(root)) == before, "drag out of a missing file left %s" % os.listdir(root))

        # The notices.
        screen = Screen(env, display, window, tool)
        # The scene's last pointer is where no notice stands: a notice under it would stay opaque.
        xdotool(env, "mousemove", "--window", window, WIDTH - 8, HEIGHT - 8)
        screen.wait(lambda s: changed_box(s) is None, "the bare frame")
        # Clipboard notices are off by default, except the receiving error.
        shot = screen.show(["notice clipboard-sending", "notice clipboard-received", "notice clipboard-receiving-error"],
                           lambda s: changed_box(s, TOP_LEFT) is not None, "the receiving error")
        box = changed_box(shot, TOP_LEFT)
        check(box[0] <= 14 and box[1] <= 14, "receiving error: not at the top left: %s" % (box,))
        tool.frames()
        errors = tool.stderr()
        check("show ClipboardReceivingError notifier." in errors and "show ClipboardSending notifier." not in errors
              and "show ClipboardReceived notifier." not in errors, "clipboard notices shown while switched off")
        # Switched on, a mapped shortcut replaces the clipboard notice at the top centre; the next clipboard
        # notice is back at the top left.
        tool.send("setting isClipboardNotifierEnabled 1")
        shot = screen.show(["notice clipboard-sending", "notice shortcut Ctrl+C"],
                           lambda s: changed_box(s, TOP_CENTRE) is not None and changed_box(s, TOP_LEFT) is None,
                           "the shortcut at the top centre alone")
        box = changed_box(shot)
        check(abs((box[0] + box[2]) / 2 - WIDTH / 2) <= 3, "shortcut: not centred: %s" % (box,))
        screen.show(["notice clipboard-sent"], lambda s: changed_box(s, TOP_LEFT) is not None,
                    "the clipboard notice back at the top left")
        screen.wait(lambda s: changed_box(s) is None, "the notices gone")

        # View-only: the icon alone, or with the permission message; the lock icon replaces it.
        shot = screen.show(["notice observing-on"], lambda s: changed_box(s, CENTRE) is not None, "the view-only icon")
        check(changed_box(shot, TOP_LEFT) is None, "view-only with input: a message was shown")
        observing = shot
        shot = screen.show(["notice lock-on"], lambda s: changed_box(s, CENTRE) is not None and s[2] != observing[2],
                           "the lock icon")
        screen.wait(lambda s: changed_box(s) is None, "the icons gone")
        screen.show(["notice observing-off"],
                    lambda s: changed_box(s, CENTRE) is not None and changed_box(s, TOP_LEFT) is not None,
                    "the view-only icon with the permission message")
        screen.wait(lambda s: changed_box(s) is None, "the view-only notices gone")

        # The composed text stays until cleared.
        screen.show(["notice combining ´"], lambda s: changed_box(s, BOTTOM) is not None, "the composed text")
        started = time.monotonic()
        while time.monotonic() - started < 2.5:
            check(changed_box(screen.shot(), BOTTOM) is not None, "the composed text went by itself")
        tool.send("notice combining")
        screen.wait(lambda s: changed_box(s) is None, "the composed text cleared")
        tool.stop()

        # View-only operation: a click sends nothing and shows the notice.
        tool = Tool(zvtool, env, folder, ["--framebuffer", frame, "--observe"])
        tools.append(tool)
        tool.expect("ready")
        window = window_of(env)
        xdotool(env, "windowmove", window, 30, 30)
        xdotool(env, "mousemove", "--window", window, 60, 50, "click", 1)
        calls = tool.wait_calls(lambda c: named(c, "showObservingNotifiers"), "the view-only notice")
        check(not named(calls, "sendPointerEvent"), "view-only: pointer events were sent", calls)
        tool.send("drag-in 90 40 text refused")
        check(tool.expect("drag-in ") == "drag-in refused", "view-only: a drop was taken")
        tool.stop()

        # The local names of remote files.
        target = os.path.join(folder, "target")
        os.makedirs(target)
        for name in ("a.txt", "Makefile"):
            open(os.path.join(target, name), "w").close()
        names = run([zvtool, "viewer", "drop-names", target, "file:///r/a.txt", "file:///s/a.txt", "file:///Makefile",
                     "file:///.profile", "file:///d/", "file:///x/%2E%2E", "file:///.", "file:///a%2Fb",
                     "file:///c%01", "http://host/y", "file:///bad%zz", "file:///", "file://host/q%20r.tar.gz"],
                    env).splitlines()
        check(names == ["a (2).txt", "a (3).txt", "Makefile (2)", ".profile", "d", "skip", "skip", "skip", "skip",
                        "skip", "skip", "skip", "q r.tar.gz"],
              "drop names: %s" % names)
        check(sorted(os.listdir(target)) == ["Makefile", "a.txt"], "drop names created files")
    finally:
        for tool in tools:
            if tool.process.poll() is None:
                tool.process.kill()
                tool.process.wait(timeout=TIMEOUT)
        server.kill()
        server.wait(timeout=TIMEOUT)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
