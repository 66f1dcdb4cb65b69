"""zevolan's cloud account as a user meets it, against the project's gateway peer (tests/peers/gateway.py) on
loopback, named by the settings' gateway address (group of journeys.py; the program starts twice):

- cloud-gateway: the sidebar's "Sign in" item shows the gateway's login page in the cloud pane; a wrong password
  leaves the account signed out; the right one signs in, and the account's computers (made on the gateway peer
  before the start) come into the Computer List as cloud computers, with the account's groups in the sidebar;
  a cloud computer renamed in the list reaches the gateway, and a rename made on the gateway (its machine list
  pushed) shows in the list; the program started again signs in by itself with the sign-in kept in its keychain;
  "Log out" of the sidebar cloud item's menu takes the computers and the account's groups out of the list, and the
  kept sign-in goes; Account > Log in then signs in again, and once the Account menu has logged out, the
  login's hand-over address coming from outside with the account's tokens is ignored.
- chat-gateway: signed in to an account of the gateway's chat service, on a session bus of the test's own with dunst
  as the notification service and a status-notifier watcher as the panel: Window > Chat lists the account's
  dialogs; a message typed there reaches the gateway; a message another user of the chat sends while the chat
  window is behind raises a desktop notification, and the unread count shows in the status item's tool tip, the
  launcher's count and the main window's title; the notification's action brings the chat window forward on that
  dialog with the message, which reads it, and the count goes back to none."""
import hashlib
import json
import os
import plistlib
import re
import subprocess
import sys
import time
import urllib.request

import zevolan_program as zp
from zevolan_program import Failure

JOURNEYS = ("cloud", "chat")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))
import session_bus  # noqa: E402

GATEWAY = os.path.join(HERE, "..", "..", "peers", "gateway.py")
LOGIN, PASSWORD, WRONG = "ada@example.com", "cloud-pw-7", "not-it-3"
ACCOUNTS = {LOGIN: {"password": PASSWORD, "access_token": "AT-CLOUD-51", "refresh_token": "RT-CLOUD-52"}}
# The account's computers and groups, as the gateway's machine list sends them.
MACHINES = {
    "machines": [
        {"machineuid": "M-OFFICE", "name": "Office", "is_online": True,
         "services": [{"name": "vnc", "port": 5900}], "groups": ["G-WORK"]},
        {"machineuid": "M-DEN", "name": "Den", "is_online": False,
         "services": [{"name": "zvp"}], "groups": ["G-HOME"]},
    ],
    "groups": [{"uid": "G-HOME", "name": "Home"}, {"uid": "G-WORK", "name": "Work"}],
    "lastGroupsUpdate": 11,
}
# The account's e-mail address in the gateway peer's user information.
GATEWAY_EMAIL = "user@example.com"
ROW_HEIGHT = 22
LIST_ROW_HEIGHT = 25
# The Edit menu's title in the window's menu bar, and the number of Down presses to "Rename computer".
EDIT_MENU_X, EDIT_RENAME_COMPUTER = 167, 10
# The Account menu's title, and the Down presses to its first item below the status line ("Log in" or "Log out").
ACCOUNT_MENU_X, ACCOUNT_LOG_IN = 380, 1
# The sidebar's outline: the "Stored" heading, then all computers, then the groups.
ALL_ROW = 1
# The web engine of the cloud pane refuses to run as root inside its sandbox; it draws without a GPU here.
# Its own sized deletes do not match their allocations under the address sanitizer.
WEB_ENGINE = {"QTWEBENGINE_DISABLE_SANDBOX": "1", "QTWEBENGINE_CHROMIUM_FLAGS": "--no-sandbox --disable-gpu",
              "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":abort_on_error=0:exitcode=23"
                              ":new_delete_type_mismatch=0"}
SECRETS = (PASSWORD, WRONG, "AT-CLOUD-51", "RT-CLOUD-52")
KEYCHAIN_READER = os.path.join(HERE, "..", "..", "keychain", "keychain_decrypt.py")


