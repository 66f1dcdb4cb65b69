#!/usr/bin/python3
"""The OpenGL back-end from the shell, on Mesa's llvmpipe without an X server.

`zvtool ngl render` pictures are compared with references numpy computes from the same images: point-sampled
sprites on whole points exactly, blends within 1 a channel, linear filtering within 2 of a bilinear reference.
`zvtool ngl gl-calls` answers are compared with the calls the state cache and the textures must make.

usage: gl_render_test.py ZVTOOL
"""
import os
import subprocess
import sys
import tempfile
import zlib
import struct

import numpy as np

TIMEOUT = 120


def write_png(path, rgba):
    """An RGBA PNG of an array (rows top-down), written by hand so the reader under test meets a plain file."""
    height, width, _ = rgba.shape
    raw = b"".join(b"\0" + rgba[y].astype(np.uint8).tobytes() for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def read_png(path):
    """The picture through ImageMagick, rows top-down, as an int array of height x width x 4."""
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True,
                          timeout=TIMEOUT).stdout.split()
    data = subprocess.run(["convert", path, "rgba:-"], capture_output=True, check=True, timeout=TIMEOUT).stdout
    return np.frombuffer(data, dtype=np.uint8).reshape(int(size[1]), int(size[0]), 4).astype(int)


class Checks:
    def __init__(self):
        self.failures = []

    def equal(self, what, got, expected):
        if got != expected:
            self.failures.append("%s: got %r, expected %r" % (what, got, expected))

    def near(self, what, got, expected, tolerance):
        worst = int(np.abs(got - expected).max()) if got.shape == expected.shape else None
        if worst is None or worst > tolerance:
            self.failures.append("%s: differs by %r (shape %r vs %r), allowed %d" % (
                what, worst, got.shape, expected.shape, tolerance))


def render(zvtool, scene, width, height, out, *options):
    run = subprocess.run([zvtool, "ngl", "render", str(width), str(height), out, *options], input=scene,
                         capture_output=True, text=True, timeout=TIMEOUT)
    return run.returncode, run.stdout.split("\n")[:-1], run.stderr


def place(canvas, image, x, y, texel):
    """Nearest sampling of whole points: each texel covers texel x texel pixels; x and y in pixels, y from the
    bottom."""
    big = np.repeat(np.repeat(image, texel, axis=0), texel, axis=1)
    top = canvas.shape[0] - y - big.shape[0]
    canvas[top:top + big.shape[0], x:x + big.shape[1]] = big
    return canvas


def bilinear(image, out_width, out_height):
    """OpenGL's linear filter with clamped edges, sampled at the centres of the output pixels."""
    h, w, _ = image.shape
    ys = (np.arange(out_height) + 0.5) * h / out_height - 0.5
    xs = (np.arange(out_width) + 0.5) * w / out_width - 0.5
    y0 = np.clip(np.floor(ys).astype(int), 0, h - 1)
    x0 = np.clip(np.floor(xs).astype(int), 0, w - 1)
    y1 = np.clip(y0 + 1, 0, h - 1)
    x1 = np.clip(x0 + 1, 0, w - 1)
    fy = np.clip(ys - np.floor(ys), 0, 1)[:, None, None]
    fx = np.clip(xs - np.floor(xs), 0, 1)[None, :, None]
    fy = np.where((ys < 0)[:, None, None], 0, fy)
    fx = np.where((xs < 0)[None, :, None], 0, fx)
    img = image.astype(float)
    top = img[y0][:, x0] * (1 - fx) + img[y0][:, x1] * fx
    bottom = img[y1][:, x0] * (1 - fx) + img[y1][:, x1] * fx
    return top * (1 - fy) + bottom * fy


