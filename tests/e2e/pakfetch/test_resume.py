"""Resuming interrupted downloads: a transfer that breaks keeps what it received, and the next attempt
(in the same run, or in a later one after a failure or a signal) asks only for the rest with Range and
If-Range. A 206 with exactly the range asked for continues the file, a 200 starts it over, a 206 with
any other range is a broken transfer; kept bytes of an entry whose listed size or time changed, or
whose description is damaged, are never used. Against the scripted server (exact answers), nginx
(real Range handling, plain, through tinyproxy and over https)."""

import fcntl
import glob
import hashlib
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import termios
import time
import unittest

import nginx
import testca
from pakfetch_support import (TEMP_DIR, ScriptedServer, Scratch, Tinyproxy, entry, http_date, leftovers,
                              pakfetch_bin, read_file, run, write_file)
from pakfetch_run import finish, start

T0 = 1600000000
SIZE = 50000
BODY = bytes(i % 251 for i in range(SIZE))
CUT = SIZE * 6 // 10  # the first answer breaks off here
DATE = http_date(T0)
OTHER_DATE = http_date(T0 + 86400)
OLD = b"the previous copy"
# The state line of a description whose bytes have no digest state yet: length 0, no words, its check.
NO_STATE = b"state " + b"0" * 18 + b" " + b"0" * 64 + b" [0-9a-f]{64}\n"


def listing(size=SIZE, seconds=T0):
    return ("#-#pakfetch 101\n" + entry("a.bin", size, seconds)).encode()


def head(status, fields):
    reasons = {200: "OK", 206: "Partial Content"}
    text = "HTTP/1.1 %d %s\r\n" % (status, reasons[status])
    return text + "".join("%s: %s\r\n" % field for field in fields) + "\r\n"


def raw(status, fields, body, close=True):
    """A scripted answer of exact bytes."""
    return {"raw": head(status, fields) + body.decode("latin-1"), "close": close}


def cut_answer(validators=(("Last-Modified", DATE),)):
    """The whole file announced, the connection closed at CUT bytes of the body."""
    return raw(200, [("Content-Length", str(SIZE))] + list(validators), BODY[:CUT])


def rest_answer(start=CUT, fields=None, body=None):
    """The 206 for the rest from start."""
    rest = BODY[start:] if body is None else body
    fields = fields if fields is not None else [("Content-Range", "bytes %d-%d/%d" % (start, SIZE - 1, SIZE))]
    return raw(206, fields + [("Content-Length", str(len(rest))), ("Last-Modified", DATE)], rest, close=False)


def whole_answer(date=DATE):
    return raw(200, [("Content-Length", str(SIZE)), ("Last-Modified", date)], BODY, close=False)


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        if text[i] == "\\":
            kind = text[i + 1]
            if kind == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"\\": b"\\", "r": b"\r", "n": b"\n"}[kind]
            i += 2
            continue
        out.append(ord(text[i]))
        i += 1
    return out.decode("latin-1")


def file_requests(server):
    """The heads of the requests for the file, each as {field name (lower case): value}."""
    heads = []
    for line in server.log():
        if not line.startswith("RAW "):
            continue
        text = unescape(line.split(" ", 3)[3])
        lines = text.split("\r\n")
        if " /dir/a.bin " not in lines[0]:
            continue
        fields = {}
        for field in lines[1:]:
            if ":" in field:
                name, value = field.split(":", 1)
                fields[name.strip().lower()] = value.strip()
        heads.append(fields)
    return heads


def kept_files(folder):
    return sorted(glob.glob(os.path.join(folder, TEMP_DIR, "part-*")))


