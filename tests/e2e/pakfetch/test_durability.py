"""What a power cut can do to a run: the file-system calls of real runs (strace) checked against the
power-cut model of flush_model.py, in the plain style (files installed in batches), with -a (each
file on its own) and with -j (on the transfer threads); and the model itself, which must find the
faults planted in small traces."""

import os
import shutil
import subprocess
import unittest

import flush_model
from pakfetch_support import Nginx, Scratch, pakfetch_bin, read_file, traced_env, write_file

T0 = 1600000000


def tree():
    """Small files in directories old and new, one over the size that commits a batch, and one that
    replaces an old copy."""
    files = {"top.dat": (b"top\n" * 10, T0, 0o644), "big.bin": (bytes(range(256)) * 400, T0, 0o644)}
    for i in range(12):
        files["d%d/sub/f%02d.dat" % (i % 3, i)] = (b"%02d" % i * 300, T0 + i, 0o644)
    return files


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
class TracedRuns(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def traced_run(self, style):
        files = tree()
        self.scratch.publish(files)
        client = self.scratch.client
        write_file(os.path.join(client, "top.dat"), b"old copy", T0 - 100)
        trace = os.path.join(self.scratch.work, "trace.txt")
        with Nginx(self.scratch.www, self.scratch.work) as server:
            command = flush_model.STRACE + ["-o", trace, pakfetch_bin()] + style + [server.url("dir/packing.lst")]
            result = subprocess.run(command, cwd=client, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                                    env=traced_env())
        self.assertEqual(result.returncode, 0, result.stderr.decode("latin-1"))
        for path, (content, _, _) in files.items():
            self.assertEqual(read_file(os.path.join(client, path)), content, path)
        with open(trace, encoding="latin-1") as f:
            return f.readlines()

    def test_every_rename_follows_its_flush(self):
        for style in ([], ["-a"], ["-j", "3"], ["-a", "-j", "3"]):
            with self.subTest(style=style):
                lines = self.traced_run(style)
                self.assertEqual(flush_model.check(lines, self.scratch.client, "packing.lst"), [])
                renames = [line for line in lines if " rename" in line]
                # The list and every file of the tree were renamed into place.
                self.assertGreaterEqual(len(renames), len(tree()) + 1, renames)
                self.scratch.cleanup()
                self.scratch = Scratch()


CWD = "/c"


def call(text):
    return "100 %s\n" % text


# A run that keeps the rules: a file written, flushed, renamed; its directory and the list likewise.
GOOD = [
    call('write(3</c/..pakfetch/pakfetch-aaaaaa>, ""..., 4) = 4'),
    call("fdatasync(3</c/..pakfetch/pakfetch-aaaaaa>) = 0"),
    call('rename("..pakfetch/pakfetch-aaaaaa", "d/f.dat") = 0'),
    call('write(4</c/..pakfetch/pakfetch-bbbbbb>, ""..., 9) = 9'),
    call("syncfs(4</c/..pakfetch/pakfetch-bbbbbb>) = 0"),
    call("fsync(5</c/d>) = 0"),
    call('rename("..pakfetch/pakfetch-bbbbbb", "packing.lst") = 0'),
    call("fsync(5</c>) = 0"),
    call("exit_group(0) = ?"),
]


def without(index):
    return GOOD[:index] + GOOD[index + 1:]


class RenameFailsAtTheCommit(unittest.TestCase):
    """A batch whose rename fails when it is committed: the lines of the files in place come out, the
    failure takes the place of the failing file's lines and of those behind it (removed, never
    installed)."""

    def test_the_failure_stands_where_the_file_line_would(self):
        scratch = Scratch()
        self.addCleanup(scratch.cleanup)
        files = {name: (("new %s\n" % name).encode(), T0, 0o644) for name in ("a.dat", "b.dat", "c.dat")}
        scratch.publish(files)
        # A directory that is not empty stands where b.dat goes: its rename fails at the commit.
        write_file(os.path.join(scratch.client, "b.dat", "keep"), b"the user's")
        with Nginx(scratch.www, scratch.work) as server:
            result = subprocess.run([pakfetch_bin(), server.url("dir/packing.lst")], cwd=scratch.client,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.stdout.decode().splitlines(), ["GET dir/packing.lst...OK", "N a.dat...OK"])
        self.assertIn("b.dat", result.stderr.decode())
        self.assertTrue(result.stderr.decode().startswith("Terminated"), result.stderr)
        self.assertEqual(read_file(os.path.join(scratch.client, "a.dat")), b"new a.dat\n")
        self.assertFalse(os.path.exists(os.path.join(scratch.client, "c.dat")))


class Model(unittest.TestCase):
    # (case, trace, the start of the one fault expected)
    CASES = [
        ("file renamed unflushed", without(1), "/c/..pakfetch/pakfetch-aaaaaa renamed to /c/d/f.dat before"),
        ("flush before the last write", [GOOD[1], GOOD[0]] + GOOD[2:], "/c/..pakfetch/pakfetch-aaaaaa renamed"),
        ("directory not flushed", without(5), "/c/d not flushed before the saved list's rename"),
        ("list renamed unflushed", without(4), "/c/..pakfetch/pakfetch-bbbbbb renamed to /c/packing.lst"),
        ("list's directory not flushed", without(7), "the saved list's directory was not flushed"),
        ("exit with a failure", GOOD[:-1] + [call("exit_group(255) = ?")], "the run did not exit with status 0"),
        ("a rename split by another thread", GOOD[:2] + [
            call('rename("..pakfetch/pakfetch-aaaaaa", "d/f.dat" <unfinished ...>'),
            "101 fsync(5</c/d>) = 0\n",
            "100 <... rename resumed>) = 0\n"] + GOOD[3:5] + GOOD[6:], "/c/d not flushed"),
    ]

    def test_a_good_trace_has_no_fault(self):
        self.assertEqual(flush_model.check(GOOD, CWD, "packing.lst"), [])

    def test_each_planted_fault_is_found(self):
        for name, trace, fault in self.CASES:
            with self.subTest(case=name):
                faults = flush_model.check(trace, CWD, "packing.lst")
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith(fault), faults)


if __name__ == "__main__":
    unittest.main()
