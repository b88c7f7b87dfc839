#!/usr/bin/env python3
"""Starts the real program on a small day and floods its bridge from this machine.

    Benchmarks/bridge_floods.py build/ci/Sources/Orvane/vantor [SECONDS]

Three floods, each measured while it runs (SECONDS each, 40 by default):

- tricklers: 300 connections without the secret each send one byte of a request every 0.5 s,
  and connect again at once when the bridge closes them;
- silent: 300 connections that send nothing, and connect again when closed;
- brackets: 8 requests with the secret and 64 KiB of "[" as body, sent at once.

During the first two, one caller with the secret asks for the day over and over (a pause of
0.1 to 0.4 s between answers, so its asks fall at every moment of the bridge's cycles; 15 s at
most each, as the connector waits): prints how many answers
came, their median and longest wait, and how many took over 1 s. For the third: every
status, the main thread's CPU time for the 8 (from /proc/PID/task/PID/schedstat) and the
longest wait of a prober that keeps a malformed request in flight all along (the longest
stall of the event loop). The flood runs in a process of its own, so its work does not count
as the caller's wait. The machine's load changes the times: run it twice.

A benchmark, not a test: nothing here is timed in CI.
"""
import datetime, json, multiprocessing, os, random, selectors, socket, statistics, subprocess, sys, tempfile, time

CONNECTIONS = 300


def make_home(items=40):
    home = tempfile.mkdtemp(prefix="vantor-floods-")
    folder = os.path.join(home, "data", "vantor", "calendars", "work")
    os.makedirs(folder)
    os.makedirs(os.path.join(home, "config"))
    with open(os.path.join(home, "data", "vantor", "calendar-access"), "w") as f:
        f.write("granted\n")
    with open(os.path.join(home, "config", "com.vantor.json"), "w") as f:
        json.dump({"onboardingDone": True}, f)
    day = datetime.datetime.now(datetime.timezone.utc).replace(hour=8, minute=0, second=0, microsecond=0)
    for i in range(items):
        start = day + datetime.timedelta(minutes=15 * i)
        end = start + datetime.timedelta(minutes=15)
        with open(os.path.join(folder, f"m{i}.ics"), "w") as f:
            f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Floods//EN\r\nBEGIN:VEVENT\r\n"
                    f"UID:m{i}@floods\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:{start:%Y%m%dT%H%M%SZ}\r\n"
                    f"DTEND:{end:%Y%m%dT%H%M%SZ}\r\nSUMMARY:Meeting {i}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
    return home


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, data, timeout=15.0):
    """Sends `data` on a new connection; the whole answer, or None when none came in time."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(data)
            got = b""
            while True:
                d = s.recv(1 << 16)
                if not d:
                    return got
                got += d
    except OSError:
        return None


def flood(port, kind, stop):
    """In a process of its own: CONNECTIONS connections of `kind` until `stop`, each connecting
    again once the bridge closed it."""
    request = f"GET /api/v1/today HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
    sel = selectors.DefaultSelector()
    sent = {}

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sent[s] = 0
        sel.register(s, selectors.EVENT_READ)

    def close(s):
        sel.unregister(s)
        del sent[s]
        s.close()

    for _ in range(CONNECTIONS):
        open_one()
    next_byte = time.monotonic()
    while not stop.is_set():
        for key, _ in sel.select(timeout=0.05):
            try:
                gone = not key.fileobj.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                gone = True
            if gone:
                close(key.fileobj)
                open_one()
        if kind == "tricklers" and time.monotonic() >= next_byte:
            next_byte += 0.5
            for s in list(sent):
                try:
                    s.send(request[sent[s] % len(request):][:1])
                    sent[s] += 1
                except BlockingIOError:
                    pass
                except OSError:
                    close(s)
                    open_one()
    for s in list(sent):
        close(s)


def probe(port, stop, sent):
    """In a process of its own: the longest wait of a malformed request kept in flight."""
    longest = 0.0
    while not stop.is_set():
        t = time.monotonic()
        if exchange(port, b"\r\n\r\n", timeout=5) is not None:
            longest = max(longest, time.monotonic() - t)
    sent.send(longest)


def main_thread_ns(pid):
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def main():
    binary = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 40.0
    home = make_home()
    port = free_port()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=home, VANTOR_BRIDGE_PORT=str(port),
               TZ="UTC", DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "nobus"))
    program = subprocess.Popen([binary], env=env, stderr=subprocess.DEVNULL)
    try:
        token_file = os.path.join(home, "config", "vantor", "bridge-token")
        get = None
        for _ in range(600):
            if os.path.exists(token_file):
                token = open(token_file).read().strip()
                get = (f"GET /api/v1/today HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                       f"x-vantor-connector: {token}\r\n\r\n").encode()
                r = exchange(port, get, timeout=2)
                if r and r.startswith(b"HTTP/1.1 200"):
                    break
            time.sleep(0.05)
        else:
            sys.exit("the bridge never answered")
        print(f"load {os.getloadavg()[0]:.1f}")

        for kind in ("tricklers", "silent"):
            stop = multiprocessing.Event()
            attacker = multiprocessing.Process(target=flood, args=(port, kind, stop))
            attacker.start()
            time.sleep(3)  # the flood in full swing
            waits, lost = [], 0
            pauses = random.Random(7)
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                t = time.monotonic()
                r = exchange(port, get)
                if r is None or not r.startswith(b"HTTP/1.1 200"):
                    lost += 1
                else:
                    waits.append(time.monotonic() - t)
                time.sleep(pauses.uniform(0.1, 0.4))
            stop.set()
            attacker.join()
            over = sum(1 for w in waits if w > 1.0)
            spread = (f"; median {statistics.median(waits) * 1000:.0f} ms, longest {max(waits) * 1000:.0f} ms"
                      if waits else "")
            print(f"{CONNECTIONS} {kind}, {seconds:.0f} s: {len(waits)} GETs answered, {lost} not in 15 s"
                  f"{spread}, {over} over 1 s")
            time.sleep(2)

        stop = multiprocessing.Event()
        mine, theirs = multiprocessing.Pipe()
        prober = multiprocessing.Process(target=probe, args=(port, stop, theirs))
        prober.start()
        time.sleep(1)
        body = b"[" * 65536
        post = (f"POST /api/v1/blocks HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nx-vantor-connector: {token}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body
        before = main_thread_ns(program.pid)
        socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(8)]
        for s in socks:
            s.sendall(post)
        statuses = []
        for s in socks:
            got = b""
            while True:
                d = s.recv(1 << 16)
                if not d:
                    break
                got += d
            statuses.append(got.split(b" ", 2)[1].decode() if got else "none")
            s.close()
        spent = (main_thread_ns(program.pid) - before) / 1e6
        time.sleep(0.5)
        stop.set()
        longest = mine.recv()
        prober.join()
        print(f"8 x 64 KiB of '[' with the secret: {' '.join(statuses)}; main thread {spent:.1f} ms of CPU, "
              f"longest stall {longest * 1000:.0f} ms")
    finally:
        program.terminate()
        program.wait()
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()
