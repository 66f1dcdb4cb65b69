"""Whether a window on an X desktop under openbox can take a user's one key or click: mapped and viewable, the
active one (a windowactivate that returned is no proof: openbox may still be placing or switching) and holding
still, two looks a poll apart; for keys also no keyboard grab of the program's that would take them from openbox.
The harnesses poll these looks with their own time-outs and failures."""
import re

MENU = re.compile(r"_NET_WM_WINDOW_TYPE_(POPUP_MENU|DROPDOWN_MENU|COMBO)")


def same_window(a, b):
    """Two window ids, decimal as xdotool gives them or hexadecimal as the X server's tree does."""
    try:
        return int(a, 0) == int(b, 0)
    except ValueError:
        return False


def keyboard_taken(run, lines):
    """What holds the keyboard, or None: a menu shown on the desktop RUN reaches, or the session window's grab as
    the program's log LINES last told it."""
    visible = run("xdotool", "search", "--onlyvisible", "--name", ".*").stdout.split()
    menus = [w for w in visible if MENU.search(run("xprop", "-id", w, "_NET_WM_WINDOW_TYPE").stdout)]
    if menus:
        return "a menu shown (%s)" % ", ".join(sorted(menus))
    told = [line for line in list(lines) if "keyboard grabbed by the session window." in line
            or "keyboard grab released." in line]
    if told and "keyboard grabbed" in told[-1]:
        return "the keyboard grabbed by the session window"
    return None


class Readiness:
    """Looks at WINDOW on the desktop RUN reaches, GEOMETRY(window) its rectangle; with KEYBOARD (a call answering
    what holds the keyboard, or None) also that nothing does. Asks openbox once to activate it when it is not."""

    def __init__(self, run, window, geometry, keyboard=None):
        self.run, self.window, self.geometry, self.keyboard = run, window, geometry, keyboard
        self.last, self.state = None, "?"
        if not self.active():
            run("xdotool", "windowactivate", window)

    def active(self):
        return same_window(self.run("xdotool", "getactivewindow").stdout.strip(), self.window)

    def __call__(self):
        """True when the window is ready, False when not yet, None when it is gone; STATE tells what was seen."""
        mapped = re.search(r"Map State: (\w+)", self.run("xwininfo", "-id", self.window).stdout)
        if not mapped:
            self.state = "gone"
            return None
        active = self.active()
        geometry, self.last = self.last, self.geometry(self.window)
        self.state = "map state %s, %s, at %s" % (mapped.group(1), "active" if active else "not active", self.last)
        if mapped.group(1) != "IsViewable" or not active:
            self.last = None
            return False
        if geometry != self.last:
            return False
        grab = self.keyboard() if self.keyboard else None
        if grab:
            self.state += ", " + grab
            return False
        return True
