#!/usr/bin/env python3
"""The installed tree, as desktops and their tools read it: `cmake --install` into a prefix of
awkward characters, then the application entry through desktop-file-validate and GLib, the
metainfo through appstreamcli, and every icon through GdkPixbuf from its bytes alone, as icon
themes and tray hosts load them. Usage: install_tests.py BUILD_DIR"""

import os
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
APP_ID = "com.vantor.Vantor"


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        # Quotes, a space and a dollar sign: the entry's Exec must quote them all.
        cls.prefix = os.path.join(cls.tmp.name, "it's $HOME")
        subprocess.run([os.environ.get("VANTOR_CMAKE", "cmake"), "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)
        cls.share = os.path.join(cls.prefix, "share")
        cls.entry = os.path.join(cls.share, "applications", APP_ID + ".desktop")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_tool(self, argv):
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(done.returncode, 0, done.stdout)
        return done.stdout

    def test_the_application_entry_is_valid_and_starts_the_installed_program(self):
        out = self.run_tool(["desktop-file-validate", self.entry])
        self.assertEqual(out.strip(), "", "hints count as faults too")
        info = Gio.DesktopAppInfo.new_from_filename(self.entry)
        self.assertIsNotNone(info)
        self.assertEqual(info.get_name(), "Vantor")
        # The arguments as GLib makes them when it launches the entry.
        ok, argv = GLib.shell_parse_argv(info.get_commandline())
        program = os.path.join(self.prefix, "bin", "vantor")
        self.assertEqual(argv, [program])
        self.assertTrue(os.access(program, os.X_OK))
        self.assertTrue(info.should_show())

    def test_the_metainfo_is_valid_and_names_the_entry(self):
        metainfo = os.path.join(self.share, "metainfo", APP_ID + ".metainfo.xml")
        self.run_tool(["appstreamcli", "validate", "--no-net", metainfo])
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("<id>%s</id>" % APP_ID, text)
        self.assertIn('<launchable type="desktop-id">%s.desktop</launchable>' % APP_ID, text)

    def test_the_setup_guide_lies_beside_the_connector_script(self):
        folder = os.path.join(self.share, "vantor")
        self.assertTrue(os.path.isfile(os.path.join(folder, "vantor-mcp.mjs")))
        with open(os.path.join(folder, "mcp-guide.html"), encoding="utf-8") as f:
            self.assertIn("vantor-mcp.mjs", f.read())

    def test_the_entry_icon_is_in_hicolor_at_the_usual_sizes(self):
        keys = GLib.KeyFile()
        keys.load_from_file(self.entry, GLib.KeyFileFlags.NONE)
        icon = keys.get_string("Desktop Entry", "Icon")
        apps = os.path.join(self.share, "icons", "hicolor", "%s", "apps", icon + "%s")
        self.assertTrue(os.path.isfile(apps % ("scalable", ".svg")))
        for size in (16, 24, 32, 48, 64, 128, 256):
            png = apps % ("%dx%d" % (size, size), ".png")
            pixbuf = GdkPixbuf.Pixbuf.new_from_file(png)
            self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (size, size), png)
            self.assertTrue(pixbuf.get_has_alpha(), png)

    def test_every_icon_loads_from_its_bytes_at_16_to_48_px(self):
        icons = []
        for folder, _, files in os.walk(os.path.join(self.share, "icons")):
            icons += [os.path.join(folder, f) for f in files]
        self.assertTrue(any(i.endswith("vantor-symbolic.svg") for i in icons))
        for path in icons:
            with open(path, "rb") as f:
                data = f.read()
            # Sniffed as a desktop shell does, from the first bytes and no file name.
            kind, _ = Gio.content_type_guess(None, data)
            self.assertTrue(kind.startswith("image/"), "%s sniffs as %s" % (path, kind))
            for size in (16, 24, 32, 48):
                stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
                pixbuf = GdkPixbuf.Pixbuf.new_from_stream_at_scale(stream, size, size, True, None)
                self.assertEqual(max(pixbuf.get_width(), pixbuf.get_height()), size, path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
