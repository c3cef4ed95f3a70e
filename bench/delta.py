#!/usr/bin/env python3
"""What a delta update costs: one large file of random bytes changed in ten places (four overwrites
of 1 MiB, three insertions of 64 KiB to 1 MiB, three deletions, of the same sizes for any size of
the file), published with a chunk index by pakfetch -m and updated from the old copy
through nginx on loopback.

Printed, each as a ratio line ("RATIO ..."; nothing asserts a value):
  - bytes fetched by the update (the index included) against 1.3 x the changed bytes plus the index,
    and the index against the file (0.2 % at most, printed in per cent);
  - beside it, on the same two files, rsync (its daemon on loopback; "Total bytes received") and
    zsync (zsyncmake's control file served by nginx; "fetched" of its report);
  - through bench/delay_relay.py (20 ms round trip, 100 Mbit/s) the update's wall time against a
    whole fetch of the file (0.05 at most);
  - cutting and hashing the old file as the update does (build/bench/bench_chunk_cut) against
    sha256sum over it (1 at most);
  - pakfetch -m with indexes (signed and not) against pakfetch -m --sign without indexes on the same
    tree (1.2 at most);
  - a no-op run with the indexed list against the same list without its index fields (1 expected).

Every update is checked byte-exact against the published file. --size-mib sets the file's size (256;
16 with BENCH_QUICK=1; 1024 for the full case), BENCH_RUNS the runs of each timing (3; 1).
Exit status 1 when a run fails or leaves the wrong file, 2 when a program is missing, 77 when nginx
is not installed (a skip for CTest).

    delta.py [--pakfetch PATH] [--cut PATH] [--size-mib N] [--json FILE]
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)

from delay_relay import DelayRelay  # noqa: E402
from nginx import Nginx  # noqa: E402
from pakfetch_vs_curl import BenchError, Report, env_int, machine, measure  # noqa: E402

SKIP = 77
NAME = "big.pak"
MIB = 1 << 20
FILE_TIME = 1700000000


def make_files(folder, size):
    """The old file, the new one and the bytes the new one holds that the old one does not. The
    changes keep their sizes whatever the file's size (the bytes fetched depend on them, not on it)."""
    r = random.Random(26)
    old_path = os.path.join(folder, "old.bin")
    with open(old_path, "wb") as f:
        left = size
        while left > 0:
            block = min(left, 16 * MIB)
            f.write(r.randbytes(block))
            left -= block
    with open(old_path, "rb") as f:
        data = bytearray(f.read())
    changed = 0
    # Ten places spread over the file, from its end backwards so the offsets stand.
    places = [(0.05, "overwrite", MIB), (0.14, "insert", 64 << 10), (0.23, "delete", 64 << 10),
              (0.31, "overwrite", MIB), (0.42, "insert", 256 << 10), (0.50, "delete", 512 << 10),
              (0.61, "overwrite", MIB), (0.72, "insert", MIB), (0.83, "delete", MIB),
              (0.93, "overwrite", MIB)]
    for share, kind, length in reversed(places):
        at = int(size * share)
        if kind == "overwrite":
            data[at:at + length] = r.randbytes(length)
            changed += length
        elif kind == "insert":
            data[at:at] = r.randbytes(length)
            changed += length
        else:
            del data[at:at + length]
    new_path = os.path.join(folder, "new.bin")
    with open(new_path, "wb") as f:
        f.write(data)
    return old_path, new_path, changed


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(8 * MIB), b""):
            h.update(block)
    return h.hexdigest()


def median_wall(command, cwd, runs, stdout_path=None, stdin_path=None, before=None):
    walls = []
    for _ in range(runs):
        if before:
            before()
        walls.append(measure(command, cwd, stdin_path=stdin_path, stdout_path=stdout_path).wall)
    return statistics.median(walls)


