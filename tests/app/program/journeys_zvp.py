"""The own protocol's session window beyond the picture, input, clipboard text, printing, sound and the file manager
(journeys.py), against the project's test server:
- keysyms: a stored computer set to send keys rather than text (its "Keyboard mode" setting at keycodes) types every
  character as the keys of the remote keyboard, never as text; Raw keys chosen in the toolbar's Other menu sends
  each key as the keysym of its place;
- recording: Start recording... in the session window's Other menu, the name its save panel offers saved as it
  is (and a path typed into it), Stop recording in the same menu; the recording, no longer than from the save to
  the stop, opened as a file, plays back in the player window to the server's picture exactly; a recording of a
  server's tone plays it into this desktop's sound server (a null sink) while the player's panel shows pause and
  the position going on to the duration, then play, disabled; five Down keys over the player make the next
  playback (the panel's restart button) six decibels quieter, the panel's mute button the one after it silent,
  and the volume knob dragged by the mouse loud again; a press on the position line stays in the panel; a
  recording onto a full disk (a small tmpfs in a mount namespace of the program's own) stops with an alert, and
  what it kept plays;
- display: a stored computer set to show the second of two remote displays alone shows that display's picture
  exactly (the display stands beside the first on the remote, at the start of the view here); the multi-viewer
  opened over three computers chosen in the Computer List, one of them RDP: the RDP one is named in a notice; the
  server of two displays is asked to scale each of them to its tile; a small screen is drawn one to one in its
  tile with a soft shadow and its computer's name below, and zoomed by a double click, with the name's panel over
  it, all without an opaque patch anywhere;
- clipboard-files: two files copied here (a list of file URLs put on the clipboard with xclip, one of 1 MiB of random
  bytes, one with a UTF-8 name), offered by the alert "Send to remote computer" in the view, answered with a click,
  reach the server as it pastes them, with their bytes and names; a file and a folder the server copies, offered by
  the alert "Receive clipboard", are saved into the folder typed into the save panel, and the clipboard here then
  lists those copies; a file list whose names lead out of any folder ("..", a backslash path, a NUL, a name longer
  than a file system takes) saves only its plain entries, inside the folder typed, and nothing beside it;
- screen: a server showing two PNGs, one display each, shows each exactly in a stored computer set to that display;
- cursor: the server's cursor picture is drawn with its hot spot at the pointer moved over the view;
- lock: the Actions menu offers "Lock screen" only for a server that can lock its screen; chosen, the server is
  asked to lock, and "Unlock screen" then asks it to unlock;
- resize: a window resized makes a server whose view follows it be asked for the view's new size, which it then
  shows; a server whose view does not follow is asked for nothing."""
import hashlib
import json
import numpy as np
import os
import plistlib
import random
import re
import subprocess
import time
import urllib.parse
import uuid

import zevolan_program as zp
from zevolan_program import Failure

JOURNEYS = ("keysyms", "recording", "display", "clipboard-files", "screen", "cursor", "lock", "resize")
KEYSYM_COMPUTER = "Keyed"
# As the settings sheet's "Keyboard mode" stores its "Keycodes" choice.
KEYSYM_MODE = {"zvp.keyboardMode": "zvp.keyboardModeKeysyms"}


SECOND_COMPUTER = "Second"
# As the toolbar's Displays selector stores the second display: its id (the test server numbers them from 1).
SECOND_DISPLAY = {"zvp.activeDisplayID": 2}


def servers(peers, journey, tone=None):
    if journey == "recording":
        return [("127.0.0.1", zp.ZVPServer(peers)), ("127.0.0.1", zp.ZVPServer(peers, sound=tone))]
    if journey == "display":
        return [("127.0.0.1", zp.ZVPServer(peers, displays=2))] + mv_servers(peers)
    if journey == "clipboard-files":
        return [("127.0.0.1", files_server(peers))]
    if journey in SCREEN_JOURNEYS:
        return screen_servers(peers, journey)
    return [("127.0.0.1", zp.ZVPServer(peers, displays=2 if journey == "display" else 1))]


def store_computers(journey, folder, named):
    if journey == "keysyms":
        zp.store_computer(folder, KEYSYM_COMPUTER, named[0][1], **KEYSYM_MODE)
    elif journey == "display":
        zp.store_computer(folder, SECOND_COMPUTER, named[0][1], **SECOND_DISPLAY)
        store_mv_computers(folder, named)
    elif journey == "screen":
        for number, name in enumerate(SCREEN_COMPUTERS, 1):
            zp.store_computer(folder, name, named[0][1], **{"zvp.activeDisplayID": number})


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
    zp.poll(lambda: program.new_windows(shown), "the Other menu", 30, program.alive)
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
SAVE_PANEL = "Save recording"
# The name the save panel offers: the computer's name and the minute, whose dot is part of the name.
OFFERED = re.compile(r"recording: cookedPath: (.+ \d{4}-\d\d-\d\d \d\d\.\d\d\.crec)\.$")


def varint(data, at):
    """The zigzag varint at AT of DATA and the offset after it."""
    value = shift = 0
    while True:
        if at >= len(data) or shift > 63:
            raise Failure("a varint runs past the recording's end at %d" % at)
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return (value >> 1) ^ -(value & 1), at


def recording_parts(data):
    """A recording file as a reader takes it: its head, its records (type, channel, timestamp, payload length) up to
    and with the end record, and the trailer's dictionary, found from the file's last four bytes."""
    if len(data) < 15 + 4 + 4 or not re.fullmatch(rb"ZVP\d{3}\.\d{3}\.\d{3}\x00", data[:15]):
        raise Failure("no recording head in %d bytes: %r" % (len(data), data[:15]))
    length = int.from_bytes(data[-4:], "little")
    trailer_at = len(data) - 4 - length
    if length < 2 or trailer_at < 15:
        raise Failure("the trailer's length %d does not fit the %d bytes" % (length, len(data)))
    records, at = [], 15
    while at < trailer_at:
        kind = data[at]
        channel, at = varint(data, at + 1)
        timestamp, at = varint(data, at)
        size, at = varint(data, at)
        if kind not in range(0x80, 0x85) or at + size > trailer_at:
            raise Failure("record %d (type %#x, %d bytes) at %d runs into the trailer at %d"
                          % (len(records), kind, size, at, trailer_at))
        records.append((kind, channel, timestamp, size))
        at += size
        if kind == 0x84:
            break
    if not records or records[-1][0] != 0x84 or at != trailer_at:
        raise Failure("the records end at %d without the end record before the trailer at %d" % (at, trailer_at))
    marker, start = varint(data, trailer_at)
    if marker != 2:
        raise Failure("the trailer starts with %d, not 2" % marker)
    try:
        return data[:15], records, plistlib.loads(data[start:len(data) - 4])
    except Exception as error:
        raise Failure("the trailer's property list: %s" % error)


LOGGED_AT = re.compile(r"^\[(\d\d):(\d\d):(\d\d\.\d+)\]")


def logged_time(program, text, since):
    """The seconds of the day at which the first log line from SINCE holding TEXT was written."""
    for line in program.lines[since:]:
        if text in line and LOGGED_AT.match(line):
            hours, minutes, seconds = LOGGED_AT.match(line).groups()
            return int(hours) * 3600 + int(minutes) * 60 + float(seconds)
    raise Failure("no log line %r" % text)


