"""Delta updates against real servers: a file published with a chunk index (pakfetch -m --chunk-min)
and then changed in a few places is updated from the old copy and the chunks fetched as byte ranges,
byte-exact, through nginx, Apache, lighttpd, Caddy, Varnish in front of nginx and Squid as a forward
proxy; Python's file server, which ignores Range, ends in a whole download. The hostile cases run
against a small server of this file that serves the published tree but misbehaves on ranges as each
case asks, or serves an index that is not the one published: every one ends with the new file byte
for byte (or the old one kept) and says why in its report.
"""

import hashlib
import http.server
import os
import random
import re
import struct
import subprocess
import threading
import unittest

import apache
import caddy
import lighttpd
import nginx
import python_http
import squid
import varnish
from interop_support import Scratch, pakfetch_bin, run, tls_env

# Cheap sizes: the chunker's defaults (16, 64, 256 KiB), a 2 MiB file, indexed from 256 KiB on.
SIZE = 2 * 1024 * 1024
CHUNK_MIN = "256K"
NAME = "data/big.pak"


def old_content():
    return random.Random(26).randbytes(SIZE)


def new_content(old):
    """The old bytes changed in three places: an overwrite, an insertion and a deletion."""
    r = random.Random(27)
    data = bytearray(old)
    data[300000:300000 + 40000] = r.randbytes(40000)
    data[900000:900000] = r.randbytes(30000)
    del data[1500000:1500000 + 20000]
    return bytes(data)


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Published:
    """The tree below the server's root: game/ with the big file and a small one, and its list."""

    def __init__(self, www):
        self.path = os.path.join(www, "game")
        os.makedirs(os.path.join(self.path, "data"), exist_ok=True)
        for folder in (www, self.path, os.path.join(self.path, "data")):
            os.chmod(folder, 0o755)

    def publish(self, big, small=b"readme\n", seconds=1700000000):
        for name, data in ((NAME, big), ("readme.txt", small)):
            path = os.path.join(self.path, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o644)
            os.utime(path, (seconds, seconds))
        done = subprocess.run([pakfetch_bin(), "-m", "--chunk-min", CHUNK_MIN], cwd=self.path,
                              input=b"./data/big.pak\n./readme.txt\n", stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.decode(errors="replace"))
        self.write_list(done.stdout)
        for top, dirs, files in os.walk(self.path):
            for name in dirs:
                os.chmod(os.path.join(top, name), 0o755)
            for name in files:
                os.chmod(os.path.join(top, name), 0o644)
        return done.stdout.decode()

    def write_list(self, text):
        with open(os.path.join(self.path, "packing.lst"), "wb") as f:
            f.write(text)

    def index_path(self, digest_hex):
        return os.path.join(self.path, "pakfetch-chunks", digest_hex)


def delta_line(out):
    """The 190 status line's bytes fetched and size, or None."""
    m = re.search(r"\[s\] 190 \{Delta update\} \{data/big.pak\} (\d+) (\d+)$", out, re.M)
    return (int(m.group(1)), int(m.group(2))) if m else None


