#!/usr/bin/python3
"""A small StatusNotifierItem host for the end-to-end tests, and the calls a tray makes on an item.

  sni.py host STATE_FILE   owns org.kde.StatusNotifierWatcher and a host name on the session bus;
                           writes "SERVICE PATH" of each item that registers to STATE_FILE, and
                           STATE_FILE.ready once it owns the watcher's name. With
                           SNI_SLOW_SECONDS set it answers property reads that much later, as a
                           busy desktop shell may
  sni.py activate STATE    a left click on the icon (Activate)
  sni.py layout STATE      the menu as GetLayout gives it: one line per visible item,
                           "Parent/Label<TAB>toggle-state", without calling AboutToShow
  sni.py click STATE PATH  clicks the menu item Parent/Label (Event "clicked")

The bus is $DBUS_SESSION_BUS_ADDRESS. Labels lose the underscore that marks a shortcut key.
"""
import os
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def run_host(state_file):
    connection = bus()
    items = []

    def on_call(conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (name,) = params.unpack()
            service, item_path = (sender, name) if name.startswith("/") else (name, "/StatusNotifierItem")
            items.append(service + item_path)
            with open(state_file + ".tmp", "w") as f:
                f.write(f"{service} {item_path}\n")
            os.rename(state_file + ".tmp", state_file)
            conn.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service + item_path,)))
        invocation.return_value(None)

    def on_property(conn, sender, path, interface, name):
        time.sleep(float(os.environ.get("SNI_SLOW_SECONDS", "0")))
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    connection.register_object(WATCHER_PATH, info, on_call, on_property, None)
    # The host is there before the watcher's name appears: whoever looks finds one registered.
    Gio.bus_own_name_on_connection(connection, f"org.kde.StatusNotifierHost-{os.getpid()}",
                                   Gio.BusNameOwnerFlags.NONE, None, None)

    def acquired(conn, name):
        conn.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierHostRegistered", None)
        open(state_file + ".ready", "w").close()

    Gio.bus_own_name_on_connection(connection, WATCHER, Gio.BusNameOwnerFlags.NONE, acquired, None)
    GLib.MainLoop().run()


def item_of(state_file):
    with open(state_file) as f:
        service, path = f.read().split()
    return service, path


def call(connection, service, path, interface, method, args, reply_type=None):
    return connection.call_sync(service, path, interface, method, args,
                                GLib.VariantType(reply_type) if reply_type else None,
                                Gio.DBusCallFlags.NONE, 5000, None)


def menu_path(connection, service, path):
    reply = call(connection, service, path, "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", (ITEM, "Menu")), "(v)")
    return reply.unpack()[0]


def layout_lines(node, parent, out):
    item_id, props, children = node
    label = props.get("label", "").replace("__", "\0").replace("_", "").replace("\0", "_")
    if item_id != 0:
        if props.get("visible", True) and props.get("type", "standard") != "separator":
            name = parent + label
            out.append((name, props.get("toggle-state", -1), item_id))
            parent = name + "/"
        else:
            return
    for child in children:
        layout_lines(child, parent, out)


def read_layout(connection, service, path):
    menu = menu_path(connection, service, path)
    reply = call(connection, service, menu, MENU, "GetLayout",
                 GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    out = []
    layout_lines(reply.unpack()[1], "", out)
    return menu, out


def main():
    command, state = sys.argv[1], sys.argv[2]
    if command == "host":
        run_host(state)
        return
    connection = bus()
    service, path = item_of(state)
    if command == "activate":
        call(connection, service, path, ITEM, "Activate", GLib.Variant("(ii)", (10, 10)))
    elif command == "layout":
        for name, toggled, _ in read_layout(connection, service, path)[1]:
            print(f"{name}\t{toggled}")
    elif command == "click":
        menu, items = read_layout(connection, service, path)
        ids = [item_id for name, _, item_id in items if name == sys.argv[3]]
        if not ids:
            sys.exit(f"no menu item {sys.argv[3]}")
        call(connection, service, menu, MENU, "Event",
             GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
