"""Publishing as a user does it from --help: the writer run in a shell in the served folder, its list
served by nginx and read by a client. The recipe works as written; each refusal names its line and its
cause; a list that a client would take as empty, an old list the shell has emptied and names that
would send a terminal commands are refused; a path that changes between file and directory is removed
before the entry that needs it."""

import os
import pty
import re
import shutil
import subprocess
import unittest

from pakfetch_support import ROOT, Nginx, Scratch, pakfetch_bin, read_file, run, write_file

T0 = 1600000000
DATE = "Sun, 06 Nov 1994 08:49:37 GMT"
NOTHING = ("Terminated: Nothing to list: no line of the input names a file (--allow-empty writes the list all "
           "the same)\n")
UNSAFE_PLAIN = 'Terminated. Packing list may not contain ".." in file names\n'
UNSAFE_LINE = "[f] 104 {Packing list may not contain '..' in file names}"
# The C1 controls as a terminal takes them: in UTF-8 and as bytes of no UTF-8 character.
C1_BYTES = (b"\xc2\x9b", b"\xc2\x85", b"\xc2\x9d", b"\x9b", b"\x85")


def shell(command, folder):
    """Runs command with sh in folder, as a publisher types it: pakfetch found on the PATH."""
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(pakfetch_bin())) + os.pathsep + env.get("PATH", "")
    # sort in the C locale, so that the order of the lines is known.
    env["LC_ALL"] = "C"
    return subprocess.run(["sh", "-c", command], cwd=folder, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)


