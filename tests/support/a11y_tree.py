#!/usr/bin/python3
"""Reads and drives the accessibility tree of the applications on the
session bus named by DBUS_SESSION_BUS_ADDRESS (Debian's python3 with its AT-SPI bindings).

  a11y_tree.py [--timeout S] dump                  print every application's tree
                                                   (states marked: [selected, focused, busy])
  a11y_tree.py [--timeout S] wait ROLE NAME        exit 0 once such a node exists
  a11y_tree.py [--timeout S] click NAME            press the button with that name
  a11y_tree.py [--timeout S] select LIST           select each row of that list in turn,
                                                   print how many took
  a11y_tree.py unnamed                             print the nodes a screen reader reads
                                                   by a type name or not at all
  a11y_tree.py check                               print what this machine lacks to read
                                                   the tree, if anything

Roles are AT-SPI role names ("push button", "label", "frame"...). GTK 4.8
exposes a label's text as its name. Exit status 1 when nothing matched before
the timeout, 2 on a usage error, 3 when this machine lacks what the tree
needs (said on standard error, or by check on standard output).
"""
import collections
import os
import re
import sys
import time

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, Gio, GLib  # noqa: E402
    BINDINGS_MISSING = None
except (ImportError, ValueError) as missing:
    BINDINGS_MISSING = f"the AT-SPI bindings of {sys.executable} (python3-pyatspi: {missing})"

LACKS = 3

ACCESSIBLE = "org.a11y.atspi.Accessible"
SELECTION = "org.a11y.atspi.Selection"
NULL_PATH = "/org/a11y/atspi/null"
# The desktop: the registry's root, whose children are the applications.
DESKTOP = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
# Calls in flight at once: each level of the tree costs one round trip
# rather than a few per node, and the bus's limit on pending replies stays
# far away.
IN_FLIGHT = 64


def a11y_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                              None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None)
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
             Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(reply.unpack()[0], flags, None, None)


class Node:
    """One node of a snapshot: `role` and `name` stay None when the node was
    gone before they were read, `states` when its states could not be read."""

    def __init__(self, ref):
        self.ref = ref
        self.role = None
        self.name = None
        self.states = None
        # One place per child the node counts; None where a child could not
        # be read.
        self.slots = []

    @property
    def children(self):
        return [child for child in self.slots if child is not None]

    def has(self, state):
        bit = int(state)
        return self.states is not None and bit // 32 < len(self.states) and \
            bool(self.states[bit // 32] & (1 << (bit % 32)))


class Snapshot:
    """The tree of every application as one read of it: the same nodes, in
    the same order, as asking each node for its role, name, states and
    children in turn, with the calls of a whole level in flight together."""

    def __init__(self, bus, with_states, wanted=None):
        """With `wanted`, a (role, name) pair, the read ends as soon as such
        a node is found (`found`), leaving the rest of the tree unread."""
        self.bus = bus
        self.with_states = with_states
        self.wanted = wanted
        self.found = None
        self.waiting = collections.deque()
        self.pending = 0
        self.loop = GLib.MainLoop()
        self.root = self.visit(DESKTOP)
        if self.pending:
            self.loop.run()

    def walk(self, node=None, depth=0):
        node = node or self.root
        yield depth, node
        for child in node.children:
            yield from self.walk(child, depth + 1)

    def visit(self, ref):
        node = Node(ref)
        # Named as the AT-SPI library names the role, not by the toolkit's
        # own role names.
        self.call(ref, ACCESSIBLE, "GetRole", None, "(u)",
                  lambda value: self.learn(node, "role", Atspi.role_get_name(Atspi.Role(value))))
        self.call(ref, "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", (ACCESSIBLE, "Name")), "(v)",
                  lambda value: self.learn(node, "name", value))
        if self.with_states:
            self.call(ref, ACCESSIBLE, "GetState", None, "(au)",
                      lambda value: setattr(node, "states", value))
        # Child by child, as the AT-SPI library asks: the toolkit's list of
        # all children leaves out the pages of a stack.
        self.call(ref, "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", (ACCESSIBLE, "ChildCount")), "(v)",
                  lambda count: self.count(node, count))
        return node

    def learn(self, node, field, value):
        setattr(node, field, value)
        if self.wanted and (node.role, node.name) == self.wanted:
            self.found = node
            self.waiting.clear()
            self.loop.quit()

    def count(self, node, count):
        node.slots = [None] * count
        for index in range(count):
            self.call(node.ref, ACCESSIBLE, "GetChildAtIndex", GLib.Variant("(i)", (index,)),
                      "((so))", lambda ref, index=index: self.adopt(node, index, ref))

    def adopt(self, node, index, ref):
        if ref[0] and ref[1] != NULL_PATH:
            node.slots[index] = self.visit(tuple(ref))

    def call(self, ref, interface, method, args, reply_type, take):
        self.waiting.append((ref, interface, method, args, reply_type, take))
        self.send()

    def send(self):
        while self.waiting and self.pending < IN_FLIGHT:
            ref, interface, method, args, reply_type, take = self.waiting.popleft()
            self.pending += 1
            self.bus.call(ref[0], ref[1], interface, method, args, GLib.VariantType(reply_type),
                          Gio.DBusCallFlags.NO_AUTO_START, -1, None, self.answered, take)

    def answered(self, bus, result, take):
        # Answers that come after the read ended (a later read's loop
        # receives them) change nothing.
        self.pending -= 1
        if self.found:
            return
        try:
            take(bus.call_finish(result).unpack()[0])
        except GLib.Error:
            pass
        self.send()
        if not self.pending:
            self.loop.quit()


