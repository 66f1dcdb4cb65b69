#!/bin/sh
# The cloud pane's load: a local page (Python's http.server on 127.0.0.1) from the request to the web face in the
# pane ("ZVTOOL-FULL ui cloudpane URL --timing"), beside a bare QWebEngineView reaching loadFinished on the same
# page, both in a window shown beforehand on one Xvfb. The pane makes its web view on its first page, so the floor
# counts from the view's construction too (its load() alone is also given), once shown while it loads and once
# loading out of sight (shown at loadFinished, its drawing set-up then uncounted); the faster is the floor. Both
# tools load the engine before the clock starts. One untimed run of each first, then runs alternate; medians of
# $ZV_BENCH_RUNS (10) and what the pane adds (goal: under 50 ms).
# Usage: bench/cloud_pane_load.sh [ZVTOOL-FULL] [FLOOR-PROGRAM] (a release build).
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool-full}
FLOOR=${2:-build/bench/bench/CloudPaneBareView}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$TOOL" "$FLOOR" "$ROOT" <<'PYTHON'
import http.server, os, re, shutil, statistics, subprocess, sys, tempfile, threading

TOOL, FLOOR, ROOT = sys.argv[1], sys.argv[2], sys.argv[3]
RUNS = int(os.environ.get("ZV_BENCH_RUNS", "10"))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
import xvfb  # noqa: E402

PAGE = ("<html><head><title>start</title><style>body{font-family:sans-serif}</style></head><body>"
        + "".join("<p>Row %d of the account's start page.</p>" % i for i in range(200)) + "</body></html>").encode()


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *arguments):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/start.html" % server.server_address[1]
    x, display = xvfb.start_xvfb("1280x1024x24", 30)
    home = tempfile.mkdtemp(prefix="zv-bench-cloudpane-")
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home, XDG_RUNTIME_DIR=home,
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu")
    pane, bare, built, hidden = [], [], [], []
    try:
        for run in range(RUNS + 1):
            done = subprocess.run([TOOL, "ui", "cloudpane", url, "--timing", "--until", "face web", "--timeout", "30"],
                                  env=env, capture_output=True, text=True, timeout=90)
            lines = done.stdout.splitlines()
            at = [float(re.match(r"at ([0-9.]+) ms", lines[i - 1]).group(1))
                  for i, line in enumerate(lines) if line == "face web" and i > 0]
            if not at:
                sys.exit("the pane showed no page: %r %s" % (lines, done.stderr[-1000:]))
            floors = []
            for extra in ([], ["--hidden"]):
                done = subprocess.run([FLOOR, url] + extra, env=env, capture_output=True, text=True, timeout=90)
                found = re.search(r"loaded ok ([0-9.]+) ms, ([0-9.]+) ms", done.stdout)
                if not found:
                    sys.exit("the bare view loaded nothing: %r" % done.stdout)
                floors.append(found)
            # The first run of each brings the libraries and the fonts into the page cache.
            if run > 0:
                pane.append(at[0])
                bare.append(float(floors[0].group(1)))
                built.append(float(floors[0].group(2)))
                hidden.append(float(floors[1].group(2)))
    finally:
        x.terminate()
        x.wait()
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    p, b, c, h = (statistics.median(pane), statistics.median(bare), statistics.median(built),
                  statistics.median(hidden))
    print("cloud pane, request to web face: median %.1f ms (%s)" % (p, ", ".join("%.0f" % v for v in pane)))
    print("bare QWebEngineView, construction to loadFinished: median %.1f ms (%s)"
          % (c, ", ".join("%.0f" % v for v in built)))
    print("the same from load(): median %.1f ms (%s)" % (b, ", ".join("%.0f" % v for v in bare)))
    print("the same loading out of sight: median %.1f ms (%s)" % (h, ", ".join("%.0f" % v for v in hidden)))
    print("the pane adds %.1f ms to the faster floor (goal: under 50 ms)" % (p - min(c, h)))


main()
PYTHON
