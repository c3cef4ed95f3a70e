"""What a run installs is what the list names, and what it does not fully name it leaves alone: lists
cut short, names listed twice and names with braces are refused before anything acts; temporary
files are pakfetch's own (a directory of its own, owner-only, any name length); the -m writer
lists names with blanks so that they come back whole, and never turns a line into another file's
removal."""

import os
import socket
import stat
import subprocess
import time
import unittest

from pakfetch_support import (TEMP_DIR, Nginx, ScriptedServer, Scratch, answer, entry, leftovers, pakfetch_bin,
                              read_file, run, write_file)

T0 = 1600000000
DATE = "Sun, 06 Nov 1994 08:49:37 GMT"
BRACES = "[f] 135 {Packing list may not contain braces in file names}"
BRACES_PLAIN = "Terminated. Packing list may not contain braces in file names"
UNRECOGNIZED = "[f] 105 {Packing list includes unrecognized line.}"
UNRECOGNIZED_PLAIN = "Terminated: Packing list syntax. Unrecognized line."


def snapshot(folder):
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            found[os.path.relpath(path, folder)] = read_file(path) if os.path.isfile(path) else None
    return found


class RefusedBeforeAnythingActs(unittest.TestCase):
    # name, list text, status line, plain report
    CASES = [
        ("list cut inside an obsolete line", "#-#pakfetch 101\n./good.dat 3 %s 644\nO./config.bak" % DATE,
         UNRECOGNIZED, UNRECOGNIZED_PLAIN),
        ("list cut inside an entry", "#-#pakfetch 101\nO./config\n./good.dat 3 %s 6" % DATE,
         UNRECOGNIZED, UNRECOGNIZED_PLAIN),
        ("a path listed twice", "#-#pakfetch 101\n./good.dat 3 %s 644\n./good.dat 3 %s 600\n" % (DATE, DATE),
         UNRECOGNIZED, UNRECOGNIZED_PLAIN),
        ("a path listed and obsolete", "#-#pakfetch 101\n./good.dat 3 %s 644\nO./good.dat\n" % DATE,
         UNRECOGNIZED, UNRECOGNIZED_PLAIN),
        ("braces that would make five fields", "#-#pakfetch 101\n./good.dat 3 %s 644\n./x}_{config 3 %s 644\n"
         % (DATE, DATE), BRACES, BRACES_PLAIN),
        ("escaped braces in an obsolete line", "./good.dat 3 %s 644\nO./config%%7D%%20%%7B\n" % DATE,
         BRACES, BRACES_PLAIN),
        ("braces in the saved list's name", "R/dir/list{1}.lst\n./good.dat 3 %s 644\n" % DATE,
         BRACES, BRACES_PLAIN),
    ]

    def test_each_refusal_acts_on_nothing(self):
        for name, text, line, plain in self.CASES:
            for status_lines in (True, False):
                with self.subTest(name=name, status_lines=status_lines):
                    scratch = Scratch()
                    try:
                        write_file(os.path.join(scratch.www, "dir", "packing.lst"), text.encode())
                        write_file(os.path.join(scratch.www, "dir", "good.dat"), b"abc")
                        write_file(os.path.join(scratch.client, "config"), b"the user's settings")
                        before = snapshot(scratch.path)
                        with Nginx(scratch.www, scratch.work) as server:
                            args = (["-a"] if status_lines else []) + [server.url("dir/packing.lst")]
                            result = run(args, scratch.client)
                            requests = [row[3] for row in server.access()]
                        self.assertEqual(result.returncode, 255, result)
                        if status_lines:
                            self.assertEqual(result.lines()[-1], line, result)
                        else:
                            self.assertEqual(result.err.splitlines(), [plain], result)
                        self.assertEqual(len(requests), 1, requests)
                        after = snapshot(scratch.path)
                        after = {k: v for k, v in after.items() if not k.startswith("work")}
                        before = {k: v for k, v in before.items() if not k.startswith("work")}
                        self.assertEqual(after, before)
                    finally:
                        scratch.cleanup()


