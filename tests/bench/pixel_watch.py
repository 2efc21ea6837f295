#!/usr/bin/python3
"""Prints "ready", then the monotonic time (seconds) at which one pixel of the root window first
shows the given colour, reading it every 2 ms.

    pixel_watch.py X Y RRGGBB
"""
import ctypes
import sys
import time

x, y, want = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3], 16)
xlib = ctypes.CDLL("libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.c_void_p
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XFree.argtypes = [ctypes.c_void_p]


class XImageHead(ctypes.Structure):
    # The start of XImage, up to its data pointer.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint32))]


display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
root = xlib.XDefaultRootWindow(display)
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(-1).value
print("ready", flush=True)
while True:
    image = xlib.XGetImage(display, root, x, y, 1, 1, ALL_PLANES, Z_PIXMAP)
    if image:
        head = XImageHead.from_address(image)
        pixel = head.data[0] & 0xFFFFFF
        # What XDestroyImage does for an image of XGetImage: its data, then itself.
        xlib.XFree(ctypes.cast(head.data, ctypes.c_void_p))
        xlib.XFree(image)
        if pixel == want:
            print(time.monotonic(), flush=True)
            break
    time.sleep(0.002)
