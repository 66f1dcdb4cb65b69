#!/bin/sh
# Keep-alive requests per second of the local REST API ("zvtool api serve" over 1000 stored computers) on
# GET /groups and GET /group/__allServers__, beside "zvtool http serve" answering a constant body of the same
# size in the same run: what the hop to the main thread and back and the representation cost. wrk -t2 -c16
# -d10s on each; the goal is at least half the bare server's rate. The API's main thread runs a 10 ms probe
# that counts the stalls above 16 ms.
# Usage: bench/rest_api_vs_http_serve.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" <<'PYTHON'
import base64, http.client, json, os, re, shutil, signal, subprocess, sys, tempfile

TOOL = sys.argv[1]
WRK = ["wrk", "-t2", "-c16", "-d10s", "-H", "Connection: keep-alive"]
CREDENTIALS = "Authorization: Basic " + base64.b64encode(b"bench:bench").decode()


def rate(url):
    out = subprocess.run(WRK + ["-H", CREDENTIALS, url], capture_output=True, text=True, timeout=120).stdout
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    if match is None or "Non-2xx" in out:
        sys.exit("wrk: " + out)
    return float(match.group(1))


def start(arguments):
    process = subprocess.Popen([TOOL, *arguments, "--port", "0", "--user", "bench", "--pass", "bench"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return process, int(process.stdout.readline().split()[-1])


def stop(process):
    os.kill(process.pid, signal.SIGTERM)
    tail = process.stdout.read().decode()
    process.wait(30)
    return tail


data = tempfile.mkdtemp()
api = bare = None
try:
    api, port = start(["api", "serve", "--data", data, "--stall-probe"])
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Authorization": CREDENTIALS.split(": ", 1)[1], "Content-Type": "application/json",
               "Connection": "keep-alive"}
    for i in range(1000):
        body = json.dumps({"protocol": ("vnc", "rdp", "omra", "ssh")[i % 4], "name": "Computer %04d" % i,
                           "address": "10.%d.%d.%d" % (i // 65536, i // 256 % 256, i % 256), "notes": "bench"})
        connection.request("PUT", "/connection", body, headers)
        answer = connection.getresponse()
        answer.read()
        if answer.status != 200:
            sys.exit("PUT /connection: %d" % answer.status)
    sizes = {}
    for path in ("/groups", "/group/__allServers__"):
        connection.request("GET", path, headers=headers)
        sizes[path] = len(connection.getresponse().read())
    connection.close()
    bare, bare_port = start(["http", "serve"])
    for path, size in sizes.items():
        ours = rate("http://127.0.0.1:%d%s" % (port, path))
        reference = rate("http://127.0.0.1:%d/bytes/%d" % (bare_port, size))
        print("GET %-22s %6d bytes: api %8.0f requests/s, http serve %8.0f requests/s, ratio %.2f (goal 0.50)"
              % (path, size, ours, reference, ours / reference))
    print("main thread:", stop(api).strip().splitlines()[-1])
    api = None
finally:
    for process in (api, bare):
        if process is not None:
            os.kill(process.pid, signal.SIGTERM)
            process.wait(30)
    shutil.rmtree(data, ignore_errors=True)
PYTHON
