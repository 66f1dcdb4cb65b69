"""Drives `zvtool display run` against a real X server with RandR outputs and modes (TigerVNC's Xvnc on a free
display), with xrandr as the reference reader and the outside reconfigurer: the listed configuration against
`xrandr --verbose`, apply and restore as xrandr sees them, one reload after a burst of outside mode changes, and
the case without any display server.

Usage: display_interop.py ZVTOOL CASE. Exits 0 when the case holds; prints "SKIP: ..." without Xvnc or xrandr.
"""
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

TOOL = sys.argv[1]
CASE = sys.argv[2]
TIMEOUT = 30


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


class Xvnc:
    """Xvnc on a display number of its choosing, no VNC port, no TCP; stopped by PID."""

    def __init__(self):
        self.log = tempfile.TemporaryFile()
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvnc", "-displayfd", str(write_end), "-geometry", "1024x768", "-depth", "24", "-rfbport", "-1",
             "-SecurityTypes", "None", "-nolisten", "tcp", "-localhost", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + TIMEOUT
        # Xvnc writes the display number once it accepts connections.
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([read_end], [], [], max(left, 0))
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                self.stop()
                self.log.seek(0)
                sys.exit("Xvnc gave no display within %d s: %s" % (TIMEOUT, self.log.read().decode(errors="replace")))
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.environment = dict(os.environ, DISPLAY=self.display)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def xrandr(self, *arguments):
        done = subprocess.run(["xrandr", *arguments], env=self.environment, capture_output=True, text=True,
                              timeout=TIMEOUT)
        expect(done.returncode == 0, "xrandr %s: %s" % (" ".join(arguments), done.stderr))
        return done.stdout


def reference(server):
    """What xrandr --verbose reports: the connected outputs with a mode, their geometry, current mode and modes
    (XID, size, vertical refresh), and the primary output."""
    text = server.xrandr("--verbose")
    outputs, modes, output = [], {}, None
    for line in text.splitlines():
        head = re.match(r"^(\S+) (connected|disconnected)( primary)?( (\d+)x(\d+)\+(-?\d+)\+(-?\d+))? ?(\(0x([0-9a-f]+)\))?",
                        line)
        if head:
            output = None
            if head.group(2) == "connected" and head.group(4):
                output = {"name": head.group(1), "primary": bool(head.group(3)),
                          "rect": [int(head.group(7)), int(head.group(8)), int(head.group(5)), int(head.group(6))],
                          "current": int(head.group(10), 16), "modes": []}
                outputs.append(output)
            continue
        if output is None:
            continue
        identifier = re.match(r"^\s+Identifier:\s+0x([0-9a-f]+)", line)
        if identifier:
            output["id"] = int(identifier.group(1), 16)
        mode = re.match(r"^  (\S+) \(0x([0-9a-f]+)\)", line)
        if mode:
            entry = {"id": int(mode.group(2), 16), "interlaced": "Interlace" in line}
            output["modes"].append(entry)
            modes[entry["id"]] = entry
        horizontal = re.match(r"^\s+h: width\s+(\d+)", line)
        if horizontal and output["modes"]:
            output["modes"][-1]["w"] = int(horizontal.group(1))
        vertical = re.match(r"^\s+v: height\s+(\d+).*clock\s+([0-9.]+)Hz", line)
        if vertical and output["modes"]:
            output["modes"][-1]["h"] = int(vertical.group(1))
            output["modes"][-1]["hz"] = float(vertical.group(2))
    return outputs


