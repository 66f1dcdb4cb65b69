"""The RDP settings that shape the remote desktop, and the ways into an RDP session from the computer list and the
REST API, against xrdp in front of an Xvnc (KIND xrdp), beside journeys.py and journeys_rdp.py:

- monitors: the user's screen is one X screen with two RandR outputs side by side (TigerVNC's Xvnc: Xvfb has one
  output). A stored computer set to use all monitors sends both screens in the client data and their layout over
  display control; xrdp logs the two monitors it received, and the X screen behind it gets two outputs placed as
  the user's screens (xrdp's VNC module asks the Xvnc for them; in front of an Xorg session on xorgxrdp, where
  installed, the driver makes them); the window shows the Xvnc's desktop, and a window resize sends no other
  layout. A computer on one monitor (Autofit) sent to full screen on either screen takes that screen's size, not
  both screens';
- sizes: a stored computer at each fixed size the settings sheet offers, and at a custom size, makes the Xvnc that
  size through xrdp's login (the Xvnc is set to another size before each), in a window that shows it at one pixel
  per pixel where the user's screen has room, else within the screen;
- control: Actions > Control (RDP) in the Computer List window, and ACTION control through the REST API, each open a
  stored RDP computer's session window showing xrdp's desktop.

The journeys of journeys.py that these build on come in as its module J."""
import os
import re
import sys

import journeys_api
import journeys_list
import zevolan_program as zp
from zevolan_program import Failure

JOURNEYS = ("monitors", "sizes", "control")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rdp"))
import rdp_tool_support  # noqa: E402

# The user's two screens: the primary on the left, a smaller one on its right.
SCREENS = [(0, 0, 1280, 1024), (1280, 0, 1024, 768)]
ALL_MONITORS = " Monitors"

# The fixed sizes of the settings sheet's "Desktop size", then a custom one.
FIXED_SIZES = [(2048, 1536), (1920, 1080), (1440, 900), (1334, 750), (1280, 1024), (1280, 800), (1136, 640),
               (1024, 768), (1024, 640), (960, 640), (800, 600)]
CUSTOM_SIZE = (1100, 700)
# What a session window holds beside its view (the menu bar, the toolbar), at most.
WINDOW_BARS = 100
# The size the Xvnc is set to before each (one of its modes): none of the sizes above.
RESET_SIZE = (640, 480)

MENU, API = " Menu", " Api"


def screens(journey):
    return SCREENS if journey == "monitors" else None


def settings(journey, api_port):
    if journey == "control":
        return {**journeys_api.settings(api_port), "mac.serversSortType": 0}
    return {}


def size_name(size):
    return " %dx%d" % size


XORG = "/usr/lib/xorg/Xorg"
XORG_DRIVER = "/usr/lib/xorg/modules/drivers/xrdpdev_drv.so"


class XorgRDPServer(zp.RDPServer):
    """xrdp on a free loopback port in front of an Xorg session on xorgxrdp's driver (the monitors xrdp receives
    become RandR outputs of that X screen), on a display the Xorg picks itself."""

    def __init__(self, peers):
        import rdp_disp_interop
        xorg, number, socket_path = rdp_disp_interop.start_xorg(peers.folder)
        peers.processes.append(xorg)
        self.peers, self.name, self.port = peers, "xorg", zp.free_port()
        self.display, self.host, self.password = ":%d" % number, "127.0.0.1", None
        self.kind, self.chansrv = "xrdp", False
        self.process, _ = rdp_tool_support.start_xrdp(
            peers.folder, self.name, self.port, "security_layer=tls\ncrypt_level=high\nautorun=Xorg\n"
            "allow_channels=true\nallow_multimon=true\n",
            "[Channels]\ndrdynvc=true\ncliprdr=false\nrdpdr=false\nrdpsnd=false\nrail=false\nxrdpvr=false\n"
            "[Xorg]\nname=Xorg\nlib=libxup.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%s\ncode=20\n"
            % socket_path)
        peers.processes.append(self.process)

    def describe(self):
        return "xrdp over Xorg (xorgxrdp)"


