#!/usr/bin/python3
"""A stand-in desktop: one window of a single solid colour over the whole screen,
mapped before anything else so that every other window lies above it. It prints
one JSON line once it is mapped and one for every mouse button pressed on it,
with the pointer's screen position.

    desktop_backdrop.py RRGGBB
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def say(kind, **data):
    print(json.dumps({"kind": kind, **data}), flush=True)


def main(colour):
    window = Gtk.Window(title="zorvi-test-desktop")
    window.set_decorated(False)
    window.set_accept_focus(False)
    style = Gtk.CssProvider()
    style.load_from_data(f"window {{ background-color: #{colour}; }}".encode())
    Gtk.StyleContext.add_provider_for_screen(window.get_screen(), style,
                                             Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    area = Gdk.Display.get_default().get_monitor(0).get_geometry()
    window.move(area.x, area.y)
    window.set_default_size(area.width, area.height)
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)

    def pressed(_widget, event):
        say("press", button=event.button, x=int(event.x_root), y=int(event.y_root))
        return True

    window.connect("map-event", lambda *_: say("ready") and False)
    window.connect("button-press-event", pressed)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1])