class Tool:
    """zvtool display run with its stdin kept open; lines are read with a time-out."""

    def __init__(self, environment):
        self.process = subprocess.Popen([TOOL, "display", "run"], env=environment, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buffer = b""

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def line(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                return None
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def ask(self, command):
        self.send(command)
        answer = self.line()
        if answer is None:
            expect(False, "no answer to %r: %s" % (command, self.finish()[1]))
        return answer

    def finish(self):
        try:
            self.send("quit")
        except BrokenPipeError:
            pass
        try:
            _, errors = self.process.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, errors = self.process.communicate()
        return self.process.returncode, errors.decode(errors="replace")


def listed(tool):
    return json.loads(tool.ask("list"))


def check_against_xrandr(config, outputs):
    expect(len(config["displays"]) == len(outputs), "%d displays, xrandr %d" % (len(config["displays"]), len(outputs)))
    primary = [o["id"] for o in outputs if o["primary"]]
    expect(config["main"] == (primary[0] if primary else outputs[0]["id"]), "main display %d" % config["main"])
    for display, output in zip(config["displays"], outputs):
        expect(display["id"] == output["id"], "display id %d, xrandr %d" % (display["id"], output["id"]))
        expect(display["physical"] == output["rect"] and display["logical"] == output["rect"],
               "rectangles %s %s, xrandr %s" % (display["physical"], display["logical"], output["rect"]))
        expect(display["current"] == output["current"], "current %d, xrandr %d" % (display["current"], output["current"]))
        ours = {m["id"]: m for m in display["modes"]}
        theirs = {m["id"]: m for m in output["modes"]}
        # Every mode xrandr shows is listed unless a faster one of its size is (the filter), or it is interlaced.
        for mode_id, mode in theirs.items():
            if mode_id in ours:
                got = ours[mode_id]
                expect((got["pw"], got["ph"], got["w"], got["h"]) == (mode["w"], mode["h"], mode["w"], mode["h"]),
                       "size of mode %x" % mode_id)
                expect(abs(got["hz"] - mode["hz"]) < 0.01, "refresh of mode %x: %f, xrandr %f" % (mode_id, got["hz"],
                                                                                                  mode["hz"]))
                expect(got["scale"] == 1 and got["bpp"] == 0 and got["interlaced"] == mode["interlaced"],
                       "scale, depth and interlacing of mode %x" % mode_id)
            else:
                faster = [m for m in theirs.values() if (m["w"], m["h"]) == (mode["w"], mode["h"])
                          and m["hz"] > mode["hz"] and m["id"] in ours]
                expect(mode["interlaced"] or faster, "mode %x missing" % mode_id)
        expect(set(ours) <= set(theirs), "modes xrandr does not show: %s" % (set(ours) - set(theirs)))
    physical = config["physical"]
    right = max(o["rect"][0] + o["rect"][2] for o in outputs)
    bottom = max(o["rect"][1] + o["rect"][3] for o in outputs)
    expect(physical == [0, 0, right, bottom], "bounds %s" % physical)


def case_list(server):
    # A second CRTC-less mode of the same size at 30 Hz is hidden by the 60 Hz one; one of a new size shows.
    server.xrandr("--newmode", "zv1024x768_30", "23.59", "1024", "1024", "1024", "1024", "768", "768", "768", "768")
    server.xrandr("--newmode", "zv1000x700", "42.00", "1000", "1000", "1000", "1000", "700", "700", "700", "700")
    name = reference(server)[0]["name"]
    server.xrandr("--addmode", name, "zv1024x768_30")
    server.xrandr("--addmode", name, "zv1000x700")
    outputs = reference(server)
    expect(outputs, "xrandr shows no connected output")
    tool = Tool(server.environment)
    config = listed(tool)
    check_against_xrandr(config, outputs)
    modes = {(m["w"], m["h"], round(m["hz"])): m["id"] for m in config["displays"][0]["modes"]}
    expect((1000, 700, 60) in modes, "the new size is listed")
    expect((1024, 768, 30) not in modes, "the 30 Hz mode of the current size is filtered")
    status, errors = tool.finish()
    expect(status == 0, "exit %d: %s" % (status, errors))


def case_apply(server):
    # A mode wider than the largest screen the server allows: the resize fails with an X error.
    name = reference(server)[0]["name"]
    server.xrandr("--newmode", "zvhuge", "500", "40000", "40000", "40000", "40000", "100", "100", "100", "100")
    server.xrandr("--addmode", name, "zvhuge")
    tool = Tool(server.environment)
    config = listed(tool)
    display = config["displays"][0]
    original = display["current"]
    others = [m for m in display["modes"] if m["id"] != original]
    larger = [m for m in others if 1024 < m["pw"] < 40000]
    smaller = [m for m in others if m["pw"] < 1024]
    expect(larger and smaller, "Xvnc offers larger and smaller modes")
    huge = [m for m in display["modes"] if m["pw"] == 40000]
    expect(huge, "the huge mode is listed")
    expect(tool.ask("apply %d %d" % (display["id"], huge[0]["id"])) == "apply -1", "an X error gives -1")
    expect(reference(server)[0]["current"] == original, "the failed apply changed nothing")
    expect(re.search(r"current 1024 x 768", server.xrandr()), "the screen keeps its size")
    # Larger than the screen: the screen grows first.
    expect(tool.ask("apply %d %d" % (display["id"], larger[0]["id"])) == "apply 0", "apply larger")
    expect(reference(server)[0]["current"] == larger[0]["id"], "xrandr shows the larger mode")
    expect(tool.ask("apply %d %d" % (display["id"], smaller[0]["id"])) == "apply 0", "apply smaller")
    output = reference(server)[0]
    expect(output["current"] == smaller[0]["id"], "xrandr shows the smaller mode")
    screen = re.search(r"current (\d+) x (\d+)", server.xrandr())
    expect((int(screen.group(1)), int(screen.group(2))) == (smaller[0]["pw"], smaller[0]["ph"]),
           "the screen shrinks to the display: %s" % screen.group(0))
    # Unknown display and unknown mode.
    expect(tool.ask("apply %d %d" % (display["id"] + 1000, smaller[0]["id"])) == "apply -1", "unknown display")
    expect(tool.ask("apply %d 1" % display["id"]) == "apply -1", "unknown mode")
    # Two applies: the mode before the first comes back.
    expect(tool.ask("restore") == "restore 0", "restore")
    expect(reference(server)[0]["current"] == original, "xrandr shows the original mode again")
    status, errors = tool.finish()
    expect(status == 0, "exit %d: %s" % (status, errors))


def case_watch(server):
    tool = Tool(server.environment)
    config = listed(tool)
    output = reference(server)[0]
    tool.send("watch")
    names = ["1280x1024", "800x600", "1280x720"]
    # The listener is registered by the time a list after it answers: the main loop ran the posted registration.
    listed(tool)
    # Three changes within a second make one reload a second after the last. A starved machine that cannot make
    # them within the second gets up to three bursts, each reported and read in full before the next.
    for attempt in range(3):
        start = time.monotonic()
        for name in names:
            before_last = time.monotonic()
            server.xrandr("--output", output["name"], "--mode", name)
        burst = time.monotonic() - start
        expect(tool.line() == "changed", "a reload after the changes")
        seen = time.monotonic()
        changed = json.loads(tool.line())
        if burst < 1.0:
            break
        while tool.line(timeout=2.0) is not None:
            pass
        names.reverse()
    expect(burst < 1.0, "three changes within a second took %.2f s, three times" % burst)
    # The last change was made after before_last, so the reload cannot come sooner than a second after it; one
    # timed from the first change would.
    expect(seen - before_last >= 0.95, "the reload came %.2f s after the last change began" % (seen - before_last))
    expect(seen - before_last < 6.0, "the reload came %.2f s after the last change began" % (seen - before_last))
    check_against_xrandr(changed, reference(server))
    last_mode = [int(side) for side in names[-1].split("x")]
    expect(changed["displays"][0]["physical"][2:] == last_mode, "the last mode is listed")
    expect(tool.line(timeout=2.0) is None, "only one reload for the burst")
    # After unwatch an outside change is not reported.
    tool.send("unwatch")
    listed(tool)
    server.xrandr("--output", output["name"], "--mode", "1024x768")
    expect(tool.line(timeout=2.0) is None, "no reload after unwatch")
    status, errors = tool.finish()
    expect(status == 0, "exit %d: %s" % (status, errors))


def case_nodisplay():
    for environment in ({k: v for k, v in os.environ.items() if k != "DISPLAY"},
                        dict(os.environ, DISPLAY=":%d" % (os.getpid() % 1000 + 7000))):
        done = subprocess.run([TOOL, "display", "run"], env=environment, capture_output=True, timeout=TIMEOUT,
                              input=b"list\napply 1 1\nrestore\nwatch\nsleep 0.2\nlist\nquit\n")
        lines = done.stdout.decode().splitlines()
        expect(done.returncode == 0, "exit %d: %s" % (done.returncode, done.stderr.decode(errors="replace")))
        empty = {"main": 0, "physical": [0, 0, 0, 0], "logical": [0, 0, 0, 0], "displays": []}
        expect([json.loads(lines[0]), lines[1], lines[2], json.loads(lines[3])] == [empty, "apply -1", "restore 0", empty],
               "answers without a server: %s" % lines)
        log = done.stderr.decode(errors="replace")
        expect(log.count("no displays") <= 1, "the missing server is told at most once: %s" % log)


def main():
    if CASE == "nodisplay":
        case_nodisplay()
        return
    for program in ("Xvnc", "xrandr"):
        if shutil.which(program) is None:
            print("SKIP: %s is not installed" % program)
            return
    server = Xvnc()
    try:
        {"list": case_list, "apply": case_apply, "watch": case_watch}[CASE](server)
    finally:
        server.stop()


main()
