#!/usr/bin/python3
"""The open and save panels on a real X server, driven as a user would, and the main-loop check there.

Starts Xvfb on a free display, runs `zvtool ui loop-check`, runs `zvtool ui open-panel` and `zvtool ui save-panel`, types into the panel with
xdotool, presses Enter or Escape, and checks what zvtool printed and its exit status. A screenshot of each open
panel is kept in the folder given as the second argument.

usage: panel_end_to_end.py ZVTOOL ARTEFACT_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import xvfb  # noqa: E402

# Bounds a hang only: a sanitizer-built Qt start takes tens of seconds on a loaded machine.
TIMEOUT = 120


def xdotool(display, *words):
    return subprocess.run(["xdotool", *words], env=dict(os.environ, DISPLAY=display), check=True,
                          capture_output=True, text=True, timeout=TIMEOUT).stdout


def find_window(display, title, tool):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if tool.poll() is not None:
            sys.exit("zvtool ended before its panel showed: %r" % (tool.communicate(),))
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                               env=dict(os.environ, DISPLAY=display), capture_output=True, text=True, timeout=TIMEOUT)
        if found.returncode == 0 and found.stdout.split():
            return found.stdout.split()[0]
        # Polls the X server for the window: xdotool has no bounded wait of its own.
        time.sleep(0.1)
    sys.exit("the panel %r never showed" % title)


def run_panel(zvtool, display, words, title, keys, screenshot=None):
    """Runs a panel, types the keys into it and returns (exit status, printed lines)."""
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    tool = subprocess.Popen([zvtool, "ui", *words], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    errors = []
    ready = threading.Event()

    def read_errors():
        for line in tool.stderr:
            errors.append(line)
            if line.strip() == "panel ready":
                ready.set()

    reader = threading.Thread(target=read_errors, daemon=True)
    reader.start()
    try:
        window = find_window(display, title, tool)
        xdotool(display, "windowfocus", "--sync", window)
        # Keys sent before the panel holds the keyboard focus are dropped: it says when it does.
        if not ready.wait(TIMEOUT):
            sys.exit("the panel %r never took the keyboard focus: %s" % (title, "".join(errors)))
        for kind, value in keys:
            if kind == "type":
                xdotool(display, "type", "--delay", "20", value)
            else:
                if kind == "key" and screenshot:
                    subprocess.run(["import", "-display", display, "-window", "root", screenshot],
                                   timeout=TIMEOUT, check=False)
                xdotool(display, "key", value)
        # The paths are a few lines: they wait in the pipe until the tool has ended.
        tool.wait(TIMEOUT)
        out = tool.stdout.read()
        reader.join(TIMEOUT)
    finally:
        if tool.poll() is None:
            tool.kill()
            tool.wait()
    err = "".join(line for line in errors if line.strip() != "panel ready")
    return tool.returncode, out.splitlines(), err


def main():
    zvtool, artefacts = sys.argv[1], sys.argv[2]
    for program in ("Xvfb", "xdotool"):
        if shutil.which(program) is None:
            print("%s is not installed" % program)
            return 77
    os.makedirs(artefacts, exist_ok=True)
    server, display = xvfb.start_xvfb("1024x768x24", TIMEOUT)
    folder = tempfile.mkdtemp(prefix="zv-panel-e2e-")
    # Qt wants a private runtime folder; a throwaway one keeps its warning out of the output.
    runtime = tempfile.mkdtemp(prefix="zv-panel-runtime-")
    os.environ["XDG_RUNTIME_DIR"] = runtime
    failures = []

    def check(what, got, expected):
        if got != expected:
            failures.append("%s: got %r, expected %r" % (what, got, expected))

    try:
        picture = os.path.join(folder, "picture.png")
        with open(picture, "wb") as file:
            file.write(b"\x89PNG\r\n\x1a\n")
        with open(os.path.join(folder, "notes.txt"), "w") as file:
            file.write("notes\n")

        check_run = subprocess.run([zvtool, "ui", "loop-check"], capture_output=True, text=True, timeout=TIMEOUT * 2,
                                   env=dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb"))
        check("loop check on X status (%s%s)" % (check_run.stdout, check_run.stderr), check_run.returncode, 0)

        status, lines, err = run_panel(zvtool, display, ["open-panel", "--types", "png", "--dir", folder],
                                       "zvtool open panel", [("type", picture), ("key", "Return")],
                                       os.path.join(artefacts, "open-panel.png"))
        check("open panel status (%s)" % err.strip(), status, 0)
        check("open panel paths", lines, [picture])

        # A file of another type is refused: the panel stays open until it is cancelled.
        status, lines, err = run_panel(zvtool, display, ["open-panel", "--types", "png", "--dir", folder],
                                       "zvtool open panel",
                                       [("type", os.path.join(folder, "notes.txt")), ("key", "Return"),
                                        ("key", "Escape")])
        check("refused type then cancel status (%s)" % err.strip(), status, 3)
        check("refused type then cancel paths", lines, [])

        status, lines, err = run_panel(zvtool, display,
                                       ["save-panel", "--types", "png", "--dir", folder, "--name", "draft"],
                                       "zvtool save panel", [("key", "ctrl+a"), ("type", "saved"),
                                                             ("key", "Return")],
                                       os.path.join(artefacts, "save-panel.png"))
        check("save panel status (%s)" % err.strip(), status, 0)
        check("save panel path", lines, [os.path.join(folder, "saved.png")])
    finally:
        server.kill()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
