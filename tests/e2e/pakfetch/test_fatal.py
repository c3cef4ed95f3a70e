"""Every fatal report that a run can give, in both styles: exactly one "[f]" line with -a (on
standard output), exactly one "Terminated" line without it (on the error stream), and exit status
255 each time. The memory failures 106 and 126 cannot be caused from outside; the unit tests cover
them with a failing allocator."""

import os
import re
import resource
import signal
import unittest

from pakfetch_support import Nginx, Scratch, entry, run, sanitized_binary, write_file

T0 = 1600000000
LIST = "dir/packing.lst"


def publish_list(scratch, text, path=LIST):
    write_file(os.path.join(scratch.www, path), text.encode("latin-1"))


def with_file(scratch, name="a.dat", content=b"abc"):
    write_file(os.path.join(scratch.www, "dir", name), content)
    return entry(name, len(content), T0)


def limit_file_size():
    # Writes beyond 64 bytes fail with EFBIG instead of raising SIGXFSZ.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))


def setup_none(scratch):
    pass


def setup_list(text):
    def setup(scratch):
        publish_list(scratch, text)
    return setup


def setup_big_list(scratch):
    # A sparse file just over the 256 MiB the list may take.
    path = os.path.join(scratch.www, LIST)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(256 * 1024 * 1024 + 4096)


def setup_file_missing_on_server(scratch):
    publish_list(scratch, "#-#pakfetch 101\n" + entry("gone.dat", 3, T0))


def setup_list_name_is_a_directory(scratch):
    publish_list(scratch, "#-#pakfetch 101\n" + with_file(scratch))
    os.makedirs(os.path.join(scratch.client, "packing.lst", "inside"))


def setup_parent_is_a_file(scratch):
    publish_list(scratch, "#-#pakfetch 101\n" + with_file(scratch, "sub/a.dat"))
    write_file(os.path.join(scratch.client, "sub"), b"a file where a directory belongs")


def setup_long_list(scratch):
    publish_list(scratch, "#-#pakfetch 101\n" + "# padding to pass the file size limit\n" * 4 + with_file(scratch))


def setup_top_list(scratch):
    write_file(os.path.join(scratch.www, "top.lst"), ("#-#pakfetch 101\n" + entry("a.dat", 3, T0)).encode())


# name, setup, extra arguments, list URL path, status line (regex), plain line (regex), preexec
CASES = [
    ("100 request does not fit", setup_list("#-#pakfetch 101\n"), ["-u", "u" * 5000, "-p", "x"], LIST,
     r"\[f\] 100 \{Could not format request into buffer\}", r"Terminated\. Could not format request into buffer", None),
    ("102 list too big", setup_big_list, [], LIST,
     r"\[f\] 102 \{Memory allocation failure\} \d+", r"Terminated: Could not realloc \d+", None),
    ("103 newer version", setup_list("#-#pakfetch 201 from the future\n"), [], LIST,
     r"\[f\] 103 \{Packing list requires newer version of pakfetch\}",
     r"Terminated: This packing list requires newer version of pakfetch\.", None),
    ("104 two dots", setup_list("./a/../b 3 " + "Sun, 06 Nov 1994 08:49:37 GMT 644\n"), [], LIST,
     r"\[f\] 104 \{Packing list may not contain '\.\.' in file names\}",
     r'Terminated\. Packing list may not contain "\.\." in file names', None),
    ("105 unrecognized line", setup_list("#-#pakfetch 101\nX marks the spot\n"), [], LIST,
     r"\[f\] 105 \{Packing list includes unrecognized line\.\}",
     r"Terminated: Packing list syntax\. Unrecognized line\.", None),
    ("109 URL syntax", setup_none, [], None, r"\[f\] 109 \{Invalid URL syntax\}", r"Terminated: URL syntax", None),
    ("111 no slash", setup_top_list, [], "top.lst", r"\[f\] 111 \{No '/' in packing list URI\}",
     r"Terminated: No '/' in packing list URI", None),
    ("112 list cannot be saved", setup_list_name_is_a_directory, [], LIST,
     r"\[f\] 112 \{Can't open for writing\} \{packing\.lst\}",
     r"Terminated: can't save 'packing\.lst'\.  \(Packing list missing 'R'\?\)", None),
    ("113 list write error", setup_long_list, [], LIST, r"\[f\] 113 \{Write error\} \{packing\.lst\}",
     r"Terminated: can't save 'packing\.lst'\. write error", limit_file_size),
    ("117 file cannot be created", setup_parent_is_a_file, [], LIST,
     r"\[f\] 117 \{Could not open for writing\} \{sub/a\.dat\}", r"Terminated\. Could not open sub/a\.dat for writing",
     None),
    ("124 no blank behind the size", setup_list("#-#pakfetch 101\n./a.dat 3\n"), [], LIST,
     r"\[f\] 124 \{Packing file status information missing\}",
     r"Terminated: Packing list syntax\. File status information missing", None),
    ("125 no mode", setup_list("#-#pakfetch 101\n./a.dat 3 Sun, 06 Nov 1994 08:49:37 GMT \n"), [], LIST,
     r"\[f\] 125 \{Packing file status information missing\}",
     r"Terminated: Packing list syntax\. File status information missing", None),
    ("130 list not found", setup_none, [], "dir/nothing.lst",
     r"\[f\] 130 \{Can't get packing list\.\} \{dir/nothing\.lst\} \{E-1-HTTPaccess_Retrieve Status code is not 200\}",
     r"Terminated\.  can't get packing list", None),
    ("131 file not found", setup_file_missing_on_server, [], LIST, r"\[f\] 131 \{Failed to transfer\} \{gone\.dat\}",
     r"Terminated\. Could not transfer gone\.dat", None),
    ("134 redirect syntax", setup_list("#-#pakfetch 101\nRhttp:/no-host-here\n"), [], LIST,
     r"\[f\] 134 \{Redirect URL syntax\}", r"Terminated\.  Redirect URL syntax", None),
]


