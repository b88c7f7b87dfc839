#!/usr/bin/env python3
"""Kills the real program (-9) again and again while four clients book, move and delete blocks
through its bridge in a private Evolution Data Server, and in every other round kills EDS's
calendar factory (-9) too, a moment before the program. After each round it starts the program
again and compares every write's answer with what EDS stored.

Each client works on blocks of its own: it books one, moves it, deletes it, and goes on to the
next only when all three were answered 200, so a block's last answered write says where it must
be. Printed: the writes answered 200 whose change is not in EDS ("lost"), the writes answered 409
whose change is ("landed_409"), writes left without an answer by a kill, how many "Time blocks"
calendars EDS lists at the end, the blocks the restarted program showed differently from EDS, and
the blocks it showed as meetings.

    Benchmarks/eds_kill_loop.py build/ci/Sources/Orvane/vantor [--rounds 50] [--seed 1]

A benchmark, not a test: nothing here is timed in CI. Needs dbus-daemon and EDS installed.
"""
import argparse
import configparser
import datetime
import glob
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from eds_stalls import end_bus

STREAMS = 4


def request(port, secret, method, path, body=None, timeout=20):
    """The status and JSON body of one request; (None, None) when the connection broke."""
    data = json.dumps(body).encode() if body is not None else b""
    head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Vantor-Connector: {secret}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\nConnection: close\r\n\r\n")
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(head.encode() + data)
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
    except OSError:
        return None, None
    match = re.match(rb"HTTP/1.1 (\d+)", reply)
    if not match:
        return None, None
    text = reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else b""
    try:
        return int(match.group(1)), json.loads(text or b"null")
    except ValueError:
        return int(match.group(1)), None


def unfold(text):
    return re.sub(r"\r?\n[ \t]", "", text)


def stored_blocks(home):
    """{title: (start, end)} of every event in EDS's "Time blocks" calendars, from its files, and
    how many such calendars it lists."""
    uids = []
    for path in glob.glob(f"{home}/config/evolution/sources/*.source"):
        source = configparser.ConfigParser(interpolation=None, strict=False)
        try:
            source.read(path)
        except configparser.Error:
            continue
        if source.get("Data Source", "DisplayName", fallback="") == "Time blocks":
            uids.append(os.path.basename(path)[:-len(".source")])
    out = {}
    for uid in uids:
        try:
            text = unfold(open(f"{home}/data/evolution/calendar/{uid}/calendar.ics").read())
        except OSError:
            continue
        for event in re.findall(r"BEGIN:VEVENT\r?\n(.*?)END:VEVENT", text, re.S):
            fields = dict(re.findall(r"^([A-Z-]+)(?:;[^:\r\n]*)?:(.*?)\r?$", event, re.M))
            out[fields.get("SUMMARY", "")] = (fields.get("DTSTART"), fields.get("DTEND"))
    return out, len(uids)


def utc_stamp(day, minute):
    return (day + datetime.timedelta(minutes=minute)).strftime("%Y%m%dT%H%M%SZ")


class Program:
    def __init__(self, path, env, home, port):
        self.path, self.env, self.home, self.port = path, env, home, port
        self.process = None
        self.secret = None

    def start(self):
        self.process = subprocess.Popen([self.path], env=self.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, start_new_session=True)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
        if self.process:
            self.process.wait()

    def serving(self, seconds=30):
        """Waits for a complete day (the program answers 503 while it reads the calendars)."""
        until = time.monotonic() + seconds
        token = f"{self.home}/config/vantor/bridge-token"
        while time.monotonic() < until:
            if os.path.exists(token):
                self.secret = open(token).read().strip()
                status, body = request(self.port, self.secret, "GET", "/api/v1/today", timeout=5)
                if status == 200:
                    return body
            time.sleep(0.1)
        return None


def client(program, stream, round_no, log, stop):
    """Books, moves and deletes blocks of its own until the connection breaks."""
    n = 0
    while not stop.is_set():
        title = f"r{round_no}s{stream}n{n}"
        # Each client keeps to its own hours, so that no block overlaps another client's.
        start = 5 * 60 + stream * 270 + (n % 8) * 30
        moved = start + 15
        clock = lambda m: f"{m // 60:02d}:{m % 60:02d}"
        steps = [("POST", "/api/v1/blocks", {"title": title, "start": clock(start), "end": clock(start + 15)}),
                 ("PUT", None, {"start": clock(moved), "end": clock(moved + 15)}),
                 ("DELETE", None, None)]
        block_id = None
        for method, path, body in steps:
            status, reply = request(program.port, program.secret, method,
                                    path or f"/api/v1/blocks/{block_id}", body)
            log.append({"title": title, "op": method, "status": status, "start": start, "moved": moved})
            if status != 200:
                return
            if method == "POST":
                block_id = reply["block"]["id"]
        n += 1


