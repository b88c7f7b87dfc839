#!/usr/bin/python3
"""The real program on GNOME's and KDE's Wayland compositors, through their XWayland, driven by
their virtual input as a user would: the panel opens on a rest at the top and closes once the
pointer has left it, a block is named by typing, the right-click menu and the tray menu close on
an outside click and on Escape, the tray menu opens where the host asks, and the start-up copes
with no X display and with QT_QPA_PLATFORM=wayland.

Needs VANTOR_BINARY, VANTOR_NATIVE_WINDOW and VANTOR_TRAY_WATCHER (set by CTest). Exits 77 when neither compositor is
installed."""
import glob
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import BTN_RIGHT, HEIGHT, WIDTH, wait_until  # noqa: E402

VANTOR = os.environ.get("VANTOR_BINARY", "")
NATIVE = os.environ.get("VANTOR_NATIVE_WINDOW", "")
# A test program that serves as a StatusNotifierWatcher with a host registered.
TRAY_WATCHER = os.environ.get("VANTOR_TRAY_WATCHER", "")
CAPTURE = os.environ.get("VANTOR_SYSLOG_CAPTURE", "")

# No top panel on these bare compositors: the line is at the top edge, the panel under it.
LINE = (0, 0, WIDTH, 8)
PANEL = (8, 0, WIDTH - 16, 84)


