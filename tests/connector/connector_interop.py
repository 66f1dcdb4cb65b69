"""Drives zvtool connector connect and connector tunnel against real peers.

Usage: connector_interop.py ZVTOOL CASE
- ssh: the SSH tunnel connector against OpenSSH's sshd (tests/net/ssh_peer.py: a throwaway user, keys,
  a password; extra servers for keyboard-interactive only, public key only and another host key) with a
  socat echo target behind it.
- namespace: inside a network namespace of its own (unshare -n, lo up, a dummy interface with the default
  route): the Wake-on-LAN packets before a direct attempt, the own-screen guard on port 5900, and the
  system proxy (ALL_PROXY, microsocks) used only without a tunnel and never for --direct.
- tunnel: the local tunnel listener over the synchronous ZVP client against tests/peers/zvp_server.py
  --relay-to a socat echo target: two relays at once, then a refused relay.
Every server stops by PID. Exits 0 when the case holds; prints "SKIP:" when a peer is missing.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOOL = sys.argv[1]
CASE = sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "net"))
TIMEOUT = 120
KEY = "00112233445566778899aabbccddeeff"


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def skip(message):
    print("SKIP: " + message)
    sys.exit(0)


def free_port(host="127.0.0.1"):
    with socket.socket() as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def wait_listening(host, port, process=None):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            return False
        try:
            socket.create_connection((host, port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Echo:
    """socat echoing every connection on host:port."""

    def __init__(self, host="127.0.0.1"):
        if shutil.which("socat") is None:
            skip("no socat")
        for _ in range(10):
            self.port = free_port(host)
            self.process = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=%s,reuseaddr,fork" % (self.port, host),
                                             "PIPE"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_listening(host, self.port, self.process):
                return
            self.stop()
        expect(False, "socat did not listen")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def connect(*arguments, entry=None, stdin=b"", env=None):
    """Runs zvtool connector connect: (exit status, stdout bytes, stderr lines, the entry written back)."""
    command = [TOOL, "connector", "connect", *arguments]
    path = None
    if entry is not None:
        handle, path = tempfile.mkstemp(suffix=".json")
        with os.fdopen(handle, "w") as out:
            json.dump(entry, out)
        command += ["--ssh-entry", path]
    done = subprocess.run(command, input=stdin, capture_output=True, timeout=TIMEOUT, env=env)
    written = None
    if path is not None:
        with open(path) as stored:
            written = json.load(stored)
        os.unlink(path)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace").splitlines(), written


def connect_holding(*arguments, data, env=None):
    """connector connect with standard input held open until the echo of data came back: proxies that end
    both directions at the client's half-close would cut the echo short."""
    process = subprocess.Popen([TOOL, "connector", "connect", *arguments], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    process.stdin.write(data)
    process.stdin.flush()
    received = b""
    while len(received) < len(data):
        chunk = os.read(process.stdout.fileno(), 65536)
        if not chunk:
            break
        received += chunk
    process.stdin.close()
    rest = process.stdout.read()
    err = process.stderr.read()
    process.wait(timeout=TIMEOUT)
    return process.returncode, received + rest, err.decode(errors="replace").splitlines()


def events(lines):
    return [line for line in lines if not line.startswith("log ") and not line.startswith("[")]


def error_of(lines):
    for line in reversed(lines):
        if line.startswith("zvtool: error "):
            return int(line.split()[2])
    return None


def sha1_hex(fingerprint):
    """OpenSSH's "SHA1:base64" as lower-case hex pairs joined by ":"."""
    raw = fingerprint.split(":", 1)[1]
    digest = base64.b64decode(raw + "=" * (-len(raw) % 4))
    return ":".join("%02x" % byte for byte in digest)


def case_ssh():
    if os.geteuid() != 0 or shutil.which("sshd") is None and not os.path.exists("/usr/sbin/sshd"):
        skip("the SSH cases make a test user with sshd and need root")
    import ssh_peer
    echo = Echo()
    with ssh_peer.Peer() as peer:
        server = peer.server
        interactive = peer.add_server(extra=["-o", "PasswordAuthentication=no"])
        keys_only = peer.add_server(extra=["-o", "PasswordAuthentication=no", "-o", "KbdInteractiveAuthentication=no"])
        other_key = peer.add_server(host_key="ecdsa")
        computer = ["--type", "connectionTypeVNC", "--address", "127.0.0.1", "--set", "port=%d" % echo.port]
        user = peer.user.name
        password = peer.user.password

        def entry(port, **values):
            base = {"ssh.tunnelHost": "127.0.0.1", "ssh.tunnelPort": port, "ssh.tunnelUsername": user}
            base.update(values)
            return base

        def key_entry(port, name):
            with open(peer.key(name), "rb") as key_file:
                content = base64.b64encode(key_file.read()).decode()
            return entry(port, **{"ssh.tunnelAuthType": "ssh.tunnelAuthType.publickey",
                                  "ssh.tunnelPrivateKeyPathContent": {"$data": content}})

        payload = os.urandom(200000)
        fingerprint = server.fingerprint("sha256")
        # The accepted host keys live in the data folder of the environment's XDG_DATA_HOME.
        data = tempfile.mkdtemp(prefix="zv-connector-data-")
        known_hosts = os.path.join(data, "zevolan", "known_hosts")
        # Every zvtool of this case finds them there.
        data_home = os.environ.get("XDG_DATA_HOME")
        os.environ["XDG_DATA_HOME"] = data
        env = dict(os.environ)

        def known():
            with open(known_hosts) as lines:
                return lines.read()

        # An unknown host key: refused before any login when nobody answers, or when the answer refuses it.
        stored = entry(server.port, **{"ssh.tunnelPassword": password})
        status, out, err, _ = connect(*computer, entry=stored, stdin=b"x", env=env)
        expect(status == 1 and error_of(err) == -2117 and "connected" not in events(err),
               "unknown host key, nobody asked: %d %s" % (status, err))
        status, out, err, _ = connect(*computer, "--host-key", "refuse", entry=stored, stdin=b"x", env=env)
        expect(status == 1 and error_of(err) == -2117 and "host-key %s" % fingerprint in events(err),
               "unknown host key refused: %d %s" % (status, err))
        expect(not os.path.exists(known_hosts), "a refused key was written")
        # Accepted with its OpenSSH fingerprint shown, it is kept as OpenSSH would keep it.
        status, out, err, _ = connect(*computer, "--host-key", "accept", entry=stored, stdin=payload, env=env)
        expect(status == 0 and out == payload, "password: %d %d bytes %s" % (status, len(out), err))
        expect(events(err)[:3] == ["establishing", "host-key %s" % fingerprint, "connected"],
               "password events: %s" % events(err))
        expect(known() == server.known_hosts_line(), "known_hosts holds %r" % known())
        # Known now: nothing asked.
        status, out, err, _ = connect(*computer, entry=stored, stdin=b"known\n", env=env)
        expect(status == 0 and out == b"known\n" and not any(e.startswith("host-key") for e in events(err)),
               "known host key: %d %r %s" % (status, out, err))

        # A server whose key is not the one accepted for its port: refused, saying what was accepted before (also
        # the fingerprint that earlier versions recorded in the entry); accepting replaces the old key.
        with open(known_hosts, "a") as lines:
            lines.write(server.known_hosts_line(other_key.port))
        moved = entry(other_key.port, **{"ssh.tunnelPassword": password})
        status, out, err, _ = connect(*computer, entry=moved, stdin=b"x", env=env)
        expect(status == 1 and error_of(err) == -2116, "changed host key, nobody asked: %d %s" % (status, err))
        status, out, err, _ = connect(*computer, "--host-key", "refuse", entry=moved, stdin=b"x", env=env)
        expect(status == 1 and error_of(err) == -2116
               and "host-key %s changed-from %s" % (other_key.fingerprint("sha256"), fingerprint) in events(err),
               "changed host key refused: %d %s" % (status, err))
        legacy = entry(other_key.port, **{"ssh.tunnelPassword": password,
                                         "ssh.tunnelHostKey": sha1_hex(server.fingerprint("sha1"))})
        status, out, err, _ = connect(*computer, "--host-key", "refuse", entry=legacy, stdin=b"x",
                                      env=dict(os.environ, XDG_DATA_HOME=tempfile.mkdtemp(dir=data)))
        expect(status == 1 and error_of(err) == -2116
               and "changed-from %s" % sha1_hex(server.fingerprint("sha1")) in " ".join(events(err)),
               "changed from the entry's recorded key: %d %s" % (status, err))
        status, out, err, _ = connect(*computer, "--host-key", "accept", entry=moved, stdin=b"new\n", env=env)
        expect(status == 0 and out == b"new\n", "changed host key accepted: %d %r %s" % (status, out, err))
        expect(known() == server.known_hosts_line() + other_key.known_hosts_line(), "known_hosts: %r" % known())
        # The other servers of this case are known from here on.
        with open(known_hosts, "a") as lines:
            lines.write(server.known_hosts_line(interactive.port) + server.known_hosts_line(keys_only.port))

        # No stored password: one question, answered; the answer lands in the entry.
        status, out, err, written = connect(*computer, "--ssh-answer", password, entry=entry(server.port),
                                            stdin=b"asked\n")
        expect(status == 0 and out == b"asked\n", "asked password: %d %r %s" % (status, out, err))
        expect(events(err).count("password-needed") == 1, "one password question: %s" % err)
        expect(written.get("ssh.tunnelPassword") == password, "the answer is stored: %s" % written)

        # The question cancelled: -3 and no login attempt.
        status, out, err, _ = connect(*computer, entry=entry(server.port), stdin=b"x")
        expect(status == 1 and error_of(err) == -3 and "password-needed" in events(err),
               "cancelled question: %d %s" % (status, err))

        # A wrong stored password is not asked for again.
        status, out, err, _ = connect(*computer, entry=entry(server.port, **{"ssh.tunnelPassword": "wrong"}),
                                      stdin=b"x")
        expect(status == 1 and error_of(err) is not None and "password-needed" not in events(err),
               "wrong password: %d %s" % (status, err))

        # Keyboard-interactive only: the single "Password:" prompt gets the stored password, or the answer.
        status, out, err, _ = connect(*computer, entry=entry(interactive.port, **{"ssh.tunnelPassword": password}),
                                      stdin=b"kbd\n")
        expect(status == 0 and out == b"kbd\n", "keyboard-interactive: %d %r %s" % (status, out, err))
        status, out, err, written = connect(*computer, "--ssh-answer", password, entry=entry(interactive.port),
                                            stdin=b"kbd2\n")
        expect(status == 0 and out == b"kbd2\n" and events(err).count("password-needed") == 1,
               "keyboard-interactive asked: %d %r %s" % (status, out, err))
        expect(written.get("ssh.tunnelPassword") == password, "interactive answer stored: %s" % written)

        # Password logon against a server that offers only public keys: -2110, no question.
        status, out, err, _ = connect(*computer, entry=entry(keys_only.port), stdin=b"x")
        expect(status == 1 and error_of(err) == -2110 and "password-needed" not in events(err),
               "no usable method: %d %s" % (status, err))

        # Public key without passphrase, with a passphrase asked once (right and wrong), and without a key.
        status, out, err, _ = connect(*computer, entry=key_entry(keys_only.port, "ed25519"), stdin=b"key\n")
        expect(status == 0 and out == b"key\n" and "passphrase-needed" not in events(err),
               "key: %d %r %s" % (status, out, err))
        status, out, err, written = connect(*computer, "--ssh-answer", ssh_peer.PASSPHRASE,
                                            entry=key_entry(keys_only.port, "ed25519-pass"), stdin=b"pass\n")
        expect(status == 0 and out == b"pass\n" and events(err).count("passphrase-needed") == 1,
               "key with passphrase: %d %r %s" % (status, out, err))
        expect(written.get("ssh.tunnelPublicKeyPassphrase") == ssh_peer.PASSPHRASE, "passphrase stored: %s" % written)
        status, out, err, _ = connect(*computer, "--ssh-answer", "not-it",
                                      entry=key_entry(keys_only.port, "ed25519-pass"), stdin=b"x")
        expect(status == 1 and events(err).count("passphrase-needed") == 1,
               "wrong passphrase, one retry only: %d %s" % (status, err))
        no_key = entry(keys_only.port, **{"ssh.tunnelAuthType": "ssh.tunnelAuthType.publickey"})
        status, out, err, _ = connect(*computer, entry=no_key, stdin=b"x")
        expect(status == 1 and error_of(err) == -2115, "key logon without a key: %d %s" % (status, err))

        # The SSH host left empty: the computer's own address on the tunnel's port.
        status, out, err, _ = connect(*computer, entry=entry(server.port, **{"ssh.tunnelHost": "",
                                                                            "ssh.tunnelPassword": password}),
                                      stdin=b"empty host\n")
        expect(status == 0 and out == b"empty host\n", "empty SSH host: %d %r %s" % (status, out, err))

        # A server that never answers the handshake: cancelled from a second thread.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        status, out, err, _ = connect(*computer, "--cancel-after", "1",
                                      entry=entry(silent.getsockname()[1], **{"ssh.tunnelPassword": password}),
                                      stdin=b"x")
        expect(status == 1 and error_of(err) == -3, "cancelled handshake: %d %s" % (status, err))
        silent.close()
        if data_home is None:
            del os.environ["XDG_DATA_HOME"]
        else:
            os.environ["XDG_DATA_HOME"] = data_home
        shutil.rmtree(data, ignore_errors=True)
    echo.stop()