class Gateway:
    """The gateway peer on a free port of 127.0.0.1 with the account and its computers, stopped with the peers."""

    def __init__(self, peers, chats=None):
        """CHATS, when given, is the fixture of the gateway's chat service."""
        folder = os.path.join(peers.folder, "gateway")
        os.makedirs(folder, exist_ok=True)
        accounts, machines = os.path.join(folder, "accounts.json"), os.path.join(folder, "machines.json")
        fixtures = [(accounts, ACCOUNTS), (machines, MACHINES)]
        extra = []
        if chats is not None:
            fixtures.append((os.path.join(folder, "chats.json"), chats))
            extra = ["--chats", fixtures[-1][0]]
        for path, value in fixtures:
            with open(path, "w") as out:
                json.dump(value, out)
        port_file = os.path.join(folder, "port")
        peers.start([sys.executable, GATEWAY, port_file, os.path.join(folder, "requests.log"), "--accounts", accounts,
                     "--machines", machines, "--poll-wait", "5",
                     "--permissions", json.dumps(["chat", "edit_machines", "edit_groups"]), *extra])
        port = zp.poll(lambda: open(port_file).read().strip() if os.path.exists(port_file) else None,
                       "the gateway's port")
        self.url = "http://127.0.0.1:%s/" % port

    def hook(self, path, value=None):
        request = urllib.request.Request(self.url + "__test/" + path, method="GET" if value is None else "POST",
                                         data=None if value is None else json.dumps(value).encode())
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.read()

    def requests(self, name=None):
        entries = [json.loads(line) for line in self.hook("log").decode().splitlines() if line.strip()]
        return [entry for entry in entries if name is None or entry["name"] == name]

    def wait_for(self, name, count, alive):
        return zp.poll(lambda: (lambda found: found if len(found) >= count else None)(self.requests(name)),
                       "%d %r request(s) at the gateway" % (count, name), 60, alive)


def settings(gateway):
    """The program's settings: the gateway's address, all computers shown at the start, the keychain in a file."""
    return {"gsURL": gateway.url, "lastScannerUID": "__allServers__", "keychain.backend": "file"}


def logged_position(program, pattern):
    for line in reversed(program.lines):
        found = re.search(pattern, line)
        if found:
            return int(found.group(1)), int(found.group(2))
    program.wait_log(re.compile(pattern))
    return logged_position(program, pattern)


def window(program):
    # The title carries the chat's unread count while there is one.
    return program.find_window(r"Computer List( \(\d+\+?\))?")


def click(program, x, y, button="1"):
    target = window(program)
    program.activate(target)
    program.desktop.run("xdotool", "mousemove", "--window", target, str(x), str(y), "click", button)


def click_until(program, x, y, told, since):
    """Clicks at X, Y until the log tells TOLD: the window that first shows may still be replaced by its final
    one, which the click then missed."""
    for _ in range(3):
        click(program, x, y)
        try:
            return program.wait_log(told, since, 10)
        except Failure:
            pass
    return program.wait_log(told, since, 1)


def last_number(program, pattern, since=0):
    """The number of the last log line from SINCE on that PATTERN matches, or None."""
    for line in reversed(program.lines[since:]):
        found = re.search(pattern, line)
        if found:
            return int(found.group(1))
    return None


def cloud_status(program, since=0):
    """The last cloud status the main window heard of since SINCE, or None."""
    return last_number(program, r"cloud scanner state: (-?\d+)\.", since)


def wait_status(program, status, since, what):
    zp.poll(lambda: cloud_status(program, since) == status, what, 60, program.alive)


def login_page_shown(program, since):
    program.wait_log("navigating to http://127.0.0.1", since)
    program.wait_log(re.compile(r"web view from|navigation finished"), since)


def sign_in_form(program, login, password):
    """Types into the login page of the cloud pane as a user does: a click on the page, Tab to the first field."""
    x, y, width, height = program.rectangle(window(program))
    # Well right of the sidebar and below the form's few lines: the page's own background.
    click(program, width - 80, height - 80)
    program.key("Tab")
    program.type(login)
    program.key("Tab")
    program.type(password)
    program.key("Return")


def page_loaded(program, since):
    return program.found("navigation finished.", since) is not None


def login_page_opened(program):
    """The sidebar's cloud item clicked: the gateway's login page in the cloud pane."""
    since = program.mark()
    item = logged_position(program, r"cloud item at (-?\d+),(-?\d+) in the window")
    click_until(program, *item, "fixed item 0 clicked.", since)
    program.wait_log(re.compile(r"starting with url: \[http://127\.0\.0\.1:\d+/web/login"), since)
    zp.poll(lambda: page_loaded(program, since), "the login page in the cloud pane", 60, program.alive)


def wrong_password_refused(program, gateway):
    since, typed, heard = typed_login(program, gateway, lambda: login_page_opened(program), WRONG,
                                      lambda parameters: parameters.get("login") == LOGIN)
    if heard != {"login": LOGIN, "accepted": False}:
        raise Failure("the gateway heard %r" % heard)
    zp.poll(lambda: page_loaded(program, since), "the form again", 30, program.alive)
    if cloud_status(program) == 3:
        raise Failure("signed in with a wrong password")
    if any("access_token" in (entry.get("parameters") or {}) for entry in gateway.requests("register")):
        raise Failure("a token went to the gateway after a wrong password")
    return "the page said no, status %s (form typed %d time(s))" % (cloud_status(program), typed)


