#!/usr/bin/python3
"""zvtool initdialog run, the application controller with a text init dialog, against real peers:
TigerVNC's Xvnc without security and with a VNC password, the own-protocol test server (authentication
types, access code, session choice) and a listener that accepts and never answers.

    initdialog_interop.py ZVTOOL SCENARIO"""
import os
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vnc"))
from vnc_interop import fail, run_scenario, start_xvnc  # noqa: E402

TOOL = sys.argv[1]
SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "zvp_server.py")


def environment(folder):
    home = os.path.join(folder, "home")
    os.makedirs(home, exist_ok=True)
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                XDG_DATA_HOME=os.path.join(home, ".local", "share"))


def run(peers, arguments, answers=(), timeout=60):
    """One run; its exit status, its events (lists of fields) and its standard error."""
    answers_file = os.path.join(peers.folder, "answers")
    with open(answers_file, "w") as out:
        out.write("".join(line + "\n" for line in answers))
    data = os.path.join(peers.folder, "data")
    done = subprocess.run([TOOL, "initdialog", "run", "--data", data, "--answers", answers_file,
                           "--timeout", str(timeout), *arguments], capture_output=True, text=True,
                          timeout=timeout + 60, env=environment(peers.folder))
    events = [line.split("\t") for line in done.stdout.splitlines() if line]
    return done.returncode, events, done.stderr


def kinds(events):
    return [event[1] for event in events if event[0] == "screen"]


def expect(condition, what, events):
    if not condition:
        fail(f"{what}: {events}")


def store_zvp(peers, name, port):
    """A stored own-protocol computer, written by zvtool app run into the same data folder."""
    data = os.path.join(peers.folder, "data")
    done = subprocess.run([TOOL, "app", "run", "--data", data], input=(
        f"add zvp {name} 127.0.0.1 zvp.port={port} zvp.protocol=zvp.protocol.tcp\nterminate\n"),
        capture_output=True, text=True, timeout=60, env=environment(peers.folder))
    if done.returncode != 0 or '"uid"' not in done.stdout:
        fail(f"could not store {name}: {done.stdout} {done.stderr}")


