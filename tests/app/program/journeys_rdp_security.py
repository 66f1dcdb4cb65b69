"""The RDP sessions' ways of securing the road to xrdp, in the group cert-xrdp after its certificate cases
(journeys.py):

- FIPS: an xrdp at standard RDP security with crypt_level=fips (a second xrdp in front of the same Xvnc): the
  server's key is asked for like a certificate, and the session shows the Xvnc's screen exactly; xrdp logs the
  connection at the FIPS level;
- gateway: an RD gateway (tests/peers/rdg_peer.py, NTLM through gss-ntlmssp) stored in Preferences' Credentials
  pane, without credentials of its own and not bypassed for local addresses, chosen for a stored computer in its
  settings sheet; opened from the computer list, the gateway's credentials are asked by the program's requester and
  the session reaches xrdp through the gateway's tunnel, xrdp's screen shown; the gateway saw both channels
  authenticated as the typed user, the channel to xrdp and the relayed bytes, and no password in the clear; then
  the gateway's "Bypass for local addresses" switched on in the pane, the same computer at 127.0.0.1 reaches xrdp
  directly and the gateway sees nothing of it.

The journeys of journeys.py that these build on come in as its module J."""
import glob
import os
import plistlib
import subprocess
import sys
import threading

import journeys_list
import zevolan_program as zp
from zevolan_program import Failure

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rdp"))
import rdp_tool_support  # noqa: E402

GATEWAY = " Gateway"
GATEWAY_USER, GATEWAY_DOMAIN, GATEWAY_PASSWORD = "alice", "WORK", "gw pass-29"
RDG_PEER = os.path.join(zp.PEERS, "rdg_peer.py")
# Places in the Preferences window once its Credentials pane is shown (it grows for it), measured on the suites'
# desktop: the pane's "RD gateways" button, its "+" under the list, the editor's Host and Port fields, its "Use the
# same credentials" box and, with that box off, "Bypass for local addresses".
PREFS_CREDENTIALS = (440, 34)
RDG_BUTTON, RDG_ADD, RDG_HOST, RDG_PORT = (412, 78), (45, 372), (490, 115), (490, 143)
RDG_SAME_CREDENTIALS, RDG_BYPASS = (383, 171), (383, 281)
# The first gateway in the pane's list.
RDG_FIRST = (100, 111)
# The settings sheet of a stored RDP computer: its "Gateway" section, the "RD gateway" pop-up and "Save".
SHEET_GATEWAY, SHEET_RD_GATEWAY, SHEET_SAVE = (50, 72), (478, 119), (590, 505)


def store_computers(folder, named):
    for name, server in named:
        zp.store_computer(folder, name + GATEWAY, server)


def click_in(program, window, place):
    program.click_in(window, place)


# ---- FIPS

def fips_session(J, program, folder, name, server):
    port = zp.free_port()
    process, log = rdp_tool_support.start_xrdp(
        server.peers.folder, "fips", port, "security_layer=rdp\ncrypt_level=fips\nbitmap_cache=true\n"
        "bitmap_compression=true\nbulk_compression=true\ntcp_nodelay=true\n",
        "[Channels]\ndrdynvc=true\ncliprdr=false\nrdpdr=false\nrdpsnd=false\nrail=false\nxrdpvr=false\n"
        "[vnc]\nname=vnc\nlib=libvnc.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%d\n" % server.vnc.port)
    server.peers.processes.append(process)
    try:
        # Standard security has no certificate: the server's key is the user's to accept.
        window = J.open_rdp(program, "rdp://zevolan:na@127.0.0.1:%d" % port, J.rdp_title("127.0.0.1"))
        J.rdp_wait_picture(program, window, server, folder)
        told = J.stripes_told(program, window, folder)
        with open(log, errors="replace") as text:
            level = [line for line in text.read().splitlines() if "connection established" in line]
        if not any(line.endswith("security level : fips") for line in level):
            raise Failure("xrdp logged %s" % level)
        J.close_session(program, window)
    finally:
        rdp_tool_support.stop(process)
        server.peers.processes.remove(process)
    return "%s; xrdp: %s" % (told, level[-1].split("] ")[-1])


# ---- RD gateway

class Gateway:
    """rdg_peer.py on a free loopback port with one user; its lines as it prints them."""

    def __init__(self, peers):
        users = os.path.join(peers.folder, "rdg-users")
        with open(users, "w") as out:
            out.write("%s:%s:%s\n" % (GATEWAY_DOMAIN, GATEWAY_USER, GATEWAY_PASSWORD))
        self.process = peers.start(["/usr/bin/python3", RDG_PEER, "--case", "ok"], stdout=subprocess.PIPE,
                                   text=True, errors="replace", env=dict(os.environ, NTLM_USER_FILE=users))
        first = self.process.stdout.readline().split()
        values = dict(word.partition("=")[::2] for word in first)
        if "port" not in values:
            raise Failure("the gateway did not start: %r" % first)
        self.port = int(values["port"])
        self.lines = []
        threading.Thread(target=lambda: self.lines.extend(line.strip() for line in self.process.stdout),
                         daemon=True).start()


