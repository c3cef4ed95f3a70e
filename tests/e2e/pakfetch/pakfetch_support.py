"""Helpers for the end-to-end tests of pakfetch: the binary under test, scratch folders, packing
lists written from the format (not by our writer unless a test says so), the servers of tests/support
(nginx, tinyproxy, the scripted HTTP server) and a lock-step server that the test itself drives.

Every server is started here on a free loopback port and ended here by its PID; every wait is
bounded.
"""

import base64
import calendar
import json
import os
import select
import socket
import subprocess
import sys
import threading
import time

import nginx
import pakfetch_run
import procutil
import tinyproxy
# The runs of the program and the helpers every pakfetch suite shares (tests/support/pakfetch_run.py).
from pakfetch_run import (MONTHS, ROOT, RUN_TIMEOUT, SUPPORT, WEEKDAYS, Result, http_date, pakfetch_bin,  # noqa: F401
                          read_file, run, sanitized_binary, traced_env, write_file)

LEAP_DAY_NOON = 951825600  # 29 Feb 2000 12:00:00 GMT


def entry(path, size, seconds, mode=0o644):
    """One entry line as the format writes it."""
    return "./%s %d %s %o\n" % (path, size, http_date(seconds), mode)


def list_for(files, header="#-#pakfetch 101 test list\n", extra=""):
    """A packing list for files: {path: (content bytes, seconds, mode)}."""
    lines = [header]
    for path, (content, seconds, mode) in files.items():
        lines.append(entry(path, len(content), seconds, mode))
    return "".join(lines) + extra


TEMP_DIR = "..pakfetch"


def leftovers(folder):
    """What pakfetch left of its temporary files anywhere below folder: the files in its temporary
    directories, and such a directory itself when it is empty."""
    found = []
    for dirpath, dirnames, filenames in os.walk(folder):
        if os.path.basename(dirpath) == TEMP_DIR:
            found += [os.path.join(dirpath, n) for n in filenames + dirnames] or [dirpath]
    return found


class Scratch(pakfetch_run.Scratch):
    """A private folder with www/ (the server's root), client/ (the current directory of the run)
    and outside/ (a folder no run may write to)."""

    def __init__(self):
        super().__init__("pakfetch-e2e-", ("www", "client", "outside", "work"))
        self.www = os.path.join(self.path, "www")
        self.client = os.path.join(self.path, "client")
        self.outside = os.path.join(self.path, "outside")
        self.work = os.path.join(self.path, "work")

    def publish(self, files, list_path="dir/packing.lst", header="#-#pakfetch 101 test list\n", extra=""):
        """Puts files ({path: (content, seconds, mode)}) and their list below www/<dir of list_path>."""
        base = os.path.join(self.www, os.path.dirname(list_path))
        for path, (content, seconds, mode) in files.items():
            write_file(os.path.join(base, path), content, seconds, 0o644)
        text = list_for(files, header, extra)
        write_file(os.path.join(self.www, list_path), text.encode("latin-1"))
        return text

class Nginx:
    """nginx serving a folder on a free loopback port, with its access log."""

    def __init__(self, root, workdir, server_extra=""):
        self.server = nginx.Nginx(root=root, workdir=workdir, server_extra=server_extra)
        self.port = None

    def __enter__(self):
        self.port = self.server.start()
        return self

    def __exit__(self, *exc):
        self.server.stop()
        return False

    def url(self, path, host="127.0.0.1"):
        return "@http://%s:%d/%s" % (host, self.port, path)

    def access(self):
        """The access log: (connection, request number on it, status, request line) per request."""
        # nginx writes the line after the answer; give it a moment to reach the file.
        deadline = time.monotonic() + 2.0
        rows = []
        while time.monotonic() < deadline:
            rows = []
            if os.path.exists(self.server.access_log):
                with open(self.server.access_log, encoding="latin-1") as f:
                    for line in f:
                        parts = line.rstrip("\n").split(" ", 4)
                        rows.append((parts[0], int(parts[1]), int(parts[2]), parts[4]))
            time.sleep(0.05)
            if rows:
                break
        return rows

    def clear_log(self):
        open(self.server.access_log, "w").close()


