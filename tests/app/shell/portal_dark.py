#!/usr/bin/python3
"""isDarkTheme against a desktop portal on a private session bus: the portal's color-scheme 1 is dark, 0 and 2
are light, and without a portal the palette decides (light on Qt's headless platform).

usage: portal_dark.py ZVTOOL          (runs the checks)
       portal_dark.py --peer SCHEME   (the portal: answers org.freedesktop.appearance color-scheme)
"""
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT = 60
FAILURES = []


def peer(scheme):
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    class Settings(dbus.service.Object):
        @dbus.service.method("org.freedesktop.portal.Settings", in_signature="ss", out_signature="v")
        def Read(self, namespace, key):
            if namespace == "org.freedesktop.appearance" and key == "color-scheme":
                # Portals before version 2 wrap the value twice.
                return dbus.UInt32(scheme, variant_level=2)
            raise dbus.exceptions.DBusException("no such key", name="org.freedesktop.portal.Error.NotFound")

    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    Settings(name, "/org/freedesktop/portal/desktop")
    print("ready", flush=True)
    GLib.MainLoop().run()


def expect(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        FAILURES.append(what)


def main():
    if sys.argv[1] == "--peer":
        peer(int(sys.argv[2]))
        return
    zvtool = sys.argv[1]
    if shutil.which("dbus-daemon") is None:
        print("SKIP: dbus-daemon is not installed")
        sys.exit(77)
    try:
        import dbus  # noqa: F401
        import gi  # noqa: F401
    except ImportError:
        print("SKIP: python3-dbus and python3-gi are not installed")
        sys.exit(77)
    home = tempfile.mkdtemp(prefix="zv-portal-")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"], stdout=subprocess.PIPE,
                           text=True)
    try:
        address = bus.stdout.readline().strip()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, QT_QPA_PLATFORM="offscreen", HOME=home)

        def answer():
            done = subprocess.run([zvtool, "ui", "dark-theme"], env=env, capture_output=True, text=True,
                                  timeout=TIMEOUT)
            return done.stdout.strip()

        expect(answer() == "light", "without a portal the headless palette is light")
        for scheme, expected in ((1, "dark"), (0, "light"), (2, "light")):
            portal = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--peer", str(scheme)], env=env,
                                      stdout=subprocess.PIPE, text=True)
            try:
                expect(portal.stdout.readline().strip() == "ready", "the portal owns its name")
                expect(answer() == expected, "color-scheme %d is %s" % (scheme, expected))
            finally:
                portal.terminate()
                portal.wait(TIMEOUT)
    finally:
        bus.terminate()
        bus.wait(TIMEOUT)
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


if __name__ == "__main__":
    main()
