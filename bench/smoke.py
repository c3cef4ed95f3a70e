#!/usr/bin/env python3
"""Smoke check for a benchmark program or script: runs the command, and passes when it exits with
status 0 and printed at least the given number of "RATIO " lines, none of them "not measured".
It never looks at the values: measurements are not assertions.

    smoke.py --ratios N [--env NAME=VALUE ...] [--timeout S] [--skip-status N] -- command [args...]

With --skip-status, a command that exits with that status (a peer program not installed) makes
the check exit with it too, for CTest's SKIP_RETURN_CODE.
"""

import argparse
import os
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--ratios", type=int, required=True)
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--skip-status", type=int)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    env = dict(os.environ)
    for item in args.env:
        name, _, value = item.partition("=")
        env[name] = value
    try:
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        print("timed out after %.0f s: %s" % (args.timeout, " ".join(command)))
        return 1
    sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    ratios = [line for line in result.stdout.splitlines() if line.startswith("RATIO ")]
    unmeasured = [line for line in ratios if "not measured" in line]
    if args.skip_status is not None and result.returncode == args.skip_status:
        return result.returncode
    if result.returncode != 0:
        print("exit status %d" % result.returncode)
        return 1
    if len(ratios) < args.ratios or unmeasured:
        print("expected %d measured RATIO lines, got %d (%d not measured)"
              % (args.ratios, len(ratios), len(unmeasured)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
