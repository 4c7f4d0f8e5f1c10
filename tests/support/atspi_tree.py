#!/usr/bin/python3
# Reads one program's accessibility tree from the AT-SPI bus in AT_SPI_BUS_ADDRESS, as a screen
# reader would, and runs an object's action; AccessibilityReader runs it and parses what it prints.
#
#   atspi_tree.py tree PID              JSON of the application of process PID, or null when the
#                                       registry does not list it (yet)
#   atspi_tree.py do PID ID ACTION      runs the action named ACTION of the object ID (an "id" of the
#                                       tree); prints true, or false when it has no such action or the
#                                       program refused it
#
# Plain D-Bus over Gio, not libatspi's one-call-at-a-time API: every object of one tree level is
# asked at once, so a grid of a few hundred cells reads in tens of milliseconds. Properties are read
# one by one because Qt 6.4's bridge crashes the program on Properties.GetAll.
import json
import os
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

TIMEOUT_MS = 3000
ACCESSIBLE = "org.a11y.atspi.Accessible"
PROPERTIES = "org.freedesktop.DBus.Properties"
REGISTRY = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
# Arguments are built once: making GLib variants is much of a read's cost.
NAME = GLib.Variant("(ss)", (ACCESSIBLE, "Name"))
DESCRIPTION = GLib.Variant("(ss)", (ACCESSIBLE, "Description"))
ROWS = GLib.Variant("(ss)", ("org.a11y.atspi.Table", "NRows"))
COLUMNS = GLib.Variant("(ss)", ("org.a11y.atspi.Table", "NColumns"))
ON_SCREEN = GLib.Variant("(u)", (0,))  # ATSPI_COORD_TYPE_SCREEN
WHOLE_TEXT = GLib.Variant("(ii)", (0, -1))


class Bus:
    def __init__(self, address):
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        self.loop = GLib.MainLoop()

    def call(self, dest, path, iface, method, args=None):
        reply = self.conn.call_sync(dest, path, iface, method, args, None, Gio.DBusCallFlags.NO_AUTO_START,
                                    TIMEOUT_MS, None)
        return reply.unpack()

    def call_all(self, calls):
        """Sends every (dest, path, iface, method, args) at once; the replies in order, None for an error."""
        results = [None] * len(calls)
        left = [len(calls)]

        def done(conn, result, i):
            try:
                results[i] = conn.call_finish(result).unpack()
            except GLib.Error:
                pass
            left[0] -= 1
            if left[0] == 0:
                self.loop.quit()

        for i, (dest, path, iface, method, args) in enumerate(calls):
            self.conn.call(dest, path, iface, method, args, None, Gio.DBusCallFlags.NO_AUTO_START, TIMEOUT_MS,
                           None, done, i)
        if calls:
            self.loop.run()
        return results


def application(bus, pid):
    for dest, path in bus.call(*REGISTRY, ACCESSIBLE, "GetChildren")[0]:
        try:
            owner = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", GLib.Variant("(s)", (dest,)))[0]
        except GLib.Error:
            continue  # an application that has just left the bus
        if owner == pid:
            return dest, path
    return None


# The roles the tests look for, by their number on the bus, which AT-SPI keeps from release to release;
# the library's nicks for them do not stay (at-spi2-core 2.56 calls a push-button a "button").
ROLE_NAMES = {2: "alert", 16: "dialog", 29: "label", 43: "push-button", 55: "table", 56: "table-cell",
              57: "table-column-header", 75: "application"}


def role_name(number):
    if number in ROLE_NAMES:
        return ROLE_NAMES[number]
    try:
        return Atspi.Role(number).value_nick
    except (ValueError, TypeError):
        return str(number)


def state_names(words):
    names = []
    for bit in range(64):
        if words[bit // 32] & (1 << (bit % 32)):
            try:
                names.append(Atspi.StateType(bit).value_nick)
            except (ValueError, TypeError):
                names.append(str(bit))
    return names


def read_level(bus, dest, nodes):
    """Fills role, name, description, states, interfaces and children of each node; returns the children."""
    asks = ("GetRole", "GetState", "GetInterfaces", "GetChildren")
    calls = []
    for n in nodes:
        path = n["id"]
        calls += [(dest, path, ACCESSIBLE, method, None) for method in asks]
        calls += [(dest, path, PROPERTIES, "Get", NAME), (dest, path, PROPERTIES, "Get", DESCRIPTION)]
    replies = bus.call_all(calls)
    step = len(asks) + 2
    children = []
    for i, n in enumerate(nodes):
        role, state, interfaces, kids, name, description = replies[i * step:(i + 1) * step]
        n["role"] = role_name(role[0]) if role else ""
        n["states"] = state_names(state[0]) if state else []
        n["interfaces"] = [x.rsplit(".", 1)[-1] for x in interfaces[0]] if interfaces else []
        n["name"] = name[0] if name else ""
        n["description"] = description[0] if description else ""
        n["children"] = [{"id": path} for _, path in kids[0]] if kids else []
        children += n["children"]
    return children


def read_details(bus, dest, nodes):
    """What only some objects have: on-screen extents, action names, text, a table's size."""
    calls, fills = [], []
    for n in nodes:
        path, has = n["id"], n.pop("interfaces")
        if "Component" in has:
            calls.append((dest, path, "org.a11y.atspi.Component", "GetExtents", ON_SCREEN))
            fills.append((n, "extents", lambda r: list(r[0])))
        if "Action" in has:
            calls.append((dest, path, "org.a11y.atspi.Action", "GetActions", None))
            fills.append((n, "actions", lambda r: [a[0] for a in r[0]]))
        if "Text" in has:
            calls.append((dest, path, "org.a11y.atspi.Text", "GetText", WHOLE_TEXT))
            fills.append((n, "text", lambda r: r[0]))
        if "Table" in has:
            calls.append((dest, path, PROPERTIES, "Get", ROWS))
            fills.append((n, "tableRows", lambda r: r[0]))
            calls.append((dest, path, PROPERTIES, "Get", COLUMNS))
            fills.append((n, "tableColumns", lambda r: r[0]))
    for (n, key, convert), reply in zip(fills, bus.call_all(calls)):
        if reply is not None:
            n[key] = convert(reply)


def tree(bus, pid):
    app = application(bus, pid)
    if app is None:
        return None
    dest, path = app
    root = {"id": path}
    level = [root]
    while level:
        children = read_level(bus, dest, level)
        read_details(bus, dest, level)
        level = children
    return root


def do_action(bus, pid, path, action):
    app = application(bus, pid)
    if app is None:
        return False
    dest = app[0]
    names = [a[0] for a in bus.call(dest, path, "org.a11y.atspi.Action", "GetActions")[0]]
    if action not in names:
        return False
    # Qt runs a button's press later from its event loop (an animated click), so a press that opens a
    # modal box still answers at once.
    index = GLib.Variant("(i)", (names.index(action),))
    return bool(bus.call(dest, path, "org.a11y.atspi.Action", "DoAction", index)[0])


def main(argv):
    bus = Bus(os.environ["AT_SPI_BUS_ADDRESS"])
    if len(argv) == 3 and argv[1] == "tree":
        result = tree(bus, int(argv[2]))
    elif len(argv) == 5 and argv[1] == "do":
        result = do_action(bus, int(argv[2]), argv[3], argv[4])
    else:
        sys.exit("usage: atspi_tree.py tree PID | atspi_tree.py do PID ID ACTION")
    json.dump(result, sys.stdout, ensure_ascii=False)
    print()


if __name__ == "__main__":
    main(sys.argv)
