"""The program's file transfer, driven as a user drives it: Window > File transfer brings up the transfers window of
screen-sharing copies; a file-transfer link to the own protocol's test server, opened beside a session to the same
server, opens the file manager, where a file goes from the server into a local folder and one the other way, both
compared byte for byte. A pane is focused by a click into its table, placed from the window's geometry; rows are
chosen by type-ahead and entered with Return; copies go through the file manager's Actions menu, which the
program's shared menu bar shows beside its other menus while the file manager is the active window."""
import filecmp
import os
import re

import zevolan_program as zp
from zevolan_program import Failure

# Where the Window title of the shared menu bar is, after "Orbelia Vantoria", "File", "Edit", "View" and "Actions".
WINDOW_TITLE_X = 322
# The shared bar's Actions title, after "Orbelia Vantoria", File, Edit and View.
FX_ACTIONS_X = 258
# From the end of the Actions menu: "Show system files", "Quick Look", then "Send selected".
SEND_SELECTED_UP = 3
FILE_MANAGER = r"File Manager - .*"
TRANSFERS = "File Transfer"
UP_NAME, DOWN_NAME = "up-local.bin", "down-remote.bin"


def servers(peers):
    """One own-protocol server whose FILE model serves a folder holding one file to fetch."""
    root = os.path.join(peers.folder, "remote-files")
    os.makedirs(root)
    with open(os.path.join(root, DOWN_NAME), "wb") as out:
        out.write(os.urandom(300000))
    return [("127.0.0.1", zp.ZVPServer(peers, files_root=root))]


def local_folder(program):
    """The folder in the program's home that the local pane works in, holding one file to send."""
    folder = os.path.join(program.home, "transfers")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, UP_NAME), "wb") as out:
        out.write(os.urandom(200000))
    return folder


def snapshot(program, folder, name):
    """The whole screen into the artefacts folder, for a case that failed."""
    if not program.artefacts:
        return
    os.makedirs(program.artefacts, exist_ok=True)
    rgb = zp.screen_rgb(program.display, folder)
    zp.save_png(rgb, program.desktop.width, program.desktop.height,
                os.path.join(program.artefacts, "%s-%s.png" % (program.name, name)))


def transfers_window(program, folder):
    """Window > File transfer in the computer list shows the transfers window; it closes again."""
    since = program.mark()
    window = program.find_window("Computer List")
    try:
        program.menu_at(window, WINDOW_TITLE_X, up=2)
        program.wait_log("action: show FT window.", since, timeout=30)
        transfers = program.find_window(TRANSFERS, timeout=30)
    except Failure:
        snapshot(program, folder, "transfers")
        raise
    if program.found("no file transfer supervisor", since):
        raise Failure("the program has no file transfer supervisor")
    program.close_window(transfers)
    zp.poll(lambda: not program.windows(TRANSFERS), "the transfers window closed", 30, program.alive)


