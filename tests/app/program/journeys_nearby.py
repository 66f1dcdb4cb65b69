"""Nearby discovery in the program's sidebar (group nearby-avahi, journeys.py's case runner): zevolan runs in a
network namespace of the group's own, whose one interface is a veth pair's end with a private address; at the far
end, in a second namespace, TigerVNC's Xvnc listens on port 5900 of two addresses, Avahi announces its VNC service
as "Studio" on the first, and a NetBIOS responder names the second "PEERTWO", as a Windows machine would. Both
namespaces have an avahi-daemon on a system bus of their own. With the settings of a user who never touched the LAN
switch:

- the sidebar's Nearby item lists Studio, found through Avahi, and the session it opens shows the server's screen;
- until the user turns the LAN sweep on, nothing but multicast DNS reaches the peer: no NetBIOS query, no ICMP
  echo, no connection to the address nobody announced;
- "Use LAN scanner" in the Nearby item's menu sweeps the subnet: PEERTWO is found by its NetBIOS name with the VNC
  port its probe read, and its session shows the same screen."""
import os
import plistlib
import re
import subprocess
import sys
import threading

import zevolan_program as zp
from zevolan_program import Failure

GROUP = "nearby-avahi"
PROGRAMS = ("ip", "nsenter", "unshare", "dbus-daemon", "avahi-daemon", "avahi-publish", "avahi-browse", "Xvnc",
            "xdpyinfo")
# The veth pair's subnet: the program's end and the peer's two addresses.
OURS, STUDIO, WINDOWS = "10.213.7.1", "10.213.7.2", "10.213.7.3"
STUDIO_NAME, WINDOWS_NAME = "Studio", "PEERTWO"
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "serverlist"))
# The sidebar's fixed items under the title bar: the cloud, quick connect, then Nearby; its menu's LAN switch.
NEARBY_X, NEARBY_Y = 60, 128
USE_LAN_DOWN = 3
# The list's rows; the second column is the name's.
ROW_HEIGHT, NAME_X = 25, 20

DBUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={0}/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name={host}
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces={interface}
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses={addresses}
"""


def run(*words):
    done = subprocess.run(list(words), capture_output=True, text=True, timeout=zp.TIMEOUT)
    if done.returncode != 0:
        raise Failure("%s: %s" % (" ".join(words), done.stderr.strip()))
    return done.stdout


class Network:
    """Two network namespaces named after this run's process, joined by a veth pair; gone again with stop()."""

    def __init__(self):
        pid = os.getpid()
        self.ours, self.theirs = "zvnear%da" % pid, "zvnear%db" % pid
        self.our_end, self.their_end = "zvna%d" % pid, "zvnb%d" % pid
        self.made = []
        for name in (self.ours, self.theirs):
            run("ip", "netns", "add", name)
            self.made.append(name)
        run("ip", "link", "add", self.our_end, "netns", self.ours, "type", "veth", "peer", "name", self.their_end,
            "netns", self.theirs)
        self.inside(self.ours, "ip", "addr", "add", OURS + "/24", "dev", self.our_end)
        self.inside(self.theirs, "ip", "addr", "add", STUDIO + "/24", "dev", self.their_end)
        self.inside(self.theirs, "ip", "addr", "add", WINDOWS + "/24", "dev", self.their_end)
        for name, end in ((self.ours, self.our_end), (self.theirs, self.their_end)):
            self.inside(name, "ip", "link", "set", "lo", "up")
            self.inside(name, "ip", "link", "set", end, "up", "multicast", "on")
        zp.poll(lambda: "LOWER_UP" in self.inside(self.ours, "ip", "link", "show", self.our_end)
                and "LOWER_UP" in self.inside(self.theirs, "ip", "link", "show", self.their_end),
                "the veth pair up", 30)

    @staticmethod
    def inside(namespace, *words):
        return run(*Network.launcher(namespace), *words)

    @staticmethod
    def launcher(namespace):
        # The network namespace alone: the program keeps the mounts it would have (ip netns exec remounts /sys).
        return ("nsenter", "--net=/run/netns/%s" % namespace, "--")

    def stop(self):
        for name in self.made:
            subprocess.run(["ip", "netns", "del", name], capture_output=True, timeout=zp.TIMEOUT)


