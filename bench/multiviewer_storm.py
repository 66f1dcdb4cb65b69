#!/usr/bin/python3
"""The multi-viewer's connection storm: N Python RFB peers (640 x 480) on loopback, watched by one zvtool mv run
beside N zvtool session connect runs started together. Reports the time until every item (every session) shows
its first complete screen and the resident memory per item (per session) at that moment. The window of zvtool
mv window (on the DISPLAY, or on an Xvfb of its own) takes the same peers in the same run, its time set beside
the headless run's, and beside the headless run plus the first swap of a bare Qt window drawing through OpenGL
(bench/FirstFrameBareWindow --gl, the stack's floor for a window that must draw through OpenGL). Each figure is the
median of ROUNDS runs (default 5, $ZV_BENCH_ROUNDS); the headless and the window runs take turns going first.

    multiviewer_storm.py ZVTOOL [N ...]   (default 16 64; ZVTOOL with the window commands: zvtool-full)"""
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
from xvfb import start_xvfb  # noqa: E402

PEER = os.path.join(HERE, "..", "tests", "peers", "rfb_peer.py")
TOOL = sys.argv[1]
FLOOR = os.path.join(TOOL.split("/tests/zvtool/")[0], "bench", "FirstFrameBareWindow")
COUNTS = [int(n) for n in sys.argv[2:]] or [16, 64]
ROUNDS = max(1, int(os.environ.get("ZV_BENCH_ROUNDS", "5")))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def lines_of(process, into):
    for line in process.stdout:
        into.put(line.rstrip("\n"))
    into.put(None)


def start_peers(count):
    peers, ports = [], []
    for _ in range(count):
        peer = subprocess.Popen(["/usr/bin/python3", PEER, "--width", "640", "--height", "480"],
                                stdout=subprocess.PIPE, text=True)
        peers.append(peer)
        ports.append(int(peer.stdout.readline().split()[1]))
    return peers, ports


def computer(index, port):
    return ('{"connectionType": "connectionTypeVNC", "name": "peer%d", "address": "127.0.0.1", "port": %d}'
            % (index, port))


def multiviewer(ports, display=None):
    """Headless (mv run) or, with a display, the window (mv window): both print the bridge's live calls."""
    arguments = [TOOL, "mv", "window" if display else "run"]
    for index, port in enumerate(ports):
        arguments += ["--computer", computer(index, port)]
    env, runtime = None, None
    if display:
        runtime = tempfile.mkdtemp(prefix="zv-mv-storm-")
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime,
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={runtime}/no-bus")
    started = time.monotonic()
    process = subprocess.Popen(arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, env=env)
    output = queue.Queue()
    threading.Thread(target=lines_of, args=(process, output), daemon=True).start()
    live = set()
    while len(live) < len(ports):
        line = output.get(timeout=300)
        if line is None:
            raise RuntimeError("mv %s ended early" % arguments[2])
        words = line.split()
        if len(words) == 3 and words[0] == "action" and words[2] == "1":
            live.add(words[1])
    elapsed = time.monotonic() - started
    memory = rss_kib(process.pid)
    process.stdin.write("close\n")
    process.stdin.close()
    process.wait(timeout=60)
    if runtime is not None:
        shutil.rmtree(runtime, ignore_errors=True)
    return elapsed, memory / len(ports)


def gl_window(display, picture):
    """The stack's floor of a window drawn through OpenGL: a bare Qt program's one GL widget to its first swap."""
    started = time.monotonic()
    process = subprocess.Popen([FLOOR, "--gl", picture], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb"))
    try:
        output = queue.Queue()
        threading.Thread(target=lines_of, args=(process, output), daemon=True).start()
        while True:
            line = output.get(timeout=300)
            if line is None:
                raise RuntimeError("the GL floor window ended early")
            if line.strip() == "swapped":
                return time.monotonic() - started
    finally:
        process.kill()
        process.wait()


def sessions(ports):
    started = time.monotonic()
    runs = []
    for port in ports:
        process = subprocess.Popen([TOOL, "session", "connect", "--type", "connectionTypeVNC", "--address", "127.0.0.1",
                                    "--set", f"port={port}"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        output = queue.Queue()
        threading.Thread(target=lines_of, args=(process, output), daemon=True).start()
        runs.append((process, output))
    memory = 0
    for process, output in runs:
        while True:
            line = output.get(timeout=300)
            if line is None:
                raise RuntimeError("session connect ended early")
            if line.startswith("framebuffer-validated"):
                break
    elapsed = time.monotonic() - started
    for process, _ in runs:
        memory += rss_kib(process.pid)
    for process, _ in runs:
        process.stdin.write("quit\n")
        process.stdin.close()
    for process, _ in runs:
        process.wait(timeout=60)
    return elapsed, memory / len(ports)


def main():
    server = None
    picture = None
    if os.path.exists(FLOOR):
        # A grey picture the size of the multi-viewer's window.
        picture = os.path.join(tempfile.mkdtemp(prefix="zv-mv-floor-"), "grey.ppm")
        with open(picture, "wb") as out:
            out.write(b"P6 1280 800 255\n" + b"\x80" * (1280 * 800 * 3))
    display = os.environ.get("DISPLAY")
    if not display:
        server, display = start_xvfb("1920x1200x24", 30)
    try:
        for count in COUNTS:
            peers, ports = start_peers(count)
            mv, window, one, floor = [], [], [], []
            try:
                for round_ in range(ROUNDS):
                    if round_ % 2 == 0:
                        mv.append(multiviewer(ports))
                        window.append(multiviewer(ports, display)[0])
                    else:
                        window.append(multiviewer(ports, display)[0])
                        mv.append(multiviewer(ports))
                    one.append(sessions(ports))
                    if picture is not None:
                        floor.append(gl_window(display, picture))
            finally:
                for peer in peers:
                    peer.kill()
                    peer.wait()
            mv_time = statistics.median(t for t, _ in mv)
            mv_memory = statistics.median(m for _, m in mv)
            one_time = statistics.median(t for t, _ in one)
            one_memory = statistics.median(m for _, m in one)
            window_time = statistics.median(window)
            print(f"{count} computers: mv run {mv_time:.2f} s, {mv_memory:.0f} KiB per item; "
                  f"{count} session connect {one_time:.2f} s, {one_memory:.0f} KiB per session; "
                  f"time x{mv_time / one_time:.2f} (goal <= 1.3), memory x{mv_memory / one_memory:.2f} (goal <= 1.2); "
                  f"mv window {window_time:.2f} s, x{window_time / mv_time:.2f} of mv run (goal <= 1.2)"
                  + (f", x{window_time / (mv_time + statistics.median(floor)):.2f} of mv run + a bare GL window's "
                     f"first swap ({statistics.median(floor):.2f} s)" if floor else "")
                  + f"; medians of {ROUNDS}")
    finally:
        if picture is not None:
            shutil.rmtree(os.path.dirname(picture), ignore_errors=True)
        if server is not None:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
