"""The computer list's commands as a user gives them (group list-xvnc): stored computers of each protocol (VNC to a
TigerVNC Xvnc behind a password, RDP and the own protocol), chosen by a click in the table, and the commands of the
Actions and Edit menus, the Delete key, renaming in place, the search field, the Window and application menus and
the status item's menu in trayer (the XEmbed tray host). What the window shows is read from the program's log (the
actions pane and the Actions menu tell what they show), what is stored from the files of the storage folder.

- Actions: each protocol's computer offers its own connect actions; Control (VNC) from the menu opens the VNC
  session; Duplicate makes a copy and Remove asks, then removes it; neither touches the connection history;
- Delete key and Edit > Delete: the confirmation, Cancel keeps the computer, Remove takes it from list and storage;
- rename: Edit > Rename computer or a click on the selected name, typing and Return stores the new name; Escape
  keeps the old one; a click beside the name starts no rename (Delete then asks to remove);
- the actions pane follows the selection, a removal and the search;
- the application menu's "Hide others" is greyed (other programs' windows are beyond an X11 client);
- Help: "Like Orbelia on Facebook" and "Follow Orbelia" open nothing where their addresses are not set, and
  "Orbelia Vantoria Help" hands the address "helpURL" names to the desktop's opener (a stand-in xdg-open);
- Window > Minimize and application > Hide put the list away, the status item's "Show computer list" brings it
  back; its Connect submenu opens a recent computer, Clear history empties the history, Quit ends the program."""
import os
import plistlib
import re
import shutil
import subprocess
import sys
import time
import uuid

import zevolan_program as zp
from zevolan_program import Failure

PASSWORD = "s3cret-42"
# Where the menu titles of the window's bar are: "Orbelia Vantoria", File, Edit, View, Actions, Window.
APP_MENU_X = 40
FILE_MENU_X = 130
EDIT_MENU_X = 167
ACTIONS_MENU_X = 258
WINDOW_MENU_X = 318
ROW_HEIGHT = 25
# The sidebar's row under "All computers": the first group added.
SIDEBAR_LAB_Y = 207
# The table's first column is the name's.
NAME_X = 20
# The items by their place among the enabled ones (separators and hidden items are passed over).
EDIT_DELETE, EDIT_RENAME_COMPUTER = 6, 10
ACTIONS_DUPLICATE, ACTIONS_REMOVE = 4, 5
APP_ABOUT, APP_HIDE = 1, 6
# "Hide others" would be the seventh: greyed, it is passed over, and the seventh is "Show all".
APP_SEVENTH = 7
APP_MENU_SHOWN = re.compile(r"menu Orbelia Vantoria shown: \[(.*)\]\.")
# The Help menu, right of Account: its search field, then "Orbelia Vantoria Help", "Like Orbelia on Facebook" and
# "Follow Orbelia"; the last two first, each by its Down presses and the tag its choice logs. Only the help page's
# address is set.
HELP_MENU_X = 440
HELP_ITEMS = ((3, 2, "facebookURL"), (4, 3, "twitterURL"), (2, 1, None))
HELP_PAGE = "http://127.0.0.1:9/help"
EDIT_EDIT_COMPUTER, EDIT_SELECT_ALL = 9, 7
FILE_RECENT = 6
WINDOW_ZOOM = 2
FILE_NEW_GROUP = 3
WINDOW_MINIMIZE = 1
TRAY_PREFERENCES, TRAY_SHOW_LIST, TRAY_QUIT = 2, 3, 4
# The context menu: New connection, then the selection's menu items (Edit..., Duplicate, Remove), Select all.
CONTEXT_DUPLICATE, CONTEXT_REMOVE = 3, 4

MENUS = {
    "Alpha": "Control (VNC), Observe (VNC), Edit..., -, Duplicate, Remove",
    "Bravo": "Control (RDP), Edit..., -, Duplicate, Remove",
    "Charlie": "Control (OMRA), Observe (OMRA), File transfer, Edit..., -, Duplicate, Remove",
}


def data_folder(folder):
    return os.path.join(folder, "home", ".local", "share", "zevolan")