def in_namespace():
    """Re-runs this case in a network namespace of its own; returns True inside it."""
    if os.environ.get("ZV_NET_NAMESPACE") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        # A dummy interface where the kernel has them, else one end of a veth pair inside the namespace.
        if subprocess.run(["ip", "link", "add", "zvnet0", "type", "dummy"], capture_output=True).returncode != 0:
            subprocess.run(["ip", "link", "add", "zvnet0", "type", "veth", "peer", "name", "zvnet1"], check=True)
            subprocess.run(["ip", "link", "set", "zvnet1", "up"], check=True)
        subprocess.run(["ip", "addr", "add", "10.250.0.1/24", "dev", "zvnet0"], check=True)
        subprocess.run(["ip", "link", "set", "zvnet0", "up"], check=True)
        subprocess.run(["ip", "route", "add", "default", "dev", "zvnet0"], check=True)
        return True
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        skip("no unshare or ip")
    environment = dict(os.environ, ZV_NET_NAMESPACE="1")
    done = subprocess.run(["unshare", "-n", sys.executable, *sys.argv], env=environment, timeout=600)
    if done.returncode != 0:
        sys.exit(done.returncode)
    return False


def accept_in_background(listener):
    def serve():
        try:
            while True:
                connection, _ = listener.accept()
                connection.close()
        except OSError:
            pass
    threading.Thread(target=serve, daemon=True).start()


