#!/usr/bin/python3
"""A desktop-portal backend for tests: the RemoteDesktop and ScreenCast implementation
interfaces that xdg-desktop-portal calls, with answers the test chooses and a record of
every input call.

    fake_portal.py BUS_NAME

Control interface org.murmelo.FakePortal beside them:
    Answer(s method, u code)   the response code `method` (CreateSession, SelectDevices,
                               SelectSources, Start) gives from now on; code 99 never answers
    Calls() -> as              the input calls so far, one line each ("NotifyPointerButton 272 1")
    CloseSessions()            ends every open session as the desktop would (signal Closed)
    Sessions() -> as           the paths of the sessions open now
    UseStream(u node)          Start shares this PipeWire node from now on (a test's own video
                               source) instead of node 42, which shows nothing
    Reset()                    forgets the answers, the calls and the node
"""
import sys

import dbus
import dbus.service

sys.dont_write_bytecode = True  # nothing written into the source tree
from fake_backend import DESKTOP_PATH, Session, main  # noqa: E402

RD = "org.freedesktop.impl.portal.RemoteDesktop"
SC = "org.freedesktop.impl.portal.ScreenCast"
REQUEST = "org.freedesktop.impl.portal.Request"
CONTROL = "org.murmelo.FakePortal"
NEVER = 99

STREAM_NODE = 42
STREAM_SIZE = (1280, 720)


class ScreenCast(dbus.service.Object):
    """ScreenCast's CreateSession and Start have the names of RemoteDesktop's; dbus-python finds
    a method by its Python name per class, so these live in a base class of the backend."""

    @dbus.service.method(SC, in_signature="oosa{sv}", out_signature="ua{sv}", async_callbacks=("reply", "error"))
    def CreateSession(self, handle, session_handle, app_id, options, reply, error):
        self.session(session_handle)
        self.answer("CreateSession", {"session_id": dbus.String(session_handle)}, reply, error)

    @dbus.service.method(SC, in_signature="oossa{sv}", out_signature="ua{sv}", async_callbacks=("reply", "error"))
    def Start(self, handle, session_handle, app_id, parent_window, options, reply, error):
        self.answer("Start", self.started(False), reply, error)


