"""Signed packing lists against a hostile mirror and a hostile network: with --key only a list that
the publisher's key signed, that has not expired and that is not older than the one taken last time
is acted on, and every downloaded file must match its digest before it replaces the old one. Each
refusal leaves the directory as it was; the untampered list syncs byte-exact; and without --key a
signed list syncs as the unsigned one does (its digests still checked)."""

import glob
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from pakfetch_support import Nginx, Scratch, leftovers, pakfetch_bin, read_file, run, write_file

T0 = 1600000000
T1 = 1600000500
LIST = "dir/packing.lst"
FILES = {"a.dat": (b"the first file\n" * 300, T1, 0o644),
         "sub/b.dat": (bytes(range(256)) * 40, T0, 0o600)}

MISMATCH = "[f] 144 {Digest mismatch} {a.dat}"
MISMATCH_PLAIN = "Terminated. a.dat does not match its digest"


def snapshot(folder):
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            found[os.path.relpath(path, folder)] = read_file(path) if os.path.isfile(path) else None
    return found


def keygen(prefix):
    result = run(["--keygen", prefix], os.path.dirname(prefix))
    assert result.returncode == 0, result
    return prefix + ".key", prefix + ".pub"


def sign_text(body, key, signed_at, expires=None):
    """A trailer made with OpenSSL's own tool over body (bytes), for lists our writer would not make."""
    signed = body + b"#-#signed %d\n" % signed_at
    if expires is not None:
        signed += b"#-#expires %d\n" % expires
    # Ed25519 signs in one pass, which OpenSSL's tool does only over a file.
    with tempfile.NamedTemporaryFile() as message:
        message.write(signed)
        message.flush()
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", message.name],
                                   stdout=subprocess.PIPE, check=True, timeout=30).stdout
    return signed + b"#-#signature ed25519 " + signature.hex().encode() + b"\n"


def state_files(folder):
    """The signing state files in folder: pakfetch- and 32 hexadecimal digits, .signed."""
    names = [os.path.basename(path) for path in glob.glob(os.path.join(folder, "pakfetch-*.signed"))]
    return sorted(name for name in names if len(name) == len("pakfetch-.signed") + 32)


def is_list_or_state(name):
    return name == "packing.lst" or name.startswith("pakfetch-") and name.endswith(".signed")


def without_list(files):
    """A snapshot without the saved list and the signing state."""
    return {k: v for k, v in files.items() if not is_list_or_state(k)}


def unsigned_part(text):
    """The list without its trailer."""
    return text[:text.index(b"#-#signed ")]


