#!/usr/bin/python3
"""Reads and drives the accessibility tree of the applications on the
session bus named by DBUS_SESSION_BUS_ADDRESS (Debian's python3 with pyatspi).

  a11y_tree.py [--timeout S] dump                  print every application's tree
                                                   (states marked: [selected, focused, busy])
  a11y_tree.py [--timeout S] wait ROLE NAME        exit 0 once such a node exists
  a11y_tree.py [--timeout S] click NAME            press the button with that name
  a11y_tree.py [--timeout S] select LIST           select each row of that list in turn,
                                                   print how many took
  a11y_tree.py unnamed                             print the nodes a screen reader reads
                                                   by a type name or not at all

Roles are AT-SPI role names ("push button", "label", "frame"...). GTK 4.8
exposes a label's text as its name. Exit status 1 when nothing matched before
the timeout, 2 on a usage error.
"""
import re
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


# What GTK names a node after when it was given no name: its type.
TYPE_NAME = re.compile(r"(Gtk|gtkmm__)[A-Za-z_]+$")

# Roles whose children are presentational: a screen reader reads the node's
# own name and not the toolkit's parts drawn inside it (unless the user can
# focus them). Widgets of ours inside (gtkmm's types) are still read.
PRESENTATIONAL_CHILDREN = {"push button", "toggle button", "check box", "radio button",
                           "switch", "slider", "scroll bar", "progress bar", "image",
                           "separator", "page tab"}

# Parts GTK draws inside its own widgets and names after their type, which
# no control of ours can reach or name: the arrow of a drop-down and the
# pages of its stack.
TOOLKIT_PARTS = {("filler", "GtkBuiltinIcon"), ("panel", "GtkStackPage")}


def state_of(node):
    try:
        states = node.getState()
        return (states.contains(pyatspi.STATE_FOCUSABLE),
                states.contains(pyatspi.STATE_VISIBLE))
    except Exception:
        return False, False


def unnamed(node, path=(), read=True):
    """Yields (path, role, name, focusable) for each visible node below `node`
    that is focusable and named by its type or not at all, or that a screen
    reader reads (`read`) and that is named by its type. `path` holds the
    names of the named nodes above it."""
    for child in children(node):
        try:
            role, name = child.getRoleName(), child.name or ""
        except Exception:
            continue
        focusable, visible = state_of(child)
        if not visible:
            continue
        by_type = bool(TYPE_NAME.match(name))
        read_here = read or name.startswith("gtkmm__")
        if (focusable and (by_type or not name)) or \
                (read_here and by_type and (role, name) not in TOOLKIT_PARTS):
            yield path, role, name, focusable
        below = path + (name,) if name and not by_type else path
        yield from unnamed(child, below, read and role not in PRESENTATIONAL_CHILDREN)


def select_each(list_name, timeout):
    """Selects each row of the named list in turn, waiting for the selection
    to take; the number of rows selected."""
    found = retry(timeout, lambda: find("list", list_name))
    if not found:
        return 0
    selection = found.querySelection()
    count = 0
    for index in range(found.childCount):
        # Rows that cannot be selected (headers) refuse at once.
        if selection.selectChild(index) and \
                retry(timeout, lambda: selection.isChildSelected(index)):
            count += 1
    return count


def retry(timeout, action):
    deadline = time.monotonic() + timeout
    while True:
        result = action()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(0.05)


def main(argv):
    timeout = 90.0  # the tests' event deadline: a wait ends as soon as its node shows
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
    if command == "unnamed" and not args:
        for app in children(pyatspi.Registry.getDesktop(0)):
            for path, role, name, focusable in unnamed(app):
                print(" \u203a ".join(path) + ": " + role + " '" + name + "'" +
                      (" [focusable]" if focusable else ""))
        return 0
    if command == "select" and len(args) == 1:
        count = select_each(args[0], timeout)
        print(count)
        return 0 if count else 1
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
