"""Helpers for tests that act as a person: a private Xvfb display, the client started in a scratch
directory, pointer and keyboard input through xdotool (XTEST), screenshots and pixel reads.

Every process is started here and ended here by its PID; every wait is bounded. A typical test:

    with Xvfb() as display, ClientProcess(display, server_port=port) as client:
        wid = client.window()
        pointer = Pointer(display)
        pointer.click(wid, 320, 240)
        pointer.type_text(wid, "hi\\n")
        client.wait_output("Input: 'hi'")
"""

import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

from procutil import scaled  # (every time-out here is stretched to the machine)

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
WINDOW_NAME = "Client Window"
TOOL_TIMEOUT = 10.0      # one xdotool or ImageMagick call
POLL = 0.05


class HarnessError(RuntimeError):
    """A helper process did not start or did not answer in time."""


def client_binary():
    """The client to test: $CLIENT_BIN, else build/bin/client of this tree."""
    return os.environ.get("CLIENT_BIN") or os.path.join(ROOT, "build", "bin", "client")


def free_port():
    """A loopback TCP port that was free a moment ago (for a server to be told to use)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def tools_missing(*names):
    """The names among the given programs that are not on PATH."""
    return [name for name in names if shutil.which(name) is None]


def end_process(process, timeout=5.0, sig=signal.SIGTERM):
    """End a child by its PID: sig, then SIGKILL after timeout. Returns its exit status."""
    if process.poll() is None:
        try:
            process.send_signal(sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(scaled(timeout))
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(scaled(timeout))
    return process.returncode


class Xvfb:
    """A virtual X display on a free display number (Xvfb picks it with -displayfd)."""

    def __init__(self, width=1024, height=768, depth=24, timeout=10.0):
        self.width = width
        self.height = height
        self.depth = depth
        self._timeout = scaled(timeout)
        self.process = None
        self.display = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 "%dx%dx%d" % (self.width, self.height, self.depth), "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
        finally:
            os.close(write_end)
        try:
            number = self._read_display_number(read_end)
        finally:
            os.close(read_end)
        if number is None:
            self.stop()
            raise HarnessError("Xvfb did not report a display within %.0f s" % self._timeout)
        self.display = ":%d" % number
        self._wait_ready()
        return self

    def _read_display_number(self, read_end):
        deadline = time.monotonic() + self._timeout
        data = b""
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            readable, _, _ = select.select([read_end], [], [], left)
            if not readable:
                return None
            chunk = os.read(read_end, 32)
            if not chunk:
                return None
            data += chunk
        return int(data.strip())

    def _wait_ready(self):
        deadline = time.monotonic() + self._timeout
        while time.monotonic() < deadline:
            if self.run(["xdotool", "getmouselocation"], check=False).returncode == 0:
                return
            time.sleep(POLL)
        self.stop()
        raise HarnessError("display %s did not answer" % self.display)

    def env(self, extra=None):
        """The environment for a program on this display."""
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra or {})
        return env

    def run(self, args, timeout=TOOL_TIMEOUT, check=True):
        """Run a short X tool on this display; its standard output is returned as text."""
        timeout = scaled(timeout)
        try:
            result = subprocess.run(args, env=self.env(), stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("%s did not finish within %.0f s" % (args[0], timeout)) from None
        if check and result.returncode != 0:
            raise HarnessError("%s failed (%d): %s" % (" ".join(args), result.returncode,
                                                        result.stderr.strip()))
        return result

    def stop(self):
        if self.process is not None:
            end_process(self.process)
            self.process = None


class Pointer:
    """Pointer and keyboard through xdotool's XTEST input, in window-relative coordinates.

    XTEST events go to the window under the pointer (with no window manager, keyboard focus
    follows the pointer), so every action first moves the pointer into the window.
    """

    def __init__(self, xvfb):
        self._x = xvfb

    def move(self, wid, x, y):
        self._x.run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y)])

    def move_root(self, x, y):
        self._x.run(["xdotool", "mousemove", str(x), str(y)])

    def location(self):
        """(x, y) of the pointer on the screen."""
        out = self._x.run(["xdotool", "getmouselocation", "--shell"]).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def click(self, wid, x, y, button=1):
        self.move(wid, x, y)
        self._x.run(["xdotool", "click", str(button)])

    def right_click(self, wid, x, y):
        self.click(wid, x, y, button=3)

    def press(self, wid, x, y, button=1):
        self.move(wid, x, y)
        self._x.run(["xdotool", "mousedown", str(button)])

    def release(self, wid, x, y, button=1):
        self.move(wid, x, y)
        self._x.run(["xdotool", "mouseup", str(button)])

    def drag(self, wid, start, end, button=1, steps=5):
        """Press at start, move in steps, release at end (all window-relative)."""
        self.press(wid, start[0], start[1], button)
        for step in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * step // steps
            y = start[1] + (end[1] - start[1]) * step // steps
            self.move(wid, x, y)
        self.release(wid, end[0], end[1], button)

    def key(self, wid, *keys, inside=(5, 5)):
        """Press keys by X keysym name ("Escape", "Return", "Prior", "ctrl+a") in the window.
        The pointer is first moved to inside (window-relative); inside=None leaves it alone."""
        if inside is not None:
            self.move(wid, *inside)
        self._x.run(["xdotool", "key", "--delay", "30"] + list(keys))

    def type_text(self, wid, text, delay_ms=20, inside=(5, 5)):
        """Type text as key strokes; a newline is the Return key (xdotool would type Linefeed).
        The pointer is first moved to inside, as for key()."""
        if inside is not None:
            self.move(wid, *inside)
        for number, piece in enumerate(text.split("\n")):
            if number:
                self._x.run(["xdotool", "key", "Return"])
            if piece:
                timeout = TOOL_TIMEOUT + len(piece) * delay_ms / 1000.0 * 2
                self._x.run(["xdotool", "type", "--delay", str(delay_ms), "--", piece],
                            timeout=timeout)


def find_window(xvfb, name=WINDOW_NAME, timeout=10.0, process=None):
    """The id of the first visible window whose name matches name (a regex), or HarnessError.
    With a process given, the search stops as soon as that process has ended."""
    timeout = scaled(timeout)
    deadline = time.monotonic() + timeout
    while True:
        result = xvfb.run(["xdotool", "search", "--onlyvisible", "--name", name], check=False)
        ids = [int(line) for line in result.stdout.split()]
        if ids:
            return ids[0]
        if process is not None and process.poll() is not None:
            raise HarnessError("the program ended (status %d) before showing a window named %r"
                               % (process.returncode, name))
        if time.monotonic() >= deadline:
            raise HarnessError("no visible window named %r within %.0f s" % (name, timeout))
        time.sleep(POLL * 2)


def window_geometry(xvfb, wid):
    """(x, y, width, height) of a window on the screen."""
    out = xvfb.run(["xdotool", "getwindowgeometry", "--shell", str(wid)]).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class Image:
    """An RGB image read from a binary PPM (P6)."""

    def __init__(self, width, height, data):
        self.width = width
        self.height = height
        self.data = data

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel (%d, %d) outside %d x %d" % (x, y, self.width, self.height))
        offset = (y * self.width + x) * 3
        return tuple(self.data[offset:offset + 3])

    def count(self, colour, box=None):
        """How many pixels of box (x, y, w, h; default all) have exactly this colour."""
        x0, y0, w, h = box or (0, 0, self.width, self.height)
        found = 0
        for y in range(y0, y0 + h):
            row = (y * self.width + x0) * 3
            for x in range(w):
                if tuple(self.data[row + 3 * x:row + 3 * x + 3]) == tuple(colour):
                    found += 1
        return found


def parse_ppm(data):
    """Decode a binary PPM with maxval 255 (what ImageMagick writes for ppm:)."""
    fields = []
    offset = 0
    while len(fields) < 4:
        while offset < len(data) and data[offset:offset + 1].isspace():
            offset += 1
        if data[offset:offset + 1] == b"#":
            offset = data.index(b"\n", offset) + 1
            continue
        end = offset
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        fields.append(data[offset:end])
        offset = end
    offset += 1  # the single blank after maxval
    if fields[0] != b"P6" or fields[3] not in (b"255", b"65535"):
        raise HarnessError("not a binary PPM of 8 or 16 bits: %r" % fields)
    width, height = int(fields[1]), int(fields[2])
    size = 1 if fields[3] == b"255" else 2
    pixels = data[offset:offset + width * height * 3 * size]
    if len(pixels) != width * height * 3 * size:
        raise HarnessError("PPM is cut short")
    if size == 2:
        pixels = pixels[0::2]   # big-endian samples: the high byte is the 8-bit value
    return Image(width, height, pixels)


def screenshot(xvfb, path, wid=None):
    """Save the screen (or one window) as an image file; the type follows the name (.png)."""
    target = "root" if wid is None else str(wid)
    if shutil.which("import"):
        xvfb.run(["import", "-window", target, "-depth", "8", path], timeout=TOOL_TIMEOUT * 3)
        return path
    # xwd and convert, where ImageMagick's import is missing.
    dump = path + ".xwd"
    xvfb.run(["xwd", "-silent", "-out", dump] + (["-root"] if wid is None else ["-id", target]))
    xvfb.run(["convert", "xwd:" + dump, "-depth", "8", path], timeout=TOOL_TIMEOUT * 3)
    os.unlink(dump)
    return path


def grab(xvfb, wid=None):
    """The screen (or one window) as an Image, for pixel checks."""
    handle, path = tempfile.mkstemp(suffix=".ppm")
    os.close(handle)
    try:
        screenshot(xvfb, path, wid)
        with open(path, "rb") as image_file:
            return parse_ppm(image_file.read())
    finally:
        os.unlink(path)


class OutputCollector:
    """Lines of one pipe, read by a thread, kept with their arrival time and copied to a file."""

    def __init__(self, pipe, copy_path):
        self._pipe = pipe
        self._copy = open(copy_path, "wb")
        self._cond = threading.Condition()
        self._lines = []
        self._ended = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        for raw in iter(self._pipe.readline, b""):
            self._copy.write(raw)
            self._copy.flush()
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            with self._cond:
                self._lines.append((time.monotonic(), line))
                self._cond.notify_all()
        with self._cond:
            self._ended = True
            self._cond.notify_all()
        self._copy.close()

    def lines(self):
        with self._cond:
            return [line for _, line in self._lines]

    def timed_lines(self):
        with self._cond:
            return list(self._lines)

    def wait(self, pattern, timeout=10.0, start=0):
        """Index of the first line at or after start that contains pattern (a str) or matches it
        (a compiled regex); raises HarnessError with the output's tail after timeout."""
        deadline = time.monotonic() + scaled(timeout)
        with self._cond:
            index = start
            while True:
                while index < len(self._lines):
                    if _line_matches(self._lines[index][1], pattern):
                        return index
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0 or self._ended:
                    tail = "\n".join(line for _, line in self._lines[-20:])
                    raise HarnessError("no line matching %r (output ends with:\n%s)"
                                       % (getattr(pattern, "pattern", pattern), tail))
                self._cond.wait(min(left, 0.2))

    def join(self, timeout=5.0):
        self._thread.join(timeout)


