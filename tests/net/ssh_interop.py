"""Drives the zvtool ssh commands against a loopback OpenSSH server (ssh_peer.py): host-key
fingerprints against ssh-keygen's, the offered methods, every authentication method and key format,
host-key checks before authentication, direct-tcpip channels and the tunnel against Python echo
servers, byte-exact, the target's end of data reaching the local client, and the refusal -2112.

Usage: ssh_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import base64
import hashlib
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

import ssh_peer

TOOL = sys.argv[1]
TIMEOUT = 60
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "libssh2-lsan.supp")
os.environ["LSAN_OPTIONS"] = "suppressions=%s:print_suppressions=0" % SUPPRESSIONS


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def run(*arguments, stdin=b"", environment=None):
    done = subprocess.run([TOOL, *arguments], input=stdin, capture_output=True, timeout=TIMEOUT,
                          env=dict(os.environ, **(environment or {})))
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def last_line(text):
    lines = text.strip().splitlines()
    return lines[-1] if lines else ""


def colon_hex(data):
    return ":".join("%02x" % byte for byte in data)


def openssh_hash(fingerprint):
    """The raw hash of ssh-keygen's "SHA1:..." or "SHA256:..." form."""
    encoded = fingerprint.split(":", 1)[1]
    return base64.b64decode(encoded + "=" * (-len(encoded) % 4))


def server_word(peer, server=None):
    return "%s@127.0.0.1:%d" % (peer.user.name, (server or peer.server).port)


def pinned(server):
    return ["--expect-fingerprint", server.fingerprint("sha256")]


class EchoServer:
    """Echoes every connection until the client ends its data; with a greeting, sends it and closes."""

    def __init__(self, greeting=None):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.greeting = greeting
        # What each ended connection sent, in the order they ended.
        self.received = []
        self.ended = threading.Condition()
        threading.Thread(target=self.serve, daemon=True).start()

    def wait_received(self, data):
        with self.ended:
            return self.ended.wait_for(lambda: data in self.received, TIMEOUT)

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(connection,), daemon=True).start()

    def handle(self, connection):
        with connection:
            connection.settimeout(TIMEOUT)
            if self.greeting is not None:
                connection.sendall(self.greeting)
                return
            got = bytearray()
            try:
                while True:
                    data = connection.recv(65536)
                    if not data:
                        return
                    got += data
                    connection.sendall(data)
            finally:
                with self.ended:
                    self.received.append(bytes(got))
                    self.ended.notify_all()

    def close(self):
        self.listener.close()


def case_fingerprint():
    with ssh_peer.Peer() as peer:
        for key_type in ("ed25519", "ecdsa", "rsa"):
            server = peer.server if key_type == "ed25519" else peer.add_server(key_type, legacy_rsa=key_type == "rsa")
            address = "127.0.0.1:%d" % server.port
            scanned = subprocess.run(["ssh-keyscan", "-p", str(server.port), "-t", key_type, "127.0.0.1"],
                                     capture_output=True, timeout=TIMEOUT).stdout.decode()
            blob = base64.b64decode(scanned.split()[2])
            code, out, err = run("ssh", "fingerprint", address)
            expect(code == 0, "fingerprint %s: %s" % (key_type, err))
            sha1 = out.decode().strip()
            expect(len(sha1) == 59, "SHA-1 fingerprint is 59 characters: %r" % sha1)
            expect(sha1 == colon_hex(hashlib.sha1(blob).digest()), "SHA-1 of %s: %s" % (key_type, sha1))
            expect(sha1 == colon_hex(openssh_hash(server.fingerprint("sha1"))), "ssh-keygen's SHA-1")
            code, out, err = run("ssh", "fingerprint", address, "--sha256")
            expect(code == 0, err)
            expect(out.decode().strip() == colon_hex(openssh_hash(server.fingerprint("sha256"))),
                   "SHA-256 of %s: %s" % (key_type, out))


def case_methods():
    with ssh_peer.Peer() as peer:
        code, out, err = run("ssh", "methods", "127.0.0.1:%d" % peer.server.port, peer.user.name)
        expect(code == 0, err)
        expect(out.decode().strip() == "publickey,password,keyboard-interactive", "methods: %r" % out)


def shell(peer, *auth, server=None, command=b"echo hello-$((6*7))\nexit\n"):
    server = server or peer.server
    return run("ssh", "shell", *auth, *pinned(server), server_word(peer, server), stdin=command)