class FatalReports(unittest.TestCase):
    def run_case(self, case, status_lines):
        name, setup, extra, path, line_pattern, plain_pattern, preexec = case
        if setup is setup_big_list and sanitized_binary():
            # Under AddressSanitizer every realloc copies, and the list buffer grows block by block
            # once it is past half its limit: collecting 256 MiB takes minutes there.
            self.skipTest("a 256 MiB list is too slow under AddressSanitizer")
        scratch = Scratch()
        try:
            setup(scratch)
            with Nginx(scratch.www, scratch.work) as server:
                url = server.url(path) if path is not None else "@ftp://127.0.0.1/dir/packing.lst"
                args = (["-a"] if status_lines else []) + extra + [url]
                result = run_with(args, scratch.client, preexec)
            self.assertEqual(result.returncode, 255, "%s\n%r" % (name, result))
            if status_lines:
                fatal = [line for line in result.lines() if line.startswith("[f]")]
                self.assertEqual(len(fatal), 1, "%s\n%r" % (name, result))
                self.assertRegex(fatal[0], "^" + line_pattern + "$", name)
                self.assertEqual(result.lines()[-1], fatal[0], name)
                self.assertEqual(result.err, "", name)
            else:
                self.assertNotIn("[f]", result.out, name)
                errors = result.err.splitlines()
                terminated = [line for line in errors if line.startswith("Terminated")]
                self.assertEqual(len(terminated), 1, "%s\n%r" % (name, result))
                self.assertRegex(terminated[0], "^" + plain_pattern + "$", name)
                self.assertTrue(re.match(r"Terminated[:.]", terminated[0]), name)
        finally:
            scratch.cleanup()

    def test_status_line_style(self):
        for case in CASES:
            with self.subTest(case[0]):
                self.run_case(case, True)

    def test_plain_style(self):
        for case in CASES:
            with self.subTest(case[0]):
                self.run_case(case, False)

    def test_404_of_the_list_reports_101_before_130(self):
        scratch = Scratch()
        try:
            with Nginx(scratch.www, scratch.work) as server:
                result = run(["-a", server.url("dir/nothing.lst")], scratch.client)
                self.assertEqual(result.lines(), [
                    "[s] 129 {Starting Packing List} {dir/nothing.lst}",
                    "[s] 101 {HTTP status not OK} dir/nothing.lst 404",
                    "[f] 130 {Can't get packing list.} {dir/nothing.lst} "
                    "{E-1-HTTPaccess_Retrieve Status code is not 200}",
                ])
                plain = run([server.url("dir/nothing.lst")], scratch.client)
                self.assertTrue(plain.out.startswith("GET dir/nothing.lst...Error: dir/nothing.lst HTTP status 404"),
                                plain)
                self.assertEqual(plain.err, "Terminated.  can't get packing list\n")
        finally:
            scratch.cleanup()


def run_with(args, cwd, preexec):
    if preexec is None:
        return run(args, cwd)
    import subprocess
    from pakfetch_support import Result, pakfetch_bin
    process = subprocess.Popen([pakfetch_bin()] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec)
    out, err = process.communicate(timeout=60)
    return Result(process.returncode, out, err)


if __name__ == "__main__":
    unittest.main()
