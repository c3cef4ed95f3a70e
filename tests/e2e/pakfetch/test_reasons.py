"""Why a connection failed: a server that never answers, a name that does not resolve, a port nobody
listens on, a certificate of an unknown CA and a proxy that is down each end the run with a line on
the error stream that names the host and port (or the proxy) and the cause, beside the usual texts;
the status lines of -a stay exactly as they were, and a run that recovers says nothing of it."""

import os
import re
import select
import socket
import threading
import unittest

import nginx
import testca
from pakfetch_support import ScriptedServer, Scratch, answer, entry, run, write_file

LIST = "dir/packing.lst"
GET = "GET dir/packing.lst..."
TERMINATED = "Terminated.  can't get packing list\n"
OPEN_FAILED = "E-1-HTTPaccess_SendRequest: Could not open connection\n"
START = "[s] 129 {Starting Packing List} {dir/packing.lst}\n"
# A label longer than 63 characters fails in the resolver itself: no query leaves the host, so the
# case does not depend on a name server.
UNRESOLVABLE = "a" * 64 + ".invalid"


def no_list(error):
    return "[f] 130 {Can't get packing list.} {dir/packing.lst} {%s}\n" % error


def free_port():
    """A loopback port that nobody listens on."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


class SilentServer:
    """Accepts every connection and never sends a byte (nor closes) until it is stopped."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.held = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def serve(self):
        while not self.stopping.is_set():
            ready, _, _ = select.select([self.listener], [], [], 0.1)
            if ready:
                self.held.append(self.listener.accept()[0])

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join(5.0)
        for conn in self.held:
            conn.close()
        self.listener.close()
        return False


class Case:
    """One failure: the arguments before the URL, the URL, the environment, and what the run writes in
    each style. %(port)d in a text is the port of the case's server (or the free port)."""

    def __init__(self, name, server, url, reason, status_lines, options=(), plain_before=""):
        self.name = name
        self.server = server  # "silent", "free", "tls" or a proxy: "silent proxy", "free proxy"
        self.url = url
        self.reason = reason
        self.status_lines = status_lines
        self.options = list(options)
        self.plain_before = plain_before


STALLED = START + no_list("E-4-HTTPaccess_Retrieve failure after retries")
NOT_OPENED = START + "[s] 133 {E-1-HTTPaccess_SendRequest: Could not open connection}\n" + no_list(
    "E-5-HTTPaccess_Retrieve failure")
UNKNOWN_CA = "E-2-HTTPaccess_OpenConn: TLS certificate verification failed: unable to get local issuer certificate"

# The -a streams are those of the program before the reasons were added.
CASES = [
    Case("a server that accepts and never answers", "silent", "@http://127.0.0.1:%(port)d/" + LIST,
         r"timed out: no data from 127\.0\.0\.1:%(port)d for 1 s", STALLED, ["--timeout", "1"]),
    Case("a name that does not resolve", None, "@http://%s/%s" % (UNRESOLVABLE, LIST),
         r"cannot resolve %s: \S.*" % re.escape(UNRESOLVABLE), NOT_OPENED, plain_before=OPEN_FAILED),
    Case("a port nobody listens on", "free", "@http://127.0.0.1:%(port)d/" + LIST,
         r"connection refused by 127\.0\.0\.1:%(port)d", NOT_OPENED, plain_before=OPEN_FAILED),
    Case("a certificate of an unknown CA", "tls", "@https://localhost:%(port)d/" + LIST,
         r"TLS failure with localhost:%(port)d: certificate verify failed \(unable to get local issuer certificate\)",
         START + "[s] 133 {%s}\n" % UNKNOWN_CA + no_list("E-5-HTTPaccess_Retrieve failure"),
         plain_before=UNKNOWN_CA + "\n"),
    Case("a proxy that is down", "free proxy", "@http://files.invalid/" + LIST,
         r"connection refused by proxy 127\.0\.0\.1:%(port)d", NOT_OPENED, plain_before=OPEN_FAILED),
    Case("a proxy that never answers", "silent proxy", "@http://files.invalid/" + LIST,
         r"timed out: no data from proxy 127\.0\.0\.1:%(port)d for 1 s", STALLED, ["--timeout", "1"]),
]