def zvp_server(peers, *arguments):
    script = os.path.join(peers.folder, "video.jsonl")
    with open(script, "w") as out:
        out.write('{"wait": "ClientHello"}\n'
                  '{"send": "ServerInfo", "version": 3, "codecs": [1, 2], "extra": [9]}\n'
                  '{"wait": "ClientInfo"}\n{"send": "DisplayInfo", "width": 200, "height": 120}\n'
                  '{"wait": "StartVideo"}\n')
    process = subprocess.Popen(["/usr/bin/python3", SERVER, "--video", script, *arguments], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    peers.processes.append(process)
    line = process.stdout.readline()
    if not line.startswith("listening "):
        fail(f"the ZVP server did not start: {line!r}")
    # The rest of its output is read away so that the server never blocks on a full pipe.
    threading.Thread(target=process.stdout.read, daemon=True).start()
    return int(line.split()[1])


def scenario_vnc(peers):
    _, port = start_xvnc(peers)
    status, events, _ = run(peers, ["--log", f"vnc://127.0.0.1:{port}"])
    expect(status == 0, "no first screen", events)
    expect(kinds(events)[:2] == ["connecting", "progress"], "screens", events)
    expect(["viewer", "normal"] in events and ["first-screen"] in events, "viewer", events)
    expect(events[-1] == ["dropped"] and ["closed"] in events, "the record is dropped after the hold", events)


def scenario_vnc_password(peers):
    password_file = os.path.join(peers.folder, "passwd")
    with open(password_file, "wb") as out:
        out.write(subprocess.run(["vncpasswd", "-f"], input=b"s3cret\ns3cret\n", capture_output=True,
                                 check=True).stdout)
    _, port = start_xvnc(peers, "-SecurityTypes", "VncAuth", "-PasswordFile", password_file)
    status, events, _ = run(peers, [f"vnc://127.0.0.1:{port}"], [
        "action=1 selectedSecurityType=2 password=wrong", "reconnect", "action=1 selectedSecurityType=2 password=s3cret"])
    expect(status == 0, "no first screen after the right password", events)
    screens = kinds(events)
    expect(screens[:3] == ["connecting", "security-type", "auth-error"], "screens", events)
    expect("reconnecting" in screens and screens.count("security-type") == 2, "reconnect", events)
    auth = [event for event in events if event[:2] == ["screen", "security-type"]][0]
    expect("2" in auth[3].split(","), "VNC authentication offered", events)
    failed = [event for event in events if event[:2] == ["screen", "auth-error"]][0]
    expect(failed[-1] == "reconnect" and failed[2].endswith(": Authentication failed"), "auth error", events)
    # Without answers the prompt is cancelled and nothing opens.
    status, events, _ = run(peers, [f"vnc://127.0.0.1:{port}"])
    expect(status == 1 and ["dropped"] in events, "cancelled prompt", events)


def scenario_zvp(peers):
    # Types 4 and 9 leave the user nothing to answer.
    port = zvp_server(peers, "--auth", "4,9")
    store_zvp(peers, "Agent", port)
    status, events, _ = run(peers, ["zevolan://STORED?byName=agent"])
    expect(status == 1, "a session without usable types", events)
    error = [event for event in events if event[:2] == ["screen", "error"]]
    expect(error and error[0][3] == "No available authentication types" and error[0][4] == "close", "error", events)

    # An access code.
    port = zvp_server(peers, "--auth", "5", "--password", "2468")
    store_zvp(peers, "Coded", port)
    # The test server sends no picture: a logged-in session reaches the screen transfer and its viewer.
    status, events, stderr = run(peers, ["zevolan://stored?byName=Coded"],
                                 ["action=11 selectedAuthType=5 password=2468"], timeout=8)
    expect("zvtool: error -2" in stderr and events[-1] == ["dropped"], "the waiting session ends with the time-out",
           events)
    expect(["screen", "zvp-auth", "Coded", "5"] in events, "offered types", events)
    expect(["screen", "progress", "Coded", "Receiving screen..."] in events and ["viewer", "normal"] in events,
           "access code accepted", events)
    status, events, _ = run(peers, ["zevolan://stored?byName=Coded"], ["action=11 selectedAuthType=5 password=0000"])
    expect(status == 1 and "auth-error" in kinds(events) and "progress" not in kinds(events), "wrong code", events)

    # A session choice.
    port = zvp_server(peers, "--auth", "5", "--password", "1357", "--sessions", "11,22")
    store_zvp(peers, "Shared", port)
    status, events, _ = run(peers, ["zevolan://stored?byName=Shared"],
                            ["action=11 selectedAuthType=5 password=1357", "action=12 sessionID=22"], timeout=8)
    screens = kinds(events)
    expect("zvp-sessions" in screens and "progress" in screens[screens.index("zvp-sessions"):], "session choice", events)


def scenario_silent(peers):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    closed = threading.Event()

    def serve():
        connection, _ = listener.accept()
        connection.settimeout(120)
        try:
            while connection.recv(4096):
                pass
        except OSError:
            return
        closed.set()

    threading.Thread(target=serve, daemon=True).start()
    status, events, stderr = run(peers, [f"vnc://127.0.0.1:{port}"], timeout=3)
    expect(status == 1 and "zvtool: error -2" in stderr, f"time-out ({stderr.strip()[-200:]})", events)
    expect(kinds(events) == ["connecting"] and events[-1] == ["dropped"], "dropped after the time-out", events)
    if not closed.wait(30):
        fail("the socket stayed open after the time-out")
    listener.close()


if __name__ == "__main__":
    run_scenario(globals(), ("Xvnc", "vncpasswd"))
