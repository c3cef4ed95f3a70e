"""The command line: usage, unknown options, value options attached and separate, the URL
argument's first character, a value option with nothing behind it, an empty -t, options behind
the URL, and arguments that have no place in their mode."""

import os
import subprocess
import unittest

from pakfetch_support import Nginx, Scratch, entry, pakfetch_bin, read_file, run, write_file

T0 = 1600000000
USAGE = ("pakfetch V 3.00.\n"
         "Usage (get update): pakfetch [-x proxy-host] [-u user -p pass] [-a] [-t tempdir] @http://host/URI\n"
         "Usage (create list): pakfetch -m <files.lst >packing.lst\n")
USAGE_LINE = "[f] 107 {Usage error. pakfetch V 3.00.}\n"


def misplaced(argument, why):
    """The plain report of an argument that has no place: the usage, the argument, the help."""
    return USAGE + "Unexpected argument '%s': %s.\nEvery option: pakfetch --help\n" % (argument, why)


# The help's usage lines, which a bad -j or --timeout value is shown with.
HELP_USAGE = ("Usage (get update):  pakfetch [options] @http://host[:port]/path/packing.lst\n"
              "                     pakfetch [options] @https://host[:port]/path/packing.lst\n"
              "Usage (create list): pakfetch -m [--previous OLD.lst] [--allow-empty]\n"
              "                         [--sign KEY [--cert CERT] [--valid-for SECONDS]] <files.lst >packing.lst\n"
              "Usage (make keys):   pakfetch --keygen PREFIX\n"
              "                     pakfetch --certify ROOT.key LIST.pub [--valid-for SECONDS] >LIST.cert\n"
              "                     pakfetch -h | --help\n"
              "                     pakfetch -V | --version\n")


def bad_value(option, most):
    """The plain report of a bad -j or --timeout value: which option, its range, today's usage."""
    return ("Terminated: %s takes a whole number from 1 to %d.\n" % (option, most) + HELP_USAGE +
            "Every option: pakfetch --help\n")


URL_HINT = ("A valid URL reads @http://host[:port]/path/packing.lst or @https://host[:port]/path/packing.lst\n"
            "(no user or password in it: give them with -u and -p).\n")


