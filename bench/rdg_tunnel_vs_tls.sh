#!/bin/sh
# 256 MiB through an RD Gateway tunnel ("zvtool rdp send --gateway": data packets in chunks of the IN channel's
# body, one TLS layer) to a TCP sink behind tests/peers/rdg_peer.py, against the same bytes over the project's own
# TLS stream ("zvtool rdp send" without a gateway) to a Python TLS sink; each sink answers one byte once it has
# them all. ROUNDS alternating rounds (default 3, or $ZV_BENCH_ROUNDS); prints the median MiB/s of each and the
# tunnel's ratio to TLS (goal: at least 0.8x), and zvtool's own CPU time in each. The gateway relays in Python:
# its own work is inside the tunnel's figure, and on loopback it is what limits it.
# Usage: bench/rdg_tunnel_vs_tls.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" "$(dirname "$0")" <<'PYTHON'
import os, resource, select, socket, ssl, statistics, subprocess, sys, tempfile, threading

TOOL = sys.argv[1]
PEER = os.path.join(sys.argv[2], "..", "tests", "peers", "rdg_peer.py")
SIZE = 256 * 1024 * 1024
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "3"))


def sink(context):
    """A listener whose connections read SIZE bytes and answer b"k": its port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)

    def serve():
        while True:
            connection, _ = listener.accept()
            stream = context.wrap_socket(connection, server_side=True) if context else connection
            buffer = bytearray(1 << 20)
            left = SIZE
            while left > 0:
                n = stream.recv_into(buffer)
                if n == 0:
                    break
                left -= n
            if left == 0:
                stream.sendall(b"k")
            try:
                stream.recv(1)
            except OSError:
                pass
            stream.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def send(cpu, *words):
    before = children_cpu()
    done = subprocess.run([TOOL, "rdp", "send", *words, "--bytes", str(SIZE), "--timeout", "120"],
                          capture_output=True, timeout=600)
    if done.returncode != 0:
        sys.exit("zvtool rdp send %s: %s" % (" ".join(words), done.stderr.decode()[-400:]))
    cpu.append(children_cpu() - before)  # zvtool's own CPU time: the running gateway is not reaped yet
    fields = dict(line.split("=", 1) for line in done.stdout.decode().splitlines())
    return float(fields["mib-per-second"])


with tempfile.TemporaryDirectory() as folder:
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                    "cert.pem", "-days", "1", "-subj", "/CN=localhost"], cwd=folder, check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
    tls_port = sink(context)
    tcp_port = sink(None)
    users = os.path.join(folder, "users")
    with open(users, "w") as f:
        f.write("WORK:bench:bench pass\n")
    gateway = subprocess.Popen(["/usr/bin/python3", PEER], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, NTLM_USER_FILE=users))
    try:
        ready, _, _ = select.select([gateway.stdout], [], [], 30)
        if not ready:
            sys.exit("the gateway did not start")
        info = dict(word.split("=", 1) for word in gateway.stdout.readline().decode().split())
        tunnel, plain, tunnel_cpu, plain_cpu = [], [], [], []
        for _ in range(ROUNDS):
            tunnel.append(send(tunnel_cpu, "127.0.0.1:%d" % tcp_port, "--gateway", "127.0.0.1:%s" % info["port"],
                               "--gateway-user", "bench", "--gateway-domain", "WORK", "--gateway-password",
                               "bench pass"))
            plain.append(send(plain_cpu, "127.0.0.1:%d" % tls_port))
    finally:
        gateway.terminate()
        gateway.wait()
    t, p = statistics.median(tunnel), statistics.median(plain)
    print("rdg tunnel: %.1f MiB/s (rounds %s)" % (t, ", ".join("%.1f" % v for v in tunnel)))
    print("tls stream: %.1f MiB/s (rounds %s)" % (p, ", ".join("%.1f" % v for v in plain)))
    print("ratio tunnel/tls: %.2fx (goal: at least 0.8x)" % (t / p))
    print("client CPU per 256 MiB: tunnel %.3f s, tls %.3f s (medians; the rest of the tunnel's time is the "
          "Python gateway's)" % (statistics.median(tunnel_cpu), statistics.median(plain_cpu)))
PYTHON
