"""Drives zvtool session connect (with fake channel clients) against the project's Python ZVP server
(tests/peers/zvp_server.py): logins, refusals, reconnects with the session token, a refused token, a
session change over the same connection, a graceful end, the idle limit and failed channels.

Usage: zvp_session_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import os
import socket
import subprocess
import sys
import time

from zvp_peer_support import Peer, expect

TOOL = sys.argv[1]
TIMEOUT = 90


def session(port, script, *arguments, env=None):
    """(exit status, stdout lines, stderr) of one run."""
    command = [TOOL, "session", "connect", "--type", "connectionTypeZVP", "--address", "127.0.0.1", "--set",
               "zvp.port=%d" % port, "--set", "zvp.protocol=zvp.protocol.tcp", *arguments]
    done = subprocess.run(command, input=script.encode(), capture_output=True, timeout=TIMEOUT,
                          env=None if env is None else {**os.environ, **env})
    return done.returncode, done.stdout.decode().splitlines(), done.stderr.decode()


def run(peer_arguments, script, *arguments, env=None):
    peer = Peer(*peer_arguments)
    try:
        status, lines, err = session(peer.port, script, *arguments, env=env)
    finally:
        server, _ = peer.stop()
    return status, lines, err, server


def check(status, lines, err, server, wanted_status, wanted_lines):
    print("\n".join(lines))
    expect(status == wanted_status, "status %d, wanted %d; stderr tail %r" % (status, wanted_status, err[-2000:]))
    at = 0
    for wanted in wanted_lines:
        while at < len(lines) and not lines[at].startswith(wanted):
            at += 1
        expect(at < len(lines), "no %r in order in %r; server %r" % (wanted, lines, server))
        at += 1


FIRST_FRAME = "wait framebuffer-validated\nsleep 0.3\nstate\nquit\n"


def case_auth():
    # No authentication; a channel that the server refuses (INPUT) only marks it done.
    result = run(["--auth", "0", "--open-status", "INPUT=-5"], FIRST_FRAME, "--fake-channels", "1440,900")
    check(*result, 0, ["auth-finished 0", "framebuffer-validated", "state 12"])
    expect("open 2 INPUT" in result[3], "no INPUT channel opened: %r" % result[3])
    # The clipboard when allowed; refused, it is only switched off.
    result = run(["--auth", "0", "--open-status", "CLIPBOARD=-3"], FIRST_FRAME, "--options", "0x1",
                 "--fake-channels", "1440,900")
    check(*result, 0, ["auth-finished 0", "framebuffer-validated", "state 12"])
    expect("open 3 CLIPBOARD" in result[3], "no CLIPBOARD channel opened: %r" % result[3])
    # The server lists sessions: the application chooses.
    result = run(["--auth", "0", "--sessions", "s1,s2"], FIRST_FRAME, "--select", "s2", "--fake-channels",
                 "800,600")
    check(*result, 0, ["sessions-requested s1,s2", "auth-finished 0", "framebuffer-validated"])
    expect("session selected s2" in result[3], "not the chosen session: %r" % result[3])
    # Two remote displays: both shown, the further one through a VIDEO channel of its own; the first size
    # is no resize.
    result = run(["--auth", "0"], FIRST_FRAME, "--fake-channels", "1440,900,1280,800")
    check(*result, 0, ["auth-finished 0", "framebuffer-validated", "state 12"])
    expect(sum(1 for line in result[3] if line.endswith(" VIDEO")) == 2, "one VIDEO channel: %r" % result[3])
    expect(not any(line.startswith("desktop-resized") for line in result[1]), "resized at the first size")
    # Access code and system account answered by the application.
    result = run(["--auth", "5", "--password", "code-5"], FIRST_FRAME, "--fake-channels", "800,600", "--answer",
                 "5::code-5")
    check(*result, 0, ["credentials-requested 5", "auth-finished 0", "framebuffer-validated"])
    expect("credentials type=5 user=-" in result[3], "no type 5 login: %r" % result[3])
    result = run(["--auth", "6,9", "--user", "ann", "--password", "pw-6"], FIRST_FRAME, "--fake-channels",
                 "800,600", "--answer", "6:ann:pw-6")
    check(*result, 0, ["credentials-requested 6", "auth-finished 0", "framebuffer-validated"])
    expect("credentials type=6 user=ann" in result[3], "no type 6 login: %r" % result[3])
    # A common credential with a user name answers type 6 without a question.
    result = run(["--auth", "5,6", "--user", "bob", "--password", "pw"], FIRST_FRAME, "--fake-channels", "800,600",
                 "--credential", "bob:pw")
    check(*result, 0, ["auth-finished 0", "framebuffer-validated"])
    expect(not any(line.startswith("credentials-requested") for line in result[1]), "asked despite the credential")
    # ... and is no answer to an access code.
    result = run(["--auth", "5"], "wait auth-finished\nquit\n", "--fake-channels", "800,600", "--credential",
                 "bob:pw")
    check(*result, result[0], ["auth-finished -2061"])
    # The server's refusals become the session's codes.
    for server_code, session_code in ((-8, -10129), (-5, -2053), (-1, -2050), (-16, -10150)):
        # The server closes the connection after its refusal: the session may end with that too.
        result = run(["--auth", "0", "--auth-result", str(server_code)], "wait auth-finished\nquit\n",
                     "--fake-channels", "800,600")
        check(*result, result[0], ["auth-finished %d" % session_code])
        expect(not any(line.startswith("reconnecting") for line in result[1]), "reconnected after a refusal")
    # Nothing the application could answer.
    result = run(["--auth", "6"], "wait credentials-requested\nquit\n", "--fake-channels", "800,600")
    check(*result, 0, ["credentials-requested 6"])


def case_reconnect():
    # A drop after the first frame reconnects with the session token, without asking again.
    result = run(["--auth", "0,9", "--drop-after", "1"],
                 "wait framebuffer-validated\nwait reconnecting 10\nwait reconnect-finished 20\nsleep 0.3\nstate\nquit\n",
                 "--options", "0x8", "--fake-channels", "1440,900")
    check(*result, 0, ["auth-finished 0", "framebuffer-validated", "reconnecting -", "reconnect-finished",
                       "framebuffer-validated", "state 12"])
    server = result[3]
    expect(server.count("started") == 2, "not two connections: %r" % server)
    logins = [line for line in server if line.startswith("credentials type=")]
    expect(logins == ["credentials type=0 user=-", "credentials type=9 user=-"], "logins %r" % logins)
    expect(sum(1 for line in result[1] if line.startswith("auth-finished")) == 1, "authenticated notice twice")
    # Cancelled during the delay before the reconnect: no second connection, and the tool ends at once. The delay is
    # made far longer than a slow machine's whole run, so that waiting it out cannot pass for the start's slowness.
    started = time.monotonic()
    result = run(["--auth", "0,9", "--drop-after", "1"], "wait reconnecting 10\ncancel\nsleep 0.5\nquit\n",
                 "--options", "0x8", "--fake-channels", "1440,900", env={"ZVTOOL_RECONNECT_DELAY": "80"})
    check(*result, 0, ["framebuffer-validated", "reconnecting -"])
    expect(result[3].count("started") == 1, "reconnected after cancel: %r" % result[3])
    expect(time.monotonic() - started < 60, "cancel waited for the delay")
    # Without automatic reconnection the drop ends the session.
    result = run(["--auth", "0,9", "--drop-after", "1"], "wait framebuffer-validated\nwait error 10\n",
                 "--fake-channels", "1440,900")
    expect(result[0] == 1 and not any(line.startswith("reconnecting") for line in result[1]),
           "reconnected without the option: %r" % (result[1],))


def case_token_refused():
    # The token is refused once: one more reconnect, without the token.
    result = run(["--auth", "0,9", "--drop-after", "1", "--token-refused"],
                 "wait framebuffer-validated\nwait reconnect-finished 30\nquit\n", "--options", "0x8",
                 "--fake-channels", "1440,900")
    check(*result, 0, ["framebuffer-validated", "reconnecting -", "reconnecting -", "reconnect-finished"])
    logins = [line for line in result[3] if line.startswith("credentials type=")]
    expect(logins == ["credentials type=0 user=-", "credentials type=9 user=-", "credentials type=0 user=-"],
           "logins %r" % logins)


def case_session_change():
    # Message 101 with -10118 reopens the channels on the same connection when the server closes channels.
    result = run(["--auth", "0", "--accept", "42,44,52,64", "--error-after", "1:-10118:change"],
                 "wait framebuffer-validated\nwait reconnect-finished 10\nsleep 0.3\nstate\nquit\n", "--options", "0x8",
                 "--fake-channels", "1440,900")
    check(*result, 0, ["framebuffer-validated", "reconnecting Changing session...", "reconnect-finished",
                       "framebuffer-validated", "state 12"])
    server = result[3]
    expect(server.count("started") == 1, "a new connection: %r" % server)
    expect(any(line.startswith("close ") for line in server), "no channel closed: %r" % server)
    expect(sum(1 for line in server if line.endswith(" VIDEO")) == 2, "VIDEO not reopened: %r" % server)
    # Without channel closing on the server's side: a full reconnect, at once after the delay.
    result = run(["--auth", "0,9", "--error-after", "1:-10118:change"],
                 "wait framebuffer-validated\nwait reconnect-finished 15\nquit\n", "--options", "0x8",
                 "--fake-channels", "1440,900")
    check(*result, 0, ["framebuffer-validated", "reconnecting Changing session...", "reconnect-finished"])
    expect(result[3].count("started") == 2, "no new connection: %r" % result[3])


def case_graceful():
    result = run(["--auth", "0", "--error-after", "1:-10108:bye"], "wait framebuffer-validated\nwait error 10\n",
                 "--options", "0x8", "--fake-channels", "1440,900")
    check(*result, 0, ["framebuffer-validated", "error 0"])


def case_failures():
    # The first connect fails: final, no reconnect.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    listener.close()
    status, lines, err = session(port, "wait error 10\n", "--options", "0x8", "--fake-channels", "800,600")
    expect(status == 1 and "zvtool: error -104" in err, "first connect: %d %r %r" % (status, lines, err[-500:]))
    expect(not any(line.startswith("reconnecting") for line in lines), "reconnected after a first failure")
    # A VIDEO channel the server refuses fails the session before any frame: final.
    result = run(["--auth", "0", "--open-status", "VIDEO=-7"], "wait error 10\n", "--options", "0x8",
                 "--fake-channels", "800,600")
    check(*result, 1, ["error -7"])
    # The idle limit.
    result = run(["--auth", "0"], "wait error 15\n", "--idle", "1", "--fake-channels", "800,600")
    check(*result, 1, ["framebuffer-validated", "error -2072"])


CASES = {
    "auth": case_auth,
    "reconnect": case_reconnect,
    "token-refused": case_token_refused,
    "session-change": case_session_change,
    "graceful": case_graceful,
    "failures": case_failures,
}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
    print("ok")
