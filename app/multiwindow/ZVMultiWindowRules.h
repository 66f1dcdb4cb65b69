// The arithmetic of local windows for remote application windows, apart from the toolkit: the remote
// rectangle turned into a local frame (clamp to the desktop, grow by the margins, scale, flip), the place
// of the remote pixels inside it, the remote cursor at the window's scale, scroll deltas, and the button
// mask that keeps a drag on the window where it started.
#pragma once

#include <cstdint>

#include "CvShared/core/NGeometry.h"
#include "viewer/remotewindow/ZVWindow.h"

// What the conversions read of a ZVWindow, taken in one step under its mutex.
struct ZVMultiWindowGeometry {
    NIntRect frame {};
    NIntSize desktopSize {};
    ZVWindowMargins margins {};
    float scale = 1.0f;
    bool ownFramebuffer = false;

    static ZVMultiWindowGeometry of(ZVWindow* window);
};

// The window's frame within the desktop (a window with a framebuffer of its own, or an unknown desktop
// size, is not clamped).
NIntRect zvClampedMultiWindowFrame(const ZVMultiWindowGeometry& geometry);
// Grown by the margins; a negative margin counts as none.
NIntRect zvMarginMultiWindowFrame(const NIntRect& rect, const ZVWindowMargins& margins);
// Each value divided by the scale in single precision, halves rounded away from zero.
NIntRect zvScaleMultiWindowFrame(const NIntRect& rect, float scale);
// Bottom-left screen origin: y = trunc(screen height - menu bar - y - height).
NIntRect zvFlipMultiWindowFrame(const NIntRect& rect, double screenHeight, double menuBarHeight);
// The remote pixels inside the grown window, from its bottom left.
NIntRect zvShiftMultiWindowFrame(const NIntRect& rect, const ZVWindowMargins& margins);
// A flipped frame back to a top-left origin, as the toolkit places windows.
NIntRect zvTopLeftMultiWindowFrame(const NIntRect& flipped, double screenHeight);

// Every step of the conversion; valid false when the clamped window has no pixel (no local window).
struct ZVMultiWindowFrames {
    bool valid = false;
    NIntRect clamped {};
    NIntRect margin {};
    NIntRect scaled {};
    NIntRect flipped {};
    NIntRect shifted {};
    // Where the renderer's layer reads: the clamped rectangle, from the origin for an own framebuffer.
    NIntRect windowRect {};
};
ZVMultiWindowFrames zvMultiWindowFrames(
    const ZVMultiWindowGeometry& geometry, double screenHeight, double menuBarHeight);

// The remote cursor at a window scale: size truncated, hotspot divided.
struct ZVMultiWindowCursorSize {
    int64_t width = 0;
    int64_t height = 0;
    float hotspotX = 0;
    float hotspotY = 0;
};
ZVMultiWindowCursorSize zvMultiWindowCursorSize(
    int64_t width, int64_t height, int64_t hotspotX, int64_t hotspotY, float scale);

// Wheel deltas: lines are worth ten; false when both are (nearly) zero and nothing is sent.
bool zvMultiWindowScroll(float& dx, float& dy, bool precise);

// The pointer-button events of a local window, by the system's event numbers.
enum ZVMultiWindowMouseEvent : int32_t {
    kZVMouseLeftDown = 1,
    kZVMouseLeftUp = 2,
    kZVMouseRightDown = 3,
    kZVMouseRightUp = 4,
    kZVMouseLeftDragged = 6,
    kZVMouseRightDragged = 7,
    kZVMouseOtherDown = 25,
    kZVMouseOtherUp = 26,
    kZVMouseOtherDragged = 27,
};
// Applies the event to the mask (bit 0 left, 1 middle, 2 right) and the left-button flag; false for
// another event type, which changes nothing.
bool zvMultiWindowApplyMouseEvent(int32_t type, uint8_t& mask, bool& leftButtonDown);

// A screen point (top-left origin, points) in remote pixels of a window at the scale.
NIntPoint zvMultiWindowRemotePoint(double x, double y, double menuBarHeight, float scale);
