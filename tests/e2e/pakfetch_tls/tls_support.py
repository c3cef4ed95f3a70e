"""Helpers for the end-to-end tests of pakfetch over https: the binary under test, a scratch site
with a packing list written from the format, the test CA of tests/support/testca.py, nginx serving
https and tinyproxy (both on free loopback ports, ended by their PIDs), the trust-store environment,
and a snapshot of a local directory to show that a refused run touched nothing.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
SUPPORT = os.path.join(ROOT, "tests", "support")
sys.path.insert(0, SUPPORT)

import nginx  # noqa: E402
import testca  # noqa: E402
import tinyproxy  # noqa: E402

RUN_TIMEOUT = 60.0
WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def pakfetch_bin():
    """The program under test: $PAKFETCH_BIN, else build/bin/pakfetch of this tree."""
    return os.environ.get("PAKFETCH_BIN") or os.path.join(ROOT, "build", "bin", "pakfetch")


def http_date(seconds):
    t = time.gmtime(seconds)
    return "%s, %02d %s %04d %02d:%02d:%02d GMT" % (
        WEEKDAYS[t.tm_wday], t.tm_mday, MONTHS[t.tm_mon - 1], t.tm_year, t.tm_hour, t.tm_min, t.tm_sec)


def packing_list(files, extra=""):
    """A version-101 packing list for files {path: (content, seconds)}, mode 644 each."""
    lines = ["#-#pakfetch 101 https test list\n"]
    for path, (content, seconds) in sorted(files.items()):
        lines.append("./%s %d %s 644\n" % (path, len(content), http_date(seconds)))
    return "".join(lines) + extra


def write_file(path, content, seconds=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
    if seconds is not None:
        os.utime(path, (seconds, seconds))


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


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


class Scratch:
    """A private folder: www/ (the server's root), client/ (the directory pakfetch brings in line),
    work/ (server files) and the test CA in ca/."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="pakfetch-tls-")
        self.www = os.path.join(self.base, "www")
        self.client = os.path.join(self.base, "client")
        self.work = os.path.join(self.base, "work")
        self.empty = os.path.join(self.base, "no-certificates")
        for folder in (self.www, self.client, self.work, self.empty):
            os.makedirs(folder)
        self.ca = testca.make(os.path.join(self.base, "ca"))

    def publish(self, files, folder="dir", extra=""):
        """Puts files {path: (content, seconds)} and their packing.lst below www/folder."""
        for path, (content, _) in files.items():
            write_file(os.path.join(self.www, folder, path), content)
        write_file(os.path.join(self.www, folder, "packing.lst"), packing_list(files, extra).encode())

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path, exist_ok=True)
        return path

    def cleanup(self):
        shutil.rmtree(self.base, ignore_errors=True)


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


class Result:
    def __init__(self, completed):
        self.returncode = completed.returncode
        self.out = completed.stdout.decode("latin-1")
        self.err = completed.stderr.decode("latin-1")

    def __repr__(self):
        return "exit %d\n--- stdout\n%s\n--- stderr\n%s" % (self.returncode, self.out, self.err)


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
    completed = subprocess.run([pakfetch_bin()] + list(args), cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    return Result(completed)
