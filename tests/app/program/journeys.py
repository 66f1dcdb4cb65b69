#!/usr/bin/python3
"""zevolan's journeys as a user makes them, one program start per group, against TigerVNC's Xvnc behind a VNC
password (KIND xvnc) or x11vnc without and with a password (KIND x11vnc), each computer opened from a .vncloc file
handed to the running program, against the project's own-protocol test server (KIND zvp), opened by its zvp: URL,
or against xrdp (KIND xrdp, below):

    journeys.py ZEVOLAN ARTEFACTS JOURNEY-KIND

- picture: the view equals the server's screen within the 16-bit truncation at the default colour depth, and
  exactly for a stored computer set to 32 bits per pixel, and once the toolbar's Quality slider is moved to 32 bits
  in the open session (the server told of the new pixel format on the same connection);
- input: typed text with Shift, AltGr characters (a German layout here) and "café €5", keys without a local key code
  among them, arrives as those keysyms on the server (xev); one wheel notch is one press of button 4; Actions >
  Server OS > macOS in the open session makes the Actions menu's key sequence the Mac's force quit, which the server
  sees as the Mac's keys, and Auto brings Ctrl+Alt+Del back;
- clipboard: ten changes each way within 60 s, every one arriving (xclip on both displays), the program up; against
  Xvnc, a local clipboard owner that answers only its text leaves the server's clipboard as it was, and with
  Preferences' "Automatically synchronize clipboard by default" switched off a new session's copies stay on their
  side until Actions > Get Clipboard brings the server's;
- password: a wrong password, "Authentication failed", Reconnect, then the right one in the same dialog; a password
  named by a vnc:// URL (used) or by a .vncloc file's URL (asked for, then saved), found in no file of the program's
  home but the keychain's, while it runs and after it ended; a vnc:// session moved to 32 bits by the Quality
  slider, whose login fails once its Xvnc is replaced by one with another password, comes back from Reconnect at
  32 bits; the program ends clean with a password prompt open,
  by the application menu's Quit (x11vnc) or SIGTERM (Xvnc);
- with the own protocol: the view equals the server's NVS frame exactly, and its H.264 frame within the
  difference of two conversions to RGB; the typed text (and Control with c) makes
  exactly the INPUT messages' text, one wheel notch one wheel message; a text copied each way arrives; a remote
  print job opens the print sheet; the remote tone is heard on a PulseAudio null sink;
- fullscreen: full screen on and off by the View menu and by its shortcut; closing the window keeps the program;
- start: the program started with a stored computer's zevolan://stored?byName= link opens that computer;
- ssh: stored computers behind stored SSH tunnels (OpenSSH's sshd on loopback with a test user) connect through
  them with a password or a passphrase typed in the requester and remembered, and with a stored key, sshd's log
  showing each login and forwarding; the server's unknown host key is asked about first, with the information icon
  (refused: no login; accepted: kept in the program's known_hosts, which ssh-keygen reads, and asked no more for
  that host and port), and a second sshd whose port had another key accepted is said to have changed, with the
  warning icon, refused by Return and accepted only by its button; the computer with a key opened in the
  multi-viewer (by the local API's multiview action) shows the tunnel's state on its item before its screen;
- proxy: Xvnc on 127.0.0.2 (no local target) through the SOCKS proxy of the settings (microsocks with a user and
  password), its log showing the connection;
- prefs: Preferences opens from the application menu and by its shortcut over the program's own stored tunnels;
- api: the local REST API turned on in the settings, driven with curl over the window's own computer list
  (journeys_api.py).

KIND xrdp is xrdp in front of an Xvnc (its VNC module logs on with the section's own user), on a free port:
- picture: an rdp:// URL with a user and password, an .rdp file with a fixed size (through xrdp's login) and a
  stored computer at 16 bits per pixel show the Xvnc's screen (exactly, or within the truncation); the URL's password
  is in no file of the program's home after it ended;
- resize: Autofit follows two window resizes through display control without reconnecting; the full-screen size
  is the local screen's; View > Scale in the open session sends a layout with that desktop scale, and a window
  resize after it keeps the scale (read by the test's own proxy in front of xrdp, tests/peers/rdp_layout_proxy.py,
  as xrdp tells only that it received a layout);
- cert: the certificate prompt refused, accepted and remembered for a stored computer (opened again, and across a
  reconnect to xrdp killed and restarted), the certificate itself kept; once it changed, asked again with the one
  accepted before beside it, refused (no session at xrdp) and then accepted (kept instead); then FIPS standard
  security and an RD gateway stored in Preferences (journeys_rdp_security.py);
- password: against the project's NLA peer (xrdp takes no NLA), a wrong password typed into the RDP credentials
  requester fails, Reconnect asks again, and the right one reaches the peer; a logon the peer closes while the
  requester waits ends in "The connection was interrupted." with Reconnect;
- input, clipboard, reconnect and depth: journeys_rdp.py;
- monitors (two local screens), sizes, and control from the Computer List and the REST API:
  journeys_rdp_layouts.py.

The group peer-xorgxrdp is xrdp with its own Xorg back-end, its session manager logging a test user on: logon,
picture, input, clipboard, resize and reconnect (journeys_xorgxrdp.py).

KIND gateway is the project's cloud gateway peer: cloud, the account signed in and out, its computers and their
names (journeys_cloud.py). The groups cloud-token (the sign-in by the login's hand-over address) and chat-autoshow
(the chat window brought forward on a new message) run against it as well (journeys_token.py), and cloud-sync,
two instances sharing the account's computers and passwords through its synchronised folder and the cloud keychain
(journeys_sync.py).

The groups peer-qemu and peer-tightvnc run against QEMU's own VNC server and tightvncserver, one server each
(journeys_qemu_tight.py).
Group nearby-avahi runs the program in a network namespace of its own beside a peer's across a veth pair: Avahi's
announcement in the sidebar's Nearby item, no sweep of the subnet until the user turns it on, then the sweep's
find (journeys_nearby.py).

Each case prints "ok" or "FAIL" with what was seen; the program's end is judged with its sanitizer output. The
program's log and the pictures of a failed comparison go to ARTEFACTS; a failed group prints where they are, and
the last lines of each of its programs' logs."""
import base64
import glob
import hashlib
import json
import os
import plistlib
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "net"))
import ssh_peer  # noqa: E402
import zevolan_program as zp  # noqa: E402
import journeys_files  # noqa: E402
import journeys_api  # noqa: E402
import journeys_hostile  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "media"))
import audio_interop  # noqa: E402  (the PulseAudio daemon with its null sink, and the tone measurement)
import journeys_quiet  # noqa: E402  (quiet defaults, the update check, cancelling prompts, import alerts)
import journeys_storage  # noqa: E402  (saves that fail and damaged files, told to the user)
import journeys_list  # noqa: E402
import journeys_rdp  # noqa: E402  (RDP input, clipboard and reconnect against xrdp)
import journeys_rdp_layouts  # noqa: E402  (RDP monitors, sizes, and Control from the list and the API)
import journeys_rdp_security  # noqa: E402  (RDP at FIPS standard security and through an RD gateway)
import journeys_soak  # noqa: E402  (eight sessions under load and faults, three minutes)
import journeys_prefs  # noqa: E402  (proxies of the settings and of the environment, preferences over a restart)
import journeys_zvp  # noqa: E402  (the own protocol's keysyms, recordings and a single display)
import journeys_xorgxrdp  # noqa: E402  (xrdp over its own Xorg back-end, the session manager logging a user on)
import journeys_cloud  # noqa: E402  (the cloud account against the gateway peer)
import journeys_token  # noqa: E402  (the cloud sign-in by its hand-over address, the chat window's auto-show)
import journeys_cloudsession  # noqa: E402  (cloud computers opened through the gateway)
import journeys_sync  # noqa: E402  (two instances sharing the account's computers and passwords)
import journeys_desktops  # noqa: E402  (wayvnc on sway and x0vncserver: servers sharing a desktop already there)
import journeys_qemu_tight  # noqa: E402  (QEMU's VNC server and tightvncserver)
import journeys_nearby  # noqa: E402  (nearby discovery across a veth pair, in network namespaces of the group's own)
import sanitizer_log  # noqa: E402
from zevolan_program import Failure  # noqa: E402

BINARY, ARTEFACTS, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
ZVTOOL = sys.argv[4] if len(sys.argv) > 4 else None
# The kind follows the last dash: "clipboard-files-zvp" is the journey "clipboard-files" against the own protocol.
JOURNEY, _, KIND = GROUP.rpartition("-")
PASSWORD = "s3cret-42"
WRONG = "not-it-17"
# A 16-bit pixel keeps 5, 6 and 5 bits of red, green and blue.
BITS_16 = (5, 6, 5)
CLIPBOARD_CHANGES = 10
CLIPBOARD_SECONDS = 60
# Where the View title of a window's menu bar is, after "Orbelia Vantoria", "File" and "Edit".
VIEW_TITLE_X = 208


class Group:
    """The cases of one program start, each told as it ends; a case that fails does not stop the others."""

    # The log lines a failed group prints of each of its programs.
    LOG_TAIL_LINES = 25

    def __init__(self):
        self.failures = []
        self.started = time.time()
        self.programs = []
        self._program = None

    @property
    def program(self):
        return self._program

    @program.setter
    def program(self, program):
        """The program the next cases judge alive; every one the group had is told of when it fails."""
        self._program = program
        if program is not None and all(program is not known for known in self.programs):
            self.programs.append(program)

    def case(self, what, run, *args):
        try:
            # Once the program has ended, every case tells so at once.
            if self.program is not None:
                self.program.alive()
            detail = run(*args)
        except Failure as failure:
            self.failures.append(what)
            print("FAIL %s: %s" % (what, failure), flush=True)
            return False
        print("ok   %s%s" % (what, ": " + detail if detail else ""), flush=True)
        return True

    def ends_clean(self, program, before=None):
        """The group's last case: SIGTERM (BEFORE runs first), and the program's end judged."""
        def quit_clean():
            if before is not None:
                before()
            problem = program.quit()
            if problem is not None:
                raise Failure(problem[:4000])

        self.program = None
        return self.case("the program ends clean on SIGTERM", quit_clean)

    def tell_artefacts(self):
        """Where a failed group's programs left their logs and pictures, and the last lines of each log: what a CI's
        output alone must show of a failure."""
        for program in self.programs:
            if not program.artefacts:
                continue
            program.log()
            path = os.path.join(program.artefacts, "%s.log" % program.name)
            pictures = sorted(p for p in glob.glob(os.path.join(program.artefacts, "%s-*.png" % glob.escape(program.name)))
                              if os.path.getmtime(p) >= self.started - 1)
            print("  the log of %s: %s" % (program.name, os.path.abspath(path)))
            for picture in pictures:
                print("  a picture: %s" % os.path.abspath(picture))
            lines = program.lines[-self.LOG_TAIL_LINES:]
            print("  its last %d line(s):" % len(lines))
            for line in lines:
                print("  | " + line.rstrip("\n"))

    def verdict(self):
        """The group's exit code, told as the last line."""
        if self.failures:
            self.tell_artefacts()
            print("FAILED: %d case(s)" % len(self.failures))
            return 1
        print("ok")
        return 0


def servers(peers):
    """The servers of KIND with the names their computers get."""
    if JOURNEY == "hostile":
        return []  # each case starts its own (journeys_hostile.py)
    if KIND == "zvp" and JOURNEY in journeys_zvp.JOURNEYS:
        return journeys_zvp.servers(peers, JOURNEY, tone(peers.folder) if JOURNEY == "recording" else None)
    if KIND == "zvp" and JOURNEY == "picture":
        return [("127.0.0.1", zp.ZVPServer(peers)), ("127.0.0.1", zp.ZVPServer(peers, video="h264")),
                ("127.0.0.1", zp.ZVPServer(peers, displays=2))]
    if KIND == "zvp" and JOURNEY == "sound":
        return [("127.0.0.1", zp.ZVPServer(peers, sound=tone(peers.folder)))]
    if KIND == "zvp" and JOURNEY == "files":
        return journeys_files.servers(peers)
    if KIND == "zvp" and JOURNEY == "print":
        return [("127.0.0.1", zp.ZVPServer(peers, print_title=PRINT_TITLE))]
    if KIND == "zvp":
        return [("127.0.0.1", zp.ZVPServer(peers, clipboard_steps=ZVP_CLIPBOARD if JOURNEY == "clipboard" else None))]
    if KIND == "xvnc" and JOURNEY == "proxy":
        return [("Tiger", zp.start_xvnc(peers, password=PASSWORD, host="127.0.0.2"))]
    if KIND == "xvnc":
        return [("Tiger", zp.start_xvnc(peers, password=PASSWORD))]
    if KIND == "xrdp":
        # The password journey's peer is the NLA peer: xrdp takes no NLA.
        return [] if JOURNEY == "password" else [("Ferry", zp.start_xrdp(peers, chansrv=JOURNEY == "clipboard"))]
    if KIND == "x11vnc":
        return [("Open", zp.start_x11vnc(peers)), ("Locked", zp.start_x11vnc(peers, password=PASSWORD, seed=13))]
    sys.exit("no servers of the kind %r" % KIND)


def vncloc(folder, name, server):
    path = os.path.join(folder, name + ".vncloc")
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
                  '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n<dict>\n'
                  '\t<key>URL</key>\n\t<string>%s</string>\n</dict>\n</plist>\n' % server.url())
    return path


def title(name):
    return r"%s \(%s\)( - .*)?" % (re.escape(name), "OMRA" if KIND == "zvp" else "VNC")


def open_computer(program, folder, name, server):
    """The computer's session window, its password typed when asked. The own protocol's computer comes by its URL."""
    program.hand_over(server.url() if KIND == "zvp" else vncloc(folder, name, server))
    return program.wait_window_or_prompt(title(name), server.password)


def close_session(program, window):
    """Closing the last window of a session drops it; the program goes on."""
    since = program.mark()
    program.close_window(window)
    program.wait_log("0 connections now active.", since)
    program.alive()


# ---- picture

def narrowed_and_closed(program, folder, window, server):
    """The view, already within the 16-bit truncation, is not exact (the gradient cannot pass through 16 bits
    unchanged); the session closed."""
    crop = program.view_crop(window)
    exact = zp.differing_channels(zp.screen_rgb(program.display, folder, crop), zp.screen_rgb(server.display, folder))
    if exact == 0:
        raise Failure("the view equals the screen exactly: not at 16 bits per pixel")
    close_session(program, window)
    return "%d channel values narrowed" % exact


