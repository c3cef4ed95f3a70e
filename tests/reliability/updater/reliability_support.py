"""Helpers for the hostile-server scenarios of pakfetch: a scratch tree with the client's folder, a
staging folder for -t and a folder that no run may touch; old and new contents of every file; runs
of the real program with a chosen environment and limits; and the check that nothing was lost.

"Nothing lost" after a run means:
- every file the run reported as done holds the server's bytes and the listed time;
- every other listed file is exactly as it was before the run (bytes, time, mode), or absent if it
  was absent;
- the saved packing list is either the old one or the whole new one;
- nothing changed outside the client's folder and the staging folder, and inside them nothing
  appeared but the listed files, the list, their directories and (only where a test allows it, after
  a killed run) pakfetch's own temporary files;
- no sanitizer report on the error stream.

The servers come from tests/support through the end-to-end helpers of tests/e2e/pakfetch.
"""

import hashlib
import os
import random
import re
import stat
import time

import pakfetch_run
import pakfetch_support
from pakfetch_run import Result, pakfetch_bin  # noqa: F401
from pakfetch_support import TEMP_DIR, ScriptedServer, Scratch, Tinyproxy, entry, leftovers  # noqa: F401

T0 = 1600000000          # the listed time of every new file
OLD_TIME = T0 - 1000     # the time of every old local copy: older than listed, so "D.lt"
LIST = "packing.lst"
LIST_PATH = "dir/" + LIST
RUN_TIMEOUT = 120.0
# The inactivity time-out the scenarios give pakfetch, so a stall costs a second, not a minute.
STALL_TIMEOUT_MS = "1000"
# A temporary file of its own, or the kept file of a download (without a validator it is pending like
# any other temporary file) with its description.
TEMP_NAME = re.compile(r"^(pakfetch-[A-Za-z0-9]{6}|part-[0-9a-f]{64}(\.meta)?)$")


def is_temp(rel):
    """Whether rel is pakfetch's temporary directory or a temporary file in it."""
    name = os.path.basename(rel)
    return name == TEMP_DIR or (TEMP_NAME.match(name) is not None and os.path.basename(os.path.dirname(rel)) == TEMP_DIR)
SANITIZER_MARKS = ("Sanitizer", "runtime error:", "LeakSanitizer")


def content(name, size):
    """The server's bytes of a file: deterministic, different for every name."""
    return random.Random("new:" + name).randbytes(size)


def old_content(name):
    return ("the old copy of %s, which must survive\n" % name).encode() * 3


def listing(files, header="#-#pakfetch 101 reliability\n"):
    """The packing list text for {name: bytes}, every entry listed at T0 with mode 0644."""
    return (header + "".join(entry(name, len(data), T0) for name, data in files.items())).encode("latin-1")


def answer_bytes(data, **fields):
    """A scripted answer with a body given as bytes."""
    result = {"body": data.decode("latin-1")}
    result.update(fields)
    return result


def http_head(length=None, chunked=False, extra=""):
    """The text of a 200 head with the given framing, for raw answers."""
    head = "HTTP/1.1 200 OK\r\n" + extra
    if chunked:
        head += "Transfer-Encoding: chunked\r\n"
    elif length is not None:
        head += "Content-Length: %d\r\n" % length
    return head + "\r\n"


def latin(data):
    return data.decode("latin-1")


