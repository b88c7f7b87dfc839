#!/usr/bin/env python3
"""Starts the real program against a private Evolution Data Server holding one large calendar and
measures, from outside, how long the program's main thread leaves a request waiting.

A client sends a malformed request every 10 ms (answered at once, never held for the calendar),
so each reply's delay is the event loop's stall at that moment; a second client asks for today
until the desktop's events are in the answer. Printed: seconds to that first complete answer,
and the longest stall and the stalls over 50 ms during the whole run. One event in twenty is a
series; `--dense` adds an invitation repeating every second since 1970. `--weekly-until` makes
every event instead a weekly series in Europe/Berlin that ends on a date (UNTIL, half of them as
a date, half in UTC) with an occurrence today: the first complete answer then holds them all.

    Benchmarks/eds_stalls.py build/ci/Sources/Orvane/vantor [--events 50000] [--dense]
                             [--weekly-until] [--seconds 30]

A benchmark, not a test: nothing here is timed in CI. Needs dbus-daemon and EDS installed.
"""
import argparse
import datetime
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def stamp(t):
    return t.strftime("%Y%m%dT%H%M%SZ")


RULES = ["FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=MONTHLY;BYDAY=3FR", "FREQ=DAILY;COUNT=400"]


def calendar_text(events, dense, today):
    out = ["BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n"]
    for i in range(events):
        start = today + datetime.timedelta(days=(i % 100) - 50, minutes=(i * 7) % (24 * 60))
        end = start + datetime.timedelta(minutes=30)
        if i == 0:
            start, end = today + datetime.timedelta(hours=12), today + datetime.timedelta(hours=13)
        rule = f"RRULE:{RULES[i % len(RULES)]}\r\n" if i % 20 == 19 else ""
        out.append(
            f"BEGIN:VEVENT\r\nUID:bench-{i}@bench.example\r\nDTSTAMP:20240101T000000Z\r\n"
            f"DTSTART:{stamp(start)}\r\nDTEND:{stamp(end)}\r\nSUMMARY:Desktop {i}\r\n{rule}"
            "DESCRIPTION:Agenda and notes\\, with a longer line.\r\nEND:VEVENT\r\n")
    if dense:
        out.append("BEGIN:VEVENT\r\nUID:dense@bench.example\r\nDTSTAMP:20240101T000000Z\r\n"
                   "DTSTART:19700101T000000Z\r\nDTEND:19700101T000001Z\r\nRRULE:FREQ=SECONDLY\r\n"
                   "SUMMARY:Every second\r\nEND:VEVENT\r\n")
    out.append("END:VCALENDAR\r\n")
    return "".join(out)


def weekly_until_text(events, today):
    """Weekly series begun up to a year ago, each with an occurrence today, ending on a date."""
    day = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"][today.weekday()]
    until = today + datetime.timedelta(days=180)
    out = ["BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n"]
    for i in range(events):
        start = today - datetime.timedelta(weeks=i % 52) + datetime.timedelta(hours=8, minutes=(i * 7) % 600)
        end_on = until.strftime("%Y%m%d") if i % 2 else stamp(until)
        out.append(
            f"BEGIN:VEVENT\r\nUID:bench-{i}@bench.example\r\nDTSTAMP:20240101T000000Z\r\n"
            f"DTSTART;TZID=Europe/Berlin:{start.strftime('%Y%m%dT%H%M%S')}\r\nDURATION:PT30M\r\n"
            f"RRULE:FREQ=WEEKLY;BYDAY={day},SA;UNTIL={end_on}\r\nSUMMARY:Desktop {i}\r\nEND:VEVENT\r\n")
    out.append("END:VCALENDAR\r\n")
    return "".join(out)


def ask(port, raw, timeout=60):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return time.monotonic() - started, data


