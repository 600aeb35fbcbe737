#!/usr/bin/python3
"""Reads and drives the accessibility tree of the applications on the
session bus named by DBUS_SESSION_BUS_ADDRESS (Debian's python3 with pyatspi).

  a11y_tree.py [--timeout S] dump                  print every application's tree
                                                   (states marked: [selected, focused, busy])
  a11y_tree.py [--timeout S] wait ROLE NAME        exit 0 once such a node exists
  a11y_tree.py [--timeout S] click NAME            press the button with that name

Roles are AT-SPI role names ("push button", "label", "frame"...). GTK 4.8
exposes a label's text as its name. Exit status 1 when nothing matched before
the timeout, 2 on a usage error.
"""
import sys
import time

import pyatspi


def children(node):
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield child


def walk(node, depth=0):
    yield depth, node
    for child in children(node):
        yield from walk(child, depth + 1)


def marks(node):
    """Marks such as " [selected, focused]" for the states a test looks for."""
    try:
        states = node.getState()
    except Exception:
        return ""
    found = []
    if states.contains(pyatspi.STATE_SELECTED):
        found.append("selected")
    if states.contains(pyatspi.STATE_FOCUSED):
        found.append("focused")
    if states.contains(pyatspi.STATE_BUSY):
        found.append("busy")
    return " [" + ", ".join(found) + "]" if found else ""


def find(role, name):
    desktop = pyatspi.Registry.getDesktop(0)
    for _, node in walk(desktop):
        try:
            if node.getRoleName() == role and node.name == name:
                return node
        except Exception:
            continue
    return None


def retry(timeout, action):
    deadline = time.monotonic() + timeout
    while True:
        result = action()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(0.05)


def main(argv):
    timeout = 10.0
    if len(argv) >= 2 and argv[0] == "--timeout":
        timeout = float(argv[1])
        argv = argv[2:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = argv[0], argv[1:]
    if command == "dump" and not args:
        for depth, node in walk(pyatspi.Registry.getDesktop(0)):
            try:
                print("  " * depth + node.getRoleName() + " '" + (node.name or "") + "'" +
                      marks(node))
            except Exception:
                print("  " * depth + "(gone)")
        return 0
    if command == "wait" and len(args) == 2:
        return 0 if retry(timeout, lambda: find(args[0], args[1])) else 1
    if command == "click" and len(args) == 1:
        button = retry(timeout, lambda: find("push button", args[0]))
        if not button:
            return 1
        button.queryAction().doAction(0)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
