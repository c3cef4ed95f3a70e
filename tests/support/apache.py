#!/usr/bin/env python3
"""Starts Debian's Apache (apache2) for a test: a private configuration in a work directory (no
file of /etc/apache2 is read), a free loopback port, in the foreground, ended by its PID.

As a module:
    server = Apache(root="/path/to/files", workdir="/tmp/x")
    port = server.start()          # retries with another port if the chosen one was taken
    ...                            # server.access_log: one line per request (see LOG_FORMAT)
    server.stop()

    tls = Apache(root, workdir, tls_cert="server.pem", tls_key="server.key")   # serves https

From the command line: apache.py --root DIR --workdir DIR [--tls-cert PEM --tls-key PEM] prints
"PORT <n>", "ACCESS_LOG <path>", "ERROR_LOG <path>" and "READY", then runs until SIGTERM or the end
of its standard input, and stops Apache.

Access log lines: "<requests before this one on its connection> <status> <body bytes>
<Content-Length sent or -> <Transfer-Encoding sent or -> <request line>".
Run as root, Apache serves as www-data (it refuses to serve as root): the files must be readable
for that user.
"""

import os
import subprocess

import procutil

MODULES = "/usr/lib/apache2/modules"
LOG_FORMAT = '%k %>s %B %{Content-Length}o %{Transfer-Encoding}o %r'

CONFIG = """\
ServerRoot "{work}"
ServerName localhost
DefaultRuntimeDir "{work}/run"
PidFile "{work}/run/apache2.pid"
Mutex file:{work}/run default
LoadModule mpm_event_module {modules}/mod_mpm_event.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule mime_module {modules}/mod_mime.so
{tls_modules}
{user}
Listen {address}:{port}
ErrorLog "{work}/error.log"
LogLevel warn
LogFormat "{log_format}" tests
CustomLog "{work}/access.log" tests
KeepAlive On
MaxKeepAliveRequests 0
KeepAliveTimeout 60
StartServers 1
ServerLimit 2
ThreadsPerChild 32
MaxRequestWorkers 64
TypesConfig /etc/mime.types
AddType text/plain .lst
DocumentRoot "{root}"
<Directory />
    Require all denied
    AllowOverride None
</Directory>
<Directory "{root}">
    Require all granted
</Directory>
{tls}
"""

TLS_MODULES = """\
LoadModule socache_shmcb_module {modules}/mod_socache_shmcb.so
LoadModule ssl_module {modules}/mod_ssl.so
SSLSessionCache shmcb:{work}/run/ssl_cache(512000)"""

# mod_http2: h2 offered by ALPN beside http/1.1.
HTTP2_CONFIG = """\
LoadModule http2_module {modules}/mod_http2.so
Protocols h2 http/1.1"""

TLS_CONFIG = """\
SSLEngine on
SSLCertificateFile "{cert}"
SSLCertificateKeyFile "{key}"
SSLProtocol -all +TLSv1.2 +TLSv1.3"""


def version(executable="apache2"):
    """The server's own version line, e.g. "Apache/2.4.62 (Debian)"."""
    out = subprocess.run([executable, "-v"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, timeout=20).stdout.decode(errors="replace")
    for line in out.splitlines():
        if line.startswith("Server version:"):
            return line.split(":", 1)[1].strip()
    return out.strip()


class Apache(procutil.FileServer):
    def __init__(self, root, workdir, executable="apache2", address="127.0.0.1", port=0,
                 tls_cert=None, tls_key=None, http2=False):
        """http2: with a certificate, mod_http2 offers h2 beside http/1.1."""
        super().__init__(root, workdir, executable, address, port, tls_cert, tls_key)
        self.http2 = http2

    def config(self, port):
        tls = bool(self.tls_cert)
        return CONFIG.format(
            work=self.workdir, root=self.root, port=port, address=self.address, modules=MODULES,
            log_format=LOG_FORMAT.replace('"', '\\"'),
            user="User www-data\nGroup www-data" if os.geteuid() == 0 else "",
            tls_modules=(TLS_MODULES.format(modules=MODULES, work=self.workdir) +
                         ("\n" + HTTP2_CONFIG.format(modules=MODULES) if self.http2 else "")) if tls else "",
            tls=TLS_CONFIG.format(cert=self.tls_cert, key=self.tls_key) if tls else "")

    def launch(self, port):
        conf = os.path.join(self.workdir, "apache2.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write(self.config(port))
        return subprocess.Popen([self.executable, "-f", conf, "-D", "FOREGROUND"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self, attempts=5):
        os.makedirs(os.path.join(self.workdir, "run"), exist_ok=True)
        return self.run(self.launch, "apache2 did not start; see " + self.error_log, attempts=attempts)


def main():
    args = procutil.parse_file_server_arguments(procutil.file_server_arguments("run Apache for a test"))
    procutil.serve_until_told(Apache(args.root, args.workdir, **procutil.file_server_options(args)))


if __name__ == "__main__":
    main()
