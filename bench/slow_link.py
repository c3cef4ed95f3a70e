#!/usr/bin/env python3
"""pakfetch against parallel downloaders over a slow link: nginx on loopback behind a relay that
holds every byte 10 ms in each direction (a 20 ms round trip), side by side in one session.

Cases (each run several times, tools in another order every run; medians and ratios are printed):
  small: many 16 KiB files in directories, into a fresh empty directory;
  large: one large file, into a fresh empty directory;
  peak resident set: pakfetch -j 32 against wget2 --max-threads 32 over the small files.
Tools: pakfetch (with -j 8 when it takes that option, or with --pakfetch-args), aria2c -j 8 with
an input file of URLs, rclone copy from an http remote with --transfers 8, wget2 --max-threads 8
and curl -Z --parallel-max 8. Every result is checked byte-exact (the set of paths, their sizes
and a hash of the tree) before its time counts.

Before the cases, the relay itself is measured: the large file from nginx directly and through
the relay without delay, and the relay's CPU time, so that a slow relay cannot pass for a slow tool.

Sizes and counts come from environment variables (see README.md); BENCH_QUICK=1 makes both cases
small, for the smoke test. Ratio lines start with "RATIO " and say whether the target was met; a
missed target never fails the run. Exit status 1 when a tool fails or leaves the wrong files,
2 when pakfetch is not there, 77 when a peer or nginx is not installed (a skip for CTest).

    slow_link.py [--pakfetch PATH] [--pakfetch-args "-j 8"] [--json FILE]
"""

import argparse
import hashlib
import json
import os
import shlex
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
import pakfetch_vs_curl  # noqa: E402
from pakfetch_vs_curl import (BenchError, Series, env_int, machine, measure, remove,  # noqa: E402
                              write_file, write_list)

SKIP = 77
PEERS = ("aria2c", "rclone", "wget2", "curl")
PARALLEL = 8


class Config:
    def __init__(self):
        self.quick = os.environ.get("BENCH_QUICK") == "1"
        self.runs = env_int("BENCH_RUNS", 5, 2)
        self.delay_ms = float(os.environ.get("BENCH_DELAY_MS") or 10)
        self.small_files = env_int("BENCH_SMALL_FILES", 2000, 40)
        self.small_dirs = env_int("BENCH_SMALL_DIRS", 20, 4)
        self.small_bytes = env_int("BENCH_SMALL_BYTES", 16384, 16384)
        self.big_mib = env_int("BENCH_BIG_MB", 256, 4)
        self.rss_jobs = env_int("BENCH_RSS_JOBS", 32, 32)
        self.keep = os.environ.get("BENCH_KEEP") == "1"
        self.base_dir = os.environ.get("BENCH_DIR") or default_base_dir(self.big_mib)


def default_base_dir(big_mib):
    """A memory file system when it has room for the server's copy and two more of the large file."""
    try:
        stats = os.statvfs("/dev/shm")
        if stats.f_bavail * stats.f_frsize > 3 * big_mib * 1024 * 1024 + (512 << 20):
            return "/dev/shm"
    except OSError:
        pass
    return tempfile.gettempdir()


# ---- the trees and their check -----------------------------------------------------------------

