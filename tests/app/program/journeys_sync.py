"""zevolan's synchronised computer list and cloud keychain as two users' computers meet them (group cloud-sync of
journeys.py): two program instances, each with a home and a desktop (Xvfb with openbox) of its own, both signed in
on the sidebar's login page to one account of the project's gateway peer (tests/peers/gateway.py), whose storage
server (tests/peers/storage_server.py, mounted under "/storage/") keeps the account's synchronised folder.

- The first instance, its Preferences' Sync pane set to keep the computers in the cloud, turns the cloud keychain
  on with a new keychain password; a VNC computer typed into File > New connection > VNC... with its password
  (Xvnc behind a VNC password) goes to the account's folder, its password to the cloud keychain, encrypted;
- the second instance, its Sync pane set likewise, turns the cloud keychain on with the same password and lists
  the computer; opened, it connects to the Xvnc without asking for the password;
- the computer renamed on the second instance shows its new name on the first;
- the first instance quit and started again signs in and unlocks the cloud keychain by itself;
- "Log out" of the second instance's sidebar cloud item takes the account's computer out of its list (the list
  goes back to the local storage), the account's folder stops synchronising and so does the cloud keychain, and the
  sign-in item leaves the keychain; the keychain password and the item copied from the cloud stay in the local
  keychain, as nothing asks for their removal."""
import os
import plistlib
import re
import subprocess
import sys

import journeys_cloud as cloud
import zevolan_program as zp
from zevolan_program import Failure

SYNC_GROUPS = ("cloud-sync",)
SYNC_VNC_PASSWORD = "vnc-sync-31"
SYNC_KEYCHAIN_PASSWORD = "keychain-pw-83"
SYNC_COMPUTER, SYNC_RENAMED = "Studio", "Studio East"
# Preferences: the toolbar's Sync item, the pane's "In <cloud>" choice and the cloud keychain's "Enable".
SYNC_PREFS_ITEM = (374, 34)
SYNC_IN_CLOUD = (239, 76)
SYNC_KEYCHAIN_ENABLE = (239, 128)
SYNC_SECRETS = (SYNC_VNC_PASSWORD, SYNC_KEYCHAIN_PASSWORD)
# The File menu's title in the list window's bar; the VNC sheet's name, address and password fields.
SYNC_FILE_MENU_X = 130
SYNC_SHEET_NAME, SYNC_SHEET_HOST, SYNC_SHEET_PORT = (503, 87), (503, 224), (503, 258)
SYNC_SHEET_AUTHENTICATION, SYNC_SHEET_TYPE, SYNC_SHEET_PASSWORD = (76, 51), (503, 132), (503, 166)
SYNC_SHEET_SAVE = (590, 506)


def sync_screenshot(program, name):
    """The program's screen as a PNG among the artefacts (for a failed case)."""
    if program.artefacts:
        os.makedirs(program.artefacts, exist_ok=True)
        subprocess.run(["import", "-display", program.display, "-window", "root",
                        os.path.join(program.artefacts, "%s-%s.png" % (program.name, name))], timeout=60)


def sync_settings(gateway):
    return dict(cloud.settings(gateway), shouldConfirmViewerClose=False)


def sync_storage_files(gateway):
    """The account's folder on the storage server: display path to the file's bytes (None for a folder)."""
    request = cloud.urllib.request.Request(gateway.url + "storage/__test/files", method="POST", data=b"{}")
    with cloud.urllib.request.urlopen(request, timeout=10) as answer:
        result = cloud.json.loads(answer.read())["result"]
    return {name: (None if value is None else bytes.fromhex(value)) for name, value in result.items()}


def sync_stored_computers(gateway):
    """The computers of the account's folder, as (name, serverUid)."""
    found = []
    for name, data in sync_storage_files(gateway).items():
        if data is not None and name.endswith(".zvserver"):
            values = plistlib.loads(data)
            found.append((values.get("name"), values.get("serverUid")))
    return sorted(found)


def sync_click_in(program, window, place):
    x, y, _, _ = program.steady_rectangle(window)
    program.desktop.run("xdotool", "mousemove", str(x + place[0]), str(y + place[1]), "click", "1")


def sync_new_window(program, shown, what):
    return zp.poll(lambda: (sorted(program.new_windows(shown)) or [None])[0], what, 30, program.alive)


def sync_preferences(program):
    """Preferences by Control-comma, on its Sync pane."""
    program.activate(cloud.window(program))
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    program.activate(preferences)
    sync_screenshot(program, "preferences")
    since = program.mark()
    sync_click_in(program, preferences, SYNC_PREFS_ITEM)
    program.wait_log("action: toolbar: 5.", since)
    program.wait_pane_shown(preferences, since)
    return preferences


