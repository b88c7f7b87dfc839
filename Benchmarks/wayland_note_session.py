#!/usr/bin/python3
"""What the compositor logs while a user lives with Vantor's notes: a session of N minutes on a
real Wayland compositor, with a maximized native Wayland window, a start note every 20 s, and
the pointer as a user moves it (rests on a note a few seconds, leaves it, touches the line and
opens the panel now and then). Prints every line the compositor wrote after Vantor started, each
once with its count, so lines caused by Vantor's windows stand out.

  mutter        mutter alone (XWayland's means)
  gnome-shell   GNOME Shell 43 with Vantor's extension (in namespaces of its own: needs root)
  kwin          KWin 5.27 with Vantor's script

A benchmark, not a test: nothing here passes or fails.

  /usr/bin/python3 Benchmarks/wayland_note_session.py --build build/ci [--minutes 10] [DESKTOP ...]
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "Tests", "Wayland"))
import desktop  # noqa: E402
import wayland_tests as wt  # noqa: E402
import wayland_top_edge as te  # noqa: E402
from desktop import HEIGHT, WIDTH, wait_until  # noqa: E402

LINES = {"mutter": wt.LINE, "kwin": wt.LINE, "gnome-shell": te.GNOME_LINE}
SPACING = 20


def session(name, args):
    if name == "gnome-shell":
        status = desktop.enter_gnome_shell_namespace([os.path.abspath(__file__)] + sys.argv[1:])
        if status is not None:
            sys.exit(status)
    wt.VANTOR, wt.NATIVE = args.vantor, args.native
    line = LINES[name]
    d = desktop.Desktop(name)
    try:
        pointer = d.open_input()
        native = wt.NativeWindow(d)
        seconds = args.minutes * 60
        begin = time.time() + 8
        before = len(d.log_bytes())
        v = wt.Vantor(d, before_start=te.with_events([begin + SPACING * i for i in range(int(seconds / SPACING) + 1)]))
        if not wait_until(lambda: v.shows(line), timeout=20):
            sys.exit("the line never showed:\n" + v.stderr())

        class Case:
            vantor = v
        Case.line = line
        watch = te.NoteWatch(Case)
        end = time.monotonic() + seconds
        notes = panels = 0
        while time.monotonic() < end:
            pointer.glide_to(WIDTH / 2, HEIGHT * 3 / 4, steps=4)
            frame = wait_until(watch.note, timeout=SPACING + 6)
            if not frame:
                continue
            notes += 1
            x, y, w, h = frame
            # Onto the note, a rest, around on it, and away.
            pointer.glide_to(x + w / 2, y + h / 2, steps=6)
            time.sleep(3)
            pointer.glide_to(x + w / 3, y + h / 2, steps=4)
            time.sleep(1)
            pointer.glide_to(x + w / 2, 700, steps=6)
            wait_until(lambda: not watch.note(), timeout=12)
            if notes % 2:
                # The line touched and the panel opened, then left.
                pointer.glide_to(WIDTH / 3, line[1] + 2, steps=8)
                time.sleep(1.5)
                pointer.glide_to(WIDTH / 3, 700, steps=8)
                panels += 1
        alive = v.process.poll() is None
        v.stop()
        native.close()
        text = d.log_bytes()[before:].decode(errors="replace")
    finally:
        d.close()
    counts = collections.Counter(re.sub(r"0x[0-9a-f]+|\d+", "N", line) for line in text.splitlines() if line.strip())
    print("%s, %g minutes: %d notes rested on and left, %d panel openings, Vantor %s; %d lines logged after Vantor "
          "started" % (name, args.minutes, notes, panels, "ran throughout" if alive else "ENDED",
                       sum(counts.values())), flush=True)
    for text, n in counts.most_common():
        print("  %5d  %s" % (n, text[:300]), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("desktops", nargs="*", help="of " + ", ".join(LINES) + "; all when none is named")
    parser.add_argument("--build", default="build/ci")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--one", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = te.programs(args)
    if args.one:
        session(args.one, args)
        return
    names = te.chosen(parser, args.desktops, LINES)
    # The desktops run side by side; each prints its lines when done.
    runs = [subprocess.Popen([sys.executable, os.path.abspath(__file__), "--build", build, "--minutes",
                              str(args.minutes), "--one", name], stdout=subprocess.PIPE, text=True) for name in names]
    for p in runs:
        sys.stdout.write(p.communicate()[0])


if __name__ == "__main__":
    main()