def stored(folder):
    """The stored computers as {uid: their shared values}."""
    servers = os.path.join(data_folder(folder), "servers")
    found = {}
    for name in os.listdir(servers) if os.path.isdir(servers) else []:
        if name.endswith(".zvserver"):
            try:
                with open(os.path.join(servers, name), "rb") as data:
                    found[name[:-len(".zvserver")]] = plistlib.load(data)
            except (OSError, plistlib.InvalidFileException, ValueError):
                continue
    return found


def names(folder):
    return sorted(values.get("name", "") for values in stored(folder).values())


def history(folder):
    path = os.path.join(data_folder(folder), "history.plist")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as data:
        try:
            value = plistlib.load(data)
        except (plistlib.InvalidFileException, ValueError):
            return []
    return value if isinstance(value, list) else list(value.get("history", [])) if isinstance(value, dict) else []


def store(folder, name, connection_type, port, **extra):
    uid = str(uuid.uuid4()).upper()
    values = {"serverUid": uid, "connectionType": connection_type, "address": "127.0.0.1", "name": name, **extra}
    if connection_type == "connectionTypeRDP":
        values["rdp.port"] = port
    else:
        values["port"] = port
    for half, content in (("servers", values), ("deviceSettings", {})):
        os.makedirs(os.path.join(data_folder(folder), half), mode=0o700, exist_ok=True)
        with open(os.path.join(data_folder(folder), half, uid + ".zvserver"), "wb") as out:
            plistlib.dump(content, out, fmt=plistlib.FMT_BINARY)
    return uid


def prepare(peers, desktop, folder, named):
    """The stored computers and trayer; the settings the program starts with."""
    if shutil.which("trayer") is None:
        print("SKIPPED: not installed: trayer")
        sys.exit(77)
    _, server = named[0]
    store(folder, "Alpha", "connectionTypeVNC", server.port)
    # Nothing listens on these two: their actions are what is looked at.
    store(folder, "Bravo", "connectionTypeRDP", zp.free_port())
    store(folder, "Charlie", "connectionTypeZVP", zp.free_port())
    store(folder, "Delta", "connectionTypeVNC", server.port)
    store(folder, "Echo", "connectionTypeVNC", server.port)
    # No status-notifier watcher on a session bus: the status item goes the XEmbed way into trayer.
    # (An address that leads nowhere, not none: without one D-Bus would launch a bus through the display.)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/no-session-bus"
    peers.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"],
                env=dict(os.environ, DISPLAY=desktop.display))
    zp.poll(lambda: desktop.run("xdotool", "search", "--classname", "^panel$").stdout.strip(), "trayer's panel")
    # The desktop's opener of web pages: a stand-in that writes down what it was given.
    opener = os.path.join(folder, "opener")
    os.makedirs(opener, exist_ok=True)
    with open(os.path.join(opener, "xdg-open"), "w") as out:
        out.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % opened_pages(folder))
    os.chmod(os.path.join(opener, "xdg-open"), 0o755)
    os.environ["PATH"] = opener + os.pathsep + os.environ["PATH"]
    return {"mac.serversSortType": 0, "isShowingIconInMenubar": True, "helpURL": HELP_PAGE}


def opened_pages(folder):
    return os.path.join(folder, "opened-pages.txt")


def pages_opened(folder):
    try:
        with open(opened_pages(folder)) as text:
            return text.read().split()
    except FileNotFoundError:
        return []


