"""--verify: the tree hashed against a list with digests, each difference named, nothing fetched but
the list and nothing changed; exit status 0 when everything matches, 172 when something differs.
A list without digests is refused (173), and with --key a list is checked before it is trusted."""

import os
import unittest

from pakfetch_support import TEMP_DIR, Nginx, Scratch, read_file, run, write_file

T0 = 1600000000
LIST = "dir/packing.lst"
FILES = {"a.dat": b"first file\n" * 20, "sub/b.dat": b"second file\n" * 30, "sub/c.dat": b"third\n" * 5,
         "d.dat": b"fourth\n" * 7, "e.dat": b"fifth\n" * 9}


def snapshot(folder):
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            stat = os.lstat(path)
            found[os.path.relpath(path, folder)] = (read_file(path) if os.path.isfile(path) else None,
                                                    stat.st_mode, stat.st_mtime_ns)
    return found


class VerifyTest(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.client = self.scratch.client
        base = os.path.join(self.scratch.www, "dir")
        for name, data in FILES.items():
            write_file(os.path.join(base, name), data, T0, 0o644)
        write_file(os.path.join(base, "gone.dat"), b"old\n", T0, 0o644)
        self.key, self.pub = self.keygen("game")
        _, self.other_pub = self.keygen("other")
        names = "".join("./%s\n" % name for name in sorted(FILES)).encode()
        old = run(["-m"], base, names + b"./gone.dat\n")
        write_file(os.path.join(self.scratch.work, "old.lst"), old.stdout)
        signed = run(["-m", "--sign", self.key, "--previous", os.path.join(self.scratch.work, "old.lst")], base,
                     names)
        self.assertEqual(signed.returncode, 0, signed)
        self.assertIn(b"O./gone.dat\n", signed.stdout)
        write_file(os.path.join(self.scratch.www, LIST), signed.stdout)
        self.plain_list = run(["-m"], base, names).stdout
        write_file(os.path.join(self.scratch.www, "dir", "plain.lst"), self.plain_list)
        self.server = Nginx(self.scratch.www, self.scratch.work).__enter__()
        synced = run([self.server.url(LIST)], self.client)
        self.assertEqual(synced.returncode, 0, synced)
        self.server.clear_log()

    def tearDown(self):
        self.server.__exit__()
        self.scratch.cleanup()

    def keygen(self, name):
        prefix = os.path.join(self.scratch.work, name)
        result = run(["--keygen", prefix], self.scratch.work)
        self.assertEqual(result.returncode, 0, result)
        return prefix + ".key", prefix + ".pub"

    def verify(self, *options, path=LIST):
        return run(["--verify"] + list(options) + [self.server.url(path)], self.client)

    def assert_only_the_list_was_asked_for(self, path=LIST):
        self.assertEqual([row[3].split(" ")[1] for row in self.server.access()], ["/" + path])
        self.server.clear_log()

    def test_a_matching_tree_answers_zero(self):
        for options, last in (([], "Verified 5 files: 0 differ"), (["-a"], "[s] 174 {Verified} 5 0"),
                              (["--key", self.pub], "Verified 5 files: 0 differ")):
            with self.subTest(options=options):
                result = self.verify(*options)
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(result.lines()[-1], last)
                self.assert_only_the_list_was_asked_for()

    def test_each_difference_is_named_and_nothing_changes(self):
        client = self.client
        os.remove(os.path.join(client, "a.dat"))
        write_file(os.path.join(client, "sub", "b.dat"), FILES["sub/b.dat"] + b"x", T0)
        # The same size and time: only the digest tells.
        changed = bytearray(FILES["sub/c.dat"])
        changed[3] ^= 1
        write_file(os.path.join(client, "sub", "c.dat"), bytes(changed), T0, 0o644)
        os.remove(os.path.join(client, "d.dat"))
        os.makedirs(os.path.join(client, "d.dat"))
        write_file(os.path.join(client, "gone.dat"), b"still here\n")
        expected = [("a.dat", "missing"), ("sub/b.dat", "size differs"), ("sub/c.dat", "digest differs"),
                    ("d.dat", "not a regular file"), ("gone.dat", "obsolete")]
        before = snapshot(client)
        plain = self.verify()
        self.assertEqual(plain.returncode, 172, plain)
        differing = [line for line in plain.lines() if ": " in line and not line.startswith("Verified")]
        self.assertEqual(sorted(differing), sorted("%s: %s" % pair for pair in expected))
        self.assertEqual(plain.lines()[-1], "Verified 5 files: 5 differ")
        self.assert_only_the_list_was_asked_for()
        status = self.verify("-a", "--key", self.pub)
        self.assertEqual(status.returncode, 172, status)
        lines = [line for line in status.lines() if line.startswith("[s] 172 ")]
        self.assertEqual(sorted(lines), sorted("[s] 172 {Differs} {%s} {%s}" % pair for pair in expected))
        self.assertEqual(status.lines()[-1], "[s] 174 {Verified} 5 5")
        self.assert_only_the_list_was_asked_for()
        self.assertEqual(snapshot(client), before)
        self.assertFalse(os.path.exists(os.path.join(client, TEMP_DIR)))

    def test_an_unfinished_atomic_update_counts_as_a_difference(self):
        write_file(os.path.join(self.client, TEMP_DIR, "journal"), b"#pakfetch journal 1\n")
        result = self.verify("-a")
        self.assertEqual(result.returncode, 172, result)
        self.assertIn("[s] 172 {Differs} {%s/journal} {unfinished update}" % TEMP_DIR, result.lines())
        # Verifying finishes nothing: the journal is the next update's.
        self.assertTrue(os.path.exists(os.path.join(self.client, TEMP_DIR, "journal")))

    def test_a_list_without_digests_is_refused(self):
        for options, want in (([], "Terminated: the packing list dir/plain.lst carries no digests to verify against"),
                              (["-a"], "[f] 173 {Packing list without digests} {dir/plain.lst}")):
            with self.subTest(options=options):
                result = self.verify(*options, path="dir/plain.lst")
                self.assertEqual(result.returncode, 255, result)
                self.assertIn(want, result.out + result.err)
                self.assertNotIn("Verified", result.out)

    def test_a_list_of_another_key_is_not_trusted(self):
        os.remove(os.path.join(self.client, "a.dat"))
        result = self.verify("-a", "--key", self.other_pub)
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.lines()[-1], "[f] 139 {Bad signature}")
        self.assertFalse(any(" 172 " in line for line in result.lines()), result)
        unsigned = self.verify("-a", "--key", self.pub, path="dir/plain.lst")
        self.assertEqual(unsigned.returncode, 255, unsigned)
        self.assertEqual(unsigned.lines()[-1], "[f] 136 {Packing list not signed}")


if __name__ == "__main__":
    unittest.main()
