#!/usr/bin/python3
"""zvtool session open, the session controller over the real connections: TigerVNC's Xvnc without security
and with a VNC password (vncpasswd -f), ImageMagick's import and compare as the screenshot's reference,
xdotool as the reader of the pointer, and the project's Python ZVP server for the own protocol's login.

    session_open_interop.py ZVTOOL SCENARIO"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vnc"))
from vnc_interop import (HEIGHT, WIDTH, fail, run_scenario, show_picture, start_xvnc)  # noqa: E402

TOOL = sys.argv[1]
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "zvp_server.py")


def session_open(*arguments, timeout=90):
    """(exit status, stdout lines, stderr) of one run."""
    done = subprocess.run([TOOL, "session", "open", *arguments], capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout.splitlines(), done.stderr


def in_order(lines, wanted):
    at = 0
    for line in lines:
        if at < len(wanted) and line == wanted[at]:
            at += 1
    if at < len(wanted):
        fail(f"not in order {wanted}: {lines}")


def states(lines):
    return [line for line in lines if line.startswith("state ")]


def pointer_at(display):
    out = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, text=True, check=True, timeout=10).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"])


def vnc(port, *extra):
    return ("--type", "connectionTypeVNC", "--address", "127.0.0.1", "--port", str(port), *extra)


def scenario_vnc(peers):
    display, port = start_xvnc(peers)
    show_picture(peers, display, 7)
    shot = os.path.join(peers.folder, "shot")
    # Full colour, so that the picture can equal the screen exactly.
    status, lines, err = session_open(*vnc(port, "--set", "generic.preferredBpp=32", "--seconds", "6",
                                           "--screenshot", shot, "--pointer", "100,50,0"))
    if status != 0:
        fail(f"exit {status}: {lines} {err[-2000:]}")
    if not any(line.startswith("options 0x") for line in lines):
        fail(f"no options line: {lines}")
    in_order(states(lines), ["state 1", "state 11", "state 13"])
    in_order(lines, ["delegate connectionInitialized", "delegate framebufferFetched", "viewer start"])
    if not any(line.startswith("panel session ") for line in lines):
        fail(f"no save panel with the default name: {lines}")
    if pointer_at(display) != (100, 50):
        fail(f"the pointer is at {pointer_at(display)}")
    reference = os.path.join(peers.folder, "reference.png")
    subprocess.run(["import", "-display", display, "-window", "root", reference], check=True, timeout=30)
    size = subprocess.run(["identify", "-format", "%wx%h", shot + ".png"], capture_output=True, text=True,
                          check=True, timeout=30).stdout
    if size != f"{WIDTH}x{HEIGHT}":
        fail(f"the screenshot is {size}")
    compared = subprocess.run(["compare", "-metric", "AE", shot + ".png", reference, "null:"], capture_output=True,
                              text=True, timeout=30)
    if compared.stderr.strip() != "0":
        fail(f"the screenshot differs from the screen in {compared.stderr.strip()} pixels")

    # Observe mode: the pointer stays where it is.
    status, lines, err = session_open(*vnc(port, "--seconds", "5", "--observe", "--pointer", "200,200,0"))
    if status != 0 or "state 13" not in lines:
        fail(f"observe: exit {status}: {lines} {err[-2000:]}")
    if not any(line.startswith("options 0x") and int(line.split()[1], 16) & 0x800000 for line in lines):
        fail(f"observe: no observe option: {lines}")
    if pointer_at(display) != (100, 50):
        fail(f"observe mode moved the pointer to {pointer_at(display)}")


def scenario_vnc_password(peers):
    secret = "zv-Secr3t"
    path = os.path.join(peers.folder, "passwd")
    with open(path, "wb") as out:
        out.write(subprocess.run(["vncpasswd", "-f"], input=f"{secret}\n{secret}\n".encode(), capture_output=True,
                                 check=True, timeout=30).stdout)
    display, port = start_xvnc(peers, "-SecurityTypes", "VncAuth", "-PasswordFile", path)
    status, lines, err = session_open(*vnc(port, "--seconds", "5", "--set", "securityType=2",
                                           "--set", f"vncPassword={secret}"))
    if status != 0:
        fail(f"exit {status}: {lines} {err[-2000:]}")
    in_order(states(lines), ["state 1", "state 11", "state 13"])
    if secret in "\n".join(lines) or secret in err:
        fail("the password was printed")
    # A wrong password: refused, reported as a failed login, and the run fails.
    status, lines, err = session_open(*vnc(port, "--seconds", "5", "--set", "securityType=2",
                                           "--set", "vncPassword=wrong-one"))
    if status == 0 or "state 10" not in lines or "wrong-one" in "\n".join(lines) + err:
        fail(f"wrong password: exit {status}: {lines}")
    del display


def zvp_server(*arguments):
    process = subprocess.Popen(["/usr/bin/python3", SERVER, *arguments], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    line = process.stdout.readline()
    if not line.startswith("listening "):
        process.kill()
        fail(f"the ZVP server did not start: {line!r}")
    return process, int(line.split()[1])


def zvp(port, *extra):
    return ("--type", "connectionTypeZVP", "--address", "127.0.0.1", "--set", f"zvp.port={port}",
            "--set", "zvp.protocol=zvp.protocol.tcp", *extra)


def scenario_zvp(peers):
    # With a remote display the login completes: authenticated, with the own protocol's keyboard profile.
    script = os.path.join(peers.folder, "video.jsonl")
    with open(script, "w") as out:
        for step in ({"wait": "ClientHello"}, {"send": "ServerInfo", "version": 3, "codecs": [1, 2], "extra": [9]},
                     {"wait": "ClientInfo"}, {"send": "DisplayInfo", "width": 200, "height": 120},
                     {"wait": "StartVideo"}):
            out.write(json.dumps(step) + "\n")
    server, port = zvp_server("--auth", "0", "--video", script)
    peers.processes.append(server)
    status, lines, err = session_open(*zvp(port, "--seconds", "4"))
    in_order(lines, ["state 1", "state 11", "delegate connectionInitialized", "profile winOMRA mode 0"])
    # A login type the tool cannot answer reaches the connection dialog's request.
    server, port = zvp_server("--auth", "5")
    peers.processes.append(server)
    status, lines, err = session_open(*zvp(port, "--seconds", "3"))
    if "init requestZVPAuthType 1" not in lines:
        fail(f"no login request: {lines} {err[-2000:]}")
    # A refused login: state 10 with the failure, then the error; the run fails unless the error was expected.
    server, port = zvp_server("--auth", "0", "--auth-result", "3")
    peers.processes.append(server)
    status, lines, err = session_open(*zvp(port, "--seconds", "3"))
    in_order(lines, ["state 1", "state 10", "init authenticationFailed -1", "state 15"])
    if status == 0:
        fail("a refused login exits 0")
    code = next(line.split()[2] for line in lines if line.startswith("delegate connectionError "))
    server, port = zvp_server("--auth", "0", "--auth-result", "3")
    peers.processes.append(server)
    status, lines, err = session_open(*zvp(port, "--seconds", "3", "--expect-error", code))
    if status != 0:
        fail(f"the expected error {code} exits {status}: {lines}")


def scenario_playback(peers):
    # The own protocol's session plays the recording; sixteen zero bytes are none, so the playback ends at once
    # with the bad-recording code, and the speed controls still walk their table and stop at the top.
    recording = os.path.join(peers.folder, "session.crec")
    with open(recording, "wb") as out:
        out.write(b"\0" * 16)
    status, lines, err = session_open("--type", "connectionTypeZVP", "--address", "127.0.0.1", "--play", recording,
                                      "--faster", "9", "--seconds", "2", "--expect-error", "-10143")
    if status != 0:
        fail(f"exit {status}: {lines} {err[-2000:]}")
    speeds = [line for line in lines if line.startswith("speed ")]
    if speeds[-2:] != ["speed 64x", "speed 64x"] or len(speeds) != 9:
        fail(f"speeds {speeds}")
    in_order(lines, ["state 15", "delegate connectionError -10143"])


if __name__ == "__main__":
    needs = {"vnc": ("Xvnc", "import", "compare", "identify", "xdotool", "display", "xsetroot"),
             "vnc-password": ("Xvnc", "vncpasswd"), "zvp": (), "playback": ()}
    run_scenario(globals(), needs[sys.argv[2]])
