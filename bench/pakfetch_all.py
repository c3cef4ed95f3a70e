#!/usr/bin/env python3
"""Every pakfetch benchmark in one session, one after the other, and all their ratios at the end:

  pakfetch_vs_curl.py   one 1 GiB file, 5,000 small files, the no-op sync, pakfetch -m;
  slow_link.py          -j 8 over a 20 ms round trip against the parallel peers, and the peak
                        resident set of pakfetch -j 32 against wget2 --max-threads 32;
  sign_vs_sha256sum.py  the signing hasher, a verified 1 GiB download against an unverified one,
                        -m --sign, and --checksum against xargs -P 3 sha256sum on three cores.

Each script runs with the environment given (BENCH_QUICK=1 and the other variables of README.md
apply to all of them) and prints as it goes. The status is 0 when every script ran to its end (a
script that skips for a missing peer, status 77, is named and counted as run), else 1.

    pakfetch_all.py [--pakfetch PATH] [--hasher PATH] [--json FILE]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SKIP = 77


def run_script(name, args, json_path):
    """Runs one script with its output passed through; answers (status, its RATIO lines)."""
    command = [sys.executable, os.path.join(HERE, name)] + args + ["--json", json_path]
    print("\n######## %s" % " ".join(command[1:]), flush=True)
    ratios = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, text=True, bufsize=1) as process:
        for line in process.stdout:
            sys.stdout.write(line)
            if line.startswith("RATIO "):
                ratios.append(line.rstrip("\n"))
        status = process.wait()
    sys.stdout.flush()
    return status, ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--pakfetch", default=os.environ.get("PAKFETCH_BIN") or
                        os.path.join(ROOT, "build", "bin", "pakfetch"))
    parser.add_argument("--hasher", default=os.environ.get("BENCH_SIGN_HASH") or
                        os.path.join(ROOT, "build", "bench", "bench_sign_hash"))
    parser.add_argument("--json", help="also write every script's tables and ratios to this file")
    args = parser.parse_args()
    pakfetch = os.path.abspath(args.pakfetch)
    scripts = [
        ("pakfetch_vs_curl.py", ["--pakfetch", pakfetch]),
        ("slow_link.py", ["--pakfetch", pakfetch]),
        ("sign_vs_sha256sum.py", ["--pakfetch", pakfetch, "--hasher", os.path.abspath(args.hasher)]),
    ]
    results = {}
    summary = []
    failed = []
    with tempfile.TemporaryDirectory(prefix="pakfetch-all-") as work:
        for name, script_args in scripts:
            json_path = os.path.join(work, name + ".json")
            status, ratios = run_script(name, script_args, json_path)
            summary.append((name, status, ratios))
            if status not in (0, SKIP):
                failed.append(name)
            if os.path.exists(json_path):
                with open(json_path, encoding="utf-8") as f:
                    results[name] = json.load(f)
    print("\n######## every ratio of the session")
    for name, status, ratios in summary:
        note = "" if status == 0 else (" (skipped: a peer or nginx is missing)" if status == SKIP
                                       else " (FAILED, status %d)" % status)
        print("%s%s" % (name, note))
        for line in ratios:
            print("  " + line)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(results, f, indent=1)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