def picture_default(program, folder, name, server):
    window = open_computer(program, folder, name, server)
    program.wait_picture(window, server, folder, bits=BITS_16)
    # The default depth is not 32.
    return narrowed_and_closed(program, folder, window, server)


def picture_deep(program, folder, name, server):
    window = open_computer(program, folder, name + " Deep", server)
    program.wait_picture(window, server, folder)
    close_session(program, window)


# The toolbar's Quality slider of a VNC session (8, 16 and 32 bits per pixel), right-aligned before the Other menu:
# its knob, in the middle at the default 16 bits, and the right end of its groove, from the window's right edge.
SLIDER_KNOB_FROM_RIGHT, SLIDER_END_FROM_RIGHT, TOOLBAR_Y = 119, 66, 38


def xvnc_log(folder):
    path = os.path.join(folder, "Xvnc.log")
    with open(path, errors="replace") as text:
        return text.read().splitlines()


def quality_to_32(program, folder, name, server):
    """The Quality slider dragged from 16 to 32 bits in the open session: the server is told the new pixel format on
    the same connection (Xvnc logs it, and no new connection) and sends the whole screen again in it, which the view
    then shows exactly."""
    window = open_computer(program, folder, name, server)
    program.wait_picture(window, server, folder, bits=BITS_16)
    told = len(xvnc_log(folder)) if server.kind == "Xvnc" else 0
    since = program.mark()
    x, y, w, h = program.rectangle(window)
    program.activate(window)
    knob = x + w - SLIDER_KNOB_FROM_RIGHT
    program.desktop.run("xdotool", "mousemove", "--sync", str(knob), str(y + TOOLBAR_Y), "mousedown", "1",
                        "mousemove", "--sync", str(x + w - SLIDER_END_FROM_RIGHT), str(y + TOOLBAR_Y), "mouseup", "1")
    program.wait_log("setting BPP to 32.", since)
    program.wait_picture(window, server, folder)
    seen = "the view exact"
    if server.kind == "Xvnc":
        lines = zp.poll(lambda: [line.strip() for line in xvnc_log(folder)[told:] if "pixel format" in line],
                        "Xvnc's log of the client's new pixel format", 30, program.alive)
        if not any("Client pixel format depth 24 (32bpp)" in line for line in lines):
            raise Failure("Xvnc logged %s" % lines)
        if any("Connections: accepted" in line for line in xvnc_log(folder)[told:]):
            raise Failure("the session connected again for the new format")
        seen += "; Xvnc: %s" % lines[-1]
    again = program.found(re.compile(r"\breconnect \d+"), since)
    if again:
        raise Failure("the session reconnected: %s" % again)
    close_session(program, window)
    return seen


# How far the GPU's conversion of a decoded H.264 picture to RGB may stray from ffmpeg's: a picture out of place or
# of another frame differs by far more in the test pattern's sharp bars.
H264_TOLERANCE = 64


def picture_zvp(program, folder, name, server, tolerance):
    window = open_computer(program, folder, name, server)
    program.wait_picture(window, server, folder, tolerance=tolerance)
    close_session(program, window)


def two_displays(program, folder, name, server):
    """Two remote displays showing the same frame side by side in one view, scaled alike: the view's halves agree
    (but for the filtered seam), and neither is the empty background."""
    window = open_computer(program, folder, name, server)

    def halves():
        x, y, w, h = program.rectangle(window)
        height = w * zp.REMOTE_H // (2 * zp.REMOTE_W)
        view = zp.screen_rgb(program.display, folder, "%dx%d+%d+%d" % (w, height, x, y + h - height))
        rows = [view[i * w * 3:(i + 1) * w * 3] for i in range(height)]
        half = w // 2 * 3
        # A few pixels on each side of the seam and the edges are left out: the scaling filter blends them.
        left = b"".join(row[12:half - 12] for row in rows)
        right = b"".join(row[half + 12:2 * half - 12] for row in rows)
        colours = len({right[i:i + 3] for i in range(0, len(right) - 2, 21)})
        return colours > 1000 and zp.differing_channels(left, right, tolerance=8) < len(left) // 100

    zp.poll(halves, "both displays drawn alike", zp.TIMEOUT, program.alive)
    close_session(program, window)


def journey_picture(group, program, folder, named):
    if KIND == "zvp":
        nvs, h264, two = (server for _, server in named)
        group.case("%s: the view shows the server's NVS frame exactly" % nvs.describe(), picture_zvp, program,
                   folder, named[0][0], nvs, None)
        group.case("%s: the view shows the last H.264 frame as the GPU's video layer draws it" % h264.describe(),
                   picture_zvp, program, folder, named[1][0], h264, H264_TOLERANCE)
        group.case("%s: both remote displays are drawn side by side" % two.describe(), two_displays, program, folder,
                   named[2][0], two)
        return
    for name, server in named:
        group.case("%s: the view within the 16-bit truncation at the default depth" % server.describe(),
                   picture_default, program, folder, name, server)
        group.case("%s: a stored computer at 32 bits per pixel shows the screen exactly" % server.describe(),
                   picture_deep, program, folder, name, server)
        group.case("%s: the Quality slider moved to 32 bits in the open session: the whole screen again, exactly"
                   % server.describe(), quality_to_32, program, folder, name, server)


# ---- input

# What is typed and the keysyms the server must see: Shift, AltGr on the German layout (@, €, [), and characters
# with no key of their own there (é) or one behind AltGr (€).
TYPED = [("type", "Hello World"), ("key", "ISO_Level3_Shift+q"), ("key", "ISO_Level3_Shift+e"),
         ("key", "ISO_Level3_Shift+8"), ("type", " café €5")]
EXPECTED = ["H", "e", "l", "l", "o", "space", "W", "o", "r", "l", "d", "at", "EuroSign", "bracketleft", "space", "c",
            "a", "f", "eacute", "space", "EuroSign", "5"]


# The toolbar's Other menu item that switches the keyboard focus on mouse hover.
AUTOFOCUS_ITEM = "Keyboard focus on mouse hover"


def choose_other(program, window, title):
    """The toolbar's Other menu opened and its item TITLE chosen with the keyboard, by the items the program says it
    shows (separators and items that cannot be chosen are passed over)."""
    x, y, w, h = program.rectangle(window)
    program.activate(window)
    since, shown = program.mark(), set(program.windows(".*"))
    program.desktop.run("xdotool", "mousemove", str(x + w - journeys_zvp.OTHER_FROM_RIGHT),
                        str(y + journeys_zvp.TOOLBAR_Y), "click", "1")
    zp.poll(lambda: program.new_windows(shown), "the Other menu", 30, program.alive)
    pattern = re.compile(r"menu shown: \[(.*)\]\.")
    program.wait_log(pattern, since)
    told = [found.group(1) for found in map(pattern.search, program.lines[since:]) if found][-1].split(", ")
    items = [item for item in told if item != "-" and not item.startswith("(")]
    if title not in items:
        program.key("Escape")
        raise Failure("the Other menu has no %r: %s" % (title, told))
    program.desktop.run("xdotool", "key", "--delay", "150", *(["Down"] * (items.index(title) + 1) + ["Return"]))


def focus_view(program, window):
    """The pointer in the middle of the view, the window active: keys and the wheel go to the session."""
    x, y, w, h = program.rectangle(window)
    program.activate(window)
    program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h - zp.REMOTE_H // 2))


def type_sequence(program, sequence):
    """Types SEQUENCE, ("type", text) and ("key", keys) in turn, then Return, which ends the text: everything typed
    before it has arrived when it does."""
    for how, what in sequence:
        if how == "type":
            program.type(what)
        else:
            program.key(what)
    program.key("Return")


def input_keys(program, window, reader):
    focus_view(program, window)
    since = reader.mark()
    type_sequence(program, TYPED)
    events = reader.wait_key("Return", since, program.alive)
    got = zp.typed_keysyms(events)[:-1]
    if got != EXPECTED:
        raise Failure("the server saw %s, not %s" % (" ".join(got), " ".join(EXPECTED)))


def input_caps_lock(program, window, reader):
    """Caps Lock pressed in the window turns the server's on and, pressed again, off; the letter typed between comes
    as a capital, the one after as it is."""
    focus_view(program, window)
    since = reader.mark()
    for key in ("Caps_Lock", "a", "Caps_Lock", "b", "Return"):
        # Without --clearmodifiers: it would take Caps Lock off around every key.
        program.desktop.run("xdotool", "key", key)
    events = reader.wait_key("Return", since, program.alive)
    got = [name for kind, name in events if kind == "key" and name not in ("Shift_L", "Shift_R")][:-1]
    # The capital goes as "A" to both; x11vnc adds Shift for it to its own Caps Lock, which the server's keyboard
    # takes as a small letter.
    capital = "a" if KIND == "x11vnc" else "A"
    if got != ["Caps_Lock", capital, "Caps_Lock", "b"]:
        raise Failure("the server saw %s" % " ".join(got))


def input_wheel(program, window, reader):
    focus_view(program, window)
    since = reader.mark()
    program.desktop.run("xdotool", "click", "4")
    program.key("Escape")
    events = reader.wait_key("Escape", since, program.alive)
    presses = [number for kind, number in events if kind == "button"]
    if presses != [4]:
        raise Failure("one notch gave the button presses %s" % presses)


def input_release_outside(program, window, reader, button=1):
    """A BUTTON pressed in the view and let go far outside the window: the server sees the release, at the edge of
    its screen nearest to where the button was let go (not where it was pressed, as a release sent when the view
    loses the keyboard would be)."""
    focus_view(program, window)
    x, y, w, h = program.rectangle(window)
    corners = [(cx, cy) for cx in (5, program.desktop.width - 5) for cy in (5, program.desktop.height - 5)]
    far = [(cx, cy) for cx, cy in corners if not (x <= cx < x + w and y - 40 <= cy < y + h)]
    # The view shows the remote screen at one to one in the window's lower part, centred.
    left, top = x + (w - zp.REMOTE_W) // 2, y + h - zp.REMOTE_H
    edge = (min(max(far[0][0] - left, 0), zp.REMOTE_W - 1), min(max(far[0][1] - top, 0), zp.REMOTE_H - 1))
    since = reader.mark()
    program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h - zp.REMOTE_H // 2), "mousedown",
                        str(button), "mousemove", str(far[0][0]), str(far[0][1]), "mouseup", str(button))
    # The pointer stays outside: coming back in would tell the server the buttons' state anyway.
    def released():
        buttons = [(event, place) for event, place in reader.places_since(since)
                   if event[0] in ("button", "release") and event[1] == button]
        return buttons if any(event == ("release", button) for event, _ in buttons) else None

    try:
        buttons = zp.poll(released, "the release of button %d" % button, 10, program.alive)
    except Failure:
        raise Failure("the server saw %s" % reader.since(since))
    if [event for event, _ in buttons] != [("button", button), ("release", button)]:
        raise Failure("the server saw %s" % buttons)
    if buttons[1][1] != edge:
        raise Failure("the server saw the release at %s, not at %s" % (buttons[1][1], edge))
    return "released at %d,%d" % edge


def input_release_outside_without_hover_focus(program, window, reader):
    """"Keyboard focus on mouse hover" switched off in the window's Actions menu: the left and the right button let
    go outside the window are let go on the server where they were let go; the setting is switched on again."""
    done = []
    for setting in ("off", "on"):
        since = program.mark()
        choose_other(program, window, AUTOFOCUS_ITEM)
        program.wait_log("action: autofocusSet.", since)
        if setting == "off":
            done += [input_release_outside(program, window, reader, button) for button in (1, 3)]
    return ", ".join(done)


# Where the Actions title is in a window's menu bar (after View).
ACTIONS_TITLE_X = 258
# The Server OS submenu's entries, as the settings sheet lists the remote systems.
SERVER_OS_ENTRIES = ["Auto", "macOS", "Windows", "Linux"]


def actions_menu(program, since):
    """The Actions menu's items as the program last told them since SINCE (it tells each change)."""
    pattern = re.compile(r"Actions menu: \[(.*)\]\.")
    program.wait_log(pattern, since, timeout=60)
    told = [found.group(1) for found in map(pattern.search, program.lines[since:]) if found]
    return told[-1].split(", ")


def actions_enabled_tail(program, since):
    """The Actions menu's items without separators, once it has them; the items from the Server OS submenu on are
    always enabled, so the keyboard counts them from the menu's end."""
    return [item for item in actions_menu(program, since) if item != "-"]


def server_os_chosen(program, window, entry, since):
    """Actions > Server OS > ENTRY, by the keyboard from the menu's end."""
    items = actions_enabled_tail(program, since)
    if "Server OS" not in items:
        raise Failure("the Actions menu has no Server OS: %s" % items)
    x, y, w, h = program.rectangle(window)
    program.activate(window)
    shown = set(program.windows(".*"))
    program.desktop.run("xdotool", "mousemove", str(x + ACTIONS_TITLE_X), str(y + 10), "click", "1")
    zp.poll(lambda: program.new_windows(shown), "the Actions menu", 30, program.alive)
    up = len(items) - items.index("Server OS")
    program.desktop.run("xdotool", "key", "--delay", "150", *(["Up"] * up + ["Right"]
                                                                + ["Down"] * SERVER_OS_ENTRIES.index(entry) + ["Return"]))


def sequence_sent(program, window, reader, title, since):
    """The Actions menu's TITLE chosen: the keys the server saw for it, up to its last."""
    items = actions_enabled_tail(program, since)
    seen = reader.mark()
    program.menu_at(window, ACTIONS_TITLE_X, up=len(items) - items.index(title))
    last = "Escape" if title == "Send force quit" else "Delete"
    zp.poll(lambda: ("key", last) in reader.since(seen), "the sequence's %s at the server" % last, 30,
            program.alive)
    return [name for kind, name in reader.since(seen) if kind == "key"]


def server_os_keys(program, window, reader):
    """Server OS set to macOS in the open session: the Actions menu offers the Mac's force quit instead of
    Ctrl+Alt+Del, and it reaches the server as the Mac's keys (Option as Meta, with Escape); set back to Auto,
    Ctrl+Alt+Del again. (The X server behind may add Shift for a keysym on a shifted level of its keyboard, and
    shows Command, Alt, on the key that Meta already holds down.)"""
    told = []
    for entry, title, held, last in (("macOS", "Send force quit", {"Meta_L"}, "Escape"),
                                     ("Auto", "Send Ctrl+Alt+Del", {"Control_L", "Alt_L"}, "Delete")):
        since = program.mark()
        server_os_chosen(program, window, entry, 0)
        program.wait_log("setting Server OS to", since)
        zp.poll(lambda: title in actions_menu(program, since), "%s in the Actions menu" % title, 30, program.alive)
        got = sequence_sent(program, window, reader, title, since)
        if got[-1:] != [last] or not held <= set(got[:-1]) or "Control_L" in got and entry == "macOS":
            raise Failure("%s: the server saw %s, not %s with %s" % (title, got, last, " and ".join(sorted(held))))
        told.append("%s: %s" % (entry, " ".join(got)))
    return "; ".join(told)


