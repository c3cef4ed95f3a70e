"""Helpers for the end-to-end tests of pakfetch over https: the binary under test, a scratch site
with a packing list written from the format, the test CA of tests/support/testca.py, nginx serving
https and tinyproxy (both on free loopback ports, ended by their PIDs), the trust-store environment,
and a snapshot of a local directory to show that a refused run touched nothing.
"""

import os

import nginx
import pakfetch_run
import testca
import tinyproxy
# The runs of the program and the helpers every pakfetch suite shares (tests/support/pakfetch_run.py).
from pakfetch_run import (ROOT, RUN_TIMEOUT, SUPPORT, Result, http_date, pakfetch_bin,  # noqa: F401
                          read_file, write_file)


def packing_list(files, extra=""):
    """A version-101 packing list for files {path: (content, seconds)}, mode 644 each."""
    lines = ["#-#pakfetch 101 https test list\n"]
    for path, (content, seconds) in sorted(files.items()):
        lines.append("./%s %d %s 644\n" % (path, len(content), http_date(seconds)))
    return "".join(lines) + extra


def snapshot(folder):
    """Every entry below folder with its kind, mode, modification time and content."""
    state = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            info = os.lstat(path)
            content = read_file(path) if os.path.isfile(path) else None
            state[os.path.relpath(path, folder)] = (info.st_mode, info.st_mtime_ns, content)
    return state


class Scratch(pakfetch_run.Scratch):
    """A private folder: www/ (the server's root), client/ (the directory pakfetch brings in line),
    work/ (server files), an empty certificate folder and the test CA in ca/."""

    def __init__(self):
        super().__init__("pakfetch-tls-", ("www", "client", "work", "no-certificates"))
        self.www = os.path.join(self.base, "www")
        self.client = os.path.join(self.base, "client")
        self.work = os.path.join(self.base, "work")
        self.empty = os.path.join(self.base, "no-certificates")
        self.ca = testca.make(os.path.join(self.base, "ca"))

    def publish(self, files, folder="dir", extra=""):
        """Puts files {path: (content, seconds)} and their packing.lst below www/folder."""
        for path, (content, _) in files.items():
            write_file(os.path.join(self.www, folder, path), content)
        write_file(os.path.join(self.www, folder, "packing.lst"), packing_list(files, extra).encode())

    def folder(self, name):
        """A folder of its own below work/ for a server."""
        return self.make("work", name)


class HttpsServer:
    """nginx serving www over https with one of the CA's certificates, as a context manager."""

    def __init__(self, scratch, cert, name="origin"):
        self.server = nginx.Nginx(root=scratch.www, workdir=scratch.folder(name), tls_cert=scratch.ca[cert],
                                  tls_key=scratch.ca["key"])
        self.port = None

    def __enter__(self):
        self.port = self.server.start()
        return self

    def __exit__(self, *_):
        self.server.stop()

    def url(self, path, host="localhost"):
        return "@https://%s:%d/%s" % (host, self.port, path)

    def access(self):
        """Rows of the access log: connection, requests on it, status, bytes, request line."""
        rows = []
        if os.path.exists(self.server.access_log):
            with open(self.server.access_log, encoding="latin-1") as f:
                for line in f:
                    words = line.rstrip("\n").split(" ", 4)
                    rows.append((words[0], int(words[1]), int(words[2]), words[4]))
        return rows

    def sessions(self):
        """Rows of the TLS log: connection, protocol, SNI name (or -), session reused (r or .)."""
        if not os.path.exists(self.server.tls_log):
            return []
        with open(self.server.tls_log, encoding="latin-1") as f:
            return [tuple(line.split()) for line in f if line.strip()]


class Proxy:
    """tinyproxy as a context manager; connect_ports limits the ports it tunnels to."""

    def __init__(self, scratch, connect_ports=None):
        self.proxy = tinyproxy.Tinyproxy(workdir=scratch.folder("proxy"), connect_ports=connect_ports)
        self.port = None

    def __enter__(self):
        self.port = self.proxy.start()
        return self

    def __exit__(self, *_):
        self.proxy.stop()

    def argument(self):
        return "127.0.0.1:%d" % self.port

    def connects(self):
        """The CONNECT request lines that tinyproxy logged."""
        if not os.path.exists(self.proxy.log):
            return []
        with open(self.proxy.log, encoding="latin-1") as f:
            return [line.split("): ", 1)[1].strip() for line in f if "): CONNECT " in line]


def run(args, cwd, trust=None, cert_dir=None):
    """Runs pakfetch in cwd. trust: the file for SSL_CERT_FILE, cert_dir for SSL_CERT_DIR; without
    them neither is set and OpenSSL's built-in default paths (the system's store) apply."""
    env = dict(os.environ)
    env.pop("SSL_CERT_FILE", None)
    env.pop("SSL_CERT_DIR", None)
    if trust is not None:
        env["SSL_CERT_FILE"] = trust
    if cert_dir is not None:
        env["SSL_CERT_DIR"] = cert_dir
    return pakfetch_run.run(args, cwd, stdin_data=None, env=env, umask=None)