def stored_gateways(folder):
    found = {}
    for path in glob.glob(os.path.join(journeys_list.data_folder(folder), "servers", "*.rdgateway")):
        try:
            with open(path, "rb") as stored:
                values = plistlib.load(stored)
        except (OSError, plistlib.InvalidFileException, ValueError):
            continue
        found[values.get("rdpTsg.UID")] = values
    return found


def gateway_in_preferences(program, folder, gateway):
    """Preferences, Credentials, RD gateways, +: the gateway's host and port typed in, its own credentials (none
    stored) and no bypass for local addresses; Preferences closed, the gateway is stored. Its uid."""
    program.activate(program.find_window("Computer List"))
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    program.activate(preferences)
    since = program.mark()
    click_in(program, preferences, PREFS_CREDENTIALS)
    program.wait_log("action: toolbar: 6.", since)
    program.wait_pane_shown(preferences, since)
    click_in(program, preferences, RDG_BUTTON)
    program.wait_log("action: creds editor: 2.", since)
    click_in(program, preferences, RDG_ADD)
    program.wait_log("RDG: adding gateway.", since)
    click_in(program, preferences, RDG_HOST)
    program.type("127.0.0.1")
    click_in(program, preferences, RDG_PORT)
    program.key("ctrl+a")
    program.type(str(gateway.port))
    click_in(program, preferences, RDG_SAME_CREDENTIALS)
    program.wait_log("action: RD gateways: same credentials.", since)
    click_in(program, preferences, RDG_BYPASS)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
    wanted = {"rdp.tsgHost": "127.0.0.1", "rdp.tsgPort": gateway.port, "rdp.tsgUseSameCredentials": False,
              "rdp.tsgBypassLocal": False}
    stored = zp.poll(lambda: [uid for uid, values in stored_gateways(folder).items()
                              if all(values.get(k) == v for k, v in wanted.items())],
                     "the gateway %s stored" % wanted, 30, program.alive)
    return stored[0]


def gateway_in_sheet(program, folder, name, uid):
    """The computer's settings sheet: the Gateway section's "RD gateway" pop-up set to the stored gateway (its
    second item, after "None"), Save: the computer names the gateway."""
    lw = journeys_list.ListWindow(program, folder)
    lw.select(name)
    lw.menu(journeys_list.EDIT_MENU_X, journeys_list.EDIT_EDIT_COMPUTER)
    sheet = program.find_window("Server Settings", timeout=60)
    program.activate(sheet)
    click_in(program, sheet, SHEET_GATEWAY)
    shown = set(program.windows(".*"))
    click_in(program, sheet, SHEET_RD_GATEWAY)
    zp.poll(lambda: program.new_windows(shown), "the pop-up's list", 30, program.alive)
    program.desktop.run("xdotool", "key", "--delay", "150", "Down", "Return")
    program.activate(sheet)
    click_in(program, sheet, SHEET_SAVE)
    zp.poll(lambda: not program.windows("Server Settings"), "the settings sheet closed", 30, program.alive)
    zp.poll(lambda: journeys_list.stored(folder).get(journeys_list.uid_of(folder, name), {}).get("rdpTsg.UID") == uid,
            "the computer naming the gateway", 30, program.alive)