def case_auth():
    with ssh_peer.Peer() as peer:
        password = peer.user.password
        legacy = peer.add_server(legacy_rsa=True)
        accepted = [(["--password", password], peer.server), (["--interactive", password], peer.server)]
        for name, (_, passphrase) in ssh_peer.USER_KEYS.items():
            extra = ["--passphrase", passphrase] if passphrase else []
            server = legacy if name.startswith("rsa") else peer.server
            accepted.append((["--key", peer.key(name), *extra], server))
            accepted.append((["--key", peer.key(name), *extra, "--memory"], server))
        for auth, server in accepted:
            code, out, err = shell(peer, *auth, server=server)
            expect(code == 0 and out.endswith(b"\nhello-42\n"), "%s: %d %r %s" % (auth[:2], code, out, err))
            expect(password not in err and ssh_peer.PASSPHRASE not in err, "a secret reached the log")

        stranger = os.path.join(peer.folder, "stranger")
        ssh_peer.keygen(stranger, ["-t", "ed25519"])
        refused = [
            (["--password", "wrong"], "-2108"),
            (["--password", ""], "-2108"),
            (["--interactive", "wrong"], "-2108"),
            (["--key", stranger], "-2108"),
            (["--key", stranger, "--memory"], "-2108"),
            # OpenSSH 9.2 refuses the SHA-1 RSA signatures that libssh2 1.10 makes.
            (["--key", peer.key("rsa")], "-2108"),
            (["--key", peer.key("ed25519-pass"), "--passphrase", "wrong"], "-2111"),
            (["--key", peer.key("ecdsa-pem-pass"), "--passphrase", "wrong"], "-2111"),
            (["--key", peer.key("ecdsa-pkcs8-pass")], "-2111"),
            (["--key", os.path.join(peer.folder, "no-such-key")], "-2111"),
        ]
        for auth, result in refused:
            code, out, err = shell(peer, *auth)
            expect(code == 1 and last_line(err) == "zvtool: error " + result,
                   "%s: %d %s" % (auth, code, last_line(err)))
            expect("wrong" not in err.replace("zvtool: error", ""), "a secret reached the log")


def case_hostkey():
    with ssh_peer.Peer() as peer:
        server = peer.server
        password = ["--password", peer.user.password]
        sha1 = colon_hex(openssh_hash(server.fingerprint("sha1")))
        sha256 = colon_hex(openssh_hash(server.fingerprint("sha256")))
        for form in (sha1, sha1.upper(), sha256, server.fingerprint("sha256")):
            code, out, err = run("ssh", "shell", *password, "--expect-fingerprint", form, server_word(peer),
                                 stdin=b"echo pinned\nexit\n")
            expect(code == 0 and out.endswith(b"\npinned\n"), "form %s: %s" % (form, err))

        # A mismatch stops before any authentication: the server never sees the password.
        before = len(server.log)
        # Another first byte than the real one (a fresh host key starts with "00" once in 256 runs).
        wrong = ("01" if sha256[:2].lower() == "00" else "00") + sha256[2:]
        code, out, err = run("ssh", "shell", *password, "--expect-fingerprint", wrong, server_word(peer))
        expect(code == 1 and last_line(err) == "zvtool: error -1", "mismatch: %s" % err)
        time.sleep(0.5)
        expect(not any("password" in line.lower() for line in server.log[before:]),
               "the server saw authentication: %s" % server.log[before:])

        # Without a pinned fingerprint the known-hosts file decides, as ssh-keyscan wrote it.
        home = tempfile.mkdtemp(dir=peer.folder)
        os.makedirs(os.path.join(home, ".ssh"))
        known = os.path.join(home, ".ssh", "known_hosts")
        code, out, err = run("ssh", "shell", *password, server_word(peer), environment={"HOME": home})
        expect(code == 1, "no known-hosts file: %s" % err)
        scanned = subprocess.run(["ssh-keyscan", "-p", str(server.port), "127.0.0.1"], capture_output=True,
                                 timeout=TIMEOUT).stdout
        with open(known, "wb") as out_file:
            out_file.write(scanned)
        code, out, err = run("ssh", "shell", *password, server_word(peer), environment={"HOME": home},
                             stdin=b"echo known\nexit\n")
        expect(code == 0 and out.endswith(b"\nknown\n"), "known host: %s" % err)
        other = peer.add_server("ecdsa")
        with open(known, "wb") as out_file:
            out_file.write(scanned.replace(b"127.0.0.1:%d" % server.port, b"127.0.0.1:%d" % other.port))
        code, out, err = run("ssh", "shell", *password, server_word(peer, other), environment={"HOME": home})
        expect(code == 1 and last_line(err) == "zvtool: error -1", "changed host key: %s" % err)


