#!/usr/bin/python3
"""Fills the screen of the Wayland session with one colour, the known picture captures are
checked against, until killed.

    show_colour.py RRGGBB
"""
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import Gtk  # noqa: E402


def activate(app):
    window = Gtk.ApplicationWindow(application=app)
    css = Gtk.CssProvider()
    css.load_from_data(("window { background: #%s; }" % sys.argv[1]).encode())
    Gtk.StyleContext.add_provider_for_display(window.get_display(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
    window.fullscreen()
    window.present()


app = Gtk.Application(application_id="app.murmelo.helper.TestColour")
app.connect("activate", activate)
app.run([])