class Reasons(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        cls.ca = testca.make(os.path.join(cls.scratch.work, "ca"))
        write_file(os.path.join(cls.scratch.www, LIST), b"#-#pakfetch 101\n")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def run_case(self, case, status_lines):
        env = dict(os.environ)
        # The certificate's CA is not among the trusted ones.
        env["SSL_CERT_FILE"] = self.ca["other_ca"]
        env["SSL_CERT_DIR"] = os.path.join(self.scratch.work, "ca", "none")
        kind = case.server or ""
        if kind.startswith("silent"):
            with SilentServer() as server:
                return self.run_against(case, status_lines, server.port, env)
        if kind == "tls":
            server = nginx.Nginx(root=self.scratch.www, workdir=self.scratch.make("work", "tls"),
                                 tls_cert=self.ca["localhost"], tls_key=self.ca["key"])
            port = server.start()
            try:
                return self.run_against(case, status_lines, port, env)
            finally:
                server.stop()
        return self.run_against(case, status_lines, free_port() if kind else 0, env)

    def run_against(self, case, status_lines, port, env):
        proxy = ["-x", "127.0.0.1:%d" % port] if case.server and case.server.endswith("proxy") else []
        args = (["-a"] if status_lines else []) + case.options + proxy + [case.url % {"port": port}]
        return run(args, self.scratch.client, env=env), port

    def test_the_plain_style_says_why(self):
        for case in CASES:
            with self.subTest(case.name):
                result, port = self.run_case(case, False)
                self.assertEqual(result.returncode, 255, result)
                self.assertEqual(result.out, GET, result)
                reason = case.reason % {"port": port}
                pattern = re.escape(case.plain_before) + reason + "\n" + re.escape(TERMINATED)
                # Each attempt after the first is announced with the reason of the one before.
                notes = re.findall(r"^(.*); attempt (\d) of (\d)\n", result.err, re.M)
                final = re.sub(r"^.*; attempt \d of \d\n", "", result.err, flags=re.M)
                self.assertRegex(final, "^" + pattern + "$", result)
                self.assertEqual([int(n) for _, n, _ in notes], list(range(2, 2 + len(notes))), result)
                for why, _, _ in notes:
                    self.assertRegex("timed out: " + why if case.reason.startswith("timed out") else why,
                                     "^" + reason + "$", result)

    def test_the_status_lines_stay_as_they_were(self):
        for case in CASES:
            with self.subTest(case.name):
                result, _ = self.run_case(case, True)
                self.assertEqual(result.returncode, 255, result)
                self.assertEqual(result.out, case.status_lines, result)
                self.assertEqual(result.err, "", result)

    def test_a_file_whose_server_stalls(self):
        stalled = {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", "close": False}
        script = {"routes": {"/" + LIST: [answer(("#-#pakfetch 101\n" + entry("a.bin", 100, 1600000000)).encode())],
                             "/dir/a.bin": [stalled]}}
        with ScriptedServer(self.scratch.make("work", "file-stalls"), script) as server:
            plain = run(["--timeout", "1", server.url(LIST)], self.scratch.client)
            lines = run(["-a", "--timeout", "1", server.url(LIST)], self.scratch.client)
            port = server.port
        self.assertEqual(plain.returncode, 255, plain)
        self.assertEqual(plain.out, "GET dir/packing.lst...OK\nN a.bin...", plain)
        notes = "".join("no data from 127.0.0.1:%d for 1 s; attempt %d of 6\n" % (port, n) for n in range(2, 7))
        self.assertEqual(plain.err, notes + "timed out: no data from 127.0.0.1:%d for 1 s\n"
                         "Terminated. Could not transfer a.bin\n" % port, plain)
        self.assertEqual(lines.returncode, 255, lines)
        self.assertEqual(lines.lines()[-1], "[f] 131 {Failed to transfer} {a.bin}", lines)
        self.assertEqual(lines.err, "", lines)

    def test_a_run_that_recovers_says_only_that_it_tries_again(self):
        stalled = {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome", "close": False}
        listing = "#-#pakfetch 101\n" + entry("a.bin", 4, 1600000000)
        script = {"routes": {"/" + LIST: [stalled, answer(listing.encode())], "/dir/a.bin": [answer(b"abcd")]}}
        with ScriptedServer(self.scratch.make("work", "recovers"), script) as server:
            result = run(["--timeout", "1", server.url(LIST)], self.scratch.client)
            port = server.port
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.lines(), ["GET dir/packing.lst...OK", "N a.bin...OK", "Skipped 0 unchanged files"])
        # The retry, and no final reason: the run recovered.
        self.assertEqual(result.err, "no data from 127.0.0.1:%d for 1 s; attempt 2 of 6\n" % port)

    def test_a_bad_time_out_is_a_usage_error(self):
        for value in ("0", "3601", "5s", ""):
            with self.subTest(value):
                result = run(["-a", "--timeout", value, "@http://127.0.0.1:9/" + LIST], self.scratch.client)
                self.assertEqual(result.returncode, 255, result)
                self.assertEqual(result.out, "[f] 107 {Usage error. pakfetch V 3.00.}\n", result)


if __name__ == "__main__":
    unittest.main()
