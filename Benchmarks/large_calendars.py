#!/usr/bin/env python3
"""Starts the real program on a generated calendar tree and measures what a large calendar costs.

For each size it prints: the time from start to the first complete bridge answer for today,
the resident memory once the day is loaded, and the longest time the main thread left a
request waiting (the longest stall the event loop had, measured from outside by a client
that keeps one malformed request in flight at all times; it counts every stall, not only the
calendar store's; longest_stall_at_s says when it began). The gentle tree (the default): one in
twenty files is a series, half of those with their zone's definition written into the file. The
mixed tree (--mixed), closer to shared team and room calendars: 70 % single events over five
years around today, 20 % series (DAILY, WEEKLY with BYDAY, MONTHLY, ended by UNTIL or COUNT or
not at all, some with EXDATE and moved occurrences), 5 % all-day, 5 % multi-day, in five real
zones each with its VTIMEZONE written into the file, and some floating times. A first run with 20 events gives the program's own memory,
and each line says how much the calendar adds to it (rss_added_mb). The machine's load
average is printed with each line: under load the figures grow.

    Benchmarks/large_calendars.py [--cold] [--mixed] [--big-file] build/ci/Sources/Orvane/vantor [10000 50000]

--cold drops the tree's pages from the page cache (vmtouch -e) before each start.
--big-file measures instead one calendar file of 25,707 events (4 MiB): the stalls at start and
while it is replaced five times (for each: the longest stall, and when the bridge showed it).
From the start a GET of today every 10 ms follows the load: first_answer_s is the first 200,
first_complete_s the first 200 with every item of the settled day, longest_get_ms the longest
of those GETs. Each 200 is kept and compared with the settled day by its items (id, title,
start, end; not bytes, since `now` and each item's state move with the clock):
partial_answers counts the 200s that lacked an item of the settled day.
Nothing connects to the bridge before the program itself listens on the port (seen in
`ss -ltnp` under its pid): a client retrying connect() to a closed port can end up connected
to itself and keep the port from the program.

A benchmark, not a test: nothing here is timed in CI.
"""
import datetime
import json
import multiprocessing
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CALENDARS = 5
RECURRING_SHARE = 20  # one file in twenty is a series


def stamp(t):
    return t.strftime("%Y%m%dT%H%M%SZ")


def single(i, start):
    end = start + datetime.timedelta(seconds=1800 + (i % 4) * 900)
    partstat = "ACCEPTED" if i % 7 else "DECLINED"
    return (
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nBEGIN:VEVENT\r\n"
        f"UID:single-{i}@bench.example\r\nDTSTAMP:20240101T000000Z\r\n"
        f"DTSTART:{stamp(start)}\r\nDTEND:{stamp(end)}\r\n"
        f"SUMMARY:Meeting {i}\r\n"
        f"DESCRIPTION:Agenda and notes for meeting number {i}\\, with a longer line.\r\n"
        f"LOCATION:Room {i % 40}\r\nORGANIZER:mailto:boss@bench.example\r\n"
        "ATTENDEE;PARTSTAT=ACCEPTED:mailto:boss@bench.example\r\n"
        f"ATTENDEE;PARTSTAT={partstat}:mailto:me@bench.example\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n"
    )


RULES = ["FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU",
         "FREQ=MONTHLY;BYDAY=3FR", "FREQ=DAILY;COUNT=400", "FREQ=WEEKLY;UNTIL=20300101T000000Z"]


# Most programs write the zone's definition into every file that uses it.
BERLIN = (
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
    "END:VTIMEZONE\r\n"
)