def marks(node):
    """Marks such as " [selected, focused]" for the states a test looks for."""
    found = [word for word, state in (("selected", Atspi.StateType.SELECTED),
                                      ("focused", Atspi.StateType.FOCUSED),
                                      ("busy", Atspi.StateType.BUSY)) if node.has(state)]
    return " [" + ", ".join(found) + "]" if found else ""


def find(bus, role, name):
    """The first such node in the tree's order."""
    for _, node in Snapshot(bus, with_states=False).walk():
        if node.role == role and node.name == name:
            return node
    return None


def exists(bus, role, name):
    return Snapshot(bus, with_states=False, wanted=(role, name)).found is not None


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


def unnamed(node, path=(), read=True):
    """Yields (path, role, name, focusable) for each visible node below `node`
    that is focusable and named by its type or not at all, or that a screen
    reader reads (`read`) and that is named by its type. `path` holds the
    names of the named nodes above it."""
    for child in node.children:
        if child.role is None or child.name is None:
            continue
        role, name = child.role, child.name
        focusable = child.has(Atspi.StateType.FOCUSABLE)
        if not child.has(Atspi.StateType.VISIBLE):
            continue
        by_type = bool(TYPE_NAME.match(name))
        read_here = read or name.startswith("gtkmm__")
        if (focusable and (by_type or not name)) or \
                (read_here and by_type and (role, name) not in TOOLKIT_PARTS):
            yield path, role, name, focusable
        below = path + (name,) if name and not by_type else path
        yield from unnamed(child, below, read and role not in PRESENTATIONAL_CHILDREN)


def call(bus, node, interface, method, args, reply_type):
    return bus.call_sync(node.ref[0], node.ref[1], interface, method, args,
                         GLib.VariantType(reply_type), Gio.DBusCallFlags.NO_AUTO_START, -1,
                         None).unpack()[0]


def select_each(bus, list_name, timeout):
    """Selects each row of the named list in turn, waiting for the selection
    to take; the number of rows selected."""
    found = retry(timeout, lambda: find(bus, "list", list_name))
    if not found:
        return 0
    count = 0
    for index in range(len(found.slots)):
        row = GLib.Variant("(i)", (index,))
        # Rows that cannot be selected (headers) refuse at once.
        if call(bus, found, SELECTION, "SelectChild", row, "(b)") and \
                retry(timeout, lambda: call(bus, found, SELECTION, "IsChildSelected", row, "(b)")):
            count += 1
    return count


def retry(timeout, action):
    """Tries `action` until it gives a result or the timeout passes. Between
    tries it rests at least as long as the last try took, so that a long wait
    leaves the program it reads at least half of the processor."""
    deadline = time.monotonic() + timeout
    while True:
        started = time.monotonic()
        result = action()
        now = time.monotonic()
        if result or now >= deadline:
            return result
        time.sleep(min(max(0.05, now - started), deadline - now))


def lacks():
    """What this machine lacks to read the tree: its bindings, or the
    accessibility bus the session bus starts on demand; None for nothing."""
    if BINDINGS_MISSING:
        return BINDINGS_MISSING
    folders = (os.environ.get("XDG_DATA_DIRS") or "").split(":") + ["/usr/local/share", "/usr/share"]
    if not any(os.path.isfile(os.path.join(folder, "dbus-1", "services", "org.a11y.Bus.service"))
               for folder in folders if folder):
        return "the accessibility bus (at-spi2-core's org.a11y.Bus service)"
    return None


def main(argv):
    timeout = 90.0  # the tests' event deadline: a wait ends as soon as its node shows
    if len(argv) >= 2 and argv[0] == "--timeout":
        timeout = float(argv[1])
        argv = argv[2:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = argv[0], argv[1:]
    missing = lacks()
    if command == "check" and not args:
        if missing:
            print(missing)
        return LACKS if missing else 0
    if missing:
        print(f"a11y_tree.py: needs {missing}", file=sys.stderr)
        return LACKS
    bus = a11y_bus()
    if command == "dump" and not args:
        for depth, node in Snapshot(bus, with_states=True).walk():
            if node.role is None or node.name is None:
                print("  " * depth + "(gone)")
            else:
                print("  " * depth + node.role + " '" + node.name + "'" + marks(node))
        return 0
    if command == "unnamed" and not args:
        for app in Snapshot(bus, with_states=True).root.children:
            for path, role, name, focusable in unnamed(app):
                print(" \u203a ".join(path) + ": " + role + " '" + name + "'" +
                      (" [focusable]" if focusable else ""))
        return 0
    if command == "select" and len(args) == 1:
        count = select_each(bus, args[0], timeout)
        print(count)
        return 0 if count else 1
    if command == "wait" and len(args) == 2:
        return 0 if retry(timeout, lambda: exists(bus, args[0], args[1])) else 1
    if command == "click" and len(args) == 1:
        button = retry(timeout, lambda: find(bus, "push button", args[0]))
        if not button:
            return 1
        call(bus, button, "org.a11y.atspi.Action", "DoAction", GLib.Variant("(i)", (0,)), "(b)")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
