"""--atomic: the whole update or nothing. A run that fails anywhere leaves the tree as it was (only
..pakfetch may differ); one that succeeds switches every file, removal and mode change together,
with the status lines of a run without --atomic. A journal left by an earlier run is finished
before anything else, by any run; a journal that would lead out of the tree, or that names files
other than the staging area's own, is refused and never followed."""

import hashlib
import os
import unittest

from pakfetch_support import TEMP_DIR, Nginx, Scratch, read_file, run, write_file

T0 = 1600000000
LIST = "dir/packing.lst"

NEW = {"a.dat": (b"new a\n" * 40, T0, 0o644), "sub/b.dat": (b"new b\n" * 50, T0, 0o644),
       "fresh/c.dat": (b"new c\n" * 60, T0, 0o644), "tool.sh": (b"#!/bin/sh\n", T0, 0o755)}
OLD = {"a.dat": b"old a\n", "sub/b.dat": b"old b\n", "gone.dat": b"obsolete\n", "tool.sh": b"#!/bin/sh\n"}


def snapshot(folder):
    """Every name below folder but the staging area, with the bytes and mode of each file."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames[:] = [d for d in dirnames if d != TEMP_DIR]
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            key = os.path.relpath(path, folder)
            if os.path.islink(path) or os.path.isdir(path):
                found[key] = None
            else:
                found[key] = (read_file(path), os.stat(path).st_mode & 0o777)
    return found


def journal_text(*steps):
    """A journal written whole: its steps, then the end line with their checksum."""
    body = b"#pakfetch journal 1\n" + b"".join(step + b"\n" for step in steps)
    return body + b"#end " + hashlib.sha256(body).hexdigest().encode() + b"\n"


class AtomicTest(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.client = self.scratch.client
        self.scratch.publish(NEW, extra="O./gone.dat\n")
        for name, data in OLD.items():
            write_file(os.path.join(self.client, name), data, T0 - 1000, 0o644)
        self.server = Nginx(self.scratch.www, self.scratch.work).__enter__()

    def tearDown(self):
        self.server.__exit__()
        self.scratch.cleanup()

    def fetch(self, *options, path=LIST):
        return run(list(options) + [self.server.url(path)], self.client)

    def assert_new(self):
        for name, (data, _, mode) in NEW.items():
            path = os.path.join(self.client, name)
            self.assertEqual(read_file(path), data, name)
            self.assertEqual(os.stat(path).st_mode & 0o777, mode, name)
        self.assertFalse(os.path.exists(os.path.join(self.client, "gone.dat")))
        self.assertFalse(os.path.exists(os.path.join(self.client, TEMP_DIR, "journal")))

    def test_a_run_that_succeeds_switches_everything(self):
        result = self.fetch("--atomic")
        self.assertEqual(result.returncode, 0, result)
        self.assert_new()
        self.assertIn("Removing obsolete file: gone.dat", result.out)
        self.assertEqual(os.listdir(self.client).count(TEMP_DIR), 0)

    def test_the_status_lines_are_those_of_a_run_without_atomic(self):
        plain = self.fetch("-a")
        self.assertEqual(plain.returncode, 0, plain)
        for name, data in OLD.items():
            write_file(os.path.join(self.client, name), data, T0 - 1000, 0o644)
        os.remove(os.path.join(self.client, "fresh", "c.dat"))
        atomic = self.fetch("-a", "--atomic")
        self.assertEqual(atomic.returncode, 0, atomic)
        self.assertEqual(atomic.lines(), plain.lines())
        # With -a the calling program removes obsolete files; pakfetch installed the rest.
        for name, (data, _, _) in NEW.items():
            self.assertEqual(read_file(os.path.join(self.client, name)), data, name)

    def test_a_failure_anywhere_leaves_the_tree_as_it_was(self):
        # The last file of the list is missing on the server: every other one was fetched by then.
        os.remove(os.path.join(self.scratch.www, "dir", "tool.sh"))
        write_file(os.path.join(self.scratch.www, "dir", "fresh", "c.dat"), NEW["fresh/c.dat"][0], T0)
        before = snapshot(self.client)
        for options in ([], ["-a"], ["-j", "3"], ["-a", "-j", "3"]):
            with self.subTest(options=options):
                # tool.sh needs a fetch: its listed size differs from the local one.
                result = self.fetch("--atomic", *options)
                self.assertEqual(result.returncode, 255, result)
                self.assertEqual(snapshot(self.client), before)
                staged = os.path.join(self.client, TEMP_DIR)
                self.assertEqual(os.listdir(staged) if os.path.isdir(staged) else [], [])
        write_file(os.path.join(self.scratch.www, "dir", "tool.sh"), NEW["tool.sh"][0], T0)
        result = self.fetch("--atomic")
        self.assertEqual(result.returncode, 0, result)
        self.assert_new()

    def test_a_failed_run_keeps_no_signing_state(self):
        key = os.path.join(self.scratch.work, "game")
        self.assertEqual(run(["--keygen", key], self.scratch.work).returncode, 0)
        base = os.path.join(self.scratch.www, "dir")
        names = "".join("./%s\n" % name for name in sorted(NEW)).encode()
        signed = run(["-m", "--sign", key + ".key"], base, names)
        self.assertEqual(signed.returncode, 0, signed)
        write_file(os.path.join(self.scratch.www, LIST), signed.stdout)
        os.remove(os.path.join(base, "tool.sh"))
        before = snapshot(self.client)
        result = self.fetch("--atomic", "--key", key + ".pub")
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(snapshot(self.client), before)
        write_file(os.path.join(base, "tool.sh"), NEW["tool.sh"][0], T0)
        result = self.fetch("--atomic", "--key", key + ".pub")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(len([name for name in os.listdir(self.client) if name.endswith(".signed")]), 1)

    def test_a_directory_that_a_file_replaces_goes_in_the_same_switch(self):
        self.scratch.publish({"cfg": (b"now a file\n", T0, 0o644)}, list_path="types/t.lst",
                             extra="O./cfg/x/y\nO./cfg/x\n")
        write_file(os.path.join(self.client, "cfg", "x", "y"), b"old\n")
        result = self.fetch("--atomic", path="types/t.lst")
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(read_file(os.path.join(self.client, "cfg")), b"now a file\n")
        self.assertFalse(os.path.exists(os.path.join(self.client, TEMP_DIR)))

    def test_a_journal_left_behind_is_finished_before_the_list_is_fetched(self):
        staging = os.path.join(self.client, TEMP_DIR)
        write_file(os.path.join(staging, "pakfetch-Ab12Cd"), b"from the journal\n", T0)
        write_file(os.path.join(self.client, "old dir", "x"), b"x")
        text = journal_text(b"R pakfetch-Ab12Cd deep/new%20name.dat", b"F gone.dat", b"F old%20dir/x",
                            b"D old%20dir", b"M 600 a.dat")
        for status_lines in (False, True):
            with self.subTest(status_lines=status_lines):
                write_file(os.path.join(staging, "journal"), text)
                # The list is not there: the journal is finished all the same.
                result = self.fetch(*(["-a"] if status_lines else []), path="dir/missing.lst")
                self.assertEqual(result.returncode, 255, result)
                first = result.lines()[0]
                if status_lines:
                    self.assertEqual(first, "[s] 171 {Finishing interrupted update} 5")
                else:
                    self.assertEqual(first, "Finishing the update an earlier run began (5 steps)")
                self.assertEqual(read_file(os.path.join(self.client, "deep", "new name.dat")), b"from the journal\n")
                for gone in ("gone.dat", "old dir", os.path.join(TEMP_DIR, "journal")):
                    self.assertFalse(os.path.exists(os.path.join(self.client, gone)), gone)
                self.assertEqual(os.stat(os.path.join(self.client, "a.dat")).st_mode & 0o777, 0o600)

    def test_a_torn_journal_is_dropped_without_a_step(self):
        text = journal_text(b"F a.dat")
        for torn in (text[:-10], text[:-1], text.replace(b"F a.dat", b"F b.dat"), b""):
            with self.subTest(torn=torn):
                write_file(os.path.join(self.client, TEMP_DIR, "journal"), torn)
                result = self.fetch("--atomic")
                self.assertEqual(result.returncode, 0, result)
                self.assertNotIn("Finishing", result.out)
                self.assert_new()

    def test_a_journal_that_leads_elsewhere_is_refused_and_not_followed(self):
        outside = self.scratch.outside
        write_file(os.path.join(outside, "victim"), b"the user's")
        os.symlink(outside, os.path.join(self.client, "link"))
        staging = os.path.join(self.client, TEMP_DIR)
        write_file(os.path.join(staging, "pakfetch-Ab12Cd"), b"planted\n")
        cases = [
            (b"R pakfetch-Ab12Cd " + outside.encode() + b"/victim", "is absolute"),
            (b"R pakfetch-Ab12Cd ../outside/victim", "holds '..'"),
            (b"R pakfetch-Ab12Cd sub/../../outside/victim", "holds '..'"),
            (b"F link/victim", "a directory on the way to 'link/victim' is a symbolic link"),
            (b"R ../../outside/victim a.dat", "is no staged file of ..pakfetch"),
            (b"R packing.lst a.dat", "is no staged file of ..pakfetch"),
            (b"D ./sub", "has an empty or '.' component"),
            (b"X a.dat", "a step is of no known form"),
        ]
        for step, why in cases:
            for status_lines in (False, True):
                with self.subTest(step=step, status_lines=status_lines):
                    # A harmless step first: a refused journal is not followed in part either.
                    write_file(os.path.join(staging, "journal"), journal_text(b"F gone.dat", step))
                    before = (snapshot(self.client), snapshot(self.scratch.outside))
                    result = self.fetch(*(["-a"] if status_lines else []), "--atomic")
                    self.assertEqual(result.returncode, 255, result)
                    path = os.path.join(TEMP_DIR, "journal")
                    if status_lines:
                        # The one line, before the list is asked for.
                        self.assertEqual(len(result.lines()), 1, result)
                        self.assertTrue(result.lines()[0].startswith("[f] 170 {Journal refused} {%s} {" % path))
                        self.assertIn(why, result.lines()[0])
                    else:
                        self.assertEqual(result.out, "")
                        self.assertIn("Terminated: journal '%s' not followed: " % path, result.err)
                        self.assertIn(why, result.err)
                    self.assertEqual((snapshot(self.client), snapshot(self.scratch.outside)), before)
        self.assertEqual(self.server.access(), [])

    def test_a_journal_that_is_a_link_is_refused(self):
        staging = os.path.join(self.client, TEMP_DIR)
        write_file(os.path.join(self.scratch.outside, "journal"), journal_text(b"F a.dat"))
        os.makedirs(staging)
        os.symlink(os.path.join(self.scratch.outside, "journal"), os.path.join(staging, "journal"))
        result = self.fetch("-a")
        self.assertEqual(result.returncode, 255, result)
        self.assertIn("[f] 170 {Journal refused}", result.out)
        self.assertEqual(read_file(os.path.join(self.client, "a.dat")), OLD["a.dat"])

    def test_atomic_with_a_temporary_prefix_is_refused(self):
        result = self.fetch("--atomic", "-t", "stage")
        self.assertEqual(result.returncode, 255, result)
        self.assertIn("Unexpected argument '--atomic': not with -t", result.err)
        self.assertFalse(os.path.exists(os.path.join(self.client, "stage")))


if __name__ == "__main__":
    unittest.main()
