#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A stand-in for udisks2 on a private bus, for the drive system's tests.
#
#   fake-udisks2.py ADDRESS ANSWER LOG FILE [OTHER]
#
# Owns org.freedesktop.UDisks2 on the bus at ADDRESS, resolves any path to one
# block object (also reachable under the kernel-name object path of FILE) and
# answers Block.OpenDevice as ANSWER says:
#   grant          a read-only descriptor of FILE
#   grant-by-name  the same, but Manager has no ResolveDevice (an older udisks2)
#   other          a read-only descriptor of OTHER, not the file asked for
#   writable       a descriptor of FILE open for reading and writing
#   vanish         removes FILE, then hands out its descriptor
#   silent         never answers
#   any other      the D-Bus error of that name under org.freedesktop.UDisks2.Error.
# Files are opened at start, so that FILE may be made unreadable afterwards.
# Each request is appended to LOG as one line; "ready" on standard output
# tells that the name is owned.
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

address, answer, log_path, file_path = sys.argv[1:5]
other_path = sys.argv[5] if len(sys.argv) > 5 else file_path

descriptors = {
    "grant": os.open(file_path, os.O_RDONLY),
    "other": os.open(other_path, os.O_RDONLY),
    "writable": os.open(file_path, os.O_RDWR),
}
descriptors["grant-by-name"] = descriptors["grant"]
descriptors["vanish"] = descriptors["grant"]


def log(line):
    with open(log_path, "a") as out:
        out.write(line + "\n")


def name_object_path(path):
    # udisks2's rule: every byte other than [A-Za-z0-9] becomes _XX.
    name = os.path.basename(path).encode()
    return "/org/freedesktop/UDisks2/block_devices/" + "".join(
        chr(b) if chr(b).isalnum() and b < 128 else "_%02x" % b for b in name)


class Block(dbus.service.Object):
    @dbus.service.method("org.freedesktop.UDisks2.Block", in_signature="sa{sv}", out_signature="h",
                         async_callbacks=("reply", "error"))
    def OpenDevice(self, mode, options, reply, error):
        log("OpenDevice %s %s no_user_interaction=%s" % (
            self._object_path, mode, bool(options.get("auth.no_user_interaction", True))))
        if answer == "silent":
            return
        if answer in descriptors:
            if answer == "vanish":
                os.unlink(file_path)
            reply(dbus.types.UnixFd(descriptors[answer]))
            return
        error(dbus.exceptions.DBusException("refused by the test", name="org.freedesktop.UDisks2.Error." + answer))


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.UDisks2.Manager", in_signature="a{sv}a{sv}", out_signature="ao")
    def ResolveDevice(self, device, options):
        log("ResolveDevice %s" % device.get("path", ""))
        if answer == "grant-by-name":
            raise dbus.exceptions.DBusException("no such method", name="org.freedesktop.DBus.Error.UnknownMethod")
        return [dbus.ObjectPath("/org/freedesktop/UDisks2/block_devices/fake")]


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
objects = [Manager(bus, "/org/freedesktop/UDisks2/Manager"),
           Block(bus, "/org/freedesktop/UDisks2/block_devices/fake"),
           Block(bus, name_object_path(file_path))]
name = dbus.service.BusName("org.freedesktop.UDisks2", bus)
print("ready", flush=True)
GLib.MainLoop().run()
