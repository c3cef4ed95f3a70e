"""Publishing deletions with -m --previous: a publisher regenerates the list with find | sort, and a
file removed from the input becomes an obsolete line, a directory left empty goes too, and a client
synced with the new list loses them; escaped names and signed lists included."""

import os
import shutil
import subprocess
import unittest

from pakfetch_support import Nginx, Scratch, pakfetch_bin, read_file, run, write_file

T0 = 1600000000


def find_sort_write(folder, *options):
    """find . -type f | sort | pakfetch -m OPTIONS in folder, the lists themselves left out."""
    command = "find . -type f ! -name '*.lst' | sort | %s -m %s" % (
        pakfetch_bin(), " ".join("'%s'" % option for option in options))
    return subprocess.run(["sh", "-c", command], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)


class Previous(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.root = os.path.join(self.scratch.www, "dir")
        self.files = {
            "a.dat": b"alpha",
            "keep/d.dat": b"delta",
            "sub/b.dat": b"bravo",
            "sub/deeper/c.dat": b"charlie",
            "space name.txt": b"space",
            "100%.txt": b"percent",
        }
        for name, content in self.files.items():
            write_file(os.path.join(self.root, name), content, T0)

    def tearDown(self):
        self.scratch.cleanup()

    def publish(self, *options):
        """Writes packing.lst anew; the list it replaces becomes old.lst."""
        current = os.path.join(self.root, "packing.lst")
        if os.path.exists(current):
            os.replace(current, os.path.join(self.root, "old.lst"))
        result = find_sort_write(self.root, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        write_file(current, result.stdout)
        return result.stdout.decode("latin-1")

    def sync(self, server, *options):
        result = run(list(options) + [server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        return result

    def remove_published(self, *names):
        for name in names:
            os.remove(os.path.join(self.root, name))
        for folder in ("sub/deeper", "sub"):
            path = os.path.join(self.root, folder)
            if os.path.isdir(path) and not os.listdir(path):
                os.rmdir(path)

    def client_files(self):
        found = []
        for dirpath, dirnames, filenames in os.walk(self.scratch.client):
            dirnames[:] = [d for d in dirnames if d != "..pakfetch"]
            for name in filenames:
                found.append(os.path.relpath(os.path.join(dirpath, name), self.scratch.client))
            for name in dirnames:
                found.append(os.path.relpath(os.path.join(dirpath, name), self.scratch.client) + "/")
        return sorted(found)

    def test_removed_files_and_emptied_directories_leave_the_client(self):
        first = self.publish()
        self.assertNotIn("\nO./", first)
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.sync(server)
            self.assertEqual(read_file(os.path.join(self.scratch.client, "space name.txt")), b"space")
            self.remove_published("a.dat", "sub/b.dat", "sub/deeper/c.dat", "space name.txt", "100%.txt")
            second = self.publish("--previous", "old.lst")
            # The list is escaped (a blank in a name): every obsolete path is written escaped.
            self.assertTrue(second.startswith("#-#pakfetch 200 "), second)
            obsolete = [line for line in second.splitlines() if line.startswith("O")]
            self.assertEqual(obsolete, ["O./100%25.txt", "O./a.dat", "O./space%20name.txt", "O./sub/b.dat",
                                        "O./sub/deeper/c.dat", "O./sub/deeper", "O./sub"])
            result = self.sync(server)
        self.assertIn("Removing obsolete file: space name.txt", result.lines())
        self.assertIn("Removing obsolete directory: sub", result.lines())
        self.assertEqual(self.client_files(), ["keep/", "keep/d.dat", "packing.lst"])
        self.assertEqual(read_file(os.path.join(self.scratch.client, "keep", "d.dat")), b"delta")

    def test_removals_are_kept_on_until_the_name_is_listed_again(self):
        self.publish()
        self.remove_published("a.dat")
        second = self.publish("--previous", "old.lst")
        self.assertEqual([line for line in second.splitlines() if line.startswith("O")], ["O./a.dat"])
        # The third list still removes a.dat, for a client that skipped the second one.
        self.remove_published("keep/d.dat")
        third = self.publish("--previous", "old.lst")
        self.assertEqual([line for line in third.splitlines() if line.startswith("O")],
                         ["O./a.dat", "O./keep/d.dat", "O./keep"])
        # Listed again, a name is no obsolete line any more.
        write_file(os.path.join(self.root, "a.dat"), b"alpha again", T0 + 10)
        fourth = self.publish("--previous", "old.lst")
        self.assertEqual([line for line in fourth.splitlines() if line.startswith("O")],
                         ["O./keep/d.dat", "O./keep"])
        self.assertIn("\n./a.dat 11 ", fourth)

    def test_with_a_signature(self):
        prefix = os.path.join(self.scratch.work, "pub")
        self.assertEqual(run(["--keygen", prefix], self.scratch.work).returncode, 0)
        self.publish("--sign", prefix + ".key")
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.sync(server, "--key", prefix + ".pub")
            self.remove_published("sub/b.dat", "sub/deeper/c.dat")
            # Both orders of the options; the old list is a signed one.
            shutil.copy(os.path.join(self.root, "packing.lst"), os.path.join(self.root, "signed.lst"))
            for options in (("--previous", "signed.lst", "--sign", prefix + ".key"),
                            ("--sign", prefix + ".key", "--previous", "signed.lst")):
                with self.subTest(options=options):
                    text = find_sort_write(self.root, *options)
                    self.assertEqual(text.returncode, 0, text.stderr)
                    lines = text.stdout.decode("latin-1").splitlines()
                    self.assertEqual([line for line in lines if line.startswith("O")],
                                     ["O./sub/b.dat", "O./sub/deeper/c.dat", "O./sub/deeper", "O./sub"])
                    self.assertTrue(lines[-1].startswith("#-#signature "), lines[-1])
            write_file(os.path.join(self.root, "packing.lst"), text.stdout)
            self.sync(server, "--key", prefix + ".pub")
        self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "sub")))
        self.assertEqual(read_file(os.path.join(self.scratch.client, "a.dat")), b"alpha")

    def test_refusals(self):
        cases = [
            (["--previous", "missing.lst"], "Terminated: can't read previous list 'missing.lst': "
                                            "No such file or directory\n"),
            (["--previous"], None),
            (["--previous", "old.lst", "--valid-for", "60"], None),
        ]
        write_file(os.path.join(self.root, "old.lst"), b"X not a list\n")
        for options, err in cases:
            with self.subTest(options=options):
                result = find_sort_write(self.root, *options)
                self.assertEqual(result.returncode, 255)
                self.assertEqual(result.stdout, b"")
                if err is not None:
                    self.assertEqual(result.stderr.decode(), err)
                else:
                    self.assertTrue(result.stderr.decode().startswith("pakfetch V 3.00.\n"), result.stderr)
        result = find_sort_write(self.root, "--previous", "old.lst")
        self.assertEqual(result.returncode, 255)
        self.assertEqual(result.stdout, b"")
        # The reader's reason, as a refusal of the old list.
        self.assertEqual(result.stderr, b"Terminated: can't read previous list 'old.lst': Packing list syntax. "
                                        b"Unrecognized line.\n")


if __name__ == "__main__":
    unittest.main()
