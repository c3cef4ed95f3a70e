#!/usr/bin/env python3
"""pakfetch against curl and wget, side by side in one session against nginx on loopback.

Cases (each run several times, tools interleaved; medians and ratios are printed):
  1. one large file from the page cache: pakfetch sync, curl -o, wget -O (wall, user and system CPU);
  2. many small files in directories: pakfetch sync of a fresh directory, wget -N -i urls and one
     curl --remote-time invocation for all URLs (each keeps one connection);
  3. a no-op sync of a large unchanged tree: pakfetch, wget -N of the same tree, and a bare stat of
     every file with find -printf (the floor);
  4. pakfetch -m over the large tree against find -printf with the same fields.

Sizes and counts come from environment variables (see README.md); BENCH_QUICK=1 makes every case
small, for a smoke test. Ratio lines start with "RATIO " and say whether the target was met; the
script never fails on a measurement, only when a tool does not do its job (wrong exit status or
wrong files), or when a tool is missing.

    pakfetch_vs_curl.py [--pakfetch PATH] [--json FILE]
"""

import argparse
import email.utils
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from nginx import Nginx  # noqa: E402

# All generated files get this modification time (whole seconds, in the past), so that lists,
# copies and HTTP dates agree to the second.
FILE_TIME = 1700000000
LIST_HEADER = "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14\n# written by the benchmark\n"


class BenchError(RuntimeError):
    """A tool failed or left the wrong files: the comparison would be meaningless."""


def env_int(name, full, quick):
    value = os.environ.get(name)
    if value:
        return int(value)
    return quick if os.environ.get("BENCH_QUICK") == "1" else full


class Config:
    def __init__(self):
        self.quick = os.environ.get("BENCH_QUICK") == "1"
        self.runs = env_int("BENCH_RUNS", 5, 2)
        self.big_mib = env_int("BENCH_BIG_MB", 1024, 16)
        self.big_runs = env_int("BENCH_BIG_RUNS", self.runs, self.runs)
        self.small_files = env_int("BENCH_SMALL_FILES", 5000, 200)
        self.small_dirs = env_int("BENCH_SMALL_DIRS", 50, 10)
        self.small_bytes = env_int("BENCH_SMALL_BYTES", 4096, 4096)
        self.noop_files = env_int("BENCH_NOOP_FILES", 50000, 1000)
        self.noop_dirs = env_int("BENCH_NOOP_DIRS", 500, 10)
        self.noop_bytes = env_int("BENCH_NOOP_BYTES", 64, 64)
        cases = os.environ.get("BENCH_CASES", "1,2,3,4")
        self.cases = {int(c) for c in cases.split(",") if c.strip()}
        self.keep = os.environ.get("BENCH_KEEP") == "1"
        self.base_dir = os.environ.get("BENCH_DIR") or default_base_dir(self.big_mib)


def default_base_dir(big_mib):
    """A memory file system when it has room for the large file three times over (the server copy
    and two client copies), so that the client side measures the tools and not the disk."""
    shm = "/dev/shm"
    try:
        stats = os.statvfs(shm)
        if stats.f_bavail * stats.f_frsize > 3 * big_mib * 1024 * 1024 + (512 << 20):
            return shm
    except OSError:
        pass
    return tempfile.gettempdir()


# ---- measuring one command ---------------------------------------------------------------------

class Sample:
    def __init__(self, wall, user, system, maxrss=0.0):
        self.wall = wall
        self.user = user
        self.system = system
        self.maxrss = maxrss  # peak resident set of the process (or its largest child), MiB

    @property
    def cpu(self):
        return self.user + self.system