class WithoutServer(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def test_table(self):
        # arguments, standard output, error stream
        cases = [
            ([], "", USAGE),
            (["-a"], USAGE_LINE, ""),
            (["-v"], "", USAGE),
            (["-a", "-v", "-x", "proxy"], USAGE_LINE, ""),
            (["-t"], "", USAGE),
            (["-a", "-u"], USAGE_LINE, ""),
            (["-a", "-p"], USAGE_LINE, ""),
            (["-x"], "", USAGE),
            (["-t", "", "@http://127.0.0.1:1/dir/list"], "", USAGE),
            (["-a", "-t", "", "@http://127.0.0.1:1/dir/list"], USAGE_LINE, ""),
            (["-k", "@http://127.0.0.1:1/dir/list"], "", "Terminated: unknown option 'k'\n"),
            (["-a", "-k"], "[f] 108 {Unknown option} 'k'\n", ""),
            (["-q"], "", USAGE),
            (["--helpme"], "", "Terminated: unknown option '-'\n"),
            (["-a", "-m", "@http://127.0.0.1:1/dir/list"], "[f] 108 {Unknown option} 'm'\n", ""),
            (["-v", "-m"], "", "Terminated: unknown option 'm'\n"),
            (["-", "@http://127.0.0.1:1/dir/list"], "", "Terminated: unknown option '-'\n"),
            (["xhttp:/127.0.0.1:1/dir/list"], "", "Terminated: URL syntax\n" + URL_HINT),
            (["-a", "ftp://127.0.0.1:1/dir/list"], "[f] 109 {Invalid URL syntax}\n", ""),
            (["-a", "@ftp://127.0.0.1/dir/list"], "[f] 109 {Invalid URL syntax}\n", ""),
            (["@ftp://127.0.0.1/dir/list"], "", "Terminated: URL syntax\n" + URL_HINT),
            (["-a", ""], "[f] 109 {Invalid URL syntax}\n", ""),
            (["@http://no-slash-behind-the-host"], "", "Terminated: URL syntax\n" + URL_HINT),
            (["http://no-slash-behind-the-host"], "", "Terminated: URL syntax\n" + URL_HINT),
        ]
        for args, out, err in cases:
            with self.subTest(args=args):
                result = run(args, self.scratch.client)
                self.assertEqual(result.returncode, 255, result)
                self.assertEqual(result.out, out)
                self.assertEqual(result.err, err)
                self.assertEqual(os.listdir(self.scratch.client), [])


class MisplacedArguments(unittest.TestCase):
    """Every argument is read: one that has no place in its mode is named, nothing is touched."""

    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def test_table(self):
        url = "@http://127.0.0.1:1/dir/list"
        # arguments, standard output, error stream
        cases = [
            ([url, "@http://127.0.0.1:1/other"], "", misplaced("@http://127.0.0.1:1/other", "one URL only")),
            ([url, "-q", "word"], "", misplaced("word", "one URL only")),
            (["-a", url, "word"], "[f] 147 {Unexpected argument} {word}\n", ""),
            (["--sign", "k.key", url], "", misplaced("--sign", "an option of -m only")),
            ([url, "--valid-for=60"], "", misplaced("--valid-for=60", "an option of -m only")),
            ([url, "--previous", "old.lst"], "", misplaced("--previous", "an option of -m only")),
            (["-a", url, "--sign", "k.key"], "[f] 147 {Unexpected argument} {--sign}\n", ""),
            ([url, "--keygen", "game"], "", misplaced("--keygen", "a mode of its own: pakfetch --keygen PREFIX")),
            ([url, "--checksum=yes"], "", misplaced("--checksum=yes", "takes no value")),
            ([url, "-k"], "", "Terminated: unknown option 'k'\n"),
            ([url, "-j"], "", bad_value("-j", 32)),
            ([url, "--timeout=0"], "", bad_value("--timeout", 3600)),
            ([url, "--timeout"], "", bad_value("--timeout", 3600)),
            (["-a", url, "-j", "0"], USAGE_LINE, ""),
            (["-a", url, "--timeout=x"], USAGE_LINE, ""),
            ([url, "--low-speed=10"], "", USAGE),
            ([url, "--key="], "", USAGE),
            (["-m", "-a"], "", misplaced("-a", "no option of -m")),
            (["-m", "files.lst"], "", misplaced("files.lst", "no option of -m")),
            (["-m", "--sign", "k.key", "--key", "k.pub"], "", misplaced("--key", "no option of -m")),
            (["-m", "--previous", "old.lst", "--valid-for", "60"], "", misplaced("--valid-for", "only with --sign")),
            (["-m", "--sign"], "", USAGE),
            (["--keygen", "a", "b"], "", misplaced("b", "one PREFIX only")),
            (["--keygen"], "", USAGE),
            (["--keygen", ""], "", USAGE),
            (["--keygen="], "", USAGE),
            ([url, "--allow-empty"], "", misplaced("--allow-empty", "an option of -m only")),
            (["-m", "--allow-empty=yes"], "", misplaced("--allow-empty=yes", "takes no value")),
        ]
        for args, out, err in cases:
            with self.subTest(args=args):
                result = run(args, self.scratch.client, b"./a.dat\n")
                self.assertEqual(result.returncode, 255, result)
                self.assertEqual(result.out, out)
                self.assertEqual(result.err, err)
                self.assertEqual(os.listdir(self.scratch.client), [])


class OptionsBehindTheUrl(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.scratch.publish({"a.dat": (b"abc", T0, 0o644)})

    def tearDown(self):
        self.scratch.cleanup()

    def test_a_key_given_last_is_in_force(self):
        # The list is not signed: with the key written behind the URL the run refuses it.
        prefix = os.path.join(self.scratch.work, "game")
        self.assertEqual(run(["--keygen", prefix], self.scratch.work).returncode, 0)
        with Nginx(self.scratch.www, self.scratch.work) as server:
            url = server.url("dir/packing.lst")
            for args in ([url, "--key", prefix + ".pub"], [url, "--key=" + prefix + ".pub"]):
                with self.subTest(args=args):
                    result = run(args, self.scratch.client)
                    self.assertEqual(result.returncode, 255, result)
                    self.assertEqual(result.err, "Terminated: packing list is not signed\n")
                    self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "a.dat")))

    def test_report_options_behind_the_url(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            url = server.url("dir/packing.lst")
            before = run(["-a", "--timeout", "30", url], self.scratch.client)
            os.remove(os.path.join(self.scratch.client, "a.dat"))
            behind = run([url, "--timeout=30", "-a"], self.scratch.client)
        self.assertEqual(behind.returncode, 0, behind)
        self.assertEqual(behind.out, before.out)
        self.assertIn("[s] 123 {Skipped unchanged files} 0", behind.lines())
        self.assertEqual(read_file(os.path.join(self.scratch.client, "a.dat")), b"abc")


class HelpAndVersion(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def test_help_names_every_option_on_standard_output(self):
        for args in (["-h"], ["--help"], ["-a", "-h", "@ignored"], ["-u", "me", "--help"]):
            with self.subTest(args=args):
                result = run(args, self.scratch.client)
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(result.err, "")
                for option in ("-a ", "-q ", "-v ", "-x HOST", "-u USER", "-p PASSWORD", "-t DIR", "--key ",
                               "--checksum", "--low-speed ", "-m ", "--previous ", "--sign ", "--valid-for ",
                               "--allow-empty", "--keygen ",
                               "-h | --help", "-V | --version", "@http://", "@https://"):
                    self.assertIn(" " + option, result.out)
                self.assertEqual(os.listdir(self.scratch.client), [])

    def test_a_text_that_cannot_be_written_fails(self):
        for args in (["-h"], ["--version"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                process = subprocess.run([pakfetch_bin()] + args, cwd=self.scratch.client, stdout=full,
                                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual(process.returncode, 255, process)
                self.assertEqual(process.stderr, b"Terminated: Could not write standard output\n")

    def test_the_help_usage_lines_are_those_of_a_bad_value(self):
        result = run(["-h"], self.scratch.client)
        self.assertEqual(result.out.split("\n", 1)[1][:len(HELP_USAGE)], HELP_USAGE)

    def test_version_names_program_and_package(self):
        for args in (["-V"], ["--version"]):
            with self.subTest(args=args):
                result = run(args, self.scratch.client)
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(result.err, "")
                self.assertRegex(result.out, r"^pakfetch V 3\.00 \(gamepackage \d+\.\d+(\.\d+)*\)\n$")


class UrlWithoutAt(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.scratch.publish({"sub/a.dat": (b"abc", T0, 0o644)})

    def tearDown(self):
        self.scratch.cleanup()

    def test_a_url_as_it_stands_runs_as_with_the_at(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            url = server.url("dir/packing.lst")
            self.assertTrue(url.startswith("@http://"))
            result = run([url[1:]], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.lines(), ["GET dir/packing.lst...OK", "N sub/a.dat...OK", "Skipped 0 unchanged files"])
        self.assertEqual(read_file(os.path.join(self.scratch.client, "sub", "a.dat")), b"abc")


class Quiet(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def test_only_failures_warnings_and_the_summary(self):
        text = ("#-#pakfetch 101\n" + entry("new.dat", 3, T0) + entry("same.dat", 4, T0) + entry("mode.dat", 4, T0)
                + "O./gone.dat\nO./full\n")
        write_file(os.path.join(self.scratch.www, "dir", "packing.lst"), text.encode())
        write_file(os.path.join(self.scratch.www, "dir", "new.dat"), b"new")
        write_file(os.path.join(self.scratch.client, "same.dat"), b"same", T0)
        write_file(os.path.join(self.scratch.client, "mode.dat"), b"mode", T0, 0o400)
        write_file(os.path.join(self.scratch.client, "gone.dat"), b"gone")
        write_file(os.path.join(self.scratch.client, "full", "kept.dat"), b"kept")
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = run(["-q", server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        # The directory that could not go is named with its warning; nothing else but the summary.
        self.assertEqual(result.out, "Removing obsolete directory: full\n"
                                     "...Warning: Directory not removed: Directory not empty\n"
                                     "Skipped 1 unchanged files\n")
        self.assertEqual(result.err, "")
        self.assertEqual(read_file(os.path.join(self.scratch.client, "new.dat")), b"new")
        self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "gone.dat")))
        self.assertEqual(os.stat(os.path.join(self.scratch.client, "mode.dat")).st_mode & 0o777, 0o644)

    def test_a_failure_is_reported_as_always(self):
        text = "#-#pakfetch 101\n" + entry("missing.dat", 3, T0)
        write_file(os.path.join(self.scratch.www, "dir", "packing.lst"), text.encode())
        with Nginx(self.scratch.www, self.scratch.work) as server:
            quiet = run(["-q", server.url("dir/packing.lst")], self.scratch.client)
            plain = run([server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(quiet.returncode, 255, quiet)
        self.assertEqual(quiet.err, "Terminated. Could not transfer missing.dat\n")
        self.assertEqual(quiet.err, plain.err)
        # The HTTP status line stays, without the lines of progress in front of it.
        self.assertTrue(quiet.out.startswith("Error: dir/missing.dat HTTP status 404"), quiet)
        self.assertTrue(plain.out.endswith(quiet.out), (plain, quiet))

    def test_status_lines_are_not_quietened(self):
        self.scratch.publish({"a.dat": (b"abc", T0, 0o644)})
        with Nginx(self.scratch.www, self.scratch.work) as server:
            loud = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
            os.remove(os.path.join(self.scratch.client, "a.dat"))
            quiet = run(["-a", "-q", server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(quiet.returncode, 0, quiet)
        self.assertEqual(quiet.out, loud.out)


class ValueOptions(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.scratch.publish({"sub/a.dat": (b"abc", T0, 0o644)})

    def tearDown(self):
        self.scratch.cleanup()

    def test_prefix_attached_separate_and_with_slash(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            url = server.url("dir/packing.lst")
            for args in (["-t", "stage"], ["-tstage"], ["-t", "stage/"], ["-tstage/"], ["-t", "-stage"]):
                with self.subTest(args=args):
                    folder = args[-1][2:] if args[-1].startswith("-t") else args[-1]
                    folder = folder.rstrip("/")
                    result = run(["-a"] + args + [url, "-q"], self.scratch.client)
                    self.assertEqual(result.returncode, 0, result)
                    self.assertIn("[a] 120 {mv required} {%s/packing.lst} {packing.lst}" % folder, result.lines())
                    self.assertIn("[a] 120 {mv required} {%s/sub/a.dat} {sub/a.dat}" % folder, result.lines())
                    self.assertEqual(read_file(os.path.join(self.scratch.client, folder, "sub", "a.dat")), b"abc")
                    self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "sub")))

    def test_prefix_without_status_lines_stages_and_changes_modes_here(self):
        write_file(os.path.join(self.scratch.client, "sub", "a.dat"), b"abc", T0, 0o400)
        write_file(os.path.join(self.scratch.www, "dir", "b.dat"), b"new")
        text = "#-#pakfetch 101\n" + entry("sub/a.dat", 3, T0) + entry("b.dat", 3, T0)
        write_file(os.path.join(self.scratch.www, "dir", "packing.lst"), text.encode())
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = run(["-t", "stage", server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.lines(), ["GET dir/packing.lst...OK", "M sub/a.dat", "N b.dat...OK",
                                          "Skipped 0 unchanged files"])
        # The compared file got its mode; the download stays below the prefix.
        self.assertEqual(os.stat(os.path.join(self.scratch.client, "sub", "a.dat")).st_mode & 0o777, 0o644)
        self.assertEqual(read_file(os.path.join(self.scratch.client, "stage", "b.dat")), b"new")
        self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "b.dat")))
        self.assertTrue(os.path.exists(os.path.join(self.scratch.client, "stage", "packing.lst")))


if __name__ == "__main__":
    unittest.main()
