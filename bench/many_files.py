#!/usr/bin/env python3
"""Many small files and single large ones over a long link: pakfetch with its default options
against curl, wget2, aria2c and rclone, through the delaying relay (delay_relay.py: 10 ms each way,
a 20 ms round trip, and with --rate a bandwidth) in front of nginx on loopback, over HTTPS (nginx
offers h2) and over plain HTTP, side by side in one session.

Cases (each run BENCH_RUNS times, tools in another order every run; medians and ratios printed):
  h2:     BENCH_SMALL_FILES files of 16 KiB over https: pakfetch, curl -Z --http2 --parallel-max 100,
          wget2 over HTTP/2;
  http:   the same files over plain http: pakfetch, curl -Z, aria2c, wget2 (HTTP/1.1) and rclone,
          the peers with 8 connections each;
  single: one BENCH_BIG_MB MiB file (256), and with --huge also one of 1 GiB: pakfetch against curl
          over https (curl with h2) and over http (curl with HTTP/1.1);
  memory: pakfetch's peak resident set with every small file in flight (its default options)
          against pakfetch -j 8, the form that held the most files in flight before multiplexing.
pakfetch runs with its default options (whatever it negotiates by itself); "pakfetch -j 8" runs
beside it in the small-file cases for reference. Every result is checked byte-exact (the paths,
their sizes and a hash of the tree) before its time counts. Peak resident sets come from GNU time.

Ratio lines start with "RATIO " and carry their targets: pakfetch over curl h2 at most 0.8 on the
small files over https; pakfetch over the best HTTP/1.1 peer at most 0.25 over http; at most 1.1
against curl for single files over either protocol; pakfetch's peak resident set with every file
in flight at most twice that of -j 8. A missed target never fails the run. Exit status 1 when a
tool fails or leaves the wrong files, 2 when pakfetch is not there, 77 when a peer or nginx is
not installed (a skip for CTest).

    many_files.py [--pakfetch PATH] [--rate 100M] [--huge] [--json FILE]
"""

import argparse
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, HERE)

from delay_relay import DelayRelay, parse_rate  # noqa: E402
import nginx as nginx_module  # noqa: E402
from nginx import Nginx  # noqa: E402
from pakfetch_vs_curl import BenchError, Series, env_int, machine, measure, remove, write_file, write_list  # noqa: E402
from slow_link import Report, make_small_tree, tree_digest, versions  # noqa: E402
import testca  # noqa: E402

SKIP = 77
PEERS = ("curl", "wget2", "aria2c", "rclone")
PARALLEL = 8        # connections of each HTTP/1.1 peer
H2_STREAMS = 100    # curl's streams over its one h2 connection
# The targets, as ratios of pakfetch over its peer.
TARGET_H2 = 0.8
TARGET_PIPELINED = 0.25
TARGET_SINGLE = 1.1
TARGET_MEMORY = 2.0


class Config:
    def __init__(self, huge):
        self.quick = os.environ.get("BENCH_QUICK") == "1"
        self.runs = env_int("BENCH_RUNS", 1, 1)
        self.delay_ms = float(os.environ.get("BENCH_DELAY_MS") or 10)
        self.small_files = env_int("BENCH_SMALL_FILES", 2000, 40)
        self.small_dirs = env_int("BENCH_SMALL_DIRS", 20, 4)
        self.small_bytes = env_int("BENCH_SMALL_BYTES", 16384, 16384)
        self.big_mib = env_int("BENCH_BIG_MB", 256, 4)
        self.huge_mib = 1024 if huge and not self.quick else 0
        self.keep = os.environ.get("BENCH_KEEP") == "1"
        room = 3 * (self.big_mib + self.huge_mib) * (1 << 20) + (512 << 20)
        self.base_dir = os.environ.get("BENCH_DIR") or default_base_dir(room)


