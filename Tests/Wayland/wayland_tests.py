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
import re
import signal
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

    def __init__(self, d, extra_env=None, capture_log=False, before_start=None):
        self.desktop = d
        self.home = os.path.join(d.dir, "vantor-home-%d" % time.monotonic_ns())
        config = os.path.join(self.home, "config", "vantor")
        os.makedirs(config)
        with open(os.path.join(config, "com.vantor.json"), "w") as f:
            json.dump({"onboardingDone": True}, f)
        if before_start:
            before_start(self.home)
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

    def menus(self, line=LINE, panel=PANEL):
        """Shown windows that are neither the panel, the now tag (which hangs under the line,
        at most 40 px tall), nor one of the full-width ones (the line, and on XWayland the
        see-through guard around it)."""
        return [w for w in self.windows()
                if w != panel and w[2] != WIDTH and not (w[1] < line[1] + 40 and w[3] <= 40)]

    def has_keyboard(self):
        """The X server's focus is on a window of the program."""
        r = self.desktop.x_run(["sh", "-c", "w=$(xdotool getwindowfocus) && xdotool getwindowpid $w"])
        lines = r.stdout.split()
        return bool(lines) and lines[0] == str(self.process.pid)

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
    # Where the line and the open panel are on this desktop.
    line, panel = LINE, PANEL
    desktop_options = {}
    # Where a tray host asks for the menu, and where it opens.
    tray_place = (1200, 30)

    @classmethod
    def setUpClass(cls):
        why = desktop.missing(cls.compositor)
        if why:
            raise unittest.SkipTest(why)
        cls.desktop = desktop.Desktop(cls.compositor, **cls.desktop_options)
        cls.input = cls.desktop.open_input()
        cls.prepare()
        cls.vantor = Vantor(cls.desktop, capture_log=True)
        if not wait_until(lambda: cls.vantor.shows(cls.line), timeout=20):
            out = cls.vantor.stderr()
            cls.tearDownClass()
            raise AssertionError("the line never showed:\n" + out)

    @classmethod
    def prepare(cls):
        """Readies the desktop before the program starts."""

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
        type(self).vantor = Vantor(self.desktop, capture_log=True)
        self.assertTrue(wait_until(lambda: self.vantor.shows(self.line), timeout=20))

    def menus(self):
        return self.vantor.menus(self.line, self.panel)

    def panel_shown(self):
        return self.vantor.shows(self.panel)

    def managed_windows(self):
        """The program's windows the window manager manages, with their _NET_WM_STATE."""
        listed = self.desktop.x_run(["xprop", "-root", "_NET_CLIENT_LIST"]).stdout
        out = []
        for w in [int(w, 16) for w in listed.replace(",", " ").split() if w.startswith("0x")]:
            if self.desktop.x_run(["xdotool", "getwindowpid", str(w)]).stdout.strip() == str(self.vantor.process.pid):
                out.append((w, self.desktop.x_run(["xprop", "-id", str(w), "_NET_WM_STATE"]).stdout))
        return out

    def assert_no_task(self):
        """Each of the program's managed windows stays off the taskbar, the pager and the switcher."""
        managed = self.managed_windows()
        self.assertTrue(managed)
        for window, state in managed:
            for flag in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_KDE_NET_WM_STATE_SKIP_SWITCHER"):
                self.assertIn(flag, state, hex(window))

    def settled(self):
        return wait_until(lambda: not self.panel_shown() and not self.menus(), timeout=3)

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
        self.input.glide_to(WIDTH / 2 + 40, self.line[1] + 2, steps=8)
        return wait_until(self.panel_shown, timeout=3)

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
            self.input.glide_to(WIDTH / 2 + 40, self.line[1] + 60, steps=4)
            self.input.glide_to(WIDTH / 2 + 40, 500, steps=6)
            self.assertTrue(wait_until(lambda: not self.panel_shown(), timeout=3),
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
                self.assertTrue(wait_until(lambda: not self.panel_shown(), timeout=3),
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
        y = self.panel[1] + 50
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
        self.input.glide_to(600, self.panel[1] + 40, steps=4)
        time.sleep(0.2)
        self.input.click(BTN_RIGHT)
        self.assertTrue(wait_until(self.menus, timeout=3), "no menu opened")
        self.close_menu(close, "the menu")

    def close_menu(self, close, what):
        """An outside click (on the desktop, or on the top bar of a shell that has one) or Escape
        closes the open menu."""
        if close == "click":
            self.input.glide_to(1500, 700, steps=6)
            self.input.click()
        elif close == "top bar click":
            self.input.glide_to(600, 16, steps=6)
            self.input.click()
        else:
            self.input.tap("Escape")
        self.assertTrue(wait_until(lambda: not self.menus(), timeout=3),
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
                        "--method", "org.kde.StatusNotifierItem.Activate"] + [str(v) for v in self.tray_place],
                       env=self.desktop.env, capture_output=True, check=True)
        self.assertTrue(wait_until(lambda: [w for w in self.menus() if w[:2] == self.tray_place], timeout=3),
                        "no menu opened where the host asked: %s" % self.vantor.windows())
        self.close_menu(close, "the tray menu")

    def test_a_note_closes_soon_after_the_pointer_leaves_it(self):
        self.vantor.stop()
        type(self).vantor = Vantor(self.desktop, capture_log=True, before_start=lambda home: write_event(
            home, "Standup", int(time.time()) + 9))
        self.assertTrue(wait_until(lambda: self.vantor.shows(self.line), timeout=20))

        def note():
            # Under the line, taller than the now tag that hangs from it.
            shown = [w for w in self.vantor.windows() if w[1] >= self.line[1] and 24 < w[3] < 84 and w[2] < WIDTH]
            return shown[0] if shown else None
        # It leaves onto a native Wayland window, which XWayland tells no X window of.
        native = NativeWindow(self.desktop)
        try:
            frame = wait_until(note, timeout=30)
            self.assertTrue(frame, "no note showed: %s" % self.vantor.windows())
            x, y, w, h = frame
            # 6 of its 8 s away from it, then a rest on it well past its life, and away.
            time.sleep(6)
            self.input.glide_to(x + w / 2, y + h / 2)
            time.sleep(4)
            self.assertTrue(note(), "the note closed under the pointer")
            self.input.glide_to(x + w / 2, 700, steps=3)
            left = time.monotonic()
            self.assertTrue(wait_until(lambda: not note(), timeout=12), "the note never closed")
            # Its countdown runs on from where it stood: the rest of its life (under 2 s), then
            # the slide.
            self.assertLess(time.monotonic() - left, 2.5)
        finally:
            native.close()
        self.assertNotIn("override_redirect", self.desktop.log())

    def test_the_compositor_logs_nothing_of_our_windows(self):
        # The pointer crossing the line, the open panel and the guard around them.
        before = len(self.desktop.log_bytes())
        for _ in range(2):
            self.assertTrue(self.open_panel())
            self.input.glide_to(WIDTH / 2, self.panel[1] + 60, steps=4)
            self.input.glide_to(WIDTH / 2, 500, steps=6)
            self.assertTrue(self.settled())
        logged = self.desktop.log_bytes()[before:].decode(errors="replace")
        for mark in ("override_redirect", "CRITICAL"):
            self.assertNotIn(mark, logged)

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
    """KWin without the program's script: another program holds the bus name the script would
    call, so the program follows the pointer through XWayland as on any other compositor."""
    compositor = "kwin"

    @classmethod
    def prepare(cls):
        cls.desktop.hold_name("com.vantor.KWin")

    def test_says_once_why_the_script_is_not_running(self):
        if CAPTURE:
            self.assertEqual(self.vantor.syslog().count(
                "KWin script is not running (the bus name com.vantor.KWin is taken)"), 1, self.vantor.syslog())

    def test_the_tray_menus_keys_come_with_no_task(self):
        # The 1-px window that takes the keys for the tray menu is no task of the taskbar's.
        item = self.tray_item()
        subprocess.run(["gdbus", "call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                        "--method", "org.kde.StatusNotifierItem.Activate"] + [str(v) for v in self.tray_place],
                       env=self.desktop.env, capture_output=True, check=True)
        self.assertTrue(wait_until(self.menus, timeout=3))
        self.assertTrue(wait_until(self.vantor.has_keyboard, timeout=3), "the keyboard never came")
        self.assert_no_task()
        self.close_menu("escape", "the tray menu")


def write_event(home, title, start):
    """A one-hour event in a calendar folder of the program's home, starting at `start` (Unix
    time)."""
    folder = os.path.join(home, "data", "vantor", "calendars", "work")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "displayname"), "w") as f:
        f.write("Work")
    stamp = lambda t: time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(t))  # noqa: E731
    with open(os.path.join(folder, "%s.ics" % title), "w") as f:
        f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tests//EN\r\nBEGIN:VEVENT\r\n"
                "UID:%s@tests\r\nDTSTAMP:%s\r\nDTSTART:%s\r\nDTEND:%s\r\nSUMMARY:%s\r\n"
                "END:VEVENT\r\nEND:VCALENDAR\r\n" % (title, stamp(start), stamp(start), stamp(start + 3600), title))


