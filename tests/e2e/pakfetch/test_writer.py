"""The -m writer as a program: its lines field by field, and a list it writes read back by a run."""

import os
import subprocess
import time
import unittest

from pakfetch_support import (LEAP_DAY_NOON, Nginx, Scratch, http_date, pakfetch_bin, read_file, run,
                              write_file)

T0 = 1600000000


def write_list(folder, text):
    process = subprocess.run([pakfetch_bin(), "-m"], cwd=folder, input=text.encode("latin-1"),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return process


class Writer(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.root = os.path.join(self.scratch.www, "dir")
        write_file(os.path.join(self.root, "a.dat"), b"alpha", LEAP_DAY_NOON, 0o755)
        write_file(os.path.join(self.root, "sub", "b.bin"), bytes(range(200)), T0, 0o600)
        write_file(os.path.join(self.root, "100%.txt"), b"percent", T0 + 5, 0o644)
        write_file(os.path.join(self.root, "hash#q?.txt"), b"hash", T0 + 6, 0o644)
        write_file(os.path.join(self.root, "space name.txt"), b"space", T0 + 7, 0o644)
        os.makedirs(os.path.join(self.root, "emptydir"))

    def tearDown(self):
        self.scratch.cleanup()

    def test_fields_exactly(self):
        result = write_list(self.root, "./a.dat\n./missing\n./emptydir\n./sub/b.bin\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[0], "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14")
        self.assertTrue(lines[1].startswith("#"), lines[1])
        self.assertEqual(lines[2:], [
            "./a.dat 5 Tue, 29 Feb 2000 12:00:00 GMT 644",
            "O./missing",
            "./sub/b.bin 200 %s 600" % http_date(T0),
        ])
        self.assertEqual(result.stderr, b"")

    def test_input_with_a_comment_first_gets_no_version_line(self):
        result = write_list(self.root, "# mine\n./space%20name.txt\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode(), "# mine\n./space%%20name.txt 5 %s 644\n" % http_date(T0 + 7))

    def test_a_written_list_is_read_back_by_the_run(self):
        version_101 = write_list(self.root, "./a.dat\n./sub/b.bin\n./100%.txt\n./hash#q?.txt\n./gone.dat\n")
        escaped = write_list(self.root, "# escaped names\n./space%20name.txt\n")
        self.assertEqual(version_101.returncode, 0, version_101.stderr)
        self.assertEqual(escaped.returncode, 0, escaped.stderr)
        write_file(os.path.join(self.root, "packing.lst"), version_101.stdout)
        write_file(os.path.join(self.root, "escaped.lst"), escaped.stdout)
        write_file(os.path.join(self.scratch.client, "gone.dat"), b"to be removed")
        with Nginx(self.scratch.www, self.scratch.work) as server:
            first = run([server.url("dir/packing.lst")], self.scratch.client, umask=0o022)
            self.assertEqual(first.returncode, 0, first)
            self.assertEqual(first.lines(), [
                "GET dir/packing.lst...OK",
                "N a.dat...OK",
                "N sub/b.bin...OK",
                "N 100%.txt...OK",
                "N hash#q?.txt...OK",
                "Removing obsolete file: gone.dat",
                "Skipped 0 unchanged files",
            ])
            second = run([server.url("dir/escaped.lst")], self.scratch.client)
            self.assertEqual(second.returncode, 0, second)
            self.assertIn("N space name.txt...OK", second.lines())
            requests = [row[3] for row in server.access()]
            # What the run fetched is in line with the list it read.
            third = run([server.url("dir/packing.lst")], self.scratch.client, umask=0o022)
            self.assertEqual(third.lines(), ["GET dir/packing.lst...OK", "Skipped 4 unchanged files"], third)
        self.assertIn("GET /dir/100%25.txt HTTP/1.1", requests)
        self.assertIn("GET /dir/hash%23q%3F.txt HTTP/1.1", requests)
        self.assertIn("GET /dir/space%20name.txt HTTP/1.1", requests)
        for name in ("a.dat", "sub/b.bin", "100%.txt", "hash#q?.txt", "space name.txt"):
            local = os.path.join(self.scratch.client, name)
            source = os.path.join(self.root, name)
            self.assertEqual(read_file(local), read_file(source), name)
            self.assertEqual(int(os.stat(local).st_mtime), int(os.stat(source).st_mtime), name)
            self.assertEqual(os.stat(local).st_mode & 0o777, os.stat(source).st_mode & 0o644, name)
        self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "gone.dat")))


if __name__ == "__main__":
    unittest.main()
