#!/usr/bin/python3
"""What a user meets at the top edge on real Wayland compositors, counted over N runs each, with
a maximized native Wayland window under the line and the compositor's own virtual input, on each
desktop with its provider and without it:

  mutter                mutter alone: XWayland's means
  gnome-shell           GNOME Shell 43 with Vantor's extension
  gnome-shell-disabled  GNOME Shell with the extension installed and turned off: XWayland's means
  kwin                  KWin 5.27 with Vantor's script
  kwin-refused          KWin where another program holds the bus name the script calls

Rows:

  line+10 / line+20   touches the top edge, comes straight down and clicks 10 or 20 px under the
                      line, 0, 50 or 200 ms after leaving: clicks the native window got
  panel+16            leaves the open panel downwards and clicks 16 px under it, likewise
  note                rests on a start note reached about 7 s into its 8-s life (its countdown
                      stands still under the pointer), leaves it: the note is gone within 1 s;
                      the slowest
  jump                jumps in one step from the open panel onto the native window: closes
                      within 0.4 s; the slowest close
  jump from the line  rests briefly on the line and jumps onto the native window: the panel is
                      shut 1 s later
  full screen         the native window goes full screen: the line is gone and a click at y 3
                      reaches the native window; the line is back once full screen ends
  named by typing     a block dragged on the timeline is named by typing and stored, with no
                      1-px helper window and no window of Vantor's on a taskbar
  two monitors        (GNOME Shell) two monitors side by side: the line under the top bar on the
                      primary one

A benchmark, not a test: nothing here passes or fails. Each desktop runs in a process of its own
(GNOME Shell's in namespaces of its own, which need root); the table comes out at the end.

  /usr/bin/python3 Benchmarks/wayland_top_edge.py --build build/ci [--runs 10] [--jobs N] [DESKTOP ...]
"""
import argparse
import concurrent.futures
import glob
import json
import os
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "Tests", "Wayland"))
import desktop  # noqa: E402
import wayland_tests as wt  # noqa: E402
from desktop import HEIGHT, WIDTH, wait_until  # noqa: E402

GNOME_LINE, GNOME_PANEL = wt.GnomeShellTests.line, wt.GnomeShellTests.panel
DESKTOPS = {
    "mutter": dict(compositor="mutter"),
    "gnome-shell": dict(compositor="gnome-shell", line=GNOME_LINE, panel=GNOME_PANEL),
    "gnome-shell-disabled": dict(compositor="gnome-shell", extension="off", line=GNOME_LINE, panel=GNOME_PANEL),
    "kwin": dict(compositor="kwin"),
    "kwin-refused": dict(compositor="kwin", refused=True),
}
ROWS_MARK = "ROWS "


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

    def click_arrives(self, pointer, x):
        """Clicks where the pointer is; whether the window got it (its coordinates are its own,
        under a top bar too: matched by the column and by being new)."""
        before = len(self.got)
        pointer.click()
        return bool(wait_until(lambda: any(p[0] == x for p in self.got[before:]), timeout=1))


def with_events(starts, note_before=False):
    """A `before_start` for wt.Vantor: one event at each Unix time in `starts`; only the note at
    an event's start."""
    def prepare(home):
        with open(os.path.join(home, "config", "vantor", "com.vantor.json"), "w") as f:
            json.dump({"onboardingDone": True, "noteBefore": note_before}, f)
        for i, start in enumerate(starts):
            wt.write_event(home, "Event%02d" % i, start)
    return prepare


class NoteWatch:
    """The start note of a running program: the window that appears under the line, taller than
    the now tag, and is none of the windows shown before."""

    def __init__(self, case):
        self.case = case
        self.before = set(case.vantor.windows())

    def note(self):
        shown = [w for w in self.case.vantor.windows() if w not in self.before and w[1] >= self.case.line[1]
                 and 24 < w[3] < 84 and w[2] < WIDTH]
        return shown[0] if shown else None


