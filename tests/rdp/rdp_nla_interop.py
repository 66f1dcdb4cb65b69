"""Drives zvtool rdp connect --until nla against tests/peers/nla_peer.py, a CredSSP server whose NTLM acceptor is
Debian's gss-ntlmssp (it checks the NEGOTIATE/AUTHENTICATE messages, the MIC and the TLS channel binding), and
zvtool rdp ntlm-v2 against Python's hmac with openssl's MD4.

Usage: rdp_nla_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  versions  CredSSP versions 2, 3 and 6, and HYBRID_EX with its Early User Authorization Result, deliver the
            credentials
  failures  wrong password (-2050), a wrong server proof (-1, no credentials sent), a version change, an
            oversize TSRequest, a denied Early User Authorization Result (-2050)
  ntlm-v2   the NTLMv2 computation and the key derivation for random inputs
"""
import hashlib
import hmac
import os
import select
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rdp_tool_support import expect, fields, stop  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 60
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "nla_peer.py")


def run(*words, status=0):
    completed = subprocess.run([TOOL, "rdp", *words], capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r\n%r" % (words, completed.returncode, status, completed.stdout[-900:],
                                                 completed.stderr[-900:]))
    out = completed.stdout.decode(errors="replace").splitlines()
    err = completed.stderr.decode(errors="replace").strip().splitlines()
    return out, (err[-1] if err else "")


def start_peer(folder, *arguments):
    users = os.path.join(folder, "users")
    with open(users, "w") as f:
        f.write("WORK:alice:s3cret pass\n")
    env = dict(os.environ, NTLM_USER_FILE=users)
    process = subprocess.Popen(["/usr/bin/python3", PEER, *arguments], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=env)
    ready, _, _ = select.select([process.stdout], [], [], 30)
    expect(ready, "the peer started")
    line = process.stdout.readline().decode().strip()
    expect(line.startswith("port="), "the peer's port, got %r" % line)
    return process, int(line[5:])


def peer_lines(process):
    try:
        out, _ = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        stop(process)
        expect(False, "the peer ended")
    return out.decode(errors="replace").splitlines()


def connect(folder, peer_args, password="s3cret pass", security="nla", status=0):
    process, port = start_peer(folder, *peer_args)
    try:
        out, err = run("connect", "127.0.0.1:%d" % port, "--security", security, "--until", "nla", "--user",
                       "alice", "--domain", "WORK", "--password", password, "--accept-cert", "--timeout", "20",
                       status=status)
    finally:
        lines = peer_lines(process)
    return fields(out), err, lines


def versions():
    with tempfile.TemporaryDirectory() as folder:
        for version in (2, 3, 6):
            out, _, peer = connect(folder, ["--version", str(version)])
            expect(out.get("credssp-version") == str(version), "version %d: %r" % (version, out))
            expect(out.get("nla") == "ok", "version %d: nla=ok" % version)
            expect("client-version=6" in peer and "client-nonce=32" in peer, "version 6 and the nonce: %r" % peer)
            expect("client-proof=ok" in peer, "version %d: the client's proof: %r" % (version, peer))
            expect("credentials domain=WORK user=alice password=s3cret pass" in peer,
                   "version %d: the credentials: %r" % (version, peer))
        out, _, peer = connect(folder, ["--version", "6", "--hybrid-ex"], security="nla-ex")
        expect(out.get("nla") == "ok" and out.get("selected") == "nla", "HYBRID_EX: %r" % out)
        expect("credentials domain=WORK user=alice password=s3cret pass" in peer, "HYBRID_EX credentials")


def failures():
    with tempfile.TemporaryDirectory() as folder:
        out, err, peer = connect(folder, ["--version", "6"], password="wrong", status=1)
        expect(err == "zvtool: error -2050", "wrong password: %r" % err)
        expect(any(line.startswith("logon=failed") for line in peer), "the peer refused: %r" % peer)
        for version in ("3", "6"):
            out, err, peer = connect(folder, ["--version", version, "--case", "wrong-proof"], status=1)
            expect(err == "zvtool: error -1", "wrong proof %s: %r" % (version, err))
            expect("credentials=none" in peer, "no credentials after a wrong proof: %r" % peer)
            expect("nla" not in out, "no nla=ok after a wrong proof")
        for case in ("version-change", "oversize"):
            out, err, peer = connect(folder, ["--version", "6", "--case", case], status=1)
            expect(err == "zvtool: error -1", "%s: %r" % (case, err))
            expect(not any(line.startswith("credentials domain") for line in peer), "%s: no credentials" % case)
        out, err, peer = connect(folder, ["--version", "6", "--hybrid-ex", "--case", "denied"], security="nla-ex",
                                 status=1)
        expect(err == "zvtool: error -2050", "denied authorization: %r" % err)


def md4(data):
    out = subprocess.run(["openssl", "dgst", "-md4", "-provider", "legacy", "-provider", "default", "-r"],
                         input=data, capture_output=True, check=True).stdout
    return bytes.fromhex(out.decode().split()[0])


def ntlm_v2():
    for user, domain, password in (("User", "Domain", "Password"), ("älice", "", "pässwort"), ("BOB", "W", "")):
        server, client, key = os.urandom(8), os.urandom(8), os.urandom(16)
        time = int.from_bytes(os.urandom(8), "little") >> 1
        info = bytes.fromhex("02000c0044006f006d00610069006e0000000000")
        out, _ = run("ntlm-v2", "--user", user, "--domain", domain, "--password", password, "--server-challenge",
                     server.hex(), "--client-challenge", client.hex(), "--time", str(time), "--target-info",
                     info.hex(), "--exported-key", key.hex())
        got = fields(out)
        ntowf = hmac.new(md4(password.encode("utf-16-le")), (user.upper() + domain).encode("utf-16-le"),
                         "md5").digest()
        temp = b"\x01\x01" + b"\0" * 6 + time.to_bytes(8, "little") + client + b"\0" * 4 + info
        proof = hmac.new(ntowf, server + temp, "md5").digest()
        expect(got["ntowfv2"] == ntowf.hex(), "NTOWFv2 of %r" % user)
        expect(got["nt-proof"] == proof.hex(), "NTProofStr of %r" % user)
        expect(got["session-base-key"] == hmac.new(ntowf, proof, "md5").hexdigest(), "session base key")
        expect(got["nt-response"] == (proof + temp).hex(), "NT response")
        expect(got["lm-response"] == (hmac.new(ntowf, server + client, "md5").digest() + client).hex(), "LMv2")
        for name, magic in (("client-signing-key", "client-to-server signing"),
                            ("server-signing-key", "server-to-client signing"),
                            ("client-sealing-key", "client-to-server sealing"),
                            ("server-sealing-key", "server-to-client sealing")):
            text = b"session key to " + magic.encode() + b" key magic constant\0"
            expect(got[name] == hashlib.md5(key + text).hexdigest(), name)


CASES = {"versions": versions, "failures": failures, "ntlm-v2": ntlm_v2}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
    print("ok")
