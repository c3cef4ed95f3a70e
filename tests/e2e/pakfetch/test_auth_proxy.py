"""Basic authorization against nginx (-u with -p, piped on standard input, typed at the prompt under
a pseudo-terminal), the password kept out of every output and out of /proc/PID/cmdline, and the
absolute-form request through tinyproxy with -x."""

import os
import pty
import random
import select
import signal
import subprocess
import termios
import time
import unittest

from pakfetch_support import (LockstepServer, Nginx, Scratch, Tinyproxy, basic, entry, pakfetch_bin, read_file,
                              run, write_file)

T0 = 1600000000
USER = "alice"
PASSWORD = "s3cret-Pw"


def auth_extra(work):
    path = os.path.join(work, "htpasswd")
    with open(path, "w") as f:
        f.write("%s:{PLAIN}%s\n" % (USER, PASSWORD))
    return 'auth_basic "updates"; auth_basic_user_file %s;' % path


def secrets_in(data):
    """Every form of the password that must never show: as typed and inside the encoded credentials."""
    text = data if isinstance(data, str) else data.decode("latin-1")
    return [s for s in (PASSWORD, basic(USER, PASSWORD)) if s in text]


class Authorization(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.scratch.publish({"a.dat": (b"protected", T0, 0o644)})

    def tearDown(self):
        self.scratch.cleanup()

    def test_user_and_password_separate_attached_and_wrong(self):
        with Nginx(self.scratch.www, self.scratch.work, auth_extra(self.scratch.work)) as server:
            url = server.url("dir/packing.lst")
            for args in (["-u", USER, "-p", PASSWORD], ["-u" + USER, "-p" + PASSWORD], ["-p", PASSWORD, "-u", USER]):
                for verbose in ([], ["-v"], ["-v", "-a"]):
                    with self.subTest(args=args, verbose=verbose):
                        local = os.path.join(self.scratch.client, "a.dat")
                        if os.path.exists(local):
                            os.remove(local)
                        result = run(verbose + args + [url], self.scratch.client)
                        self.assertEqual(result.returncode, 0, result)
                        self.assertEqual(read_file(local), b"protected")
                        self.assertEqual(secrets_in(result.stdout + result.stderr), [])
                        if verbose:
                            self.assertIn("Authorization: Basic ", result.err)
            wrong = run(["-a", "-u", USER, "-p", "not-it", url], self.scratch.client)
            self.assertEqual(wrong.returncode, 255, wrong)
            self.assertEqual(wrong.lines()[-2:], [
                "[s] 101 {HTTP status not OK} dir/packing.lst 401",
                "[f] 130 {Can't get packing list.} {dir/packing.lst} {E-1-HTTPaccess_Retrieve Status code is not 200}",
            ])
            self.assertNotIn("not-it", wrong.out + wrong.err)
            none = run(["-a", url], self.scratch.client)
            self.assertEqual(none.returncode, 255, none)
            self.assertIn("[s] 101 {HTTP status not OK} dir/packing.lst 401", none.lines())

    def test_password_piped_on_standard_input(self):
        with Nginx(self.scratch.www, self.scratch.work, auth_extra(self.scratch.work)) as server:
            for piped in ((PASSWORD + "\n").encode(), (PASSWORD + "\r\n").encode(), PASSWORD.encode()):
                with self.subTest(piped=piped):
                    local = os.path.join(self.scratch.client, "a.dat")
                    if os.path.exists(local):
                        os.remove(local)
                    result = run(["-a", "-v", "-u", USER, server.url("dir/packing.lst")], self.scratch.client,
                                 stdin_data=piped)
                    self.assertEqual(result.returncode, 0, result)
                    # No prompt when nobody is at a terminal: the status lines stay clean.
                    self.assertTrue(result.out.startswith("[s] 129 "), result)
                    self.assertEqual(secrets_in(result.stdout + result.stderr), [])
                    self.assertEqual(read_file(local), b"protected")


class HiddenPassword(unittest.TestCase):
    """While pakfetch waits for the server, its argument list holds no trace of the password."""

    def test_cmdline_is_blanked(self):
        for args in (["-u", USER, "-p", PASSWORD], ["-u", USER, "-p" + PASSWORD], ["-p", PASSWORD, "-a", "-u", USER]):
            with self.subTest(args=args):
                server = LockstepServer()
                scratch = Scratch()
                process = subprocess.Popen([pakfetch_bin()] + args + [server.url("dir/packing.lst")], cwd=scratch.client,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    request = server.read_request()
                    with open("/proc/%d/cmdline" % process.pid, "rb") as f:
                        cmdline = f.read()
                    self.assertNotIn(PASSWORD.encode(), cmdline)
                    self.assertIn(USER.encode(), cmdline)
                    # The password was still sent.
                    self.assertIn(("Authorization: Basic %s\r\n" % basic(USER, PASSWORD)).encode(), request)
                finally:
                    server.close()
                    out, err = process.communicate(timeout=20)
                    scratch.cleanup()
                self.assertEqual(secrets_in(out + err), [])


class Prompt(unittest.TestCase):
    """The prompt under a pseudo-terminal: no echo, backspace takes a character back, the terminal's
    settings come back afterwards (also when a signal ends the prompt)."""

    def setUp(self):
        self.scratch = Scratch()
        self.scratch.publish({"a.dat": (b"protected", T0, 0o644)})

    def tearDown(self):
        self.scratch.cleanup()

    def start(self, url):
        master, slave = pty.openpty()
        process = subprocess.Popen([pakfetch_bin(), "-u", USER, url], cwd=self.scratch.client, stdin=slave,
                                   stdout=slave, stderr=subprocess.PIPE, close_fds=True)
        return master, slave, process

    def read_until(self, master, marker, timeout=20.0):
        data = b""
        deadline = time.monotonic() + timeout
        while marker not in data:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "did not see %r in %r" % (marker, data))
            ready, _, _ = select.select([master], [], [], left)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                data += chunk
        return data

    def test_typed_password_with_backspace(self):
        with Nginx(self.scratch.www, self.scratch.work, auth_extra(self.scratch.work)) as server:
            for erase in (b"\x7f", b"\x08"):
                with self.subTest(erase=erase):
                    local = os.path.join(self.scratch.client, "a.dat")
                    if os.path.exists(local):
                        os.remove(local)
                    master, slave, process = self.start(server.url("dir/packing.lst"))
                    try:
                        shown = self.read_until(master, b"Password: ")
                        # Four characters too many, one at a time taken back.
                        os.write(master, PASSWORD.encode() + b"WXYZ" + erase * 4 + b"\r")
                        shown += self.read_until(master, b"Skipped 0 unchanged files")
                        self.assertEqual(process.wait(20), 0)
                        self.assertEqual(read_file(local), b"protected")
                        # Enter is not echoed: the program ends the prompt's line itself.
                        self.assertTrue(shown.startswith(b"Password: \r\nGET dir/packing.lst...OK\r\n"), shown)
                        self.assertEqual(secrets_in(shown), [])
                        self.assertNotIn(b"WXYZ", shown)
                        self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, "echo not restored")
                        self.assertTrue(termios.tcgetattr(slave)[3] & termios.ICANON, "line mode not restored")
                    finally:
                        if process.poll() is None:
                            process.kill()
                            process.wait(10)
                        process.stderr.close()
                        os.close(master)
                        os.close(slave)

    def test_output_that_is_no_terminal_gets_no_line_end_behind_the_prompt(self):
        with Nginx(self.scratch.www, self.scratch.work, auth_extra(self.scratch.work)) as server:
            master, slave = pty.openpty()
            process = subprocess.Popen([pakfetch_bin(), "-u", USER, server.url("dir/packing.lst")],
                                       cwd=self.scratch.client, stdin=slave, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, close_fds=True)
            try:
                # Keys typed before echo goes off are dropped: the prompt comes first.
                ready, _, _ = select.select([process.stdout], [], [], 20.0)
                self.assertTrue(ready, "no prompt")
                prompt = os.read(process.stdout.fileno(), len(b"Password: "))
                os.write(master, PASSWORD.encode() + b"\r")
                out, err = process.communicate(timeout=20)
                out = prompt + out
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait(10)
                os.close(master)
                os.close(slave)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(out, b"Password: GET dir/packing.lst...OK\nN a.dat...OK\nSkipped 0 unchanged files\n")

    def test_interrupted_prompt_restores_the_terminal(self):
        master, slave, process = self.start("@http://127.0.0.1:1/dir/packing.lst")
        try:
            self.read_until(master, b"Password: ")
            self.assertFalse(termios.tcgetattr(slave)[3] & termios.ECHO, "echo is on during the prompt")
            os.write(master, b"half")
            os.kill(process.pid, signal.SIGINT)
            self.assertEqual(process.wait(20), -signal.SIGINT)
            self.assertTrue(termios.tcgetattr(slave)[3] & termios.ECHO, "echo not restored after SIGINT")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(10)
            process.stderr.close()
            os.close(master)
            os.close(slave)

    def test_enter_alone_gives_an_empty_password(self):
        server = LockstepServer()
        master, slave, process = self.start(server.url("dir/packing.lst"))
        try:
            self.read_until(master, b"Password: ")
            os.write(master, b"\r")
            request = server.read_request()
            self.assertIn(("Authorization: Basic %s\r\n" % basic(USER, "")).encode(), request)
        finally:
            server.close()
            process.wait(20)
            process.stderr.close()
            os.close(master)
            os.close(slave)


