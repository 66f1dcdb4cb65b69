"""The program's RDP sessions against xrdp in front of an Xvnc, as a user makes them (KIND xrdp), beside the
window, resize, certificate and password journeys of journeys.py:

- input: typed text with Shift and AltGr characters (a German layout here, the default Unicode keyboard mode)
  arrives as those keysyms on the Xvnc behind xrdp (xev), and so do the German AltGr characters typed to a
  computer set to raw keys ("Keycodes") on the German layout; the three pointer buttons pressed and let go in
  turn, and one wheel notch one press of button 4;
- clipboard: texts copied each way (xclip on both displays) arrive, the first from the server once the session is
  up (xrdp-chansrv offers a text copied before the session starts only with its next change); Actions > Disable automatic clipboard synchronization in the open session
  keeps copies on their side and makes the menu offer Enable, which brings the copies back; then the other channels
  of the xrdp-chansrv that carries it: drives, printers, the question before an .rdp file shares, and remote
  applications (journeys_rdp_channels.py);
- reconnect: xrdp killed and restarted, then the Xvnc behind it: the init dialog's error with "Reconnect", its
  reconnecting screen, then the picture again, the certificate accepted at the start not asked for again;
- depth: a stored computer at 24 bits per pixel shows the Xvnc's screen exactly, every row.

The journeys of journeys.py that these build on (opening a computer, xrdp's login, focusing the view) come in as
its module J."""
import os
import re
import time

import journeys_rdp_channels
import zevolan_program as zp
from zevolan_program import Failure

JOURNEYS = ("input", "clipboard", "reconnect", "depth")


# ---- input

# In the Unicode keyboard mode xrdp types each character through its keymap of the keyboard layout the session
# names: the computer's layout, en-US by default. There "Hello World" needs Shift, and the AltGr characters of the
# German desktop that en-US has (@, [) arrive as they are.
TYPED_US = [("type", "Hello World"), ("key", "ISO_Level3_Shift+q"), ("key", "ISO_Level3_Shift+8"), ("type", " ok")]
EXPECTED_US = ["H", "e", "l", "l", "o", "space", "W", "o", "r", "l", "d", "at", "bracketleft", "space", "o", "k"]
# A computer set to the German layout gets the euro sign (AltGr with e) as well. xrdp's keymaps have no key of
# their own for é, which it cannot type from a Unicode event.
TYPED_DE = [("type", "Hello World"), ("key", "ISO_Level3_Shift+q"), ("key", "ISO_Level3_Shift+e"),
            ("key", "ISO_Level3_Shift+8"), ("type", " caf €5")]
EXPECTED_DE = ["H", "e", "l", "l", "o", "space", "W", "o", "r", "l", "d", "at", "EuroSign", "bracketleft", "space",
               "c", "a", "f", "space", "EuroSign", "5"]
GERMAN = " German"
# Raw keys (the "Keycodes" keyboard mode) to a computer set to the German layout: every AltGr character of the
# German desktop, each typed with AltGr and its key, arrives as that character.
TYPED_RAW_DE = [("key", "ISO_Level3_Shift+" + key) for key in ("q", "e", "7", "8", "9", "0", "ssharp", "plus", "less")]
EXPECTED_RAW_DE = ["at", "EuroSign", "braceleft", "bracketleft", "bracketright", "braceright", "backslash",
                   "asciitilde", "bar"]
GERMAN_RAW = " German keycodes"


def program_env(journey, peers):
    """What the program's environment adds for the JOURNEY: the clipboard journey's channels print on a cupsd."""
    return journeys_rdp_channels.program_env(peers) if journey == "clipboard" else {}


def settings(journey):
    """The program's settings for the JOURNEY: the computer list sorted by name where a case picks a row."""
    return {"mac.serversSortType": 0} if journey in ("clipboard", "cert") else {}


def store_computers(journey, folder, named):
    """The stored computers the JOURNEY opens beside the rdp:// URL of each server."""
    if journey == "clipboard":
        journeys_rdp_channels.store_computers(folder, named)
    for name, server in named:
        if journey == "input":
            zp.store_computer(folder, name + GERMAN, server, serverKeyboardLayout="de-DE")
            zp.store_computer(folder, name + GERMAN_RAW, server, serverKeyboardLayout="de-DE",
                              **{"rdp.keyboardMode": "vnc.keyboardModeKeysyms"})
        elif journey == "depth":
            zp.store_computer(folder, name + TRUE_COLOUR, server, **{"rdp.colorDepth": 24})


def rdp_session(J, program, folder, server):
    """The session of SERVER's rdp:// URL (its user and password take xrdp's login), its picture shown."""
    window = J.open_rdp(program, server.url(), J.rdp_title("127.0.0.1"))
    J.rdp_wait_picture(program, window, server, folder)
    return window


def stored_session(J, program, folder, name, server):
    """The stored computer NAME through an .rdp file naming it, logged on through xrdp's login."""
    since = program.mark()
    window = J.open_rdp(program, J.rdp_file(folder, name, server), J.rdp_title(name))
    J.xrdp_login(program, window, server, folder, since, black_rows=True)
    return window


