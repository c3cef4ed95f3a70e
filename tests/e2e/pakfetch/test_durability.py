"""What a power cut can do to a run: the file-system calls of real runs (strace) checked against the
power-cut model of flush_model.py, in the plain style (files installed in batches), with -a (each
file on its own) and with -j (the transfer threads' files in one shared batch), over pipelined
connections and over a connection per transfer; and the model itself, which must find the faults
planted in small traces."""

import os
import shutil
import subprocess
import unittest

import flush_model
import nginx
import testca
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

    def traced_run(self, style, h2=False):
        files = tree()
        self.scratch.publish(files)
        client = self.scratch.client
        write_file(os.path.join(client, "top.dat"), b"old copy", T0 - 100)
        trace = os.path.join(self.scratch.work, "trace.txt")
        if h2:
            result = self.traced_h2_run(style, trace)
        else:
            with Nginx(self.scratch.www, self.scratch.work) as server:
                command = flush_model.STRACE + ["-o", trace, pakfetch_bin()] + style + [server.url("dir/packing.lst")]
                result = subprocess.run(command, cwd=client, stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=120, env=traced_env())
        self.assertEqual(result.returncode, 0, result.stderr.decode("latin-1"))
        for path, (content, _, _) in files.items():
            self.assertEqual(read_file(os.path.join(client, path)), content, path)
        with open(trace, encoding="latin-1") as f:
            return f.readlines()

    def traced_h2_run(self, style, trace):
        """The run of traced_run over https from nginx offering h2: its lanes are streams of one
        connection, without -j."""
        ca = testca.make(self.scratch.make("ca"))
        if os.geteuid() == 0:
            os.system("chmod -R a+rX " + self.scratch.base)
        server = nginx.Nginx(root=self.scratch.www, workdir=self.scratch.make("h2"), http2=True,
                             tls_cert=ca["localhost"], tls_key=ca["key"])
        port = server.start()
        env = traced_env()
        env["SSL_CERT_FILE"] = ca["ca"]
        env["SSL_CERT_DIR"] = self.scratch.make("no-certificates")
        try:
            command = flush_model.STRACE + ["-o", trace, pakfetch_bin(), "-v"] + style + [
                "@https://localhost:%d/dir/packing.lst" % port]
            result = subprocess.run(command, cwd=self.scratch.client, stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=120, env=env)
        finally:
            server.stop()
        self.assertIn(b"[protocol h2]", result.stdout + result.stderr, result)
        return result

    def test_the_lanes_of_an_h2_connection_rename_after_their_flush(self):
        for style in ([], ["-a"]):
            with self.subTest(style=style):
                lines = self.traced_run(style, h2=True)
                self.assertEqual(flush_model.check(lines, self.scratch.client, "packing.lst"), [])
                renames = [line for line in lines if " rename" in line]
                self.assertGreaterEqual(len(renames), len(tree()) + 1, renames)
                self.scratch.cleanup()
                self.scratch = Scratch()

    def test_every_rename_follows_its_flush(self):
        for style in ([], ["-a"], ["-j", "3"], ["-a", "-j", "3"], ["-j", "4"], ["-a", "-j", "4"],
                      ["--no-pipelining", "-j", "4"]):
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

    NAMES = ("a.dat", "b.dat", "c.dat", "d.dat", "e.dat")

    def failed_run(self, options):
        scratch = Scratch()
        self.addCleanup(scratch.cleanup)
        files = {name: (("new %s\n" % name).encode(), T0, 0o644) for name in self.NAMES}
        scratch.publish(files)
        # A directory that is not empty stands where b.dat goes: its rename fails at the commit.
        write_file(os.path.join(scratch.client, "b.dat", "keep"), b"the user's")
        with Nginx(scratch.www, scratch.work) as server:
            result = subprocess.run([pakfetch_bin()] + options + [server.url("dir/packing.lst")],
                                    cwd=scratch.client, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 255, result)
        self.assertIn("b.dat", result.stderr.decode())
        self.assertTrue(result.stderr.decode().startswith("Terminated"), result.stderr)
        self.assertEqual(read_file(os.path.join(scratch.client, "b.dat", "keep")), b"the user's")
        return scratch, result.stdout.decode().splitlines()

    def test_the_failure_stands_where_the_file_line_would(self):
        scratch, lines = self.failed_run([])
        self.assertEqual(lines, ["GET dir/packing.lst...OK", "N a.dat...OK"])
        self.assertEqual(read_file(os.path.join(scratch.client, "a.dat")), b"new a.dat\n")
        for name in self.NAMES[2:]:
            self.assertFalse(os.path.exists(os.path.join(scratch.client, name)), name)

    def test_with_transfer_threads_a_line_tells_of_a_file_in_place(self):
        for options in (["-j", "4"], ["--no-pipelining", "-j", "4"]):
            with self.subTest(options=options):
                scratch, lines = self.failed_run(options)
                self.assertEqual(lines[0], "GET dir/packing.lst...OK")
                self.assertNotIn("N b.dat...OK", lines)
                # The files of the shared batch go in their order: each one is in place exactly when
                # its line came out, and the others were taken away.
                for name in ("a.dat", "c.dat", "d.dat", "e.dat"):
                    path = os.path.join(scratch.client, name)
                    told = "N %s...OK" % name in lines
                    self.assertEqual(os.path.exists(path), told, (name, lines))
                    if told:
                        self.assertEqual(read_file(path), ("new %s\n" % name).encode())
                self.assertEqual(len(lines), 1 + sum(os.path.exists(os.path.join(scratch.client, name))
                                                     for name in ("a.dat", "c.dat", "d.dat", "e.dat")), lines)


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
