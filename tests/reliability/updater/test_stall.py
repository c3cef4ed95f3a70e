"""Servers and proxies that stop sending and keep the connection open. pakfetch gives every connect,
send and receive an inactivity time-out (60 s by default; PAKFETCH_IO_TIMEOUT_MS, here 1 s, sets it
for a run) that fails the attempt as a transient failure: a stall once is retried and the run
completes, a stall on every attempt ends the run with its usual report after the usual attempts. It
never hangs, and nothing is lost either way. A slow server that keeps sending is not a stall.
"""

import socket
import unittest

from reliability_support import (LIST, LIST_PATH, Fixture, Tinyproxy, answer_bytes, check_nothing_lost, content,
                                 http_head, latin, run)

SIZE = 40000
NAME = "a.bin"


def body_stall(data):
    return {"raw": latin(http_head(len(data)).encode() + data[:SIZE // 2]), "close": False}


def head_stall(_data):
    return {"raw": "HTTP/1.1 200 OK\r\nContent-Len", "close": False}


def silent(_data):
    # The connection is accepted and the request read, but not a byte comes back.
    return {"raw": "", "close": False}


def chunk_stall(data):
    return {"raw": http_head(chunked=True) + "%x\r\n" % len(data) + latin(data) + "\r\n", "close": False}


def unframed(data):
    return answer_bytes(data, framing="none")


def whole(data):
    return answer_bytes(data)


# (name, answers for the file, exit status, requests for the file)
ROWS = [
    ("a stall in the body, then a whole answer", lambda d: [body_stall(d), whole(d)], 0, 2),
    ("a stall in the head, then a whole answer", lambda d: [head_stall(d), whole(d)], 0, 2),
    ("silence after the request, then a whole answer", lambda d: [silent(d), whole(d)], 0, 2),
    ("a stall before the last chunk, then a whole answer", lambda d: [chunk_stall(d), whole(d)], 0, 2),
    ("no framing on a kept connection, then a whole answer", lambda d: [unframed(d), whole(d)], 0, 2),
    ("a slow server that never pauses for the time-out", lambda d: [answer_bytes(d, split=SIZE // 8, pause=0.2)], 0, 1),
    ("every attempt stalls in the body", lambda d: [body_stall(d)], 255, 6),
    ("every attempt stalls in the head", lambda d: [head_stall(d)], 255, 6),
    ("every attempt silent", lambda d: [silent(d)], 255, 6),
    ("every attempt without framing on a kept connection", lambda d: [unframed(d)], 255, 6),
]


class Stalls(unittest.TestCase):
    def check_run(self, fixture, result, status_lines, before, status):
        self.assertEqual(result.returncode, status, result)
        done = check_nothing_lost(self, fixture, before, result, status_lines)
        if status == 0:
            self.assertEqual(done, [NAME], result)
            return
        self.assertEqual(done, [], result)
        if status_lines:
            self.assertEqual(result.lines()[-1], "[f] 131 {Failed to transfer} {%s}" % NAME, result)
        else:
            self.assertEqual(result.err.splitlines()[-1], "Terminated. Could not transfer %s" % NAME, result)

    def test_stalls_of_a_file(self):
        for status_lines in (True, False):
            for name, build, status, requests in ROWS:
                with self.subTest(stall=name, status_lines=status_lines):
                    files = {NAME: content(NAME, SIZE)}
                    fixture = Fixture(files)
                    try:
                        before = fixture.snapshot()
                        with fixture.server({NAME: build(files[NAME])}) as server:
                            result = run(fixture.args(server, status_lines), fixture.client)
                            seen = server.requests()
                        self.check_run(fixture, result, status_lines, before, status)
                        self.assertEqual(seen.count("GET /dir/%s HTTP/1.1" % NAME) +
                                         seen.count("GET /dir/%s HTTP/1.0" % NAME), requests, seen)
                    finally:
                        fixture.cleanup()

    def test_a_list_that_stalls_every_attempt(self):
        for status_lines in (True, False):
            with self.subTest(status_lines=status_lines):
                files = {NAME: content(NAME, SIZE)}
                fixture = Fixture(files)
                try:
                    text = fixture.list_text
                    stalled = {"raw": http_head(len(text)) + latin(text[:5]), "close": False}
                    before = fixture.snapshot()
                    with fixture.server({}, [stalled]) as server:
                        result = run(fixture.args(server, status_lines), fixture.client)
                        seen = server.requests()
                    self.assertEqual(result.returncode, 255, result)
                    self.assertEqual(check_nothing_lost(self, fixture, before, result, status_lines), [])
                    self.assertEqual(len(seen), 6, seen)
                    if status_lines:
                        self.assertEqual(result.lines()[-1], "[f] 130 {Can't get packing list.} {%s} "
                                         "{E-4-HTTPaccess_Retrieve failure after retries}" % LIST_PATH, result)
                    else:
                        self.assertEqual(result.err.splitlines()[-1], "Terminated.  can't get packing list", result)
                finally:
                    fixture.cleanup()

    def test_a_proxy_that_never_answers(self):
        # The proxy's port accepts connections (the kernel completes them) but nobody reads or writes.
        files = {NAME: content(NAME, SIZE)}
        fixture = Fixture(files)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            listener.bind(("127.0.0.1", 0))
            listener.listen(16)
            proxy = "127.0.0.1:%d" % listener.getsockname()[1]
            before = fixture.snapshot()
            with fixture.server({}) as server:
                result = run(fixture.args(server, True, ["-x", proxy]), fixture.client)
                self.assertEqual(server.requests(), [])
            self.assertEqual(result.returncode, 255, result)
            self.assertEqual(check_nothing_lost(self, fixture, before, result, True), [])
            self.assertTrue(result.lines()[-1].startswith("[f] 130 {Can't get packing list.}"), result)
        finally:
            listener.close()
            fixture.cleanup()

    def test_a_stall_behind_a_real_proxy(self):
        # tinyproxy waits a minute for the origin; pakfetch gives up on the stalled answer long
        # before and asks again through the proxy.
        files = {NAME: content(NAME, SIZE), "b.bin": content("b.bin", SIZE)}
        fixture = Fixture(files)
        try:
            before = fixture.snapshot()
            with Tinyproxy(fixture.workdir()) as proxy:
                answers = {NAME: [body_stall(files[NAME]), whole(files[NAME])],
                           "b.bin": [head_stall(files["b.bin"]), whole(files["b.bin"])]}
                with fixture.server(answers) as server:
                    result = run(fixture.args(server, True, ["-x", "127.0.0.1:%d" % proxy.port]), fixture.client)
                    seen = server.requests()
            self.assertEqual(result.returncode, 0, result)
            self.assertEqual(sorted(check_nothing_lost(self, fixture, before, result, True)), sorted(files))
            self.assertEqual(result.lines().count("[s] 119 {Retrying} {%s}" % NAME), 1, result)
            self.assertEqual(sum(1 for line in seen if line.split(" ")[1].endswith("/dir/" + NAME)), 2, seen)
            self.assertEqual(sum(1 for line in seen if line.split(" ")[1].endswith("/dir/" + LIST)), 1, seen)
        finally:
            fixture.cleanup()


if __name__ == "__main__":
    unittest.main()
