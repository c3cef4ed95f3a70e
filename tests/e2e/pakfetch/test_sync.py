"""pakfetch against nginx: a first run brings an empty folder in line with the list (bytes, times,
modes less the umask, the saved list, one connection), a second run fetches nothing, every reason
code in both report styles, and obsolete files and directories."""

import os
import stat
import unittest

from pakfetch_support import (LEAP_DAY_NOON, Nginx, Scratch, leftovers, read_file, run, write_file)

T0 = 1600000000  # a time well in the past of the test machine's clock


def sample_files():
    return {
        "a.dat": (b"hello, world\n", LEAP_DAY_NOON, 0o644),
        "sub/b.bin": (bytes(range(256)) * 300, T0, 0o600),
        "sub/deeper/c.txt": (b"", T0 + 7, 0o644),
        "big.bin": (os.urandom(300000), T0 - 86400, 0o640),
    }


class FirstAndSecondRun(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.files = sample_files()
        self.list_text = self.scratch.publish(self.files)

    def tearDown(self):
        self.scratch.cleanup()

    def test_first_run_fetches_everything_and_second_run_nothing(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            first = run([server.url("dir/packing.lst")], self.scratch.client, umask=0o027)
            self.assertEqual(first.returncode, 0, first)
            for path, (content, seconds, mode) in self.files.items():
                local = os.path.join(self.scratch.client, path)
                self.assertEqual(read_file(local), content, path)
                info = os.stat(local)
                self.assertEqual(int(info.st_mtime), seconds, path)
                self.assertEqual(stat.S_IMODE(info.st_mode), mode & ~0o027, path)
            self.assertEqual(int(os.stat(os.path.join(self.scratch.client, "a.dat")).st_mtime), 951825600)
            saved = os.path.join(self.scratch.client, "packing.lst")
            self.assertEqual(read_file(saved).decode("latin-1"), self.list_text)
            self.assertEqual(leftovers(self.scratch.client), [])

            requests = server.access()
            self.assertEqual(len(requests), 1 + len(self.files), requests)
            self.assertEqual(len({row[0] for row in requests}), 1, "one connection: %r" % requests)
            self.assertEqual([row[1] for row in requests], list(range(1, len(requests) + 1)))
            self.assertTrue(all(row[2] == 200 for row in requests), requests)

            expected = ["GET dir/packing.lst...OK"]
            expected += ["N %s...OK" % path for path in self.files]
            expected += ["Skipped 0 unchanged files"]
            self.assertEqual(first.lines(), expected)
            self.assertEqual(first.err, "")

            server.clear_log()
            second = run([server.url("dir/packing.lst")], self.scratch.client, umask=0o027)
            self.assertEqual(second.returncode, 0, second)
            self.assertEqual(second.lines(), ["GET dir/packing.lst...OK", "Skipped 4 unchanged files"])
            self.assertEqual([row[3] for row in server.access()], ["GET /dir/packing.lst HTTP/1.1"])

            third = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
            self.assertEqual(third.returncode, 0, third)
            self.assertEqual(third.lines()[-1], "[s] 123 {Skipped unchanged files} 4")

    def test_verbose_names_unmodified_files(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.assertEqual(run([server.url("dir/packing.lst")], self.scratch.client).returncode, 0)
            again = run(["-v", server.url("dir/packing.lst")], self.scratch.client)
            self.assertEqual(again.returncode, 0, again)
            for path in self.files:
                self.assertIn("%s Unmodified from packing list\n" % path, again.out)
            self.assertIn("Skipped 4 unchanged files\n", again.out)


class ReasonCodes(unittest.TestCase):
    """Every reason code, decided by the local file, in the plain and the status-line style."""

    LISTED = T0
    CASES = [
        # name, local content (None: no file), local time, local mode, expected code (None: unchanged)
        ("missing.dat", None, None, None, "N"),
        ("older.dat", b"12345", T0 - 1, 0o644, "D.lt"),
        ("newer1.dat", b"12345", T0 + 1, 0o644, None),
        ("newer2.dat", b"12345", T0 + 2, 0o644, "D.gt"),
        ("size.dat", b"1234", T0, 0o644, "S.ne"),
        ("mode.dat", b"12345", T0, 0o444, "M"),
        ("same.dat", b"12345", T0, 0o644, None),
        ("sub/exec.dat", b"12345", T0, 0o744, "M"),
    ]

    def setUp(self):
        self.scratch = Scratch()
        self.files = {name: (b"abcde", self.LISTED, 0o644) for name, *_ in self.CASES}
        self.scratch.publish(self.files)

    def tearDown(self):
        self.scratch.cleanup()

    def prepare(self):
        for name, content, seconds, mode, _ in self.CASES:
            path = os.path.join(self.scratch.client, name)
            if os.path.exists(path):
                os.chmod(path, 0o644)
                os.remove(path)
            if content is not None:
                write_file(path, content, seconds, mode)

    def test_plain_report(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.prepare()
            result = run([server.url("dir/packing.lst")], self.scratch.client)
            self.assertEqual(result.returncode, 0, result)
            expected = ["GET dir/packing.lst...OK"]
            for name, _, _, _, code in self.CASES:
                if code == "M":
                    expected.append("M %s" % name)
                elif code is not None:
                    expected.append("%s %s...OK" % (code, name))
            expected.append("Skipped 2 unchanged files")
            self.assertEqual(result.lines(), expected)
            for name, content, _, _, code in self.CASES:
                path = os.path.join(self.scratch.client, name)
                if code in ("N", "D.lt", "D.gt", "S.ne"):
                    self.assertEqual(read_file(path), b"abcde", name)
                    self.assertEqual(int(os.stat(path).st_mtime), self.LISTED, name)
                if code == "M":
                    self.assertEqual(read_file(path), content, name)
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o644, name)
                if code is None:
                    self.assertEqual(read_file(path), content, name)
            # Every file is in line now.
            again = run([server.url("dir/packing.lst")], self.scratch.client)
            self.assertEqual(again.lines()[-1], "Skipped %d unchanged files" % len(self.CASES), again)

    def test_status_lines(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.prepare()
            result = run(["-a", server.url("dir/packing.lst")], self.scratch.client, umask=0o022)
            self.assertEqual(result.returncode, 0, result)
            lines = [line for line in result.lines() if not line.startswith("[s] 110 ")]
            downloads = [name for name, _, _, _, code in self.CASES if code not in (None, "M")]
            total = 5 * len(downloads)
            expected = ["[s] 129 {Starting Packing List} {dir/packing.lst}", "[s] 127 {Packing List Complete}"]
            done = 0
            files = 0
            for name, _, _, _, code in self.CASES:
                if code == "M":
                    expected.append("[a] 121 {chmod required} 0644 {%s}" % name)
                elif code is not None:
                    done += 5
                    files += 1
                    expected.append("[s] 122 {Starting} {%s}" % name)
                    expected.append("[s] 118 {Progress Report} %d %d %d %d" % (done, total, files - 1, len(downloads)))
                    expected.append("[s] 118 {Progress Report} %d %d %d %d" % (done, total, files, len(downloads)))
            expected.append("[s] 123 {Skipped unchanged files} 2")
            self.assertEqual(lines, expected)
            self.assertEqual(result.err, "")
            # With -a the modes are left to the caller.
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.scratch.client, "mode.dat")).st_mode), 0o444)


