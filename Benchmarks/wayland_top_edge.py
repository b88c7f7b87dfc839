#!/usr/bin/python3
"""What a user meets at the top edge on a real Wayland compositor, counted over N runs each, with
a maximized native Wayland window under the line and the compositor's own virtual input:

  line+10 / line+20   touches the top edge, comes straight down and clicks 10 or 20 px under the
                      line, 0, 50 or 200 ms after leaving: clicks the native window got
  panel+16            leaves the open panel downwards and clicks 16 px under it, likewise
  jump                jumps in one step from the open panel onto the native window: closes
                      within 0.4 s; the slowest close
  jump from the line  rests briefly on the line and jumps onto the native window: the panel is
                      shut 1 s later
  full screen         the native window goes full screen: the line is gone and a click at y 3
                      reaches the native window; the line is back once full screen ends

On KWin, `--without-script` keeps the program's script out (another program holds the bus name
it calls), for the figures before the provider.

A benchmark, not a test: nothing here passes or fails. Run from the build tree's environment:

  VANTOR_BINARY=build/ci/Sources/Orvane/vantor \\
  VANTOR_NATIVE_WINDOW=build/ci/Tests/Wayland/WaylandNativeWindow \\
  VANTOR_TRAY_WATCHER=build/ci/Tests/Orvane/OrvaneTrayTests \\
  python3 Benchmarks/wayland_top_edge.py kwin [--runs 10] [--without-script]
"""
import argparse
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Tests", "Wayland"))
import wayland_tests as wt  # noqa: E402
from desktop import HEIGHT, WIDTH, wait_until  # noqa: E402


class Native(wt.NativeWindow):
    """The native window, its presses read as they come."""

    def __init__(self, d):
        super().__init__(d)
        self.got = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            words = line.split()
            if len(words) == 3 and words[0] == "press":
                self.got.append((int(words[1]), int(words[2])))

    def pressed_at(self, x, y):
        return bool(wait_until(lambda: (x, y) in self.got, timeout=1))


class Figures(wt.OnCompositor, unittest.TestCase):
    compositor = "kwin"
    without_script = False
    runs = 10

    @classmethod
    def prepare(cls):
        if cls.without_script:
            cls.desktop.hold_name("com.vantor.KWin")

    def leave_and_click(self, native, where, delay, x):
        """Leaves the line or the open panel downwards as a hand does, waits `delay` s and
        clicks; whether the native window below got the click."""
        if where == "panel":
            self.assertTrue(self.open_panel())
            self.input.glide_to(x, self.panel[1] + self.panel[3] - 20, steps=3)
            y = self.panel[1] + self.panel[3] + 16
        else:
            # Touches the top edge and comes straight down, before the panel could open.
            self.input.glide_to(x, 300, steps=3)
            self.input.glide_to(x, self.line[1] + 1, steps=4)
            y = self.line[1] + self.line[3] + (10 if where == "line+10" else 20)
        self.input.glide_to(x, y, steps=2)
        time.sleep(delay)
        self.input.click()
        got = native.pressed_at(x, y)
        self.input.glide_to(WIDTH / 2, HEIGHT * 3 / 4, steps=4)
        self.settled()
        return got

    def jump_off_the_panel(self):
        """Seconds from a one-step jump off the open panel onto the native window until the
        panel began to go; None when it stayed 3 s."""
        self.assertTrue(self.open_panel())
        self.input.move_to(WIDTH / 2, 600)
        start = time.monotonic()
        if not wait_until(lambda: not self.panel_shown(), timeout=3, step=0.01):
            return None
        return time.monotonic() - start

    def count(self, sample):
        """Runs `sample` `runs` times, each from a settled desktop; how many answered true."""
        got = 0
        for _ in range(self.runs):
            self.setUp()
            try:
                got += bool(sample())
            except AssertionError:
                pass  # the panel did not open: a miss
        return got

    def runTest(self):
        rows = []
        native = Native(self.desktop)
        try:
            for where in ("line+10", "line+20", "panel+16"):
                for i, delay in enumerate((0, 0.05, 0.2)):
                    n = self.count(lambda: self.leave_and_click(native, where.replace("+16", ""), delay,
                                                                300 + 400 * i))
                    rows.append(("%s, %d ms after leaving" % (where, delay * 1000), "%d/%d clicks arrive" % (n, self.runs)))
            times = []
            for _ in range(self.runs):
                self.setUp()
                try:
                    times.append(self.jump_off_the_panel())
                except AssertionError:
                    pass  # the panel did not open: no sample
            closed = [t for t in times if t is not None and t <= 0.4]
            stayed = len([t for t in times if t is None])
            rows.append(("jump from the open panel", "%d/%d close within 0.4 s, %d stay open > 3 s; times %s" % (
                len(closed), len(times), stayed, " ".join("-" if t is None else "%.2f" % t for t in times))))

            def line_jump():
                self.input.glide_to(WIDTH / 2, 2, steps=4)
                self.input.move_to(WIDTH / 2, 600)
                time.sleep(1)
                return not self.panel_shown()
            rows.append(("jump from the line", "%d/%d shut 1 s later" % (self.count(line_jump), self.runs)))

            def full_screen():
                native.command("fullscreen")
                gone = wait_until(lambda: not self.vantor.shows(self.line), timeout=3)
                self.input.glide_to(700, 3)
                self.input.click()
                through = native.pressed_at(700, 3)
                self.input.glide_to(WIDTH / 2, HEIGHT * 3 / 4)
                native.command("normal")
                back = wait_until(lambda: self.vantor.shows(self.line), timeout=3)
                return bool(gone and through and back)
            rows.append(("native window full screen", "%d/%d: line gone, click at y 3 arrives, line back" % (
                self.count(full_screen), self.runs)))
        finally:
            native.close()
        width = max(len(r[0]) for r in rows)
        label = "%s %s" % (self.compositor, "without the script" if self.without_script else "with its provider")
        print("\n" + label)
        for what, figure in rows:
            print("  %-*s  %s" % (width, what, figure))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("compositor", choices=["kwin", "mutter"])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--without-script", action="store_true")
    args = parser.parse_args()
    Figures.compositor = args.compositor
    Figures.runs = args.runs
    Figures.without_script = args.without_script
    result = unittest.TextTestRunner(verbosity=0).run(unittest.TestSuite([Figures()]))
    sys.exit(0 if result.wasSuccessful() else 1)
