#!/usr/bin/python3
"""Draws the multi-viewer's own images, each at normal and double resolution ("NAME.png", "NAME_2x.png"), into
viewer/multiviewer/qt/images, with the shapes of draw-viewer-images.py. The page dots and buttons are 8 points
high, as the grid's layout expects.

usage: draw-multiviewer-images.py [FOLDER]
"""
import importlib.util
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("viewer_images", os.path.join(HERE, "draw-viewer-images.py"))
viewer = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(viewer)

# Button states: normal, hovered, pushed.
SHADES = {"normal": 150, "hovered": 90, "pushed": 40}


def dot(size, shade, on):
    centre = size / 2

    def pixel(x, y):
        d = math.hypot(x + 0.5 - centre, y + 0.5 - centre)
        a = viewer.coverage(d - centre + 0.5)
        if not on:
            a *= 0.45
        return (shade, shade, shade, a * 255)
    return pixel


def arrow(size, shade, direction, bar):
    """A triangle pointing left or right, with a bar at its tip for the first and last page buttons."""
    s = size / 8.0

    def pixel(x, y):
        px, py = (x + 0.5) / s, (y + 0.5) / s
        if direction == "left":
            px = 8 - px
        inside = 1.5 <= px <= 6 and abs(py - 4) <= (px - 1.5) * 0.8
        if bar:
            inside = (1 <= px <= 5 and abs(py - 4) <= (px - 1) * 0.8) or (6 <= px <= 7.5 and 0.5 <= py <= 7.5)
        return (shade, shade, shade, 255 if inside else 0)
    return pixel


def error_icon(size):
    centre = size / 2

    def pixel(x, y):
        d = math.hypot(x + 0.5 - centre, y + 0.5 - centre)
        a = viewer.coverage(d - centre + 1)
        px, py = (x + 0.5) / size, (y + 0.5) / size
        mark = (0.44 <= px <= 0.56 and 0.2 <= py <= 0.6) or (0.44 <= px <= 0.56 and 0.68 <= py <= 0.8)
        return (255, 255, 255, 255 * a) if mark else (210, 50, 40, 255 * a)
    return pixel


IMAGES = {
    "mv_spinner": (32, 32, lambda k: viewer.spinner(32 * k)),
    "mv_small_spinner": (16, 16, lambda k: viewer.spinner(16 * k)),
    "mv_error": (32, 32, lambda k: error_icon(32 * k)),
    "mv_shadow": (32, 32, lambda k: viewer.shadow(32 * k)),
    "mv_notifier_bg": (64, 64, lambda k: viewer.rounded_rect(64 * k, 64 * k, 12 * k, (28, 28, 32), 0.9)),
}
for state, shade in SHADES.items():
    for on in ("on", "off"):
        IMAGES["mv_pagecontrol_dot_%s_%s" % (state, on)] = (
            8, 8, lambda k, shade=shade, on=on: dot(8 * k, shade, on == "on"))
    for kind in ("first", "last", "left", "right"):
        direction = "left" if kind in ("first", "left") else "right"
        IMAGES["mv_pagecontrol_arrow_%s_%s" % (kind, state)] = (
            8, 8, lambda k, shade=shade, direction=direction, bar=kind in ("first", "last"):
            arrow(8 * k, shade, direction, bar))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "viewer", "multiviewer", "qt", "images")
    os.makedirs(folder, exist_ok=True)
    for name, (width, height, draw) in IMAGES.items():
        for scale, suffix in ((1, ".png"), (2, "_2x.png")):
            viewer.write_png(os.path.join(folder, name + suffix), width * scale, height * scale, draw(scale))
    return 0


if __name__ == "__main__":
    sys.exit(main())
