"""pakfetch against the scripted HTTP server: transfers that break off are restarted from the start
and end with the right bytes; a file that cannot be fetched for good leaves the previous copy
untouched and no temporary file behind (also when the run is ended by a signal); odd but valid
framings of the list and the files."""

import os
import signal
import subprocess
import time
import unittest

from pakfetch_support import (ScriptedServer, Scratch, answer, entry, leftovers, pakfetch_bin, read_file, run,
                              write_file)

T0 = 1600000000
SIZE = 50000
BODY = bytes(i % 251 for i in range(SIZE))  # what body_size generates
OLD = b"the previous copy, which must survive"


def listing(*entries):
    return ("#-#pakfetch 101\n" + "".join(entries)).encode()


class BrokenTransfers(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.local = os.path.join(self.scratch.client, "a.bin")
        write_file(self.local, OLD, T0 - 1000, 0o644)

    def tearDown(self):
        self.scratch.cleanup()

    def serve(self, file_answers, list_answer=None):
        script = {"routes": {
            "/dir/packing.lst": [list_answer or answer(listing(entry("a.bin", SIZE, T0)))],
            "/dir/a.bin": file_answers,
        }}
        self.servers = getattr(self, "servers", 0) + 1
        workdir = os.path.join(self.scratch.work, "server%d" % self.servers)
        os.makedirs(workdir)
        return ScriptedServer(workdir, script)

    def assert_old_copy_intact(self):
        self.assertEqual(read_file(self.local), OLD)
        self.assertEqual(int(os.stat(self.local).st_mtime), T0 - 1000)
        self.assertEqual(leftovers(self.scratch.path), [])

    def test_break_in_the_middle_restarts_from_the_start(self):
        for framing in ("length", "chunked"):
            with self.subTest(framing=framing):
                write_file(self.local, OLD, T0 - 1000, 0o644)
                broken = {"body_size": SIZE, "truncate": 20000, "framing": framing, "chunk_sizes": [7000] * 7}
                whole = {"body_size": SIZE, "framing": framing, "chunk_sizes": [7000] * 7}
                with self.serve([broken, whole]) as server:
                    result = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
                    requests = server.requests()
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(read_file(self.local), BODY)
                self.assertEqual(int(os.stat(self.local).st_mtime), T0)
                self.assertEqual(leftovers(self.scratch.path), [])
                lines = result.lines()
                self.assertEqual(lines.count("[s] 119 {Retrying} {a.bin}"), 1, result)
                # Bytes done after the retry count from the start of the file again.
                progress = [line for line in lines if line.startswith("[s] 118 ")]
                retry = lines.index("[s] 119 {Retrying} {a.bin}")
                first_after = [line for line in lines[retry:] if line.startswith("[s] 118 ")][0]
                self.assertLessEqual(int(first_after.split()[4]), 8192, first_after)
                self.assertEqual(progress[-1], "[s] 118 {Progress Report} %d %d 1 1" % (SIZE, SIZE))
                self.assertEqual(requests.count("GET /dir/a.bin HTTP/1.1"), 2, requests)

    def test_plain_style_restart(self):
        broken = {"body_size": SIZE, "truncate": 30000}
        with self.serve([broken, {"body_size": SIZE}]) as server:
            result = run([server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.lines(), ["GET dir/packing.lst...OK", "D.lt a.bin...OK", "Skipped 0 unchanged files"])
        self.assertEqual(read_file(self.local), BODY)

    def test_failing_for_good_keeps_the_previous_copy(self):
        broken = {"body_size": SIZE, "truncate": 20000}
        with self.serve([broken]) as server:
            result = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
            requests = server.requests()
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.lines()[-1], "[f] 131 {Failed to transfer} {a.bin}")
        # Three attempts as HTTP/1.1, three as HTTP/1.0, each one announced.
        self.assertEqual(result.lines().count("[s] 119 {Retrying} {a.bin}"), 6, result)
        self.assertEqual(requests.count("GET /dir/a.bin HTTP/1.1"), 3, requests)
        self.assertEqual(requests.count("GET /dir/a.bin HTTP/1.0"), 3, requests)
        self.assert_old_copy_intact()

    def test_broken_then_not_found_keeps_the_previous_copy(self):
        broken = {"body_size": SIZE, "truncate": 20000}
        with self.serve([broken, {"status": 404, "body": "gone"}]) as server:
            result = run([server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.err, "no whole answer from 127.0.0.1:%d; attempt 2 of 6\n"
                                     "Terminated. Could not transfer a.bin\n" % server.port)
        self.assertIn("Error: dir/a.bin HTTP status 404HTTP/1.1 404 Not Found\r\n", result.out)
        self.assert_old_copy_intact()

    def test_disk_full_keeps_the_previous_copy(self):
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            import resource
            resource.setrlimit(resource.RLIMIT_FSIZE, (10000, 10000))

        with self.serve([{"body_size": SIZE}]) as server:
            process = subprocess.Popen([pakfetch_bin(), "-a", server.url("dir/packing.lst")], cwd=self.scratch.client,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       preexec_fn=limit)
            out, _ = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 255, out)
        self.assertEqual(out.decode().splitlines()[-1], "[f] 131 {Failed to transfer} {a.bin}")
        self.assert_old_copy_intact()

    def test_a_request_that_does_not_fit_ends_the_run_without_a_temporary_file(self):
        # The list's request fits the buffer with these credentials, the long file name's does not.
        name = "d" * 100 + "/" + "f" * 200
        local = os.path.join(self.scratch.client, name)
        write_file(local, OLD, T0 - 1000, 0o644)
        script = {"routes": {"/dir/packing.lst": [answer(listing(entry(name, SIZE, T0)))]}}
        with ScriptedServer(self.scratch.work, script) as server:
            result = run(["-a", "-u", "u" * 3900, "-p", "p", server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.lines()[-1], "[f] 100 {Could not format request into buffer}")
        self.assertIn("[s] 122 {Starting} {%s}" % name, result.lines())
        self.assertEqual(read_file(local), OLD)
        self.assertEqual(leftovers(self.scratch.path), [])

    def test_ended_by_a_signal_mid_transfer_leaves_no_temporary_file(self):
        slow = {"body_size": SIZE, "split": 1000, "pause": 0.2}
        with self.serve([slow]) as server:
            process = subprocess.Popen([pakfetch_bin(), server.url("dir/packing.lst")], cwd=self.scratch.client,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 20
                while not leftovers(self.scratch.client) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertTrue(leftovers(self.scratch.client), "the temporary file never appeared")
                os.kill(process.pid, signal.SIGTERM)
                self.assertEqual(process.wait(20), -signal.SIGTERM)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait(10)
        self.assert_old_copy_intact()


class Framings(unittest.TestCase):
    """The list and the files arrive whole whatever framing and cutting the server uses."""

    def test_framings_and_cuts(self):
        body = b"0123456789" * 1000
        text = listing(entry("f.dat", len(body), T0))
        cases = [
            ("list byte by byte", answer(text, split=1, pause=0), {"body": body.decode()}),
            ("chunked list with extensions and trailers",
             answer(text, framing="chunked", chunk_sizes=[1, 2, 3, 50], chunk_ext=";x=y", trailers=[["X-T", "1"]]),
             {"body": body.decode(), "framing": "chunked", "chunk_sizes": [1, 8191, 8192, 3]}),
            ("close-delimited HTTP/1.0 answers", answer(text, version="HTTP/1.0", framing="close"),
             {"body": body.decode(), "version": "HTTP/1.0", "framing": "close"}),
            ("file in small pieces", answer(text), {"body": body.decode(), "split": 333, "pause": 0}),
        ]
        for name, list_answer, file_answer in cases:
            with self.subTest(name):
                scratch = Scratch()
                try:
                    script = {"routes": {"/dir/packing.lst": [list_answer], "/dir/f.dat": [file_answer]}}
                    with ScriptedServer(scratch.work, script) as server:
                        result = run(["-a", server.url("dir/packing.lst")], scratch.client)
                    self.assertEqual(result.returncode, 0, result)
                    self.assertEqual(read_file(os.path.join(scratch.client, "f.dat")), body)
                    self.assertEqual(read_file(os.path.join(scratch.client, "packing.lst")), text)
                    progress = [line for line in result.lines() if line.startswith("[s] 110 ")]
                    self.assertEqual(progress[-1], "[s] 110 {Packing List Progress Report} %d" % len(text))
                finally:
                    scratch.cleanup()


if __name__ == "__main__":
    unittest.main()
