"""Drives zvtool rdp uuid against Python's uuid module, and zvtool rdp connect --gateway through
tests/peers/rdg_peer.py, a Python RD Gateway whose NTLM acceptor is Debian's gss-ntlmssp, to a real xrdp.

Usage: rdp_gateway_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  uuid      new UUIDs read by uuid.UUID, the GUID bytes of parse against bytes_le, the order of compare against
            the fields' order, malformed texts failing with 1705
  xrdp      to the active state through the gateway (both channels authenticated, the channel to xrdp, data
            relayed, a clean close, no password in the clear), a pinned and a refused gateway certificate, the
            session's credentials used for the gateway, and the local bypass
  nla       NLA (CredSSP with gss-ntlmssp in tests/peers/nla_peer.py) through the tunnel, the credentials delivered
  failures  wrong gateway password, the IN channel refused after its last leg (-3031), channel refused (-3032), tunnel refused (-3033), another HRESULT
            (-3034 with it in gateway-error=), a packet shorter than its header (-3034), a dead target (-3035,
            also through a gateway that asks for no authentication) and no gateway at all (-3030)
"""
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rdp_tool_support  # noqa: E402
from rdp_tool_support import expect, fields, free_port, stop  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 90
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "rdg_peer.py")
NLA_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "nla_peer.py")
PASSWORD = "s3cret pass"
RANDOM = random.Random(2357)


def run(*words, status=0):
    completed = subprocess.run([TOOL, "rdp", *words], capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r\n%r" % (words, completed.returncode, status, completed.stdout[-900:],
                                                 completed.stderr[-900:]))
    out = completed.stdout.decode(errors="replace").splitlines()
    err = completed.stderr.decode(errors="replace").strip().splitlines()
    return out, (err[-1] if err else "")


def case_uuid():
    seen = set()
    for _ in range(20):
        out, _ = run("uuid", "new")
        text = out[0]
        expect(len(text) == 36 and str(uuid.UUID(text)) == text, "a new UUID in lower case: %r" % text)
        seen.add(text)
    expect(len(seen) == 20, "new UUIDs differ")
    samples = [uuid.UUID(int=RANDOM.getrandbits(128)) for _ in range(10)]
    samples += [uuid.UUID(int=0), uuid.UUID(int=(1 << 128) - 1)]
    for sample in samples:
        for text in (str(sample), str(sample).upper()):
            out, _ = run("uuid", "parse", text)
            expect(out[0] == sample.bytes_le.hex(), "parse %s: %r, wanted %s" % (text, out, sample.bytes_le.hex()))
    # Fields as unsigned numbers, then the bytes: the order of the big-endian bytes.
    pairs = [(RANDOM.choice(samples), RANDOM.choice(samples)) for _ in range(8)]
    base = samples[0].int
    pairs += [(uuid.UUID(int=base), uuid.UUID(int=base ^ 1)), (uuid.UUID(int=base ^ (1 << 127)), uuid.UUID(int=base))]
    for a, b in pairs:
        out, _ = run("uuid", "compare", str(a), str(b))
        wanted = (a.bytes > b.bytes) - (a.bytes < b.bytes)
        expect(out[0] == str(wanted), "compare %s %s: %r, wanted %d" % (a, b, out, wanted))
    good = str(samples[0])
    bad = [good[:8] + "G" + good[9:], good.replace("-", "", 1) + "0", good[:-1], good + "0", "{" + good[1:-1] + "}",
           good[:8] + "+" + good[9:], ""]
    for text in bad:
        _, err = run("uuid", "parse", text, status=1)
        expect(err == "zvtool: error 1705", "parse %r: %s" % (text, err))
    _, err = run("uuid", "compare", good, bad[0], status=1)
    expect(err == "zvtool: error 1705", "compare with a bad text: %s" % err)
    run("uuid", "frobnicate", status=2)


class Gateway:
    """rdg_peer.py with a user file, its port and certificate digest, and its lines once stopped."""

    def __init__(self, folder, case="ok"):
        users = os.path.join(folder, "users")
        with open(users, "w") as f:
            f.write("WORK:alice:%s\n" % PASSWORD)
        env = dict(os.environ, NTLM_USER_FILE=users)
        self.process = subprocess.Popen(["/usr/bin/python3", PEER, "--case", case], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env)
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        line = self.process.stdout.readline().decode().strip() if ready else ""
        self.lines = [line]
        info = dict(word.partition("=")[::2] for word in line.split())
        if "port" not in info or "cert-sha1" not in info:
            stop(self.process)
            expect(False, "the gateway's port and certificate, got %r" % line)
        self.port = int(info["port"])
        self.sha1 = info["cert-sha1"]

    def stop(self):
        stop(self.process)
        self.lines += self.process.stdout.read().decode(errors="replace").splitlines()
        return self.lines


