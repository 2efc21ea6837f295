#!/usr/bin/python3
"""Answers "Share" in the permission dialog of GNOME's portal backend, as a person at the
keyboard would: the keys go through mutter's own remote-desktop D-Bus API (which asks nobody: it
is what GNOME's own remote-desktop service uses), and the dialog is watched the way a screen
reader watches it (AT-SPI) to see where each key landed. Whether the answer was "Share" shows in
what the portal answers its caller.

    approve_gnome_dialog.py [--wait SECONDS] screen-cast|remote-desktop

Waits (up to --wait seconds, 120 by default) until xdg-desktop-portal-gnome shows a dialog for a
request and its window has the keyboard focus. Then it chooses the first monitor, ticks the box
the dialog kind needs, presses Share, and waits until the window has gone. Each key waits for the
dialog to show the previous one's effect. Exits 1, saying what it saw, when no dialog came, when
the dialog never got the keyboard focus, when a key did not do what it should, or when the dialog
stayed open.

The keyboard focus is read from the backend's own Wayland traffic: tests/tools/with_gnome_headless.sh
runs it with WAYLAND_DEBUG=client and names its log in MURMELO_GNOME_PORTAL_LOG.
"""
import argparse
import os
import re
import sys
import time
from typing import NamedTuple

import dbus
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The box each dialog of GNOME 43's backend needs ticked, besides the first monitor chosen.
TICKED = {
    # Later captures restore the choice without a dialog.
    "screen-cast": "Remember this selection",
    # Without it the session gets neither keyboard nor pointer.
    "remote-desktop": "Allow remote interaction",
}
KEYSYMS = {"Tab": 0xFF09, "Return": 0xFF0D, "space": 0x20, "Shift_L": 0xFFE1}
BACKEND = "org.freedesktop.impl.portal.desktop.gnome"
BACKEND_APP = "xdg-desktop-portal-gnome"
REQUESTS = "/org/freedesktop/portal/desktop/request"
# Generous: a loaded machine may take a while for each of these.
FOCUS_SECONDS = 60
STEP_SECONDS = 30
CLOSE_SECONDS = 60
# More Tab presses than the dialogs have widgets that take the focus.
MAX_TABS = 12


def open_requests(bus):
    """The request objects the backend has exported."""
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
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.1)


