#!/usr/bin/env python3
"""Starts the real program on a generated day and attacks its bridge with bursts.

    Benchmarks/bridge_bursts.py build/ci/Sources/Orvane/vantor [ITEMS]

With BURST=1 (the default): 1,000 callers connect, each sends a whole GET at once and all read
at the same time; prints how many got the whole day. Then 64 callers ask for the day and never
read it (a day of 25,000 items is about 7 MB); once all are answered, one normal GET is timed,
and the program's resident memory printed. BURST=0 skips the first part. The machine's load
changes the times: run it twice.

A benchmark, not a test: nothing here is timed in CI.
"""
import datetime, os, socket, subprocess, sys, tempfile, threading, time, json

binary = sys.argv[1]
today_items = int(sys.argv[2]) if len(sys.argv) > 2 else 25000
home = tempfile.mkdtemp(prefix="vantor-burst-")
root = os.path.join(home, "data", "vantor", "calendars", "work")
os.makedirs(root)
os.makedirs(os.path.join(home, "config"))
with open(os.path.join(home, "data", "vantor", "calendar-access"), "w") as f: f.write("granted\n")
with open(os.path.join(home, "config", "com.vantor.json"), "w") as f: json.dump({"onboardingDone": True}, f)
now = datetime.datetime.now(datetime.timezone.utc).replace(hour=8, minute=0, second=0, microsecond=0)
for i in range(today_items):
    s = now + datetime.timedelta(minutes=(i % 600))
    e = s + datetime.timedelta(minutes=30)
    with open(os.path.join(root, f"e{i}.ics"), "w") as f:
        f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//B//EN\r\nBEGIN:VEVENT\r\n"
                f"UID:e{i}@b\r\nDTSTAMP:20240101T000000Z\r\nDTSTART:{s:%Y%m%dT%H%M%SZ}\r\n"
                f"DTEND:{e:%Y%m%dT%H%M%SZ}\r\nSUMMARY:Meeting number {i} with a longer title\r\n"
                "END:VEVENT\r\nEND:VCALENDAR\r\n")
with socket.socket() as s:
    s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]
env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
           XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=home, VANTOR_BRIDGE_PORT=str(port), TZ="UTC",
           DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "nobus"))
p = subprocess.Popen([binary], env=env, stderr=subprocess.DEVNULL)

def rss():
    with open(f"/proc/{p.pid}/status") as f:
        for l in f:
            if l.startswith("VmRSS"): return int(l.split()[1]) // 1024

def wait_listen():
    for _ in range(600):
        out = subprocess.run(["ss", "-ltnpH", f"sport = :{port}"], capture_output=True, text=True).stdout
        if f"pid={p.pid}," in out: return True
        time.sleep(0.05)
    return False

assert wait_listen()
token = open(os.path.join(home, "config", "vantor", "bridge-token")).read().strip()
req = (f"GET /api/v1/today HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nx-vantor-connector: {token}\r\n\r\n").encode()

def get():
    s = socket.create_connection(("127.0.0.1", port)); s.sendall(req)
    data = b""
    while True:
        d = s.recv(1 << 20)
        if not d: break
        data += d
    s.close(); return data

# settle: the whole day answered
for _ in range(200):
    r = get()
    if r.startswith(b"HTTP/1.1 200"): break
    time.sleep(0.1)
day_bytes = len(r)
print(f"day: {today_items} items, {day_bytes/1e6:.1f} MB reply, RSS {rss()} MB")

# 1,000 simultaneous complete GETs, every caller reading at once
import selectors
if os.environ.get("BURST", "1") == "1":
    N = 1000
    socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(N)]
    t0 = time.time()
    for s in socks: s.sendall(req)
    sel = selectors.DefaultSelector(); got = {}
    for s in socks: s.setblocking(False); sel.register(s, selectors.EVENT_READ); got[s] = b""
    open_ = set(socks)
    while open_ and time.time() - t0 < 120:
        for key, _ in sel.select(timeout=1):
            try: d = key.fileobj.recv(1 << 20)
            except BlockingIOError: continue
            except OSError: d = b""
            if d: got[key.fileobj] += d
            else: sel.unregister(key.fileobj); open_.discard(key.fileobj)
    answered = sum(1 for s in socks if got[s].startswith(b"HTTP/1.1 200") and len(got[s]) == day_bytes)
    empty = sum(1 for s in socks if not got[s])
    print(f"1,000 simultaneous GETs: {answered} answered whole, {empty} closed without a reply, {time.time()-t0:.2f} s")
    for s in socks: s.close()

# 64 non-readers
stalled = []
for i in range(64):
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port)); s.sendall(req); stalled.append(s)
# Wait until every one of them has been answered (its first bytes are there), unread.
import select
t0 = time.time()
pending = list(stalled)
while pending and time.time() - t0 < 120:
    r, _, _ = select.select(pending, [], [], 1)
    pending = [s for s in pending if s not in r]
print(f"64 non-readers answered (unread) after {time.time()-t0:.1f} s")
peak = rss()
t0 = time.time(); r = get(); took = time.time() - t0
print(f"64 non-readers: a normal GET answered {'whole' if len(r)==day_bytes else 'PARTIAL'} in {took*1000:.0f} ms; RSS {peak} MB")
time.sleep(0.5); print(f"RSS after: {rss()} MB")
for s in stalled: s.close()
p.terminate(); p.wait()
subprocess.run(["rm", "-rf", home])
