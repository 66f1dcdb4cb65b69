"""The proxy editor's check (zvtool prefs proxy-check) through real proxies from Debian: microsocks with a user
name and password, tinyproxy with BasicAuth and a ConnectPort for the target. The target is a Python listener on
127.0.0.2, which the connector does not count as this host, so the connection goes through the proxy.

Usage: proxy_check_interop.py ZVTOOL CASE (microsocks | tinyproxy). Exits 0 when the case holds; prints "SKIP:"
when the proxy is not installed.
"""
import json
import os
import plistlib
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
from proxy_interop import Peer, expect, free_port, need  # noqa: E402

TOOL = sys.argv[1]
CASE = sys.argv[2]
VALID = "The proxy settings are valid."


def target():
    """Accepts and records every connection that reaches it."""
    server = socket.socket()
    server.bind(("127.0.0.2", 0))
    server.listen(16)
    reached = []

    def loop():
        while True:
            try:
                connection, _ = server.accept()
            except OSError:
                return
            reached.append(connection)

    threading.Thread(target=loop, daemon=True).start()
    return server.getsockname()[1], reached


def check(kind, port, target_port, user, password):
    done = subprocess.run([TOOL, "prefs", "proxy-check", "--type", kind, "--host", "127.0.0.1", "--port", str(port),
                           "--user", user, "--password", password, "--target", "127.0.0.2:%d" % target_port],
                          capture_output=True, text=True, timeout=120)
    lines = done.stdout.splitlines()
    expect(lines and lines[0] == "Checking...", "status while checking: %r %s" % (done.stdout, done.stderr[-2000:]))
    return done.returncode, lines[-1] if lines else ""


def expect_pass_and_fail(kind, port, target_port, reached, label):
    code, status = check(kind, port, target_port, "u", "p")
    expect(code == 0 and status == VALID, "%s: %d %r" % (label, code, status))
    expect(len(reached) == 1, "%s: the check reached the target once: %d" % (label, len(reached)))
    code, status = check(kind, port, target_port, "u", "wrong")
    expect(code == 1 and status and status != VALID, "%s wrong password: %d %r" % (label, code, status))
    expect(len(reached) == 1, "%s: nothing reached the target with a wrong password" % label)
    print(label, "wrong password:", status)


def load(port):
    """A stored SOCKS5 proxy as the editor opens on it: its tag, the port as digits, a password kept in the file by
    an older version."""
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "zevolan")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.plist"), "wb") as out:
        plistlib.dump({"proxyType": 2, "proxyHost": "127.0.0.1", "proxyPort": port, "proxyUsername": "u",
                       "proxyPassword": "p"}, out)
    done = subprocess.run([TOOL, "prefs", "proxy-load"], capture_output=True, text=True, timeout=120)
    expect(done.returncode == 0, "proxy-load: %s" % done.stderr[-2000:])
    loaded = json.loads(done.stdout.splitlines()[-1])
    expect(loaded == {"type": 3, "host": "127.0.0.1", "port": str(port), "user": "u", "password": "p"},
           "loaded: %s" % loaded)
    return loaded


def case_microsocks():
    program = need("microsocks")
    port = free_port()
    target_port, reached = target()
    peer = Peer([program, "-i", "127.0.0.1", "-p", str(port), "-u", "u", "-P", "p"], port)
    try:
        loaded = load(port)
        expect_pass_and_fail("socks", int(loaded["port"]), target_port, reached, "microsocks")
    finally:
        peer.stop()


def case_tinyproxy():
    program = need("tinyproxy")
    port = free_port()
    target_port, reached = target()
    directory = tempfile.mkdtemp(prefix="zv-proxy-check-")
    config = os.path.join(directory, "tinyproxy.conf")
    with open(config, "w") as out:
        out.write("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nBasicAuth u p\nConnectPort %d\nUser nobody\n"
                  "Group nogroup\nTimeout 30\nLogLevel Error\n" % (port, target_port))
    peer = Peer([program, "-d", "-c", config], port)
    try:
        expect_pass_and_fail("https", port, target_port, reached, "tinyproxy")
    finally:
        peer.stop()


CASES = {"microsocks": case_microsocks, "tinyproxy": case_tinyproxy}
CASES[CASE]()
print("OK", CASE)