class DeltaCase(unittest.TestCase):
    """One published tree, a client that has the old version, and the new version published."""

    def setUp(self):
        self.fresh()

    def tearDown(self):
        self.clean()

    def fresh(self):
        self.scratch = Scratch(prefix="pakfetch-delta-")
        self.tree = Published(self.scratch.www)
        self.client = self.scratch.folder("client")
        self.stops = []
        self.old = old_content()
        self.new = new_content(self.old)
        self.tree.publish(self.old)

    def clean(self):
        for stop in reversed(self.stops):
            stop()
        self.stops = []
        self.scratch.cleanup()

    def started(self, server):
        server.start()
        self.stops.append(server.stop)
        return server

    def sync(self, url, options=(), env=None):
        result = run(["-a", "-v"] + list(options) + [url], self.client, env=env)
        self.assertEqual(result.returncode, 0, result)
        return result

    def client_bytes(self):
        with open(os.path.join(self.client, NAME), "rb") as f:
            return f.read()

    def first_then_delta(self, url, options=(), env=None):
        """Syncs the old version whole, publishes the new one, syncs again: answers that run."""
        first = self.sync(url, options, env)
        self.assertIsNone(delta_line(first.out), first)
        self.assertEqual(self.client_bytes(), self.old)
        self.tree.publish(self.new, seconds=1700000100)
        return self.sync(url, options, env)

    def expect_delta(self, result, most=SIZE // 4):
        self.assertEqual(self.client_bytes(), self.new, result)
        fetched = delta_line(result.out)
        self.assertIsNotNone(fetched, result)
        # Three changes of 90 KB in all: the chunks around them and the index, far below the file.
        self.assertLess(fetched[0], most, result)
        self.assertEqual(fetched[1], len(self.new))
        self.assertRegex(result.out, r"\[s\] 193 \{Delta counts\} \{data/big.pak\} \d+ \d+ \d+ \d+")


class RealServers(DeltaCase):
    def url(self, port):
        return "@http://127.0.0.1:%d/game/packing.lst" % port

    def nginx(self):
        return self.started(nginx.Nginx(root=self.scratch.www, workdir=self.scratch.folder("nginx")))

    def test_nginx(self):
        self.expect_delta(self.first_then_delta(self.url(self.nginx().port)))

    def test_nginx_atomic(self):
        self.expect_delta(self.first_then_delta(self.url(self.nginx().port), ["--atomic"]))

    def test_nginx_over_h2(self):
        # The ranges travel as streams of the h2 connection the lanes share.
        ca = self.scratch.ca
        server = self.started(nginx.Nginx(root=self.scratch.www, workdir=self.scratch.folder("nginx"),
                                          tls_cert=ca["localhost"], tls_key=ca["key"], http2=True))
        url = "@https://localhost:%d/game/packing.lst" % server.port
        result = self.first_then_delta(url, env=tls_env(ca))
        self.assertIn("[protocol h2]", result.out)
        self.expect_delta(result)

    def test_apache(self):
        server = self.started(apache.Apache(root=self.scratch.www, workdir=self.scratch.folder("apache")))
        self.expect_delta(self.first_then_delta(self.url(server.port)))

    def test_lighttpd(self):
        server = self.started(lighttpd.Lighttpd(root=self.scratch.www, workdir=self.scratch.folder("lighttpd"),
                                                stat_cache="disable"))
        self.expect_delta(self.first_then_delta(self.url(server.port)))

    def test_caddy(self):
        server = self.started(caddy.Caddy(root=self.scratch.www, workdir=self.scratch.folder("caddy")))
        self.expect_delta(self.first_then_delta(self.url(server.port)))

    def test_varnish(self):
        origin = self.nginx()
        cache = self.started(varnish.Varnish(workdir=self.scratch.folder("varnish"), backend_port=origin.port))
        first = self.sync(self.url(cache.port))
        self.assertEqual(self.client_bytes(), self.old, first)
        self.tree.publish(self.new, seconds=1700000100)
        cache.ban()
        self.expect_delta(self.sync(self.url(cache.port)))

    def test_squid(self):
        origin = self.nginx()
        proxy = self.started(squid.Squid(workdir=self.scratch.folder("squid")))
        self.expect_delta(self.first_then_delta(self.url(origin.port), ["-x", "127.0.0.1:%d" % proxy.port]))

    def test_python_ignores_range(self):
        server = self.started(python_http.PythonHttp(root=self.scratch.www, workdir=self.scratch.folder("python"),
                                                     protocol="HTTP/1.1"))
        result = self.first_then_delta(self.url(server.port))
        self.assertEqual(self.client_bytes(), self.new, result)
        self.assertIsNone(delta_line(result.out), result)
        self.assertRegex(result.out, r"\[s\] 192 \{Ranges not served\} \{data/big.pak\} \{HTTP status 200\}")

    def test_no_op_run_fetches_no_index(self):
        server = self.nginx()
        self.expect_delta(self.first_then_delta(self.url(server.port)))
        with open(server.access_log) as f:
            before = len(f.readlines())
        again = self.sync(self.url(server.port))
        with open(server.access_log) as f:
            requests = f.readlines()[before:]
        self.assertEqual([line.split()[5] for line in requests], ["/game/packing.lst"], again)

    def test_new_file_without_old_copy_is_fetched_whole(self):
        server = self.nginx()
        self.tree.publish(self.new, seconds=1700000100)
        result = self.sync(self.url(server.port))
        self.assertEqual(self.client_bytes(), self.new, result)
        self.assertIsNone(delta_line(result.out), result)
        with open(server.access_log) as f:
            self.assertNotIn("pakfetch-chunks", f.read())


class FaultyHandler(http.server.SimpleHTTPRequestHandler):
    """Serves the tree, ranges of the big file in single and multipart/byteranges answers, and
    misbehaves on them as server.fault says."""

    protocol_version = "HTTP/1.1"
    BOUNDARY = "pakfetch-test-boundary"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.translate_path(self.path)
        rng = self.headers.get("Range")
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        fault = self.server.fault
        if path.endswith("big.pak") and fault == "down":
            self.answer(503, b"", [])
            return
        if rng is None or not path.endswith("big.pak"):
            self.answer(200, data, [])
            return
        ranges = []
        for part in rng.split("=", 1)[1].split(","):
            first, _, last = part.strip().partition("-")
            ranges.append((int(first), int(last or len(data) - 1)))
        self.server.asked.append(sum(last - first + 1 for first, last in ranges))
        if fault == "416":
            self.answer(416, b"", [("Content-Range", "bytes */%d" % len(data))])
            return
        if fault == "single ranges only" and len(ranges) > 1:
            self.answer(200, data, [])
            return
        parts = []
        for first, last in ranges:
            body = data[first:last + 1]
            if fault == "wrong range":
                first, last = first + 1, last + 1
                body = data[first:last + 1]
            if fault == "wrong bytes":
                body = bytes(b ^ 0x5a for b in body)
            parts.append((first, last, body))
        if len(parts) == 1:
            first, last, body = parts[0]
            self.answer(206, body, [("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))])
            return
        if fault in ("cut once", "cut, then down"):
            # Half of the answer, then the connection ends; later requests find the server sound
            # (or, for "cut, then down", gone).
            self.server.fault = None if fault == "cut once" else "down"
            first, last, body = parts[0]
            if len(parts) > 1:
                body = self.multipart(parts, len(data), self.BOUNDARY)
                headers = [("Content-Type", "multipart/byteranges; boundary=" + self.BOUNDARY)]
            else:
                headers = [("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))]
            self.send_response(206)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        boundary = self.BOUNDARY
        written = "other-boundary" if fault == "wrong boundaries" else boundary
        body = self.multipart(parts, len(data), written)
        self.answer(206, body, [("Content-Type", "multipart/byteranges; boundary=" + boundary)])

    @staticmethod
    def multipart(parts, size, boundary):
        body = b""
        for first, last, part in parts:
            body += ("\r\n--%s\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Range: bytes %d-%d/%d\r\n\r\n" % (boundary, first, last, size)).encode()
            body += part
        body += ("\r\n--%s--\r\n" % boundary).encode()
        return body

    def answer(self, status, body, headers):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class HostileCases(DeltaCase):
    """Each case: what the server or the index does wrong, and the report that says so."""

    def serve(self, fault):
        handler = lambda *a, **k: FaultyHandler(*a, directory=self.scratch.www, **k)  # noqa: E731
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        server.fault = fault
        server.asked = []   # per range request of the big file: the bytes it asked for
        server.daemon_threads = True
        self.server = server
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()

        def stop():
            server.shutdown()
            server.server_close()
            thread.join(10)
        self.stops.append(stop)
        return "@http://127.0.0.1:%d/game/packing.lst" % server.server_address[1]

    def listed(self, text):
        m = re.search(r"^\./data/big\.pak .* chunks=([0-9a-f]{64}) sha256=([0-9a-f]{64})$", text, re.M)
        self.assertIsNotNone(m, text)
        return m.group(1), m.group(2)

    def republish_with_index(self, index_bytes, bind):
        """Publishes the new version, then replaces its index by index_bytes; with bind the list's
        entry names the replacement (a list that binds a hostile index), else it names the real one."""
        text = self.tree.publish(self.new, seconds=1700000100)
        index_digest, file_digest = self.listed(text)
        with open(self.tree.index_path(file_digest), "wb") as f:
            f.write(index_bytes(file_digest))
        if bind:
            text = text.replace("chunks=" + index_digest, "chunks=" + sha(index_bytes(file_digest)))
            self.tree.write_list(text.encode())

    def beyond_file(self, file_digest):
        """A well-formed header for the new file whose chunks reach past its end."""
        count = 3
        header = b"pakchunk" + struct.pack(">IIIIQQ", 1, 16384, 65536, 262144, len(self.new), count)
        header += bytes.fromhex(file_digest)
        chunk = struct.pack(">I", 262144) + b"\0" * 32
        return header + chunk * count

    def old_index(self, _file_digest):
        """The index of the old version: a valid index, of another file."""
        with open(self.old_index_path, "rb") as f:
            return f.read()

    def test_hostile_cases(self):
        cases = [
            # (case, fault of the server, index replaced (maker, bound by the list), expected report)
            ("index digest not the listed one", None, ("old", False),
             r"\[s\] 191 \{Chunk index unusable\} \{data/big.pak\} \{the index is not the one the list names\}"),
            ("index of another file, bound by the list", None, ("old", True),
             r"\[s\] 191 \{Chunk index unusable\} \{data/big.pak\} \{the index describes another file\}"),
            ("chunks beyond the file, bound by the list", None, ("beyond", True),
             r"\[s\] 191 \{Chunk index unusable\} \{data/big.pak\} \{a chunk count the file cannot have\}"),
            ("chunks of the wrong bytes", "wrong bytes", None,
             r"\[s\] 192 \{Ranges not served\} \{data/big.pak\} \{a range held other bytes than its chunks\}"),
            ("a 206 with the wrong range", "wrong range", None,
             r"\[s\] 192 \{Ranges not served\} \{data/big.pak\} \{a 206 answer with other ranges than asked\}"),
            ("a 416", "416", None, r"\[s\] 192 \{Ranges not served\} \{data/big.pak\} \{HTTP status 416\}"),
            ("wrong multipart boundaries", "wrong boundaries", None,
             r"\[s\] 192 \{Ranges not served\} \{data/big.pak\} \{a 206 answer with other ranges than asked\}"),
        ]
        for case, fault, index, report in cases:
            with self.subTest(case=case):
                self.fresh()
                url = self.serve(fault)
                first = self.sync(url)
                self.assertEqual(self.client_bytes(), self.old, first)
                old_text = open(os.path.join(self.tree.path, "packing.lst")).read()
                self.old_index_path = self.tree.index_path(self.listed(old_text)[1])
                if index is None:
                    self.tree.publish(self.new, seconds=1700000100)
                else:
                    maker = self.old_index if index[0] == "old" else self.beyond_file
                    self.republish_with_index(maker, index[1])
                result = self.sync(url)
                self.assertEqual(self.client_bytes(), self.new, result)
                self.assertIsNone(delta_line(result.out), result)
                self.assertRegex(result.out, report)
                self.clean()
                self.scratch = None

    def test_lists_refused_single_ranges_served(self):
        self.fresh()
        url = self.serve("single ranges only")
        self.sync(url)
        self.tree.publish(self.new, seconds=1700000100)
        result = self.sync(url)
        self.expect_delta(result)
        self.assertNotRegex(result.out, r"\[s\] 19[12] ")

    def test_multipart_answers(self):
        self.fresh()
        url = self.serve(None)
        self.sync(url)
        self.tree.publish(self.new, seconds=1700000100)
        result = self.sync(url)
        self.expect_delta(result)
        # The index and one request for the three changed places.
        self.assertRegex(result.out, r"\[s\] 193 \{Delta counts\} \{data/big.pak\} \d+ \d+ \d+ 2\n")

    def test_chunks_that_arrived_are_not_asked_for_again(self):
        self.fresh()
        url = self.serve("cut once")
        self.sync(url)
        self.tree.publish(self.new, seconds=1700000100)
        result = self.sync(url)
        # The bytes fetched count the half answer too.
        self.expect_delta(result, most=SIZE // 2)
        asked = self.server.asked
        self.assertEqual(len(asked), 2, asked)
        self.assertLess(asked[1], asked[0], (asked, result))

    def test_a_later_run_goes_on_with_the_chunks_that_arrived(self):
        self.fresh()
        url = self.serve(None)
        self.sync(url)
        self.tree.publish(self.new, seconds=1700000100)
        self.server.fault = "cut, then down"
        failed = run(["-a"] + [url], self.client)
        self.assertNotEqual(failed.returncode, 0, failed)
        self.assertEqual(self.client_bytes(), self.old, failed)
        first_asked = self.server.asked[0]
        self.server.fault = None
        self.server.asked = []
        result = self.sync(url)
        self.expect_delta(result)
        self.assertEqual(len(self.server.asked), 1, self.server.asked)
        self.assertLess(self.server.asked[0], first_asked)

    def setUp(self):
        # Each case of the table has a tree of its own.
        self.scratch = None

    def tearDown(self):
        if self.scratch is not None:
            self.clean()


if __name__ == "__main__":
    unittest.main()