def render_checks(zvtool, folder, checks):
    rng = np.random.default_rng(7)
    texels = rng.integers(0, 256, size=(3, 4, 4))
    texels[:, :, 3] = 255
    image = os.path.join(folder, "texels.png")
    write_png(image, texels)
    background = np.array([10, 20, 30, 255])

    # Point sampling on whole points, at scales 1 and 2: every pixel exact.
    for scale in (1, 2):
        out = os.path.join(folder, "point%d.png" % scale)
        code, lines, errors = render(zvtool, "clear 10 20 30 255\nsprite a - 4 6 8 6 %s\n" % image, 32, 24, out,
                                     "--scale", str(scale))
        checks.equal("point scale %d exit (%s)" % (scale, errors.strip()), code, 0)
        expected = np.tile(background, (24 * scale, 32 * scale, 1))
        place(expected, texels, 4 * scale, 6 * scale, 2 * scale)
        checks.near("point-sampled sprite at scale %d" % scale, read_png(out), expected, 0)

    # Linear filtering of the 4 x 3 image stretched over 32 x 24 points.
    out = os.path.join(folder, "linear.png")
    code, _, errors = render(zvtool, "sprite a - 0 0 32 24 %s 1\n" % image, 32, 24, out)
    checks.equal("linear exit (%s)" % errors.strip(), code, 0)
    checks.near("linear filter", read_png(out)[:, :, :3].astype(float), bilinear(texels, 32, 24)[:, :, :3], 2)

    # Alpha 0.5 over the background: premultiplied (effect 3) scales the whole texel, effect 2 only its alpha;
    # both are blended as premultiplied pixels.
    for effect in (3, 2):
        out = os.path.join(folder, "alpha%d.png" % effect)
        code, _, errors = render(zvtool, "clear 10 20 30 255\nsprite a - 0 0 8 6 %s 0 0.5 %d\n" % (image, effect),
                                 8, 6, out)
        checks.equal("alpha exit (%s)" % errors.strip(), code, 0)
        source = np.repeat(np.repeat(texels.astype(float), 2, axis=0), 2, axis=1)
        source_alpha = source[:, :, 3:] * 0.5 / 255
        colour = source[:, :, :3] * (0.5 if effect == 3 else 1.0)
        expected = np.clip(colour + background[:3] * (1 - source_alpha), 0, 255)
        checks.near("alpha 0.5 with effect %d" % effect, read_png(out)[:, :, :3].astype(float), expected, 1)

    # Picking: the topmost sprite under the point, nothing outside, points with the origin at the lower left.
    out = os.path.join(folder, "pick.png")
    code, lines, errors = render(zvtool, "sprite low - 0 0 16 16 %s\nsprite high - 8 8 8 8 %s\n" % (image, image),
                                 32, 32, out, "--pick", "2,2", "--pick", "12,12", "--pick", "20,20", "--pick",
                                 "2,14")
    checks.equal("pick exit (%s)" % errors.strip(), code, 0)
    checks.equal("picks", lines, ["picked low", "picked high", "picked -", "picked low"])

    for scene, words in (("sprite a - 0 0 1 1 %s 2\n" % image, ["4", "4"]), ("wobble\n", ["4", "4"]),
                         ("sprite a missing 0 0 1 1 %s\n" % image, ["4", "4"]), ("", ["0", "4"]),
                         ("", ["4", "4", "--pick", "1"])):
        code, _, _ = render(zvtool, scene, *words[:2], os.path.join(folder, "bad.png"), *words[2:])
        checks.equal("bad input %r %r" % (scene, words), code, 2)


GL_CALLS = [
    # A fresh cache says depth writes are off and the line width 0, whatever OpenGL has.
    ("depthWrite 0", "-: -"),
    ("depthWrite 1", "-: glDepthMask(1)"),
    ("lineWidth 0", "0: -"),
    ("lineWidth 1", "0: glLineWidth(1)"),
    ("viewport 0 0 64 64", "-: glViewport(0,0,64,64)"),
    ("viewport 0 0 64 64", "-: -"),
    ("getViewport", "0,0,64,64: -"),
    ("blendMode 1", "-: glEnable(0x0BE2) glBlendFunc(0x0302,0x0303)"),
    ("blendMode 4", "-: glEnable(0x0BE2)"),
    ("blendFunc 2 3 4 5", "-: glBlendFuncSeparate(0x0302,0x0303,0x0304,0x0305)"),
    ("blendMode 2", "-: glEnable(0x0BE2) glBlendFunc(0x0001,0x0303)"),
    ("blendFunc 1 1 1 1", "-: -"),
    ("getBlendFunc", "2,3,4,5: -"),
    ("culling 1", "-: glEnable(0x0B44)"),
    ("culling 1", "-: -"),
    ("frontFace 0", "-: glFrontFace(0x0900)"),
    ("polygonOffset 1", "0: glEnable(0x8037) glPolygonOffset(1,1)"),
    ("scissorTest 1", "-: glEnable(0x0C11)"),
    ("scissorRect 10.9 -0.5 20 30", "-: glScissor(10,0,20,30)"),
    ("stencilTest 1", "-: glEnable(0x0B90)"),
    ("stencilFunc 5 1 255", "-: glStencilFunc(0x0202,1,255)"),
    ("stencilOp 0 2 9", "-: glStencilOp(0x1E00,0x1E01,0x0000)"),
    ("clear 6", "-: glClear(0x0500)"),
    ("clear 0", "-: -"),
    ("feature 3", "0: -"),
    ("reset", "-: -"),
    ("depthWrite 0", "-: -"),
    # Textures: parameters once for a new name; on llvmpipe (the renderer asked once) 565 rows go up widened into
    # BGRA, bottom-up, one row length of the width.
    ("tex a filter 0", "-: -"),
    ("tex a upload 3 3 2 6 1", "0: glGenTextures(1,p) glBindTexture(0x0DE1,%(a)s) glTexParameteri(0x0DE1,0x2800,0x2600) "
     "glTexParameteri(0x0DE1,0x2801,0x2600) glTexParameteri(0x0DE1,0x2802,0x812F) "
     "glTexParameteri(0x0DE1,0x2803,0x812F) glGetString(0x1F01) glPixelStorei(0x0CF5,4) glPixelStorei(0x0CF2,3) "
     "glTexImage2D(0x0DE1,0,0x1908,3,2,0,0x80E1,0x1401,p) glGetError()"),
    ("tex a rect 1 0 2 1 3 6 0", "0: glBindTexture(0x0DE1,%(a)s) glPixelStorei(0x0CF5,4) glPixelStorei(0x0CF2,2) "
     "glTexSubImage2D(0x0DE1,0,1,0,2,1,0x80E1,0x1401,p)"),
    ("tex a rect 2 0 2 1 3 6 0", "-5: -"),
    ("tex a rect 0 0 1 0 3 6 0", "-5: -"),
    ("tex a rect 0 0 1 1 2 8 0", "-1: -"),
    ("tex a filter 1", "-: glBindTexture(0x0DE1,%(a)s) glTexParameteri(0x0DE1,0x2800,0x2601) "
     "glTexParameteri(0x0DE1,0x2801,0x2601) glTexParameteri(0x0DE1,0x2802,0x812F) "
     "glTexParameteri(0x0DE1,0x2803,0x812F)"),
    ("tex b rect 0 0 1 1 0 4 0", "-120: -"),
    ("tex b upload 1 4 4 8 0", "-1: -"),
    ("tex b upload 0 0 5 0 0", "-1: -"),
    ("tex b empty 4 4", "0: glGenTextures(1,p) glBindTexture(0x0DE1,%(b)s) glTexParameteri(0x0DE1,0x2800,0x2601) "
     "glTexParameteri(0x0DE1,0x2801,0x2601) glTexParameteri(0x0DE1,0x2802,0x812F) "
     "glTexParameteri(0x0DE1,0x2803,0x812F) glTexImage2D(0x0DE1,0,0x1908,4,4,0,0x1908,0x1401,p) glGetError()"),
]


