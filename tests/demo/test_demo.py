"""scripts/demo end to end, headless, twice in one scratch demo directory: the first run publishes
the game directory, updates an empty install directory and plays; the second finds the install
directory up to date. Checks the reports, the install directory against the published one, the
game server's log of the client's session (the player it picked, its chat line), the screenshots,
and that no process outlives a run.

Uses the programs of $CLIENT_BIN and $PAKFETCH_BIN (else build/bin) and skips scripts/setup.
"""

import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
DEMO = os.path.join(ROOT, "scripts", "demo")
RUN_TIMEOUT = 120
PUBLISHED = ["data/maps/level1.map", "data/readme.txt", "font.ttf", "globals.dat", "packing.lst"]
LISTED = [name for name in PUBLISHED if name != "packing.lst"]


def demo_env(demo_dir):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DEMO_PORT", "DEMO_HTTP_PORT", "BUILD_DIR"):
        env.pop(name, None)
    env.update({
        "DEMO_DIR": demo_dir,
        "DEMO_SKIP_SETUP": "1",
        "DEMO_SECONDS": "1",
        "CLIENT_BIN": os.environ.get("CLIENT_BIN") or os.path.join(ROOT, "build", "bin", "client"),
        "PAKFETCH_BIN": os.environ.get("PAKFETCH_BIN") or os.path.join(ROOT, "build", "bin", "pakfetch"),
        "PYTHONDONTWRITEBYTECODE": "1",
    })
    return env


