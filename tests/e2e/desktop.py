#!/usr/bin/python3
"""Small stand-ins for the desktop services the program talks to, for the end-to-end tests: GNOME's
colour daemon, KWin's night light (Plasma 6 and Plasma 5) and a notification server.

  desktop.py serve KIND LOG [NAME=VALUE ...]
        owns the service's name on the session bus and exports its object; KIND is gnome, kde6,
        kde5 or notifications. Every call the program makes is appended to LOG, one line each:
        "<member> <caller's unique name> <arguments as JSON>", and "gone <name>" when a caller
        that holds a night light cookie leaves the bus; LOG.ready appears once the name is owned.
        NAME=VALUE sets a property at the start (true/false or a number).
  desktop.py set KIND NAME VALUE    changes a property and announces it (PropertiesChanged)
  desktop.py action ID KEY          the notification server: the user picked action KEY of ID
  desktop.py quit KIND              the stand-in gives up its name and ends

KWin is played as it behaves: a held cookie stops its night light (running false, inhibited true,
the neutral temperature) until every cookie is given back or its holder leaves the bus. GNOME's
DisabledUntilTomorrow is writable through org.freedesktop.DBus.Properties.Set.
The bus is $DBUS_SESSION_BUS_ADDRESS.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NEUTRAL = 6500
CONTROL_PATH = "/StandIn"
CONTROL_XML = """
<node><interface name="test.StandIn">
  <method name="Set"><arg type="s" direction="in"/><arg type="v" direction="in"/></method>
  <method name="Action"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  <method name="Quit"/>
</interface></node>"""

KINDS = {
    "gnome": ("org.gnome.SettingsDaemon.Color", "/org/gnome/SettingsDaemon/Color",
              "org.gnome.SettingsDaemon.Color"),
    "kde6": ("org.kde.KWin", "/org/kde/KWin/NightLight", "org.kde.KWin.NightLight"),
    "kde5": ("org.kde.KWin", "/ColorCorrect", "org.kde.kwin.ColorCorrect"),
    "notifications": ("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                      "org.freedesktop.Notifications"),
}

GNOME_XML = """
<node><interface name="org.gnome.SettingsDaemon.Color">
  <property name="NightLightActive" type="b" access="read"/>
  <property name="Temperature" type="u" access="readwrite"/>
  <property name="DisabledUntilTomorrow" type="b" access="readwrite"/>
</interface></node>"""

KDE_XML = """
<node><interface name="%s">
  <property name="running" type="b" access="read"/>
  <property name="inhibited" type="b" access="read"/>
  <property name="currentTemperature" type="u" access="read"/>
  <method name="inhibit"><arg type="u" direction="out"/></method>
  <method name="uninhibit"><arg type="u" direction="in"/></method>
</interface></node>"""

NOTIFICATIONS_XML = """
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""

TYPES = {"NightLightActive": "b", "DisabledUntilTomorrow": "b", "Temperature": "u",
         "running": "b", "inhibited": "b", "currentTemperature": "u"}


def parse(text):
    if text in ("true", "false"):
        return text == "true"
    return int(text)


