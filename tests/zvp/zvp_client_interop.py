"""Drives zvtool zvp probe and zvp relay against the project's Python ZVP server (tests/peers/zvp_server.py)
and socat as the relay target.

Usage: zvp_client_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import time

from zvp_peer_support import Peer, expect

TOOL = sys.argv[1]
TIMEOUT = 60
KEY = "00112233445566778899aabbccddeeff"
TOKEN = "ab" * 32


def probe(port, *arguments):
    done = subprocess.run([TOOL, "zvp", "probe", "--host", "127.0.0.1", "--port", str(port), "--timeout", "30",
                           *arguments], capture_output=True, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode().splitlines(), done.stderr.decode()


def sha(data):
    return hashlib.sha256(data).hexdigest()


def case_probe(version):
    message = b"echo me"
    credentials = {
        0: [],
        5: ["--password", "code-5"],
        6: ["--user", "ann", "--password", "pw-6"],
        9: ["--token", TOKEN],
    }
    for auth, options in credentials.items():
        peer = Peer("--version", version, "--user", "ann", "--password", "pw-6" if auth == 6 else "code-5",
                    "--token", TOKEN, "--accept", "42,44,64", "--sessions", "one")
        code, lines, err = probe(peer.port, "--auth", str(auth), *options, "--caps", "0,3", "--config-url",
                                 "http://config.invalid/x", "--open", "INPUT:" + message.hex(), "--open", "VIDEO",
                                 "--notify-observe", "1")
        log, _ = peer.stop()
        expect(code == 0, "auth %d: exit %d %s" % (auth, code, err[-1500:]))
        expect(lines[0] == "auth-types 0,5,6,9", "auth %d: %r" % (auth, lines))
        started = [line for line in lines if line.startswith("started ")]
        major, minor, patch = version.split(".")
        expect(len(started) == 1 and started[0].startswith(
            "started version=%d.%d.%d platform=zvpserver platform-version=1.0.0 caps=7,8 accepted=42,44,64 token="
            % (int(major), int(minor), int(patch))) and not started[0].endswith("token=-"), "started: %r" % started)
        expect("open-confirm INPUT 1 0" in lines and "open-confirm VIDEO 2 0" in lines, "confirms %r" % lines)
        expect("message INPUT %d %s" % (len(message), sha(message)) in lines, "no echo in %r" % lines)
        expect(lines[-1] == "rtt 1234", "last line %r" % lines[-1])
        expect("credentials type=%d user=%s" % (auth, "ann" if auth == 6 else "-") in log, "server log %r" % log)
        expect("auth ok" in log and "encrypted" in log and "started" in log, "server log %r" % log)
        expect("session selected one" in log, "no session choice: %r" % log)
        expect("client info platform=linux" in " ".join(log) and "caps=0,3 url=http://config.invalid/x accepted=62"
               in " ".join(log), "client info %r" % log)
        expect("open 1 INPUT" in log and "echo 1 %d" % len(message) in log, "server log %r" % log)
        expect("message 64 1" in log and "disconnect 0" in log, "notify observe or disconnect: %r" % log)


def case_probe_failures():
    peer = Peer("--user", "ann", "--password", "right")
    code, lines, err = probe(peer.port, "--auth", "6", "--user", "ann", "--password", "wrong")
    expect(code == 1 and err.strip().endswith("zvtool: error -2050"), "bad password: %d %r %s" % (code, lines, err[-500:]))
    code, lines, err = probe(peer.port, "--auth", "6", "--user", "ann", "--password", "wrong", "--auth-listener")
    expect("auth-failed 2 bad credentials" in lines, "auth listener: %r %s" % (lines, err[-500:]))
    code, lines, err = probe(peer.port, "--auth", "9", "--token", "cd" * 32)
    expect(code == 1 and err.strip().endswith("zvtool: error -2050"), "bad token: %d %s" % (code, err[-500:]))
    peer.stop()
    # A prime outside the accepted lengths is refused before any computation.
    peer = Peer("--dh-bytes", "32")
    code, lines, err = probe(peer.port, "--auth", "5", "--password", "x")
    peer.stop()
    expect(code == 1 and err.strip().endswith("zvtool: error -10104"), "short prime: %d %s" % (code, err[-500:]))


def case_probe_sessions():
    for sessions, select, expected_line, chosen in [("", None, None, None), ("a,b", "b", "sessions a,b", "b"),
                                                    ("a,b", None, "sessions a,b", "a")]:
        peer = Peer("--version", "1.3.0", "--sessions", sessions)
        arguments = ["--select", select] if select else []
        code, lines, err = probe(peer.port, *arguments)
        log, _ = peer.stop()
        expect(code == 0, "sessions %r: %d %s" % (sessions, code, err[-800:]))
        if expected_line:
            expect(expected_line in lines, "sessions %r: %r" % (sessions, lines))
            expect("session selected %s" % chosen in log, "sessions %r: %r" % (sessions, log))
        else:
            expect(not any(line.startswith("session selected") for line in log), "chose from none: %r" % log)


def case_probe_keepalive():
    peer = Peer("--error", "-42:busy now", "--accept", "62")
    code, lines, err = probe(peer.port, "--wait", "2.5", "--notify-observe", "1")
    log, _ = peer.stop()
    expect(code == 0, "exit %d %s" % (code, err[-800:]))
    expect("server-error -42 busy now" in lines, "no server error in %r" % lines)
    expect("keep-alive answered" in log, "62 was not answered: %r" % log)
    expect(not any(line.startswith("message 64") for line in log), "64 sent to a server without it: %r" % log)


def free_port():
    probe_socket = socket.socket()
    probe_socket.bind(("127.0.0.1", 0))
    port = probe_socket.getsockname()[1]
    probe_socket.close()
    return port


def start_echo():
    if shutil.which("socat") is None:
        print("SKIP: no socat")
        sys.exit(0)
    port = free_port()
    process = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port, "PIPE"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process, port
        except OSError:
            expect(time.monotonic() < deadline, "socat did not listen")
            time.sleep(0.05)


def relay(port, data, *arguments):
    done = subprocess.run([TOOL, "zvp", "relay", "--host", "127.0.0.1", "--port", str(port), "--relay-port", "5900",
                           "--timeout", "30", *arguments], input=data, capture_output=True, timeout=TIMEOUT)
    return done.returncode, done.stdout, done.stderr.decode()


def case_relay():
    echo, echo_port = start_echo()
    try:
        data = os.urandom(300000)
        for version in ("1.2.0", "1.4.0"):
            peer = Peer("--version", version, "--relay-to", "127.0.0.1:%d" % echo_port, "--key", KEY)
            cases = [
                ("in place", ["--in-place"], "relay encrypted=0", "relay port=5900 in-place=1"),
                ("in place encrypted", ["--in-place", "--encrypt", "--info", "tunnel", "--key", KEY],
                 "relay encrypted=1", "relay link encrypted"),
                ("direct keeps clear", ["--in-place", "--encrypt", "--info", "direct", "--key", KEY],
                 "relay encrypted=0", "relay port=5900 in-place=1"),
                ("separate", ["--info", "direct", "--key", KEY, "--endpoint", "127.0.0.1:%d" % peer.port],
                 "relay encrypted=0", "separate relay connected"),
            ]
            for name, options, stderr_line, log_line in cases:
                code, out, err = relay(peer.port, data, *options)
                expect(code == 0, "%s %s: exit %d %s" % (version, name, code, err[-800:]))
                expect("hello %s" % version in err and stderr_line in err, "%s %s: %s" % (version, name, err[-800:]))
                expect(out == data, "%s %s: %d bytes back of %d" % (version, name, len(out), len(data)))
            log, _ = peer.stop()
            for _, _, _, log_line in cases:
                expect(log_line in log, "%s: %r not in %r" % (version, log_line, log))
            expect(log.count("relay link encrypted") == 1, "encryption requested over a direct link: %r" % log)
        # Without a relay target the agent's error ends the run with its code.
        peer = Peer()
        code, out, err = relay(peer.port, b"", "--in-place")
        peer.stop()
        expect(code == 1 and err.strip().endswith("zvtool: error -9"), "no target: %d %s" % (code, err[-500:]))
    finally:
        echo.kill()
        echo.wait()


def main():
    case = sys.argv[2]
    if case == "probe-legacy":
        case_probe("1.2.0")
    elif case == "probe-1.3":
        case_probe("1.4.0")
    elif case == "probe-failures":
        case_probe_failures()
    elif case == "probe-sessions":
        case_probe_sessions()
    elif case == "probe-keepalive":
        case_probe_keepalive()
    elif case == "relay":
        case_relay()
    else:
        expect(False, "unknown case " + case)
    print("OK", case)


if __name__ == "__main__":
    main()
