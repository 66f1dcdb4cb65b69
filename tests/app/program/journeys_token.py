"""zevolan's cloud sign-in by the login's hand-over address, and the chat window's auto-show, against the project's
gateway peer (tests/peers/gateway.py) on loopback (groups of journeys.py):

- cloud-token: the login page's hand-over ("zararivurevera://gsauth/#status=0&access_token=..&refresh_token=..")
  reaching the program from outside, on the command line of its first start or of a second start that hands it
  over: with no login page of the program's own waiting for it, it is ignored (it is no connection address
  either); after the login page was shown, the failures each get a "Cloud Login" alert with the reason and hand no
  token to the gateway (a token missing among them); the valid tokens sign in, the account's computers come into
  the list in its groups and the sign-in is kept; "Log out" of the sidebar's cloud item signs out.
- chat-autoshow: signed in to an account of the gateway's chat service, the chat window never opened: with
  "Show chat window when new message arrives" off, a message from another user raises a desktop notification
  and the chat window stays hidden; switched on in Preferences > General as a user does, the next message brings
  the chat window forward on that dialog with the message, and no notification comes."""
import os
import re
from urllib.parse import quote

import journeys_cloud as cloud
import zevolan_program as zp
from zevolan_program import Failure

GROUPS = ("cloud-token", "chat-autoshow")
TOKEN_ACCOUNT = cloud.ACCOUNTS[cloud.LOGIN]
TOKEN_HAND_OVER = "zararivurevera://gsauth/#"
# The hand-overs that fail, each with the alert's text; the second lacks the refresh token of a valid pair.
TOKEN_FAILURES = (
    ("status=5&access_token=%s&refresh_token=%s" % (TOKEN_ACCOUNT["access_token"], TOKEN_ACCOUNT["refresh_token"]),
     "Server error: 5"),
    ("status=0&access_token=%s" % TOKEN_ACCOUNT["access_token"], "Bad server response (2)"),
    ("access_token=%s&refresh_token=%s" % (TOKEN_ACCOUNT["access_token"], TOKEN_ACCOUNT["refresh_token"]),
     "Bad server response (1)"),
    ("status=zero&access_token=A&refresh_token=R", "Bad server response (1)"),
)
TOKEN_IGNORED = "login tokens without a pending web login, ignored."
# Preferences > General: the toolbar's "General" and the chat's switch, in the window's content.
AUTOSHOW_PREFS_GENERAL, AUTOSHOW_PREFS_SWITCH = (36, 34), (239, 130)
AUTOSHOW_FIRST, AUTOSHOW_SECOND = "Ada, are you there?", "Ada, the window came up?"


def valid_hand_over():
    return TOKEN_HAND_OVER + "status=0&access_token=%s&refresh_token=%s" % (
        quote(TOKEN_ACCOUNT["access_token"]), quote(TOKEN_ACCOUNT["refresh_token"]))


def token_registers(gateway):
    """The gateway's registers that carried the account's access token."""
    return [entry for entry in gateway.requests("register")
            if (entry.get("parameters") or {}).get("access_token") == TOKEN_ACCOUNT["access_token"]]


def not_signed_in(program, gateway):
    if cloud.cloud_status(program) == 3:
        raise Failure("signed in")
    if token_registers(gateway):
        raise Failure("the account's token went to the gateway")


def ignored_at_start(program, gateway):
    """The first start's command line held the hand-over: taken for no connection, and no login waited for it."""
    cloud.window(program)
    program.wait_log(TOKEN_IGNORED)
    for wrong in ("URL error", "processing URL: [zararivurevera://gsauth"):
        if program.found(wrong):
            raise Failure("the hand-over went on as a connection address: %s" % program.found(wrong).strip())
    zp.poll(lambda: cloud.cloud_status(program) is not None, "the cloud status", 60, program.alive)
    not_signed_in(program, gateway)
    return "status %s" % cloud.cloud_status(program)


def ignored_when_handed_over(program, gateway):
    """A second start hands it over while no login page of the program waits: ignored as well."""
    since = program.mark()
    program.hand_over(valid_hand_over())
    program.wait_log(TOKEN_IGNORED, since)
    if program.found("alert: Cloud Login", since):
        raise Failure("an alert for tokens nobody asked for")
    not_signed_in(program, gateway)
    return "ignored"


def active_window(program):
    return program.desktop.run("xdotool", "getactivewindow").stdout.strip()


