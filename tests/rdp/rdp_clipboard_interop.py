"""zvtool rdp session --get-clipboard / --set-clipboard against xrdp in front of Xvnc, with xrdp's own
xrdp-chansrv started for that display (xrdp.ini: chansrvport=DISPLAY(N)): chansrv bridges the clipboard channel to
the X selection, so xclip on the Xvnc display sets what the server offers and shows what the client gave.

Usage: rdp_clipboard_interop.py ZVTOOL CASE"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rdp_tool_support  # noqa: E402
from rdp_tool_support import expect, free_port, stop  # noqa: E402
from rdp_updates_interop import make_certificate, need_xrdp, start_xvnc  # noqa: E402

TOOL = sys.argv[1]
LOGON = ("--set", "rdp.username=na", "--set", "rdp.password=na", "--set", "rdp.domain=vnc",
         "--set", "rdp.ignoreCert=true")
CHANSRV_SOCKETS = "/run/xrdp/sockdir"


class Desktop:
    """Xvnc, chansrv on its display and xrdp with the clipboard channel allowed in front of both."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        make_certificate(folder)
        xvnc, self.display, vnc_port = start_xvnc("640x480")
        self.processes.append(xvnc)
        self.env = dict(os.environ, DISPLAY=":%d" % self.display)
        socket_path = os.path.join(CHANSRV_SOCKETS, "xrdp_chansrv_socket_%d" % self.display)
        if os.path.exists(socket_path):
            os.remove(socket_path)  # left by a chansrv of an earlier display with this number
        chansrv = subprocess.Popen(["/usr/sbin/xrdp-chansrv"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(chansrv)
        deadline = time.monotonic() + 20
        while not os.path.exists(socket_path) and chansrv.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        expect(os.path.exists(socket_path), "chansrv did not listen on %s" % socket_path)
        self.port = free_port()
        process, self.log = rdp_tool_support.start_xrdp(
            folder, "clip", self.port, "security_layer=tls\ncrypt_level=high\nallow_channels=true\n",
            "[Channels]\ncliprdr=true\nrdpdr=false\nrdpsnd=false\ndrdynvc=false\nrail=false\nxrdpvr=false\n"
            "[vnc]\nname=vnc\nlib=libvnc.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%d\n"
            "chansrvport=DISPLAY(%d)\n" % (vnc_port, self.display))
        self.processes.append(process)

    def xclip_out(self):
        """The X clipboard's text, or None: a request not answered in 10 s (the owner's answer crosses the RDP
        session and back, slow on a loaded machine) counts as no text yet."""
        try:
            completed = subprocess.run(["/usr/bin/xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"],
                                       env=self.env, capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return completed.stdout.decode("utf-8", errors="replace") if completed.returncode == 0 else None

    def xclip_in(self, text):
        """An X client that owns the clipboard with the text until it is stopped or loses it."""
        owner = subprocess.Popen(["/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i"], env=self.env,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner.stdin.write(text.encode("utf-8"))
        owner.stdin.close()
        self.processes.append(owner)
        deadline = time.monotonic() + 10
        while self.xclip_out() != text and time.monotonic() < deadline:
            time.sleep(0.05)
        expect(self.xclip_out() == text, "xclip did not take the clipboard")

    def close(self):
        for p in reversed(self.processes):
            stop(p)


def server_to_client(desktop, text):
    # On the server's clipboard before the session starts: no format list announces it, a request fetches it.
    desktop.xclip_in(text)
    completed = subprocess.run([TOOL, "rdp", "session", "127.0.0.1:%d" % desktop.port, *LOGON, "--get-clipboard",
                                "--nlogfile=debug,%s" % os.path.join(desktop.folder, "get.log")],
                               capture_output=True, timeout=120)
    out = completed.stdout.decode("utf-8", errors="replace").splitlines()
    expect(completed.returncode == 0, "get-clipboard: status %d %r" % (completed.returncode, out))
    got = [json.loads(line[len("clipboard "):]) for line in out if line.startswith("clipboard ")]
    expect(got == [text], "server's clipboard %r, wanted %r; %r" % (got, text, out))
    expect("event clipboard-ready 1" in out, "no ready clipboard: %r" % out)
    # The session's clipboard reads the abilities from the settings: it must hear of them when the channel is up.
    expect("event settings clipboard-sync=1 promises=1" in out, "clipboard abilities not announced: %r" % out)


def client_to_server(desktop, text):
    argv = [TOOL, "rdp", "session", "127.0.0.1:%d" % desktop.port, *LOGON, "--set-clipboard", text,
            "--duration", "60", "--nlogfile=debug,%s" % os.path.join(desktop.folder, "set.log")]
    session = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        lines, pending = [], b""
        deadline = time.monotonic() + 60
        while "event clipboard-offer 0" not in lines and time.monotonic() < deadline:
            if not select.select([session.stdout], [], [], max(0.0, deadline - time.monotonic()))[0]:
                break
            chunk = os.read(session.stdout.fileno(), 4096)
            if not chunk:
                break
            pending += chunk
            *done, pending = pending.split(b"\n")
            lines += [line.decode("utf-8", errors="replace") for line in done]
        expect("event clipboard-offer 0" in lines, "the client offered nothing: %r" % lines)
        # chansrv takes the X selection once our format list reached it; the X side then asks through it.
        seen = None
        deadline = time.monotonic() + 40
        while seen != text and time.monotonic() < deadline:
            seen = desktop.xclip_out()
            if seen != text:
                time.sleep(0.1)
        expect(seen == text, "X clipboard %r, wanted %r" % (seen, text))
    finally:
        stop(session)


def with_desktop(body):
    need_xrdp()
    for tool in ("/usr/bin/Xvnc", "/usr/bin/xclip", "/usr/sbin/xrdp-chansrv"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(0)
    if not os.access(CHANSRV_SOCKETS, os.W_OK):
        print("SKIP: %s is not writable" % CHANSRV_SOCKETS)
        sys.exit(0)
    folder = tempfile.mkdtemp(prefix="rdp-clipboard-")
    desktop = Desktop(folder)
    try:
        body(desktop)
    finally:
        desktop.close()
        shutil.rmtree(folder, ignore_errors=True)


def case_text():
    # Characters beyond ASCII from the Basic Multilingual Plane (chansrv of xrdp 0.9 turns UTF-16 into one unit
    # per character, so pairs of surrogates do not cross it).
    def body(desktop):
        server_to_client(desktop, "Gr\u00fc\u00dfe aus \u0141\u00f3d\u017a \u2713 \u20ac")
        client_to_server(desktop, "Zw\u00f6lf Boxk\u00e4mpfer \u2014 \u0127\u00e9\u00e9 \u2713")
    with_desktop(body)


def case_html():
    # chansrv offers the X side's text/html only as text: the fragment crosses as text both ways.
    def body(desktop):
        server_to_client(desktop, "<p>Hallo <b>Welt</b> &amp; \u00fc</p>")
        client_to_server(desktop, "<ul><li>eins</li><li>zw\u00f6</li></ul>")
    with_desktop(body)


def main():
    rdp_tool_support.TOOL = TOOL
    rdp_tool_support.TIMEOUT = 120
    {"text": case_text, "html": case_html}[sys.argv[2]]()
    print("ok")


if __name__ == "__main__":
    main()
