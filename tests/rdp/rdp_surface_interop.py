"""Drives zvtool rdp connect --png against xrdp's VNC module in front of TigerVNC's Xvnc, whose root window shows a
test picture (ImageMagick's display -window root): our PNG must equal import -window root of the same display,
exactly at 32 and 24 bpp, within the 5-6-5 quantisation at 16 bpp.

Usage: rdp_surface_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  xvnc   the session's screen at 32, 24 and 16 bpp against the X server's own
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rdp_tool_support  # noqa: E402
from rdp_tool_support import expect, fields, free_port, stop  # noqa: E402
from rdp_updates_interop import make_certificate, need_xrdp, start_xvnc  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 120
rdp_tool_support.TOOL = TOOL
rdp_tool_support.TIMEOUT = TIMEOUT


def magick(*words, cwd=None, env=None):
    completed = subprocess.run(list(words), capture_output=True, timeout=TIMEOUT, cwd=cwd, env=env)
    return completed


def case_xvnc():
    need_xrdp()
    for tool in ("/usr/bin/Xvnc", "/usr/bin/display", "/usr/bin/import", "/usr/bin/compare"):
        if shutil.which(tool) is None:
            print("SKIP: %s is not installed" % tool)
            sys.exit(0)
    folder = tempfile.mkdtemp(prefix="rdp-png-")
    processes = []
    try:
        make_certificate(folder)
        xvnc, display, vnc_port = start_xvnc("320x240")
        processes.append(xvnc)
        env = dict(os.environ, DISPLAY=":%d" % display)
        # Smooth gradients, flat areas and sharp edges, so every kind of run and plane row appears.
        picture = os.path.join(folder, "picture.png")
        made = magick("convert", "-size", "320x240", "gradient:red-blue", "(", "-size", "160x120", "xc:#20c040",
                      ")", "-geometry", "+40+30", "-composite", "-fill", "white", "-draw", "rectangle 200,150 260,200",
                      "-fill", "black", "-draw", "line 0,0 319,239", picture)
        expect(made.returncode == 0, "convert: %r" % made.stderr[-400:])
        magick("display", "-window", "root", picture, env=env)
        reference = os.path.join(folder, "reference.png")
        taken = magick("import", "-window", "root", reference, env=env)
        expect(taken.returncode == 0, "import: %r" % taken.stderr[-400:])
        for bpp, compression in ((32, "true"), (24, "true"), (24, "false"), (16, "true"), (15, "true")):
            port = free_port()
            name = "vnc-%d-%s" % (bpp, compression)
            process, log = rdp_tool_support.start_xrdp(
                folder, name, port, "security_layer=tls\ncrypt_level=high\nbitmap_compression=%s\n" % compression,
                "[vnc]\nname=vnc\nlib=libvnc.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%d\n" % vnc_port)
            processes.append(process)
            ours = os.path.join(folder, name + ".png")
            completed = rdp_tool_support.run("connect", "127.0.0.1:%d" % port, "--security", "tls",
                                             "--accept-cert", "--user", "na", "--password", "na", "--domain", "vnc",
                                             "--timeout", "20", "--size", "320x240", "--bpp", str(bpp), "--settle",
                                             "3", "--stats", "--png", ours)
            stop(process)
            out = completed.stdout.decode().splitlines()
            f = fields(out)
            expect(f.get("bitmap-refusals") == "0" and int(f.get("frames", "0")) >= 1, "%s: %r" % (name, out))
            if bpp >= 24:
                diff = magick("compare", "-metric", "AE", ours, reference, os.path.join(folder, name + "-diff.png"))
                expect(diff.stderr.decode().strip().split()[0] == "0", "%s: %s pixels differ" % (name, diff.stderr))
                print("%s: 0 pixels differ" % name)
            else:
                diff = magick("compare", "-metric", "PSNR", ours, reference, os.path.join(folder, name + "-diff.png"))
                value = diff.stderr.decode().strip().split()[0]
                expect(value == "inf" or float(value) >= 30, "%s: PSNR %s" % (name, value))
                print("%s: PSNR %s" % (name, value))
    finally:
        for p in reversed(processes):
            stop(p)
        shutil.rmtree(folder, ignore_errors=True)


CASES = {"xvnc": case_xvnc}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