class NativeWindow:
    """The plain Wayland window, maximised under everything of the program's; `presses` are the
    clicks it got, in screen coordinates of its monitor."""

    def __init__(self, d):
        self.process = subprocess.Popen([NATIVE], env=d.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        if self.process.stdout.readline().strip() != "shown":
            raise AssertionError("the native window did not show")
        time.sleep(0.3)

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def presses(self):
        """Ends the window and answers the presses it printed."""
        self.close()
        return [line.strip() for line in self.process.stdout.read().splitlines() if line.startswith("press")]

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


class WithProvider:
    """What a desktop's provider must do that XWayland alone cannot: clicks right after leaving
    reach the native window below, a jump closes the panel at once, and a full-screen window
    has the top edge to itself."""

    def test_clicks_reach_a_wayland_window_below_the_lines_band_only(self):
        # A program started afresh: nothing of the earlier tests' blocks and keyboard.
        self.restart()
        native = NativeWindow(self.desktop)
        try:
            # The window has the keyboard, as the one a user works in has: a first click into an
            # unfocused window (the keyboard still on the program's after naming a block) is the
            # compositor's to take.
            self.input.glide_to(WIDTH / 2, 600)
            self.input.click()
            time.sleep(0.3)
            x, bottom = 1500, self.line[1] + self.line[3]
            # The pointer's first way back over an X window after the keyboard went to a Wayland
            # one can stall the shell for a second or more (with or without the extension), a
            # rest long enough to open the panel: the band is touched first, until a touch comes
            # and goes without the shell stalling on it.
            for _ in range(2):
                self.input.glide_to(x, self.line[1] + 2, steps=4)
                self.input.glide_to(x, 500)
                self.assertTrue(self.settled())
            sent = 1
            for delay in (0, 0.05, 0.2):
                for below in (10, 20):
                    # Touches the line's band and comes straight down to click.
                    self.input.glide_to(x, 500)
                    self.input.glide_to(x, self.line[1] + 2, steps=4)
                    self.input.glide_to(x, bottom + below, steps=2)
                    time.sleep(delay)
                    self.input.click()
                    sent += 1
                self.assertTrue(self.open_panel())
                # Leaves the open panel downwards and clicks 16 px under it.
                self.input.glide_to(x, self.panel[1] + self.panel[3] + 16, steps=3)
                time.sleep(delay)
                self.input.click()
                sent += 1
                self.input.glide_to(x, 500)
                self.assertTrue(self.settled())
            got = native.presses()
            self.assertEqual(len(got), sent, got)
        finally:
            native.close()

    def test_the_panel_closes_after_a_one_step_jump_onto_a_native_window(self):
        native = NativeWindow(self.desktop)
        try:
            for run in range(3):
                self.assertTrue(self.open_panel(), "run %d: the panel did not open" % run)
                self.input.glide_to(WIDTH / 2, self.panel[1] + 40, steps=3)
                time.sleep(0.3)
                self.input.move_to(WIDTH / 3, 800)
                start = time.monotonic()
                self.assertTrue(wait_until(lambda: not self.panel_shown(), timeout=3), "run %d" % run)
                self.assertLess(time.monotonic() - start, 0.4 + 0.1, "run %d: closed late" % run)
            # A jump from the line's band, too, leaves nothing open.
            self.input.glide_to(WIDTH / 2, self.line[1] + 2, steps=4)
            self.input.move_to(WIDTH / 3, 800)
            time.sleep(1)
            self.assertFalse(self.panel_shown())
        finally:
            native.close()

    def test_a_full_screen_window_hides_the_line_until_it_leaves_full_screen(self):
        native = NativeWindow(self.desktop)
        try:
            native.command("fullscreen")
            self.assertTrue(wait_until(lambda: not self.vantor.shows(self.line), timeout=3),
                            "the line stayed over the full-screen window")
            # Nothing of the program's takes a click at the top of the full-screen window.
            self.input.glide_to(700, 3)
            time.sleep(1)
            self.input.click()
            self.assertFalse(self.panel_shown())
            native.command("normal")
            self.assertTrue(wait_until(lambda: self.vantor.shows(self.line), timeout=3), "the line did not come back")
            self.assertEqual(native.presses(), ["press 700 3"])
        finally:
            native.close()


class GnomeShellTests(WithProvider, OnCompositor, unittest.TestCase):
    """GNOME Shell with Vantor's extension, which tells the program where the pointer is over its
    line, panel and notes, which monitor shows a full-screen window and where the top bar ends.
    The line sits under the 32-px top bar."""
    compositor = "gnome-shell"
    line = (0, 32, WIDTH, 8)
    panel = (8, 33, WIDTH - 16, 84)
    # The tray's host sits in the top bar and asks for the menu under it.
    tray_place = (1200, 32)

    def test_tray_menu_closes_on_a_click_on_the_top_bar(self):
        # The shell's own bar: no X window hears of the click, the extension does.
        self.check_tray_menu("top bar click")

    def test_the_extension_answers_and_no_guard_window_shows(self):
        self.assertNotIn("GNOME Shell extension", self.vantor.syslog())
        self.assertTrue(self.open_panel())
        # Only the line and the panel: no see-through guard around them.
        self.assertEqual([w for w in self.vantor.windows() if w[2] == WIDTH], [self.line])

class KWinScriptTests(WithProvider, OnCompositor, unittest.TestCase):
    """KWin with the program's script, which tells where the pointer is over the line, the panel,
    its menu and a note, which output shows a full-screen window, and hands the keyboard to the
    panel itself."""
    compositor = "kwin"

    def kwin_scripting(self, method, *args):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin", "--object-path", "/Scripting",
                            "--method", "org.kde.kwin.Scripting." + method] + list(args),
                           env=self.desktop.env, capture_output=True, text=True)
        return r.stdout.strip()

    def test_the_script_answers_and_no_guard_window_shows(self):
        self.assertTrue(wait_until(lambda: self.kwin_scripting("isScriptLoaded", "vantor") == "(true,)", timeout=5))
        self.assertNotIn("KWin script is not running", self.vantor.syslog())
        self.assertTrue(self.open_panel())
        self.assertEqual([w for w in self.vantor.windows() if w[2] == WIDTH], [self.line])

    def test_block_named_by_typing_with_no_helper_and_no_task(self):
        self.check_block_named_by_typing()
        self.assertFalse([w for w in self.vantor.windows() if w[2:] == (1, 1)], "a 1-px helper window showed")
        # The panel itself has the keyboard, and no taskbar, pager or switcher lists it.
        self.assert_no_task()

    def test_only_kwin_is_heard(self):
        # Another program on the bus can neither feed the program a pointer or outputs nor read
        # its areas.
        for method, arg in (("Pointer", '{"inside":["line"],"x":960,"y":3}'), ("Watch", ""),
                            ("Outputs", '[{"x":0,"y":0,"width":1920,"height":1080,"work":[0,0,1920,1080],'
                                        '"fullScreen":true}]')):
            r = subprocess.run(["gdbus", "call", "--session", "--dest", "com.vantor.KWin", "--object-path",
                                "/com/vantor/KWin", "--method", "com.vantor.KWin." + method, arg],
                               env=self.desktop.env, capture_output=True, text=True)
            self.assertIn("AccessDenied", r.stderr, method)
        time.sleep(1)
        self.assertFalse(self.panel_shown())
        self.assertTrue(self.vantor.shows(self.line))

    def scripts_in_kwin(self):
        """The scripts KWin holds, each an object of its own on the bus."""
        r = subprocess.run(["gdbus", "introspect", "--session", "--dest", "org.kde.KWin", "--object-path", "/",
                            "--recurse"], env=self.desktop.env, capture_output=True, text=True)
        return len(re.findall(r"interface org\.kde\.kwin\.Script\b", r.stdout))

    def test_a_killed_programs_script_goes_quiet_and_the_next_start_replaces_it(self):
        self.assertTrue(wait_until(lambda: self.kwin_scripting("isScriptLoaded", "vantor") == "(true,)", timeout=5))
        scripts = self.scripts_in_kwin()
        self.assertGreaterEqual(scripts, 1)
        calls = os.path.join(self.desktop.dir, "vantor-calls-%d.txt" % time.monotonic_ns())
        monitor = subprocess.Popen(["dbus-monitor", "--session", "interface='com.vantor.KWin'",
                                    "member='NameHasOwner',arg0='com.vantor.KWin'"], env=self.desktop.env,
                                   stdout=open(calls, "w"), stderr=subprocess.DEVNULL)

        def seen(member):
            with open(calls) as f:
                return f.read().count("member=" + member)

        def reports():
            """The script's pointer reports so far, after crossing the line's band once more."""
            self.input.glide_to(1500, 500)
            self.input.move_to(1500, self.line[1] + 2)
            time.sleep(0.05)
            self.input.move_to(1500, 500)
            time.sleep(0.5)
            return seen("Pointer")
        try:
            time.sleep(0.5)
            # One script feeds the program: one report into the band and one out of it.
            first = reports()
            self.assertEqual(first, 2)
            self.vantor.process.kill()
            self.vantor.process.wait()
            self.assertEqual(self.kwin_scripting("isScriptLoaded", "vantor"), "(true,)")
            # Left behind with the pointer moving: its first reports go unanswered, a second later
            # it asks the bus once whether the program's name has an owner, and from then on it
            # sends nothing.
            reports()
            time.sleep(1)
            quiet = reports()
            self.assertLessEqual(quiet - first, 2)
            self.assertEqual(seen("NameHasOwner"), 1)
            self.assertEqual(reports(), quiet)
            # The next start replaces it: one script again, one feed.
            watches = seen("Watch")
            self.restart()
            # The new script has the program's areas once it asks again after the first answer.
            self.assertTrue(wait_until(lambda: seen("Watch") >= watches + 2, timeout=10))
            self.assertEqual(self.scripts_in_kwin(), scripts)
            self.assertEqual(reports(), quiet + 2)
            # Left behind with the pointer at rest: its Watch past the program's hold (20 s)
            # tells, with no move, and it goes quiet as before.
            self.vantor.process.kill()
            self.vantor.process.wait()
            self.assertTrue(wait_until(lambda: seen("NameHasOwner") == 2, timeout=27, step=0.5))
            self.assertEqual(reports(), quiet + 2)
            self.restart()
        finally:
            monitor.terminate()
            monitor.wait()

    def test_a_program_that_stalled_past_its_hold_is_watched_again(self):
        self.assertTrue(wait_until(lambda: self.kwin_scripting("isScriptLoaded", "vantor") == "(true,)", timeout=5))
        calls = os.path.join(self.desktop.dir, "vantor-calls-%d.txt" % time.monotonic_ns())
        monitor = subprocess.Popen(["dbus-monitor", "--session", "interface='com.vantor.KWin'"], env=self.desktop.env,
                                   stdout=open(calls, "w"), stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.5)
            # Stopped past its hold, the program lets the script's Watch time out.
            self.vantor.process.send_signal(signal.SIGSTOP)

            def watches():
                with open(calls) as f:
                    return f.read().count("member=Watch")
            try:
                time.sleep(0.5)
                before = watches()
                time.sleep(31)
                self.input.glide_to(WIDTH / 2, 600)
                time.sleep(1)
                self.assertGreater(watches(), before)
            finally:
                self.vantor.process.send_signal(signal.SIGCONT)
            # The script learns the panel's area again: the panel stays open under the pointer
            # and closes after a jump off it.
            self.assertTrue(self.open_panel())
            self.input.glide_to(WIDTH / 2, self.panel[1] + 40, steps=3)
            time.sleep(0.5)
            self.assertTrue(self.panel_shown())
            self.input.move_to(WIDTH / 3, 800)
            self.assertTrue(wait_until(lambda: not self.panel_shown(), timeout=1))
        finally:
            monitor.terminate()
            monitor.wait()

    def test_at_rest_the_script_and_the_program_exchange_nothing(self):
        # A fresh start: the script's first calls are where two could end up answering each other.
        self.restart()
        time.sleep(2)
        calls = os.path.join(self.desktop.dir, "rest-calls.txt")
        monitor = subprocess.Popen(["dbus-monitor", "--session", "interface='com.vantor.KWin'"], env=self.desktop.env,
                                   stdout=open(calls, "w"), stderr=subprocess.DEVNULL)
        try:
            time.sleep(3)
        finally:
            monitor.terminate()
            monitor.wait()
        with open(calls) as f:
            watches = f.read().count("member=Watch")
        # Vantor holds each Watch up to 20 s while nothing changes.
        self.assertLessEqual(watches, 1)

    def test_the_script_goes_when_the_program_quits_and_an_orphan_is_replaced(self):
        item = self.tray_item()
        bus = ["gdbus", "call", "--session", "--dest", item]
        menu = subprocess.run(bus + ["--object-path", "/StatusNotifierItem", "--method",
                                     "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"],
                              env=self.desktop.env, capture_output=True, text=True).stdout
        path = re.search(r"objectpath '([^']+)'", menu).group(1)
        layout = subprocess.run(bus + ["--object-path", path, "--method", "com.canonical.dbusmenu.GetLayout", "--",
                                       "0", "-1", "@as []"], env=self.desktop.env, capture_output=True, text=True).stdout
        quit_id = re.search(r"\((\d+), \{[^}]*'label': <'Quit Vantor'>", layout).group(1)
        subprocess.run(bus + ["--object-path", path, "--method", "com.canonical.dbusmenu.Event", quit_id, "clicked",
                              "<0>", "0"], env=self.desktop.env, capture_output=True)
        self.assertEqual(self.vantor.process.wait(10), 0)
        self.assertEqual(self.kwin_scripting("isScriptLoaded", "vantor"), "(false,)")
        # Ended as a session ends (SIGTERM) it takes its script too; killed, it leaves the script
        # behind, and the next start replaces it.
        self.restart()
        before = len(self.desktop.log_bytes())
        self.vantor.process.terminate()
        self.assertEqual(self.vantor.process.wait(10), 0)
        self.assertEqual(self.kwin_scripting("isScriptLoaded", "vantor"), "(false,)")
        # Nothing of the script's calls goes unanswered into KWin's log.
        time.sleep(0.5)
        self.assertNotIn("kwin_scripting", self.desktop.log_bytes()[before:].decode(errors="replace"))
        self.restart()
        self.vantor.process.kill()
        self.vantor.process.wait()
        self.assertEqual(self.kwin_scripting("isScriptLoaded", "vantor"), "(true,)")
        self.restart()
        self.test_the_script_answers_and_no_guard_window_shows()


