#!/bin/sh
# A 300 MB file from nginx over https on loopback (a test CA and server certificate made here, nginx with
# a throwaway config, stopped by PID), fetched by "zvtool tls get", "zvtool http get --via own" and
# "curl" (each verifying the server against the test CA, bodies to /dev/null) in ROUNDS alternating
# rounds (default 5, or $ZV_BENCH_ROUNDS); prints the median MB/s of each and its ratio to curl (goal:
# at least 0.9x), once for the whole process and once with each tool's own no-op start ("zvtool
# version", "curl -V", timed in the same loop) taken off. Also prints the protocol and cipher nginx
# saw from each client, and the CPU time of the client and of nginx's worker per second of each fetch:
# on a quiet machine a client near 100 % and a worker well below it mean the server kept ahead. openssl
# s_server is only a functional peer of the tests: it writes so slowly that every client runs at its
# pace.
# Usage: bench/tls_vs_s_client.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" "$(dirname "$0")" <<'PYTHON'
import os, resource, statistics, subprocess, sys, time

TOOL = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from bench_support import Nginx, print_against_curl

SIZE = 300 * 1000 * 1000
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "5"))
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


nginx = Nginx()
directory = nginx.directory
try:
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=directory, check=True, capture_output=True)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Zevolan Bench CA", "-days", "2",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(directory, "server.ext"), "w") as out:
        out.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
            "-extfile", "server.ext", "-out", "server.pem")
    with open(nginx.add_file("file.bin"), "wb") as out:
        block = os.urandom(1 << 20)
        for _ in range(SIZE // len(block)):
            out.write(block)
        out.write(block[:SIZE % len(block)])
    # Large file reads: the worker spends its time encrypting, not in read(2).
    nginx.start("""    types { application/octet-stream bin; }
    output_buffers 2 1m;
    log_format bench '$ssl_protocol $ssl_cipher $body_bytes_sent';
""", """        access_log %(d)s/access.log bench;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_certificate %(d)s/server.pem;
        ssl_certificate_key %(d)s/server.key;
""" % {"d": directory})
    port = nginx.port
    worker = nginx.worker()

    url = "https://localhost:%d/file.bin" % port
    trusting = dict(os.environ, SSL_CERT_FILE=os.path.join(directory, "ca.pem"),
                    SSL_CERT_DIR=os.path.join(directory, "no-such-dir"))
    clients = {
        "zvtool tls get": [TOOL, "tls", "get", url],
        "zvtool http get --via own": [TOOL, "http", "get", "--via", "own", url],
        "curl": ["curl", "-s", "--cacert", os.path.join(directory, "ca.pem"), "-o", "-", url],
    }
    starts = {label: [TOOL, "version"] for label in clients}
    starts["curl"] = ["curl", "-V"]

    # Once each, counting what arrives (tls get prints the header too) and noting the cipher nginx saw.
    ciphers = {}
    for label, command in clients.items():
        process = subprocess.Popen(command, env=trusting, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        count = 0
        while chunk := process.stdout.read(1 << 20):
            count += len(chunk)
        if process.wait() != 0 or count < SIZE:
            sys.exit("%s: exit %d, %d bytes" % (label, process.returncode, count))
        with open(os.path.join(directory, "access.log")) as log:
            ciphers[label] = " ".join(log.read().splitlines()[-1].split()[:2])

    def timed(command):
        start = time.monotonic()
        done = subprocess.run(command, env=trusting, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.monotonic() - start
        if done.returncode != 0:
            sys.exit("%s failed" % " ".join(command))
        return elapsed

    whole = {label: [] for label in clients}
    net = {label: [] for label in clients}
    busy = {label: [] for label in clients}
    client_busy = {label: [] for label in clients}
    labels = list(clients)
    for round in range(ROUNDS):
        for label in labels[round % len(labels):] + labels[:round % len(labels)]:
            before = cpu_seconds(worker)
            children = resource.getrusage(resource.RUSAGE_CHILDREN)
            elapsed = timed(clients[label])
            busy[label].append((cpu_seconds(worker) - before) / elapsed)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            client_busy[label].append((after.ru_utime + after.ru_stime - children.ru_utime - children.ru_stime)
                                      / elapsed)
            start = timed(starts[label])
            whole[label].append(SIZE / elapsed / 1e6)
            net[label].append(SIZE / max(elapsed - start, 1e-6) / 1e6)

    print("300 MB over https from nginx, median of %d alternating rounds:" % ROUNDS)
    print_against_curl((("whole process", whole), ("start taken off", net)), " (goal at least 0.9x)")
    print(" CPU per second of fetch (median), client and nginx's worker, and what they negotiated:")
    for label in clients:
        print("  %-28s %4.0f %%  %4.0f %%  %s" % (label, statistics.median(client_busy[label]) * 100,
                                                statistics.median(busy[label]) * 100, ciphers[label]))
finally:
    nginx.stop()
PYTHON