class Tree:
    """A snapshot of a folder: relative path -> ("d", mode) | ("l", target) | ("f", digest, mtime,
    mode, size)."""

    def __init__(self, root):
        self.root = root
        self.items = {}
        for dirpath, dirnames, filenames in os.walk(root):
            for name in dirnames + filenames:
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root)
                info = os.lstat(full)
                if stat.S_ISLNK(info.st_mode):
                    self.items[rel] = ("l", os.readlink(full))
                elif stat.S_ISDIR(info.st_mode):
                    self.items[rel] = ("d", stat.S_IMODE(info.st_mode))
                else:
                    with open(full, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    self.items[rel] = ("f", digest, int(info.st_mtime), stat.S_IMODE(info.st_mode), info.st_size)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def environment(extra=None):
    env = dict(os.environ)
    env["PAKFETCH_IO_TIMEOUT_MS"] = STALL_TIMEOUT_MS
    if extra:
        env.update(extra)
    return env


def start(args, cwd, env=None, preexec=None):
    """Starts pakfetch with args in cwd in the scenarios' environment (env added to it); standard
    input empty, output collected through pipes."""
    return pakfetch_run.start(args, cwd, env=environment(env), preexec=preexec)


def finish(process, args, timeout=RUN_TIMEOUT):
    return pakfetch_run.finish(process, args, timeout)


def run(args, cwd, env=None, preexec=None, timeout=RUN_TIMEOUT):
    return finish(start(args, cwd, env, preexec), args, timeout)


def done_files(result, status_lines):
    """The names the run reported as done, in order.

    Status lines: a file is done when, after its 122 line, the files-done count of the 118 lines
    grows. Plain style: "<reason> <name>...OK"."""
    done = []
    if not status_lines:
        for line in result.lines():
            match = re.match(r"^(?:N|D\.lt|D\.gt|S\.ne) (.*)\.\.\.OK$", line)
            if match:
                done.append(match.group(1))
        return done
    current = None
    files_done = 0
    for line in result.lines():
        start_match = re.match(r"^\[s\] 122 \{Starting\} \{(.*)\}$", line)
        if start_match:
            current = start_match.group(1)
            continue
        progress = re.match(r"^\[s\] 118 \{Progress Report\} (-?\d+) (-?\d+) (-?\d+) (-?\d+)$", line)
        if progress and int(progress.group(3)) > files_done:
            files_done = int(progress.group(3))
            if current is not None:
                done.append(current)
                current = None
    return done


class Fixture:
    """One scenario's scratch tree: client/ (the current directory of the run), stage/ (the -t
    folder), outside/ (never to be touched), www/ and work/ for servers. Old copies of the files are
    placed in client/ before the run."""

    def __init__(self, files, old=None, stage=False):
        self.scratch = Scratch()
        self.root = self.scratch.path
        self.client = self.scratch.client
        self.stage = os.path.join(self.root, "stage")
        self.use_stage = stage
        os.makedirs(self.stage)
        self.files = dict(files)
        self.list_text = listing(self.files)
        self.old = dict(old if old is not None else {name: old_content(name) for name in files})
        for name, data in self.old.items():
            pakfetch_support.write_file(os.path.join(self.client, name), data, OLD_TIME, 0o644)
        # An old list, so that a run that fails before saving must leave it as it was.
        pakfetch_support.write_file(os.path.join(self.client, LIST), b"#-#pakfetch 101 the old list\n", OLD_TIME)
        pakfetch_support.write_file(os.path.join(self.scratch.outside, "keep.txt"), b"outside", OLD_TIME)
        self.servers = 0

    def cleanup(self):
        self.scratch.cleanup()

    def workdir(self):
        self.servers += 1
        path = os.path.join(self.scratch.work, "server%d" % self.servers)
        os.makedirs(path)
        return path

    def server(self, file_answers, list_answers=None, extra_routes=None):
        """The scripted server: the list at /dir/packing.lst and each file at /dir/<name>, each route
        with its answers in order (the last repeating). A file without answers is served whole."""
        routes = {"/" + LIST_PATH: list_answers or [answer_bytes(self.list_text)]}
        for name, data in self.files.items():
            routes["/dir/" + name] = file_answers.get(name) or [answer_bytes(data)]
        routes.update(extra_routes or {})
        return ScriptedServer(self.workdir(), {"routes": routes})

    def args(self, server, status_lines, extra=()):
        args = list(extra)
        if status_lines:
            args.append("-a")
        if self.use_stage:
            args += ["-t", self.stage]
        return args + [server.url(LIST_PATH)]

    def target(self):
        """The folder the downloads go to: stage/ with -t, else client/."""
        return self.stage if self.use_stage else self.client

    def snapshot(self):
        return Tree(self.root)


def check_sanitizers(test, result):
    for mark in SANITIZER_MARKS:
        test.assertNotIn(mark, result.err, result)


def check_nothing_lost(test, fixture, before, result, status_lines, temps_allowed=False, done=None):
    """The invariants of the module docstring for one run; answers the names reported as done."""
    check_sanitizers(test, result)
    after = fixture.snapshot()
    if done is None:
        done = done_files(result, status_lines)
    target = os.path.relpath(fixture.target(), fixture.root)
    listed = {os.path.join(target, name): name for name in fixture.files}
    saved_list = os.path.join(target, LIST)
    for rel, name in listed.items():
        now = after.items.get(rel)
        if name in done:
            test.assertEqual(now[:3] if now else None, ("f", digest(fixture.files[name]), T0),
                             "%s was reported done but does not hold the server's bytes and time\n%r" % (rel, result))
        else:
            test.assertEqual(now, before.items.get(rel),
                             "%s was not reported done but changed\n%r" % (rel, result))
    list_now = after.items.get(saved_list)
    whole_new = list_now is not None and list_now[0] == "f" and list_now[1] == digest(fixture.list_text)
    test.assertTrue(list_now == before.items.get(saved_list) or whole_new,
                    "the saved list is neither the old one nor the whole new one\n%r" % result)
    allowed_new = set()
    for rel in list(listed) + [saved_list]:
        parent = os.path.dirname(rel)
        while parent:
            allowed_new.add(parent)
            parent = os.path.dirname(parent)
    for rel, item in after.items.items():
        inside = rel.split(os.sep)[0] in ("client", "stage")
        if not inside:
            if rel.split(os.sep)[0] == "work":
                continue  # the servers' own files
            test.assertEqual(item, before.items.get(rel), "%s outside the run's folders changed\n%r" % (rel, result))
            continue
        if rel in listed or rel == saved_list or rel in before.items:
            continue
        if temps_allowed and is_temp(rel):
            continue
        test.assertTrue(rel in allowed_new, "%s appeared\n%r" % (rel, result))
    for rel in before.items:
        # The servers' own files come and go; a temporary file that a killed run left is meant to go.
        if rel.split(os.sep)[0] != "work" and not is_temp(rel):
            test.assertTrue(rel in after.items, "%s disappeared\n%r" % (rel, result))
    if not temps_allowed:
        test.assertEqual(leftovers(fixture.root), [], "temporary files left behind\n%r" % result)
    return done


def wait_until(predicate, timeout=30.0, step=0.01):
    """Polls predicate until it holds; False when the time ran out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False