def record_and_play(j, program, folder, name, server):
    """The session's recording made from its Other menu, saved under the name its save panel offers, then opened
    as a file: its player window shows the server's picture. The home has no Documents folder: the save panel
    opens in the home folder."""
    window = j.open_computer(program, folder, name, server)
    program.wait_picture(window, server, folder)
    if os.path.exists(os.path.join(program.home, "Documents")):
        raise Failure("the test's home has a Documents folder")
    since, served = program.mark(), server.mark()
    panel_since = since
    other_menu(program, window, START_DOWN)
    panel = program.find_window(SAVE_PANEL, timeout=60)
    program.activate(panel)
    # The file name field holds the proposed name, with a dot before the minute: Return saves it as it is.
    program.key("Return")
    program.wait_log("recording: cookedPath: ", since, timeout=60)
    found = [OFFERED.search(line) for line in program.lines[since:] if "recording: cookedPath: " in line]
    if not found[0] or os.path.dirname(found[0].group(1)) != program.home:
        raise Failure("the offered name saved as %r, not a name of the minute in %s" % (found, program.home))
    recorded = found[0].group(1)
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
    zp.poll(lambda: os.path.exists(recorded) and os.path.getsize(recorded) > 0, "the recording in %s" % recorded, 30,
            program.alive)
    with open(recorded, "rb") as stored:
        _, records, trailer = recording_parts(stored.read())
    # The recording lasts from its start, after the panel, to the stop: the time the panel was open is not in it.
    saved, stopped = (logged_time(program, text, mark) for text, mark in (("recording: cookedPath: ", panel_since),
                                                                          ("finishing recording", since)))
    if trailer.get("duration", -1) > (stopped - saved) * 1000 + 100:
        raise Failure("the recording lasts %d ms, the save to the stop %.3f s" % (trailer.get("duration", -1),
                                                                                 stopped - saved))
    program.hand_over(recorded)
    title = r"%s \(OMRA\)( - .*)?" % re.escape(os.path.basename(recorded))
    player = program.find_window(title, timeout=120)
    program.wait_picture(player, server, folder)
    program.close_window(player)
    zp.poll(lambda: not program.windows(title), "the player window closed", 30, program.alive)
    j.close_session(program, window)
    return "%s: %d bytes, %d records, %d ms" % (os.path.basename(recorded), os.path.getsize(recorded), len(records),
                                              trailer.get("duration", -1))


def journey(j, group, program, folder, named, peers, pulse=None):
    name, server = named[0]
    if j.JOURNEY == "clipboard-files":
        journey_clipboard_files(j, group, program, folder, name, server)
        return
    if j.JOURNEY in SCREEN_JOURNEYS:
        SCREEN_JOURNEYS[j.JOURNEY](j, group, program, folder, named)
        return
    if j.JOURNEY == "display":
        group.case("the second remote display shown alone is drawn", second_display, j, program, folder, server)
        journey_multiviewer(group, program, folder, named)
        return
    if j.JOURNEY == "recording":
        group.case("a recording saved under the name its save panel offers plays back to the server's picture",
                   record_and_play, j, program, folder, name, server)
        journey_player_sound(j, group, program, folder, named[1][1], pulse)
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


# ---- files through the clipboard

# A server that pastes files (it takes promises and file contracts) and whose own files the user may take.
FILES_CAPS = {"autoSyncAvailable": True, "fileContract": True, "supportsPromises": True, "maxSize": 100000}
LOCAL_NAMES = ("random.bin", "grüße € 1.txt")
REMOTE_FILE, REMOTE_FOLDER = "remote report.bin", "remote folder"
REMOTE_TREE = {"a.txt": b"first file of the folder\n", os.path.join("inner", "ünïcode.dat"): bytes(range(256)) * 700}
# A hostile server's file list: (contract path, is a folder). Only "ok.txt" and "inner/ok.txt" may be saved.
HOSTILE_ENTRIES = [("/ok.txt", False), ("/inner", True), ("/inner/ok.txt", False), ("/../escape-1.txt", False),
                   ("/inner/../../escape-2.txt", False), ("/..\\..\\escape-3.txt", False),
                   ("/nul\0/../../escape-4.txt", False), ("//escape-5.txt", False), ("/./escape-6.txt", False),
                   ("/" + "L" * 300 + ".txt", False)]
HOSTILE_SAVED = ("ok.txt", os.path.join("inner", "ok.txt"))
# The alert of a download that could not write a file, titled with the product's name.
DOWNLOAD_ALERT = "Orbelia Vantoria"
# The files' save panel, and its default name when the files have different top names.
FILES_PANEL, DEFAULT_NAME = "Select save destination", "Files From Clipboard"
# The alerts' button face as the client styles it, the pointer away.
BUTTON_FACE = (114, 114, 114)
# A button face holds runs at least this long on at least this many rows.
BUTTON_RUN, BUTTON_ROWS = 30, 8


class FilesPlace:
    """The journey's files: the local ones to copy, the server's fetched copies, the server's own to offer."""

    def __init__(self, peers):
        self.local = os.path.join(peers.folder, "copied here")
        self.fetched = os.path.join(peers.folder, "pasted on the server")
        self.remote = os.path.join(peers.folder, "on the server")
        os.makedirs(self.local)
        os.makedirs(os.path.join(self.remote, REMOTE_FOLDER, "inner"))
        with open(os.path.join(self.local, LOCAL_NAMES[0]), "wb") as out:
            out.write(os.urandom(1 << 20))
        with open(os.path.join(self.local, LOCAL_NAMES[1]), "wb") as out:
            out.write("a file whose name is not ASCII: grüße €\n".encode())
        with open(os.path.join(self.remote, REMOTE_FILE), "wb") as out:
            out.write(os.urandom(3 * (1 << 20) + 4321))
        for relative, data in REMOTE_TREE.items():
            with open(os.path.join(self.remote, REMOTE_FOLDER, relative), "wb") as out:
                out.write(data)
        self.hostile = os.path.join(peers.folder, "hostile names")
        os.makedirs(self.hostile)
        # The server offers the hostile list once a line comes through here.
        self.go_ahead = os.path.join(peers.folder, "hostile go-ahead")
        os.mkfifo(self.go_ahead)

    def let_go(self, alive):
        """The go-ahead to the server, once it reads the FIFO."""
        def opened():
            try:
                return os.open(self.go_ahead, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                return None
        descriptor = zp.poll(opened, "the server waiting for the go-ahead", 60, alive)
        os.write(descriptor, b"go\n")
        os.close(descriptor)

    def hostile_entries(self):
        """A hostile server's file list: two plain entries (a file and one in a folder) among names that lead out
        of the folder they are saved in, each entry's bytes a file of its own here."""
        entries = []
        for index, (path, is_dir) in enumerate(HOSTILE_ENTRIES):
            local = None
            if not is_dir:
                local = os.path.join(self.hostile, "entry-%d" % index)
                with open(local, "wb") as out:
                    out.write(("bytes of %r\n" % path).encode())
            entries.append([path, local])
        return entries


def files_server(peers):
    place = FilesPlace(peers)
    steps = [{"wait": "Promises", "contract": True}, {"fetch": place.fetched},
             {"send": "FileContractProposalNew"}, {"wait": "FileContractProposalAccept"},
             {"offer": [os.path.join(place.remote, REMOTE_FILE), os.path.join(place.remote, REMOTE_FOLDER)],
              "contract": 0, "sequence": 70},
             {"wait": "FileContractClose"}, {"wait-fifo": place.go_ahead},
             {"send": "FileContractProposalNew"}, {"wait": "FileContractProposalAccept"},
             {"offer-named": place.hostile_entries(), "contract": 1, "sequence": 71},
             {"wait": "FileContractClose"}]
    server = zp.ZVPServer(peers, clipboard_steps=steps, clipboard_caps=FILES_CAPS)
    server.place = place
    return server


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def tree_digests(root):
    """Every file beneath ROOT by its path there, with its digest."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = digest(path)
    return found


def copy_files(peers, display, paths):
    """The paths put on DISPLAY's clipboard as a file manager copies them: a text/uri-list of file URLs, offered by
    an xclip that owns the clipboard until another takes it."""
    listed = "".join("file://%s\r\n" % urllib.parse.quote(path) for path in paths)
    owner = peers.start(["xclip", "-selection", "clipboard", "-t", "text/uri-list", "-quiet"], stdin=subprocess.PIPE,
                        env=dict(os.environ, DISPLAY=display))
    owner.stdin.write(listed.encode())
    owner.stdin.close()
    zp.poll(lambda: uri_list(display) == listed.replace("\r\n", "\n").split("\n")[:-1] or None,
            "xclip owning the clipboard with the file list", 20)


def uri_list(display):
    """The clipboard's text/uri-list as its URLs, or None when it offers none."""
    try:
        done = subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "text/uri-list"], capture_output=True,
                              timeout=10, env=dict(os.environ, DISPLAY=display))
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        return None
    return [line.strip() for line in done.stdout.decode("utf-8", "replace").splitlines()
            if line.strip() and not line.startswith("#")]


