"""Drives zvtool ft replay: the file-copy supervisor fed with posted session reports, its stop notifications and
reveals (a recording xdg-open first on PATH, no D-Bus session bus), and with --show the transfers window on Xvfb,
its buttons clicked through the X server with xdotool while another row is selected.

With a session bus of the test's own (dbus-daemon) and a Python stand-in of the file manager's
org.freedesktop.FileManager1 service on it, a reveal goes through ShowItems instead.

Usage: ft_window_interop.py ZVTOOL CASE (replay | dbus | window). Exits 0 when the case holds.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "zvp"))
import xvfb  # noqa: E402
from zvp_peer_support import expect  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 300


def recording_environment(work, display=None):
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    record = os.path.join(work, "xdg-open.log")
    with open(os.path.join(bin_dir, "xdg-open"), "w") as script:
        script.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % record)
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
               DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"))
    if display:
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb")
    else:
        env.update(QT_QPA_PLATFORM="offscreen")
    return env, record


def replay(env, script, *flags):
    done = subprocess.run([TOOL, "ft", "replay", *flags], input=script.encode(), capture_output=True, env=env,
                          timeout=TIMEOUT)
    return done.returncode, done.stdout.decode().splitlines(), done.stderr.decode()


def recorded(record):
    # The recording xdg-open is started detached: it has written its line by the time the tool has ended
    # unless the machine is slow, so the file is read after a bounded wait for it.
    for _ in range(100):
        if os.path.exists(record):
            with open(record) as lines:
                text = lines.read()
            if text.endswith("\n"):
                return text.splitlines()
        subprocess.run(["sleep", "0.1"], timeout=5)
    return []


def sessions_after(lines, marker):
    """The `session` lines printed after the last line that starts with the marker."""
    index = max(i for i, line in enumerate(lines) if line.startswith(marker))
    out = []
    for line in lines[index + 1:]:
        if not line.startswith("session "):
            break
        out.append(line)
    return out


def case_replay(work):
    env, record = recording_environment(work)
    target = os.path.join(work, "files", "got.txt")
    script = "\n".join([
        "post 7 1 0 isTransmitter=0 name=text:got.txt serverName=text:Office revealPath=text:" + target,
        "post 8 1 1 isTransmitter=1 name=text:sent.bin serverName=text:Mac",
        "post 7 1 4 errorCode=0",
        "post 7 1 2 bytesSent=5",
        "post 8 2 3 errorCode=0",
        "stop 1",
        "stop -1",
        "reveal 0",
        "reveal 1",
        "reveal 9",
        "clear",
    ]) + "\n"
    status, lines, err = replay(env, script)
    expect(status == 0, "replay exit %d: %s %s" % (status, lines, err[-2000:]))
    expect([line for line in lines if line.startswith("new ")] == ["new 7 1", "new 8 1", "new 8 2"],
           "new sessions: %s" % lines)
    expect(lines[lines.index("new 8 2") + 1:lines.index("new 8 2") + 4] ==
           ["session 0 7 1 4", "session 1 8 1 1", "session 2 8 2 3"], "merged: %s" % lines)
    expect([line for line in lines if line.startswith("stop-notification")] == ["stop-notification 8 1"],
           "stop: %s" % lines)
    expect([line for line in lines if line.startswith("reveal ")] == ["reveal " + target, "reveal -", "reveal -"],
           "reveal: %s" % lines)
    expect(lines[-1:] == ["session 0 8 1 1"], "clear keeps running copies: %s" % lines[-3:])
    expect(recorded(record) == [os.path.dirname(target)], "xdg-open of the folder: %s" % recorded(record))
    expect("front" not in lines, "no window without --show")


def case_window(work):
    server, display = xvfb.start_xvfb("1024x768x24", 60)
    try:
        env, record = recording_environment(work, display)
        sent = os.path.join(work, "files", "s.bin")
        os.makedirs(os.path.dirname(sent))
        open(sent, "wb").close()
        script = "\n".join([
            "post 1 5 0 isTransmitter=0 name=text:r.txt serverName=text:Office revealPath=text:" + sent + ".r",
            "post 2 5 2 isTransmitter=1 name=text:s.bin serverName=text:Mac revealPath=text:%s bytesSent=1536 "
            "transmissionSize=3072" % sent,
            "post 1 6 2 isTransmitter=0 name=text:z serverName=text:X transmissionSize=0",
            "click stop 1",
            "click reveal 1",
            "click reveal 0",
            "post 1 5 4 errorCode=0",
            "post 1 5 2 bytesSent=1",
            "post 2 5 3 errorCode=3",
            "click stop 1",
            "clear",
        ]) + "\n"
        status, lines, err = replay(env, script, "--show")
    finally:
        server.kill()
        server.wait()
    expect(status == 0, "replay --show exit %d: %s %s" % (status, lines, err[-3000:]))
    expect(lines.count("front") == 3, "each new session brings the window forward: %s" % lines)
    third = lines.index("new 1 6")
    block = lines[third:third + 8]
    expect("status Transfers: 3" in block, "status: %s" % block)
    expect("row 0 r.txt from Office | Starting... | bar=indeterminate stop=1 reveal=0" in block, "row 0: %s" % block)
    expect("row 1 s.bin to Mac | 1.5 KB of 3.0 KB | bar=0.500 stop=1 reveal=1" in block, "row 1: %s" % block)
    expect("row 2 z from X | 0.0 KB of 0.0 KB | bar=indeterminate stop=1 reveal=0" in block, "row 2: %s" % block)
    # The clicked row's button acts, not the selected row's; a hidden reveal button does nothing.
    expect([line for line in lines if line.startswith("stop-notification")] == ["stop-notification 2 5"],
           "stop by click: %s" % lines)
    expect([line for line in lines if line.startswith("reveal ")] == ["reveal " + sent], "reveal by click: %s" % lines)
    expect(recorded(record) == [os.path.dirname(sent)], "xdg-open: %s" % recorded(record))
    finished = [line for line in lines if line.startswith("row 0 r.txt")][-1]
    expect(finished == "row 0 r.txt from Office | Received | bar=none stop=0 reveal=1", "finished: %s" % finished)
    failed = [line for line in lines if line.startswith("row 1 s.bin")][-1]
    expect(failed == "row 1 s.bin to Mac | Unable to write to destination | bar=none stop=0 reveal=1",
           "stopped: %s" % failed)
    expect(lines[-2:] == ["status Transfers: 1", "row 0 z from X | 0.0 KB of 0.0 KB | bar=indeterminate stop=1 reveal=0"],
           "after clear: %s" % lines[-4:])


FILE_MANAGER = r"""
import sys
import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])