def origin_address():
    """A loopback address of its own for an origin on port 80, which the absolute-form request
    names without a port."""
    return "127.%d.%d.%d" % (random.randint(1, 254), random.randint(1, 254), random.randint(2, 254))


@unittest.skipUnless(os.geteuid() == 0, "an origin on port 80 needs root")
class ThroughTinyproxy(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.scratch.publish({"a.dat": (b"via the proxy", T0, 0o644), "sub/b.dat": (b"b too", T0, 0o644)})

    def tearDown(self):
        self.scratch.cleanup()

    def test_absolute_form_request(self):
        host = origin_address()
        proxy_work = os.path.join(self.scratch.work, "proxy")
        with Nginx(self.scratch.www, self.scratch.work, "listen %s:80;" % host) as server, \
                Tinyproxy(proxy_work) as proxy:
            for option in (["-x", "127.0.0.1:%d" % proxy.port], ["-x127.0.0.1:%d" % proxy.port]):
                with self.subTest(option=option):
                    for name in ("a.dat", "sub/b.dat"):
                        path = os.path.join(self.scratch.client, name)
                        if os.path.exists(path):
                            os.remove(path)
                    result = run(["-v"] + option + ["@http://%s/dir/packing.lst" % host], self.scratch.client)
                    self.assertEqual(result.returncode, 0, result)
                    self.assertIn("GET http://%s/dir/packing.lst HTTP/1.1\r\n" % host, result.err)
                    self.assertIn("GET http://%s/dir/sub/b.dat HTTP/1.1\r\n" % host, result.err)
                    self.assertEqual(read_file(os.path.join(self.scratch.client, "a.dat")), b"via the proxy")
                    self.assertEqual(read_file(os.path.join(self.scratch.client, "sub", "b.dat")), b"b too")
            log = proxy.log()
            self.assertIn("GET http://%s/dir/packing.lst HTTP/1.1" % host, log)
            self.assertIn("GET http://%s/dir/sub/b.dat HTTP/1.1" % host, log)
            self.assertIn("GET /dir/sub/b.dat HTTP/1.1", [row[3] for row in server.access()])


if __name__ == "__main__":
    unittest.main()
