#!/usr/bin/python3
"""Stand-ins for the desktop around the host, on the test's session bus.

  desktop_services.py serve DIR   a StatusNotifier watcher and a notification
                                  server; prints one JSON line per finding:
                                  the tray as exported over D-Bus whenever it
                                  changes, every notification, and every
                                  connection to the bus that closes (with the
                                  process that had it). A file DIR/click
                                  holding a menu label clicks it.
  desktop_services.py hold ACCEL  another program owning a global shortcut.
"""
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"


def say(kind, **data):
    print(json.dumps({"kind": kind, **data}, ensure_ascii=False), flush=True)


def layout_entries(node):
    _id, props, children = node
    out = []
    for child in children:
        cid, cprops, _ = child
        entry = {"id": int(cid), "label": str(cprops.get("label", ""))}
        if cprops.get("type") == "separator":
            entry["type"] = "separator"
        if cprops.get("children-display") == "submenu":
            entry["children"] = layout_entries(child)
        out.append(entry)
    return out


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        bus = sender if service.startswith("/") else service
        self.items.append((bus, path))
        say("registered", bus=bus, path=path)
        self.StatusNotifierItemRegistered(bus + path)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(
                [b + p for b, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self._props()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props()


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        say("notify", app=str(app), summary=str(summary), body=str(body))
        self.next_id += 1
        return dbus.UInt32(self.next_id - 1)

    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "zorvi-tests", "1", "1.2")

    @dbus.service.method("org.freedesktop.Notifications", in_signature="u")
    def CloseNotification(self, nid):
        pass


def serve(folder):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    notifications = Notifications(bus)
    names = [dbus.service.BusName(WATCHER, bus),
             dbus.service.BusName("org.freedesktop.Notifications", bus)]
    last = None
    driver = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                            "org.freedesktop.DBus")
    owners = {}

    def owner_changed(name, old, new):
        if not name.startswith(":"):
            return
        if new:
            try:
                owners[name] = int(driver.GetConnectionUnixProcessID(name))
            except dbus.DBusException:
                pass  # closed again before it was asked
        elif name in owners:
            say("bus-closed", name=str(name), pid=owners.pop(name))

    driver.connect_to_signal("NameOwnerChanged", owner_changed)
    say("ready")

    def read_tray():
        if not watcher.items:
            return None
        name, path = watcher.items[-1]
        item = bus.get_object(name, path)
        props = dbus.Interface(item, PROPS)
        title = str(props.Get(ITEM, "Title"))
        menu_path = str(props.Get(ITEM, "Menu"))
        menu = dbus.Interface(bus.get_object(name, menu_path), MENU)
        _rev, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        return name, menu_path, {"title": title, "items": layout_entries(layout)}

    def find(items, label):
        for entry in items:
            if entry["label"] == label:
                return entry["id"]
            found = find(entry.get("children", []), label)
            if found is not None:
                return found
        return None

    def poll():
        nonlocal last
        try:
            tray = read_tray()
        except dbus.DBusException as error:
            say("tray-error", error=str(error))
            return True
        if tray:
            name, menu_path, state = tray
            if state != last:
                last = state
                say("tray", **state)
            click = os.path.join(folder, "click")
            if os.path.exists(click):
                with open(click, encoding="utf-8") as f:
                    label = f.read().strip()
                os.remove(click)
                target = find(state["items"], label)
                menu = dbus.Interface(bus.get_object(name, menu_path), MENU)
                menu.Event(dbus.Int32(target), "clicked", dbus.Int32(0, variant_level=1),
                           dbus.UInt32(0))
                say("clicked", label=label, id=target)
        return True

    GLib.timeout_add(150, poll)
    GLib.MainLoop().run()
    del names, notifications


def hold(accelerator):
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Keybinder", "3.0")
    from gi.repository import Gtk, Keybinder
    Gtk.init([])
    Keybinder.init()
    say("hold", accelerator=accelerator, bound=bool(Keybinder.bind(accelerator, lambda *_: None)))
    Gtk.main()


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2])
    else:
        hold(sys.argv[2])
