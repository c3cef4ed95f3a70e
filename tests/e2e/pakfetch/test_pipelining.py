"""Requests sent ahead of their answers over plain HTTP/1.1 with -j: only to a server that kept a
connection alive; a fault of the server's (answers out of order, a connection closed after its
second answer, a Connection: close, an answer longer than the file, an error status) ends as it would
one request at a time: the requests lost with the connection go again one at a time, the server gets
none ahead again in the run, and no wrong byte reaches a file."""

import os
import unittest

from pakfetch_support import Scratch, entry, leftovers, read_file, run
from pipeline_server import PipelineServer

T0 = 1600000000
COUNT = 40


def body_of(index):
    # A length of its own for every file: an answer that belongs to another request has the wrong one.
    size = 1000 + 37 * index
    return bytes((index * 7 + i) % 251 for i in range(size))


NAMES = ["f%02d.bin" % i for i in range(COUNT)]
BODIES = {"/dir/" + name: body_of(i) for i, name in enumerate(NAMES)}


def listing():
    lines = "".join(entry(name, len(body_of(i)), T0) for i, name in enumerate(NAMES))
    return ("#-#pakfetch 101\n" + lines).encode()


# (fault, exit status): each fault is served once from the sixth answer on (or on every connection).
FAULTS = [
    ("reorder", 0),
    ("close_after_2", 0),
    ("connection_close", 0),
    ("longer", 0),
    ("error", 255),
]


class Pipelining(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def fetch(self, fault, *options):
        folder = os.path.join(self.scratch.path, "run%d" % len(os.listdir(self.scratch.path)))
        os.makedirs(folder)
        bodies = dict(BODIES, **{"/dir/packing.lst": listing()})
        with PipelineServer(bodies, fault=fault) as server:
            result = run(["-v", "-j", "2"] + list(options) + [server.url("dir/packing.lst")], folder)
            log = server.log()
        return folder, result, log

    def assertNoWrongByte(self, folder):
        for i, name in enumerate(NAMES):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                self.assertEqual(read_file(path), body_of(i), name)
        self.assertEqual(leftovers(folder), [])

    def test_a_server_that_keeps_alive_gets_requests_ahead(self):
        folder, result, log = self.fetch(None)
        self.assertEqual(result.returncode, 0, result)
        self.assertNoWrongByte(folder)
        for name in NAMES:
            self.assertTrue(os.path.exists(os.path.join(folder, name)), name)
        ahead = [event for event in log if event[0] == "request" and event[3]]
        self.assertGreater(len(ahead), COUNT // 2, log)
        self.assertIn("[protocol http/1.1 pipelined]", result.out)
        # Two connections, as -j asks: the one that brought the list serves on.
        self.assertEqual(len({event[1] for event in log if event[0] == "request"}), 2, log)

    def test_without_pipelining_every_request_waits_for_the_answer_before(self):
        folder, result, log = self.fetch(None, "--no-pipelining")
        self.assertEqual(result.returncode, 0, result)
        self.assertNoWrongByte(folder)
        self.assertEqual([event for event in log if event[0] == "request" and event[3]], [], log)
        self.assertNotIn("pipelined", result.out)

    def test_a_server_that_never_keeps_alive_gets_none_ahead(self):
        folder, result, log = self.fetch("never_keep_alive")
        self.assertEqual(result.returncode, 0, result)
        self.assertNoWrongByte(folder)
        for name in NAMES:
            self.assertTrue(os.path.exists(os.path.join(folder, name)), name)
        self.assertEqual([event for event in log if event[0] == "request" and event[3]], [], log)
        self.assertIn("[protocol http/1.1]", result.out)
        self.assertNotIn("pipelined", result.out)

    def test_a_fault_ends_as_one_request_at_a_time_and_the_server_gets_none_ahead_again(self):
        for fault, status in FAULTS:
            with self.subTest(fault=fault):
                folder, result, log = self.fetch(fault)
                alone_folder, alone, _ = self.fetch(fault, "--no-pipelining")
                self.assertEqual(result.returncode, status, result)
                self.assertEqual(alone.returncode, status, alone)
                self.assertNoWrongByte(folder)
                self.assertNoWrongByte(alone_folder)
                if status == 0:
                    for name in NAMES:
                        self.assertTrue(os.path.exists(os.path.join(folder, name)), (fault, name))
                self.assertIn("[protocol http/1.1 pipelined]", result.out, fault)
                faults = [i for i, event in enumerate(log) if event[0] == "fault"]
                self.assertTrue(faults, log)
                # Connections opened after the fault carry one request at a time.
                known = max(event[1] for event in log[:faults[0] + 1] if event[0] != "fault")
                later = [event for event in log[faults[0]:] if event[0] == "request" and event[1] > known]
                self.assertTrue(later or status != 0, log)
                self.assertEqual([event for event in later if event[3]], [], log)


if __name__ == "__main__":
    unittest.main()
