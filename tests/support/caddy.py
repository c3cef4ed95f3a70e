#!/usr/bin/env python3
"""Starts Debian's Caddy for a test: a private Caddyfile in a work directory, a free loopback
port, no admin endpoint and no automatic certificates (its data and configuration folders are
below the work directory too), in the foreground, ended by its PID.

As a module:
    server = Caddy(root="/path/to/files", workdir="/tmp/x")
    port = server.start()          # retries with another port if the chosen one was taken
    ...                            # server.access_log: one JSON object per request
    server.stop()

    tls = Caddy(root, workdir, tls_cert="server.pem", tls_key="server.key")   # serves https

From the command line: caddy.py --root DIR --workdir DIR [--tls-cert PEM --tls-key PEM] prints
"PORT <n>", "ACCESS_LOG <path>", "ERROR_LOG <path>" and "READY", then runs until SIGTERM or the end
of its standard input, and stops Caddy.
"""

import os
import subprocess

import procutil

CONFIG = """\
{{
    admin off
    auto_https off
    storage file_system {work}/data
    servers {{
        protocols {protocols}
    }}
    log {{
        output file {work}/error.log
        level WARN
    }}
}}
{scheme}://{address}:{port}{other_name} {{
    bind {address}
    root * {root}
    file_server
    {tls}
    log {{
        output file {work}/access.log
        format json
    }}
}}
"""


def version(executable="caddy"):
    """The server's own version, e.g. "2.6.2"."""
    out = subprocess.run([executable, "version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, timeout=20, env=private_env("/nonexistent")).stdout
    return out.decode(errors="replace").strip() or "?"


def private_env(workdir):
    """Caddy keeps its data and configuration below HOME or XDG_*_HOME: all of them point into
    the work directory, so that a test never touches the user's."""
    env = dict(os.environ)
    env.update({"HOME": workdir, "XDG_DATA_HOME": os.path.join(workdir, "data"),
                "XDG_CONFIG_HOME": os.path.join(workdir, "config")})
    return env


class Caddy(procutil.FileServer):
    def __init__(self, root, workdir, executable="caddy", address="127.0.0.1", port=0,
                 tls_cert=None, tls_key=None, http2=False):
        """http2: with a certificate, Caddy offers h2 beside http/1.1 (HTTP/1.1 alone otherwise)."""
        super().__init__(root, workdir, executable, address, port, tls_cert, tls_key)
        self.http2 = http2

    def config(self, port):
        tls = bool(self.tls_cert)
        return CONFIG.format(work=self.workdir, root=self.root, port=port, address=self.address,
                             protocols="h1 h2" if self.http2 and tls else "h1",
                             scheme="https" if tls else "http",
                             other_name=", https://localhost:%d" % port if tls else "",
                             tls="tls %s %s" % (self.tls_cert, self.tls_key) if tls else "")

    def launch(self, port):
        conf = os.path.join(self.workdir, "Caddyfile")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(self.config(port))
        with open(os.path.join(self.workdir, "caddy.out"), "ab") as out:
            return subprocess.Popen([self.executable, "run", "--config", conf, "--adapter", "caddyfile"],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=private_env(self.workdir))

    def start(self, attempts=5):
        os.makedirs(self.workdir, exist_ok=True)
        return self.run(self.launch, "caddy did not start; see " + os.path.join(self.workdir, "caddy.out"),
                        attempts=attempts)


def main():
    args = procutil.parse_file_server_arguments(procutil.file_server_arguments("run Caddy for a test"))
    procutil.serve_until_told(Caddy(args.root, args.workdir, **procutil.file_server_options(args)))


if __name__ == "__main__":
    main()
