"""The own protocol's session window beyond the picture, input, clipboard text, printing, sound and the file manager
(journeys.py), against the project's test server:
- keysyms: a stored computer set to send keys rather than text (its "Keyboard mode" setting at keycodes) types every
  character as the keys of the remote keyboard, never as text; Raw keys chosen in the toolbar's Other menu sends
  each key as the keysym of its place;
- recording: Start recording... in the session window's Other menu, a path typed into its save panel, Stop
  recording in the same menu; the recording, opened as a file, plays back in the player window to the server's
  picture exactly;
- display: a stored computer set to show the second of two remote displays alone shows that display's picture
  exactly (the display stands beside the first on the remote, at the start of the view here);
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
import os
import random
import re
import subprocess
import urllib.parse

import zevolan_program as zp
from zevolan_program import Failure

JOURNEYS = ("keysyms", "recording", "display", "clipboard-files", "screen", "cursor", "lock", "resize")
KEYSYM_COMPUTER = "Keyed"
# As the settings sheet's "Keyboard mode" stores its "Keycodes" choice.
KEYSYM_MODE = {"zvp.keyboardMode": "zvp.keyboardModeKeysyms"}


SECOND_COMPUTER = "Second"
# As the toolbar's Displays selector stores the second display: its id (the test server numbers them from 1).
SECOND_DISPLAY = {"zvp.activeDisplayID": 2}


def servers(peers, journey):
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
    if j.JOURNEY == "clipboard-files":
        journey_clipboard_files(j, group, program, folder, name, server)
        return
    if j.JOURNEY in SCREEN_JOURNEYS:
        SCREEN_JOURNEYS[j.JOURNEY](j, group, program, folder, named)
        return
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
    return "%d plain entries saved, %d refused, none written anywhere" % (len(got), len(refused))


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
    last = [None]

    def drawn():
        # Moved again on every try: the first move may come before the view takes the pointer.
        px, py = left + POINTER_AT[0], top + POINTER_AT[1]
        program.desktop.run("xdotool", "mousemove", str(px - 1), str(py))
        program.desktop.run("xdotool", "mousemove", str(px), str(py))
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
        asker = zp.poll(lambda: set(program.windows(".*")) - shown, "the lock message requester", 30, program.alive)
        program.activate(sorted(asker)[0])
        program.desktop.run("xdotool", "key", "ctrl+a")
        program.type(LOCK_MESSAGE)
        program.key("Return")
        server.wait_line(lambda line: line == "lock request 1", "the lock request", served, program.alive)
        told = [line for line in server.since(served) if line.startswith("video LockScreen ")]
        if not told or json.loads(told[0].split(" ", 2)[2]).get("text") != LOCK_MESSAGE:
            raise Failure("the lock request came with %s, not the message %r" % (told, LOCK_MESSAGE))
        zp.poll(lambda: "Unlock screen" in actions_menu(program, since), "Unlock screen in the Actions menu", 60,
                program.alive)
        served = server.mark()
        choose_action(program, window, "Unlock screen", since)
        server.wait_line(lambda line: line == "lock request 0", "the unlock request", served, program.alive)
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
        asked = server.wait_line(lambda line: line.startswith("view size asked "), "the view's size asked",
                                 served, program.alive)[-1]
    except Failure as failure:
        raise Failure("%s; the server told %s" % (failure, server.since(served)[-12:]))
    width, height = (int(v) for v in asked.split()[-1].split("x"))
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
    asked = [line for line in server.since(served) if line.startswith("view size")]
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
