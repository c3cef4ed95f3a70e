"""pakfetch -j 8 over https against nginx with certificates of a test CA: a tree of many files
arrives byte-exact over several kept-alive TLS connections, never more than eight, each verified
for the host name; and the same through tinyproxy, one CONNECT tunnel per connection."""

import os
import unittest

from tls_support import HttpsServer, Proxy, Scratch, read_file, run

T0 = 1600000000
FILES = {"d%d/f%03d.dat" % (i % 5, i): (bytes((i * 31 + j) % 256 for j in range(1 + i * 53)), T0 + i)
         for i in range(120)}
FILES["big.bin"] = (bytes((j * 7 + j // 256) % 256 for j in range(3 * 1024 * 1024 + 11)), T0)
LIST = "dir/packing.lst"


class HttpsParallel(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.scratch.publish(FILES)

    def tearDown(self):
        self.scratch.cleanup()

    def assert_synchronised(self, result):
        self.assertEqual(result.returncode, 0, result)
        for path, (content, seconds) in FILES.items():
            local = os.path.join(self.scratch.client, path)
            self.assertEqual(read_file(local), content, path)
            self.assertEqual(int(os.stat(local).st_mtime), seconds, path)
        lines = result.out.splitlines()
        self.assertEqual(sorted(lines[1:-1]), sorted("N %s...OK" % path for path in FILES))
        self.assertEqual(result.err, "")

    def test_several_verified_connections_never_more_than_asked_for(self):
        with HttpsServer(self.scratch, "localhost") as server:
            result = run(["-j", "8", server.url(LIST)], self.scratch.client, trust=self.scratch.ca["ca"],
                         cert_dir=self.scratch.empty)
            self.assert_synchronised(result)
            access = server.access()
            sessions = server.sessions()
        self.assertEqual(len(access), len(FILES) + 1)
        connections = {row[0] for row in access}
        self.assertGreater(len(connections), 1)
        self.assertLessEqual(len(connections), 8)
        # One handshake per connection, each for the name of the URL.
        self.assertEqual(len({row[0] for row in sessions}), len(connections))
        for connection, protocol, name, _ in sessions:
            self.assertIn(protocol, ("TLSv1.2", "TLSv1.3"))
            self.assertEqual(name, "localhost")

    def test_through_tinyproxy_a_tunnel_per_connection(self):
        with HttpsServer(self.scratch, "localhost") as server, Proxy(self.scratch) as proxy:
            result = run(["-j", "8", "-x", proxy.argument(), server.url(LIST)], self.scratch.client,
                         trust=self.scratch.ca["ca"], cert_dir=self.scratch.empty)
            self.assert_synchronised(result)
            connects = proxy.connects()
            access = server.access()
        self.assertEqual(set(connects), {"CONNECT localhost:%d HTTP/1.1" % server.port})
        self.assertGreater(len(connects), 1)
        self.assertLessEqual(len(connects), 8)
        self.assertEqual(len({row[0] for row in access}), len(connects))


if __name__ == "__main__":
    unittest.main()