def start_avahi(peers, network, namespace, interface, host, addresses):
    """A system bus and avahi-daemon inside NAMESPACE, its /run a tmpfs of its own; the bus's environment."""
    folder = os.path.join(peers.folder, "avahi-" + host)
    os.makedirs(folder)
    with open(os.path.join(folder, "bus.conf"), "w") as out:
        out.write(DBUS_CONFIG.format(folder))
    with open(os.path.join(folder, "avahi.conf"), "w") as out:
        out.write(AVAHI_CONFIG.format(host=host, interface=interface, addresses="yes" if addresses else "no"))
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS="unix:path=%s/bus" % folder)
    peers.start(["dbus-daemon", "--nofork", "--config-file", os.path.join(folder, "bus.conf")])
    zp.poll(lambda: os.path.exists(os.path.join(folder, "bus")), "the system bus of %s" % host, 30)
    # A mount namespace of its own for the daemon, whose pid file and socket lie in a fixed place under /run.
    peers.start([*network.launcher(namespace), "unshare", "-m", "sh", "-c", 'mount -t tmpfs tmpfs /run && exec '
                 'avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$0"', os.path.join(folder, "avahi.conf")],
                env=env)
    zp.poll(lambda: subprocess.run([*network.launcher(namespace), "avahi-browse", "-pt", "_zv-none._tcp"],
                                   env=env, capture_output=True, timeout=30).returncode == 0,
            "avahi-daemon of %s" % host, 60)
    return env


def free_display():
    """A display number no X server of this machine holds: in another network namespace a server finds no other's
    listening socket and would take the first number whose lock file it may write."""
    for number in range(200 + os.getpid() % 300, 1000):
        if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
            return number
    raise Failure("no free display number")


def start_far_xvnc(peers, network):
    """Xvnc in the peer's namespace on port 5900 of every address there, showing the test picture."""
    display = ":%d" % free_display()
    process = peers.start([*network.launcher(network.theirs), "Xvnc", display, "-nolisten", "tcp",
                           "-geometry", "%dx%d" % (zp.REMOTE_W, zp.REMOTE_H), "-depth", "24", "-rfbport", "5900",
                           "-AlwaysShared", "-SecurityTypes", "None"])
    server = zp.Server("Xvnc", display, 5900, None, host=STUDIO)
    zp.poll(lambda: server.run("xdpyinfo").returncode == 0 or process.poll() is not None, "Xvnc's display", 30)
    if process.poll() is not None:
        raise Failure("Xvnc in the peer's namespace ended at once")
    zp.poll(lambda: subprocess.run([*network.launcher(network.ours), "/usr/bin/python3", "-c",
                                    "import socket; socket.create_connection(('%s', 5900), 2).close()" % STUDIO],
                                   capture_output=True, timeout=30).returncode == 0, "Xvnc across the veth pair", 60)
    zp.show_picture(peers, server, 7)
    return server