class BackendWindows:
    """What the backend's Wayland log says about its windows and its keyboard: which toplevel
    surfaces are alive, whether it has a keyboard, which surface has the keyboard focus and the
    keys that surface received. Object ids are reused once destroyed, so the log is followed in
    order from its start."""

    PATTERNS = [
        ("xdg_surface", re.compile(r"-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\)")),
        ("toplevel", re.compile(r"-> xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@(\d+)\)")),
        ("toplevel_gone", re.compile(r"-> xdg_toplevel@(\d+)\.destroy\(\)")),
        ("surface_gone", re.compile(r"-> wl_surface@(\d+)\.destroy\(\)")),
        ("keyboard", re.compile(r"-> wl_seat@\d+\.get_keyboard\(new id wl_keyboard@(\d+)\)")),
        ("keyboard_gone", re.compile(r"-> wl_keyboard@(\d+)\.release\(\)")),
        ("enter", re.compile(r"\] wl_keyboard@\d+\.enter\(\d+, wl_surface@(\d+),")),
        ("leave", re.compile(r"\] wl_keyboard@\d+\.leave\(")),
        ("key", re.compile(r"\] wl_keyboard@\d+\.key\(\d+, \d+, \d+, 1\)")),
    ]

    def __init__(self, log):
        self.log = log
        self.offset = 0
        self.pending = b""
        self.xdg_surfaces = {}  # xdg_surface id -> wl_surface id
        self.toplevels = {}  # xdg_toplevel id -> wl_surface id
        self.keyboards = set()
        self.focus = None  # the wl_surface with the keyboard focus
        self.presses = 0  # key presses since the last enter

    def update(self):
        with open(self.log, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        lines = (self.pending + data).split(b"\n")
        self.pending = lines.pop()  # a line still being written
        for raw in lines:
            line = raw.decode("utf-8", "replace")
            if "@" not in line:
                continue
            for kind, pattern in self.PATTERNS:
                match = pattern.search(line)
                if match:
                    self.apply(kind, match.groups())
                    break

    def apply(self, kind, ids):
        if kind == "xdg_surface":
            self.xdg_surfaces[ids[0]] = ids[1]
        elif kind == "toplevel":
            self.toplevels[ids[1]] = self.xdg_surfaces.get(ids[0])
        elif kind == "toplevel_gone":
            self.toplevels.pop(ids[0], None)
        elif kind == "surface_gone":
            self.toplevels = {t: s for t, s in self.toplevels.items() if s != ids[0]}
        elif kind == "keyboard":
            self.keyboards.add(ids[0])
        elif kind == "keyboard_gone":
            self.keyboards.discard(ids[0])
            self.focus = None
        elif kind == "enter":
            self.focus = ids[0]
            self.presses = 0
        elif kind == "leave":
            self.focus = None
        elif kind == "key":
            self.presses += 1

    def dialogs(self):
        """The surfaces of the backend's windows on screen (its dialogs), as the log says now."""
        self.update()
        return set(self.toplevels.values()) - {None}

    def describe(self):
        return (f"dialog windows (wl_surface ids): {sorted(self.dialogs()) or 'none'}; "
                f"keyboard: {'yes' if self.keyboards else 'none'}; "
                f"keyboard focus: {'wl_surface@' + self.focus if self.focus else 'none'}; "
                f"key presses received there: {self.presses}")


class Widget(NamedTuple):
    index: int  # place in the dialog's widget tree, the same in every snapshot
    role: str
    name: str
    focused: bool
    checked: bool
    selected: bool
    sensitive: bool

    def __str__(self):
        states = [n for n in ("focused", "checked", "selected", "sensitive") if getattr(self, n)]
        return f"{self.role} \"{self.name}\" ({', '.join(states) or 'no state'})"


class Dialog:
    """The backend's dialog on screen as GTK describes it to assistive technologies."""

    ROLES = {Atspi.Role.CHECK_BOX: "check box", Atspi.Role.TOGGLE_BUTTON: "toggle button",
             Atspi.Role.LIST_ITEM: "list item", Atspi.Role.PUSH_BUTTON: "push button"}

    def widgets(self):
        """The dialog's rows, boxes and buttons in tree order, or [] while no dialog is on screen."""
        try:
            desktop = Atspi.get_desktop(0)
            for app in self.children(desktop):
                if app.get_name() != BACKEND_APP:
                    continue
                for frame in self.children(app):
                    if frame.get_role() == Atspi.Role.FRAME and self.has(frame, Atspi.StateType.SHOWING):
                        found = []
                        self.walk(frame, found)
                        return found
        except GLib.Error:
            pass  # the dialog went or changed while it was read; read again
        return []

    @staticmethod
    def children(node):
        found = (node.get_child_at_index(i) for i in range(node.get_child_count()))
        return [child for child in found if child is not None]  # None: gone meanwhile

    @staticmethod
    def has(node, state):
        return node.get_state_set().contains(state)

    def walk(self, node, found):
        role = self.ROLES.get(node.get_role())
        if role:
            states = node.get_state_set()
            # GTK names a button after its label with the mnemonic too: "_Share Share".
            name = " ".join(dict.fromkeys((node.get_name() or "").replace("_", "").split()))
            found.append(Widget(len(found), role, name, states.contains(Atspi.StateType.FOCUSED),
                                states.contains(Atspi.StateType.CHECKED),
                                states.contains(Atspi.StateType.SELECTED),
                                states.contains(Atspi.StateType.SENSITIVE)))
        for child in self.children(node):
            self.walk(child, found)


class Failure(Exception):
    pass


def first_monitor(widget, widgets):
    # The monitors are the first list the dialogs show.
    return widget.role == "list item" and widget.index == min(w.index for w in widgets if w.role == "list item")


def box_named(name):
    return lambda widget, widgets: widget.role in ("check box", "toggle button") and widget.name == name


def share_button(widget, widgets):
    return widget.role == "push button" and widget.name == "Share"


def walk_dialog(kind, dialog, tap):
    """Chooses the first monitor, ticks the box the dialog needs and presses Share, each key
    only once the dialog shows what the key before it did."""

    def wait_for(what, probe):
        result = [None]

        def check():
            result[0] = probe(dialog.widgets())
            return result[0]

        if not wait_until(check, STEP_SECONDS):
            shown = "; ".join(str(w) for w in dialog.widgets()) or "no dialog"
            raise Failure(f"{what} did not happen within {STEP_SECONDS} s; the dialog shows: {shown}")
        return result[0]

    def focus_on(matches, label):
        for _ in range(MAX_TABS):
            widgets = wait_for("the dialog to show its widgets", lambda ws: ws or None)
            current = next((w for w in widgets if w.focused), None)
            if current and matches(current, widgets):
                return current
            tap("Tab")
            wait_for(f"Tab to move the focus on from {current}",
                     lambda ws: any(w.focused and (not current or w.index != current.index) for w in ws))
        raise Failure(f"{MAX_TABS} presses of Tab did not bring the focus to {label}")

    def shows(matches, state):
        return lambda widgets: any(matches(w, widgets) and getattr(w, state) for w in widgets)

    monitor = focus_on(first_monitor, "the first monitor")
    if not monitor.selected:
        tap("space")
        wait_for("Space to choose the first monitor", shows(first_monitor, "selected"))
    ticked = box_named(TICKED[kind])
    wait_for(f"the dialog to show \"{TICKED[kind]}\"", lambda ws: any(ticked(w, ws) for w in ws))
    if not shows(ticked, "checked")(dialog.widgets()):
        focus_on(ticked, f"\"{TICKED[kind]}\"")
        tap("space")
        wait_for(f"Space to tick \"{TICKED[kind]}\"", shows(ticked, "checked"))
    # Share takes the focus only once the dialog has taken in the choice of monitor.
    wait_for("Share to become available", shows(share_button, "sensitive"))
    focus_on(share_button, "Share")
    tap("Return")


def fail(message):
    print(f"approve_gnome_dialog: {message}", file=sys.stderr)
    return 1


def main():
    parser = argparse.ArgumentParser(description="Answers Share in GNOME's portal dialog.")
    parser.add_argument("--wait", type=float, default=120, help="seconds to wait for the dialog")
    parser.add_argument("dialog", choices=sorted(TICKED))
    args = parser.parse_args()
    log = os.environ.get("MURMELO_GNOME_PORTAL_LOG")
    if not log or not os.path.exists(log):
        return fail("MURMELO_GNOME_PORTAL_LOG names no log of xdg-desktop-portal-gnome "
                    "(run under tests/tools/with_gnome_headless.sh)")
    windows = BackendWindows(log)
    dialog = Dialog()
    # A busy dialog may answer its reader slowly; the waits above bound how long in all.
    Atspi.set_timeout(10_000, 30_000)
    bus = dbus.SessionBus()

    # The backend shows a window only for a request; its request objects are no sign of a dialog
    # (those of a remote-desktop session's first steps stay exported while the session lives).
    if not wait_until(lambda: windows.dialogs() and open_requests(bus), args.wait):
        return fail(f"no permission dialog came up within {args.wait:g} s; " + windows.describe()
                    + f"; open requests: {open_requests(bus) or 'none'}")

    remote = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop"),
                            "org.gnome.Mutter.RemoteDesktop")
    path = remote.CreateSession()
    session = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop", path),
                             "org.gnome.Mutter.RemoteDesktop.Session")
    session.Start()
    try:
        def tap(key):
            session.NotifyKeyboardKeysym(dbus.UInt32(KEYSYMS[key]), True)
            session.NotifyKeyboardKeysym(dbus.UInt32(KEYSYMS[key]), False)

        # The first key of each of mutter's remote-desktop sessions goes nowhere: it makes the
        # session's keyboard, and only then do clients get one (a keyboard the backend already
        # has may be another session's, on its way out). Shift does nothing in the dialog; it is
        # tapped first, and again only while the backend has no keyboard.
        tap("Shift_L")
        last_tap = [time.monotonic()]

        def focused():
            dialogs = windows.dialogs()
            if windows.focus in dialogs:
                return True
            if not windows.keyboards and time.monotonic() - last_tap[0] > 2:
                tap("Shift_L")
                last_tap[0] = time.monotonic()
            return False

        if not wait_until(focused, FOCUS_SECONDS):
            return fail(f"the dialog did not get the keyboard focus within {FOCUS_SECONDS} s; "
                        + windows.describe())
        window = windows.focus
        try:
            walk_dialog(args.dialog, dialog, tap)
        except Failure as failure:
            return fail(f"{failure}; {windows.describe()}")
        if not wait_until(lambda: window not in windows.dialogs(), CLOSE_SECONDS):
            shown = "; ".join(str(w) for w in dialog.widgets()) or "nothing"
            return fail(f"the dialog (wl_surface@{window}) was still open {CLOSE_SECONDS} s after Share "
                        f"was pressed; it shows: {shown}; " + windows.describe())
    finally:
        session.Stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