class StandIn:
    def __init__(self, kind, log, initial):
        self.kind = kind
        self.service, self.path, self.interface = KINDS[kind]
        self.log_path = log
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.loop = GLib.MainLoop()
        # KWin: the night light as set, before any cookie stops it; cookie -> holder.
        self.on = {"NightLightActive": False, "Temperature": NEUTRAL,
                   "DisabledUntilTomorrow": False, "running": False, "currentTemperature": NEUTRAL}
        self.on.update(initial)
        self.cookies = {}
        self.next_cookie = 1
        self.watches = {}
        self.next_notification = 1
        xml = {"gnome": GNOME_XML, "notifications": NOTIFICATIONS_XML}.get(
            kind, KDE_XML % self.interface)
        node = Gio.DBusNodeInfo.new_for_xml(xml)
        self.bus.register_object(self.path, node.interfaces[0], self.method, self.get_property,
                                 self.set_property)
        control = Gio.DBusNodeInfo.new_for_xml(CONTROL_XML)
        self.bus.register_object(CONTROL_PATH, control.interfaces[0], self.control, None, None)
        Gio.bus_own_name_on_connection(self.bus, self.service, Gio.BusNameOwnerFlags.NONE,
                                       self.owned, lambda *a: self.loop.quit())

    def owned(self, *args):
        open(self.log_path + ".ready", "w").close()

    def record(self, member, caller, arguments):
        with open(self.log_path, "a") as log:
            log.write("%s %s %s\n" % (member, caller, json.dumps(arguments)))

    def properties(self):
        if self.kind == "gnome":
            return {name: self.on[name] for name in
                    ("NightLightActive", "Temperature", "DisabledUntilTomorrow")}
        inhibited = bool(self.cookies)
        return {"running": self.on["running"] and not inhibited, "inhibited": inhibited,
                "currentTemperature": NEUTRAL if inhibited else self.on["currentTemperature"]}

    def announce(self, before):
        now = self.properties()
        changed = {name: GLib.Variant(TYPES[name], value) for name, value in now.items()
                   if before.get(name) != value}
        if changed:
            self.bus.emit_signal(None, self.path, "org.freedesktop.DBus.Properties",
                                 "PropertiesChanged",
                                 GLib.Variant("(sa{sv}as)", (self.interface, changed, [])))

    def get_property(self, connection, sender, path, interface, name):
        return GLib.Variant(TYPES[name], self.properties()[name])

    def set_property(self, connection, sender, path, interface, name, value):
        before = self.properties()
        self.record("set", sender, [name, value.unpack()])
        self.on[name] = value.unpack()
        self.announce(before)
        return True

    def holder_gone(self, connection, name):
        before = self.properties()
        self.cookies = {c: h for c, h in self.cookies.items() if h != name}
        Gio.bus_unwatch_name(self.watches.pop(name))
        with open(self.log_path, "a") as log:
            log.write("gone %s []\n" % name)
        self.announce(before)

    def method(self, connection, sender, path, interface, member, parameters, invocation):
        arguments = parameters.unpack()
        self.record(member, sender, list(arguments))
        before = self.properties()
        if member == "inhibit":
            cookie = self.next_cookie
            self.next_cookie += 1
            self.cookies[cookie] = sender
            if sender not in self.watches:
                self.watches[sender] = Gio.bus_watch_name_on_connection(
                    self.bus, sender, Gio.BusNameWatcherFlags.NONE, None, self.holder_gone)
            invocation.return_value(GLib.Variant("(u)", (cookie,)))
        elif member == "uninhibit":
            self.cookies.pop(arguments[0], None)
            invocation.return_value(None)
        elif member == "Notify":
            number = self.next_notification
            self.next_notification += 1
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif member == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        elif member == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tests", "1", "1.2")))
        else:
            invocation.return_value(None)
        self.announce(before)

    def control(self, connection, sender, path, interface, member, parameters, invocation):
        if member == "Set":
            name, value = parameters.unpack()
            before = self.properties()
            self.on[name] = value
            self.announce(before)
        elif member == "Action":
            number, key = parameters.unpack()
            self.bus.emit_signal(None, self.path, self.interface, "ActionInvoked",
                                 GLib.Variant("(us)", (number, key)))
            self.bus.emit_signal(None, self.path, self.interface, "NotificationClosed",
                                 GLib.Variant("(uu)", (number, 2)))
        invocation.return_value(None)
        if member == "Quit":
            # The answer goes out before the stand-in ends; on a loaded machine the loop could
            # otherwise end first and the caller get no reply.
            connection.flush_sync(None)
            GLib.idle_add(self.loop.quit)


def control(kind, member, parameters):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync(KINDS[kind][0], CONTROL_PATH, "test.StandIn", member, parameters, None,
                  Gio.DBusCallFlags.NONE, 20000, None)


def main(argv):
    if argv[1] == "serve":
        initial = {}
        for assignment in argv[4:]:
            name, value = assignment.split("=", 1)
            initial[name] = parse(value)
        StandIn(argv[2], argv[3], initial).loop.run()
    elif argv[1] == "set":
        value = parse(argv[4])
        variant = GLib.Variant("b", value) if isinstance(value, bool) else GLib.Variant("u", value)
        control(argv[2], "Set", GLib.Variant("(sv)", (argv[3], variant)))
    elif argv[1] == "action":
        control("notifications", "Action", GLib.Variant("(us)", (int(argv[2]), argv[3])))
    elif argv[1] == "quit":
        control(argv[2], "Quit", None)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
