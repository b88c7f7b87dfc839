"""A private Wayland desktop for tests: a session bus, a real compositor with its XWayland, and
virtual input that moves the pointer, clicks and types as a user would.

Two compositors: mutter (GNOME's) driven through its remote-desktop D-Bus interface, and
kwin_wayland (KDE's) driven through the fake-input Wayland protocol. Nothing touches the
developer's session: every folder, the bus and the sockets are private to the session object."""
import glob
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 1920, 1080
BTN_LEFT, BTN_RIGHT = 0x110, 0x111


def wait_until(check, timeout=10.0, step=0.02):
    """Polls `check` until it answers something true; returns that answer or None."""
    end = time.monotonic() + timeout
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() >= end:
            return None
        time.sleep(step)


# Set inside the namespaces GNOME Shell runs in (see `enter_gnome_shell_namespace`).
GNOME_NAMESPACE = "VANTOR_GNOME_SHELL_NAMESPACE"
EXTENSION_INSTALL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Resources",
                                 "gnome-shell", "install.cmake")
EXTENSION_UUID = "vantor-shell@vantor.com"


def missing(compositor):
    """Why the compositor cannot run here, or None."""
    need = {"mutter": ["mutter", "Xwayland", "dbus-daemon"],
            "kwin": ["kwin_wayland", "Xwayland", "dbus-daemon"],
            "gnome-shell": ["gnome-shell", "Xwayland", "dbus-daemon", "unshare", "ip", "gsettings", "cmake"]}[compositor]
    for program in need:
        if not shutil.which(program):
            return program + " is not installed"
    if compositor == "gnome-shell" and os.geteuid() != 0:
        return "GNOME Shell runs here only in namespaces of its own, which need root"
    if compositor in ("mutter", "gnome-shell"):
        try:
            import gi  # noqa: F401
        except ImportError:
            return "python3-gi is not installed"
    return None


def enter_gnome_shell_namespace(argv):
    """Runs argv again in a mount, network and PID namespace of its own, where GNOME Shell can run
    headless: a private /tmp (its XWayland takes the lowest free display number), no
    systemd-logind (it then uses its dummy login manager), loopback up. Returns the exit status;
    inside, prepares the namespace and returns None."""
    if os.environ.get(GNOME_NAMESPACE) == "1":
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
        if os.path.isdir("/run/systemd"):
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/systemd"], check=True)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return None
    env = dict(os.environ, **{GNOME_NAMESPACE: "1"})
    # Every process started inside ends with the namespace's first one.
    return subprocess.run(["unshare", "-m", "-n", "-p", "-f", "--mount-proc", "--propagation", "private",
                           sys.executable] + argv, env=env).returncode