def gateway_words(gateway, password=PASSWORD, user="alice", cert=True):
    words = ["--gateway", "127.0.0.1:%d" % gateway.port]
    if user is not None:
        words += ["--gateway-user", user, "--gateway-domain", "WORK", "--gateway-password", password]
    if cert:
        words += ["--gateway-accept-cert"]
    return words


def start_xrdp(folder, name):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
                    "server.pem", "-days", "2", "-subj", "/CN=localhost"], check=True, capture_output=True, cwd=folder)
    port = free_port()
    process, log = rdp_tool_support.start_xrdp(
        folder, name, port, "security_layer=tls\ncrypt_level=none\n",
        "[Xvnc]\nname=Xvnc\nlib=libvnc.so\nusername=ask\npassword=ask\nip=127.0.0.1\nport=-1\n")
    return process, port


def need_xrdp():
    if shutil.which("/usr/sbin/xrdp") is None or os.geteuid() != 0:
        print("SKIP: xrdp needs the package and root")
        sys.exit(0)


def case_xrdp():
    need_xrdp()
    folder = tempfile.mkdtemp(prefix="rdp-rdg-")
    xrdp, port = start_xrdp(folder, "rdg")
    try:
        target = "127.0.0.1:%d" % port
        gateway = Gateway(folder)
        try:
            out, _ = run("connect", target, "--security", "tls", "--accept-cert", "--until", "active", "--timeout",
                         "30", "--size", "800x600", "--bpp", "24", "--hold", "1", *gateway_words(gateway))
        finally:
            lines = gateway.stop()
        f = fields(out)
        expect(out[0] == "transport=RDG HTTP", "the transport line first: %r" % out)
        expect(f.get("state") == "active" and f.get("desktop") == "800x600x24" and f.get("selected") == "tls",
               "active through the gateway: %r" % out)
        expect(f.get("gateway-cert-sha1") == gateway.sha1 and f.get("gateway-cert-accepted") == "user",
               "the gateway certificate: %r" % out)
        for wanted in ("logon=ok RDG_OUT_DATA user=WORK\\alice", "logon=ok RDG_IN_DATA user=WORK\\alice",
                       "handshake version=1.0 ext=0", "channel target=127.0.0.1 port=%d protocol=3 resources=1" % port,
                       "close-channel"):
            expect(any(line.startswith(wanted) for line in lines), "the gateway saw %r: %r" % (wanted, lines))
        expect(any(line.startswith("in-channel") and line.endswith("chunked=chunked") for line in lines),
               "the IN channel's body is chunked: %r" % lines)
        relayed = [int(line[8:]) for line in lines if line.startswith("relayed=")]
        expect(relayed and relayed[0] > 1000, "RDP bytes went through the tunnel: %r" % lines)
        expect(not any(line.startswith(("missing-header", "cleartext-password", "error=")) for line in lines),
               "headers complete, no password in the clear: %r" % lines)
        ids = {line.split("id=")[1].split()[0] for line in lines if line.startswith(("in-channel", "out-channel"))}
        expect(len(ids) == 1 and ids.pop().startswith("{"), "one connection id in braces: %r" % lines)

        # The gateway certificate pinned, then a pin that does not match: no gateway connection.
        gateway = Gateway(folder)
        try:
            out, _ = run("connect", target, "--security", "tls", "--accept-cert", "--until", "tls", "--timeout", "20",
                         "--gateway-cert-sha1", gateway.sha1, *gateway_words(gateway, cert=False))
            expect(fields(out).get("gateway-cert-accepted") == "pinned" and fields(out).get("selected") == "tls",
                   "a pinned gateway: %r" % out)
            wrong = ("0" if gateway.sha1[0] != "0" else "1") + gateway.sha1[1:]
            out, err = run("connect", target, "--security", "tls", "--accept-cert", "--until", "tls", "--timeout",
                           "20", "--gateway-cert-sha1", wrong, *gateway_words(gateway, cert=False), status=1)
            expect(err == "zvtool: error -3030" and fields(out).get("gateway-cert-accepted") == "no",
                   "a refused gateway certificate: %r %s" % (out, err))
            # Without keys of its own the gateway takes the session's credentials.
            out, _ = run("connect", target, "--security", "tls", "--accept-cert", "--until", "tls", "--timeout", "20",
                         "--user", "alice", "--domain", "WORK", "--password", PASSWORD,
                         *gateway_words(gateway, user=None))
            expect(fields(out).get("selected") == "tls", "the session's credentials: %r" % out)
            # A loopback target skips the gateway when asked to.
            out, _ = run("connect", target, "--security", "tls", "--accept-cert", "--until", "tls", "--timeout", "20",
                         "--gateway-bypass-local", *gateway_words(gateway))
            expect(out[0] == "transport=TCP" and fields(out).get("selected") == "tls", "bypassed: %r" % out)
        finally:
            lines = gateway.stop()
        logons = [line for line in lines if line.startswith("logon=ok RDG_OUT_DATA")]
        expect(len(logons) == 2, "the bypassed connection never reached the gateway: %r" % lines)
    finally:
        stop(xrdp)
        shutil.rmtree(folder, ignore_errors=True)