class TemporaryFiles(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def test_a_file_listed_600_is_never_readable_by_others(self):
        size = 60000
        body = bytes(i % 251 for i in range(size))
        listing = ("#-#pakfetch 101\n" + entry("secret.key", size, T0, 0o600)).encode()
        script = {"routes": {"/dir/packing.lst": [answer(listing)],
                             "/dir/secret.key": [{"body_size": size, "split": 2000, "pause": 0.05}]}}
        with ScriptedServer(self.scratch.work, script) as server:
            process = subprocess.Popen([pakfetch_bin(), server.url("dir/packing.lst")], cwd=self.scratch.client,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            modes = []
            try:
                deadline = time.monotonic() + 30
                while process.poll() is None and time.monotonic() < deadline:
                    for path in leftovers(self.scratch.client):
                        try:
                            modes.append((path, stat.S_IMODE(os.lstat(path).st_mode)))
                        except OSError:
                            pass
                    time.sleep(0.01)
                self.assertEqual(process.wait(30), 0)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait(10)
        files = [(path, mode) for path, mode in modes if os.path.basename(path) != TEMP_DIR]
        self.assertTrue(files, "the temporary file was never seen")
        for path, mode in modes:
            self.assertEqual(mode & 0o077, 0, "%s was mode %o" % (path, mode))
        local = os.path.join(self.scratch.client, "secret.key")
        self.assertEqual(read_file(local), body)
        self.assertEqual(stat.S_IMODE(os.stat(local).st_mode), 0o600)
        self.assertEqual(leftovers(self.scratch.client), [])

    def test_the_users_files_are_never_taken_for_temporary_files(self):
        shaped = ".notes.txt.pakfetch-abc123"
        files = {shaped: (b"listed under a temporary-looking name", T0, 0o644),
                 "n" * 255: (b"the longest name there is", T0, 0o644),
                 "sub/" + "m" * 250: (b"deeper", T0, 0o600)}
        self.scratch.publish(files)
        write_file(os.path.join(self.scratch.client, ".other.pakfetch-zzzzzz"), b"the user's own")
        write_file(os.path.join(self.scratch.client, "pakfetch-zzzzzz"), b"the user's too")
        with Nginx(self.scratch.www, self.scratch.work) as server:
            for attempt in range(2):
                result = run([server.url("dir/packing.lst")], self.scratch.client)
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(result.lines()[-1], "Skipped %d unchanged files" % (0 if attempt == 0 else 3))
            requests = [row[3] for row in server.access()]
        self.assertEqual(len(requests), 5, requests)
        for path, (content, _, _) in files.items():
            self.assertEqual(read_file(os.path.join(self.scratch.client, path)), content, path)
        self.assertEqual(read_file(os.path.join(self.scratch.client, ".other.pakfetch-zzzzzz")), b"the user's own")
        self.assertEqual(read_file(os.path.join(self.scratch.client, "pakfetch-zzzzzz")), b"the user's too")
        self.assertEqual(leftovers(self.scratch.client), [])


def write_list(folder, names):
    """find | sort | pakfetch -m in folder, with the names given as find writes them."""
    text = "".join("./%s\n" % name for name in sorted(names))
    return subprocess.run([pakfetch_bin(), "-m"], cwd=folder, input=text.encode("latin-1"),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


class WrittenLists(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.root = os.path.join(self.scratch.www, "dir")
        os.makedirs(self.root)

    def tearDown(self):
        self.scratch.cleanup()

    def test_names_with_blanks_come_back_whole(self):
        published = {"notes 2024.txt": b"two words", "a  b/c d.dat": b"blanks in a directory", "100%.txt": b"percent",
                     "plain.dat": b"plain"}
        for name, content in published.items():
            write_file(os.path.join(self.root, name), content, T0, 0o644)
        result = write_list(self.root, published)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertNotIn(b"\nO./", result.stdout)
        write_file(os.path.join(self.root, "packing.lst"), result.stdout)
        # The client has a file of its own under the first word of a name with blanks.
        write_file(os.path.join(self.scratch.client, "notes"), b"the client's own notes")
        with Nginx(self.scratch.www, self.scratch.work) as server:
            sync = run([server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(sync.returncode, 0, sync)
        for name, content in published.items():
            self.assertEqual(read_file(os.path.join(self.scratch.client, name)), content, name)
        self.assertEqual(read_file(os.path.join(self.scratch.client, "notes")), b"the client's own notes")

    def test_a_name_with_a_line_feed_is_refused(self):
        write_file(os.path.join(self.root, "a"), b"a")
        write_file(os.path.join(self.root, "ok"), b"ok")
        write_file(os.path.join(self.root, "a\nO.Xok"), b"a name with a line feed")
        result = write_list(self.root, ["a", "ok", "a\nO.Xok"])
        self.assertEqual(result.returncode, 255)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"Terminated: Cannot list a file name that holds a line feed: ./a%0AO.Xok\n")

    def test_only_regular_files_are_listed(self):
        write_file(os.path.join(self.root, "real"), b"real", T0, 0o644)
        os.mkfifo(os.path.join(self.root, "fifo"))
        os.symlink("nowhere", os.path.join(self.root, "dangling"))
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.bind(os.path.join(self.root, "sock"))
            result = write_list(self.root, ["real", "fifo", "dangling", "sock"])
        finally:
            sock.close()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines()[2:], ["./real 4 %s 644" % (
            time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(T0)))])
        self.assertEqual(result.stderr.decode().splitlines(), [
            "Warning: Not a regular file, left out of the list: ./dangling",
            "Warning: Not a regular file, left out of the list: ./fifo",
            "Warning: Not a regular file, left out of the list: ./sock",
        ])


if __name__ == "__main__":
    unittest.main()