class Bench:
    def __init__(self, args, base, size):
        self.args = args
        self.base = base
        self.size = size
        self.runs = env_int("BENCH_RUNS", 3, 1)
        self.www = os.path.join(base, "www")
        self.game = os.path.join(self.www, "game")
        os.makedirs(self.game)
        for folder in (base, self.www, self.game):
            os.chmod(folder, 0o755)
        self.old, self.new, self.changed = make_files(base, size)
        self.published = os.path.join(self.game, NAME)
        shutil.copyfile(self.new, self.published)
        os.utime(self.published, (FILE_TIME + 100, FILE_TIME + 100))
        self.new_digest = sha(self.new)

    def pakfetch(self, *args, cwd, stdin_path=None, stdout_path=None):
        return measure([self.args.pakfetch] + list(args), cwd, stdin_path=stdin_path, stdout_path=stdout_path)

    def client(self, name, with_old=True):
        folder = os.path.join(self.base, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        if with_old:
            target = os.path.join(folder, NAME)
            shutil.copyfile(self.old, target)
            os.utime(target, (FILE_TIME, FILE_TIME))
        return folder

    def check(self, folder):
        if sha(os.path.join(folder, NAME)) != self.new_digest:
            raise BenchError("%s does not hold the published file" % folder)

    def writer(self, report):
        """-m over the tree: the file and 200 small ones."""
        small = os.path.join(self.game, "small")
        os.makedirs(small)
        for i in range(200):
            with open(os.path.join(small, "f%03d.dat" % i), "wb") as f:
                f.write(b"%d\n" % i * 64)
        names = os.path.join(self.base, "names.lst")
        with open(names, "w") as f:
            f.write("./%s\n" % NAME)
            for i in range(200):
                f.write("./small/f%03d.dat\n" % i)
        key = os.path.join(self.base, "k")
        subprocess.run([self.args.pakfetch, "--keygen", key], check=True, stdout=subprocess.DEVNULL)
        out = os.path.join(self.base, "list.out")
        cases = [("-m --sign (no indexes)", ["-m", "--sign", key + ".key", "--chunk-min", "off"]),
                 ("-m --sign (indexes)", ["-m", "--sign", key + ".key", "--chunk-min", "4M"]),
                 ("-m (indexes)", ["-m", "--chunk-min", "4M"])]
        walls = {}
        # Warm the page cache first, as a publisher's second run finds it.
        subprocess.run(["cat", self.published], stdout=subprocess.DEVNULL, check=True)
        for label, args in cases:
            walls[label] = median_wall([self.args.pakfetch] + args, self.game, self.runs, stdout_path=out,
                                       stdin_path=names)
            print("  %-26s %8.3f s" % (label, walls[label]))
        report.ratio("-m --sign with indexes / -m --sign without", walls["-m --sign (indexes)"],
                     walls["-m --sign (no indexes)"], 1.2)
        report.ratio("-m with indexes / -m --sign without", walls["-m (indexes)"], walls["-m --sign (no indexes)"],
                     1.2)
        # The list clients get: indexed, unsigned.
        self.pakfetch("-m", "--chunk-min", "4M", cwd=self.game, stdin_path=names,
                      stdout_path=os.path.join(self.game, "packing.lst"))
        with open(os.path.join(self.game, "packing.lst")) as f:
            self.list_text = f.read()
        m = re.search(r" chunks=[0-9a-f]{64} sha256=([0-9a-f]{64})", self.list_text)
        if not m:
            raise BenchError("the list names no index: " + self.list_text[:400])
        self.index_size = os.path.getsize(os.path.join(self.game, "pakfetch-chunks", m.group(1)))
        # Clients need only the big file here.
        self.list_text = "".join(line + "\n" for line in self.list_text.splitlines()
                                 if not line.startswith("./small/"))
        with open(os.path.join(self.game, "packing.lst"), "w") as f:
            f.write(self.list_text)
        report.ratio("index / file, in per cent", 100 * self.index_size, self.size, 0.2)

    def cutting(self, report):
        subprocess.run(["cat", self.old], stdout=subprocess.DEVNULL, check=True)
        cuts = []
        for _ in range(self.runs):
            out = subprocess.run([self.args.cut, self.old], capture_output=True, text=True, check=True).stdout
            cuts.append(float(out.split()[1]))
        sums = median_wall(["sha256sum", self.old], self.base, self.runs)
        cut = statistics.median(cuts)
        print("  cut and hash %.3f s, sha256sum %.3f s" % (cut, sums))
        report.ratio("cutting and hashing the old file / sha256sum", cut, sums, 1.0)

    def update(self, url, folder):
        result = subprocess.run([self.args.pakfetch, "-a", "-v", url], cwd=folder, capture_output=True, text=True,
                                timeout=3600)
        if result.returncode != 0:
            raise BenchError("update failed: %s %s" % (result.stdout[-800:], result.stderr[-800:]))
        self.check(folder)
        m = re.search(r"\[s\] 190 \{Delta update\} \{%s\} (\d+) (\d+)" % NAME, result.stdout)
        if not m:
            raise BenchError("no delta update: " + result.stdout[-800:])
        counts = re.search(r"\[s\] 193 \{Delta counts\} \{%s\} (\d+) (\d+) (\d+) (\d+)" % NAME, result.stdout)
        return int(m.group(1)), counts.groups() if counts else None

    def bytes_fetched(self, report, port):
        folder = self.client("client-delta")
        fetched, counts = self.update("@http://127.0.0.1:%d/game/packing.lst" % port, folder)
        print("  changed bytes %d, index %d, fetched %d (chunks reused, fetched, bytes, requests: %s)"
              % (self.changed, self.index_size, fetched, " ".join(counts or ())))
        report.ratio("delta bytes fetched / (1.3 x changed + index)", fetched, 1.3 * self.changed + self.index_size,
                     1.0)
        report.ratio("delta bytes fetched / changed bytes", fetched, self.changed)
        report.cases.append({"title": "bytes", "changed": self.changed, "index": self.index_size,
                             "fetched": fetched, "counts": counts})
        return fetched

    def rsync(self, report):
        if shutil.which("rsync") is None:
            print("  rsync: not installed")
            return
        conf = os.path.join(self.base, "rsyncd.conf")
        port = free_port()
        with open(conf, "w") as f:
            f.write("use chroot = no\npid file = %s/rsyncd.pid\n[game]\npath = %s\nread only = yes\n"
                    "uid = root\ngid = root\n" % (self.base, self.game))
        daemon = subprocess.Popen(["rsync", "--daemon", "--no-detach", "--port", str(port), "--address", "127.0.0.1",
                                   "--config", conf], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            wait_port(port)
            folder = self.client("client-rsync")
            out = subprocess.run(["rsync", "--stats", "--no-whole-file", "rsync://127.0.0.1:%d/game/%s" % (port, NAME),
                                  os.path.join(folder, NAME)], capture_output=True, text=True, timeout=3600)
            if out.returncode != 0:
                raise BenchError("rsync failed: " + out.stderr[-500:])
            self.check(folder)
            received = int(re.search(r"Total bytes received: ([\d,]+)", out.stdout).group(1).replace(",", ""))
            print("  rsync received %d" % received)
            report.ratio("rsync bytes received / changed bytes", received, self.changed)
            report.cases.append({"title": "rsync", "received": received})
        finally:
            daemon.terminate()
            daemon.wait(20)

    def zsync(self, report, port):
        if shutil.which("zsync") is None or shutil.which("zsyncmake") is None:
            print("  zsync: not installed")
            return
        control = os.path.join(self.game, NAME + ".zsync")
        subprocess.run(["zsyncmake", "-o", control, "-u", NAME, self.published], check=True, capture_output=True,
                       cwd=self.game)
        folder = self.client("client-zsync")
        out = subprocess.run(["zsync", "-i", os.path.join(folder, NAME), "-o", os.path.join(folder, NAME),
                              "http://127.0.0.1:%d/game/%s.zsync" % (port, NAME)], capture_output=True, text=True,
                             cwd=folder, timeout=3600)
        if out.returncode != 0:
            raise BenchError("zsync failed: " + out.stderr[-500:] + out.stdout[-500:])
        self.check(folder)
        text = out.stdout + out.stderr
        fetched = int(re.search(r"fetched (\d+)", text).group(1))
        control_size = os.path.getsize(control)
        print("  zsync fetched %d (control file %d)" % (fetched, control_size))
        report.ratio("zsync bytes fetched (with its control file) / changed bytes", fetched + control_size,
                     self.changed)
        report.cases.append({"title": "zsync", "fetched": fetched, "control": control_size})

    def slow_link(self, report, port):
        relay = DelayRelay(upstream_port=port, delay_ms=10, rate="100M")
        relay_port = relay.start()
        try:
            url = "@http://127.0.0.1:%d/game/packing.lst" % relay_port
            deltas, wholes = [], []
            for _ in range(self.runs):
                folder = self.client("client-slow")
                start = time.perf_counter()
                self.update(url, folder)
                deltas.append(time.perf_counter() - start)
                folder = self.client("client-whole", with_old=False)
                wholes.append(measure([self.args.pakfetch, url], folder).wall)
                self.check(folder)
            delta, whole = statistics.median(deltas), statistics.median(wholes)
            print("  20 ms, 100 Mbit/s: delta update %.3f s, whole fetch %.3f s" % (delta, whole))
            report.ratio("delta update / whole fetch, 20 ms and 100 Mbit/s", delta, whole, 0.05)
        finally:
            relay.stop()

    def no_op(self, report, port):
        url = "@http://127.0.0.1:%d/game/packing.lst" % port
        folder = self.client("client-noop", with_old=False)
        self.pakfetch(url, cwd=folder)
        plain = re.sub(r" chunks=[0-9a-f]{64}", "", self.list_text)
        listed = os.path.join(self.game, "packing.lst")
        walls = {True: [], False: []}
        # Interleaved, many runs: a no-op run takes milliseconds.
        for _ in range(15):
            for indexed in (True, False):
                with open(listed, "w") as f:
                    f.write(self.list_text if indexed else plain)
                walls[indexed].append(measure([self.args.pakfetch, url], folder).wall)
        with open(listed, "w") as f:
            f.write(self.list_text)
        indexed, without = statistics.median(walls[True]), statistics.median(walls[False])
        print("  no-op run: %.4f s with the index field, %.4f s without" % (indexed, without))
        report.ratio("no-op run with indexes / without", indexed, without)

    def run(self, report):
        print("\n== -m over the file and 200 small ones (%d MiB)" % (self.size // MIB))
        self.writer(report)
        print("\n== cutting the old file")
        self.cutting(report)
        server = Nginx(root=self.www, workdir=os.path.join(self.base, "nginx"))
        server.start()
        try:
            print("\n== bytes fetched (nginx on loopback)")
            self.bytes_fetched(report, server.port)
            self.rsync(report)
            self.zsync(report, server.port)
            print("\n== through the relay")
            self.slow_link(report, server.port)
            print("\n== no-op runs")
            self.no_op(report, server.port)
        finally:
            server.stop()


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=20):
    import socket
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise BenchError("nothing listens on port %d" % port)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--pakfetch", default=os.path.join(ROOT, "build", "bin", "pakfetch"))
    parser.add_argument("--cut", default=os.path.join(ROOT, "build", "bench", "bench_chunk_cut"))
    parser.add_argument("--size-mib", type=int, default=env_int("BENCH_DELTA_MB", 256, 16))
    parser.add_argument("--json")
    args = parser.parse_args()
    for program in (args.pakfetch, args.cut):
        if not os.access(program, os.X_OK):
            print("no program at %s" % program)
            return 2
    if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
        print("nginx is not installed")
        return SKIP
    args.pakfetch = os.path.abspath(args.pakfetch)
    args.cut = os.path.abspath(args.cut)
    print("machine: %s" % machine())
    report = Report()
    base = tempfile.mkdtemp(prefix="bench-delta-")
    try:
        Bench(args, base, args.size_mib * MIB).run(report)
    except (BenchError, subprocess.SubprocessError, OSError) as error:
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
