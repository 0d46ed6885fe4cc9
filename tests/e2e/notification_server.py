"""A desktop notification server (org.freedesktop.Notifications) of the
test's own on a session bus: it keeps every notification it is shown and
activates a notification's action as a person's click on its button would."""

import itertools
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class _Server(dbus.service.Object):
    def __init__(self, bus, shown):
        super().__init__(bus, PATH)
        self.shown = shown
        self.numbers = itertools.count(1)

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        number = int(replaces_id) or next(self.numbers)
        self.shown.append({"id": number, "summary": str(summary), "body": str(body),
                           "actions": [str(a) for a in actions[0::2]]})
        return number

    @dbus.service.method(NAME, in_signature="u")
    def CloseNotification(self, number):
        pass

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return "test", "quillmarrow", "1", "1.2"

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, number, action):
        pass


class NotificationServer:
    """Runs on a thread of its own until stop()."""

    def __init__(self, bus_address):
        self.shown = []
        DBusGMainLoop(set_as_default=True)
        self.loop = GLib.MainLoop()
        self.bus = dbus.bus.BusConnection(bus_address)
        self.name = dbus.service.BusName(NAME, self.bus)
        self.server = _Server(self.bus, self.shown)
        self.thread = threading.Thread(target=self.loop.run, daemon=True)
        self.thread.start()

    def invoke(self, number, action):
        GLib.idle_add(lambda: self.server.ActionInvoked(dbus.UInt32(number), action) and False)

    def stop(self):
        self.loop.quit()
        self.thread.join(5)
        self.bus.release_name(NAME)
        self.name = None
        self.bus.close()
