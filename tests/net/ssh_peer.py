"""A throwaway OpenSSH server on loopback for the SSH tests: a temporary folder with host keys, user
keys in the OpenSSH, PEM and PKCS#8 formats (some with a passphrase) and their authorized_keys, a test
user with a password (made with useradd and chpasswd, removed afterwards), and sshd started on a free
port with a config of its own and stopped by PID.

As a program (for the C++ tests): ssh_peer.py [--no-forwarding] prints one line
"ready PORT USER PASSWORD FOLDER SHA256-FINGERPRINT", then runs until its standard input ends, and cleans up.
"""
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

PASSPHRASE = "key-pass-7"
# Name: (ssh-keygen options, passphrase)
# Name: (ssh-keygen options, passphrase). libssh2 1.10 signs with RSA only as "ssh-rsa" (SHA-1), which
# OpenSSH 9.2 refuses by default: the RSA keys log in to a server that allows it again (legacy_rsa).
USER_KEYS = {
    "ed25519": (["-t", "ed25519"], ""),
    "ed25519-pass": (["-t", "ed25519"], PASSPHRASE),
    "ecdsa": (["-t", "ecdsa", "-b", "256"], ""),
    "ecdsa-pem": (["-t", "ecdsa", "-b", "384", "-m", "PEM"], ""),
    "ecdsa-pem-pass": (["-t", "ecdsa", "-b", "256", "-m", "PEM"], PASSPHRASE),
    "ecdsa-pkcs8": (["-t", "ecdsa", "-b", "521", "-m", "PKCS8"], ""),
    "ecdsa-pkcs8-pass": (["-t", "ecdsa", "-b", "256", "-m", "PKCS8"], PASSPHRASE),
    "rsa": (["-t", "rsa", "-b", "2048"], ""),
    "rsa-pem": (["-t", "rsa", "-b", "2048", "-m", "PEM"], ""),
    "rsa-pkcs8-pass": (["-t", "rsa", "-b", "2048", "-m", "PKCS8"], PASSPHRASE),
}
HOST_KEYS = {"ed25519": ["-t", "ed25519"], "ecdsa": ["-t", "ecdsa", "-b", "256"], "rsa": ["-t", "rsa", "-b", "2048"]}
START_TIMEOUT = 60


def keygen(path, options, passphrase=""):
    subprocess.run(["ssh-keygen", "-q", *options, "-N", passphrase, "-C", "zevolan-test", "-f", path],
                   check=True, stdin=subprocess.DEVNULL, timeout=120)


def with_retries(command, stdin=b""):
    """useradd, chpasswd and userdel lock /etc/passwd: parallel test programs take turns."""
    deadline = time.monotonic() + 120
    while True:
        done = subprocess.run(command, input=stdin, capture_output=True, timeout=60)
        if done.returncode == 0 or time.monotonic() > deadline:
            return done
        time.sleep(0.05 + random.random() * 0.2)


