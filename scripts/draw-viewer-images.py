#!/usr/bin/python3
"""Draws the viewer's own images, each at normal and double resolution ("NAME.png", "NAME@2x.png"), into
viewer/qt/images. Plain shapes from a few formulas, so the script needs nothing beyond the standard library.

usage: draw-viewer-images.py [FOLDER]
"""
import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, pixel):
    rows = []
    for y in range(height):
        row = bytearray(b"\0")
        for x in range(width):
            row += bytes(max(0, min(255, int(round(c)))) for c in pixel(x, y))
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def coverage(distance):
    """Anti-aliased inside test: 1 well inside (distance < 0), 0 outside."""
    return max(0.0, min(1.0, 0.5 - distance))


def rounded_rect(w, h, radius, colour, alpha):
    def pixel(x, y):
        px, py = x + 0.5, y + 0.5
        dx = max(radius - px, 0, px - (w - radius))
        dy = max(radius - py, 0, py - (h - radius))
        a = coverage(math.hypot(dx, dy) - radius) * alpha
        return colour + (a * 255,)
    return pixel


def disc(size, colour, ring=0.0):
    centre = size / 2

    def pixel(x, y):
        d = math.hypot(x + 0.5 - centre, y + 0.5 - centre)
        a = coverage(d - centre + 1)
        if ring:
            a *= coverage(centre - ring - d)
        return colour + (a * 255,)
    return pixel


def checker(tile, dark, light):
    def pixel(x, y):
        c = dark if ((x // tile) + (y // tile)) % 2 == 0 else light
        return c + (255,)
    return pixel


def shadow(size):
    def pixel(x, y):
        edge = min(x + 0.5, y + 0.5, size - x - 0.5, size - y - 0.5) / (size / 2)
        return (0, 0, 0, 120 * edge * edge)
    return pixel


def spinner(size):
    centre = size / 2

    def pixel(x, y):
        dx, dy = x + 0.5 - centre, y + 0.5 - centre
        d = math.hypot(dx, dy)
        a = coverage(d - centre + 1) * coverage(centre * 0.55 - d)
        fade = (math.atan2(dy, dx) + math.pi) / (2 * math.pi)
        return (255, 255, 255, a * 255 * (0.25 + 0.75 * fade))
    return pixel


def lock_icon(size, open_shackle):
    s = size / 32.0

    def pixel(x, y):
        px, py = (x + 0.5) / s, (y + 0.5) / s
        body = 8 <= px <= 24 and 14 <= py <= 28
        d = math.hypot(px - 16, py - 14)
        cx = 16 if not open_shackle else 22
        d = math.hypot(px - cx, py - 12)
        shackle = 5 <= d <= 7.5 and py <= 14
        return (255, 255, 255, 255 if body or shackle else 0)
    return pixel


def eye_icon(size):
    s = size / 32.0

    def pixel(x, y):
        px, py = (x + 0.5) / s - 16, (y + 0.5) / s - 16
        outline = (px / 14) ** 2 + (py / 8) ** 2
        pupil = math.hypot(px, py) < 4.5
        inside = outline <= 1.0 and not (0.55 < outline < 0.75 and not pupil)
        return (255, 255, 255, 255 if inside else 0)
    return pixel


def moon_icon(size):
    c = size / 2

    def pixel(x, y):
        a = coverage(math.hypot(x + 0.5 - c, y + 0.5 - c) - c * 0.8)
        b = coverage(math.hypot(x + 0.5 - c * 1.35, y + 0.5 - c * 0.75) - c * 0.65)
        return (255, 255, 255, 255 * a * (1 - b))
    return pixel


def copy_button(size, shade):
    s = size / 24.0

    def pixel(x, y):
        px, py = (x + 0.5) / s, (y + 0.5) / s
        back = 4 <= px <= 15 and 4 <= py <= 15 and not (5.5 < px < 13.5 and 5.5 < py < 13.5)
        front = 9 <= px <= 20 and 9 <= py <= 20
        return (shade, shade, shade, 255 if front or back else 0)
    return pixel


# name: (width, height, pixel function of the scale)
IMAGES = {
    "tooltip_bg": (32, 32, lambda k: rounded_rect(32 * k, 32 * k, 8 * k, (40, 40, 44), 0.85)),
    "combining_tooltip_bg": (32, 32, lambda k: rounded_rect(32 * k, 32 * k, 8 * k, (30, 50, 80), 0.85)),
    "shortcut_tooltip_bg": (32, 32, lambda k: rounded_rect(32 * k, 32 * k, 8 * k, (60, 40, 70), 0.85)),
    "notifier_lock": (32, 32, lambda k: lock_icon(32 * k, False)),
    "notifier_unlock": (32, 32, lambda k: lock_icon(32 * k, True)),
    "notifier_observe": (32, 32, lambda k: eye_icon(32 * k)),
    "notifier_display_sleep": (32, 32, lambda k: moon_icon(32 * k)),
    "background": (32, 32, lambda k: checker(int(8 * k), (34, 36, 40), (40, 42, 46))),
    "scroller": (8, 32, lambda k: rounded_rect(8 * k, 32 * k, 4 * k, (200, 200, 200), 0.6)),
    "shadow": (32, 32, lambda k: shadow(32 * k)),
    "spinner": (32, 32, lambda k: spinner(32 * k)),
    "panel_bg": (64, 64, lambda k: rounded_rect(64 * k, 64 * k, 12 * k, (28, 28, 32), 0.9)),
    "panel_copy_to_cb_normal": (24, 24, lambda k: copy_button(24 * k, 200)),
    "panel_copy_to_cb_hovered": (24, 24, lambda k: copy_button(24 * k, 240)),
    "panel_copy_to_cb_pushed": (24, 24, lambda k: copy_button(24 * k, 150)),
    "RecIndicator": (16, 16, lambda k: disc(16 * k, (230, 40, 40))),
    "1x1": (1, 1, lambda k: (lambda x, y: (0, 0, 0, 0))),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "viewer", "qt", "images")
    os.makedirs(folder, exist_ok=True)
    for name, (width, height, draw) in IMAGES.items():
        for scale, suffix in ((1, ".png"), (2, "@2x.png")):
            write_png(os.path.join(folder, name + suffix), width * scale, height * scale, draw(scale))
    return 0


if __name__ == "__main__":
    sys.exit(main())
