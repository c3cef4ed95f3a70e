"""The harness of the interoperability and load tests: a published game directory with its packing
list written by `pakfetch -m` (as README's "Publishing a game directory" does it), runs of the
pakfetch under test with the extra options of $INTEROP_PAKFETCH_ARGS, the byte-exact comparison of a
directory with what was published (contents, modification times, permission bits), and the reading
of pakfetch's -v trace that tells which body framings and connections a server gave.

Servers and proxies come from tests/support, each started on a free loopback port and ended by its
PID; every wait here is bounded.
"""

import hashlib
import os
import random
import re
import shlex
import subprocess

import pakfetch_run
import testca
# The runs of the program and the helpers every pakfetch suite shares (tests/support/pakfetch_run.py).
from pakfetch_run import ROOT, SUPPORT, UMASK, Result, pakfetch_bin, sanitized_binary  # noqa: F401

LIST_NAME = "packing.lst"
TEMP_MARKER = ".pakfetch-"


def extra_args():
    """Options every synchronisation run gets in front of its own, e.g. "-j 8", each split like a
    shell would: those of the test's option set ($INTEROP_SET_ARGS, from CMakeLists.txt), then
    $INTEROP_PAKFETCH_ARGS (from whoever runs ctest)."""
    return (shlex.split(os.environ.get("INTEROP_SET_ARGS", "")) +
            shlex.split(os.environ.get("INTEROP_PAKFETCH_ARGS", "")))


def run_timeout():
    """The bound of one run: a small tree takes well under a second; the sanitizers and a loaded
    machine get room."""
    return 180.0 if sanitized_binary() else 60.0


def package_version(package):
    """The Debian package's version, or "?" where dpkg cannot tell."""
    try:
        done = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    return done.stdout.decode(errors="replace").strip() or "?"


def run(args, cwd, env=None, timeout=None, extra=True):
    """Runs pakfetch in cwd with the file-creation mask UMASK and standard input closed. extra: the
    options of $INTEROP_PAKFETCH_ARGS go in front of args. A run that outlives its bound is killed
    and reported as a hang (AssertionError)."""
    full = (extra_args() if extra else []) + list(args)
    return pakfetch_run.run(full, cwd, stdin_data=None, timeout=timeout or run_timeout(), env=env, umask=UMASK)


def tls_env(ca):
    """The environment of an https run: the test CA is the whole trust store."""
    env = dict(os.environ)
    env["SSL_CERT_FILE"] = ca["ca"]
    env["SSL_CERT_DIR"] = os.path.join(os.path.dirname(ca["ca"]), "no-certificates")
    os.makedirs(env["SSL_CERT_DIR"], exist_ok=True)
    return env


class Scratch(pakfetch_run.Scratch):
    """A private folder, readable for everyone (Apache run as root serves as www-data, Squid works
    as proxy): www/ (the server's root), work/ (one folder per server) and, on request, the test CA."""

    def __init__(self, prefix="pakfetch-interop-"):
        super().__init__(prefix, mode=0o755)
        self.www = self.folder("www")
        self._ca = None

    def folder(self, *names):
        """The folder base/names..., made when missing, readable for everyone."""
        return self.make(*names)

    @property
    def ca(self):
        if self._ca is None:
            self._ca = testca.make(self.folder("ca"))
            # The servers read the key; Apache run as root reads it before it gives up root.
        return self._ca


def content(seed, size):
    """Bytes that differ from file to file and version to version (a seeded generator)."""
    return random.Random(seed).randbytes(size)


