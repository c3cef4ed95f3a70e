#!/usr/bin/env python3
"""Starts Debian's tinyproxy for a test: a private configuration in a work directory, a free
loopback port, allowed for loopback clients only, in the foreground and ended by its PID.

As a module:
    proxy = Tinyproxy(workdir="/tmp/x")
    port = proxy.start()
    ...
    proxy.stop()

    tunnels = Tinyproxy(workdir="/tmp/y", connect_ports=[8443])   # CONNECT to port 8443 only

From the command line: tinyproxy.py --workdir DIR [--connect-port N ...] prints "PORT <n>",
"LOG <path>" and "READY", then runs until SIGTERM or the end of its standard input, and stops
tinyproxy.

CONNECT: without connect_ports tinyproxy opens a tunnel to any port; with them, to those ports only
(one "ConnectPort" line each) and answers any other CONNECT with 403. Each CONNECT is logged
("Established connection to host ...", "Connect (file descriptor ...): ...") in the log.
"""

import argparse
import os
import subprocess

import procutil

CONFIG = """\
Port {port}
Listen 127.0.0.1
Timeout 60
LogFile "{work}/tinyproxy.log"
LogLevel Info
MaxClients 32
Allow 127.0.0.1
DisableViaHeader Yes
{connect_ports}"""


class Tinyproxy(procutil.ForegroundServer):
    def __init__(self, workdir, executable="tinyproxy", connect_ports=None):
        super().__init__()
        self.workdir = os.path.abspath(workdir)
        self.connect_ports = list(connect_ports or [])
        self.executable = executable
        self.log = os.path.join(self.workdir, "tinyproxy.log")

    def files(self):
        return {"log": self.log}

    def launch(self, port):
        conf = os.path.join(self.workdir, "tinyproxy.conf")
        with open(conf, "w", encoding="utf-8") as f:
            lines = "".join("ConnectPort %d\n" % p for p in self.connect_ports)
            f.write(CONFIG.format(port=port, work=self.workdir, connect_ports=lines))
        return subprocess.Popen([self.executable, "-d", "-c", conf],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self, attempts=5):
        os.makedirs(self.workdir, exist_ok=True)
        return self.run(self.launch, "tinyproxy did not start; see " + self.log, attempts=attempts)


def main():
    parser = argparse.ArgumentParser(description="run tinyproxy for a test")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--connect-port", type=int, action="append", default=[],
                        help="allow CONNECT to this port (repeatable); without it every port is allowed")
    args = parser.parse_args()
    procutil.serve_until_told(Tinyproxy(args.workdir, connect_ports=args.connect_port))


if __name__ == "__main__":
    main()