def alert_answered(program, text, since):
    """The "Cloud Login" alert with TEXT in front of the list, dismissed with Return."""
    program.wait_log("cloud login refused: %s." % text, since)
    program.wait_log("alert: Cloud Login", since)
    main = cloud.window(program)
    zp.poll(lambda: active_window(program) not in ("", main), "the alert in front", 30, program.alive)
    alert = active_window(program)
    program.desktop.run("xdotool", "key", "Return")
    zp.poll(lambda: alert not in program.windows(".*"), "the alert dismissed", 30, program.alive)


def failures_alerted(program, gateway):
    """Each failing hand-over after the login page was shown (first from the sidebar, then Account > Log in): the
    alert says why, and no token reaches the gateway."""
    seen = []
    for index, (fragment, text) in enumerate(TOKEN_FAILURES):
        if index == 0:
            cloud.login_page_opened(program)
        else:
            cloud.login_page_from_menu(program)
        since = program.mark()
        program.hand_over(TOKEN_HAND_OVER + fragment)
        alert_answered(program, text, since)
        not_signed_in(program, gateway)
        seen.append(text)
    # No fragment at all, on the program's other scheme: the status is missing.
    cloud.login_page_from_menu(program)
    since = program.mark()
    program.hand_over("zevolan://gsauth")
    alert_answered(program, "Bad server response (1)", since)
    not_signed_in(program, gateway)
    return "; ".join(seen)


def signed_in_by_tokens(program, gateway, from_sidebar=False):
    """The login page shown (by the sidebar's "Sign in", or again by Account > Log in), its hand-over with the
    account's tokens from outside: signed in."""
    if from_sidebar:
        cloud.login_page_opened(program)
    else:
        cloud.login_page_from_menu(program)
    since = program.mark()
    program.hand_over(valid_hand_over())
    cloud.wait_status(program, 3, since, "the cloud status 3 (signed in)")
    if program.found("alert: Cloud Login", since):
        raise Failure("an alert for the valid tokens")
    if not token_registers(gateway):
        raise Failure("no register with the account's token")
    gateway.wait_for("machinelist", 1, program.alive)
    return "%d register(s) with the token" % len(token_registers(gateway))


def token_main(group, binary, artefacts, name, services_are_real):
    peers = zp.Peers()
    desktop = program = None
    try:
        desktop = zp.Desktop(peers)
        gateway = cloud.Gateway(peers)
        program = zp.Program(binary, desktop, peers.folder, valid_hand_over(), settings=cloud.settings(gateway),
                             artefacts=artefacts, name="zevolan-%s" % name, env=cloud.WEB_ENGINE)
        group.program = program
        group.case("every service the program looks up has its desktop class", services_are_real, program)
        if group.case("the hand-over on the first start's command line is ignored, and is no connection address",
                      ignored_at_start, program, gateway):
            group.case("handed over by a second start with no login page waiting, it is ignored",
                       ignored_when_handed_over, program, gateway)
            group.case("after the login page, a failing hand-over gets a \"Cloud Login\" alert with its reason and"
                       " hands no token on", failures_alerted, program, gateway)
            if group.case("after the login page, the hand-over with the account's tokens signs in",
                          signed_in_by_tokens, program, gateway):
                group.case("the account's computers are in the list, in the account's groups", cloud.computers_listed,
                           program)
                group.case("the sign-in is kept in the keychain", cloud.sign_in_kept, program)
                group.case("\"Log out\" of the sidebar's cloud item signs out", cloud.signed_out, program, gateway)
            group.case("no password or token reaches the log", cloud.no_secret_logged, program)
        group.ends_clean(program)
    finally:
        if program is not None:
            program.kill()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()


# ---- the chat window's auto-show

def chat_hidden(program):
    return not program.windows(cloud.CHAT_WINDOW)


def dialogs_known(program):
    """The chat signed in with the account, its window never opened: the two dialogs listed."""
    rows = zp.poll(lambda: (lambda found: found if found and len(found) == 2 else None)(
        cloud.listed_dialogs(program)), "two dialogs in the chat", 60, program.alive)
    if not chat_hidden(program):
        raise Failure("the chat window shows without being asked for")
    return "; ".join(rows)


def notified_while_off(program, ben, monitor):
    """The switch off: Ben's message raises a notification, and the chat window stays hidden."""
    call, since = cloud.notification_of(program, ben, monitor, AUTOSHOW_FIRST)
    if call[3:5] != ['string "Message from U-BEN"', 'string "%s"' % AUTOSHOW_FIRST]:
        raise Failure("the notification: %s" % call)
    program.wait_log("dialog C-BEN badge: [1].", since)
    if program.found("activating app and focusing chat window.", since) or not chat_hidden(program):
        raise Failure("the chat window came up with the switch off")
    return " ".join(call[3:5])


