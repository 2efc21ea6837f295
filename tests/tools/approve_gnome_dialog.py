#!/usr/bin/python3
"""Answers "Share" in the permission dialog of GNOME's portal backend, as a person at the
keyboard would, through mutter's own remote-desktop D-Bus API (which asks nobody: it is what
GNOME's own remote-desktop service uses). Whether the answer was "Share" shows in what the
portal answers its caller; this script only presses the keys.

    approve_gnome_dialog.py screen-cast|remote-desktop

Waits (up to 60 s) until xdg-desktop-portal-gnome has a request open, then walks the dialog
with Tab and Space to the first monitor and the Share button. Exits 1 when no dialog came.
"""
import sys
import time

import dbus

# Key presses from the dialog's first focus to "Share", for each dialog of GNOME 43's backend.
KEYS = {
    # "Remember this selection" (ticked), the monitor, Cancel, Share.
    "screen-cast": ["Tab", "Tab", "space", "Tab", "Tab", "Return"],
    # The remote-desktop dialog has the "allow remote interaction" switch before the monitors.
    "remote-desktop": ["Tab", "Tab", "Tab", "space", "Tab", "Tab", "Return"],
}
KEYSYMS = {"Tab": 0xFF09, "Return": 0xFF0D, "space": 0x20}
BACKEND = "org.freedesktop.impl.portal.desktop.gnome"
REQUESTS = "/org/freedesktop/portal/desktop/request"


def open_requests(bus):
    """The request objects the backend has exported (one per dialog it shows)."""
    found = []

    def walk(path, depth=0):
        try:
            xml = dbus.Interface(bus.get_object(BACKEND, path, introspect=False),
                                 "org.freedesktop.DBus.Introspectable").Introspect()
        except dbus.exceptions.DBusException:
            return
        names = [part.split('"')[1] for part in xml.split("<node name=")[1:]]
        # request/<caller>/<token>: one object per open request.
        if depth == 2 and "org.freedesktop.impl.portal.Request" in xml:
            found.append(path)
        for name in names:
            walk(path.rstrip("/") + "/" + name, depth + 1)

    walk(REQUESTS)
    return found


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def main():
    keys = KEYS[sys.argv[1]]
    bus = dbus.SessionBus()
    if not wait_until(lambda: open_requests(bus), 60):
        print("approve_gnome_dialog: no permission dialog came up", file=sys.stderr)
        return 1
    # The request is exported just before its window is shown; give the window time to be
    # mapped and take the focus, which nothing outside the compositor can observe here.
    time.sleep(3)
    remote = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop"),
                            "org.gnome.Mutter.RemoteDesktop")
    path = remote.CreateSession()
    session = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                             "org.gnome.Mutter.RemoteDesktop.Session")
    session.Start()
    try:
        for key in keys:
            session.NotifyKeyboardKeysym(dbus.UInt32(KEYSYMS[key]), True)
            session.NotifyKeyboardKeysym(dbus.UInt32(KEYSYMS[key]), False)
            # Each press moves the focus; the next one must land on the new widget.
            time.sleep(0.3)
    finally:
        session.Stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