def answer_alert(program, window, alert, since):
    """Alert ALERT of the clipboard, once the client shows it, answered with a click on its button: the button's
    face is found on the screen in the view's top right quarter, where the alerts stand."""
    program.wait_log("alert %d:" % alert, since, timeout=60)
    x, y, w, h = program.rectangle(window)
    left, top, width, height = x + w // 2, y, w - w // 2, h // 2
    # The pointer away from where a button might be: the face looked for is the normal one.
    program.desktop.run("xdotool", "mousemove", str(x + 10), str(y + h - 10))
    scratch = os.path.join(program.home, "..")

    face = bytes(BUTTON_FACE)

    def button():
        """The middle of the rows that hold a long run of the face's colour (a picture's stray pixels of it are no
        run), or None."""
        rgb = zp.screen_rgb(program.display, scratch, "%dx%d+%d+%d" % (width, height, left, top))
        runs = []
        for row in range(height):
            line = rgb[row * width * 3:(row + 1) * width * 3]
            start = None
            for column in range(width + 1):
                same = column < width and line[column * 3:column * 3 + 3] == face
                if same and start is None:
                    start = column
                elif not same and start is not None:
                    if column - start >= BUTTON_RUN:
                        runs.append((row, (start + column) // 2))
                    start = None
        if len(runs) < BUTTON_ROWS:
            return None
        return sorted(x for _, x in runs)[len(runs) // 2], sorted(y for y, _ in runs)[len(runs) // 2]

    try:
        centre = zp.poll(button, "the button of alert %d" % alert, 30, program.alive)
    except Failure:
        if program.artefacts:
            os.makedirs(program.artefacts, exist_ok=True)
            zp.save_png(zp.screen_rgb(program.display, scratch, "%dx%d+%d+%d" % (w, h, x, y)), w, h,
                        os.path.join(program.artefacts, "%s-alert-%d.png" % (program.name, alert)))
        raise
    program.desktop.run("xdotool", "mousemove", str(left + centre[0]), str(top + centre[1]), "click", "1")


def files_to_server(j, program, window, server):
    place = server.place
    paths = [os.path.join(place.local, name) for name in LOCAL_NAMES]
    since, served = program.mark(), server.mark()
    # The server copies its own files once it has pasted these: what follows is told from here on.
    place.since = (since, served)
    copy_files(program.desktop.peers, program.display, paths)
    answer_alert(program, window, 1, since)
    lines = server.wait_line(lambda line: line.startswith("fetch done") or line.startswith("clipboard-script failed"),
                             "the server's paste of the files", served, program.alive, timeout=120)
    if not lines[-1].startswith("fetch done"):
        raise Failure("the server's paste failed: %s" % lines[-1])
    got = tree_digests(place.fetched)
    wanted = {name: digest(os.path.join(place.local, name)) for name in LOCAL_NAMES}
    if got != wanted:
        raise Failure("the server pasted %s, not %s" % (got, wanted))
    return "%d files, %d bytes" % (len(got), sum(os.path.getsize(p) for p in paths))


def files_from_server(j, program, window, server):
    place = server.place
    since, served = place.since
    started = program.mark()
    answer_alert(program, window, 2, since)
    panel = program.find_window(FILES_PANEL, timeout=60)
    program.activate(panel)
    destination = os.path.join(program.home, "Received", DEFAULT_NAME)
    os.makedirs(os.path.dirname(destination))
    # The name field holds the proposed name, selected: the path typed replaces it.
    program.type(destination)
    program.key("Return")
    server.wait_line(lambda line: line.startswith("served 0"), "the server's files fetched", served, program.alive,
                     timeout=120)
    wanted = {REMOTE_FILE: digest(os.path.join(place.remote, REMOTE_FILE))}
    wanted.update({os.path.join(REMOTE_FOLDER, relative): hashlib.sha256(data).hexdigest()
                   for relative, data in REMOTE_TREE.items()})
    got = tree_digests(destination)
    if got != wanted:
        raise Failure("saved %s, not %s" % (got, wanted))
    listed = ["file://" + urllib.parse.quote(os.path.join(destination, name)) for name in (REMOTE_FILE, REMOTE_FOLDER)]
    zp.poll(lambda: sorted(uri_list(program.display) or []) == sorted(listed), "the clipboard listing %s" % listed,
            60, program.alive)
    # The session reads that change as any other, and its client, which the files came through, keeps it: they
    # are not offered back to the server.
    program.wait_log("sendClipboardPromises add UUID: EPIC FAIL", started, timeout=60)
    if program.found("alert 1:", started):
        raise Failure("the received files were offered back to the server")
    return "%d files saved in %s and on the clipboard" % (len(got), destination)


def hostile_names_from_server(j, program, window, server):
    """The server's file list whose names lead out of any folder, offered by the alert "Receive clipboard" and saved
    into a folder typed into the save panel: only its plain entries land there, and nothing beside it."""
    place = server.place
    since, served = program.mark(), server.mark()
    place.let_go(program.alive)
    answer_alert(program, window, 2, since)
    panel = program.find_window(FILES_PANEL, timeout=60)
    program.activate(panel)
    destination = os.path.join(program.home, "Received", "Hostile names")
    os.makedirs(os.path.dirname(destination), exist_ok=True)
    program.type(destination)
    program.key("Return")
    server.wait_line(lambda line: line.startswith("served 1"), "the server's hostile list fetched", served,
                     program.alive, timeout=120)
    local = dict(place.hostile_entries())
    wanted = {saved: digest(local["/" + saved.replace(os.sep, "/")]) for saved in HOSTILE_SAVED}
    got = tree_digests(destination)
    if got != wanted:
        raise Failure("saved %s, not %s" % (got, wanted))
    escaped = [os.path.join(top, name) for top, _, names in os.walk(os.path.dirname(program.home))
               for name in names if name.startswith("escape-") or name.startswith("LLLL")]
    if escaped:
        raise Failure("names of the list were written outside: %s" % escaped)
    refused = [line for line in program.lines[since:] if "refused contract path" in line]
    # The long name cannot be written: the download ends there and an alert tells it. Answered, as the session
    # window is what the next case closes, and the alert took the activation from it.
    program.wait_log("File download failed", since, timeout=60)
    alert = program.find_window(DOWNLOAD_ALERT, timeout=60)
    program.ready_for_input(alert, "Return on its OK")
    program.key("Return")
    zp.poll(lambda: alert not in program.windows(DOWNLOAD_ALERT), "the download alert answered", 60, program.alive)
    return "%d plain entries saved, %d refused, none written anywhere, the failure told" % (len(got), len(refused))


def journey_clipboard_files(j, group, program, folder, name, server):
    window = []

    def opened():
        since = program.mark()
        window.append(j.open_computer(program, folder, name, server))
        program.wait_picture(window[0], server, folder)
        program.wait_log("got new server caps.", since, timeout=60)

    if not group.case("connected to a server that takes files through the clipboard", opened):
        return
    if group.case("two files copied here reach the server's paste with their bytes and names", files_to_server, j,
                  program, window[0], server):
        if group.case("a file and a folder copied on the server are saved here and put on the clipboard",
                      files_from_server, j, program, window[0], server):
            group.case("a server's file list with names leading out saves only its plain entries, inside the folder",
                       hostile_names_from_server, j, program, window[0], server)
    group.case("the window closed, the program stays", j.close_session, program, window[0])


# ---- the server's screens, cursor, lock and view size

SCREEN_COMPUTERS = ("Display one", "Display two")
# The cursor's picture and its hot spot: an outlined square, the hot spot off its centre.
CURSOR_SIZE, CURSOR_HOT = 16, (5, 9)
# Where the pointer goes, from the view's top left corner.
POINTER_AT = (300, 200)
# The session window's Actions menu title in the shared bar: "Orbelia Vantoria", File, Edit, View, Actions.
ACTIONS_TITLE_X = 258
LOCK_MESSAGE = "Back at three"


def tiled_picture(width, height, seed):
    """RGB bytes of a picture of 8 x 8 tiles of one colour or two in a random mask: the test server sends it
    exactly."""
    rng = random.Random(seed)
    rows = [bytearray(width * 3) for _ in range(height)]
    for ty in range(0, height, 8):
        for tx in range(0, width, 8):
            c0 = bytes(rng.randrange(256) for _ in range(3))
            c1 = bytes(rng.randrange(256) for _ in range(3)) if rng.randrange(3) else c0
            for r in range(8):
                mask = rng.randrange(256)
                row = rows[ty + r]
                for c in range(8):
                    row[3 * (tx + c):3 * (tx + c) + 3] = c1 if mask >> c & 1 else c0
    return b"".join(bytes(row) for row in rows)


def picture_png(folder, name, width, height, seed):
    path = os.path.join(folder, name)
    zp.save_png(tiled_picture(width, height, seed), width, height, path)
    return path


def cursor_picture():
    """The cursor's RGB bytes: a dark square with a light border."""
    light, dark = bytes((250, 230, 20)), bytes((20, 30, 200))
    return b"".join(light if x in (0, CURSOR_SIZE - 1) or y in (0, CURSOR_SIZE - 1) else dark
                    for y in range(CURSOR_SIZE) for x in range(CURSOR_SIZE))


def screen_servers(peers, journey):
    folder = os.path.join(peers.folder, "screens")
    os.makedirs(folder, exist_ok=True)
    first = picture_png(folder, "first.png", zp.REMOTE_W, zp.REMOTE_H, 1)
    if journey == "screen":
        second = picture_png(folder, "second.png", zp.REMOTE_W, zp.REMOTE_H, 2)
        server = zp.ZVPServer(peers, screens=[first, second])
        server.references = [server.reference, zp.png_rgb(second)]
        return [("127.0.0.1", server)]
    if journey == "cursor":
        cursor = os.path.join(folder, "cursor.png")
        zp.save_png(cursor_picture(), CURSOR_SIZE, CURSOR_SIZE, cursor)
        return [("127.0.0.1", zp.ZVPServer(peers, screens=[first], cursor=(cursor,) + CURSOR_HOT))]
    option = {"lock": "lockable", "resize": "view_resizable"}[journey]
    return [("127.0.0.1", zp.ZVPServer(peers, screens=[first], **{option: True})),
            ("127.0.0.1", zp.ZVPServer(peers, screens=[first]))]


class OneDisplay:
    """The server as wait_picture sees it when the view shows only its display NUMBER."""

    def __init__(self, server, number):
        self.server, self.number = server, number
        self.kind, self.port = server.kind, server.port

    def screen(self, folder):
        return self.server.references[self.number - 1]

    def describe(self):
        return "%s, display %d" % (self.server.describe(), self.number)


def display_alone(j, program, folder, server, number):
    window = open_stored(program, SCREEN_COMPUTERS[number - 1])
    served = server.mark()
    program.wait_picture(window, OneDisplay(server, number), folder)
    shown = server.since(served)
    j.close_session(program, window)
    return "exact" + (" (%s)" % shown[-1] if shown else "")


def journey_screen(j, group, program, folder, named):
    server = named[0][1]
    for number in (1, 2):
        group.case("the server's PNG of display %d, that display shown alone, is drawn exactly" % number,
                   display_alone, j, program, folder, server, number)


def session_shown(j, program, folder, server):
    """The server's session window by its URL, showing its screen, active."""
    window = j.open_computer(program, folder, "127.0.0.1", server)
    try:
        program.wait_picture(window, server, folder)
        program.activate(window)
    except Failure:
        j.close_session(program, window)
        raise
    return window


def cursor_at_pointer(j, program, folder, server):
    window = session_shown(j, program, folder, server)
    x, y, w, h = program.rectangle(window)
    left, top = x + (w - zp.REMOTE_W) // 2, y + h - zp.REMOTE_H
    expected = cursor_picture()
    last, tries = [None], [0]

    def drawn():
        # Moved again every tenth try: the first move may come before the view takes the pointer. A local move
        # hides the drawn cursor until the server's report of the new place is drawn, a refresh or so later, so
        # the tries between moves look at the view once it has drawn that report.
        px, py = left + POINTER_AT[0], top + POINTER_AT[1]
        if tries[0] % 10 == 0:
            program.desktop.run("xdotool", "mousemove", str(px - 1), str(py))
            program.desktop.run("xdotool", "mousemove", str(px), str(py))
        tries[0] += 1
        # The view draws the remote cursor where the server says it is; the server follows the pointer.
        crop = "%dx%d+%d+%d" % (CURSOR_SIZE, CURSOR_SIZE, px - CURSOR_HOT[0], py - CURSOR_HOT[1])
        last[0] = zp.screen_rgb(program.display, folder, crop)
        return last[0] == expected

    try:
        zp.poll(drawn, "the cursor's picture with its hot spot at the pointer", 60, program.alive)
    except Failure:
        if program.artefacts and last[0] is not None:
            os.makedirs(program.artefacts, exist_ok=True)
            zp.save_png(last[0], CURSOR_SIZE, CURSOR_SIZE, os.path.join(program.artefacts, "cursor-local.png"))
        raise
    j.close_session(program, window)
    return "%dx%d, hot spot %d,%d" % ((CURSOR_SIZE, CURSOR_SIZE) + CURSOR_HOT)


def actions_menu(program, since):
    """The Actions menu's items as the program last told them since SINCE (it tells each change)."""
    pattern = re.compile(r"Actions menu: \[(.*)\]\.")
    program.wait_log(pattern, since, timeout=60)
    told = [found.group(1) for found in map(pattern.search, program.lines[since:]) if found]
    return told[-1].split(", ")


def choose_action(program, window, title, since):
    """The Actions menu's item TITLE chosen with the keyboard from the menu's end, as the keys pass over
    separators and disabled items (those after the lock items are always enabled)."""
    items = [item for item in actions_menu(program, since) if item != "-"]
    if title not in items:
        raise Failure("the Actions menu has no %r: %s" % (title, items))
    program.menu_at(window, ACTIONS_TITLE_X, up=len(items) - items.index(title))


def lock_and_unlock(j, program, folder, server):
    since = program.mark()
    window = session_shown(j, program, folder, server)
    try:
        zp.poll(lambda: "Lock screen" in actions_menu(program, since), "Lock screen in the Actions menu", 60,
                program.alive)
        served, since = server.mark(), program.mark()
        shown = set(program.windows(".*"))
        choose_action(program, window, "Lock screen", 0)
        # The message for the remote user is asked first: typed over the proposed one, accepted with Return.
        asker = zp.poll(lambda: program.new_windows(shown), "the lock message requester", 30, program.alive)
        program.activate(sorted(asker)[0])
        program.desktop.run("xdotool", "key", "ctrl+a")
        program.type(LOCK_MESSAGE)
        program.key("Return")
        server.wait_line(lambda line: line == "lock 1", "the lock request", served, program.alive)
        told = [line for line in server.since(served) if line.startswith("video LockScreen ")]
        if not told or json.loads(told[0].split(" ", 2)[2]).get("text") != LOCK_MESSAGE:
            raise Failure("the lock request came with %s, not the message %r" % (told, LOCK_MESSAGE))
        zp.poll(lambda: "Unlock screen" in actions_menu(program, since), "Unlock screen in the Actions menu", 60,
                program.alive)
        served = server.mark()
        choose_action(program, window, "Unlock screen", since)
        server.wait_line(lambda line: line == "lock 0", "the unlock request", served, program.alive)
    finally:
        j.close_session(program, window)


def no_lock_offered(j, program, folder, server):
    since = program.mark()
    window = session_shown(j, program, folder, server)
    try:
        # The menu as it stands once the picture is in: the server's state has reached the window by then.
        items = actions_menu(program, since)
    finally:
        j.close_session(program, window)
    if "Lock screen" in items or "Unlock screen" in items:
        raise Failure("the Actions menu offers locking: %s" % items)
    return ", ".join(items)


def journey_lock(j, group, program, folder, named):
    (_, lockable), (_, plain) = named
    group.case("a server that can lock: Actions > Lock screen asks it to lock, Unlock screen to unlock",
               lock_and_unlock, j, program, folder, lockable)
    group.case("a server that cannot lock: the Actions menu offers no locking", no_lock_offered, j, program,
               folder, plain)


# The window sizes of the resize journey, one after the other.
WINDOW_SIZES = ((900, 700), (1150, 820))


def resized_once(program, window, server, size):
    """The window made SIZE; the size the server was asked for, when it was."""
    served = server.mark()
    program.desktop.run("xdotool", "windowsize", window, *(str(v) for v in size))
    zp.poll(lambda: program.rectangle(window)[2:] == size, "the window at %dx%d" % size, 30, program.alive)
    try:
        asked = server.wait_line(lambda line: re.fullmatch(r"resize \d+ \d+", line), "the view's size asked",
                                 served, program.alive)[-1]
    except Failure as failure:
        raise Failure("%s; the server told %s" % (failure, server.since(served)[-12:]))
    width, height = (int(v) for v in asked.split()[1:])
    # The view is the window's width and its height but for the toolbar.
    if width != size[0] or not size[1] - 120 < height < size[1]:
        raise Failure("the server was asked for %dx%d in a %dx%d window" % ((width, height) + size))
    server.wait_line(lambda line: line == "screen 1 shown %dx%d" % (width, height),
                     "the display shown at %dx%d" % (width, height), served, program.alive)
    return "%dx%d" % (width, height)


def view_follows(j, program, folder, server):
    window = session_shown(j, program, folder, server)
    try:
        return ", then ".join(resized_once(program, window, server, size) for size in WINDOW_SIZES)
    finally:
        j.close_session(program, window)


def view_fixed(j, program, folder, server):
    window = session_shown(j, program, folder, server)
    try:
        served = server.mark()
        for size in WINDOW_SIZES:
            before = program.rectangle(window)[2:]
            program.desktop.run("xdotool", "windowsize", window, *(str(v) for v in size))
            # The window keeps the remote screen's proportions: it changes, if not to SIZE.
            zp.poll(lambda: program.rectangle(window)[2:] != before, "the window resized", 30, program.alive)
    finally:
        # By the time its session has ended the server has read all the program sent.
        j.close_session(program, window)
    asked = [line for line in server.since(served) if line.startswith("resize ")]
    if asked:
        raise Failure("the server was asked for a size: %s" % asked)


def journey_resize(j, group, program, folder, named):
    (_, follows), (_, fixed) = named
    group.case("a server whose view follows the window: each of two resizes asks it for the view's size, which it "
               "then shows", view_follows, j, program, folder, follows)
    group.case("a server whose view is fixed: resizes ask it for nothing", view_fixed, j, program, folder, fixed)


SCREEN_JOURNEYS = {"screen": journey_screen, "cursor": lambda j, group, program, folder, named: group.case(
    "the server's cursor picture is drawn with its hot spot at the pointer", cursor_at_pointer, j, program, folder,
    named[0][1]), "lock": journey_lock, "resize": journey_resize}


# ---- the multi-viewer

# Three computers chosen in the Computer List: two remote displays side by side, a screen small enough to be drawn
# one to one in its tile, and an RDP computer, which the multi-viewer cannot watch.
MV_PAIR, MV_SMALL, MV_RDP = "Pair", "Small", "Ferry"
MV_SMALL_SIZE = (192, 144)
MV_WINDOW = r".* - Observing \(2\)( - .*)?"
MV_NOTICE = "Not shown: %s." % MV_RDP
# The Computer List's Actions menu in its bar, after "Orbelia Vantoria", File, Edit and View.
LIST_ACTIONS_X = 258
# A block this wide and high of (nearly) black pixels: an opaque box where the grid blends (a title drawn as a
# box, a shadow ring or the name's panel drawn solid). No glyph of a 12-point name has one.
BLACK_BLOCK, BLACK_LEVEL = 4, 16


def mv_servers(peers):
    """The two-display server of the pair and the small screen's server."""
    folder = os.path.join(peers.folder, "multiviewer")
    os.makedirs(folder, exist_ok=True)
    small = zp.ZVPServer(peers, screens=[picture_png(folder, "small.png", *MV_SMALL_SIZE, seed=5)])
    return [("127.0.0.1", zp.ZVPServer(peers, displays=2)), ("127.0.0.1", small)]


def store_mv_computers(folder, named):
    (_, pair), (_, small) = named[1], named[2]
    zp.store_computer(folder, MV_PAIR, pair)
    zp.store_computer(folder, MV_SMALL, small)
    uid = str(uuid.uuid4()).upper()
    data = os.path.join(folder, "home", ".local", "share", "zevolan")
    for half, values in (("servers", {"serverUid": uid, "connectionType": "connectionTypeRDP", "address": "127.0.0.1",
                                      "rdp.port": zp.free_port(), "name": MV_RDP}), ("deviceSettings", {})):
        with open(os.path.join(data, half, uid + ".zvserver"), "wb") as out:
            plistlib.dump(values, out, fmt=plistlib.FMT_BINARY)


def mv_settings():
    """The grid's tiles at their smallest: three of them in one row of the window."""
    return {"multiViewerGridItemWidth": 0.0, "mac.serversSortType": 0}


def rgb_array(rgb, width):
    return np.frombuffer(rgb, dtype=np.uint8).reshape(-1, width, 3)


def find_picture(view, picture):
    """The (x, y) at which VIEW holds PICTURE exactly, or None."""
    ph, pw = picture.shape[:2]
    corner = np.all(view == picture[0, 0], axis=2)
    for y, x in np.argwhere(corner):
        if y + ph <= view.shape[0] and x + pw <= view.shape[1] and np.array_equal(view[y:y + ph, x:x + pw], picture):
            return int(x), int(y)
    return None


def black_blocks(view, region, picture_at, picture_size):
    """The top left corners of black blocks in REGION (x, y, w, h) of VIEW that do not lie within the picture."""
    x0, y0, w, h = region
    x0, y0 = max(x0, 0), max(y0, 0)
    part = view[y0:y0 + h, x0:x0 + w]
    dark = (part.max(axis=2) < BLACK_LEVEL).astype(np.int32)
    sums = np.pad(dark, ((1, 0), (1, 0))).cumsum(0).cumsum(1)
    b = BLACK_BLOCK
    blocks = sums[b:, b:] - sums[:-b, b:] - sums[b:, :-b] + sums[:-b, :-b]
    px, py = picture_at
    pw, ph = picture_size
    found = []
    for y, x in np.argwhere(blocks == b * b):
        ax, ay = x0 + int(x), y0 + int(y)
        if not (px <= ax and ax + b <= px + pw and py <= ay and ay + b <= py + ph):
            found.append((ax, ay))
    return found


def save_view(program, view, name):
    if program.artefacts:
        os.makedirs(program.artefacts, exist_ok=True)
        zp.save_png(view.tobytes(), view.shape[1], view.shape[0], os.path.join(program.artefacts, name))


def window_view(program, window):
    x, y, w, h = program.rectangle(window)
    return rgb_array(zp.screen_rgb(program.display, program.home, "%dx%d+%d+%d" % (w, h, x, y)), w)


class MultiViewer:
    """The multi-viewer opened over the three computers, as the journey's cases share it."""

    def __init__(self):
        self.window = None
        self.small = None
        self.since = 0


def mv_opened(program, folder, named, mv):
    """Pair, Small and Ferry chosen in the Computer List with Control held, Actions > Multi view: a window of two
    items."""
    import journeys_list
    lw = journeys_list.ListWindow(program, folder)
    lw.select(MV_PAIR)
    window = lw.window()
    x, y = lw.rows_origin()
    names = journeys_list.names(folder)
    for name in (MV_SMALL, MV_RDP):
        row_y = y + journeys_list.ROW_HEIGHT * names.index(name) + journeys_list.ROW_HEIGHT // 2
        program.desktop.run("xdotool", "keydown", "ctrl", "mousemove", "--window", window, str(x + 60), str(row_y),
                            "click", "1", "keyup", "ctrl")
    lw.pane_shows("Selected: 3")
    mv.since = program.mark()
    program.menu_at(window, LIST_ACTIONS_X, down=1)
    mv.window = program.find_window(MV_WINDOW)


def mv_left_out_told(program, mv):
    """The RDP computer is named in a notice over the window, which Return dismisses."""
    program.wait_log("notice: %s You can only observe via OMRA or VNC connections." % MV_NOTICE, mv.since,
                     timeout=60)
    notice = program.find_window(re.escape(MV_NOTICE), timeout=60)
    program.activate(notice)
    program.key("Return")
    zp.poll(lambda: not program.windows(re.escape(MV_NOTICE)), "the notice dismissed", 30, program.alive)
    return MV_NOTICE


def each_display_scaled(program, named, mv):
    """The pair's item draws both of its server's displays in one tile: each is asked for at the tile's scale."""
    server = named[1][1]

    def scaled():
        sizes = {}
        for line in server.since(0):
            if line.startswith("video StartVideo "):
                values = json.loads(line.split(" ", 2)[2])
                sizes[values["display"]] = tuple(values["physical"])
        return sizes if all(sizes.get(d, (zp.REMOTE_W,))[0] < zp.REMOTE_W for d in (1, 2)) else None

    try:
        sizes = zp.poll(scaled, "both displays asked for at the tile's scale", 60, program.alive)
    except Failure:
        raise Failure("the last sizes asked: %s" % [line for line in server.since(0) if "StartVideo" in line][-2:])
    # Each display's size is rounded on its own.
    if any(abs(a - b) > 1 for a, b in zip(sizes[1], sizes[2])):
        raise Failure("the displays were asked for at %s and %s" % (sizes[1], sizes[2]))
    return "each display at %dx%d" % sizes[1]


def small_tile(program, named, mv):
    """The small screen drawn one to one in its tile; around it a soft shadow, below it the name: no opaque box,
    and the name's text where the band is."""
    picture = rgb_array(named[2][1].reference, MV_SMALL_SIZE[0])
    last = [None]

    def found():
        last[0] = window_view(program, mv.window)
        return find_picture(last[0], picture)

    try:
        at = zp.poll(found, "the small screen drawn one to one", 60, program.alive)
    except Failure:
        save_view(program, last[0], "multiviewer-grid.png")
        raise
    view = last[0]
    mv.small = at
    px, py = at
    pw, ph = MV_SMALL_SIZE
    # The tile's column from the shadow above the picture down to the window's foot, its band with the name below
    # the screen area, which may be taller than the picture.
    region = (px - 20, py - 20, pw + 40, view.shape[0] - (py - 20))
    blocks = black_blocks(view, region, at, MV_SMALL_SIZE)
    # The name: dark text below the picture's shadow, a word's width.
    band = view[py + ph + 18:, px - 20:px + pw + 20]
    columns = np.where((band.max(axis=2) < 100).any(axis=0))[0]
    if blocks or len(columns) == 0 or not 15 <= columns[-1] - columns[0] <= 80:
        save_view(program, view, "multiviewer-grid.png")
        if blocks:
            raise Failure("opaque black blocks around the tile, the first at %s" % (blocks[0],))
        raise Failure("no name below the tile: dark columns %s" % columns[:20])
    return "at %d,%d, its name %d pixels wide" % (px, py, columns[-1] - columns[0] + 1)


def small_zoomed(program, named, mv):
    """A double click on the small screen zooms its tile over the page: the screen one to one, and, as the pointer
    moves, the name's panel over the page, translucent; Escape zooms out."""
    if mv.small is None:
        raise Failure("the small tile was not found")
    picture = rgb_array(named[2][1].reference, MV_SMALL_SIZE[0])
    x, y, w, h = program.rectangle(mv.window)
    px, py = mv.small
    program.activate(mv.window)
    program.desktop.run("xdotool", "mousemove", str(x + px + 40), str(y + py + 40), "click", "--repeat", "2",
                        "--delay", "100", "1")
    last = [None, None]

    def zoomed():
        # Each move shows the panel again for a second.
        program.desktop.run("xdotool", "mousemove", str(x + w // 2 - 30), str(y + h // 2 - 20), "mousemove",
                            str(x + w // 2 - 31), str(y + h // 2 - 21))
        view = window_view(program, mv.window)
        at = find_picture(view, picture)
        last[0], last[1] = view, at
        if at is None or at == mv.small:
            return None
        # The panel: the page's lower part no longer of the background's colour alone.
        below = view[at[1] + MV_SMALL_SIZE[1] + 20:, :]
        return at if len(np.unique(below.reshape(-1, 3), axis=0)) > 8 else None

    try:
        at = zp.poll(zoomed, "the zoomed tile with its panel", 60, program.alive)
    except Failure:
        if last[0] is not None:
            save_view(program, last[0], "multiviewer-zoom.png")
        raise
    view = last[0]
    # Everything from the picture's height above it down to the window's foot: the page, the toolbar left out.
    region = (0, at[1] - 150, w, h - (at[1] - 150))
    blocks = black_blocks(view, region, at, MV_SMALL_SIZE)
    if blocks:
        save_view(program, view, "multiviewer-zoom.png")
        raise Failure("opaque black blocks on the zoomed page, the first at %s of %d" % (blocks[0], len(blocks)))
    program.key("Escape")
    zp.poll(lambda: find_picture(window_view(program, mv.window), picture) == mv.small, "the grid back", 60,
            program.alive)
    return "zoomed at %d,%d" % at


def mv_closed(program, mv):
    program.close_window(mv.window)
    zp.poll(lambda: not program.windows(MV_WINDOW), "the multi-viewer closed", 60, program.alive)


def journey_multiviewer(group, program, folder, named):
    mv = MultiViewer()
    if not group.case("Computer List > three computers, one RDP > Multi view: a window of two items", mv_opened,
                      program, folder, named, mv):
        return
    group.case("multi-viewer: the RDP computer left out is named in a notice", mv_left_out_told, program, mv)
    group.case("multi-viewer: both displays of one computer are asked for at the tile's scale", each_display_scaled,
               program, named, mv)
    group.case("multi-viewer: a tile's screen one to one, its shadow soft and its name below", small_tile, program,
               named, mv)
    group.case("multi-viewer: a double click zooms the tile, the name's panel translucent over it", small_zoomed,
               program, named, mv)
    group.case("multi-viewer: the window closed, the program stays", mv_closed, program, mv)


# ---- the player's sound

SOUND_RECORDING = "with sound"
# The player panel: 600 points wide at most, centred, 16 points above the view's foot; its lower row holds the
# buttons, 10 points in: restart (16 wide), 20, play (16), 20, mute (16).
PANEL_WIDTH, PANEL_FOOT, ROW_HALF = 600, 16, 12
RESTART_X, MUTE_X = 10 + 8, 10 + 16 + 20 + 16 + 20 + 8
VOLUME_STEPS = 5
# The volume slider after mute (56 points, its 16-point knob at the left end at volume 0) and the position line,
# the upper row, 35 points above the panel's foot.
VOLUME_LEFT = 10 + 16 + 20 + 16 + 20 + 16 + 10
VOLUME_KNOB_X, VOLUME_FULL_X, POSITION_UP = VOLUME_LEFT + 8, VOLUME_LEFT + 70, 35


class Player:
    """The player window of the recording of the server's tone, and what the monitor heard of each playback."""

    def __init__(self):
        self.recorded = None
        self.window = None
        self.levels = []


def record_tone(j, program, folder, server, player):
    """The tone server's session recorded from the Other menu while the tone is sent on its new SOUND channel."""
    window = j.open_computer(program, folder, "127.0.0.1", server)
    try:
        program.wait_picture(window, server, folder)
        path = os.path.join(program.home, SOUND_RECORDING)
        since, served = program.mark(), server.mark()
        other_menu(program, window, START_DOWN)
        panel = program.find_window(SAVE_PANEL, timeout=60)
        program.activate(panel)
        program.type(path)
        program.key("Return")
        program.wait_log("recording: cookedPath: %s.crec." % path, since, timeout=60)
        # The session reconnects for the recording: its new SOUND channel is sent the whole tone again.
        lines = server.wait_line(lambda line: line.startswith("video StartVideo"), "the video started again", served,
                                 program.alive)
        server.wait_line(lambda line: line.startswith("sound done "), "the tone sent while recording",
                         served + len(lines), program.alive)
        program.wait_picture(window, server, folder)
        since = program.mark()
        other_menu(program, window, STOP_DOWN)
        program.wait_log("finishing recording", since, timeout=60)
    finally:
        j.close_session(program, window)
    player.recorded = path + ".crec"
    zp.poll(lambda: os.path.exists(player.recorded) and os.path.getsize(player.recorded) > 0, "the recording", 30,
            program.alive)
    return "%d bytes" % os.path.getsize(player.recorded)


def heard(j, program, pulse, start):
    """What the null sink's monitor holds while START (a step that starts a playback) runs and the playback ends:
    (loud frames, frequency, level) of its first channel, frequency and level None when it is silent."""
    path = os.path.join(program.home, "monitor-%d.raw" % time.monotonic_ns())
    with open(path, "wb") as out:
        parec = subprocess.Popen(["parec", "-d", "zvnull.monitor", "--raw", "--format=s16le", "--rate=48000",
                                  "--channels=2", "--latency-msec=20"], env=pulse.env, stdout=out)
        try:
            since = program.mark()
            start()
            program.wait_log("end of recording.", since, timeout=120)
            # The last samples are still in the sink's buffer: wait until its monitor has passed them.
            zp.poll(lambda: os.path.getsize(path) > 0, "the monitor recording", 30, program.alive)
            settled = os.path.getsize(path) + 48000 * 4 // 2
            zp.poll(lambda: os.path.getsize(path) >= settled, "half a second more of the monitor", 30, program.alive)
        finally:
            parec.terminate()
            parec.wait(timeout=10)
    samples = np.fromfile(path, dtype="<i2")
    samples = samples[:len(samples) // 2 * 2].reshape(-1, 2)
    loud = int((np.abs(samples[:, 0]) > 328).sum())
    if loud < 48000 // 4:
        return loud, None, None
    # Above a quarter second of loud frames, as the measurement itself asks.
    frequency, level = j.audio_interop.tone_of(samples, 48000)
    return loud, frequency, level


def tone_told(result):
    loud, frequency, level = result
    return "silence (%d loud frames)" % loud if frequency is None else "%.1f Hz at %.1f dBFS" % (frequency, level)


def panel_click(program, window, x_in_panel):
    """A click on the player panel's lower row at X_IN_PANEL points from its left edge, the pointer moved onto the
    panel first, which shows it."""
    x, y, w, h = program.rectangle(window)
    left = x + (w - min(w - 32, PANEL_WIDTH)) // 2
    row_y = y + h - PANEL_FOOT - ROW_HALF
    program.activate(window)
    program.desktop.run("xdotool", "mousemove", str(left + x_in_panel + 40), str(row_y))
    program.desktop.run("xdotool", "mousemove", str(left + x_in_panel), str(row_y), "click", "1")


def panel_drag(program, window, x_from, x_to, up=ROW_HALF):
    """A press at X_FROM points from the player panel's left edge, UP points above its foot, a drag to X_TO and the
    release there, the pointer moved onto the panel first."""
    x, y, w, h = program.rectangle(window)
    left = x + (w - min(w - 32, PANEL_WIDTH)) // 2
    at_y = str(y + h - PANEL_FOOT - up)
    program.activate(window)
    program.desktop.run("xdotool", "mousemove", str(left + x_from + 40), at_y)
    program.desktop.run("xdotool", "mousemove", str(left + x_from), at_y, "mousedown", "1")
    step = (x_to - x_from) // 4
    for moved in range(1, 5):
        program.desktop.run("xdotool", "mousemove", str(left + x_from + step * moved), at_y)
    program.desktop.run("xdotool", "mousemove", str(left + x_to), at_y, "mouseup", "1")


def pressed_in_view(program, since):
    return [line.strip() for line in program.lines[since:] if "CALLBACK: 1 button pressed" in line]


PANEL_TOLD = re.compile(r"player panel: (PPPlay|PPPause)( disabled)?, (\d\d:\d\d) of (\d\d:\d\d)\.")


def panel_told(program, since):
    """What the player panel told it showed since SINCE: (play image, disabled, position, duration) each time."""
    return [(found.group(1), bool(found.group(2)), found.group(3), found.group(4))
            for found in map(PANEL_TOLD.search, program.lines[since:]) if found]


def played_full(j, program, pulse, player):
    """The recording opened as a file plays the tone at full loudness; its panel shows pause while it plays, the
    position going on to the duration, and play, disabled, at the end."""
    since = program.mark()

    def open_player():
        program.hand_over(player.recorded)
        player.window = program.find_window(r"%s\.crec \(OMRA\)( - .*)?" % re.escape(SOUND_RECORDING), timeout=120)

    result = heard(j, program, pulse, open_player)
    if result[1] is None or abs(result[1] - j.TONE_HZ) > 2:
        raise Failure("the monitor heard %s" % tone_told(result))
    player.levels.append(result[2])
    # The panel is refreshed five times a second: the end shows within a second of it.
    zp.poll(lambda: panel_told(program, since) and panel_told(program, since)[-1][:2] == ("PPPlay", True),
            "the panel at the end", 30, program.alive)
    told = panel_told(program, since)
    durations = {duration for _, _, _, duration in told}
    positions = [position for _, _, position, _ in told]
    if not any(image == "PPPause" and not disabled for image, disabled, _, _ in told) or len(durations) != 1 \
            or positions != sorted(positions) or positions[-1] != told[-1][3]:
        raise Failure("the panel showed %s" % told)
    return "%s; the panel %s" % (tone_told(result), " -> ".join("%s %s" % (i, p) for i, _, p, _ in told))


def played_quieter(j, program, pulse, player):
    """Down five times over the player: the volume goes down by a tenth each time, and the playback restarted by
    the panel's button is 6 dB quieter."""
    if not player.levels or player.window is None:
        raise Failure("no full playback to compare with")
    since = program.mark()
    j.focus_view(program, player.window)
    program.desktop.run("xdotool", "key", "--delay", "100", *(["Down"] * VOLUME_STEPS))
    zp.poll(lambda: sum("action: volumeDown." in line for line in program.lines[since:]) >= VOLUME_STEPS,
            "%d volume steps down" % VOLUME_STEPS, 30, program.alive)
    result = heard(j, program, pulse, lambda: panel_click(program, player.window, RESTART_X))
    if result[1] is None:
        raise Failure("the monitor heard %s" % tone_told(result))
    drop = player.levels[0] - result[2]
    if not 4.5 <= drop <= 7.5:
        raise Failure("%s, %.1f dB below the full playback, not 6" % (tone_told(result), drop))
    return "%s, %.1f dB below" % (tone_told(result), drop)


def played_muted(j, program, pulse, player):
    """The panel's mute button: the next playback is silent."""
    if player.window is None:
        raise Failure("no player window")
    since = program.mark()
    panel_click(program, player.window, MUTE_X)
    program.wait_log("action: volumeSet.", since, timeout=30)
    result = heard(j, program, pulse, lambda: panel_click(program, player.window, RESTART_X))
    if result[1] is not None:
        raise Failure("muted, the monitor heard %s" % tone_told(result))
    return tone_told(result)


def volume_dragged(j, program, pulse, player):
    """The volume knob, at the left end after mute, dragged to the right end by the mouse: the restarted playback
    is as loud as the first one, and the view was given no press."""
    if not player.levels or player.window is None:
        raise Failure("no full playback to compare with")
    since = program.mark()
    panel_drag(program, player.window, VOLUME_KNOB_X, VOLUME_FULL_X)
    program.wait_log("action: volumeSet.", since, timeout=30)
    if pressed_in_view(program, since):
        raise Failure("the press went to the view: %s" % pressed_in_view(program, since))
    result = heard(j, program, pulse, lambda: panel_click(program, player.window, RESTART_X))
    if result[1] is None or abs(result[2] - player.levels[0]) > 1.5:
        raise Failure("after the drag the monitor heard %s, the full playback %.1f dBFS" % (tone_told(result),
                                                                                            player.levels[0]))
    return tone_told(result)


def position_pressed(program, player):
    """A press and drag along the position line is the panel's: the view is given no press."""
    if player.window is None:
        raise Failure("no player window")
    since = program.mark()
    panel_drag(program, player.window, 300, 400, up=POSITION_UP)
    # The view logs a press at once; a click on the panel's restart after it shows the press was taken and done.
    panel_click(program, player.window, RESTART_X)
    program.wait_log("action: restart.", since, timeout=30)
    if pressed_in_view(program, since):
        raise Failure("the press went to the view: %s" % pressed_in_view(program, since))


def player_closed(program, player):
    if player.window is None:
        raise Failure("no player window")
    program.close_window(player.window)
    zp.poll(lambda: not program.windows(r"%s\.crec.*" % re.escape(SOUND_RECORDING)), "the player closed", 30,
            program.alive)


# ---- a recording onto a full disk

# The second program's Documents folder: a file system of 96 KiB, room for the server's picture and part of its
# tone.
SMALL_DISK = 96 * 1024
NO_SPACE = "No space left on device"


def full_disk(j, program, folder, server):
    """A second program whose Documents folder is a small file system of its own (a tmpfs in a private mount
    namespace): the tone server's session, recorded there under the offered name, fills it while the tone comes.
    The recording stops by itself with an alert, having logged the file and the system's reason, and the window
    offers to start a recording again; the file left is a whole recording, which plays the server's picture
    recorded before the disk filled."""
    small_folder = os.path.join(folder, "small-disk")
    documents = os.path.join(small_folder, "home", "Documents")
    os.makedirs(documents, exist_ok=True)
    launcher = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount -t tmpfs -o size=%d tmpfs "$0" && exec "$@"' % SMALL_DISK, documents]
    small = zp.Program(program.binary, program.desktop, small_folder, launcher=launcher,
                       artefacts=program.artefacts, name="zevolan-small-disk")
    try:
        small.find_window("Computer List")
        window = j.open_computer(small, folder, "127.0.0.1", server)
        small.wait_picture(window, server, folder)
        since = small.mark()
        other_menu(small, window, START_DOWN)
        small.activate(small.find_window(SAVE_PANEL, timeout=60))
        small.key("Return")
        small.wait_log("recording: cookedPath: ", since, timeout=60)
        found = [OFFERED.search(line) for line in small.lines[since:] if "recording: cookedPath: " in line]
        if not found[0] or os.path.dirname(found[0].group(1)) != documents:
            raise Failure("the offered name saved as %r, not in %s" % (found, documents))
        recorded = found[0].group(1)
        failed = "recording: failed: [%s], %s." % (recorded, NO_SPACE)
        small.wait_log(failed, since, timeout=60)
        alert = small.find_window(SAVE_PANEL, timeout=60)
        small.activate(alert)
        small.key("Return")
        zp.poll(lambda: not small.windows(SAVE_PANEL), "the alert closed", 30, small.alive)
        # The window knows the recording ended (its REC counter gone): the Other menu offers to start one again.
        since = small.mark()
        other_menu(small, window, START_DOWN)
        small.wait_log("action: recordingStart.", since, timeout=30)
        small.activate(small.find_window(SAVE_PANEL, timeout=60))
        small.key("Escape")
        small.wait_log("recording: canceled.", since, timeout=30)
        # The file as the program sees it, in its own mount namespace.
        with open("/proc/%d/root%s" % (small.process.pid, recorded), "rb") as stored:
            data = stored.read()
        _, records, trailer = recording_parts(data)
        if not any(kind == 0x80 for kind, _, _, _ in records):
            raise Failure("the recording kept no data: %s" % records)
        # Opened by a second start inside the same namespace, where the file is.
        opened = subprocess.run(["nsenter", "-t", str(small.process.pid), "-m", small.binary, recorded],
                                env=small.env, capture_output=True, text=True, timeout=120)
        if opened.returncode != 0:
            raise Failure("the second start ended with %d: %s" % (opened.returncode, opened.stderr[-1500:]))
        title = r"%s \(OMRA\)( - .*)?" % re.escape(os.path.basename(recorded))
        player = small.find_window(title, timeout=120)
        small.wait_picture(player, server, folder)
        small.close_window(player)
        zp.poll(lambda: not small.windows(title), "the player window closed", 30, small.alive)
        j.close_session(small, window)
        problem = small.quit()
        if problem is not None:
            raise Failure(problem[:4000])
    finally:
        small.kill()
    return "%d of %d bytes kept, %d records, %d ms" % (len(data), SMALL_DISK, len(records), trailer["duration"])


def journey_player_sound(j, group, program, folder, server, pulse):
    player = Player()
    if not group.case("a recording of the server's tone made from the Other menu", record_tone, j, program, folder,
                      server, player):
        return
    if not group.case("the player plays the recorded tone into the sound server", played_full, j, program, pulse,
                      player):
        return
    group.case("five Down keys: the restarted playback is 6 dB quieter", played_quieter, j, program, pulse, player)
    group.case("the panel's mute button: the restarted playback is silent", played_muted, j, program, pulse, player)
    group.case("the volume knob dragged by the mouse: the restarted playback is loud again", volume_dragged, j,
               program, pulse, player)
    group.case("a press and drag along the position line stays in the panel", position_pressed, program, player)
    group.case("the player window closed, the program stays", player_closed, program, player)
    group.case("a recording onto a full disk stops with an alert; what it kept plays", full_disk, j, program, folder,
               server)