class KWinOutputs(unittest.TestCase):
    """KWin with the script on two outputs and on a scaled one: the line, the panel and what the
    script reports land on the right output, in the right pixels."""

    def desktop_with_vantor(self, **options):
        why = desktop.missing("kwin")
        if why:
            self.skipTest(why)
        d = desktop.Desktop("kwin", **options)
        self.addCleanup(d.close)
        pointer = d.open_input()
        # New windows open on the output under the pointer: the first one.
        pointer.move_to(WIDTH / 2, HEIGHT / 2)
        v = Vantor(d)
        self.addCleanup(v.stop)
        return d, pointer, v

    def test_two_outputs_the_line_on_the_first_and_full_screen_there_hides_it(self):
        d, pointer, v = self.desktop_with_vantor(monitors=2)
        self.assertTrue(wait_until(lambda: v.shows(LINE), timeout=20), "%s\n%s" % (v.windows(), v.stderr()))
        native = NativeWindow(d)
        try:
            native.command("fullscreen")
            self.assertTrue(wait_until(lambda: not v.shows(LINE), timeout=3), v.windows())
            native.command("normal")
            self.assertTrue(wait_until(lambda: v.shows(LINE), timeout=3), v.windows())
        finally:
            native.close()

    def test_a_scaled_output_where_x_clients_scale_themselves(self):
        # KWin counts 1920 x 1080 logical pixels there; X, and Vantor, twice as many.
        d, pointer, v = self.desktop_with_vantor(scale=2, x_scales=True)
        line, panel = (0, 0, 2 * WIDTH, 8), (8, 0, 2 * WIDTH - 16, 84)
        self.assertTrue(wait_until(lambda: v.shows(line), timeout=20), "%s\n%s" % (v.windows(), v.stderr()))
        pointer.glide_to(WIDTH / 2, 300, steps=3)
        pointer.glide_to(WIDTH / 2 + 20, 1, steps=8)
        self.assertTrue(wait_until(lambda: v.shows(panel), timeout=3), v.windows())
        # Still over the panel (y 60 of its 84), then below it (y 120).
        pointer.glide_to(WIDTH / 2 + 20, 30, steps=4)
        time.sleep(1)
        self.assertTrue(v.shows(panel), v.windows())
        pointer.glide_to(WIDTH / 2 + 20, 60, steps=4)
        self.assertTrue(wait_until(lambda: not v.shows(panel), timeout=3), v.windows())