# What the own protocol's INPUT channel carries for the same typing in its default Unicode mode, with Control and c
# after it: the text of the characters, the keysyms of the keys without text (space, Control and c, Return).
ZVP_TYPED = TYPED + [("key", "ctrl+c")]
ZVP_EXPECTED = "Hello World@€[ café €5^c"
ZVP_MODIFIERS = {0xFFE1, 0xFFE2, 0xFFE9, 0xFFEA, 0xFFE7, 0xFFE8, 0xFFEB, 0xFFEC, 0xFE03, 0xFF7E}
ZVP_CONTROL = {0xFFE3, 0xFFE4}
ZVP_RETURN, ZVP_ESCAPE = 0xFF0D, 0xFF1B


def zvp_typed(events):
    """The text the INPUT messages make, up to the first Return: Unicode text as it is, a printable keysym as its
    character, with "^" before it while Control is held, any other keysym as <0xHEX>."""
    typed, control = [], False
    for kind, values in events:
        if kind == 4:
            typed.append(values["text"])
        elif kind == 3:
            keysym = values["keysym"]
            if keysym in ZVP_CONTROL:
                control = values["down"]
            elif not values["down"] or keysym in ZVP_MODIFIERS:
                continue
            elif keysym == ZVP_RETURN:
                break
            elif 0x20 <= keysym < 0x7F:
                typed.append(("^" if control else "") + chr(keysym))
            else:
                typed.append("<0x%x>" % keysym)
    return "".join(typed)


def is_key_down(keysym):
    def check(line):
        if not line.startswith("input 3 "):
            return False
        values = json.loads(line[len("input 3 "):])
        return values["keysym"] == keysym and values["down"]
    return check


def zvp_input_keys(program, window, server):
    focus_view(program, window)
    since = server.mark()
    type_sequence(program, ZVP_TYPED)
    server.wait_line(is_key_down(ZVP_RETURN), "Return", since, program.alive)
    got = zvp_typed(server.input_events(since))
    if got != ZVP_EXPECTED:
        raise Failure("the server read %r, not %r" % (got, ZVP_EXPECTED))


def zvp_input_wheel(program, window, server):
    focus_view(program, window)
    since = server.mark()
    program.desktop.run("xdotool", "click", "4")
    program.key("Escape")
    server.wait_line(is_key_down(ZVP_ESCAPE), "Escape", since, program.alive)
    wheels = [values for kind, values in server.input_events(since) if kind == 5]
    if len(wheels) != 1 or not wheels[0]["dy"] > 0 or wheels[0]["dx"] != 0:
        raise Failure("one notch up gave the wheel messages %s" % wheels)
    return "dy %g" % wheels[0]["dy"]


def in_each_session(group, program, folder, named, cases, *extra):
    """For each server: its session window, the CASES, (what, run) called with the program, the window, the server
    and EXTRA, then the window closed."""
    for name, server in named:
        window = connected(group, program, folder, name, server)
        if window is None:
            continue
        for what, run in cases:
            group.case("%s: %s" % (server.describe(), what), run, program, window, server, *extra)
        group.case("%s: the window closed, the program stays" % server.describe(), close_session, program, window)


def journey_input(group, program, folder, named, peers):
    if KIND == "zvp":
        in_each_session(group, program, folder, named, [
            ("typed text with Shift, AltGr, Control and \"café €5\" arrives exactly", zvp_input_keys),
            ("one wheel notch is one wheel message up", zvp_input_wheel)])
        return
    for name, server in named:
        reader = zp.EventReader(peers, server.display)
        window = connected(group, program, folder, name, server)
        if window is None:
            continue
        group.case("%s: typed text with Shift, AltGr and \"café €5\" arrives exactly" % server.describe(),
                   input_keys, program, window, reader)
        group.case("%s: Caps Lock on and off reaches the server, the letter between it as a capital"
                   % server.describe(), input_caps_lock, program, window, reader)
        group.case("%s: one wheel notch is one press of button 4" % server.describe(), input_wheel, program, window,
                   reader)
        group.case("%s: a left button let go outside the window is let go on the server" % server.describe(),
                   input_release_outside, program, window, reader)
        group.case("%s: Server OS chosen in the open session changes its key sequences at the server"
                   % server.describe(), server_os_keys, program, window, reader)
        group.case("%s: without keyboard focus on mouse hover, buttons let go outside the window are let go on the "
                   "server" % server.describe(), input_release_outside_without_hover_focus, program, window, reader)
        group.case("%s: the window closed, the program stays" % server.describe(), close_session, program, window)
        reader.process.terminate()


# ---- clipboard

def clipboard_both_ways(program, window, server, peers):
    """Changes in turn on this desktop and on the server (on x11vnc the server's ten first), each waited for until the
    journey's time is up (and then a second more, so that every change is told)."""
    ours, theirs = zp.Clipboard(peers, program.display), zp.Clipboard(peers, server.display, server.clipboard)
    # Plain cut text is Latin-1: a server without the extended clipboard cannot carry the euro sign.
    euro = "€" if server.charset == "utf-8" else "EUR"
    focus_view(program, window)
    started = time.monotonic()
    deadline = started + CLIPBOARD_SECONDS
    arrived = {"to the server": 0, "from the server": 0}
    missed = []
    ways = ["to the server", "from the server"] * CLIPBOARD_CHANGES
    if server.clipboard == "buffer-cut":
        # x11vnc 0.9.16 misses a change of its cut buffer that follows a client's cut text in the first seconds of a
        # connection, and then often every later one: a bare RFB client that waits for each text as this does
        # loses them too. Its changes therefore go first, and the program's follow.
        ways.sort(key=lambda way: way != "from the server")
    for i, way in enumerate(ways):
        number = ways[:i + 1].count(way)
        text = "zevolan %d %s: grüße %s %d" % (number, way, euro, time.monotonic_ns())
        source, target = (ours, theirs) if way == "to the server" else (theirs, ours)
        source.set(text)
        try:
            zp.poll(lambda: target.get() == text, "change %d %s" % (number, way),
                    max(deadline - time.monotonic(), 1.0), program.alive)
            arrived[way] += 1
        except Failure as failure:
            try:
                program.alive()
            except Failure as gone:
                raise Failure("%s, after %s arrived" % (gone, arrived))
            missed.append(str(failure))
    elapsed = time.monotonic() - started
    told = "arrived %s in %.0f s" % (", ".join("%d of %d %s" % (n, CLIPBOARD_CHANGES, way)
                                              for way, n in arrived.items()), elapsed)
    if missed or elapsed > CLIPBOARD_SECONDS:
        raise Failure("%s; first missed: %s" % (told, missed[0] if missed else "none"))
    return told


HUNG_OWNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "clipboard", "hung_owner.py")


def clipboard_hung_owner(program, window, server, peers):
    """A local program takes the clipboard, lists text, HTML and PNG and answers only the text: the read stops
    where it hangs and sends nothing, so the server keeps the text it had, not the part the owner gave. The next
    copy here goes through as before."""
    ours, theirs = zp.Clipboard(peers, program.display), zp.Clipboard(peers, server.display, server.clipboard)
    focus_view(program, window)
    before = "zevolan before the hung owner %d" % time.monotonic_ns()
    ours.set(before)
    zp.poll(lambda: theirs.get() == before, "the text before the hung owner on the server", 60, program.alive)
    since = program.mark()
    owner = peers.start(["/usr/bin/python3", HUNG_OWNER, "half of a hung owner's content"], stdout=subprocess.PIPE,
                        env=dict(os.environ, DISPLAY=program.display))
    try:
        if owner.stdout.readline().strip() != b"owning":
            raise Failure("the hung owner did not take the clipboard")
        program.wait_log("the clipboard owner did not answer for", since, timeout=60)
        # The session's answer to that change: nothing sent, or the server's clipboard changed.
        zp.poll(lambda: program.found("could not be read: nothing sent.", since) or theirs.get() != before,
                "the session's answer to the hung owner", 60, program.alive)
        if theirs.get() != before:
            raise Failure("the server's clipboard became %r" % theirs.get())
    finally:
        owner.terminate()
        owner.wait(timeout=10)
    after = "zevolan after the hung owner %d" % time.monotonic_ns()
    ours.set(after)
    zp.poll(lambda: theirs.get() == after, "the next copy on the server", 60, program.alive)


def connected(group, program, folder, name, server, check_picture=False):
    """The computer's session window, or None after telling why it did not come."""
    window = []

    def opened():
        window.append(open_computer(program, folder, name, server))
        if check_picture:
            program.wait_picture(window[0], server, folder, bits=BITS_16)

    return window[0] if group.case("%s: connected" % server.describe(), opened) else None


# The CLIPBOARD model's script: the local change the program sends (a server that offers no promises gets the data at
# once) is answered, then the server's own text is promised and handed over when the program asks for it.
ZVP_TO_SERVER = "zevolan to the server: grüße €"
ZVP_FROM_SERVER = "zevolan from the server: grüße €"
TEXT_TYPE = "public.utf8-plain-text"
ZVP_CLIPBOARD = [
    {"wait": "Data"},
    {"send": "Status", "sequence": "last", "status": 0},
    {"send": "Promises", "sequence": 40, "contract": -1, "clipboard": [[TEXT_TYPE, None]]},
    {"wait": "DataRequest"},
    {"send": "Data", "sequence": "last", "clipboard": [[TEXT_TYPE, ZVP_FROM_SERVER.encode().hex()]]},
]


def zvp_clipboard_both_ways(program, window, server, peers):
    ours = zp.Clipboard(peers, program.display)
    focus_view(program, window)
    ours.set(ZVP_TO_SERVER)
    wanted = ZVP_TO_SERVER.encode().hex()
    server.wait_line(lambda line: line.startswith("clipboard Data ") and wanted in line, "the local text", 0,
                     program.alive)
    zp.poll(lambda: ours.get() == ZVP_FROM_SERVER, "the server's text on this desktop", 60, program.alive)


# Preferences' Connection pane and its "Automatically synchronize clipboard by default" box.
PREFS_CONNECTION, PREFS_DEFAULT_SYNC = (236, 34), (239, 77)


def default_sync_switched(program, on):
    """Preferences by Control-comma, the Connection pane's "Automatically synchronize clipboard by default" switched
    ON or off, Preferences closed: the settings file says so."""
    program.activate(program.find_window("Computer List"))
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    program.activate(preferences)
    since = program.mark()
    x, y, _, _ = program.rectangle(preferences)
    for place, told in ((PREFS_CONNECTION, "action: toolbar: 3."), (PREFS_DEFAULT_SYNC, "default autosync.")):
        program.desktop.run("xdotool", "mousemove", str(x + place[0]), str(y + place[1]), "click", "1")
        program.wait_log(told, since)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
    path = os.path.join(program.home, ".config", "zevolan", "settings.plist")
    zp.poll(lambda: plistlib.load(open(path, "rb")).get("isDefaultSyncClipboard") is on,
            "isDefaultSyncClipboard %s in the settings file" % on, 30, program.alive)


def sync_off_by_default(program, folder, name, server, peers):
    """Preferences' "Automatically synchronize clipboard by default" switched off: a new session starts with its
    clipboard's synchronisation off, the server's cut text is kept for Get Clipboard and a copy here is not sent;
    in the next session Actions > Get Clipboard brings the server's copy. The switch goes on again at the end."""
    default_sync_switched(program, False)
    since = program.mark()
    window = open_computer(program, folder, name, server)
    # The viewer's start; the picture is not compared: the earlier cases' clicks left the server's pointer on it.
    program.wait_log("setting clipboardAutoSyncEnabled to 0.", since)
    ours, theirs = zp.Clipboard(peers, program.display), zp.Clipboard(peers, server.display, server.clipboard)
    stamp = time.monotonic_ns()
    kept = {"here": "kept here %d" % stamp, "on the server": "kept on the server %d" % stamp}
    mark = program.mark()
    theirs.set(kept["on the server"])
    program.wait_log("server cut text", mark)
    ours.set(kept["here"])
    program.wait_log("notification: pasteboard modified.", mark)
    # Closed, the session has handled all that it got: what it did of the two copies is in the log by then.
    close_session(program, window)
    if ours.get() != kept["here"] or theirs.get() != kept["on the server"]:
        raise Failure("a copy crossed: here %r, on the server %r" % (ours.get(), theirs.get()))
    crossed = [line for line in program.lines[mark:]
               if "clipboard data received" in line or "retrieving entire clipboard" in line]
    if crossed:
        raise Failure("a copy went over: %s" % crossed[0].strip())
    # Opened again (still off), Actions > Get Clipboard brings what the server copied meanwhile.
    since = program.mark()
    window = open_computer(program, folder, name, server)
    program.wait_log("setting clipboardAutoSyncEnabled to 0.", since)
    # The menu is told again as the session comes up: the first it tells may be the one made before.
    items = zp.poll(lambda: [item for item in actions_menu(program, since) if item != "-"]
                    if "Get Clipboard" in actions_menu(program, since) else None,
                    "Get Clipboard in the Actions menu", 60, program.alive)
    got = "got on request %d" % time.monotonic_ns()
    mark = program.mark()
    theirs.set(got)
    program.wait_log("server cut text", mark)
    program.menu_at(window, ACTIONS_TITLE_X, down=items.index("Get Clipboard") + 1)
    zp.poll(lambda: ours.get() == got, "the server's copy here after Get Clipboard", 30, program.alive)
    close_session(program, window)
    default_sync_switched(program, True)
    return "both copies stayed; Get Clipboard brought the server's"


def journey_clipboard(group, program, folder, named, peers):
    if KIND == "zvp":
        in_each_session(group, program, folder, named, [
            ("a text copied here reaches the server, and one of the server's comes here", zvp_clipboard_both_ways)],
            peers)
        return
    for name, server in named:
        window = connected(group, program, folder, name, server)
        if window is None:
            continue
        group.case("%s: ten clipboard changes each way within %d s, every one arriving" % (server.describe(),
                   CLIPBOARD_SECONDS), clipboard_both_ways, program, window, server, peers)
        if KIND == "xvnc":
            group.case("%s: a local clipboard owner that hangs: the server keeps its text, the next copy arrives"
                       % server.describe(), clipboard_hung_owner, program, window, server, peers)
        group.case("%s: the window closed, the program stays" % server.describe(), close_session, program, window)
        if KIND == "xvnc":
            group.case("%s: with Preferences' clipboard synchronisation by default off, a new session's copies stay "
                       "on their side" % server.describe(), sync_off_by_default, program, folder, name, server, peers)


