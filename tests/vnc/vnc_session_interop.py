#!/usr/bin/python3
"""zvtool session connect for VNC computers against TigerVNC's Xvnc: every security type Xvnc offers here
(None, VncAuth, TLSNone, TLSVnc, X509Vnc with a throwaway certificate from openssl), the picture and keys
(ImageMagick's import and xev as the readers), UTF-8 clipboard text both ways with xclip, a server resize
and a requested one, and a killed server coming back.

    vnc_session_interop.py ZVTOOL SCENARIO

The servers, helpers and picture checks are those of vnc_interop.py."""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vnc_interop import (TOOL, WIDTH, HEIGHT, Viewer, compare, fail, free_port, keys_reach_xev,  # noqa: E402
                         read_png, run_scenario, screen_of, show_picture, start_xvnc, wait_for_port)

class Session(Viewer):
    """zvtool session connect with a line queue of its events."""

    def __init__(self, port, *options, env=None):
        self.start([TOOL, "session", "connect", "--type", "connectionTypeVNC", "--address", "127.0.0.1",
                    "--set", f"port={port}"] + list(options), env)

    def json_after(self, command, prefix):
        self.send(command)
        return json.loads(self.expect(prefix + " ")[len(prefix) + 1:])


def connected(session, asked=None):
    """The handshake up to the first picture; asked is the security-types line expected first, if any."""
    first = session.expect("security-types " if asked else "auth-finished ")
    if asked:
        if first != "security-types " + asked:
            fail(f"asked {first}, not {asked}")
        first = session.expect("auth-finished ")
    if first != "auth-finished 0":
        fail(f"login: {first}; seen {session.seen}")
    session.expect("framebuffer-validated")
    if any(line.startswith("security-types") for line in session.seen) and not asked:
        fail(f"asked although the answer was known: {session.seen}")


def refused(session, code, asked=None, reason=None):
    if asked:
        line = session.expect("security-types ")
        if line != "security-types " + asked:
            fail(f"asked {line}, not {asked}")
    line = session.expect("last-error ")
    if reason is not None and json.loads(line[len("last-error "):]) != reason:
        fail(f"the server's reason is {line}")
    line = session.expect("auth-finished ")
    if line != f"auth-finished {code}":
        fail(f"expected auth-finished {code}, got {line}")
    try:
        session.process.wait(30)
    except subprocess.TimeoutExpired:
        fail("the session goes on after a refused login")
    if session.process.returncode == 0 or f"error {code}" not in session.stderr():
        fail(f"a refused login exits {session.process.returncode}")


def encryption(session):
    return session.json_after("info", "info")["kRemoteConnectionEncryption"]


def password_file(peers, password):
    path = os.path.join(peers.folder, "passwd")
    with open(path, "wb") as out:
        out.write(subprocess.run(["vncpasswd", "-f"], input=f"{password}\n{password}\n".encode(), capture_output=True,
                                 check=True).stdout)
    return path


def certificate(peers, name="localhost", alternative="DNS:localhost,IP:127.0.0.1"):
    key, cert = os.path.join(peers.folder, name + ".key"), os.path.join(peers.folder, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + alternative],
                   check=True, capture_output=True, timeout=60)
    return cert, key