def store_computers(journey, folder, named, peers):
    """The stored computers of the JOURNEY; their uids by name. The monitors journey adds xrdp over Xorg to NAMED
    where xorgxrdp is installed."""
    uids = {}
    if journey == "monitors" and os.path.exists(XORG) and os.path.exists(XORG_DRIVER):
        named.append(("Xorg", XorgRDPServer(peers)))
    for name, server in named:
        if journey == "monitors":
            uids[name + ALL_MONITORS] = zp.store_computer(folder, name + ALL_MONITORS, server,
                                                          **{"rdp.useMultimon": True})
        elif journey == "sizes":
            for size in FIXED_SIZES:
                uids[name + size_name(size)] = zp.store_computer(
                    folder, name + size_name(size), server,
                    **{"rdp.desktopSizeProfile": "rdp.desktopSizeProfile%dx%d" % size})
            uids[name + " Custom"] = zp.store_computer(
                folder, name + " Custom", server, **{"rdp.desktopSizeProfile": "rdp.desktopSizeProfileCustom",
                                                     "rdp.desktopWidth": CUSTOM_SIZE[0],
                                                     "rdp.desktopHeight": CUSTOM_SIZE[1]})
        elif journey == "control":
            for suffix in (MENU, API):
                uids[name + suffix] = zp.store_computer(folder, name + suffix, server)
    return uids


def xrdp_log(server):
    path = os.path.join(server.peers.folder, "xrdp-%s.log" % server.name)
    with open(path, errors="replace") as text:
        return text.read().splitlines()


def log_on(J, program, window, since):
    """xrdp's login, its default button taking Return once the first picture came."""
    program.wait_log("kZVServerConnectionFramebufferFetched", since)
    J.focus_view(program, window)
    program.key("Return")


def xvnc_at(J, program, window, server, size, since):
    """After xrdp's login (Return again when the first went to a login screen still drawing) the Xvnc is SIZE."""
    log_on(J, program, window, since)
    try:
        zp.poll(lambda: J.root_size(server.display) == size, "the Xvnc at %dx%d" % size, 30, program.alive)
    except Failure:
        J.focus_view(program, window)
        program.key("Return")
        zp.poll(lambda: J.root_size(server.display) == size, "the Xvnc at %dx%d" % size, 60, program.alive)


def view_drawn(program, window, folder):
    """The view shows a picture, not an empty window: many colours in it (the test picture has thousands)."""
    def drawn():
        view = zp.screen_rgb(program.display, folder, program.view_crop(window))
        return len({view[i:i + 3] for i in range(0, len(view) - 2, 21)}) > 1000

    zp.poll(drawn, "the view showing the remote desktop", 60, program.alive)


# ---- monitors

def layout_received(J, program, folder, name, server, kept):
    """Both screens go out (the program's log), xrdp logs that it received two monitors, and the X screen behind it
    has them as its outputs; the window shows the desktop. The window goes into KEPT."""
    xrdp_lines = len(xrdp_log(server))
    since = program.mark()
    kept.append(J.open_rdp(program, J.rdp_file(folder, name + ALL_MONITORS, server),
                           J.rdp_title(name + ALL_MONITORS)))
    window = kept[0]
    program.wait_log("CALLBACK: desktopSize: display config request.", since)
    for x, y, w, h in SCREENS:
        program.wait_log("sending monitor %d:%d %dx%d%s" % (x, y, w, h, " primary" if (x, y) == (0, 0) else ""),
                         since)
    width, height = max(x + w for x, y, w, h in SCREENS), max(y + h for x, y, w, h in SCREENS)
    xvnc_at(J, program, window, server, (width, height), since)

    # xrdp 0.9 logs the count of the monitors it received.
    lines = zp.poll(lambda: [line.strip() for line in xrdp_log(server)[xrdp_lines:] if "NumMonitor" in line],
                    "xrdp's log of the monitor layout", 30, program.alive)
    if not any(re.search(r"NumMonitor %d\b" % len(SCREENS), line) for line in lines):
        raise Failure("xrdp logged %s" % lines)
    # The monitors of the client data become the X screen's outputs, where the layout put them: xorgxrdp makes an
    # output of each, xrdp's VNC module asks the Xvnc for a screen of each.
    wanted = [tuple(screen) for screen in SCREENS]
    try:
        zp.poll(lambda: sorted(m[1:5] for m in zp.monitors_of(server.display)) == wanted,
                "the X screen's outputs %s" % wanted, 30, program.alive)
    except Failure as failure:
        raise Failure("%s: it has %s; xrdp: %s" % (failure, zp.monitors_of(server.display), " | ".join(
            line for line in xrdp_log(server)[xrdp_lines:] if re.search("monitor", line, re.I))))
    if not isinstance(server, XorgRDPServer):
        # The window shows the test picture on the Xvnc (the Xorg session draws nothing).
        view_drawn(program, window, folder)
    return "xrdp: %s; the X screen: %s" % (lines[-1].split("]")[-1].strip(), zp.monitors_of(server.display))


