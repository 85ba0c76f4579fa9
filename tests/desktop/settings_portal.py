#!/usr/bin/python3
"""A stand-in for the desktop's settings portal, for tests: owns
org.freedesktop.portal.Desktop on the session bus (DBUS_SESSION_BUS_ADDRESS)
and answers org.freedesktop.portal.Settings for the appearance namespace
(Read, ReadOne, ReadAll, the SettingChanged signal, the version property), so
that a test sets the desktop's colour preference without a desktop.

    settings_portal.py [--color-scheme N] [--no-read-one] [--silent]

--no-read-one: an older portal (version 1) that has only Read; ReadOne is an
unknown method. --silent: reads are taken and never answered, as by a portal
that hangs.

The test changes the preference with the method SetColorScheme(u) of
com.morvane.test.SettingsPortal on the same object; the stand-in emits
SettingChanged for it. It prints "ready" once it owns its name, and ends when
it loses the name or is sent SIGTERM or SIGINT.
"""

import argparse
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "com.morvane.test.SettingsPortal"
APPEARANCE = "org.freedesktop.appearance"

INTERFACES = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="com.morvane.test.SettingsPortal">
    <method name="SetColorScheme">
      <arg type="u" name="value" direction="in"/>
    </method>
  </interface>
</node>
"""


def namespace_matches(pattern, namespace):
    """ReadAll's patterns: an exact namespace, or a prefix ending in "*";
    an empty pattern list means every namespace."""
    if pattern.endswith("*"):
        return namespace.startswith(pattern[:-1])
    return pattern == namespace


class Portal:
    def __init__(self, args):
        self.color_scheme = args.color_scheme
        self.read_one = not args.no_read_one
        self.silent = args.silent
        self.held = []  # reads a silent portal never answers
        self.bus = None

    def settings(self):
        return {APPEARANCE: {"color-scheme": GLib.Variant("u", self.color_scheme)}}

    def lookup(self, invocation, namespace, key):
        value = self.settings().get(namespace, {}).get(key)
        if value is None:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                         "Requested setting not found")
        return value

    def method_call(self, connection, sender, path, interface, method, params, invocation):
        if interface == CONTROL and method == "SetColorScheme":
            (self.color_scheme,) = params.unpack()
            connection.emit_signal(None, PATH, SETTINGS, "SettingChanged", GLib.Variant(
                "(ssv)", (APPEARANCE, "color-scheme", GLib.Variant("u", self.color_scheme))))
            invocation.return_value(None)
            return
        if method == "ReadOne" and not self.read_one:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod",
                                         "No such method 'ReadOne'")
            return
        if self.silent and method in ("Read", "ReadOne"):
            self.held.append(invocation)
            return
        if method == "ReadAll":
            (patterns,) = params.unpack()
            out = {ns: values for ns, values in self.settings().items()
                   if not patterns or any(namespace_matches(p, ns) for p in patterns)}
            invocation.return_value(GLib.Variant("(a{sa{sv}})", (out,)))
            return
        namespace, key = params.unpack()
        value = self.lookup(invocation, namespace, key)
        if value is None:
            return
        if method == "Read":
            # Read wraps the value in one more variant than ReadOne.
            value = GLib.Variant("v", value)
        invocation.return_value(GLib.Variant("(v)", (value,)))

    def get_property(self, connection, sender, path, interface, name):
        if interface == SETTINGS and name == "version":
            return GLib.Variant("u", 2 if self.read_one else 1)
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--color-scheme", type=int, default=0)
    parser.add_argument("--no-read-one", action="store_true")
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()

    portal = Portal(args)
    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, loop.quit)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)
    for interface in node.interfaces:
        bus.register_object(PATH, interface, portal.method_call, portal.get_property, None)

    def acquired(connection, name):
        print("ready", flush=True)

    def lost(connection, name):
        print("lost the name %s" % name, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