def sync_keychain_state(program, since=0):
    return cloud.last_number(program, r"updating cloud keychain controls, state: (\d+)\.", since)


def sync_keychain_on(program, first):
    """The Sync pane: "In <cloud>" chosen, then the cloud keychain's Enable: on the FIRST instance a new keychain
    password typed twice, on the other the same password asked once. The keychain ends active (state 6)."""
    preferences = sync_preferences(program)
    sync_screenshot(program, "sync-pane")
    since = program.mark()
    sync_click_in(program, preferences, SYNC_IN_CLOUD)
    program.wait_log("selected ZVCloud method.", since)
    # The folder of the account goes in step first: the keychain asks for a password once it is up to date.
    wanted = 3 if first else 4
    zp.poll(lambda: sync_keychain_state(program, since) == wanted, "the cloud keychain state %d" % wanted, 60,
            program.alive)
    shown = set(program.windows(".*"))
    sync_click_in(program, preferences, SYNC_KEYCHAIN_ENABLE)
    program.wait_log("cloud keychain: enable: 1.", since)
    sheet = sync_new_window(program, shown, "the cloud keychain password sheet")
    sync_screenshot(program, "keychain-sheet")
    program.activate(sheet)
    program.type(SYNC_KEYCHAIN_PASSWORD)
    if first:
        program.key("Tab")
        program.type(SYNC_KEYCHAIN_PASSWORD)
    program.key("Return")
    program.wait_log("cloud keychain password requester: ok.", since)
    zp.poll(lambda: sync_keychain_state(program, since) == 6, "the cloud keychain active (state 6)", 60,
            program.alive)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
    return "keychain state 6"


def sync_signed_in(program, gateway):
    """The sidebar's "Sign in", the account's login and password on the login page: signed in."""
    since, typed = cloud.typed_sign_in(program, gateway, lambda: cloud.login_page_opened(program))
    cloud.wait_status(program, 3, since, "the cloud status 3 (signed in)")
    gateway.wait_for("machinelist", 1, program.alive)
    return "signed in (form typed %d time(s))" % typed


def sync_rows(program, since=0):
    return cloud.rows(program, since)


def sync_new_computer(program, server):
    """File > New connection > VNC...: the sheet's name, address, port and password typed in, then Return."""
    window = cloud.window(program)
    x0, y0, _, _ = program.rectangle(window)
    program.activate(window)
    shown = set(program.windows(".*"))
    since = program.mark()
    program.desktop.run("xdotool", "mousemove", str(x0 + SYNC_FILE_MENU_X), str(y0 + 10), "click", "1")
    zp.poll(lambda: program.new_windows(shown), "the File menu", 30, program.alive)
    program.desktop.run("xdotool", "key", "--delay", "150", "Down", "Right", "Return")
    sheet = program.find_window("Server Settings", timeout=60)
    program.activate(sheet)
    sync_screenshot(program, "new-sheet")
    for place, text in ((SYNC_SHEET_NAME, SYNC_COMPUTER), (SYNC_SHEET_HOST, "127.0.0.1"),
                        (SYNC_SHEET_PORT, str(server.port)), (SYNC_SHEET_AUTHENTICATION, None),
                        (SYNC_SHEET_TYPE, "Down"), (SYNC_SHEET_PASSWORD, SYNC_VNC_PASSWORD)):
        sync_click_in(program, sheet, place)
        if text is None:
            continue
        if text == "Down":
            # The authentication type after "Ask if needed": the password, whose field shows below.
            program.desktop.run("xdotool", "key", "--delay", "150", "Down", "Down", "Return")
            sync_screenshot(program, "new-sheet-authentication")
            continue
        program.key("ctrl+a")
        program.type(text)
    sync_screenshot(program, "new-sheet-filled")
    sync_click_in(program, sheet, SYNC_SHEET_SAVE)
    zp.poll(lambda: not program.windows("Server Settings"), "the settings sheet closed", 30, program.alive)
    stored = zp.poll(lambda: [c for c in sync_stored_computers(program.sync_gateway) if c[0] == SYNC_COMPUTER] or None,
                     "the computer in the account's folder on the storage server", 60, program.alive)
    return "stored as %s" % stored[0][1]


def sync_secret_in_cloud(gateway):
    """The account's folder holds the keychain record and an encrypted item; no password in the clear."""
    files = sync_storage_files(gateway)
    names = sorted(files)
    if "/info.keychain" not in names:
        raise Failure("no info.keychain in %s" % names)
    items = [name for name in names if name.endswith(".credentials")]
    if not items:
        raise Failure("no keychain item in %s" % names)
    clear = [name for name, data in files.items() if data and any(s.encode() in data for s in SYNC_SECRETS)]
    if clear:
        raise Failure("a password in the clear in %s" % clear)
    return "%d item(s) beside info.keychain" % len(items)