def _line_matches(line, pattern):
    if isinstance(pattern, str):
        return pattern in line
    return pattern.search(line) is not None


def write_globals(path, host, port, extra=None):
    """A settings file with host and port first, then any extra key/value pairs in order."""
    with open(path, "w", encoding="ascii") as settings:
        settings.write("host %s\n" % host)
        settings.write("port %d\n" % port)
        for key, value in (extra or []):
            settings.write("%s %s\n" % (key, value))


def read_globals(path):
    """The settings file as a dict (last occurrence of a key wins), {} when there is none."""
    values = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as settings:
            for line in settings:
                key, _, value = line.rstrip("\r\n").lstrip(" \t").partition(" ")
                values[key] = value.lstrip(" \t")
    except FileNotFoundError:
        pass
    return values


class ClientProcess:
    """The client running in a scratch working directory on an Xvfb display.

    The directory gets font.ttf and, unless globals_dat=False, a globals.dat with the host and port.
    Standard output and standard error are pipes, collected line by line (and copied to
    stdout.txt and stderr.txt in the directory).
    """

    def __init__(self, xvfb, server_port=None, host="127.0.0.1", args=(), command=None,
                 workdir=None, globals_dat=True, globals_extra=None, env=None, font=FONT):
        self.xvfb = xvfb
        self._own_dir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="client-e2e-")
        if font:
            shutil.copyfile(font, os.path.join(self.workdir, "font.ttf"))
        if globals_dat:
            write_globals(self.globals_path, host, server_port or 0, globals_extra)
        self.command = list(command or [client_binary()]) + list(args)
        self.process = None
        self.stdout = None
        self.stderr = None
        self._env = dict(env or {})
        self._wid = None

    @property
    def globals_path(self):
        return os.path.join(self.workdir, "globals.dat")

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        env = self.xvfb.env({"SDL_AUDIODRIVER": "dummy"})
        env.update(self._env)
        self.process = subprocess.Popen(self.command, cwd=self.workdir, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.stdout = OutputCollector(self.process.stdout, os.path.join(self.workdir, "stdout.txt"))
        self.stderr = OutputCollector(self.process.stderr, os.path.join(self.workdir, "stderr.txt"))
        return self

    def window(self, timeout=10.0):
        """The client's window id, found by its caption."""
        if self._wid is None:
            self._wid = find_window(self.xvfb, WINDOW_NAME, timeout, self.process)
        return self._wid

    def wait_output(self, pattern, timeout=10.0, start=0):
        """Index of the first standard-output line from start on that contains/matches pattern."""
        return self.stdout.wait(pattern, timeout, start)

    def wait_error(self, pattern, timeout=10.0, start=0):
        return self.stderr.wait(pattern, timeout, start)

    def settings(self):
        return read_globals(self.globals_path)

    def wait(self, timeout=10.0):
        """The exit status, or None if the client still runs after timeout."""
        try:
            return self.process.wait(scaled(timeout))
        except subprocess.TimeoutExpired:
            return None

    def stop(self, timeout=5.0):
        """SIGTERM (the client shuts down normally on it), SIGKILL after timeout. Returns the
        exit status; the output collectors have read everything when this returns."""
        if self.process is None:
            return None
        status = end_process(self.process, timeout)
        self.stdout.join()
        self.stderr.join()
        self.process.stdout.close()
        self.process.stderr.close()
        return status

    def cleanup(self):
        """Remove the scratch directory (kept by default, for looking at after a failure)."""
        if self._own_dir:
            shutil.rmtree(self.workdir, ignore_errors=True)
