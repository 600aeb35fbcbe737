#!/usr/bin/python3
"""A one-window GTK 4 application for the accessibility helper's own test:
a label that reads "Not pressed" until the "Press me" button is pressed."""
import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gtk  # noqa: E402


def on_activate(app):
    window = Gtk.ApplicationWindow(application=app, title="Accessibility Demo")
    label = Gtk.Label(label="Not pressed")
    button = Gtk.Button(label="Press me")
    button.connect("clicked", lambda *_: label.set_label("Pressed"))
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    box.append(label)
    box.append(button)
    window.set_child(box)
    window.present()


app = Gtk.Application(application_id="org.zd.AccessibilityDemo")
app.connect("activate", on_activate)
app.run([])
