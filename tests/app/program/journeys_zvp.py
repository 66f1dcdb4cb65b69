"""The own protocol's session window beyond the picture, input, clipboard text, printing, sound and the file manager
(journeys.py), against the project's test server:
- keysyms: a stored computer set to send keys rather than text (its "Keyboard mode" setting at keycodes) types every
  character as the keys of the remote keyboard, never as text; Raw keys chosen in the toolbar's Other menu sends
  each key as the keysym of its place;
- recording: Start recording... in the session window's Other menu, a path typed into its save panel, Stop
  recording in the same menu; the recording, opened as a file, plays back in the player window to the server's
  picture exactly;
- display: a stored computer set to show the second of two remote displays alone shows that display's picture
  exactly (the display stands beside the first on the remote, at the start of the view here)."""
import os
import re

import zevolan_program as zp
from zevolan_program import Failure

JOURNEYS = ("keysyms", "recording", "display")
KEYSYM_COMPUTER = "Keyed"
# As the settings sheet's "Keyboard mode" stores its "Keycodes" choice.
KEYSYM_MODE = {"zvp.keyboardMode": "zvp.keyboardModeKeysyms"}


SECOND_COMPUTER = "Second"
# As the toolbar's Displays selector stores the second display: its id (the test server numbers them from 1).
SECOND_DISPLAY = {"zvp.activeDisplayID": 2}


def servers(peers, journey):
    return [("127.0.0.1", zp.ZVPServer(peers, displays=2 if journey == "display" else 1))]


def store_computers(journey, folder, named):
    if journey == "keysyms":
        zp.store_computer(folder, KEYSYM_COMPUTER, named[0][1], **KEYSYM_MODE)
    elif journey == "display":
        zp.store_computer(folder, SECOND_COMPUTER, named[0][1], **SECOND_DISPLAY)


def open_stored(program, name):
    program.hand_over("zevolan://stored?byName=%s" % name)
    return program.wait_window_or_prompt(r"%s \(OMRA\)( - .*)?" % re.escape(name), None)


# ---- keys as keysyms

# What the journey types on the German layout: Shift, AltGr (@, € and [), é on a spare key code of its own, space, and
# Control with c, then Return.
KEYSYM_TYPED = [("type", "Hello World"), ("key", "ISO_Level3_Shift+q"), ("key", "ISO_Level3_Shift+e"),
                ("key", "ISO_Level3_Shift+8"), ("type", " café €5"), ("key", "ctrl+c")]
SHIFT, CONTROL, META = 0xFFE1, 0xFFE3, 0xFFE7


def keys(*keysyms):
    """One character's keys as the remote keyboard types it: down in order, up in reverse."""
    return [("down", k) for k in keysyms] + [("up", k) for k in reversed(keysyms)]


def held(modifier, *typed):
    return [("down", modifier)] + [event for each in typed for event in each] + [("up", modifier)]


def plain(text):
    return [event for character in text for event in keys(ord(character))]


# The keys of the remote's en-US keyboard for each character (the computer names no other layout): a capital with
# Shift, held once over "H" and "W" as the local Shift is; "@" with Shift; "€" with Shift and Option on 2; "é" as
# Option with e, then e. AltGr itself stays local (the profile's modifier map drops the right Alt), Control goes
# as it is pressed. No character goes as text.
KEYSYM_EXPECTED = (held(SHIFT, keys(ord("H"))) + plain("ello ") + held(SHIFT, keys(ord("W"))) + plain("orld")
                   + keys(SHIFT, ord("@")) + keys(SHIFT, META, ord("2")) + plain("[ caf")
                   + keys(META, ord("e")) + keys(ord("e")) + plain(" ") + keys(SHIFT, META, ord("2")) + plain("5")
                   + [("down", CONTROL), ("down", ord("c")), ("up", CONTROL), ("up", ord("c"))])


def key_events(server, since):
    """The INPUT messages from SINCE up to the first Return: ("down"/"up", keysym) for the keys, ("text", text) for
    any Unicode text."""
    events = []
    for kind, values in server.input_events(since):
        if kind == 4:
            events.append(("text", values["text"]))
        elif kind == 3:
            if values["keysym"] == 0xFF0D:
                break
            events.append(("down" if values["down"] else "up", values["keysym"]))
    return events


def told(events):
    return " ".join("%s%s" % ("+" if kind == "down" else "-" if kind == "up" else "text:",
                              "%x" % value if isinstance(value, int) else repr(value)) for kind, value in events)


def keysyms_typed(j, program, window, server):
    program.spare_key_for("eacute")
    j.focus_view(program, window)
    since = server.mark()
    j.type_sequence(program, KEYSYM_TYPED)
    server.wait_line(j.is_key_down(0xFF0D), "Return", since, program.alive)
    got = key_events(server, since)
    if got != KEYSYM_EXPECTED:
        raise Failure("the server read %s, not %s" % (told(got), told(KEYSYM_EXPECTED)))
    return "%d key messages" % len(got)


# The toolbar's Other menu, its last item, at the toolbar's right end below the menu bar.
OTHER_FROM_RIGHT, TOOLBAR_Y = 20, 28
# From the top of the Other menu: "Start recording...", then (the clipboard's two items being off with automatic
# synchronisation) "Smart keyboard" and "Raw keys".
SMART_DOWN, RAW_DOWN = 2, 3


