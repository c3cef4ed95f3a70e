#!/usr/bin/env python3
"""The signing hasher against sha256sum over the same tree, side by side in one session.

The tree stands for a game's files: many small and middle-sized files in directories and a few large
ones. Each tool is given every file and must print every digest; the first, untimed round checks that
all of them print the same digests. Tools (interleaved, several runs, medians):
  - bench_sign_hash: FileHasher_HashFiles with every core this process may use, as -m --sign hashes;
  - bench_sign_hash -j 1: the same on one thread, the per-core cost;
  - sha256sum: xargs hands it the names in as few invocations as the command line allows;
  - sha256sum in parallel: xargs -P (one process per core, 500 names each), for scale.

With pakfetch (--pakfetch, default build/bin/pakfetch) three more cases, against nginx on loopback:
  - a verified 1 GiB download (a signed list, --key: the digest computed as the bytes arrive) against
    the unverified one of the same file (target: at most 15 % more wall time);
  - pakfetch -m --sign over the tree against xargs sha256sum (target: faster);
  - a --checksum no-op run over the tree against the plain no-op run of the same signed list;
  - the --checksum no-op run against xargs -P 3 sha256sum over the same files, both held to the same
    three cores with taskset (target: faster), over the tree and over a tree of many tiny files.

Sizes and counts come from environment variables (see README.md); BENCH_QUICK=1 makes the tree small,
for a smoke test. Ratio lines start with "RATIO " and say whether the target was met; the script never
fails on a measurement, only when a tool fails or prints other digests, or is missing.

    sign_vs_sha256sum.py [--hasher PATH] [--pakfetch PATH] [--json FILE]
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
                              machine, measure, remove, write_file, write_list)
from nginx import Nginx  # noqa: E402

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
        self.big_mib = env_int("BENCH_SIGN_BIG_MB", 1024, 16)
        self.checksum_cores = env_int("BENCH_CHECKSUM_CORES", 3, 3)
        self.tiny_files = env_int("BENCH_TINY_FILES", 50000, 1000)
        self.tiny_dirs = env_int("BENCH_TINY_DIRS", 500, 10)
        self.tiny_bytes = env_int("BENCH_TINY_BYTES", 64, 64)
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


def run_checked(command, cwd, expect=None):
    """An untimed run that must succeed (and print expect)."""
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=3600)
    if result.returncode != 0 or (expect is not None and expect not in result.stdout):
        raise BenchError("%s: exit %d, output ends %r %r" % (" ".join(command[:3]), result.returncode,
                                                            result.stdout[-300:], result.stderr[-300:]))
    return result


def sign_list(pakfetch, top, names, key, out):
    with open(out + ".in", "w", encoding="ascii") as f:
        f.write("".join("./%s\n" % n for n in names))
    with open(out + ".in", "rb") as stdin, open(out, "wb") as stdout:
        result = subprocess.run([pakfetch, "-m", "--sign", key], cwd=top, stdin=stdin, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=3600)
    if result.returncode != 0:
        raise BenchError("pakfetch -m --sign failed: %r" % result.stderr[-300:])
    remove(out + ".in")


def checksum_on_cores(pakfetch, key, url, dst, names, list_path, work, config, report, what):
    """--checksum no-op in dst against xargs -P N sha256sum over the same names, both held to the same
    N cores (BENCH_CHECKSUM_CORES) with taskset."""
    runs = config.runs
    cpus = sorted(os.sched_getaffinity(0))[:config.checksum_cores]
    pin = ["taskset", "-c", ",".join(str(c) for c in cpus)]
    n = len(cpus)
    tools = [
        ("pakfetch --checksum no-op", lambda: measure(pin + [pakfetch, "--key", key + ".pub", "--checksum", url],
                                                      dst)),
        ("xargs -P %d -n 500 sha256sum" % n, lambda: measure(
            pin + ["xargs", "-d", "\n", "-P", str(n), "-n", "500", "sha256sum"], dst, stdin_path=list_path,
            stdout_path=os.path.join(work, "out"))),
    ]
    series = {name: Series(name) for name, _ in tools}
    for run in range(runs):
        for name, run_tool in rotate(tools, run):
            series[name].samples.append(run_tool())
    checksum, sums = [series[name] for name, _ in tools]
    report.table("--checksum no-op over %d files%s on %d cores (%d runs, medians)" % (len(names), what, n, runs),
                 [checksum, sums])
    report.ratio("--checksum no-op/xargs -P %d sha256sum wall, %d files%s on %d cores"
                 % (n, len(names), what, n), checksum.median("wall"), sums.median("wall"), 1.0)
    report.ratio("--checksum no-op/xargs -P %d sha256sum cpu (user+sys), %d files%s" % (n, len(names), what),
                 checksum.median("cpu"), sums.median("cpu"))


def make_tiny_tree(top, config):
    """BENCH_TINY_FILES files of BENCH_TINY_BYTES bytes each, all different; answers their names."""
    names = []
    for n in range(config.tiny_files):
        rel = "d%03d/t%05d.dat" % (n % config.tiny_dirs, n)
        path = os.path.join(top, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write((n.to_bytes(4, "little") * (config.tiny_bytes // 4 + 1))[:config.tiny_bytes])
        names.append(rel)
    return names


def pakfetch_cases(pakfetch, work, top, names, list_path, config, report):
    """The three pakfetch cases (see the module's text)."""
    runs = config.runs
    key = os.path.join(work, "bench")
    run_checked([pakfetch, "--keygen", key], work)
    srv = os.path.join(work, "srv")
    os.makedirs(srv)
    server = Nginx(srv, os.path.join(work, "nginx"))
    base = "http://127.0.0.1:%d" % server.start()
    try:
        # Verified against unverified download of one large file, from the page cache.
        size = config.big_mib << 20
        big = os.path.join(srv, "big")
        write_file(os.path.join(big, "big.bin"), size, bytes((i * 13 + 5) & 0xFF for i in range(1 << 20)))
        write_list(os.path.join(big, "plain.lst"), [("big.bin", size)])
        sign_list(pakfetch, big, ["big.bin"], key + ".key", os.path.join(big, "signed.lst"))
        with open(os.path.join(big, "big.bin"), "rb") as f:
            while f.read(8 << 20):
                pass
        dst = os.path.join(work, "dst-big")
        tools = [
            ("pakfetch (unverified)", [pakfetch, "@%s/big/plain.lst" % base]),
            ("pakfetch --key (verified)", [pakfetch, "--key", key + ".pub", "@%s/big/signed.lst" % base]),
        ]
        series = {name: Series(name) for name, _ in tools}
        for run in range(runs + 1):
            for name, command in rotate(tools, run):
                remove(dst)
                os.makedirs(dst)
                sample = measure(command, dst)
                if os.path.getsize(os.path.join(dst, "big.bin")) != size:
                    raise BenchError("%s left a short file" % name)
                if run > 0:
                    series[name].samples.append(sample)
        remove(dst)
        remove(big)
        plain, verified = [series[name] for name, _ in tools]
        report.table("one %d MiB download, verified against unverified (%d runs, medians)"
                     % (config.big_mib, runs), [plain, verified])
        report.ratio("verified/unverified download wall", verified.median("wall"), plain.median("wall"), 1.15)
        report.ratio("verified/unverified download cpu (user+sys)", verified.median("cpu"), plain.median("cpu"),
                     1.3)

        # -m --sign over the tree against sha256sum.
        signed = os.path.join(work, "signed.lst")
        sign_in = os.path.join(work, "sign-in")
        with open(sign_in, "w", encoding="ascii") as f:
            f.write("".join("./%s\n" % n for n in names))
        sign_command = [pakfetch, "-m", "--sign", key + ".key"]
        tools = [
            ("pakfetch -m --sign", lambda: measure(sign_command, top, stdin_path=sign_in, stdout_path=signed)),
            ("xargs sha256sum", lambda: measure(["xargs", "-d", "\n", "sha256sum"], top, stdin_path=list_path,
                                                stdout_path=os.path.join(work, "out"))),
        ]
        series = {name: Series(name) for name, _ in tools}
        for _, run_tool in tools:
            run_tool()
        for run in range(runs):
            for name, run_tool in rotate(tools, run):
                series[name].samples.append(run_tool())
        with open(signed, "rb") as f:
            text = f.read()
        if text.count(b" sha256=") != len(names) or not text.splitlines()[-1].startswith(b"#-#signature "):
            raise BenchError("pakfetch -m --sign wrote no complete signed list")
        sign, sums = [series[name] for name, _ in tools]
        report.table("pakfetch -m --sign over %d files (%d runs, medians)" % (len(names), runs), [sign, sums])
        report.ratio("-m --sign/sha256sum wall", sign.median("wall"), sums.median("wall"), 1.0)
        report.ratio("-m --sign/sha256sum cpu (user+sys)", sign.median("cpu"), sums.median("cpu"))

        # --checksum no-op against the plain no-op, over a copy of the tree with the signed list.
        shutil.move(top, os.path.join(srv, "tree"))
        top = os.path.join(srv, "tree")
        shutil.copy(signed, os.path.join(top, "signed.lst"))
        dst = os.path.join(work, "dst-noop")
        shutil.copytree(top, dst, copy_function=shutil.copy2)
        url = "@%s/tree/signed.lst" % base
        expected = "Skipped %d unchanged files" % len(names)
        run_checked([pakfetch, "--key", key + ".pub", url], dst, expected)
        run_checked([pakfetch, "--key", key + ".pub", "--checksum", url], dst, expected)
        tools = [
            ("pakfetch no-op", [pakfetch, "--key", key + ".pub", url]),
            ("pakfetch --checksum no-op", [pakfetch, "--key", key + ".pub", "--checksum", url]),
        ]
        series = {name: Series(name) for name, _ in tools}
        for run in range(runs):
            for name, command in rotate(tools, run):
                series[name].samples.append(measure(command, dst))
        noop, checksum = [series[name] for name, _ in tools]
        report.table("no-op runs over %d unchanged files (%d runs, medians)" % (len(names), runs), [noop, checksum])
        report.ratio("--checksum no-op/plain no-op wall", checksum.median("wall"), noop.median("wall"))
        report.ratio("--checksum no-op/plain no-op cpu (user+sys)", checksum.median("cpu"), noop.median("cpu"))

        checksum_on_cores(pakfetch, key, url, dst, names, list_path, work, config, report, "")
        remove(dst)

        # The same on a tree of many tiny files, where opening each file costs more than its bytes.
        tiny = os.path.join(srv, "tiny")
        tiny_names = make_tiny_tree(tiny, config)
        tiny_list = os.path.join(work, "tiny-names")
        with open(tiny_list, "w", encoding="ascii") as f:
            f.write("".join(n + "\n" for n in tiny_names))
        sign_list(pakfetch, tiny, tiny_names, key + ".key", os.path.join(tiny, "signed.lst"))
        dst = os.path.join(work, "dst-tiny")
        shutil.copytree(tiny, dst, copy_function=shutil.copy2)
        url = "@%s/tiny/signed.lst" % base
        run_checked([pakfetch, "--key", key + ".pub", "--checksum", url], dst,
                    "Skipped %d unchanged files" % len(tiny_names))
        checksum_on_cores(pakfetch, key, url, dst, tiny_names, tiny_list, work, config, report,
                          " of %d bytes" % config.tiny_bytes)
        remove(dst)
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--hasher", default=os.environ.get("BENCH_SIGN_HASH") or
                        os.path.join(ROOT, "build", "bench", "bench_sign_hash"))
    parser.add_argument("--pakfetch", default=os.environ.get("PAKFETCH_BIN") or
                        os.path.join(ROOT, "build", "bin", "pakfetch"))
    parser.add_argument("--json", help="also write the tables and ratios to this file")
    args = parser.parse_args()
    missing = [tool for tool in ("sha256sum", "xargs", "taskset") if shutil.which(tool) is None]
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
        if os.access(args.pakfetch, os.X_OK) and shutil.which("nginx") is not None:
            pakfetch_cases(os.path.abspath(args.pakfetch), work, top, names, list_path, config, report)
        else:
            print("  no pakfetch at %s or no nginx: the pakfetch cases are left out" % args.pakfetch)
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
