"""Drives zvtool zvp input and zvp printer against the project's Python ZVP server (tests/peers/zvp_server.py)
with its INPUT and PRINTER models: the full handshake in both control framings and the bare packet layer; a PDF
that arrives in three data messages is compared with the file and read by pdfinfo.

Usage: zvp_channels_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from zvp_peer_support import SERVER, STOP_TIMEOUT, expect

TOOL = sys.argv[1]
TIMEOUT = 90
# The server version decides the framing: 1.3 and up use varint framing, older ones the legacy form.
VERSIONS = {"1.3": "1.4.0", "legacy": "1.2.0"}


class Peer:
    """The Python server on a free port, its log read as it comes, so that a case can wait for a line."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen(["/usr/bin/python3", SERVER, *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.lines = []
        self.changed = threading.Condition()
        line = self.process.stdout.readline().decode()
        if not line.startswith("listening "):
            self.process.kill()
            expect(False, "server did not start: %r %r" % (line, self.process.stderr.read()))
        self.port = int(line.split()[1])
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for raw in self.process.stdout:
            with self.changed:
                self.lines.append(raw.decode().rstrip("\n"))
                self.changed.notify_all()

    def wait_for(self, prefix, timeout=60):
        """True once a line starts with the prefix; False after the time."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while not any(line.startswith(prefix) for line in self.lines):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.changed.wait(left)
            return True

    def stop(self):
        self.process.kill()
        _, err = self.process.communicate(timeout=STOP_TIMEOUT)
        self.reader.join(STOP_TIMEOUT)
        with self.changed:
            return list(self.lines), err.decode()


def conn(peer, mode):
    if mode == "bare":
        return ["--bare", "127.0.0.1:%d" % peer.port]
    return ["--host", "127.0.0.1", "--port", str(peer.port), "--auth", "6", "--user", "ann", "--password", "pw"]


def server(mode, *arguments):
    if mode == "bare":
        return Peer("--bare", *arguments)
    return Peer("--version", VERSIONS[mode], "--user", "ann", "--password", "pw", *arguments)


def zvtool(*arguments, script=""):
    done = subprocess.run([TOOL, "zvp", *arguments], input=script.encode(), capture_output=True, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode().splitlines(), done.stderr.decode()


def logged(log, prefix):
    """The JSON of every server line `prefix TYPE JSON`, as (type, members)."""
    found = []
    for line in log:
        if line.startswith(prefix + " ") and not line.startswith(prefix + " error"):
            kind, _, members = line[len(prefix) + 1:].partition(" ")
            found.append((kind, json.loads(members)))
    return found


INPUT_SCRIPT = """mouse 1 0 5 10 20 0 0
start
wait-started 30
caps
mouse 5 1 700000000.25 100.5 200.75 1.5 -2.5
wheel 2 700000001 30 40 0.5 -3
key 65293 1 700000002
key 65293 0 700000003
unicode 700000004 héllo wörld
display 2
shortcut lock
shortcut unknown-to-the-server
point {"location": [12.5, 34.25], "timestamp": 5.5, "deviceID": 77, "flags": 13, "pointerType": 1, "inContact": 1, "pressedButtons": 2, "tiltX": 0.25, "pressure": 0.75, "absX": -100, "absY": 200}
proximity {"enterProximity": 1, "timestamp": 6.5, "deviceID": 78, "flags": 8, "pointerType": 2, "tiltX": 0.5, "tiltY": -0.5}
stop
mouse 0 0 1 1 1 0 0
"""

EXPECTED_INPUT = [
    ("0", {}),
    ("2", {"buttons": 5, "dx": 1.5, "dy": -2.5, "flag": True, "time": 700000000.25, "x": 100.5, "y": 200.75}),
    ("5", {"dx": 0.5, "dy": -3.0, "flags": 2, "time": 700000001.0, "x": 30.0, "y": 40.0}),
    ("3", {"down": True, "keysym": 65293, "time": 700000002.0}),
    ("3", {"down": False, "keysym": 65293, "time": 700000003.0}),
    ("4", {"text": "héllo wörld", "time": 700000004.0}),
    ("7", {"display": 2}),
    ("9", {"name": "lock"}),
    ("9", {"name": "unknown-to-the-server"}),
    ("12", {"absX": -100, "absY": 200, "deviceID": 77, "flags": 13, "inContact": True, "location": [12.5, 34.25],
            "pointerType": 1, "pressedButtons": 2, "pressure": 0.75, "tiltX": 0.25, "timestamp": 5.5}),
    ("13", {"deviceID": 78, "enterProximity": True, "flags": 8, "pointerType": 2, "tiltX": 0.5, "tiltY": -0.5,
            "timestamp": 6.5}),
]


def case_input(mode):
    peer = server(mode, "--input-caps", "1:12,13,14:lock,logout")
    code, lines, err = zvtool("input", *conn(peer, mode), "--timeout", "60", "--start-later",
                                script=INPUT_SCRIPT)
    # The last message and the close may arrive in either order.
    peer.wait_for("input 13 ")
    peer.wait_for("close 1")
    log, _ = peer.stop()
    expect(code == 0, "exit %d: %s" % (code, err[-1500:]))
    expect(lines[0] == "mouse -120", "before the caps: %r" % lines)
    expect("started" in lines and "wait-started 0" in lines, "not started: %r" % lines)
    expect("caps flag1=1 shortcuts=lock,logout types=12,13,14 flag4=1 tablet=1 cap14=1 capsflag=1" in lines,
           "caps line: %r" % lines)
    results = [line for line in lines if line.split(" ")[0] in ("mouse", "wheel", "key", "unicode", "display",
                                                                 "shortcut", "point", "proximity", "stop")]
    expect(results == ["mouse -120", "mouse 0", "wheel 0", "key 0", "key 0", "unicode 0", "display 0",
                       "shortcut 0", "shortcut 0", "point 0", "proximity 0", "stop 0", "mouse -120"],
           "results: %r" % results)
    got = logged(log, "input")
    expect(got == EXPECTED_INPUT, "server decoded %r" % got)
    expect(any(line.startswith("open 1 INPUT") for line in log) and any(line.startswith("close 1") for line in log),
           "open and close: %r" % log)
    if mode != "bare":
        expect("auth ok" in log and "started" in log, "handshake: %r" % log)


def case_input_gating(mode):
    """A server that lists no tablet types refuses both tablet sends; its error reaches the listeners."""
    peer = server(mode, "--input-caps", "0::")
    code, lines, err = zvtool("input", *conn(peer, mode), "--timeout", "60", script="""wait-started 30
