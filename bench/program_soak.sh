#!/bin/sh
# zevolan under AddressSanitizer with three VNC sessions (Xvnc, x11vnc over an Xvfb of its own, Xvnc) for MINUTES,
# on Xvfb with openbox, as tests/app/program drives it: every 2 s the clipboard changes, in turn on this desktop
# (it must reach all three servers) and on one of the servers (it must reach this desktop), each change given until
# the next to arrive. Prints how many changes arrived, whether the program stayed up and whether it ended clean on
# SIGTERM (its sanitizer output judged as the window suites judge it).
# Usage: bench/program_soak.sh [MINUTES (default 5)] [ZEVOLAN (default build/asan/app/zevolan)]. Not run by CTest.
set -eu
MINUTES=${1:-5}
PROGRAM=${2:-build/asan/app/zevolan}
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(dirname "$0")/../tests/ui-platform/lsan-qt-x11.supp}"
exec /usr/bin/python3 - "$PROGRAM" "$MINUTES" "$(dirname "$0")" <<'PYTHON'
import os, sys, time

PROGRAM, MINUTES, HERE = os.path.abspath(sys.argv[1]), float(sys.argv[2]), os.path.abspath(sys.argv[3])
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app", "program"))
import zevolan_program as zp  # noqa: E402

PERIOD = 2.0


def vncloc(folder, name, server):
    path = os.path.join(folder, name + ".vncloc")
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n\t<key>URL</key>\n'
                  '\t<string>%s</string>\n</dict>\n</plist>\n' % server.url())
    return path


def main():
    missing = zp.missing_programs()
    if missing:
        sys.exit("not installed: %s" % " ".join(missing))
    peers = zp.Peers()
    desktop = program = None
    try:
        desktop = zp.Desktop(peers)
        servers = [("Soak Tiger", zp.start_xvnc(peers)), ("Soak X11", zp.start_x11vnc(peers)),
                   ("Soak Tiger 2", zp.start_xvnc(peers, seed=19))]
        program = zp.Program(PROGRAM, desktop, peers.folder, name="zevolan-soak")
        program.find_window("Computer List")
        for name, server in servers:
            since = program.mark()
            program.hand_over(vncloc(peers.folder, name, server))
            program.wait_log("fetched framebuffer.", since)
        print("3 sessions up; %.1f minutes of clipboard changes every %.0f s" % (MINUTES, PERIOD), flush=True)
        ours = zp.Clipboard(peers, desktop.display)
        theirs = [zp.Clipboard(peers, server.display) for _, server in servers]
        sent = {"out": 0, "in": 0}
        arrived = {"out": 0, "in": 0}
        end = time.monotonic() + MINUTES * 60
        change = 0
        up = True
        while time.monotonic() < end:
            tick = time.monotonic() + PERIOD
            text = "soak %d %d: grüße €" % (change, time.monotonic_ns())
            if change % 2 == 0:
                # Ours to every server.
                ours.set(text)
                sent["out"] += len(theirs)
                waiting = list(theirs)
                while waiting and time.monotonic() < tick:
                    waiting = [board for board in waiting if board.get() != text]
                    time.sleep(zp.POLL)
                arrived["out"] += len(theirs) - len(waiting)
            else:
                # One server's in turn to ours.
                theirs[(change // 2) % len(theirs)].set(text)
                sent["in"] += 1
                while time.monotonic() < tick and ours.get() != text:
                    time.sleep(zp.POLL)
                arrived["in"] += ours.get() == text
            change += 1
            if program.process.poll() is not None:
                up = False
                break
            while time.monotonic() < tick:
                time.sleep(zp.POLL)
        print("changes: %d; to the servers %d of %d arrived, from the servers %d of %d arrived" % (
            change, arrived["out"], sent["out"], arrived["in"], sent["in"]))
        if up:
            print("the program stayed up")
        else:
            print("the program ENDED after %d changes (status %d): %s" % (change, program.process.returncode,
                                                                        program.last_words()))
        problem = program.quit()
        print("exit: %s" % ("clean" if problem is None else problem[:3000]))
        program = None
        sys.exit(0 if up and problem is None and arrived == sent else 1)
    except zp.Failure as failure:
        sys.exit("soak: %s" % failure)
    finally:
        if program is not None:
            program.kill()
        peers.stop()
        if desktop is not None:
            desktop.stop()


main()
PYTHON
