#!/usr/bin/env python3
"""Resting cost of Vantor beside a bare Qt reference, under one private Xvfb with openbox.

For each state, both programs run side by side for the same minutes and the script prints their
CPU share, wakeups per second and resident memory, and Vantor's figure over the reference's.

  pointer-far   15 events today, the pointer in the middle of the screen
  panel-open    15 events today, the pointer resting on the line, the panel open
  large-far     a calendar folder of 10,000 events, the pointer in the middle of the screen

CPU: the scheduler's time on a CPU of every thread alive at the end of the sample
(/proc/PID/task/*/schedstat, in nanoseconds) over the sample (a thread that ended meanwhile takes
its share with it); at rest both programs use a few milliseconds a second, below what the clock
ticks of /proc/PID/stat can tell apart.
Wakeups: voluntary context switches summed over every thread (/proc/PID/task/*/status), i.e.
the times a thread went to sleep and had to be woken, per second.
RSS: VmRSS at the end of the sample; PSS: Pss of /proc/PID/smaps_rollup (shared libraries counted
by their share); threads: the threads alive then.

A benchmark, not a test: nothing here passes or fails. Needs Xvfb, openbox and xdotool.

  python3 Benchmarks/resting_cost.py --build build/ci [--seconds 120] [--states pointer-far,...]
"""
import argparse
import datetime
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 1920, 1080


def free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    sys.exit("no free X display number")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def usage(pid):
    """Per thread: nanoseconds on a CPU and voluntary context switches so far."""
    out = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(task + "/schedstat") as f:
                cpu = int(f.read().split()[0])
            with open(task + "/status") as f:
                sw = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))
        except (FileNotFoundError, ProcessLookupError, StopIteration):
            continue  # a thread that ended meanwhile
        out[task] = (cpu, sw)
    return out


def pss_mb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def write_event(folder, uid, start, minutes, title):
    end = start + datetime.timedelta(minutes=minutes)
    fmt = "%Y%m%dT%H%M%S"
    with open(os.path.join(folder, f"{uid}.ics"), "w") as f:
        f.write(
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//resting-cost//EN\r\nBEGIN:VEVENT\r\n"
            f"UID:{uid}\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:{start.strftime(fmt)}\r\n"
            f"DTEND:{end.strftime(fmt)}\r\nSUMMARY:{title}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
        )