class Peer:
    """nearby_peer.py in the peer's namespace: what it saw, line by line."""

    def __init__(self, peers, network):
        self.process = peers.start([*network.launcher(network.theirs), "/usr/bin/python3",
                                    os.path.join(HERE, "nearby_peer.py"), network.their_end, WINDOWS, WINDOWS_NAME],
                                   stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise Failure("the NetBIOS responder did not start")
        self.lines = []
        threading.Thread(target=lambda: self.lines.extend(line.strip() for line in self.process.stdout),
                         daemon=True).start()

    def sweep(self):
        """What only a sweep sends: NetBIOS queries, echo requests, connections to the address nobody announced."""
        return [line for line in list(self.lines) if line.startswith(("nbstat", "icmp"))
                or line.startswith("syn %s:" % WINDOWS)]


def settings_of_a_user(folder, settings):
    """The harness's settings but the LAN switch, which this user never touched: the program's default holds."""
    config = os.path.join(folder, "home", ".config", "zevolan")
    os.makedirs(config, exist_ok=True)
    values = {"keychain.backend": "memory", "gsURL": "http://127.0.0.1:9/", "shouldConfirmViewerClose": False,
              "mac.mainWindowWidth": 1100, "mac.mainWindowHeight": 700, "mac.serverListMode": 0,
              "mac.showScannerList": True, "mac.scannerPanelWidth": 200, "mac.serversSortType": 0}
    values.update(settings)
    with open(os.path.join(config, "settings.plist"), "wb") as out:
        plistlib.dump(values, out)


class Nearby:
    """The Computer List showing the Nearby item's computers."""

    def __init__(self, program):
        self.program = program

    def window(self):
        return self.program.find_window("Computer List")

    def rows(self, since):
        """The list's last row count told since SINCE, or None."""
        counts = [int(found.group(1)) for found in map(re.compile(r"rows: (\d+)\.").search,
                                                        self.program.lines[since:]) if found]
        return counts[-1] if counts else None

    def rows_origin(self):
        for line in reversed(self.program.lines):
            found = re.search(r"rows at (-?\d+),(-?\d+) in the window", line)
            if found:
                return int(found.group(1)), int(found.group(2))
        raise Failure("the list never told where its rows are")

    def names(self, count):
        """The names of the first COUNT rows, each clicked in turn and read from the actions pane."""
        window = self.window()
        x, y = self.rows_origin()
        names = []
        for index in range(count):
            since = self.program.mark()
            self.program.activate(window)
            self.program.desktop.run("xdotool", "mousemove", "--window", window, str(x + 60),
                                     str(y + ROW_HEIGHT * index + ROW_HEIGHT // 2), "click", "1")
            line = self.program.wait_log(re.compile(r"shows \[(.*)\], \d+ actions"), since, timeout=30)
            names.append(re.search(r"shows \[(.*)\], \d+ actions", line).group(1))
        return names

    def open_row(self, names, name):
        window = self.window()
        x, y = self.rows_origin()
        self.program.activate(window)
        self.program.desktop.run("xdotool", "mousemove", "--window", window, str(x + 60),
                                 str(y + ROW_HEIGHT * names.index(name) + ROW_HEIGHT // 2), "click", "--repeat", "2",
                                 "--delay", "80", "1")


def studio_listed(nearby, state):
    """The Nearby item chosen in the sidebar: Avahi's computer in its list."""
    program = nearby.program
    window = nearby.window()
    program.activate(window)
    since = program.mark()
    program.desktop.run("xdotool", "mousemove", "--window", window, str(NEARBY_X), str(NEARBY_Y), "click", "1")
    program.wait_log("fixed item 2 selected.", since, timeout=30)
    zp.poll(lambda: (nearby.rows(since) or 0) >= 1, "a nearby computer listed", 90, program.alive)
    names = nearby.names(nearby.rows(since))
    if names != [STUDIO_NAME]:
        raise Failure("the Nearby list shows %s" % names)
    state["names"] = names
    return ", ".join(names)


def session_shows(nearby, state, name, folder):
    program = nearby.program
    nearby.open_row(state["names"], name)
    window = program.find_window(r"%s \(VNC\)( - .*)?" % re.escape(name), timeout=120)
    # The double click leaves the pointer where the window may open: the server's pointer shape, which the view
    # draws there, is in no capture of the server's screen.
    zp.park_pointer(program, window)
    program.wait_picture(window, state["server"], folder, bits=(5, 6, 5))
    since = program.mark()
    program.close_window(window)
    program.wait_log("0 connections now active.", since)


def nothing_swept(nearby, peer):
    """By now the program has run its scanners a while: nothing of a sweep reached the peer."""
    swept = peer.sweep()
    if swept:
        raise Failure("before the LAN switch the peer saw %s" % swept[:4])
    return "%d lines from the peer, none of a sweep" % len(peer.lines)


def lan_swept(nearby, state, peer):
    """Use LAN scanner in the Nearby item's menu: the sweep reaches the peer, and PEERTWO joins the list with the
    VNC port its probe read."""
    program = nearby.program
    window = nearby.window()
    program.activate(window)
    shown = set(program.windows(".*"))
    since = program.mark()
    program.desktop.run("xdotool", "mousemove", "--window", window, str(NEARBY_X), str(NEARBY_Y), "click", "3")
    zp.poll(lambda: program.new_windows(shown), "the Nearby item's menu", 30, program.alive)
    program.desktop.run("xdotool", "key", "--delay", "150", *(["Down"] * USE_LAN_DOWN), "Return")
    program.wait_log("action: use LAN.", since, timeout=30)
    zp.poll(lambda: (nearby.rows(since) or 0) >= 2, "the swept computer listed", 120, program.alive)
    names = nearby.names(nearby.rows(since))
    if sorted(names) != sorted([STUDIO_NAME, WINDOWS_NAME]):
        raise Failure("the Nearby list shows %s" % names)
    state["names"] = names
    swept = peer.sweep()
    if not any(line.startswith("nbstat") for line in swept) or not any(line.startswith("syn %s:5900" % WINDOWS)
                                                                       for line in swept):
        raise Failure("the peer saw no NetBIOS query or no probe of port 5900: %s" % swept[:6])
    return "%s; the peer saw %d lines of the sweep" % (", ".join(names), len(swept))


def main(group, binary, artefacts, name, services_are_real):
    missing = zp.missing_programs() + [p for p in PROGRAMS if subprocess.run(
        ["which", p], capture_output=True).returncode != 0]
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return 77
    if os.geteuid() != 0:
        print("SKIPPED: the nearby journey makes network namespaces and needs root")
        return 77
    peers = zp.Peers()
    desktop = program = network = None
    try:
        desktop = zp.Desktop(peers)
        network = Network()
        folder = peers.folder
        far = start_avahi(peers, network, network.theirs, network.their_end, "studio", False)
        # Studio's own name and address, and its VNC service on that host.
        for words in (["-a", "studio.local", STUDIO], ["-s", "-H", "studio.local", STUDIO_NAME, "_rfb._tcp", "5900"]):
            peers.start([*network.launcher(network.theirs), "avahi-publish", *words], env=far)
        server = start_far_xvnc(peers, network)
        peer = Peer(peers, network)
        near = start_avahi(peers, network, network.ours, network.our_end, "zevolan", False)
        settings_of_a_user(folder, {})
        program = zp.Program(binary, desktop, folder, artefacts=artefacts, name="zevolan-%s" % name,
                             launcher=network.launcher(network.ours),
                             env={"DBUS_SYSTEM_BUS_ADDRESS": near["DBUS_SYSTEM_BUS_ADDRESS"]})
        group.program = program
        nearby = Nearby(program)
        state = {"server": server}
        group.case("every service the program looks up has its desktop class", services_are_real, program)
        if group.case("the program shows its computer list", lambda: program.find_window("Computer List") and None):
            if group.case("the sidebar's Nearby item lists the computer Avahi announces", studio_listed, nearby,
                          state):
                group.case("%s opens a session showing the server's screen" % STUDIO_NAME, session_shows, nearby,
                           state, STUDIO_NAME, folder)
            group.case("before the LAN switch nothing of a sweep reaches the peer", nothing_swept, nearby, peer)
            if group.case("Use LAN scanner: the sweep finds %s by its NetBIOS name and VNC port" % WINDOWS_NAME,
                          lan_swept, nearby, state, peer):
                group.case("%s opens a session showing the server's screen" % WINDOWS_NAME, session_shows, nearby,
                           state, WINDOWS_NAME, folder)

        group.ends_clean(program)
    finally:
        if program is not None:
            program.kill()
        peers.stop()
        if network is not None:
            network.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()
