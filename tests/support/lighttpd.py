#!/usr/bin/env python3
"""Starts Debian's lighttpd for a test: a private configuration in a work directory, a free
loopback port, in the foreground (-D), ended by its PID.

As a module:
    server = Lighttpd(root="/path/to/files", workdir="/tmp/x")
    port = server.start()          # retries with another port if the chosen one was taken
    ...                            # server.access_log: one line per request (see LOG_FORMAT)
    server.stop()

    tls = Lighttpd(root, workdir, tls_cert="server.pem", tls_key="server.key")   # serves https

From the command line: lighttpd.py --root DIR --workdir DIR [--tls-cert PEM --tls-key PEM] prints
"PORT <n>", "ACCESS_LOG <path>", "ERROR_LOG <path>" and "READY", then runs until SIGTERM or the end
of its standard input, and stops lighttpd.

Access log lines: "<status> <body bytes> <Content-Length sent or -> <Transfer-Encoding sent or ->
<request line>". https needs Debian's lighttpd-mod-openssl.
"""

import os
import subprocess

import procutil

LOG_FORMAT = '%>s %b %{Content-Length}o %{Transfer-Encoding}o %r'

CONFIG = """\
server.modules = ( "mod_accesslog"{tls_module} )
server.document-root = "{root}"
server.bind = "{address}"
server.port = {port}
server.errorlog = "{work}/error.log"
server.max-keep-alive-requests = 10000
server.max-keep-alive-idle = 60
server.stat-cache-engine = "{stat_cache}"
accesslog.filename = "{work}/access.log"
accesslog.format = "{log_format}"
mimetype.assign = ( ".lst" => "text/plain", "" => "application/octet-stream" )
{tls}
"""

TLS_CONFIG = """\
ssl.engine = "enable"
ssl.pemfile = "{cert}"
ssl.privkey = "{key}"
"""


def version(executable="lighttpd"):
    """The server's own version line, e.g. "lighttpd/1.4.69 (ssl)"."""
    out = subprocess.run([executable, "-v"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, timeout=20).stdout.decode(errors="replace")
    return out.strip().splitlines()[0].split(" - ")[0] if out.strip() else "?"


class Lighttpd(procutil.FileServer):
    def __init__(self, root, workdir, executable="lighttpd", address="127.0.0.1", port=0,
                 tls_cert=None, tls_key=None, stat_cache="simple"):
        """stat_cache: lighttpd's server.stat-cache-engine ("simple", its default, keeps what it
        learnt of a file for about a second; "disable" looks again for every request)."""
        super().__init__(root, workdir, executable, address, port, tls_cert, tls_key)
        self.stat_cache = stat_cache

    def config(self, port):
        tls = bool(self.tls_cert)
        return CONFIG.format(work=self.workdir, root=self.root, port=port, address=self.address,
                             stat_cache=self.stat_cache,
                             log_format=LOG_FORMAT.replace('"', '\\"'),
                             tls_module=', "mod_openssl"' if tls else "",
                             tls=TLS_CONFIG.format(cert=self.tls_cert, key=self.tls_key) if tls else "")

    def launch(self, port):
        conf = os.path.join(self.workdir, "lighttpd.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(self.config(port))
        return subprocess.Popen([self.executable, "-D", "-f", conf],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self, attempts=5):
        os.makedirs(self.workdir, exist_ok=True)
        return self.run(self.launch, "lighttpd did not start; see " + self.error_log, attempts=attempts)


def main():
    args = procutil.parse_file_server_arguments(procutil.file_server_arguments("run lighttpd for a test"))
    procutil.serve_until_told(Lighttpd(args.root, args.workdir, **procutil.file_server_options(args)))


if __name__ == "__main__":
    main()