def make_home(root, total_events):
    """A home whose onboarding is done and whose calendar folder holds `total_events` events,
    15 of them today (local floating times, one every hour from 08:00). Notes are off: one
    falling in a sample (at a start, or 15 minutes before) slides and counts down for about ten
    seconds, which is no rest."""
    home = tempfile.mkdtemp(prefix="home-", dir=root)
    config = os.path.join(home, "config", "vantor")
    os.makedirs(config)
    with open(os.path.join(config, "com.vantor.json"), "w") as f:
        f.write('{"onboardingDone": true, "noteBefore": false, "noteAtStart": false}\n')
    folder = os.path.join(home, "data", "vantor", "calendars", "work")
    os.makedirs(folder)
    with open(os.path.join(folder, "displayname"), "w") as f:
        f.write("Work\n")
    today = datetime.datetime.combine(datetime.date.today(), datetime.time(8, 0))
    for i in range(15):
        write_event(folder, f"today-{i}", today + datetime.timedelta(hours=i), 30, f"Meeting {i}")
    # The rest spread over the year around today, a few a day.
    for i in range(total_events - 15):
        day = today + datetime.timedelta(days=(i % 365) - 182 or 200)
        write_event(folder, f"other-{i}", day + datetime.timedelta(minutes=(i // 365) * 37 % 600), 45, f"Event {i}")
    return home


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True)


def panel_shown(env, pid):
    """Whether one of Vantor's shown windows has the drop-down panel's height (84)."""
    found = xdotool(env, "search", "--onlyvisible", "--pid", str(pid), "")
    for window in found.stdout.split():
        geometry = xdotool(env, "getwindowgeometry", window).stdout
        if "x84" in geometry:
            return True
    return False


def bridge_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return bool(s.recv(1))
    except OSError:
        return False


def measure(pids, seconds):
    """A thread that ends during the sample takes its counts with it: each thread alive at the
    end counts from the start of the sample, or from its own start if it began later."""
    start = {p: usage(p) for p in pids}
    t0 = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - t0
    out = {}
    for p in pids:
        end = usage(p)
        cpu = sum(c - start[p].get(t, (0, 0))[0] for t, (c, _) in end.items()) / 1e9 / elapsed * 100
        wakeups = sum(w - start[p].get(t, (0, 0))[1] for t, (_, w) in end.items()) / elapsed
        out[p] = (cpu, wakeups, rss_mb(p), pss_mb(p), threads(p))
    return out


def run_state(name, args, display_env, root):
    events = 10000 if name == "large-far" else 15
    home = make_home(root, events)
    port = free_port()
    env = dict(display_env)
    env.update(
        HOME=home,
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_RUNTIME_DIR=home,
        VANTOR_BRIDGE_PORT=str(port),
        QT_QPA_PLATFORM="xcb",
        # No session bus: the folders alone, as on a desktop without the calendar service.
        DBUS_SESSION_BUS_ADDRESS="disabled:",
    )
    os.chmod(home, 0o700)
    far = (WIDTH // 2, HEIGHT * 2 // 3)
    xdotool(env, "mousemove", str(far[0]), str(far[1]))
    vantor = subprocess.Popen([args.vantor], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reference = subprocess.Popen([args.reference], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_until(lambda: bridge_answers(port), 30):
            print(f"{name}: Vantor did not start", file=sys.stderr)
            return None
        note = ""
        if name == "panel-open":
            # Onto the line at the top edge; the panel opens after the dwell.
            xdotool(env, "mousemove", str(WIDTH // 2), "2")
            opened = wait_until(lambda: panel_shown(env, vantor.pid), 5)
            note = "panel open" if opened else "panel NOT open"
        time.sleep(args.settle)
        figures = measure([vantor.pid, reference.pid], args.seconds)
        if name == "panel-open" and not panel_shown(env, vantor.pid):
            note += ", closed during the sample"
        return figures[vantor.pid], figures[reference.pid], note
    finally:
        for p in (vantor, reference):
            p.send_signal(signal.SIGTERM)
        for p in (vantor, reference):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/ci", help="the build folder holding both programs")
    parser.add_argument("--vantor", help="the Vantor program (default: BUILD/Sources/Orvane/vantor)")
    parser.add_argument("--reference", help="the reference (default: BUILD/Benchmarks/TopLineReference)")
    parser.add_argument("--seconds", type=float, default=120, help="length of each sample (default 120)")
    parser.add_argument("--settle", type=float, default=5, help="wait before each sample (default 5)")
    parser.add_argument("--states", default="pointer-far,panel-open,large-far")
    args = parser.parse_args()
    args.vantor = args.vantor or os.path.join(args.build, "Sources", "Orvane", "vantor")
    args.reference = args.reference or os.path.join(args.build, "Benchmarks", "TopLineReference")
    for program in (args.vantor, args.reference):
        if not os.access(program, os.X_OK):
            sys.exit(f"not built: {program}")
    for tool in ("Xvfb", "openbox", "xdotool"):
        if not shutil.which(tool):
            sys.exit(f"missing: {tool}")

    root = tempfile.mkdtemp(prefix="resting-cost-")
    display = free_display()
    env = dict(os.environ, DISPLAY=f":{display}")
    env.pop("WAYLAND_DISPLAY", None)
    xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wm = None
    try:
        if not wait_until(lambda: xdotool(env, "getmouselocation").returncode == 0, 10):
            sys.exit("Xvfb did not start")
        wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        print(f"{args.seconds:g} s per sample, Xvfb {WIDTH}x{HEIGHT} + openbox, wakeups = voluntary context switches")
        print("load average " + open("/proc/loadavg").read().strip())
        print(f"{'state':<12} {'program':<10} {'CPU %':>7} {'wakeups/s':>10} {'RSS MB':>8} {'PSS MB':>8} {'threads':>8}")
        for name in args.states.split(","):
            result = run_state(name, args, env, root)
            if not result:
                continue
            (vc, vw, vr, vp, vt), (rc, rw, rr, rp, rt), note = result
            print(f"{name:<12} {'vantor':<10} {vc:7.2f} {vw:10.1f} {vr:8.1f} {vp:8.1f} {vt:8d}  {note}")
            print(f"{'':<12} {'reference':<10} {rc:7.2f} {rw:10.1f} {rr:8.1f} {rp:8.1f} {rt:8d}")
            ratio = lambda a, b: f"{a / b:.2f}" if b > 0 else "-"
            print(f"{'':<12} {'ratio':<10} {ratio(vc, rc):>7} {ratio(vw, rw):>10} {ratio(vr, rr):>8} {ratio(vp, rp):>8}",
                  flush=True)
        print("load average " + open("/proc/loadavg").read().strip())
    finally:
        for p in (wm, xvfb):
            if p:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