def resize_sends_nothing(J, program, window, server):
    """Over all monitors the window's size is not the desktop's: a resize sends no layout."""
    since = program.mark()
    before = J.root_size(server.display)
    program.desktop.run("xdotool", "windowsize", window, "900", "700")
    program.wait_log(re.compile(r"setViewerSize: \d+ x \d+\."), since)
    if program.found("sending dcml", since) or program.found("sending monitor", since):
        raise Failure("a resize sent a layout: %s" % (program.found("sending", since)))
    if J.root_size(server.display) != before:
        raise Failure("the Xvnc went from %s to %s" % (before, J.root_size(server.display)))


def full_screen_toggled(J, program, window, on, screen, size):
    """Full screen on or off by the View menu: on, the window covers SCREEN; off, it is SIZE again."""
    program.menu_at(window, J.VIEW_TITLE_X, up=1)

    def state():
        full = "_NET_WM_STATE_FULLSCREEN" in program.desktop.run("xprop", "-id", window, "_NET_WM_STATE").stdout
        geometry = program.geometry(window) or ()
        return full and geometry == tuple(screen) if on else not full and geometry[2:] == size

    zp.poll(state, "the window %s" % ("full screen on %s" % (screen,) if on else "back at %dx%d" % size), 30,
            program.alive)


def full_screen_on(J, program, window, server, screen):
    """The window moved onto SCREEN and sent to full screen there: the session's single monitor takes the size of
    the view on that screen (its width, the height less the window's bar) through display control, not of both
    screens; out of full screen the window's own."""
    x, y, w, h = screen
    program.desktop.run("xdotool", "windowmove", window, str(x + 40), str(y + 40))
    zp.poll(lambda: x <= program.rectangle(window)[0] < x + w, "the window on the screen at %d" % x, 30,
            program.alive)
    size = program.rectangle(window)[2:]
    since = program.mark()
    full_screen_toggled(J, program, window, True, screen, size)
    line = program.wait_log(re.compile(r"setViewerSize: %d x \d+\." % w), since)
    view = tuple(int(v) for v in re.search(r"setViewerSize: (\d+) x (\d+)", line).groups())
    if not h - 64 < view[1] <= h:
        raise Failure("the full-screen view is %dx%d on the screen %dx%d" % (*view, w, h))
    zp.poll(lambda: J.root_size(server.display) == view, "the Xvnc at the view's %dx%d" % view, 60, program.alive)
    if program.found("sending monitor", since):
        raise Failure("a session on one monitor sent a layout of several")
    full_screen_toggled(J, program, window, False, screen, size)
    zp.poll(lambda: J.root_size(server.display) != view, "the Xvnc back from the full-screen size", 60,
            program.alive)
    return "%dx%d" % view


def journey_monitors(J, group, program, folder, named, peers):
    for name, server in named:
        what = server.describe()
        if not isinstance(server, XorgRDPServer):
            # The program's first session: a later one's window has been seen to miss that display control came
            # (it never became resizeable, so full screen sent nothing), which this journey is not about.
            window = []
            since = program.mark()
            if group.case("%s: one monitor (Autofit), connected by its URL" % what,
                          lambda: window.append(J.open_rdp(program, server.url(), J.rdp_title("127.0.0.1")))):
                program.wait_log("become resizeable", since)
                for number, screen in enumerate(SCREENS):
                    group.case("%s: one monitor: full screen on screen %d takes that screen's size"
                               % (what, number + 1), full_screen_on, J, program, window[0], server, screen)
                group.case("%s: the window closed, the program stays" % what, J.close_session, program, window[0])
        kept = []
        if group.case("%s: all monitors: xrdp receives both screens' layout and lays its desktop out so" % what,
                      layout_received, J, program, folder, name, server, kept):
            if not isinstance(server, XorgRDPServer):
                group.case("%s: all monitors: a window resize sends no layout" % what, resize_sends_nothing, J,
                           program, kept[0], server)
        if kept:
            group.case("%s: the window closed, the program stays" % what, J.close_session, program, kept[0])


