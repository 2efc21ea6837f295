"""What the fake portal backends of this folder share: the session object the portal closes and
the start of a backend on the session bus under the name its .portal file gives."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DESKTOP_PATH = "/org/freedesktop/portal/desktop"
SESSION = "org.freedesktop.impl.portal.Session"


class Session(dbus.service.Object):
    """A session the backend made; the backend's session_closed hears of its Close."""

    def __init__(self, bus, path, backend):
        super().__init__(bus, path)
        self.path = path
        self.backend = backend

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.backend.session_closed(self.path)
        self.backend.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass


def main(make_backend):
    """Serves make_backend(bus) under the bus name given as the first argument until killed."""
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    make_backend(bus)
    name = dbus.service.BusName(sys.argv[1], bus)
    GLib.MainLoop().run()
    del name
