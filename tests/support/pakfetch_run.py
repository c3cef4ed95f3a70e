"""Running the pakfetch under test from the Python tests: the program, the date format of packing
lists, files written and read whole, a private scratch folder, and runs of the program with their
exit status and output.

Every run is bounded: one that outlives its time-out is killed and reported as a hang
(AssertionError). The suites' own helpers (tests/e2e/pakfetch, tests/e2e/pakfetch_tls,
tests/reliability/updater, tests/interop) build on this module.
"""

import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
SUPPORT = HERE

RUN_TIMEOUT = 60.0
UMASK = 0o022
WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def pakfetch_bin():
    """The program under test: $PAKFETCH_BIN, else build/bin/pakfetch of this tree."""
    return os.environ.get("PAKFETCH_BIN") or os.path.join(ROOT, "build", "bin", "pakfetch")


def sanitized_binary():
    """Whether the program under test was built with AddressSanitizer (it is slower then)."""
    with open(pakfetch_bin(), "rb") as f:
        return b"__asan_init" in f.read()


def traced_env():
    """The environment of a run under strace: LeakSanitizer cannot work under ptrace and ends such a
    run with an error of its own, so a sanitizer build's leak check is off there; its other checks
    stay on."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    return env


def http_date(seconds):
    """The RFC 1123 date of the list's format, in GMT."""
    t = time.gmtime(seconds)
    return "%s, %02d %s %04d %02d:%02d:%02d GMT" % (
        WEEKDAYS[t.tm_wday], t.tm_mday, MONTHS[t.tm_mon - 1], t.tm_year, t.tm_hour, t.tm_min, t.tm_sec)


def write_file(path, content, seconds=None, mode=None):
    """Writes content (bytes) to path, its parents made first; then the mode and the time, if given.
    A read-only file already there is replaced all the same."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    if os.path.lexists(path) and not os.path.isdir(path) and not os.path.islink(path):
        os.chmod(path, 0o644)
    with open(path, "wb") as f:
        f.write(content)
    if mode is not None:
        os.chmod(path, mode)
    if seconds is not None:
        os.utime(path, (seconds, seconds))


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


class Scratch:
    """A private temporary folder (self.base, also self.path) with the named sub-folders made at
    once; mode, when given, is the mode of the folder and of every sub-folder made through it (for
    servers that run as another user). cleanup() removes it all, folders a test made unreadable
    included."""

    def __init__(self, prefix="pakfetch-", folders=(), mode=None):
        self.base = tempfile.mkdtemp(prefix=prefix)
        self.path = self.base
        self.mode = mode
        if mode is not None:
            os.chmod(self.base, mode)
        for name in folders:
            self.make(name)

    def make(self, *names):
        """The sub-folder base/names..., made when missing."""
        path = os.path.join(self.base, *names)
        os.makedirs(path, exist_ok=True)
        if self.mode is not None:
            os.chmod(path, self.mode)
        return path

    def cleanup(self):
        for top, dirs, _ in os.walk(self.base):
            for d in dirs:
                full = os.path.join(top, d)
                if not os.path.islink(full):
                    os.chmod(full, 0o755)
        shutil.rmtree(self.base, ignore_errors=True)


def command_line(args):
    """The arguments of a run as one line of text, for messages."""
    return " ".join(os.fsdecode(arg) for arg in args)


class Result:
    """A finished run: exit status, the bytes of both streams (stdout, stderr) and their text
    (out, err); args, when known, name the run in a failure message."""

    # How much of each stream a failure message shows: the ends, where the failure is.
    OUT_TAIL = 6000
    ERR_TAIL = 4000

    def __init__(self, returncode, stdout, stderr, args=None):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.args = args

    @property
    def out(self):
        return self.stdout.decode("latin-1")

    @property
    def err(self):
        return self.stderr.decode("latin-1")

    def lines(self):
        return self.out.splitlines()

    def __repr__(self):
        name = "pakfetch %s: " % command_line(self.args) if self.args is not None else ""
        return "%sexit %s\n--- stdout\n%s\n--- stderr\n%s" % (
            name, self.returncode, self.out[-self.OUT_TAIL:], self.err[-self.ERR_TAIL:])


def start(args, cwd, stdin_data=None, env=None, umask=UMASK, preexec=None):
    """Starts pakfetch with args in cwd, output collected through pipes. Standard input is a pipe
    that finish() fills with stdin_data and closes, or /dev/null when stdin_data is None. umask: the
    file-creation mask of the run (None: this process's); preexec runs in the child after it."""
    def prepare():
        if umask is not None:
            os.umask(umask)
        if preexec is not None:
            preexec()

    return subprocess.Popen([pakfetch_bin()] + list(args), cwd=cwd,
                            stdin=subprocess.DEVNULL if stdin_data is None else subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, preexec_fn=prepare)


def finish(process, args, timeout=RUN_TIMEOUT, stdin_data=None):
    """Waits for a started run; a run that outlives timeout is killed and reported as a hang."""
    try:
        out, err = process.communicate(stdin_data, timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        raise AssertionError("pakfetch %s did not end within %.0f s (a hang):\n%s\n%s" % (
            command_line(args), timeout, out.decode("latin-1")[-3000:], err.decode("latin-1")[-3000:]))
    return Result(process.returncode, out, err, list(args))


def run(args, cwd, stdin_data=b"", timeout=RUN_TIMEOUT, env=None, umask=UMASK, preexec=None):
    """Runs pakfetch with args in cwd and waits for it; standard input is stdin_data (a pipe), or
    /dev/null for None."""
    process = start(args, cwd, stdin_data, env, umask, preexec)
    return finish(process, args, timeout, stdin_data)
