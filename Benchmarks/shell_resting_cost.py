#!/usr/bin/python3
"""Resting cost on GNOME Shell, with Vantor's extension and without it.

Each round runs two headless GNOME Shell 43 desktops side by side (in namespaces of their own, as
the Wayland tests run them), one with the extension installed and on, one without it (Vantor then
runs on XWayland's means). Each shows Vantor with 15 events today and a plain Wayland window; the
pointer rests in the middle of the screen, away from the top. Over the same seconds the script
counts Vantor's CPU share and wakeups per second and GNOME Shell's CPU share on both desktops, so
the machine's load weighs on both alike. Rounds start the two desktops in turn in either order.
At the end: the median of each figure, and the shell's CPU with the extension over its CPU
without: the median of each round's own ratio, every round's, and the ratio of the medians.

At rest the shell's work comes in bursts of a few tens of milliseconds: a frame for each of
Vantor's line repaints (one every 15 s, at its clock tick) and its own clock each minute; for
about half a minute after it starts it is busier still. Samples a whole number of minutes long
after a long settle hold the same bursts in both cases; many rounds tell a difference of a few
per cent from the spread of each burst's cost.

Vantor's notes are turned off: a note falling in a sample (at an event's start, or 15 minutes
before it) slides and counts down for about ten seconds, which is no rest, and a sample hit by one
shows several times the resting cost.

CPU and wakeups are measured as in resting_cost.py (schedstat over every thread; voluntary
context switches). A benchmark, not a test: nothing here passes or fails. Needs root (the
namespaces), gnome-shell, Xwayland and python3-gi.

  /usr/bin/python3 Benchmarks/shell_resting_cost.py --build build/ci [--rounds 8] [--seconds 120]
"""
import argparse
import datetime
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "Tests", "Wayland"))
import desktop  # noqa: E402
import resting_cost  # noqa: E402
import wayland_tests  # noqa: E402

CASES = ("with-extension", "without-extension")


def quiet_day(home):
    """15 events today in a calendar folder of the program's home, one every hour from 08:00,
    and no notes."""
    folder = os.path.join(home, "data", "vantor", "calendars", "work")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "displayname"), "w") as f:
        f.write("Work\n")
    today = datetime.datetime.combine(datetime.date.today(), datetime.time(8, 0))
    for i in range(15):
        resting_cost.write_event(folder, "today-%d" % i, today + datetime.timedelta(hours=i), 30, "Meeting %d" % i)
    settings = os.path.join(home, "config", "vantor", "com.vantor.json")
    with open(settings) as f:
        values = json.load(f)
    values.update(noteBefore=False, noteAtStart=False)
    with open(settings, "w") as f:
        json.dump(values, f)


class Case:
    """One desktop with Vantor and a native window, the pointer resting over the window."""

    def __init__(self, extension):
        self.desktop = desktop.Desktop("gnome-shell", extension=extension)
        self.vantor = self.native = None
        try:
            pointer = self.desktop.open_input()
            self.vantor = wayland_tests.Vantor(self.desktop, before_start=quiet_day)
            self.native = wayland_tests.NativeWindow(self.desktop)
            if not desktop.wait_until(lambda: self.vantor.shows(wayland_tests.GnomeShellTests.line), timeout=20):
                raise RuntimeError("the line never showed:\n" + self.vantor.stderr())
            pointer.glide_to(desktop.WIDTH / 2, desktop.HEIGHT / 2)
        except Exception:
            self.close()
            raise

    def pids(self):
        return self.vantor.process.pid, self.desktop.compositor_process.pid

    def close(self):
        if self.native:
            self.native.close()
        if self.vantor:
            self.vantor.stop()
        self.desktop.close()


def run_round(order, args):
    """Both cases side by side over the same seconds: {case: (vantor CPU %, wakeups/s, shell CPU %)}."""
    cases = {}
    try:
        for name in order:
            cases[name] = Case(name == "with-extension")
        time.sleep(args.settle)
        got = resting_cost.measure([pid for c in cases.values() for pid in c.pids()], args.seconds)
        out = {}
        for name, case in cases.items():
            vantor, shell = case.pids()
            out[name] = (got[vantor][0], got[vantor][1], got[shell][0])
        return out
    finally:
        for case in cases.values():
            case.close()


def load():
    return "load %.1f" % os.getloadavg()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/ci")
    parser.add_argument("--rounds", type=int, default=8)
    # Whole minutes: the same number of the shell's clock ticks and of Vantor's in every sample.
    parser.add_argument("--seconds", type=float, default=120)
    # The shell's start-up work goes on for about half a minute.
    parser.add_argument("--settle", type=float, default=45)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    wayland_tests.VANTOR = os.path.join(build, "Sources", "Orvane", "vantor")
    wayland_tests.NATIVE = os.path.join(build, "Tests", "Wayland", "WaylandNativeWindow")
    why = desktop.missing("gnome-shell")
    if why:
        sys.exit(why)
    status = desktop.enter_gnome_shell_namespace([os.path.abspath(__file__)] + sys.argv[1:])
    if status is not None:
        sys.exit(status)
    rounds = []
    for i in range(args.rounds):
        order = CASES if i % 2 == 0 else CASES[::-1]
        print("round %d (%s)" % (i + 1, load()), flush=True)
        got = run_round(order, args)
        rounds.append(got)
        for name in CASES:
            vcpu, vwake, scpu = got[name]
            print("  %-18s vantor %.3f%% CPU, %.1f wakeups/s; gnome-shell %.3f%% CPU" % (name, vcpu, vwake, scpu),
                  flush=True)
    print("medians over %d rounds of %.0f s (%s):" % (len(rounds), args.seconds, load()))
    medians = {}
    for name in CASES:
        medians[name] = [statistics.median(r[name][k] for r in rounds) for k in range(3)]
        print("  %-18s vantor %.3f%% CPU, %.1f wakeups/s; gnome-shell %.3f%% CPU" % ((name,) + tuple(medians[name])))
    # Each round's own ratio compares two desktops over the same seconds, which the machine's
    # load weighs on alike: their median is the figure.
    ratios = sorted(r["with-extension"][2] / max(r["without-extension"][2], 1e-9) for r in rounds)
    print("gnome-shell CPU with the extension / without: %.3f (median of the rounds' ratios; %s), "
          "%.3f (ratio of the medians)" % (
              statistics.median(ratios), ", ".join("%.3f" % r for r in ratios),
              medians["with-extension"][2] / max(medians["without-extension"][2], 1e-9)))


if __name__ == "__main__":
    main()