def scenario_security(peers):
    secret = password_file(peers, "s3cret")
    cert, key = certificate(peers)

    _, port = start_xvnc(peers, "-SecurityTypes", "None")
    session = Session(port)
    connected(session)
    if encryption(session) != "None":
        fail("None is not unencrypted")
    session.close()

    _, port = start_xvnc(peers, "-SecurityTypes", "VncAuth", "-PasswordFile", secret)
    # Asked, answered, and the answer kept in the settings.
    session = Session(port, "--answer", "2::s3cret:1")
    connected(session, "2")
    kept = {key: session.json_after("settings " + key, "settings")
            for key in ("securityType", "supportedSecurityTypes", "vncPassword", "needStoreAuth")}
    if kept != {"securityType": 2, "supportedSecurityTypes": [2], "vncPassword": "s3cret", "needStoreAuth": True}:
        fail(f"the answer is not kept: {kept}")
    session.close()
    # A stored type with its password answers without asking.
    session = Session(port, "--set", "securityType=2", "--set", "vncPassword=s3cret")
    connected(session)
    session.close()
    refused(Session(port, "--answer", "2::wrong"), -2050, "2")
    # No answer: the request is cancelled and the session ends.
    session = Session(port)
    session.expect("security-types 2")
    session.close()

    _, port = start_xvnc(peers, "-SecurityTypes", "TLSNone")
    # Only the anonymous TLS variant of None: answered without asking.
    session = Session(port)
    connected(session)
    if encryption(session) != "TLS":
        fail("TLSNone is not TLS")
    session.close()

    _, port = start_xvnc(peers, "-SecurityTypes", "TLSVnc,VncAuth", "-PasswordFile", secret)
    # One entry for both VNC password variants, and the TLS one is taken.
    session = Session(port, "--answer", "2::s3cret")
    connected(session, "2")
    if encryption(session) != "TLS":
        fail("TLSVnc was not preferred")
    session.close()
    refused(Session(port, "--answer", "2::wrong"), -2050, "2")

    _, port = start_xvnc(peers, "-SecurityTypes", "X509Vnc", "-PasswordFile", secret, "-X509Cert", cert,
                         "-X509Key", key)
    # The throwaway certificate is trusted by nobody: refused unless certificate problems are ignored, and the
    # password is asked for only once the certificate is accepted.
    session = Session(port, "--answer", "2::s3cret")
    line = session.expect("auth-finished ")
    if line == "auth-finished 0":
        fail("an untrusted certificate was accepted")
    if any(seen.startswith("security-types") for seen in session.seen):
        fail("the password was asked before the certificate was accepted")
    session.close()
    session = Session(port, "--answer", "2::s3cret", "--options", "0x20")
    connected(session, "2")
    if encryption(session) != "X.509":
        fail("X509Vnc is not X.509")
    session.close()
    # Trusted (the certificate is the whole trust store) and made out to the address: accepted as it is.
    trusted = dict(os.environ, SSL_CERT_FILE=cert)
    session = Session(port, "--answer", "2::s3cret", env=trusted)
    connected(session, "2")
    session.close()
    # Trusted, but made out to another name: refused.
    other_cert, other_key = certificate(peers, "other.example", "DNS:other.example")
    _, port = start_xvnc(peers, "-SecurityTypes", "X509Vnc", "-PasswordFile", secret, "-X509Cert", other_cert,
                         "-X509Key", other_key)
    session = Session(port, "--answer", "2::s3cret", env=dict(os.environ, SSL_CERT_FILE=other_cert))
    if session.expect("auth-finished ") == "auth-finished 0":
        fail("a certificate for another name was accepted")
    if any(seen.startswith("security-types") for seen in session.seen):
        fail("the password was asked for a certificate made out to another name")
    session.close()


def same_picture(peers, display, session):
    """The session's picture equals the server's screen."""
    path = os.path.join(peers.folder, "ours.png")
    # Updates may still be arriving: compare until both agree or the time is up.
    deadline = time.monotonic() + 20
    while True:
        session.send("idle 300 10")
        session.expect("idle")
        session.send("png " + path)
        session.expect("png ")
        ours = read_png(path)
        reference = screen_of(display, peers.folder)
        if ours[2] == reference or time.monotonic() > deadline:
            break
        time.sleep(0.3)
    compare(ours, reference, 32, name="picture")
    if (ours[0], ours[1]) != (WIDTH, HEIGHT):
        fail(f"picture {ours[0]}x{ours[1]}")


def map_keysym(display, name):
    """Gives the keysym a keycode of the server's own. Unmapped, Xvnc lends one a spare keycode for each press and
    takes it back at once, and an observer slower than that reads the press as NoSymbol."""
    env = dict(os.environ, DISPLAY=display)
    table = subprocess.run(["xmodmap", "-pke"], env=env, capture_output=True, text=True, timeout=30).stdout
    if any(name in line.split("=", 1)[-1].split() for line in table.splitlines()):
        return
    free = [int(line.split()[1]) for line in table.splitlines()
            if line.startswith("keycode") and line.split("=", 1)[-1].strip() == ""]
    if not free:
        fail("no spare keycode on the server for %s" % name)
    subprocess.run(["xmodmap", "-e", "keycode %d = %s" % (free[-1], name)], env=env, check=True, timeout=30)


def picture_and_keys(peers, display, session):
    """The picture equals the server's screen, and keys reach xev on it."""
    same_picture(peers, display, session)
    map_keysym(display, "eacute")

    # A key as pressed, a shifted one, and a character typed in Unicode mode.
    def send_keys():
        session.send("pointer 100 80 0")
        session.expect("pointer ")
        for command in ("key 0x61 1", "key 0x61 0", "key 0xffe1 1", "key 0x42 1", "key 0x42 0", "key 0xffe1 0",
                        "type é"):
            session.send(command)

    keys_reach_xev(peers, display, send_keys, {"a", "B", "eacute"})
    session.send("wheel 100 80 0 -10")
    if session.expect("wheel ") != "wheel 0":
        fail("the wheel failed")


