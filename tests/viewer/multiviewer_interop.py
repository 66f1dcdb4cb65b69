#!/usr/bin/python3
"""zvtool mv run, the multi-viewer's controller over the real connections: TigerVNC's Xvnc without
security and with one VNC password (vncpasswd -f) for several servers, the project's Python RFB peer,
which records the pixel format the client asks for, and the project's Python ZVP server for the own
protocol's login.

    multiviewer_interop.py ZVTOOL SCENARIO

The tool prints one line per call on the window or the application; the script answers the prompts as
they are shown, so it reads the item indices from the lines instead of assuming an order."""
import base64
import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "vnc"))
from vnc_interop import fail, run_scenario, start_xvnc  # noqa: E402

TOOL = sys.argv[1]
PEERS = os.path.join(HERE, "..", "peers")
SECRET = "mv-Secr3t"


class MultiViewer:
    """One zvtool mv run, fed line by line, its output read on a thread."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen([TOOL, "mv", "run", *arguments], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.pending = queue.Queue()
        # Lines read while waiting for others: items run at once, so a later wait may be for one of them.
        self.passed = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            self.pending.put(line.rstrip("\n"))
        self.pending.put(None)

    def send(self, *commands):
        for command in commands:
            self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def expect(self, prefix, seconds=40):
        """The next line that starts with the prefix; fails on a time-out or the end of the output."""
        while True:
            try:
                line = self.pending.get(timeout=seconds)
            except queue.Empty:
                self.kill()
                fail(f"no line {prefix!r} within {seconds} s: {self.lines[-40:]}")
            if line is None:
                fail(f"the tool ended before {prefix!r}: {self.lines[-40:]} {self.process.stderr.read()[-2000:]}")
            if line == "timeout":
                fail(f"a wait timed out before {prefix!r}: {self.lines[-40:]}")
            if line.startswith(prefix):
                return line
            self.passed.append(line)

    def expect_all(self, lines, seconds=40):
        """Every one of the lines, in any order, counting those already read while waiting for others."""
        wanted = set(lines)
        for line in list(self.passed):
            if line in wanted:
                wanted.discard(line)
                self.passed.remove(line)
        while wanted:
            try:
                line = self.pending.get(timeout=seconds)
            except queue.Empty:
                self.kill()
                fail(f"no lines {sorted(wanted)} within {seconds} s: {self.lines[-40:]}")
            if line is None or line == "timeout":
                fail(f"no lines {sorted(wanted)}: {self.lines[-40:]}")
            if line in wanted:
                wanted.discard(line)
            else:
                self.passed.append(line)

    def close(self):
        self.send("close")
        self.process.stdin.close()
        status = self.process.wait(timeout=60)
        self.reader.join(timeout=10)
        err = self.process.stderr.read()
        if status != 0:
            fail(f"exit {status}: {self.lines[-40:]} {err[-2000:]}")
        return err

    def kill(self):
        self.process.kill()

    def count(self, prefix):
        return sum(1 for line in self.lines if line.startswith(prefix))


def request_index(line):
    """The item of a "request TYPE INDEX ..." line."""
    return int(line.split()[2])


def password_file(peers):
    path = os.path.join(peers.folder, "passwd")
    with open(path, "wb") as out:
        out.write(subprocess.run(["vncpasswd", "-f"], input=f"{SECRET}\n{SECRET}\n".encode(), capture_output=True,
                                 check=True, timeout=30).stdout)
    return path


def vnc(name, port, **keys):
    return json.dumps({"connectionType": "connectionTypeVNC", "name": name, "address": "127.0.0.1", "port": port,
                       "serverUid": f"uid-{name}", **keys})


def zvp(name, port):
    return json.dumps({"connectionType": "connectionTypeZVP", "name": name, "address": "127.0.0.1",
                       "zvp.port": port, "zvp.protocol": "zvp.protocol.tcp", "serverUid": f"uid-{name}"})


def start_peer(peers, script, *arguments):
    process = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, script), *arguments], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    peers.processes.append(process)
    line = process.stdout.readline()
    if not line.startswith("listening "):
        fail(f"{script} did not start: {line!r}")
    return process, int(line.split()[1])


def recording(process):
    """Collects what the RFB peer records, on a thread, into process.recorded."""
    process.recorded = []

    def read():
        for line in process.stdout:
            process.recorded.append(line.strip())
    threading.Thread(target=read, daemon=True).start()
    return process


def recorded_by(process, wanted, seconds=10):
    """The peer's lines once the wanted one has come (the peer prints as it reads), or all of them."""
    deadline = time.monotonic() + seconds
    while wanted not in process.recorded and time.monotonic() < deadline:
        time.sleep(0.05)
    return list(process.recorded)