def make_small_tree(top, count, dirs, size):
    """count files of size bytes over dirs directories, each file's bytes different (so that a
    file written in the wrong place shows in the hash); returns their relative paths."""
    paths = []
    for n in range(count):
        rel = "d%03d/f%05d.dat" % (n % dirs, n)
        seed = hashlib.sha256(rel.encode("ascii")).digest()
        write_file(os.path.join(top, rel), size, (seed * (size // len(seed) + 1))[:size])
        paths.append(rel)
    return paths


def tree_digest(top, skip=()):
    """(path, size) of every regular file under top, sorted, and one SHA-256 over the paths and
    contents in that order."""
    entries = []
    for dirpath, dirnames, files in os.walk(top):
        dirnames.sort()
        for name in files:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, top)
            if rel not in skip:
                entries.append((rel, os.path.getsize(path)))
    entries.sort()
    digest = hashlib.sha256()
    for rel, _ in entries:
        digest.update(rel.encode("utf-8") + b"\0")
        with open(os.path.join(top, rel), "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                digest.update(block)
    return entries, digest.hexdigest()


# ---- the tools ---------------------------------------------------------------------------------

def measure_peak(command, cwd, work):
    """measure() with the tool's own peak resident set. A process forked from this script starts
    with the script's peak as its own (the kernel carries the peak over fork and exec), so the tool
    runs under GNU time, which is small, and the peak is the one time reports for it."""
    out = os.path.join(work, "peak-rss.txt")
    sample = measure(["/usr/bin/time", "-q", "-f", "%M", "-o", out] + command, cwd)
    with open(out, encoding="ascii") as f:
        sample.maxrss = int(f.read().split()[-1]) / 1024.0
    return sample


class Tools:
    """The command lines of every tool for one tree behind one base URL."""

    def __init__(self, work, pakfetch, pakfetch_args):
        self.work = work
        self.pakfetch = pakfetch
        self.pakfetch_args = pakfetch_args
        self.rclone_config = os.path.join(work, "rclone.conf")
        with open(self.rclone_config, "w", encoding="ascii"):
            pass

    def commands(self, name, base_url, list_rel, tree_rel, paths):
        """(label, function of the destination directory) for each tool. base_url/tree_rel/ is the
        tree; list_rel the packing list beside its files."""
        urls = os.path.join(self.work, "%s-urls.txt" % name)
        with open(urls, "w", encoding="ascii") as f:
            for p in paths:
                f.write("%s/%s/%s\n" % (base_url, tree_rel, p))
        aria_input = os.path.join(self.work, "%s-aria2.txt" % name)
        with open(aria_input, "w", encoding="ascii") as f:
            for p in paths:
                f.write("%s/%s/%s\n  out=%s\n" % (base_url, tree_rel, p, p))
        curl_config = os.path.join(self.work, "%s-curl.cfg" % name)
        with open(curl_config, "w", encoding="ascii") as f:
            for p in paths:
                f.write('url = "%s/%s/%s"\noutput = "%s"\n' % (base_url, tree_rel, p, p))
        rclone_env = dict(os.environ, RCLONE_CONFIG=self.rclone_config)
        list_name = os.path.basename(list_rel)
        pak = "pakfetch" + ("" if not self.pakfetch_args else " " + " ".join(self.pakfetch_args))
        return [
            (pak, lambda d: measure([self.pakfetch] + self.pakfetch_args + ["@%s/%s" % (base_url, list_rel)], d)),
            ("aria2c -j %d -i" % PARALLEL, lambda d: measure(
                ["aria2c", "-q", "-j", str(PARALLEL), "--file-allocation=none", "--auto-file-renaming=false",
                 "--allow-overwrite=true", "-d", d, "-i", aria_input], d)),
            ("rclone copy --transfers %d" % PARALLEL, lambda d: measure(
                ["rclone", "copy", "-q", "--transfers", str(PARALLEL), "--exclude", "/" + list_name,
                 "--http-url", "%s/%s/" % (base_url, tree_rel), ":http:", d], d, env=rclone_env)),
            ("wget2 --max-threads %d" % PARALLEL, lambda d: measure(
                ["wget2", "-q", "--max-threads", str(PARALLEL), "-x", "-nH",
                 "--cut-dirs=%d" % len(tree_rel.split("/")), "-i", urls], d)),
            ("curl -Z --parallel-max %d" % PARALLEL, lambda d: measure(
                ["curl", "-s", "-Z", "--parallel-max", str(PARALLEL), "--create-dirs", "-K", curl_config], d)),
        ]


def detect_pakfetch_args(pakfetch, base_url, srv, work):
    """["-j", "8"] when pakfetch takes it and syncs a one-file tree with it, else [] (with why)."""
    top = os.path.join(srv, "probe")
    write_file(os.path.join(top, "probe.dat"), 100, b"p" * 100)
    write_list(os.path.join(top, "probe.lst"), [("probe.dat", 100)])
    dst = os.path.join(work, "dst-probe")
    os.makedirs(dst)
    args = ["-j", str(PARALLEL)]
    try:
        result = subprocess.run([pakfetch] + args + ["@%s/probe/probe.lst" % base_url], cwd=dst,
                                capture_output=True, text=True, timeout=60)
        ok = result.returncode == 0 and os.path.isfile(os.path.join(dst, "probe.dat"))
        why = "" if ok else (result.stdout + result.stderr).strip().splitlines()[:1]
    except subprocess.TimeoutExpired:
        ok, why = False, ["timed out"]
    remove(dst)
    remove(top)
    return (args, "detected") if ok else ([], "-j %d not accepted: %s" % (PARALLEL, " ".join(why) or "?"))


# ---- reporting ---------------------------------------------------------------------------------

class Report(pakfetch_vs_curl.Report):
    """The other script's report with the relay's CPU time beside each tool."""

    def table(self, title, series, relay_cpu):
        print("\n== %s" % title)
        print("  %-30s %10s %10s %10s %12s %5s" % ("tool", "wall s", "user s", "sys s", "relay cpu s", "runs"))
        rows = []
        for s in series:
            row = {"tool": s.name, "wall": s.median("wall"), "user": s.median("user"),
                   "sys": s.median("system"), "relay_cpu": statistics.median(relay_cpu[s.name]),
                   "runs": len(s.samples)}
            rows.append(row)
            print("  %-30s %10.4f %10.4f %10.4f %12.3f %5d" % (s.name, row["wall"], row["user"], row["sys"],
                                                              row["relay_cpu"], row["runs"]))
        self.cases.append({"title": title, "rows": rows})
        sys.stdout.flush()


# ---- the benchmark -----------------------------------------------------------------------------

class Bench:
    def __init__(self, config, pakfetch, pakfetch_args, work):
        self.config = config
        self.pakfetch = pakfetch
        self.pakfetch_args = pakfetch_args
        self.work = work
        self.srv = os.path.join(work, "srv")
        self.report = Report()
        self.server = None
        self.relay = None
        self.direct_url = None
        self.url = None

    def start(self):
        os.makedirs(self.srv)
        # autoindex: rclone's http remote lists directories from their index pages. rclone opens a
        # new connection for many of its HEAD requests, and through the relay each one stays open
        # for the delay after the client closes it: more than nginx's usual 64 connections.
        self.server = Nginx(self.srv, os.path.join(self.work, "nginx"), server_extra="autoindex on;",
                            worker_connections=1024)
        port = self.server.start()
        self.direct_url = "http://127.0.0.1:%d" % port
        self.relay = DelayRelay(port, self.config.delay_ms)
        self.url = "http://127.0.0.1:%d" % self.relay.start()

    def stop(self):
        if self.relay is not None:
            self.relay.stop()
            self.relay = None
        if self.server is not None:
            self.server.stop()
            self.server = None

    @staticmethod
    def rotate(items, run):
        shift = run % len(items)
        return items[shift:] + items[:shift]

    def run_case(self, name, title, list_rel, tree_rel, paths, expected):
        c = self.config
        tools = Tools(self.work, self.pakfetch, self.pakfetch_args).commands(
            name, self.url, list_rel, tree_rel, paths)
        series = {label: Series(label) for label, _ in tools}
        relay_cpu = {label: [] for label, _ in tools}
        dst = os.path.join(self.work, "dst-" + name)
        for run in range(c.runs):
            for label, run_tool in self.rotate(tools, run):
                remove(dst)
                os.makedirs(dst)
                before = self.relay.cpu_seconds()
                sample = run_tool(dst)
                relay_cpu[label].append(self.relay.cpu_seconds() - before)
                # pakfetch keeps its copy of the packing list beside the files.
                got = tree_digest(dst, {os.path.basename(list_rel)})
                if got != expected:
                    extra = sorted(set(got[0]) - set(expected[0]))[:3]
                    lacking = sorted(set(expected[0]) - set(got[0]))[:3]
                    raise BenchError("%s left other files than the server's in %s: %d files, not wanted %s, "
                                     "missing or of another size %s%s"
                                     % (label, name, len(got[0]), extra, lacking,
                                        "; same paths and sizes, other bytes" if got[0] == expected[0] else ""))
                series[label].samples.append(sample)
        remove(dst)
        s = [series[label] for label, _ in tools]
        self.report.table("%s, %g ms each way (%d runs, medians)" % (title, c.delay_ms, c.runs), s, relay_cpu)
        return s

    def relay_check(self, rel, size):
        """The large file with curl from nginx directly and through a relay without delay."""
        check = DelayRelay(self.server.port, 0)
        check_url = "http://127.0.0.1:%d" % check.start()
        out = os.path.join(self.work, "check.bin")
        direct, relayed, cpu = [], [], []
        try:
            for run in range(max(3, self.config.runs)):
                for kind in self.rotate(["direct", "relay"], run):
                    remove(out)
                    base = self.direct_url if kind == "direct" else check_url
                    before = check.cpu_seconds()
                    sample = measure(["curl", "-s", "-o", out, "%s/%s" % (base, rel)], self.work)
                    if os.path.getsize(out) != size:
                        raise BenchError("curl left %d bytes of %d in the relay check" % (os.path.getsize(out), size))
                    if kind == "direct":
                        direct.append(sample.wall)
                    else:
                        relayed.append(sample.wall)
                        cpu.append(check.cpu_seconds() - before)
        finally:
            check.stop()
            remove(out)
        med = statistics.median
        mib = size / (1 << 20)
        print("\n== the relay itself: curl of the %d MiB file, %d runs, medians" % (mib, len(direct)))
        print("  nginx directly            %8.1f MiB/s" % (mib / med(direct)))
        print("  through the relay, 0 ms   %8.1f MiB/s, relay CPU %.3f s per transfer (%.0f %% of one core)"
              % (mib / med(relayed), med(cpu), 100 * med(cpu) / med(relayed)))
        self.report.ratio("slow link relay 0 ms/direct throughput", med(direct), med(relayed))

    def rss_case(self, list_rel, tree_rel, paths, expected):
        """Peak resident set of pakfetch -j N against wget2 --max-threads N over the small tree."""
        c = self.config
        n = str(c.rss_jobs)
        urls = os.path.join(self.work, "rss-urls.txt")
        with open(urls, "w", encoding="ascii") as f:
            f.write("".join("%s/%s/%s\n" % (self.url, tree_rel, p) for p in paths))
        tools = [
            ("pakfetch -j %s" % n, lambda d: measure_peak([self.pakfetch, "-j", n, "@%s/%s" % (self.url, list_rel)],
                                                          d, self.work)),
            ("wget2 --max-threads %s" % n, lambda d: measure_peak(
                ["wget2", "-q", "--max-threads", n, "-x", "-nH", "--cut-dirs=%d" % len(tree_rel.split("/")),
                 "-i", urls], d, self.work)),
        ]
        series = {label: Series(label) for label, _ in tools}
        dst = os.path.join(self.work, "dst-rss")
        for run in range(c.runs):
            for label, run_tool in self.rotate(tools, run):
                remove(dst)
                os.makedirs(dst)
                sample = run_tool(dst)
                if tree_digest(dst, {os.path.basename(list_rel)}) != expected:
                    raise BenchError("%s left other files than the server's in the -j %s case" % (label, n))
                series[label].samples.append(sample)
        remove(dst)
        print("\n== peak resident set, %d files, %s transfers at once, %g ms each way (%d runs, medians)"
              % (len(paths), n, c.delay_ms, c.runs))
        print("  %-30s %10s %10s %10s" % ("tool", "wall s", "cpu s", "peak MiB"))
        rows = []
        for label, _ in tools:
            s = series[label]
            rows.append({"tool": label, "wall": s.median("wall"), "cpu": s.median("cpu"),
                         "maxrss_mib": s.median("maxrss"), "runs": len(s.samples)})
            print("  %-30s %10.4f %10.4f %10.1f" % (label, rows[-1]["wall"], rows[-1]["cpu"], rows[-1]["maxrss_mib"]))
        self.report.cases.append({"title": "peak resident set at -j %s" % n, "rows": rows})
        pak, wget2 = [series[label] for label, _ in tools]
        self.report.ratio("slow link -j %s peak RSS pakfetch/wget2" % n, pak.median("maxrss"),
                          wget2.median("maxrss"), 1.5)
        self.report.ratio("slow link -j %s pakfetch/wget2 wall" % n, pak.median("wall"), wget2.median("wall"))

    def run(self):
        c = self.config
        self.start()
        try:
            big_size = c.big_mib << 20
            big_top = os.path.join(self.srv, "large")
            write_file(os.path.join(big_top, "large.bin"), big_size,
                       bytes((i * 13 + 5) & 0xFF for i in range(1 << 20)))
            write_list(os.path.join(big_top, "large.lst"), [("large.bin", big_size)])
            small_top = os.path.join(self.srv, "small")
            paths = make_small_tree(small_top, c.small_files, c.small_dirs, c.small_bytes)
            write_list(os.path.join(small_top, "small.lst"), [(p, c.small_bytes) for p in paths])
            self.relay_check("large/large.bin", big_size)

            small = self.run_case("small", "%d files of %d bytes in %d directories"
                                  % (c.small_files, c.small_bytes, c.small_dirs),
                                  "small/small.lst", "small", paths, tree_digest(small_top, {"small.lst"}))
            large = self.run_case("large", "one %d MiB file" % c.big_mib, "large/large.lst", "large",
                                  ["large.bin"], tree_digest(big_top, {"large.lst"}))
            self.rss_case("small/small.lst", "small", paths, tree_digest(small_top, {"small.lst"}))
        finally:
            self.stop()

        pak = small[0]
        for peer in small[1:]:
            self.report.ratio("slow link small pakfetch/%s wall" % peer.name.split()[0],
                              pak.median("wall"), peer.median("wall"), 1.0)
        pak = large[0]
        for peer in large[1:]:
            self.report.ratio("slow link large pakfetch/%s wall" % peer.name.split()[0],
                              pak.median("wall"), peer.median("wall"))
        best = min(large[1:], key=lambda s: s.median("wall"))
        self.report.ratio("slow link large pakfetch/best peer (%s) wall" % best.name.split()[0],
                          pak.median("wall"), best.median("wall"), 1.10)


def versions():
    def first(command):
        try:
            out = subprocess.run(command, capture_output=True, text=True, timeout=10)
            return (out.stdout or out.stderr).strip().splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return "unknown"
    return {
        "aria2c": first(["aria2c", "--version"]),
        "rclone": first(["rclone", "version"]),
        "wget2": first(["wget2", "--version"]),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--pakfetch", default=os.environ.get("PAKFETCH") or
                        os.path.join(ROOT, "build", "bin", "pakfetch"))
    parser.add_argument("--pakfetch-args", help='options for pakfetch, e.g. "-j 8" (default: -j 8 when '
                        'pakfetch takes it, else none)')
    parser.add_argument("--json", help="also write the tables and ratios to this file")
    args = parser.parse_args()
    if not os.access(args.pakfetch, os.X_OK):
        print("missing: %s" % args.pakfetch, file=sys.stderr)
        return 2
    missing = [tool for tool in ("nginx", "time") + PEERS if shutil.which(tool) is None]
    if missing:
        print("skipped: not installed: %s" % ", ".join(missing))
        return SKIP
    config = Config()
    info = machine()
    info.update(versions())
    print("pakfetch over a slow link: %s, %s CPUs (%s), kernel %s" % (info["date"], info["nproc"],
                                                                     info["cpu"], info["kernel"]))
    print("  %s | %s | %s | %s | %s" % (info["curl"].split(" (")[0], info["aria2c"], info["rclone"],
                                        info["wget2"].split(" - ")[0], info["nginx"]))
    work = tempfile.mkdtemp(prefix="slow-link-bench-", dir=config.base_dir)
    print("  work directory %s%s" % (work, ", quick mode" if config.quick else ""))
    pakfetch = os.path.abspath(args.pakfetch)
    bench = Bench(config, pakfetch, [], work)
    try:
        bench.start()
        if args.pakfetch_args is not None:
            bench.pakfetch_args, how = shlex.split(args.pakfetch_args), "from --pakfetch-args"
        else:
            bench.pakfetch_args, how = detect_pakfetch_args(pakfetch, bench.direct_url, bench.srv, work)
        bench.stop()
        shutil.rmtree(bench.srv)
        print("  pakfetch form: %s (%s)" % (" ".join(["pakfetch"] + bench.pakfetch_args), how))
        bench.run()
    except BenchError as error:
        print("FAILED: %s" % error, file=sys.stderr)
        return 1
    finally:
        bench.stop()
        if config.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    info["pakfetch_args"] = bench.pakfetch_args
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"machine": info, "cases": bench.report.cases, "ratios": bench.report.ratios}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