def switched_on(program):
    """Control-comma, Preferences' General pane, the chat's switch clicked; Preferences closed."""
    program.activate(cloud.window(program))
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    program.activate(preferences)
    since = program.mark()
    x, y, _, _ = program.rectangle(preferences)
    for place, told in ((AUTOSHOW_PREFS_GENERAL, "action: toolbar: 0."),
                        (AUTOSHOW_PREFS_SWITCH, "auto show chat: 1.")):
        program.desktop.run("xdotool", "mousemove", str(x + place[0]), str(y + place[1]), "click", "1")
        program.wait_log(told, since)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
    if not chat_hidden(program):
        raise Failure("the chat window came up with the switch")
    return "switched on"


def shown_when_on(program, gateway, ben, monitor):
    """The switch on, the main window in front: Ben's next message brings the chat window forward on his dialog
    with the message; no notification."""
    program.activate(cloud.window(program))
    notified = len(monitor.calls("Notify"))
    since = program.mark()
    ben.send("C-BEN", AUTOSHOW_SECOND)
    program.wait_log("activating app and focusing chat window.", since)
    chat = cloud.chat_window(program)
    zp.poll(lambda: active_window(program) == chat, "the chat window in front", 30, program.alive)
    program.wait_log("showing dialog: C-BEN.", since)
    program.wait_log(re.compile(r"newest row \d+: uid \d+ from U-BEN"), since)
    if program.found("posting user notification.", since) or len(monitor.calls("Notify")) != notified:
        raise Failure("a notification as well")
    stored = [m for m in cloud.stored_messages(gateway, "C-BEN") if m["body"] == AUTOSHOW_SECOND]
    if not stored:
        raise Failure("the gateway does not have the message")
    return "chat window %s in front" % chat


def autoshow_main(group, binary, artefacts, name, services_are_real):
    peers = zp.Peers()
    desktop = program = daemon = notifier = monitor = None
    work = os.path.join(peers.folder, "bus")
    os.makedirs(work, exist_ok=True)
    try:
        desktop = zp.Desktop(peers)
        daemon, address = cloud.session_bus.private_bus(work)
        bus_env = dict(os.environ, DISPLAY=desktop.display, DBUS_SESSION_BUS_ADDRESS=address)
        notifier = cloud.session_bus.start_dunst(bus_env, work)
        monitor = cloud.session_bus.Monitor(bus_env)
        gateway = cloud.Gateway(peers, cloud.CHATS)
        values = dict(cloud.settings(gateway), isAutoShowingChatWindow=False)
        program = zp.Program(binary, desktop, peers.folder, settings=values, artefacts=artefacts,
                             name="zevolan-%s" % name, env=dict(cloud.WEB_ENGINE, DBUS_SESSION_BUS_ADDRESS=address))
        group.program = program
        group.case("every service the program looks up has its desktop class", services_are_real, program)
        if group.case("the program shows its computer list", lambda: cloud.window(program) and None) \
                and group.case("the login page's hand-over signs in", signed_in_by_tokens, program, gateway, True) \
                and group.case("the chat knows the account's dialogs, its window not shown", dialogs_known,
                               program):
            ben = cloud.ChatUser(gateway, "AT-BEN-61")
            group.case("with the auto-show off, a message raises a notification and the chat window stays hidden",
                       notified_while_off, program, ben, monitor)
            if group.case("the auto-show switched on in Preferences > General", switched_on, program):
                group.case("with it on, a message brings the chat window forward on its dialog", shown_when_on,
                           program, gateway, ben, monitor)
            group.case("no password or token reaches the log", cloud.no_secret_logged, program)
        group.ends_clean(program)
    finally:
        if program is not None:
            program.kill()
        for process in (monitor.process if monitor else None, notifier, daemon):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        peers.stop()
        if desktop is not None:
            desktop.stop()
    return group.verdict()


def main(group, binary, artefacts, name, services_are_real):
    """Runs the group NAME with journeys.py's case runner; its exit status."""
    missing = zp.missing_programs()
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return 77
    if name == "chat-autoshow":
        return autoshow_main(group, binary, artefacts, name, services_are_real)
    return token_main(group, binary, artefacts, name, services_are_real)
