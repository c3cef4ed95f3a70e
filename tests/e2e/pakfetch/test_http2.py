"""pakfetch over HTTP/2: the protocol ALPN agrees on with real servers over TLS (nginx, Apache with
mod_http2, Caddy, nghttpd), byte-exact runs whose lanes share one connection as streams, more
connections when the server's stream limit is lower than the lanes, --http1.1, the CONNECT tunnel
with h2 inside, and a hostile HTTP/2 server (tests/support/h2_server.py) whose misbehaviours each
end as their HTTP/1.1 equivalent: retried and then served, or the file's failure with nothing wrong
on disk."""

import os
import re
import unittest

import apache
import caddy
import h2_server
import nghttpd
import nginx
from tls_support import Proxy, Scratch, read_file, run

T0 = 1600000000
FILES = {"d%d/f%03d.dat" % (i % 4, i): (bytes((i * 31 + j) % 256 for j in range(1 + i * 97)), T0 + i)
         for i in range(150)}
FILES["big.bin"] = (bytes((j * 7 + j // 256) % 256 for j in range(2 * 1024 * 1024 + 5)), T0)
FILES["empty.txt"] = (b"", T0)
LIST = "dir/packing.lst"
# Few files for the hostile server: each misbehaviour meets every one of them.
FEW = {"a.bin": (bytes(range(256)) * 64, T0), "b/c.bin": (b"second\n" * 999, T0 + 1),
       "b/d.bin": (b"third", T0 + 2), "e.bin": (bytes(70000), T0 + 3), "f.bin": (b"fifth" * 3000, T0 + 4)}


def protocols(result):
    """The protocol of each connection, in the order of the -v lines."""
    return re.findall(r"\[protocol ([^\]]+)\]", result.out)


class Http2Run(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def run_pakfetch(self, args, port):
        return run(args + ["@https://localhost:%d/%s" % (port, LIST)], self.scratch.client,
                   trust=self.scratch.ca["ca"], cert_dir=self.scratch.empty)

    def assert_synchronised(self, result, files):
        self.assertEqual(result.returncode, 0, result)
        for path, (content, seconds) in files.items():
            local = os.path.join(self.scratch.client, path)
            self.assertEqual(read_file(local), content, path)
            self.assertEqual(int(os.stat(local).st_mtime), seconds, path)

    def assert_nothing_staged(self):
        staged = os.path.join(self.scratch.client, "..pakfetch")
        self.assertFalse(os.path.exists(staged) and os.listdir(staged), staged)

    def server(self, kind, **options):
        work = self.scratch.folder(kind)
        cert = dict(tls_cert=self.scratch.ca["localhost"], tls_key=self.scratch.ca["key"])
        makers = {
            "nginx": lambda: nginx.Nginx(root=self.scratch.www, workdir=work, http2=True, **cert),
            "apache": lambda: apache.Apache(root=self.scratch.www, workdir=work, http2=True, **cert),
            "caddy": lambda: caddy.Caddy(root=self.scratch.www, workdir=work, http2=True, **cert),
            "nghttpd": lambda: nghttpd.Nghttpd(root=self.scratch.www, workdir=work, **cert, **options),
        }
        return makers[kind]()

    # --- Real servers ---------------------------------------------------------------------------

    def test_each_server_negotiates_h2_and_the_run_is_byte_exact(self):
        self.scratch.publish(FILES)
        if os.geteuid() == 0:
            os.system("chmod -R a+rX " + self.scratch.base)
        for kind in ("nginx", "apache", "caddy", "nghttpd"):
            with self.subTest(server=kind):
                for path in list(FILES) + ["packing.lst"]:
                    local = os.path.join(self.scratch.client, path)
                    if os.path.exists(local):
                        os.remove(local)
                server = self.server(kind)
                port = server.start()
                try:
                    result = self.run_pakfetch(["-v"], port)
                finally:
                    server.stop()
                self.assert_synchronised(result, FILES)
                # The lanes' streams share the connection that brought the list and one more at most.
                self.assertIn(protocols(result), (["h2"], ["h2", "h2"]), result)
                self.assertNotIn("Retry", result.out)

    def test_http1_option_offers_http11_alone(self):
        self.scratch.publish(FILES)
        server = self.server("nginx")
        port = server.start()
        try:
            result = self.run_pakfetch(["-v", "--http1.1", "-j", "4"], port)
            with open(server.access_log, encoding="latin-1") as f:
                requests = [line.rstrip("\n").split(" ", 4)[4] for line in f]
        finally:
            server.stop()
        self.assert_synchronised(result, FILES)
        self.assertEqual(set(protocols(result)), {"http/1.1"}, result)
        self.assertTrue(all(line.endswith(" HTTP/1.1") for line in requests), requests[:3])
        self.assertEqual(len(requests), len(FILES) + 1)

    def test_h2_requests_reach_nginx_as_http2(self):
        self.scratch.publish(FILES)
        server = self.server("nginx")
        port = server.start()
        try:
            result = self.run_pakfetch([], port)
            with open(server.access_log, encoding="latin-1") as f:
                rows = [line.rstrip("\n").split(" ", 4) for line in f]
        finally:
            server.stop()
        self.assert_synchronised(result, FILES)
        self.assertEqual(len(rows), len(FILES) + 1)
        self.assertTrue(all(row[4].endswith(" HTTP/2.0") for row in rows), rows[:3])
        # Two connections at most carried them all.
        self.assertLessEqual(len({row[0] for row in rows}), 2)

    def test_a_low_stream_limit_opens_a_few_connections(self):
        self.scratch.publish(FILES)
        server = self.server("nghttpd", max_streams=4)
        port = server.start()
        try:
            result = self.run_pakfetch(["-v", "-j", "8"], port)
        finally:
            server.stop()
        self.assert_synchronised(result, FILES)
        # Eight lanes, four streams a connection: two connections.
        self.assertEqual(protocols(result), ["h2", "h2"], result)

    def test_through_a_connect_tunnel_h2_inside(self):
        self.scratch.publish(FILES)
        server = self.server("nginx")
        port = server.start()
        try:
            with Proxy(self.scratch) as proxy:
                result = self.run_pakfetch(["-v", "-x", proxy.argument()], port)
                connects = proxy.connects()
        finally:
            server.stop()
        self.assert_synchronised(result, FILES)
        self.assertIn(protocols(result), (["h2"], ["h2", "h2"]), result)
        self.assertEqual(set(connects), {"CONNECT localhost:%d HTTP/1.1" % port})
        self.assertEqual(len(connects), len(protocols(result)))

    # --- The hostile server ---------------------------------------------------------------------

    def hostile(self, mode, args):
        self.runs = getattr(self, "runs", 0) + 1
        work = self.scratch.folder("h2-%s-%d" % (mode, self.runs))
        server = h2_server.H2Server(self.scratch.www, work, mode=mode,
                                    tls_cert=self.scratch.ca["localhost"], tls_key=self.scratch.ca["key"])
        port = server.start()
        try:
            result = self.run_pakfetch(args, port)
        finally:
            server.stop()
        return result, server.requests()

    def test_misbehaviours_that_a_retry_overcomes(self):
        # mode: what the requests log must show besides the files served.
        cases = {
            "plain": lambda rows: self.assertEqual({row[3] for row in rows}, {"200"}),
            "reset-once": lambda rows: self.assertEqual(sum(row[3] == "reset" for row in rows), len(FEW)),
            "goaway": lambda rows: self.assertGreater(len({row[0] for row in rows}), 1),
            "max1": lambda rows: self.assertEqual({row[3] for row in rows}, {"200"}),
            "window0": lambda rows: self.assertEqual(sum(row[3] == "window0" for row in rows), 1),
        }
        self.scratch.publish(FEW)
        for mode, check in cases.items():
            for jobs in ("1", "8"):
                with self.subTest(mode=mode, jobs=jobs):
                    for path in FEW:
                        local = os.path.join(self.scratch.client, path)
                        if os.path.exists(local):
                            os.remove(local)
                    result, rows = self.hostile(mode, ["-v", "-j", jobs])
                    self.assert_synchronised(result, FEW)
                    self.assertEqual(set(protocols(result)), {"h2"}, result)
                    check(rows)
                    served = {row[2] for row in rows if row[3] == "200"}
                    self.assertEqual(served, {"/dir/" + path for path in FEW} | {"/" + LIST}, rows)

    def test_a_stream_cut_short_resumes_with_a_range(self):
        self.scratch.publish(FEW)
        for jobs in ("1", "8"):
            with self.subTest(jobs=jobs):
                for path in FEW:
                    local = os.path.join(self.scratch.client, path)
                    if os.path.exists(local):
                        os.remove(local)
                result, rows = self.hostile("cut-once", ["-v", "-j", jobs])
                self.assert_synchronised(result, FEW)
                # Each file: half of it, reset; then the rest of it asked for and sent as a range (the
                # bytes of a file under 32 KiB are not kept: it comes whole again).
                for path, (content, _) in FEW.items():
                    outcomes = [row[3] for row in rows if row[2] == "/dir/" + path]
                    again = "206" if len(content) >= 32 * 1024 else "200"
                    self.assertEqual(outcomes, ["cut", again], (path, rows))
                self.assertIn("Range: bytes=", result.err)

    def test_misbehaviours_that_fail_the_file(self):
        # mode: the reports with -a that end the run, after any retries.
        cases = {
            "reset-always": ["[f] 131 {Failed to transfer} {a.bin}"],
            "silent": ["[f] 131 {Failed to transfer} {a.bin}"],
            "overlong": ["[f] 131 {Failed to transfer} {a.bin}"],
            "status": ["[s] 101 {HTTP status not OK} dir/a.bin 503", "[f] 131 {Failed to transfer} {a.bin}"],
            "huge-header": ["[s] 133 {E-1-HTTPaccess_ReadHead. Excessive response header}",
                            "[f] 131 {Failed to transfer} {a.bin}"],
        }
        self.scratch.publish({"a.bin": FEW["a.bin"]})
        for mode, ending in cases.items():
            for status_lines in (True, False):
                with self.subTest(mode=mode, status_lines=status_lines):
                    args = ["--timeout", "1"] if mode == "silent" else []
                    result, rows = self.hostile(mode, args + (["-a"] if status_lines else []))
                    self.assertNotEqual(result.returncode, 0, result)
                    self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "a.bin")))
                    self.assert_nothing_staged()
                    if status_lines:
                        self.assertEqual(result.lines()[-len(ending):], ending, result)
                    else:
                        self.assertIn("a.bin", result.out + result.err, result)
                    if mode == "silent":
                        # The three HTTP/1.1 attempts waited for the time-out each, on a new connection
                        # each; the HTTP/1.0 ones offer no h2, which this server alone speaks.
                        silent = [row for row in rows if row[3] == "silent"]
                        self.assertEqual(len(silent), 3, rows)
                        self.assertEqual(len({row[0] for row in silent}), 3, rows)

    def test_a_trickling_stream_fails_at_the_lowest_rate(self):
        # A byte every quarter of a second keeps the connection from the time-out; the lowest rate
        # ends each attempt instead, and the file fails as over HTTP/1.1.
        self.scratch.publish({"a.bin": FEW["a.bin"]})
        result, rows = self.hostile("trickle", ["--low-speed", "1000/1"])
        self.assertNotEqual(result.returncode, 0, result)
        self.assertIn("too slow: less than 1000 bytes/s over 1 s", result.out + result.err, result)
        self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "a.bin")))
        self.assert_nothing_staged()
        self.assertEqual(sum(row[3] == "trickle" for row in rows), 3, rows)


if __name__ == "__main__":
    unittest.main()
