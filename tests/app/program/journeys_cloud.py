"""zevolan's cloud account as a user meets it, against the project's gateway peer (tests/peers/gateway.py) on
loopback, named by the settings' gateway address (group of journeys.py; the program starts twice):

- cloud-gateway: the sidebar's "Sign in" item shows the gateway's login page in the cloud pane; a wrong password
  leaves the account signed out; the right one signs in, and the account's computers (made on the gateway peer
  before the start) come into the Computer List as cloud computers, with the account's groups in the sidebar;
  a cloud computer renamed in the list reaches the gateway, and a rename made on the gateway (its machine list
  pushed) shows in the list; the program started again signs in by itself with the sign-in kept in its keychain;
  "Log out" of the sidebar cloud item's menu takes the computers and the account's groups out of the list, and the
  kept sign-in goes; Account > Log in then signs in again."""
import json
import os
import re
import subprocess
import sys
import urllib.request

import zevolan_program as zp
from zevolan_program import Failure

JOURNEYS = ("cloud",)
HERE = os.path.dirname(os.path.abspath(__file__))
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
ROW_HEIGHT = 22
LIST_ROW_HEIGHT = 25
# The Edit menu's title in the window's menu bar, and the number of Down presses to "Rename computer".
EDIT_MENU_X, EDIT_RENAME_COMPUTER = 167, 10
# The Account menu's title, and the Down presses to "Log in" below its status line.
ACCOUNT_MENU_X, ACCOUNT_LOG_IN = 380, 1
# The sidebar's outline: the "Stored" heading, then all computers, then the groups.
ALL_ROW = 1
# The web engine of the cloud pane refuses to run as root inside its sandbox; it draws without a GPU here.
# Its own sized deletes do not match their allocations under the address sanitizer.
WEB_ENGINE = {"QTWEBENGINE_DISABLE_SANDBOX": "1", "QTWEBENGINE_CHROMIUM_FLAGS": "--no-sandbox --disable-gpu",
              "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":abort_on_error=0:exitcode=23"
                              ":new_delete_type_mismatch=0"}
SECRETS = (PASSWORD, WRONG, "AT-CLOUD-51", "RT-CLOUD-52")
KEYCHAIN_READER = os.path.join(HERE, "..", "..", "cloud", "keychain_decrypt.py")


class Gateway:
    """The gateway peer on a free port of 127.0.0.1 with the account and its computers, stopped with the peers."""

    def __init__(self, peers):
        folder = os.path.join(peers.folder, "gateway")
        os.makedirs(folder, exist_ok=True)
        accounts, machines = os.path.join(folder, "accounts.json"), os.path.join(folder, "machines.json")
        for path, value in ((accounts, ACCOUNTS), (machines, MACHINES)):
            with open(path, "w") as out:
                json.dump(value, out)
        port_file = os.path.join(folder, "port")
        peers.start([sys.executable, GATEWAY, port_file, os.path.join(folder, "requests.log"), "--accounts", accounts,
                     "--machines", machines, "--poll-wait", "5",
                     "--permissions", json.dumps(["chat", "edit_machines", "edit_groups"])])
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
    return program.find_window("Computer List")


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


def wrong_password_refused(program, gateway):
    since = program.mark()
    item = logged_position(program, r"cloud item at (-?\d+),(-?\d+) in the window")
    click_until(program, *item, "fixed item 0 clicked.", since)
    program.wait_log(re.compile(r"starting with url: \[http://127\.0\.0\.1:\d+/web/login"), since)
    zp.poll(lambda: page_loaded(program, since), "the login page in the cloud pane", 60, program.alive)
    tried_at = program.mark()
    sign_in_form(program, LOGIN, WRONG)
    tried = gateway.wait_for("weblogin", 1, program.alive)
    if tried[-1]["parameters"] != {"login": LOGIN, "accepted": False}:
        raise Failure("the gateway heard %r" % tried[-1])
    zp.poll(lambda: page_loaded(program, tried_at), "the form again", 30, program.alive)
    if cloud_status(program) == 3:
        raise Failure("signed in with a wrong password")
    if any("access_token" in (entry.get("parameters") or {}) for entry in gateway.requests("register")):
        raise Failure("a token went to the gateway after a wrong password")
    return "the page said no, status %s" % cloud_status(program)


def signed_in(program, gateway):
    since = program.mark()
    sign_in_form(program, LOGIN, PASSWORD)
    gateway.wait_for("weblogin", 2, program.alive)
    wait_status(program, 3, since, "the cloud status 3 (signed in)")
    registered = [entry for entry in gateway.requests("register")
                  if (entry.get("parameters") or {}).get("access_token") == ACCOUNTS[LOGIN]["access_token"]]
    if not registered:
        raise Failure("no register with the account's token")
    gateway.wait_for("machinelist", 1, program.alive)
    # The cloud pane, still shown, moves on to the account's start page.
    started = program.wait_log(re.compile(r"starting with url: \[http://127\.0\.0\.1:\d+/web/start"), since)
    zp.poll(lambda: page_loaded(program, program.lines.index(started, since)), "the start page in the cloud pane", 60,
            program.alive)
    return "%d register(s) with the token, then the start page" % len(registered)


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


def signed_in_from_menu(program, gateway):
    """Account > Log in: the login page in the cloud pane again, and the password signs in once more."""
    since = program.mark()
    program.menu_at(window(program), ACCOUNT_MENU_X, down=ACCOUNT_LOG_IN)
    program.wait_log("action: cloud: login.", since)
    program.wait_log(re.compile(r"starting with url: \[http://127\.0\.0\.1:\d+/web/login"), since)
    zp.poll(lambda: page_loaded(program, since), "the login page in the cloud pane", 60, program.alive)
    logins = len(gateway.requests("weblogin"))
    sign_in_form(program, LOGIN, PASSWORD)
    gateway.wait_for("weblogin", logins + 1, program.alive)
    wait_status(program, 3, since, "the cloud status 3 (signed in)")
    zp.poll(lambda: sidebar_groups(program, since) == 3, "the account's two groups in the sidebar", 60, program.alive)
    return "signed in"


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
    zp.poll(lambda: set(program.windows(".*")) - shown, "the cloud item's menu", 30, program.alive)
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
                group.case("started again, the program signs in by itself with the kept sign-in", signed_in_again,
                           run, gateway)
                group.case("\"Log out\" of the sidebar's cloud item takes the account's computers, groups and sign-in"
                           " out of the program", signed_out, run.program, gateway)
                group.case("Account > Log in shows the login page again, and the password signs in",
                           signed_in_from_menu, run.program, gateway)
            group.case("no password or token reaches the log", no_secret_logged, run.program)

        def ends_clean():
            problem = run.program.quit()
            if problem is not None:
                raise Failure(problem[:4000])

        group.program = None
        group.case("the program ends clean on SIGTERM", ends_clean)
    finally:
        if run is not None and run.program is not None:
            run.program.kill()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return 1 if group.failures else 0