class Publishing(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.root = os.path.join(self.scratch.www, "game")
        self.files = {"a.dat": b"alpha", "maps/one.map": b"map one", "maps/deep/two.map": b"map two"}
        for name, content in self.files.items():
            write_file(os.path.join(self.root, name), content, T0)

    def tearDown(self):
        self.scratch.cleanup()

    def published(self):
        return read_file(os.path.join(self.root, "packing.lst")).decode("latin-1")

    def sync(self, server):
        return run([server.url("game/packing.lst")], self.scratch.client)

    def test_the_help_recipe_as_written(self):
        recipe = "find . | sort | pakfetch -m > packing.lst"
        first = shell(recipe, self.root)
        self.assertEqual((first.returncode, first.stderr), (0, b""))
        listed = [line.split(" ")[0] for line in self.published().splitlines() if not line.startswith("#")]
        self.assertEqual(listed, ["./a.dat", "./maps/deep/two.map", "./maps/one.map"])
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = self.sync(server)
            self.assertEqual(result.returncode, 0, result)
            self.assertEqual(result.lines()[-1], "Skipped 0 unchanged files", result)
            for name, content in self.files.items():
                self.assertEqual(read_file(os.path.join(self.scratch.client, name)), content, name)
            # Published again over the list of the first time, which find now lists: never an entry of
            # itself, whose size and time would be those of a list being written.
            write_file(os.path.join(self.root, "maps", "three.map"), b"map three", T0)
            again = shell(recipe, self.root)
            self.assertEqual((again.returncode, again.stderr), (0, b""))
            self.assertNotIn("packing.lst", self.published())
            result = self.sync(server)
            self.assertEqual(result.returncode, 0, result)
            self.assertEqual(result.lines()[1:], ["N maps/three.map...OK", "Skipped 3 unchanged files"], result)

    def test_the_recipe_with_a_signature(self):
        keys = os.path.join(self.scratch.work, "game")
        self.assertEqual(run(["--keygen", keys], self.scratch.work).returncode, 0)
        recipe = "find . | sort | pakfetch -m --sign '%s.key' > packing.lst" % keys
        # The second time find lists the list of the first, which is no file of the release.
        for attempt in (1, 2):
            result = shell(recipe, self.root)
            self.assertEqual((result.returncode, result.stderr), (0, b""), attempt)
            self.assertNotIn("packing.lst", self.published())
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = run(["--key", keys + ".pub", server.url("game/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        for name, content in self.files.items():
            self.assertEqual(read_file(os.path.join(self.scratch.client, name)), content, name)

    def test_a_line_that_is_no_list_line_is_named(self):
        cases = [
            ("find * -type f | sort | pakfetch -m > packing.lst", "Input line 1", "a.dat"),
            ('find "$PWD" -type f | sort | pakfetch -m > packing.lst', "Input line 1",
             os.path.join(os.path.realpath(self.root), "a.dat")),
            ("(echo ./a.dat; echo maps/one.map) | pakfetch -m > packing.lst", "Input line 2", "maps/one.map"),
        ]
        for command, where, line in cases:
            with self.subTest(command=command):
                result = shell(command, os.path.realpath(self.root))
                self.assertEqual(result.returncode, 255, result.stderr)
                self.assertEqual(result.stderr.decode(), "Terminated: %s must begin with ./ (as find . writes "
                                                         "names): '%s'\n" % (where, line))

    def test_no_list_without_a_file(self):
        for command in ("find . -name '*.none' | sort | pakfetch -m > packing.lst",
                        "find . -type d | sort | pakfetch -m > packing.lst",
                        "pakfetch -m < /dev/null > packing.lst"):
            with self.subTest(command=command):
                result = shell(command, self.root)
                self.assertEqual(result.returncode, 255, result.stderr)
                self.assertEqual(result.stderr.decode(), NOTHING)
                self.assertEqual(self.published(), "")

    def test_allow_empty_writes_the_list_that_a_client_warns_of(self):
        keys = os.path.join(self.scratch.work, "game")
        self.assertEqual(run(["--keygen", keys], self.scratch.work).returncode, 0)
        for command in ("pakfetch -m --allow-empty < /dev/null > packing.lst",
                        "find . -type d | sort | pakfetch -m --allow-empty > packing.lst",
                        "pakfetch -m --sign '%s.key' --allow-empty < /dev/null > packing.lst" % keys):
            with self.subTest(command=command):
                result = shell(command, self.root)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                signed = "--sign" in command
                self.assertEqual("#-#signed " in self.published(), signed)
                key = ["--key", keys + ".pub"] if signed else []
                with Nginx(self.scratch.www, self.scratch.work) as server:
                    plain = run(key + [server.url("game/packing.lst")], self.scratch.client)
                    lines = run(key + ["-a", server.url("game/packing.lst")], self.scratch.client)
                # Nothing to do, said on the error stream; the exit status as for any complete run.
                self.assertEqual(plain.returncode, 0, plain)
                self.assertEqual(plain.err, "Warning: the packing list game/packing.lst names no file and no "
                                            "obsolete file: nothing to update\n", plain)
                self.assertEqual(plain.lines(), ["GET game/packing.lst...OK", "Skipped 0 unchanged files"], plain)
                self.assertEqual(lines.returncode, 0, lines)
                self.assertIn("[s] 152 {Packing list names no file} {game/packing.lst}", lines.lines(), lines)
                self.assertEqual(lines.lines()[-1], "[s] 123 {Skipped unchanged files} 0", lines)
                self.assertEqual(lines.err, "", lines)

    def test_a_list_with_only_removals_is_no_empty_list(self):
        write_file(os.path.join(self.root, "packing.lst"), b"#-#pakfetch 101\nO./old.dat\n")
        write_file(os.path.join(self.scratch.client, "old.dat"), b"old")
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = self.sync(server)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.err, "", result)
        self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "old.dat")))

    def test_the_writer_on_a_terminal_shows_its_usage_instead_of_waiting(self):
        master, slave = pty.openpty()
        try:
            result = subprocess.run([pakfetch_bin(), "-m"], cwd=self.root, stdin=slave, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=30)
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.stdout, b"")
        usage = result.stderr.decode()
        self.assertTrue(usage.startswith("Usage (create list): pakfetch -m [--previous OLD.lst]"), usage)
        self.assertIn("find . | sort | pakfetch -m > packing.lst\n", usage)
        self.assertTrue(usage.endswith("Every option: pakfetch --help\n"), usage)

    def test_the_old_list_emptied_by_the_shell_is_refused(self):
        self.assertEqual(shell("find . -type f | sort | pakfetch -m > packing.lst", self.root).returncode, 0)
        os.remove(os.path.join(self.root, "a.dat"))
        refused = ("Terminated: can't read previous list 'packing.lst': it is also the output of this run (with "
                   "> the shell has emptied it already): write the new list to another file, then move it into "
                   "place\n")
        for redirect in (">", ">>"):
            with self.subTest(redirect=redirect):
                result = shell("find . -type f | sort | pakfetch -m --previous packing.lst %s packing.lst"
                               % redirect, self.root)
                self.assertEqual(result.returncode, 255, result.stderr)
                self.assertEqual(result.stderr.decode(), refused)
        write_file(os.path.join(self.root, "empty.lst"), b"")
        result = shell("find . -type f ! -name '*.lst' | sort | pakfetch -m --previous empty.lst > new.lst",
                       self.root)
        self.assertEqual(result.returncode, 255, result.stderr)
        self.assertEqual(result.stderr.decode(), "Terminated: can't read previous list 'empty.lst': the file is "
                                                 "empty\n")
        self.assertEqual(read_file(os.path.join(self.root, "new.lst")), b"")

    def test_names_with_terminal_controls_are_not_listed(self):
        for control in C1_BYTES:
            with self.subTest(control=control):
                folder = os.path.join(self.scratch.work, "c1")
                shutil.rmtree(folder, ignore_errors=True)
                name = b"a" + control + b"2Jb"
                write_file(os.path.join(os.fsencode(folder), name), b"x", T0)
                result = shell("find . | sort | pakfetch -m > ../c1.lst", folder)
                self.assertEqual(result.returncode, 255, result.stderr)
                shown = "".join("%%%02X" % byte for byte in control)
                self.assertEqual(result.stderr.decode(), "Terminated: Cannot list a file name that holds a control "
                                                         "character: ./a%s2Jb\n" % shown)