def recurring(i, year):
    day, hour, month = 1 + i % 28, 8 + i % 9, 1 + (i // 28) % 12
    dt = f"{year - 1 - i % 2:04d}{month:02d}{day:02d}T{hour:02d}0000"
    zone = BERLIN if i % 40 == 0 else ""  # half of the series define their zone
    return (
        f"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n{zone}BEGIN:VEVENT\r\n"
        f"UID:recurring-{i}@bench.example\r\nDTSTAMP:20240101T000000Z\r\n"
        f"DTSTART;TZID=Europe/Berlin:{dt}\r\nDURATION:PT30M\r\nRRULE:{RULES[i % 6]}\r\n"
        f"SUMMARY:Series {i}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
    )


# Five real zones, each written into the files that use it, as calendar programs do.
ZONES = {
    "Europe/Berlin": BERLIN,
    "America/New_York": (
        "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n"
        "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nTZNAME:EDT\r\n"
        "DTSTART:20070311T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nEND:DAYLIGHT\r\n"
        "BEGIN:STANDARD\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nTZNAME:EST\r\n"
        "DTSTART:20071104T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\nEND:STANDARD\r\n"
        "END:VTIMEZONE\r\n"),
    "Asia/Tokyo": (
        "BEGIN:VTIMEZONE\r\nTZID:Asia/Tokyo\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0900\r\n"
        "TZOFFSETTO:+0900\r\nTZNAME:JST\r\nDTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"),
    "Australia/Sydney": (
        "BEGIN:VTIMEZONE\r\nTZID:Australia/Sydney\r\n"
        "BEGIN:STANDARD\r\nTZOFFSETFROM:+1100\r\nTZOFFSETTO:+1000\r\nTZNAME:AEST\r\n"
        "DTSTART:20080406T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+1000\r\nTZOFFSETTO:+1100\r\nTZNAME:AEDT\r\n"
        "DTSTART:20081005T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=1SU\r\nEND:DAYLIGHT\r\n"
        "END:VTIMEZONE\r\n"),
    "Asia/Kolkata": (
        "BEGIN:VTIMEZONE\r\nTZID:Asia/Kolkata\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0530\r\n"
        "TZOFFSETTO:+0530\r\nTZNAME:IST\r\nDTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"),
}
ZONE_NAMES = list(ZONES)

MIXED_RULES = ["FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=WEEKLY;BYDAY=TU,TH", "FREQ=MONTHLY;BYMONTHDAY={day}",
               "FREQ=WEEKLY;INTERVAL=2;BYDAY={weekday}", "FREQ=MONTHLY;BYDAY=2{weekday}", "FREQ=YEARLY"]
WEEKDAYS = ["MO", "TU", "WE", "TH", "FR"]


def local(t):
    return t.strftime("%Y%m%dT%H%M%S")


def vevent(uid, lines):
    return f"BEGIN:VEVENT\r\nUID:{uid}\r\nDTSTAMP:20240101T000000Z\r\n{lines}END:VEVENT\r\n"


def wrap(zone, body):
    return f"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n{ZONES.get(zone, '')}{body}END:VCALENDAR\r\n"


def mixed_file(i, rng, now):
    """One file of the mixed tree; the kind follows i, the times the seeded generator."""
    kind = i % 20
    zone = ZONE_NAMES[i % 5] if i % 7 else None  # one in seven is floating
    when = (lambda t: f";TZID={zone}:{local(t)}") if zone else (lambda t: f":{local(t)}")
    day0 = now.replace(hour=0) + datetime.timedelta(days=rng.randint(-913, 913))
    start = day0.replace(hour=7 + rng.randint(0, 10), minute=rng.choice([0, 15, 30, 45]))
    title = f"SUMMARY:Item {i}\r\nLOCATION:Room {i % 40}\r\n"
    uid = f"mixed-{i}@bench.example"
    if kind < 4:  # a series, begun up to two years ago
        first = now.replace(hour=7 + i % 10, minute=(i % 4) * 15) - datetime.timedelta(days=rng.randint(1, 730))
        rule = MIXED_RULES[i % len(MIXED_RULES)].format(day=1 + i % 28, weekday=WEEKDAYS[i % 5])
        end = rng.random()
        if end < 0.35:
            rule += f";UNTIL={stamp(now + datetime.timedelta(days=rng.randint(-400, 700)))}"
        elif end < 0.6:
            rule += f";COUNT={rng.randint(5, 400)}"
        lines = f"DTSTART{when(first)}\r\nDURATION:PT{30 + (i % 3) * 15}M\r\nRRULE:{rule}\r\n{title}"
        moved = ""
        if i % 3 == 0:  # a few occurrences left out, one moved
            step = datetime.timedelta(days=7 * rng.randint(1, 20))
            lines += f"EXDATE{when(first + step)}\r\nEXDATE{when(first + 2 * step)}\r\n"
            rid = first + 3 * step
            moved = vevent(uid, f"RECURRENCE-ID{when(rid)}\r\nDTSTART{when(rid + datetime.timedelta(hours=2))}\r\n"
                                f"DURATION:PT30M\r\nSUMMARY:Item {i} (moved)\r\n")
        return wrap(zone, vevent(uid, lines) + moved)
    if kind == 4:  # all day
        return wrap(None, vevent(uid, f"DTSTART;VALUE=DATE:{day0.strftime('%Y%m%d')}\r\n"
                                      f"DTEND;VALUE=DATE:{(day0 + datetime.timedelta(days=1)).strftime('%Y%m%d')}\r\n{title}"))
    if kind == 5:  # several days
        return wrap(zone, vevent(uid, f"DTSTART{when(start)}\r\n"
                                      f"DTEND{when(start + datetime.timedelta(days=rng.randint(1, 4), hours=3))}\r\n{title}"))
    end = start + datetime.timedelta(minutes=30 * rng.randint(1, 4))
    return wrap(zone, vevent(uid, f"DTSTART{when(start)}\r\nDTEND{when(end)}\r\n{title}"
                                  "ATTENDEE;PARTSTAT=ACCEPTED:mailto:me@bench.example\r\n"))


def generate(home, count, mixed=False):
    root = os.path.join(home, "data", "vantor", "calendars")
    for c in range(CALENDARS):
        os.makedirs(os.path.join(root, f"cal{c}"))
        with open(os.path.join(root, f"cal{c}", "owner-addresses"), "w") as f:
            f.write("me@bench.example\n")
    with open(os.path.join(root, "cal0", "displayname"), "w") as f:
        f.write("Time blocks")
    with open(os.path.join(home, "data", "vantor", "calendar-access"), "w") as f:
        f.write("granted\n")
    rng = random.Random(42)
    now = datetime.datetime.now(datetime.timezone.utc).replace(minute=0, second=0, microsecond=0)
    for i in range(count):
        if mixed:
            text = mixed_file(i, rng, now)
        elif i % RECURRING_SHARE == 0:
            text = recurring(i, now.year)
        elif i % 800 == 1:  # about a dozen per 10,000 fall on today
            text = single(i, now.replace(hour=8) + datetime.timedelta(minutes=45 * (i // 800 % 16)))
        else:
            text = single(i, now + datetime.timedelta(days=rng.randint(-365, 365)))
        with open(os.path.join(root, f"cal{i % CALENDARS}", f"e{i}.ics"), "w") as f:
            f.write(text)
    config = os.path.join(home, "config")
    os.makedirs(config)
    with open(os.path.join(config, "com.vantor.json"), "w") as f:
        json.dump({"onboardingDone": True}, f)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ask(port, path, secret=None, timeout=30):
    """One request on its own connection; (status, body) or None when nobody answered."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            head = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
            if secret:
                head += f"x-vantor-connector: {secret}\r\n"
            s.sendall((head + "\r\n").encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
    except OSError:
        return None
    if not data:
        return None
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), body


def poke(port):
    """A request the listener refuses as malformed at once, without asking the handler."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
            s.sendall(b"NOT HTTP\r\n\r\n")
            return s.recv(65536) or None
    except OSError:
        return None


def listening(pid, port):
    """Whether this process listens on the port."""
    out = subprocess.run(["ss", "-ltnpH", f"sport = :{port}"], capture_output=True, text=True).stdout
    return f"pid={pid}," in out


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def day_items(body):
    """What a day answer shows, as a set: what moves with the clock (`now`, states) left out."""
    return frozenset((i.get("id"), i.get("title"), i.get("start"), i.get("end")) for i in json.loads(body)["items"])


def follow(port, secret, started, settle_s=3.0, limit_s=60.0, showing=None):
    """A GET of today every 10 ms until the answer has kept its size for `settle_s` (or the limit),
    or until it holds the text `showing`: (seconds since `started` at the answer, how long it
    took, status, the day's items) for each."""
    answers = []
    stable_since = None
    while time.monotonic() - started < limit_s:
        t = time.monotonic()
        got = ask(port, "/api/v1/today", secret)
        took = time.monotonic() - t
        items = day_items(got[1]) if got and got[0] == 200 else None
        status = got[0] if got else None
        if answers and items is not None and answers[-1][3] == items:
            stable_since = stable_since or t
        else:
            stable_since = None
        answers.append((t + took - started, took, status, items))
        if showing is not None:
            if got and showing.encode() in got[1]:
                break
        elif stable_since and time.monotonic() - stable_since >= settle_s:
            break
        time.sleep(max(0.0, 0.010 - (time.monotonic() - t)))
    return answers


def probe(port, stop, sent):
    """In a process of its own: (start, wait) of each malformed request until `stop`, sent whole."""
    probes = []
    while not stop.is_set():
        t = time.monotonic()
        if poke(port) is not None:
            probes.append((t, time.monotonic() - t))
        else:
            time.sleep(0.005)
    sent.send(probes)


CHANGES = 5
BIG_EVENTS = 25707


def big_file(title):
    """One calendar of 25,707 events, a little under the 4 MiB a file may have."""
    now = datetime.datetime.now(datetime.timezone.utc).replace(minute=0, second=0, microsecond=0)
    rng = random.Random(7)
    head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n"
    parts = []
    for i in range(BIG_EVENTS):
        start = now + datetime.timedelta(days=rng.randint(-365, 365)) if i % 200 else now.replace(hour=9)
        parts.append(f"BEGIN:VEVENT\r\nUID:big-{i}@bench.example\r\nDTSTAMP:20240101T000000Z\r\n"
                     f"DTSTART:{stamp(start)}\r\nDURATION:PT30M\r\nSUMMARY:{title} {i}\r\n")
    budget = 4 * 1024 * 1024 - 4096 - len(head) - sum(len(p) for p in parts) - BIG_EVENTS * len("END:VEVENT\r\n")
    pad = max(0, budget // BIG_EVENTS - len("DESCRIPTION:\r\n"))
    body = "".join(p + f"DESCRIPTION:{'x' * pad}\r\nEND:VEVENT\r\n" for p in parts)
    return head + body + "END:VCALENDAR\r\n"


def generate_big(home):
    generate(home, 20)
    path = os.path.join(home, "data", "vantor", "calendars", "cal1", "big.ics")
    with open(path, "w") as f:
        f.write(big_file("Big"))

    def change(n):
        with open(path + ".new", "w") as f:
            f.write(big_file(f"Changed{n}"))
        os.rename(path + ".new", path)
    return change


def measure(binary, count, cold=False, big=False, mixed=False):
    home = tempfile.mkdtemp(prefix="vantor-large-")
    try:
        changer = generate_big(home) if big else None
        if not big:
            generate(home, count, mixed)
        # The tree just written goes to disk first: its write-back would otherwise slow the
        # program's own first writes at start.
        subprocess.run(["sync"], check=True)
        if cold:
            subprocess.run(["vmtouch", "-q", "-e", os.path.join(home, "data")], check=True)
        port = free_port()
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_RUNTIME_DIR=home, VANTOR_BRIDGE_PORT=str(port))
        env.pop("DISPLAY", None)
        token = os.path.join(home, "config", "vantor", "bridge-token")
        started = time.monotonic()
        program = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not listening(program.pid, port):
            if program.poll() is not None or time.monotonic() - started > 60:
                raise SystemExit(f"vantor did not listen on port {port}")
            time.sleep(0.002)
        listening_s = time.monotonic() - started
        # The prober keeps one malformed request (refused by the event loop itself) in flight all
        # along: its longest wait is the longest stall of the main thread. It runs in a process of
        # its own, so that this one parsing a large answer never delays it.
        stop = multiprocessing.Event()
        waits, sent = multiprocessing.Pipe(duplex=False)
        prober = multiprocessing.Process(target=probe, args=(port, stop, sent))
        prober.start()
        while not os.path.exists(token) and time.monotonic() - started < 60:
            time.sleep(0.002)
        with open(token) as f:
            secret = f.read().strip()
        answers = follow(port, secret, started, settle_s=5.0)
        loaded = time.monotonic()
        windows = []
        if changer:
            # Each change is given time to be read and shown; the stalls of that time are its own.
            for n in range(CHANGES):
                t = time.monotonic()
                changer(n)
                shown = follow(port, secret, t, showing=f"Changed{n} ")
                time.sleep(0.5)
                windows.append((t, time.monotonic(), round(shown[-1][0], 3)))
        rss = rss_kb(program.pid)
        stop.set()
        probes = waits.recv()
        prober.join()
        load_stalls = [(d, t - started) for t, d in probes if t < loaded]
        changes = []
        for begin, end, shown_s in windows:
            during = [d for t, d in probes if begin <= t < end]
            changes.append({"stall_ms": round(max(during) * 1000, 1) if during else None, "shown_s": shown_s})
        start_stall = max(a[1] for a in answers)  # the GETs' own waits during the load
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(5)
        except subprocess.TimeoutExpired:
            program.kill()
        ok = [a for a in answers if a[2] == 200]
        final = ok[-1][3] if ok else None
        first = ok[0] if ok else None
        complete = next((a for a in ok if a[3] >= final), None)
        partial = sum(1 for a in ok if not a[3] >= final)
        row = {
            "events": BIG_EVENTS if big else count,
            "big_file": big,
            "tree": "mixed" if mixed else "gentle",
            "cold": cold,
            "listening_s": round(listening_s, 3),
            "first_answer_s": round(first[0], 3) if first else None,
            "first_answer_items": len(first[3]) if first else None,
            "first_complete_s": round(complete[0], 3) if complete else None,
            "settled_items": len(final) if final is not None else None,
            "partial_answers": partial,
            "rss_mb": round(rss / 1024, 1),
            "longest_stall_ms": round(max(load_stalls)[0] * 1000, 1) if load_stalls else None,
            "longest_stall_at_s": round(max(load_stalls)[1], 3) if load_stalls else None,
            "longest_get_ms": round(start_stall * 1000, 1),
            "load_average": os.getloadavg()[0],
        }
        if changer:
            row["changes"] = changes
        return row
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len([a for a in sys.argv[1:] if not a.startswith("--")]) < 1:
        print(__doc__)
        return 2
    args = sys.argv[1:]
    cold = "--cold" in args
    big = "--big-file" in args
    mixed = "--mixed" in args
    args = [a for a in args if a not in ("--cold", "--big-file", "--mixed")]
    binary = os.path.abspath(args[0])
    if big:
        print(json.dumps(measure(binary, 0, cold, big=True)), flush=True)
        return 0
    sizes = [int(a) for a in args[1:]] or [10000, 50000]
    small = measure(binary, 20)
    print(json.dumps(small), flush=True)
    for n in sizes:
        row = measure(binary, n, cold, mixed=mixed)
        row["rss_added_mb"] = round(row["rss_mb"] - small["rss_mb"], 1)
        print(json.dumps(row), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