def default_base_dir(room):
    """A memory file system when it has room for the server's copies and two more of the files."""
    try:
        stats = os.statvfs("/dev/shm")
        if stats.f_bavail * stats.f_frsize > room:
            return "/dev/shm"
    except OSError:
        pass
    return tempfile.gettempdir()


class H2Nginx(Nginx):
    """nginx offering h2 by ALPN on its TLS port (and HTTP/1.1 to those that do not ask for it)."""

    def launch(self, port):
        saved = nginx_module.CONFIG
        nginx_module.CONFIG = saved.replace("{listen_ssl};", "{listen_ssl} http2;")
        try:
            return super().launch(port)
        finally:
            nginx_module.CONFIG = saved


def measure_peak(command, cwd, work, env=None):
    """measure() with the tool's own peak resident set, from GNU time (a process forked from this
    script would start with the script's peak as its own)."""
    out = os.path.join(work, "peak-rss.txt")
    sample = measure(["/usr/bin/time", "-q", "-f", "%M", "-o", out] + command, cwd, env=env)
    with open(out, encoding="ascii") as f:
        sample.maxrss = int(f.read().split()[-1]) / 1024.0
    return sample


class Bench:
    def __init__(self, config, pakfetch, work, rate):
        self.config = config
        self.pakfetch = pakfetch
        self.work = work
        self.rate = rate
        self.srv = os.path.join(work, "srv")
        self.report = Report()
        self.servers = []
        self.relays = []
        self.ca = None
        self.http_url = None
        self.https_url = None
        self.rclone_config = os.path.join(work, "rclone.conf")

    # ---- servers -------------------------------------------------------------------------------

    def start(self):
        os.makedirs(self.srv, exist_ok=True)
        self.ca = testca.make(os.path.join(self.work, "ca"))
        # autoindex: rclone's http remote lists directories from their index pages; it opens new
        # connections for many HEAD requests, each held open by the relay for the delay.
        plain = Nginx(self.srv, os.path.join(self.work, "nginx-http"), server_extra="autoindex on;",
                      worker_connections=1024)
        secure = H2Nginx(self.srv, os.path.join(self.work, "nginx-https"), worker_connections=1024,
                         tls_cert=self.ca["localhost"], tls_key=self.ca["key"])
        for server in (plain, secure):
            server.start()
            self.servers.append(server)
        urls = []
        for server in (plain, secure):
            relay = DelayRelay(server.port, self.config.delay_ms, rate=self.rate)
            urls.append(relay.start())
            self.relays.append(relay)
        self.http_url = "http://127.0.0.1:%d" % urls[0]
        self.https_url = "https://localhost:%d" % urls[1]
        with open(self.rclone_config, "w", encoding="ascii"):
            pass

    def stop(self):
        for relay in self.relays:
            relay.stop()
        for server in self.servers:
            server.stop()
        self.relays, self.servers = [], []

    def tls_env(self):
        return dict(os.environ, SSL_CERT_FILE=self.ca["ca"])

    # ---- the tools -----------------------------------------------------------------------------

    def files(self, name, base, tree_rel, paths):
        """The URL list, aria2c's input and curl's config for the tree's files behind base."""
        made = {}
        made["urls"] = os.path.join(self.work, "%s-urls.txt" % name)
        made["aria2"] = os.path.join(self.work, "%s-aria2.txt" % name)
        made["curl"] = os.path.join(self.work, "%s-curl.cfg" % name)
        with open(made["urls"], "w", encoding="ascii") as urls, \
                open(made["aria2"], "w", encoding="ascii") as aria, \
                open(made["curl"], "w", encoding="ascii") as curl:
            for p in paths:
                url = "%s/%s/%s" % (base, tree_rel, p)
                urls.write(url + "\n")
                aria.write("%s\n  out=%s\n" % (url, p))
                curl.write('url = "%s"\noutput = "%s"\n' % (url, p))
        return made

    def pakfetch_tools(self, base, list_rel, env, with_j8):
        tools = [("pakfetch", lambda d: measure_peak([self.pakfetch, "@%s/%s" % (base, list_rel)], d, self.work, env))]
        if with_j8:
            tools.append(("pakfetch -j %d" % PARALLEL, lambda d: measure_peak(
                [self.pakfetch, "-j", str(PARALLEL), "@%s/%s" % (base, list_rel)], d, self.work, env)))
        return tools

    def h2_tools(self, list_rel, tree_rel, paths):
        made = self.files("h2", self.https_url, tree_rel, paths)
        env = self.tls_env()
        ca = self.ca["ca"]
        cut = "--cut-dirs=%d" % len(tree_rel.split("/"))
        return self.pakfetch_tools(self.https_url, list_rel, env, True) + [
            ("curl -Z --http2 --parallel-max %d" % H2_STREAMS, lambda d: measure_peak(
                ["curl", "-s", "--cacert", ca, "-Z", "--http2", "--parallel-max", str(H2_STREAMS),
                 "--create-dirs", "-K", made["curl"]], d, self.work, env)),
            ("wget2 --http2", lambda d: measure_peak(
                ["wget2", "-q", "--http2", "--ca-certificate=" + ca, "--max-threads", str(PARALLEL), "-x", "-nH",
                 cut, "-i", made["urls"]], d, self.work, env)),
        ]

    def http_tools(self, list_rel, tree_rel, paths):
        made = self.files("http", self.http_url, tree_rel, paths)
        cut = "--cut-dirs=%d" % len(tree_rel.split("/"))
        rclone_env = dict(os.environ, RCLONE_CONFIG=self.rclone_config)
        list_name = os.path.basename(list_rel)
        return self.pakfetch_tools(self.http_url, list_rel, None, True) + [
            ("curl -Z --parallel-max %d" % PARALLEL, lambda d: measure_peak(
                ["curl", "-s", "-Z", "--parallel-max", str(PARALLEL), "--create-dirs", "-K", made["curl"]],
                d, self.work)),
            ("aria2c -j %d" % PARALLEL, lambda d: measure_peak(
                ["aria2c", "-q", "-j", str(PARALLEL), "--file-allocation=none", "--auto-file-renaming=false",
                 "--allow-overwrite=true", "-d", d, "-i", made["aria2"]], d, self.work)),
            ("wget2 --max-threads %d" % PARALLEL, lambda d: measure_peak(
                ["wget2", "-q", "--max-threads", str(PARALLEL), "-x", "-nH", cut, "-i", made["urls"]],
                d, self.work)),
            ("rclone --transfers %d" % PARALLEL, lambda d: measure_peak(
                ["rclone", "copy", "-q", "--transfers", str(PARALLEL), "--exclude", "/" + list_name,
                 "--http-url", "%s/%s/" % (self.http_url, tree_rel), ":http:", d], d, self.work, rclone_env)),
        ]

    def single_tools(self, list_rel, file_rel):
        env = self.tls_env()
        ca = self.ca["ca"]
        name = os.path.basename(file_rel)
        return [
            ("pakfetch https", lambda d: measure_peak([self.pakfetch, "@%s/%s" % (self.https_url, list_rel)],
                                                      d, self.work, env)),
            ("curl --http2", lambda d: measure_peak(
                ["curl", "-s", "--cacert", ca, "--http2", "-o", name, "%s/%s" % (self.https_url, file_rel)],
                d, self.work, env)),
            ("pakfetch http", lambda d: measure_peak([self.pakfetch, "@%s/%s" % (self.http_url, list_rel)],
                                                     d, self.work)),
            ("curl --http1.1", lambda d: measure_peak(
                ["curl", "-s", "--http1.1", "-o", name, "%s/%s" % (self.http_url, file_rel)], d, self.work)),
        ]

    # ---- the cases -----------------------------------------------------------------------------

    @staticmethod
    def rotate(items, run):
        shift = run % len(items)
        return items[shift:] + items[:shift]

    def logged_protocols(self, since):
        """The protocols of the requests both servers logged since the sizes of their access logs
        were since (as HTTP/1.1, HTTP/2.0), counted; and the logs' sizes now."""
        counts = {}
        sizes = []
        for server, start in zip(self.servers, since):
            with open(server.access_log, "rb") as f:
                f.seek(start)
                text = f.read()
            sizes.append(start + len(text))
            for line in text.decode("latin-1").splitlines():
                protocol = line.rsplit(" ", 1)[-1]
                counts[protocol] = counts.get(protocol, 0) + 1
        return counts, sizes

    def run_case(self, name, title, tools, list_rel, expected):
        series = {label: Series(label) for label, _ in tools}
        protocols = {}
        dst = os.path.join(self.work, "dst-" + name)
        for run in range(self.config.runs):
            for label, run_tool in self.rotate(tools, run):
                remove(dst)
                os.makedirs(dst)
                _, sizes = self.logged_protocols([0] * len(self.servers))
                sample = run_tool(dst)
                # What the server saw: a tool's own choice of protocol, as negotiated.
                protocols[label], _ = self.logged_protocols(sizes)
                # pakfetch keeps its copy of the packing list beside the files.
                got = tree_digest(dst, {os.path.basename(list_rel)})
                if got != expected:
                    raise BenchError("%s left other files than the server's in the %s case: %d files of %d%s"
                                     % (label, name, len(got[0]), len(expected[0]),
                                        "; same paths and sizes, other bytes" if got[0] == expected[0] else ""))
                series[label].samples.append(sample)
        remove(dst)
        result = [series[label] for label, _ in tools]
        print("\n== %s, %g ms each way%s (%d runs, medians)" % (title, self.config.delay_ms,
                                                               ", %s bit/s" % self.rate if self.rate else "",
                                                               self.config.runs))
        print("  %-34s %10s %10s %10s %10s  %s" % ("tool", "wall s", "user s", "sys s", "peak MiB",
                                                   "requests the server saw (last run)"))
        rows = []
        for s in result:
            seen = ", ".join("%d %s" % (n, p) for p, n in sorted(protocols[s.name].items()))
            rows.append({"tool": s.name, "wall": s.median("wall"), "user": s.median("user"),
                         "sys": s.median("system"), "maxrss_mib": s.median("maxrss"), "runs": len(s.samples),
                         "protocols": protocols[s.name]})
            print("  %-34s %10.4f %10.4f %10.4f %10.1f  %s" % (s.name, rows[-1]["wall"], rows[-1]["user"],
                                                              rows[-1]["sys"], rows[-1]["maxrss_mib"], seen))
        self.report.cases.append({"title": title, "rows": rows})
        sys.stdout.flush()
        return {s.name: s for s in result}

    def single(self, mib):
        top = os.path.join(self.srv, "single%d" % mib)
        size = mib << 20
        write_file(os.path.join(top, "large.bin"), size, bytes((i * 13 + 5) & 0xFF for i in range(1 << 20)))
        write_list(os.path.join(top, "large.lst"), [("large.bin", size)])
        rel = os.path.basename(top)
        got = self.run_case("single%d" % mib, "one file of %d MiB" % mib,
                            self.single_tools(rel + "/large.lst", rel + "/large.bin"), rel + "/large.lst",
                            tree_digest(top, {"large.lst"}))
        ratio = self.report.ratio
        wall = lambda label: got[label].median("wall")  # noqa: E731
        ratio("many files %d MiB https pakfetch/curl h2 wall" % mib, wall("pakfetch https"), wall("curl --http2"),
              TARGET_SINGLE)
        ratio("many files %d MiB http pakfetch/curl http1.1 wall" % mib, wall("pakfetch http"),
              wall("curl --http1.1"), TARGET_SINGLE)
        remove(top)

    def run(self):
        c = self.config
        top = os.path.join(self.srv, "small")
        paths = make_small_tree(top, c.small_files, c.small_dirs, c.small_bytes)
        write_list(os.path.join(top, "small.lst"), [(p, c.small_bytes) for p in paths])
        expected = tree_digest(top, {"small.lst"})
        self.start()
        try:
            what = "%d files of %d bytes in %d directories" % (c.small_files, c.small_bytes, c.small_dirs)
            h2 = self.run_case("h2", what + " over https (h2 offered)", self.h2_tools("small/small.lst", "small", paths),
                               "small/small.lst", expected)
            http = self.run_case("http", what + " over http", self.http_tools("small/small.lst", "small", paths),
                                 "small/small.lst", expected)
            self.single(c.big_mib)
            if c.huge_mib:
                self.single(c.huge_mib)
        finally:
            self.stop()

        ratio = self.report.ratio
        wall = lambda got, label: got[label].median("wall")  # noqa: E731
        curl_h2 = "curl -Z --http2 --parallel-max %d" % H2_STREAMS
        ratio("many files h2 pakfetch/curl h2 wall", wall(h2, "pakfetch"), wall(h2, curl_h2), TARGET_H2)
        ratio("many files h2 pakfetch/wget2 h2 wall", wall(h2, "pakfetch"), wall(h2, "wget2 --http2"))
        peers = [s for name, s in http.items() if not name.startswith("pakfetch")]
        best = min(peers, key=lambda s: s.median("wall"))
        ratio("many files http pakfetch/best HTTP/1.1 peer (%s) wall" % best.name.split()[0],
              wall(http, "pakfetch"), best.median("wall"), TARGET_PIPELINED)
        for peer in peers:
            ratio("many files http pakfetch/%s wall" % peer.name.split()[0], wall(http, "pakfetch"),
                  peer.median("wall"))
        j8 = "pakfetch -j %d" % PARALLEL
        ratio("many files http pakfetch default/-j %d wall" % PARALLEL, wall(http, "pakfetch"), wall(http, j8))
        for name, got in (("https", h2), ("http", http)):
            ratio("many files %s peak RSS pakfetch default/-j %d" % (name, PARALLEL), got["pakfetch"].median("maxrss"),
                  got[j8].median("maxrss"), TARGET_MEMORY)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--pakfetch", default=os.environ.get("PAKFETCH") or
                        os.path.join(ROOT, "build", "bin", "pakfetch"))
    parser.add_argument("--rate", help="the link's bandwidth for the relay (bits a second, e.g. 100M); "
                        "default: none, loopback's")
    parser.add_argument("--huge", action="store_true", help="also the single file of 1 GiB")
    parser.add_argument("--json", help="also write the tables and ratios to this file")
    args = parser.parse_args()
    if not os.access(args.pakfetch, os.X_OK):
        print("missing: %s" % args.pakfetch, file=sys.stderr)
        return 2
    if args.rate:
        parse_rate(args.rate)
    missing = [tool for tool in ("nginx", "openssl", "time") + PEERS if shutil.which(tool) is None]
    if missing:
        print("skipped: not installed: %s" % ", ".join(missing))
        return SKIP
    config = Config(args.huge)
    info = machine()
    info.update(versions())
    print("many files over a long link: %s, %s CPUs (%s), kernel %s" % (info["date"], info["nproc"],
                                                                       info["cpu"], info["kernel"]))
    print("  %s | %s | %s | %s | %s" % (info["curl"].split(" (")[0], info["aria2c"], info["rclone"],
                                        info["wget2"].split(" - ")[0], info["nginx"]))
    work = tempfile.mkdtemp(prefix="many-files-bench-", dir=config.base_dir)
    print("  work directory %s%s" % (work, ", quick mode" if config.quick else ""))
    bench = Bench(config, os.path.abspath(args.pakfetch), work, args.rate)
    try:
        bench.run()
    except BenchError as error:
        print("FAILED: %s" % error, file=sys.stderr)
        return 1
    finally:
        bench.stop()
        if config.keep:
            print("kept %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"machine": info, "rate": args.rate, "cases": bench.report.cases,
                       "ratios": bench.report.ratios}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