class Tree:
    """A published game directory below a server's root: files with contents, times and modes, and
    the packing list written over them by pakfetch -m. Directories are made readable for everyone."""

    def __init__(self, root, folder="game"):
        self.root = root
        self.folder = folder
        self.path = os.path.join(root, folder)
        self.removed = []          # names that are gone and are listed as obsolete ("O./name")
        os.makedirs(self.path, exist_ok=True)
        os.chmod(self.path, 0o755)

    def url_path(self):
        return "%s/%s" % (self.folder, LIST_NAME)

    def put(self, name, data, seconds, mode=0o644):
        path = os.path.join(self.path, name)
        parent = os.path.dirname(path)
        if not os.path.isdir(parent):
            os.makedirs(parent)
            walk = parent
            while walk != self.path:
                os.chmod(walk, 0o755)
                walk = os.path.dirname(walk)
        if os.path.exists(path):
            os.chmod(path, 0o644)
            os.unlink(path)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        os.utime(path, (seconds, seconds))

    def remove(self, name):
        """Removes a file or an empty directory; the list names it as obsolete from now on."""
        path = os.path.join(self.path, name)
        if os.path.isdir(path):
            os.rmdir(path)
        else:
            os.unlink(path)
        self.removed.append(name)

    def names(self):
        """The published files (not the list), sorted as `find | sort` gives them."""
        found = []
        for top, _, files in os.walk(self.path):
            for name in files:
                rel = os.path.relpath(os.path.join(top, name), self.path)
                if rel != LIST_NAME:
                    found.append(rel)
        return sorted(found)

    def write_list(self, redirect=None, target=None):
        """Writes the packing list with pakfetch -m from the sorted file names, followed by the
        obsolete names; redirect: a location for an R line at its top. target: where the list goes
        (the tree's packing.lst by default), written beside it and renamed into place."""
        lines = []
        if redirect:
            lines.append("R" + redirect)
        lines += ["./" + name for name in self.names()]
        lines += ["./" + name for name in self.removed]
        done = subprocess.run([pakfetch_bin(), "-m"], cwd=self.path, input=("\n".join(lines) + "\n").encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if done.returncode != 0:
            raise RuntimeError("pakfetch -m failed: %s" % done.stderr.decode(errors="replace"))
        target = target or os.path.join(self.path, LIST_NAME)
        temp = target + ".new"
        with open(temp, "wb") as f:
            f.write(done.stdout)
        os.chmod(temp, 0o644)
        os.rename(temp, target)
        return done.stdout.decode("latin-1")

    def entries(self):
        """The list's entries: name -> (size, seconds, listed mode), from the published files."""
        result = {}
        for name in self.names():
            info = os.stat(os.path.join(self.path, name))
            result[name] = (info.st_size, int(info.st_mtime), info.st_mode & 0o644)
        return result

    def state(self, list_path=None):
        """What a synchronised directory holds: name -> (sha256, seconds, mode after UMASK), the
        list (the tree's own, or list_path) included; its time and mode are the run's own."""
        result = {}
        for name, (_, seconds, mode) in self.entries().items():
            result[name] = (digest(os.path.join(self.path, name)), seconds, mode & ~UMASK)
        result[LIST_NAME] = (digest(list_path or os.path.join(self.path, LIST_NAME)), None, None)
        return result

    def directories(self):
        found = set()
        for name in self.names():
            parent = os.path.dirname(name)
            while parent:
                found.add(parent)
                parent = os.path.dirname(parent)
        return found


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def local_state(folder):
    """name -> (sha256, seconds, mode) of every file below folder, and the set of directories."""
    files, dirs = {}, set()
    for top, subdirs, names in os.walk(folder):
        for d in subdirs:
            dirs.add(os.path.relpath(os.path.join(top, d), folder))
        for name in names:
            path = os.path.join(top, name)
            info = os.lstat(path)
            files[os.path.relpath(path, folder)] = (digest(path), int(info.st_mtime), info.st_mode & 0o7777)
    return files, dirs


def differences(folder, wanted, wanted_dirs):
    """What differs between folder and a published state (Tree.state()): an empty list when the
    directory is byte for byte, time for time and mode for mode what was published."""
    files, dirs = local_state(folder)
    problems = []
    for name in sorted(set(wanted) | set(files)):
        if name not in files:
            problems.append("missing: " + name)
        elif name not in wanted:
            problems.append("not published: " + name)
        else:
            have, want = files[name], wanted[name]
            if have[0] != want[0]:
                problems.append("other bytes: " + name)
            if want[1] is not None and have[1] != want[1]:
                problems.append("time %d, listed %d: %s" % (have[1], want[1], name))
            if want[2] is not None and have[2] != want[2]:
                problems.append("mode %o, listed %o: %s" % (have[2], want[2], name))
    for d in sorted(dirs ^ set(wanted_dirs)):
        problems.append(("directory not published: " if d in dirs else "directory missing: ") + d)
    return problems


def leftovers(folder):
    found = []
    for top, _, names in os.walk(folder):
        found += [os.path.join(top, n) for n in names if TEMP_MARKER in n]
    return found


def report_lines(result):
    """The plain report as (first line, the lines between, as a sorted list, last line): with
    parallel transfers the lines of the files may come in another order, never other lines."""
    lines = result.lines()
    if len(lines) < 2:
        return (lines[0] if lines else None, [], None)
    return lines[0], sorted(lines[1:-1]), lines[-1]


TRACE_TOKEN = re.compile(r"\[connect\]|\[C\]|L\d+|C\d+")


class Bodies:
    """What a server gave, read from pakfetch's -v trace: "[connect]" per new connection, "L<n>" per
    Content-Length field, "C<n>" per chunk size (a chunked body ends with "C0"), "[C]" per
    "Connection: close", "[protocol http/1.1 pipelined]" per connection that sent requests ahead of
    the answers; the requests are the "GET " lines of the trace on standard error. A
    response with neither a length nor chunks ran until the connection closed."""

    def __init__(self, result):
        connects = lengths = last_chunks = closes = 0
        for line in result.lines():
            # The trace follows the report's "..." (or stands alone, e.g. "Retry...").
            tail = line.split("...", 1)[1] if "..." in line else line
            for token in TRACE_TOKEN.findall(tail):
                if token == "[connect]":
                    connects += 1
                elif token == "[C]":
                    closes += 1
                elif token[0] == "L":
                    lengths += 1
                elif token == "C0":
                    last_chunks += 1
        self.requests = sum(1 for line in result.err.splitlines() if line.startswith("GET "))
        # A kept connection that the peer had closed without saying so: the read finds the end at
        # once ("R0") and the request is tried again on a new connection.
        self.retries = result.out.count("Retry...")
        self.stale_connections = result.out.count("R0Retry...")
        answered = self.requests - self.stale_connections
        self.until_close = max(0, answered - lengths - last_chunks)
        self.connections = connects
        # Connections that went on to send requests ahead of the answers (pipelining).
        self.pipelined = result.out.count("[protocol http/1.1 pipelined]")
        self.length = lengths
        self.chunked = last_chunks
        self.close_fields = closes

    def kinds(self):
        kinds = set()
        if self.length:
            kinds.add("length")
        if self.chunked:
            kinds.add("chunked")
        if self.until_close:
            kinds.add("until close")
        return kinds

    def kept_alive(self):
        return self.connections < self.requests

    def describe(self):
        framing = ", ".join("%s %d" % (kind, n) for kind, n in (
            ("length", self.length), ("chunked", self.chunked), ("until close", self.until_close)) if n)
        text = "%s; %d requests on %d connection%s" % (
            framing, self.requests, self.connections, "" if self.connections == 1 else "s")
        if self.retries:
            text += " (%d retried: %d kept connections found closed)" % (self.retries, self.stale_connections)
        if self.pipelined:
            text += ", %d pipelined" % self.pipelined
        return text