def scenario_vnc(peers):
    # Two servers with the same password: one answer with use-for-all logs both in.
    path = password_file(peers)
    ports = [start_xvnc(peers, "-SecurityTypes", "VncAuth", "-PasswordFile", path)[1] for _ in range(2)]
    rfb, rfb_port = start_peer(peers, "rfb_peer.py")
    recording(rfb)
    mv = MultiViewer("--computer", vnc("A", ports[0]), "--computer", vnc("B", ports[1]),
                     "--computer", vnc("C", rfb_port), "--option", "multiViewerImageQuality=0")
    mv.expect("activate 3")
    line = mv.expect("request 0 ")
    if request_index(line) not in (0, 1) or "types=2 " not in line:
        fail(f"first prompt {line}")
    mv.send("wait queue 2", "answer security 2 - " + SECRET + " 0 1")
    mv.expect_all(f"subtitle {item} Authenticating..." for item in (0, 1))
    mv.send("wait action 0 1", "wait action 1 1", "wait action 2 1", "wait queue 0")
    mv.expect_all(f"action {item} 1" for item in (0, 1, 2))
    mv.send("sleep 0.5")
    err = mv.close()
    if mv.count("request ") != 1:
        fail(f"use-for-all still asked again: {mv.lines}")
    if mv.count("saved uid-") != 3:
        fail(f"not every computer was saved at its first screen: {mv.lines}")
    if SECRET in "\n".join(mv.lines) + err:
        fail("the password was printed")
    # Quality 0 asks the VNC server for 8 bits per pixel; quality 1 for 32.
    recorded = recorded_by(rfb, "pixel-format 8")
    if "pixel-format 8" not in recorded:
        fail(f"quality 0: the peer saw {recorded}")
    rfb.recorded.clear()
    mv = MultiViewer("--computer", vnc("C", rfb_port), "--option", "multiViewerImageQuality=1",
                     "--option", "multiViewerMoveMouseOnConnect=1")
    mv.send("wait action 0 1")
    mv.expect("action 0 1")
    mv.close()
    # The server's own format is 32 bits: the client keeps it or asks for it again, never for 8. The live
    # item nudges the pointer to (1, 1) and back to (0, 0), without buttons.
    recorded = recorded_by(rfb, "pointer 0 0 0")
    if [line for line in recorded if line.startswith("pointer")] != ["pointer 0 1 1", "pointer 0 0 0"]:
        fail(f"pointer nudge: the peer saw {recorded}")
    if any(line.startswith("pixel-format") and line != "pixel-format 32" for line in recorded):
        fail(f"quality 1: the peer saw {recorded}")


def scenario_prompts(peers):
    # Skip, cancel, an answer for one, cancel all, and a stopped item reconnecting and asking again.
    path = password_file(peers)
    ports = [start_xvnc(peers, "-SecurityTypes", "VncAuth", "-PasswordFile", path)[1] for _ in range(3)]
    mv = MultiViewer(*[arg for i, port in enumerate(ports) for arg in ("--computer", vnc("ABC"[i], port))])
    first = request_index(mv.expect("request 0 "))
    mv.send("wait queue 3")
    mv.expect("skip 1")
    mv.send("skip")
    second = request_index(mv.expect("request 0 "))
    if second == first:
        fail(f"skip showed the same item again: {mv.lines}")
    mv.send("cancel")
    mv.expect(f"subtitle {second} Canceled")
    mv.expect(f"action {second} 2")
    third = request_index(mv.expect("request 0 "))
    if third in (first, second):
        fail(f"after skip and cancel the third item was not next: {mv.lines}")
    mv.send("answer security 2 - " + SECRET + " 0 0")
    # The skipped one comes back, its use-for-all box preset to the last answer's choice.
    line = mv.expect("request 0 ")
    if request_index(line) != first or "use=0" not in line:
        fail(f"the skipped prompt did not follow: {line}")
    mv.send("cancel-all")
    mv.expect(f"action {first} 2")
    mv.send(f"wait action {third} 1", "wait queue 0", f"double {first}")
    if request_index(mv.expect("request 0 ")) != first:
        fail(f"the reconnected item did not ask again: {mv.lines[-5:]}")
    mv.send("answer security 2 - " + SECRET + " 0 1", f"wait action {first} 1")
    mv.expect(f"action {first} 1")
    mv.close()


def scenario_zvp(peers):
    """The own protocol's prompts: type 3 never offered, one answer for both servers with the same login, and a
    session choice that only the asking item gets; the fake channel clients bring each item to its screen."""
    ports = []
    for _ in range(2):
        _, port = start_peer(peers, "zvp_server.py", "--auth", "2,3,6", "--user", "ann", "--password", SECRET)
        ports.append(port)
    _, sessions = start_peer(peers, "zvp_server.py", "--auth", "0", "--sessions", "s1,s2")
    mv = MultiViewer("--computer", zvp("Z1", ports[0]), "--computer", zvp("Z2", ports[1]),
                     "--computer", zvp("Z3", sessions), "--fake-channels", "800,600")
    mv.send("wait queue 3")
    line = mv.expect("request ")
    mv.expect("skip 1")
    # Whichever asked first is shown; the session choice is skipped until the logins are answered.
    while not line.startswith("request 4 "):
        mv.send("skip")
        line = mv.expect("request ")
    if "types=2,6 " not in line:
        fail(f"offered types {line}")
    mv.send("answer zvp-auth 6 ann " + SECRET + " 0 1")
    mv.expect_all(f"subtitle {item} Authenticating..." for item in (0, 1))
    line = mv.expect("request 5 2 ")
    if " sessions=s1,s2 " not in line:
        fail(f"sessions {line}")
    mv.send("answer zvp-session s2", "wait action 0 1", "wait action 1 1", "wait action 2 1")
    mv.expect("subtitle 2 Proceeding with session selection...")
    mv.expect_all(f"action {item} 1" for item in (0, 1, 2))
    err = mv.close()
    if mv.count("request 4 ") != 1 or SECRET in "\n".join(mv.lines) + err:
        fail(f"zvp: {mv.lines}")


