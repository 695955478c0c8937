#!/usr/bin/python3
"""A client of the program's D-Bus interface for the end-to-end tests (on the session bus that
DBUS_SESSION_BUS_ADDRESS names).

  busclient.py get PROPERTY            prints {"signature": ..., "value": ...} as JSON
  busclient.py call METHOD [ARGUMENT]  exit 0, or 3 with "ERROR-NAME<TAB>message" on stdout
  busclient.py introspect              prints the introspection XML
  busclient.py monitor FILE            appends one line per PropertiesChanged to FILE:
                                       "<monotonic seconds> <JSON of the changed values>";
                                       FILE.ready appears once the match rule is in place
"""
import json
import sys
import time

from gi.repository import Gio, GLib

NAME = "com.varnell.Tintora"
PATH = "/com/varnell/Tintora"
INTERFACE = "com.varnell.Tintora1"
# The methods' argument types.
SIGNATURES = {"SetMode": "(s)", "SetPreset": "(s)", "SetLinked": "(b)",
              "SetPauseDesktopNightLight": "(b)", "ShowWindow": None,
              "Quit": None}
TIMEOUT_MS = 25000


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def get(prop):
    reply = bus().call_sync(NAME, PATH, "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", (INTERFACE, prop)), GLib.VariantType("(v)"),
                            Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)
    value = reply.get_child_value(0).get_variant()
    print(json.dumps({"signature": value.get_type_string(), "value": value.unpack()}))


def call(method, argument=None):
    signature = SIGNATURES[method]
    parameters = None
    if signature == "(s)":
        parameters = GLib.Variant(signature, (argument,))
    elif signature == "(b)":
        parameters = GLib.Variant(signature, (argument == "true",))
    try:
        bus().call_sync(NAME, PATH, INTERFACE, method, parameters, None, Gio.DBusCallFlags.NONE,
                        TIMEOUT_MS, None)
    except GLib.Error as error:
        name = Gio.DBusError.get_remote_error(error)
        Gio.DBusError.strip_remote_error(error)
        print("%s\t%s" % (name, error.message))
        sys.exit(3)


def introspect():
    reply = bus().call_sync(NAME, PATH, "org.freedesktop.DBus.Introspectable", "Introspect",
                            None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, TIMEOUT_MS,
                            None)
    print(reply.unpack()[0])


def monitor(path):
    connection = bus()

    def changed(_connection, _sender, _path, _interface, _signal, parameters):
        interface, values, _invalidated = parameters.unpack()
        if interface != INTERFACE:
            return
        with open(path, "a") as out:
            out.write("%.3f %s\n" % (time.monotonic(), json.dumps(values, sort_keys=True)))

    connection.signal_subscribe(None, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                PATH, None, Gio.DBusSignalFlags.NONE, changed)
    # A round trip to the bus: the match rule is in place once it has answered.
    connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetId", None, None, Gio.DBusCallFlags.NONE,
                         TIMEOUT_MS, None)
    open(path + ".ready", "w").close()
    GLib.MainLoop().run()


def main():
    command = sys.argv[1]
    if command == "get":
        get(sys.argv[2])
    elif command == "call":
        call(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    elif command == "introspect":
        introspect()
    elif command == "monitor":
        monitor(sys.argv[2])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
