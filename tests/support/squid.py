#!/usr/bin/env python3
"""Starts Debian's Squid for a test as a forward proxy: a private configuration in a work
directory, a free loopback port, loopback clients only, no disk cache and nothing cached in memory
either (so that every request reaches the origin), one process in the foreground (-N), ended by
its PID. CONNECT tunnels go to any port. With caching=True it caches in memory by the rules of
Debian's default configuration (its refresh patterns: a copy stays fresh for a fifth of its age,
up to three days) and logs each request's header fields.

As a module:
    proxy = Squid(workdir="/tmp/x")
    port = proxy.start()
    ...                            # proxy.access_log: Squid's native log, one line per request
    proxy.stop()

From the command line: squid.py --workdir DIR prints "PORT <n>", "ACCESS_LOG <path>",
"CACHE_LOG <path>" and "READY", then runs until SIGTERM or the end of its standard input, and stops
Squid.

Run as root, Squid works as the user "proxy" (Debian's default for it): the work directory is then
given to that user.
"""

import argparse
import os
import pwd
import subprocess

import procutil

CONFIG = """\
http_port 127.0.0.1:{port}
pid_filename {work}/squid.pid
cache_log {work}/cache.log
access_log stdio:{work}/access.log squid
coredump_dir {work}
netdb_filename none
pinger_enable off
cache deny all
cache_mem 8 MB
shutdown_lifetime 0 seconds
forwarded_for delete
via off
acl loopback src 127.0.0.1/32
http_access allow loopback
http_access deny all
"""

# Debian's /etc/squid/squid.conf: what it caches and for how long.
DEFAULT_CACHING = """\
cache_mem 8 MB
refresh_pattern ^ftp:		1440	20%	10080
refresh_pattern -i (/cgi-bin/|\\?) 0	0%	0
refresh_pattern .		0	20%	4320
log_mime_hdrs on
"""

EFFECTIVE_USER = "proxy"


def version(executable="squid"):
    """The server's own version line, e.g. "Squid Cache: Version 5.7"."""
    out = subprocess.run([executable, "-v"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         stdin=subprocess.DEVNULL, timeout=20).stdout.decode(errors="replace")
    return out.strip().splitlines()[0] if out.strip() else "?"


class Squid(procutil.ForegroundServer):
    stop_timeout = 10.0

    def __init__(self, workdir, executable="squid", caching=False):
        super().__init__()
        self.caching = caching
        self.workdir = os.path.abspath(workdir)
        self.executable = executable
        self.access_log = os.path.join(self.workdir, "access.log")
        self.cache_log = os.path.join(self.workdir, "cache.log")

    def files(self):
        return {"access_log": self.access_log, "cache_log": self.cache_log}

    def give_to_effective_user(self):
        if os.geteuid() != 0:
            return
        user = pwd.getpwnam(EFFECTIVE_USER)
        os.chown(self.workdir, user.pw_uid, user.pw_gid)
        for name in os.listdir(self.workdir):
            os.chown(os.path.join(self.workdir, name), user.pw_uid, user.pw_gid)

    def launch(self, port):
        conf = os.path.join(self.workdir, "squid.conf")
        with open(conf, "w", encoding="utf-8") as f:
            config = CONFIG.format(port=port, work=self.workdir)
            if self.caching:
                config = config.replace("cache deny all\ncache_mem 8 MB\n", DEFAULT_CACHING)
            f.write(config)
        self.give_to_effective_user()
        with open(os.path.join(self.workdir, "squid.out"), "ab") as out:
            return subprocess.Popen([self.executable, "-N", "-f", conf],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out)

    def start(self, attempts=5):
        os.makedirs(self.workdir, exist_ok=True)
        return self.run(self.launch, "squid did not start; see " + self.cache_log, attempts=attempts, timeout=30.0)


def main():
    parser = argparse.ArgumentParser(description="run Squid for a test")
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()
    procutil.serve_until_told(Squid(args.workdir))


if __name__ == "__main__":
    main()
