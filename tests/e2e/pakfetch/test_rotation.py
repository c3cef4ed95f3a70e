"""Keys that can be replaced: a root key, kept offline, certifies list keys (pakfetch --certify), the
publisher puts the certificate into the signed list (-m --sign KEY --cert CERT), and a client that
holds only the root's public key takes the lists of every certified key. A list key that signed far
into the future (a stolen key's fast-forward) is undone by certifying a new key; the old key's lists
are refused from then on. A list of a key that the root did not certify, of an expired certificate
or of another root's certificate is refused with its own report, the directory as it was."""

import os
import subprocess
import tempfile
import time
import unittest

from pakfetch_support import Nginx, Scratch, read_file, run, write_file
from test_signed import FILES, LIST, is_list_or_state, keygen, snapshot, unsigned_part

DAY = 86400


def openssl_sign(key, message):
    """The Ed25519 signature (bytes) of message by key, made by OpenSSL's own tool."""
    with tempfile.NamedTemporaryFile() as part:
        part.write(message)
        part.flush()
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", part.name],
                              stdout=subprocess.PIPE, check=True, timeout=30).stdout


def certificate_fields(line):
    """The named fields of a certificate line: {"root": ..., "key": ..., "issued": ..., ...}."""
    fields = line.rstrip(b"\n").split(b" ")[2:]
    return {name.decode(): value.decode() for name, value in (field.split(b"=", 1) for field in fields)}


def certificate_line(root_key, fields):
    """A certificate line with the given fields, signed by root_key with OpenSSL's tool: for
    certificates that --certify would not make (issued in the past, or naming a key it did not sign)."""
    text = b"#-#certificate ed25519 root=%s key=%s issued=%s " % (
        fields["root"].encode(), fields["key"].encode(), fields["issued"].encode())
    if "expires" in fields:
        text += b"expires=%s " % fields["expires"].encode()
    return text + b"signature=" + openssl_sign(root_key, text).hex().encode() + b"\n"


def signed_list(body, key, signed_at, certificate):
    """body with a trailer that begins with certificate, signed by key with OpenSSL's tool."""
    signed = body + certificate + b"#-#signed %d\n" % signed_at
    return signed + b"#-#signature ed25519 " + openssl_sign(key, signed).hex().encode() + b"\n"


class RotationTest(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.base = os.path.join(self.scratch.www, "dir")
        for path, (content, seconds, mode) in FILES.items():
            write_file(os.path.join(self.base, path), content, seconds, mode)
        self.keys = {name: keygen(os.path.join(self.scratch.work, name))
                     for name in ("root", "first", "second", "stray", "other-root")}

    def tearDown(self):
        self.scratch.cleanup()

    def key(self, name):
        return self.keys[name][0]

    def pub(self, name):
        return self.keys[name][1]

    def certify(self, root, name, *extra):
        """--certify: the certificate of the key name by root, also written to work/NAME.cert."""
        result = run(["--certify", self.key(root), self.pub(name)] + list(extra), self.scratch.work)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.err, "")
        write_file(os.path.join(self.scratch.work, name + ".cert"), result.stdout)
        return result.stdout

    def certify_later(self, root, name, issued):
        """--certify as certify(), once the certificate comes out issued after issued (the program's
        clock of whole seconds may lag behind this one's by a tick)."""
        for _ in range(100):
            certificate = self.certify(root, name)
            if int(certificate_fields(certificate)["issued"]) > issued:
                return certificate
            time.sleep(0.05)
        self.fail("no certificate issued after %d" % issued)

    def sign(self, name, with_certificate=True):
        """-m --sign with the key name (and --cert of its certificate file) over FILES."""
        names = "".join("./%s\n" % path for path in FILES).encode()
        extra = ["--cert", os.path.join(self.scratch.work, name + ".cert")] if with_certificate else []
        result = run(["-m", "--sign", self.key(name)] + extra, self.base, names)
        self.assertEqual(result.returncode, 0, result)
        return result.stdout

    def serve(self, text):
        write_file(os.path.join(self.scratch.www, LIST), text)

    def fetch(self, server, key="root", status_lines=False):
        args = (["-a"] if status_lines else []) + ["--key", self.pub(key), server.url(LIST)]
        return run(args, self.scratch.client)

    def assert_synced(self):
        for path, (content, seconds, mode) in FILES.items():
            self.assertEqual(read_file(os.path.join(self.scratch.client, path)), content, path)

    def state(self):
        found = [name for name in os.listdir(self.scratch.client) if is_list_or_state(name) and name != "packing.lst"]
        self.assertEqual(len(found), 1, found)
        return read_file(os.path.join(self.scratch.client, found[0]))


