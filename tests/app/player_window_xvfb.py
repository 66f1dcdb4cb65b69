#!/usr/bin/python3
"""A playback window on Xvfb: a recording of a session with the project's Python ZVP server (zvtool session connect,
record), opened by its file as the program opens it (zvtool viewer session FILE.zvrec); the session window shows the
player panel over the played picture, drawn as zvtool ui player draws the panel of the same state (ImageMagick
compare of the panel, thresholded) on its dark background; a click on play/pause pauses the playback, which the panel
then shows with the play image, and a second plays on, both real pointer clicks that do not reach the remote screen;
the duration text is the recording's length and the position text moves on while playing. The panel fades out when
the pointer leaves it: the pointer rests on it while it is looked at and clicked, and each click is followed by what
it did, on the panel and in the playback, or by the event it sent to the remote screen. Screenshots go to the
artefacts folder.

    player_window_xvfb.py ZVTOOL ARTEFACTS playback"""
import json
import re
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "zvp"))
import xvfb  # noqa: E402
from viewer_session_xvfb import ARTEFACTS, TIMEOUT, TOOL, Tool, capture, fail, run_x  # noqa: E402
from zvp_peer_support import Peer, nvs_script  # noqa: E402


# The recording's length: long enough that, on a slow machine, the panel's checks before the pause click are done
# while it still plays.
RECORDED = 30


def record(folder, path):
    """A recording of a few seconds of a session showing the server's picture; the seconds the session took, an upper
    bound of the recording's length."""
    script, _, _, _ = nvs_script(folder)
    began = time.monotonic()
    peer = Peer("--auth", "0", "--video", script)
    try:
        done = subprocess.run(
            [TOOL, "session", "connect", "--type", "connectionTypeZVP", "--address", "127.0.0.1", "--set",
             "zvp.port=%d" % peer.port, "--set", "zvp.protocol=zvp.protocol.tcp", "--options", "4000"],
            input=("wait framebuffer-validated 20\nrecord %s\nwait recording 20\nwait framebuffer-validated 20\n"
                   "idle 400 20\nsleep %d\nstop-record\nquit\n" % (path, RECORDED)).encode(),
            capture_output=True, timeout=TIMEOUT)
    finally:
        peer.stop()
    if done.returncode != 0 or not os.path.exists(path):
        fail("no recording: %s" % done.stderr.decode()[-2000:])
    return time.monotonic() - began


# The panel's frame in zvtool ui player's 640 x 80 scene, and the width compared: the position and duration texts at
# its right end follow the playback's clock.
PANEL = (20, 18, 600, 46)
COMPARED = 480
# Pixels of the thresholded panel that may differ from zvtool ui player's; the play and the pause images alone differ
# in 44.
SLACK = 12
# Grey above which a pixel is the panel's own drawing (its images and texts), not the picture through its background.
THRESHOLD = "75%"


def reference(folder, playing):
    """The panel of a playing or paused state as zvtool ui player draws it, cut to the panel and thresholded."""
    state = os.path.join(folder, "state.json")
    with open(state, "w") as out:
        json.dump({"isPlaying": playing, "isFinished": False, "volume": 1.0, "speedString": "1x", "position": 0.0,
                   "positionString": "00:00", "durationString": "00:00"}, out)
    scene = os.path.join(folder, "scene.png")
    done = subprocess.run([TOOL, "ui", "player", "--state", state, "--png", scene], capture_output=True, text=True,
                          timeout=TIMEOUT, env=dict(os.environ, EGL_PLATFORM="surfaceless"))
    wanted = "images %s PPMute" % ("PPPause" if playing else "PPPlay")
    if done.returncode != 0 or wanted not in done.stdout:
        fail("ui player: %s %s" % (done.stdout, done.stderr[-2000:]))
    path = os.path.join(folder, "reference-%s.png" % ("playing" if playing else "paused"))
    subprocess.run(["convert", scene, "-crop", "%dx%d+%d+%d" % (COMPARED, PANEL[3], PANEL[0], PANEL[1]), "+repage",
                    "-colorspace", "Gray", "-threshold", THRESHOLD, path], check=True, timeout=TIMEOUT)
    return path


