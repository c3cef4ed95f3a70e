"""Helpers for the test servers: free loopback ports, bounded waits, ending a process by its PID,
the machine's time-out factor, and the command-line mode in which a helper prints "PORT <n>" and
runs until told to stop."""

import os
import signal
import socket
import subprocess
import sys
import time


# Below this many cores the tests of a parallel run share the processors, and every wait for a
# program to answer is stretched by the time-out factor.
FULL_SPEED_CORES = 8


def timeout_scale():
    """The factor every time-out of a test is multiplied by: TEST_TIMEOUT_SCALE when it is set
    (scripts/test sets it, and CTest's own time-outs use the same number), otherwise 1 on a machine
    with FULL_SPEED_CORES cores or more for this process, 2 from half of that, 3 below. A slower
    machine only waits longer; nothing that works fails on it."""
    text = os.environ.get("TEST_TIMEOUT_SCALE", "").strip()
    if text:
        try:
            value = float(text)
        except ValueError:
            value = 0.0
        if value > 0:
            return value
        raise ValueError("TEST_TIMEOUT_SCALE must be a positive number, not %r" % text)
    cores = len(os.sched_getaffinity(0))
    if cores >= FULL_SPEED_CORES:
        return 1.0
    return 2.0 if cores >= FULL_SPEED_CORES // 2 else 3.0


def scaled(seconds):
    """A time-out in seconds for a quiet machine, stretched to this one."""
    return seconds * timeout_scale()


def free_port():
    """A loopback port that was free a moment ago (the caller retries if it is taken meanwhile)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, timeout=10.0, address="127.0.0.1"):
    """Waits until something accepts on the port; False if the process ended or time ran out."""
    deadline = time.monotonic() + scaled(timeout)
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection((address, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def stop_process(process, timeout=5.0):
    """Ends a process we started: SIGTERM by its PID, then SIGKILL when it does not go in time."""
    if process is None or process.poll() is not None:
        return
    os.kill(process.pid, signal.SIGTERM)
    try:
        process.wait(scaled(timeout))
    except subprocess.TimeoutExpired:
        os.kill(process.pid, signal.SIGKILL)
        process.wait(scaled(timeout))


def serve_until_told(server):
    """Command-line mode: prints "PORT <n>" and the server's files, then runs until SIGTERM or the
    end of standard input (so that the helper never outlives the test that started it)."""
    stopping = []

    def stop(*_):
        stopping.append(True)
        server.stop()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    port = server.start()
    print("PORT %d" % port, flush=True)
    for name, path in server.files().items():
        print("%s %s" % (name.upper(), path), flush=True)
    print("READY", flush=True)
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        if not stopping:
            server.stop()
