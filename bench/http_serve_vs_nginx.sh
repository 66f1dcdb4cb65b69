#!/bin/sh
# Keep-alive requests per second of "zvtool http serve" on /bytes/1024 beside nginx serving a 1024-byte
# file in the same run (nginx is an upper bound, not a target): wrk -t2 -c16 -d10s on each, with Basic
# credentials for ours; prints both and the ratio. nginx keeps the file open (open_file_cache), as a
# server of small static files is set up, instead of opening, checking and closing it per request.
# Usage: bench/http_serve_vs_nginx.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" <<'PYTHON'
import base64, os, re, signal, socket, subprocess, sys, tempfile, time

TOOL = sys.argv[1]
WRK = ["wrk", "-t2", "-c16", "-d10s", "-H", "Connection: keep-alive"]

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]

def wait_listening(port):
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    sys.exit("nothing listens on port %d" % port)

def rate(arguments):
    out = subprocess.run(WRK + arguments, capture_output=True, text=True, timeout=120).stdout
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    if match is None or "Non-2xx" in out:
        sys.exit("wrk: " + out)
    return float(match.group(1))

directory = tempfile.mkdtemp()
os.chmod(directory, 0o755)
with open(os.path.join(directory, "1k"), "wb") as out:
    out.write(b"z" * 1024)
os.chmod(os.path.join(directory, "1k"), 0o644)
nginx_port = free_port()
config = os.path.join(directory, "nginx.conf")
with open(config, "w") as out:
    out.write("""daemon off; worker_processes 1; pid %(d)s/nginx.pid; error_log %(d)s/error.log;
events { worker_connections 256; }
http { access_log off; client_body_temp_path %(d)s/body; proxy_temp_path %(d)s/proxy;
  fastcgi_temp_path %(d)s/fastcgi; uwsgi_temp_path %(d)s/uwsgi; scgi_temp_path %(d)s/scgi;
  keepalive_requests 1000000; open_file_cache max=16 inactive=60s; open_file_cache_valid 60s;
  server { listen 127.0.0.1:%(p)d; root %(d)s; } }
""" % {"d": directory, "p": nginx_port})
nginx = subprocess.Popen(["nginx", "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ours = subprocess.Popen([TOOL, "http", "serve", "--port", "0", "--user", "bench", "--pass", "bench"],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
try:
    our_port = int(ours.stdout.readline().split()[-1])
    wait_listening(nginx_port)
    credentials = "Authorization: Basic " + base64.b64encode(b"bench:bench").decode()
    ours_rate = rate(["-H", credentials, "http://127.0.0.1:%d/bytes/1024" % our_port])
    nginx_rate = rate(["http://127.0.0.1:%d/1k" % nginx_port])
    print("zvtool http serve: %.0f requests/s" % ours_rate)
    print("nginx:             %.0f requests/s" % nginx_rate)
    print("ratio:             %.2f" % (ours_rate / nginx_rate))
finally:
    for process in (ours, nginx):
        os.kill(process.pid, signal.SIGTERM)
        process.wait(30)
PYTHON