def typed_exactly(J, program, window, reader, typed, expected):
    J.focus_view(program, window)
    since = reader.mark()
    J.type_sequence(program, typed)
    events = reader.wait_key("Return", since, program.alive)
    got = zp.typed_keysyms(events)[:-1]
    if got != expected:
        raise Failure("the Xvnc saw %s, not %s" % (" ".join(got), " ".join(expected)))


def buttons_pressed(J, program, window, reader):
    """Left, middle and right pressed and let go in turn, each where the pointer is, then Escape."""
    J.focus_view(program, window)
    since = reader.mark()
    for button in ("1", "2", "3"):
        program.desktop.run("xdotool", "click", button)
    program.key("Escape")
    events = reader.wait_key("Escape", since, program.alive)
    buttons = [event for event in events if event[0] in ("button", "release")]
    wanted = [(kind, number) for number in (1, 2, 3) for kind in ("button", "release")]
    if buttons != wanted:
        raise Failure("the Xvnc saw %s, not %s" % (buttons, wanted))


def journey_input(J, group, program, folder, named, peers):
    for name, server in named:
        what = server.describe()
        reader = zp.EventReader(peers, server.display)
        window = []
        if group.case("%s: connected by its URL" % what, lambda: window.append(rdp_session(J, program, folder,
                                                                                            server))):
            window = window[0]
            group.case("%s: typed text with Shift and AltGr arrives exactly from the first key on" % what,
                       typed_exactly, J, program, window, reader, TYPED_US, EXPECTED_US)
            group.case("%s: the three buttons pressed and let go in turn arrive so" % what, buttons_pressed, J,
                       program, window, reader)
            group.case("%s: one wheel notch is one press of button 4" % what, J.input_wheel, program, window, reader)
            group.case("%s: the window closed, the program stays" % what, J.close_session, program, window)
        window = []
        if group.case("%s: a stored computer with the German layout connected" % what, lambda: window.append(
                stored_session(J, program, folder, name + GERMAN, server))):
            window = window[0]
            group.case("%s: typed text with Shift and AltGr, the euro sign among it, arrives exactly" % what,
                       typed_exactly, J, program, window, reader, TYPED_DE, EXPECTED_DE)
            group.case("%s: the window closed, the program stays" % what, J.close_session, program, window)
        window = []
        if group.case("%s: a stored computer with the German layout and raw keys connected" % what,
                      lambda: window.append(stored_session(J, program, folder, name + GERMAN_RAW, server))):
            window = window[0]
            group.case("%s: the AltGr characters of the German layout typed as raw keys arrive exactly" % what,
                       typed_exactly, J, program, window, reader, TYPED_RAW_DE, EXPECTED_RAW_DE)
            group.case("%s: the window closed, the program stays" % what, J.close_session, program, window)
        reader.process.terminate()


# ---- clipboard

# xrdp-chansrv, which carries the clipboard here, announces the X clipboard only when its owner changes: a text
# copied on the Xvnc before the session starts is offered with the next change only, so the journey starts with
# changes.


DISABLE_SYNC = "Disable automatic clipboard synchronization"
ENABLE_SYNC = "Enable automatic clipboard synchronization"


def sync_switched(J, program, window, title, value, since):
    """The Actions menu's first item, TITLE, chosen: the switch reaches the session and the menu then offers the
    other one."""
    zp.poll(lambda: J.actions_menu(program, since)[:1] == [title], "%s first in the Actions menu" % title, 60,
            program.alive)
    mark = program.mark()
    program.menu_at(window, J.ACTIONS_TITLE_X, down=1)
    program.wait_log("setting clipboardAutoSyncEnabled to %d." % value, mark)
    other = ENABLE_SYNC if value == 0 else DISABLE_SYNC
    zp.poll(lambda: J.actions_menu(program, mark)[:1] == [other], "%s in the Actions menu" % other, 60,
            program.alive)
    return mark


def sync_switch(J, program, window, server, peers):
    """Actions > Disable automatic clipboard synchronization in the open session: the menu offers Enable, a copy on
    the server is offered and left there, a copy here is not offered; Enable: a copy each way arrives again."""
    ours, theirs = zp.Clipboard(peers, program.display), zp.Clipboard(peers, server.display)
    mark = sync_switched(J, program, window, DISABLE_SYNC, 0, 0)
    stamp = time.monotonic_ns()
    kept = {"here": "kept here %d" % stamp, "on the server": "kept on the server %d" % stamp}
    theirs.set(kept["on the server"])
    program.wait_log("cbFormatListEvent", mark)
    ours.set(kept["here"])
    program.wait_log("notification: pasteboard modified.", mark)
    if ours.get() != kept["here"] or theirs.get() != kept["on the server"]:
        raise Failure("a copy crossed while off: here %r, on the server %r" % (ours.get(), theirs.get()))
    switched = sync_switched(J, program, window, ENABLE_SYNC, 1, mark)
    # What the session did of the two copies is in the log before the switch back.
    crossed = [line for line in program.lines[mark:switched] if "got promises" in line or "sending promises" in line]
    if crossed:
        raise Failure("a copy was offered while off: %s" % crossed[0].strip())
    for source, target, way in ((theirs, ours, "from the server"), (ours, theirs, "to the server")):
        text = "on again %s %d" % (way, time.monotonic_ns())
        source.set(text)
        zp.poll(lambda: target.get() == text, "the copy %s" % way, 30, program.alive)
    return "off: both copies stayed; on: both arrived"


