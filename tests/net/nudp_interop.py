"""Drives zvtool nudp listen and send through lossy paths and against fake peers built from the
wire layout with Python's standard library.

Usage: nudp_interop.py ZVTOOL CASE [SIZE_MB]. Cases:
  relay      SIZE_MB (20) through tests/net/lossy_udp_relay.py (5 % drop, 2 % duplicates, 5 % reordering,
             15 ms delay), without and with a key; the relay's invariants must hold.
  closing    SIZE_MB through the same relay, the sender closing right after its last write instead of waiting
             for the listener's answer: every byte still arrives, without and with a key.
  nft        SIZE_MB through 5 % kernel loss each way (nftables in a network namespace of its own), without and
             with a key.
  silent     a peer that never answers gives -107; one that accepts and then stays silent gives -1501.
  reject     a peer that rejects gives -104.
  flood      connects from many ports at a listener with a backlog: only the backlog (and the connection
             the listener took) are accepted, the rest rejected.
Exits 0 when the case holds; prints "SKIP: ..." when the machine lacks what the case needs.
"""
import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

TOOL = sys.argv[1]
CASE = sys.argv[2]
SIZE_MB = int(sys.argv[3]) if len(sys.argv) > 3 else 20
HERE = os.path.dirname(os.path.abspath(__file__))
KEY = "00112233445566778899aabbccddeeff"
TIMEOUT = 600
MAGIC = b"NUDP102\0"
# The sender gives up once the head packet's timer has fired five times without an answer (1 + 2 + 4 + 8 + 16 s):
# an exchange fails when the packet or its ack is lost. At 10 % each way that is 0.19^5 per stall and a 20 MB
# transfer stalls some 35 times, so about one run in a hundred ended with -1501 though nothing was wrong;
# at 5 % it is under one in a million.
KERNEL_LOSS = 5


def expect(condition, message):
    if not condition:
        print("FAILED:", message, flush=True)
        sys.exit(1)


def read_line(stream, prefix, seconds=60):
    """The first line from a process pipe, which must start with prefix."""
    result = []

    def body():
        result.append(stream.readline().decode(errors="replace"))

    reader = threading.Thread(target=body, daemon=True)
    reader.start()
    reader.join(seconds)
    expect(result and result[0].startswith(prefix), "expected %r, got %r" % (prefix, result))
    return result[0].strip()


def stop(process):
    if process.poll() is None:
        process.terminate()
    try:
        return process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.communicate()


def transfer(port_of_path, payload, key, extra_listen=(), extra_send=(), messages=(5000, 100000)):
    """One listen/send pair; port_of_path(listener_port) gives the port the sender uses and a cleanup."""
    keyed = ["--key", KEY] if key else []
    # The listener's output goes to a file: a pipe nobody drains while the sender runs would stall it.
    output = tempfile.TemporaryFile()
    errors = tempfile.TemporaryFile()
    # The listener runs on the real clock: on a faster one its keep-alives (answered through the same lossy
    # path) would give the peer up after a few lost answers in a row, in the middle of the transfer.
    listener = subprocess.Popen(
        [TOOL, "nudp", "listen", "127.0.0.1:0", *keyed, *extra_listen], stdout=output, stderr=errors)
    port = None
    deadline = time.monotonic() + 60
    while port is None and time.monotonic() < deadline and listener.poll() is None:
        output.seek(0)
        line = output.readline()
        if line.endswith(b"\n"):
            expect(line.startswith(b"listening "), "listener said %r" % line)
            port = int(line.strip().rsplit(b":", 1)[1])
        else:
            time.sleep(0.05)
    expect(port is not None, "the listener did not start")
    target, cleanup = port_of_path(port)
    arguments = [TOOL, "nudp", "send", "127.0.0.1:%d" % target, *keyed, *extra_send]
    for size in messages:
        arguments += ["--message", str(size)]
    started = time.monotonic()
    sender = subprocess.run(arguments, input=payload, capture_output=True, timeout=TIMEOUT)
    elapsed = time.monotonic() - started
    # The sender leaves with one disconnect packet; when the path drops it, the listener would wait minutes
    # for the peer's silence. Having answered with its K, it has read everything: it may be stopped.
    disconnect_lost = False
    try:
        listener.wait(timeout=120 if sender.returncode != 0 else 15)
    except subprocess.TimeoutExpired:
        disconnect_lost = sender.returncode == 0
        stop(listener)
    output.seek(0)
    out = output.read()
    errors.seek(0)
    err = errors.read()
    summary = cleanup()
    expect(sender.returncode == 0, "send failed: %r" % sender.stderr[-2000:])
    expect(listener.returncode == 0 or disconnect_lost, "listen failed: %r" % err[-2000:])
    body = out.split(b"\n", 1)[1]
    expect(len(body) == len(payload) and hashlib.sha256(body).digest() == hashlib.sha256(payload).digest(),
           "bytes differ: %d of %d arrived" % (len(body), len(payload)))
    sent_messages = [line for line in sender.stdout.decode().splitlines() if line.startswith("message ")]
    got_messages = [line for line in err.decode(errors="replace").splitlines() if line.startswith("message ")]
    expect(len(sent_messages) == len(messages), "message lines: %r" % sent_messages)
    # Messages are unreliable: what arrives is whole and was sent.
    for line in got_messages:
        expect(line in sent_messages, "message %r was never sent" % line)
    print("%s key=%s: %d bytes in %.1f s; %s; %d of %d messages; %s" % (
        CASE, bool(key), len(payload), elapsed, sender.stderr.decode().strip().splitlines()[-1],
        len(got_messages), len(messages), summary + ("; disconnect lost" if disconnect_lost else "")), flush=True)