def panel_spot(shown, offset):
    """A point at OFFSET from the top left of the panel where the renderer places it in the window."""
    x, y, w, h = shown
    return x + (w - PANEL[2]) // 2 + offset[0], y + h - 16 - PANEL[3] + offset[1]


def find_panel(display, shown, wanted, folder, what, tool):
    """Polls the bottom of the session window until the thresholded panel matches WANTED somewhere near where the
    renderer puts it (centred, 16 pixels up); its top left on the screen."""
    left, top = panel_spot(shown, (-6, -6))
    area = os.path.join(folder, "area.png")
    deadline = time.monotonic() + TIMEOUT
    differing = None
    while time.monotonic() < deadline:
        if tool.process.poll() is not None:
            fail("zvtool ended (status %s) before the panel showed %s: %s" % (tool.process.returncode, what,
                                                                              tool.log()))
        capture(display, area, "%dx%d+%d+%d" % (PANEL[2] + 12, PANEL[3] + 12, left, top))
        subprocess.run(["convert", area, "-colorspace", "Gray", "-threshold", THRESHOLD, area], check=True,
                       timeout=TIMEOUT)
        # Where it matches best, then how well: the search's own figure is not a pixel count.
        done = subprocess.run(["compare", "-metric", "RMSE", "-dissimilarity-threshold", "1", "-subimage-search", area,
                               wanted, "null:"], capture_output=True, text=True, timeout=TIMEOUT)
        found = re.search(r"@ (\d+),(\d+)", done.stderr)
        if found:
            dx, dy = int(found.group(1)), int(found.group(2))
            cut = os.path.join(folder, "cut.png")
            subprocess.run(["convert", area, "-crop", "%dx%d+%d+%d" % (COMPARED, PANEL[3], dx, dy), "+repage", cut],
                           check=True, timeout=TIMEOUT)
            done = subprocess.run(["compare", "-metric", "AE", cut, wanted, "null:"], capture_output=True, text=True,
                                  timeout=TIMEOUT)
            try:
                differing = int(float(done.stderr.split()[0]))
            except (IndexError, ValueError):
                fail("compare: %s" % done.stderr)
            if differing <= SLACK:
                return left + dx, top + dy
        time.sleep(0.2)
    keep(display, "player-%s-failed.png" % what)
    tool.log()
    fail("no panel %s in the window (%s pixels differ)" % (what, differing))


# The centre of the play/pause button from the panel's top left.
PLAY = (54, 30)
# A spot of the panel that takes no click, right of the compared part, below the strip the background is read from.
REST = (560, 30)


def widened(tool, shown):
    """A recording of a small picture plays in a window of one pixel per pixel, narrower than the panel: the window is
    moved to the screen's corner and widened, as a user would, until the X server has the size the tool told last
    (the window may correct a size to the picture's proportions). Its place and size on the screen."""
    if shown[2] >= PANEL[2] + 40:
        return shown
    centre = (shown[0] + shown[2] // 2, shown[1] + shown[3] // 2)
    window_at(tool, centre)
    # The largest of the tool's windows there is the session window, which a user widens by its frame; the view's
    # drawing surface inside it is a window of its own.
    window = max(windows_at(tool, centre))[1]
    run_x(tool.display, "xdotool", "windowmove", window, "0", "0", "windowsize", window, "1024", "622", check=True)
    tool.wait_event(lambda e: e[0] == "resized" and int(e[3]) >= PANEL[2] + 40, "a wider playback window")
    deadline = time.monotonic() + TIMEOUT
    while True:
        tool.drain()
        size = next(tuple(int(v) for v in e[3:5]) for e in reversed(tool.lines) if e[0] == "resized")
        out = run_x(tool.display, "xwininfo", "-id", window).stdout
        values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        place = tuple(int(values.get(k, "-1").strip()) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                                 "Width", "Height"))
        if place == (0, 0) + size:
            return place
        if tool.process.poll() is not None or time.monotonic() > deadline:
            fail("the playback window never took %r at the corner: %r %s" % (size, place, tool.log()))
        time.sleep(0.1)