PICTURE_OPTIONS = ("--set", 'generic.preferredEncodings=[["ZRLE",true]]', "--set", "generic.preferredBpp=32")


def scenario_picture_keys(peers):
    display, port = start_xvnc(peers)
    show_picture(peers, display, 7)
    session = Session(port, *PICTURE_OPTIONS)
    connected(session)
    picture_and_keys(peers, display, session)
    session.close()


def scenario_relay(peers):
    """Through the cloud agent: a gateway connector without a gateway reaches the ZVP server, whose relay
    carries the VNC port in place."""
    display, port = start_xvnc(peers)
    show_picture(peers, display, 8)
    agent = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                                "peers", "zvp_server.py"),
                              "--relay-to", f"127.0.0.1:{port}"], stdout=subprocess.PIPE, text=True, bufsize=1)
    peers.processes.append(agent)
    listening = agent.stdout.readline().split()
    if listening[:1] != ["listening"]:
        fail(f"the ZVP server did not start: {listening}")
    session = Session(port, "--set", "agent.useAgentKind=agent.useCloud", "--set", "agent.machineUID=M-1",
                      "--fake-cloud", f"127.0.0.1:{listening[1]}", *PICTURE_OPTIONS)
    connected(session)
    info = session.json_after("info", "info")
    if info.get("kRemoteConnectionTransport") != "TCP":
        fail(f"transport {info}")
    picture_and_keys(peers, display, session)
    session.close()


def scenario_ssh(peers):
    """Through an SSH tunnel to OpenSSH's sshd with a throwaway user."""
    if os.geteuid() != 0 or shutil.which("sshd") is None and not os.path.exists("/usr/sbin/sshd"):
        print("SKIP: the SSH tunnel needs root for its throwaway user")
        return
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
    import ssh_peer
    display, port = start_xvnc(peers)
    show_picture(peers, display, 9)
    with ssh_peer.Peer() as ssh:
        # The tunnel's host key accepted before, in the data folder zvtool's connector reads.
        os.environ["XDG_DATA_HOME"] = os.path.join(peers.folder, "data")
        ssh_peer.accept_host_keys(os.environ["XDG_DATA_HOME"], ssh.server)
        entry = os.path.join(peers.folder, "ssh-entry.json")
        with open(entry, "w") as out:
            json.dump({"ssh.tunnelHost": "127.0.0.1", "ssh.tunnelPort": ssh.server.port,
                       "ssh.tunnelUsername": ssh.user.name, "ssh.tunnelPassword": ssh.user.password}, out)
        session = Session(port, "--ssh-entry", entry, *PICTURE_OPTIONS)
        connected(session)
        picture_and_keys(peers, display, session)
        session.close()


def scenario_tlsplain(peers):
    """VeNCrypt TLSPlain: a throwaway Unix user checked by PAM's "tigervnc" service."""
    if os.geteuid() != 0 or not os.path.exists("/etc/pam.d/tigervnc"):
        print("SKIP: TLSPlain needs root for its throwaway user and the tigervnc PAM service")
        return
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
    import ssh_peer
    user = ssh_peer.TestUser()
    try:
        _, port = start_xvnc(peers, "-SecurityTypes", "TLSPlain", "-PlainUsers", user.name)
        session = Session(port, "--answer", f"259:{user.name}:{user.password}:1")
        connected(session, "259")
        if encryption(session) != "TLS":
            fail("TLSPlain is not TLS")
        kept = {key: session.json_after("settings " + key, "settings")
                for key in ("securityType", "plain.username", "plain.password")}
        if kept != {"securityType": 259, "plain.username": user.name, "plain.password": user.password}:
            fail(f"the answer is not kept: {kept}")
        session.close()
        refused(Session(port, "--answer", f"259:{user.name}:wrong"), -2050, "259")
    finally:
        user.remove()


def scenario_logins(peers):
    """Diffie-Hellman (30) and MS-Logon II (113) against the Python peer written from the RFB community
    description: asked, stored, from a common credential, and refused."""
    here = os.path.dirname(os.path.abspath(__file__))
    for kind, prefix in ((30, "apple"), (113, "ultra")):
        server = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "rfb_login_peer.py"), "--type", str(kind),
                                   "--user", "ann", "--password", "pässword"], stdout=subprocess.PIPE, text=True,
                                  bufsize=1)
        peers.processes.append(server)
        port = int(server.stdout.readline().split()[1])
        session = Session(port, "--answer", f"{kind}:ann:pässword:1")
        connected(session, str(kind))
        kept = {key: session.json_after("settings " + key, "settings")
                for key in ("securityType", f"{prefix}.username", f"{prefix}.password")}
        if kept != {"securityType": kind, f"{prefix}.username": "ann", f"{prefix}.password": "pässword"}:
            fail(f"{kind}: the answer is not kept: {kept}")
        session.close()
        session = Session(port, "--set", f"securityType={kind}", "--set", f"{prefix}.username=ann",
                          "--set", f"{prefix}.password=pässword")
        connected(session)
        session.close()
        session = Session(port, "--credential", "ann:pässword")
        connected(session)
        session.close()
        refused(Session(port, "--answer", f"{kind}:ann:wrong"), -2050, str(kind), "wrong user name or password")
        lines = []
        server.terminate()
        lines = server.stdout.read().split("\n")
        if lines.count("login ok ann") != 3 or lines.count("login failed") != 1:
            fail(f"{kind}: the peer saw {lines}")