def lossy_relay(seed):
    """A port_of_path for transfer: the lossy relay in front of the listener, its invariants checked at cleanup."""
    def through_relay(port):
        process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "lossy_udp_relay.py"), str(port), "--seed", str(seed),
             "--drop", "5", "--duplicate", "2", "--reorder", "5", "--delay-ms", "15"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        relay_port = int(read_line(process.stdout, "relay ").split()[1])

        def cleanup():
            out, err = stop(process)
            text = out.decode(errors="replace").strip()
            expect(process.returncode == 0 and "violations=0" in text,
                   "relay invariants: %s %s" % (text, err.decode(errors="replace")[-2000:]))
            return text

        return relay_port, cleanup

    return through_relay


def case_relay():
    payload = os.urandom(SIZE_MB << 20)
    for seed, key in ((11, False), (12, True)):
        transfer(lossy_relay(seed), payload, key)


def case_closing():
    payload = os.urandom(SIZE_MB << 20)
    for seed, key in ((13, False), (14, True)):
        transfer(lossy_relay(seed), payload, key, extra_send=("--close-at-once",))


def in_namespace():
    """Re-runs this script inside a network namespace of its own; returns only inside it."""
    if os.environ.get("ZV_NUDP_NAMESPACE") == "1":
        return
    environment = dict(os.environ, ZV_NUDP_NAMESPACE="1")
    try:
        done = subprocess.run(["unshare", "-n", sys.executable, *sys.argv], env=environment, timeout=TIMEOUT * 2)
    except FileNotFoundError:
        print("SKIP: no unshare")
        sys.exit(0)
    sys.exit(done.returncode)


def case_nft():
    if subprocess.run(["sh", "-c", "command -v nft"], capture_output=True).returncode != 0:
        print("SKIP: no nft")
        return
    in_namespace()
    if subprocess.run(["ip", "link", "set", "lo", "up"]).returncode != 0:
        print("SKIP: cannot configure the namespace")
        return
    payload = os.urandom(SIZE_MB << 20)
    for key in (False, True):
        def through_loss(port):
            rules = [
                "add table inet zvloss",
                'add chain inet zvloss out { type filter hook output priority 0; }',
                "add rule inet zvloss out udp dport %d numgen random mod 100 lt %d drop" % (port, KERNEL_LOSS),
                "add rule inet zvloss out udp sport %d numgen random mod 100 lt %d drop" % (port, KERNEL_LOSS),
            ]
            for rule in rules:
                done = subprocess.run(["nft", *rule.split()], capture_output=True)
                expect(done.returncode == 0, "nft %s: %s" % (rule, done.stderr))

            def cleanup():
                subprocess.run(["nft", "delete", "table", "inet", "zvloss"], capture_output=True)
                return "%d %% kernel loss both ways" % KERNEL_LOSS

            return port, cleanup

        transfer(through_loss, payload, key)


