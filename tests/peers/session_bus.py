"""A session bus of a test's own (dbus-daemon from a throwaway configuration), dunst as its notification service,
and dbus-monitor watching the notification and launcher calls on it. Every wait is bounded; failures raise
RuntimeError."""
import os
import subprocess
import threading
import time

TIMEOUT = 120
WATCHED = ("interface='org.freedesktop.Notifications'", "interface='com.canonical.Unity.LauncherEntry'")


def private_bus(work):
    """Starts the bus with its socket under WORK; returns (process, address)."""
    config = os.path.join(work, "bus.conf")
    with open(config, "w") as out:
        out.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=%s</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
""" % work)
    daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = daemon.stdout.readline().decode().strip()
    if not address.startswith("unix:"):
        daemon.kill()
        daemon.wait()
        raise RuntimeError("dbus-daemon address: %r" % address)
    return daemon, address


def server_information(env):
    return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
                           "/org/freedesktop/Notifications", "org.freedesktop.Notifications.GetServerInformation"],
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60).returncode == 0


def start_dunst(env, work):
    """dunst on the bus of ENV, once it answers; markup on, as it reads tags in bodies then."""
    dunstrc = os.path.join(work, "dunstrc")
    with open(dunstrc, "w") as out:
        out.write("[global]\n    monitor = 0\n    markup = full\n")
    notifier = subprocess.Popen(["dunst", "-config", dunstrc], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + TIMEOUT
    while not server_information(env):
        if time.monotonic() >= deadline or notifier.poll() is not None:
            notifier.kill()
            notifier.wait()
            raise RuntimeError("dunst did not start")
        subprocess.run(["sleep", "0.1"], timeout=5)
    return notifier


class Monitor:
    """dbus-monitor on the bus of ENV, its lines collected as they come; in place once the constructor returns."""

    def __init__(self, env, matches=WATCHED):
        self.process = subprocess.Popen(["dbus-monitor", "--session", *matches], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        # It watches once it has seen a call made after it started.
        deadline = time.monotonic() + TIMEOUT
        while not self.calls("GetServerInformation"):
            server_information(env)
            if time.monotonic() >= deadline:
                self.stop()
                raise RuntimeError("dbus-monitor saw nothing")
            subprocess.run(["sleep", "0.1"], timeout=5)

    def _read(self):
        # dbus-monitor writes a message at once: the lines of each read go in together, so that a reader never sees
        # a call without the arguments that came with it.
        pending = b""
        while True:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return
            *complete, pending = (pending + chunk).split(b"\n")
            with self.lock:
                self.lines.extend(line.decode(errors="replace") for line in complete)

    def calls(self, member, kind="method call"):
        """Each method call (or signal) of MEMBER with the lines of its arguments."""
        with self.lock:
            lines = list(self.lines)
        out = []
        for i, line in enumerate(lines):
            if line.startswith(kind) and "member=" + member in line:
                body = []
                for follow in lines[i + 1:]:
                    if not follow.startswith(" "):
                        break
                    body.append(follow.strip())
                out.append(body)
        return out

    def wait_calls(self, member, count, what, kind="method call", alive=None):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            found = self.calls(member, kind)
            if len(found) >= count:
                return found
            if alive is not None:
                alive()
            subprocess.run(["sleep", "0.05"], timeout=5)
        raise RuntimeError("no %s: %s" % (what, self.lines[-40:]))

    def stop(self):
        self.process.kill()
        self.process.wait()


class StatusItems:
    """The status-notifier watcher of status_notifier_watcher.py on the bus of ENV: a desktop panel's stand-in, with
    which programs show their status items over the bus. Reads the items' tool tips."""

    def __init__(self, env):
        self.env = env
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "status_notifier_watcher.py")
        self.process = subprocess.Popen(["/usr/bin/python3", script], env=env, stdout=subprocess.PIPE, text=True)
        self.items = []
        ready = threading.Event()

        def read():
            for line in self.process.stdout:
                if line.startswith("ready"):
                    ready.set()
                elif line.startswith("item "):
                    self.items.append(line.split()[1:3])
            ready.set()

        threading.Thread(target=read, daemon=True).start()
        if not ready.wait(TIMEOUT) or self.process.poll() is not None:
            self.stop()
            raise RuntimeError("the status-notifier watcher did not start")

    def tool_tip(self):
        """The title of the last registered item's tool tip, or None without an item."""
        if not self.items:
            return None
        name, path = self.items[-1]
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=" + name, path,
                              "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierItem",
                              "string:ToolTip"], env=self.env, capture_output=True, text=True, timeout=60).stdout
        # The tool tip is (icon name, pixmaps, title, text): the title is the struct's second string.
        strings = [line.strip()[len('string "'):-1] for line in out.splitlines() if line.strip().startswith("string ")]
        return strings[1] if len(strings) >= 2 else None

    def stop(self):
        self.process.kill()
        self.process.wait()