# ---- print

PRINT_TITLE = "Quarterly report"


def print_sheet(program, window, server):
    """The server prints once the window listens for jobs: the whole document reaches the program, its print sheet
    opens over the session window, and Cancel (Escape) ends it."""
    program.wait_log("subscribed to print jobs.")
    shown = set(program.windows(".*"))
    since = program.mark()
    server.print_now()
    program.wait_log("got printer data: %d bytes." % os.path.getsize(server.document), since)
    sheet = zp.poll(lambda: sorted(program.new_windows(shown)), "the print sheet", 60, program.alive)[0]
    if program.found("print job is no readable PDF document", since):
        raise Failure("the job was taken for no PDF")
    program.activate(sheet)
    program.key("Escape")
    program.wait_log("print sheet: canceled.", since)
    zp.poll(lambda: sheet not in program.windows(".*"), "the print sheet closed", 30, program.alive)


def journey_print(group, program, folder, named):
    in_each_session(group, program, folder, named,
                    [("a remote print job opens the print sheet, which Cancel closes", print_sheet)])


# ---- sound

SOUND_PROGRAMS = ("pulseaudio", "parec", "sox", "opusenc")
TONE_HZ = 1000
TONE_SECONDS = 2.0


def tone(folder):
    """A 1 kHz tone at half scale, 48 kHz stereo, as WAV."""
    path = os.path.join(folder, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", str(TONE_SECONDS), "sine",
                    str(TONE_HZ), "vol", "0.5"], check=True, timeout=zp.TIMEOUT, capture_output=True)
    return path


def sound_heard(program, folder, name, server, pulse):
    """The session plays the server's tone into this desktop's sound server: its null sink's monitor (recorded with
    parec from before the session) holds the tone, well above silence."""
    path = os.path.join(folder, "monitor.raw")
    with open(path, "wb") as out:
        parec = subprocess.Popen(["parec", "-d", "zvnull.monitor", "--raw", "--format=s16le", "--rate=48000",
                                  "--channels=2", "--latency-msec=20"], env=pulse.env, stdout=out)
        try:
            window = open_computer(program, folder, name, server)
            server.wait_line(lambda line: line.startswith("sound done "), "the whole tone sent", 0, program.alive)
            # What was sent has been played once the samples are acknowledged (the last few may be in flight).
            zp.poll(lambda: sound_acks(server) >= sound_samples(server) - 10, "the samples acknowledged", 30,
                    program.alive)
        finally:
            parec.terminate()
            parec.wait(timeout=10)
    import numpy as np
    samples = np.fromfile(path, dtype="<i2")
    samples = samples[:len(samples) // 2 * 2].reshape(-1, 2)
    loud = int((np.abs(samples[:, 0]) > 328).sum())
    if loud < 48000 // 4:
        raise Failure("the monitor heard %d frames above silence" % loud)
    frequency, level = audio_interop.tone_of(samples, 48000)
    if abs(frequency - TONE_HZ) > 2 or level < -30:
        raise Failure("the monitor heard %.2f Hz at %.2f dBFS" % (frequency, level))
    close_session(program, window)
    return "%.2f Hz at %.1f dBFS" % (frequency, level)


def sound_acks(server):
    return sum(line.startswith("sound ack ") for line in server.since(0))


def sound_samples(server):
    done = [line for line in server.since(0) if line.startswith("sound done ")]
    return int(done[0].split()[2]) if done else 1 << 30


def journey_sound(group, program, folder, named, pulse):
    for name, server in named:
        group.case("%s: the remote sound is heard on this desktop's sound server" % server.describe(), sound_heard,
                   program, folder, name, server, pulse)


# ---- password

def password_retry(program, folder, name, server):
    program.hand_over(vncloc(folder, name, server))
    prompt = program.find_window(r"%s: Authentication" % name)
    program.activate(prompt)
    program.type(WRONG)
    program.key("Return")
    failed = program.find_window(r"%s: Authentication failed" % name)
    if failed != prompt:
        raise Failure("\"Authentication failed\" came in window %s, the prompt was %s" % (failed, prompt))
    program.activate(failed)
    # Return is the "Reconnect" button's.
    program.key("Return")
    again = program.find_window(r"%s: Authentication" % name)
    if again != prompt:
        raise Failure("the second prompt came in window %s, the first was %s" % (again, prompt))
    program.activate(again)
    program.type(PASSWORD)
    program.key("Return")
    window = program.find_window(title(name))
    program.wait_picture(window, server, folder, bits=BITS_16)
    if PASSWORD in "".join(program.lines) or WRONG in "".join(program.lines):
        raise Failure("a typed password reached the log")
    close_session(program, window)


# Passwords that URLs and imported files named: after the program ends, none is in its home outside the keychain.
NAMED_SECRETS = []


def secret_holders(home, secret):
    """The files under HOME holding SECRET, as UTF-8 or as the UTF-16 of property lists."""
    forms = [secret.encode(), secret.encode("utf-16-be"), secret.encode("utf-16-le")]
    found = []
    for folder, _, files in os.walk(home):
        for entry in files:
            path = os.path.join(folder, entry)
            try:
                with open(path, "rb") as stored:
                    data = stored.read()
            except OSError:
                continue
            if any(form in data for form in forms):
                found.append(os.path.relpath(path, home))
    return found


def secrets_not_kept(program):
    """No password named by a URL or an imported file in any file of the program's home (settings, computers,
    history, logs, recent files), the keychain's encrypted file aside, nor in the log it wrote."""
    kept = {secret: secret_holders(program.home, secret) for secret in NAMED_SECRETS}
    kept = {secret: files for secret, files in kept.items() if files}
    if kept:
        raise Failure("passwords kept outside the keychain: %s" % kept)
    if any(secret in "".join(program.lines) for secret in NAMED_SECRETS):
        raise Failure("a password named by a URL reached the log")
    return "%d passwords looked for in %s" % (len(NAMED_SECRETS), program.home)


def named_passwords(program, folder, name, server):
    """A vnc:// URL naming the VNC password opens the computer with it, nothing asked; a .vncloc whose URL names the
    password (its host and port are all a location file gives) becomes a stored computer that asks for the
    password, saved then in the keychain: opened again, nothing is asked."""
    NAMED_SECRETS.append(server.password)
    logged = program.mark()
    program.hand_over("vnc://127.0.0.1:%d?vncPassword=%s" % (server.port, server.password))
    window = program.find_window(title("127.0.0.1"))
    if program.found("requesting Security Type.", logged):
        raise Failure("the URL's password was asked for")
    program.wait_picture(window, server, folder, bits=BITS_16)
    close_session(program, window)
    located = name + " Located"
    path = os.path.join(folder, located + ".vncloc")
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n\t<key>URL</key>\n'
                  '\t<string>vnc://:%s@127.0.0.1:%d</string>\n</dict>\n</plist>\n' % (server.password, server.port))
    for asked in (True, False):
        logged = program.mark()
        program.hand_over(path)
        window = program.wait_window_or_prompt(title(located), server.password if asked else None)
        if asked != bool(program.found("requesting Security Type.", logged)):
            raise Failure("the saved password was asked again" if not asked else "no password was asked")
        program.wait_picture(window, server, folder, bits=BITS_16)
        close_session(program, window)
    # Already now, with the program still running.
    return secrets_not_kept(program)


def deep_after_reconnect(program, folder, peers):
    """A vnc:// session to an Xvnc of the case's own, moved to 32 bits by the Quality slider; that Xvnc replaced on
    its port by one with another password: the session's login with the URL's password says "Authentication
    failed"; its Reconnect asks for the password, and the new one brings the session back at 32 bits: the new
    server's screen exactly."""
    first = zp.start_xvnc(peers, password=PASSWORD, seed=41)
    xvnc = next(process for process in peers.processes
                if process.args[0] == "Xvnc" and str(first.port) in process.args)
    since = program.mark()
    program.hand_over("vnc://127.0.0.1:%d?vncPassword=%s" % (first.port, PASSWORD))
    window = program.find_window(title("127.0.0.1"))
    program.wait_picture(window, first, folder, bits=BITS_16)
    x, y, w, h = program.rectangle(window)
    program.activate(window)
    program.desktop.run("xdotool", "mousemove", "--sync", str(x + w - SLIDER_KNOB_FROM_RIGHT), str(y + TOOLBAR_Y),
                        "mousedown", "1", "mousemove", "--sync", str(x + w - SLIDER_END_FROM_RIGHT),
                        str(y + TOOLBAR_Y), "mouseup", "1")
    program.wait_log("setting BPP to 32.", since)
    program.wait_picture(window, first, folder)
    xvnc.terminate()
    xvnc.wait(timeout=zp.TIMEOUT)
    # VNC passwords count their first eight characters.
    changed = "Rk4-new9"
    second = zp.start_xvnc(peers, password=changed, seed=43, port=first.port)
    failed = program.find_window(r"127\.0\.0\.1: (Authentication failed|Error)")
    if program.windows(r"127\.0\.0\.1: Error"):
        # The session gave up while no server listened: the error's Reconnect logs in with the URL's password.
        program.activate(failed)
        program.key("Return")
        failed = program.find_window(r"127\.0\.0\.1: Authentication failed")
    program.activate(failed)
    # Return is the "Reconnect" button's.
    program.key("Return")
    prompt = program.find_window(r"127\.0\.0\.1: Authentication$")
    program.activate(prompt)
    program.type(changed)
    program.key("Return")
    window = program.find_window(title("127.0.0.1"))
    program.wait_picture(window, second, folder)
    if changed in "".join(program.lines):
        raise Failure("a typed password reached the log")
    close_session(program, window)
    return "the screen exactly after Reconnect"


def prompt_left_open(program, folder, name, server):
    """Another computer of the server, its password prompt left open as the program ends: against x11vnc the
    application menu's Quit ends it, against Xvnc the group's SIGTERM after this case; either way it ends clean."""
    other = name + " Asking"
    program.hand_over(vncloc(folder, other, server))
    program.find_window(r"%s: Authentication" % re.escape(other))
    if KIND == "xvnc":
        return "the prompt open for the SIGTERM"
    # "Quit" is the application menu's last item.
    program.menu_at(program.find_window("Computer List"), APP_MENU_X, up=1)
    try:
        program.process.wait(timeout=zp.TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end on Quit with the prompt open")
    return "ended by Quit with the prompt open"


def journey_password(group, program, folder, named, peers):
    for name, server in named:
        if server.password is None:
            continue
        group.case("%s: a wrong password, then the right one in the same dialog" % server.describe(),
                   password_retry, program, folder, name, server)
        if KIND == "xvnc":
            group.case("%s: a password named by a URL or a .vncloc file is used or asked for, and kept only in the "
                       "keychain" % server.describe(), named_passwords, program, folder, name, server)
            group.case("%s: a vnc:// session moved to 32 bits comes back at 32 bits from Reconnect after "
                       "\"Authentication failed\"" % server.describe(), deep_after_reconnect, program, folder, peers)
    # Last: the program ends with it.
    asking = [(name, server) for name, server in named if server.password is not None][:1]
    for name, server in asking:
        group.case("%s: a password prompt left open as the program ends" % server.describe(), prompt_left_open,
                   program, folder, name, server)


# ---- start

def started_with_link(program, folder, name, server):
    """The program was started with the stored computer's link: its prompt, then its screen, and no crash."""
    prompt = program.find_window(r"%s: Authentication" % name)
    program.activate(prompt)
    program.type(PASSWORD)
    program.key("Return")
    window = program.find_window(title(name))
    program.wait_picture(window, server, folder, bits=BITS_16)
    close_session(program, window)


def quit_in_start_alert(program, folder):
    """Another start, with a link it cannot use: SIGTERM while the link's alert waits ends it, cleanly (the quit ran
    inside the alert, and the main loop then started with nothing to end it)."""
    alerted = zp.Program(program.binary, program.desktop, os.path.join(folder, "alerted"), "zevolan://host?x=1",
                         artefacts=program.artefacts, name="zevolan-start-alert")
    try:
        alerted.wait_log("alert (4): URL error.")
        problem = alerted.quit()
        if problem is not None:
            raise Failure(problem[:4000])
    finally:
        alerted.kill()
    return "ended"


def host_refused_unlooked(program):
    """A link whose host is no name or address shows the alert of a host not found, and the name service is not
    asked."""
    since = program.mark()
    program.hand_over("vnc://%%%")
    alert = program.find_window(r"%%%: Error")
    # The alert comes after the resolution's answer.
    if program.found("getaddrinfo", since):
        raise Failure("the name service was asked: %s" % program.found("getaddrinfo", since).strip())
    program.wait_log("%%% is no host name or address: not looked up", since)
    program.close_window(alert)
    zp.poll(lambda: not program.windows(r"%%%: Error"), "the alert closed", 30, program.alive)


def journey_start(group, program, folder, named):
    name, server = named[0]
    group.case("%s: the program started with a stored computer's link opens that computer" % server.describe(),
               started_with_link, program, folder, name, server)
    group.case("a start whose link shows an alert ends on SIGTERM while the alert waits", quit_in_start_alert, program,
               folder)
    group.case("a link to a host that is no name or address is refused without a look-up", host_refused_unlooked,
               program)


# ---- full screen

def toggled(program, window, how, on, size):
    """Full screen turned ON or off by HOW ("menu" or "shortcut"); off brings the window back to SIZE."""
    if how == "menu":
        # "Enter Full Screen" is the View menu's last item; the View title starts some 195 pixels into the bar.
        program.menu_at(window, VIEW_TITLE_X, up=1)
    else:
        program.activate(window)
        # A session with the keyboard sends Control and Super on to its server; with the pointer on the menu bar
        # (through the view, as a user's hand moves) the keyboard is the program's again.
        x, y, w, h = program.rectangle(window)
        program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2))
        program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + 8))
        program.key(zp.FULL_SCREEN_KEY)
    if on:
        zp.poll(lambda: program.full_screen(window), "full screen by the %s" % how, 30, program.alive)
    else:
        zp.poll(lambda: not program.full_screen(window) and (program.geometry(window) or ())[2:] == size,
                "the window back at %dx%d from full screen by the %s" % (*size, how), 30, program.alive)