class PathsThatChangeType(unittest.TestCase):
    """A release in which a file becomes a directory, or the other way, published with --previous as
    the man page shows it."""

    def setUp(self):
        self.scratch = Scratch()
        self.root = os.path.join(self.scratch.www, "game")
        os.makedirs(self.root)

    def tearDown(self):
        self.scratch.cleanup()

    def release(self, files):
        """Replaces the published files and writes the list with --previous the last one."""
        for name in os.listdir(self.root):
            path = os.path.join(self.root, name)
            if name == "packing.lst":
                continue
            if os.path.isdir(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        for name, content in files.items():
            write_file(os.path.join(self.root, name), content, T0)
        old = os.path.join(self.scratch.work, "old.lst")
        current = os.path.join(self.root, "packing.lst")
        previous = ""
        if os.path.exists(current):
            shutil.move(current, old)
            previous = "--previous '%s'" % old
        result = shell("find . -type f ! -name packing.lst | sort | pakfetch -m %s > packing.lst" % previous,
                       self.root)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        return [line.split(" ")[0] for line in read_file(current).decode().splitlines() if not line.startswith("#")]

    def test_a_file_that_becomes_a_directory(self):
        self.release({"x": b"file x", "keep.dat": b"k"})
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.assertEqual(run([server.url("game/packing.lst")], self.scratch.client).returncode, 0)
            self.assertEqual(self.release({"x/y": b"file y", "keep.dat": b"k"}), ["./keep.dat", "O./x", "./x/y"])
            result = run([server.url("game/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.lines()[1:], ["Removing obsolete file: x", "N x/y...OK", "Skipped 1 unchanged files"])
        self.assertEqual(read_file(os.path.join(self.scratch.client, "x", "y")), b"file y")

    def test_a_directory_that_becomes_a_file_is_emptied_first(self):
        self.release({"x/y": b"file y", "x/sub/z": b"file z", "keep.dat": b"k"})
        self.assertEqual(self.release({"x": b"file x", "keep.dat": b"k"}),
                         ["./keep.dat", "O./x/sub/z", "O./x/y", "O./x/sub", "./x"])

    def test_a_directory_that_becomes_a_file_reaches_the_client(self):
        # The list removes what the directory held before its entry; the emptied directory where the
        # file goes is removed before the file arrives.
        self.release({"x/y": b"file y", "keep.dat": b"k"})
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.assertEqual(run([server.url("game/packing.lst")], self.scratch.client).returncode, 0)
            self.release({"x": b"file x", "keep.dat": b"k"})
            result = run([server.url("game/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(read_file(os.path.join(self.scratch.client, "x")), b"file x")
        self.assertEqual(result.lines()[1:], ["Removing obsolete file: x/y", "Removing obsolete directory: x",
                                              "N x...OK", "Skipped 1 unchanged files"])

    def test_old_lists_converge(self):
        # Lists of an older writer: the removals of a path that changes type stand behind the entries
        # that need the path, or name a directory that entries are in now. The first run brings the
        # client in line, the next finds nothing to do.
        cases = [
            ("directory becomes a file", {"x/y": b"file y", "x/sub/z": b"file z"},
             ["./x", "O./x/sub/z", "O./x/y", "O./x/sub"], {"x": b"file x"},
             ["Removing obsolete file: x/sub/z", "Removing obsolete file: x/y", "Removing obsolete directory: x/sub",
              "Removing obsolete directory: x", "N x...OK"]),
            ("file becomes a directory", {"x": b"file x"}, ["./x/y", "O./x"], {"x/y": b"file y"},
             ["Removing obsolete file: x", "N x/y...OK"]),
        ]
        for name, before, lines, after, report in cases:
            for options in ([], ["-j", "4"]):
                with self.subTest(name, options=options):
                    shutil.rmtree(self.root)
                    client = os.path.join(self.scratch.work, "client")
                    shutil.rmtree(client, ignore_errors=True)
                    for path, content in before.items():
                        write_file(os.path.join(client, path), content, T0)
                    text = "#-#pakfetch 101\n"
                    for line in lines:
                        path = line[2:] if line.startswith("./") else None
                        if path is None:
                            text += line + "\n"
                            continue
                        write_file(os.path.join(self.root, path), after[path], T0)
                        text += "%s %d %s 644\n" % (line, len(after[path]), DATE)
                    write_file(os.path.join(self.root, "packing.lst"), text.encode())
                    with Nginx(self.scratch.www, self.scratch.work) as server:
                        first = run(options + [server.url("game/packing.lst")], client)
                        second = run(options + [server.url("game/packing.lst")], client)
                    self.assertEqual(first.returncode, 0, first)
                    for path, content in after.items():
                        self.assertEqual(read_file(os.path.join(client, path)), content)
                    self.assertEqual(sorted(first.lines()[1:-1]), sorted(report), first)
                    if not options:
                        self.assertEqual(first.lines()[1:-1], report, first)
                    self.assertEqual(second.returncode, 0, second)
                    self.assertEqual(second.lines()[1:], ["Skipped %d unchanged files" % len(after)], second)


class NamesWithTerminalControls(unittest.TestCase):
    """A list whose names hold C1 controls, raw or escaped, is refused before anything is fetched, in
    both report styles, and none of their bytes reach the output."""

    def names(self):
        raw = [b"./a" + control + b"2Jb" for control in C1_BYTES]
        escaped = [b"./a" + "".join("%%%02X" % byte for byte in control).encode() + b"2Jb" for control in C1_BYTES]
        return raw + escaped + [b"O./x" + C1_BYTES[0]]

    def test_refused_before_anything_is_fetched(self):
        scratch = Scratch()
        try:
            write_file(os.path.join(scratch.www, "dir", "good.dat"), b"abc", T0)
            with Nginx(scratch.www, scratch.work) as server:
                for name in self.names():
                    for status_lines in (False, True):
                        with self.subTest(name=name, status_lines=status_lines):
                            text = b"./good.dat 3 " + DATE.encode() + b" 644\n" + name
                            if not name.startswith(b"O"):
                                text += b" 1 " + DATE.encode() + b" 644"
                            write_file(os.path.join(scratch.www, "dir", "packing.lst"), text + b"\n")
                            server.clear_log()
                            args = (["-a"] if status_lines else []) + [server.url("dir/packing.lst")]
                            result = run(args, scratch.client)
                            self.assertEqual(result.returncode, 255, result)
                            if status_lines:
                                self.assertEqual(result.lines()[-1], UNSAFE_LINE, result)
                            else:
                                self.assertEqual(result.err, UNSAFE_PLAIN, result)
                            for control in C1_BYTES:
                                self.assertNotIn(control, result.stdout + result.stderr)
                            self.assertEqual([row[3] for row in server.access()],
                                             ["GET /dir/packing.lst HTTP/1.1"])
                            self.assertFalse(os.path.exists(os.path.join(scratch.client, "good.dat")))
        finally:
            scratch.cleanup()

    def test_utf8_names_with_the_same_bytes_inside_are_fetched(self):
        scratch = Scratch()
        try:
            # U+66F8 and U+1F600 hold the bytes 9B and 9F inside their UTF-8 form.
            names = ["\u66f8.txt", "\U0001f600"]
            lines = ""
            for name in names:
                write_file(os.path.join(scratch.www, "dir", name), b"abc", T0)
                lines += "./%s 3 %s 644\n" % (name, DATE)
            write_file(os.path.join(scratch.www, "dir", "packing.lst"), lines.encode())
            with Nginx(scratch.www, scratch.work) as server:
                result = run([server.url("dir/packing.lst")], scratch.client)
            self.assertEqual(result.returncode, 0, result)
            for name in names:
                self.assertEqual(read_file(os.path.join(scratch.client, name)), b"abc", name)
        finally:
            scratch.cleanup()


def manual_examples():
    """The command blocks of the manual page's EXAMPLES, as a reader types them."""
    with open(os.path.join(ROOT, "man", "pakfetch.1"), encoding="utf-8") as f:
        page = f.read()
    section = page.split("\n.SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0]
    blocks = re.findall(r"^\.EX\n(.*?)^\.EE$", section, re.M | re.S)
    return [block.replace("\\-", "-").replace("\\(ti", "~").replace("\\&", "") for block in blocks]


class ManualExamples(unittest.TestCase):
    """Every example of the manual page run in order as written, with only the places replaced: the
    served folder, the server's name, the home directory, /tmp and the shipped copy of the key."""

    def setUp(self):
        self.scratch = Scratch()
        self.root = os.path.join(self.scratch.www, "game")
        self.files = {"a.dat": b"alpha", "maps/one.map": b"map one", "maps/deep/two.map": b"map two"}
        for name, content in self.files.items():
            write_file(os.path.join(self.root, name), content, T0)
        self.home = os.path.join(self.scratch.work, "home")
        self.install = os.path.join(self.home, ".local", "share", "gamepackage")
        self.tmp = os.path.join(self.scratch.work, "tmp")
        self.offline = os.path.join(self.scratch.work, "offline")
        os.makedirs(self.install)
        os.makedirs(self.tmp)
        os.makedirs(self.offline)

    def tearDown(self):
        self.scratch.cleanup()

    def example(self, block, server):
        places = {"/srv/www/game": self.root, "http://www.example.org/": "http://127.0.0.1:%d/" % server.port,
                  "/usr/share/games/game/game.pub": "~/keys/game.pub", "/tmp/": self.tmp + "/",
                  "/media/offline/": self.offline + "/", "/usr/share/games/game/root.pub": self.offline + "/root.pub"}
        block = re.sub("|".join(re.escape(place) for place in places), lambda m: places[m.group(0)], block)
        env = dict(os.environ, HOME=self.home, LC_ALL="C")
        env["PATH"] = os.path.dirname(os.path.abspath(pakfetch_bin())) + os.pathsep + env.get("PATH", "")
        result = subprocess.run(["sh", "-e", "-c", block], cwd=self.install, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 0, (block, result))
        return result.stdout.decode(), result.stderr.decode()

    def test_the_examples_run_as_written(self):
        publish, sync, stage, sign, certified, release = manual_examples()
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.assertEqual(self.example(publish, server), ("", ""))
            out, err = self.example(sync, server)
            self.assertEqual(err, "")
            self.assertTrue(out.endswith("Skipped 0 unchanged files\n"), out)
            for name, content in self.files.items():
                self.assertEqual(read_file(os.path.join(self.install, name)), content, name)
            # A second run finds nothing to do.
            out, _ = self.example(sync, server)
            self.assertEqual(out.splitlines()[-1], "Skipped 3 unchanged files")
            out, _ = self.example(stage, server)
            self.assertEqual(out.splitlines()[-1], "[s] 123 {Skipped unchanged files} 3")
            out, err = self.example(sign, server)
            self.assertEqual(err, "")
            self.assertIn("#-#signed ", read_file(os.path.join(self.root, "packing.lst")).decode())
            self.assertTrue(out.endswith("Skipped 3 unchanged files\n"), out)
            out, err = self.example(certified, server)
            self.assertEqual(err, "")
            self.assertIn("#-#certificate ", read_file(os.path.join(self.root, "packing.lst")).decode())
            self.assertTrue(out.endswith("Skipped 3 unchanged files\n"), out)
            os.remove(os.path.join(self.root, "maps", "one.map"))
            self.assertEqual(self.example(release, server), ("", ""))
            self.assertIn("O./maps/one.map\n", read_file(os.path.join(self.root, "packing.lst")).decode())
            out, _ = self.example(sync, server)
        self.assertIn("Removing obsolete file: maps/one.map\n", out)
        self.assertFalse(os.path.exists(os.path.join(self.install, "maps", "one.map")))


if __name__ == "__main__":
    unittest.main()
