#!/usr/bin/env python3
"""What resuming an interrupted download saves: one large file served by nginx on loopback, a
download of it cut at 90 %, then the run that resumes it against fetching the whole file again.

Each round: pakfetch fetches the file through a relay that forwards the first 90 % of the bytes
nginx sends and then stops forwarding; once the kept file holds every byte that passed, the run is
killed (SIGKILL, as a crash or power cut would end it). Then, side by side in the same round:
  resumed: pakfetch in that directory, straight to nginx: it asks for the rest (Range, If-Range);
  whole:   pakfetch in an empty directory, straight to nginx: the whole file.
Both results are checked byte-exact (size and SHA-256 against the served file). Wall time and the
body bytes nginx logged for the run are printed (medians over the rounds), with their ratios. The
same again with a signed list (--key): the file's SHA-256 is checked as it arrives, and the resumed
run takes the digest up from the state the cut run last wrote down beside its kept bytes (every
8 MiB), so it reads back only the kept bytes behind that state, not the kept 90 %. The signed run
also prints the state's length against the bytes kept.

BENCH_RESUME_MB sets the file's size (1024; 8 with BENCH_QUICK=1), BENCH_RUNS the rounds (3; 1).
Ratio lines start with "RATIO "; nothing asserts a value. Exit status 1 when a run fails or leaves
the wrong file, 2 when pakfetch is not there, 77 when nginx is not installed (a skip for CTest).

    resume.py [--pakfetch PATH] [--json FILE]
"""

import argparse
import glob
import hashlib
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)

from nginx import Nginx  # noqa: E402
from pakfetch_vs_curl import BenchError, Report, env_int, machine, measure, write_file, write_list  # noqa: E402

SKIP = 77
CUT_SHARE = 0.9
NAME = "big.bin"
LOG_FORMAT = "'$status $body_bytes_sent \"$http_range\" $request'"


class CuttingRelay:
    """Loopback relay in front of nginx: forwards requests as they come and answers until `limit`
    bytes went from the server to the client in all, then forwards nothing more (the connection
    stays open, as over a link that died). `cut` is set once the limit is reached."""

    def __init__(self, upstream_port, limit):
        self.upstream_port = upstream_port
        self.limit = limit
        self.sent = 0
        self.cut = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.sockets = [self.listener]
        self.stopping = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=60)
            upstream.settimeout(None)
            self.sockets += [client, upstream]
            threading.Thread(target=self.pump, args=(client, upstream, False), daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client, True), daemon=True).start()

    def pump(self, source, sink, counted):
        try:
            while not self.cut.is_set() or not counted:
                data = source.recv(1 << 20)
                if not data:
                    break
                if counted:
                    room = self.limit - self.sent
                    data = data[:max(room, 0)]
                    self.sent += len(data)
                    if self.sent >= self.limit:
                        self.cut.set()
                if data:
                    sink.sendall(data)
            if counted and self.cut.is_set():
                return  # hold both sockets open: the client sees a stall, not an end
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def stop(self):
        self.stopping = True
        for s in self.sockets:
            try:
                s.close()
            except OSError:
                pass


def kept_data(folder):
    files = [f for f in glob.glob(os.path.join(folder, "..pakfetch", "part-*")) if not f.endswith(".meta")]
    return files[0] if len(files) == 1 else None


def saved_state(folder):
    """The length the digest's state in the kept file's description covers (0: none)."""
    data = kept_data(folder)
    try:
        with open(data + ".meta", "rb") as f:
            text = f.read()
    except (OSError, TypeError):
        return 0
    for line in text.splitlines():
        if line.startswith(b"state "):
            return int(line.split()[1])
    return 0


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


