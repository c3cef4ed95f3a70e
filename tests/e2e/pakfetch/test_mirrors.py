"""Mirrors (--mirror URL, with a signed list only): the list always comes from the command-line URL;
its files come from the list's location or, once a place fails them, from the mirrors in the order
given. A place that is down, stalls, answers with a failure or serves bytes that do not match the
signed digest is left for the rest of the run (by every -j transfer alike) and reported in both
styles; the file is tried from the next place; when every place is left the file fails and the old
one stays. Mirrors never get the credentials. Bytes kept from one place may be continued from
another only because the whole-file digest covers the joined file: a joined file that does not
match is fetched whole from the same place, which is not left for it."""

import os
import socket
import unittest

from pakfetch_support import Nginx, ScriptedServer, Scratch, answer, leftovers, read_file, run, write_file

T0 = 1600000000
SIZE = 40000
# The scripted server's generated body bytes (body_size): byte i is i % 251.
A_BODY = bytes(i % 251 for i in range(SIZE))
FILES = {"a.dat": (A_BODY, T0), "sub/b.dat": (b"the second file\n" * 20, T0 + 60)}
OLD_A = b"the old first file\n"
LIST = "dir/packing.lst"


def changed(content):
    altered = bytearray(content)
    altered[len(altered) // 2] ^= 0x20
    return bytes(altered)


def free_port():
    """A loopback port nothing listens on (bound, then closed): a mirror that is down."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def keygen(prefix):
    result = run(["--keygen", prefix], os.path.dirname(prefix))
    assert result.returncode == 0, result
    return prefix + ".key", prefix + ".pub"


def place(url):
    """A place as the reports name it: scheme, host, port and directory."""
    return url[1:] if url.startswith("@") else url


class MirrorTest(unittest.TestCase):
    # Files a test publishes besides FILES.
    EXTRA = {}

    def setUp(self):
        self.scratch = Scratch()
        self.key, self.pub = keygen(os.path.join(self.scratch.work, "game"))
        self.files = dict(FILES, **self.EXTRA)
        self.list_text = self.publish(os.path.join(self.scratch.www, "dir"), self.files, sign=True)
        write_file(os.path.join(self.scratch.client, "a.dat"), OLD_A, T0 - 100)

    def tearDown(self):
        self.scratch.cleanup()

    def publish(self, base, files, sign=False):
        for path, (content, seconds) in files.items():
            write_file(os.path.join(base, path), content, seconds, 0o644)
        if not sign:
            return None
        names = "".join("./%s\n" % path for path in sorted(files)).encode()
        result = run(["-m", "--sign", self.key], base, names)
        assert result.returncode == 0, result
        write_file(os.path.join(base, "packing.lst"), result.stdout)
        return result.stdout

    def folder(self, name, files):
        """A mirror's web root with files below dir/, and its work folder."""
        root = os.path.join(self.scratch.path, name)
        self.publish(os.path.join(root, "dir"), files)
        work = os.path.join(self.scratch.path, name + "-work")
        os.makedirs(work)
        return root, work

    def work(self, name):
        path = os.path.join(self.scratch.path, name)
        os.makedirs(path)
        return path

    def drop_files_at_the_location(self):
        """The list's location keeps the list only: every file request gets a 404."""
        for path in self.files:
            os.remove(os.path.join(self.scratch.www, "dir", path))

    def fetch(self, url, mirrors, *options, status_lines=False):
        args = (["-a"] if status_lines else []) + list(options) + ["--key", self.pub]
        for mirror in mirrors:
            args += ["--mirror", mirror]
        return run(args + [url], self.scratch.client)

    def clean_client(self):
        for path in self.files:
            local = os.path.join(self.scratch.client, path)
            if os.path.exists(local):
                os.remove(local)
        write_file(os.path.join(self.scratch.client, "a.dat"), OLD_A, T0 - 100)

    def assert_synced(self, result):
        self.assertEqual(result.returncode, 0, result)
        for path, (content, seconds) in self.files.items():
            local = os.path.join(self.scratch.client, path)
            self.assertEqual(read_file(local), content, path)
            self.assertEqual(int(os.stat(local).st_mtime), seconds, path)
        self.assertEqual(leftovers(self.scratch.client), [])


class ThreeMirrors(MirrorTest):
    def test_one_down_one_changed_one_good_syncs_byte_exact_and_reports_each_place(self):
        self.drop_files_at_the_location()
        down = "http://127.0.0.1:%d/dir/" % free_port()
        bad_root, bad_work = self.folder("changed", {"a.dat": (changed(A_BODY), T0), "sub/b.dat": FILES["sub/b.dat"]})
        good_root, good_work = self.folder("good", FILES)
        with Nginx(self.scratch.www, self.scratch.work) as location, Nginx(bad_root, bad_work) as bad, \
                Nginx(good_root, good_work) as good:
            here = place(location.url("dir/"))
            bad_url = place(bad.url("dir/"))
            # The good mirror named by its copy of the list: the directory counts.
            good_url = place(good.url("dir/packing.lst"))
            good_place = place(good.url("dir/"))
            for status_lines in (True, False):
                with self.subTest(status_lines=status_lines):
                    self.clean_client()
                    bad.clear_log()
                    result = self.fetch(location.url(LIST), [down, bad_url, good_url], status_lines=status_lines)
                    self.assert_synced(result)
                    if status_lines:
                        left = [line for line in result.lines() if line.startswith("[s] 160 ")]
                        self.assertEqual(left, ["[s] 160 {Mirror left} {%s} {failed}" % here,
                                                "[s] 160 {Mirror left} {%s} {failed}" % down,
                                                "[s] 160 {Mirror left} {%s} {digest mismatch}" % bad_url], result)
                        starts = [line for line in result.lines() if line.startswith("[s] 161 ")]
                        self.assertEqual(starts, ["[s] 161 {From mirror} {a.dat} {%s}" % down,
                                                  "[s] 161 {From mirror} {a.dat} {%s}" % bad_url,
                                                  "[s] 161 {From mirror} {a.dat} {%s}" % good_place,
                                                  "[s] 161 {From mirror} {sub/b.dat} {%s}" % good_place], result)
                        self.assertNotIn("[f]", result.out)
                    else:
                        self.assertIn("...Warning: %s left for this run: failed\n" % here, result.out)
                        self.assertIn("...Warning: %s left for this run: failed\n" % down, result.out)
                        self.assertIn("...Warning: %s left for this run: digest mismatch\n" % bad_url, result.out)
                        self.assertIn("from %s...OK\n" % good_place, result.out)
                        self.assertIn("N sub/b.dat...from %s...OK\n" % good_place, result.out)
                        self.assertIn("connection refused", result.err)
                    # The changed mirror was left at a.dat: sub/b.dat was never asked of it.
                    self.assertEqual([row[3] for row in bad.access() if "b.dat" in row[3]], [])
            # The list came from the command-line URL only.
            self.assertEqual([row[3] for row in good.access() if "packing.lst" in row[3]], [])

    def test_every_place_bad_fails_the_file_and_keeps_the_old_one(self):
        self.drop_files_at_the_location()
        down = "http://127.0.0.1:%d/dir/" % free_port()
        bad_root, bad_work = self.folder("changed", {"a.dat": (changed(A_BODY), T0)})
        with Nginx(self.scratch.www, self.scratch.work) as location, Nginx(bad_root, bad_work) as bad:
            rows = [
                ("a mirror served wrong bytes", [down, place(bad.url("dir/"))], "[f] 144 {Digest mismatch} {a.dat}",
                 "Terminated. a.dat does not match its digest"),
                ("every place failed", [down], "[f] 131 {Failed to transfer} {a.dat}",
                 "Terminated. Could not transfer a.dat"),
            ]
            for name, mirrors, final, final_plain in rows:
                for status_lines in (True, False):
                    with self.subTest(name, status_lines=status_lines):
                        result = self.fetch(location.url(LIST), mirrors, status_lines=status_lines)
                        self.assertEqual(result.returncode, 255, result)
                        if status_lines:
                            self.assertEqual(result.lines()[-1], final, result)
                            left = [line for line in result.lines() if line.startswith("[s] 160 ")]
                            self.assertEqual(len(left), 1 + len(mirrors), result)
                        else:
                            self.assertEqual(result.err.splitlines()[-1], final_plain, result)
                        self.assertEqual(read_file(os.path.join(self.scratch.client, "a.dat")), OLD_A)
                        self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "sub", "b.dat")))
                        self.assertEqual(leftovers(self.scratch.client), [])