class FileManager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        with open(sys.argv[2], "a") as out:
            out.write(" ".join(uris) + "|" + startup + "\n")


name = dbus.service.BusName("org.freedesktop.FileManager1", bus)
FileManager(bus, "/org/freedesktop/FileManager1")
print("ready", flush=True)
GLib.MainLoop().run()
"""


def case_dbus(work):
    env, record = recording_environment(work)
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    service = None
    try:
        address = daemon.stdout.readline().decode().strip()
        expect(address.startswith("unix:"), "dbus-daemon address: %r" % address)
        shown = os.path.join(work, "shown.log")
        service = subprocess.Popen(["/usr/bin/python3", "-c", FILE_MANAGER, address, shown], stdout=subprocess.PIPE)
        expect(service.stdout.readline().decode().strip() == "ready", "the file manager stand-in did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        target = os.path.join(work, "shown", "got.txt")
        status, lines, err = replay(env, "post 3 1 4 isTransmitter=0 revealPath=text:%s\nreveal 0\n" % target)
        expect(status == 0 and "reveal " + target in lines, "replay: %d %s %s" % (status, lines, err[-1000:]))
        with open(shown) as got:
            expect(got.read().splitlines() == ["file://" + target + "|"], "ShowItems call")
        expect(not os.path.exists(record), "no xdg-open once the file manager answered")
    finally:
        for process in (service, daemon):
            if process is not None:
                process.kill()
                process.wait()


CASES = {"replay": case_replay, "dbus": case_dbus, "window": case_window}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory(prefix="ft-window-") as folder:
        CASES[sys.argv[2]](folder)
    sys.exit(0)