def select_row(program, window, remote, text):
    """The row whose name begins with TEXT selected in one pane: a click into the pane's table (its name column,
    found from the window's geometry: the panes share the width, the tables fill the upper part), Home for the
    first row, then type-ahead."""
    x, y, w, h = program.rectangle(window)
    program.activate(window)
    left = x + (w // 2 if remote else 0) + 70
    program.desktop.run("xdotool", "mousemove", str(left), str(y + int(h * 0.4)), "click", "1")
    program.key("Home")
    if text:
        program.type(text)


TABLE_STATE = re.compile(r"\b(local|remote) table (enabled|disabled)\.")


def table_idle(program, remote):
    """Whether the pane's table takes keys and clicks: the program disables it while its side is busy (a listing,
    a navigation) and tells each change; a table never told enabled is not."""
    side = "remote" if remote else "local"
    states = [found.group(2) for found in map(TABLE_STATE.search, program.lines) if found and found.group(1) == side]
    return bool(states) and states[-1] == "enabled"


def wait_table_idle(program, remote):
    zp.poll(lambda: table_idle(program, remote), "the %s table enabled" % ("remote" if remote else "local"), zp.TIMEOUT,
            program.alive)


def wait_relisted(program, since, cause, remote):
    """The line CAUSE after SINCE, then the pane's table enabled after it: the listing CAUSE started (in the same
    turn, so its "disabled" may still be on its way when CAUSE is read) is done."""
    side = "remote" if remote else "local"

    def relisted():
        lines = program.lines[since:]
        start = next((index for index, line in enumerate(lines) if cause in line), None)
        return start is not None and any("%s table enabled." % side in line for line in lines[start + 1:])

    zp.poll(relisted, "the %s table enabled after %r" % (side, cause), zp.TIMEOUT, program.alive)


def navigate(program, window, remote, name, cause):
    """The row NAME opened with Return once the pane takes keys; done once the new folder is listed."""
    wait_table_idle(program, remote)
    since = program.mark()
    select_row(program, window, remote, name)
    program.key("Return")
    wait_relisted(program, since, cause, remote)


def open_file_manager(program, server, session_title):
    """The session to the server first, then the file-transfer link to the same server: the file manager."""
    program.hand_over(server.url())
    session = program.wait_window_or_prompt(session_title, None)
    since = program.mark()
    program.hand_over("zevolan://127.0.0.1:%d?type=ft" % server.port)
    window = program.find_window(FILE_MANAGER, timeout=120)
    program.wait_log("CALLBACK: file client ready.", since, timeout=60)
    return session, window


def local_pane_into(program, window, local):
    """The local pane from its shares into the home folder and on into LOCAL, by type-ahead and Return."""
    navigate(program, window, False, "Home", "local: navigating to path: [%s]." % program.home)
    navigate(program, window, False, os.path.basename(local), "local: navigating to path: [%s]." % local)


def remote_pane_into_share(program, window):
    """The remote pane's first share entered with Return."""
    navigate(program, window, True, "", "remote: navigating to path:")


def actions_told(program, since):
    """The shared bar's Actions menu as the program last told it since SINCE, or None."""
    told = [found.group(1) for found in map(ACTIONS_MENU.search, program.lines[since:]) if found]
    return told[-1].split(", ") if told else None


ACTIONS_MENU = re.compile(r"Actions menu: \[(.*)\]\.")


def send_selected(program, window, remote, name, target):
    """The row NAME selected in one pane once its table is idle, the shared bar's Actions menu then the file
    manager's (its last items Send selected, Quick Look and Show system files), and Actions > Send selected there,
    once: TARGET comes."""
    wait_table_idle(program, remote)
    select_row(program, window, remote, name)
    # The program tells the menu each time it changes: the last told is the one shown.
    wanted = ["Send selected", "Quick Look", "-", "Show system files"]
    try:
        zp.poll(lambda: (actions_told(program, 0) or [])[-4:] == wanted,
                "the file manager's Actions menu in the shared bar", 30, program.alive)
    except Failure:
        raise Failure("the shared bar's Actions menu is %s" % actions_told(program, 0))
    since = program.mark()
    program.menu_at(window, FX_ACTIONS_X, up=SEND_SELECTED_UP)
    zp.poll(lambda: os.path.exists(target), "%s copied" % target, zp.TIMEOUT, program.alive)
    # The receiving pane lists its folder again once the transfer ends; its table takes nothing meanwhile.
    wait_relisted(program, since, "ZVFXSessionTask, isFinished 1", not remote)


def copies_both_ways(program, folder, server, session_title):
    """The file manager opened beside a session: a server file into the local folder, a local file to the
    server, each compared with its source once whole."""
    local = local_folder(program)
    remote = os.path.join(folder, "remote-files")
    try:
        session, window = open_file_manager(program, server, session_title)
        local_pane_into(program, window, local)
        remote_pane_into_share(program, window)
        # The server's file into the local folder, then the local file to the server's folder.
        fetched = os.path.join(local, DOWN_NAME)
        send_selected(program, window, True, DOWN_NAME, fetched)
        sent = os.path.join(remote, UP_NAME)
        send_selected(program, window, False, UP_NAME, sent)
        for source, copy in ((os.path.join(remote, DOWN_NAME), fetched), (os.path.join(local, UP_NAME), sent)):
            zp.poll(lambda: os.path.getsize(copy) == os.path.getsize(source), "%s whole" % copy, 60, program.alive)
            if not filecmp.cmp(source, copy, shallow=False):
                raise Failure("%s differs from %s" % (copy, source))
    except Failure:
        snapshot(program, folder, "file-manager")
        raise
    since = program.mark()
    program.close_window(window)
    zp.poll(lambda: not program.windows(FILE_MANAGER), "the file manager closed", 30, program.alive)
    program.close_window(session)
    program.wait_log("0 connections now active.", since)
    return "%d and %d bytes" % (os.path.getsize(fetched), os.path.getsize(sent))


def journey(group, program, folder, named, session_title):
    name, server = named[0]
    group.case("Window > File transfer shows the transfers window", transfers_window, program, folder)
    group.case("the file manager beside a session copies a file from the server and one to it", copies_both_ways,
               program, folder, server, session_title(name))
