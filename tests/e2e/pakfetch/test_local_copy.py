"""Files the publisher moved or copied: an entry whose listed digest is that of a file the list or
the previous list names at another path, where the client has it, is copied from there and never
fetched; the copy is checked against the digest first (a local file with other bytes sends the run
to the server), and its lines are those of a fetched file in both styles, with a -v trace that
names where it came from. Against nginx, with lists signed by pakfetch -m --sign."""

import os
import subprocess
import unittest

from pakfetch_support import Nginx, Scratch, pakfetch_bin, read_file, run, write_file

T0 = 1600000000


def content(seed, size):
    return bytes((i * 31 + seed * 7 + i // 251) % 256 for i in range(size))


class LocalCopy(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.root = os.path.join(self.scratch.www, "dir")
        prefix = os.path.join(self.scratch.work, "game")
        self.assertEqual(run(["--keygen", prefix], self.scratch.work).returncode, 0)
        self.key = prefix + ".key"
        self.pub = prefix + ".pub"

    def tearDown(self):
        self.scratch.cleanup()

    def publish(self, files):
        """The publisher's tree is exactly files ({name: bytes}), its list signed."""
        subprocess.run(["rm", "-rf", self.root], check=True)
        for name, data in files.items():
            write_file(os.path.join(self.root, name), data, T0)
        names = "".join("./%s\n" % name for name in sorted(files)).encode()
        result = run(["-m", "--sign", self.key], self.root, names)
        self.assertEqual(result.returncode, 0, result)
        write_file(os.path.join(self.root, "packing.lst"), result.stdout)

    def sync(self, server, *options):
        result = run(["--key", self.pub] + list(options) + [server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        return result

    def fetched(self, server):
        """The files the last runs asked the server for (the lists left out)."""
        return sorted(row[3].split()[1] for row in server.access() if not row[3].split()[1].endswith(".lst"))

    def check_tree(self, files):
        for name, data in files.items():
            self.assertEqual(read_file(os.path.join(self.scratch.client, name)), data, name)
            self.assertEqual(int(os.stat(os.path.join(self.scratch.client, name)).st_mtime), T0, name)

    def test_moved_and_copied_files_are_copied_not_fetched(self):
        first = {"maps/old.pak": content(1, 300000), "keep.dat": content(2, 70000), "small.txt": b"small"}
        second = {"maps/new/moved.pak": first["maps/old.pak"], "keep.dat": first["keep.dat"],
                  "keep-copy.dat": first["keep.dat"], "small.txt": b"small"}
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.publish(first)
            self.sync(server)
            server.clear_log()
            self.publish(second)
            result = self.sync(server, "-v")
            self.check_tree(second)
            self.assertEqual(self.fetched(server), [])
            self.assertIn("maps/new/moved.pak: copied from maps/old.pak", result.stderr.decode())
            self.assertIn("keep-copy.dat: copied from keep.dat", result.stderr.decode())

    def test_a_local_file_with_other_bytes_is_not_copied(self):
        first = {"old.pak": content(1, 100000)}
        second = {"new.pak": first["old.pak"]}
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.publish(first)
            self.sync(server)
            # The same size, one byte changed: the digest of the copy does not match.
            damaged = bytearray(first["old.pak"])
            damaged[50000] ^= 1
            write_file(os.path.join(self.scratch.client, "old.pak"), bytes(damaged), T0)
            server.clear_log()
            self.publish(second)
            result = self.sync(server, "-v")
            self.check_tree(second)
            self.assertEqual(self.fetched(server), ["/dir/new.pak"])
            self.assertNotIn("copied from", result.stderr.decode())

    def test_a_copy_is_reported_like_a_fetch_in_both_styles(self):
        first = {"a/old.pak": content(3, 200000), "b.dat": b"b"}
        second = {"a/new.pak": first["a/old.pak"], "b.dat": b"b"}
        for style in ([], ["-a"]):
            with self.subTest(style=style), Nginx(self.scratch.www, self.scratch.work) as server:
                outputs = []
                for source_there in (True, False):
                    subprocess.run(["rm", "-rf", self.scratch.client], check=True)
                    os.makedirs(self.scratch.client)
                    self.publish(first)
                    self.sync(server)
                    if not source_there:
                        os.remove(os.path.join(self.scratch.client, "a/old.pak"))
                    self.publish(second)
                    result = self.sync(server, *style)
                    self.check_tree({"a/new.pak": second["a/new.pak"]})
                    outputs.append(result)
                copied, fetched = outputs
                # The same lines; the progress of a fetch may come in more steps, to the same total.
                def lines(result):
                    return [line for line in result.stdout.decode().splitlines() if not line.startswith("[s] 118 ")]

                def last_progress(result):
                    return [line for line in result.stdout.decode().splitlines() if line.startswith("[s] 118 ")][-1:]

                self.assertEqual(lines(copied), lines(fetched))
                self.assertEqual(copied.stderr, fetched.stderr)
                self.assertEqual(last_progress(copied), last_progress(fetched))


if __name__ == "__main__":
    unittest.main()