def other_menu(program, window, down):
    """Item DOWN of the toolbar's Other menu chosen with the keyboard."""
    x, y, w, h = program.rectangle(window)
    program.activate(window)
    shown = set(program.windows(".*"))
    program.desktop.run("xdotool", "mousemove", str(x + w - OTHER_FROM_RIGHT), str(y + TOOLBAR_Y), "click", "1")
    zp.poll(lambda: set(program.windows(".*")) - shown, "the Other menu", 30, program.alive)
    program.desktop.run("xdotool", "key", "--delay", "150", *(["Down"] * down + ["Return"]))


def keyboard_mode(program, window, name, down):
    """The session's keyboard mode chosen in the Other menu, until the window's title names it."""
    other_menu(program, window, down)
    zp.poll(lambda: program.desktop.run("xdotool", "getwindowname", window).stdout.strip().endswith(" - " + name),
            "the window titled with the keyboard mode %s" % name, 30, program.alive)


# In Raw keys a key goes as the keysym of its place on the keyboard, as the remote's own layout will read it, with
# the modifiers as pressed: Shift with h and w, AltGr (ISO_Level3_Shift) with q, e and 8; é, on a key code of its
# own, as itself.
LEVEL3 = 0xFE03
RAW_PRESSED = ([SHIFT, ord("h")] + [ord(c) for c in "ello "] + [SHIFT, ord("w")] + [ord(c) for c in "orld"]
               + [LEVEL3, ord("q"), LEVEL3, ord("e"), LEVEL3, ord("8")] + [ord(c) for c in " caf"] + [0xE9, 0x20]
               + [LEVEL3, ord("e"), ord("5")])


def raw_keys_typed(j, program, window, server):
    """With Raw keys chosen in the Other menu every key goes as a keysym of its own, whatever the computer's
    keyboard setting, and never as text; Smart keyboard chosen again afterwards."""
    program.spare_key_for("eacute")
    keyboard_mode(program, window, "Raw", RAW_DOWN)
    try:
        j.focus_view(program, window)
        since = server.mark()
        j.type_sequence(program, j.TYPED)
        server.wait_line(j.is_key_down(0xFF0D), "Return", since, program.alive)
        got = key_events(server, since)
    finally:
        keyboard_mode(program, window, "Smart", SMART_DOWN)
    pressed = [value for kind, value in got if kind == "down"]
    if pressed != RAW_PRESSED or any(kind == "text" for kind, _ in got):
        raise Failure("the server read %s, not the presses %s" % (told(got), " ".join("%x" % k for k in RAW_PRESSED)))


# ---- one display of several

def second_display(j, program, folder, server):
    window = open_stored(program, SECOND_COMPUTER)
    program.wait_picture(window, server, folder)
    j.close_session(program, window)


# ---- recordings

START_DOWN = STOP_DOWN = 1
RECORDING = "recorded"
SAVE_PANEL = "Save recording"


def record_and_play(j, program, folder, name, server):
    """The session's recording made from its Other menu, then opened as a file: its player window shows the
    server's picture."""
    window = j.open_computer(program, folder, name, server)
    program.wait_picture(window, server, folder)
    path = os.path.join(program.home, RECORDING)
    since, served = program.mark(), server.mark()
    other_menu(program, window, START_DOWN)
    panel = program.find_window(SAVE_PANEL, timeout=60)
    program.activate(panel)
    # The file name field holds the proposed name, selected: the path typed replaces it.
    program.type(path)
    program.key("Return")
    program.wait_log("recording: cookedPath: %s.crec." % path, since, timeout=60)
    # The session reconnects so that the recording holds its channels from their start; the frame acknowledged
    # on the new connection is in the recording.
    lines = server.wait_line(lambda line: line.startswith("video StartVideo"), "the video started again", served,
                             program.alive)
    server.wait_line(lambda line: line.startswith("frameack"), "the frame acknowledged", served + len(lines),
                     program.alive)
    program.wait_picture(window, server, folder)
    since = program.mark()
    other_menu(program, window, STOP_DOWN)
    program.wait_log("finishing recording", since, timeout=60)
    recorded = path + ".crec"
    zp.poll(lambda: os.path.exists(recorded) and os.path.getsize(recorded) > 0, "the recording in %s" % recorded, 30,
            program.alive)
    program.hand_over(recorded)
    player = program.find_window(r"%s\.crec \(OMRA\)( - .*)?" % RECORDING, timeout=120)
    program.wait_picture(player, server, folder)
    program.close_window(player)
    zp.poll(lambda: not program.windows(r"%s\.crec \(OMRA\)( - .*)?" % RECORDING), "the player window closed",
            30, program.alive)
    j.close_session(program, window)
    return "%d bytes recorded" % os.path.getsize(recorded)


def journey(j, group, program, folder, named, peers):
    name, server = named[0]
    if j.JOURNEY == "display":
        group.case("the second remote display shown alone is drawn", second_display, j, program, folder, server)
        return
    if j.JOURNEY == "recording":
        group.case("a recording made from the Other menu plays back to the server's picture", record_and_play, j,
                   program, folder, name, server)
        return
    window = []

    def opened():
        window.append(open_stored(program, KEYSYM_COMPUTER))
        program.wait_picture(window[0], server, folder)

    if not group.case("a stored computer set to keycodes: connected", opened):
        return
    group.case("typed text with Shift, AltGr, Control and \"café €5\" arrives as keysyms only", keysyms_typed, j,
               program, window[0], server)
    group.case("Other > Raw keys: every key arrives as the keysym of its place, none as text", raw_keys_typed, j, program,
               window[0], server)
    group.case("the window closed, the program stays", j.close_session, program, window[0])