class Vantor:
    """The program on the desktop's XWayland, with its own home. Onboarding is marked done so
    that no welcome card covers the panel."""

    def __init__(self, d, extra_env=None, capture_log=False):
        self.desktop = d
        self.home = os.path.join(d.dir, "vantor-home-%d" % time.monotonic_ns())
        config = os.path.join(self.home, "config", "vantor")
        os.makedirs(config)
        with open(os.path.join(config, "com.vantor.json"), "w") as f:
            json.dump({"onboardingDone": True}, f)
        self.log_file = os.path.join(self.home, "syslog.txt")
        env = dict(d.env, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   VANTOR_BRIDGE_PORT="0")
        if capture_log and CAPTURE:
            env.update(LD_PRELOAD=CAPTURE, VANTOR_TEST_LOG=self.log_file,
                       ASAN_OPTIONS="verify_asan_link_order=0")
        env.update(extra_env or {})
        env = {k: v for k, v in env.items() if v is not None}
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self.process = subprocess.Popen([VANTOR], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=open(self.stderr_path, "w"))

    def windows(self):
        """The program's shown windows as (x, y, width, height)."""
        ids = self.desktop.x_run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)]).stdout.split()
        if not ids:
            return []
        r = self.desktop.x_run(["sh", "-c", 'for w; do xdotool getwindowgeometry --shell "$w"; done', "-"] + ids)
        out, current = [], {}
        for line in r.stdout.splitlines():
            key, _, value = line.partition("=")
            if key in ("X", "Y", "WIDTH", "HEIGHT"):
                current[key] = int(value)
            if key == "SCREEN" and current:
                out.append((current["X"], current["Y"], current["WIDTH"], current["HEIGHT"]))
                current = {}
        return out

    def shows(self, frame):
        return frame in self.windows()

    def menus(self):
        """Shown windows that are neither the panel, the now tag (which hangs under the line,
        at most 40 px tall), nor one of the full-width ones (the line, and on XWayland the
        see-through guard around it)."""
        return [w for w in self.windows() if w != PANEL and w[2] != WIDTH and not (w[1] < 40 and w[3] <= 40)]

    def has_keyboard(self):
        """The X server's focus is on a window of the program; on KWin, which gives XWayland the
        keyboard only for a window it manages, on the program's 1-px managed helper."""
        r = self.desktop.x_run(["sh", "-c", "w=$(xdotool getwindowfocus) && xdotool getwindowpid $w && "
                                "xdotool getwindowgeometry --shell $w"])
        lines = r.stdout.split()
        if not lines or lines[0] != str(self.process.pid):
            return False
        return self.desktop.compositor != "kwin" or ("WIDTH=1" in lines and "HEIGHT=1" in lines)

    def stderr(self):
        with open(self.stderr_path) as f:
            return f.read()

    def syslog(self):
        try:
            with open(self.log_file) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class OnCompositor:
    """Tests run on one compositor; the subclasses pick which."""
    compositor = None

    @classmethod
    def setUpClass(cls):
        why = desktop.missing(cls.compositor)
        if why:
            raise unittest.SkipTest(why)
        cls.desktop = desktop.Desktop(cls.compositor)
        cls.input = cls.desktop.open_input()
        cls.vantor = Vantor(cls.desktop)
        if not wait_until(lambda: cls.vantor.shows(LINE), timeout=20):
            out = cls.vantor.stderr()
            cls.tearDownClass()
            raise AssertionError("the line never showed:\n" + out)

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "watcher", None):
            cls.watcher.terminate()
            cls.watcher.wait()
            cls.watcher = None
        for name in ("vantor",):
            if getattr(cls, name, None):
                getattr(cls, name).stop()
        if getattr(cls, "desktop", None):
            cls.desktop.close()
            cls.desktop = None

    def restart(self):
        self.vantor.stop()
        type(self).vantor = Vantor(self.desktop)
        self.assertTrue(wait_until(lambda: self.vantor.shows(LINE), timeout=20))

    def settled(self):
        return wait_until(lambda: not self.vantor.shows(PANEL) and not self.vantor.menus(), timeout=3)

    def setUp(self):
        # Every test starts with the pointer in the middle of the empty desktop and the panel
        # shut; where the keyboard or the pointer cannot close what an earlier test left open,
        # the program is started afresh.
        for _ in range(2):
            self.input.tap("Escape")
        self.input.move_to(WIDTH / 2, HEIGHT * 3 / 4)
        if not self.settled():
            self.restart()
            self.assertTrue(self.settled(), "the panel opened on its own")

    def open_panel(self):
        self.input.glide_to(WIDTH / 2, 300, steps=3)
        self.input.glide_to(WIDTH / 2 + 40, 2, steps=8)
        return wait_until(lambda: self.vantor.shows(PANEL), timeout=3)

    def test_panel_opens_on_every_rest(self):
        for run in range(5):
            self.assertTrue(self.open_panel(), "run %d: the panel did not open" % run)
            self.input.tap("Escape")
            self.input.glide_to(WIDTH / 2, 500, steps=4)
            self.input.move_to(WIDTH / 2, HEIGHT * 3 / 4)
            if not self.settled():
                self.restart()

    def check_panel_closes_over_nothing(self):
        for run in range(5):
            self.assertTrue(self.open_panel(), "run %d: the panel did not open" % run)
            # Down through the panel and out of it onto the empty desktop.
            self.input.glide_to(WIDTH / 2 + 40, 60, steps=4)
            self.input.glide_to(WIDTH / 2 + 40, 500, steps=6)
            self.assertTrue(wait_until(lambda: not self.vantor.shows(PANEL), timeout=3),
                            "run %d: the panel stayed open over the empty desktop" % run)

    def check_panel_closes_over_a_native_wayland_window(self):
        native = subprocess.Popen([NATIVE], env=self.desktop.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True)
        try:
            self.assertEqual(native.stdout.readline().strip(), "shown")
            time.sleep(0.3)
            for run in range(2):
                self.assertTrue(self.open_panel(), "run %d: the panel did not open" % run)
                self.input.glide_to(WIDTH / 2, 500, steps=8)
                self.assertTrue(wait_until(lambda: not self.vantor.shows(PANEL), timeout=3),
                                "run %d: the panel stayed open over a Wayland window" % run)
        finally:
            native.terminate()
            native.wait()

    def test_clicks_reach_a_wayland_window_below_the_lines_band_only(self):
        native = subprocess.Popen([NATIVE], env=self.desktop.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True)
        try:
            self.assertEqual(native.stdout.readline().strip(), "shown")
            time.sleep(0.3)
            got = []
            for y in (2, 20):
                self.input.glide_to(1500, 500)
                time.sleep(0.2)
                self.input.glide_to(1500, y)
                time.sleep(0.1)
                self.input.click()
                self.input.glide_to(1500, 500)
                time.sleep(0.2)
            native.terminate()
            got = [line.strip() for line in native.stdout.read().splitlines()]
            # The line's band keeps its clicks; below it they pass through.
            self.assertEqual(got, ["press 1500 20"])
        finally:
            if native.poll() is None:
                native.terminate()
            native.wait()

    def check_block_named_by_typing(self):
        self.assertTrue(self.open_panel())
        # A drag across free time on the timeline makes a block and starts naming it.
        y = 50
        self.input.glide_to(900, y, steps=4)
        time.sleep(0.3)
        self.input.button(desktop.BTN_LEFT, True)
        self.input.glide_to(1100, y, steps=10)
        self.input.button(desktop.BTN_LEFT, False)
        # The keyboard is the program's once the X server's focus is on a window of its own.
        self.assertTrue(wait_until(self.vantor.has_keyboard, timeout=5), "the keyboard never came")
        time.sleep(0.1)
        self.input.type("Focus")
        self.input.tap("Return")
        data = os.path.join(self.vantor.home, "data", "vantor", "calendars")

        def stored():
            for path in glob.glob(os.path.join(data, "**", "*.ics"), recursive=True):
                with open(path, errors="replace") as f:
                    if "SUMMARY:Focus" in f.read():
                        return True
            return False
        self.assertTrue(wait_until(stored, timeout=5), "no block named Focus was stored")

    def check_right_click_menu_closes(self, close):
        self.assertTrue(self.open_panel())
        self.input.glide_to(600, 40, steps=4)
        time.sleep(0.2)
        self.input.click(BTN_RIGHT)
        self.assertTrue(wait_until(self.vantor.menus, timeout=3), "no menu opened")
        self.close_menu(close, "the menu")

    def close_menu(self, close, what):
        """An outside click or Escape closes the open menu."""
        if close == "click":
            self.input.glide_to(1500, 700, steps=6)
            self.input.click()
        else:
            self.input.tap("Escape")
        self.assertTrue(wait_until(lambda: not self.vantor.menus(), timeout=3),
                        "%s stayed open after the outside %s" % (what, close))


    def tray_item(self):
        """The program's StatusNotifierItem, once a watcher of the test's own runs on the bus."""
        if not getattr(type(self), "watcher", None):
            type(self).watcher = subprocess.Popen([TRAY_WATCHER, "--status-notifier-watcher"], env=self.desktop.env,
                                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        found = []

        def registered():
            r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                                "--object-path", "/StatusNotifierWatcher", "--method",
                                "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                                "RegisteredStatusNotifierItems"], env=self.desktop.env, capture_output=True, text=True)
            # The program registers a bus name of its item's own.
            names = [part.strip(" '[]<>(),@as") for part in r.stdout.split(",")]
            found[:] = [n for n in names if n.startswith("org.kde.StatusNotifierItem-")]
            return bool(found)
        self.assertTrue(wait_until(registered, timeout=20), "the program registered no tray item:\n" + self.vantor.stderr())
        # A program started afresh registers anew; the watcher keeps the gone one too.
        return found[-1]

    def check_tray_menu(self, close):
        # The host asks for the menu at its icon, in a top bar; the pointer is on the desktop.
        item = self.tray_item()
        subprocess.run(["gdbus", "call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                        "--method", "org.kde.StatusNotifierItem.Activate", "1200", "30"],
                       env=self.desktop.env, capture_output=True, check=True)
        self.assertTrue(wait_until(lambda: [w for w in self.vantor.menus() if w[:2] == (1200, 30)], timeout=3),
                        "no menu opened where the host asked: %s" % self.vantor.windows())
        self.close_menu(close, "the tray menu")

    def test_tray_menu_opens_where_the_host_asks_and_closes_on_escape(self):
        self.check_tray_menu("escape")

    def test_tray_menu_closes_on_an_outside_click(self):
        self.check_tray_menu("click")

    def test_panel_closes_over_nothing(self):
        self.check_panel_closes_over_nothing()

    def test_panel_closes_over_a_native_wayland_window(self):
        self.check_panel_closes_over_a_native_wayland_window()

    def test_block_named_by_typing(self):
        self.check_block_named_by_typing()

    def test_right_click_menu_closes_on_escape(self):
        self.check_right_click_menu_closes("escape")

    def test_right_click_menu_closes_on_an_outside_click(self):
        self.check_right_click_menu_closes("click")


class MutterTests(OnCompositor, unittest.TestCase):
    compositor = "mutter"

    def test_transient_hints_name_windows_mutter_knows(self):
        # It opens the panel and its menu itself, so the windows that name others have mapped.
        self.check_right_click_menu_closes("escape")
        self.assertNotIn("Invalid WM_TRANSIENT_FOR", self.desktop.log())


class KWinTests(OnCompositor, unittest.TestCase):
    compositor = "kwin"


class StartUp(unittest.TestCase):
    """Start-up without an X display, and with QT_QPA_PLATFORM pointing at Wayland."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = None
        for compositor in ("mutter", "kwin"):
            if not desktop.missing(compositor):
                cls.desktop = desktop.Desktop(compositor)
                break
        if cls.desktop is None:
            raise unittest.SkipTest("no compositor installed")

    @classmethod
    def tearDownClass(cls):
        if cls.desktop:
            cls.desktop.close()

    def test_without_an_x_display_it_says_so_and_ends(self):
        v = Vantor(self.desktop, {"DISPLAY": None, "XAUTHORITY": None}, capture_log=True)
        try:
            self.assertEqual(v.process.wait(20), 1)
        finally:
            v.stop()
        message = "Vantor needs an X11 display; on Wayland it runs through XWayland"
        self.assertIn(message, v.stderr())
        self.assertEqual(len(v.stderr().strip().splitlines()), 1, v.stderr())
        if CAPTURE:
            self.assertIn(message, v.syslog())

    def test_qt_platform_wayland_still_runs_on_xwayland(self):
        v = Vantor(self.desktop, {"QT_QPA_PLATFORM": "wayland"}, capture_log=True)
        try:
            self.assertTrue(wait_until(lambda: v.shows(LINE), timeout=20), v.stderr())
            self.assertIsNone(v.process.poll())
            if CAPTURE:
                self.assertEqual(v.syslog().count("QT_QPA_PLATFORM=wayland"), 1, v.syslog())
        finally:
            v.stop()


if __name__ == "__main__":
    if desktop.missing("mutter") and desktop.missing("kwin"):
        print("skipped: %s; %s" % (desktop.missing("mutter"), desktop.missing("kwin")))
        sys.exit(77)
    for variable, what in ((VANTOR, "VANTOR_BINARY"), (NATIVE, "VANTOR_NATIVE_WINDOW"),
                           (TRAY_WATCHER, "VANTOR_TRAY_WATCHER")):
        if not variable:
            print(what + " is not set")
            sys.exit(2)
    unittest.main(verbosity=2)
