# A tray host's menu: libdbusmenu-gtk builds the GTK menu that panels show from a program's
# dbusmenu. Prints the visible top-level items as GTK draws them, as one JSON line: each item's
# text and whether one of its characters is underlined as a mnemonic.
# Usage: dbusmenu_client.py BUS_NAME OBJECT_PATH
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("DbusmenuGtk3", "0.4")
from gi.repository import DbusmenuGtk3, Gdk, GLib, Gtk  # noqa: E402


def label_of(widget):
    if isinstance(widget, Gtk.Label):
        return widget
    if isinstance(widget, Gtk.Container):
        for child in widget.get_children():
            found = label_of(child)
            if found:
                return found
    return None


def shown(menu):
    out = []
    for item in menu.get_children():
        if isinstance(item, Gtk.SeparatorMenuItem) or not item.get_visible():
            continue
        label = label_of(item)
        if label is None:
            continue
        out.append({"text": label.get_text(), "mnemonic": label.get_mnemonic_keyval() != Gdk.KEY_VoidSymbol})
    return out


def main():
    Gtk.init([])
    menu = DbusmenuGtk3.Menu.new(sys.argv[1], sys.argv[2])
    loop = GLib.MainLoop()
    state = {"last": None, "result": None}

    # The layout and the items' properties arrive in several messages: done once two looks a
    # moment apart agree.
    def look():
        now = shown(menu)
        if now and now == state["last"]:
            state["result"] = now
            loop.quit()
            return False
        state["last"] = now
        return True

    GLib.timeout_add(200, look)
    GLib.timeout_add(10000, loop.quit)
    loop.run()
    print(json.dumps(state["result"] or []), flush=True)
    return 0 if state["result"] else 1


sys.exit(main())
