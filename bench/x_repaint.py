#!/usr/bin/python3
"""An X client that repaints the whole screen of DISPLAY as fast as the server takes it: a borderless window over
the root's W x H showing N prepared noise pictures in turn (XPutImage, then XSync), for the remote-screen frame-rate
benchmarks. Prints "painting" once the first picture is up, then "painted COUNT" every second.

    x_repaint.py DISPLAY WIDTH HEIGHT [N]"""
import ctypes
import os
import sys
import time

display_name, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
count = int(sys.argv[4]) if len(sys.argv) > 4 else 4
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultVisual.restype = ctypes.c_void_p
x11.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDefaultGC.restype = ctypes.c_void_p
x11.XDefaultGC.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x11.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XCreateImage.restype = ctypes.c_void_p
x11.XCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_int,
                             ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
x11.XPutImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                          ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class Attributes(ctypes.Structure):
    # XSetWindowAttributes up to override_redirect; the rest is not set.
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]


x11.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.POINTER(Attributes)]
display = x11.XOpenDisplay(display_name.encode())
if not display:
    sys.exit("no display %s" % display_name)
screen = x11.XDefaultScreen(display)
window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 0, 0, width, height, 0, 0, 0)
attributes = Attributes(override_redirect=1)
x11.XChangeWindowAttributes(display, window, 1 << 9, ctypes.byref(attributes))
x11.XMapRaised(display, window)
x11.XSync(display, 0)
gc = x11.XDefaultGC(display, screen)
# The buffers stay referenced: XCreateImage keeps their address.
buffers = [ctypes.create_string_buffer(os.urandom(width * height * 4), width * height * 4) for _ in range(count)]
images = [x11.XCreateImage(display, x11.XDefaultVisual(display, screen), 24, 2, 0, buffer, width, height, 32, 0)
          for buffer in buffers]
painted, told = 0, time.monotonic()
while True:
    x11.XPutImage(display, window, gc, images[painted % count], 0, 0, 0, 0, width, height)
    x11.XSync(display, 0)
    painted += 1
    if painted == 1:
        print("painting", flush=True)
    if time.monotonic() - told >= 1:
        told = time.monotonic()
        print("painted %d" % painted, flush=True)