def measure(command, cwd, stdin_path=None, stdout_path=None, env=None, timeout=3600):
    """Runs the command once; returns its wall time, the CPU time of the process (and of its
    children, should it start any) and its peak resident set. Raises BenchError on a non-zero exit
    status."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    stdout = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    errors = tempfile.TemporaryFile()
    try:
        start = time.perf_counter()
        process = subprocess.Popen(command, cwd=cwd, stdin=stdin, stdout=stdout, stderr=errors, env=env)
        # A blocking wait gives the exact end; the watchdog only ends a tool that hangs.
        watchdog = threading.Timer(timeout, process.kill)
        watchdog.start()
        try:
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            watchdog.cancel()
        wall = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        errors.seek(0)
        message = errors.read().decode("utf-8", "replace")
    finally:
        errors.close()
        if stdin_path:
            stdin.close()
        if stdout_path:
            stdout.close()
    if process.returncode != 0:
        raise BenchError("%s exited with %d in %s: %s" % (" ".join(command[:3]), process.returncode,
                                                         cwd, message.strip()[-500:]))
    return Sample(wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss / 1024.0)


class Series:
    """The samples of one tool in one case."""

    def __init__(self, name):
        self.name = name
        self.samples = []

    def median(self, field):
        return statistics.median(getattr(s, field) for s in self.samples)


# ---- generated trees and lists -----------------------------------------------------------------

def http_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


def write_file(path, size, block):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = block[:min(len(block), left)]
            f.write(piece)
            left -= len(piece)
    os.utime(path, (FILE_TIME, FILE_TIME))


def make_tree(top, count, dirs, size):
    """count files of size bytes spread over dirs directories; returns their relative paths."""
    block = bytes((i * 7 + 3) & 0xFF for i in range(size))
    paths = []
    for n in range(count):
        rel = "d%03d/f%05d.dat" % (n % dirs, n)
        write_file(os.path.join(top, rel), size, block)
        paths.append(rel)
    return paths


def write_list(path, entries):
    """A packing list (version 101: paths as they stand) for (relative path, size) pairs."""
    with open(path, "w", encoding="ascii") as f:
        f.write(LIST_HEADER)
        for rel, size in entries:
            f.write("./%s %d %s 644\n" % (rel, size, http_date(FILE_TIME)))


def count_files(top, suffix=".dat"):
    total = 0
    for _, _, files in os.walk(top):
        total += sum(1 for name in files if name.endswith(suffix))
    return total


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.unlink(path)


# ---- reporting ---------------------------------------------------------------------------------

class Report:
    def __init__(self):
        self.cases = []
        self.ratios = []

    def table(self, title, series):
        print("\n== %s" % title)
        print("  %-34s %10s %10s %10s %6s" % ("tool", "wall s", "user s", "sys s", "runs"))
        rows = []
        for s in series:
            row = {"tool": s.name, "wall": s.median("wall"), "user": s.median("user"),
                   "sys": s.median("system"), "runs": len(s.samples)}
            rows.append(row)
            print("  %-34s %10.4f %10.4f %10.4f %6d" % (s.name, row["wall"], row["user"], row["sys"],
                                                       row["runs"]))
        self.cases.append({"title": title, "rows": rows})
        sys.stdout.flush()

    def ratio(self, label, numerator, denominator, maximum=None):
        value = numerator / denominator if denominator > 0 else float("inf")
        line = "RATIO %s: %.3f" % (label, value)
        met = None
        if maximum is not None:
            met = value <= maximum
            line += " target <= %g: %s" % (maximum, "met" if met else "missed")
        print(line)
        sys.stdout.flush()
        self.ratios.append({"label": label, "value": value, "target_max": maximum, "met": met})


def machine():
    def first_line(command):
        try:
            out = subprocess.run(command, capture_output=True, text=True, timeout=10)
            return (out.stdout or out.stderr).splitlines()[0].strip()
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return "unknown"

    model = "unknown"
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {
        "date": time.strftime("%Y-%m-%d %H:%M:%S %Z"),
        "nproc": os.cpu_count(),
        "cpu": model,
        "kernel": platform.release(),
        "curl": first_line(["curl", "--version"]),
        "wget": first_line(["wget", "--version"]),
        "nginx": first_line(["nginx", "-v"]),
    }


# ---- the cases ---------------------------------------------------------------------------------

class Bench:
    def __init__(self, config, pakfetch, work):
        self.config = config
        self.pakfetch = pakfetch
        self.work = work
        self.srv = os.path.join(work, "srv")
        self.report = Report()
        self.server = None
        self.base_url = None

    def url(self, rel):
        return "%s/%s" % (self.base_url, rel)

    def sync_command(self, list_rel):
        return [self.pakfetch, "@" + self.url(list_rel)]

    def start_server(self):
        self.server = Nginx(self.srv, os.path.join(self.work, "nginx"))
        port = self.server.start()
        self.base_url = "http://127.0.0.1:%d" % port

    def stop_server(self):
        if self.server is not None:
            self.server.stop()
            self.server = None

    @staticmethod
    def rotate(items, run):
        """The tools in another order in every run, so that none always goes first."""
        shift = run % len(items)
        return items[shift:] + items[:shift]

    # Case 1 ------------------------------------------------------------------------------------

    def case_big(self):
        c = self.config
        size = c.big_mib * 1024 * 1024
        top = os.path.join(self.srv, "big")
        path = os.path.join(top, "big.bin")
        write_file(path, size, bytes((i * 13 + 5) & 0xFF for i in range(1 << 20)))
        write_list(os.path.join(top, "big.lst"), [("big.bin", size)])
        with open(path, "rb") as f:
            while f.read(8 << 20):
                pass
        dst = os.path.join(self.work, "dst-big")
        tools = [
            ("pakfetch sync", lambda d: measure(self.sync_command("big/big.lst"), d)),
            ("curl -o", lambda d: measure(["curl", "-s", "-o", "big.bin", self.url("big/big.bin")], d)),
            ("wget -O", lambda d: measure(["wget", "-q", "-O", "big.bin", self.url("big/big.bin")], d)),
        ]
        series = {name: Series(name) for name, _ in tools}
        for run in range(c.big_runs):
            for name, run_tool in self.rotate(tools, run):
                remove(dst)
                os.makedirs(dst)
                series[name].samples.append(run_tool(dst))
                got = os.path.getsize(os.path.join(dst, "big.bin"))
                if got != size:
                    raise BenchError("%s left %d bytes of %d" % (name, got, size))
        remove(dst)
        remove(top)
        s = [series[name] for name, _ in tools]
        self.report.table("case 1: one %d MiB file from the page cache (%d runs, medians)"
                          % (c.big_mib, c.big_runs), s)
        pak, curl, wget = s
        self.report.ratio("case 1 pakfetch/curl wall", pak.median("wall"), curl.median("wall"), 1.10)
        self.report.ratio("case 1 pakfetch/curl cpu (user+sys)", pak.median("cpu"), curl.median("cpu"), 1.0)
        self.report.ratio("case 1 pakfetch/wget wall", pak.median("wall"), wget.median("wall"))
        self.report.ratio("case 1 pakfetch/wget cpu (user+sys)", pak.median("cpu"), wget.median("cpu"))

    # Case 2 ------------------------------------------------------------------------------------

    def case_small(self):
        c = self.config
        top = os.path.join(self.srv, "small")
        paths = make_tree(top, c.small_files, c.small_dirs, c.small_bytes)
        write_list(os.path.join(top, "small.lst"), [(p, c.small_bytes) for p in paths])
        urls = os.path.join(self.work, "small-urls.txt")
        with open(urls, "w", encoding="ascii") as f:
            for p in paths:
                f.write(self.url("small/" + p) + "\n")
        curl_config = os.path.join(self.work, "small-curl.cfg")
        with open(curl_config, "w", encoding="ascii") as f:
            for p in paths:
                f.write('url = "%s"\noutput = "%s"\n' % (self.url("small/" + p), p))
        dst = os.path.join(self.work, "dst-small")
        tools = [
            ("pakfetch sync (fresh directory)", lambda d: measure(self.sync_command("small/small.lst"), d)),
            ("wget -N -i urls", lambda d: measure(["wget", "-q", "-N", "-x", "-nH", "--cut-dirs=1", "-i", urls], d)),
            ("curl --remote-time, one call", lambda d: measure(
                ["curl", "-s", "--remote-time", "--create-dirs", "-K", curl_config], d)),
        ]
        series = {name: Series(name) for name, _ in tools}
        for run in range(c.runs):
            for name, run_tool in self.rotate(tools, run):
                remove(dst)
                os.makedirs(dst)
                series[name].samples.append(run_tool(dst))
                got = count_files(dst)
                if got != c.small_files:
                    raise BenchError("%s left %d files of %d" % (name, got, c.small_files))
        remove(dst)
        remove(top)
        s = [series[name] for name, _ in tools]
        self.report.table("case 2: %d files of %d bytes in %d directories (%d runs, medians)"
                          % (c.small_files, c.small_bytes, c.small_dirs, c.runs), s)
        pak, wget, curl = s
        self.report.ratio("case 2 pakfetch/wget wall", pak.median("wall"), wget.median("wall"), 1.0)
        self.report.ratio("case 2 pakfetch/curl wall", pak.median("wall"), curl.median("wall"))
        self.report.ratio("case 2 pakfetch/wget cpu (user+sys)", pak.median("cpu"), wget.median("cpu"))
        self.report.ratio("case 2 pakfetch/curl cpu (user+sys)", pak.median("cpu"), curl.median("cpu"))

    # Cases 3 and 4 share the large tree --------------------------------------------------------

    def make_noop_tree(self):
        c = self.config
        top = os.path.join(self.srv, "noop")
        paths = make_tree(top, c.noop_files, c.noop_dirs, c.noop_bytes)
        write_list(os.path.join(top, "noop.lst"), [(p, c.noop_bytes) for p in paths])
        return top, paths

    def case_noop(self, top, paths):
        c = self.config
        urls = os.path.join(self.work, "noop-urls.txt")
        with open(urls, "w", encoding="ascii") as f:
            for p in paths:
                f.write(self.url("noop/" + p) + "\n")
        # The local tree: a copy that keeps times and modes, so every entry is unchanged.
        dst = os.path.join(self.work, "dst-noop")
        remove(dst)
        shutil.copytree(top, dst, copy_function=shutil.copy2)
        remove(os.path.join(dst, "noop.lst"))
        stamp = {p: os.stat(os.path.join(dst, p)).st_mtime_ns for p in paths[:50]}

        # One untimed round checks that each tool sees the tree as unchanged (and warms caches).
        check = subprocess.run(self.sync_command("noop/noop.lst"), cwd=dst, capture_output=True,
                               text=True, timeout=3600)
        expected = "Skipped %d unchanged files" % c.noop_files
        if check.returncode != 0 or expected not in check.stdout:
            raise BenchError("pakfetch no-op run: exit %d, output ends %r"
                             % (check.returncode, check.stdout[-300:]))
        find_floor = ["find", ".", "-type", "f", "-name", "*.dat", "-printf", "%s %T@ %m\n"]
        tools = [
            ("pakfetch sync (no-op)", lambda: measure(self.sync_command("noop/noop.lst"), dst)),
            ("wget -N -i urls (no-op)", lambda: measure(
                ["wget", "-q", "-N", "-x", "-nH", "--cut-dirs=1", "-i", urls], dst)),
            ("find -printf (stat floor)", lambda: measure(find_floor, dst)),
        ]
        series = {name: Series(name) for name, _ in tools}
        for _, run_tool in tools:
            run_tool()
        for run in range(c.runs):
            for name, run_tool in self.rotate(tools, run):
                series[name].samples.append(run_tool())
        for p, ns in stamp.items():
            if os.stat(os.path.join(dst, p)).st_mtime_ns != ns:
                raise BenchError("a no-op run changed %s" % p)
        remove(dst)
        s = [series[name] for name, _ in tools]
        self.report.table("case 3: no-op sync of %d unchanged entries in %d directories (%d runs, medians)"
                          % (c.noop_files, c.noop_dirs, c.runs), s)
        pak, wget, floor = s
        self.report.ratio("case 3 pakfetch/wget wall", pak.median("wall"), wget.median("wall"), 1.0)
        self.report.ratio("case 3 pakfetch/stat-floor wall", pak.median("wall"), floor.median("wall"), 2.0)
        self.report.ratio("case 3 pakfetch/wget cpu (user+sys)", pak.median("cpu"), wget.median("cpu"))

    def case_make_list(self, top, paths):
        c = self.config
        names = os.path.join(self.work, "noop-names.txt")
        with open(names, "w", encoding="ascii") as f:
            for p in paths:
                f.write("./%s\n" % p)
        out = os.path.join(self.work, "made.lst")
        # find prints the same fields as the writer: path, size, RFC 1123 date in GMT, mode.
        env = dict(os.environ, TZ="GMT", LC_ALL="C")
        find_fields = ["find", ".", "-type", "f", "-name", "*.dat", "-printf",
                       "./%P %s %Ta, %Td %Tb %TY %TH:%TM:%TS GMT %m\n"]
        tools = [
            ("pakfetch -m", lambda: measure([self.pakfetch, "-m"], top, stdin_path=names, stdout_path=out)),
            ("find -printf (same fields)", lambda: measure(find_fields, top, stdout_path=out + ".find", env=env)),
        ]
        series = {name: Series(name) for name, _ in tools}
        for _, run_tool in tools:
            run_tool()
        with open(out, encoding="ascii", errors="replace") as f:
            entries = sum(1 for line in f if line.startswith("./"))
        if entries != c.noop_files:
            raise BenchError("pakfetch -m wrote %d entries for %d files" % (entries, c.noop_files))
        for run in range(c.runs):
            for name, run_tool in self.rotate(tools, run):
                series[name].samples.append(run_tool())
        for path in (names, out, out + ".find"):
            remove(path)
        s = [series[name] for name, _ in tools]
        self.report.table("case 4: pakfetch -m over %d files (%d runs, medians)" % (c.noop_files, c.runs), s)
        pak, find = s
        self.report.ratio("case 4 pakfetch-m/find wall", pak.median("wall"), find.median("wall"))
        self.report.ratio("case 4 pakfetch-m/find cpu (user+sys)", pak.median("cpu"), find.median("cpu"))

    def run(self):
        c = self.config
        os.makedirs(self.srv)
        self.start_server()
        try:
            if 1 in c.cases:
                self.case_big()
            if 2 in c.cases:
                self.case_small()
            if 3 in c.cases or 4 in c.cases:
                top, paths = self.make_noop_tree()
                if 3 in c.cases:
                    self.case_noop(top, paths)
                if 4 in c.cases:
                    self.case_make_list(top, paths)
        finally:
            self.stop_server()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--pakfetch", default=os.environ.get("PAKFETCH") or
                        os.path.join(ROOT, "build", "bin", "pakfetch"))
    parser.add_argument("--json", help="also write the tables and ratios to this file")
    args = parser.parse_args()
    missing = [tool for tool in ("nginx", "curl", "wget", "find") if shutil.which(tool) is None]
    if missing or not os.access(args.pakfetch, os.X_OK):
        print("missing: %s" % ", ".join(missing + ([args.pakfetch] if not os.access(args.pakfetch, os.X_OK) else [])),
              file=sys.stderr)
        return 2
    config = Config()
    info = machine()
    print("pakfetch against curl and wget: %s, %s CPUs (%s), kernel %s" % (info["date"], info["nproc"],
                                                                          info["cpu"], info["kernel"]))
    print("  %s | %s | %s" % (info["curl"].split(" (")[0], info["wget"].split(" built")[0], info["nginx"]))
    work = tempfile.mkdtemp(prefix="pakfetch-bench-", dir=config.base_dir)
    print("  work directory %s%s" % (work, ", quick mode" if config.quick else ""))
    bench = Bench(config, os.path.abspath(args.pakfetch), work)
    try:
        bench.run()
    except BenchError as error:
        print("FAILED: %s" % error, file=sys.stderr)
        return 1
    finally:
        if config.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"machine": info, "cases": bench.report.cases, "ratios": bench.report.ratios}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
