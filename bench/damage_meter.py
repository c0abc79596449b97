#!/usr/bin/env python3
"""Counts what a window repaints: every rectangle the X server reports damaged
(XDamage, raw rectangles) on WINDOW for SECONDS, through libX11/libXdamage by
ctypes (no build step). Without a compositor, the rectangles are what the
program pushes to the screen. Prints one JSON line: rectangles and pixels per
second, the largest rectangle, and how many were at most SMALL pixels on a side.
Usage: damage_meter.py WINDOW_ID SECONDS [SMALL]"""
import ctypes
import ctypes.util
import json
import sys
import time

win, seconds = int(sys.argv[1], 0), float(sys.argv[2])
small = int(sys.argv[3]) if len(sys.argv) > 3 else 100

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xdmg = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
xdmg.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_int)]
xdmg.XDamageCreate.restype = ctypes.c_ulong
xdmg.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]


class Rect(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


class DamageNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong), ("level", ctypes.c_int), ("more", ctypes.c_int),
                ("timestamp", ctypes.c_ulong), ("area", Rect), ("geometry", Rect)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", DamageNotify), ("pad", ctypes.c_long * 24)]


dpy = x11.XOpenDisplay(None)
if not dpy:
    sys.exit("damage_meter: no display")
base, err = ctypes.c_int(), ctypes.c_int()
if not xdmg.XDamageQueryExtension(dpy, ctypes.byref(base), ctypes.byref(err)):
    sys.exit("damage_meter: no DAMAGE extension")
xdmg.XDamageCreate(dpy, win, 0)  # XDamageReportRawRectangles
x11.XFlush(dpy)

import select  # noqa: E402

fd = x11.XConnectionNumber(dpy)
rects = pixels = small_rects = 0
largest = (0, 0)
ev = Event()
end = time.monotonic() + seconds
while True:
    left = end - time.monotonic()
    if left <= 0:
        break
    if not x11.XPending(dpy):
        select.select([fd], [], [], left)
        continue
    x11.XNextEvent(dpy, ctypes.byref(ev))
    if ev.type != base.value:  # XDamageNotify
        continue
    a = ev.damage.area
    rects += 1
    pixels += a.width * a.height
    if a.width * a.height > largest[0] * largest[1]:
        largest = (a.width, a.height)
    if a.width <= small and a.height <= small:
        small_rects += 1
print(json.dumps({"rects_per_s": round(rects / seconds, 1),
                  "kpixels_per_s": round(pixels / seconds / 1000, 1),
                  "largest": "%dx%d" % largest, "small_share": round(small_rects / rects, 3)
                  if rects else 1.0}))