class Bench:
    def __init__(self, pakfetch, base, signed):
        self.pakfetch = pakfetch
        self.base = base
        self.signed = signed
        self.options = []
        self.states = []  # the digest state's length beside the kept bytes, per round
        self.size = env_int("BENCH_RESUME_MB", 1024, 8) << 20
        self.runs = env_int("BENCH_RUNS", 3, 1)
        self.www = os.path.join(base, "www")
        self.work = os.path.join(base, "nginx")
        os.makedirs(self.work)
        self.log = os.path.join(self.work, "ranges.log")
        block = bytes((i * 131 + i // 4096) % 256 for i in range(1 << 20))
        write_file(os.path.join(self.www, "dir", NAME), self.size, block)
        write_list(os.path.join(self.www, "dir", "packing.lst"), [(NAME, self.size)])
        self.expected = digest(os.path.join(self.www, "dir", NAME))
        if signed:
            key = os.path.join(base, "game")
            subprocess.run([pakfetch, "--keygen", key], cwd=base, check=True, capture_output=True, timeout=60)
            with open(os.path.join(self.www, "dir", "packing.lst"), "wb") as out:
                subprocess.run([pakfetch, "-m", "--sign", key + ".key"], cwd=os.path.join(self.www, "dir"),
                               input=("./%s\n" % NAME).encode(), stdout=out, check=True, timeout=600)
            self.options = ["--key", key + ".pub"]
        self.server = Nginx(root=self.www, workdir=self.work, http_extra="log_format ranges %s;" % LOG_FORMAT,
                            server_extra="access_log %s ranges;" % self.log)

    def url(self, port):
        return "@http://127.0.0.1:%d/dir/packing.lst" % port

    def logged_bytes(self, since):
        """Body bytes nginx logged for the file after the first `since` lines, and the line count."""
        deadline = time.monotonic() + 5
        lines = []
        while time.monotonic() < deadline:
            with open(self.log, encoding="latin-1") as f:
                lines = f.read().splitlines()
            if len(lines) > since and any(NAME in line for line in lines[since:]):
                break
            time.sleep(0.02)
        rows = [line.split() for line in lines[since:] if NAME in line]
        return sum(int(row[1]) for row in rows), len(lines), [row[2] for row in rows]

    def log_lines(self):
        if not os.path.exists(self.log):
            return 0
        with open(self.log, encoding="latin-1") as f:
            return len(f.read().splitlines())

    def check(self, folder):
        path = os.path.join(folder, NAME)
        if os.path.getsize(path) != self.size or digest(path) != self.expected:
            raise BenchError("%s is not the served file" % path)

    def cut_run(self, folder, port):
        """A download killed once 90 % of the bytes passed the relay; answers the bytes kept."""
        relay = CuttingRelay(port, int(self.size * CUT_SHARE))
        process = subprocess.Popen([self.pakfetch] + self.options + [self.url(relay.port)], cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if not relay.cut.wait(600):
                raise BenchError("the cut never came")
            # Every byte that passed the relay reaches the kept file (bar the heads and the list).
            deadline = time.monotonic() + 60
            last = -1
            while time.monotonic() < deadline:
                data = kept_data(folder)
                size = os.path.getsize(data) if data else -1
                if size == last and size > relay.limit - 65536:
                    break
                last = size
                time.sleep(0.2)
            os.kill(process.pid, signal.SIGKILL)
            process.wait(60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(60)
            relay.stop()
        data = kept_data(folder)
        if data is None:
            raise BenchError("no kept file after the cut")
        self.states.append(saved_state(folder))
        return os.path.getsize(data)

    def run(self, report):
        port = self.server.start()
        rows = {"resumed": [], "whole": []}
        kept_sizes = []
        try:
            for round_number in range(self.runs):
                resumed_dir = os.path.join(self.base, "resumed%d" % round_number)
                whole_dir = os.path.join(self.base, "whole%d" % round_number)
                os.makedirs(resumed_dir)
                os.makedirs(whole_dir)
                kept_sizes.append(self.cut_run(resumed_dir, port))
                # The order of the two measured runs alternates from round to round.
                order = [("resumed", resumed_dir), ("whole", whole_dir)]
                if round_number % 2:
                    order.reverse()
                for name, folder in order:
                    before = self.log_lines()
                    sample = measure([self.pakfetch] + self.options + [self.url(port)], folder)
                    sent, _, ranges = self.logged_bytes(before)
                    self.check(folder)
                    if name == "resumed" and ranges != ["\"bytes=%d-\"" % kept_sizes[-1]]:
                        raise BenchError("the resumed run asked %r" % ranges)
                    rows[name].append((sample.wall, sent))
                    shutil.rmtree(folder)
        finally:
            self.server.stop()
        kind = "signed list (digest checked)" if self.signed else "plain list"
        print("\n== one %d MiB file, %s, cut at %d %% (kept %s bytes, digest state over %s), %d rounds" %
              (self.size >> 20, kind, CUT_SHARE * 100, "/".join(str(k) for k in kept_sizes),
               "/".join(str(k) for k in self.states), self.runs))
        print("  %-10s %10s %16s" % ("run", "wall s", "bytes sent"))
        medians = {}
        for name in ("resumed", "whole"):
            wall = statistics.median(r[0] for r in rows[name])
            sent = statistics.median(r[1] for r in rows[name])
            medians[name] = (wall, sent)
            print("  %-10s %10.4f %16d" % (name, wall, sent))
        suffix = ", signed" if self.signed else ""
        report.ratio("resume wall / whole wall%s" % suffix, medians["resumed"][0], medians["whole"][0])
        report.ratio("resume bytes / whole bytes%s" % suffix, medians["resumed"][1], medians["whole"][1])
        report.cases.append({"title": "resume" + suffix, "kept": kept_sizes, "state": self.states,
                             "rows": {k: {"wall": v[0], "bytes": v[1]} for k, v in medians.items()}})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--pakfetch", default=os.path.join(ROOT, "build", "bin", "pakfetch"))
    parser.add_argument("--json")
    args = parser.parse_args()
    if not os.access(args.pakfetch, os.X_OK):
        print("no pakfetch at %s" % args.pakfetch)
        return 2
    if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
        print("nginx is not installed")
        return SKIP
    print("machine: %s" % machine())
    report = Report()
    for signed in (False, True):
        base = tempfile.mkdtemp(prefix="bench-resume-")
        try:
            Bench(os.path.abspath(args.pakfetch), base, signed).run(report)
        except (BenchError, subprocess.SubprocessError) as error:
            print("FAILED: %s" % error)
            return 1
        finally:
            shutil.rmtree(base, ignore_errors=True)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"cases": report.cases, "ratios": report.ratios}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