def scenario_cuttext(peers):
    display, port = start_xvnc(peers)
    env = dict(os.environ, DISPLAY=display)
    session = Session(port, "--options", "0x1")
    connected(session)
    # Theirs to ours, beyond Latin-1: only the extended clipboard carries it.
    text = "Grüße € 中文"
    owner = peers.start(["xclip", "-selection", "clipboard", "-quiet"], stdin=subprocess.PIPE, env=env)
    owner.stdin.write(text.encode())
    owner.stdin.close()
    line = session.expect("cut-text ")
    if json.loads(line[len("cut-text "):]) != text:
        fail(f"got {line}")
    # Ours to theirs.
    mine = "zurück → 日本"
    session.send("cut " + mine)
    if session.expect("cut ") != "cut 0":
        fail("cut text was not sent")
    got = ""
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        got = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=env, capture_output=True, timeout=10,
                             text=True).stdout
        if got == mine:
            break
        time.sleep(0.2)
    if got != mine:
        fail(f"the server's clipboard holds {got!r}")
    session.close()
    # With the clipboard off nothing goes out.
    session = Session(port)
    connected(session)
    session.send("cut nope")
    if session.expect("cut ") != "cut -1":
        fail("cut text went out with the clipboard off")
    session.close()


def scenario_resize(peers):
    display, port = start_xvnc(peers)
    env = dict(os.environ, DISPLAY=display)
    session = Session(port)
    connected(session)
    # The server's bell on the way.
    subprocess.run(["xkbbell", "-display", display], check=True, capture_output=True, timeout=20)
    session.expect("bell")
    # Asked by us.
    session.send("desktop 400 300")
    # The server's answer, and the new size once the whole screen has come at it.
    answers = {session.expect("desktop"), session.expect("desktop")}
    if answers != {"desktop-resized 400 300", "desktop 0"}:
        fail(f"requested resize: {session.seen[-3:]}")
    # Made by the server.
    subprocess.run(["xrandr", "--fb", "480x360"], env=env, check=True, capture_output=True, timeout=20)
    if session.expect("desktop-resized ") != "desktop-resized 480 360":
        fail(f"server resize: {session.seen[-3:]}")
    session.send("png " + os.path.join(peers.folder, "after.png"))
    if session.expect("png ") != "png 480 360":
        fail("the picture did not follow the size")
    session.close()


def scenario_reconnect(peers):
    port = free_port()

    def xvnc():
        peers.start_x("Xvnc", ["-geometry", f"{WIDTH}x{HEIGHT}", "-depth", "24", "-rfbport", str(port),
                               "-localhost", "-SecurityTypes", "None"])
        wait_for_port(port)
        return peers.processes[-1]

    server = xvnc()
    env = dict(os.environ, ZVTOOL_RECONNECT_DELAY="0.3")
    session = Session(port, "--options", "0x8", env=env)
    connected(session)
    server.terminate()
    server.wait(10)
    session.expect("reconnecting ")
    xvnc()
    session.expect("reconnect-finished", 60)
    if any(line.startswith("error") for line in session.seen):
        fail(f"an error before the reconnect: {session.seen}")
    session.close()
    # Without a first picture there is nothing to come back to.
    done = subprocess.run([TOOL, "session", "connect", "--type", "connectionTypeVNC", "--address", "127.0.0.1",
                           "--set", f"port={free_port()}", "--options", "0x8"], input="wait error 30\n",
                          capture_output=True, text=True, timeout=60, env=env)
    if "reconnecting" in done.stdout or "error " not in done.stdout:
        fail(f"closed port: {done.stdout}")


def main():
    run_scenario(globals(),
                 ("Xvnc", "Xvfb", "import", "xdotool", "xev", "xclip", "vncpasswd", "xrandr", "openssl", "xkbbell"))


if __name__ == "__main__":
    main()