def control(kind, window=1048576, attempt=0):
    if kind in (0, 1):
        return struct.pack(">B8sHBI", kind, MAGIC, attempt, 0, window)
    return struct.pack(">B8sHB", kind, MAGIC, attempt, 0)


def fake_peer(behaviour):
    """A UDP socket answering connects as told; returns (socket, received datagrams list)."""
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.bind(("127.0.0.1", 0))
    peer.settimeout(0.2)
    received = []
    state = {"stop": False}

    def body():
        while not state["stop"]:
            try:
                data, address = peer.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            received.append(data)
            if data[0] == 0 and behaviour == "reject":
                peer.sendto(control(2), address)
            elif data[0] == 0 and behaviour == "accept-then-silent":
                peer.sendto(control(1), address)

    thread = threading.Thread(target=body, daemon=True)
    thread.start()

    def finish():
        state["stop"] = True
        thread.join(5)
        peer.close()

    return peer.getsockname()[1], received, finish


def send_to(port, *extra, stdin=b"x" * 100000):
    started = time.monotonic()
    done = subprocess.run([TOOL, "nudp", "send", "127.0.0.1:%d" % port, *extra], input=stdin,
                          capture_output=True, timeout=120)
    return done.returncode, done.stderr.decode(errors="replace"), time.monotonic() - started


def case_silent():
    port, received, finish = fake_peer("silent")
    code, err, _ = send_to(port, "--timeout", "30")
    finish()
    expect(code == 1 and err.strip().endswith("zvtool: error -107"), "silent peer: %d %s" % (code, err))
    attempts = [struct.unpack(">H", d[9:11])[0] for d in received if d[0] == 0]
    expect(attempts == [1, 2, 3, 4, 5, 6], "connect attempts %r" % attempts)
    expect(all(len(d) == 16 and d[1:9] == MAGIC for d in received), "connect packets %r" % received[:2])

    # Accepted, then nothing more: 63 s of unacknowledged data, 0.63 s at a hundredfold clock. The
    # faster clock also shrinks the connect window to 30 ms, which a starved peer can miss: that
    # outcome (-107, the case above) is tried again.
    for _ in range(5):
        port, received, finish = fake_peer("accept-then-silent")
        code, err, seconds = send_to(port, "--time-scale", "100")
        finish()
        if not err.strip().endswith("zvtool: error -107"):
            break
    expect(code == 1 and err.strip().endswith("zvtool: error -1501"), "silent after accept: %d %s" % (code, err))
    print("silent: 6 attempts then -107; accepted and silent: -1501 after %.1f s" % seconds)


def case_reject():
    port, received, finish = fake_peer("reject")
    code, err, _ = send_to(port)
    finish()
    expect(code == 1 and err.strip().endswith("zvtool: error -104"), "rejecting peer: %d %s" % (code, err))
    expect(sum(1 for d in received if d[0] == 0) >= 1, "no connect arrived")


def case_flood():
    backlog = 4
    listener = subprocess.Popen([TOOL, "nudp", "listen", "127.0.0.1:0", "--backlog", str(backlog)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    port = int(read_line(listener.stdout, "listening ").rsplit(":", 1)[1])
    clients = []
    for attempt in range(40):
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        client.bind(("127.0.0.1", 0))
        client.settimeout(10)
        client.sendto(control(0, attempt=1), ("127.0.0.1", port))
        clients.append(client)
    answers = []
    for client in clients:
        try:
            data, _ = client.recvfrom(4096)
            answers.append(data[0])
        except socket.timeout:
            answers.append(None)
    stop(listener)
    for client in clients:
        client.close()
    accepts, rejects = answers.count(1), answers.count(2)
    expect(None not in answers, "unanswered connects: %r" % answers)
    # The listener may take one connection off the backlog while the flood is still arriving.
    expect(backlog <= accepts <= backlog + 1 and accepts + rejects == 40, "accepts %d rejects %d" % (accepts, rejects))
    print("flood: %d accepted, %d rejected with backlog %d" % (accepts, rejects, backlog))


globals()["case_" + CASE]()
