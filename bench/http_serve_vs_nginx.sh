#!/bin/sh
# Keep-alive requests per second of "zvtool http serve" on /bytes/1024 beside nginx serving a 1024-byte
# file in the same run (nginx is an upper bound, not a target): wrk -t2 -c16 -d10s on each, with Basic
# credentials for ours; prints both and the ratio. nginx keeps the file open (open_file_cache), as a
# server of small static files is set up, instead of opening, checking and closing it per request.
# Usage: bench/http_serve_vs_nginx.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" "$(dirname "$0")" <<'PYTHON'
import base64, os, re, signal, subprocess, sys

TOOL = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from bench_support import Nginx

WRK = ["wrk", "-t2", "-c16", "-d10s", "-H", "Connection: keep-alive"]

def rate(arguments):
    out = subprocess.run(WRK + arguments, capture_output=True, text=True, timeout=120).stdout
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    if match is None or "Non-2xx" in out:
        sys.exit("wrk: " + out)
    return float(match.group(1))

nginx = Nginx()
nginx.add_file("1k", b"z" * 1024)
ours = None
try:
    nginx.start("    keepalive_requests 1000000;\n    open_file_cache max=16 inactive=60s;\n"
                "    open_file_cache_valid 60s;\n", worker_connections=256)
    ours = subprocess.Popen([TOOL, "http", "serve", "--port", "0", "--user", "bench", "--pass", "bench"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    our_port = int(ours.stdout.readline().split()[-1])
    credentials = "Authorization: Basic " + base64.b64encode(b"bench:bench").decode()
    ours_rate = rate(["-H", credentials, "http://127.0.0.1:%d/bytes/1024" % our_port])
    nginx_rate = rate(["http://127.0.0.1:%d/1k" % nginx.port])
    print("zvtool http serve: %.0f requests/s" % ours_rate)
    print("nginx:             %.0f requests/s" % nginx_rate)
    print("ratio:             %.2f" % (ours_rate / nginx_rate))
finally:
    if ours is not None:
        os.kill(ours.pid, signal.SIGTERM)
        ours.wait(30)
    nginx.stop()
PYTHON
