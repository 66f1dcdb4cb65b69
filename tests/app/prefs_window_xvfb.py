"""Drives zvtool prefs window on Xvfb: toolbar, switches, a pop-up, the reset alert and the first cloud keychain
password sheet, clicked and typed into through the X server with xdotool. Python's plistlib reads what the window
stored; desktop-file-validate checks the login item's autostart entry.

Usage: prefs_window_xvfb.py ZVTOOL CASE (panes | keychain-fail | keychain-ok). Exits 0 when the case holds.
Screenshots (ImageMagick import) go to the test's home folder.
"""
import glob
import json
import os
import plistlib
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import xvfb  # noqa: E402

TOOL = sys.argv[1]
CASE = sys.argv[2]
TIMEOUT = 120


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def wait_for(predicate, what):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)  # polling a file the tool rewrites; the deadline bounds the wait
    fail("timed out waiting for %s" % what)


class Tool:
    def __init__(self, env, work, *flags, command=("window", "--fakes")):
        self.dump_path = os.path.join(work, "dump.json")
        self.queue = queue.Queue()
        self.lines = []
        self.err = []
        self.process = subprocess.Popen([TOOL, "prefs", command[0], "--dump", self.dump_path, *command[1:], *flags],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=env)
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.err.extend(self.process.stderr), daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            self.queue.put(raw.decode().rstrip("\n"))
        self.queue.put(None)

    def next_line(self, predicate, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                line = self.queue.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                fail("no %s: %s %s" % (what, self.lines[-20:], b"".join(self.err)[-3000:].decode(errors="replace")))
            self.lines.append(line)
            if predicate(line):
                return line

    def call(self, text):
        if "call " + text in self.lines:
            return
        self.next_line(lambda line: line == "call " + text, "call " + text)

    def dump(self):
        try:
            with open(self.dump_path) as source:
                return json.load(source)
        except (OSError, ValueError):
            return None

    def wait_dump(self, predicate, what):
        def check():
            dump = self.dump()
            try:
                return dump if dump and predicate(dump) else None
            except KeyError:
                return None
        return wait_for(check, what)

    def close(self):
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.close()
        except OSError:
            pass
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("zvtool did not end")
        expect(status == 0, "zvtool exit %d: %s" % (status, b"".join(self.err)[-3000:].decode(errors="replace")))


def xdotool(env, *arguments):
    subprocess.run(["xdotool", *arguments], env=env, check=True, timeout=60)


def click(env, widget):
    # One call: under Xvfb a pointer moved by one xdotool call can snap back when it ends.
    x = widget["x"] + widget["width"] // 2
    y = widget["y"] + widget["height"] // 2
    xdotool(env, "mousemove", "--window", widget["window"], str(x), str(y), "click", "1")


def click_box(env, widget):
    # A check box or radio button: its indicator sits at the left.
    xdotool(env, "mousemove", "--window", widget["window"], str(widget["x"] + 8), str(widget["y"] + widget["height"] // 2),
            "click", "1")


def screenshot(env, name):
    folder = os.environ.get("HOME", tempfile.gettempdir())
    subprocess.run(["import", "-window", "root", os.path.join(folder, "prefs-window-%s.png" % name)], env=env,
                   timeout=60, check=False)


def settings(work):
    path = os.path.join(work, "config", "zevolan", "settings.plist")
    try:
        with open(path, "rb") as source:
            return plistlib.load(source)
    except (OSError, plistlib.InvalidFileException, ValueError):
        return {}


def stored(work, key, value):
    wait_for(lambda: settings(work).get(key, object()) == value, "%s = %r in the settings file" % (key, value))


def base_env(display, work):
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    env.update({"DISPLAY": display, "XDG_CONFIG_HOME": os.path.join(work, "config"),
                "XDG_RUNTIME_DIR": work, "QT_QPA_PLATFORM": "xcb"})
    return env


def switch_pane(env, tool, item, pane):
    before = tool.dump()["window"]
    click(env, tool.dump()["toolbar." + item])
    dump = tool.wait_dump(lambda d: d["window"]["pane"] == pane, pane)
    after = dump["window"]
    expect(after["y"] == before["y"], "top edge moved: %s -> %s" % (before, after))
    expect(abs((after["x"] + after["width"] / 2) - (before["x"] + before["width"] / 2)) <= 1,
           "centre moved: %s -> %s" % (before, after))
    return dump


def case_panes(env, work):
    tool = Tool(env, work)
    tool.next_line(lambda line: line.startswith("shown "), "shown window")
    tool.wait_dump(lambda d: d["window"]["pane"] == "m_generalPane", "general pane")
    screenshot(env, "general")

    dump = switch_pane(env, tool, "PaneNetwork", "m_networkPane")
    expect(dump["m_p2pUDPSwitch"]["checked"], "UDP on by default: %s" % dump["m_p2pUDPSwitch"])
    click_box(env, dump["m_p2pUDPSwitch"])
    stored(work, "isP2PUDPEnabled", False)
    # The sessions and the main window learn of a changed setting through this notification.
    tool.next_line(lambda line: line == "notify ZVAppSettingsChanged", "the settings-changed notification")
    screenshot(env, "network")

    dump = switch_pane(env, tool, "PaneGeneral", "m_generalPane")
    click_box(env, dump["m_verboseLogsSwitch"])
    tool.call("setFileLogLevel 3")
    stored(work, "verboseLogs", True)
    click_box(env, dump["m_showIconInMenubarSwitch"])
    tool.call("setStatusItemShown 0")
    stored(work, "isShowingIconInMenubar", False)
    if dump["m_autostartSwitch"]["enabled"]:
        click_box(env, dump["m_autostartSwitch"])
        tool.wait_dump(lambda d: d["m_autostartSwitch"]["checked"], "login item on")
        entries = glob.glob(os.path.join(work, "config", "autostart", "*.desktop"))
        expect(len(entries) == 1, "one autostart entry: %s" % entries)
        if shutil.which("desktop-file-validate"):
            result = subprocess.run(["desktop-file-validate", entries[0]], capture_output=True, text=True, timeout=60)
            expect(result.returncode == 0, "autostart entry: %s%s" % (result.stdout, result.stderr))
        # Removed behind the window's back: the folder watch brings the switch back off.
        os.remove(entries[0])
        tool.wait_dump(lambda d: not d["m_autostartSwitch"]["checked"], "login item off after removal")

    dump = switch_pane(env, tool, "PaneConnection", "m_connectionPane")
    click(env, dump["m_closeWhenIdleSelector"])
    # The list pops up over the selector; End picks "For 2 hours", Return accepts it.
    time_limit = time.monotonic() + TIMEOUT
    xdotool(env, "key", "End", "Return")
    while settings(work).get("viewerAutocloseTimeout") != 120 and time.monotonic() < time_limit:
        # The pop-up may not have taken the keys yet: open it again and repeat.
        current = tool.dump()["m_closeWhenIdleSelector"]
        if current["current"] == 7:
            break
        time.sleep(0.2)
        click(env, current)
        xdotool(env, "key", "End", "Return")
    stored(work, "viewerAutocloseTimeout", 120)
    screenshot(env, "connection")

    dump = switch_pane(env, tool, "PaneSync", "m_syncPane")
    expect(dump["syncMethod.sync.folder"]["checked"], "stored locally at start: %s" % dump["syncMethod.sync.folder"])
    click_box(env, dump["syncMethod.sync.zvcloud"])
    tool.call("setCloudSyncEnabled 3")
    stored(work, "syncMethod", "sync.zvcloud")
    dump = tool.wait_dump(lambda d: d["syncMethod.sync.zvcloud"]["checked"] and not d["syncMethod.sync.folder"]["checked"],
                          "cloud storage chosen")
    # Logged out of the gateway with the cloud storage off: nothing to enable yet.
    expect(dump["m_zvCloudKeychainHint"]["text"] == "Log in to synchronize credentials between your devices.",
           "hint: %s" % dump["m_zvCloudKeychainHint"])
    expect(not dump["m_zvCloudKeychainEnableButton"]["enabled"], "keychain controls off")
    screenshot(env, "sync")

    dump = switch_pane(env, tool, "PaneSecurity", "m_securityPane")
    click(env, dump["m_resetStoredPasswordsButton"])
    dump = tool.wait_dump(lambda d: d["resetPasswordsAlert.alert.first"]["visible"], "reset alert")
    screenshot(env, "reset-alert")
    click(env, dump["resetPasswordsAlert.alert.first"])
    tool.call("performAction 10000")
    tool.wait_dump(lambda d: "resetPasswordsAlert" not in d, "alert gone")
    switch_pane(env, tool, "PaneViewer", "m_viewerPane")
    tool.close()


def case_keychain(env, work, succeed):
    os.makedirs(os.path.join(work, "config", "zevolan"), exist_ok=True)
    with open(os.path.join(work, "config", "zevolan", "settings.plist"), "wb") as out:
        plistlib.dump({"syncMethod": "sync.zvcloud"}, out)
    tool = Tool(env, work, "--pane", "sync", "--keychain-state", "3", "--gs-login", "3",
                "--keychain-result", "0" if succeed else "-7")
    tool.next_line(lambda line: line.startswith("shown "), "shown window")
    dump = tool.wait_dump(lambda d: d["window"]["pane"] == "m_syncPane", "sync pane")
    expect(dump["m_zvCloudKeychainHint"]["text"] == "Keychain is uninitialized.", "hint: %s" % dump["m_zvCloudKeychainHint"])
    click_box(env, dump["m_zvCloudKeychainEnableButton"])
    name = "cloudKeychainPasswordEditor"
    dump = tool.wait_dump(lambda d: d[name + ".m_password1Field"]["visible"], "password sheet")
    expect(not dump[name + ".m_okButton"]["enabled"], "OK off at start")
    click(env, dump[name + ".m_password1Field"])
    tool.wait_dump(lambda d: d[name + ".m_password1Field"]["focus"], "first field focused")
    xdotool(env, "type", "--delay", "20", "s3cret")
    xdotool(env, "key", "Tab")
    tool.wait_dump(lambda d: d[name + ".m_password2Field"]["focus"], "second field focused")
    xdotool(env, "type", "--delay", "20", "s3cret")
    tool.wait_dump(lambda d: d[name + ".m_okButton"]["enabled"], "OK on")
    screenshot(env, "keychain-sheet")
    xdotool(env, "key", "Return")
    tool.call("setCloudKeychainPassword s3cret 0")
    if succeed:
        tool.wait_dump(lambda d: name not in d, "sheet closed")
        stored(work, "isCloudKeychainEnabled", True)
    else:
        dump = tool.wait_dump(lambda d: d[name + ".m_validateLabel"]["text"] == "Failed to change the password (-7).",
                              "failure in the sheet")
        screenshot(env, "keychain-failure")
        expect(settings(work).get("isCloudKeychainEnabled") is False, "nothing enabled: %s" % settings(work))
        xdotool(env, "key", "Escape")
        tool.call("setCloudKeychainPassword - 0")
        tool.wait_dump(lambda d: name not in d, "sheet closed")
        expect(settings(work).get("isCloudKeychainEnabled") is False, "still off: %s" % settings(work))
    tool.close()


def run_on_xvfb(cases, prefix):
    """Runs the case named on the command line with its environment and a work folder on a fresh Xvfb."""
    server, display = xvfb.start_xvfb("1280x900x24", 60)
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        if CASE not in cases:
            fail("unknown case " + CASE)
        cases[CASE](base_env(display, work), work)
    finally:
        server.terminate()
        server.wait(timeout=60)
        shutil.rmtree(work, ignore_errors=True)
    print("OK")


if __name__ == "__main__":
    run_on_xvfb({"panes": case_panes, "keychain-fail": lambda env, work: case_keychain(env, work, False),
                 "keychain-ok": lambda env, work: case_keychain(env, work, True)}, "zv-prefs-window-")
