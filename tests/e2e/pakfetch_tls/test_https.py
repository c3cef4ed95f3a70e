"""Whole synchronisation runs of pakfetch over https against nginx with certificates of a test CA:
the files byte for byte over one kept-alive TLS connection, the refusals (no test CA, a certificate
for another name, an expired certificate) as an immediate failure with a clear report in both styles
that leaves the directory exactly as it was, and the same run through tinyproxy with CONNECT."""

import os
import unittest

from tls_support import HttpsServer, Proxy, Scratch, read_file, run, snapshot, write_file

T0 = 1600000000
FILES = {
    "a.dat": (b"first file\n", T0),
    "sub/b.dat": (bytes(range(256)) * 40, T0 + 60),
    "sub/deeper/c.bin": (bytes((i * 7 + i // 256) % 256 for i in range(300000)), T0 + 120),
    "empty.txt": (b"", T0 + 180),
}
LIST = "dir/packing.lst"


class HttpsRun(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.scratch.publish(FILES, extra="O./gone.txt\n")
        # The directory before the run: one file out of date, one obsolete, one of our own.
        write_file(os.path.join(self.scratch.client, "a.dat"), b"old contents\n", T0 - 3600)
        write_file(os.path.join(self.scratch.client, "gone.txt"), b"obsolete\n", T0)
        write_file(os.path.join(self.scratch.client, "mine.txt"), b"not listed\n", T0)

    def tearDown(self):
        self.scratch.cleanup()

    def assert_synchronised(self, removed=True):
        """removed: the obsolete file is gone (with -a the caller is asked to remove it instead)."""
        for path, (content, seconds) in FILES.items():
            local = os.path.join(self.scratch.client, path)
            self.assertEqual(read_file(local), content, path)
            self.assertEqual(int(os.stat(local).st_mtime), seconds, path)
        self.assertEqual(os.path.exists(os.path.join(self.scratch.client, "gone.txt")), not removed)
        self.assertEqual(read_file(os.path.join(self.scratch.client, "mine.txt")), b"not listed\n")
        self.assertEqual(read_file(os.path.join(self.scratch.client, "packing.lst")),
                         read_file(os.path.join(self.scratch.www, LIST)))

    def test_whole_run_over_one_kept_alive_tls_connection(self):
        with HttpsServer(self.scratch, "localhost") as server:
            result = run(["-v", server.url(LIST)], self.scratch.client, trust=self.scratch.ca["ca"],
                         cert_dir=self.scratch.empty)
            self.assertEqual(result.returncode, 0, result)
            self.assert_synchronised()
            self.assertEqual(result.out.count("[connect]"), 1, result)
            self.assertNotIn("Retry", result.out)
            access = server.access()
            sessions = server.sessions()
        self.assertEqual([row[3] for row in access], [
            "GET /dir/packing.lst HTTP/1.1", "GET /dir/a.dat HTTP/1.1", "GET /dir/empty.txt HTTP/1.1",
            "GET /dir/sub/b.dat HTTP/1.1", "GET /dir/sub/deeper/c.bin HTTP/1.1"])
        # One connection: the same serial throughout, its requests counted 1, 2, 3, ...
        self.assertEqual({row[0] for row in access}, {access[0][0]})
        self.assertEqual([row[1] for row in access], list(range(1, len(access) + 1)))
        self.assertEqual([row[2] for row in access], [200] * len(access))
        self.assertEqual(len(sessions), len(access))
        for connection, protocol, name, _ in sessions:
            self.assertEqual(connection, access[0][0])
            self.assertIn(protocol, ("TLSv1.2", "TLSv1.3"))
            self.assertEqual(name, "localhost")

    def test_status_lines_and_the_ca_from_ssl_cert_dir(self):
        with HttpsServer(self.scratch, "localhost") as server:
            result = run(["-a", server.url(LIST)], self.scratch.client, trust=os.path.join(self.scratch.base, "none"),
                         cert_dir=self.scratch.ca["cadir"])
        self.assertEqual(result.returncode, 0, result)
        self.assert_synchronised(removed=False)
        lines = result.out.splitlines()
        self.assertIn("[a] 116 {rm required} {gone.txt}", lines)
        self.assertEqual(lines[0], "[s] 129 {Starting Packing List} {%s}" % LIST)
        self.assertIn("[s] 127 {Packing List Complete}", lines)
        self.assertEqual(lines[-1], "[s] 123 {Skipped unchanged files} 0")
        self.assertEqual(result.err, "")

    def test_through_tinyproxy_connect_then_the_files(self):
        with HttpsServer(self.scratch, "localhost") as server, Proxy(self.scratch) as proxy:
            result = run(["-v", "-x", proxy.argument(), server.url(LIST)], self.scratch.client,
                         trust=self.scratch.ca["ca"], cert_dir=self.scratch.empty)
            self.assertEqual(result.returncode, 0, result)
            self.assert_synchronised()
            authority = "localhost:%d" % server.port
            self.assertEqual(proxy.connects(), ["CONNECT %s HTTP/1.1" % authority])
            # With -v the tunnel's request is traced like every request, once for the one connection.
            self.assertEqual(result.err.count("CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (authority, authority)), 1,
                             result)
            access = server.access()
        # Inside the tunnel the requests are in origin form, all on the one connection.
        self.assertEqual([row[3] for row in access][:2], ["GET /dir/packing.lst HTTP/1.1", "GET /dir/a.dat HTTP/1.1"])
        self.assertEqual(len(access), 5)
        self.assertEqual({row[0] for row in access}, {access[0][0]})


class Refusals(unittest.TestCase):
    """A server that cannot be trusted ends the run on its first connection, before any request:
    the report names the reason in the style in force and the directory is exactly as before."""

    def setUp(self):
        self.scratch = Scratch()
        self.scratch.publish(FILES, extra="O./gone.txt\n")
        write_file(os.path.join(self.scratch.client, "a.dat"), b"old contents\n", T0 - 3600)
        write_file(os.path.join(self.scratch.client, "gone.txt"), b"obsolete\n", T0)
        write_file(os.path.join(self.scratch.client, "sub", "b.dat"), b"stale", T0)

    def tearDown(self):
        self.scratch.cleanup()

    def cases(self):
        ca = self.scratch.ca
        return [
            ("without the test CA", "localhost", None, "unable to get local issuer certificate"),
            ("an unrelated CA", "localhost", ca["other_ca"], "unable to get local issuer certificate"),
            ("a certificate for another name", "other", ca["ca"], "hostname mismatch"),
            ("an expired certificate", "expired", ca["ca"], "certificate has expired"),
        ]

    def test_every_refusal_in_both_styles(self):
        before = snapshot(self.scratch.client)
        for number, (name, cert, trust, reason) in enumerate(self.cases()):
            reported = "E-2-HTTPaccess_OpenConn: TLS certificate verification failed: " + reason
            with HttpsServer(self.scratch, cert, name="server%d" % number) as server:
                # The plain style also says, in its own words, which server failed and why.
                why = "TLS failure with localhost:%d: certificate verify failed (%s)\n" % (server.port, reason)
                styles = [
                    ("plain", [], "GET %s..." % LIST, reported + "\n" + why + "Terminated.  can't get packing list\n"),
                    ("status lines", ["-a"],
                     "[s] 129 {Starting Packing List} {%s}\n[s] 133 {%s}\n"
                     "[f] 130 {Can't get packing list.} {%s} {E-5-HTTPaccess_Retrieve failure}\n"
                     % (LIST, reported, LIST), ""),
                ]
                for style, options, out, err in styles:
                    with self.subTest(case=name, style=style):
                        result = run(options + [server.url(LIST)], self.scratch.client, trust=trust,
                                     cert_dir=self.scratch.empty if trust else None)
                        self.assertEqual(result.returncode, 255, result)
                        self.assertEqual(result.out, out)
                        self.assertEqual(result.err, err)
                        self.assertEqual(snapshot(self.scratch.client), before)
                with self.subTest(case=name, style="verbose: one connection, no retry"):
                    result = run(["-v", server.url(LIST)], self.scratch.client, trust=trust,
                                 cert_dir=self.scratch.empty if trust else None)
                    self.assertEqual(result.returncode, 255, result)
                    self.assertEqual(result.out.count("[connect]"), 1, result)
                    self.assertNotIn("Retry", result.out)
                    self.assertIn(reported + "\n", result.err)
                    self.assertEqual(snapshot(self.scratch.client), before)
                # Not one request reached the server.
                self.assertEqual(server.access(), [])

    def test_a_refusal_through_tinyproxy(self):
        before = snapshot(self.scratch.client)
        with HttpsServer(self.scratch, "expired") as server, Proxy(self.scratch) as proxy:
            result = run(["-a", "-x", proxy.argument(), server.url(LIST)], self.scratch.client,
                         trust=self.scratch.ca["ca"], cert_dir=self.scratch.empty)
            self.assertEqual(proxy.connects(), ["CONNECT localhost:%d HTTP/1.1" % server.port])
            self.assertEqual(server.access(), [])
        self.assertEqual(result.returncode, 255, result)
        self.assertIn("[s] 133 {E-2-HTTPaccess_OpenConn: TLS certificate verification failed: "
                      "certificate has expired}\n", result.out)
        self.assertTrue(result.out.endswith("{E-5-HTTPaccess_Retrieve failure}\n"), result)
        self.assertEqual(snapshot(self.scratch.client), before)

    def test_a_tunnel_the_proxy_refuses(self):
        before = snapshot(self.scratch.client)
        with HttpsServer(self.scratch, "localhost") as server, Proxy(self.scratch, connect_ports=[1]) as proxy:
            result = run(["-x", proxy.argument(), server.url(LIST)], self.scratch.client,
                         trust=self.scratch.ca["ca"], cert_dir=self.scratch.empty)
            self.assertEqual(server.access(), [])
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.out, "GET %s..." % LIST)
        self.assertEqual(result.err, "E-2-HTTPaccess_OpenConn: proxy refused the tunnel: CONNECT status 403\n"
                                     "Terminated.  can't get packing list\n")
        self.assertEqual(snapshot(self.scratch.client), before)

    def test_a_refused_file_server_leaves_the_file_alone(self):
        """The list comes from a trusted server and sends the files to another whose certificate
        does not name it: the first download fails at once, the local file stays as it was."""
        with HttpsServer(self.scratch, "other", name="files") as files:
            redirect = "R" + files.url("dir/packing.lst", host="127.0.0.1")[1:] + "\n"
            self.scratch.publish(FILES, folder="list", extra=redirect)
            with HttpsServer(self.scratch, "localhost", name="list") as lists:
                stale = read_file(os.path.join(self.scratch.client, "a.dat"))
                result = run(["-a", lists.url("list/packing.lst")], self.scratch.client, trust=self.scratch.ca["ca"],
                             cert_dir=self.scratch.empty)
                self.assertEqual(len(lists.access()), 1)
            self.assertEqual(files.access(), [])
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.out.splitlines()[-3:], [
            "[s] 122 {Starting} {a.dat}",
            "[s] 133 {E-2-HTTPaccess_OpenConn: TLS certificate verification failed: IP address mismatch}",
            "[f] 131 {Failed to transfer} {a.dat}",
        ])
        self.assertEqual(read_file(os.path.join(self.scratch.client, "a.dat")), stale)
        self.assertEqual(int(os.stat(os.path.join(self.scratch.client, "a.dat")).st_mtime), T0 - 3600)
        self.assertEqual(sorted(os.listdir(self.scratch.client)), ["a.dat", "gone.txt", "packing.lst", "sub"])


if __name__ == "__main__":
    unittest.main()