def journey_fullscreen(group, program, folder, named):
    for name, server in named:
        window = connected(group, program, folder, name, server, check_picture=True)
        if window is None:
            continue
        size = program.rectangle(window)[2:]
        for how in ("menu", "shortcut"):
            if group.case("%s: full screen on by the %s" % (server.describe(), how), toggled, program, window, how,
                          True, size):
                group.case("%s: full screen off by the %s" % (server.describe(), how), toggled, program, window, how,
                           False, size)
        group.case("%s: the window closed, the program stays" % server.describe(), close_session, program, window)


# What the own protocol's session creates through the registry: without one of them its session cannot start.
OWN_PROTOCOL_CLASSES = ("ZVPClientAsync", "MZVPRenderer", "ZVPVideoClient", "ZVPDecoder", "NVideoDecoder",
                        "ZVPInputClient", "ZVPSoundClient", "ZVPClipboardClient", "MZVPFileClient", "MZVPPrinterClient")
# ---- RDP: xrdp in front of an Xvnc

CERTIFICATE_PROMPT = r".*: RDP certificate"
# Without bitmap compression xrdp 0.9 cuts 32-bit bitmaps to 62 rows of every 64, which the view then shows black;
# the peer compresses as stock xrdp does. The picture cases fail on rows (nearly) all black in the view (the test
# picture has none); the other cases leave them out of their comparisons.


# Where park_pointer leaves the pointer, left out of the comparison once the pointer was in the view: xrdp draws an
# invisible cursor as a dot, which the view draws at the local pointer and no capture of the server's screen has.
# The pointer stands on the last pixel, so what a cursor of 32 pixels can cover of the last rows is all it takes;
# the rest of those rows is compared, as a strip the view left undrawn at its bottom would be a fault.
POINTER_BOX = (zp.REMOTE_W - 32, zp.REMOTE_H - 8, 32, 8)


def stripes_told(program, window, folder):
    """"exact, every row", or a Failure naming the rows that stayed black. The rows equal so far may be all that
    has been drawn yet: the rest is given its time to arrive."""
    black = []

    def none_black():
        black[:] = sorted(zp.black_rows_of(zp.screen_rgb(program.display, folder, program.view_crop(window))))
        return not black

    try:
        zp.poll(none_black, "every row drawn", 30, program.alive)
    except Failure:
        raise Failure("exact but for %d black rows (%s ...)" % (len(black), ", ".join(str(y) for y in black[:6])))
    return "exact, every row"


def rdp_title(name):
    return r"%s \(RDP(:\d+)?\)( - .*)?" % re.escape(name)


def rdp_file(folder, name, server, **entries):
    """An .rdp file for SERVER with the user of xrdp's section (no password: a file never holds one)."""
    path = os.path.join(folder, name + ".rdp")
    lines = ["full address:s:127.0.0.1:%d" % server.port, "username:s:na"]
    lines += ["%s:i:%d" % (key.replace("_", " "), value) for key, value in entries.items()]
    with open(path, "w") as out:
        out.write("\r\n".join(lines) + "\r\n")
    return path


def answer_certificate(program, accept):
    """The certificate prompt, accepted by its "Accept" button (Return) or refused by closing it (Escape)."""
    prompt = program.find_window(CERTIFICATE_PROMPT)
    program.activate(prompt)
    program.key("Return" if accept else "Escape")
    zp.poll(lambda: not program.windows(CERTIFICATE_PROMPT), "the certificate prompt gone", 30, program.alive)


def open_rdp(program, target, title, certificate=True):
    """The session window of TARGET (a URL or a file), the certificate accepted when asked (CERTIFICATE) or
    found asked for nothing (False)."""
    since = program.mark()
    program.hand_over(target)
    found = zp.poll(lambda: program.windows(title) or program.windows(CERTIFICATE_PROMPT),
                    "the session window %r or the certificate prompt" % title, alive=program.alive)
    asked = bool(program.windows(CERTIFICATE_PROMPT))
    if certificate is False and asked:
        raise Failure("the certificate was asked again")
    if certificate is True and not asked and not program.found("requests RDP certificate acceptance", since):
        raise Failure("the session window came without the certificate prompt: %s" % found)
    if asked:
        answer_certificate(program, True)
    return program.find_window(title)


park_pointer = zp.park_pointer


def rdp_wait_picture(program, window, server, folder, bits=None):
    """The view equal to the server's screen, the pointer parked and its rows left out; at 32 bits per pixel
    without the black rows."""
    park_pointer(program, window)
    program.wait_picture(window, server, folder, bits=bits, skip_box=POINTER_BOX, black_rows=bits is None)


def xrdp_login(program, window, server, folder, since, bits=None, black_rows=False):
    """xrdp's own login window for a session without a password (its first screen since SINCE): its default
    button takes one Return, once xrdp's log has the window waiting, and xrdp's log tells it taken; once the log
    has the login window gone (its module connected: from then on input reaches the session) the pointer is
    parked, and the view equals the server's screen (as wait_picture's BITS and BLACK_ROWS say, without the rows
    of the parked pointer)."""
    program.wait_log("kZVServerConnectionFramebufferFetched", since)
    states = zp.poll(lambda: (lambda seen: seen if seen and seen[-1] == "WMLS_USER_PROMPT" else None)(
        server.login_states()), "xrdp's login window waiting (its log)", zp.TIMEOUT, program.alive)
    focus_view(program, window)
    program.key("Return")
    zp.poll(lambda: "WMLS_START_CONNECT" in server.login_states()[len(states):],
            "xrdp's login window taking the Return (its log)", zp.TIMEOUT, program.alive)
    zp.poll(lambda: "WMLS_INACTIVE" in server.login_states()[len(states):],
            "xrdp's login window gone, its module connected (its log)", zp.TIMEOUT, program.alive)
    # A move first: a pointer parked already before the login moves nowhere, and the session would not hear of it.
    x, y, w, h = program.rectangle(window)
    program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h - 2))
    park_pointer(program, window)
    program.wait_picture(window, server, folder, bits=bits, skip_box=POINTER_BOX, black_rows=black_rows)


# xrdp's VNC module logs on with its own user: the URL's password reaches the logon, and must stay in no file.
RDP_URL_PASSWORD = "Rdp-Url-Pw-7f3"


def rdp_picture_url(program, folder, name, server):
    NAMED_SECRETS.append(RDP_URL_PASSWORD)
    window = open_rdp(program, server.url(password=RDP_URL_PASSWORD), rdp_title("127.0.0.1"))
    rdp_wait_picture(program, window, server, folder)
    told = stripes_told(program, window, folder)
    close_session(program, window)
    return told


def rdp_picture_file(program, folder, name, server):
    # A fixed size as large as the remote screen: the view shows it one to one.
    path = rdp_file(folder, name, server, desktopwidth=zp.REMOTE_W, desktopheight=zp.REMOTE_H, session_bpp=32)
    since = program.mark()
    window = open_rdp(program, path, rdp_title(name))
    xrdp_login(program, window, server, folder, since, black_rows=True)
    told = stripes_told(program, window, folder)
    close_session(program, window)
    return told


def rdp_picture_stored(program, folder, name, server):
    # The file names the stored computer: its own settings (16 bits per pixel) are used.
    since = program.mark()
    window = open_rdp(program, rdp_file(folder, name + " Shallow", server), rdp_title(name + " Shallow"))
    xrdp_login(program, window, server, folder, since, bits=BITS_16)
    return narrowed_and_closed(program, folder, window, server)


def journey_rdp_picture(group, program, folder, named):
    for name, server in named:
        group.case("%s: an rdp:// URL with a user and password shows the screen exactly" % server.describe(),
                   rdp_picture_url, program, folder, name, server)
        group.case("%s: an .rdp file with a fixed size, through xrdp's login, shows the screen exactly"
                   % server.describe(), rdp_picture_file, program, folder, name, server)
        group.case("%s: a stored computer at 16 bits per pixel shows the screen within the truncation"
                   % server.describe(), rdp_picture_stored, program, folder, name, server)


def root_size(display):
    out = zp.run_x(display, "xwininfo", "-root").stdout
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
    return int(values["Width"]), int(values["Height"])


