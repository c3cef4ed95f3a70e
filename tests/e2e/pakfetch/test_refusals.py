"""Lists that pakfetch refuses before it acts on them, and symbolic links in the synchronised folder
that must not carry a write elsewhere. Nothing may be written outside the current directory and the
temporary prefix."""

import os
import unittest

from pakfetch_support import Nginx, Scratch, entry, read_file, run, write_file

T0 = 1600000000
DATE = "Sun, 06 Nov 1994 08:49:37 GMT"


def snapshot(folder):
    """Every path below folder with its content (files) or None (directories and links)."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            found[os.path.relpath(path, folder)] = read_file(path) if os.path.isfile(path) and not os.path.islink(path) else None
    return found


class RefusedLists(unittest.TestCase):
    # name, list text, status code
    CASES = [
        ("two dots in an entry", "#-#pakfetch 101\n./good.dat 3 %s 644\n./../escape.dat 3 %s 644\n" % (DATE, DATE), 104),
        ("two dots in an obsolete line", "#-#pakfetch 101\nO./../escape.dat\n", 104),
        ("two dots in a redirect", "#-#pakfetch 101\nR/dir/../up/packing.lst\n", 104),
        ("escaped dots in a version-200 list", "./good.dat 3 %s 644\n./%%2e%%2e/escape.dat 3 %s 644\n" % (DATE, DATE), 104),
        ("escaped absolute path", "./%%2ftmp/escape.dat 3 %s 644\n" % DATE, 104),
        ("escaped backslash first", "./%%5cescape.dat 3 %s 644\n" % DATE, 104),
        ("escaped drive letter", "./C%%3a/escape.dat 3 %s 644\n" % DATE, 104),
        ("escaped obsolete absolute", "O./%2fetc/passwd\n", 104),
        ("version 201", "#-#PAKFETCH 201\n./good.dat 3 %s 644\n" % DATE, 103),
        ("unknown line kind", "#-#pakfetch 101\n./good.dat 3 %s 644\nZ what\n" % DATE, 105),
        ("R with other text", "#-#pakfetch 101\nRsomewhere\n", 105),
        ("O without a dot", "#-#pakfetch 101\nOld stuff\n", 105),
        ("no blank behind the size", "#-#pakfetch 101\n./good.dat 3 %s 644\n./bad.dat 3\n" % DATE, 124),
        ("no mode", "#-#pakfetch 101\n./bad.dat 3 %s\n" % DATE, 125),
    ]

    def test_each_refusal_acts_on_nothing(self):
        for name, text, code in self.CASES:
            for status_lines in (True, False):
                with self.subTest(name=name, status_lines=status_lines):
                    scratch = Scratch()
                    try:
                        write_file(os.path.join(scratch.www, "dir", "packing.lst"), text.encode())
                        write_file(os.path.join(scratch.www, "dir", "good.dat"), b"abc")
                        write_file(os.path.join(scratch.client, "keep.txt"), b"keep")
                        before = snapshot(scratch.path)
                        with Nginx(scratch.www, scratch.work) as server:
                            args = (["-a"] if status_lines else []) + [server.url("dir/packing.lst")]
                            result = run(args, scratch.client)
                            requests = [row[3] for row in server.access()]
                        self.assertEqual(result.returncode, 255, result)
                        if status_lines:
                            self.assertRegex(result.lines()[-1], r"^\[f\] %d \{" % code)
                        else:
                            self.assertEqual(len(result.err.splitlines()), 1, result)
                        # The list is refused whole: not saved, no file fetched, nothing removed.
                        self.assertEqual(requests, ["GET /dir/packing.lst HTTP/1.1"])
                        after = snapshot(scratch.path)
                        for changed in set(before) ^ set(after):
                            self.assertTrue(changed.startswith("work"), "%s changed" % changed)
                    finally:
                        scratch.cleanup()

    def test_top_directory_needs_a_redirect(self):
        scratch = Scratch()
        try:
            write_file(os.path.join(scratch.www, "pub", "a.dat"), b"abc", T0)
            body = "#-#pakfetch 101\n" + entry("a.dat", 3, T0)
            write_file(os.path.join(scratch.www, "top.lst"), body.encode())
            write_file(os.path.join(scratch.www, "redirected.lst"), ("R/pub/saved.lst\n" + body).encode())
            with Nginx(scratch.www, scratch.work) as server:
                refused = run(["-a", server.url("top.lst")], scratch.client)
                self.assertEqual(refused.returncode, 255, refused)
                self.assertEqual(refused.lines()[-1], "[f] 111 {No '/' in packing list URI}")
                self.assertEqual(os.listdir(scratch.client), [])
                taken = run([server.url("redirected.lst")], scratch.client)
                self.assertEqual(taken.returncode, 0, taken)
                self.assertEqual(read_file(os.path.join(scratch.client, "a.dat")), b"abc")
                # Saved under the name the location gives.
                self.assertTrue(os.path.exists(os.path.join(scratch.client, "saved.lst")))
                self.assertEqual([row[3] for row in server.access()][-2:],
                                 ["GET /redirected.lst HTTP/1.1", "GET /pub/a.dat HTTP/1.1"])
        finally:
            scratch.cleanup()


class SymbolicLinks(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.victim = os.path.join(self.scratch.outside, "victim.txt")
        write_file(self.victim, b"outside, untouched", T0, 0o600)
        os.makedirs(os.path.join(self.scratch.outside, "sub"))
        write_file(os.path.join(self.scratch.outside, "sub", "x.dat"), b"outside x", T0, 0o400)

    def tearDown(self):
        self.scratch.cleanup()

    def publish(self, text, files=()):
        for name in files:
            write_file(os.path.join(self.scratch.www, "dir", name), b"fresh")
        write_file(os.path.join(self.scratch.www, "dir", "packing.lst"), ("#-#pakfetch 101\n" + text).encode())

    def assert_outside_untouched(self):
        self.assertEqual(read_file(self.victim), b"outside, untouched")
        self.assertEqual(os.stat(self.victim).st_mode & 0o777, 0o600)
        self.assertEqual(sorted(os.listdir(self.scratch.outside)), ["sub", "victim.txt"])
        self.assertEqual(os.listdir(os.path.join(self.scratch.outside, "sub")), ["x.dat"])
        self.assertEqual(read_file(os.path.join(self.scratch.outside, "sub", "x.dat")), b"outside x")
        self.assertEqual(os.stat(os.path.join(self.scratch.outside, "sub", "x.dat")).st_mode & 0o777, 0o400)

    def test_a_linked_file_is_replaced_not_written_through(self):
        os.symlink(self.victim, os.path.join(self.scratch.client, "a.dat"))
        self.publish(entry("a.dat", 5, T0), ["a.dat"])
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = run([server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        self.assertIn("N a.dat...OK\n", result.out)
        local = os.path.join(self.scratch.client, "a.dat")
        self.assertFalse(os.path.islink(local))
        self.assertEqual(read_file(local), b"fresh")
        self.assert_outside_untouched()

    def test_a_linked_directory_on_the_way_is_refused(self):
        os.symlink(os.path.join(self.scratch.outside, "sub"), os.path.join(self.scratch.client, "sub"))
        for extra in ([], ["-a"], ["-t", "stage"]):
            with self.subTest(extra=extra):
                self.publish(entry("sub/x.dat", 5, T0) + entry("sub/new.dat", 5, T0), ["sub/x.dat", "sub/new.dat"])
                with Nginx(self.scratch.www, self.scratch.work) as server:
                    result = run(extra + [server.url("dir/packing.lst")], self.scratch.client)
                self.assertEqual(result.returncode, 255, result)
                target = "stage/sub/x.dat" if "-t" in extra else "sub/x.dat"
                if "-a" in extra:
                    self.assertEqual(result.lines()[-1], "[f] 117 {Could not open for writing} {%s}" % target)
                else:
                    self.assertEqual(result.err, "Terminated. Could not open %s for writing\n" % target)
                self.assert_outside_untouched()

    def test_a_mode_change_through_a_linked_directory_is_refused(self):
        os.symlink(os.path.join(self.scratch.outside, "sub"), os.path.join(self.scratch.client, "sub"))
        # Same size and time as the outside file: only the mode differs.
        self.publish(entry("sub/x.dat", 9, T0, 0o644))
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = run([server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.err, "Terminated. Could not open sub/x.dat for writing\n")
        self.assert_outside_untouched()

    def test_obsolete_entries_through_a_linked_directory_are_left_alone(self):
        os.symlink(os.path.join(self.scratch.outside, "sub"), os.path.join(self.scratch.client, "sub"))
        os.symlink(self.victim, os.path.join(self.scratch.client, "link.txt"))
        self.publish("O./sub/x.dat\nO./link.txt\n")
        with Nginx(self.scratch.www, self.scratch.work) as server:
            plain = run([server.url("dir/packing.lst")], self.scratch.client)
            self.assertEqual(plain.returncode, 0, plain)
            self.assertEqual(plain.lines(), [
                "GET dir/packing.lst...OK",
                "Removing obsolete file: sub/x.dat",
                "...Warning: File not removed: %s" % os.strerror(40),
                "Removing obsolete file: link.txt",
                "Skipped 0 unchanged files",
            ])
            # The link itself, inside the folder, went; what it pointed at stays.
            self.assertFalse(os.path.lexists(os.path.join(self.scratch.client, "link.txt")))
            self.assert_outside_untouched()
            os.symlink(self.victim, os.path.join(self.scratch.client, "link.txt"))
            status = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
            self.assertEqual(status.returncode, 0, status)
            actions = [line for line in status.lines() if line.startswith("[a]")]
            self.assertEqual(actions, ["[a] 116 {rm required} {link.txt}"])
            self.assert_outside_untouched()


if __name__ == "__main__":
    unittest.main()
