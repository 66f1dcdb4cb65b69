#!/bin/sh
# A 100 MB file from "openssl s_server -WWW" on loopback, fetched by "zvtool tls get" and by
# "openssl s_client -quiet" in one run; prints the MB/s of each and their ratio (goal: at least 0.9).
# Usage: bench/tls_vs_s_client.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" <<'PYTHON'
import os, re, shutil, subprocess, sys, tempfile, time

TOOL = sys.argv[1]
SIZE = 100 * 1000 * 1000
directory = tempfile.mkdtemp()
try:
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", "key.pem", "-out", "cert.pem", "-subj", "/CN=localhost", "-days", "2"],
                   cwd=directory, check=True, capture_output=True)
    with open(os.path.join(directory, "file.bin"), "wb") as out:
        block = os.urandom(1 << 20)
        for _ in range(SIZE // len(block)):
            out.write(block)
        out.write(block[:SIZE % len(block)])
    server = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", "cert.pem", "-key", "key.pem",
                               "-WWW", "-naccept", "100"], cwd=directory, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    port = None
    while port is None:
        line = server.stdout.readline().decode()
        if not line:
            sys.exit("s_server did not start")
        match = re.match(r"ACCEPT .*:(\d+)", line)
        port = int(match.group(1)) if match else None
    request = b"GET /file.bin HTTP/1.0\r\n\r\n"

    def timed(command, stdin=None):
        start = time.monotonic()
        done = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        elapsed = time.monotonic() - start
        if len(done.stdout) < SIZE:
            sys.exit("%s fetched %d bytes" % (command[0], len(done.stdout)))
        return SIZE / elapsed / 1e6

    results = {"zvtool": [], "s_client": []}
    for _ in range(3):
        results["zvtool"].append(timed([TOOL, "tls", "get", "https://localhost:%d/file.bin" % port, "--flags", "10"]))
        results["s_client"].append(timed(["openssl", "s_client", "-quiet", "-connect", "127.0.0.1:%d" % port,
                                          "-servername", "localhost"], stdin=request))
    server.kill()
    server.wait()
    ours, theirs = max(results["zvtool"]), max(results["s_client"])
    print("zvtool tls get:      %8.1f MB/s" % ours)
    print("openssl s_client:    %8.1f MB/s" % theirs)
    print("ratio:               %8.2f (goal at least 0.90)" % (ours / theirs))
finally:
    shutil.rmtree(directory, ignore_errors=True)
PYTHON
