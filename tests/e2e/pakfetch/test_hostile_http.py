"""pakfetch against hostile and odd HTTP servers: a file is installed only when the body is the
whole listed file and nothing else; every other answer fails the file the way a broken transfer
does, leaving the previous copy and no temporary file behind. Credentials never travel in a URL."""

import os
import unittest

from pakfetch_support import (ScriptedServer, Scratch, answer, entry, http_date, leftovers, read_file, run,
                              write_file)

T0 = 1600000000
SIZE = 5000
BODY = bytes(i % 251 for i in range(SIZE))  # what body_size generates
OLD = b"the previous copy, which must survive"


def listing(*entries):
    return ("#-#pakfetch 101\n" + "".join(entries)).encode()


def chunked(body, sizes):
    out = b""
    pos = 0
    for size in sizes + [len(body)]:
        part = body[pos:pos + size]
        if part:
            out += b"%x\r\n" % len(part) + part + b"\r\n"
            pos += len(part)
    return out + b"0\r\n\r\n"


def raw(data):
    return {"raw": data.decode("latin-1")}


HEAD_TE_THEN_LENGTH = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: %d\r\n\r\n" % SIZE
HEAD_LARGEST_CHUNK = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\n"

# Answers that are not the whole file, each served on every attempt: (name, answer, attempts).
# Six attempts (three as HTTP/1.1, three as HTTP/1.0), each announced with 119, unless the answer
# is refused as final at once (one attempt).
NOT_THE_FILE = [
    ("an until-close body cut cleanly in the middle", {"body_size": SIZE // 2, "framing": "close"}, 6),
    ("a Content-Length shorter than listed", {"body_size": SIZE - 1}, 6),
    ("a Content-Length longer than listed", {"body_size": SIZE + 1}, 6),
    ("an oversized until-close body", {"body_size": 31000000, "framing": "close"}, 6),
    ("an endless body", {"body": "", "framing": "close", "endless": True}, 6),
    ("a chunked body longer than listed", {"body_size": SIZE * 3, "framing": "chunked", "chunk_sizes": [4000]}, 6),
    ("the largest chunk size, cut", raw(HEAD_LARGEST_CHUNK + BODY), 6),
    ("a gzip content coding", {"body_size": SIZE, "headers": [["Content-Encoding", "gzip"]]}, 1),
]

# Answers that are the whole file in an odd form.
THE_FILE = [
    ("chunked with a Content-Length behind it", raw(HEAD_TE_THEN_LENGTH + chunked(BODY, [1000]))),
    ("chunked with a Content-Length in front of it",
     {"body_size": SIZE, "framing": "chunked", "chunk_sizes": [999], "headers": [["Content-Length", "12"]]}),
    ("100 Continue before the answer",
     raw(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % SIZE + BODY)),
    ("an identity content coding", {"body_size": SIZE, "headers": [["Content-Encoding", "identity"]]}),
]


class HostileServers(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.local = os.path.join(self.scratch.client, "a.bin")
        self.servers = 0

    def tearDown(self):
        self.scratch.cleanup()

    def serve(self, file_answers):
        script = {"routes": {
            "/dir/packing.lst": [answer(listing(entry("a.bin", SIZE, T0)))],
            "/dir/a.bin": file_answers,
        }}
        self.servers += 1
        workdir = os.path.join(self.scratch.work, "server%d" % self.servers)
        os.makedirs(workdir)
        return ScriptedServer(workdir, script)

    def test_an_answer_that_is_not_the_whole_file_is_never_installed(self):
        for name, fault, attempts in NOT_THE_FILE:
            for status_lines in (True, False):
                with self.subTest(fault=name, status_lines=status_lines):
                    write_file(self.local, OLD, T0 - 1000, 0o644)
                    with self.serve([fault]) as server:
                        args = ["-a"] if status_lines else []
                        result = run(args + [server.url("dir/packing.lst")], self.scratch.client)
                        requests = server.requests()
                    self.assertEqual(result.returncode, 255, result)
                    if status_lines:
                        self.assertEqual(result.lines()[-1], "[f] 131 {Failed to transfer} {a.bin}", result)
                        self.assertEqual(result.lines().count("[s] 119 {Retrying} {a.bin}"),
                                         attempts if attempts > 1 else 0, result)
                        # No progress line ever counts more than the listed size.
                        done = [int(line.split()[4]) for line in result.lines() if line.startswith("[s] 118 ")]
                        self.assertLessEqual(max(done + [0]), SIZE, result)
                    else:
                        self.assertEqual(result.err.splitlines()[-1], "Terminated. Could not transfer a.bin", result)
                    self.assertEqual(len([r for r in requests if r.startswith("GET /dir/a.bin ")]), attempts, requests)
                    self.assertEqual(read_file(self.local), OLD)
                    self.assertEqual(int(os.stat(self.local).st_mtime), T0 - 1000)
                    self.assertEqual(leftovers(self.scratch.path), [])

    def test_a_refused_content_coding_is_reported(self):
        with self.serve([{"body_size": SIZE, "headers": [["Content-Encoding", "gzip"]]}]) as server:
            result = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.lines()[-2:], ["[s] 133 {E-2-HTTPaccess_Retrieve Unsupported Content-Encoding}",
                                               "[f] 131 {Failed to transfer} {a.bin}"], result)

    def test_the_whole_file_in_an_odd_form_is_installed(self):
        for name, odd in THE_FILE:
            with self.subTest(form=name):
                write_file(self.local, OLD, T0 - 1000, 0o644)
                with self.serve([odd]) as server:
                    result = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
                self.assertEqual(result.returncode, 0, result)
                self.assertNotIn("[s] 119 {Retrying} {a.bin}", result.lines())
                self.assertEqual(read_file(self.local), BODY)
                self.assertEqual(leftovers(self.scratch.path), [])

    def test_a_short_body_then_the_whole_file_installs_the_whole_file(self):
        write_file(self.local, OLD, T0 - 1000, 0o644)
        with self.serve([{"body_size": SIZE // 2, "framing": "close"}, {"body_size": SIZE}]) as server:
            result = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.lines().count("[s] 119 {Retrying} {a.bin}"), 1, result)
        self.assertEqual(read_file(self.local), BODY)

    def test_after_the_fall_back_to_http10_requests_still_name_the_host(self):
        junk = {"raw": "not HTTP\r\n\r\n"}
        write_file(self.local, OLD, T0 - 1000, 0o644)
        with self.serve([junk, junk, junk, {"version": "HTTP/1.0", "body_size": SIZE}]) as server:
            result = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
            heads = [line.split(" ", 3)[3] for line in server.log() if line.startswith("RAW ")]
            port = server.port
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(read_file(self.local), BODY)
        self.assertEqual(heads[-1], "GET /dir/a.bin HTTP/1.0\\r\\nHost: 127.0.0.1:%d\\r\\n\\r\\n" % port)


class CredentialsInTheUrl(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def test_a_url_with_user_information_is_refused_without_showing_the_password(self):
        script = {"routes": {"/dir/packing.lst": [answer(listing())]}}
        for userinfo in ("alice:8080pw5ecret@", "alice:pw5ecret@", "alice@"):
            for status_lines, report in ((True, "[f] 109 {Invalid URL syntax}\n"), (False, "Terminated: URL syntax\n")):
                with self.subTest(userinfo=userinfo, status_lines=status_lines):
                    with ScriptedServer(self.scratch.work, script) as server:
                        url = "@http://%s127.0.0.1:%d/dir/packing.lst" % (userinfo, server.port)
                        args = ["-a"] if status_lines else []
                        result = run(args + ["-v", url], self.scratch.client)
                        connections = server.connections()
                    self.assertEqual(result.returncode, 255, result)
                    self.assertEqual(connections, 0)
                    if status_lines:
                        self.assertTrue(result.out.endswith(report), result)
                    else:
                        # The report, then what a valid URL looks like.
                        self.assertTrue(result.err.startswith(report), result)
                        self.assertIn("A valid URL reads @http://", result.err)
                    self.assertNotIn("pw5ecret", result.out + result.err)
                    self.assertEqual(os.listdir(self.scratch.client), [])


class SlowServers(unittest.TestCase):
    """A server that sends a steady trickle never falls silent for the inactivity time-out: a
    lowest rate over a window ends the attempt, and the run ends with the reason."""

    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def test_a_trickle_below_the_lowest_rate_fails_with_its_reason(self):
        # A 2 KB list at 2 bytes a second would take 17 minutes.
        trickle = "#-#pakfetch 101\n" + "".join(entry("f%04d" % i, 1, T0) for i in range(60))
        trickle = trickle.encode()[:2048]
        cases = [
            ("the default over --timeout", answer(trickle, split=1, pause=0.5), ["--timeout", "1"],
             "too slow: less than 32 bytes/s over 1 s from 127.0.0.1:%d"),
            ("--low-speed", answer(trickle, split=5, pause=0.1), ["--low-speed", "200/1"],
             "too slow: less than 200 bytes/s over 1 s from 127.0.0.1:%d"),
        ]
        for name, slow, options, reason in cases:
            with self.subTest(name):
                work = self.scratch.make("work", name.replace(" ", "-"))
                with ScriptedServer(work, {"routes": {"/dir/packing.lst": [slow]}}) as server:
                    result = run(options + [server.url("dir/packing.lst")], self.scratch.client, timeout=120)
                    port = server.port
                self.assertEqual(result.returncode, 255, result)
                self.assertIn(reason % port, result.stderr.decode(), result)
                self.assertIn("Terminated.  can't get packing list", result.stderr.decode(), result)

    def test_a_rate_above_the_lowest_one_goes_through(self):
        # 20 bytes a second for a second of a 10 bytes a second lowest rate: the list arrives.
        slow = answer(b"#-#pakfetch 101\n" + b"./a 1 " + http_date(T0).encode() + b" 644\n", split=1, pause=0.05)
        script = {"routes": {"/dir/packing.lst": [slow], "/dir/a": [{"body": "a"}]}}
        with ScriptedServer(self.scratch.work, script) as server:
            result = run(["--low-speed", "10/1", server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(read_file(os.path.join(self.scratch.client, "a")), b"a")


if __name__ == "__main__":
    unittest.main()
