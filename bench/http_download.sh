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
exec /usr/bin/python3 - "$TOOL" <<'PYTHON'
import gzip, os, shutil, socket, statistics, subprocess, sys, tempfile, time

TOOL = sys.argv[1]
SIZE = 300 * 1000 * 1000
d = tempfile.mkdtemp()
os.chmod(d, 0o755)
www = os.path.join(d, "www")
os.mkdir(www)
os.chmod(www, 0o755)
with open(os.path.join(www, "file.bin"), "wb") as out:
    block = os.urandom(1 << 20)
    for _ in range(SIZE // len(block)):
        out.write(block)
    out.write(block[:SIZE % len(block)])
with open(os.path.join(www, "file.txt"), "wb") as out:
    line = b"".join(b"line %07d of the text that nginx sends gzip'd and chunked\n" % i for i in range(20000))
    while out.tell() + len(line) <= SIZE:
        out.write(line)
    out.write(line[:SIZE - out.tell()])
with open(os.path.join(www, "file.txt"), "rb") as source, \
        gzip.open(os.path.join(www, "file.txt.gz"), "wb", compresslevel=1) as out:
    shutil.copyfileobj(source, out, 1 << 20)
open(os.path.join(www, "empty"), "wb").close()
for name in ("file.bin", "file.txt", "file.txt.gz", "empty"):
    os.chmod(os.path.join(www, name), 0o644)
with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
with open(os.path.join(d, "nginx.conf"), "w") as out:
    out.write("""daemon off;
worker_processes 1;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %(d)s/body;
    proxy_temp_path %(d)s/proxy;
    fastcgi_temp_path %(d)s/fastcgi;
    uwsgi_temp_path %(d)s/uwsgi;
    scgi_temp_path %(d)s/scgi;
    types { text/plain txt; application/octet-stream bin; }
    sendfile on;
    tcp_nopush on;
    server {
        listen 127.0.0.1:%(port)d;
        root %(d)s/www;
        location = /file.txt { gzip_static on; add_after_body /empty; addition_types *; }
    }
}
""" % {"d": d, "port": port})
nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-e", os.path.join(d, "error.log"), "-c",
                          os.path.join(d, "nginx.conf")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)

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
        for title, speeds in (("whole process", whole), ("start taken off", net)):
            reference = statistics.median(speeds["curl"])
            print(" %s:" % title)
            for label, values in speeds.items():
                median = statistics.median(values)
                print("  %-28s %8.1f MB/s  %.2fx curl" % (label, median, median / reference))
finally:
    nginx.terminate()
    nginx.wait(15)
    shutil.rmtree(d, ignore_errors=True)
PYTHON