# ---- sizes

def sized_session(J, program, folder, name, server, size):
    """The stored computer NAME makes a session of SIZE: the program's framebuffer and the Xvnc after the login.
    Where the user's screen has room, the window shows the whole desktop at one pixel per pixel; else the window
    stays within the screen."""
    server.run("xrandr", "-s", "%dx%d" % RESET_SIZE, check=True)
    zp.poll(lambda: J.root_size(server.display) == RESET_SIZE, "the Xvnc at %dx%d" % RESET_SIZE, 30)
    since = program.mark()
    window = J.open_rdp(program, J.rdp_file(folder, name, server), J.rdp_title(name), certificate=None)
    program.wait_log("framebuffer bitmap <NBitmap BGRA32 %dx%d" % size, since)
    xvnc_at(J, program, window, server, size, since)
    x, y, w, h = program.rectangle(window)
    if size[0] <= program.desktop.width and size[1] + WINDOW_BARS <= program.desktop.height:
        J.view_shows_screen(program, window, server, folder, size, "at one pixel per pixel")
        told = "%dx%d, the window at one pixel per pixel" % size
    elif x < 0 or y < 0 or x + w > program.desktop.width or y + h > program.desktop.height:
        raise Failure("the window %s leaves the %dx%d screen" % ((x, y, w, h), program.desktop.width,
                                                                program.desktop.height))
    else:
        told = "%dx%d, the window %dx%d within the screen" % (*size, w, h)
    J.close_session(program, window)
    return told


def journey_sizes(J, group, program, folder, named, peers):
    for name, server in named:
        for size in FIXED_SIZES:
            group.case("%s: the fixed size %dx%d" % (server.describe(), *size), sized_session, J, program, folder,
                       name + size_name(size), server, size)
        group.case("%s: a custom size %dx%d" % (server.describe(), *CUSTOM_SIZE), sized_session, J, program, folder,
                   name + " Custom", server, CUSTOM_SIZE)


# ---- control

def shows_desktop(J, program, folder, name, server, since):
    """The session window of the stored computer NAME, the certificate accepted when asked, through xrdp's login
    to the Xvnc's picture; then closed."""
    title = J.rdp_title(name)
    zp.poll(lambda: program.windows(title) or program.windows(J.CERTIFICATE_PROMPT),
            "the session window %r or the certificate prompt" % title, alive=program.alive)
    if program.windows(J.CERTIFICATE_PROMPT):
        J.answer_certificate(program, True)
    window = program.find_window(title)
    J.xrdp_login(program, window, server, folder, since, black_rows=True)
    J.close_session(program, window)


def control_from_menu(J, program, folder, name, server):
    lw = journeys_list.ListWindow(program, folder)
    lw.select(name + MENU)
    since = program.mark()
    lw.menu(journeys_list.ACTIONS_MENU_X, 1)
    shows_desktop(J, program, folder, name + MENU, server, since)


def control_from_api(J, program, folder, name, server, api, uid):
    actions = [a.get("type") for a in api.json("GET", "/connection/%s/actions" % uid)]
    if "control" not in actions:
        raise Failure("the RDP computer's actions are %s" % actions)
    since = program.mark()
    api.json("ACTION", "/connection/%s/control" % uid)
    shows_desktop(J, program, folder, name + API, server, since)
    return "actions %s" % ", ".join(actions)


def journey_control(J, group, program, folder, named, peers, uids, api_port):
    program.wait_log("web api listening at 127.0.0.1:%d" % api_port)
    api = journeys_api.Api(program, api_port)
    for name, server in named:
        what = server.describe()
        group.case("%s: Actions > Control (RDP) opens the session window with the desktop" % what,
                   control_from_menu, J, program, folder, name, server)
        group.case("%s: ACTION control through the REST API opens the session window with the desktop" % what,
                   control_from_api, J, program, folder, name, server, api, uids[name + API])


def journey(J, group, program, folder, named, peers, uids, api_port):
    if J.JOURNEY == "control":
        journey_control(J, group, program, folder, named, peers, uids, api_port)
    else:
        {"monitors": journey_monitors, "sizes": journey_sizes}[J.JOURNEY](J, group, program, folder, named, peers)