def gl_calls_checks(zvtool, checks):
    script = "".join(line + "\n" for line, _ in GL_CALLS)
    run = subprocess.run([zvtool, "ngl", "gl-calls"], input=script, capture_output=True, text=True, timeout=TIMEOUT)
    checks.equal("gl-calls exit (%s)" % run.stderr.strip(), run.returncode, 0)
    answers = run.stdout.split("\n")[:-1]
    checks.equal("gl-calls answers", len(answers), len(GL_CALLS))
    # Texture names are the driver's: take them from the first bind of each texture.
    names = {}
    for (line, _), answer in zip(GL_CALLS, answers):
        if " upload " in line or " empty " in line:
            bind = answer.split("glBindTexture(0x0DE1,")
            if len(bind) > 1:
                names[line.split()[1]] = bind[1].split(")")[0]
    for (line, expected), answer in zip(GL_CALLS, answers):
        checks.equal(line, answer, expected % {"a": names.get("a"), "b": names.get("b")})
    for bad in ("tex a upload 3 3 2\n", "blendMode x\n", "nothing\n"):
        run = subprocess.run([zvtool, "ngl", "gl-calls"], input=bad, capture_output=True, text=True, timeout=TIMEOUT)
        checks.equal("malformed %r" % bad, run.returncode, 2)


def main():
    zvtool = sys.argv[1]
    os.environ["LIBGL_ALWAYS_SOFTWARE"] = "1"
    checks = Checks()
    info = subprocess.run([zvtool, "ngl", "gl-info"], capture_output=True, text=True, timeout=TIMEOUT)
    checks.equal("gl-info exit (%s)" % info.stderr.strip(), info.returncode, 0)
    fields = dict(line.split("=", 1) for line in info.stdout.split("\n") if "=" in line)
    checks.equal("gl-info fields", sorted(fields), ["glsl", "max-texture", "profile", "renderer", "vendor", "version"])
    checks.equal("profile", fields.get("profile"), "compatibility")
    # No EGL vendor library: no context can be made, and every headless command says so.
    for words in (["gl-info"], ["gl-calls"], ["render", "4", "4", os.devnull]):
        lost = subprocess.run([zvtool, "ngl", *words], input="", capture_output=True, text=True, timeout=TIMEOUT,
                              env=dict(os.environ, __EGL_VENDOR_LIBRARY_FILENAMES="/nonexistent.json"))
        checks.equal("%s without a driver" % words[0], (lost.returncode, "no OpenGL context" in lost.stderr),
                     (1, True))
    with tempfile.TemporaryDirectory(prefix="zv-gl-render-") as folder:
        render_checks(zvtool, folder, checks)
    gl_calls_checks(zvtool, checks)
    for failure in checks.failures:
        print(failure)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
