#!/usr/bin/python3
"""zevolan as the one instance of a user: a later start hands a URL, a file, a launcher click and --show-list
over and ends with 0; a hand-over over 64 KiB is refused; the start order and the redacted URL appear in the log
file; SIGTERM quits through the quit protocol; --register-desktop makes xdg-open reach the running instance.

usage: shell_instance.py ZEVOLAN [desktop]   (desktop: only the registration and xdg-open, on Xvfb)
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import xvfb  # noqa: E402

TIMEOUT = 120
FAILURES = []


def expect(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        FAILURES.append(what)


def refused_port():
    """A loopback port that refuses connections while the socket is kept: bound, never listening."""
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    return holder, holder.getsockname()[1]


def main():
    program = os.path.abspath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="zv-shell-")
    try:
        if sys.argv[2:] == ["desktop"]:
            desktop(program, environment(home), home)
        else:
            run(program, home)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


def environment(home):
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    config = os.path.join(home, "config")
    os.makedirs(os.path.join(config, "zevolan"))
    with open(os.path.join(config, "zevolan", "settings.plist"), "w") as handle:
        handle.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
                     '<key>verboseLogs</key><true/><key>keychain.backend</key><string>memory</string>'
                     '<key>gsURL</key><string>http://127.0.0.1:9/</string>'
                     '<key>kNetScannerUnifiedUseLAN</key><false/></dict></plist>\n')
    state = os.path.join(home, "state")
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config,
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_STATE_HOME=state, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    return env


def run(program, home):
    # The controller connects to what it is handed: only to a loopback port that refuses.
    holder, port = refused_port()
    try:
        handed(program, home, port)
    finally:
        holder.close()


def handed(program, home, port):
    env = environment(home)
    state = env["XDG_STATE_HOME"]
    runtime = env["XDG_RUNTIME_DIR"]
    log_file = os.path.join(state, "zevolan", "logs", "Orbelia Vantoria.log")

    # The log file's lines arrive as the first instance handles what it is given: read them as they come.
    first = subprocess.Popen([program, "--hidden", "--nlog:stderr=debug"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env, cwd=home)
    lines = []
    seen = threading.Condition()

    def read_errors():
        for raw in first.stderr:
            with seen:
                lines.append(raw.decode(errors="replace"))
                seen.notify_all()

    threading.Thread(target=read_errors, daemon=True).start()

    def wait_for(text, times=1):
        def count():
            return sum(text in line for line in lines)
        with seen:
            return seen.wait_for(lambda: count() >= times or first.poll() is not None, TIMEOUT) and count() >= times

    try:
        expect(first.stdout.readline().startswith(b"Orbelia Vantoria "), "the first instance started")
        expect(wait_for("applicationDidFinishLaunching."), "the first instance finished launching")

        def later(*words):
            return subprocess.run([program, *words], env=env, cwd=home, capture_output=True, timeout=TIMEOUT)

        # Before any connection's dialog is up: with a window shown, a click would only bring it forward.
        expect(later().returncode == 0, "a later start without arguments ends with 0")
        expect(wait_for("applicationShouldHandleReopen: windows 0, panels 0"), "it counts as a launcher click")
        expect(wait_for("action: show server list."), "a launcher click shows the computer list")
        expect(later("--show-list").returncode == 0 and wait_for("action: show server list.", 2),
               "--show-list performs the computer list command in the running instance")

        url = "vnc://bob:hunter2@127.0.0.1:%d/?type=vnc&password=hunter3#token=abc" % port
        done = later(url)
        expect(done.returncode == 0 and done.stdout == b"", "a later start with a URL ends with 0 at once")
        expect(wait_for("url: [vnc://<REDACTED>:<REDACTED>@127.0.0.1:%d/?type=vnc&password=<REDACTED>"
                        "#<REDACTED>]." % port), "the URL reached the running instance, redacted")
        expect(wait_for("processing URL: [vnc://<REDACTED>@127.0.0.1:%d" % port),
               "and its controller, redacted")

        with open(os.path.join(home, "office.rdp"), "w") as handle:
            handle.write("full address:s:127.0.0.1:%d\n" % port)
        expect(later("office.rdp").returncode == 0, "a later start with a file ends with 0")
        expect(wait_for("file %s name office" % os.path.join(home, "office.rdp")),
               "the file went over as an absolute path and was opened")

        path = os.path.join(runtime, "zevolan", "instance")
        expect(oct(os.stat(os.path.dirname(path)).st_mode & 0o777) == "0o700", "the socket folder is private")
        with socket.socket(socket.AF_UNIX) as peer:
            peer.settimeout(TIMEOUT)
            peer.connect(path)
            peer.sendall(struct.pack(">I", 70000) + b"x" * 1000)
            try:
                answer = peer.recv(1)
            except ConnectionResetError:
                answer = b""
            expect(answer == b"", "a hand-over over 64 KiB is refused")
        expect(wait_for("refused a hand-over of 70000 bytes."), "the refusal is logged")
        if os.getuid() == 0 and shutil.which("setpriv"):
            # Another user who got past the folder's and the socket's modes is still not heard.
            folders = [home, runtime, os.path.dirname(path)]
            for folder in folders:
                os.chmod(folder, 0o711)
            os.chmod(path, 0o777)
            stranger = subprocess.run(
                ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c",
                 "import socket, struct, sys\ns = socket.socket(socket.AF_UNIX)\ns.settimeout(%d)\n"
                 "s.connect(sys.argv[1])\ns.sendall(struct.pack('>I', 2) + b'x\\0')\n"
                 "sys.stdout.write(repr(s.recv(1)))" % TIMEOUT, path],
                capture_output=True, text=True, timeout=TIMEOUT)
            for folder in folders:
                os.chmod(folder, 0o700)
            os.chmod(path, 0o700)
            expect(stranger.stdout in ("b''", ""), "a peer of another user gets no answer: %r %r"
                   % (stranger.stdout, stranger.stderr[-200:]))
            expect(wait_for("refused a hand-over from uid 65534."), "and is refused by its credentials")
        too_long = later("vnc://" + "h" * 70000)
        expect(too_long.returncode == 1 and b"64 KiB" in too_long.stderr, "a later start refuses to send over 64 KiB")

        first.send_signal(signal.SIGTERM)
        expect(first.wait(TIMEOUT) == 0, "SIGTERM quits with 0")
        expect(wait_for("terminating.") and wait_for("cleaning ClassFactory."), "the quit ran its protocol")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait(TIMEOUT)

    muted = subprocess.Popen([program, "--nlog:stderr=debug", "--nlog:mutemodule=Main"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env, cwd=home)
    try:
        expect(muted.stdout.readline().startswith(b"Orbelia Vantoria "), "a new first instance started")
        # Handed over while the instance is still coming up: the later start waits until it listens.
        raced = subprocess.run([program, "vnc://127.0.0.1:%d" % port], env=env, cwd=home, capture_output=True,
                               timeout=TIMEOUT)
        expect(raced.returncode == 0, "a start beside a starting instance hands over")
        muted.send_signal(signal.SIGTERM)
        out, errors = muted.communicate(timeout=TIMEOUT)
        expect(("url: [vnc://127.0.0.1:%d]." % port).encode() in errors, "and the starting instance took it")
        expect(muted.returncode == 0 and b"STARTING" not in out + errors and b"applicationShouldTerminate." in errors,
               "--nlog:mutemodule=Main hides the start banner and nothing else")
    finally:
        if muted.poll() is None:
            muted.kill()
            muted.wait(TIMEOUT)

    with open(log_file, encoding="utf-8", errors="replace") as handle:
        written = handle.read()
    order = ["appcast:", "******** STARTING", "initializing.", "[AppSettings", "applicationDidFinishLaunching.",
             "processing delayed command line arguments."]
    places = [written.find(text) for text in order]
    expect(all(p >= 0 for p in places) and places == sorted(places),
           "the log file shows the start-up order: %r\n%s" % (places, written[:3000]))
    expect("hunter2" not in written and "hunter3" not in written and "token=abc" not in written,
           "no secret of the URL reached the log file")


def desktop(program, env, home):
    for tool in ("xdg-open", "xdg-mime", "update-desktop-database", "update-mime-database", "Xvfb"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    # xdg-open hands links to scheme handlers only on a desktop with a display.
    server, display = xvfb.start_xvfb("640x480x24", TIMEOUT)
    try:
        registered(program, dict(env, DISPLAY=display), home)
    finally:
        server.terminate()
        server.wait(TIMEOUT)


def registered(program, env, home):
    holder, port = refused_port()
    try:
        registered_entry(program, env, home, port)
    finally:
        holder.close()


def registered_entry(program, env, home, port):
    done = subprocess.run([program, "--register-desktop"], env=env, capture_output=True, timeout=TIMEOUT, text=True)
    written = done.stdout.split("\n")[:-1]
    data = env["XDG_DATA_HOME"]
    expect(done.returncode == 0, "--register-desktop succeeds: %s" % done.stderr[-300:])
    expect(os.path.join(data, "applications", "zevolan.desktop") in written
           and os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list") in written, "it prints the paths written")
    entry = os.path.join(data, "applications", "zevolan.desktop")
    with open(entry) as handle:
        expect("Exec=%s %%u\n" % program in handle.read(), "the entry names the running program")
    checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=TIMEOUT)
    expect(checked.returncode == 0 and not checked.stdout.strip(), "the entry is valid: %s" % checked.stdout[-300:])
    query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/zevolan"], env=env,
                           capture_output=True, text=True, timeout=TIMEOUT)
    expect(query.stdout.strip() == "zevolan.desktop", "zevolan is the default for zevolan: links")
    with open(os.path.join(home, "office.rdp"), "w") as handle:
        handle.write("full address:s:127.0.0.1:%d\n" % port)
    typed = subprocess.run(["xdg-mime", "query", "filetype", os.path.join(home, "office.rdp")], env=env,
                           capture_output=True, text=True, timeout=TIMEOUT)
    expect(typed.stdout.strip() == "application/x-rdp", "*.rdp is known as application/x-rdp")

    first = subprocess.Popen([program, "--hidden", "--nlog:stderr=debug"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=env, cwd=home)
    try:
        expect(first.stdout.readline().startswith(b"Orbelia Vantoria "), "the instance started again")
        opened = subprocess.run(["xdg-open", "zevolan://127.0.0.1:%d/?type=rdp" % port], env=env,
                                capture_output=True, timeout=TIMEOUT)
        expect(opened.returncode == 0, "xdg-open ran the registered entry")
        first.send_signal(signal.SIGTERM)
        _, errors = first.communicate(timeout=TIMEOUT)
        expect(("url: [zevolan://127.0.0.1:%d/?type=rdp]." % port).encode() in errors,
               "xdg-open's link reached the running instance")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait(TIMEOUT)


if __name__ == "__main__":
    main()
