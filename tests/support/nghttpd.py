#!/usr/bin/env python3
"""Starts nghttp2's own server (nghttpd, Debian's nghttp2-server) for a test: a folder over TLS
with h2 alone, on a free loopback port, in the foreground, ended by its PID.

As a module:
    server = Nghttpd(root, workdir, tls_cert="server.pem", tls_key="server.key")
    port = server.start()          # retries with another port if the chosen one was taken
    server.stop()
"""

import os
import subprocess

import procutil


class Nghttpd(procutil.FileServer):
    def __init__(self, root, workdir, executable="nghttpd", address="127.0.0.1", port=0,
                 tls_cert=None, tls_key=None, max_streams=None):
        """max_streams: the SETTINGS_MAX_CONCURRENT_STREAMS it announces (nghttpd's default: 100)."""
        super().__init__(root, workdir, executable, address, port, tls_cert, tls_key)
        self.max_streams = max_streams

    def launch(self, port):
        args = [self.executable, "--htdocs=" + self.root, "--address=" + self.address]
        if self.max_streams:
            args.append("--max-concurrent-streams=%d" % self.max_streams)
        args += [str(port), self.tls_key, self.tls_cert]
        with open(self.error_log, "ab") as log:
            return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)

    def start(self, attempts=5):
        os.makedirs(self.workdir, exist_ok=True)
        return self.run(self.launch, "nghttpd did not start; see " + self.error_log, attempts=attempts)