class Rotation(RotationTest):
    def test_rotating_the_list_key_undoes_a_stolen_keys_fast_forward(self):
        first = self.certify("root", "first", "--valid-for", str(30 * DAY))
        issued = int(certificate_fields(first)["issued"])
        honest = self.sign("first")
        # The list carries the certificate as the first line of its trailer.
        self.assertEqual(honest[len(unsigned_part(honest)) - len(first):len(unsigned_part(honest))], first)
        with Nginx(self.scratch.www, self.scratch.work) as server:
            self.serve(honest)
            result = self.fetch(server)
            self.assertEqual(result.returncode, 0, result)
            self.assert_synced()
            signed_at = int(honest.split(b"#-#signed ")[1].split(b"\n")[0])
            self.assertEqual(self.state(), b"%d %d\n" % (signed_at, issued))

            # The stolen first key signs a list far in the future: every client takes it, and from
            # then on the publisher's own lists of that key are older.
            body = honest[:len(unsigned_part(honest)) - len(first)]
            stolen = signed_list(body, self.key("first"), int(time.time()) + 10 * 365 * DAY, first)
            self.serve(stolen)
            self.assertEqual(self.fetch(server).returncode, 0)
            self.serve(self.sign("first"))
            for status_lines in (False, True):
                result = self.fetch(server, status_lines=status_lines)
                self.assertEqual(result.returncode, 255, result)
            self.assertEqual(result.lines()[-1], "[f] 141 {Packing list older than accepted}", result)

            # The root certifies a second key, issued a second later at least; its lists are taken
            # again, by the same client.
            self.certify_later("root", "second", issued)
            rotated = self.sign("second")
            self.serve(rotated)
            result = self.fetch(server)
            self.assertEqual(result.returncode, 0, result)
            self.assertEqual(self.fetch(server).returncode, 0)
            self.assert_synced()

            # The first key's lists are older now, the fast-forward with them.
            before = snapshot(self.scratch.client)
            for text in (stolen, honest):
                self.serve(text)
                for status_lines in (False, True):
                    result = self.fetch(server, status_lines=status_lines)
                    self.assertEqual(result.returncode, 255, result)
                self.assertEqual(result.lines()[-1], "[f] 141 {Packing list older than accepted}", result)
            self.assertEqual(snapshot(self.scratch.client), before)

            # A client that holds the first list key itself (without a root) works as without
            # certificates: it takes the first key's list, and its state is its own.
            self.serve(honest)
            result = self.fetch(server, key="first")
            self.assertEqual(result.returncode, 0, result)