class Run:
    """One run of the script: exit status, output, and what it left in the demo directory."""

    def __init__(self, demo_dir):
        started = time.time()
        process = subprocess.Popen([DEMO], cwd=ROOT, env=demo_env(demo_dir), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            out, err = process.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            # The script's own traps end what it started; then whatever is left of its group goes.
            os.kill(process.pid, signal.SIGTERM)
            try:
                out, err = process.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                out, err = process.communicate()
        self.returncode = process.returncode
        self.out = out.decode("utf-8", "replace")
        self.err = err.decode("utf-8", "replace")
        self.started = started
        self.leftovers = processes_using(demo_dir)
        self.report = read_text(os.path.join(demo_dir, "pakfetch.log")).splitlines()
        self.server_log = read_text(os.path.join(demo_dir, "server.log"))
        self.client_log = read_text(os.path.join(demo_dir, "client.log"))
        self.access_log = read_text(os.path.join(demo_dir, "nginx", "access.log"))
        self.differences = tree_differences(os.path.join(demo_dir, "www", "game"),
                                            os.path.join(demo_dir, "install"))
        self.screenshot = os.path.join(demo_dir, "screenshot.png")

    def __str__(self):
        return "exit %s\n--- stdout\n%s\n--- stderr\n%s" % (self.returncode, self.out, self.err)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def processes_using(folder):
    """Processes whose command line names folder or whose working directory lies in it."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            cwd = os.readlink("/proc/%s/cwd" % pid)
        except OSError:
            continue
        if folder in command or cwd == folder or cwd.startswith(folder + "/"):
            found.append("%s %s (in %s)" % (pid, command, cwd))
    return found


def relative_files(top):
    names = []
    for dirpath, _, filenames in os.walk(top):
        names += [os.path.relpath(os.path.join(dirpath, n), top) for n in filenames]
    return sorted(names)


def tree_differences(published, installed):
    """What tells the install directory from the published one: file names, bytes, the times that
    pakfetch sets (globals.dat aside: the client rewrites it at exit) and the permission bits."""
    if not os.path.isdir(published) or not os.path.isdir(installed):
        return ["missing directory"]
    differences = []
    names = relative_files(published)
    if names != relative_files(installed):
        differences.append("files %s against %s" % (names, relative_files(installed)))
    umask = os.umask(0)
    os.umask(umask)
    for name in names:
        there = os.path.join(published, name)
        here = os.path.join(installed, name)
        if not os.path.isfile(here):
            continue
        if read_bytes(there) != read_bytes(here):
            differences.append("bytes of " + name)
        if name in LISTED and name != "globals.dat" and \
                int(os.stat(there).st_mtime) != int(os.stat(here).st_mtime):
            differences.append("time of " + name)
        if name in LISTED and os.stat(here).st_mode & 0o777 != os.stat(there).st_mode & 0o777 & ~umask:
            differences.append("mode of " + name)
    return differences


def png_size(path):
    """(width, height) of a PNG file, or None when it is not one."""
    data = read_bytes(path)
    if len(data) < 24 or data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


class DemoTwice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="demo-test-")
        cls.demo_dir = os.path.join(cls.scratch, "demo")
        cls.first = Run(cls.demo_dir)
        cls.first_screenshot = png_size(cls.first.screenshot) if os.path.exists(cls.first.screenshot) else None
        cls.first_listed_times = {name: os.stat(os.path.join(cls.demo_dir, "install", name)).st_mtime
                                  for name in LISTED
                                  if os.path.exists(os.path.join(cls.demo_dir, "install", name))}
        cls.second = Run(cls.demo_dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def check_run(self, run, number):
        self.assertEqual(run.returncode, 0, str(run))
        self.assertIn("=== Demo run %d:" % number, run.out, str(run))
        self.assertEqual(run.leftovers, [], "processes left behind by run %d" % number)
        self.assertEqual(run.differences, [], "run %d: install directory against the published one" % number)
        # The report went to the terminal as the program wrote it, line for line.
        self.assertIn("\n".join(run.report) + "\n", run.out, str(run))
        # The client used the settings from the update: it reached the demo server, picked the
        # first player (the server says so, and the client shows the server's greeting) and
        # chatted as that player.
        self.assertIn("logged in as demo", run.server_log)
        self.assertRegex(run.server_log, r"client \d+ plays Aldo\n")
        self.assertIn("### Hello Aldo, you are player ", run.client_log)
        self.assertIn("picked the player Aldo", run.out, str(run))
        self.assertIn("Aldo says 'hello from the demo'", run.server_log)

    def test_first_run_fetches_everything_and_plays(self):
        run = self.first
        self.check_run(run, 1)
        self.assertIn("install directory %s is empty" % os.path.join(self.demo_dir, "install"), run.out)
        self.assertEqual(run.report, ["GET game/packing.lst...OK"] +
                         ["N %s...OK" % name for name in LISTED] +
                         ["Skipped 0 unchanged files"], str(run))
        self.assertEqual(self.first_screenshot, (640, 480), "screenshot of the first run")

    def test_first_run_fetched_over_http(self):
        requests = [line.split(" ", 4) for line in self.first.access_log.splitlines()]
        fetched = sorted(fields[4] for fields in requests if len(fields) == 5 and fields[2] == "200")
        self.assertEqual(fetched, sorted("GET /game/%s HTTP/1.1" % name for name in PUBLISHED),
                         self.first.access_log)

    def test_second_run_skips_unchanged_files(self):
        run = self.second
        self.check_run(run, 2)
        self.assertIn("is kept from the run before", run.out)
        self.assertIn("all as in the run before", run.out, str(run))
        self.assertGreaterEqual(len(run.report), 2, str(run))
        self.assertEqual(run.report[0], "GET game/packing.lst...OK", str(run))
        self.assertEqual(run.report[-1], "Skipped %d unchanged files" % (len(LISTED) - 1), str(run))
        # Only the settings file, which the client rewrote when the first run ended it, comes again.
        self.assertEqual(len(run.report), 3, str(run))
        self.assertRegex(run.report[1], r"^(D\.gt|D\.lt|S\.ne) globals\.dat\.\.\.OK$")
        for name in LISTED:
            if name == "globals.dat":
                continue
            path = os.path.join(self.demo_dir, "install", name)
            self.assertEqual(os.stat(path).st_mtime, self.first_listed_times.get(name), name)

    def test_second_run_writes_a_new_screenshot(self):
        run = self.second
        self.assertEqual(png_size(run.screenshot), (640, 480))
        self.assertGreaterEqual(os.stat(run.screenshot).st_mtime, int(run.started))


class DemoInterrupted(unittest.TestCase):
    """SIGTERM to the script while the client plays: it ends every process it started."""

    def test_sigterm_ends_every_process(self):
        scratch = tempfile.mkdtemp(prefix="demo-test-")
        demo_dir = os.path.join(scratch, "demo")
        env = demo_env(demo_dir)
        env["DEMO_SECONDS"] = "60"
        process = subprocess.Popen([DEMO], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        output = b""
        try:
            deadline = time.monotonic() + RUN_TIMEOUT
            while b"Client: connected" not in output and time.monotonic() < deadline:
                ready, _, _ = select.select([process.stdout], [], [], 1.0)
                if not ready:
                    continue
                chunk = os.read(process.stdout.fileno(), 4096)
                if not chunk:
                    break
                output += chunk
            self.assertIn(b"Client: connected", output, output.decode("utf-8", "replace"))
            self.assertNotEqual(processes_using(demo_dir), [])
            os.kill(process.pid, signal.SIGTERM)
            rest, _ = process.communicate(timeout=30)
            output += rest
            self.assertEqual(process.returncode, 143, output.decode("utf-8", "replace"))
            self.assertEqual(processes_using(demo_dir), [], output.decode("utf-8", "replace"))
        finally:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
