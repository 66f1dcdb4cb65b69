#!/bin/sh
# The cloud folder's two costs side by side with their references, in one run: the content hash of 1 GiB
# ("zvtool cloud hash" against "openssl dgst -sha256", goal: within 1.2x) and a first synchronisation of
# 1,000 small files to the storage-API test server ("zvtool cloud sync --kind 2", listing and all, against
# one curl process uploading the same files one request each to the same server, goal: within 1.5x).
# Three runs each, alternating; prints the median seconds and the ratio. The server starts afresh for
# every sync run, so each one is a first synchronisation.
# Usage: bench/cloud_vs_openssl_curl.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" "$(dirname "$0")/../tests/peers/storage_server.py" <<'PYTHON'
import json, os, shutil, statistics, subprocess, sys, tempfile, time

TOOL, SERVER = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="zv-cloud-bench-")


def timed(command, **options):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **options)
    return time.monotonic() - start


def server():
    port_file = os.path.join(work, "port")
    if os.path.exists(port_file):
        os.remove(port_file)
    process = subprocess.Popen(["/usr/bin/python3", SERVER, port_file, "--mode", "dropbox"])
    deadline = time.monotonic() + 20
    while not os.path.exists(port_file):
        if time.monotonic() > deadline:
            raise SystemExit("storage server did not start")
        time.sleep(0.05)
    with open(port_file) as source:
        return process, "http://127.0.0.1:" + source.read().strip()


def report(name, ours, reference, goal):
    a, b = statistics.median(ours), statistics.median(reference)
    print("%-34s zvtool %7.3f s  reference %7.3f s  ratio %.2f (goal <= %.1f)" % (name, a, b, a / b, goal))


try:
    big = os.path.join(work, "big.bin")
    block = os.urandom(1 << 20)
    with open(big, "wb") as out:
        for _ in range(1024):
            out.write(block)
    ours, reference = [], []
    for _ in range(3):
        ours.append(timed([TOOL, "cloud", "hash", big]))
        reference.append(timed(["openssl", "dgst", "-sha256", big]))
    os.remove(big)
    report("content hash of 1 GiB", ours, reference, 1.2)

    files = os.path.join(work, "files")
    os.makedirs(files)
    for i in range(1000):
        with open(os.path.join(files, "item-%04d.zvserver" % i), "wb") as out:
            out.write(os.urandom(200))
    ours, reference = [], []
    for _ in range(3):
        local = os.path.join(work, "local")
        shutil.rmtree(local, ignore_errors=True)
        shutil.copytree(files, local)
        process, base = server()
        try:
            ours.append(timed([TOOL, "cloud", "sync", "--kind", "2", "--endpoint", base, "--local", local,
                               "--until-idle", "600"]))
        finally:
            process.kill()
            process.wait()
        process, base = server()
        try:
            config = os.path.join(work, "curl.conf")
            with open(config, "w") as out:
                for i, name in enumerate(sorted(os.listdir(files))):
                    if i:
                        out.write("next\n")
                    out.write('url = "%s/2/files/upload"\n' % base)
                    out.write('header = "Content-Type: application/octet-stream"\n')
                    out.write('header = "Dropbox-API-Arg: %s"\n' % json.dumps(
                        {"path": "/" + name, "mode": {".tag": "overwrite"}, "mute": True}).replace('"', '\\"'))
                    out.write('data-binary = "@%s"\n' % os.path.join(files, name))
                    out.write('output = "/dev/null"\n')
            reference.append(timed(["curl", "-sS", "-K", config]))
        finally:
            process.kill()
            process.wait()
    report("first sync of 1,000 small files", ours, reference, 1.5)
finally:
    shutil.rmtree(work, ignore_errors=True)
PYTHON
