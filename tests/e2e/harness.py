"""End-to-end harness: the real tavelin executable under its own X server, D-Bus session bus and
accessibility bus, in a private home. Everything it starts it stops again, by process id.

A scenario gets a Session: start() launches tavelin, find()/wait_for() read the accessibility tree,
click() and key() act like a user (xdotool), close_window() sends what a window manager sends.
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77  # ctest's SKIP_RETURN_CODE
FIRST_SCREEN_BUTTON = "Fotos auswählen"  # on the welcome screen every start shows first


class Skip(Exception):
    pass


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# Waits are on the application's state; their bounds only end a hang. A sanitizer build under Xvfb
# beside a full test run and a busy loop on every processor (load 15 on eight cores) took more than
# half a minute to read one screen: the bound is minutes, and a wait that ends early on a healthy
# application is a fault of the test. ctest's own time limit for a scenario lies well above it.
WAIT = 150.0
# How long one call into the accessibility tree may wait for the application's answer.
CALL_TIMEOUT_MS = 5000


def load_factor():
    """How many times over the machine is busy now: the load of the last minute per processor, at
    least 1."""
    try:
        with open("/proc/loadavg") as source:
            load = float(source.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 1.0
    return max(1.0, load / (os.cpu_count() or 1))


def settle_time(seconds):
    """A bound for a step whose effect is expected but whose absence is no fault (the test then
    acts once more): `seconds` on an idle machine, stretched by how busy the machine is now."""
    return seconds * load_factor()


def poll(predicate, timeout=WAIT, interval=0.05):
    """The predicate's first truthy value within the timeout, else None. A read of the accessibility
    tree keeps the application answering calls: the pause after a read is at least as long as the
    read took, so that a busy application spends no more than half its time on them."""
    deadline = time.monotonic() + timeout
    while True:
        began = time.monotonic()
        value = predicate()
        if value:
            return value
        now = time.monotonic()
        if now >= deadline:
            return None
        time.sleep(min(max(interval, now - began), deadline - now))


def settled(read):
    """A predicate for poll: read()'s value once two reads in a row agree. An element's place is
    clicked once the screen's layout has come to rest, not while it is still being laid out or
    scrolled (the click would land where the element was)."""
    last = [None]

    def agreed():
        value = read()
        if value is not None and value == last[0]:
            return value
        last[0] = value
        return None
    return agreed


class Session:
    def __init__(self, executable, source_dir, x_server_args=()):
        self.executable = executable
        self.x_server_args = list(x_server_args)
        self.source_dir = source_dir
        self.root = tempfile.mkdtemp(prefix="tavelin-e2e.")
        self.processes = []  # everything started, stopped in reverse order
        self.apps = []
        self.env = None
        self._atspi = None

    # --- set-up and tear-down ---
    def __enter__(self):
        try:
            self._private_root()
            self._start_x()
            self._start_buses()
        except BaseException:
            self.stop_all()
            raise
        return self

    def __exit__(self, *exc):
        self.stop_all()
        shutil.rmtree(self.root, ignore_errors=True)
        return False

    def _private_root(self):
        home = os.path.join(self.root, "home")
        for folder in ("home/Pictures", "data", "cache", "config", "runtime"):
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
        os.chmod(os.path.join(self.root, "runtime"), 0o700)
        env = {key: value for key, value in os.environ.items()
               if key not in ("QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "QT_QUICK_BACKEND",
                              "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "LANG": "de_DE.UTF-8",
            "TZ": "Europe/Berlin",
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "TAVELIN_REDUCE_MOTION": "1",
            # Mesa's OpenGL driver (llvmpipe) is unloaded at exit before the leak check runs, which
            # then reports its allocations without a module to suppress them by. The OpenGL
            # scenarios therefore check no leaks; exits_without_leaks runs the software renderer
            # with the check on.
            "ASAN_OPTIONS": "detect_leaks=0",
            "LSAN_OPTIONS": "suppressions=" + os.path.join(self.source_dir, "tests/e2e/lsan.supp"),
        })
        self.env = env

    def _spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, **kwargs)
        self.processes.append(process)
        return process

    def _start_x(self):
        if not shutil.which("Xvfb"):
            raise Skip("Xvfb is not installed")
        read_end, write_end = os.pipe()
        # The server picks a free display itself (-displayfd): it binds the first number whose sockets
        # are free, so parallel runs never race for a number. It writes the number only once it
        # accepts connections. -noreset: a server resets when its last client leaves, and a client
        # that connects during the reset (the application started again right after a kill) is cut
        # off; a scenario's server serves it from start to end instead.
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", "1600x1000x24", "-nolisten",
                     "tcp", "+extension", "GLX", *self.x_server_args], pass_fds=(write_end,),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        try:
            # Read until the line is whole or the server has gone (end of file); the bound only ends
            # a hang, generous because a server starting on a machine loaded many times over is slow.
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], 2 * WAIT)
                if not ready:
                    raise Failure("Xvfb wrote no display number within %d s" % (2 * WAIT))
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(read_end)
        if not number.strip():
            raise Skip("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number.decode().strip()
        # Everything later connects to it: make sure it answers first.
        if not poll(self._x_answers, timeout=2 * WAIT, interval=0.2):
            raise Failure("the X display %s did not answer" % self.env["DISPLAY"])

    def _x_answers(self):
        from Xlib import display
        try:
            display.Display(self.env["DISPLAY"]).close()
            return True
        except Exception:  # refused, or cut off while it was set up
            return False

    def _start_buses(self):
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise Skip("no D-Bus session bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        launcher = "/usr/libexec/at-spi-bus-launcher"
        if not os.path.exists(launcher):
            raise Skip("at-spi2-core is not installed")
        self._spawn([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # pyatspi talks to the bus of this process's environment.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        # The application finds the accessibility bus through the session bus: it must be there first.
        # The launcher starts a bus of its own, which on a busy machine takes as long as a window.
        if not poll(self._accessibility_bus_up, timeout=2 * WAIT, interval=0.2):
            raise Failure("the accessibility bus did not come up on the session bus within %d s" % (2 * WAIT))

    def _accessibility_bus_up(self):
        reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                "org.a11y.Bus.GetAddress"], env=self.env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, check=False)
        return reply.returncode == 0 and b"unix:" in reply.stdout

    def stop_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes.clear()

    # --- the application ---
    def start(self, extra_env=None, wait=True):
        env = dict(self.env)
        env.update(extra_env or {})
        app = subprocess.Popen([self.executable], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.processes.append(app)
        self.apps.append(app)
        if wait:
            # A sanitizer build starting beside a full test run on a busy machine needed more than a
            # minute for its first window, and almost two and a half beside eight busy loops on a
            # machine already loaded several times over; the bound only ends a hang.
            check(self.wait_for("Tavelin", "frame", timeout=2 * WAIT) is not None,
                  "no window \"Tavelin\" appeared within %d s\n%s" % (2 * WAIT, self.output_of(app)))
            # The frame is announced before its first screen is up; a user acts on the screen.
            check(self.wait_for(FIRST_SCREEN_BUTTON, "push button") is not None,
                  "the first screen did not appear")
        return app

    def output_of(self, app):
        if app.poll() is None:
            return ""
        return app.stdout.read().decode(errors="replace") if app.stdout else ""

    def wait_exit(self, app, timeout):
        try:
            return app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    # --- accessibility tree ---
    @property
    def atspi(self):
        if self._atspi is None:
            import pyatspi  # imported late: it connects to the bus set up above
            # A call the application has not answered within the library's 0.8 s counts as failed,
            # and a sanitizer build on a busy machine is often slower than that: the read then
            # misses elements that are there. (The second figure is the library's own bound for an
            # application still starting.) Waits still end at their own bounds.
            pyatspi.setTimeout(CALL_TIMEOUT_MS, 15000)
            self._atspi = pyatspi
        return self._atspi

    def _walk(self, node, depth=0, unanswered=None):
        """Every element below node. A call the application did not answer (busy, or the element
        went while it was read) leaves that part out and, when given, is counted in `unanswered`."""
        if node is None or depth > 40:
            return
        yield node
        try:
            count = node.childCount
        except Exception:
            if unanswered is not None:
                unanswered.append(node)
            return
        for index in range(count):
            try:
                child = node.getChildAtIndex(index)
            except Exception:
                if unanswered is not None:
                    unanswered.append(node)
                continue
            yield from self._walk(child, depth + 1, unanswered)

    def _read(self, name, role=None):
        """One read of the whole tree: (the first element with this name and role, or None; whether
        the answer holds). A found element is there; finding nothing shows it is not there only when
        the application answered every call of the read."""
        try:
            desktop = self.atspi.Registry.getDesktop(0)
        except Exception:
            return None, False
        unanswered = []
        for node in self._walk(desktop, unanswered=unanswered):
            try:
                if node.name == name and (role is None or node.getRoleName() == role):
                    return node, True
            except Exception:
                unanswered.append(node)
        return None, not unanswered

    def find(self, name, role=None):
        """The first element with this name (and role name, e.g. "frame", "push button"), or None.
        One read, right now: a busy application may not answer it, and the screen may still be
        changing after an action; a step that expects something on screen waits for it (wait_for,
        wait_gone, wait_state)."""
        return self._read(name, role)[0]

    def wait_for(self, name, role=None, timeout=WAIT):
        return poll(lambda: self.find(name, role), timeout)

    def wait_gone(self, name, role=None, timeout=WAIT):
        """True once a complete read of the tree finds no such element."""
        return poll(lambda: self._read(name, role) == (None, True), timeout)

    def _state_read(self, name, role, state):
        """Whether the element has `state` (e.g. "STATE_CHECKED"); None when it is not found or does
        not answer."""
        element = self.find(name, role)
        try:
            return None if element is None else element.getState().contains(getattr(self.atspi, state))
        except Exception:
            return None

    def has_state(self, name, role, state, timeout=WAIT):
        """Whether the element has `state` now, read as soon as the tree answers; None when the
        element never turns up."""
        def answered():
            value = self._state_read(name, role, state)
            return None if value is None else (value,)
        answer = poll(answered, timeout)
        return None if answer is None else answer[0]

    def wait_state(self, name, role, state, timeout=WAIT):
        """The element once it has `state`, else None."""
        return poll(lambda: self._state_read(name, role, state) and self.find(name, role), timeout)

    def extents(self, element):
        box = element.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    # --- input ---
    def _xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, check=False).stdout.decode().strip()

    def window_id(self, title="Tavelin"):
        found = poll(lambda: self._xdotool("search", "--onlyvisible", "--name", "^" + title + "$"))
        check(found, "no X window titled " + title)
        return found.split()[0]

    def key(self, keys, title="Tavelin"):
        window = self.window_id(title)
        # No window manager: focus the window directly (windowactivate would do nothing).
        self._xdotool("windowfocus", "--sync", window)
        self._xdotool("key", "--clearmodifiers", *keys.split())

    def click(self, name, role=None):
        def extents():
            # Found and read afresh: a busy application may not answer in time, or rebuild the element.
            element = self.find(name, role)
            try:
                box = self.extents(element) if element is not None else None
            except Exception:
                return None
            return box if box is not None and box[2] > 0 and box[3] > 0 else None  # laid out
        box = poll(settled(extents))
        check(box is not None, "no element %s whose extents could be read and stayed put" % name)
        x, y, width, height = box
        self._xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2), "click", "1")

    def close_window(self, title="Tavelin"):
        """WM_DELETE_WINDOW, as a window manager sends it."""
        from Xlib import X, display, protocol
        window_id = int(self.window_id(title))
        connection = display.Display(self.env["DISPLAY"])
        window = connection.create_resource_object("window", window_id)
        protocols = connection.intern_atom("WM_PROTOCOLS")
        delete = connection.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        # A round trip before hanging up: a busy X server that polls the socket only after the hang-up
        # closes the client without reading what it still has to process, and the message is lost.
        connection.sync()
        connection.close()

    def type_text(self, text, title):
        """Types `text` into the focused control of the window titled `title`."""
        window = self.window_id(title)
        self._xdotool("windowfocus", "--sync", window)
        self._xdotool("type", "--clearmodifiers", "--delay", "20", text)

    def tool(self, name):
        """A helper program of the test build (tests/tools), from the variable TAVELIN_TOOL_<NAME>."""
        path = os.environ.get("TAVELIN_TOOL_" + name.upper(), "")
        if not os.access(path, os.X_OK):
            raise Skip("tool %s not built" % name)
        return path

    # --- the X server's own view: input focus and stacking, as a window manager would see them ---
    def x_display(self):
        from Xlib import display
        return display.Display(self.env["DISPLAY"])

    def x_focus(self):
        """The X window that has the input focus (0 for none or the pointer root)."""
        connection = self.x_display()
        try:
            focus = connection.get_input_focus().focus
            return focus.id if hasattr(focus, "id") else 0
        finally:
            connection.close()

    def x_stacking(self):
        """The mapped top-level X windows, bottom first."""
        from Xlib import X
        connection = self.x_display()
        try:
            children = connection.screen().root.query_tree().children
            return [child.id for child in children if child.get_attributes().map_state == X.IsViewable]
        finally:
            connection.close()

    def window_geometry(self, title="Tavelin"):
        out = self._xdotool("getwindowgeometry", "--shell", self.window_id(title))
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])


class OtherWindow:
    """A window of another program, mapped over the whole screen (so above Tavelin's). Without a
    window manager nobody else moves it. It notes the key releases it gets while it has the focus."""

    def __init__(self, session):
        from Xlib import X
        self.connection = session.x_display()
        screen = self.connection.screen()
        self.window = screen.root.create_window(0, 0, screen.width_in_pixels, screen.height_in_pixels, 0,
                                                screen.root_depth, X.InputOutput, X.CopyFromParent,
                                                background_pixel=screen.black_pixel,
                                                event_mask=X.KeyPressMask | X.KeyReleaseMask)
        self.window.set_wm_name("Anderes Programm")
        self.window.map()
        self.connection.sync()
        self.id = self.window.id
        self.releases = 0

    def take_focus(self):
        """The input focus, as a window manager gives it to a window the user activates."""
        from Xlib import X
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.connection.sync()

    def released(self):
        """For poll: whether a key was let go while this window had the focus."""
        from Xlib import X
        self.connection.sync()
        while self.connection.pending_events():
            if self.connection.next_event().type == X.KeyRelease:
                self.releases += 1
        return self.releases > 0

    def close(self):
        self.window.destroy()
        self.connection.close()


def load_average():
    try:
        with open("/proc/loadavg") as source:
            return " ".join(source.read().split()[:3])
    except OSError:
        return "unknown"


def main(scenarios):
    """Runs the scenario named on the command line: tavelin_e2e.py <executable> <source dir> <name>."""
    executable, source_dir, name = sys.argv[1:4]
    scenario = scenarios.get(name)
    if scenario is None:
        print("unknown scenario " + name)
        return 2
    try:
        # A scenario may ask for server options (its attribute x_server_args), such as a keyboard's repeat.
        with Session(executable, source_dir, getattr(scenario, "x_server_args", ())) as session:
            scenario(session)
    except Skip as reason:
        print("SKIPPED: " + str(reason))
        return SKIP
    except Failure as failure:
        # A bound that ran out on a machine busy with other work reads differently from a fault.
        print("FAILED: %s\n(load average when it failed: %s)" % (failure, load_average()))
        return 1
    print("passed")
    return 0