class Figures(wt.OnCompositor, unittest.TestCase):
    compositor = "kwin"
    refused = False
    runs = 10
    name = ""
    rows = []

    @classmethod
    def prepare(cls):
        if cls.refused:
            cls.desktop.hold_name("com.vantor.KWin")

    def start_vantor(self, **kw):
        self.vantor.stop()
        type(self).vantor = wt.Vantor(self.desktop, capture_log=True, **kw)
        self.assertTrue(wait_until(lambda: self.vantor.shows(self.line), timeout=20), self.vantor.stderr())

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
        got = native.click_arrives(self.input, x)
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

    def fresh(self):
        """A settled desktop, as each test starts from; a program that will not settle (a panel
        left open) is started afresh once more."""
        try:
            self.setUp()
        except AssertionError:
            self.restart()

    def count(self, sample):
        """Runs `sample` `runs` times, each from a settled desktop; how many answered true."""
        got = 0
        for _ in range(self.runs):
            self.fresh()
            try:
                got += bool(sample())
            except AssertionError:
                pass  # the panel did not open: a miss
        return got

    def row(self, what, figure):
        self.rows.append((what, figure))
        print("  %-28s %s" % (what, figure), file=sys.stderr, flush=True)

    def note_closes(self):
        """Seconds from leaving a note, entered with under a second of its life left, until it
        is gone, for each run; None for a note that stayed 5 s, "-" for one that never showed
        or closed under the pointer. A note that stays starts the program afresh."""
        times = []
        spacing = 16
        glide = 0.3
        while len(times) < self.runs:
            left = self.runs - len(times)
            begin = time.time() + 8
            self.start_vantor(before_start=with_events([begin + spacing * i for i in range(left)]))
            watch = NoteWatch(self)
            for _ in range(left):
                self.input.glide_to(WIDTH / 2, HEIGHT * 3 / 4, steps=4)
                frame = wait_until(watch.note, timeout=spacing + 6)
                if not frame:
                    times.append("-")
                    break
                shown = time.monotonic()
                x, y, w, h = frame
                # About 7 of its 8 s away from it (it is seen some tenths after it showed), then
                # onto it, reached as the glide before took, and a rest well past its life.
                time.sleep(max(0, shown + 7.0 - glide - time.monotonic()))
                start = time.monotonic()
                self.input.glide_to(x + w / 2, y + h / 2, steps=3)
                glide = time.monotonic() - start
                time.sleep(2)
                if not watch.note():
                    times.append("-")
                    continue
                self.input.glide_to(x + w / 2, HEIGHT * 3 / 4, steps=3)
                left_at = time.monotonic()
                if not wait_until(lambda: not watch.note(), timeout=5, step=0.01):
                    times.append(None)
                    break
                times.append(time.monotonic() - left_at)
        return times

    def taskbar_tasks(self):
        """Windows of the program's that a taskbar would list: managed, without skip-taskbar."""
        listed = self.desktop.x_run(["xprop", "-root", "_NET_CLIENT_LIST"]).stdout
        tasks = 0
        for window in [w for w in listed.replace(",", " ").split() if w.startswith("0x")]:
            if self.desktop.x_run(["xdotool", "getwindowpid", window]).stdout.strip() != str(self.vantor.process.pid):
                continue
            state = self.desktop.x_run(["xprop", "-id", window, "_NET_WM_STATE"]).stdout
            tasks += "_NET_WM_STATE_SKIP_TASKBAR" not in state
        return tasks

    def named_by_typing(self):
        """A block named by typing is stored; whether a 1-px helper window showed or a window of
        the program's was listed for a taskbar meanwhile."""
        self.start_vantor()
        seen = {"helper": False, "task": False}
        done = threading.Event()

        def look():
            while not done.is_set():
                seen["helper"] |= any(w[2:] == (1, 1) for w in self.vantor.windows())
                seen["task"] |= self.taskbar_tasks() > 0
                time.sleep(0.05)
        looker = threading.Thread(target=look)
        looker.start()
        try:
            self.check_block_named_by_typing()
            stored = True
        except AssertionError:
            stored = False
        finally:
            done.set()
            looker.join()
        self.input.tap("Escape")
        return stored, seen["helper"], seen["task"]

    def runTest(self):
        native = Native(self.desktop)
        try:
            for where in ("line+10", "line+20", "panel+16"):
                for i, delay in enumerate((0, 0.05, 0.2)):
                    n = self.count(lambda: self.leave_and_click(native, where.replace("+16", ""), delay,
                                                                300 + 400 * i))
                    self.row("%s, %d ms" % (where, delay * 1000), "%d/%d" % (n, self.runs))
            times = []
            for _ in range(self.runs):
                self.fresh()
                try:
                    times.append(self.jump_off_the_panel())
                except AssertionError:
                    pass  # the panel did not open: no sample
            closed = [t for t in times if t is not None and t <= 0.4]
            slowest = max([t for t in times if t is not None], default=None)
            self.row("jump off the panel <= 0.4 s", "%d/%d%s%s" % (
                len(closed), self.runs, ", slowest %.2f s" % slowest if slowest is not None else "",
                ", %d stay open" % times.count(None) if None in times else ""))

            def line_jump():
                self.input.glide_to(WIDTH / 2, self.line[1] + 2, steps=4)
                self.input.move_to(WIDTH / 2, 600)
                time.sleep(1)
                return not self.panel_shown()
            self.row("jump from the line: shut", "%d/%d" % (self.count(line_jump), self.runs))

            def full_screen():
                native.command("fullscreen")
                gone = wait_until(lambda: not self.vantor.shows(self.line), timeout=3)
                self.input.glide_to(700, 3)
                through = native.click_arrives(self.input, 700)
                self.input.glide_to(WIDTH / 2, HEIGHT * 3 / 4)
                native.command("normal")
                back = wait_until(lambda: self.vantor.shows(self.line), timeout=3)
                return bool(gone and through and back)
            self.row("full screen hides the line", "%d/%d" % (self.count(full_screen), self.runs))

            times = self.note_closes()
            done = [t for t in times if isinstance(t, float)]
            self.row("note gone <= 1 s after leaving", "%d/%d%s%s%s" % (
                len([t for t in done if t <= 1]), self.runs,
                ", slowest %.2f s" % max(done) if done else "",
                ", %d stay" % times.count(None) if None in times else "",
                ", %d not seen" % times.count("-") if "-" in times else ""))
        finally:
            native.close()
        named = [self.named_by_typing() for _ in range(self.runs)]
        self.row("named by typing", "%d/%d, helper window %d, taskbar task %d" % (
            sum(s for s, _, _ in named), self.runs, sum(h for _, h, _ in named), sum(t for _, _, t in named)))