def scenario_drop(peers):
    # A computer the list knows joins when dropped; one already shown and unknown ones add nothing.
    _, first = start_peer(peers, "rfb_peer.py")
    _, second = start_peer(peers, "rfb_peer.py")
    mv = MultiViewer("--computer", vnc("A", first), "--listed", vnc("B", second),
                     "--listed", json.dumps({"connectionType": "connectionTypeRDP", "name": "R", "serverUid": "uid-R"}))
    mv.send("wait action 0 1", "drop uid-A,uid-nope,uid-R,uid-B")
    mv.expect("count 2 1")
    mv.expect("title 1 B")
    mv.send("wait action 1 1", "select 1")
    mv.expect("action 1 1")
    # A plain VNC server cannot lock its screen: no curtain.
    mv.expect("actions 1 1 0 1")
    mv.send("observe 1")
    mv.expect("host connect observe=1 curtain=0 B")
    mv.close()
    if mv.count("count 2 1") != 1 or any(line.startswith("title 2") for line in mv.lines):
        fail(f"drop: {mv.lines}")


def scenario_ssh(peers):
    """Through SSH tunnels to OpenSSH's sshd: two computers asking the same SSH password answered at once, and
    one whose key has a passphrase."""
    if os.geteuid() != 0 or shutil.which("sshd") is None and not os.path.exists("/usr/sbin/sshd"):
        print("SKIP: the SSH tunnel needs root for its throwaway user")
        return
    sys.path.insert(0, os.path.join(HERE, "..", "net"))
    import ssh_peer
    _, port = start_xvnc(peers)
    with ssh_peer.Peer() as ssh:
        tunnel = {"ssh.useTunnel": True, "ssh.tunnelHost": "127.0.0.1", "ssh.tunnelPort": ssh.server.port,
                  "ssh.tunnelUsername": ssh.user.name}
        # The multi-viewer asks nothing about a host key: one never accepted refuses the item, saying where to.
        os.environ["XDG_DATA_HOME"] = os.path.join(peers.folder, "data")
        mv = MultiViewer("--computer", vnc("U", port, **tunnel))
        mv.expect("subtitle 0 The SSH server's host key has not been accepted")
        mv.close()
        if mv.count("request ") != 0:
            fail(f"an unchecked server was asked for a password: {mv.lines}")
        # The tunnel's host key accepted before, in the data folder zvtool's connector reads.
        ssh_peer.accept_host_keys(os.environ["XDG_DATA_HOME"], ssh.server)
        with open(ssh.key("ed25519-pass"), "rb") as key_file:
            key = {"$data": base64.b64encode(key_file.read()).decode()}
        mv = MultiViewer("--computer", vnc("A", port, **tunnel), "--computer", vnc("B", port, **tunnel))
        line = mv.expect("request 3 ")
        mv.send("wait queue 2", f"answer ssh-password {ssh.user.password} 0 1")
        mv.expect_all(f"subtitle {item} Proceeding with SSH password..." for item in (0, 1))
        mv.send("wait action 0 1", "wait action 1 1")
        mv.expect_all(f"action {item} 1" for item in (0, 1))
        mv.close()
        if mv.count("request ") != 1 or "use=1" not in line:
            fail(f"ssh password: {mv.lines}")
        keyed = dict(tunnel, **{"ssh.tunnelAuthType": "ssh.tunnelAuthType.publickey",
                                "ssh.tunnelPrivateKeyPathContent": key})
        mv = MultiViewer("--computer", vnc("K", port, **keyed))
        mv.expect("subtitle 0 Establishing SSH tunnel")
        mv.expect("request 2 0 ")
        mv.send(f"answer ssh-passphrase {ssh_peer.PASSPHRASE} 0 0", "wait action 0 1")
        mv.expect("subtitle 0 Proceeding with SSH key passphrase...")
        mv.expect("action 0 1")
        err = mv.close()
        if ssh_peer.PASSPHRASE in "\n".join(mv.lines) + err or ssh.user.password in "\n".join(mv.lines) + err:
            fail("a secret was printed")


if __name__ == "__main__":
    needs = {"vnc": ("Xvnc", "vncpasswd"), "prompts": ("Xvnc", "vncpasswd"), "zvp": (), "drop": (), "ssh": ("Xvnc",)}
    run_scenario(globals(), needs[sys.argv[2]])