class Obsolete(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        files = {"keep.dat": (b"keep", T0, 0o644)}
        extra = "O./old.dll\nO./olddir\nO./full\nO./never-there\n"
        self.scratch.publish(files, extra=extra)
        write_file(os.path.join(self.scratch.client, "keep.dat"), b"keep", T0, 0o644)
        write_file(os.path.join(self.scratch.client, "old.dll"), b"old")
        os.makedirs(os.path.join(self.scratch.client, "olddir"))
        write_file(os.path.join(self.scratch.client, "full", "inside.txt"), b"still here")

    def tearDown(self):
        self.scratch.cleanup()

    def test_plain_removes_and_warns_on_a_full_directory(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = run([server.url("dir/packing.lst")], self.scratch.client)
            self.assertEqual(result.returncode, 0, result)
            self.assertEqual(result.lines(), [
                "GET dir/packing.lst...OK",
                "Removing obsolete file: old.dll",
                "Removing obsolete directory: olddir",
                "Removing obsolete directory: full",
                "...Warning: Directory not removed: %s" % os.strerror(39),
                "Skipped 1 unchanged files",
            ])
            self.assertFalse(os.path.lexists(os.path.join(self.scratch.client, "old.dll")))
            self.assertFalse(os.path.lexists(os.path.join(self.scratch.client, "olddir")))
            self.assertTrue(os.path.exists(os.path.join(self.scratch.client, "full", "inside.txt")))

    def test_status_lines_only_ask(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
            self.assertEqual(result.returncode, 0, result)
            lines = [line for line in result.lines() if not line.startswith("[s] 110 ")]
            self.assertEqual(lines, [
                "[s] 129 {Starting Packing List} {dir/packing.lst}",
                "[s] 127 {Packing List Complete}",
                "[a] 116 {rm required} {old.dll}",
                "[a] 115 {rmdir required} {olddir}",
                "[a] 115 {rmdir required} {full}",
                "[s] 123 {Skipped unchanged files} 1",
            ])
            for name in ("old.dll", "olddir", "full/inside.txt"):
                self.assertTrue(os.path.lexists(os.path.join(self.scratch.client, name)), name)


if __name__ == "__main__":
    unittest.main()
