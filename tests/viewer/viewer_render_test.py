#!/usr/bin/python3
"""The viewer's renderer through `zvtool viewer render` on Mesa's llvmpipe, and the renderer holder through
`zvtool viewer holder`.

A framebuffer layer shown at fit zoom matches ImageMagick's resize of the same gradient (RMSE below 0.02), at zoom
1.0 the image itself (AE 0); a screenshot at the desktop size equals the framebuffer; clicks come back in remote
coordinates, the desktop origin included; an idle frame draws nothing; a two-finger pan turns into wheel steps; the
toolbar, recording indicator, icon notice and status button land where ImageMagick's composite puts them (AE 0).

usage: viewer_render_test.py ZVTOOL
"""
import os
import subprocess
import sys
import tempfile

TIMEOUT = 120
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append("%s %s" % (what, detail))


def tool(zvtool, command, script, *options):
    run = subprocess.run([zvtool, "viewer", command, *options], input="\n".join(script) + "\n", capture_output=True,
                         text=True, timeout=TIMEOUT)
    return run.returncode, [line for line in run.stdout.split("\n") if line], run.stderr


def metric(kind, first, second):
    run = subprocess.run(["compare", "-metric", kind, first, second, "null:"], capture_output=True, text=True,
                         timeout=TIMEOUT)
    text = run.stderr.strip()
    # RMSE prints "absolute (normalised)"; AE prints the count.
    return float(text.split("(")[1].rstrip(")")) if "(" in text else float(text.split()[0])


def pictures(zvtool, folder):
    gradient, fitted, crop = (os.path.join(folder, n) for n in ("gradient.png", "fitted.png", "crop.png"))
    subprocess.run(["convert", "-size", "320x200", "gradient:red-blue", "-depth", "8", "-define", "png:color-type=6",
                    gradient], check=True, timeout=TIMEOUT)
    subprocess.run(["convert", gradient, "-resize", "160x100", fitted], check=True, timeout=TIMEOUT)
    subprocess.run(["convert", gradient, "-crop", "160x100+80+50", "+repage", crop], check=True, timeout=TIMEOUT)
    fit, one, cap, cap0, small = (os.path.join(folder, n) for n in ("fit.png", "one.png", "c.png", "c0.png", "s.png"))
    # The layer and desktop come before the view: they wait for the surface.
    status, lines, err = tool(zvtool, "render", [
        "layer %s 0 0" % gradient, "desktop 0 0 320 200", "view 160 100", "frame", "frame", "state", "snapshot " + fit,
        "frame", "zoomone", "frame", "state", "snapshot " + one,
        "capture 320 200 " + cap, "capture 0 0 " + cap0, "capture 100 100 " + small, "frame", "frame"])
    check("render status", status == 0, err)
    # The first frame uploads the layer, the second draws the sprite it made.
    check("fit zoom 0.5 reported and drawn", lines[:3] == ["scale 0.5", "frame 1", "frame 1"], lines)
    check("fit state", "state 0 0 160 100 160 100 0.5 320 200 0 0" in lines, lines)
    check("fit picture", metric("RMSE", fit, fitted) < 0.02)
    check("an idle frame draws nothing", lines[4] == "frame 0", lines)
    check("zoom one", "state 0 0 160 100 160 100 1 320 200 0 0" in lines, lines)
    check("zoom one picture", metric("AE", one, crop) == 0)
    check("capture sizes", [l for l in lines if l.startswith("capture")]
          == ["capture 320 200", "capture 320 200", "capture 100 62"], lines)
    check("capture is the framebuffer", metric("AE", cap, gradient) == 0)
    check("after a capture the view draws again", lines[-2:] == ["frame 1", "frame 0"], lines)


def input_and_modes(zvtool):
    # The desktop starts at (1000, 500): remote points carry that origin.
    status, lines, err = tool(zvtool, "render", [
        "view 400 300", "desktop 1000 500 800 600", "frame", "v2r 200 150", "r2v 1400 800",
        "move 100 75", "press 1 100 75", "release 1 100 75", "press 3 0 300", "release 3 0 300",
        "twofinger 0 200 150 0 0", "twofinger 1 200 150 12.5 -7", "twofinger 1 200 150 12.5 -12",
        "mode 3", "frame", "state"])
    check("input status", status == 0, err)
    check("centre maps to the desktop centre", "remote 1400 800" in lines and "view 200 150" in lines, lines)
    check("move and clicks in remote coordinates", [l for l in lines if l.startswith(("cursor", "button"))] == [
        "cursor 1200 950", "button 1200 950 1 1", "button 1200 950 1 0",
        "button 1000 500 3 1", "button 1000 500 3 0"], lines)
    # 12.5 points at zoom 0.5 are 25 remote points: two steps of 10, 5 left over for the next event.
    check("wheel steps", [l for l in lines if l.startswith("wheel")] == [
        "wheel right 1400 800 2", "wheel down 1400 800 1", "wheel down 1400 800 1"], lines)
    check("mode 3 at scale 1", lines[-2:] == ["frame 1", "state 0 0 400 300 400 300 1 800 600 1000 500"], lines)
    status, _, err = tool(zvtool, "render", ["view 10 10", "zoom banana"])
    check("a bad line exits 2", status == 2, err)


