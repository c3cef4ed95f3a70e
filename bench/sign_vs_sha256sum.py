#!/usr/bin/env python3
"""The signing hasher against sha256sum over the same tree, side by side in one session.

The tree stands for a game's files: many small and middle-sized files in directories and a few large
ones. Each tool is given every file and must print every digest; the first, untimed round checks that
all of them print the same digests. Tools (interleaved, several runs, medians):
  - bench_sign_hash: FileHasher_HashFiles with every core this process may use, as -m --sign hashes;
  - bench_sign_hash -j 1: the same on one thread, the per-core cost;
  - sha256sum: xargs hands it the names in as few invocations as the command line allows;
  - sha256sum in parallel: xargs -P (one process per core, 500 names each), for scale.

Sizes and counts come from environment variables (see README.md); BENCH_QUICK=1 makes the tree small,
for a smoke test. Ratio lines start with "RATIO " and say whether the target was met; the script never
fails on a measurement, only when a tool fails or prints other digests, or is missing.

    sign_vs_sha256sum.py [--hasher PATH] [--json FILE]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from pakfetch_vs_curl import (BenchError, Bench, Report, Series, default_base_dir, env_int,  # noqa: E402
                              machine, measure, remove, write_file)

rotate = Bench.rotate


class Config:
    def __init__(self):
        self.quick = os.environ.get("BENCH_QUICK") == "1"
        self.runs = env_int("BENCH_RUNS", 5, 2)
        self.files = env_int("BENCH_SIGN_FILES", 50000, 1000)
        self.dirs = env_int("BENCH_SIGN_DIRS", 500, 10)
        self.max_bytes = env_int("BENCH_SIGN_MAX_BYTES", 65536, 65536)
        self.large_files = env_int("BENCH_SIGN_LARGE_FILES", 2, 1)
        self.large_mib = env_int("BENCH_SIGN_LARGE_MB", 128, 8)
        self.keep = os.environ.get("BENCH_KEEP") == "1"
        total_mib = self.large_files * self.large_mib + self.files * self.max_bytes // 3 // (1 << 20)
        self.base_dir = os.environ.get("BENCH_DIR") or default_base_dir(total_mib // 3 + 1)


def file_sizes(max_bytes):
    """The sizes the small files cycle through: 256 bytes, then four times as much each, up to max."""
    sizes = []
    size = 256
    while size <= max_bytes:
        sizes.append(size)
        size *= 4
    return sizes or [max_bytes]


def make_tree(top, config):
    """The tree; answers the relative names in the order the tools are given them."""
    sizes = file_sizes(config.max_bytes)
    block = bytes((i * 11 + 7) & 0xFF for i in range(1 << 20))
    names = []
    for n in range(config.files):
        rel = "d%03d/f%05d.dat" % (n % config.dirs, n)
        # Each file differs from the others in its first bytes, so no two digests agree by accident.
        data = n.to_bytes(4, "little") + block[:sizes[n % len(sizes)] - 4]
        path = os.path.join(top, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        names.append(rel)
    for n in range(config.large_files):
        rel = "large/l%02d.bin" % n
        write_file(os.path.join(top, rel), config.large_mib << 20, bytes([n]) + block[1:])
        names.append(rel)
    return names


def digests(path):
    """name -> digest from "digest  name" lines."""
    result = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            digest, _, name = line.rstrip("\n").partition("  ")
            result[name] = digest
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--hasher", default=os.environ.get("BENCH_SIGN_HASH") or
                        os.path.join(ROOT, "build", "bench", "bench_sign_hash"))
    parser.add_argument("--json", help="also write the tables and ratios to this file")
    args = parser.parse_args()
    missing = [tool for tool in ("sha256sum", "xargs") if shutil.which(tool) is None]
    if not os.access(args.hasher, os.X_OK):
        missing.append(args.hasher)
    if missing:
        print("missing: %s" % ", ".join(missing), file=sys.stderr)
        return 2
    config = Config()
    hasher = os.path.abspath(args.hasher)
    cores = len(os.sched_getaffinity(0))
    info = machine()
    print("signing hasher against sha256sum: %s, %s CPUs (%s), kernel %s, %d usable"
          % (info["date"], info["nproc"], info["cpu"], info["kernel"], cores))
    print("  %s" % subprocess.run(["sha256sum", "--version"], capture_output=True, text=True).stdout.splitlines()[0])
    work = tempfile.mkdtemp(prefix="sign-bench-", dir=config.base_dir)
    print("  work directory %s%s" % (work, ", quick mode" if config.quick else ""))
    report = Report()
    try:
        top = os.path.join(work, "tree")
        started = time.perf_counter()
        names = make_tree(top, config)
        total = sum(os.path.getsize(os.path.join(top, n)) for n in names)
        print("  tree: %d files, %.1f MiB, made in %.1f s" % (len(names), total / (1 << 20),
                                                             time.perf_counter() - started))
        list_path = os.path.join(work, "names")
        with open(list_path, "w", encoding="ascii") as f:
            f.write("".join(n + "\n" for n in names))
        out = os.path.join(work, "out")
        tools = [
            ("bench_sign_hash (%d threads)" % cores, [hasher]),
            ("bench_sign_hash -j 1", [hasher, "-j", "1"]),
            ("xargs sha256sum", ["xargs", "-d", "\\n", "sha256sum"]),
            ("xargs -P %d -n 500 sha256sum" % cores, ["xargs", "-d", "\\n", "-P", str(cores), "-n", "500",
                                                     "sha256sum"]),
        ]
        # The untimed round: every tool prints the same digest for every file (and the caches warm).
        reference = None
        for name, command in tools:
            measure(command, top, stdin_path=list_path, stdout_path=out)
            got = digests(out)
            if len(got) != len(names):
                raise BenchError("%s printed %d digests for %d files" % (name, len(got), len(names)))
            if reference is None:
                reference = got
            elif got != reference:
                wrong = sorted(n for n in names if got.get(n) != reference.get(n))
                raise BenchError("%s disagrees on %d files, first %s" % (name, len(wrong), wrong[0]))
        series = {name: Series(name) for name, _ in tools}
        for run in range(config.runs):
            for name, command in rotate(tools, run):
                series[name].samples.append(measure(command, top, stdin_path=list_path, stdout_path=out))
        s = [series[name] for name, _ in tools]
        report.table("%d files, %.1f MiB (%d runs, medians)" % (len(names), total / (1 << 20), config.runs), s)
        ours, single, plain, parallel = s
        report.ratio("sign hasher/sha256sum wall", ours.median("wall"), plain.median("wall"), 1.0)
        report.ratio("sign hasher/sha256sum cpu (user+sys)", ours.median("cpu"), plain.median("cpu"))
        report.ratio("sign hasher one thread/sha256sum wall", single.median("wall"), plain.median("wall"))
        report.ratio("sign hasher/parallel sha256sum wall", ours.median("wall"), parallel.median("wall"))
    except BenchError as error:
        print("FAILED: %s" % error, file=sys.stderr)
        return 1
    finally:
        if config.keep:
            print("kept %s" % work)
        else:
            remove(work)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"machine": info, "cases": report.cases, "ratios": report.ratios}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
