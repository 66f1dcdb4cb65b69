#!/usr/bin/python3
"""The engine's OpenGL view in a window on Xvfb: its screenshot equals the headless picture of the same scene,
and a click reaches the sprite under it.

Starts Xvfb on a free display, runs `zvtool ngl window` with a scene, waits for "ready", takes the window with
ImageMagick's `import` and the view's own capture, compares both with `zvtool ngl render` of the same scene (ImageMagick `compare`, exact),
clicks one sprite and then the background with xdotool and checks what zvtool printed.

usage: gl_window_test.py ZVTOOL ARTEFACT_DIR
"""
import os
import queue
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
WIDTH, HEIGHT = 96, 64


def write_png(path, width, height, pixel):
    import struct
    import zlib
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def lines_of(stream, into):
    for line in stream:
        into.put(line.rstrip("\n"))
    into.put(None)


def expect_line(lines, wanted, tool):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
        except queue.Empty:
            break
        if line is None:
            sys.exit("zvtool ended before %r: status %r" % (wanted, tool.poll()))
        if line == wanted:
            return
        print("zvtool said %r while waiting for %r" % (line, wanted))
    sys.exit("zvtool never said %r" % wanted)


def main():
    zvtool, artefacts = sys.argv[1], sys.argv[2]
    for program in ("Xvfb", "xdotool", "import", "compare"):
        if shutil.which(program) is None:
            print("%s is not installed" % program)
            return 77
    os.makedirs(artefacts, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="zv-gl-window-")
    runtime = tempfile.mkdtemp(prefix="zv-gl-window-runtime-")
    os.environ["XDG_RUNTIME_DIR"] = runtime
    os.environ["LIBGL_ALWAYS_SOFTWARE"] = "1"
    image = os.path.join(folder, "tile.png")
    write_png(image, 4, 2, lambda x, y: (60 * x, 120 * y, 200, 255))
    scene = "clear 30 40 50 255\nsprite left - 8 8 32 16 %s\nsprite right - 56 24 32 32 %s\n" % (image, image)

    headless = os.path.join(artefacts, "headless.png")
    run = subprocess.run([zvtool, "ngl", "render", str(WIDTH), str(HEIGHT), headless], input=scene,
                         capture_output=True, text=True, timeout=TIMEOUT)
    if run.returncode != 0:
        sys.exit("ngl render failed: %s" % run.stderr)

    server, display = xvfb.start_xvfb("320x240x24", TIMEOUT)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    captured = os.path.join(artefacts, "captured.png")
    tool = subprocess.Popen([zvtool, "ngl", "window", str(WIDTH), str(HEIGHT), "--capture", captured], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    errors = queue.Queue()
    failures = []
    try:
        tool.stdin.write(scene)
        tool.stdin.close()
        threading.Thread(target=lines_of, args=(tool.stdout, lines), daemon=True).start()
        threading.Thread(target=lines_of, args=(tool.stderr, errors), daemon=True).start()
        expect_line(lines, "ready", tool)
        expect_line(lines, "captured", tool)
        compared = subprocess.run(["compare", "-metric", "AE", captured, headless, os.path.join(folder, "d.png")],
                                  capture_output=True, text=True, timeout=TIMEOUT)
        if compared.stderr.strip() != "0":
            failures.append("the view's capture differs from the headless picture in %s pixels"
                            % compared.stderr.strip())
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "zvtool ngl window"], env=env,
                                capture_output=True, text=True, timeout=TIMEOUT).stdout.split()
        if not window:
            sys.exit("no window titled 'zvtool ngl window'")
        window = window[0]
        shot = os.path.join(artefacts, "window.png")
        subprocess.run(["import", "-display", display, "-window", window, shot], env=env, check=True,
                       timeout=TIMEOUT)
        # The window's picture: the headless one, pixel for pixel (alpha aside: X keeps none).
        compared = subprocess.run(["compare", "-metric", "AE", "-channel", "RGB", shot, headless,
                                   os.path.join(artefacts, "difference.png")], capture_output=True, text=True,
                                  timeout=TIMEOUT)
        if compared.stderr.strip() != "0":
            failures.append("the window differs from the headless picture in %s pixels" % compared.stderr.strip())
        # Points from the lower left: "right" covers x 56-88 and y 24-56, i.e. window rows 8-40.
        subprocess.run(["xdotool", "mousemove", "--window", window, "70", "20", "click", "1"], env=env, check=True,
                       timeout=TIMEOUT)
        expect_line(lines, "clicked right", tool)
        subprocess.run(["xdotool", "mousemove", "--window", window, "20", "50", "click", "1"], env=env, check=True,
                       timeout=TIMEOUT)
        expect_line(lines, "clicked left", tool)
    finally:
        tool.kill()
        tool.wait(timeout=TIMEOUT)
        server.kill()
        server.wait(timeout=TIMEOUT)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