class Tinyproxy:
    def __init__(self, workdir):
        self.proxy = tinyproxy.Tinyproxy(workdir=workdir)
        self.port = None

    def __enter__(self):
        self.port = self.proxy.start()
        return self

    def __exit__(self, *exc):
        self.proxy.stop()
        return False

    def log(self):
        if not os.path.exists(self.proxy.log):
            return ""
        with open(self.proxy.log, encoding="latin-1") as f:
            return f.read()


class ScriptedServer:
    """tests/support/http_server.py with a script; its log tells connections and requests."""

    def __init__(self, workdir, script):
        self.workdir = workdir
        self.script = script
        self.process = None
        self.port = None
        self.log_path = os.path.join(workdir, "http_server.log")

    def __enter__(self):
        script_path = os.path.join(self.workdir, "script.json")
        with open(script_path, "w", encoding="utf-8") as f:
            json.dump(self.script, f)
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SUPPORT, "http_server.py"), "--script", script_path,
             "--log", self.log_path, "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.process.stdout], [], [], 20.0)
        line = self.process.stdout.readline().decode() if ready else ""
        if not line.startswith("PORT "):
            self.__exit__()
            raise RuntimeError("scripted server did not start")
        self.port = int(line.split()[1])
        return self

    def __exit__(self, *exc):
        if self.process is not None:
            self.process.stdin.close()
            procutil.stop_process(self.process)
            self.process.stdout.close()
            self.process = None
        return False

    def url(self, path):
        return "@http://127.0.0.1:%d/%s" % (self.port, path)

    def log(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="ascii") as f:
            return [line.rstrip("\n") for line in f]

    def connections(self):
        return sum(1 for line in self.log() if line.startswith("CONNECT "))

    def requests(self):
        """Request lines in order."""
        return [line.split(" ", 3)[3] for line in self.log() if line.startswith("REQUEST ")]


def answer(body, **fields):
    """A scripted answer with a body given as bytes."""
    result = {"body": body.decode("latin-1")}
    result.update(fields)
    return result


class LockstepServer:
    """A one-connection HTTP server run by the test step by step: the test waits for a request,
    then sends what it wants when it wants. Used to see which lines pakfetch has flushed at a given
    moment of a transfer."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.pending = b""

    def url(self, path):
        return "@http://127.0.0.1:%d/%s" % (self.port, path)

    def accept(self, timeout=20.0):
        self.listener.settimeout(timeout)
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(timeout)

    def read_request(self):
        """The next request head (bytes), accepting a connection first when there is none."""
        if self.conn is None:
            self.accept()
        while b"\r\n\r\n" not in self.pending:
            more = self.conn.recv(65536)
            if not more:
                raise AssertionError("connection closed before a request")
            self.pending += more
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        return head

    def send(self, data):
        self.conn.sendall(data)

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None
        self.listener.close()


class LineReader:
    """Reads a child's standard output line by line with a bounded wait."""

    def __init__(self, stream):
        self.stream = stream
        self.buffer = b""
        self.seen = []

    def until(self, predicate, timeout=20.0):
        """Reads lines until one satisfies predicate; returns it (AssertionError on time-out)."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode("latin-1")
                self.seen.append(text)
                if predicate(text):
                    return text
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("line not seen in time; lines so far: %r, partial %r" % (self.seen, self.buffer))
            ready, _, _ = select.select([self.stream], [], [], left)
            if ready:
                chunk = os.read(self.stream.fileno(), 65536)
                if not chunk:
                    raise AssertionError("output ended; lines: %r, partial %r" % (self.seen, self.buffer))
                self.buffer += chunk


def basic(user, password):
    return base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def epoch(year, month, day, hour=0, minute=0, second=0):
    return calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))
