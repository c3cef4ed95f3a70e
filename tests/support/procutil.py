"""Helpers for the test servers: free loopback ports, bounded waits, ending a process by its PID,
the machine's time-out factor, the start on a free port with its retries (start_on_free_port,
ForegroundServer, FileServer), the command-line options of a file server, and the command-line mode
in which a helper prints "PORT <n>" and runs until told to stop."""

import argparse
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


def start_on_free_port(launch, failure, wanted_port=0, address="127.0.0.1", attempts=5, timeout=10.0):
    """Starts a server in the foreground: launch(port) writes its configuration for that port and
    returns the started process. Port 0 tries up to `attempts` free ports (one may be taken between
    the choice and the start); a wanted port is tried once. (port, process) once something accepts
    on the port; RuntimeError(failure) when it never does."""
    for _ in range(attempts):
        port = wanted_port or free_port()
        process = launch(port)
        if wait_for_port(port, process, timeout=timeout, address=address):
            return port, process
        stop_process(process)
        if wanted_port:
            break
    raise RuntimeError(failure)


class ForegroundServer:
    """A server process started by start_on_free_port and ended by its PID: `process` and `port`
    while it runs, stop() ends it."""

    stop_timeout = 5.0

    def __init__(self):
        self.process = None
        self.port = None

    def run(self, launch, failure, **options):
        """start_on_free_port with this server's launch; the port."""
        self.port, self.process = start_on_free_port(launch, failure, **options)
        return self.port

    def stop(self):
        stop_process(self.process, timeout=self.stop_timeout)
        self.process = None


class FileServer(ForegroundServer):
    """A web server for a folder: root and work directory, loopback address, port (0: a free one),
    optional TLS certificate and key (PEM files), and an access and an error log in the work
    directory."""

    def __init__(self, root, workdir, executable, address="127.0.0.1", port=0, tls_cert=None, tls_key=None):
        super().__init__()
        self.address = address
        self.wanted_port = port
        self.root = os.path.abspath(root)
        self.workdir = os.path.abspath(workdir)
        self.executable = executable
        self.tls_cert = os.path.abspath(tls_cert) if tls_cert else None
        self.tls_key = os.path.abspath(tls_key) if tls_key else None
        self.access_log = os.path.join(self.workdir, "access.log")
        self.error_log = os.path.join(self.workdir, "error.log")

    def files(self):
        return {"access_log": self.access_log, "error_log": self.error_log}

    def run(self, launch, failure, **options):
        return super().run(launch, failure, wanted_port=self.wanted_port, address=self.address, **options)


def file_server_arguments(description):
    """The command-line options every FileServer takes (--root, --workdir, --address, --port,
    --tls-cert, --tls-key); the caller adds its own."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--root", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    return parser


def parse_file_server_arguments(parser):
    """The parsed options; a usage error when only one of --tls-cert and --tls-key is given."""
    args = parser.parse_args()
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    return args


def file_server_options(args):
    """The FileServer constructor's keyword arguments from the parsed command line."""
    return {"address": args.address, "port": args.port, "tls_cert": args.tls_cert, "tls_key": args.tls_key}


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
