#!/usr/bin/env python3
"""What durable installs cost: pakfetch against an earlier pakfetch binary (one built from the
commit before durable installs, say), side by side in one session, with nginx on loopback. The
client's files go to a real disk: the directory given by BENCH_DIR, by default one below the
checkout (never a memory file system: a flush there costs nothing, so the figures would say
nothing). The server's copies go to the same directory.

Cases, each run with both binaries in turn (the order alternates from round to round), a fresh
client directory every time:
  small:        BENCH_SMALL_FILES files (5000; 200 with BENCH_QUICK=1) of 4 KiB in 50 directories;
  small -j 4:   the same with four transfers at once (their files in one shared batch, a syncfs
                each), against the earlier binary with -j 4;
  small atomic: the same with --atomic (everything staged, one syncfs, the journal, the renames),
                against the earlier binary's plain run, and with -j 4 against its -j 4;
  big:          one file of BENCH_BIG_MB MiB (1024; 16).
Medians over BENCH_RUNS rounds (3; 1). Ratio lines start with "RATIO "; nothing asserts a value.
Exit status 1 when a run fails or leaves the wrong files, 2 when a binary is missing, 77 when
nginx is not installed (a skip for CTest).

    durable.py --pakfetch NEW --base OLD [--json FILE]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)

from nginx import Nginx  # noqa: E402
from pakfetch_vs_curl import (BenchError, Report, Series, count_files, env_int, machine, make_tree,  # noqa: E402
                              measure, remove, write_file, write_list)

SKIP = 77


def file_system_of(path):
    """The file system type and device of path, as df tells them."""
    try:
        out = subprocess.run(["df", "-T", path], capture_output=True, text=True, timeout=10).stdout
        fields = out.splitlines()[1].split()
        return "%s on %s" % (fields[1], fields[0])
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return "unknown"


class Bench:
    def __init__(self, binaries, work, runs):
        self.binaries = binaries  # [(name, path)]
        self.work = work
        self.runs = runs
        self.srv = os.path.join(work, "srv")
        self.report = Report()
        self.server = None
        self.base_url = None

    def compare(self, title, list_rel, check, options=((), ())):
        """options: the extra arguments of each binary, in the order of self.binaries."""
        series = {name: Series(name) for name, _ in self.binaries}
        extra = {name: list(options[i]) for i, (name, _) in enumerate(self.binaries)}
        dst = os.path.join(self.work, "dst")
        for run in range(self.runs):
            order = self.binaries if run % 2 == 0 else list(reversed(self.binaries))
            for name, binary in order:
                remove(dst)
                os.makedirs(dst)
                # Whatever an earlier round left dirty is written before this one starts.
                os.sync()
                command = [binary] + extra[name] + ["@%s/%s" % (self.base_url, list_rel)]
                series[name].samples.append(measure(command, dst))
                check(name, dst)
        remove(dst)
        rows = [series[name] for name, _ in self.binaries]
        self.report.table(title, rows)
        new, old = rows
        return new, old

    def case_small(self, files):
        top = os.path.join(self.srv, "small")
        paths = make_tree(top, files, 50, 4096)
        write_list(os.path.join(top, "small.lst"), [(p, 4096) for p in paths])

        def check(name, dst):
            got = count_files(dst)
            if got != files:
                raise BenchError("%s left %d files of %d" % (name, got, files))

        new, old = self.compare("small: %d files of 4 KiB in 50 directories (%d runs, medians)" % (files, self.runs),
                                "small/small.lst", check)
        self.report.ratio("small durable/before wall", new.median("wall"), old.median("wall"), 1.25)
        new, old = self.compare("small -j 4 (%d runs, medians)" % self.runs, "small/small.lst", check,
                                (("-j", "4"), ("-j", "4")))
        self.report.ratio("small -j 4 durable/before wall", new.median("wall"), old.median("wall"), 1.25)
        new, old = self.compare("small --atomic against the earlier plain run (%d runs, medians)" % self.runs,
                                "small/small.lst", check, (("--atomic",), ()))
        self.report.ratio("small atomic/before wall", new.median("wall"), old.median("wall"), 1.25)
        new, old = self.compare("small -j 4 --atomic against the earlier -j 4 (%d runs, medians)" % self.runs,
                                "small/small.lst", check, (("-j", "4", "--atomic"), ("-j", "4")))
        self.report.ratio("small -j 4 atomic/before wall", new.median("wall"), old.median("wall"), 1.25)
        remove(top)

    def case_big(self, mib):
        size = mib << 20
        top = os.path.join(self.srv, "big")
        write_file(os.path.join(top, "big.bin"), size, bytes((i * 13 + 5) & 0xFF for i in range(1 << 20)))
        write_list(os.path.join(top, "big.lst"), [("big.bin", size)])

        def check(name, dst):
            got = os.path.getsize(os.path.join(dst, "big.bin"))
            if got != size:
                raise BenchError("%s left %d bytes of %d" % (name, got, size))

        new, old = self.compare("big: one file of %d MiB (%d runs, medians)" % (mib, self.runs), "big/big.lst", check)
        self.report.ratio("big durable/before wall", new.median("wall"), old.median("wall"), 1.1)
        remove(top)

    def run(self, files, mib):
        self.server = Nginx(self.srv, os.path.join(self.work, "nginx"))
        self.base_url = "http://127.0.0.1:%d" % self.server.start()
        try:
            self.case_small(files)
            self.case_big(mib)
        finally:
            self.server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pakfetch", required=True, help="the binary measured")
    parser.add_argument("--base", required=True, help="the binary it is compared with")
    parser.add_argument("--json", help="write the tables and ratios here")
    args = parser.parse_args()
    if shutil.which("nginx") is None:
        print("nginx is not installed: skipped")
        return SKIP
    for binary in (args.pakfetch, args.base):
        if not os.access(binary, os.X_OK):
            print("no such binary: %s" % binary)
            return 2
    base_dir = os.environ.get("BENCH_DIR") or ROOT
    work = tempfile.mkdtemp(prefix="bench-durable-", dir=base_dir)
    runs = env_int("BENCH_RUNS", 3, 1)
    files = env_int("BENCH_SMALL_FILES", 5000, 200)
    mib = env_int("BENCH_BIG_MB", 1024, 16)
    info = machine()
    info["disk"] = file_system_of(work)
    print("pakfetch durable installs: %s against %s" % (args.pakfetch, args.base))
    print("  %s, %s cores, kernel %s; client and server files on %s (%s)" %
          (info["cpu"], info["nproc"], info["kernel"], info["disk"], work))
    bench = Bench([("durable", os.path.abspath(args.pakfetch)), ("before", os.path.abspath(args.base))], work, runs)
    try:
        bench.run(files, mib)
    except BenchError as error:
        print("FAILED: %s" % error)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"machine": info, "cases": bench.report.cases, "ratios": bench.report.ratios}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