def sync_all_computers(program):
    """All computers chosen in the sidebar, unless it is the item shown (a new computer shows it)."""
    shown = [line for line in program.lines if "saving last sidebar item: [" in line]
    if not shown or "[__allServers__]" not in shown[-1]:
        cloud.select_group(program, cloud.ALL_ROW)


def session_title(name):
    return r"%s \(VNC\)( - .*)?" % re.escape(name)


def sync_row_of(program, name):
    for index in range(3):
        if cloud.shown_in_pane(program, index) == name:
            return index
    raise Failure("no row shows %r" % name)


def sync_opened_without_prompt(program, server):
    """The computer of the other instance, chosen in the list and opened: the session window, no password asked."""
    # The account's two cloud computers of the gateway, and the stored one of the first instance.
    # All computers chosen in the sidebar: the list instead of the cloud pane's start page.
    sync_all_computers(program)
    zp.poll(lambda: sync_rows(program) == 3, "the account's computers in the list", 60, program.alive)
    sync_row_of(program, SYNC_COMPUTER)
    program.activate(cloud.window(program))
    since = program.mark()
    # Chosen by sync_row_of's click, which left the list the keyboard's focus, then opened with Return: a double
    # click's two clicks, held apart on a loaded machine, are two single clicks. No click of its own: one on the
    # row sync_row_of had just clicked made a double click with that one, which opened the session, and the Return
    # then reached its connecting window, whose Return was Cancel then.
    program.key("Return")
    # The session window's own title: the connecting window before it names the computer too, and is gone by the
    # time it would be closed.
    title = session_title(SYNC_COMPUTER)

    def either():
        if program.windows(r".*: Authentication"):
            raise Failure("the password was asked")
        return program.windows(title)

    session = zp.poll(either, "the session window of %s" % SYNC_COMPUTER, 60, program.alive)[0]
    # Xvnc takes no other password: authenticated means the password of the cloud keychain was given.
    zp.poll(lambda: program.found("-> kZVServerConnectionAuthenticated", since) or either() and None,
            "the session authenticated", 60, program.alive)
    program.close_window(session)
    zp.poll(lambda: not program.windows(title), "the session window closed", 30, program.alive)
    return "authenticated without a prompt"


def sync_renamed_reaches_other(second, first):
    """Edit > Rename computer on the second instance: the first shows the new name."""
    # The computer opened stays selected (a click on its name would rename it in place).
    uid = [c for c in sync_stored_computers(second.sync_gateway) if c[0] == SYNC_COMPUTER][0][1]
    since, first_since = second.mark(), first.mark()
    second.menu_at(cloud.window(second), cloud.EDIT_MENU_X, down=cloud.EDIT_RENAME_COMPUTER)
    second.wait_log("action: rename server.", since)
    second.key("End")
    second.type(SYNC_RENAMED[len(SYNC_COMPUTER):])
    second.key("Return")
    zp.poll(lambda: [c for c in sync_stored_computers(second.sync_gateway) if c[0] == SYNC_RENAMED] or None,
            "the new name in the account's folder", 60, second.alive)
    first.wait_log("reloading item %s.zvserver" % uid, first_since)
    kept = os.path.join(first.home, ".local", "share", "zevolan", "U1001", "servers", uid + ".zvserver")
    zp.poll(lambda: plistlib.load(open(kept, "rb")).get("name") == SYNC_RENAMED, "the new name in the first"
            " instance's folder", 30, first.alive)
    # All computers chosen in the first instance's sidebar: its list shows the new name.
    sync_all_computers(first)
    zp.poll(lambda: sync_rows(first) == 3, "the account's computers in the first instance's list", 60,
            first.alive)
    sync_row_of(first, SYNC_RENAMED)
    return SYNC_RENAMED


def sync_started_again(program, start_again):
    """Quit and started again: the kept sign-in and the kept keychain password are used, nothing is asked."""
    problem = program.quit()
    if problem is not None:
        raise Failure("the first start did not end clean: %s" % problem[:2000])
    again = start_again()
    cloud.window(again)
    cloud.wait_status(again, 3, 0, "the cloud status 3 (signed in) with nothing asked")
    again.wait_log("key is valid, starting sync")
    sync_all_computers(again)
    zp.poll(lambda: sync_rows(again) == 3, "the account's computers in the list", 60, again.alive)
    # The sidebar and the list answer clicks: a group of the account's, then all computers again.
    shown = cloud.group_shows(again, cloud.ALL_ROW + 1, 1, 0)
    if shown != "Den":
        raise Failure("the Home group shows %r" % shown)
    cloud.group_shows(again, cloud.ALL_ROW, 3, 0)
    # The session open at the quit comes back; closed, as the list's menus are what the next case uses.
    title = session_title(SYNC_RENAMED)
    reopened = again.windows(title)
    for window in reopened:
        again.close_window(window)
    zp.poll(lambda: not again.windows(title), "the reopened session window closed", 30, again.alive)
    return "signed in, keychain unlocked, 3 computers listed, %d session(s) reopened" % len(reopened)


