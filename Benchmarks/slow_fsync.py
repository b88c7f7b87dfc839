#!/usr/bin/env python3
"""Books, moves and deletes blocks in the calendar folders on a disk whose fsync is slow, and
measures the longest time the main thread left a request waiting meanwhile.

The program runs with a preloaded library that sleeps in every fsync and fdatasync (--fsync-ms,
200 by default: a busy network home or a USB stick), on the calendar folders alone (no session
bus), with the "Time blocks" calendar already made. A client books --blocks blocks through the bridge, moves each and deletes it; a prober in a
process of its own keeps one malformed request in flight all along (the event loop refuses it at
once), so its longest wait is the longest stall of the main thread. Printed as one JSON line:
the writes, how long each took (median and longest, in ms), and the longest stall.

    Benchmarks/slow_fsync.py build/ci/Sources/Orvane/vantor [--fsync-ms 200] [--blocks 10]

A benchmark, not a test: nothing here is timed in CI.
"""
import argparse
import datetime
import json
import multiprocessing
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from eds_kill_loop import request  # noqa: E402
from large_calendars import free_port, listening, probe  # noqa: E402

SLOW_FSYNC = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

static void pause_(void) {
  const char* ms = getenv("SLOW_FSYNC_MS");
  long n = ms ? atol(ms) : 200;
  struct timespec t = {n / 1000, (n % 1000) * 1000000L};
  nanosleep(&t, NULL);
}
int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  pause_();
  return real(fd);
}
int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  pause_();
  return real(fd);
}
"""


def build_preload(folder):
    source = os.path.join(folder, "slow_fsync.c")
    library = os.path.join(folder, "slow_fsync.so")
    with open(source, "w") as f:
        f.write(SLOW_FSYNC)
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", library, source, "-ldl"], check=True)
    return library


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--fsync-ms", type=int, default=200)
    parser.add_argument("--blocks", type=int, default=10)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="vantor-fsync-")
    program = None
    try:
        library = build_preload(home)
        data = os.path.join(home, "data", "vantor")
        # The "Time blocks" calendar is there and chosen: making it once also writes the settings
        # (on the main thread, as every change of a setting), which is not what this measures.
        os.makedirs(os.path.join(data, "calendars", "blocks"))
        with open(os.path.join(data, "calendars", "blocks", "displayname"), "w") as f:
            f.write("Time blocks")
        with open(os.path.join(data, "calendar-access"), "w") as f:
            f.write("granted\n")
        os.makedirs(os.path.join(home, "config"))
        with open(os.path.join(home, "config", "com.vantor.json"), "w") as f:
            json.dump({"onboardingDone": True, "blocksCalendarID": "blocks"}, f)
        # A zone where it is about 03:00 now, so that the blocks' hours are all still to come today.
        now = datetime.datetime.now(datetime.timezone.utc)
        offset = (3 - now.hour) % 24
        offset = offset - 24 if offset > 12 else offset
        zone = f"Etc/GMT{'-' if offset >= 0 else '+'}{abs(offset)}"
        port = free_port()
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, TZ=zone,
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_RUNTIME_DIR=home, VANTOR_BRIDGE_PORT=str(port),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "no-bus"),
                   LD_PRELOAD=library, SLOW_FSYNC_MS=str(args.fsync_ms))
        env.pop("DISPLAY", None)
        program = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = time.monotonic()
        while not listening(program.pid, port):
            if program.poll() is not None or time.monotonic() - started > 60:
                raise SystemExit(f"vantor did not listen on port {port}")
            time.sleep(0.01)
        token = os.path.join(home, "config", "vantor", "bridge-token")
        while not os.path.exists(token):
            time.sleep(0.01)
        secret = open(token).read().strip()
        while request(port, secret, "GET", "/api/v1/today")[0] != 200:
            time.sleep(0.05)

        stop = multiprocessing.Event()
        waits, sent = multiprocessing.Pipe(duplex=False)
        prober = multiprocessing.Process(target=probe, args=(port, stop, sent))
        prober.start()
        time.sleep(0.5)
        clock = lambda m: f"{m // 60:02d}:{m % 60:02d}"
        took, failed = [], 0
        for n in range(args.blocks):
            start = 5 * 60 + n * 60
            steps = [("POST", "/api/v1/blocks", {"title": f"Block {n}", "start": clock(start), "end": clock(start + 30)}),
                     ("PUT", None, {"start": clock(start + 15), "end": clock(start + 45)}),
                     ("DELETE", None, None)]
            block = None
            for method, path, body in steps:
                t = time.monotonic()
                status, reply = request(port, secret, method, path or f"/api/v1/blocks/{block}", body, timeout=60)
                took.append((time.monotonic() - t) * 1000)
                if status != 200:
                    failed += 1
                    break
                if method == "POST":
                    block = reply["block"]["id"]
        time.sleep(0.5)
        stop.set()
        probes = waits.recv()
        prober.join()
        print(json.dumps({
            "fsync_ms": args.fsync_ms,
            "writes": len(took),
            "failed": failed,
            "write_median_ms": round(statistics.median(took), 1) if took else None,
            "write_longest_ms": round(max(took), 1) if took else None,
            "probes": len(probes),
            "longest_stall_ms": round(max(d for _, d in probes) * 1000, 1) if probes else None,
            "load_average": os.getloadavg()[0],
        }))
    finally:
        if program and program.poll() is None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(5)
            except subprocess.TimeoutExpired:
                program.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