class Desktop:
    """One compositor on its own bus, HOME and runtime folder. `env` is what a client of its
    XWayland needs (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, the bus). GNOME Shell runs only inside
    `enter_gnome_shell_namespace`, with Vantor's extension installed and enabled when
    `extension` is true, on `monitors` virtual monitors side by side, each WIDTH x HEIGHT in
    the compositor's logical pixels. KWin's outputs are scaled by `scale`; with `x_scales` its
    X clients scale themselves (XWayland then counts device pixels, as when a user has KWin let
    X applications scale themselves), otherwise KWin scales them."""

    def __init__(self, compositor, extension=True, monitors=1, scale=1, x_scales=False):
        self.compositor = compositor
        self.extension = extension
        self.monitors = monitors
        self.scale = scale
        self.x_scales = x_scales
        # Where the virtual pointer moves, in the compositor's logical pixels.
        self.size = (WIDTH * monitors, HEIGHT)
        self.dir = tempfile.mkdtemp(prefix="vantor-%s-" % compositor)
        self.runtime = os.path.join(self.dir, "run")
        home = os.path.join(self.dir, "home")
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(home)
        self.socket_name = "wayland-vantor"
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("DISPLAY", "WAYLAND", "XAUTHORITY", "DBUS_", "XDG_", "QT_"))}
        self.env.update(HOME=home, XDG_RUNTIME_DIR=self.runtime,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"))
        self.processes = []
        self.log_path = os.path.join(self.dir, "compositor.log")
        self.input = None
        try:
            self._start_bus()
            self._start_compositor()
        except Exception:
            self.close()
            raise

    def _spawn(self, argv, log, extra=None):
        env = dict(self.env, **(extra or {}))
        p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True)
        self.processes.append(p)
        return p

    def _start_bus(self, name="bus", variable="DBUS_SESSION_BUS_ADDRESS"):
        address = "unix:path=" + os.path.join(self.runtime, name)
        # No services to start on demand: nothing of the machine's own (its calendar server
        # among them) joins the desktop unasked.
        config = os.path.join(self.dir, name + ".conf")
        with open(config, "w") as f:
            f.write("<busconfig><type>session</type><listen>%s</listen><auth>EXTERNAL</auth>" % address +
                    "<policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                    "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>")
        r, w = os.pipe()
        p = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=%d" % w], env=self.env, pass_fds=(w,),
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        self.processes.append(p)
        os.close(w)
        with os.fdopen(r) as f:
            line = f.readline().strip()
        if not line:
            raise RuntimeError("dbus-daemon did not start")
        self.env[variable] = line

    def _prepare_gnome_shell(self):
        """A bus that stands in for the system bus, the settings a headless session needs, and
        Vantor's extension installed the way Vantor's install lays it."""
        if os.environ.get(GNOME_NAMESPACE) != "1":
            raise RuntimeError("GNOME Shell runs only inside enter_gnome_shell_namespace()")
        self._start_bus("system_bus", "DBUS_SYSTEM_BUS_ADDRESS")
        self.env.update(XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE="wayland", GSETTINGS_BACKEND="keyfile")
        enabled = []
        if self.extension:  # True, or "off": installed and not turned on
            folder = os.path.join(self.env["XDG_DATA_HOME"], "gnome-shell", "extensions", EXTENSION_UUID)
            subprocess.run(["cmake", "-DVANTOR_EXTENSION_DIR=" + folder, "-P", EXTENSION_INSTALL], env=self.env,
                           check=True, stdout=subprocess.DEVNULL)
            if self.extension is True:
                enabled.append("'%s'" % EXTENSION_UUID)
        for key, value in (("org.gnome.shell enabled-extensions", "[%s]" % ", ".join(enabled)),
                           ("org.gnome.shell disable-user-extensions", "false"),
                           # A virtual pointer passing (0,0) would open the overview.
                           ("org.gnome.desktop.interface enable-hot-corners", "false"),
                           ("org.gnome.shell welcome-dialog-last-shown-version", "'999'")):
            subprocess.run(["gsettings", "set"] + key.split() + [value], env=self.env, check=True)

    def _start_compositor(self):
        log = open(self.log_path, "w")
        size = "%dx%d" % (WIDTH, HEIGHT)
        if self.compositor in ("mutter", "gnome-shell"):
            if self.compositor == "gnome-shell":
                self._prepare_gnome_shell()
            argv = [self.compositor, "--headless", "--wayland", "--wayland-display", self.socket_name]
            argv += ["--virtual-monitor", size] * self.monitors
            extra = {}
        else:
            # The packaged binary carries a file capability that a container's bounding set may
            # lack (exec then fails); a plain copy needs none.
            kwin = shutil.which("kwin_wayland")
            copy = os.path.join(self.dir, "kwin_wayland")
            shutil.copyfile(kwin, copy)
            os.chmod(copy, 0o755)
            # Without a login session the lock screen cannot start and would swallow input.
            argv = [copy, "--virtual", "--xwayland", "--no-lockscreen", "--socket", self.socket_name,
                    "--width", str(WIDTH), "--height", str(HEIGHT), "--output-count", str(self.monitors)]
            if self.scale != 1:
                argv += ["--scale", str(self.scale)]
            if self.x_scales:
                os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
                with open(os.path.join(self.env["XDG_CONFIG_HOME"], "kwinrc"), "w") as f:
                    f.write("[Xwayland]\nScale=%s\n" % self.scale)
            extra = {"KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1", "QT_QPA_PLATFORM": "offscreen"}
        self.compositor_process = self._spawn(argv, log, extra)
        display = wait_until(self._x_display, timeout=30, step=0.1)
        if not display:
            raise RuntimeError("%s started no XWayland:\n%s" % (self.compositor, self.log()[-2000:]))
        self.env["DISPLAY"] = display
        self.env["WAYLAND_DISPLAY"] = self.socket_name
        auth = glob.glob(os.path.join(self.runtime, ".mutter-Xwaylandauth.*"))
        if auth:
            self.env["XAUTHORITY"] = auth[0]
        # XWayland answers once it is ready for clients.
        if not wait_until(lambda: self.x_run(["xdpyinfo"]).returncode == 0, timeout=30, step=0.2):
            raise RuntimeError("XWayland %s does not answer" % display)

    def _x_display(self):
        if self.compositor_process.poll() is not None:
            raise RuntimeError("%s ended:\n%s" % (self.compositor, self.log()[-2000:]))
        # The compositor's own XWayland, a child of it: its display is on its command line.
        pid = str(self.compositor_process.pid)
        for stat in glob.glob("/proc/[0-9]*/stat"):
            try:
                with open(stat) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if fields[1] != pid:
                    continue
                with open(stat[:-4] + "cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if argv and argv[0].endswith(b"Xwayland"):
                for a in argv[1:]:
                    if re.fullmatch(rb":\d+", a):
                        # mutter's X display is announced once it takes clients.
                        if self.compositor != "kwin" and b"Using public X11 display " + a not in self.log_bytes():
                            return None
                        return a.decode()
        return None

    def hold_name(self, name):
        """Another program that owns `name` on the session bus until the desktop closes."""
        code = ("import sys\nfrom gi.repository import Gio, GLib\n"
                "Gio.bus_own_name(Gio.BusType.SESSION, sys.argv[1], Gio.BusNameOwnerFlags.NONE, None,"
                " lambda *a: print('owned', flush=True), lambda *a: sys.exit(1))\nGLib.MainLoop().run()\n")
        p = subprocess.Popen(["/usr/bin/python3", "-c", code, name], env=self.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.processes.append(p)
        if p.stdout.readline().strip() != "owned":
            raise RuntimeError("could not own " + name)

    def log_bytes(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def log(self):
        return self.log_bytes().decode(errors="replace")

    def x_run(self, argv, **kw):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20, **kw)

    def open_input(self):
        if self.input is None:
            self.input = KWinInput(self.env, self.size) if self.compositor == "kwin" else MutterInput(self.env)
            if self.compositor == "gnome-shell":
                # The shell starts in the Activities overview.
                self.input.tap("Escape")
        return self.input

    def close(self):
        if self.input is not None:
            self.input.close()
            self.input = None
        for p in reversed(self.processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        self.processes = []
        shutil.rmtree(self.dir, ignore_errors=True)


class VirtualInput:
    """Pointer and keyboard of one virtual seat. Places are in compositor pixels."""

    def __init__(self, size=(WIDTH, HEIGHT)):
        # The extent the pointer moves in, in compositor pixels.
        self.size = size
        self.x, self.y = size[0] / 2, size[1] / 2

    def move_to(self, x, y):
        raise NotImplementedError

    def glide_to(self, x, y, steps=10):
        """Moves in small steps (at most 16 px), as a hand does."""
        x0, y0 = self.x, self.y
        steps = max(steps, int(max(abs(x - x0), abs(y - y0)) / 16) + 1)
        for i in range(1, steps + 1):
            self.move_to(x0 + (x - x0) * i / steps, y0 + (y - y0) * i / steps)
            time.sleep(0.01)

    def click(self, button=BTN_LEFT):
        self.button(button, True)
        time.sleep(0.05)
        self.button(button, False)
        time.sleep(0.05)

    def tap(self, key):
        self.key(key, True)
        time.sleep(0.02)
        self.key(key, False)
        time.sleep(0.02)


class MutterInput(VirtualInput):
    """mutter's org.gnome.Mutter.RemoteDesktop session. Without a screen-cast stream only
    relative motion exists: every absolute place is reached from the top-left corner."""
    KEYSYM = {"Return": 0xff0d, "Escape": 0xff1b, "Shift": 0xffe1}

    def __init__(self, env):
        super().__init__()
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.bus = Gio.DBusConnection.new_for_address_sync(
            env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        reply = wait_until(lambda: self._try(
            "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, "(o)"),
            timeout=20, step=0.2)
        if not reply:
            raise RuntimeError("mutter's remote desktop does not answer")
        self.session = reply.unpack()[0]
        self._session("Start")
        # A new pointer delivers no button before its first move, a new keyboard loses its
        # first key.
        self._relative(1, 0)
        self._relative(-1, 0)
        self.tap("Shift")
        # The pointer's place is known after it has been pushed into the top-left corner.
        self._relative(-2 * WIDTH, -2 * HEIGHT)
        self.x, self.y = 0, 0
        self.move_to(WIDTH / 2, HEIGHT / 2)

    def _try(self, *args):
        try:
            return self._call(*args)
        except Exception:
            return None

    def _call(self, path, iface, method, args=None, reply=None):
        return self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, iface, method, args,
                                  self.GLib.VariantType(reply) if reply else None, 0, 20000, None)

    def _session(self, method, signature=None, *values):
        args = self.GLib.Variant(signature, values) if signature else None
        self._call(self.session, "org.gnome.Mutter.RemoteDesktop.Session", method, args)

    def _relative(self, dx, dy):
        self._session("NotifyPointerMotionRelative", "(dd)", float(dx), float(dy))

    def move_to(self, x, y):
        # From the place the pointer is known to be, so that it crosses nothing on the way.
        x, y = min(max(x, 0), WIDTH - 1), min(max(y, 0), HEIGHT - 1)
        self._relative(x - self.x, y - self.y)
        self.x, self.y = x, y

    def button(self, code, pressed):
        self._session("NotifyPointerButton", "(ib)", code, pressed)

    def key(self, name, pressed):
        keysym = self.KEYSYM.get(name) or ord(name)
        self._session("NotifyKeyboardKeysym", "(ub)", keysym, pressed)

    def type(self, text):
        for ch in text:
            self.tap(ch)

    def close(self):
        try:
            self._session("Stop")
        except Exception:
            pass


class KWinInput(VirtualInput):
    """KWin's org_kde_kwin_fake_input, spoken on the compositor's Wayland socket."""
    # Linux input event codes.
    KEYCODE = {"Return": 28, "Escape": 1, "Shift": 42, " ": 57}
    for _i, _c in enumerate("1234567890"):
        KEYCODE[_c] = 2 + _i
    for _row, _first in (("qwertyuiop", 16), ("asdfghjkl", 30), ("zxcvbnm", 44)):
        for _i, _c in enumerate(_row):
            KEYCODE[_c] = _first + _i

    def __init__(self, env, size=(WIDTH, HEIGHT)):
        super().__init__(size)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"]))
        self.next_id = 2
        self.pending = b""
        registry = self._new_id()
        self._send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        found = {}
        self._roundtrip(lambda obj, op, body: obj == registry and op == 0 and found.update(self._global(body)))
        if "org_kde_kwin_fake_input" not in found:
            raise RuntimeError("KWin offers no fake input")
        name, version = found["org_kde_kwin_fake_input"]
        self.fake = self._new_id()
        self._send(registry, 0, struct.pack("<I", name) + self._string("org_kde_kwin_fake_input") +
                   struct.pack("<II", min(version, 4), self.fake))  # wl_registry.bind
        self._send(self.fake, 0, self._string("vantor tests") + self._string("user input"))  # authenticate
        self._roundtrip()
        self.move_to(self.x + 1, self.y)
        self.move_to(self.x - 1, self.y)
        self.tap("Shift")

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def _string(s):
        b = s.encode() + b"\0"
        return struct.pack("<I", len(b)) + b + b"\0" * (-len(b) % 4)

    @staticmethod
    def _global(body):
        name, length = struct.unpack("<II", body[:8])
        interface = body[8:8 + length - 1].decode()
        version = struct.unpack("<I", body[8 + ((length + 3) & ~3):][:4])[0]
        return {interface: (name, version)}

    def _send(self, obj, op, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(payload)) << 16) | op) + payload)

    def _roundtrip(self, on_event=None):
        """wl_display.sync, reading events until its callback is done."""
        callback = self._new_id()
        self._send(1, 0, struct.pack("<I", callback))
        while True:
            while len(self.pending) >= 8:
                obj, word = struct.unpack("<II", self.pending[:8])
                size, op = word >> 16, word & 0xffff
                if len(self.pending) < size:
                    break
                body, self.pending = self.pending[8:size], self.pending[size:]
                if obj == callback and op == 0:
                    return
                if obj == 1 and op == 0:
                    raise RuntimeError("Wayland protocol error")
                if on_event:
                    on_event(obj, op, body)
            data = self.sock.recv(65536)
            if not data:
                raise RuntimeError("KWin closed the connection")
            self.pending += data

    @staticmethod
    def _fixed(v):
        return struct.pack("<i", int(round(v * 256)))

    def move_to(self, x, y):
        x, y = min(max(x, 0), self.size[0] - 1), min(max(y, 0), self.size[1] - 1)
        self._send(self.fake, 9, self._fixed(x) + self._fixed(y))  # pointer_motion_absolute
        self._roundtrip()
        self.x, self.y = x, y

    def button(self, code, pressed):
        self._send(self.fake, 2, struct.pack("<II", code, 1 if pressed else 0))
        self._roundtrip()

    def key(self, name, pressed):
        self._send(self.fake, 10, struct.pack("<II", self.KEYCODE[name], 1 if pressed else 0))
        self._roundtrip()

    def type(self, text):
        for ch in text:
            if ch.isupper():
                self.key("Shift", True)
                self.tap(ch.lower())
                self.key("Shift", False)
            else:
                self.tap(ch)

    def close(self):
        self.sock.close()