def holder(zvtool):
    status, lines, err = tool(zvtool, "holder", [
        "context", "rect 0 0 1920 1080", "add a 0 0 100 100", "add b 100 0 50 50", "add c 0 100 20 20", "list",
        "remove b", "list"])
    check("desktop holder", status == 0 and lines == [
        "context 0", "added 0", "layer", "renderer 0 0 0 1920 1080 a b c", "renderer 0 0 0 1920 1080 a c"],
        lines)
    status, lines, err = tool(zvtool, "holder", [
        "desktop 0", "add a 0 0 100 100", "add b 100 0 50 50", "add c 0 100 20 20", "list", "remove b", "list",
        "remove c", "remove a", "list", "add d 1 2 3 4", "add e 5 6 7 8", "desktop 1", "remove d", "list",
        "status"])
    check("renderer per layer", status == 0 and lines == [
        "added 0", "layer", "added 1", "layer", "added 2", "layer",
        "renderer 0 0 0 100 100 a", "renderer 1 100 0 50 50 b", "renderer 2 0 100 20 20 c",
        "removed 1", "renderer 0 0 0 100 100 a", "renderer 2 0 100 20 20 c",
        "removed 2", "renderer 0 0 0 100 100",
        "layer", "added 3", "layer", "removed 3", "renderer 0 1 2 3 4", "status 0"], lines)
    status, lines, _ = tool(zvtool, "holder", ["status", "list"])
    check("status creates renderer 0", lines == ["added 0", "status 0", "renderer 0 0 0 0 0"], lines)


def solid(path, width, height, colour):
    subprocess.run(["convert", "-size", "%dx%d" % (width, height), "xc:" + colour, "-depth", "8", "-define",
                    "png:color-type=6", path], check=True, timeout=TIMEOUT)


def overlays(zvtool, folder):
    """The toolbar, the recording indicator, the icon notice and the status button over the remote screen, against
    ImageMagick's composite of the same images where each belongs."""
    gradient = os.path.join(folder, "gradient.png")
    bar, rec, icon, button = (os.path.join(folder, n) for n in ("bar.png", "rec.png", "icon.png", "button.png"))
    solid(bar, 100, 8, "#ff0000")
    solid(rec, 16, 16, "#0000ff")
    solid(icon, 24, 24, "#00ff00")
    solid(button, 20, 12, "#ffff00")
    shown, plain, expected = (os.path.join(folder, n) for n in ("shown.png", "plain.png", "expected.png"))
    # The toolbar spans the top, 8 points high; the indicator's icon sits 10 points of padding inside a notifier
    # 10 points off the top and right edges; the notice is centred with its padding; the button is 10 points off
    # the right and bottom edges.
    subprocess.run(["convert", gradient,
                    "(", bar, "-resize", "320x8!", ")", "-geometry", "+0+0", "-composite",
                    rec, "-geometry", "+284+20", "-composite",
                    icon, "-geometry", "+148+88", "-composite",
                    button, "-geometry", "+290+178", "-composite", expected], check=True, timeout=TIMEOUT)
    status, lines, err = tool(zvtool, "render", [
        "layer %s 0 0" % gradient, "desktop 0 0 320 200", "view 320 200", "clock 10", "frame", "frame",
        "toolbar " + bar, "recording %s 1" % rec, "notice " + icon, "status " + button, "frame", "clock 11", "frame",
        "frame", "snapshot " + shown,
        "toolbar none", "recording %s 0" % rec, "frame", "snapshot " + plain])
    check("overlays status", status == 0, err)
    check("overlays picture", metric("AE", shown, expected) == 0, metric("AE", shown, expected))
    check("without the toolbar and indicator", metric("AE", plain, expected) > 0)
    # What is left is the remote screen with the notice and the button.
    subprocess.run(["convert", gradient, icon, "-geometry", "+148+88", "-composite",
                    button, "-geometry", "+290+178", "-composite", expected], check=True, timeout=TIMEOUT)
    check("the rest stays", metric("AE", plain, expected) == 0, metric("AE", plain, expected))
    # At content scale 2 images of twice the pixels keep the same places in points.
    double = {}
    for name, width, height, colour in (("rec2", 32, 32, "#0000ff"), ("icon2", 48, 48, "#00ff00"),
                                        ("button2", 40, 24, "#ffff00")):
        double[name] = os.path.join(folder, name + ".png")
        solid(double[name], width, height, colour)
    hidpi = os.path.join(folder, "hidpi.png")
    status, _, err = tool(zvtool, "render", [
        "layer %s 0 0" % gradient, "desktop 0 0 320 200", "view 320 200", "clock 10", "frame", "frame",
        "recording %s 1" % double["rec2"], "notice " + double["icon2"], "status " + double["button2"], "frame",
        "clock 11", "frame", "frame", "snapshot " + hidpi], "--scale", "2")
    check("scale 2 status", status == 0, err)
    for name, geometry in (("rec2", "32x32+568+40"), ("icon2", "48x48+296+176"), ("button2", "40x24+580+356")):
        crop = os.path.join(folder, name + "-crop.png")
        subprocess.run(["convert", hidpi, "-crop", geometry, "+repage", crop], check=True, timeout=TIMEOUT)
        check("scale 2 " + name, metric("AE", crop, double[name]) == 0, metric("AE", crop, double[name]))


def main():
    zvtool = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        pictures(zvtool, folder)
        overlays(zvtool, folder)
    input_and_modes(zvtool)
    holder(zvtool)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
