#!/usr/bin/env python3
"""Starts Python's own file server (python3 -m http.server) for a test: a folder on a free loopback
port, HTTP/1.0 by default (one request per connection) or HTTP/1.1 (kept-alive connections), ended
by its PID.

As a module:
    server = PythonHttp(root="/path/to/files", workdir="/tmp/x", protocol="HTTP/1.1")
    port = server.start()          # retries with another port if the chosen one was taken
    ...                            # server.access_log: its standard error, one line per request
    server.stop()

From the command line: python_http.py --root DIR --workdir DIR [--protocol HTTP/1.1] prints
"PORT <n>", "ACCESS_LOG <path>" and "READY", then runs until SIGTERM or the end of its standard
input, and stops the server.
"""

import argparse
import os
import platform
import subprocess
import sys

import procutil

# Debian's interpreter (package python3) where there is one, else the one running this.
DEBIAN_PYTHON = "/usr/bin/python3"
PYTHON = DEBIAN_PYTHON if os.access(DEBIAN_PYTHON, os.X_OK) else sys.executable


def version(executable=PYTHON):
    """The interpreter's version, e.g. "Python 3.11.2"."""
    out = subprocess.run([executable, "--version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, timeout=20).stdout.decode(errors="replace").strip()
    return out or "Python " + platform.python_version()


class PythonHttp(procutil.ForegroundServer):
    def __init__(self, root, workdir, protocol="HTTP/1.0", executable=PYTHON):
        super().__init__()
        self.root = os.path.abspath(root)
        self.workdir = os.path.abspath(workdir)
        self.protocol = protocol
        self.executable = executable
        self.access_log = os.path.join(self.workdir, "access.log")

    def files(self):
        return {"access_log": self.access_log}

    def launch(self, port):
        with open(self.access_log, "ab") as log:
            return subprocess.Popen(
                [self.executable, "-m", "http.server", "--bind", "127.0.0.1", "--directory", self.root,
                 "--protocol", self.protocol, str(port)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log, cwd=self.workdir)

    def start(self, attempts=5):
        os.makedirs(self.workdir, exist_ok=True)
        return self.run(self.launch, "python3 -m http.server did not start; see " + self.access_log,
                        attempts=attempts)


def main():
    parser = argparse.ArgumentParser(description="run python3 -m http.server for a test")
    parser.add_argument("--root", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--protocol", default="HTTP/1.0")
    args = parser.parse_args()
    procutil.serve_until_told(PythonHttp(args.root, args.workdir, protocol=args.protocol))


if __name__ == "__main__":
    main()