def drain(receiver):
    """The packets that arrived, until none comes for a second (the sender finished before)."""
    packets = []
    receiver.settimeout(1)
    try:
        while True:
            packets.append(receiver.recvfrom(2048)[0])
    except socket.timeout:
        return packets


def case_namespace():
    if not in_namespace():
        return
    mac = bytes.fromhex("0011223344aa")
    magic = b"\xff" * 6 + mac * 16
    wol = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    wol.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    wol.bind(("0.0.0.0", 9))
    wol.settimeout(30)
    screens = {}
    for port in (5900, 5901):
        listener = socket.socket()
        listener.bind(("127.0.0.1", port))
        listener.listen(8)
        accept_in_background(listener)
        screens[port] = listener
    with_mac = ["--set", "macAddress=" + json.dumps({"$data": base64.b64encode(mac).decode()})]

    # Ten magic packets before the direct attempt; the own screen sharing port is refused.
    status, out, err, _ = connect("--type", "connectionTypeVNC", "--address", "127.0.0.1", "--set", "port=5900",
                                  *with_mac)
    expect(status == 1 and error_of(err) == -1503, "own screen: %d %s" % (status, err))
    packets = drain(wol)
    expect(len(packets) >= 10 and all(packet == magic and len(packet) == 102 for packet in packets),
           "magic packets: %d %r" % (len(packets), packets[:1]))
    expect("log WoL ether" in "\n".join(err) and "log WoL res 0" in err, "WoL logged: %s" % err)
    # Port 5901 of this machine is allowed, also through --direct; without a MAC no packet goes out.
    status, out, err, _ = connect("--type", "connectionTypeVNC", "--address", "127.0.0.1", "--set", "port=5901",
                                  "--direct", *with_mac)
    expect(status == 0 and "connected" in events(err), "port 5901: %d %s" % (status, err))
    packets = drain(wol)
    expect(len(packets) >= 10 and all(packet == magic for packet in packets), "WoL before --direct")
    status, out, err, _ = connect("--type", "connectionTypeVNC", "--address", "127.0.0.1", "--set", "port=5901")
    expect(status == 0 and "log WoL disabled - don't have mac address" in err, "no MAC: %d %s" % (status, err))
    expect(drain(wol) == [], "no packet without a MAC")
    # A computer with the agent is no own screen.
    status, out, err, _ = connect("--type", "connectionTypeVNC", "--address", "127.0.0.1", "--set", "port=5900",
                                  "--set", "agent.useAgentKind=agent.useLocal")
    expect(status == 0, "agent on 5900: %d %s" % (status, err))

    # --direct --nudp: the connection is NUDP, to zvtool nudp listen (a length, the bytes, then "K").
    listener = subprocess.Popen([TOOL, "nudp", "listen", "127.0.0.1:0", "--count", "1"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = listener.stdout.readline().decode()
    expect(line.startswith("listening 127.0.0.1:"), "nudp listen: %r" % line)
    nudp_port = int(line.strip().rsplit(":", 1)[1])
    payload = b"over NUDP\n"
    tool = subprocess.Popen([TOOL, "connector", "connect", "--type", "connectionTypeVNC", "--address", "127.0.0.1",
                             "--set", "port=%d" % nudp_port, "--direct", "--nudp"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    tool.stdin.write(len(payload).to_bytes(8, "big") + payload)
    tool.stdin.flush()
    answer = os.read(tool.stdout.fileno(), 1)
    # The listener waits for the peer to go; the tool for the listener's end: stop both by PID.
    tool.kill()
    tool.wait()
    listener.stdin.close()
    listener.kill()
    received = listener.stdout.read()
    listener.wait()
    expect(answer == b"K" and payload in received, "NUDP: %r %r" % (answer, received))

    # The system proxy: microsocks, which wants a user name and password, carries the plain attempt; the
    # same proxy without credentials refuses it, which --direct never notices.
    program = shutil.which("microsocks")
    if program is None:
        print("no microsocks: proxy part left out")
        return
    subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], capture_output=True)
    echo = Echo("127.0.0.2")
    proxy_port = free_port()
    proxy = subprocess.Popen([program, "-i", "127.0.0.1", "-p", str(proxy_port), "-u", "u", "-P", "p"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        expect(wait_listening("127.0.0.1", proxy_port, proxy), "microsocks did not listen")
        with_credentials = dict(os.environ, ALL_PROXY="socks5://u:p@127.0.0.1:%d" % proxy_port)
        without = dict(os.environ, ALL_PROXY="socks5://127.0.0.1:%d" % proxy_port)
        target = ["--type", "connectionTypeVNC", "--address", "127.0.0.2", "--set", "port=%d" % echo.port]
        status, out, err = connect_holding(*target, data=b"through the proxy\n", env=with_credentials)
        expect(status == 0 and out == b"through the proxy\n", "proxied: %d %r %s" % (status, out, err))
        status, out, err, _ = connect(*target, stdin=b"x", env=without)
        expect(status == 1 and error_of(err) == -702, "the proxy refuses without credentials: %d %s" % (status, err))
        status, out, err, _ = connect(*target, "--direct", stdin=b"direct\n", env=without)
        expect(status == 0 and out == b"direct\n", "direct goes around the proxy: %d %r %s" % (status, out, err))
    finally:
        proxy.kill()
        proxy.wait()
        echo.stop()


class ZVPServer:
    def __init__(self, *arguments):
        script = os.path.join(HERE, "..", "peers", "zvp_server.py")
        self.process = subprocess.Popen(["/usr/bin/python3", script, *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        line = self.process.stdout.readline().decode()
        expect(line.startswith("listening "), "zvp server did not start: %r" % line)
        self.port = int(line.split()[1])

    def stop(self):
        self.process.kill()
        self.process.wait()


class TunnelTool:
    """zvtool connector tunnel, running until its standard input ends."""

    def __init__(self, port, *arguments):
        self.process = subprocess.Popen([TOOL, "connector", "tunnel", "--host", "127.0.0.1", "--port", str(port),
                                         *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        if not line.startswith("entry 127.0.0.1:"):
            self.process.kill()
            expect(False, "no entry line: %r %r" % (line, self.process.communicate(timeout=TIMEOUT)[1]))
        self.port = int(line.split(":")[1])
        self.lines = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line.decode().strip())

    def wait_for_line(self, prefix):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if any(line.startswith(prefix) for line in self.lines):
                return True
            time.sleep(0.05)
        return False

    def finish(self):
        self.process.stdin.close()
        status = self.process.wait(timeout=TIMEOUT)
        self.reader.join(timeout=30)
        return status


def round_trip(connection, data):
    # Sent from a thread of its own: the echo comes back while the rest is still going out.
    sender = threading.Thread(target=connection.sendall, args=(data,), daemon=True)
    sender.start()
    received = b""
    while len(received) < len(data):
        chunk = connection.recv(65536)
        if not chunk:
            break
        received += chunk
    sender.join(timeout=60)
    return received


def case_tunnel():
    echo = Echo()
    server = ZVPServer("--relay-to", "127.0.0.1:%d" % echo.port, "--key", KEY)
    try:
        tool = TunnelTool(server.port, "--target-port", str(echo.port), "--info", "tunnel", "--key", KEY)
        first = socket.create_connection(("127.0.0.1", tool.port), timeout=60)
        second = socket.create_connection(("127.0.0.1", tool.port), timeout=60)
        big = os.urandom(1 << 20)
        expect(round_trip(first, b"first\n") == b"first\n", "first relay")
        expect(round_trip(second, big) == big, "second relay, 1 MiB")
        expect(round_trip(first, b"again\n") == b"again\n", "both relays at once")
        first.close()
        second.close()
        expect(tool.finish() == 0 and not any(line.startswith("failed") for line in tool.lines),
               "clean end: %s" % tool.lines)
    finally:
        server.stop()

    # No relay target: the relay is refused, "failed" comes once and nothing more is accepted.
    server = ZVPServer("--key", KEY)
    try:
        tool = TunnelTool(server.port, "--target-port", str(echo.port), "--info", "tunnel", "--key", KEY)
        refused = socket.create_connection(("127.0.0.1", tool.port), timeout=60)
        expect(tool.wait_for_line("failed "), "no failed line: %s" % tool.lines)
        refused.settimeout(60)
        expect(refused.recv(1) == b"", "the refused client is dropped")
        late = socket.create_connection(("127.0.0.1", tool.port), timeout=60)
        late.settimeout(1)
        try:
            late.sendall(b"anyone?")
            data = late.recv(16)
            expect(data == b"", "nothing is relayed after the refusal: %r" % data)
        except socket.timeout:
            pass
        late.close()
        expect(tool.finish() == 0, "tunnel exit")
        failed = [line for line in tool.lines if line.startswith("failed ")]
        expect(len(failed) == 1 and int(failed[0].split()[1]) < 0, "one failed event: %s" % tool.lines)
    finally:
        server.stop()
        echo.stop()


CASES = {"ssh": case_ssh, "namespace": case_namespace, "tunnel": case_tunnel}

if __name__ == "__main__":
    CASES[CASE]()