class Publisher:
    """A scratch folder whose www/dir holds FILES and a list signed by pakfetch -m --sign."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.base = os.path.join(scratch.www, "dir")
        for path, (content, seconds, mode) in FILES.items():
            write_file(os.path.join(self.base, path), content, seconds, mode)
        self.key, self.pub = keygen(os.path.join(scratch.work, "game"))
        self.other_key, self.other_pub = keygen(os.path.join(scratch.work, "other"))

    def sign(self, *extra):
        names = "".join("./%s\n" % path for path in FILES).encode()
        result = run(["-m", "--sign", self.key] + list(extra), self.base, names)
        assert result.returncode == 0, result
        return result.stdout

    def plain(self):
        names = "".join("./%s\n" % path for path in FILES).encode()
        result = run(["-m"], self.base, names)
        assert result.returncode == 0, result
        return result.stdout

    def serve(self, text):
        write_file(os.path.join(self.scratch.www, LIST), text)


class SignedTest(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.publisher = Publisher(self.scratch)
        # The player's directory holds an older a.dat and the user's own file.
        write_file(os.path.join(self.scratch.client, "a.dat"), b"the old first file\n", T0, 0o644)
        write_file(os.path.join(self.scratch.client, "config"), b"the user's settings")

    def tearDown(self):
        self.scratch.cleanup()

    def fetch(self, server, *options, status_lines=False, path=LIST):
        args = (["-a"] if status_lines else []) + list(options) + [server.url(path)]
        return run(args, self.scratch.client)

    def assert_synced(self):
        for path, (content, seconds, mode) in FILES.items():
            local = os.path.join(self.scratch.client, path)
            self.assertEqual(read_file(local), content, path)
            self.assertEqual(int(os.stat(local).st_mtime), seconds, path)
        self.assertEqual(leftovers(self.scratch.client), [])


class Untampered(SignedTest):
    def test_the_signed_list_syncs_byte_exact_and_keeps_its_signing_time(self):
        text = self.publisher.sign("--valid-for", "3600")
        self.publisher.serve(text)
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = self.fetch(server, "--key", self.publisher.pub)
        self.assertEqual(result.returncode, 0, result)
        self.assert_synced()
        self.assertEqual(read_file(os.path.join(self.scratch.client, "packing.lst")), text)
        signed_at = int(text.split(b"#-#signed ")[1].split(b"\n")[0])
        states = state_files(self.scratch.client)
        self.assertEqual(len(states), 1, states)
        self.assertEqual(read_file(os.path.join(self.scratch.client, states[0])), b"%d\n" % signed_at)

    def test_with_a_temporary_prefix_every_file_is_verified_before_its_move_request(self):
        self.publisher.serve(self.publisher.sign())
        changed = bytearray(FILES["a.dat"][0])
        changed[7] ^= 1
        write_file(os.path.join(self.publisher.base, "a.dat"), bytes(changed), T1, 0o644)
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = self.fetch(server, "-t", "stage", "--key", self.publisher.pub, status_lines=True)
        self.assertEqual(result.returncode, 255, result)
        moves = [line for line in result.lines() if line.startswith("[a] 120 ")]
        states = state_files(os.path.join(self.scratch.client, "stage"))
        self.assertEqual(len(states), 1, states)
        # The list and its signing time may move; the changed file never gets a move request.
        self.assertEqual(moves, ["[a] 120 {mv required} {stage/packing.lst} {packing.lst}",
                                 "[a] 120 {mv required} {stage/%s} {%s}" % (states[0], states[0])], result)
        self.assertEqual(result.lines()[-1], MISMATCH, result)
        self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "stage", "a.dat")))

    def test_without_key_a_signed_list_syncs_as_the_unsigned_one(self):
        signed = self.publisher.sign()
        plain = self.publisher.plain()
        self.assertEqual(unsigned_part(signed).count(b"\n"), plain.count(b"\n"))
        outcomes = []
        for text in (plain, signed):
            for status_lines in (False, True):
                scratch = Scratch()
                try:
                    for path, (content, seconds, mode) in FILES.items():
                        write_file(os.path.join(scratch.www, "dir", path), content, seconds, mode)
                    write_file(os.path.join(scratch.www, LIST), text)
                    write_file(os.path.join(scratch.client, "a.dat"), b"the old first file\n", T0, 0o644)
                    with Nginx(scratch.www, scratch.work) as server:
                        args = (["-a"] if status_lines else []) + [server.url(LIST)]
                        result = run(args, scratch.client)
                    self.assertEqual(result.returncode, 0, result)
                    # The list's own progress line counts its bytes, which the trailer adds to.
                    lines = [line for line in result.lines() if not line.startswith("[s] 110 ")]
                    files = {k: v for k, v in snapshot(scratch.client).items() if k != "packing.lst"}
                    outcomes.append((status_lines, lines, result.err, files))
                finally:
                    scratch.cleanup()
        self.assertEqual(outcomes[0], outcomes[2])
        self.assertEqual(outcomes[1], outcomes[3])


class Refused(SignedTest):
    """Each case serves what an attacker could, and the run must end with its report, the directory as
    it was before."""

    def changed_file(self, publisher):
        text = publisher.sign()
        content, seconds, mode = FILES["a.dat"]
        changed = bytearray(content)
        changed[len(changed) // 2] ^= 0x20
        write_file(os.path.join(publisher.base, "a.dat"), bytes(changed), seconds, mode)
        return text

    def byte_changed(self, publisher):
        text = bytearray(publisher.sign())
        # The size of sub/b.dat in its entry line: one digit changed.
        at = text.index(b"./sub/b.dat ") + len(b"./sub/b.dat ")
        text[at] = ord("9") if text[at] != ord("9") else ord("8")
        return bytes(text)

    def unsigned(self, publisher):
        return publisher.plain()

    def other_key(self, publisher):
        body = unsigned_part(publisher.sign())
        return sign_text(body, publisher.other_key, int(time.time()))

    def expired(self, publisher):
        body = unsigned_part(publisher.sign())
        now = int(time.time())
        return sign_text(body, publisher.key, now - 7200, now - 3600)

    def entry_without_hash(self, publisher):
        body = unsigned_part(publisher.sign())
        lines = body.split(b"\n")
        lines = [line.split(b" sha256=")[0] if line.startswith(b"./sub/") else line for line in lines]
        return sign_text(b"\n".join(lines), publisher.key, int(time.time()))

    def redirect_after_signature(self, publisher):
        return publisher.sign() + b"R/elsewhere/\n"

    def redirect_put_in_front(self, publisher):
        text = publisher.sign()
        head, rest = text.split(b"\n", 1)
        return head + b"\nR/elsewhere/\n" + rest

    # name, what the server serves, status line, plain report
    CASES = [
        ("a file changed on the server, same size and time", changed_file, MISMATCH, MISMATCH_PLAIN),
        ("a byte of the list changed", byte_changed, "[f] 139 {Bad signature}",
         "Terminated: packing list signature does not match the key"),
        ("an unsigned list", unsigned, "[f] 136 {Packing list not signed}",
         "Terminated: packing list is not signed"),
        ("a list signed by another key", other_key, "[f] 139 {Bad signature}",
         "Terminated: packing list signature does not match the key"),
        ("an expired list", expired, "[f] 140 {Packing list expired}", "Terminated: packing list has expired"),
        ("an entry without its digest", entry_without_hash, "[f] 142 {Entry without digest}",
         "Terminated: packing list entry has no SHA-256 digest"),
        ("a redirect line behind the signature", redirect_after_signature, "[f] 138 {Data after signature}",
         "Terminated: packing list continues after its signature"),
        ("a redirect line put in front", redirect_put_in_front, "[f] 139 {Bad signature}",
         "Terminated: packing list signature does not match the key"),
    ]

    def check_refused(self, result, server, status_lines, line, plain):
        self.assertEqual(result.returncode, 255, result)
        if status_lines:
            self.assertEqual(result.lines()[-1], line, result)
        elif plain == MISMATCH_PLAIN:
            # Bytes that do not match are fetched again, each attempt announced, before the refusal.
            notes = ["the bytes received do not match the listed digest; attempt %d of 6" % n for n in range(2, 7)]
            self.assertEqual(result.err.splitlines(), notes + [plain], result)
        else:
            self.assertEqual(result.err.splitlines(), [plain], result)

    def test_each_attack_is_refused_and_changes_nothing(self):
        for name, make, line, plain in self.CASES:
            for status_lines in (False, True):
                with self.subTest(name=name, status_lines=status_lines):
                    scratch = Scratch()
                    try:
                        publisher = Publisher(scratch)
                        write_file(os.path.join(scratch.client, "a.dat"), b"the old first file\n", T0, 0o644)
                        write_file(os.path.join(scratch.client, "config"), b"the user's settings")
                        publisher.serve(make(self, publisher))
                        before = snapshot(scratch.client)
                        with Nginx(scratch.www, scratch.work) as server:
                            args = (["-a"] if status_lines else []) + ["--key", publisher.pub, server.url(LIST)]
                            result = run(args, scratch.client)
                            requests = [row[3] for row in server.access()]
                        self.check_refused(result, server, status_lines, line, plain)
                        after = snapshot(scratch.client)
                        if make is Refused.changed_file:
                            # The list was taken: it is saved with its state, and nothing but they change.
                            self.assertIn("packing.lst", after)
                            after = without_list(after)
                            self.assertTrue(any("a.dat" in r for r in requests), requests)
                        else:
                            self.assertEqual(len(requests), 1, requests)
                        self.assertEqual(after, before)
                    finally:
                        scratch.cleanup()

    def test_an_older_list_after_a_newer_one_is_refused(self):
        body = unsigned_part(self.publisher.sign())
        now = int(time.time())
        newer = sign_text(body, self.publisher.key, now - 10)
        older = sign_text(body, self.publisher.key, now - 20)
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.publisher.serve(newer)
            self.assertEqual(self.fetch(server, "--key", self.publisher.pub).returncode, 0)
            # The same list again is taken (it is not older).
            self.assertEqual(self.fetch(server, "--key", self.publisher.pub).returncode, 0)
            self.publisher.serve(older)
            for status_lines in (False, True):
                before = snapshot(self.scratch.client)
                result = self.fetch(server, "--key", self.publisher.pub, status_lines=status_lines)
                self.check_refused(result, server, status_lines, "[f] 141 {Packing list older than accepted}",
                                   "Terminated: packing list is older than the one accepted before")
                self.assertEqual(snapshot(self.scratch.client), before)

    def test_a_redirect_to_a_mirror_that_serves_a_changed_file_is_refused(self):
        mirror_root = os.path.join(self.scratch.path, "mirror")
        mirror_work = os.path.join(self.scratch.path, "mirror-work")
        os.makedirs(mirror_work)
        for path, (content, seconds, mode) in FILES.items():
            write_file(os.path.join(mirror_root, "game", path), content, seconds, mode)
        content, seconds, mode = FILES["a.dat"]
        write_file(os.path.join(mirror_root, "game", "a.dat"), content.replace(b"first", b"FIRST"), seconds, mode)
        with Nginx(mirror_root, mirror_work) as mirror, Nginx(self.scratch.www, self.scratch.work) as server:
            location = mirror.url("game/packing.lst")[1:]
            body = unsigned_part(self.publisher.sign())
            head, rest = body.split(b"\n", 1)
            self.publisher.serve(sign_text(head + b"\nR" + location.encode() + b"\n" + rest, self.publisher.key,
                                           int(time.time())))
            for status_lines in (False, True):
                before = {k: v for k, v in snapshot(self.scratch.client).items() if not is_list_or_state(k)}
                result = self.fetch(server, "--key", self.publisher.pub, status_lines=status_lines)
                self.check_refused(result, server, status_lines, MISMATCH, MISMATCH_PLAIN)
                after = {k: v for k, v in snapshot(self.scratch.client).items() if not is_list_or_state(k)}
                self.assertEqual(after, before)
                self.assertTrue(any("/game/a.dat" in row[3] for row in mirror.access()))

    def test_without_key_the_digests_still_guard_the_files(self):
        self.publisher.serve(self.changed_file(self.publisher))
        before = snapshot(self.scratch.client)
        with Nginx(self.scratch.www, self.scratch.work) as server:
            result = self.fetch(server)
        self.check_refused(result, None, False, None, MISMATCH_PLAIN)
        after = {k: v for k, v in snapshot(self.scratch.client).items() if k != "packing.lst"}
        self.assertEqual(after, before)
        self.assertEqual(state_files(self.scratch.client), [])

    def test_a_key_that_cannot_be_read_ends_the_run_before_any_request(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.publisher.serve(self.publisher.sign())
            result = self.fetch(server, "--key", self.publisher.key, status_lines=True)
            self.assertEqual(result.returncode, 255, result)
            self.assertTrue(result.lines()[-1].startswith("[f] 143 {Can't read key} {%s} {" % self.publisher.key),
                            result)
            self.assertEqual(server.access(), [])


class RollbackState(SignedTest):
    """The state that refuses an older list belongs to what the list cannot choose (the command-line
    URL and the key), and a state that cannot be read as one fails the run instead of keeping none."""

    def redirected(self, signed_at, version):
        """A list that names its own saved list through its redirect line, as a release folder does."""
        for path, (content, seconds, mode) in FILES.items():
            write_file(os.path.join(self.scratch.www, "dir", version, path), content, seconds, mode)
        head, rest = unsigned_part(self.publisher.sign()).split(b"\n", 1)
        line = b"R/dir/%s/list-%s.lst\n" % (version.encode(), version[1:].encode())
        return sign_text(head + b"\n" + line + rest, self.publisher.key, signed_at)

    def kept_state(self):
        """The one file the accepted list left that is neither a synced file nor a saved list."""
        found = [name for name in os.listdir(self.scratch.client) if name.endswith(".signed")]
        self.assertEqual(len(found), 1, found)
        return os.path.join(self.scratch.client, found[0])

    def test_an_older_list_that_saves_itself_under_another_name_is_refused(self):
        now = int(time.time())
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.publisher.serve(self.redirected(now - 10, "v2"))
            self.assertEqual(self.fetch(server, "--key", self.publisher.pub).returncode, 0)
            self.assertTrue(os.path.exists(os.path.join(self.scratch.client, "list-2.lst")))
            self.publisher.serve(self.redirected(now - 20, "v1"))
            for status_lines in (False, True):
                before = snapshot(self.scratch.client)
                result = self.fetch(server, "--key", self.publisher.pub, status_lines=status_lines)
                self.check_refused(result, status_lines, "[f] 141 {Packing list older than accepted}",
                                   "Terminated: packing list is older than the one accepted before")
                self.assertEqual(snapshot(self.scratch.client), before)
            # Another key is another state: the older list signed by it is its first.
            other = sign_text(unsigned_part(read_file(os.path.join(self.scratch.www, LIST))),
                              self.publisher.other_key, now - 20)
            self.publisher.serve(other)
            self.assertEqual(self.fetch(server, "--key", self.publisher.other_pub).returncode, 0)

    def check_refused(self, result, status_lines, line, plain):
        self.assertEqual(result.returncode, 255, result)
        if status_lines:
            self.assertEqual(result.lines()[-1], line, result)
        else:
            self.assertEqual(result.err.splitlines(), [plain], result)

    def test_a_damaged_state_fails_the_run_and_says_how_to_reset_it(self):
        body = unsigned_part(self.publisher.sign())
        now = int(time.time())
        newer = sign_text(body, self.publisher.key, now - 10)
        older = sign_text(body, self.publisher.key, now - 20)

        def replace(path, make):
            os.remove(path)
            make(path)

        def text(content):
            return lambda path: write_file(path, content)

        def link(path):
            write_file(os.path.join(self.scratch.work, "kept"), b"%d\n" % (now - 10))
            os.symlink(os.path.join(self.scratch.work, "kept"), path)

        cases = [("no LF", text(b"%d" % (now - 10))), ("CR LF", text(b"%d\r\n" % (now - 10))),
                 ("garbage", text(b"\x00garbage\n")), ("a symbolic link", link), ("a FIFO", os.mkfifo)]
        with Nginx(self.scratch.www, self.scratch.work) as server:
            for name, make in cases:
                with self.subTest(name=name):
                    self.publisher.serve(newer)
                    self.assertEqual(self.fetch(server, "--key", self.publisher.pub).returncode, 0)
                    state = self.kept_state()
                    replace(state, make)
                    self.publisher.serve(older)
                    for status_lines in (False, True):
                        before = snapshot(self.scratch.client) if name != "a FIFO" else None
                        args = (["-a"] if status_lines else []) + ["--key", self.publisher.pub, server.url(LIST)]
                        result = run(args, self.scratch.client, timeout=20)
                        name_of = os.path.basename(state)
                        self.check_refused(
                            result, status_lines, "[f] 151 {Damaged signing state} {%s}" % name_of,
                            "Terminated: signing state '%s' is damaged; remove that file to reset it" % name_of)
                        if before is not None:
                            self.assertEqual(snapshot(self.scratch.client), before)
                    # Removed as the report says, the state starts afresh.
                    os.remove(state)
                    self.assertEqual(self.fetch(server, "--key", self.publisher.pub).returncode, 0)
                    self.assertEqual(read_file(state), b"%d\n" % (now - 20))


class Checksum(SignedTest):
    def test_checksum_fetches_a_file_changed_behind_its_size_and_time(self):
        self.publisher.serve(self.publisher.sign())
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.assertEqual(self.fetch(server, "--key", self.publisher.pub).returncode, 0)
            content, seconds, mode = FILES["sub/b.dat"]
            local = os.path.join(self.scratch.client, "sub", "b.dat")
            os.chmod(local, 0o600)
            write_file(local, b"\xff" + content[1:], seconds)
            quiet = self.fetch(server, "--key", self.publisher.pub)
            self.assertEqual(quiet.returncode, 0, quiet)
            self.assertIn("Skipped 2 unchanged files", quiet.out)
            self.assertEqual(read_file(local)[:1], b"\xff")
            repaired = self.fetch(server, "--key", self.publisher.pub, "--checksum")
            self.assertEqual(repaired.returncode, 0, repaired)
            self.assertIn("H.ne sub/b.dat...OK", repaired.out)
            self.assertIn("Skipped 1 unchanged files", repaired.out)
        self.assert_synced()


class KeyFiles(unittest.TestCase):
    """The two halves of a key pair as a publisher and a player handle them: --keygen says what it
    wrote and what to do next; each half given where the other belongs is named as such."""

    def setUp(self):
        self.scratch = Scratch()
        self.base = os.path.join(self.scratch.www, "dir")
        for path, (content, seconds, mode) in FILES.items():
            write_file(os.path.join(self.base, path), content, seconds, mode)

    def tearDown(self):
        self.scratch.cleanup()

    def test_keygen_names_both_files_and_the_next_commands(self):
        result = run(["--keygen", "game"], self.scratch.work)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.err, "")
        self.assertEqual(result.out,
                         "Wrote game.key: the private key; keep it to yourself and sign lists with it:\n"
                         "  find . | sort | pakfetch -m --sign game.key > packing.lst\n"
                         "Wrote game.pub: the public key; ship it with the game for its updates:\n"
                         "  pakfetch --key game.pub @http://host/path/packing.lst\n")
        self.assertTrue(os.path.isfile(os.path.join(self.scratch.work, "game.key")))
        self.assertTrue(os.path.isfile(os.path.join(self.scratch.work, "game.pub")))

    def test_each_half_where_the_other_belongs_is_named(self):
        self.assertEqual(run(["--keygen", "game"], self.scratch.work).returncode, 0)
        shutil.copy(os.path.join(self.scratch.work, "game.key"), self.base)
        shutil.copy(os.path.join(self.scratch.work, "game.pub"), self.base)
        shutil.copy(os.path.join(self.scratch.work, "game.key"), self.scratch.client)
        names = "".join("./%s\n" % path for path in FILES).encode()
        writer = run(["-m", "--sign", "game.pub"], self.base, names)
        self.assertEqual(writer.returncode, 255, writer)
        self.assertEqual(writer.out, "")
        self.assertEqual(writer.err, "Terminated: can't read key 'game.pub': game.pub holds a public key; --sign "
                                     "takes the private key (.key)\n")
        signed = run(["-m", "--sign", "game.key"], self.base, names)
        self.assertEqual(signed.returncode, 0, signed)
        write_file(os.path.join(self.scratch.www, LIST), signed.stdout)
        with Nginx(self.scratch.www, self.scratch.work) as server:
            plain = run(["--key", "game.key", server.url(LIST)], self.scratch.client)
            lines = run(["-a", "--key", "game.key", server.url(LIST)], self.scratch.client)
            requests = server.access()
        self.assertEqual(plain.returncode, 255, plain)
        self.assertEqual(plain.out, "")
        self.assertEqual(plain.err, "Terminated: can't read key 'game.key': game.key holds a private key; --key "
                                    "takes the public key (.pub)\n")
        self.assertEqual(lines.lines(), ["[f] 143 {Can't read key} {game.key} {game.key holds a private key; --key "
                                         "takes the public key (.pub)}"], lines)
        # Refused before any request.
        self.assertEqual(requests, [])


if __name__ == "__main__":
    unittest.main()