def window_at(tool, point):
    """The tool's visible window under the screen point and the point in it; polls, as the session window is mapped
    after it tells it showed."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        found = windows_at(tool, point)
        if found:
            return min(found)[1:]
        if tool.process.poll() is not None or time.monotonic() > deadline:
            fail("no window of the tool at %r" % (point,))
        time.sleep(0.1)


def windows_at(tool, point):
    """The tool's visible windows under the screen point: area, window and the point in it."""
    found = []
    windows = run_x(tool.display, "xdotool", "search", "--onlyvisible", "--pid", str(tool.process.pid)).stdout
    for window in windows.split():
        out = run_x(tool.display, "xwininfo", "-id", window).stdout
        values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        try:
            x, y, w, h = (int(values[k].strip()) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                                                            "Height"))
        except (KeyError, ValueError):
            continue
        if x <= point[0] < x + w and y <= point[1] < y + h:
            found.append((w * h, window, point[0] - x, point[1] - y))
    return found


def rest(tool, point):
    """The pointer moved onto a screen point of the tool's window, where it stays: a panel under it stays shown."""
    window, x, y = window_at(tool, point)
    run_x(tool.display, "xdotool", "mousemove", "--window", window, str(x), str(y), check=True)
    return window, x, y


def click(tool, at, offset, shown, wanted, folder, what):
    """One real pointer click at OFFSET from the panel's top left. The pointer first rests on the spot until the
    panel shows WANTED, as a user sees it before clicking: a panel left alone fades out, and a pointer coming onto it
    brings it in again."""
    window, x, y = rest(tool, (at[0] + offset[0], at[1] + offset[1]))
    find_panel(tool.display, shown, wanted, folder, what, tool)
    run_x(tool.display, "xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1", check=True)


def pointer_events(tool):
    """How many button events the view has handed on towards the remote screen so far."""
    return sum(1 for line in list(tool.errors) if "CALLBACK:" in line and "button" in line)


def texts(tool):
    """The panel's position and duration texts, in seconds."""
    tool.send("player texts")
    event = tool.wait_event(lambda e: e[0] in ("player", "error"), "the panel's texts")
    if event[0] == "error" or not all(re.fullmatch(r"\d\d:\d\d", t) for t in event[1:3]):
        fail("the panel's texts: %r" % event)
    return [int(t[:2]) * 60 + int(t[3:]) for t in event[1:3]]


def wait_texts(tool, accept, what):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        shown = texts(tool)
        if accept(*shown):
            return shown
        time.sleep(0.2)
    fail("the panel's texts never showed %s: %r" % (what, shown))