class Refused(RotationTest):
    """Each case serves a list that a client holding the root key must refuse with its own report,
    without a request behind the list's and with the directory as it was."""

    def uncertified_with_a_forged_certificate(self):
        fields = certificate_fields(self.certify("root", "first"))
        fields["key"] = certificate_fields(self.certify("other-root", "stray"))["key"]
        # The root's name on a certificate that the stray key signed itself.
        write_file(os.path.join(self.scratch.work, "stray.cert"), certificate_line(self.key("stray"), fields))
        return self.sign("stray")

    def uncertified_without_certificate(self):
        return self.sign("stray", with_certificate=False)

    def uncertified_with_the_first_keys_certificate(self):
        first = self.certify("root", "first")
        body = unsigned_part(self.sign("stray", with_certificate=False))
        return signed_list(body, self.key("stray"), int(time.time()), first)

    def expired_certificate(self):
        fields = certificate_fields(self.certify("root", "first"))
        now = int(time.time())
        fields["issued"], fields["expires"] = str(now - 2 * DAY), str(now - DAY)
        write_file(os.path.join(self.scratch.work, "first.cert"), certificate_line(self.key("root"), fields))
        return self.sign("first")

    def another_roots_certificate(self):
        self.certify("other-root", "first")
        return self.sign("first")

    NOT_CERTIFIED = ("[f] 148 {Key not certified}", "Terminated: packing list key is not certified by the root key")
    BAD_SIGNATURE = ("[f] 139 {Bad signature}", "Terminated: packing list signature does not match the key")
    CASES = [
        ("an uncertified key with a forged certificate", uncertified_with_a_forged_certificate) + NOT_CERTIFIED,
        ("an uncertified key without certificate", uncertified_without_certificate) + BAD_SIGNATURE,
        ("an uncertified key with another key's certificate", uncertified_with_the_first_keys_certificate)
        + BAD_SIGNATURE,
        ("an expired certificate", expired_certificate, "[f] 149 {Certificate expired}",
         "Terminated: packing list key's certificate has expired"),
        ("another root's certificate", another_roots_certificate, "[f] 150 {Certificate of another root}",
         "Terminated: packing list key is certified by another root key"),
    ]

    def test_each_is_refused_and_changes_nothing(self):
        write_file(os.path.join(self.scratch.client, "a.dat"), b"the old first file\n", 1600000000, 0o644)
        with Nginx(self.scratch.www, self.scratch.work) as server:
            for name, make, line, plain in self.CASES:
                with self.subTest(name=name):
                    self.serve(make(self))
                    before = snapshot(self.scratch.client)
                    for status_lines in (False, True):
                        server.clear_log()
                        result = self.fetch(server, status_lines=status_lines)
                        self.assertEqual(result.returncode, 255, result)
                        if status_lines:
                            self.assertEqual(result.lines()[-1], line, result)
                        else:
                            self.assertEqual(result.err.splitlines(), [plain], result)
                        self.assertEqual(len(server.access()), 1, server.access())
                    self.assertEqual(snapshot(self.scratch.client), before)


class Commands(RotationTest):
    def test_the_writer_refuses_a_certificate_of_another_key(self):
        self.certify("root", "first")
        os.rename(os.path.join(self.scratch.work, "first.cert"), os.path.join(self.scratch.work, "second.cert"))
        names = "".join("./%s\n" % path for path in FILES).encode()
        result = run(["-m", "--sign", self.key("second"), "--cert", os.path.join(self.scratch.work, "second.cert")],
                     self.base, names)
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.err, "Terminated: can't sign: the certificate is not one of the signing key\n")

    def test_certify_refuses_what_it_cannot_use(self):
        missing = os.path.join(self.scratch.work, "missing.cert")
        usage = run(["--certify", self.key("root")], self.scratch.work)
        self.assertEqual(usage.returncode, 255, usage)
        self.assertTrue(usage.err.startswith("pakfetch V 3.00.\nUsage"), usage)
        for args in (["--valid-for", "0"], ["--valid-for", "x"], ["--valid-for"], ["--other", "1"]):
            result = run(["--certify", self.key("root"), self.pub("first")] + args, self.scratch.work)
            self.assertEqual((result.returncode, result.stdout), (255, b""), result)
        # The root must be a private key, the certified key a public one.
        result = run(["--certify", self.pub("root"), self.pub("first")], self.scratch.work)
        self.assertEqual(result.returncode, 255, result)
        self.assertTrue(result.err.startswith("Terminated: can't read key '%s': " % self.pub("root")), result)
        result = run(["-m", "--cert", os.path.join(self.scratch.work, "first.cert")], self.base, b"./a.dat\n")
        self.assertEqual((result.returncode, result.stdout), (255, b""), result)
        self.assertTrue(result.err.startswith("pakfetch V 3.00.\nUsage"), result)
        result = run(["-m", "--sign", self.key("first"), "--cert", missing], self.base, b"./a.dat\n")
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.err, "Terminated: can't sign: could not read certificate file '%s' "
                                     "(No such file or directory)\n" % missing)

    def test_the_certificate_is_valid_for_the_seconds_asked(self):
        before = int(time.time())
        fields = certificate_fields(self.certify("root", "first", "--valid-for", "600"))
        after = int(time.time())
        # The program's clock of whole seconds may lag behind this one's by a tick.
        self.assertTrue(before - 1 <= int(fields["issued"]) <= after, fields)
        self.assertEqual(int(fields["expires"]), int(fields["issued"]) + 600)
        self.assertNotIn("expires", certificate_fields(self.certify("root", "first")))


if __name__ == "__main__":
    unittest.main()