def journey_clipboard(J, group, program, folder, named, peers):
    for name, server in named:
        what = server.describe()
        window = []
        if not group.case("%s: connected by its URL" % what, lambda: window.append(rdp_session(J, program, folder,
                                                                                                server))):
            continue
        window = window[0]
        group.case("%s: ten clipboard changes each way within %d s, every one arriving" % (what,
                   J.CLIPBOARD_SECONDS), J.clipboard_both_ways, program, window, server, peers)
        group.case("%s: the Actions menu's switch turns the clipboard's synchronisation off and on again" % what,
                   sync_switch, J, program, window, server, peers)
        group.case("%s: the window closed, the program stays" % what, J.close_session, program, window)
    journeys_rdp_channels.journey(J, group, program, folder, named, peers)


# ---- reconnect

def restart_xvnc(server):
    """The Xvnc behind xrdp killed by its process id and started again on the same port, showing the picture."""
    old = next(p for p in server.peers.processes if p.args[0] == "Xvnc" and str(server.vnc.port) in p.args)
    old.kill()
    old.wait()
    server.peers.processes.remove(old)
    display = server.peers.start_x("Xvnc", ["-geometry", "%dx%d" % (zp.REMOTE_W, zp.REMOTE_H), "-depth", "24",
                                            "-rfbport", str(server.vnc.port), "-localhost", "-AlwaysShared",
                                            "-SecurityTypes", "None"])
    if not zp.poll_port(server.vnc.port, server.peers.processes[-1]):
        raise Failure("the Xvnc did not listen again on %d" % server.vnc.port)
    server.vnc.display = server.display = display
    zp.show_picture(server.peers, server.vnc, 17)


def reconnected(J, program, folder, server, window, kill, restart):
    """KILL ends the session under the user: the init dialog's error screen with "Reconnect"; after RESTART its
    Return reconnects through the "Reconnecting..." screen to the picture again, in a session window."""
    since = program.mark()
    kill()
    error = program.find_window(r"127\.0\.0\.1: Error")
    program.wait_log("showing Error.", since)
    restart()
    mark = program.mark()
    program.activate(error)
    # Return is the "Reconnect" button's.
    program.key("Return")
    program.wait_log("showing Reconnecting message.", mark)
    title = J.rdp_title("127.0.0.1")
    # The certificate accepted for the session, whose computer (made from a URL) is never saved, is not asked for
    # again.
    zp.poll(lambda: program.windows(title) or program.windows(J.CERTIFICATE_PROMPT), "the session window again",
            alive=program.alive)
    if program.windows(J.CERTIFICATE_PROMPT) or program.found("requests RDP certificate acceptance", mark):
        raise Failure("the certificate accepted for the session was asked for again")
    window = program.find_window(title)
    J.rdp_wait_picture(program, window, server, folder)
    if program.found("RECONNECTING", since):
        raise Failure("xrdp gave an auto-reconnect cookie: the session reconnected by itself")
    return window


def journey_reconnect(J, group, program, folder, named, peers):
    for name, server in named:
        what = server.describe()
        window = []
        if not group.case("%s: connected by its URL" % what, lambda: window.append(rdp_session(J, program, folder,
                                                                                                server))):
            continue
        kept = [window[0]]

        def again(kill, restart):
            kept[0] = reconnected(J, program, folder, server, kept[0], kill, restart)

        if not group.case("%s: xrdp killed and restarted: the error, Reconnect, \"Reconnecting...\", the picture"
                          % what, again, server.stop, server.restart):
            continue
        group.case("%s: the Xvnc behind xrdp killed and restarted: the error, Reconnect, the picture" % what, again,
                   lambda: restart_xvnc(server), lambda: None)
        group.case("%s: the window closed, the program stays" % what, lambda: J.close_session(program, kept[0]))


# ---- colour depth

TRUE_COLOUR = " True Colour"


def picture_24(J, program, folder, name, server):
    window = stored_session(J, program, folder, name + TRUE_COLOUR, server)
    told = J.stripes_told(program, window, folder)
    J.close_session(program, window)
    return told


def journey_depth(J, group, program, folder, named, peers):
    for name, server in named:
        group.case("%s: a stored computer at 24 bits per pixel shows the screen exactly" % server.describe(),
                   picture_24, J, program, folder, name, server)


def journey(J, group, program, folder, named, peers):
    {"input": journey_input, "clipboard": journey_clipboard,
     "reconnect": journey_reconnect, "depth": journey_depth}[J.JOURNEY](J, group, program, folder, named, peers)
