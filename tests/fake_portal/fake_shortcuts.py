#!/usr/bin/python3
"""A desktop-portal backend for tests: the GlobalShortcuts implementation interface that
xdg-desktop-portal calls, recording what it is given and pressing shortcuts when told to.

    fake_shortcuts.py BUS_NAME

Control interface org.murmelo.FakeShortcuts beside it:
    Calls() -> as      every call so far, one line each:
                       "CreateSession <session token> <shortcuts>", "BindShortcuts <session token>
                       <shortcuts>", "Close <session token>"; <shortcuts> is "none" or
                       "id|trigger|description" items joined by ","
    Leave(s id)        BindShortcuts leaves this shortcut out of what it bound, as a desktop does
                       when the user declines it or another program holds its keys
    Refuse(s method)   CreateSession or BindShortcuts answers 1 (the user said no) from now on
    Press(s id)        Activated for the shortcut on every open session, whatever it bound (a
                       desktop's signal may still be on its way when a session changes)
    Release(s id)      Deactivated likewise
    CloseSessions()    ends every open session as the desktop would (signal Closed)
    Reset()            forgets the calls, the refusals and the shortcuts left out
"""
import sys

import dbus
import dbus.service
from gi.repository import GLib

sys.dont_write_bytecode = True  # nothing written into the source tree
from fake_backend import DESKTOP_PATH, Session, main  # noqa: E402

GS = "org.freedesktop.impl.portal.GlobalShortcuts"
CONTROL = "org.murmelo.FakeShortcuts"


def token_of(session_handle):
    return str(session_handle).rsplit("/", 1)[-1]


def describe(shortcuts):
    if shortcuts is None or len(shortcuts) == 0:
        return "none"
    return ",".join("%s|%s|%s" % (name, values.get("preferred_trigger", ""), values.get("description", ""))
                    for name, values in shortcuts)


class Backend(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, DESKTOP_PATH)
        self.bus = bus
        self.sessions = {}
        self.reset()

    def reset(self):
        self.calls = []
        self.left_out = set()
        self.refused = set()

    def session_closed(self, path):
        self.record("Close", token_of(path))

    def record(self, *parts):
        self.calls.append(" ".join(str(part) for part in parts))

    @dbus.service.method(GS, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        self.record("CreateSession", token_of(session_handle), describe(options.get("shortcuts")))
        if "CreateSession" in self.refused:
            return dbus.UInt32(1), dbus.Dictionary({}, signature="sv")
        self.sessions[str(session_handle)] = Session(self.bus, session_handle, self)
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(GS, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        self.record("BindShortcuts", token_of(session_handle), describe(shortcuts))
        if str(session_handle) not in self.sessions:
            return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")
        if "BindShortcuts" in self.refused:
            return dbus.UInt32(1), dbus.Dictionary({}, signature="sv")
        bound = [(name, values) for name, values in shortcuts if str(name) not in self.left_out]
        results = dbus.Array([dbus.Struct((name, dbus.Dictionary({
            "description": values.get("description", ""),
            "trigger_description": values.get("preferred_trigger", ""),
        }, signature="sv")), signature="sa{sv}") for name, values in bound], signature="(sa{sv})")
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": results}, signature="sv")

    @dbus.service.method(GS, in_signature="osa{sv}", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle, options):
        return dbus.UInt32(2), dbus.Dictionary({}, signature="sv")

    @dbus.service.signal(GS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(GS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == GS:
            return {"version": dbus.UInt32(1)}
        raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.InvalidArgs")

    def emit(self, signal, shortcut_id):
        now = dbus.UInt64(GLib.get_monotonic_time() // 1000)
        for path in list(self.sessions):
            signal(dbus.ObjectPath(path), shortcut_id, now, dbus.Dictionary({}, signature="sv"))

    # Control
    @dbus.service.method(CONTROL, out_signature="as")
    def Calls(self):
        return self.calls

    @dbus.service.method(CONTROL, in_signature="s")
    def Leave(self, shortcut_id):
        self.left_out.add(str(shortcut_id))

    @dbus.service.method(CONTROL, in_signature="s")
    def Refuse(self, method):
        self.refused.add(str(method))

    @dbus.service.method(CONTROL, in_signature="s")
    def Press(self, shortcut_id):
        self.emit(self.Activated, shortcut_id)

    @dbus.service.method(CONTROL, in_signature="s")
    def Release(self, shortcut_id):
        self.emit(self.Deactivated, shortcut_id)

    @dbus.service.method(CONTROL)
    def CloseSessions(self):
        for path, session in list(self.sessions.items()):
            session.Closed()
            self.sessions.pop(path, None)
            session.remove_from_connection()

    @dbus.service.method(CONTROL)
    def Reset(self):
        self.reset()


if __name__ == "__main__":
    main(Backend)
