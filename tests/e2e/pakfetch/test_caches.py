"""Caches between pakfetch and the server: a copy that does not match the list (another length, or
other bytes than its digest) is fetched again with "Cache-Control: no-cache" and "Pragma: no-cache",
on that file's later requests only, from its first byte; through Squid with Debian's caching rules a
file changed at the origin then syncs byte-exact."""

import os
import re
import shutil
import tempfile
import time
import unittest

import squid
from pakfetch_support import Nginx, ScriptedServer, Scratch, answer, entry, read_file, run, write_file

T0 = 1600000000
NO_CACHE = ("cache-control: no-cache", "pragma: no-cache")


def content(seed, size):
    return bytes((i * seed + seed) % 251 for i in range(size))


def keygen(prefix):
    result = run(["--keygen", prefix], os.path.dirname(prefix))
    assert result.returncode == 0, result
    return prefix + ".key"


def asks_to_revalidate(head):
    """Whether a request head carries both fields that make caches check with the origin. The head
    as the logs write it: CR and LF escaped as \\r and \\n."""
    lines = [line.strip().lower() for line in head.replace("\\r\\n", "\n").split("\n")]
    return all(field in lines for field in NO_CACHE)


def squid_request_head(line):
    """The request's header fields of a line of Squid's native log with log_mime_hdrs: the first
    bracketed part behind the request."""
    return re.search(r" \[(.*?)\] \[", line).group(1)


class TheRequestAfterAMismatch(unittest.TestCase):
    """The scripted server answers a file first with a copy that does not match, then with the
    listed one: only the second request of that file asks caches to revalidate."""

    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def signed_list(self, files):
        """A list with digests for files ({name: bytes}), written by pakfetch -m --sign."""
        base = os.path.join(self.scratch.work, "pub")
        for name, data in files.items():
            write_file(os.path.join(base, name), data, T0)
        key = keygen(os.path.join(self.scratch.work, "game"))
        names = "".join("./%s\n" % name for name in sorted(files)).encode()
        result = run(["-m", "--sign", key], base, names)
        assert result.returncode == 0, result
        return result.stdout

    def test_only_the_next_requests_of_that_file_ask_caches_to_revalidate(self):
        fresh = content(7, 3000)
        other = content(3, 3000)
        cases = [
            ("a shorter Content-Length", False, answer(fresh[:2000])),
            ("a longer Content-Length", False, answer(fresh + b"more")),
            ("a longer body until close", False, answer(fresh + fresh, framing="close")),
            ("other bytes of the listed length", True, answer(other)),
        ]
        for name, digest, stale in cases:
            with self.subTest(name):
                for leftover in os.listdir(self.scratch.client):
                    os.remove(os.path.join(self.scratch.client, leftover))
                files = {"a.dat": fresh, "b.dat": content(5, 1000)}
                if digest:
                    listing = self.signed_list(files)
                else:
                    listing = ("#-#pakfetch 101 test list\n" + entry("a.dat", 3000, T0) +
                               entry("b.dat", 1000, T0)).encode()
                script = {"routes": {"/dir/packing.lst": [answer(listing)],
                                     "/dir/a.dat": [stale, answer(fresh)],
                                     "/dir/b.dat": [answer(files["b.dat"])]}}
                work = os.path.join(self.scratch.work, name.replace(" ", "-"))
                os.makedirs(work)
                with ScriptedServer(work, script) as server:
                    result = run([server.url("dir/packing.lst")], self.scratch.client)
                    raw = [line.split(" ", 3)[3] for line in server.log() if line.startswith("RAW ")]
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(read_file(os.path.join(self.scratch.client, "a.dat")), fresh)
                heads = {}
                for head in raw:
                    path = head.split(" ")[1]
                    heads.setdefault(path, []).append(head)
                self.assertEqual(len(heads["/dir/a.dat"]), 2, raw)
                self.assertEqual([asks_to_revalidate(h) for h in heads["/dir/a.dat"]], [False, True], raw)
                # The next attempt starts from the first byte: nothing of the other copy is kept.
                self.assertNotIn("range:", heads["/dir/a.dat"][1].lower())
                self.assertEqual([asks_to_revalidate(h) for h in heads["/dir/packing.lst"] + heads["/dir/b.dat"]],
                                 [False, False], raw)