def mean(display, folder, x, y, w, h):
    """The mean grey level, 0 to 1, of a rectangle of the screen."""
    path = os.path.join(folder, "strip.png")
    capture(display, path, "%dx%d+%d+%d" % (w, h, x, y))
    done = subprocess.run(["convert", path, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                          capture_output=True, text=True, timeout=TIMEOUT, check=True)
    return float(done.stdout)


def check_background(tool, folder, at, shown):
    """The panel's dark background: an empty strip of the panel (left of the speed buttons, above the position
    slider) is darker than the same strip of the picture once the panel has faded out, the pointer moved off it. Over
    a black picture there is nothing to tell. The pointer rests on the panel again afterwards."""
    display = tool.display
    strip = (at[0] + 200, at[1] + 3, 200, 8)
    inside = mean(display, folder, *strip)
    rest(tool, (shown[0] + shown[2] // 2, shown[1] + shown[3] // 4))
    deadline = time.monotonic() + TIMEOUT
    last, hidden = inside, None
    while time.monotonic() < deadline:
        time.sleep(0.3)
        now = mean(display, folder, *strip)
        # Faded out: changed from the shown panel, then steady.
        if abs(now - inside) > 0.01 and abs(now - last) < 0.002:
            hidden = now
            break
        last = now
    if hidden is None:
        keep(display, "player-fade-failed.png")
        fail("the panel never faded out with the pointer gone (grey %.3f)" % inside)
    if hidden > 0.05 and inside > 0.75 * hidden:
        keep(display, "player-background-failed.png")
        fail("no dark panel background: grey %.3f on the panel, %.3f without it" % (inside, hidden))
    rest(tool, panel_spot(shown, REST))


def counted(tool, word):
    """How many of the playback's "pausing" or "resuming" lines the tool has logged so far."""
    return sum(1 for line in list(tool.errors) if line.rstrip().endswith("] " + word))


def clicked(tool, word, before, sent, what):
    """Waits until the click shows in the playback (one more WORD line than BEFORE); a button event handed on
    towards the remote screen meanwhile means the click went through the panel, which is told at once."""
    deadline = time.monotonic() + TIMEOUT
    while counted(tool, word) <= before:
        if pointer_events(tool) != sent:
            keep(tool.display, "player-%s-failed.png" % what)
            fail("the click %s reached the remote screen: %s" % (what, tool.log()))
        if tool.process.poll() is not None or time.monotonic() > deadline:
            fail("the click %s did not show in the playback: %s" % (what, tool.log()))
        time.sleep(0.1)
    # The playback also pauses at the recording's end, where the button takes no click.
    if any("end of recording." in line for line in list(tool.errors)):
        fail("the recording ended before the click %s: %s" % (what, tool.log()))


def keep(display, name):
    os.makedirs(ARTEFACTS, exist_ok=True)
    capture(display, os.path.join(ARTEFACTS, name))


def main():
    for program in ("Xvfb", "xdotool", "import", "compare", "convert"):
        if shutil.which(program) is None:
            print("SKIPPED: %s is not installed" % program)
            sys.exit(77)
    folder = tempfile.mkdtemp(prefix="zv-player-window-")
    server = None
    try:
        playing, paused = reference(folder, True), reference(folder, False)
        recording = os.path.join(folder, "session.zvrec")
        took = record(folder, recording)
        server, display = xvfb.start_xvfb("1280x1024x24", TIMEOUT)
        tool = Tool(display, folder, os.path.join(folder, "data"), recording)
        event = tool.wait_event(lambda e: e[0] == "shown", "a playback window")
        shown = widened(tool, tuple(int(v) for v in event[1:5]))
        # The pointer on the panel keeps it shown while its picture and background are read.
        rest(tool, panel_spot(shown, REST))
        at = find_panel(display, shown, playing, folder, "playing", tool)
        keep(display, "player-playing.png")
        check_background(tool, folder, at, shown)
        find_panel(display, shown, playing, folder, "playing again under the pointer", tool)
        # The duration shown is the recording's length: at least the script's seconds between record and stop-record,
        # at most the whole session; the position moves on while playing.
        start, length = wait_texts(tool, lambda at, length: length > 0, "a duration")
        if not RECORDED - 1 <= length <= took + 1:
            fail("duration %d s for a recording of %d to %.1f s" % (length, RECORDED, took))
        wait_texts(tool, lambda at, _: at > start, "the position moving on")
        # play/pause, clicked with the pointer: the playback pauses, and the panel shows the play image; a second
        # click plays on. Neither reaches the remote screen.
        sent = pointer_events(tool)
        # The session pauses and resumes once while it starts: only those after a click count.
        pauses = counted(tool, "pausing")
        click(tool, at, PLAY, shown, playing, folder, "playing-under-the-pointer")
        clicked(tool, "pausing", pauses, sent, "to-pause")
        at = find_panel(display, shown, paused, folder, "paused", tool)
        keep(display, "player-paused.png")
        resumes = counted(tool, "resuming")
        click(tool, at, PLAY, shown, paused, folder, "paused-under-the-pointer")
        clicked(tool, "resuming", resumes, sent, "to-play")
        find_panel(display, shown, playing, folder, "playing again", tool)
        if pointer_events(tool) != sent:
            fail("a click on the panel reached the remote screen: %s" % tool.log())
        if any(line[0] == "error" for line in tool.lines):
            fail("the tool reported %r" % [line for line in tool.lines if line[0] == "error"])
        tool.send("quit")
        if tool.finish() != 0:
            fail("exit status: %s" % tool.log())
    finally:
        if server is not None:
            server.kill()
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
