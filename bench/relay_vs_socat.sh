#!/bin/sh
# 1 GiB through "zvtool net relay" and through socat to the same loopback sink, in one run; prints
# the MB/s of each and their ratio. Usage: bench/relay_vs_socat.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/release/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" <<'PYTHON'
import socket, subprocess, sys, threading, time

TOOL = sys.argv[1]
TOTAL = 1 << 30
BLOCK = memoryview(bytes(range(256)) * 1024)  # 256 KiB

def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port

def sink():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    counted = {}
    def body():
        connection, _ = server.accept()
        buffer = bytearray(1 << 20)
        count = 0
        while True:
            n = connection.recv_into(buffer)
            if n == 0:
                break
            count += n
        counted["bytes"] = count
        connection.close()
        server.close()
    thread = threading.Thread(target=body)
    thread.start()
    return server.getsockname()[1], thread, counted

def through(port_of_relay):
    client = socket.create_connection(("127.0.0.1", port_of_relay))
    start = time.monotonic()
    sent = 0
    while sent < TOTAL:
        client.sendall(BLOCK)
        sent += len(BLOCK)
    client.shutdown(socket.SHUT_WR)
    client.recv(1)
    return start

def measure(name, start_relay):
    sink_port, reader, counted = sink()
    relay = start_relay(sink_port)
    start = through(relay["port"])
    reader.join()
    elapsed = time.monotonic() - start
    relay["process"].wait(timeout=60)
    if counted.get("bytes") != TOTAL:
        sys.exit("%s moved %r bytes" % (name, counted.get("bytes")))
    rate = TOTAL / elapsed / 1e6
    print("%-8s %8.1f MB/s" % (name, rate))
    return rate

def zvtool_relay(sink_port):
    process = subprocess.Popen([TOOL, "net", "relay", "127.0.0.1:0", "127.0.0.1:%d" % sink_port, "--count", "1"],
                               stdout=subprocess.PIPE)
    port = int(process.stdout.readline().decode().strip().rsplit(":", 1)[1])
    return {"process": process, "port": port}

def socat_relay(sink_port):
    port = free_port()
    process = subprocess.Popen(["socat", "TCP-LISTEN:%d,reuseaddr" % port, "TCP:127.0.0.1:%d" % sink_port])
    # socat serves one connection: wait for its listener in the kernel's table instead of probing it.
    for _ in range(500):
        with open("/proc/net/tcp") as table:
            if (":%04X" % port) in table.read():
                break
        time.sleep(0.01)
    return {"process": process, "port": port}

ours = measure("zvtool", zvtool_relay)
reference = measure("socat", socat_relay)
print("ratio    %8.2f (zvtool / socat)" % (ours / reference))
PYTHON
