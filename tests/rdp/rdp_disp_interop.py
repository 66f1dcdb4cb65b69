"""zvtool rdp session --layout against xrdp in front of an Xorg session on xorgxrdp: after the first frame the view
takes a new size, the session sends the monitor layout over display control, xrdp resizes the X screen (xrandr on
that display shows it) and reactivates the client with the new desktop size (event resize W H, and the
framebuffer written as PNG has that size).

Usage: rdp_disp_interop.py ZVTOOL CASE"""
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rdp_tool_support  # noqa: E402
from rdp_tool_support import expect, free_port, stop  # noqa: E402
from rdp_updates_interop import make_certificate, need_xrdp  # noqa: E402

TOOL = sys.argv[1]
XORG = "/usr/lib/xorg/Xorg"
XORG_CONF = "/etc/X11/xrdp/xorg.conf"
DRIVER = "/usr/lib/xorg/modules/drivers/xrdpdev_drv.so"


def start_xorg(folder):
    """Xorg with the xrdp driver on a display it picks itself; its socket for xrdp in a folder of the test's own.
    (process, display number, socket path) once the socket is there."""
    sockets = os.path.join(folder, "sockets")
    os.makedirs(sockets, exist_ok=True)
    read_end, write_end = os.pipe()
    env = dict(os.environ, XRDP_SOCKET_PATH=sockets)
    process = subprocess.Popen([XORG, "-displayfd", str(write_end), "-config", XORG_CONF, "-noreset", "-nolisten",
                                "tcp", "-logfile", os.path.join(folder, "xorg.log")], pass_fds=[write_end], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder)
    os.close(write_end)
    text = b""
    deadline = time.monotonic() + 30
    with os.fdopen(read_end, "rb") as pipe:
        while not text.endswith(b"\n") and time.monotonic() < deadline:
            ready = select.select([pipe], [], [], max(0.0, deadline - time.monotonic()))[0]
            chunk = os.read(pipe.fileno(), 16) if ready else b""
            if not chunk:
                break
            text += chunk
    if not text.strip():
        stop(process)
        log = os.path.join(folder, "xorg.log")
        expect(False, "Xorg did not start: %s" % (open(log).read()[-1500:] if os.path.exists(log) else ""))
    display = int(text.strip())
    socket_path = os.path.join(sockets, "xrdp_display_%d" % display)
    while not os.path.exists(socket_path) and time.monotonic() < deadline:
        time.sleep(0.05)
    expect(os.path.exists(socket_path), "Xorg made no xrdp socket")
    return process, display, socket_path


def screen_size(display):
    out = subprocess.run(["/usr/bin/xrandr", "-d", ":%d" % display], capture_output=True, timeout=30).stdout
    for line in out.decode(errors="replace").splitlines():
        if line.startswith("Screen 0:") and "current" in line:
            words = line.split("current", 1)[1].split(",")[0].split("x")
            return int(words[0]), int(words[1])
    return None


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def case_resize():
    need_xrdp()
    for path in (XORG, XORG_CONF, DRIVER, "/usr/bin/xrandr"):
        if not os.path.exists(path):
            print("SKIP: %s is not installed" % path)
            sys.exit(0)
    folder = tempfile.mkdtemp(prefix="rdp-disp-")
    processes = []
    try:
        make_certificate(folder)
        xorg, display, socket_path = start_xorg(folder)
        processes.append(xorg)
        port = free_port()
        xrdp, log = rdp_tool_support.start_xrdp(
            folder, "disp", port, "security_layer=tls\ncrypt_level=high\nautorun=Xorg\nallow_channels=true\n",
            "[Channels]\ndrdynvc=true\ncliprdr=false\nrdpdr=false\nrdpsnd=false\nrail=false\nxrdpvr=false\n"
            "[Xorg]\nname=Xorg\nlib=libxup.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%s\ncode=20\n"
            % socket_path)
        processes.append(xrdp)
        png = os.path.join(folder, "screen.png")
        completed = subprocess.run(
            [TOOL, "rdp", "session", "127.0.0.1:%d" % port, "--set", "rdp.username=na", "--set", "rdp.password=na",
             "--set", "rdp.ignoreCert=true", "--set", "rdp.desktopSizeProfile=rdp.desktopSizeProfileAutofit",
             "--window", "800x600", "--layout", "1001x701", "--until", "first-frame", "--png", png],
            capture_output=True, timeout=180)
        out = completed.stdout.decode(errors="replace").splitlines()
        expect(completed.returncode == 0, "status %d: %r %r" % (completed.returncode, out, completed.stderr[-800:]))
        # The width goes out even, as display control asks.
        expect("event resize 1000 701" in out, "no resize to the layout: %r\n%s" % (out, open(log).read()[-1500:]))
        expect(screen_size(display) == (1000, 701), "X screen is %r" % (screen_size(display),))
        expect(png_size(png) == (1000, 701), "framebuffer is %r" % (png_size(png),))
    finally:
        for process in reversed(processes):
            stop(process)
        shutil.rmtree(folder, ignore_errors=True)


CASES = {"resize": case_resize}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