def expected(entry, day):
    """Where the block must be after its last answered write (None: gone), and where it is when
    that write landed."""
    at = (utc_stamp(day, entry["start"]), utc_stamp(day, entry["start"] + 15))
    moved = (utc_stamp(day, entry["moved"]), utc_stamp(day, entry["moved"] + 15))
    done = {"POST": at, "PUT": moved, "DELETE": None}[entry["op"]]
    before = {"POST": None, "PUT": at, "DELETE": moved}[entry["op"]]
    return (done, done) if entry["status"] == 200 else (before, done)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)

    # A zone where it is about 03:00 now, so the clients' hours (05:00 to 23:00) are all today.
    now = datetime.datetime.now(datetime.timezone.utc)
    offset = (3 - now.hour) % 24
    offset = offset - 24 if offset > 12 else offset
    zone = f"Etc/GMT{'-' if offset >= 0 else '+'}{abs(offset)}"
    local = now + datetime.timedelta(hours=offset)
    day = (local.replace(hour=0, minute=0, second=0, microsecond=0) - datetime.timedelta(hours=offset))

    home = tempfile.mkdtemp(prefix="vantor-kill-loop-")
    env = dict(os.environ)
    for sub in ("config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(home, sub))
    os.chmod(os.path.join(home, "runtime"), 0o700)
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/runtime", GSETTINGS_BACKEND="memory",
               TZ=zone, QT_QPA_PLATFORM="offscreen")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                           stdout=subprocess.PIPE, text=True, start_new_session=True)
    address = bus.stdout.readline().strip()
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    env["VANTOR_BRIDGE_PORT"] = str(port)
    os.makedirs(f"{home}/config/vantor")
    with open(f"{home}/config/vantor/com.vantor.json", "w") as f:
        f.write('{"onboardingDone": true}\n')
    program = Program(args.program, env, home, port)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    try:
        print(json.dumps(run(args, rng, program, address, day, bus.pid)))
    finally:
        program.kill()
        end_bus(bus, address, home)


def factory_pid(address):
    out = subprocess.run(["dbus-send", f"--bus={address}", "--print-reply=literal", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                          "string:org.gnome.evolution.dataserver.Calendar8"], capture_output=True, text=True).stdout
    words = out.split()
    return int(words[1]) if len(words) == 2 and words[0] == "uint32" else None


def run(args, rng, program, address, day, bus_pid):
    counts = {"rounds": 0, "factory_kills": 0, "answered_200": 0, "answered_409": 0, "unanswered": 0,
              "lost": 0, "landed_409": 0, "shown_wrong": 0, "shown_as_meeting": 0, "unserved_rounds": 0}
    faults = []
    program.start()
    if program.serving() is None:
        return {"error": "the program never served"}
    for round_no in range(args.rounds):
        log, stop = [], threading.Event()
        threads = [threading.Thread(target=client, args=(program, s, round_no, log, stop)) for s in range(STREAMS)]
        for t in threads:
            t.start()
        time.sleep(rng.uniform(0.3, 2.0))
        if round_no % 2 == 1:
            pid = factory_pid(address)
            if pid:
                os.kill(pid, signal.SIGKILL)
                counts["factory_kills"] += 1
            time.sleep(rng.uniform(0.0, 1.5))
        program.kill()
        stop.set()
        for t in threads:
            t.join()
        counts["rounds"] += 1

        program.start()
        today = program.serving()
        if today is None:
            counts["unserved_rounds"] += 1
            continue
        time.sleep(1.0)  # EDS writes its file once idle
        stored, _ = stored_blocks(program.home)
        last = {}
        for entry in log:
            last[entry["title"]] = entry
            key = {200: "answered_200", 409: "answered_409"}.get(entry["status"], "unanswered")
            counts[key] += 1
        for title, entry in last.items():
            if entry["status"] not in (200, 409):
                continue
            must, landed = expected(entry, day)
            there = stored.get(title)
            if there != must:
                kind = "lost" if entry["status"] == 200 else ("landed_409" if there == landed else "other")
                counts[kind] = counts.get(kind, 0) + 1
                faults.append({"round": round_no, **entry, "stored": there, "kind": kind})
        # The restarted program shows what is stored, and blocks as blocks.
        today = program.serving() or {"items": []}
        shown = {i["title"]: i for i in today.get("items", []) if i["title"] in stored}
        counts["shown_wrong"] += len(set(stored) ^ set(shown))
        counts["shown_as_meeting"] += sum(1 for i in shown.values() if i.get("kind") != "block")
        # A clean calendar for the next round.
        for item in shown.values():
            request(program.port, program.secret, "DELETE", f"/api/v1/blocks/{item['id']}")
    _, calendars = stored_blocks(program.home)
    counts["time_blocks_calendars"] = calendars
    counts["faults"] = faults[:20]
    return counts


if __name__ == "__main__":
    sys.exit(main())
