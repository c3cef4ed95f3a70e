#!/usr/bin/env python3
"""Starts Debian's Varnish for a test: a cache in front of one backend (an origin on loopback), a
private VCL and working directory, a free loopback port for clients and one for its management
interface (with a secret of its own), no privilege separation (-j none), in the foreground (-F),
ended by its PID.

As a module:
    cache = Varnish(workdir="/tmp/x", backend_port=8080)
    port = cache.start()
    cache.ban()                  # what a publisher does after changing files: drop every object
    cache.counters()             # {"MAIN.cache_hit": n, "MAIN.backend_req": n, ...}
    cache.stop()

    Varnish(workdir, backend_port, short_ttl="[.]lst$")  # those URLs are kept for one second only

From the command line: varnish.py --workdir DIR --backend-port N [--short-ttl REGEX] prints
"PORT <n>", "ADMIN_PORT <n>" and "READY", then runs until SIGTERM or the end of its standard input,
and stops Varnish.

Objects are cached for Varnish's default time to live (two minutes) unless short_ttl matches
their URL; requests for the same object that arrive while it is being fetched wait for that one
fetch (Varnish's waiting list), so the backend sees each object once.
"""

import argparse
import os
import re
import subprocess

import procutil

VCL = """\
vcl 4.1;

backend origin {{
    .host = "{backend_host}";
    .port = "{backend_port}";
    .connect_timeout = 5s;
    .first_byte_timeout = 30s;
    .between_bytes_timeout = 30s;
}}

sub vcl_backend_response {{
{short_ttl}
}}
"""

SHORT_TTL = """\
    if (bereq.url ~ "{pattern}") {{
        set beresp.ttl = 1s;
        set beresp.grace = 0s;
    }}"""


def version(executable="varnishd"):
    """The server's own version, e.g. "varnish-7.1.1"."""
    out = subprocess.run([executable, "-V"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, timeout=20).stdout.decode(errors="replace")
    found = re.search(r"\((varnish-[^ )]+)", out)
    return found.group(1) if found else out.strip()


class Varnish(procutil.ForegroundServer):
    stop_timeout = 10.0

    def __init__(self, workdir, backend_port, backend_host="127.0.0.1", executable="varnishd",
                 short_ttl=None, storage="malloc,64m", threads=50):
        """threads: the least number of worker threads of each of Varnish's two pools (a client
        connection takes one while it is served)."""
        super().__init__()
        self.workdir = os.path.abspath(workdir)
        self.backend_host = backend_host
        self.backend_port = backend_port
        self.executable = executable
        self.short_ttl = short_ttl
        self.storage = storage
        self.threads = threads
        self.admin_port = None
        self.instance = os.path.join(self.workdir, "instance")
        self.secret = os.path.join(self.workdir, "secret")

    def files(self):
        return {"admin_port": str(self.admin_port)}

    def vcl(self):
        # A VCL string has no escapes: the pattern stands in it as written (it must hold no '"').
        ttl = SHORT_TTL.format(pattern=self.short_ttl) if self.short_ttl else ""
        return VCL.format(backend_host=self.backend_host, backend_port=self.backend_port, short_ttl=ttl)

    def start(self, attempts=5):
        os.makedirs(self.workdir, exist_ok=True)
        with open(self.secret, "wb") as f:
            f.write(os.urandom(32).hex().encode() + b"\n")
        os.chmod(self.secret, 0o600)
        vcl = os.path.join(self.workdir, "cache.vcl")
        with open(vcl, "w", encoding="utf-8") as f:
            f.write(self.vcl())
        admin_ports = []

        def launch(port):
            # The management port: another free one (a few tries, as the two may coincide).
            admin_port = procutil.free_port()
            for _ in range(3):
                if admin_port != port:
                    break
                admin_port = procutil.free_port()
            admin_ports.append(admin_port)
            with open(os.path.join(self.workdir, "varnishd.out"), "ab") as out:
                return subprocess.Popen(
                    [self.executable, "-F", "-j", "none", "-n", self.instance, "-a", "127.0.0.1:%d" % port,
                     "-T", "127.0.0.1:%d" % admin_port, "-S", self.secret, "-f", vcl, "-s", self.storage,
                     "-p", "thread_pool_min=%d" % self.threads, "-p", "timeout_idle=60"],
                    stdin=subprocess.DEVNULL, stdout=out, stderr=out)

        # Compiling the VCL takes a C compiler run: give it time.
        port = self.run(launch, "varnishd did not start; see " + os.path.join(self.workdir, "varnishd.out"),
                        attempts=attempts, timeout=60.0)
        self.admin_port = admin_ports[-1]
        return port

    def admin(self, *command):
        """Runs one management command through varnishadm; its output."""
        done = subprocess.run(["varnishadm", "-T", "127.0.0.1:%d" % self.admin_port, "-S", self.secret] + list(command),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        if done.returncode != 0:
            raise RuntimeError("varnishadm %s failed: %s" % (" ".join(command), done.stdout.decode(errors="replace")))
        return done.stdout.decode(errors="replace")

    def ban(self):
        """Drops every cached object, as a publisher does after changing the files."""
        self.admin("ban", "req.url", "~", ".")

    def counters(self):
        """Varnish's counters (varnishstat -1): name -> value."""
        done = subprocess.run(["varnishstat", "-n", self.instance, "-1"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
        values = {}
        for line in done.stdout.decode(errors="replace").splitlines():
            words = line.split()
            if len(words) >= 2 and words[1].isdigit():
                values[words[0]] = int(words[1])
        return values


def main():
    parser = argparse.ArgumentParser(description="run Varnish for a test")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--backend-port", type=int, required=True)
    parser.add_argument("--short-ttl")
    args = parser.parse_args()
    procutil.serve_until_told(Varnish(args.workdir, args.backend_port, short_ttl=args.short_ttl))


if __name__ == "__main__":
    main()