caps
point {"location": [1, 2]}
proximity {"timestamp": 1}
""")
    peer.stop()
    expect(code == 0, "exit %d: %s" % (code, err[-1500:]))
    expect("caps flag1=0 shortcuts=- types=- flag4=1 tablet=0 cap14=0 capsflag=1" in lines, "caps: %r" % lines)
    expect("point -120" in lines and "proximity -120" in lines, "tablet gating: %r" % lines)


def make_pdf(pages):
    """A small PDF of the given pages of text, its offsets counted as the format wants."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (4 + 2 * i) for i in range(pages)),
                                                             pages),
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for page in range(pages):
        lines = "".join("BT /F1 10 Tf 40 %d Td (page %d line %d of the remote print job) Tj ET\n"
                        % (800 - 12 * line, page + 1, line) for line in range(60))
        stream = lines.encode()
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>"
                       " /Contents %d 0 R >>" % (5 + 2 * page))
        objects.append((stream, "<< /Length %d >>" % len(stream)))
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        if isinstance(body, tuple):
            out += b"%d 0 obj\n%s\nstream\n" % (number, body[1].encode()) + body[0] + b"\nendstream\nendobj\n"
        else:
            out += b"%d 0 obj\n%s\nendobj\n" % (number, body.encode())
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def case_printer(mode):
    if shutil.which("pdfinfo") is None:
        print("SKIP: pdfinfo (poppler-utils) is not installed")
        sys.exit(0)
    folder = tempfile.mkdtemp(prefix="zvp-printer-", dir=os.environ.get("HOME"))
    try:
        # About 140 KB: each of the three data messages spans several packets.
        document = make_pdf(40)
        path = os.path.join(folder, "report.pdf")
        with open(path, "wb") as out:
            out.write(document)
        saved = os.path.join(folder, "saved")
        os.mkdir(saved)
        # The check answers "outdated" first: the client installs, then announces its printers.
        peer = server(mode, "--printer-caps", "3,5", "--printer-driver=-5,0", "--printer-job",
                      path + ":Quarterly report.pdf")
        code, lines, err = zvtool("printer", *conn(peer, mode), "--printers", "1:Office laser,2:Photo",
                                  "--save", saved, "--seconds", "15", "--timeout", "60")
        peer.wait_for("printer 31 ")
        log, _ = peer.stop()
        expect(code == 0, "exit %d: %s" % (code, err[-1500:]))
        expect("ready" in lines, "no ready: %r" % lines)
        jobs = [line for line in lines if line.startswith("job ")]
        expect(jobs == ["job 0 Quarterly_report.pdf %d %s" % (len(document), hashlib.sha256(document).hexdigest())],
               "jobs %r (log %r)" % (lines, log))
        with open(os.path.join(saved, "0"), "rb") as source:
            expect(source.read() == document, "the saved document differs from the file")
        info = subprocess.run(["pdfinfo", os.path.join(saved, "0")], capture_output=True, timeout=60)
        pages = [line.split()[1] for line in info.stdout.decode().splitlines() if line.startswith("Pages:")]
        expect(info.returncode == 0 and pages == ["40"], "pdfinfo: %r" % info.stdout)
        got = [(kind, members) for kind, members in
               ((line.split(" ", 3)[1], line.split(" ", 3)[3]) for line in log if line.startswith("printer "))]
        kinds = [kind for kind, _ in got]
        expect(kinds == ["0", "3", "5", "2", "11", "21", "21", "21", "31"], "client messages %r" % got)
        expect(json.loads(got[3][1]) == {"printers": [[1, "Office laser"], [2, "Photo"]]}, "printer list %r" % got)
        expect(json.loads(got[4][1]) == {"job": 0, "status": 0}, "job start reply %r" % got)
        expect(all(json.loads(members) == {"status": 0} for _, members in got[5:]), "replies %r" % got)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def case_printer_failures(mode):
    """A driver check that fails is reported; the printers set later are not sent to a driver that is not ready."""
    peer = server(mode, "--printer-caps", "3", "--printer-driver", "7")
    code, lines, err = zvtool("printer", *conn(peer, mode), "--printers", "5:Late", "--printers-after", "1",
                              "--seconds", "3", "--timeout", "60")
    peer.wait_for("close ")
    log, _ = peer.stop()
    expect(code == 0, "exit %d: %s" % (code, err[-1500:]))
    expect("failed -1 driver_version_check_failed_with_printer_error_7" in lines, "failure line %r" % lines)
    kinds = [line.split(" ")[1] for line in log if line.startswith("printer ")]
    expect(kinds == ["0", "3"], "client messages %r" % log)


def main():
    case = sys.argv[2]
    name, _, mode = case.rpartition("-")
    {"input": case_input, "input-gating": case_input_gating, "printer": case_printer,
     "printer-failures": case_printer_failures}[name](mode)


if __name__ == "__main__":
    main()
