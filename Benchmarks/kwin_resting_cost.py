#!/usr/bin/python3
"""What Vantor's KWin script costs: Vantor's and KWin's CPU and wakeups on kwin_wayland --virtual
with a maximized native window, Vantor with its script and without it (another program then holds
the bus name the script calls, and Vantor follows the pointer through XWayland), in two states:

  rest     the pointer rests in the middle of the screen
  moving   the pointer circles in the middle of the screen, 60 moves a second (the script's
           handler runs on each; away from Vantor's areas it sends nothing)

With --orphan it measures instead what a script left behind by a killed Vantor (kill -9) does
afterwards: the calls KWin sends for it on the session bus (to Vantor's name, and the bus's
NameHasOwner) and KWin's CPU, in 5-s steps, with the pointer sweeping up and down across the
line's band 60 moves a second, then at rest; and again at rest first, then sweeping.

CPU: the scheduler's time on a CPU of every thread alive through the sample
(/proc/PID/task/*/schedstat), as a share of one CPU. Wakeups: those threads' voluntary context
switches per second.

A benchmark, not a test: nothing here passes or fails.

  VANTOR_BINARY=build/ci/Sources/Orvane/vantor \\
  VANTOR_NATIVE_WINDOW=build/ci/Tests/Wayland/WaylandNativeWindow \\
  python3 Benchmarks/kwin_resting_cost.py [--seconds 60] [--orphan]
"""
import argparse
import glob
import math
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Tests", "Wayland"))
import desktop  # noqa: E402
import wayland_tests as wt  # noqa: E402
from desktop import HEIGHT, WIDTH, wait_until  # noqa: E402


def usage(pid):
    """Per thread: seconds on a CPU and voluntary context switches so far."""
    out = {}
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(task + "/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
            with open(task + "/status") as f:
                switches = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
        out[task] = (cpu, switches)
    return out


def sample(pids, seconds):
    """CPU share (%) and wakeups per second of each process over `seconds`, from the threads
    alive at both ends (a thread that ends takes its counts with it)."""
    before = {p: usage(p) for p in pids}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    out = {}
    for p in pids:
        after = usage(p)
        both = [t for t in after if t in before[p]]
        cpu = sum(after[t][0] - before[p][t][0] for t in both)
        switches = sum(after[t][1] - before[p][t][1] for t in both)
        out[p] = (cpu / elapsed * 100, switches / elapsed)
    return out


def settled(d):
    """The virtual pointer, a maximized native window and Vantor on `d`, the line shown and the
    pointer resting in the middle for 5 s."""
    pointer = d.open_input()
    native = wt.NativeWindow(d)
    v = wt.Vantor(d)
    if not wait_until(lambda: v.shows(wt.OnCompositor.line), timeout=20):
        sys.exit("the line never showed")
    pointer.move_to(WIDTH / 2, HEIGHT / 2)
    time.sleep(5)
    return pointer, native, v


def run(with_script, seconds):
    d = desktop.Desktop("kwin")
    try:
        if not with_script:
            d.hold_name("com.vantor.KWin")
        pointer, native, v = settled(d)
        kwin = d.compositor_process.pid
        rows = {}
        rows["rest"] = sample([v.process.pid, kwin], seconds)
        stop = threading.Event()

        def circle():
            t = 0
            while not stop.is_set():
                pointer.move_to(WIDTH / 2 + 200 * math.cos(t), HEIGHT / 2 + 200 * math.sin(t))
                t += 0.05
                time.sleep(1 / 60)
        mover = threading.Thread(target=circle)
        mover.start()
        time.sleep(1)
        rows["moving"] = sample([v.process.pid, kwin], seconds)
        stop.set()
        mover.join()
        v.stop()
        native.close()
        return {state: (r[v.process.pid], r[kwin]) for state, r in rows.items()}
    finally:
        d.close()


def orphan(seconds, phases, step=5):
    """Rows (phase, seconds since the kill, calls to Vantor's name, NameHasOwner calls, KWin CPU %)
    for a script left behind by a killed Vantor."""
    d = desktop.Desktop("kwin")
    try:
        pointer, native, v = settled(d)
        calls = os.path.join(d.dir, "calls.txt")
        monitor = subprocess.Popen(["dbus-monitor", "--session", "type='method_call',interface='com.vantor.KWin'",
                                    "type='method_call',member='NameHasOwner'"], env=d.env,
                                   stdout=open(calls, "w"), stderr=subprocess.DEVNULL)
        time.sleep(1)
        kwin = d.compositor_process.pid
        stop = threading.Event()

        def sweep():
            # Up to the top edge and down again once a second, across the line's band.
            t = 0
            while not stop.is_set():
                pointer.move_to(WIDTH / 2, 2 + 300 * abs(math.sin(math.pi * t)))
                t += 1 / 60
                time.sleep(1 / 60)
        killed = time.monotonic()
        v.process.kill()
        v.process.wait()
        rows = []
        mover = threading.Thread(target=sweep)
        for phase in phases:
            if phase == "sweeping":
                mover.start()
            elif mover.is_alive():
                stop.set()
                mover.join()
                pointer.move_to(WIDTH / 2, HEIGHT / 2)
            for _ in range(int(seconds // step)):
                start = time.monotonic() - killed
                cpu = sample([kwin], step)[kwin][0]
                rows.append([phase, start, cpu])
        stop.set()
        if mover.is_alive():
            mover.join()
        native.close()
        time.sleep(1)
        monitor.terminate()
        monitor.wait()
        owner = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
                                "--method", "org.freedesktop.DBus.GetNameOwner", "org.kde.KWin"], env=d.env,
                               capture_output=True, text=True).stdout.split("'")[1]
        stamps = []
        with open(calls) as f:
            for line in f:
                m = re.match(r"method call time=([0-9.]+) sender=(\S+) .*member=(\w+)", line)
                if m and m.group(2) == owner:
                    stamps.append((float(m.group(1)), m.group(3)))
        return rows, stamps, killed
    finally:
        d.close()


def print_orphan(seconds, phases):
    wall_at_kill = time.time() - time.monotonic()
    rows, stamps, killed = orphan(seconds, phases)
    killed_wall = wall_at_kill + killed
    print("%-9s %8s %14s %13s %10s" % ("pointer", "after s", "calls to name", "NameHasOwner", "KWin CPU %"))
    for i, (phase, start, cpu) in enumerate(rows):
        end = rows[i + 1][1] if i + 1 < len(rows) else float("inf")
        inside = [m for t, m in stamps if start <= t - killed_wall < end]
        print("%-9s %8.0f %14d %13d %10.3f" % (phase, start, sum(m != "NameHasOwner" for m in inside),
                                                inside.count("NameHasOwner"), cpu))


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--orphan", action="store_true")
    args = parser.parse_args()
    if args.orphan:
        for phases in (("sweeping", "rest"), ("rest", "sweeping")):
            print_orphan(args.seconds, phases)
        sys.exit(0)
    results = {"with the script": run(True, args.seconds), "without": run(False, args.seconds)}
    print("%-16s %-7s %12s %14s %12s %14s" % ("Vantor", "state", "Vantor CPU %", "Vantor wake/s", "KWin CPU %",
                                                "KWin wake/s"))
    for label, rows in results.items():
        for state, ((vc, vw), (kc, kw)) in rows.items():
            print("%-16s %-7s %12.3f %14.1f %12.3f %14.1f" % (label, state, vc, vw, kc, kw))