def wakeups(pid):
    """How often the process's threads have gone to sleep and been woken so far."""
    total = 0
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(status) as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))
        except (OSError, StopIteration):
            pass  # a thread that ended meanwhile
    return total


class GnomeShellWithoutTheExtension(unittest.TestCase):
    """GNOME Shell where the extension is not installed (a new install runs before the next
    login) or turned off: the program runs on XWayland's means and says why, once."""

    def check(self, extension, why):
        why_missing = desktop.missing("gnome-shell")
        if why_missing:
            self.skipTest(why_missing)
        d = desktop.Desktop("gnome-shell", extension=extension)
        try:
            d.open_input()
            v = Vantor(d, capture_log=True)
            try:
                self.assertTrue(wait_until(lambda: v.shows(GnomeShellTests.line), timeout=20), v.stderr())
                self.assertTrue(wait_until(lambda: why in v.syslog(), timeout=10), v.syslog())
                time.sleep(1)
                self.assertEqual(v.syslog().count("GNOME Shell extension"), 1, v.syslog())
            finally:
                v.stop()
        finally:
            d.close()

    def test_not_installed(self):
        self.check(False, "Vantor's GNOME Shell extension is not installed; until then Vantor follows the pointer "
                          "through XWayland alone")

    def test_installed_but_turned_off(self):
        self.check("off", "Vantor's GNOME Shell extension is turned off in Extensions")

    def test_a_note_comes_and_goes_and_then_nothing_stirs(self):
        # The pointer rests over a native window all along; a guard shown and hidden, or a window
        # raised against the window manager's stacking, would go on after the note.
        why_missing = desktop.missing("gnome-shell")
        if why_missing:
            self.skipTest(why_missing)
        d = desktop.Desktop("gnome-shell", extension="off")
        try:
            d.open_input().glide_to(WIDTH / 2, 700)
            v = Vantor(d, before_start=lambda home: write_event(home, "Standup", int(time.time()) + 9))
            native = NativeWindow(d)
            try:
                self.assertTrue(wait_until(lambda: v.shows(GnomeShellTests.line), timeout=20), v.stderr())

                def note():
                    return [w for w in v.windows() if w[1] >= GnomeShellTests.line[1] and 24 < w[3] < 84 and w[2] < WIDTH]
                self.assertTrue(wait_until(note, timeout=30), "no note showed: %s" % v.windows())
                self.assertTrue(wait_until(lambda: not note(), timeout=15), "the note never closed")
                time.sleep(1)
                xev = subprocess.Popen(["xev", "-root", "-event", "substructure", "-event", "property"], env=d.env,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                before = wakeups(v.process.pid)
                time.sleep(3)
                woke = wakeups(v.process.pid) - before
                xev.terminate()
                events = [line for line in xev.communicate()[0].splitlines() if " event, serial " in line]
                # Mapped, moved, restacked windows and changed properties of the desktop's: at
                # most the now tag stepping on by a pixel.
                self.assertLessEqual(len(events), 2, events)
                # At rest the program's threads wake about 5 times a second; a repaint on every
                # frame would wake them 30 times or more.
                self.assertLess(woke, 3 * 12)
            finally:
                native.close()
                v.stop()
        finally:
            d.close()


class GnomeShellTwoMonitors(unittest.TestCase):
    """Two monitors side by side: the top bar is on the primary one, and the line under it."""

    def test_the_line_sits_under_the_top_bar_on_the_primary_monitor(self):
        why = desktop.missing("gnome-shell")
        if why:
            self.skipTest(why)
        d = desktop.Desktop("gnome-shell", monitors=2)
        try:
            v = Vantor(d)
            try:
                self.assertTrue(wait_until(lambda: v.shows(GnomeShellTests.line), timeout=20),
                                "%s\n%s" % (v.windows(), v.stderr()))
            finally:
                v.stop()
        finally:
            d.close()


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


GNOME_SHELL_CLASSES = (GnomeShellTests, GnomeShellWithoutTheExtension, GnomeShellTwoMonitors)
if os.environ.get(desktop.GNOME_NAMESPACE) != "1":
    # Run by `wayland_tests.py --gnome-shell` (OrvaneGnomeShellTests), in namespaces of their own.
    for _c in GNOME_SHELL_CLASSES:
        _c = unittest.skip("runs with --gnome-shell")(_c)

if __name__ == "__main__":
    if sys.argv[1:2] == ["--gnome-shell"]:
        only = sys.argv[2:]
        # GNOME Shell's tests, in namespaces of their own.
        why = desktop.missing("gnome-shell")
        if why:
            print("skipped: " + why)
            sys.exit(77)
        status = desktop.enter_gnome_shell_namespace([os.path.abspath(__file__)] + sys.argv[1:])
        if status is not None:
            sys.exit(status)
        suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in GNOME_SHELL_CLASSES)
        if only:
            suite = unittest.TestSuite(t for c in suite for t in c if any(o in t.id() for o in only))
        sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
    # KWin's classes, with and without the script, run as a test of their own beside the rest.
    KWIN_CLASSES = (KWinTests, KWinScriptTests, KWinOutputs)
    if sys.argv[1:2] == ["--kwin"]:
        if desktop.missing("kwin"):
            print("skipped: " + desktop.missing("kwin"))
            sys.exit(77)
        suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in KWIN_CLASSES)
        sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
    for _c in KWIN_CLASSES:
        unittest.skip("runs with --kwin")(_c)
    if desktop.missing("mutter") and desktop.missing("kwin"):
        print("skipped: %s; %s" % (desktop.missing("mutter"), desktop.missing("kwin")))
        sys.exit(77)
    for variable, what in ((VANTOR, "VANTOR_BINARY"), (NATIVE, "VANTOR_NATIVE_WINDOW"),
                           (TRAY_WATCHER, "VANTOR_TRAY_WATCHER")):
        if not variable:
            print(what + " is not set")
            sys.exit(2)
    unittest.main(verbosity=2)
