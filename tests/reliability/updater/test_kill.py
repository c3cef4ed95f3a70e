"""pakfetch killed with SIGKILL in the middle of a file, at several points of the transfer: nothing can
run on the way out, so the old copy must be intact simply because the new bytes go to a temporary
file; the files done before are in place. A later run completes and leaves no temporary file behind,
also when it finds the killed file unchanged and when the temporary file lies in a staging folder. A
temporary file that a live run is still writing is never taken for a stale one.
"""

import os
import signal
import unittest

from reliability_support import (TEMP_DIR, TEMP_NAME, Fixture, answer_bytes, check_nothing_lost, content, finish, leftovers,
                                 listing, old_content, run, start, wait_until)

SIZE = 240000
PIECE = 4096
SLOW = {"split": PIECE, "pause": 0.03}  # about two seconds for the whole file
NAMES = ["f0.bin", "sub/f1.bin", "f2.bin"]
KILLED = "sub/f1.bin"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def temp_sizes(fixture):
    """The sizes of the temporary files of the slowly sent file. The small file before it has a short
    lived temporary file of its own: a kill timed on that one could land after the finished file was
    renamed into place but before its report was written. The temporary files' names do not tell
    which file they are for, so they count once the file before is in place (its report comes before
    the next file's start); the file behind waits until the slow one is done."""
    try:
        with open(os.path.join(fixture.target(), NAMES[0]), "rb") as f:
            if f.read() != fixture.files[NAMES[0]]:
                return []
    except OSError:
        return []
    sizes = []
    for path in leftovers(fixture.root):
        # An empty temporary directory is listed too; its size is no byte of the file.
        try:
            # The new list waits there too, until the end of the run.
            if os.path.isfile(path) and read_bytes(path) != fixture.list_text:
                sizes.append(os.path.getsize(path))
        except OSError:
            pass
    return sizes


