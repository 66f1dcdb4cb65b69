#!/usr/bin/python3
"""Draws the session window's toolbar images into app/sessionwindow/window/images (embedded by Qt's resource compiler)
and the recording player panel's into viewer/qt/images, each at normal and double resolution ("NAME.png",
"NAME@2x.png"), with the shapes of draw-viewer-images.py. Template images are black on transparent.

usage: draw-toolbar-images.py [TOOLBAR_FOLDER PLAYER_FOLDER]
"""
import importlib.util
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("viewer_images", os.path.join(HERE, "draw-viewer-images.py"))
viewer = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(viewer)


def glyph(size, colour, shape, alpha=1.0):
    """One of a few plain shapes on a size x size square, drawn in units of an 8 x 8 grid."""
    s = size / 8.0

    def inside(px, py):
        if shape == "square":
            return 1.5 <= px <= 6.5 and 1.5 <= py <= 6.5
        if shape == "frame":
            return 1 <= px <= 7 and 1 <= py <= 7 and not (2 <= px <= 6 and 2 <= py <= 6)
        if shape == "disc":
            return math.hypot(px - 4, py - 4) <= 3
        if shape == "ring":
            return 2 <= math.hypot(px - 4, py - 4) <= 3
        if shape == "play":
            return 2 <= px <= 6.5 and abs(py - 4) <= (px - 2) * 0.6 and px >= 2 and abs(py - 4) <= 3 - (px - 2) * 0.65
        if shape == "pause":
            return 2 <= py <= 6 and (2 <= px <= 3.3 or 4.7 <= px <= 6)
        if shape == "bars":
            return any(abs(py - row) <= 0.5 for row in (2, 4, 6)) and 1.5 <= px <= 6.5
        if shape == "plus":
            return (abs(px - 4) <= 0.6 and 1.5 <= py <= 6.5) or (abs(py - 4) <= 0.6 and 1.5 <= px <= 6.5)
        if shape == "cross":
            return abs(abs(px - 4) - abs(py - 4)) <= 0.7 and abs(px - 4) <= 2.5
        if shape == "left":
            return 2 <= px <= 6.5 and abs(py - 4) <= (px - 2) * 0.7
        if shape == "right":
            return 1.5 <= px <= 6 and abs(py - 4) <= (6 - px) * 0.7
        if shape == "down":
            return 2 <= py <= 6 and abs(px - 4) <= (6 - py) * 0.7
        if shape == "low":
            return 1.5 <= px <= 6.5 and 5 <= py <= 6.5
        if shape == "high":
            return 1.5 <= px <= 6.5 and 1.5 <= py <= 6.5 and py >= 6.5 - (px - 1.5)
        if shape == "track":
            return abs(py - 4) <= 0.5
        return False

    def pixel(x, y):
        px, py = (x + 0.5) / s, (y + 0.5) / s
        return colour + ((255 * alpha) if inside(px, py) else 0,)
    return pixel


BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
TOOLBAR = {
    "VTZoomActualTemplate": "square", "VTZoomFitTemplate": "frame", "VTControlTemplate": "right",
    "VTObserveTemplate": "ring", "VTClipboardAutosyncTemplate": "bars", "VTLockTemplate": "square",
    "VTUnlockTemplate": "frame", "VTScreenshotTemplate": "disc", "VTSendCADTemplate": "cross",
    "VTConnectionInfoTemplate": "ring", "VTFileTransferTemplate": "down", "VTChatTemplate": "bars",
    "VTDisplaysTemplate": "frame", "VTOtherTemplate": "plus", "VTScaleTemplate": "high",
    "VTQMin": "low", "VTQMax": "high", "VTSSQualityLow": "low", "VTSSQualityHigh": "high",
    "VTBPPLow": "low", "VTBPPHigh": "high", "VTRecStopTemplate": "square", "vTemplate": "down",
}
# Light-appearance variants of the quality icons are dark grey; the dark ones light grey.
TOOLBAR_COLOURS = {"VTQMin": (220, 220, 220), "VTQMax": (220, 220, 220)}
LIGHT = {"VTQMinLight": "low", "VTQMaxLight": "high"}
PLAYER = {
    "PPSlider": ("track", 150), "PPRestart": ("left", 220), "PPRestartHover": ("left", 255),
    "PPPlay": ("right", 220), "PPPlayHover": ("right", 255), "PPPlayDisabled": ("right", 90),
    "PPPause": ("pause", 220), "PPPauseHover": ("pause", 255), "PPPauseDisabled": ("pause", 90),
    "PPMute": ("high", 220), "PPMuteHover": ("high", 255), "PPUnmute": ("cross", 220), "PPUnmuteHover": ("cross", 255),
    "PPSliderKnob": ("disc", 255), "PPSpeedUp": ("right", 220), "PPSpeedUpHover": ("right", 255),
    "PPSpeedDown": ("left", 220), "PPSpeedDownHover": ("left", 255),
}


def write_both(folder, name, size, draw):
    for scale, suffix in ((1, ".png"), (2, "@2x.png")):
        viewer.write_png(os.path.join(folder, name + suffix), size * scale, size * scale, draw(size * scale))


def main():
    toolbar = sys.argv[1] if len(sys.argv) > 2 else os.path.join(HERE, "..", "app", "viewer", "window", "images")
    player = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "viewer", "qt", "images")
    os.makedirs(toolbar, exist_ok=True)
    os.makedirs(player, exist_ok=True)
    for name, shape in TOOLBAR.items():
        colour = TOOLBAR_COLOURS.get(name, BLACK)
        write_both(toolbar, name, 20, lambda n, shape=shape, colour=colour: glyph(n, colour, shape))
    for name, shape in LIGHT.items():
        write_both(toolbar, name, 20, lambda n, shape=shape: glyph(n, (60, 60, 60), shape))
    write_both(toolbar, "VTRecIndicator", 12, lambda n: viewer.disc(n, (230, 40, 40)))
    for name, (shape, shade) in PLAYER.items():
        write_both(player, name, 16, lambda n, shape=shape, shade=shade: glyph(n, (shade, shade, shade), shape))
    return 0


if __name__ == "__main__":
    sys.exit(main())