class ThroughSquidsDefaultCache(unittest.TestCase):
    """nginx as the origin, Squid with Debian's caching rules as the proxy (-x): the first sync
    fills the cache, the file changes at the origin (its name kept), the second sync gets the
    cache's stale copy first and then, asking it to revalidate, the new file."""

    def setUp(self):
        self.scratch = Scratch()
        self.base = os.path.join(self.scratch.www, "dir")
        self.key = keygen(os.path.join(self.scratch.work, "game"))
        # Squid run as root works as another user: its folder must not lie inside the private scratch.
        self.proxy_work = tempfile.mkdtemp(prefix="pakfetch-squid-")
        os.chmod(self.proxy_work, 0o755)

    def tearDown(self):
        self.scratch.cleanup()
        shutil.rmtree(self.proxy_work, ignore_errors=True)

    def publish(self, files, digest):
        """Files ({name: (bytes, seconds)}) and their list; the list itself is new, so Squid's
        heuristics give it no freshness and it is checked with the origin at every request."""
        for name, (data, seconds) in files.items():
            write_file(os.path.join(self.base, name), data, seconds)
        names = "".join("./%s\n" % name for name in sorted(files)).encode()
        result = run(["-m", "--sign", self.key] if digest else ["-m"], self.base, names)
        assert result.returncode == 0, result
        now = time.time()
        write_file(os.path.join(self.base, "packing.lst"), result.stdout)
        os.utime(os.path.join(self.base, "packing.lst"), (now, now))

    def sync(self, proxy_port, origin):
        return run(["-x", "127.0.0.1:%d" % proxy_port, origin.url("dir/packing.lst")], self.scratch.client)

    def test_a_file_changed_at_the_origin_syncs_byte_exact(self):
        old = content(11, 20000)
        cases = [
            # The list says another length: the stale copy is refused before its body is read.
            ("new length and new bytes", False, content(13, 23456)),
            # Only the digest tells the copies apart.
            ("same length, new bytes, with a digest", True, content(17, 20000)),
        ]
        for name, digest, new in cases:
            with self.subTest(name):
                for leftover in os.listdir(self.scratch.client):
                    os.remove(os.path.join(self.scratch.client, leftover))
                work = os.path.join(self.scratch.work, "origin-" + str(digest))
                proxy = squid.Squid(workdir=os.path.join(self.proxy_work, str(digest)), caching=True)
                # An old file: Squid's heuristics keep its copy fresh for days.
                self.publish({"a.dat": (old, T0), "b.dat": (content(19, 5000), T0)}, digest)
                with Nginx(self.scratch.www, work) as origin:
                    port = proxy.start()
                    try:
                        first = self.sync(port, origin)
                        self.assertEqual(first.returncode, 0, first)
                        self.assertEqual(read_file(os.path.join(self.scratch.client, "a.dat")), old)
                        # The copy of the list must be older than its heuristic freshness.
                        time.sleep(1.5)
                        self.publish({"a.dat": (new, T0 + 1000), "b.dat": (content(19, 5000), T0)}, digest)
                        origin.clear_log()
                        second = self.sync(port, origin)
                        origin_rows = origin.access()
                    finally:
                        proxy.stop()
                self.assertEqual(second.returncode, 0, second)
                self.assertEqual(read_file(os.path.join(self.scratch.client, "a.dat")), new)
                with open(proxy.access_log, encoding="latin-1") as f:
                    logged = [line for line in f if "/dir/a.dat" in line]
                # First sync: fetched from the origin; second: the stale copy, then the request
                # that asks to revalidate, which Squid takes to the origin.
                self.assertEqual(len(logged), 3, logged)
                self.assertIn("HIT", logged[1].split()[3], logged)
                self.assertEqual([asks_to_revalidate(squid_request_head(line)) for line in logged],
                                 [False, False, True], logged)
                self.assertIn("GET /dir/a.dat HTTP/1.1", [row[3] for row in origin_rows], origin_rows)


if __name__ == "__main__":
    unittest.main()