class TestUser:
    def __init__(self):
        self.name = "zvssh%d%04x" % (os.getpid() % 100000, random.getrandbits(16))
        self.password = "pw-%016x" % random.getrandbits(64)
        done = with_retries(["useradd", "-m", "-s", "/bin/sh", self.name])
        if done.returncode != 0:
            raise RuntimeError("useradd failed: %s" % done.stderr.decode(errors="replace"))
        done = with_retries(["chpasswd"], ("%s:%s\n" % (self.name, self.password)).encode())
        if done.returncode != 0:
            self.remove()
            raise RuntimeError("chpasswd failed: %s" % done.stderr.decode(errors="replace"))

    def remove(self):
        with_retries(["userdel", "-r", "-f", self.name])


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SSHServer:
    """sshd -D -e on 127.0.0.1 with its own host key and authorized keys; stopped by PID."""

    def __init__(self, folder, user, host_key="ed25519", forwarding=True, legacy_rsa=False, extra=()):
        self.folder = folder
        # sshd keeps the first value of an option: these go before the defaults below.
        self.extra = list(extra)
        self.user = user
        self.host_key = os.path.join(folder, "host-" + host_key)
        if not os.path.exists(self.host_key):
            keygen(self.host_key, HOST_KEYS[host_key])
        self.forwarding = forwarding
        self.legacy_rsa = legacy_rsa
        self.log = []
        self.process = None
        self.port = None
        self.start()

    def start(self):
        os.makedirs("/run/sshd", exist_ok=True)
        for _ in range(20):
            port = free_port()
            pid_file = os.path.join(self.folder, "sshd-%d.pid" % port)
            command = ["/usr/sbin/sshd", "-D", "-e", "-f", "/dev/null", *self.extra, "-p", str(port),
                       "-o", "ListenAddress=127.0.0.1", "-h", self.host_key, "-o", "UsePAM=yes",
                       "-o", "KbdInteractiveAuthentication=yes", "-o", "PasswordAuthentication=yes",
                       "-o", "StrictModes=no", "-o", "AuthorizedKeysFile=" + os.path.join(self.folder, "authorized_keys"),
                       "-o", "PidFile=" + pid_file, "-o", "MaxStartups=100",
                       "-o", "AllowTcpForwarding=" + ("yes" if self.forwarding else "no")]
            if self.legacy_rsa:
                command += ["-o", "HostKeyAlgorithms=+ssh-rsa", "-o", "PubkeyAcceptedAlgorithms=+ssh-rsa"]
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE)
            deadline = time.monotonic() + START_TIMEOUT
            listening = False
            while time.monotonic() < deadline:
                line = self.process.stderr.readline().decode(errors="replace")
                if not line:
                    break
                self.log.append(line)
                if "Server listening on 127.0.0.1 port %d" % port in line:
                    listening = True
                    break
            if listening:
                self.port = port
                threading.Thread(target=self.drain, daemon=True).start()
                return
            self.stop()
        raise RuntimeError("sshd did not start:\n" + "".join(self.log))

    def fingerprint(self, digest):
        """OpenSSH's fingerprint of the host key, "SHA256:..." or "SHA1:..."."""
        done = subprocess.run(["ssh-keygen", "-l", "-E", digest, "-f", self.host_key + ".pub"],
                              capture_output=True, check=True, timeout=60)
        return done.stdout.decode().split()[1]

    def known_hosts_line(self, port=None):
        """The line of OpenSSH's known_hosts (and of the program's) that accepts this server's host key on 127.0.0.1
        at its port, or at PORT."""
        with open(self.host_key + ".pub") as public:
            kind, key = public.read().split()[:2]
        return "[127.0.0.1]:%d %s %s\n" % (port or self.port, kind, key)

    def drain(self):
        for line in self.process.stderr:
            self.log.append(line.decode(errors="replace"))

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def accept_host_keys(data_home, *servers):
    """The program's known_hosts in DATA_HOME (its XDG_DATA_HOME) accepting the servers' host keys, as if the user
    had accepted each of them once."""
    folder = os.path.join(data_home, "zevolan")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "known_hosts"), "a") as out:
        out.write("".join(server.known_hosts_line() for server in servers))


class Peer:
    """The folder, the user, the keys and one sshd; a second sshd with forwarding refused on demand."""

    def __init__(self, host_key="ed25519", forwarding=True):
        self.folder = tempfile.mkdtemp(prefix="zv-sshd-")
        self.servers = []
        self.user = None
        try:
            os.chmod(self.folder, 0o755)
            self.user = TestUser()
            authorized = []
            for name, (options, passphrase) in USER_KEYS.items():
                path = self.key(name)
                keygen(path, options, passphrase)
                with open(path + ".pub") as public:
                    authorized.append(public.read())
            with open(os.path.join(self.folder, "authorized_keys"), "w") as out:
                out.write("".join(authorized))
            os.chmod(os.path.join(self.folder, "authorized_keys"), 0o644)
            self.server = self.add_server(host_key, forwarding)
        except BaseException:
            self.close()
            raise

    def key(self, name):
        return os.path.join(self.folder, "user-" + name)

    def add_server(self, host_key="ed25519", forwarding=True, legacy_rsa=False, extra=()):
        server = SSHServer(self.folder, self.user, host_key, forwarding, legacy_rsa, extra)
        self.servers.append(server)
        return server

    def close(self):
        for server in self.servers:
            server.stop()
        if self.user is not None:
            self.user.remove()
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def main():
    if os.geteuid() != 0:
        print("SKIP: the SSH peer makes a test user and needs root", flush=True)
        return
    forwarding = "--no-forwarding" not in sys.argv
    with Peer(forwarding=forwarding) as peer:
        print("ready %d %s %s %s %s" % (peer.server.port, peer.user.name, peer.user.password, peer.folder,
                                        peer.server.fingerprint("sha256")), flush=True)
        sys.stdin.read()


if __name__ == "__main__":
    main()
