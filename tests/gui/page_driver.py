#!/usr/bin/python3
"""Finds and presses the program's page controls through the accessibility bus, for the window tests.

  page_driver.py APP SECONDS find NAME    prints "x y width height" (screen) of the first showing
                                          control named NAME
  page_driver.py APP SECONDS press NAME   does the first action of that control ("press")
  page_driver.py APP SECONDS focus NAME   gives that control the keyboard focus and returns once it
                                          has it, so keys sent afterwards reach it
  page_driver.py APP SECONDS text NAME    prints the text that control holds

APP is the application's accessible name (its program name). Exits 1 with a sentence on stderr when
no such control shows up within SECONDS.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 80


def nodes(app_name):
    """Every accessible of the applications named `app_name`, depth first, in screen order."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != app_name:
            continue
        stack = [(app, 0)]
        while stack:
            node, depth = stack.pop()
            try:
                yield node
                if depth < MAX_DEPTH:
                    for k in range(node.get_child_count() - 1, -1, -1):
                        child = node.get_child_at_index(k)
                        if child is not None:
                            stack.append((child, depth + 1))
            except gi.repository.GLib.Error:
                continue  # a node that went away while we read it


def matches(app_name, name):
    for node in nodes(app_name):
        try:
            if node.get_name() == name and node.get_state_set().contains(Atspi.StateType.SHOWING):
                yield node
        except gi.repository.GLib.Error:
            continue


def names(app_name):
    seen = set()
    for node in nodes(app_name):
        try:
            if node.get_name():
                seen.add(node.get_name())
        except gi.repository.GLib.Error:
            continue
    return seen


def main():
    if len(sys.argv) != 5 or sys.argv[3] not in ("find", "press", "focus", "text"):
        print(__doc__, file=sys.stderr)
        return 2
    app_name, seconds, verb, name = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
    deadline = time.monotonic() + seconds
    while True:
        for node in matches(app_name, name):
            if verb == "press":
                action = node.get_action_iface()
                if action is None or action.get_n_actions() == 0:
                    continue
                action.do_action(0)
                return 0
            if verb == "text":
                text = node.get_text_iface()
                if text is None:
                    continue
                print(text.get_text(0, -1))
                return 0
            if verb == "focus":
                # Asked again until the page reports it: a busy page may take its time.
                component = node.get_component_iface()
                if component is None:
                    continue
                if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                    return 0
                component.grab_focus()
                continue
            ext = node.get_extents(Atspi.CoordType.SCREEN)
            if ext.width > 0 and ext.height > 0:
                print(ext.x, ext.y, ext.width, ext.height)
                return 0
        if time.monotonic() >= deadline:
            print(f"no showing control named {name!r} in {app_name} after {seconds:g} s", file=sys.stderr)
            # What did show, for the test's failure message.
            print("showing:", sorted(names(app_name))[:80])
            return 1
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