def two_monitors(extension, runs):
    """GNOME Shell on two monitors side by side, started afresh each run: how often the line
    sat under the top bar on the primary monitor."""
    got = 0
    for _ in range(runs):
        d = desktop.Desktop("gnome-shell", extension=extension, monitors=2)
        try:
            d.open_input()
            v = wt.Vantor(d)
            try:
                got += bool(wait_until(lambda: v.shows(GNOME_LINE), timeout=20))
            finally:
                v.stop()
        finally:
            d.close()
    return "%d/%d" % (got, runs)


def run_one(name, args):
    """Measures one desktop in this process; prints its rows as one JSON line."""
    options = DESKTOPS[name]
    if options["compositor"] == "gnome-shell":
        status = desktop.enter_gnome_shell_namespace([os.path.abspath(__file__)] + sys.argv[1:])
        if status is not None:
            sys.exit(status)
    why = desktop.missing(options["compositor"])
    if why:
        print(ROWS_MARK + json.dumps([["skipped", why]]), flush=True)
        return
    wt.VANTOR, wt.NATIVE, wt.TRAY_WATCHER, wt.CAPTURE = args.vantor, args.native, "", args.capture

    class One(Figures):
        pass
    One.compositor = options["compositor"]
    One.refused = options.get("refused", False)
    One.line = options.get("line", wt.LINE)
    One.panel = options.get("panel", wt.PANEL)
    One.desktop_options = {"extension": options["extension"]} if "extension" in options else {}
    One.runs = args.runs
    One.rows = []
    unittest.TextTestRunner(verbosity=0, stream=sys.stderr).run(unittest.TestSuite([One()]))
    rows = One.rows
    if options["compositor"] == "gnome-shell":
        rows.append(("two monitors: line on primary", two_monitors(options.get("extension", True), args.runs)))
    print(ROWS_MARK + json.dumps(rows), flush=True)


def programs(args):
    """The build tree's folder; sets args.vantor and args.native from args.build."""
    build = os.path.abspath(args.build)
    args.vantor = os.path.join(build, "Sources", "Orvane", "vantor")
    args.native = os.path.join(build, "Tests", "Wayland", "WaylandNativeWindow")
    return build


def chosen(parser, names, known):
    """The desktops named on the command line, all of `known` when none is."""
    for name in names:
        if name not in known:
            parser.error("no desktop " + name)
    return names or list(known)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("desktops", nargs="*", help="of " + ", ".join(DESKTOPS) + "; all when none is named")
    parser.add_argument("--build", default="build/ci")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--jobs", type=int, default=1, help="desktops measured at once")
    parser.add_argument("--one", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = programs(args)
    capture = glob.glob(os.path.join(build, "**", "libSyslogCapture*.so"), recursive=True)
    args.capture = capture[0] if capture else ""
    if args.one:
        run_one(args.one, args)
        return
    names = chosen(parser, args.desktops, DESKTOPS)
    columns = {}

    def measure(name):
        print("%s ..." % name, file=sys.stderr, flush=True)
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--build", build, "--runs", str(args.runs),
                              "--one", name], stdout=subprocess.PIPE, text=True).stdout
        lines = [line for line in out.splitlines() if line.startswith(ROWS_MARK)]
        columns[name] = dict(json.loads(lines[-1][len(ROWS_MARK):])) if lines else {"failed": "no figures"}
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        list(pool.map(measure, names))
    rows = []
    for column in columns.values():
        rows += [r for r in column if r not in rows]
    print("| | %s |" % " | ".join(names))
    print("|---|" + "---|" * len(names))
    for r in rows:
        print("| %s | %s |" % (r, " | ".join(columns[n].get(r, "") for n in names)))


if __name__ == "__main__":
    main()
