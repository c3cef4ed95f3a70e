#!/usr/bin/env python3
"""The client's own costs, under SDL's dummy video driver:

  * idle cost: CPU time per second of wall time, read from /proc/PID/stat (all threads), for the
    client started and not connected (the program itself) and for the client connected to a game
    server that sends nothing (bench_client_session, which connects at start-up);
  * chat latency: from the moment the server sends a chat event that is due at once to the moment
    its "### " line appears on the client's standard output.

The server is tests/support/gameserver.py, in this process. Durations and sample counts come from
environment variables (see README.md); BENCH_QUICK=1 makes the run short, for a smoke test.
Result lines start with "RATIO " and say whether the target was met; nothing fails on a value.

    client_costs.py [--client PATH] [--session PATH] [--json FILE]
"""

import argparse
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from gameserver import GameServer  # noqa: E402
import procutil  # noqa: E402

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def env_number(name, full, quick, kind=float):
    value = os.environ.get(name)
    if value:
        return kind(value)
    return quick if os.environ.get("BENCH_QUICK") == "1" else full


class BenchError(RuntimeError):
    """The client did not start, connect or answer: there is nothing to measure."""


class ClientRun:
    """One client process in a scratch directory with font.ttf and globals.dat, its standard
    output read line by line and each line stamped with the time it was read."""

    def __init__(self, program, port):
        self.workdir = tempfile.mkdtemp(prefix="client-bench-")
        shutil.copyfile(os.environ.get("BENCH_FONT", FONT), os.path.join(self.workdir, "font.ttf"))
        with open(os.path.join(self.workdir, "globals.dat"), "w", encoding="ascii") as f:
            f.write("host 127.0.0.1\nport %d\n" % port)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        self._errors = open(os.path.join(self.workdir, "stderr.txt"), "wb")
        self.process = subprocess.Popen([program], cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=self._errors)
        self._lines = []
        self._cond = threading.Condition()
        self._ended = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        fd = self.process.stdout.fileno()
        pending = b""
        while True:
            chunk = os.read(fd, 65536)
            now = time.monotonic()
            if not chunk:
                break
            pending += chunk
            *complete, pending = pending.split(b"\n")
            if complete:
                with self._cond:
                    self._lines.extend((now, line.decode("utf-8", "replace")) for line in complete)
                    self._cond.notify_all()
        with self._cond:
            self._ended = True
            self._cond.notify_all()

    def wait_line(self, text, timeout, start=0):
        """(time read, index) of the first line from index start on that contains text."""
        deadline = time.monotonic() + timeout
        with self._cond:
            index = start
            while True:
                while index < len(self._lines):
                    if text in self._lines[index][1]:
                        return self._lines[index][0], index
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0 or self._ended:
                    raise BenchError("no line with %r from the client within %.0f s" % (text, timeout))
                self._cond.wait(left)

    def line_count(self):
        with self._cond:
            return len(self._lines)

    def cpu_seconds(self):
        """User plus system time of all threads, from /proc/PID/stat (clock-tick resolution)."""
        with open("/proc/%d/stat" % self.process.pid, encoding="ascii") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # Behind the command's closing parenthesis: state is field 3, utime 14 and stime 15.
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def run_seconds(self):
        """Time on the CPU of all threads from their schedstat (nanoseconds): a finer cross-check."""
        total = 0
        task_dir = "/proc/%d/task" % self.process.pid
        for task in os.listdir(task_dir):
            try:
                with open(os.path.join(task_dir, task, "schedstat"), encoding="ascii") as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
        return total / 1e9

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        """SIGTERM (the client shuts down normally on it), SIGKILL when it does not end in time."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self._reader.join(5)
        self.process.stdout.close()
        self._errors.close()
        shutil.rmtree(self.workdir, ignore_errors=True)


def idle_share(run, seconds):
    """CPU seconds per wall second over the interval, from stat and from schedstat, in percent."""
    cpu0, sched0, t0 = run.cpu_seconds(), run.run_seconds(), time.monotonic()
    time.sleep(seconds)
    cpu1, sched1, t1 = run.cpu_seconds(), run.run_seconds(), time.monotonic()
    if not run.alive():
        raise BenchError("the client ended during the idle measurement")
    return 100.0 * (cpu1 - cpu0) / (t1 - t0), 100.0 * (sched1 - sched0) / (t1 - t0)


def percentile(values, fraction):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, int(round(fraction * (len(ordered) - 1)))))
    return ordered[index]


class Results:
    def __init__(self):
        self.rows = []

    def line(self, label, value, unit, maximum=None):
        text = "RATIO %s, %s: %.3f" % (label, unit, value)
        met = None
        if maximum is not None:
            met = value <= maximum
            text += " target <= %g: %s" % (maximum, "met" if met else "missed")
        print(text)
        sys.stdout.flush()
        self.rows.append({"label": label, "unit": unit, "value": value, "target_max": maximum, "met": met})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--client", default=os.path.join(ROOT, "build", "bin", "client"))
    parser.add_argument("--session", default=os.path.join(ROOT, "build", "bench", "bench_client_session"))
    parser.add_argument("--json", help="also write the results to this file")
    args = parser.parse_args()
    for program in (args.client, args.session):
        if not os.access(program, os.X_OK):
            print("missing: %s" % program, file=sys.stderr)
            return 2
    idle_seconds = env_number("BENCH_IDLE_SECONDS", 20.0, 2.0)
    settle_seconds = env_number("BENCH_SETTLE_SECONDS", 3.0, 1.0)
    samples = env_number("BENCH_CHAT_SAMPLES", 100, 5, int)
    print("client costs: %s, %d CPUs, dummy video driver; idle over %.0f s, %d chat samples"
          % (time.strftime("%Y-%m-%d %H:%M:%S %Z"), os.cpu_count(), idle_seconds, samples))
    results = Results()
    try:
        # Not connected: the client program as it starts, waiting for a person.
        run = ClientRun(args.client, procutil.free_port())
        try:
            run.wait_line("Allt OK", 10)
            time.sleep(settle_seconds)
            stat, sched = idle_share(run, idle_seconds)
        finally:
            run.stop()
        print("  idle, not connected: %.3f %% of one core (stat), %.3f %% (schedstat)" % (stat, sched))
        results.line("client idle, not connected", stat, "% of one core", 1.0)

        timeout = 2 * idle_seconds + samples * 0.5 + 120
        with GameServer(timeout=timeout) as server:
            run = ClientRun(args.session, server.port)
            try:
                session = server.accept(timeout=15)
                session.sync()
                run.wait_line("Sync event@", 10)
                time.sleep(settle_seconds)
                stat, sched = idle_share(run, idle_seconds)
                print("  idle, connected:     %.3f %% of one core (stat), %.3f %% (schedstat)" % (stat, sched))
                results.line("client idle, connected", stat, "% of one core", 1.0)

                latencies = []
                for n in range(samples):
                    # A random pause, so the sends fall at every phase of the event thread's 20 ms
                    # polling instead of locking onto one.
                    time.sleep(random.uniform(0.03, 0.08))
                    start_index = run.line_count()
                    sent = time.monotonic()
                    session.say("bench", "latency %d" % n, ticks=0)
                    shown, _ = run.wait_line("### bench says 'latency %d'." % n, 10, start_index)
                    latencies.append(1000.0 * (shown - sent))
            finally:
                run.stop()
    except BenchError as error:
        print("FAILED: %s" % error, file=sys.stderr)
        return 1
    print("  chat latency over %d samples: median %.2f ms, 90th percentile %.2f ms, min %.2f ms, max %.2f ms"
          % (len(latencies), statistics.median(latencies), percentile(latencies, 0.9), min(latencies),
             max(latencies)))
    results.line("chat latency median", statistics.median(latencies), "ms", 30.0)
    results.line("chat latency 90th percentile", percentile(latencies, 0.9), "ms", 30.0)
    results.line("chat latency max", max(latencies), "ms")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"results": results.rows, "latencies_ms": latencies}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