def view_shows_screen(program, window, server, folder, view, what):
    """The whole view, VIEW (width, height) at one to one in the window's lower middle, equal to the server's whole
    screen: no row left out, so a band left black or stale after a resize fails it. The pointer waits on the
    window's menu bar, off the view, which then draws no remote cursor; a move made while the session was resizing
    may be lost, so it moves there again on every try. The pictures of the last try go to the artefacts folder."""
    last = [None, None]

    def shown():
        x, y, w, h = program.rectangle(window)
        program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + h - 2))
        program.desktop.run("xdotool", "mousemove", str(x + w // 2), str(y + 8))
        crop = "%dx%d+%d+%d" % (view[0], view[1], x + (w - view[0]) // 2, y + h - view[1])
        last[0], last[1] = zp.screen_rgb(program.display, folder, crop), zp.screen_rgb(server.display, folder)
        return zp.differing_channels(last[0], last[1]) == 0

    try:
        zp.poll(shown, "the view showing the %s's whole %dx%d screen %s" % (server.describe(), *view, what), 60,
                program.alive)
    except Failure as failure:
        if last[0] is None or len(last[0]) != view[0] * view[1] * 3:
            # The window is smaller than the screen: the view shows it scaled, or cut.
            raise Failure("%s; the window shows no %dx%d at one to one: %s" % (failure, *view,
                                                                               program.rectangle(window)))
        os.makedirs(ARTEFACTS, exist_ok=True)
        stem = os.path.join(ARTEFACTS, "zevolan-%s-%dx%d" % (GROUP, view[0], view[1]))
        zp.save_png(last[0], view[0], view[1], stem + "-local.png")
        zp.save_png(last[1], view[0], view[1], stem + "-remote.png")
        rows = sorted(zp.black_rows_of(last[0], view[0]) - zp.black_rows_of(last[1], view[0]))
        raise Failure("%s; rows black in the view only: %s" % (failure, "%d-%d" % (rows[0], rows[-1]) if rows
                                                                 else "none"))


def view_size_reached(program, server, since):
    """The view's size logged since SINCE, once the X server behind xrdp has it (display control's work)."""
    line = program.wait_log(re.compile(r"setViewerSize: \d+ x \d+\."), since)
    view = tuple(int(v) for v in re.search(r"setViewerSize: (\d+) x (\d+)", line).groups())
    zp.poll(lambda: root_size(server.display) == view, "the %s at the view's %dx%d" % (server.describe(), *view),
            60, program.alive)
    return view


def resized_to(program, window, server, folder, width, height):
    """The window's content made WIDTH x HEIGHT: the view's new size reaches the server through display control,
    and the whole view shows the server's screen at that size."""
    since = program.mark()
    program.desktop.run("xdotool", "windowsize", window, str(width), str(height))
    view = view_size_reached(program, server, since)
    view_shows_screen(program, window, server, folder, view, "after the resize")
    return "%dx%d" % view


def rdp_resize(program, folder, name, server):
    window = open_rdp(program, server.url(), rdp_title("127.0.0.1"))
    rdp_wait_picture(program, window, server, folder)
    program.wait_log("become resizeable")
    since = program.mark()
    sizes = [resized_to(program, window, server, folder, 900, 700),
             resized_to(program, window, server, folder, 1180, 820)]
    # Full screen is one more size of the window.
    size = program.rectangle(window)[2:]
    for on in (True, False):
        mark = program.mark()
        toggled(program, window, "menu", on, size)
        view = view_size_reached(program, server, mark)
        view_shows_screen(program, window, server, folder, view, "in full screen" if on else "out of full screen")
        sizes.append("%dx%d %s full screen" % (view[0], view[1], "in" if on else "out of"))
    if program.found("RECONNECTING", since) or program.found("preconnect", since):
        raise Failure("the session connected again to resize")
    close_session(program, window)
    return "the Xvnc followed to %s without a reconnect, the whole view its screen each time" % ", ".join(sizes)


def rdp_full_screen_size(program, folder, name, server):
    """A stored computer sized "full screen" asks the local screen's size of the program."""
    since = program.mark()
    window = open_rdp(program, rdp_file(folder, name + " Wide", server), rdp_title(name + " Wide"))
    program.wait_log("fullscreen size request", since)
    size = (program.desktop.width, program.desktop.height)
    program.wait_log("framebuffer bitmap <NBitmap BGRA32 %dx%d" % size, since)
    # Through xrdp's login the Xvnc takes the session's size.
    program.wait_log("kZVServerConnectionFramebufferFetched", since)
    focus_view(program, window)
    program.key("Return")
    zp.poll(lambda: root_size(server.display) == size, "the Xvnc at the screen's %dx%d" % size, 60, program.alive)
    close_session(program, window)
    return "%dx%d" % size


LAYOUT_PROXY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers", "rdp_layout_proxy.py")
# View > Scale's entries from the top, after its first, Auto; the menu's last items are Show connection info, a
# separator and Enter Full Screen.
SCALE_ENTRIES = ["Auto", "100 %", "125 %", "150 %", "175 %", "200 %"]
SCALE_FROM_END = 3


def layout_proxy(peers, server):
    """The test's RDP proxy in front of SERVER, which writes down each display-control layout it passes on:
    (port, the path of its log)."""
    port, log = zp.free_port(), os.path.join(peers.folder, "layouts-%d.log" % len(peers.processes))
    process = peers.start(["/usr/bin/python3", LAYOUT_PROXY, str(port), str(server.port),
                           os.path.join(peers.folder, "server.pem"), os.path.join(peers.folder, "server.key"), log])
    if not zp.poll_port(port, process):
        raise Failure("the layout proxy did not listen on %d" % port)
    return port, log


def layouts_of(log):
    if not os.path.exists(log):
        return []
    with open(log) as lines:
        return [json.loads(line)["monitors"] for line in lines if line.strip()]


def scale_chosen(program, window, entry):
    """View > Scale > ENTRY, by the keyboard from the View menu's end."""
    x, y, w, h = program.rectangle(window)
    program.activate(window)
    shown = set(program.windows(".*"))
    program.desktop.run("xdotool", "mousemove", str(x + VIEW_TITLE_X), str(y + 10), "click", "1")
    zp.poll(lambda: program.new_windows(shown), "the View menu", 30, program.alive)
    program.desktop.run("xdotool", "key", "--delay", "150", *(["Up"] * SCALE_FROM_END + ["Right"]
                                                                + ["Down"] * SCALE_ENTRIES.index(entry) + ["Return"]))


def xrdp_layouts_received(server):
    path = os.path.join(server.peers.folder, "xrdp-%s.log" % server.name)
    with open(path, errors="replace") as text:
        return sum(1 for line in text if "NumMonitor" in line)


def rdp_scale(program, folder, name, server, peers):
    """View > Scale > 150 % in the open session: a display-control layout with a desktop scale of 150 (device scale
    100) reaches xrdp (the test's proxy in front of it reads it, xrdp logs a layout received); a window resize after
    it sends the new size with the same scale; no new connection."""
    port, log = layout_proxy(peers, server)
    since = program.mark()
    window = open_rdp(program, "rdp://zevolan:na@127.0.0.1:%d" % port, rdp_title("127.0.0.1"))
    rdp_wait_picture(program, window, server, folder)
    program.wait_log("become resizeable", since)
    connected = program.mark()
    told = []
    for entry, width_height in (("150 %", None), (None, (1000, 760))):
        sent, received = len(layouts_of(log)), xrdp_layouts_received(server)
        mark = program.mark()
        if entry:
            scale_chosen(program, window, entry)
            program.wait_log("setting RDP scale to rdp.desktopScaleProfile150.", mark)
        else:
            program.desktop.run("xdotool", "windowsize", window, *map(str, width_height))
        new = zp.poll(lambda: layouts_of(log)[sent:], "a display-control layout through the proxy", 60,
                      program.alive)
        monitor = new[-1][0]
        if len(new[-1]) != 1 or monitor[8:10] != [150, 100]:
            raise Failure("the layout sent was %s, not one monitor at desktop scale 150, device scale 100" % new[-1])
        zp.poll(lambda: xrdp_layouts_received(server) > received, "xrdp's log of the layout", 30, program.alive)
        if not entry:
            line = program.wait_log(re.compile(r"setViewerSize: \d+ x \d+\."), mark)
            view = tuple(int(v) for v in re.search(r"setViewerSize: (\d+) x (\d+)", line).groups())
            new = zp.poll(lambda: [m for m in layouts_of(log)[sent:] if tuple(m[0][3:5]) == view],
                          "the layout of the view's %dx%d" % view, 60, program.alive)
            if new[-1][0][8:10] != [150, 100]:
                raise Failure("the layout after the resize has the scale %s" % new[-1][0][8:10])
        told.append("%dx%d at %d/%d" % tuple(new[-1][0][3:5] + new[-1][0][8:10]))
    if program.found("RECONNECTING", connected) or program.found("preconnect", connected):
        raise Failure("the session connected again")
    close_session(program, window)
    return "layouts %s" % ", ".join(told)


def journey_rdp_resize(group, program, folder, named, peers):
    for name, server in named:
        group.case("%s: Autofit: window resizes and full screen reach the Xvnc's size through display control"
                   % server.describe(), rdp_resize, program, folder, name, server)
        group.case("%s: View > Scale in the open session goes out with the layout, and later layouts keep it"
                   % server.describe(), rdp_scale, program, folder, name, server, peers)
        group.case("%s: the full-screen size is the local screen's" % server.describe(), rdp_full_screen_size,
                   program, folder, name, server)


def rdp_certificate_refused(program, folder, name, server):
    since = program.mark()
    program.hand_over(server.url())
    answer_certificate(program, False)
    program.wait_log("0 connections now active.", since)
    if program.windows(rdp_title("127.0.0.1")):
        raise Failure("a session window came for a refused certificate")


def open_kept(program, folder, name, server, certificate):
    """The stored computer NAME through an .rdp file naming it, logged on through xrdp's login."""
    since = program.mark()
    window = open_rdp(program, rdp_file(folder, name, server), rdp_title(name), certificate=certificate)
    xrdp_login(program, window, server, folder, since, black_rows=True)
    return window


def rdp_certificate_remembered(program, folder, name, server):
    """Accepted once, a stored computer's certificate is not asked for again: neither when the computer is opened
    again, nor when the session reconnects to xrdp restarted."""
    kept = name + " Kept"
    close_session(program, open_kept(program, folder, kept, server, True))
    open_kept(program, folder, kept, server, False)
    since = program.mark()
    server.stop()
    error = program.find_window(r"%s: Error" % re.escape(kept))
    server.restart()
    program.activate(error)
    # Return is the "Reconnect" button's.
    program.key("Return")
    window = zp.poll(lambda: program.windows(rdp_title(kept)) or program.windows(CERTIFICATE_PROMPT),
                     "the session window after the reconnect", alive=program.alive)[0]
    if program.windows(CERTIFICATE_PROMPT) or program.found("requests RDP certificate acceptance", since):
        raise Failure("the certificate was asked again after the reconnect")
    xrdp_login(program, window, server, folder, since, black_rows=True)
    close_session(program, window)


def xrdp_certificate(server):
    """The DER bytes of the certificate xrdp presents."""
    return subprocess.run(["openssl", "x509", "-in", os.path.join(server.peers.folder, "server.pem"), "-outform",
                           "DER"], capture_output=True, check=True, timeout=60).stdout


def sha256_pairs(data):
    return ":".join("%02X" % byte for byte in hashlib.sha256(data).digest())


def kept_certificate(folder, name, server, store="rdp.certStore"):
    """What the stored computer NAME keeps as accepted for the server's endpoint (its device half's STORE)."""
    data = os.path.join(folder, "home", ".local", "share", "zevolan")
    for entry in os.listdir(os.path.join(data, "servers")):
        with open(os.path.join(data, "servers", entry), "rb") as stored:
            if plistlib.load(stored).get("name") != name:
                continue
        with open(os.path.join(data, "deviceSettings", entry), "rb") as device:
            return plistlib.load(device).get(store, {}).get("127.0.0.1:%d" % server.port)
    return None


def xrdp_connected(server, since):
    """xrdp's log lines from byte SINCE on that tell its VNC module connected: a session went past the prompt."""
    with open(os.path.join(server.peers.folder, "xrdp-%s.log" % server.name), errors="replace") as log:
        log.seek(since)
        return [line for line in log if "VNC connection complete" in line or "connected ok" in line.lower()]


def xrdp_log_size(server):
    return os.path.getsize(os.path.join(server.peers.folder, "xrdp-%s.log" % server.name))


def rdp_certificate_changed(program, folder, name, server):
    """A new certificate on the same endpoint is asked for again, the prompt putting the certificate accepted before
    beside the new one; refused (Escape), the attempt ends before any session at xrdp and the old one stays kept;
    accepted, the new one is kept instead."""
    kept = name + " Kept"
    before = xrdp_certificate(server)
    if kept_certificate(folder, kept, server) != before:
        raise Failure("the accepted certificate itself is not what the computer keeps")
    server.stop()
    zp.new_rdp_certificate(server.peers)
    server.restart()
    now = xrdp_certificate(server)
    told = "certificate changed: accepted before SHA-256 %s, presented SHA-256 %s." % (sha256_pairs(before),
                                                                                         sha256_pairs(now))
    for accept in (False, True):
        since, log_since = program.mark(), xrdp_log_size(server)
        program.hand_over(rdp_file(folder, kept, server))
        program.find_window(CERTIFICATE_PROMPT)
        program.wait_log(told, since)
        answer_certificate(program, accept)
        if not accept:
            program.wait_log("0 connections now active.", since)
            if program.windows(rdp_title(kept)) or xrdp_connected(server, log_since):
                raise Failure("a refused certificate got as far as a session")
            if kept_certificate(folder, kept, server) != before:
                raise Failure("a refused certificate changed what the computer keeps")
            continue
        window = program.find_window(rdp_title(kept))
        xrdp_login(program, window, server, folder, since, black_rows=True)
        zp.poll(lambda: xrdp_connected(server, log_since), "xrdp's log of a session for the accepted certificate", 30,
                program.alive)
        close_session(program, window)
    zp.poll(lambda: kept_certificate(folder, kept, server) == now, "the new certificate kept", 30, program.alive)
    return "refused, then accepted: %s" % sha256_pairs(now)


def journey_rdp_cert(group, program, folder, named, peers):
    for name, server in named:
        group.case("%s: the certificate refused (Escape), no session" % server.describe(), rdp_certificate_refused,
                   program, folder, name, server)
        group.case("%s: the certificate accepted is remembered, also across a reconnect to xrdp restarted"
                   % server.describe(), rdp_certificate_remembered, program, folder, name, server)
        group.case("%s: a changed certificate is asked for again beside the one accepted before; refused, no "
                   "session; accepted, it is kept instead" % server.describe(), rdp_certificate_changed, program, folder,
                   name, server)
    journeys_rdp_security.journey(sys.modules[__name__], group, program, folder, named, peers)


def rdp_password_retry(program, folder, peers):
    """xrdp takes no NLA: the project's NLA peer checks the credentials typed into the RDP credentials requester.
    A wrong password ends with the logon result's text; Reconnect asks again, and the right one reaches the peer."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rdp"))
    import rdp_nla_interop
    process, port = rdp_nla_interop.start_peer(folder, "--connections", "2")
    peers.processes.append(process)
    requester = r"127\.0\.0\.1: RDP authentication"
    program.hand_over("rdp://127.0.0.1:%d" % port)
    answer_certificate(program, True)

    def answer(password, again=False):
        """Asked again, the requester has the user name and its focus in the password field."""
        window = program.find_window(requester)
        program.activate(window)
        if not again:
            program.type("alice")
            program.key("Tab")
        program.key("ctrl+a")
        program.type(password)
        program.key("Tab")
        program.key("ctrl+a")
        program.type("WORK")
        program.key("Return")
        return window

    first = answer(WRONG)
    failed = program.find_window(r"127\.0\.0\.1: Authentication failed")
    if failed != first:
        raise Failure("the failure came in window %s, the requester was %s" % (failed, first))
    since = program.mark()
    program.activate(failed)
    program.key("Return")
    # A computer made from a URL keeps no certificate: the reconnect may ask for it first.
    asked = zp.poll(lambda: program.found("requests RDP Auth", since) or
                    program.found("requests RDP certificate acceptance", since), "the requester again",
                    alive=program.alive)
    if "certificate" in asked:
        answer_certificate(program, True)
        program.wait_log("requests RDP Auth", since)
    answer("s3cret pass", again=True)
    lines = rdp_nla_interop.peer_lines(process)
    if "credentials domain=WORK user=alice password=s3cret pass" not in lines:
        raise Failure("the peer saw %r" % lines)
    if WRONG in "".join(program.lines) or "s3cret pass" in "".join(program.lines):
        raise Failure("a typed password reached the log")


def rdp_logon_closed(program, folder, peers):
    """A server that gives up on the logon while the user is slow in the credentials requester (the NLA peer closes
    the connection when no CredSSP request came within two seconds): the user's answer then gets the error "The
    connection was interrupted." with "Reconnect", which logs on."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rdp"))
    import rdp_nla_interop
    process, port = rdp_nla_interop.start_peer(folder, "--connections", "2", "--impatient", "2")
    peers.processes.append(process)
    said = []
    threading.Thread(target=lambda: said.extend(line.decode(errors="replace").strip() for line in process.stdout),
                     daemon=True).start()
    requester = r"127\.0\.0\.1: RDP authentication"
    failed = r"127\.0\.0\.1: Error"
    # The error of an earlier session to the peer may still be up: this one's is a new window.
    before = set(program.windows(failed))
    since = program.mark()
    program.hand_over("rdp://127.0.0.1:%d" % port)
    answer_certificate(program, True)
    window = program.find_window(requester)
    zp.poll(lambda: any(line.startswith("impatient:") for line in said), "the peer giving up on the logon", 30,
            program.alive)
    program.activate(window)
    program.type("alice")
    program.key("Tab")
    program.type("s3cret pass")
    program.key("Tab")
    program.type("WORK")
    program.key("Return")
    error = zp.poll(lambda: sorted(set(program.windows(failed)) - before), "the error of the closed logon",
                    alive=program.alive)[0]
    told = program.wait_log("error text: ", since).split("error text: ", 1)[1].strip()
    if told != "The connection was interrupted.":
        raise Failure("the error said %r" % told)
    mark = program.mark()
    program.activate(error)
    # Return is the "Reconnect" button's: the requester comes again (the certificate first, for a computer made
    # from a URL), and the answer logs on.
    program.key("Return")
    asked = zp.poll(lambda: program.found("requests RDP Auth", mark) or
                    program.found("requests RDP certificate acceptance", mark), "the requester again",
                    alive=program.alive)
    if "certificate" in asked:
        answer_certificate(program, True)
        program.wait_log("requests RDP Auth", mark)
    # Asked again, the requester has the user name and its focus in the password field.
    program.activate(program.find_window(requester))
    program.key("ctrl+a")
    program.type("s3cret pass")
    program.key("Tab")
    program.key("ctrl+a")
    program.type("WORK")
    program.key("Return")
    zp.poll(lambda: any(line.startswith("credentials ") for line in said), "the reconnect's logon at the peer",
            alive=program.alive)
    if "credentials domain=WORK user=alice password=s3cret pass" not in said:
        raise Failure("the peer saw %r" % said)
    return "\"%s\", then Reconnect and the requester again logged on" % told


def journey_rdp_password(group, program, folder, peers):
    group.case("NLA: a wrong password, then the right one through the requester again", rdp_password_retry,
               program, folder, peers)
    group.case("NLA: the server closes the logon while the requester waits: the error offers Reconnect, which logs on",
               rdp_logon_closed, program, folder, peers)
# ---- SSH tunnels

SSH_PASSWORD_LOGON = "ssh.tunnelAuthType.passwordOrInteractive"
SSH_KEY_LOGON = "ssh.tunnelAuthType.publickey"


def store_tunnels(program_home, data, sshd, user, tunnels):
    """Stored SSH server entries, as the tunnel editor saves them, through zvtool's storage over the program's own
    folder and file keychain (which holds the private keys); TUNNELS are (uid, extra values)."""
    lines = []
    for uid, extra in tunnels:
        values = {"ssh.tunnelUID": uid, "ssh.tunnelHost": "127.0.0.1", "ssh.tunnelPort": sshd.port,
                  "ssh.tunnelUsername": user, "ssh.tunnelAuthType": SSH_PASSWORD_LOGON, **extra}
        lines.append("save ssh %s\n" % json.dumps(values))
    env = dict(os.environ, HOME=program_home, XDG_DATA_HOME=os.path.join(program_home, ".local", "share"))
    done = subprocess.run([ZVTOOL, "store", "run", data, "--keychain", "file"], input="".join(lines), env=env,
                          capture_output=True, text=True, timeout=120)
    answers = [json.loads(line) for line in done.stdout.splitlines()[1:]]
    if done.returncode != 0 or any(answer.get("result") != 0 for answer in answers):
        raise Failure("zvtool did not store the tunnels: %s %s" % (done.stdout, done.stderr))


def known_hosts(folder):
    """The program's file of accepted SSH host keys, in OpenSSH's known_hosts format."""
    return os.path.join(folder, "home", ".local", "share", "zevolan", "known_hosts")


def forwarded(sshd, server, since):
    """sshd's log line from SINCE on of a direct-tcpip channel to SERVER's port, or None."""
    pattern = re.compile(r"server_request_direct_tcpip: .* target 127\.0\.0\.1 port %d$" % server.port)
    return next((line for line in sshd.log[since:] if pattern.search(line.rstrip())), None)


def host_key_prompt(program, name):
    return program.find_window(r"%s: SSH host key" % re.escape(name))


def header_icon(program, folder, prompt):
    """The icon of the prompt's header band, by the colours of the style's two icons: "warning" (a yellow triangle,
    some 400 yellow pixels), "information" (a blue "i", some 80 blue pixels) or "none"."""
    x, y, w, _ = program.rectangle(prompt)
    band = zp.screen_rgb(program.display, folder, "%dx%d+%d+%d" % (w, 96, x, y))
    pixels = [band[i:i + 3] for i in range(0, len(band) - 2, 3)]
    yellow = sum(1 for r, g, b in pixels if r > 200 and g > 200 and b < 80)
    blue = sum(1 for r, g, b in pixels if b > 200 and r < 80 and g < 80)
    if yellow >= 200:
        return "warning"
    return "information" if blue >= 40 else "none"


def accept_button(program, prompt):
    """A click on the prompt's action button, at the dialog's bottom right ("Accept", "Accept New Key")."""
    x, y, w, h = program.rectangle(prompt)
    program.desktop.run("xdotool", "mousemove", str(x + w - 90), str(y + h - 33), "click", "1")


def tunnel_connects(program, folder, name, server, sshd, user, secret, method, host_key=False):
    """The computer through its tunnel: the server's unknown host key accepted in its prompt when HOST_KEY (else
    nothing asked of it), SECRET typed in the SSH requester when not None, sshd logging the login by METHOD
    ("password" or "publickey") and the forwarding to the VNC server."""
    since, logged = len(sshd.log), program.mark()
    program.hand_over(vncloc(folder, name, server))
    if host_key:
        prompt = host_key_prompt(program, name)
        if any("Accepted " in line for line in sshd.log[since:]):
            raise Failure("sshd logged a login before the host key was accepted")
        program.activate(prompt)
        # Return is the "Accept" button's for a key never seen.
        program.key("Return")
    if secret is not None:
        prompt = program.find_window(r"%s: SSH authentication" % name)
        program.activate(prompt)
        program.type(secret)
        program.key("Return")
    window = program.wait_window_or_prompt(title(name), server.password)
    program.wait_picture(window, server, folder, bits=BITS_16)
    if not host_key and program.found("requests SSH host key acceptance", logged):
        raise Failure("the host key was asked for again")
    try:
        zp.poll(lambda: forwarded(sshd, server, since), "sshd's log of the forwarding to port %d" % server.port, 30,
                program.alive)
    except Failure as failure:
        raise Failure("%s; sshd logged: %s" % (failure, "".join(sshd.log[since:])[-1500:]))
    login = next((line for line in sshd.log[since:] if "Accepted %s for %s" % (method, user) in line), None)
    if login is None:
        raise Failure("sshd logged no %s login of %s" % (method, user))
    if secret is not None and secret in "".join(program.lines):
        raise Failure("the typed secret reached the log")
    close_session(program, window)
    return login.strip()


def tunnel_host_key_refused(program, folder, name, server, sshd):
    """A server's host key never seen is asked about with its fingerprint (the one ssh-keygen gives); Escape
    refuses it: no login reaches sshd, no window opens and nothing is kept."""
    since, logged = len(sshd.log), program.mark()
    program.hand_over(vncloc(folder, name, server))
    prompt = host_key_prompt(program, name)
    fingerprint = sshd.fingerprint("sha256")
    told = program.found("host key of [127.0.0.1]:%d not known: ED25519 %s" % (sshd.port, fingerprint), logged)
    if told is None:
        raise Failure("the prompt came for another key than sshd's %s" % fingerprint)
    icon = zp.poll(lambda: (lambda seen: seen if seen != "none" else None)(header_icon(program, folder, prompt)),
                   "the prompt's icon drawn", 30, program.alive)
    if icon != "information":
        raise Failure("a key never seen is asked about with the %s icon" % icon)
    program.activate(prompt)
    program.key("Escape")
    program.wait_log("0 connections now active.", logged)
    if program.windows(title(name)) or program.windows(r"%s: SSH authentication" % name):
        raise Failure("the refused server got as far as a window")
    if any("Accepted " in line for line in sshd.log[since:]):
        raise Failure("a refused server saw a login")
    with open(known_hosts(folder)) as kept:
        if "[127.0.0.1]:%d " % sshd.port in kept.read():
            raise Failure("the refused key was kept")
    return fingerprint


def tunnel_host_key_kept(program, folder, sshd):
    """The accepted key, in the program's known_hosts as OpenSSH keeps it: ssh-keygen finds it for the server's
    host and port, with sshd's fingerprint."""
    done = subprocess.run(["ssh-keygen", "-l", "-F", "[127.0.0.1]:%d" % sshd.port, "-f", known_hosts(folder)],
                          capture_output=True, text=True, timeout=60)
    fingerprint = sshd.fingerprint("sha256")
    if done.returncode != 0 or fingerprint not in done.stdout:
        raise Failure("ssh-keygen -F found no key %s: %s %s" % (fingerprint, done.stdout, done.stderr))
    return fingerprint


def tunnel_remembered(program, folder, name, server, sshd):
    """The secret saved with the first connection: the second asks nothing more of SSH, its host key neither."""
    since, logged = len(sshd.log), program.mark()
    program.hand_over(vncloc(folder, name, server))
    window = program.wait_window_or_prompt(title(name), server.password)
    program.wait_picture(window, server, folder, bits=BITS_16)
    if program.windows(r"%s: SSH authentication" % name) or program.found("requests SSH host key", logged):
        raise Failure("the SSH secret or the host key was asked again")
    if not any("Accepted " in line for line in sshd.log[since:]):
        raise Failure("the second connection made no SSH login")
    close_session(program, window)


def tunnel_changed_key(program, folder, name, server, moved, user, password):
    """A server whose host key is not the one accepted for its host and port: the prompt says the key changed,
    with both fingerprints and the warning icon; Return refuses it (no login at sshd), and only its own button accepts the new key,
    which then replaces the old one for that port alone."""
    before = open(known_hosts(folder)).read()
    accepted = [line for line in before.splitlines() if line.startswith("[127.0.0.1]:%d " % moved.port)]
    for accept in (False, True):
        since, logged = len(moved.log), program.mark()
        program.hand_over(vncloc(folder, name, server))
        prompt = host_key_prompt(program, name)
        if program.found("host key of [127.0.0.1]:%d changed: ECDSA %s" % (moved.port, moved.fingerprint("sha256")),
                         logged) is None:
            raise Failure("the program did not tell sshd's new key as changed")
        # A changed key is a warning.
        icon = zp.poll(lambda: (lambda seen: seen if seen != "none" else None)(header_icon(program, folder, prompt)),
                       "the prompt's icon drawn", 30, program.alive)
        if icon != "warning":
            raise Failure("the changed key is asked about with the %s icon" % icon)
        program.activate(prompt)
        if not accept:
            # Return is "Cancel" here.
            program.key("Return")
            program.wait_log("0 connections now active.", logged)
            if any("Accepted" in line for line in moved.log[since:]):
                raise Failure("a tunnel whose host key changed logged in")
            if open(known_hosts(folder)).read() != before:
                raise Failure("a refused key changed the known hosts")
            continue
        accept_button(program, prompt)
        ssh_prompt = program.find_window(r"%s: SSH authentication" % name)
        program.activate(ssh_prompt)
        program.type(password)
        program.key("Return")
        window = program.wait_window_or_prompt(title(name), server.password)
        program.wait_picture(window, server, folder, bits=BITS_16)
        if not any("Accepted password for %s" % user in line for line in moved.log[since:]):
            raise Failure("sshd logged no login after the new key was accepted")
        close_session(program, window)
    after = open(known_hosts(folder)).read()
    expected = [line for line in before.splitlines() if line not in accepted] + [moved.known_hosts_line().strip()]
    if sorted(after.splitlines()) != sorted(expected):
        raise Failure("the known hosts hold %r, not %r" % (after, expected))
    return "refused, then accepted: %s" % moved.fingerprint("sha256")


# The stored computers behind tunnels, by the suffix of their names: how each logs in to sshd. " Moved" goes to a
# second sshd (another host key) on a port whose accepted key is the first one's.
TUNNELS = [(" SSH", {}),
           (" Key", {"ssh.tunnelAuthType": SSH_KEY_LOGON, "key": "ed25519"}),
           (" Passphrase", {"ssh.tunnelAuthType": SSH_KEY_LOGON, "key": "ed25519-pass"}),
           (" Moved", {"server": "moved"})]


def tunnel_in_multiviewer(program, api_port, uid, name, server, sshd):
    """The tunnelled computer opened in the multi-viewer by the local API's multiview action: its item goes
    through the tunnel's state ("Establishing SSH tunnel" on its status line) to the remote screen, sshd logging
    the forwarding."""
    since, logged = len(sshd.log), program.mark()
    api = journeys_api.Api(program, api_port)
    api.json("ACTION", "/connection/%s/multiview" % uid)
    window = program.find_window(r".* - Observing \(1\)( - .*)?")
    program.wait_log("connection: ssh establishing.", logged)
    program.wait_log("connection: fb validated.", logged)
    zp.poll(lambda: forwarded(sshd, server, since), "sshd's log of the multi-viewer's forwarding", 30, program.alive)
    program.close_window(window)
    zp.poll(lambda: window not in program.windows(".*"), "the multi-viewer closed", 60, program.alive)
    established = program.found("connection: ssh establishing.", logged)
    validated = program.found("connection: fb validated.", logged)
    if program.lines.index(established, logged) > program.lines.index(validated, logged):
        raise Failure("the item showed the remote screen before the tunnel's state")


def journey_ssh(group, program, folder, named, sshd, user, password, passphrase, tunnels):
    name, server = named[0]
    what = server.describe()
    group.case("%s: an SSH server's unknown host key is shown with its fingerprint, and Escape refuses it before "
               "any login" % what, tunnel_host_key_refused, program, folder, name + " SSH", server, sshd)
    if group.case("%s: through an SSH tunnel, the host key accepted once and the password typed in the requester"
                  % what, tunnel_connects, program, folder, name + " SSH", server, sshd, user, password, "password",
                  True):
        group.case("the accepted SSH host key is kept for the server's host and port as OpenSSH keeps it",
                   tunnel_host_key_kept, program, folder, sshd)
        group.case("%s: the saved SSH password and the accepted host key are not asked again" % what,
                   tunnel_remembered, program, folder, name + " SSH", server, sshd)
    group.case("%s: through another SSH tunnel to that server, with a stored key, nothing asked" % what,
               tunnel_connects, program, folder, name + " Key", server, sshd, user, None, "publickey")
    if group.case("%s: through an SSH tunnel with a key, its passphrase typed in the requester" % what,
                  tunnel_connects, program, folder, name + " Passphrase", server, sshd, user, passphrase, "publickey"):
        group.case("%s: the saved key passphrase is not asked again" % what, tunnel_remembered, program, folder,
                   name + " Passphrase", server, sshd)
    group.case("%s: a changed SSH host key is said plainly and refused by Return, and accepted only by its button"
               % what, tunnel_changed_key, program, folder, name + " Moved", server, tunnels["moved sshd"], user,
               password)
    group.case("%s: in the multi-viewer through an SSH tunnel with a stored key, the item showing the tunnel's "
               "state first" % what, tunnel_in_multiviewer, program, tunnels["api port"], tunnels["computer Key"],
               name + " Key", server, sshd)


# ---- proxies

PROXY_USER, PROXY_PASSWORD = "zv-proxy", "proxy-pw-9"


def start_microsocks(peers):
    """microsocks on a free loopback port behind a user and password, its log in its folder."""
    port = zp.free_port()
    log = os.path.join(peers.folder, "microsocks.log")
    peers.start(["microsocks", "-i", "127.0.0.1", "-p", str(port), "-u", PROXY_USER, "-P", PROXY_PASSWORD],
                stdout=open(log, "ab"))
    if not zp.poll_port(port, peers.processes[-1]):
        raise Failure("microsocks never listened")
    return port, log


def through_proxy(program, folder, name, server, log):
    window = open_computer(program, folder, name, server)
    program.wait_picture(window, server, folder, bits=BITS_16)

    def logged():
        with open(log, errors="replace") as text:
            return next((line for line in text if "connected to %s:%d" % (server.host, server.port) in line), None)

    line = zp.poll(logged, "microsocks's log of the connection to %s:%d" % (server.host, server.port), 30,
                   program.alive)
    close_session(program, window)
    return line.strip()


def journey_proxy(group, program, folder, named, log):
    for name, server in named:
        group.case("%s: through the SOCKS proxy of the settings" % server.describe(), through_proxy, program, folder,
                   name, server, log)


# ---- preferences

# The application menu's title is the first of the bar; "Preferences..." is its third item.
APP_MENU_X = 40
PREFERENCES_KEY = "ctrl+comma"


def preferences_opened(program, how):
    """The Preferences window opened from the computer list by HOW ("menu" or "shortcut"), then closed."""
    since = program.mark()
    window = program.find_window("Computer List")
    if how == "menu":
        program.menu_at(window, APP_MENU_X, down=3)
    else:
        program.activate(window)
        program.key(PREFERENCES_KEY)
    preferences = program.find_window("Preferences", timeout=60)
    if program.found("no preferences window", since):
        raise Failure("the program logged \"no preferences window\"")
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "the Preferences window closed", 30, program.alive)


def preferences_unminimised(program):
    """The Preferences window minimised (as its title bar's button does): the application menu's Preferences...
    brings it back, shown and active."""
    window = program.find_window("Computer List")
    program.menu_at(window, APP_MENU_X, down=3)
    preferences = program.find_window("Preferences", timeout=60)
    program.desktop.run("xdotool", "windowminimize", preferences)
    zp.poll(lambda: not program.windows("Preferences"), "the Preferences window minimised", 30, program.alive)
    program.menu_at(window, APP_MENU_X, down=3)
    preferences = program.find_window("Preferences", timeout=60)
    zp.poll(lambda: program.desktop.run("xdotool", "getactivewindow").stdout.strip() == preferences,
            "the Preferences window active", 30, program.alive)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "the Preferences window closed", 30, program.alive)


def journey_prefs(group):
    for how in ("menu", "shortcut"):
        group.case("Preferences opens by the %s" % how, preferences_opened, group.program, how)
    group.case("Preferences minimised opens again by the menu", preferences_unminimised, group.program)


# A class of this kind answering a look-up in the program is a test's or zvtool's, never the desktop's.
STAND_IN_WORDS = ("Headless", "StandIn", "Fake", "Scripted", "Recording")


def services_are_real(program):
    """Every service the program names at its start has a class, and none is a stand-in."""
    program.wait_log("service ZVDisplayManager:")
    named, wrong = {}, []
    for line in list(program.lines):
        marker = line.find("service ")
        if marker < 0 or not line.rstrip().endswith("."):
            continue
        service, _, implementation = line[marker + len("service "):].rstrip().rstrip(".").partition(": ")
        if not implementation:
            continue
        named[service] = implementation
        if implementation == "none registered" or any(word in implementation for word in STAND_IN_WORDS):
            wrong.append("%s: %s" % (service, implementation))
    if len(named) < 10:
        raise Failure("the start named only %s" % named)
    unnamed = [service for service in OWN_PROTOCOL_CLASSES if service not in named]
    if unnamed:
        raise Failure("the start does not name %s" % ", ".join(unnamed))
    if wrong:
        raise Failure("services without their desktop class: %s" % ", ".join(wrong))
    return "%d services" % len(named)


def main():
    if GROUP == journeys_storage.GROUP:
        sys.exit(journeys_storage.main(Group(), BINARY, ARTEFACTS, GROUP, services_are_real))
    if JOURNEY in journeys_quiet.JOURNEYS:
        sys.exit(journeys_quiet.main(Group(), BINARY, ARTEFACTS, GROUP, services_are_real))
    if JOURNEY == "soak":
        sys.exit(journeys_soak.main(BINARY, ARTEFACTS, 3, ZVTOOL))
    if GROUP == journeys_nearby.GROUP:
        sys.exit(journeys_nearby.main(Group(), BINARY, ARTEFACTS, GROUP, services_are_real))
    if GROUP in journeys_token.GROUPS:
        sys.exit(journeys_token.main(Group(), BINARY, ARTEFACTS, GROUP, services_are_real))
    if GROUP in journeys_cloudsession.CLOUDSESSION_JOURNEYS:
        sys.exit(journeys_cloudsession.main(Group(), BINARY, ARTEFACTS, GROUP, services_are_real,
                                            sys.modules[__name__]))
    if GROUP in journeys_sync.SYNC_GROUPS:
        sys.exit(journeys_sync.sync_main(Group(), BINARY, ARTEFACTS, GROUP, services_are_real))
    if JOURNEY in journeys_cloud.JOURNEYS:
        sys.exit(journeys_cloud.main(Group(), BINARY, ARTEFACTS, GROUP, services_are_real, sys.modules[__name__]))
    if GROUP in journeys_desktops.GROUPS:
        sys.exit(journeys_desktops.main(Group(), BINARY, ARTEFACTS, GROUP, services_are_real, sys.modules[__name__]))
    if GROUP in journeys_qemu_tight.GROUPS:
        sys.exit(journeys_qemu_tight.main(sys.modules[__name__], Group(), BINARY, ARTEFACTS, GROUP))
    if GROUP in journeys_xorgxrdp.GROUPS:
        sys.exit(journeys_xorgxrdp.main(sys.modules[__name__], Group(), BINARY, ARTEFACTS, GROUP, services_are_real))
    if JOURNEY in journeys_prefs.JOURNEYS:
        sys.exit(journeys_prefs.main(Group(), BINARY, ARTEFACTS, GROUP, services_are_real, sys.modules[__name__]))
    missing = zp.missing_programs() + [p for p in SOUND_PROGRAMS
                                       if JOURNEY in ("sound", "recording") and shutil.which(p) is None]
    if KIND == "xrdp" and (not os.path.exists("/usr/sbin/xrdp") or os.geteuid() != 0):
        missing.append("xrdp (it needs root as well)")
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        sys.exit(77)
    if JOURNEY == "proxy" and subprocess.run(["which", "microsocks"], capture_output=True).returncode != 0:
        print("SKIPPED: not installed: microsocks")
        sys.exit(77)
    if JOURNEY == "ssh" and os.geteuid() != 0:
        print("SKIPPED: the SSH journeys make a test user for sshd and need root")
        sys.exit(77)
    peers = zp.Peers()
    group = Group()
    desktop = program = pulse = ssh = None
    settings = {}
    program_env = None
    rdp_uids = {}
    try:
        desktop = zp.Desktop(peers, layout="de" if JOURNEY in ("input", "keysyms") else None,
                             screens=journeys_rdp_layouts.screens(JOURNEY) if KIND == "xrdp" else None)
        if JOURNEY in ("sound", "recording"):
            # The program plays into a sound server of the journey's own, with a null sink.
            pulse = audio_interop.Server()
            os.environ["PULSE_SERVER"] = pulse.env["PULSE_SERVER"]
        named = servers(peers)
        folder = peers.folder
        words = []
        if JOURNEY == "start":
            name, server = named[0]
            zp.store_computer(folder, name, server)
            words = ["zevolan://stored?byName=%s" % name]
        if JOURNEY == "picture" and KIND == "xrdp":
            for name, server in named:
                zp.store_computer(folder, name + " Shallow", server, **{"rdp.colorDepth": 16})
        elif JOURNEY == "cert" and KIND == "xrdp":
            for name, server in named:
                zp.store_computer(folder, name + " Kept", server)
            journeys_rdp_security.store_computers(folder, named)
        elif JOURNEY == "resize" and KIND == "xrdp":
            for name, server in named:
                zp.store_computer(folder, name + " Wide", server,
                                  **{"rdp.desktopSizeProfile": "rdp.desktopSizeProfileFullscreen"})
        elif KIND == "xrdp" and JOURNEY in journeys_rdp.JOURNEYS:
            program_env = journeys_rdp.program_env(JOURNEY, peers)
            journeys_rdp.store_computers(JOURNEY, folder, named)
        elif KIND == "xrdp" and JOURNEY in journeys_rdp_layouts.JOURNEYS:
            rdp_uids = journeys_rdp_layouts.store_computers(JOURNEY, folder, named, peers)
        elif KIND == "zvp" and JOURNEY in journeys_zvp.JOURNEYS:
            journeys_zvp.store_computers(JOURNEY, folder, named)
        elif JOURNEY == "picture":
            # As the settings sheet's "Color depth" stores it.
            for name, server in named:
                zp.store_computer(folder, name + " Deep", server, **{"generic.preferredBpp": 32})
        if JOURNEY == "ssh":
            ssh = ssh_peer.Peer()
            # At DEBUG1 sshd logs each forwarding with its target.
            ssh.server = ssh.add_server(extra=["-o", "LogLevel=DEBUG1"])
            moved = ssh.add_server(host_key="ecdsa", extra=["-o", "LogLevel=DEBUG1"])
            name, server = named[0]
            tunnels = {"moved sshd": moved}
            # The moved server's port had the first server's key accepted, as if its key had changed since.
            os.makedirs(os.path.dirname(known_hosts(folder)), mode=0o700, exist_ok=True)
            with open(known_hosts(folder), "w") as out:
                out.write(ssh.server.known_hosts_line(moved.port))
            for suffix, extra in TUNNELS:
                if extra.pop("server", None) == "moved":
                    extra["ssh.tunnelPort"] = moved.port
                key = extra.pop("key", None)
                if key is not None:
                    with open(ssh.key(key)) as private:
                        extra["ssh.tunnelPrivateKeyPathContent"] = private.read()
                uid = str(uuid.uuid4()).upper()
                tunnels[suffix] = uid
                tunnels["computer" + suffix] = zp.store_computer(folder, name + suffix, server, {"ssh.tunnelUID": uid})
            data = os.path.join(folder, "home", ".local", "share", "zevolan")
            store_tunnels(os.path.join(folder, "home"), data, ssh.server, ssh.user.name,
                          [(tunnels[suffix], extra) for suffix, extra in TUNNELS])
            settings.update({"kZVSettingsKeySaveCredentialsByDefault": True, "keychain.backend": "file"})
            # The local API opens the multi-viewer over one stored computer, as the window's Multi view does.
            tunnels["api port"] = zp.free_port()
            settings.update(journeys_api.settings(tunnels["api port"]))
        if JOURNEY == "password":
            # A password saved in a prompt goes to the encrypted keychain file, in the home with everything else.
            settings.update({"kZVSettingsKeySaveCredentialsByDefault": True, "keychain.backend": "file"})
        if JOURNEY == "proxy":
            proxy_port, proxy_log = start_microsocks(peers)
            # The proxy editor's SOCKS choice, its password kept in the settings file as the keychain is memory.
            settings.update({"proxyType": 2, "proxyHost": "127.0.0.1", "proxyPort": proxy_port,
                             "proxyUsername": PROXY_USER, "proxyPassword": PROXY_PASSWORD})
        api_port = zp.free_port() if JOURNEY in ("api", "control") else None
        if JOURNEY == "api":
            settings.update(journeys_api.settings(api_port))
        if KIND == "xrdp":
            settings.update(journeys_rdp_layouts.settings(JOURNEY, api_port))
            settings.update(journeys_rdp.settings(JOURNEY))
        if JOURNEY == "list":
            settings.update(journeys_list.prepare(peers, desktop, folder, named))
        if KIND == "zvp" and JOURNEY == "display":
            settings.update(journeys_zvp.mv_settings())
        program = zp.Program(BINARY, desktop, folder, *words, settings=settings, artefacts=ARTEFACTS,
                             name="zevolan-%s" % GROUP, env=program_env)
        group.program = program
        group.case("every service the program looks up has its desktop class", services_are_real, program)
        # Started with a link, the program opens the link's computer instead of its list.
        if JOURNEY == "start" or group.case("the program shows its computer list",
                                            lambda: program.find_window("Computer List") and None):
            journeys = {"picture": lambda: journey_picture(group, program, folder, named),
                        "input": lambda: journey_input(group, program, folder, named, peers),
                        "clipboard": lambda: journey_clipboard(group, program, folder, named, peers),
                        "password": lambda: journey_password(group, program, folder, named, peers),
                        "print": lambda: journey_print(group, program, folder, named),
                        "sound": lambda: journey_sound(group, program, folder, named, pulse),
                        "fullscreen": lambda: journey_fullscreen(group, program, folder, named),
                        "start": lambda: journey_start(group, program, folder, named),
                        "prefs": lambda: journey_prefs(group),
                        "files": lambda: journeys_files.journey(group, program, folder, named, title),
                        "api": lambda: journeys_api.journey_api(group, program, api_port, named),
                        "hostile": lambda: journeys_hostile.journey(group, program, folder, peers),
                        "list": lambda: journeys_list.journey(group, program, folder, named),
                        "proxy": lambda: journey_proxy(group, program, folder, named, proxy_log),
                        "ssh": lambda: journey_ssh(group, program, folder, named, ssh.server, ssh.user.name,
                                                   ssh.user.password, ssh_peer.PASSPHRASE, tunnels)}
            if KIND == "xrdp":
                journeys = {"picture": lambda: journey_rdp_picture(group, program, folder, named),
                            "resize": lambda: journey_rdp_resize(group, program, folder, named, peers),
                            "cert": lambda: journey_rdp_cert(group, program, folder, named, peers),
                            "password": lambda: journey_rdp_password(group, program, folder, peers),
                            **dict.fromkeys(journeys_rdp.JOURNEYS, lambda: journeys_rdp.journey(
                                sys.modules[__name__], group, program, folder, named, peers)),
                            **dict.fromkeys(journeys_rdp_layouts.JOURNEYS, lambda: journeys_rdp_layouts.journey(
                                sys.modules[__name__], group, program, folder, named, peers, rdp_uids, api_port))}
            if KIND == "zvp":
                journeys.update(dict.fromkeys(journeys_zvp.JOURNEYS, lambda: journeys_zvp.journey(
                    sys.modules[__name__], group, program, folder, named, peers, pulse)))
            journeys[JOURNEY]()

        if group.ends_clean(program) and NAMED_SECRETS:
            group.case("the passwords named by URLs and imported files are nowhere in the program's home but its "
                       "keychain after it ended", secrets_not_kept, program)
    finally:
        if program is not None:
            program.kill()
        peers.stop()
        if pulse is not None:
            pulse.stop()
        if ssh is not None:
            ssh.close()
        if desktop is not None:
            desktop.stop()
    if group.verdict():
        sys.exit(1)


# LeakSanitizer's thread stop at the program's exit can crash ("LeakSanitizer has encountered a fatal error"), on a
# loaded machine among llvmpipe's threads: that run's leaks were never looked for. A group whose every failure is
# that crash runs once more, whole, and the second run's verdict is the group's.
ATTEMPT_VARIABLE = "ZV_JOURNEY_ATTEMPT"


def failed_only_by_checker(output):
    """Whether OUTPUT, a group's printed cases, failed and every failed case is the leak checker's own crash."""
    blocks = []
    for line in output.splitlines(keepends=True):
        if line.startswith("FAIL "):
            blocks.append(line)
        elif line.startswith(("ok   ", "FAILED: ")):
            blocks.append(None)
        elif blocks and blocks[-1] is not None:
            blocks[-1] += line
    failed = [block for block in blocks if block is not None]
    return bool(failed) and all("the leak checker failed" in block.partition("\n")[0]
                                and sanitizer_log.only_checker_crashed(block) for block in failed)


def run_past_checker_crash():
    """Runs this group in a child, once more when its only failures were the leak checker's crash; its status."""
    for attempt in (1, 2):
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__)] + sys.argv[1:], stdout=subprocess.PIPE,
                                 text=True, env=dict(os.environ, PYTHONUNBUFFERED="1", **{ATTEMPT_VARIABLE: str(attempt)}))
        # ctest ends a group that outlives its time-out with SIGTERM or SIGKILL: the child's own clean-up must run.
        signal.signal(signal.SIGTERM, lambda number, frame: child.send_signal(signal.SIGTERM))
        output = []
        for line in child.stdout:
            output.append(line)
            sys.stdout.write(line)
            sys.stdout.flush()
        status = child.wait()
        if status != 1 or attempt == 2 or not failed_only_by_checker("".join(output)):
            return status
        print("the leak checker crashed at the program's exit and looked for no leak: the group runs once more",
              flush=True)


if __name__ == "__main__":
    if ATTEMPT_VARIABLE in os.environ:
        main()
    else:
        sys.exit(run_past_checker_crash())