def case_direct():
    with ssh_peer.Peer() as peer:
        password = ["--password", peer.user.password]
        echo = EchoServer()
        payload = os.urandom(3 * 1024 * 1024 + 17)
        code, out, err = run("ssh", "direct", *password, *pinned(peer.server), server_word(peer),
                             "127.0.0.1:%d" % echo.port, stdin=payload)
        expect(code == 0, "direct: %s" % err)
        expect(out == payload, "echo through the channel: %d of %d bytes" % (len(out), len(payload)))

        # The target's end of data ends the command even while standard input stays open.
        greeting = os.urandom(200000)
        talker = EchoServer(greeting)
        process = subprocess.Popen([TOOL, "ssh", "direct", *password, *pinned(peer.server), server_word(peer),
                                    "localhost:%d" % talker.port], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        watchdog = threading.Timer(TIMEOUT, process.kill)
        watchdog.start()
        out = process.stdout.read()
        process.stdin.close()
        process.wait()
        watchdog.cancel()
        expect(process.returncode == 0 and out == greeting, "greeting: %d %d" % (process.returncode, len(out)))

        refusing = peer.add_server(forwarding=False)
        code, out, err = run("ssh", "direct", *password, *pinned(refusing), server_word(peer, refusing),
                             "127.0.0.1:%d" % echo.port)
        expect(code == 1 and last_line(err) == "zvtool: error -2112", "forwarding refused: %s" % err)
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        closed_port = closed.getsockname()[1]
        closed.close()
        code, out, err = run("ssh", "direct", *password, *pinned(peer.server), server_word(peer),
                             "127.0.0.1:%d" % closed_port)
        expect(code == 1 and last_line(err) == "zvtool: error -2112", "nothing listens: %s" % err)


class Tunnel:
    def __init__(self, peer, server, target_port, count):
        self.process = subprocess.Popen(
            [TOOL, "ssh", "tunnel", "--password", peer.user.password, *pinned(server), server_word(peer, server),
             "127.0.0.1:%d" % target_port, "--count", str(count)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        expect(line.startswith("listening 127.0.0.1:"), "tunnel: %r %s" % (line, self.stderr_if_ended()))
        self.port = int(line.strip().rsplit(":", 1)[1])

    def stderr_if_ended(self):
        return self.process.stderr.read().decode(errors="replace") if self.process.poll() is not None else ""

    def result(self):
        return self.process.stdout.readline().decode().strip()

    def finish(self):
        out, err = self.process.communicate(timeout=TIMEOUT)
        return self.process.returncode, out.decode(), err.decode(errors="replace")

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)


def receive_all(connection):
    chunks = []
    while True:
        data = connection.recv(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


def case_tunnel():
    with ssh_peer.Peer() as peer:
        echo = EchoServer()
        tunnel = Tunnel(peer, peer.server, echo.port, 3)
        # Byte-exact both ways, twice in turn on the same tunnel; each local close is reported -103.
        for size in (1, 2 * 1024 * 1024 + 5):
            payload = os.urandom(size)
            with tunnel.connect() as client:
                sender = threading.Thread(target=client.sendall, args=(payload,))
                sender.start()
                received = bytearray()
                while len(received) < len(payload):
                    data = client.recv(65536)
                    expect(data, "tunnel closed after %d of %d bytes" % (len(received), len(payload)))
                    received += data
                sender.join()
                expect(bytes(received) == payload, "echo through the tunnel, %d bytes" % size)
            expect(tunnel.result() == "tunnel result -103", "local close")

        # The target sends and closes: the local client gets every byte and then the end.
        greeting = os.urandom(500000)
        talker = EchoServer(greeting)
        tunnel2 = Tunnel(peer, peer.server, talker.port, 1)
        with tunnel2.connect() as client:
            expect(receive_all(client) == greeting, "greeting through the tunnel")
        code, out, err = tunnel2.finish()
        expect(code == 0 and out.strip() == "tunnel result -103", "target end: %d %r %s" % (code, out, err))

        # Bytes a client sends just before it closes still reach the target. The client closes with their echo
        # unread, so its kernel may answer the echo with a reset: the relay ends closed (-103) or reset (-106).
        with tunnel.connect() as client:
            client.sendall(b"last words")
        code, out, err = tunnel.finish()
        expect(code == 0 and out.strip() in ("tunnel result -103", "tunnel result -106"),
               "third relay: %r %s" % (out, err))
        expect(echo.wait_received(b"last words"), "the last words reached the target: %r" % echo.received)

        refusing = peer.add_server(forwarding=False)
        tunnel3 = Tunnel(peer, refusing, echo.port, 1)
        with tunnel3.connect() as client:
            expect(receive_all(client) == b"", "refused relay closes the client")
        code, out, err = tunnel3.finish()
        expect(code == 0 and out.strip() == "tunnel result -2112", "refusal: %r %s" % (out, err))


def case_keycheck():
    with tempfile.TemporaryDirectory() as folder:
        cases = []
        for name, options in (("openssh", ["-t", "ed25519"]), ("pem", ["-t", "rsa", "-b", "1024", "-m", "PEM"]),
                              ("pkcs8", ["-t", "rsa", "-b", "1024", "-m", "PKCS8"])):
            path = os.path.join(folder, name)
            ssh_peer.keygen(path, options)
            cases += [(path, "0"), (path + ".pub", "-1")]
        encrypted = os.path.join(folder, "encrypted")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-aes-128-cbc", "-pass", "pass:x",
                        "-out", encrypted], check=True, capture_output=True, timeout=TIMEOUT)
        lower = os.path.join(folder, "lower")
        with open(lower, "w") as out:
            out.write("-----begin openssh private key-----\n")
        cases += [(encrypted, "0"), (lower, "0")]
        for path, expected in cases:
            code, out, err = run("ssh", "keycheck", path)
            expect(code == 0 and out.decode().strip() == expected, "%s: %r" % (os.path.basename(path), out))


def main():
    if os.geteuid() != 0:
        print("SKIP: the SSH peer makes a test user and needs root")
        return
    globals()["case_" + sys.argv[2]]()
    print("OK")


if __name__ == "__main__":
    main()