def sync_signed_out(program, gateway):
    """The cloud item's menu "Log out": the account's computer leaves the list and the cloud keychain stops."""
    since = program.mark()
    item = cloud.logged_position(program, r"cloud item at (-?\d+),(-?\d+) in the window")
    shown = set(program.windows(".*"))
    cloud.click(program, *item, button="3")
    zp.poll(lambda: program.new_windows(shown), "the cloud item's menu", 30, program.alive)
    program.desktop.run("xdotool", "key", "--delay", "150", "Down", "Return")
    program.wait_log("cloud logout.", since)
    cloud.wait_status(program, 0, since, "the cloud status 0 (signed out)")
    zp.poll(lambda: sync_rows(program, since) == 0, "no computers in the list", 30, program.alive)
    program.wait_log("cloud storage is now off", since)
    zp.poll(lambda: "gsauth" not in cloud.keychain_items(program), "the sign-in item gone from the keychain", 30,
            program.alive)
    return "keychain: %s" % (", ".join(cloud.keychain_items(program)) or "empty")


def sync_no_secret_logged(*programs):
    for program in programs:
        text = "".join(program.lines)
        leaked = [secret for secret in SYNC_SECRETS + cloud.SECRETS if secret in text]
        if leaked:
            raise Failure("%s's log holds %s" % (program.name, ", ".join(leaked)))


def sync_quit_clean(program):
    problem = program.quit()
    if problem is not None:
        raise Failure(problem[:4000])


def sync_main(group, binary, artefacts, name, services_are_real):
    missing = zp.missing_programs()
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return 77
    peers = zp.Peers()
    desktops, programs = [], []
    try:
        gateway = cloud.Gateway(peers)
        server = zp.start_xvnc(peers, password=SYNC_VNC_PASSWORD)

        def start(label, desktop=None, suffix=""):
            if desktop is None:
                desktop = zp.Desktop(peers)
                desktops.append(desktop)
            folder = os.path.join(peers.folder, label)
            os.makedirs(folder, exist_ok=True)
            program = zp.Program(binary, desktop, folder, settings=sync_settings(gateway), artefacts=artefacts,
                                 name="zevolan-%s-%s%s" % (name, label, suffix), env=cloud.WEB_ENGINE)
            program.sync_gateway = gateway
            programs.append(program)
            group.program = program
            return program

        first = start("first")
        group.case("every service the program looks up has its desktop class", services_are_real, first)
        if group.case("the first instance signs in on the sidebar's login page", sync_signed_in, first, gateway) \
                and group.case("the first instance's Sync pane keeps the computers in the cloud and turns the cloud"
                               " keychain on with a new password", sync_keychain_on, first, True) \
                and group.case("a VNC computer made with its password goes to the account's folder",
                               sync_new_computer, first, server):
            group.case("its password is in the cloud keychain, encrypted", sync_secret_in_cloud, gateway)
            second = start("second")
            if group.case("the second instance signs in to the same account", sync_signed_in, second, gateway) \
                    and group.case("the second instance's Sync pane turns the cloud keychain on with the same"
                                   " password", sync_keychain_on, second, False):
                if group.case("the computer of the first instance opens on the second without asking for its"
                              " password", sync_opened_without_prompt, second, server):
                    group.case("the computer renamed on the second instance shows its new name on the first",
                               sync_renamed_reaches_other, second, first)
                again = []

                def start_again():
                    programs.remove(first)
                    again.append(start("first", first.desktop, "-again"))
                    return again[0]

                group.case("the first instance started again signs in and unlocks the cloud keychain by itself",
                           sync_started_again, first, start_again)
                group.case("\"Log out\" on the second instance takes the account's computer out of its list",
                           sync_signed_out, second, gateway)
        group.case("no password or token reaches the logs", sync_no_secret_logged, *programs)
        group.program = None
        for program in programs:
            group.case("%s ends clean on SIGTERM" % program.name, sync_quit_clean, program)
    finally:
        for program in programs:
            program.kill()
        peers.stop()
        for desktop in desktops:
            desktop.stop()
    return group.verdict()