class ListWindow:
    """The computer list of a running program, its rows chosen by a click."""

    def __init__(self, program, folder):
        self.program, self.folder = program, folder

    def window(self):
        return self.program.find_window("Computer List")

    def rows_origin(self):
        line = self.program.wait_log("rows at ")
        for candidate in reversed(self.program.lines):
            if "rows at " in candidate and "in the window" in candidate:
                line = candidate
                break
        found = re.search(r"rows at (-?\d+),(-?\d+) in the window", line)
        return int(found.group(1)), int(found.group(2))

    def click_row(self, index, column_x=60):
        """A click into the row at COLUMN_X (the operating system's column by default, the name's at NAME_X)."""
        window = self.window()
        self.program.activate(window)
        x, y = self.rows_origin()
        self.program.desktop.run("xdotool", "mousemove", "--window", window, str(x + column_x),
                                 str(y + ROW_HEIGHT * index + ROW_HEIGHT // 2), "click", "1")

    def select(self, name):
        """Clicks the row of NAME (the rows are sorted by name) and waits for the actions pane to show it."""
        shown = names(self.folder)
        if name not in shown:
            raise Failure("%s is not stored (%s)" % (name, shown))
        # Right after an alert closes, a click can come before the list is back under the pointer: once more then.
        for _ in range(3):
            self.click_row(shown.index(name))
            try:
                zp.poll(lambda: self.pane_shown() == name, "the actions pane showing %s" % name, 10,
                        self.program.alive)
                return
            except Failure:
                pass
        self.pane_shows(name)

    def pane_shown(self):
        """What the actions pane last told it shows."""
        for line in reversed(self.program.lines):
            found = re.search(r"shows \[(.*)\], \d+ actions", line)
            if found:
                return found.group(1)
        return None

    def pane_shows(self, title, since=None):
        """The actions pane shows TITLE (its last word, or one since SINCE)."""
        if since is not None:
            self.program.wait_log("shows [%s]" % title, since, timeout=60)
        zp.poll(lambda: self.pane_shown() == title, "the actions pane showing %s" % title, 60, self.program.alive)

    def menu(self, x, down):
        self.program.menu_at(self.window(), x, down=down)

    def answer_alert(self, message, key, since, what="removeServers"):
        """The confirmation MESSAGE in front of the list, answered with KEY (Return for its first button, Escape
        for Cancel)."""
        self.program.wait_log("alert: %s" % message, since, timeout=60)
        main = self.window()
        zp.poll(lambda: self.program.desktop.run("xdotool", "getactivewindow").stdout.strip() not in ("", main),
                "the confirmation in front", 30, self.program.alive)
        self.program.desktop.run("xdotool", "key", key)
        self.program.wait_log("CALLBACK: system alert panel (%s) returns" % what, since, timeout=60)


def uid_of(folder, name):
    for uid, values in stored(folder).items():
        if values.get("name") == name:
            return uid
    return None


# ---- the Actions menu

def actions_of_each_protocol(lw):
    for name, expected in MENUS.items():
        since = lw.program.mark()
        lw.select(name)
        lw.program.wait_log("Actions menu: [%s]." % expected, since, timeout=60)
    return "; ".join("%s: %s" % item for item in MENUS.items())


def control_from_menu(lw, server):
    """Actions > Control (VNC) of Alpha opens its session, which asks for the VNC password."""
    lw.select("Alpha")
    lw.menu(ACTIONS_MENU_X, 1)
    window = lw.program.wait_window_or_prompt(r"Alpha \(VNC\)( - .*)?", server.password)
    # The menu's click may leave the pointer where the window opened (see park_pointer).
    zp.park_pointer(lw.program, window)
    lw.program.wait_picture(window, server, lw.folder, bits=(5, 6, 5))
    since = lw.program.mark()
    lw.program.close_window(window)
    lw.program.wait_log("0 connections now active.", since)
    zp.poll(lambda: history(lw.folder), "Alpha in the connection history", 30, lw.program.alive)


def duplicate_from_menu(lw):
    before = history(lw.folder)
    original = stored(lw.folder)[uid_of(lw.folder, "Alpha")]
    known = set(stored(lw.folder))
    lw.select("Alpha")
    since = lw.program.mark()
    lw.menu(ACTIONS_MENU_X, ACTIONS_DUPLICATE)
    lw.program.wait_log("action: duplicate.", since, timeout=60)
    added = zp.poll(lambda: set(stored(lw.folder)) - known, "the copy in the storage folder", 60, lw.program.alive)
    copy = stored(lw.folder)[added.pop()]
    if not copy.get("name", "").startswith("Alpha") or copy.get("name") == "Alpha":
        raise Failure("the copy is named %r" % copy.get("name"))
    if (copy.get("port"), copy.get("address")) != (original.get("port"), original.get("address")):
        raise Failure("the copy points elsewhere: %r" % copy)
    lw.program.wait_log("rows: 6.", since, timeout=60)
    if history(lw.folder) != before or not before:
        raise Failure("the history changed: %r, was %r" % (history(lw.folder), before))
    if lw.program.found("clear history", since):
        raise Failure("Duplicate cleared the history")
    return "%s, the history kept" % copy["name"]


def remove_from_menu(lw):
    before = history(lw.folder)
    copy = [name for name in names(lw.folder) if name.startswith("Alpha ")]
    if not copy:
        raise Failure("no copy of Alpha to remove: %s" % names(lw.folder))
    uid = uid_of(lw.folder, copy[0])
    lw.select(copy[0])
    since = lw.program.mark()
    lw.menu(ACTIONS_MENU_X, ACTIONS_REMOVE)
    lw.answer_alert("Do you want to remove this computer?", "Return", since)
    zp.poll(lambda: uid not in stored(lw.folder), "%s gone from the storage folder" % copy[0], 60, lw.program.alive)
    lw.pane_shows("No selection", since)
    lw.program.wait_log("rows: 5.", since, timeout=60)
    if history(lw.folder) != before:
        raise Failure("the history changed: %r, was %r" % (history(lw.folder), before))
    return "%s removed, the pane shows no selection" % copy[0]


def pane_origin(lw):
    lines = [line for line in lw.program.lines if "actions pane at " in line]
    if not lines:
        raise Failure("the list never told where its actions pane is")
    found = re.search(r"actions pane at (-?\d+),(-?\d+) in the window", lines[-1])
    return int(found.group(1)), int(found.group(2))


def observe_from_pane(lw, server):
    """The actions pane's second row of Alpha, Observe (VNC), opens its session."""
    lw.select("Alpha")
    x, y = pane_origin(lw)
    window = lw.window()
    since = lw.program.mark()
    # Below the 51-point selection item, rows of 32.
    lw.program.desktop.run("xdotool", "mousemove", "--window", window, str(x + 60), str(y + 51 + 32 + 16),
                           "click", "1")
    session = lw.program.wait_window_or_prompt(r"Alpha \(VNC\)( - .*)?", server.password)
    lw.program.wait_log("action: observe: ", since, timeout=30)
    since = lw.program.mark()
    lw.program.close_window(session)
    lw.program.wait_log("0 connections now active.", since)


def context_menu(lw, name, down):
    lw.select(name)
    x, y = lw.rows_origin()
    window = lw.window()
    shown = set(lw.program.windows(".*"))
    lw.program.desktop.run("xdotool", "mousemove", "--window", window, str(x + 60),
                           str(y + ROW_HEIGHT * names(lw.folder).index(name) + ROW_HEIGHT // 2), "click", "3")
    zp.poll(lambda: lw.program.new_windows(shown), "the list's context menu", 30, lw.program.alive)
    lw.program.desktop.run("xdotool", "key", "--delay", "150", *(["Down"] * down), "Return")


def context_duplicate_and_remove(lw):
    """The context menu of Charlie: Duplicate stores a copy, Remove of the copy asks and removes it."""
    known = set(stored(lw.folder))
    since = lw.program.mark()
    context_menu(lw, "Charlie", CONTEXT_DUPLICATE)
    lw.program.wait_log("action: duplicate.", since, timeout=60)
    added = zp.poll(lambda: set(stored(lw.folder)) - known, "the copy in the storage folder", 60, lw.program.alive)
    uid = added.pop()
    copy = stored(lw.folder)[uid]
    if copy.get("connectionType") != "connectionTypeZVP":
        raise Failure("the copy is %r" % copy)
    zp.poll(lambda: copy["name"] in names(lw.folder), "the copy listed", 30, lw.program.alive)
    since = lw.program.mark()
    context_menu(lw, copy["name"], CONTEXT_REMOVE)
    lw.answer_alert("Do you want to remove this computer?", "Return", since)
    zp.poll(lambda: uid not in stored(lw.folder), "the copy gone from the storage folder", 60, lw.program.alive)
    return "%s made and removed" % copy["name"]


def groups_text(folder):
    """The bytes of every stored categories file."""
    found = b""
    for root, _, files in os.walk(data_folder(folder)):
        for name in files:
            if name == "categories.plist":
                with open(os.path.join(root, name), "rb") as data:
                    found += data.read()
    return found


def file_new_group(lw):
    """File > New group... asks for the name and stores the group."""
    since = lw.program.mark()
    lw.menu(FILE_MENU_X, FILE_NEW_GROUP)
    lw.program.wait_log("action: new category.", since, timeout=60)
    main = lw.window()
    zp.poll(lambda: lw.program.desktop.run("xdotool", "getactivewindow").stdout.strip() not in ("", main),
            "the group name prompt in front", 30, lw.program.alive)
    lw.program.key("ctrl+a")
    lw.program.type("Lab")
    lw.program.key("Return")
    zp.poll(lambda: b"Lab" in groups_text(lw.folder), "the group Lab stored", 60, lw.program.alive)


def about(lw):
    lw.menu(APP_MENU_X, APP_ABOUT)
    panel = lw.program.find_window("Orbelia Vantoria", timeout=60)
    lw.program.activate(panel)
    lw.program.key("Return")
    zp.poll(lambda: not lw.program.windows("Orbelia Vantoria"), "the about panel closed", 30, lw.program.alive)


def help_pages(lw):
    """The Help menu's items: "Like Orbelia on Facebook" and "Follow Orbelia" open nothing, their addresses not
    set (no maker's address is built in); "Orbelia Vantoria Help" opens the page "helpURL" names."""
    for down, tag, setting in HELP_ITEMS:
        since = lw.program.mark()
        lw.menu(HELP_MENU_X, down)
        lw.program.wait_log("menu action: %d." % tag, since)
        if setting is not None:
            lw.program.wait_log('no page: "%s" names no address.' % setting, since)
            if pages_opened(lw.folder):
                raise Failure("%s opened %s" % (setting, pages_opened(lw.folder)))
            continue
        zp.poll(lambda: pages_opened(lw.folder), "the help page handed to the desktop's opener", 30,
                lw.program.alive)
    if pages_opened(lw.folder) != [HELP_PAGE]:
        raise Failure("the pages opened: %s" % pages_opened(lw.folder))
    return "opened: %s" % HELP_PAGE


def hide_others_greyed(lw):
    """The application menu shows "Hide others" greyed (an X11 client cannot hide other programs' windows): the
    keyboard passes over it, so the seventh item down is "Show all"."""
    since = lw.program.mark()
    lw.menu(APP_MENU_X, APP_SEVENTH)
    shown = lw.program.wait_log(APP_MENU_SHOWN, since)
    items = APP_MENU_SHOWN.search(shown).group(1).split(", ")
    if "(Hide others)" not in items or "Show all" not in items:
        raise Failure("the application menu shows %s" % items)
    lw.program.wait_log("show all.", since)
    if lw.program.found("no standard action for 106.", since):
        raise Failure("Hide others was chosen")
    return "shown: %s" % ", ".join(items)


def settings_sheet(lw, x, down, keys=()):
    """A menu command that opens the settings sheet, then Escape: nothing is stored."""
    known = stored(lw.folder)
    since = lw.program.mark()
    if not keys:
        lw.program.menu_at(lw.window(), x, down=down)
    else:
        window = lw.window()
        x0, y0, _, _ = lw.program.rectangle(window)
        lw.program.activate(window)
        shown = set(lw.program.windows(".*"))
        lw.program.desktop.run("xdotool", "mousemove", str(x0 + x), str(y0 + 10), "click", "1")
        zp.poll(lambda: lw.program.new_windows(shown), "the menu", 30, lw.program.alive)
        lw.program.desktop.run("xdotool", "key", "--delay", "150", *keys)
    sheet = lw.program.find_window("Server Settings", timeout=60)
    lw.program.activate(sheet)
    lw.program.key("Escape")
    zp.poll(lambda: not lw.program.windows("Server Settings"), "the settings sheet closed", 30, lw.program.alive)
    if stored(lw.folder) != known:
        raise Failure("the sheet's Escape stored something")
    return lw.program.found(re.compile(r"action: (new VNC server|edit server)\."), since).split("action: ")[1].strip()


def new_vnc_sheet(lw):
    # File > New connection (its first item) > VNC...
    return settings_sheet(lw, FILE_MENU_X, 0, keys=("Down", "Right", "Return"))


def edit_computer_sheet(lw):
    lw.select("Alpha")
    return settings_sheet(lw, EDIT_MENU_X, EDIT_EDIT_COMPUTER)


def maximized(lw):
    state = lw.program.desktop.run("xprop", "-id", lw.window(), "_NET_WM_STATE").stdout
    return "_NET_WM_STATE_MAXIMIZED_HORZ" in state and "_NET_WM_STATE_MAXIMIZED_VERT" in state


def zoom(lw):
    lw.menu(WINDOW_MENU_X, WINDOW_ZOOM)
    zp.poll(lambda: maximized(lw), "the list maximized by Zoom", 30, lw.program.alive)
    lw.menu(WINDOW_MENU_X, WINDOW_ZOOM)
    zp.poll(lambda: not maximized(lw), "the list back by Zoom", 30, lw.program.alive)


def edit_delete_group(lw):
    """The group Lab chosen in the sidebar, Edit > Delete asks and removes it."""
    window = lw.window()
    lw.program.activate(window)
    since = lw.program.mark()
    lw.program.desktop.run("xdotool", "mousemove", "--window", window, "60", str(SIDEBAR_LAB_Y), "click", "1")
    lw.program.wait_log(re.compile(r"saving last sidebar item: \[(?!CLOUD_MAIN|QC)"), since, timeout=30)
    since = lw.program.mark()
    lw.menu(EDIT_MENU_X, EDIT_DELETE)
    lw.answer_alert("Do you really want to remove this group?", "Return", since, "removeScanner")
    zp.poll(lambda: b"Lab" not in groups_text(lw.folder), "the group Lab gone from the storage folder", 60,
            lw.program.alive)


def edit_select_all(lw):
    lw.select("Alpha")
    since = lw.program.mark()
    lw.menu(EDIT_MENU_X, EDIT_SELECT_ALL)
    count = len(names(lw.folder))
    lw.pane_shows("Selected: %d" % count, since)
    lw.program.wait_log("Actions menu: [Multi view, Remove].", since, timeout=30)
    lw.select("Alpha")


def file_recent_connection(lw, server):
    """File > Recent connections holds the last computer; choosing it opens its session."""
    if not history(lw.folder):
        raise Failure("no history")
    window = lw.window()
    x0, y0, _, _ = lw.program.rectangle(window)
    lw.program.activate(window)
    shown = set(lw.program.windows(".*"))
    lw.program.desktop.run("xdotool", "mousemove", str(x0 + FILE_MENU_X), str(y0 + 10), "click", "1")
    zp.poll(lambda: lw.program.new_windows(shown), "the File menu", 30, lw.program.alive)
    lw.program.desktop.run("xdotool", "key", "--delay", "150", *(["Down"] * FILE_RECENT), "Right", "Return")
    session = lw.program.wait_window_or_prompt(r"Alpha \(VNC\)( - .*)?", server.password)
    since = lw.program.mark()
    lw.program.close_window(session)
    lw.program.wait_log("0 connections now active.", since)


# ---- Delete

def delete_key(lw):
    uid = uid_of(lw.folder, "Delta")
    lw.select("Delta")
    since = lw.program.mark()
    lw.program.key("Delete")
    lw.answer_alert("Do you want to remove this computer?", "Escape", since)
    if lw.program.found("removing 1 server(s).", since) or uid not in stored(lw.folder):
        raise Failure("Cancel removed Delta")
    since = lw.program.mark()
    lw.program.activate(lw.window())
    lw.program.key("Delete")
    lw.answer_alert("Do you want to remove this computer?", "Return", since)
    zp.poll(lambda: uid not in stored(lw.folder), "Delta gone from the storage folder", 60, lw.program.alive)
    lw.pane_shows("No selection", since)


def edit_delete(lw):
    uid = uid_of(lw.folder, "Echo")
    lw.select("Echo")
    since = lw.program.mark()
    lw.menu(EDIT_MENU_X, EDIT_DELETE)
    lw.answer_alert("Do you want to remove this computer?", "Return", since)
    zp.poll(lambda: uid not in stored(lw.folder), "Echo gone from the storage folder", 60, lw.program.alive)
    lw.pane_shows("No selection", since)


# ---- rename

def start_rename(lw):
    since = lw.program.mark()
    lw.menu(EDIT_MENU_X, EDIT_RENAME_COMPUTER)
    lw.program.wait_log("action: rename server.", since, timeout=60)


def rename_return(lw):
    uid = uid_of(lw.folder, "Bravo")
    lw.select("Bravo")
    start_rename(lw)
    lw.program.type(" Two")
    lw.program.key("Return")
    zp.poll(lambda: stored(lw.folder).get(uid, {}).get("name") == "Bravo Two", "the name Bravo Two stored", 60,
            lw.program.alive)


def rename_escape(lw):
    """Escape ends the rename with the old name; the Delete key then is the list's again."""
    uid = uid_of(lw.folder, "Bravo Two")
    lw.select("Bravo Two")
    start_rename(lw)
    lw.program.type("X")
    since = lw.program.mark()
    lw.program.key("Escape")
    lw.program.key("Delete")
    lw.answer_alert("Do you want to remove this computer?", "Escape", since)
    name = stored(lw.folder).get(uid, {}).get("name")
    if name != "Bravo Two":
        raise Failure("the name became %r" % name)


def past_double_click():
    deadline = time.monotonic() + 1
    zp.poll(lambda: time.monotonic() > deadline, "the double-click interval over", 5)


def click_beside_name(lw):
    """A click on the selected computer beside its name, then Delete: the confirmation, not an editor eating the
    key."""
    lw.select("Charlie")
    # Clicks further apart than a double click (which connects), and the second one followed by as long: an editor
    # opened by the click comes once the double-click interval is over.
    past_double_click()
    since = lw.program.mark()
    lw.click_row(names(lw.folder).index("Charlie"))
    past_double_click()
    lw.program.key("Delete")
    lw.answer_alert("Do you want to remove this computer?", "Escape", since)
    if stored(lw.folder).get(uid_of(lw.folder, "Charlie"), {}).get("name") != "Charlie":
        raise Failure("Charlie's name changed")


def click_on_name(lw):
    """A click on the selected computer's name renames it: typing and Return store the new name."""
    uid = uid_of(lw.folder, "Bravo Two")
    lw.select("Bravo Two")
    past_double_click()
    lw.click_row(names(lw.folder).index("Bravo Two"), NAME_X)
    past_double_click()
    lw.program.type(" Q")
    lw.program.key("Return")
    zp.poll(lambda: stored(lw.folder).get(uid, {}).get("name") == "Bravo Two Q", "the name Bravo Two Q stored", 60,
            lw.program.alive)


# ---- the details pane and the search

def pane_follows_search(lw):
    lw.select("Charlie")
    since = lw.program.mark()
    lw.program.activate(lw.window())
    # View > Find: Command (Super here) with f.
    lw.program.key("super+f")
    lw.program.type("Alp")
    lw.pane_shows("No selection", since)
    lw.program.wait_log("rows: 1.", since, timeout=60)
    since = lw.program.mark()
    lw.program.key("ctrl+a", "BackSpace")
    lw.program.wait_log("rows: 3.", since, timeout=60)
    if lw.program.found("shows [Charlie]", since):
        raise Failure("the pane showed the filtered-out Charlie again")
    lw.select("Alpha")


# ---- putting the list away, the status item

def tray_icon(program):
    panels = program.desktop.run("xdotool", "search", "--classname", "^panel$").stdout.split()
    for panel in panels:
        tree = program.desktop.run("xwininfo", "-tree", "-id", panel).stdout
        for line in tree.splitlines():
            if '("zevolan" "zevolan")' in line:
                return line.split()[0]
    return None


def tray_menu(program, down):
    icon = zp.poll(lambda: tray_icon(program), "the status item in trayer", 60, program.alive)
    shown = set(program.windows(".*"))
    program.desktop.run("xdotool", "mousemove", "--window", icon, "10", "10", "click", "1")
    zp.poll(lambda: program.new_windows(shown), "the status item's menu", 30, program.alive)
    program.desktop.run("xdotool", "key", "--delay", "150", *(["Down"] * down), "Return")


def list_shown(lw):
    return bool(lw.program.windows("Computer List"))


def put_away_and_back(lw, how):
    if how == "Window > Minimize":
        lw.menu(WINDOW_MENU_X, WINDOW_MINIMIZE)
    else:
        lw.menu(APP_MENU_X, APP_HIDE)
    zp.poll(lambda: not list_shown(lw), "the list put away by %s" % how, 30, lw.program.alive)
    since = lw.program.mark()
    tray_menu(lw.program, TRAY_SHOW_LIST)
    lw.program.wait_log("action: show server list.", since, timeout=60)
    zp.poll(lambda: list_shown(lw), "the list back", 30, lw.program.alive)


def tray_preferences(lw):
    tray_menu(lw.program, TRAY_PREFERENCES)
    preferences = lw.program.find_window("Preferences", timeout=60)
    lw.program.close_window(preferences)
    zp.poll(lambda: not lw.program.windows("Preferences"), "the Preferences window closed", 30, lw.program.alive)


def tray_connect(lw, server):
    """Connect > Alpha opens its session; Connect > Clear history then empties the history."""
    icon = zp.poll(lambda: tray_icon(lw.program), "the status item in trayer", 60, lw.program.alive)
    shown = set(lw.program.windows(".*"))
    lw.program.desktop.run("xdotool", "mousemove", "--window", icon, "10", "10", "click", "1")
    zp.poll(lambda: lw.program.new_windows(shown), "the status item's menu", 30, lw.program.alive)
    # Connect is the first item; Right opens it at its first entry, the last connection.
    lw.program.desktop.run("xdotool", "key", "--delay", "150", "Down", "Right", "Return")
    window = lw.program.wait_window_or_prompt(r"Alpha \(VNC\)( - .*)?", server.password)
    since = lw.program.mark()
    lw.program.close_window(window)
    lw.program.wait_log("0 connections now active.", since)
    if not history(lw.folder):
        raise Failure("no history to clear")
    # Connect holds the computers, a separator and Clear history: Up from the first goes round to it.
    icon = tray_icon(lw.program)
    shown = set(lw.program.windows(".*"))
    lw.program.desktop.run("xdotool", "mousemove", "--window", icon, "10", "10", "click", "1")
    zp.poll(lambda: lw.program.new_windows(shown), "the status item's menu", 30, lw.program.alive)
    lw.program.desktop.run("xdotool", "key", "--delay", "150", "Down", "Right", "Up", "Return")
    zp.poll(lambda: not history(lw.folder), "the history cleared", 60, lw.program.alive)


def tray_quit(lw):
    tray_menu(lw.program, TRAY_QUIT)
    try:
        lw.program.process.wait(timeout=zp.TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end on Quit")


def journey(group, program, folder, named):
    _, server = named[0]
    lw = ListWindow(program, folder)
    group.case("the Actions menu offers the selected computer's protocol", actions_of_each_protocol, lw)
    group.case("Actions > Control (VNC) opens the VNC session", control_from_menu, lw, server)
    group.case("Actions > Duplicate stores a copy and keeps the history", duplicate_from_menu, lw)
    group.case("Actions > Remove asks, then removes the copy", remove_from_menu, lw)
    group.case("the actions pane's Observe (VNC) opens the session", observe_from_pane, lw, server)
    group.case("the context menu's Duplicate and Remove", context_duplicate_and_remove, lw)
    group.case("the Delete key asks; Cancel keeps, Remove removes", delete_key, lw)
    group.case("Edit > Delete asks, then removes", edit_delete, lw)
    group.case("Edit > Select all selects every computer", edit_select_all, lw)
    group.case("rename: typing and Return stores the new name", rename_return, lw)
    group.case("rename: Escape keeps the old name and gives Delete back", rename_escape, lw)
    group.case("a click beside the selected name starts no rename", click_beside_name, lw)
    group.case("a click on the selected name renames it", click_on_name, lw)
    group.case("the actions pane follows the selection and the search", pane_follows_search, lw)
    group.case("File > Recent connections opens the last computer", file_recent_connection, lw, server)
    group.case("About shows the product's panel", about, lw)
    group.case("the application menu's Hide others is greyed and passed over", hide_others_greyed, lw)
    group.case("Help: the Facebook and Twitter pages, not set, open nothing; the help page opens where it is set",
               help_pages, lw)
    group.case("File > New connection > VNC... opens the settings sheet", new_vnc_sheet, lw)
    group.case("Edit > Edit computer... opens the selected computer's settings", edit_computer_sheet, lw)
    group.case("Window > Zoom maximizes the list and back", zoom, lw)
    group.case("File > New group... stores the named group", file_new_group, lw)
    group.case("Edit > Delete on a group in the sidebar asks, then removes it", edit_delete_group, lw)
    for how in ("Window > Minimize", "Hide"):
        group.case("%s puts the list away, the status item's Show computer list brings it back" % how,
                   put_away_and_back, lw, how)
    group.case("the status item's Preferences opens the preferences", tray_preferences, lw)
    group.case("the status item's Connect opens a recent computer and clears the history", tray_connect, lw, server)
    group.case("the status item's Quit ends the program", tray_quit, lw)
