#!/usr/bin/env python3
"""Starts Debian's nginx for a test: a private configuration in a work directory, a free loopback
port, one process (no master), ended by its PID.

As a module:
    server = Nginx(root="/path/to/files", workdir="/tmp/x")
    port = server.start()          # retries with another port if the chosen one was taken
    ...                            # server.access_log: one line per request (see LOG_FORMAT)
    server.stop()

    tls = Nginx(root, workdir, tls_cert="server.pem", tls_key="server.key")   # serves https

From the command line (for tests written in other languages):
    nginx.py --root DIR --workdir DIR [--address A] [--port N] [--server-extra TEXT] [--http-extra TEXT]
             [--tls-cert PEM --tls-key PEM [--tls-protocols "TLSv1.2 TLSv1.3"] [--http2]]
prints "PORT <n>", "ACCESS_LOG <path>", "ERROR_LOG <path>" (and "TLS_LOG <path>" when serving TLS)
and "READY", then runs until SIGTERM or the end of its standard input, and stops nginx.

Access log lines: "<connection serial> <requests on that connection> <status> <body bytes> <request line>",
so a test can tell whether requests shared a connection.
TLS log lines (with a certificate): "<connection serial> <protocol> <SNI name or -> <session reused: r or .>",
one per request, so a test can see the names and versions that clients sent.
"""

import os
import subprocess

import procutil

LOG_FORMAT = "$connection $connection_requests $status $body_bytes_sent $request"
TLS_LOG_FORMAT = "$connection $ssl_protocol $ssl_server_name $ssl_session_reused"

CONFIG = """\
master_process off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log info;
events {{ worker_connections {worker_connections}; }}
http {{
    log_format tests '{log_format}';
    log_format tls_tests '{tls_log_format}';
    access_log {work}/access.log tests;
    client_body_temp_path {work}/tmp/body;
    proxy_temp_path {work}/tmp/proxy;
    fastcgi_temp_path {work}/tmp/fastcgi;
    uwsgi_temp_path {work}/tmp/uwsgi;
    scgi_temp_path {work}/tmp/scgi;
    default_type application/octet-stream;
    types {{ text/plain txt lst; text/html html; }}
    keepalive_requests 10000;
    keepalive_timeout 60s;
    sendfile off;
    {http_extra}
    server {{
        listen {address}:{port}{listen_ssl};
        server_name localhost;
        root {root};
        {tls}
        {server_extra}
    }}
}}
"""

TLS_CONFIG = """\
ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols {protocols};
        access_log {work}/tls.log tls_tests;
        access_log {work}/access.log tests;"""


class Nginx(procutil.FileServer):
    def __init__(self, root, workdir, server_extra="", http_extra="", executable="nginx",
                 address="127.0.0.1", port=0, tls_cert=None, tls_key=None, tls_protocols="TLSv1.2 TLSv1.3",
                 worker_connections=64, http2=False):
        """address: any loopback address (127.x.y.z); port 0 picks a free one, another port is
        used as given. tls_cert and tls_key (PEM files): the server speaks https only, with the
        protocol versions of tls_protocols, and writes the TLS log besides the access log.
        worker_connections: how many connections the one process holds at once (clients and
        listening socket together); beyond that nginx closes idle keep-alive connections.
        http2: with a certificate, the server offers h2 by ALPN beside http/1.1."""
        super().__init__(root, workdir, executable, address, port, tls_cert, tls_key)
        self.server_extra = server_extra
        self.http_extra = http_extra
        self.tls_protocols = tls_protocols
        self.worker_connections = worker_connections
        self.http2 = http2
        self.tls_log = os.path.join(self.workdir, "tls.log") if self.tls_cert else None

    def files(self):
        files = super().files()
        if self.tls_log:
            files["tls_log"] = self.tls_log
        return files

    def tls_config(self):
        if not self.tls_cert:
            return ""
        return TLS_CONFIG.format(cert=self.tls_cert, key=self.tls_key, protocols=self.tls_protocols,
                                 work=self.workdir)

    def launch(self, port):
        conf = os.path.join(self.workdir, "nginx.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(CONFIG.format(work=self.workdir, root=self.root, port=port, address=self.address,
                                  log_format=LOG_FORMAT, tls_log_format=TLS_LOG_FORMAT, server_extra=self.server_extra,
                                  http_extra=self.http_extra, worker_connections=self.worker_connections,
                                  listen_ssl=(" ssl http2" if self.http2 else " ssl") if self.tls_cert else "",
                                  tls=self.tls_config()))
        return subprocess.Popen(
            [self.executable, "-p", self.workdir, "-e", self.error_log, "-c", conf, "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self, attempts=5):
        os.makedirs(os.path.join(self.workdir, "tmp"), exist_ok=True)
        return self.run(self.launch, "nginx did not start; see " + self.error_log, attempts=attempts)


def main():
    parser = procutil.file_server_arguments("run nginx for a test")
    parser.add_argument("--server-extra", default="")
    parser.add_argument("--http-extra", default="")
    parser.add_argument("--tls-protocols", default="TLSv1.2 TLSv1.3")
    parser.add_argument("--http2", action="store_true")
    args = procutil.parse_file_server_arguments(parser)
    procutil.serve_until_told(Nginx(args.root, args.workdir, args.server_extra, args.http_extra,
                                    tls_protocols=args.tls_protocols, http2=args.http2, **procutil.file_server_options(args)))


if __name__ == "__main__":
    main()
