#!/usr/bin/python3
"""Draws on the root window of $DISPLAY as another program would, over any windows, and returns
once the X server has done it.

    draw_root.py fill X Y WIDTH HEIGHT RRGGBB   a rectangle of one colour
    draw_root.py copy                           the whole screen copied onto itself: every pixel
                                                drawn on, none changed
"""
import ctypes
import sys

xlib = ctypes.CDLL("libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultScreen.argtypes = [ctypes.c_void_p]
xlib.XRootWindow.restype = ctypes.c_ulong
xlib.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XCreateGC.restype = ctypes.c_void_p
xlib.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
xlib.XSetSubwindowMode.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
xlib.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
xlib.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint]
xlib.XCopyArea.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                           ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
xlib.XFreeGC.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
INCLUDE_INFERIORS = 1

display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("draw_root.py: cannot open the display")
screen = xlib.XDefaultScreen(display)
root = xlib.XRootWindow(display, screen)
gc = xlib.XCreateGC(display, root, 0, None)
xlib.XSetSubwindowMode(display, gc, INCLUDE_INFERIORS)
if sys.argv[1:2] == ["fill"] and len(sys.argv) == 7:
    x, y, width, height = (int(v) for v in sys.argv[2:6])
    xlib.XSetForeground(display, gc, int(sys.argv[6], 16))
    xlib.XFillRectangle(display, root, gc, x, y, width, height)
elif sys.argv[1:] == ["copy"]:
    width, height = xlib.XDisplayWidth(display, screen), xlib.XDisplayHeight(display, screen)
    xlib.XCopyArea(display, root, root, gc, 0, 0, width, height, 0, 0)
else:
    sys.exit(__doc__)
xlib.XFreeGC(display, gc)
xlib.XSync(display, 0)
xlib.XCloseDisplay(display)