class Backend(ScreenCast):
    def __init__(self, bus):
        super().__init__(bus, DESKTOP_PATH)
        self.bus = bus
        self.sessions = {}
        self.reset()

    def reset(self):
        self.answers = {}
        self.calls = []
        self.pending = []
        self.stream_node = STREAM_NODE

    def answer(self, method, results, reply, error):
        code = self.answers.get(method, 0)
        if code == NEVER:
            # The request stays open; the caller has to give up by itself.
            self.pending.append((reply, error))
            return
        reply(dbus.UInt32(code), dbus.Dictionary(results if code == 0 else {}, signature="sv"))

    def session_closed(self, path):
        pass

    def session(self, session_handle):
        if session_handle not in self.sessions:
            self.sessions[session_handle] = Session(self.bus, session_handle, self)
        return self.sessions[session_handle]

    def started(self, with_devices):
        stream = dbus.Struct((dbus.UInt32(self.stream_node), dbus.Dictionary({
            "position": dbus.Struct((dbus.Int32(0), dbus.Int32(0)), signature="ii"),
            "size": dbus.Struct((dbus.Int32(STREAM_SIZE[0]), dbus.Int32(STREAM_SIZE[1])), signature="ii"),
            "source_type": dbus.UInt32(1),
        }, signature="sv")), signature="ua{sv}")
        results = {"streams": dbus.Array([stream], signature="(ua{sv})")}
        if with_devices:
            results["devices"] = dbus.UInt32(3)
        else:
            # The portal keeps this and hands the caller a restore token of its own for it.
            results["persist_mode"] = dbus.UInt32(2)
            results["restore_data"] = dbus.Struct(("murmelo-fake", dbus.UInt32(1), dbus.String("monitor-0", variant_level=1)),
                                                  signature="suv")
        return results

    def record(self, *parts):
        self.calls.append(" ".join(str(part) for part in parts))

    # RemoteDesktop
    @dbus.service.method(RD, in_signature="oosa{sv}", out_signature="ua{sv}", async_callbacks=("reply", "error"))
    def CreateSession(self, handle, session_handle, app_id, options, reply, error):
        self.session(session_handle)
        self.answer("CreateSession", {"session_id": dbus.String(session_handle)}, reply, error)

    @dbus.service.method(RD, in_signature="oosa{sv}", out_signature="ua{sv}", async_callbacks=("reply", "error"))
    def SelectDevices(self, handle, session_handle, app_id, options, reply, error):
        self.record("SelectDevices", int(options.get("types", 0)))
        self.answer("SelectDevices", {}, reply, error)

    @dbus.service.method(RD, in_signature="oossa{sv}", out_signature="ua{sv}", async_callbacks=("reply", "error"))
    def Start(self, handle, session_handle, app_id, parent_window, options, reply, error):
        self.answer("Start", self.started(True), reply, error)

    @dbus.service.method(RD, in_signature="oa{sv}dd")
    def NotifyPointerMotion(self, session_handle, options, dx, dy):
        self.record("NotifyPointerMotion", dx, dy)

    @dbus.service.method(RD, in_signature="oa{sv}udd")
    def NotifyPointerMotionAbsolute(self, session_handle, options, stream, x, y):
        self.record("NotifyPointerMotionAbsolute", int(stream), float(x), float(y))

    @dbus.service.method(RD, in_signature="oa{sv}iu")
    def NotifyPointerButton(self, session_handle, options, button, state):
        self.record("NotifyPointerButton", int(button), int(state))

    @dbus.service.method(RD, in_signature="oa{sv}dd")
    def NotifyPointerAxis(self, session_handle, options, dx, dy):
        self.record("NotifyPointerAxis", dx, dy)

    @dbus.service.method(RD, in_signature="oa{sv}ui")
    def NotifyPointerAxisDiscrete(self, session_handle, options, axis, steps):
        self.record("NotifyPointerAxisDiscrete", int(axis), int(steps))

    @dbus.service.method(RD, in_signature="oa{sv}iu")
    def NotifyKeyboardKeycode(self, session_handle, options, keycode, state):
        self.record("NotifyKeyboardKeycode", int(keycode), int(state))

    @dbus.service.method(RD, in_signature="oa{sv}iu")
    def NotifyKeyboardKeysym(self, session_handle, options, keysym, state):
        self.record("NotifyKeyboardKeysym", "0x%x" % int(keysym), int(state))

    # ScreenCast
    @dbus.service.method(SC, in_signature="oosa{sv}", out_signature="ua{sv}", async_callbacks=("reply", "error"))
    def SelectSources(self, handle, session_handle, app_id, options, reply, error):
        parts = ["SelectSources", int(options.get("types", 0)), int(options.get("persist_mode", 0))]
        if "restore_data" in options:
            parts.append("restoring " + str(options["restore_data"][2]))
        self.record(*parts)
        self.answer("SelectSources", {}, reply, error)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == RD:
            return {"AvailableDeviceTypes": dbus.UInt32(3), "version": dbus.UInt32(1)}
        if interface == SC:
            return {"AvailableSourceTypes": dbus.UInt32(1), "AvailableCursorModes": dbus.UInt32(1),
                    "version": dbus.UInt32(4)}
        raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.InvalidArgs")

    # Control
    @dbus.service.method(CONTROL, in_signature="su")
    def Answer(self, method, code):
        self.answers[str(method)] = int(code)

    @dbus.service.method(CONTROL, out_signature="as")
    def Calls(self):
        return self.calls

    @dbus.service.method(CONTROL)
    def CloseSessions(self):
        for session in list(self.sessions.values()):
            session.Closed()
            session.Close()

    @dbus.service.method(CONTROL, out_signature="as")
    def Sessions(self):
        return dbus.Array(list(self.sessions), signature="s")

    @dbus.service.method(CONTROL, in_signature="u")
    def UseStream(self, node):
        self.stream_node = int(node)

    @dbus.service.method(CONTROL)
    def Reset(self):
        self.reset()


if __name__ == "__main__":
    main(Backend)