def case_failures():
    folder = tempfile.mkdtemp(prefix="rdp-rdg-")
    try:
        dead = "127.0.0.1:%d" % free_port()
        cases = [("ok", {"password": "wrong"}, -3031, None),
                 ("in-refused", {}, -3031, None),
                 ("rap", {}, -3032, "0x800759DA"),
                 ("nap", {}, -3033, "0x800759DB"),
                 ("internal", {}, -3034, "0x800759D8"),
                 ("short-packet", {}, -3034, None),
                 ("ok", {}, -3035, "0x000059DD"),
                 ("no-auth", {}, -3035, "0x000059DD")]
        for case, options, result, hresult in cases:
            gateway = Gateway(folder, case)
            try:
                out, err = run("connect", dead, "--security", "tls", "--accept-cert", "--until", "active",
                               "--timeout", "20", *gateway_words(gateway, **options), status=1)
            finally:
                lines = gateway.stop()
            expect(err == "zvtool: error %d" % result, "%s %r: %s %r" % (case, options, err, out))
            if hresult is not None:
                expect(fields(out).get("gateway-error") == hresult, "%s: the HRESULT: %r" % (case, out))
            expect(not any(line.startswith("cleartext-password") for line in lines), "%s: %r" % (case, lines))
            if case == "ok" and result == -3031:
                expect(any(line.startswith("logon=failed RDG_OUT_DATA") for line in lines), "%r" % lines)
            if result == -3035:
                expect(any(line.startswith("target=unreachable") for line in lines), "%r" % lines)
            if case == "no-auth":
                expect(not any(line.startswith("logon") for line in lines)
                       and any(line.endswith("chunked=chunked") for line in lines), "without NTLM: %r" % lines)
        _, err = run("connect", dead, "--until", "tls", "--timeout", "5", "--gateway", "127.0.0.1:%d" % free_port(),
                     status=1)
        expect(err == "zvtool: error -3030", "no gateway: %s" % err)
        run("connect", dead, "--gateway", "nohost", status=2)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def case_nla():
    folder = tempfile.mkdtemp(prefix="rdp-rdg-")
    try:
        gateway = Gateway(folder)
        users = os.path.join(folder, "users")
        server = subprocess.Popen(["/usr/bin/python3", NLA_PEER], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  env=dict(os.environ, NTLM_USER_FILE=users))
        try:
            ready, _, _ = select.select([server.stdout], [], [], 30)
            line = server.stdout.readline().decode().strip() if ready else ""
            expect(line.startswith("port="), "the NLA server's port, got %r" % line)
            out, _ = run("connect", "127.0.0.1:%s" % line[5:], "--security", "nla", "--until", "nla", "--user",
                         "alice", "--domain", "WORK", "--password", PASSWORD, "--accept-cert", "--timeout", "20",
                         *gateway_words(gateway))
        finally:
            stop(server)
            peer = server.stdout.read().decode(errors="replace").splitlines()
            lines = gateway.stop()
        f = fields(out)
        expect(out[0] == "transport=RDG HTTP" and f.get("nla") == "ok", "NLA through the tunnel: %r" % out)
        expect("credentials domain=WORK user=alice password=%s" % PASSWORD in peer, "the credentials: %r" % peer)
        expect(any(line.startswith("relayed=") for line in lines), "the gateway relayed: %r" % lines)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


CASES = {"uuid": case_uuid, "xrdp": case_xrdp, "nla": case_nla, "failures": case_failures}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
    print("OK")