def typed_login(program, gateway, open_page, password, as_typed):
    """The account's login and PASSWORD typed into the login page OPEN_PAGE shows, until what the gateway heard of
    the form holds AS_TYPED. On a busy machine the typing may reach the page before its form, or lose a key on its
    way: the gateway then hears no login, or another one, which it refuses; the page is shown again and the form
    typed again, as a user would. Answers the log's mark before the typing that held, how many times the form was
    typed, and what the gateway heard of it."""
    before = len(gateway.requests("weblogin"))
    for attempt in range(1, 4):
        if attempt > 1:
            # A typing that missed the page went to the window's own widgets, where a Tab reaches the computer
            # list's search field: it would keep filtering the list. Emptied, as a user would (View > Find).
            program.key("super+f")
            program.key("End", "shift+Home", "BackSpace")
        open_page()
        since = program.mark()
        logins = len(gateway.requests("weblogin"))
        sign_in_form(program, LOGIN, password)
        try:
            sent = zp.poll(lambda: gateway.requests("weblogin")[logins:] or None, "the login at the gateway", 20,
                           program.alive)
        except Failure:
            continue
        heard = sent[0].get("parameters") or {}
        if as_typed(heard):
            return since, attempt, heard
    raise Failure("the gateway heard none of 3 typed logins as typed: %r"
                  % [entry.get("parameters") for entry in gateway.requests("weblogin")[before:]])


def typed_sign_in(program, gateway, open_page):
    """The account's login and password typed until the gateway accepts them (typed_login). Answers the log's mark
    before the accepted typing, and how many times the form was typed."""
    since, attempt, _ = typed_login(program, gateway, open_page, PASSWORD, lambda heard: heard.get("accepted"))
    return since, attempt


def signed_in(program, gateway):
    """The sidebar's cloud item, the login page, the right password: signed in with the account's tokens, and the
    cloud pane moves on to the account's start page."""
    since, typed = typed_sign_in(program, gateway, lambda: login_page_opened(program))
    wait_status(program, 3, since, "the cloud status 3 (signed in)")
    registered = [entry for entry in gateway.requests("register")
                  if (entry.get("parameters") or {}).get("access_token") == ACCOUNTS[LOGIN]["access_token"]]
    if not registered:
        raise Failure("no register with the account's token")
    gateway.wait_for("machinelist", 1, program.alive)
    started = program.wait_log(re.compile(r"starting with url: \[http://127\.0\.0\.1:\d+/web/start"), since)
    zp.poll(lambda: page_loaded(program, program.lines.index(started, since)), "the start page in the cloud pane", 60,
            program.alive)
    return "%d register(s) with the token, then the start page (form typed %d time(s))" % (len(registered), typed)


def sidebar_groups(program, since=0):
    """The outline's rows below its heading, as the sidebar last listed them."""
    return last_number(program, r"groups listed: (\d+)\.", since)