def gateway_session(J, program, folder, name, server, peers, made):
    gateway = Gateway(peers)
    uid = gateway.uid = gateway_in_preferences(program, folder, gateway)
    made.append(gateway)
    gateway_in_sheet(program, folder, name, uid)
    lw = journeys_list.ListWindow(program, folder)
    lw.select(name)
    since = program.mark()
    lw.menu(journeys_list.ACTIONS_MENU_X, 1)
    title, requester = J.rdp_title(name), r".*: RDP gateway authentication"
    asked = []
    # The gateway's certificate, its credentials and xrdp's certificate come in turn, then the session's window.
    while True:
        found = zp.poll(lambda: program.windows(title) or program.windows(J.CERTIFICATE_PROMPT)
                        or program.windows(requester), "the next prompt or the session window", alive=program.alive)
        if program.windows(J.CERTIFICATE_PROMPT):
            asked.append("certificate")
            J.answer_certificate(program, True)
        elif program.windows(requester):
            asked.append("gateway credentials")
            window = program.find_window(requester)
            program.activate(window)
            program.type(GATEWAY_USER)
            program.key("Tab")
            program.type(GATEWAY_PASSWORD)
            program.key("Tab")
            program.type(GATEWAY_DOMAIN)
            program.key("Return")
            zp.poll(lambda: window not in program.windows(".*"), "the requester gone", 30, program.alive)
        else:
            window = found[0]
            break
        if len(asked) > 4:
            raise Failure("asked %s" % asked)
    if "gateway credentials" not in asked:
        raise Failure("the gateway's credentials were never asked (%s)" % asked)
    J.xrdp_login(program, window, server, folder, since, black_rows=True)
    J.close_session(program, window)
    lines = list(gateway.lines)
    user = "logon=ok %%s user=%s\\%s" % (GATEWAY_DOMAIN, GATEWAY_USER)
    for wanted in (user % "RDG_OUT_DATA", user % "RDG_IN_DATA", "channel target=127.0.0.1 port=%d" % server.port):
        if not any(line.startswith(wanted) for line in lines):
            raise Failure("the gateway saw no %r: %s" % (wanted, lines))
    relayed = [int(line[len("relayed="):]) for line in lines if line.startswith("relayed=")]
    if not relayed or relayed[0] < 1000:
        raise Failure("no session went through the tunnel: %s" % lines)
    if any(line.startswith("cleartext-password") for line in lines) or GATEWAY_PASSWORD in "".join(program.lines):
        raise Failure("the gateway's password travelled or was logged in the clear")
    # The typed credentials are kept for the gateway (its "Save password" is on), the password in the keychain only.
    for path in glob.glob(os.path.join(program.home, "**"), recursive=True):
        if os.path.isfile(path):
            with open(path, "rb") as stored:
                if GATEWAY_PASSWORD.encode() in stored.read():
                    raise Failure("the gateway's password is in %s" % path)
    return "asked %s; the gateway relayed %d bytes" % (", ".join(asked), relayed[0])


def bypass_switched_on(program, folder, uid):
    """Preferences, Credentials, RD gateways: the stored gateway chosen in the list and its "Bypass for local
    addresses" switched on; Preferences closed, the gateway is stored so."""
    program.activate(program.find_window("Computer List"))
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    program.activate(preferences)
    since = program.mark()
    click_in(program, preferences, PREFS_CREDENTIALS)
    program.wait_log("action: toolbar: 6.", since)
    program.wait_pane_shown(preferences, since)
    click_in(program, preferences, RDG_BUTTON)
    program.wait_log("action: creds editor: 2.", since)
    click_in(program, preferences, RDG_FIRST)
    click_in(program, preferences, RDG_BYPASS)
    program.close_window(preferences)
    zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
    zp.poll(lambda: stored_gateways(folder).get(uid, {}).get("rdp.tsgBypassLocal") is True,
            "the gateway stored with its bypass on", 30, program.alive)


def gateway_bypassed(J, program, folder, name, server, gateway):
    """The gateway's "Bypass for local addresses" switched on in Preferences: the computer at 127.0.0.1 opened from
    the list reaches xrdp directly, the gateway sees no connection."""
    bypass_switched_on(program, folder, gateway.uid)
    seen = len(gateway.lines)
    lw = journeys_list.ListWindow(program, folder)
    lw.select(name)
    since = program.mark()
    lw.menu(journeys_list.ACTIONS_MENU_X, 1)
    window = program.find_window(J.rdp_title(name))
    J.xrdp_login(program, window, server, folder, since, black_rows=True)
    J.close_session(program, window)
    # A session through the gateway would open its two channels, log on and ask for the channel to xrdp (the lines
    # of the earlier session's end may still come).
    through = [line for line in gateway.lines[seen:] if line.startswith(
        ("out-channel", "in-channel", "no-auth", "missing-header", "logon=", "handshake", "channel target="))]
    if through:
        raise Failure("the gateway saw the bypassed session: %s" % through)
    return "xrdp reached directly"


def journey(J, group, program, folder, named, peers):
    for name, server in named:
        what = server.describe()
        group.case("%s: at FIPS standard security the server's key is asked and the screen shown exactly" % what,
                   fips_session, J, program, folder, name, server)
        made = []
        if group.case("%s: a gateway stored in Preferences and chosen in the settings sheet, its credentials asked, "
                      "carries the session" % what, gateway_session, J, program, folder, name + GATEWAY, server, peers,
                      made):
            group.case("%s: the gateway's \"Bypass for local addresses\" switched on, the computer at 127.0.0.1 "
                       "reaches xrdp directly" % what, gateway_bypassed, J, program, folder, name + GATEWAY, server,
                       made[0])