def wait_for(predicate, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


class ScriptedResume(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.local = os.path.join(self.scratch.client, "a.bin")
        self.servers = 0

    def tearDown(self):
        self.scratch.cleanup()

    def serve(self, file_answers, list_text=None):
        self.servers += 1
        workdir = os.path.join(self.scratch.work, "server%d" % self.servers)
        os.makedirs(workdir)
        script = {"routes": {"/dir/packing.lst": [{"body": (list_text or listing()).decode("latin-1")}],
                             "/dir/a.bin": file_answers}}
        return ScriptedServer(workdir, script)

    def assert_done(self, result):
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(read_file(self.local), BODY)
        self.assertEqual(int(os.stat(self.local).st_mtime), T0)
        self.assertEqual(leftovers(self.scratch.path), [])

    def test_a_cut_transfer_asks_for_the_rest_only(self):
        cases = [
            ("Last-Modified", [("Last-Modified", DATE)], DATE),
            ("strong ETag first", [("Last-Modified", DATE), ("ETag", '"v1-abc"')], '"v1-abc"'),
            ("weak ETag", [("ETag", 'W/"v1"'), ("Last-Modified", DATE)], DATE),
        ]
        # One transfer at a time, and the same on a transfer thread of -j.
        runs = [(name, validators, if_range, []) for name, validators, if_range in cases]
        runs.append(("Last-Modified, -j 4", cases[0][1], cases[0][2], ["-j", "4"]))
        for name, validators, if_range, options in runs:
            with self.subTest(name):
                write_file(self.local, OLD, T0 - 1000, 0o644)
                with self.serve([cut_answer(validators), rest_answer()]) as server:
                    result = run(["-a"] + options + [server.url("dir/packing.lst")], self.scratch.client)
                    heads = file_requests(server)
                self.assert_done(result)
                self.assertEqual(len(heads), 2, heads)
                self.assertNotIn("range", heads[0])
                self.assertNotIn("if-range", heads[0])
                self.assertEqual(heads[1].get("range"), "bytes=%d-" % CUT, heads)
                self.assertEqual(heads[1].get("if-range"), if_range, heads)
                # Two answers went out, the cut one and the rest: the file's bytes once (the bytes nginx
                # counts are checked below, in NginxResume).
                lines = result.lines()
                self.assertEqual(lines.count("[s] 119 {Retrying} {a.bin}"), 1, result)
                # The kept bytes count as done once the transfer resumes.
                retry = lines.index("[s] 119 {Retrying} {a.bin}")
                after = [int(line.split()[4]) for line in lines[retry:] if line.startswith("[s] 118 ")]
                self.assertGreater(after[0], CUT, result)
                self.assertEqual(after[-1], SIZE, result)
                done = [int(line.split()[4]) for line in lines if line.startswith("[s] 118 ")]
                self.assertLessEqual(max(done), SIZE, result)

    def test_a_failed_run_keeps_the_bytes_for_the_next_one(self):
        write_file(self.local, OLD, T0 - 1000, 0o644)
        with self.serve([cut_answer(), {"status": 404, "body": "gone"}]) as server:
            result = run([server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(read_file(self.local), OLD)
        kept = kept_files(self.scratch.client)
        self.assertEqual(len(kept), 2, kept)
        self.assertEqual(os.path.getsize([k for k in kept if not k.endswith(".meta")][0]), CUT)
        self.assertEqual(os.stat(kept[0]).st_mode & 0o777, 0o600)
        with self.serve([rest_answer()]) as server:
            result = run([server.url("dir/packing.lst")], self.scratch.client)
            heads = file_requests(server)
        self.assert_done(result)
        self.assertEqual([h.get("range") for h in heads], ["bytes=%d-" % CUT], heads)

    def test_an_answer_with_the_whole_file_starts_over(self):
        # The server ignores the range, or its file changed (If-Range did not match): a 200.
        for date in (DATE, OTHER_DATE):
            with self.subTest(date=date):
                write_file(self.local, OLD, T0 - 1000, 0o644)
                with self.serve([cut_answer(), whole_answer(date)]) as server:
                    result = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
                    heads = file_requests(server)
                self.assert_done(result)
                self.assertEqual([h.get("range") for h in heads], [None, "bytes=%d-" % CUT], heads)
                lines = result.lines()
                retry = lines.index("[s] 119 {Retrying} {a.bin}")
                after = [int(line.split()[4]) for line in lines[retry:] if line.startswith("[s] 118 ")]
                self.assertEqual(after[-1], SIZE, result)
                self.assertLessEqual(max(after), SIZE, result)

    def test_a_wrong_range_is_a_broken_transfer(self):
        junk = bytes(255 - (i % 251) for i in range(SIZE))
        cases = [
            ("wrong start", rest_answer(fields=[("Content-Range", "bytes %d-%d/%d" % (CUT - 1000, SIZE - 1, SIZE))],
                                        body=junk[CUT - 1000:])),
            ("wrong end", rest_answer(fields=[("Content-Range", "bytes %d-%d/%d" % (CUT, SIZE - 2, SIZE))],
                                      body=junk[CUT:SIZE - 1])),
            ("wrong total", rest_answer(fields=[("Content-Range", "bytes %d-%d/%d" % (CUT, SIZE, SIZE + 1))],
                                        body=junk[CUT:] + b"x")),
            ("no Content-Range", rest_answer(fields=[], body=junk[CUT:])),
            ("unknown total", rest_answer(fields=[("Content-Range", "bytes %d-%d/*" % (CUT, SIZE - 1))],
                                          body=junk[CUT:])),
            ("overflowing digits",
             rest_answer(fields=[("Content-Range", "bytes 1%s-%d/%d" % ("0" * 30, SIZE - 1, SIZE))], body=junk[CUT:])),
        ]
        for name, bad in cases:
            with self.subTest(name):
                write_file(self.local, OLD, T0 - 1000, 0o644)
                with self.serve([cut_answer(), bad, whole_answer()]) as server:
                    result = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
                    heads = file_requests(server)
                self.assert_done(result)
                # The bytes of the bad answer never count: the next attempt starts from the first byte.
                self.assertEqual([h.get("range") for h in heads], [None, "bytes=%d-" % CUT, None], heads)
                self.assertEqual(result.lines().count("[s] 119 {Retrying} {a.bin}"), 2, result)

    def test_the_rest_of_another_version_starts_over(self):
        # The file changed on the server between the cut answer and the range (same size and listed
        # time): the 206 carries the new validator and the new bytes, which must not join the old ones.
        changed = bytes(255 - (i % 251) for i in range(SIZE))
        cases = [
            ("ETag", [("ETag", '"v1"'), ("Last-Modified", DATE)], [("ETag", '"v2"'), ("Last-Modified", DATE)]),
            ("Last-Modified only", [("Last-Modified", DATE)], [("Last-Modified", OTHER_DATE)]),
        ]
        for name, before, after in cases:
            with self.subTest(name):
                write_file(self.local, OLD, T0 - 1000, 0o644)
                rest = changed[CUT:]
                stale = raw(206, [("Content-Range", "bytes %d-%d/%d" % (CUT, SIZE - 1, SIZE)),
                                  ("Content-Length", str(len(rest)))] + after, rest, close=False)
                whole = raw(200, [("Content-Length", str(SIZE))] + after, changed, close=False)
                with self.serve([cut_answer(before), stale, whole]) as server:
                    result = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
                    heads = file_requests(server)
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(read_file(self.local), changed)
                self.assertEqual(leftovers(self.scratch.path), [])
                self.assertEqual([h.get("range") for h in heads], [None, "bytes=%d-" % CUT, None], heads)
                self.assertEqual(result.lines().count("[s] 119 {Retrying} {a.bin}"), 2, result)

    def test_a_refused_range_fetches_the_whole_file(self):
        # Every range request is refused (or answered with more than the rest), a plain GET gets the
        # whole file: the kept bytes go, and the same run fetches the file whole.
        rest = BODY[CUT:]
        longer = raw(206, [("Content-Range", "bytes %d-%d/%d" % (CUT, SIZE - 1, SIZE)),
                           ("Content-Length", str(len(rest) + 1000)), ("Last-Modified", DATE)],
                     rest + b"z" * 1000, close=False)
        cases = [("416", {"status": 416, "body": "no"}), ("403", {"status": 403, "body": "no"}),
                 ("501", {"status": 501, "body": "no"}), ("206 longer than the rest", longer)]
        for name, refusal in cases:
            with self.subTest(name):
                write_file(self.local, OLD, T0 - 1000, 0o644)
                with self.serve([cut_answer(), dict(whole_answer(), ranged=refusal)]) as server:
                    result = run(["-a", server.url("dir/packing.lst")], self.scratch.client)
                    heads = file_requests(server)
                self.assert_done(result)
                self.assertEqual([h.get("range") for h in heads], [None, "bytes=%d-" % CUT, None], heads)
                self.assertEqual(result.lines().count("[s] 119 {Retrying} {a.bin}"), 2, result)
                self.assertFalse([line for line in result.lines() if line.startswith("[s] 101 ")], result)

    def test_a_kept_file_with_a_second_link_is_not_used(self):
        # Someone gave the kept file (or its description) a second name outside the target, or put a
        # link to an outside file in its place: nothing the run writes may reach that file.
        def kept(meta):
            return [k for k in kept_files(self.scratch.client) if k.endswith(".meta") == meta][0]

        for name, meta in (("the kept bytes", False), ("their description", True)):
            with self.subTest(name):
                write_file(self.local, OLD, T0 - 1000, 0o644)
                with self.serve([cut_answer(), {"status": 404, "body": "gone"}]) as server:
                    run([server.url("dir/packing.lst")], self.scratch.client)
                target = kept(meta)
                outside = os.path.join(self.scratch.outside, "victim")
                os.replace(target, outside)
                os.link(outside, target)
                before = read_file(outside)
                # A granted range would continue the kept bytes; a changed file (another validator)
                # has its description written anew.
                answer = whole_answer(OTHER_DATE) if meta else dict(whole_answer(), ranged=rest_answer())
                with self.serve([answer]) as server:
                    result = run([server.url("dir/packing.lst")], self.scratch.client)
                    heads = file_requests(server)
                self.assert_done(result)
                self.assertEqual(read_file(outside), before)
                self.assertEqual(os.stat(outside).st_nlink, 1)
                self.assertEqual([h.get("range") for h in heads], [None], heads)
                os.unlink(outside)

    def test_kept_bytes_of_another_version_are_not_used(self):
        # Bytes kept for the entry as listed before; the list now gives another size or time.
        for size, seconds in ((SIZE, T0 + 60), (SIZE + 1, T0)):
            with self.subTest(size=size, seconds=seconds):
                write_file(self.local, OLD, T0 - 1000, 0o644)
                with self.serve([cut_answer(), {"status": 404, "body": "gone"}]) as server:
                    run([server.url("dir/packing.lst")], self.scratch.client)
                self.assertEqual(len(kept_files(self.scratch.client)), 2)
                body = BODY + b"z" * (size - SIZE)
                answer = raw(200, [("Content-Length", str(size)), ("Last-Modified", http_date(seconds))], body,
                             close=False)
                with self.serve([answer], listing(size, seconds)) as server:
                    result = run([server.url("dir/packing.lst")], self.scratch.client)
                    heads = file_requests(server)
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(read_file(self.local), body)
                self.assertEqual([h.get("range") for h in heads], [None], heads)
                # The old version's bytes went with the run's end.
                self.assertEqual(leftovers(self.scratch.path), [])

    def test_damaged_kept_bytes_are_started_over(self):
        def meta_path():
            return [k for k in kept_files(self.scratch.client) if k.endswith(".meta")][0]

        def rewrite(text):
            def change():
                with open(meta_path(), "wb") as f:
                    f.write(text)
            return change

        def grow():
            data = [k for k in kept_files(self.scratch.client) if not k.endswith(".meta")][0]
            with open(data, "ab") as f:
                f.write(b"y" * (SIZE - CUT + 1))

        good = "pakfetch partial 1\nsize %d\ntime %d\nvalidator %s\nname a.bin\n" % (SIZE, T0, DATE)
        cases = [
            ("empty", rewrite(b"")),
            ("garbage", rewrite(bytes(range(256)) * 4)),
            ("cut short", rewrite(good[:40].encode())),
            ("no line end at the end", rewrite(good[:-1].encode())),
            ("another name", rewrite(good.replace("a.bin", "b.bin").encode())),
            ("another size", rewrite(good.replace("size %d" % SIZE, "size %d" % (SIZE + 1)).encode())),
            ("a validator that would add a field",
             rewrite(good.replace(DATE, DATE + "\r\nX-Injected: 1").encode())),
            ("a validator with a control byte", rewrite(good.replace(DATE, DATE + "\x01").encode())),
            ("an overlong validator", rewrite(good.replace(DATE, "x" * 5000).encode())),
            ("an overlong description", rewrite(good.encode() + b"#" * 70000)),
            ("huge number", rewrite(good.replace("size %d" % SIZE, "size " + "9" * 40).encode())),
            ("longer than listed", grow),
            ("a state line cut short", rewrite(good.encode() + b"state 0000\n")),
            ("a line behind the state line", rewrite(good.encode() + b"state " + b"0" * 18 + b" " + b"0" * 64 + b" " +
                                                     b"0" * 64 + b"\nname a.bin\n")),
        ]
        for name, damage in cases:
            with self.subTest(name):
                write_file(self.local, OLD, T0 - 1000, 0o644)
                with self.serve([cut_answer(), {"status": 404, "body": "gone"}]) as server:
                    run([server.url("dir/packing.lst")], self.scratch.client)
                # Intact, the description reads as written here, with a state line that holds none.
                with open(meta_path(), "rb") as f:
                    self.assertRegex(f.read(), b"^" + re.escape(good.encode()) + NO_STATE + b"$")
                damage()
                with self.serve([whole_answer()]) as server:
                    result = run([server.url("dir/packing.lst")], self.scratch.client)
                    heads = file_requests(server)
                self.assert_done(result)
                self.assertEqual([h.get("range") for h in heads], [None], heads)
                self.assertNotIn("x-injected", heads[0])

    def signed_list(self):
        """A list with the file's SHA-256, signed by pakfetch -m --sign; answers it and the public key."""
        base = os.path.join(self.scratch.work, "publish")
        write_file(os.path.join(base, "a.bin"), BODY, T0, 0o644)
        prefix = os.path.join(self.scratch.work, "game")
        self.assertEqual(run(["--keygen", prefix], self.scratch.work).returncode, 0)
        result = run(["-m", "--sign", prefix + ".key"], base, b"./a.bin\n")
        self.assertEqual(result.returncode, 0, result)
        return result.stdout, prefix + ".pub"

    def test_the_digest_covers_the_kept_bytes(self):
        text, pub = self.signed_list()
        write_file(self.local, OLD, T0 - 1000, 0o644)
        with self.serve([cut_answer(), rest_answer()], text) as server:
            result = run(["--key", pub, server.url("dir/packing.lst")], self.scratch.client)
            heads = file_requests(server)
        self.assert_done(result)
        self.assertEqual([h.get("range") for h in heads], [None, "bytes=%d-" % CUT], heads)
        # Kept bytes damaged between two runs: the whole file does not match its digest, so the
        # attempt fails like a broken transfer and the next one fetches everything.
        write_file(self.local, OLD, T0 - 1000, 0o644)
        with self.serve([cut_answer(), {"status": 404, "body": "gone"}], text) as server:
            run(["--key", pub, server.url("dir/packing.lst")], self.scratch.client)
        data = [k for k in kept_files(self.scratch.client) if not k.endswith(".meta")][0]
        with open(data, "r+b") as f:
            f.seek(CUT // 2)
            f.write(b"\xff")
        with self.serve([rest_answer(), whole_answer()], text) as server:
            result = run(["-a", "--key", pub, server.url("dir/packing.lst")], self.scratch.client)
            heads = file_requests(server)
        self.assert_done(result)
        self.assertEqual([h.get("range") for h in heads], ["bytes=%d-" % CUT, None], heads)
        self.assertEqual(result.lines().count("[s] 119 {Retrying} {a.bin}"), 1, result)

    def test_a_signed_resume_takes_the_digest_up_from_its_saved_state(self):
        # Larger than the 8 MiB between two states, cut 3 MiB behind the first one: further than
        # the hasher can lag behind the bytes received.
        size = 12 << 20
        cut = 11 << 20
        body = bytes(97 + (i * 7 + i // 4099) % 26 for i in range(size))
        base = os.path.join(self.scratch.work, "publish")
        write_file(os.path.join(base, "a.bin"), body, T0, 0o644)
        prefix = os.path.join(self.scratch.work, "game")
        self.assertEqual(run(["--keygen", prefix], self.scratch.work).returncode, 0)
        signed = run(["-m", "--sign", prefix + ".key"], base, b"./a.bin\n")
        self.assertEqual(signed.returncode, 0, signed)
        pub = prefix + ".pub"

        def cut_run():
            write_file(self.local, OLD, T0 - 1000, 0o644)
            cut_body = raw(200, [("Content-Length", str(size)), ("Last-Modified", DATE)], body[:cut])
            with self.serve([cut_body, {"status": 404, "body": "gone"}], signed.stdout) as server:
                run(["--key", pub, server.url("dir/packing.lst")], self.scratch.client)
            meta = [k for k in kept_files(self.scratch.client) if k.endswith(".meta")][0]
            with open(meta, "rb") as f:
                text = f.read()
            found = re.search(rb"state (\d{18}) ([0-9a-f]{64}) ([0-9a-f]{64})\n$", text)
            self.assertIsNotNone(found, text)
            front = text[:found.start()]
            self.assertEqual(int(found.group(1)), 8 << 20, text)
            self.assertEqual(hashlib.sha256(front + found.group(0)[:-66]).hexdigest().encode(), found.group(3))
            return meta, front, found

        def rest(start):
            return raw(206, [("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size)),
                             ("Content-Length", str(size - start)), ("Last-Modified", DATE)], body[start:], close=False)

        def resumed(answers):
            with self.serve(answers, signed.stdout) as server:
                result = run(["-a", "--key", pub, server.url("dir/packing.lst")], self.scratch.client)
                heads = file_requests(server)
            self.assertEqual(result.returncode, 0, result)
            self.assertEqual(read_file(self.local), body)
            self.assertEqual(leftovers(self.scratch.path), [])
            return [h.get("range") for h in heads], result

        whole = raw(200, [("Content-Length", str(size)), ("Last-Modified", DATE)], body, close=False)
        # Taken up from the state: only the rest is asked for, and the file is whole.
        cut_run()
        ranges, _ = resumed([rest(cut)])
        self.assertEqual(ranges, ["bytes=%d-" % cut])
        # A state line whose check fails is not taken up: every kept byte is read back instead.
        meta, front, found = cut_run()
        words = bytearray(found.group(2))
        words[0] = ord("0") if words[0] != ord("0") else ord("1")
        with open(meta, "wb") as f:
            f.write(front + b"state " + found.group(1) + b" " + bytes(words) + b" " + found.group(3) + b"\n")
        ranges, _ = resumed([rest(cut)])
        self.assertEqual(ranges, ["bytes=%d-" % cut])
        # A state that is not that of the kept bytes, with a check that holds: the whole file does not
        # match its digest, so the kept bytes go and the file is fetched whole.
        meta, front, found = cut_run()
        line = b"state " + found.group(1) + b" " + bytes(words)
        check = hashlib.sha256(front + line).hexdigest().encode()
        with open(meta, "wb") as f:
            f.write(front + line + b" " + check + b"\n")
        ranges, result = resumed([rest(cut), whole])
        self.assertEqual(ranges, ["bytes=%d-" % cut, None])
        self.assertEqual(result.lines().count("[s] 119 {Retrying} {a.bin}"), 1, result)

    def test_ended_by_sigint_mid_transfer_then_resumed(self):
        write_file(self.local, OLD, T0 - 1000, 0o644)
        slow = dict(whole_answer(), split=1000, pause=0.05)
        with self.serve([slow]) as server:
            process = start([server.url("dir/packing.lst")], self.scratch.client)
            try:
                def arrived():
                    data = [k for k in kept_files(self.scratch.client) if not k.endswith(".meta")]
                    return len(kept_files(self.scratch.client)) == 2 and os.path.getsize(data[0]) >= 10000
                self.assertTrue(wait_for(arrived), "the transfer never got far")
                os.kill(process.pid, signal.SIGINT)
                result = finish(process, [])
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait(10)
        self.assertEqual(result.returncode, -signal.SIGINT, result)
        self.assertEqual(read_file(self.local), OLD)
        data = [k for k in kept_files(self.scratch.client) if not k.endswith(".meta")][0]
        kept = os.path.getsize(data)
        self.assertTrue(10000 <= kept < SIZE, kept)
        with self.serve([rest_answer(kept)]) as server:
            result = run([server.url("dir/packing.lst")], self.scratch.client)
            heads = file_requests(server)
        self.assert_done(result)
        self.assertEqual([h.get("range") for h in heads], ["bytes=%d-" % kept], heads)
        self.assertEqual(heads[0].get("if-range"), DATE)


class NginxResume(unittest.TestCase):
    """nginx itself answers the range (or the whole file when If-Range does not match). A run is
    killed once part of a slowly sent file has arrived; the next run fetches only the rest."""

    FILE = bytes((i * 7 + i // 251) % 256 for i in range(600000))
    RATE = "limit_rate 300k;"

    def setUp(self):
        self.scratch = Scratch()
        self.site = os.path.join(self.scratch.www, "dir")
        write_file(os.path.join(self.site, "a.bin"), self.FILE, T0, 0o644)
        write_file(os.path.join(self.site, "packing.lst"), ("#-#pakfetch 101\n" + entry("a.bin", len(self.FILE), T0))
                   .encode())
        self.local = os.path.join(self.scratch.client, "a.bin")
        self.servers = 0

    def tearDown(self):
        self.scratch.cleanup()

    def nginx(self, **tls):
        """nginx over www, slow, logging each request's status, body bytes and range fields."""
        self.servers += 1
        work = os.path.join(self.scratch.work, "nginx%d" % self.servers)
        os.makedirs(work)
        self.ranges_log = os.path.join(work, "ranges.log")
        fields = "'$status $body_bytes_sent \"$http_range\" \"$http_if_range\" $request'"
        return nginx.Nginx(root=self.scratch.www, workdir=work, http_extra="log_format ranges %s;" % fields,
                           server_extra="access_log %s ranges; %s" % (self.ranges_log, self.RATE), **tls)

    def file_log(self):
        """(status, body bytes, Range, If-Range) of each request for the file."""
        rows = []
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            if os.path.exists(self.ranges_log):
                with open(self.ranges_log, encoding="latin-1") as f:
                    rows = [line.split('"') for line in f if "/dir/a.bin" in line]
            if rows:
                break
            time.sleep(0.05)
        return [(int(r[0].split()[0]), int(r[0].split()[1]), r[1], r[3]) for r in rows]

    def killed_then_resumed(self, url_of, env=None, extra=()):
        """Runs pakfetch against server (url_of(server)), kills it with SIGKILL once about a third of
        the file has arrived, runs again; answers the file requests of both runs."""
        server = self.nginx(**self.tls)
        port = server.start()
        try:
            args = list(extra) + [url_of(port)]
            process = start(args, self.scratch.client, env=env)
            try:
                def arrived():
                    data = [k for k in kept_files(self.scratch.client) if not k.endswith(".meta")]
                    return len(kept_files(self.scratch.client)) == 2 and os.path.getsize(data[0]) >= 200000
                self.assertTrue(wait_for(arrived), "the transfer never got far")
                os.kill(process.pid, signal.SIGKILL)
                finish(process, args)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait(10)
            data = [k for k in kept_files(self.scratch.client) if not k.endswith(".meta")][0]
            kept = os.path.getsize(data)
            self.assertTrue(0 < kept < len(self.FILE), kept)
            result = run(args, self.scratch.client, env=env)
            self.assertEqual(result.returncode, 0, result)
            self.assertEqual(read_file(self.local), self.FILE)
            self.assertEqual(int(os.stat(self.local).st_mtime), T0)
            self.assertEqual(leftovers(self.scratch.path), [])
            return kept, self.file_log()
        finally:
            server.stop()

    tls = {}

    def assert_resumed(self, kept, log):
        self.assertEqual(len(log), 2, log)
        self.assertEqual(log[0][2:], ("-", "-"), log)
        self.assertEqual(log[1][0], 206, log)
        self.assertEqual(log[1][1], len(self.FILE) - kept, log)
        self.assertEqual(log[1][2], "bytes=%d-" % kept, log)
        # nginx's entity tag (strong, so it is preferred to the date), as its log escapes it.
        self.assertEqual(log[1][3], '\\x22%x-%x\\x22' % (T0, len(self.FILE)), log)
        # Everything the server sent of the file, both runs together.
        sent = sum(row[1] for row in log)
        self.assertLess(sent, 1.2 * len(self.FILE), log)

    def test_killed_run_resumed_against_nginx(self):
        kept, log = self.killed_then_resumed(lambda port: "@http://127.0.0.1:%d/dir/packing.lst" % port)
        self.assert_resumed(kept, log)

    def test_resumed_through_tinyproxy(self):
        work = os.path.join(self.scratch.work, "proxy")
        os.makedirs(work)
        with Tinyproxy(work) as proxy:
            kept, log = self.killed_then_resumed(lambda port: "@http://127.0.0.1:%d/dir/packing.lst" % port,
                                                 extra=["-x", "127.0.0.1:%d" % proxy.port])
            proxy_log = proxy.log()
        self.assert_resumed(kept, log)
        self.assertIn("GET http://127.0.0.1:", proxy_log)

    def test_resumed_over_https(self):
        ca = testca.make(os.path.join(self.scratch.work, "ca"))
        self.tls = {"tls_cert": ca["localhost"], "tls_key": ca["key"]}
        env = dict(os.environ, SSL_CERT_FILE=ca["ca"], SSL_CERT_DIR=os.path.join(self.scratch.work, "ca", "none"))
        kept, log = self.killed_then_resumed(lambda port: "@https://localhost:%d/dir/packing.lst" % port, env=env)
        self.assert_resumed(kept, log)

    def test_a_changed_file_on_the_server_starts_over(self):
        # The kept bytes came from an answer with another Last-Modified: nginx's If-Range does not
        # match, and it sends the whole file.
        scripted_work = os.path.join(self.scratch.work, "scripted")
        os.makedirs(scripted_work)
        size = len(self.FILE)
        cut = raw(200, [("Content-Length", str(size)), ("Last-Modified", OTHER_DATE)], b"Q" * 1000)
        list_text = ("#-#pakfetch 101\n" + entry("a.bin", size, T0))
        script = {"routes": {"/dir/packing.lst": [{"body": list_text}], "/dir/a.bin": [cut, {"status": 404}]}}
        with ScriptedServer(scripted_work, script) as scripted:
            run([scripted.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(len(kept_files(self.scratch.client)), 2)
        self.RATE = ""
        server = self.nginx()
        port = server.start()
        try:
            result = run(["@http://127.0.0.1:%d/dir/packing.lst" % port], self.scratch.client)
            log = self.file_log()
        finally:
            server.stop()
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(read_file(self.local), self.FILE)
        self.assertEqual(leftovers(self.scratch.path), [])
        self.assertEqual(log, [(200, size, "bytes=1000-", OTHER_DATE)])


class InterruptedOnATerminal(unittest.TestCase):
    """Ctrl-C (or SIGTERM) while a file arrives, standard output on a pseudo-terminal: the progress
    display goes and one line says what was kept; the next run says where it resumes."""

    FILE = NginxResume.FILE
    RATE = NginxResume.RATE
    setUp = NginxResume.setUp
    tearDown = NginxResume.tearDown
    nginx = NginxResume.nginx
    file_log = NginxResume.file_log
    assert_resumed = NginxResume.assert_resumed

    SAVE = b"\x1b7"
    BACK = b"\x1b8\x1b[K"

    def interrupt_on_terminal(self, server_port, sig):
        """Runs pakfetch on a pseudo-terminal until part of the file is kept, then sends sig. Answers
        the exit status and every byte written to the terminal."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
        url = "@http://127.0.0.1:%d/dir/packing.lst" % server_port
        process = subprocess.Popen([pakfetch_bin(), url], cwd=self.scratch.client, stdin=subprocess.DEVNULL,
                                   stdout=slave, stderr=subprocess.DEVNULL, close_fds=True)
        os.close(slave)
        data = b""
        try:
            def far_enough():
                files = kept_files(self.scratch.client)
                data_files = [k for k in files if not k.endswith(".meta")]
                return len(files) == 2 and os.path.getsize(data_files[0]) >= 200000 and self.SAVE in data

            deadline = time.monotonic() + 60
            sent = False
            while time.monotonic() < deadline:
                if not sent and far_enough():
                    process.send_signal(sig)
                    sent = True
                ready, _, _ = select.select([master], [], [], 0.05)
                if ready:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:
                        break
                    if not chunk:
                        break
                    data += chunk
                elif process.poll() is not None:
                    break
            self.assertTrue(sent, data)
            status = process.wait(20)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(10)
            os.close(master)
        return status, data

    def test_the_interrupted_run_says_what_it_kept_and_the_next_says_it_resumes(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                for name in os.listdir(self.scratch.client):
                    path = os.path.join(self.scratch.client, name)
                    shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
                server = self.nginx()
                port = server.start()
                try:
                    status, data = self.interrupt_on_terminal(port, sig)
                    self.assertEqual(status, -sig, data)
                    data_file = [k for k in kept_files(self.scratch.client) if not k.endswith(".meta")][0]
                    kept = os.path.getsize(data_file)
                    mib = "%.1f" % (kept / 1048576.0)
                    # The display erased back to the line's text, and the one line behind it.
                    self.assertTrue(data.startswith(b"GET dir/packing.lst...OK\r\nN a.bin..." + self.SAVE), data)
                    self.assertTrue(data.endswith(self.BACK + b"interrupted: " + mib.encode() +
                                                  b" MiB of 0.6 MiB kept in ..pakfetch; the next run resumes "
                                                  b"there\r\n"), data)
                    result = run(["@http://127.0.0.1:%d/dir/packing.lst" % port], self.scratch.client)
                    log = self.file_log()
                finally:
                    server.stop()
                self.assertEqual(result.returncode, 0, result)
                self.assertEqual(result.err, "resuming at %s MiB of 0.6 MiB\n" % mib, result)
                self.assertEqual(result.lines(), ["GET dir/packing.lst...OK", "N a.bin...OK",
                                                  "Skipped 0 unchanged files"], result)
                self.assertEqual(read_file(self.local), self.FILE)
                self.assert_resumed(kept, log)


if __name__ == "__main__":
    unittest.main()