class Stalls(MirrorTest):
    def test_a_mirror_that_stalls_is_left_with_its_reason(self):
        self.drop_files_at_the_location()
        good_root, good_work = self.folder("good", FILES)
        # The head of every answer, then silence on an open connection.
        stall = {"raw": "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % SIZE, "close": False}
        with Nginx(self.scratch.www, self.scratch.work) as location, \
                ScriptedServer(self.work("stalling"), {"routes": {}, "default": stall}) as stalling, \
                Nginx(good_root, good_work) as good:
            stalling_url = place(stalling.url("dir/"))
            result = self.fetch(location.url(LIST), [stalling_url, place(good.url("dir/"))], "--timeout", "1",
                                status_lines=True)
            self.assert_synced(result)
            self.assertIn("[s] 160 {Mirror left} {%s} {stalled}" % stalling_url, result.lines(), result)
            # Left at a.dat, for the rest of the run.
            self.assertEqual(set(stalling.requests()), {"GET /dir/a.dat HTTP/1.1", "GET /dir/a.dat HTTP/1.0"})


class Parallel(MirrorTest):
    EXTRA = {"f%02d.dat" % i: (bytes([i]) * 3000 + b"%d" % i, T0 + i) for i in range(12)}

    def test_a_place_left_by_one_transfer_is_left_by_all(self):
        self.drop_files_at_the_location()
        bad_root, bad_work = self.folder("changed", {path: (changed(content), seconds)
                                                     for path, (content, seconds) in self.files.items()})
        good_root, good_work = self.folder("good", self.files)
        with Nginx(self.scratch.www, self.scratch.work) as location, Nginx(bad_root, bad_work) as bad, \
                Nginx(good_root, good_work) as good:
            bad_url = place(bad.url("dir/"))
            # Four transfers at once, one request each (requests sent ahead make more transfers).
            result = self.fetch(location.url(LIST), [bad_url, place(good.url("dir/"))], "-j", "4",
                                "--no-pipelining", status_lines=True)
            self.assert_synced(result)
            left = [line for line in result.lines() if line.startswith("[s] 160 ")]
            self.assertEqual(sorted(left), sorted(["[s] 160 {Mirror left} {%s} {failed}" % place(location.url("dir/")),
                                                   "[s] 160 {Mirror left} {%s} {digest mismatch}" % bad_url]), result)
            # Only the transfers that were at the changed mirror when it was first left asked it.
            asked = [row[3] for row in bad.access() if ".dat" in row[3]]
            self.assertLessEqual(len(asked), 4, asked)


class Credentials(MirrorTest):
    def test_a_mirror_never_gets_the_credentials(self):
        self.drop_files_at_the_location()
        routes = {"/dir/" + path: [answer(content, headers=[["ETag", '"m1"']])] for path, (content, _) in
                  self.files.items()}
        with Nginx(self.scratch.www, self.scratch.work) as location, \
                ScriptedServer(self.work("mirror"), {"routes": routes}) as mirror:
            result = self.fetch(location.url(LIST), [place(mirror.url("dir/"))], "-u", "player", "-p", "secret",
                                status_lines=True)
            self.assert_synced(result)
            heads = [line for line in mirror.log() if line.startswith("RAW ")]
            self.assertEqual(len(heads), len(self.files), mirror.log())
            for head in heads:
                self.assertNotIn("authorization", head.lower())


class ResumeAcrossPlaces(MirrorTest):
    """a.dat breaks off at the list's location after CUT bytes (ETag "v1") every time; the mirror
    claims the same validator."""

    CUT = 24000

    def scripted_location(self, workdir):
        cut = {"raw": "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nETag: \"v1\"\r\n\r\n" % SIZE
               + A_BODY[:self.CUT].decode("latin-1"), "close": True}
        routes = {"/" + LIST: [answer(self.list_text)], "/dir/a.dat": [cut],
                  "/dir/sub/b.dat": [answer(FILES["sub/b.dat"][0])]}
        return ScriptedServer(workdir, {"routes": routes})

    def rest(self, body):
        fields = [["Content-Range", "bytes %d-%d/%d" % (self.CUT, SIZE - 1, SIZE)], ["ETag", '"v1"']]
        return answer(body, status=206, headers=fields)

    def test_kept_bytes_go_on_from_a_mirror_when_the_joined_file_matches(self):
        routes = {"/dir/a.dat": [self.rest(A_BODY[self.CUT:])], "/dir/sub/b.dat": [answer(FILES["sub/b.dat"][0])]}
        with self.scripted_location(self.work("location")) as location, \
                ScriptedServer(self.work("mirror"), {"routes": routes}) as mirror:
            result = self.fetch(location.url(LIST), [place(mirror.url("dir/"))], status_lines=True)
            self.assert_synced(result)
            raw_heads = [line for line in mirror.log() if line.startswith("RAW ") and "a.dat" in line]
            self.assertEqual(len(raw_heads), 1, mirror.log())
            self.assertIn("Range: bytes=%d-" % self.CUT, raw_heads[0])
            self.assertIn('If-Range: "v1"', raw_heads[0])

    def test_a_joined_file_that_does_not_match_is_fetched_whole_and_the_mirror_stays(self):
        routes = {"/dir/a.dat": [self.rest(changed(A_BODY[self.CUT:])), answer(A_BODY)],
                  "/dir/sub/b.dat": [answer(FILES["sub/b.dat"][0])]}
        with self.scripted_location(self.work("location")) as location, \
                ScriptedServer(self.work("mirror"), {"routes": routes}) as mirror:
            mirror_url = place(mirror.url("dir/"))
            result = self.fetch(location.url(LIST), [mirror_url], status_lines=True)
            self.assert_synced(result)
            self.assertNotIn("{%s}" % mirror_url, "\n".join(l for l in result.lines() if l.startswith("[s] 160 ")))
            raw_heads = [line for line in mirror.log() if line.startswith("RAW ") and "a.dat" in line]
            self.assertEqual(len(raw_heads), 2, mirror.log())
            self.assertIn("Range: bytes=%d-" % self.CUT, raw_heads[0])
            self.assertNotIn("Range:", raw_heads[1])


class CommandLine(MirrorTest):
    def test_a_mirror_needs_a_signed_list_and_a_url_that_parses(self):
        rows = [
            ("without --key", ["--mirror", "http://127.0.0.1:1/dir/", "@http://127.0.0.1:1/dir/packing.lst"],
             "[f] 147 {Unexpected argument} {--mirror}",
             "Unexpected argument '--mirror': only with --key"),
            ("a URL that does not parse",
             ["--key", None, "--mirror", "ftp://m/dir/", "@http://127.0.0.1:1/dir/packing.lst"],
             "[f] 162 {Invalid mirror URL} {ftp://m/dir/}",
             "Terminated: mirror URL syntax: ftp://m/dir/"),
        ]
        for name, args, final, plain in rows:
            args = [self.pub if arg is None else arg for arg in args]
            for status_lines in (True, False):
                with self.subTest(name, status_lines=status_lines):
                    result = run((["-a"] if status_lines else []) + args, self.scratch.client)
                    self.assertEqual(result.returncode, 255, result)
                    if status_lines:
                        self.assertEqual(result.lines(), [final], result)
                    else:
                        self.assertIn(plain, result.err, result)
                        self.assertEqual(result.out, "", result)
                    self.assertEqual(read_file(os.path.join(self.scratch.client, "a.dat")), OLD_A)


if __name__ == "__main__":
    unittest.main()
