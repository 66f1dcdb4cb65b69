#!/bin/sh
# nginx on loopback serves 300 MB, once as it is and once gzip'd and chunked; "zvtool http fetch",
# "zvtool http get --via own" (the own sockets), "zvtool http get --via system" (libcurl) and
# "curl -s -o /dev/null" (--compressed for the gzip run) alternate, five runs each, bodies to /dev/null;
# prints the median MB/s of each and its ratio to curl (goal: at least 0.9), once for the whole process
# and once with each tool's own no-op start ("zvtool version", "curl -V", timed in the same loop) taken
# off: a process start is no part of a download. nginx runs as a file server is set up: sendfile for the
# plain file, and the gzip'd text compressed beforehand (gzip_static; an empty add_after_body keeps it
# chunked): compressing on the fly held every client to nginx's pace. With the server out of the way a
# download is short, so the file is 300 MB: a process start stays small beside it.
# Usage: bench/http_download.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" "$(dirname "$0")" <<'PYTHON'
import gzip, os, shutil, subprocess, sys, time

TOOL = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from bench_support import Nginx, print_against_curl

SIZE = 300 * 1000 * 1000
nginx = Nginx()
try:
    with open(nginx.add_file("file.bin"), "wb") as out:
        block = os.urandom(1 << 20)
        for _ in range(SIZE // len(block)):
            out.write(block)
        out.write(block[:SIZE % len(block)])
    with open(nginx.add_file("file.txt"), "wb") as out:
        line = b"".join(b"line %07d of the text that nginx sends gzip'd and chunked\n" % i for i in range(20000))
        while out.tell() + len(line) <= SIZE:
            out.write(line)
        out.write(line[:SIZE - out.tell()])
    with open(nginx.add_file("file.txt"), "rb") as source, \
            gzip.open(nginx.add_file("file.txt.gz"), "wb", compresslevel=1) as out:
        shutil.copyfileobj(source, out, 1 << 20)
    nginx.add_file("empty", b"")
    nginx.start("""    types { text/plain txt; application/octet-stream bin; }
    sendfile on;
    tcp_nopush on;
""", "        location = /file.txt { gzip_static on; add_after_body /empty; addition_types *; }\n")
    port = nginx.port

    def timed(command):
        start = time.monotonic()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.monotonic() - start
        if done.returncode != 0:
            sys.exit("%s failed" % " ".join(command))
        return elapsed

    for name, compressed in (("file.bin", False), ("file.txt", True)):
        url = "http://127.0.0.1:%d/%s" % (port, name)
        clients = {
            "zvtool http fetch": [TOOL, "http", "fetch", url],
            "zvtool http get --via own": [TOOL, "http", "get", "--via", "own", url],
            "zvtool http get --via system": [TOOL, "http", "get", "--via", "system", url],
            "curl": ["curl", "-s", "-o", "/dev/null"] + (["--compressed"] if compressed else []) + [url],
        }
        starts = {label: [TOOL, "version"] for label in clients}
        starts["curl"] = ["curl", "-V"]
        whole = {label: [] for label in clients}
        net = {label: [] for label in clients}
        for _ in range(5):
            for label, command in clients.items():
                elapsed = timed(command)
                start = timed(starts[label])
                whole[label].append(SIZE / elapsed / 1e6)
                net[label].append(SIZE / max(elapsed - start, 1e-6) / 1e6)
        print("%s (%s):" % (name, "gzip+chunked" if compressed else "plain"))
        print_against_curl((("whole process", whole), ("start taken off", net)))
finally:
    nginx.stop()
PYTHON
