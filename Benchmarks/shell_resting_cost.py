#!/usr/bin/python3
"""Resting cost on GNOME Shell, with Vantor's extension and without it.

For each case a headless GNOME Shell 43 (in namespaces of its own, as the Wayland tests run it)
shows Vantor with 15 events today and a plain Wayland window; the pointer rests in the middle of
the screen, away from the top. Over the same seconds the script prints Vantor's CPU share and
wakeups per second and GNOME Shell's CPU share, and the shell's CPU with the extension over its
CPU without.

  with-extension     the extension installed and on: the shell tells Vantor about the pointer
  without-extension  not installed: Vantor runs on XWayland's means

CPU and wakeups are measured as in resting_cost.py (schedstat over every thread; voluntary
context switches). A benchmark, not a test: nothing here passes or fails. Needs root (the
namespaces), gnome-shell, Xwayland and python3-gi.

  /usr/bin/python3 Benchmarks/shell_resting_cost.py --build build/ci [--seconds 120]
"""
import argparse
import datetime
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "Tests", "Wayland"))
import desktop  # noqa: E402
import resting_cost  # noqa: E402
import wayland_tests  # noqa: E402


def fifteen_events(home):
    """15 events today in a calendar folder of the program's home, one every hour from 08:00."""
    folder = os.path.join(home, "data", "vantor", "calendars", "work")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "displayname"), "w") as f:
        f.write("Work\n")
    today = datetime.datetime.combine(datetime.date.today(), datetime.time(8, 0))
    for i in range(15):
        resting_cost.write_event(folder, "today-%d" % i, today + datetime.timedelta(hours=i), 30, "Meeting %d" % i)


def run_case(extension, args):
    d = desktop.Desktop("gnome-shell", extension=extension)
    try:
        pointer = d.open_input()
        wayland_tests.VANTOR = args.vantor
        wayland_tests.NATIVE = args.native
        vantor = wayland_tests.Vantor(d, before_start=fifteen_events)
        native = wayland_tests.NativeWindow(d)
        try:
            if not desktop.wait_until(lambda: vantor.shows(wayland_tests.GnomeShellTests.line), timeout=20):
                sys.exit("the line never showed")
            pointer.glide_to(desktop.WIDTH / 2, desktop.HEIGHT / 2)
            time.sleep(args.settle)
            shell = d.compositor_process.pid
            got = resting_cost.measure([vantor.process.pid, shell], args.seconds)
            return got[vantor.process.pid][0], got[vantor.process.pid][1], got[shell][0]
        finally:
            native.close()
            vantor.stop()
    finally:
        d.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/ci")
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--settle", type=float, default=10)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    args.vantor = os.path.join(build, "Sources", "Orvane", "vantor")
    args.native = os.path.join(build, "Tests", "Wayland", "WaylandNativeWindow")
    why = desktop.missing("gnome-shell")
    if why:
        sys.exit(why)
    status = desktop.enter_gnome_shell_namespace([os.path.abspath(__file__)] + sys.argv[1:])
    if status is not None:
        sys.exit(status)
    results = {}
    for name, extension in (("with-extension", True), ("without-extension", False)):
        results[name] = run_case(extension, args)
        vcpu, vwake, scpu = results[name]
        print("%-18s vantor %.3f%% CPU, %.1f wakeups/s; gnome-shell %.3f%% CPU" % (name, vcpu, vwake, scpu),
              flush=True)
    print("gnome-shell CPU with the extension / without: %.3f" %
          (results["with-extension"][2] / max(results["without-extension"][2], 1e-9)))


if __name__ == "__main__":
    main()