def select_group(program, index):
    """Clicks the sidebar's outline row INDEX."""
    x, y = logged_position(program, r"outline at (-?\d+),(-?\d+) in the window, rows of 22")
    since = program.mark()
    click_until(program, x + 60, y + ROW_HEIGHT * index + ROW_HEIGHT // 2, "sidebar: selected item:", since)


def rows(program, since):
    """How many computers the list last showed since SINCE."""
    return last_number(program, r"rows: (\d+)[.,]", since)


def shown_in_pane(program, index):
    """Clicks the list's row INDEX (in the operating system's column: a click on a selected name renames) and
    answers the name the actions pane shows."""
    x, y = logged_position(program, r"rows at (-?\d+),(-?\d+) in the window")
    since = program.mark()
    click(program, x + 60, y + LIST_ROW_HEIGHT * index + LIST_ROW_HEIGHT // 2)
    line = program.wait_log(re.compile(r"shows \[(.*)\], \d+ actions"), since)
    return re.search(r"shows \[(.*)\], \d+ actions", line).group(1)


def group_shows(program, row, count, index):
    """The sidebar's ROW chosen: COUNT computers listed, the name of the one at INDEX."""
    since = program.mark()
    select_group(program, row)
    zp.poll(lambda: rows(program, since) == count, "%d computer(s) in the group" % count, 30, program.alive)
    return shown_in_pane(program, index)


def renamed_in_program(program, gateway):
    """Edit > Rename computer on a cloud computer: the gateway hears the new name, and the list shows it."""
    shown = group_shows(program, ALL_ROW + 2, 1, 0)
    if shown != "Office":
        raise Failure("the Work group shows %r" % shown)
    since = program.mark()
    program.menu_at(window(program), EDIT_MENU_X, down=EDIT_RENAME_COMPUTER)
    program.wait_log("action: rename server.", since)
    program.type(" Two")
    program.key("Return")
    sent = gateway.wait_for("updatemachine", 1, program.alive)
    if sent[0]["parameters"] != {"uid": "M-OFFICE", "name": "Office Two"}:
        raise Failure("the gateway heard %r" % sent[0]["parameters"])
    # The list comes back from the gateway with the new name; the computer stays selected.
    program.wait_log("shows [Office Two]", since)
    return "updatemachine %r" % sent[0]["parameters"]


def renamed_on_gateway(program, gateway):
    """The account's machine renamed on the gateway, its record pushed to the program's poll: the list follows."""
    den = dict(MACHINES["machines"][1], name="Den Upstairs", update="update")
    gateway.hook("push", {"msgtype": "machinelistupdate", "machines": [den]})
    program.wait_log("machineupdate M-DEN")
    shown = group_shows(program, ALL_ROW + 1, 1, 0)
    if shown != "Den Upstairs":
        raise Failure("the Home group shows %r" % shown)
    return shown


def computers_listed(program):
    # The account's groups in its order below the all-computers row: Home, Work.
    zp.poll(lambda: sidebar_groups(program) == 3, "the account's two groups in the sidebar", 60, program.alive)
    seen = []
    for index, name in ((ALL_ROW + 2, "Office"), (ALL_ROW + 1, "Den")):
        since = program.mark()
        select_group(program, index)
        zp.poll(lambda: rows(program, since) == 1, "one computer in the group", 30, program.alive)
        shown = shown_in_pane(program, 0)
        if shown != name:
            raise Failure("group %d shows %r, not %r" % (index, shown, name))
        seen.append(shown)
    since = program.mark()
    select_group(program, ALL_ROW)
    zp.poll(lambda: rows(program, since) == 2, "both computers under all computers", 30, program.alive)
    return ", ".join(seen)


def login_page_from_menu(program):
    """Account > Log in: the login page in the cloud pane."""
    since = program.mark()
    program.menu_at(window(program), ACCOUNT_MENU_X, down=ACCOUNT_LOG_IN)
    program.wait_log("action: cloud: login.", since)
    program.wait_log(re.compile(r"starting with url: \[http://127\.0\.0\.1:\d+/web/login"), since)
    zp.poll(lambda: page_loaded(program, since), "the login page in the cloud pane", 60, program.alive)


def signed_in_from_menu(program, gateway):
    """Account > Log in: the login page in the cloud pane again, and the password signs in once more."""
    since, typed = typed_sign_in(program, gateway, lambda: login_page_from_menu(program))
    wait_status(program, 3, since, "the cloud status 3 (signed in)")
    zp.poll(lambda: sidebar_groups(program, since) == 3, "the account's two groups in the sidebar", 60, program.alive)
    return "signed in (form typed %d time(s))" % typed


def account_menu_signs_out(program, gateway):
    """Signed in, the Account menu shows the account and offers "Log out" as its first item: chosen, the gateway
    hears the sign-out and the account is signed out."""
    # The e-mail address is the one the gateway's user information gives.
    rows = "Logged in: %s, Log out, Open the Tesvaro console" % GATEWAY_EMAIL
    program.wait_log("Account menu: [%s]." % rows)
    since, logouts = program.mark(), len(gateway.requests("logout"))
    program.menu_at(window(program), ACCOUNT_MENU_X, down=ACCOUNT_LOG_IN)
    program.wait_log("action: cloud: logout.", since)
    gateway.wait_for("logout", logouts + 1, program.alive)
    wait_status(program, 0, since, "the cloud status 0 (signed out)")
    program.wait_log("Account menu: [Not logged in, Log in].", since)
    return rows


def hand_over_ignored_after_log_out(program, gateway):
    """Signed in through the login page and logged out (the cloud pane still shown, its login page loaded again):
    the login's hand-over with the account's tokens, coming from outside, is ignored; no login page asked for it."""
    tokens = ACCOUNTS[LOGIN]
    registers = len(gateway.requests("register"))
    since = program.mark()
    program.hand_over("zararivurevera://gsauth/#status=0&access_token=%s&refresh_token=%s"
                      % (tokens["access_token"], tokens["refresh_token"]))
    program.wait_log("login tokens without a pending web login, ignored.", since)
    if program.found("alert: Cloud Login", since):
        raise Failure("an alert for tokens nobody asked for")
    taken = [entry for entry in gateway.requests("register")[registers:]
             if (entry.get("parameters") or {}).get("access_token") == tokens["access_token"]]
    if taken or cloud_status(program, since) == 3:
        raise Failure("the hand-over signed in again")
    return "ignored, status %s" % cloud_status(program)


def keychain_items(program):
    """The services of the items in the program's keychain file."""
    done = subprocess.run([sys.executable, KEYCHAIN_READER, os.path.join(program.home, ".local", "share", "zevolan")],
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise Failure("the keychain file: %s" % done.stderr[-500:])
    return sorted(str(item.get("service") or item.get("svce")) for item in json.loads(done.stdout).get("items", []))


def sign_in_kept(program):
    zp.poll(lambda: "gsauth" in keychain_items(program), "the sign-in item in the keychain", 30, program.alive)
    return ", ".join(keychain_items(program))


def signed_out(program, gateway):
    """The cloud item's menu "Log out": the gateway hears it, the computers and groups leave, the sign-in goes."""
    since = program.mark()
    item = logged_position(program, r"cloud item at (-?\d+),(-?\d+) in the window")
    shown = set(program.windows(".*"))
    click(program, *item, button="3")
    zp.poll(lambda: program.new_windows(shown), "the cloud item's menu", 30, program.alive)
    program.desktop.run("xdotool", "key", "--delay", "150", "Down", "Return")
    program.wait_log("cloud logout.", since)
    gateway.wait_for("logout", 1, program.alive)
    wait_status(program, 0, since, "the cloud status 0 (signed out)")
    zp.poll(lambda: sidebar_groups(program, since) == 1, "only all computers in the sidebar", 60, program.alive)
    # All computers is still the list shown.
    zp.poll(lambda: rows(program, since) == 0, "no computers in the list", 30, program.alive)
    zp.poll(lambda: "gsauth" not in keychain_items(program), "the sign-in item gone from the keychain", 30,
            program.alive)
    return "keychain: %s" % (", ".join(keychain_items(program)) or "empty")


def device_ids_shortened(program, gateway):
    """The device's identifiers, as the gateway received them at the sign-in, reach the log only shortened."""
    sent = set()
    for entry in gateway.requests("register"):
        parameters = entry.get("parameters") or {}
        described = parameters.get("deviceinfodict") or {}
        for source in (parameters, described if isinstance(described, dict) else {}):
            sent.update(str(source[key]) for key in ("deviceuid", "deviceuidsw") if source.get(key))
    if not sent:
        raise Failure("the gateway heard no device identifier")
    text = "".join(program.lines)
    whole = sorted(identifier for identifier in sent if identifier in text)
    if whole:
        raise Failure("the log holds %s in full" % ", ".join(whole))
    return "%d identifier(s)" % len(sent)


def no_secret_logged(program):
    text = "".join(program.lines)
    leaked = [secret for secret in SECRETS if secret in text]
    if leaked:
        raise Failure("the log holds %s" % ", ".join(leaked))


def signed_in_again(run, gateway):
    """The program quit and started again signs in by itself with the kept sign-in, and lists the account's
    computers as the gateway now has them."""
    problem = run.program.quit()
    if problem is not None:
        raise Failure("the first start did not end clean: %s" % problem[:2000])
    registered = len(gateway.requests("register"))
    program = run.start("again")
    window(program)
    wait_status(program, 3, 0, "the cloud status 3 (signed in) with nothing asked")
    tokens = [entry for entry in gateway.requests("register")[registered:]
              if (entry.get("parameters") or {}).get("access_token") == ACCOUNTS[LOGIN]["access_token"]]
    if not tokens:
        raise Failure("the second start did not sign in with the kept token")
    zp.poll(lambda: sidebar_groups(program) == 3, "the account's two groups in the sidebar", 60, program.alive)
    shown = group_shows(program, ALL_ROW + 2, 1, 0)
    if shown != "Office Two":
        raise Failure("the Work group shows %r" % shown)
    # All computers shown again, as the sign-out after this expects.
    group_shows(program, ALL_ROW, 2, 0)
    return shown


class Run:
    """The program of the group, started anew by a case."""

    def __init__(self, group, binary, desktop, folder, gateway, artefacts, name):
        self.group, self.binary, self.desktop, self.folder = group, binary, desktop, folder
        self.gateway, self.artefacts, self.name = gateway, artefacts, name
        self.program = None

    def start(self, suffix=""):
        self.program = zp.Program(self.binary, self.desktop, self.folder, settings=settings(self.gateway),
                                  artefacts=self.artefacts, name="zevolan-%s%s" % (self.name, suffix), env=WEB_ENGINE)
        self.group.program = self.program
        return self.program


def main(group, binary, artefacts, name, services_are_real, journeys):
    """Runs the group NAME (JOURNEY-KIND) with journeys.py's case runner and helpers; its exit status."""
    missing = zp.missing_programs()
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return 77
    if name.startswith("chat-"):
        return main_chat(group, binary, artefacts, name, services_are_real)
    peers = zp.Peers()
    desktop = run = None
    try:
        desktop = zp.Desktop(peers)
        gateway = Gateway(peers)
        run = Run(group, binary, desktop, peers.folder, gateway, artefacts, name)
        program = run.start()
        group.case("every service the program looks up has its desktop class", services_are_real, program)
        if group.case("the program shows its computer list", lambda: window(program) and None):
            if group.case("a wrong password on the sidebar's login page leaves the account signed out",
                          wrong_password_refused, program, gateway) \
                    and group.case("the right password signs in with the account's tokens", signed_in, program,
                                   gateway):
                group.case("the account's computers are in the list, in the account's groups", computers_listed,
                           program)
                group.case("the sign-in is kept in the keychain", sign_in_kept, program)
                group.case("a cloud computer renamed in the list reaches the gateway", renamed_in_program, program,
                           gateway)
                group.case("a cloud computer renamed on the gateway shows its new name in the list",
                           renamed_on_gateway, program, gateway)
                group.case("no password or token reaches the log", no_secret_logged, program)
                group.case("the device's identifiers reach the log only shortened", device_ids_shortened, program,
                           gateway)
                group.case("started again, the program signs in by itself with the kept sign-in", signed_in_again,
                           run, gateway)
                group.case("\"Log out\" of the sidebar's cloud item takes the account's computers, groups and sign-in"
                           " out of the program", signed_out, run.program, gateway)
                if group.case("Account > Log in shows the login page again, and the password signs in",
                              signed_in_from_menu, run.program, gateway):
                    if group.case("signed in, the Account menu names the account and its Log out signs out",
                                  account_menu_signs_out, run.program, gateway):
                        group.case("after that sign-in and Log out, the login's hand-over from outside is ignored",
                                   hand_over_ignored_after_log_out, run.program, gateway)
            group.case("no password or token reaches the log", no_secret_logged, run.program)
        group.ends_clean(run.program)
    finally:
        if run is not None and run.program is not None:
            run.program.kill()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()


# ---- the chat

# The chat service's users: the account's own (its token is the account's) and two others, one chat with each.
CHATS = {
    "tokens": {ACCOUNTS[LOGIN]["access_token"]: "U-ADA", "AT-BEN-61": "U-BEN"},
    "users": {"U-ADA": {"info": {"name": "Ada Lovelace"}}, "U-BEN": {"info": {"name": "Ben Okafor"}},
              "U-CY": {"info": {"name": "Cy Park"}}},
    "chats": [{"chatuid": "C-BEN", "participants": ["U-ADA", "U-BEN"]},
              {"chatuid": "C-CY", "participants": ["U-ADA", "U-CY"]}],
}
CHAT_WINDOW = r"Orbelia Vantoria Chat( \(\d+\+?\))?"
# The Window menu's title in the main window's bar; its last item, one Up from the closed menu, is "Chat".
WINDOW_MENU_X, WINDOW_CHAT = 318, 1
# The chat window's layout: the top row, the dialog list's width and its rows' height; the input's line sits
# this far above the window's bottom, 20 in from the dialog's left.
CHAT_TOP, CHAT_LIST_WIDTH, CHAT_ROW_HEIGHT, CHAT_INPUT_UP = 42, 300, 70, 22
TO_BEN, FROM_BEN = "Hello Ben, Ada here", "Hi Ada, Ben here"


class ChatUser:
    """Another user of the chat, speaking to the gateway as a client does: a register with its token, then its
    chat requests under the session's cookie."""

    def __init__(self, gateway, token):
        self.url = gateway.url + "gs/"
        self.cookie = None
        headers, _ = self.request("register", {"access_token": token})
        self.cookie = (headers.get("Set-Cookie") or "").split(";")[0]
        if not self.cookie.startswith("zvchat="):
            raise Failure("the chat service gave no session: %r" % headers.get("Set-Cookie"))
        self.sent = 0

    def request(self, name, value):
        request = urllib.request.Request(self.url + name, data=plistlib.dumps(value), method="POST",
                                         headers={"Content-Type": "application/x-plist"})
        if self.cookie:
            request.add_header("Cookie", self.cookie)
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.headers, plistlib.loads(answer.read())

    def send(self, chat_uid, text):
        self.sent += 1
        digest = hashlib.md5((text + str(time.time())).encode()).hexdigest().upper()
        _, reply = self.request("chat", {"action": "send", "chatuid": chat_uid, "tag": "message",
                                         "content": [{"type": "chat", "body": text, "hash": digest,
                                                      "tmpuid": self.sent}]})
        if reply.get("status") != 0:
            raise Failure("the gateway refused the message: %r" % reply)


def chat_window(program):
    return program.find_window(CHAT_WINDOW)


def listed_dialogs(program, since=0):
    """The chat's dialog rows ("title | line | line | badge=N typing=T online=O") as last listed, or None."""
    for line in reversed(program.lines[since:]):
        found = re.search(r"dialogs listed: (\d+) \[(.*)\]\.$", line.rstrip())
        if found:
            return found.group(2).split("; ") if int(found.group(1)) else []
    return None


def dialog_row(program, title):
    """The row of the dialog TITLE in the list, and the row's text."""
    rows = listed_dialogs(program) or []
    for index, row in enumerate(rows):
        if row.split(" | ")[0] == title:
            return index, row
    raise Failure("no dialog %r in %s" % (title, rows))


def click_chat(program, x, y):
    target = chat_window(program)
    program.activate(target)
    program.desktop.run("xdotool", "mousemove", "--window", target, str(x), str(y), "click", "1")


def stored_messages(gateway, chat_uid):
    return json.loads(gateway.hook("chat-messages")).get(chat_uid, [])


def chat_requests(gateway, tag):
    return [entry["parameters"] for entry in gateway.requests("chat")
            if (entry.get("parameters") or {}).get("tag") == tag]


def chat_lists_dialogs(program, gateway):
    """Window > Chat: the chat window lists the account's two dialogs, asked of the gateway's chat service."""
    since = program.mark()
    program.menu_at(window(program), WINDOW_MENU_X, up=WINDOW_CHAT)
    program.wait_log("action: show chat window.", since)
    chat_window(program)
    rows = zp.poll(lambda: (lambda found: found if found and len(found) == 2 else None)(listed_dialogs(program)),
                   "two dialogs in the chat window", 60, program.alive)
    titles = sorted(row.split(" | ")[0] for row in rows)
    if titles != ["Ben Okafor", "Cy Park"]:
        raise Failure("the chat lists %s" % rows)
    asked = [item.get("query") for packet in chat_requests(gateway, "iq") for item in packet.get("content", [])]
    if "get-chats" not in asked:
        raise Failure("the chats were not asked of the gateway: %s" % asked)
    return "; ".join(rows)


def message_sent(program, gateway):
    """Ben's dialog chosen, a text typed into the input and Return: the gateway stores it from the account's
    user, and the dialog shows it confirmed."""
    index, _ = dialog_row(program, "Ben Okafor")
    since = program.mark()
    click_chat(program, CHAT_LIST_WIDTH // 2, CHAT_TOP + CHAT_ROW_HEIGHT * index + CHAT_ROW_HEIGHT // 2)
    program.wait_log("showing dialog: C-BEN.", since)
    x, y, width, height = program.rectangle(chat_window(program))
    click_chat(program, CHAT_LIST_WIDTH + 60, height - CHAT_INPUT_UP)
    program.type(TO_BEN)
    program.key("Return")
    program.wait_log(re.compile(r"message row \d+: uid -1 from U-ADA, status 3\."), since)
    stored = zp.poll(lambda: [m for m in stored_messages(gateway, "C-BEN") if m["body"] == TO_BEN] or None,
                     "the message stored at the gateway", 60, program.alive)
    if stored[0]["from"] != "U-ADA":
        raise Failure("the gateway has it from %r" % stored[0]["from"])
    logged = [item.get("body") for packet in chat_requests(gateway, "message") for item in packet.get("content", [])]
    if logged.count(TO_BEN) != 1:
        raise Failure("the gateway's log has the message %d times: %s" % (logged.count(TO_BEN), logged))
    return "uid %d at the gateway" % stored[0]["uid"]


def main_title(program):
    titles = [program.desktop.run("xdotool", "getwindowname", found).stdout.strip()
              for found in program.windows(r"Computer List( \(\d+\+?\))?")]
    return titles[0] if titles else None


def launcher_count(monitor):
    """The last count the launcher entry was told: its number, or None when hidden."""
    updates = monitor.calls("Update", "signal")
    if not updates:
        return "never told"
    text = " ".join(" ".join(updates[-1]).split())
    if 'string "count-visible" variant boolean true' not in text:
        return None
    found = re.search(r'string "count" variant int64 (\d+)', text)
    return int(found.group(1)) if found else "no count"


def wait_tool_tip(program, items, text):
    zp.poll(lambda: items.tool_tip() == text, "the status item's tool tip %r" % text, 60, program.alive)


def notification_of(program, ben, monitor, text):
    """Ben sends TEXT on his dialog: the desktop notification's call that it raises, and the log's mark from before
    the sending."""
    notified = len(monitor.calls("Notify"))
    since = program.mark()
    ben.send("C-BEN", text)
    program.wait_log("posting user notification.", since)
    try:
        return monitor.wait_calls("Notify", notified + 1, "Notify", alive=program.alive)[notified], since
    except RuntimeError as error:
        raise Failure(str(error))


def message_received_behind(program, ben, monitor, items):
    """Cy's dialog shown, the main window in front; Ben sends: a desktop notification says so, and the unread count reaches the status item, the launcher and the main window's
    title."""
    index, _ = dialog_row(program, "Cy Park")
    since = program.mark()
    click_chat(program, CHAT_LIST_WIDTH // 2, CHAT_TOP + CHAT_ROW_HEIGHT * index + CHAT_ROW_HEIGHT // 2)
    program.wait_log("showing dialog: C-CY.", since)
    program.activate(window(program))
    call, since = notification_of(program, ben, monitor, FROM_BEN)
    if call[:1] != ['string "Orbelia Vantoria"'] or call[3:5] != ['string "Message from U-BEN"',
                                                                   'string "%s"' % FROM_BEN]:
        raise Failure("the notification: %s" % call)
    zp.poll(lambda: main_title(program) == "Computer List (1)", "the count in the main window's title", 60,
            program.alive)
    wait_tool_tip(program, items, "Orbelia Vantoria (1)")
    zp.poll(lambda: launcher_count(monitor) == 1, "the count 1 at the launcher", 60, program.alive)
    program.wait_log("dialog C-BEN badge: [1].", since)
    return "%s; main window %r" % (" ".join(call[3:5]), main_title(program))


def notification_action(bus_env):
    subprocess.run(["dunstctl", "action", "0"], env=bus_env, timeout=60, check=False, capture_output=True)


def read_from_notification(program, gateway, monitor, items, bus_env):
    """The notification's action: the chat window comes forward with Ben's dialog showing his message, which is
    read; the gateway
    hears so, the program's notifications close, and the count leaves the main window's title, the status item
    and the launcher."""
    since = program.mark()
    # dunst acts on the notification it shows, which may not be on screen yet on a busy machine.
    zp.poll(lambda: notification_action(bus_env) or program.found("didActivateNotification", since),
            "the notification's action taken", 60, program.alive)
    program.wait_log("showing dialog: C-BEN.", since)
    program.wait_log(re.compile(r"newest row \d+: uid \d+ from U-BEN"), since)
    try:
        monitor.wait_calls("CloseNotification", 1, "CloseNotification", alive=program.alive)
    except RuntimeError as error:
        raise Failure(str(error))
    zp.poll(lambda: [p for p in chat_requests(gateway, "presence")
                     if any(item.get("type") == "read" for item in p.get("content", []))] or None,
            "the read report at the gateway", 60, program.alive)
    zp.poll(lambda: main_title(program) == "Computer List", "no count in the main window's title", 60,
            program.alive)
    wait_tool_tip(program, items, "Orbelia Vantoria")
    zp.poll(lambda: launcher_count(monitor) is None, "the launcher's count hidden", 60, program.alive)
    program.wait_log("dialog C-BEN badge: [].", since)
    unread = [m for m in stored_messages(gateway, "C-BEN") if m["body"] == FROM_BEN and m["status"] < 2]
    if unread:
        raise Failure("the gateway still has it unread: %s" % unread)
    return "read at the gateway"


def status_item_shown(program, items):
    wait_tool_tip(program, items, "Orbelia Vantoria")
    return "%s%s" % tuple(items.items[-1])


def main_chat(group, binary, artefacts, name, services_are_real):
    peers = zp.Peers()
    desktop = program = daemon = notifier = monitor = items = None
    work = os.path.join(peers.folder, "bus")
    os.makedirs(work, exist_ok=True)
    try:
        desktop = zp.Desktop(peers)
        daemon, address = session_bus.private_bus(work)
        bus_env = dict(os.environ, DISPLAY=desktop.display, DBUS_SESSION_BUS_ADDRESS=address)
        notifier = session_bus.start_dunst(bus_env, work)
        monitor = session_bus.Monitor(bus_env)
        # A panel's stand-in, so that the status item shows over the bus.
        items = session_bus.StatusItems(bus_env)
        gateway = Gateway(peers, CHATS)
        values = dict(settings(gateway), isShowingIconInMenubar=True, isAutoShowingChatWindow=False)
        program = zp.Program(binary, desktop, peers.folder, settings=values, artefacts=artefacts,
                             name="zevolan-%s" % name, env=dict(WEB_ENGINE, DBUS_SESSION_BUS_ADDRESS=address))
        group.program = program
        group.case("every service the program looks up has its desktop class", services_are_real, program)
        group.case("the status item shows on the desktop's panel", status_item_shown, program, items)
        if group.case("the program shows its computer list", lambda: window(program) and None) \
                and group.case("the password on the sidebar's login page signs in",
                               signed_in, program, gateway) \
                and group.case("Window > Chat lists the account's dialogs from the gateway", chat_lists_dialogs,
                               program, gateway):
            group.case("a message typed in the chat window reaches the gateway", message_sent, program, gateway)
            ben = ChatUser(gateway, "AT-BEN-61")
            if group.case("a message from another user raises a desktop notification while the chat window is"
                          " behind, and its unread count shows in the status item, the launcher and the main window", message_received_behind, program, ben, monitor, items):
                group.case("the notification's action shows the message's dialog in front, which reads it, and the"
                           " count goes", read_from_notification, program, gateway, monitor, items, bus_env)
            group.case("no password or token reaches the log", no_secret_logged, program)
        group.ends_clean(program)
    finally:
        if program is not None:
            program.kill()
        for process in (monitor.process if monitor else None, items.process if items else None, notifier, daemon):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()
