"""The status lines of -a, exactly and flushed where the table says: the test is the server and
answers step by step, and before each step it reads the lines that must already have left pakfetch.
A line that was not flushed would not arrive while pakfetch waits for the server, and the bounded
wait would fail."""

import os
import subprocess
import unittest

from pakfetch_support import (LineReader, LockstepServer, Scratch, entry, pakfetch_bin, read_file,
                              write_file)

T0 = 1600000000


def head(length):
    return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % length


class FlushedStatusLines(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.server = LockstepServer()
        self.process = None

    def tearDown(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
        if self.process is not None:
            self.process.wait(10)
            self.process.stdout.close()
            self.process.stderr.close()
        self.server.close()
        self.scratch.cleanup()

    def test_every_line_in_order_and_flushed(self):
        client = self.scratch.client
        write_file(os.path.join(client, "mode.dat"), b"12345", T0, 0o444)
        write_file(os.path.join(client, "same.dat"), b"same", T0, 0o644)
        write_file(os.path.join(client, "old.dll"), b"old")
        os.makedirs(os.path.join(client, "olddir"))
        a_body = b"aaaaBBBB"
        b_body = b"bbbCCC"
        listing = ("#-#pakfetch 101\n" + entry("mode.dat", 5, T0) + entry("same.dat", 4, T0) +
                   "O./old.dll\nO./olddir\n" + entry("a.dat", len(a_body), T0 + 60) +
                   entry("b.dat", len(b_body), T0 + 120)).encode()
        half = len(listing) // 2

        self.process = subprocess.Popen(
            [pakfetch_bin(), "-a", "-t", "stage", self.server.url("dir/packing.lst")], cwd=client,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = LineReader(self.process.stdout)

        def expect(line):
            self.assertEqual(out.until(lambda text: True), line)

        request = self.server.read_request()
        self.assertTrue(request.startswith(b"GET /dir/packing.lst HTTP/1.1\r\n"), request)
        expect("[s] 129 {Starting Packing List} {dir/packing.lst}")
        self.server.send(head(len(listing)) + listing[:half])
        expect("[s] 110 {Packing List Progress Report} %d" % half)
        self.server.send(listing[half:])
        expect("[s] 110 {Packing List Progress Report} %d" % len(listing))
        expect("[s] 127 {Packing List Complete}")
        expect("[a] 120 {mv required} {stage/packing.lst} {packing.lst}")

        # pakfetch now waits for a.dat: everything before that request must be out already.
        request = self.server.read_request()
        self.assertTrue(request.startswith(b"GET /dir/a.dat HTTP/1.1\r\n"), request)
        expect("[a] 121 {chmod required} 0644 {mode.dat}")
        expect("[a] 116 {rm required} {old.dll}")
        expect("[a] 115 {rmdir required} {olddir}")
        expect("[s] 122 {Starting} {a.dat}")
        total = len(a_body) + len(b_body)
        self.server.send(head(len(a_body)) + a_body[:4])
        expect("[s] 118 {Progress Report} 4 %d 0 2" % total)
        self.server.send(a_body[4:])
        expect("[s] 118 {Progress Report} 8 %d 0 2" % total)
        expect("[s] 118 {Progress Report} 8 %d 1 2" % total)
        expect("[a] 120 {mv required} {stage/a.dat} {a.dat}")

        # b.dat breaks off in the middle: the retry is announced before the new request is answered,
        # and bytes done goes back to where it stood before the file.
        request = self.server.read_request()
        self.assertTrue(request.startswith(b"GET /dir/b.dat HTTP/1.1\r\n"), request)
        expect("[s] 122 {Starting} {b.dat}")
        self.server.send(head(len(b_body)) + b_body[:3])
        expect("[s] 118 {Progress Report} 11 %d 1 2" % total)
        self.server.conn.close()
        self.server.conn = None
        self.server.pending = b""
        request = self.server.read_request()
        self.assertTrue(request.startswith(b"GET /dir/b.dat HTTP/1.1\r\n"), request)
        expect("[s] 119 {Retrying} {b.dat}")
        self.server.send(head(len(b_body)) + b_body)
        expect("[s] 118 {Progress Report} 14 %d 1 2" % total)
        expect("[s] 118 {Progress Report} 14 %d 2 2" % total)
        expect("[a] 120 {mv required} {stage/b.dat} {b.dat}")
        expect("[s] 123 {Skipped unchanged files} 1")

        self.assertEqual(self.process.wait(20), 0)
        self.assertEqual(self.process.stdout.read(), b"")
        self.assertEqual(self.process.stderr.read(), b"")
        # Downloads went below the prefix; the current directory was only compared.
        self.assertEqual(read_file(os.path.join(client, "stage", "a.dat")), a_body)
        self.assertEqual(read_file(os.path.join(client, "stage", "b.dat")), b_body)
        self.assertEqual(read_file(os.path.join(client, "stage", "packing.lst")), listing)
        self.assertFalse(os.path.exists(os.path.join(client, "a.dat")))
        self.assertEqual(sorted(os.listdir(os.path.join(client, "stage"))), ["a.dat", "b.dat", "packing.lst"])


if __name__ == "__main__":
    unittest.main()
