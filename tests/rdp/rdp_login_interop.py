"""Drives zvtool rdp connect --png against xrdp's login screen, whose private xrdp.ini names a test logo (a 24-bit
BMP made here) and fixed colours: at 24 and 32 bpp the logo appears pixel-exact and the two screens are equal, at
16 and 15 bpp within the 5-6-5 and 5-5-5 quantisation, at 8 bpp the screen draws with nothing refused; with the
bitmap cache and compression on and off, and the glyph strings of the labels drawn from the glyph cache. The 16
and 32-bit sessions are recorded (rdp connect --record) and replayed (rdp replay) to the same screen; with
ZV_BENCH_DATA set to a folder the recordings are kept there as xrdp-login-16.rec and xrdp-login-32.rec, which is
how bench/data/ got them.

Usage: rdp_login_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  login   the login screen at 8, 15, 16, 24 and 32 bpp
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rdp_tool_support  # noqa: E402
from rdp_tool_support import expect, fields, free_port, stop  # noqa: E402
from rdp_updates_interop import make_certificate, need_xrdp  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 120
rdp_tool_support.TOOL = TOOL
rdp_tool_support.TIMEOUT = TIMEOUT
WIDTH, HEIGHT = 800, 600
LOGO_W, LOGO_H = 60, 40


def logo_pixel(x, y):
    """Red, green, blue of the logo: every row differs from the others and from the login window."""
    return (x * 4) & 0xFF, (y * 6 + 1) & 0xFF, (x * 3 + y * 5) & 0xFF


def write_logo(path):
    row = (LOGO_W * 3 + 3) & ~3
    data = b""
    for y in range(LOGO_H - 1, -1, -1):
        line = b"".join(bytes([b, g, r]) for r, g, b in (logo_pixel(x, y) for x in range(LOGO_W)))
        data += line + bytes(row - len(line))
    header = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, LOGO_W, LOGO_H, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def raw_rgb(png):
    converted = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, timeout=TIMEOUT)
    expect(converted.returncode == 0 and len(converted.stdout) == WIDTH * HEIGHT * 3,
           "convert %s: %r" % (png, converted.stderr[-400:]))
    return converted.stdout


def find_logo(raw):
    """The top-left corner of the logo's exact copy on the screen, or None."""
    first = b"".join(bytes(logo_pixel(x, 0)) for x in range(LOGO_W))
    at = raw.find(first)
    while at >= 0 and at % 3:
        at = raw.find(first, at + 1)
    if at < 0:
        return None
    x, y = (at // 3) % WIDTH, (at // 3) // WIDTH
    for row in range(LOGO_H):
        want = b"".join(bytes(logo_pixel(i, row)) for i in range(LOGO_W))
        start = ((y + row) * WIDTH + x) * 3
        if raw[start:start + len(want)] != want:
            return None
    return x, y


def logo_within(raw, corner, bits):
    """Whether every logo pixel at corner is within the quantisation of channels of the given bits."""
    x0, y0 = corner
    for row in range(LOGO_H):
        for i in range(LOGO_W):
            at = ((y0 + row) * WIDTH + x0 + i) * 3
            for channel, want in enumerate(logo_pixel(i, row)):
                if abs(raw[at + channel] - want) > (1 << (8 - bits[channel])) - 1:
                    return False
    return True


def case_login():
    need_xrdp()
    if shutil.which("convert") is None:
        print("SKIP: ImageMagick is not installed")
        sys.exit(0)
    folder = tempfile.mkdtemp(prefix="rdp-gdi-")
    try:
        make_certificate(folder)
        logo = os.path.join(folder, "logo.bmp")
        write_logo(logo)
        screens = {}
        for bpp, cache, compression in ((24, True, True), (32, True, True), (24, False, False),
                                        (32, False, False), (16, True, True), (15, True, False), (8, True, True)):
            name = "login-%d-%s-%s" % (bpp, "cache" if cache else "nocache", "rle" if compression else "raw")
            port = free_port()
            process, log = rdp_tool_support.start_xrdp(
                folder, name, port,
                "security_layer=tls\ncrypt_level=high\nbitmap_cache=%s\nbitmap_compression=%s\n"
                "ls_logo_filename=%s\nls_logo_x_pos=40\nls_logo_y_pos=30\nblue=0000ff\ngrey=dcdcdc\n"
                "ls_top_window_bg_color=009cb5\nls_bg_color=dedede\n"
                % ("true" if cache else "false", "true" if compression else "false", logo),
                # The login window lists the session backends; without one xrdp fails drawing it.
                "[Xvnc]\nname=Xvnc\nlib=libvnc.so\nusername=ask\npassword=ask\nip=127.0.0.1\nport=-1\n")
            ours = os.path.join(folder, name + ".png")
            recording = os.path.join(folder, name + ".rec") if cache and compression and bpp in (16, 32) else None
            try:
                completed = rdp_tool_support.run("connect", "127.0.0.1:%d" % port, "--security", "tls",
                                                 "--accept-cert", "--timeout", "20", "--size",
                                                 "%dx%d" % (WIDTH, HEIGHT), "--bpp", str(bpp), "--settle", "2",
                                                 "--stats", "--png", ours, *(("--record", recording) if recording
                                                                             else ()))
            finally:
                stop(process)
            if recording:
                replayed = os.path.join(folder, name + "-replayed.png")
                again = rdp_tool_support.run("replay", recording, "--size", "%dx%d" % (WIDTH, HEIGHT), "--bpp",
                                             str(bpp), "--png", replayed)
                expect(b"records=whole" in again.stdout, "%s: replay: %r" % (name, again.stdout))
                expect(raw_rgb(replayed) == raw_rgb(ours), "%s: the replayed screen differs" % name)
                keep = os.environ.get("ZV_BENCH_DATA")
                if keep:
                    shutil.copyfile(recording, os.path.join(keep, "xrdp-login-%d.rec" % bpp))
            out = completed.stdout.decode().splitlines()
            f = fields(out)
            expect(f.get("desktop") == "%dx%dx%d" % (WIDTH, HEIGHT, bpp), "%s: %r" % (name, out))
            expect(f.get("cache-refusals") == "0" and int(f.get("frames", "0")) >= 1, "%s: %r" % (name, out))
            expect(int(f.get("order GlyphIndex", "0")) >= 1 and int(f.get("cache-hits glyph", "0")) >= 1,
                   "%s: no glyphs drawn: %r" % (name, out))
            raw = raw_rgb(ours)
            screens[name] = raw
            if bpp >= 24:
                corner = find_logo(raw)
                expect(corner is not None, "%s: the logo is not on the screen exactly" % name)
                screens["corner"] = corner
                print("%s: logo at %d,%d" % (name, corner[0], corner[1]))
            elif bpp >= 15:
                bits = (5, 6, 5) if bpp == 16 else (5, 5, 5)
                expect(logo_within(raw, screens["corner"], bits), "%s: the logo is off by more than %r" % (name, bits))
                print("%s: logo within %r" % (name, bits))
            else:
                # The palette session draws the window: the title bar's blue is somewhere on the screen.
                expect(raw.count(b"\x00\x00\xff") > 1000, "%s: no title bar" % name)
                print("%s: drawn" % name)
        for name in ("login-32-cache-rle", "login-24-nocache-raw", "login-32-nocache-raw"):
            expect(screens[name] == screens["login-24-cache-rle"], "%s differs from the 24-bit screen" % name)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


CASES = {"login": case_login}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
