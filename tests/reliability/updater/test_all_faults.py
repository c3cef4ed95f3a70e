"""Every fault of the scripted HTTP server at once: one run of pakfetch over a packing list whose
list and files each meet a different fault (single bytes, cuts and resets in the head and the body,
answers that are not HTTP, bad chunked codings, a stall, a connection left open without framing,
junk behind an answer, another transfer coding and the fall-back to HTTP/1.0 that it causes, and the
valid but unusual framings). The run must end with every file in place, byte for byte, in both report
styles and with a staging folder; nothing is lost and nothing is written outside the run's folders.

Then every final fault, one run each, placed in the middle of a list: the run ends with its one
report, the files before it are done, the faulty one and those after it are as they were, and a
later run against a sound server completes and leaves no temporary file behind.
"""

import os
import unittest

from reliability_support import LIST, Fixture, answer_bytes, check_nothing_lost, content, http_head, latin, run

BIG = 60000  # several times the updater's 8192-byte buffer


def cut(data, at):
    return answer_bytes(data, truncate=at)


def whole(data):
    return answer_bytes(data)


def not_http(_data):
    return {"raw": "SSH-2.0-OpenSSH_9.2\r\n"}


def reset(data):
    return answer_bytes(data, truncate=len(data) // 3, reset=True)


def stall(data):
    return {"raw": latin(http_head(len(data)).encode() + data[:len(data) // 2]), "close": False}


# Faults that another attempt gets past: (name, size, answers for the file, requests the server sees).
# Their order matters: the other transfer coding makes every later request of the run HTTP/1.0,
# where a file has three attempts instead of six.
TRANSIENT = [
    ("single bytes", 3000, lambda d: [answer_bytes(d, split=1, pause=0)], 1),
    ("pieces of seven bytes", 9000, lambda d: [answer_bytes(d, split=7, pause=0)], 1),
    ("close in the middle of a fixed-length body", BIG, lambda d: [cut(d, BIG // 2), whole(d)], 2),
    ("close in the middle of a chunked body", BIG,
     lambda d: [answer_bytes(d, framing="chunked", chunk_sizes=[5000] * 11, truncate=BIG // 2), whole(d)], 2),
    ("reset in the middle of the body", BIG, lambda d: [reset(d), whole(d)], 2),
    ("close inside the head", 5000, lambda d: [cut(d, 20), whole(d)], 2),
    ("an answer that is not HTTP", 5000, lambda d: [not_http(d), whole(d)], 2),
    ("an answer of five bytes", 5000, lambda d: [{"raw": "HTTP/"}, whole(d)], 2),
    ("a chunk size that is not a number", 5000,
     lambda d: [{"raw": http_head(chunked=True) + "zz\r\n" + latin(d[:10]) + "\r\n0\r\n\r\n"}, whole(d)], 2),
    ("a chunk without its line end", 5000,
     lambda d: [{"raw": http_head(chunked=True) + "3\r\n" + latin(d[:10]) + "\r\n0\r\n\r\n"}, whole(d)], 2),
    ("a chunk-size line longer than the buffer", 5000,
     lambda d: [{"raw": http_head(chunked=True) + "5;" + "x" * 9000 + "\r\n" + latin(d[:5]) + "\r\n0\r\n\r\n"},
                whole(d)], 2),
    ("a cut in the trailer", 5000,
     lambda d: [{"raw": http_head(chunked=True) + "3\r\n" + latin(d[:3]) + "\r\n0\r\nX-T: 1\r\n"}, whole(d)], 2),
    ("a negative Content-Length", 5000,
     lambda d: [{"raw": "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + latin(d)}, whole(d)], 2),
    ("a stall in the middle of the body", BIG, lambda d: [stall(d), whole(d)], 2),
    ("no framing and the connection left open", 5000, lambda d: [answer_bytes(d, framing="none"), whole(d)], 2),
    # The junk comes a moment after the answer, when the next request is already waiting for its own.
    ("junk behind a complete answer", 5000,
     lambda d: [{"raw": http_head(len(d)) + latin(d) + "JUNK\r\n\r\n", "close": False,
                 "split": len(http_head(len(d))) + len(d), "pause": 0.3}], 1),
    # The request after the junk meets it on the kept connection and is made again.
    ("the answer after the junk", 5000, lambda d: [whole(d)], 2),
    ("a head of 8000 bytes", 5000, lambda d: [answer_bytes(d, pad_head=8000)], 1),
    ("chunk extensions, tiny and buffer-sized chunks, trailers", BIG,
     lambda d: [answer_bytes(d, framing="chunked", chunk_sizes=[1, 2, 3, 8191, 8192, 8193], chunk_ext=";a=b",
                             trailers=[["X-Check", "1"]])], 1),
    ("a body that runs until the close", BIG, lambda d: [answer_bytes(d, framing="close")], 1),
    ("an HTTP/1.0 answer", 5000, lambda d: [answer_bytes(d, version="HTTP/1.0")], 1),
    ("Connection: close", 5000, lambda d: [answer_bytes(d, headers=[["Connection", "close"]], close=True)], 1),
    ("an empty file", 0, lambda d: [whole(d)], 1),
    ("two faults in a row", BIG, lambda d: [cut(d, 1000), not_http(d), whole(d)], 3),
    ("another transfer coding", 5000,
     lambda d: [answer_bytes(d, headers=[["Transfer-Encoding", "gzip"]], framing="close"), whole(d)], 2),
    ("a close in the middle, as HTTP/1.0", BIG, lambda d: [cut(d, BIG - 1), whole(d)], 2),
    ("a stall, as HTTP/1.0", BIG, lambda d: [stall(d), whole(d)], 2),
    ("two faults in a row, as HTTP/1.0", BIG, lambda d: [reset(d), {"raw": "HTTP/"}, whole(d)], 3),
]


def file_name(index):
    # Every third file lies in a subdirectory that the run has to create.
    return ("sub/f%02d.bin" if index % 3 == 2 else "f%02d.bin") % index


class AllFaultsInOneRun(unittest.TestCase):
    def run_variant(self, status_lines, stage):
        names = [file_name(i) for i in range(len(TRANSIENT))]
        files = {name: content(name, size) for name, (_, size, _, _) in zip(names, TRANSIENT)}
        fixture = Fixture(files, stage=stage)
        try:
            answers = {name: build(files[name]) for name, (_, _, build, _) in zip(names, TRANSIENT)}
            # The list itself: cut in the middle first, then chunked in single bytes with extensions
            # and a trailer.
            list_answers = [cut(fixture.list_text, len(fixture.list_text) // 2),
                            answer_bytes(fixture.list_text, framing="chunked", chunk_sizes=[1] * 40, chunk_ext=";x",
                                         trailers=[["X-List", "1"]], split=1, pause=0)]
            before = fixture.snapshot()
            with fixture.server(answers, list_answers) as server:
                result = run(fixture.args(server, status_lines), fixture.client)
                requests = server.requests()
            self.assertEqual(result.returncode, 0, result)
            done = check_nothing_lost(self, fixture, before, result, status_lines)
            self.assertEqual(sorted(done), sorted(names), result)
            last = "[s] 123 {Skipped unchanged files} 0" if status_lines else "Skipped 0 unchanged files"
            self.assertEqual(result.lines()[-1], last, result)
            # Every fault was met: the server saw each file requested as often as its faults demand.
            for name, (fault, _, _, expected) in zip(names, TRANSIENT):
                seen = sum(1 for line in requests if line.split(" ")[1] == "/dir/" + name)
                self.assertEqual(seen, expected, "%s (%s): %r" % (name, fault, requests))
            self.assertEqual(sum(1 for line in requests if line.split(" ")[1] == "/dir/" + LIST), 2, requests)
            fallback = names.index(file_name([row[0] for row in TRANSIENT].index("another transfer coding")))
            later = [line for line in requests if line.split(" ")[1] in ["/dir/" + n for n in names[fallback + 1:]]]
            self.assertTrue(later and all(line.endswith("HTTP/1.0") for line in later), requests)
            if not stage:
                # A second run finds everything in place and fetches nothing.
                with fixture.server({}) as server:
                    again = run(fixture.args(server, status_lines), fixture.client)
                    self.assertEqual(server.requests(), ["GET /dir/%s HTTP/1.1" % LIST])
                self.assertEqual(again.returncode, 0, again)
                last = "[s] 123 {Skipped unchanged files} %d" if status_lines else "Skipped %d unchanged files"
                self.assertEqual(again.lines()[-1], last % len(names), again)
        finally:
            fixture.cleanup()

    def test_plain_style(self):
        self.run_variant(status_lines=False, stage=False)

    def test_status_lines(self):
        self.run_variant(status_lines=True, stage=False)

    def test_status_lines_with_a_staging_folder(self):
        self.run_variant(status_lines=True, stage=True)

    def test_plain_style_with_a_staging_folder(self):
        self.run_variant(status_lines=False, stage=True)


def always(build):
    return lambda d: [build(d)]


# Faults that end the run: (name, answers for the middle file, the report of -a besides 131).
FINAL = [
    ("a head larger than the buffer", always(lambda d: answer_bytes(d, pad_head=9000)),
     "[s] 133 {E-1-HTTPaccess_ReadHead. Excessive response header}"),
    ("status 404", always(lambda d: {"status": 404, "body": "gone"}), "[s] 101 {HTTP status not OK} dir/f1.bin 404"),
    ("status 301 with a Location", always(lambda d: {"status": 301, "headers": [["Location", "/elsewhere"]]}),
     "[s] 101 {HTTP status not OK} dir/f1.bin 301"),
    ("status 500", always(lambda d: {"status": 500, "body": "oops"}), "[s] 101 {HTTP status not OK} dir/f1.bin 500"),
    # An interim answer is skipped: the final one never comes, so every attempt fails.
    ("status 100 and no more", always(lambda d: {"raw": "HTTP/1.1 100 Continue\r\n\r\n"}), None),
    ("every attempt cut", always(lambda d: cut(d, BIG // 2)), None),
    ("every attempt reset", always(reset), None),
    ("every attempt not HTTP", always(not_http), None),
    ("every attempt stalls", always(stall), None),
    ("every attempt closes at once", always(lambda d: {"raw": ""}), None),
    ("every attempt with another transfer coding",
     always(lambda d: answer_bytes(d, headers=[["Transfer-Encoding", "gzip"]], framing="close")), None),
]

# Faults of the list itself that end the run before anything is touched.
FINAL_LIST = [
    ("status 404", [{"status": 404, "body": "no list"}], "[s] 101 {HTTP status not OK} dir/packing.lst 404"),
    ("a head larger than the buffer", lambda text: [answer_bytes(text, pad_head=9000)],
     "[s] 133 {E-1-HTTPaccess_ReadHead. Excessive response header}"),
    ("every attempt cut", lambda text: [cut(text, len(text) // 2)], None),
    ("every attempt stalls", lambda text: [{"raw": http_head(len(text)) + latin(text[:10]), "close": False}], None),
    ("every attempt not HTTP", lambda text: [not_http(text)], None),
]


class FinalFaults(unittest.TestCase):
    NAMES = ["f0.bin", "f1.bin", "f2.bin"]

    def files(self):
        return {name: content(name, BIG) for name in self.NAMES}

    def complete_later(self, fixture, status_lines):
        """A later run against a sound server completes, with nothing lost and no temporary file."""
        target = fixture.target()
        expected = []
        for name in self.NAMES:
            with open(os.path.join(target, name), "rb") as f:
                if f.read() != fixture.files[name]:
                    expected.append(name)
        before = fixture.snapshot()
        with fixture.server({}) as server:
            result = run(fixture.args(server, status_lines), fixture.client)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(check_nothing_lost(self, fixture, before, result, status_lines), expected, result)

    def test_a_final_fault_in_the_middle_of_the_list(self):
        for status_lines in (True, False):
            for name, build, report in FINAL:
                with self.subTest(fault=name, status_lines=status_lines):
                    files = self.files()
                    fixture = Fixture(files)
                    try:
                        before = fixture.snapshot()
                        with fixture.server({"f1.bin": build(files["f1.bin"])}) as server:
                            result = run(fixture.args(server, status_lines), fixture.client)
                        self.assertEqual(result.returncode, 255, result)
                        done = check_nothing_lost(self, fixture, before, result, status_lines)
                        self.assertEqual(done, ["f0.bin"], result)
                        if status_lines:
                            self.assertEqual(result.lines()[-1], "[f] 131 {Failed to transfer} {f1.bin}", result)
                            if report is not None:
                                self.assertIn(report, result.lines(), result)
                        else:
                            self.assertEqual(result.err.splitlines()[-1], "Terminated. Could not transfer f1.bin",
                                             result)
                        self.complete_later(fixture, status_lines)
                    finally:
                        fixture.cleanup()

    def test_a_final_fault_of_the_list(self):
        for status_lines in (True, False):
            for name, build, report in FINAL_LIST:
                with self.subTest(fault=name, status_lines=status_lines):
                    files = self.files()
                    fixture = Fixture(files)
                    try:
                        answers = build(fixture.list_text) if callable(build) else build
                        before = fixture.snapshot()
                        with fixture.server({}, answers) as server:
                            result = run(fixture.args(server, status_lines), fixture.client)
                        self.assertEqual(result.returncode, 255, result)
                        self.assertEqual(check_nothing_lost(self, fixture, before, result, status_lines), [])
                        if status_lines:
                            self.assertTrue(result.lines()[-1].startswith(
                                "[f] 130 {Can't get packing list.} {dir/packing.lst} {E-"), result)
                            if report is not None:
                                self.assertIn(report, result.lines(), result)
                        else:
                            self.assertEqual(result.err.splitlines()[-1], "Terminated.  can't get packing list",
                                             result)
                        self.complete_later(fixture, status_lines)
                    finally:
                        fixture.cleanup()


if __name__ == "__main__":
    unittest.main()