def bus_clients(address):
    def call(*args):
        return subprocess.run(["dbus-send", f"--bus={address}", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", *args], capture_output=True, text=True).stdout
    pids = set()
    for name in call("org.freedesktop.DBus.ListNames").split():
        if name.startswith(":"):
            out = call("org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{name}").split()
            if len(out) == 2 and out[0] == "uint32":
                pids.add(int(out[1]))
    return pids


def end_bus(bus, address, home):
    """Ends what the private bus started (EDS's services), the bus itself, and removes the home."""
    for pid in bus_clients(address):
        if pid not in (bus.pid, os.getpid()):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
    os.killpg(bus.pid, signal.SIGTERM)
    bus.wait(timeout=10)
    shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--events", type=int, default=50000)
    parser.add_argument("--dense", action="store_true")
    parser.add_argument("--weekly-until", action="store_true")
    parser.add_argument("--seconds", type=float, default=30)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="vantor-eds-bench-")
    env = dict(os.environ)
    for sub in ("config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(home, sub))
    os.chmod(os.path.join(home, "runtime"), 0o700)
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/runtime", GSETTINGS_BACKEND="memory",
               TZ="UTC", QT_QPA_PLATFORM="offscreen")
    today = datetime.datetime.now(datetime.timezone.utc).replace(hour=0, minute=0, second=0, microsecond=0)
    # The local calendar EDS makes for every profile, written before EDS first reads it.
    folder = f"{home}/data/evolution/calendar/system"
    os.makedirs(folder)
    with open(f"{folder}/calendar.ics", "w") as f:
        f.write(weekly_until_text(args.events, today) if args.weekly_until else
                calendar_text(args.events, args.dense, today))
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                           stdout=subprocess.PIPE, text=True, start_new_session=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    env["VANTOR_BRIDGE_PORT"] = str(port)
    os.makedirs(f"{home}/config/vantor")
    with open(f"{home}/config/vantor/com.vantor.json", "w") as f:
        f.write('{"onboardingDone": true}\n')

    program = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    # A program frozen by what it reads is ended too, and so is what the bus started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    try:
        measure(args, env, home, port, program)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        end_bus(bus, env["DBUS_SESSION_BUS_ADDRESS"], home)


def measure(args, env, home, port, program):
    started = time.monotonic()
    stalls = []
    stop = threading.Event()

    def probe_loop():
        while not stop.is_set():
            sent = time.monotonic()
            try:
                took, _ = ask(port, b"BAD\r\n\r\n", timeout=max(0.5, args.seconds - (sent - started)))
                stalls.append((time.monotonic() - started, took))
            except socket.timeout:
                # Still unanswered when the run ends: a stall at least this long.
                stalls.append((time.monotonic() - started, time.monotonic() - sent))
            except OSError:
                pass
            time.sleep(0.01)

    thread = threading.Thread(target=probe_loop)
    thread.start()
    first = None
    answered = None  # the first 200: the calendars have joined
    token_file = f"{home}/config/vantor/bridge-token"
    while time.monotonic() - started < args.seconds:
        time.sleep(0.05)
        if first is None and os.path.exists(token_file):
            secret = open(token_file).read().strip()
            try:
                _, data = ask(port, f"GET /api/v1/today HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Vantor-Connector: {secret}"
                                    "\r\nConnection: close\r\n\r\n".encode(),
                              timeout=max(0.5, args.seconds - (time.monotonic() - started)))
            except OSError:
                continue
            if answered is None and data.startswith(b"HTTP/1.1 200"):
                answered = time.monotonic() - started
            if os.environ.get("EDS_STALLS_DEBUG"):
                print(data[:300], file=sys.stderr)
            if args.weekly_until:
                if data.count(b'"Desktop ') >= args.events:
                    first = time.monotonic() - started
            elif b"Desktop 0\"" in data:
                first = time.monotonic() - started
    stop.set()
    thread.join()
    over = [round(t * 1000) for _, t in stalls if t > 0.05]
    print(json.dumps({"events": args.events, "dense": args.dense, "weekly_until": args.weekly_until,
                      "first_answer_s": None if answered is None else round(answered, 2),
                      "first_complete_answer_s": None if first is None else round(first, 2),
                      "probes": len(stalls), "max_stall_ms": round(max(t for _, t in stalls) * 1000) if stalls else None,
                      "longest_stall_at_s": round(max(stalls, key=lambda x: x[1])[0] - max(stalls, key=lambda x: x[1])[1], 2)
                      if stalls else None,
                      "stalls_over_50ms": sorted(over, reverse=True)[:10],
                      "load": os.getloadavg()[0]}))


if __name__ == "__main__":
    sys.exit(main())
