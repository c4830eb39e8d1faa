#!/usr/bin/python3
"""A small window whose whole area is a drag source for one address (a file:// or https:// URI,
given as the only argument), as a file manager's or a browser's would be. It offers the address
as text/uri-list and as plain text, prints "ready" once shown, "dragging" once a drag has begun,
"accepted" once a window under the pointer has taken it, and at the drag's end "dropped" (the
window under the pointer took the drop and said it is done with it), "drop failed" (it said it
could not use it) or "cancelled" (no window took it); it stays until it is ended."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

uri = sys.argv[1]
win = Gtk.Window(title="drag source")
win.set_default_size(200, 200)
win.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
win.add(box)
targets = Gtk.TargetList.new([])
targets.add_uri_targets(1)
targets.add_text_targets(2)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
box.drag_source_set_target_list(targets)


def on_get(_w, _ctx, data, info, _time):
    if info == 1:
        data.set_uris([uri])
    else:
        data.set_text(uri, -1)


box.connect("drag-data-get", on_get)


def on_begin(_w, ctx):
    print("dragging", flush=True)
    # The window under the pointer took the drag: a release from now on drops, where a release
    # before any answer from it only leaves.
    accepted = []

    def on_action(_ctx, action):
        if action and not accepted:
            accepted.append(action)
            print("accepted", flush=True)

    ctx.connect("action-changed", on_action)
    ctx.connect(
        "dnd-finished", lambda c: print("dropped" if Gdk.drag_drop_succeeded(c) else "drop failed", flush=True)
    )
    ctx.connect("cancel", lambda _c, _reason: print("cancelled", flush=True))


box.connect("drag-begin", on_begin)
win.connect("destroy", Gtk.main_quit)
win.connect("map-event", lambda *_: (print("ready", flush=True), False)[1])
win.show_all()
Gtk.main()