class KilledMidFile(unittest.TestCase):
    def kill_when(self, process, fixture, threshold):
        reached = wait_until(lambda: any(size >= threshold for size in temp_sizes(fixture)) or
                             process.poll() is not None)
        self.assertTrue(reached, "the transfer never reached %d bytes" % threshold)
        self.assertIsNone(process.poll(), "pakfetch ended before it could be killed")
        os.kill(process.pid, signal.SIGKILL)

    def killed_run(self, fixture, status_lines, threshold):
        """Runs pakfetch against a server that sends the middle file slowly, kills it when the
        temporary file holds threshold bytes, and checks the state the kill left."""
        answers = {KILLED: [answer_bytes(fixture.files[KILLED], **SLOW)]}
        before = fixture.snapshot()
        with fixture.server(answers) as server:
            args = fixture.args(server, status_lines)
            process = start(args, fixture.client)
            try:
                self.kill_when(process, fixture, threshold)
            finally:
                result = finish(process, args)
        self.assertEqual(result.returncode, -signal.SIGKILL, result)
        done = check_nothing_lost(self, fixture, before, result, status_lines, temps_allowed=True)
        self.assertEqual(done, ["f0.bin"], result)
        stale = leftovers(fixture.root)
        # The new list waits in the staging folder until every file of the run is in place.
        lists = [path for path in stale if read_bytes(path) == fixture.list_text]
        self.assertEqual(len(lists), 1, stale)
        stale.remove(lists[0])
        self.assertEqual(len(stale), 1, stale)
        for path in stale + lists:
            self.assertTrue(TEMP_NAME.match(os.path.basename(path)), stale)
            self.assertEqual(os.path.dirname(path), os.path.join(fixture.target(), TEMP_DIR))
        return stale[0]

    def later_run(self, fixture, status_lines, expected_done):
        before = fixture.snapshot()
        with fixture.server({}) as server:
            result = run(fixture.args(server, status_lines), fixture.client)
        self.assertEqual(result.returncode, 0, result)
        # No temporary file allowed any more: the stale one went with this run.
        done = check_nothing_lost(self, fixture, before, result, status_lines)
        self.assertEqual(sorted(done), sorted(expected_done), result)

    def test_killed_at_several_points_then_completed(self):
        points = [("after the first block", 1), ("in the middle", SIZE // 2), ("near the end", SIZE - 2 * PIECE)]
        for stage in (False, True):
            for status_lines in (True, False):
                for point, threshold in points:
                    with self.subTest(point=point, status_lines=status_lines, stage=stage):
                        files = {name: content(name, SIZE if name == KILLED else 5000) for name in NAMES}
                        fixture = Fixture(files, stage=stage)
                        try:
                            self.killed_run(fixture, status_lines, threshold)
                            # With a staging folder the comparison is made against the current
                            # directory, so the finished file is fetched again.
                            expected = NAMES if stage else [KILLED, "f2.bin"]
                            self.later_run(fixture, status_lines, expected)
                        finally:
                            fixture.cleanup()

    def test_the_stale_file_goes_even_when_the_killed_file_is_found_unchanged(self):
        files = {name: content(name, SIZE if name == KILLED else 5000) for name in NAMES}
        fixture = Fixture(files)
        try:
            self.killed_run(fixture, True, SIZE // 3)
            # The server goes back to the old copy of the killed file: the later run finds it
            # unchanged and fetches nothing for it.
            old = old_content(KILLED)
            fixture.files[KILLED] = old
            fixture.list_text = listing(fixture.files)
            os.utime(os.path.join(fixture.client, KILLED), (1600000000, 1600000000))
            self.later_run(fixture, True, ["f2.bin"])
        finally:
            fixture.cleanup()

    def test_killed_while_the_list_arrives(self):
        files = {name: content(name, 5000) for name in NAMES}
        fixture = Fixture(files)
        try:
            before = fixture.snapshot()
            slow_list = [answer_bytes(fixture.list_text, split=8, pause=0.05)]
            with fixture.server({}, slow_list) as server:
                args = fixture.args(server, True)
                process = start(args, fixture.client)
                try:
                    self.assertTrue(wait_until(lambda: any(line.startswith("REQUEST") for line in server.log())))
                    os.kill(process.pid, signal.SIGKILL)
                finally:
                    result = finish(process, args)
            self.assertEqual(result.returncode, -signal.SIGKILL, result)
            self.assertEqual(check_nothing_lost(self, fixture, before, result, True), [])
            self.later_run(fixture, True, NAMES)
        finally:
            fixture.cleanup()

    def test_a_live_run_keeps_its_temporary_file(self):
        # Run A fetches the big file slowly; run B, in the same directory, is started while A writes.
        # B must not remove A's temporary file, and A completes.
        files = {name: content(name, SIZE if name == KILLED else 5000) for name in NAMES}
        fixture = Fixture(files)
        try:
            answers = {KILLED: [answer_bytes(files[KILLED], **SLOW)]}
            with fixture.server(answers) as server_a:
                args_a = fixture.args(server_a, True)
                process_a = start(args_a, fixture.client)
                try:
                    self.assertTrue(wait_until(lambda: any(size >= PIECE for size in temp_sizes(fixture)) or
                                               process_a.poll() is not None))
                    self.assertIsNone(process_a.poll())
                    with fixture.server({}) as server_b:
                        result_b = run(fixture.args(server_b, True), fixture.client)
                finally:
                    result_a = finish(process_a, args_a)
            self.assertEqual(result_a.returncode, 0, result_a)
            self.assertTrue(result_a.lines()[-1].startswith("[s] 123 {Skipped unchanged files} "), result_a)
            # B took the file that A was still writing as differing and fetched it itself, or failed
            # to put it in place; either way A's bytes are whole and no temporary file is left.
            self.assertIn(result_b.returncode, (0, 255), result_b)
            for name in NAMES:
                with open(os.path.join(fixture.client, name), "rb") as f:
                    self.assertEqual(f.read(), files[name], name)
            self.assertEqual(leftovers(fixture.root), [])
        finally:
            fixture.cleanup()


if __name__ == "__main__":
    unittest.main()
