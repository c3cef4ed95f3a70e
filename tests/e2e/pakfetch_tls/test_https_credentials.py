"""Credentials over https stay with the scheme they were given for: a packing list fetched over https
whose redirect line sends the run to http on the same host and port does not get the Authorization
line sent in clear. The scripted server of tests/support speaks TLS with a certificate of the test
CA and logs whatever a client sends it in clear."""

import json
import os
import select
import subprocess
import sys
import unittest

from tls_support import SUPPORT, Scratch, http_date, run

import procutil

T0 = 1600000000


class TlsScriptedServer:
    """tests/support/http_server.py over TLS with a script; its log as lines."""

    def __init__(self, scratch, script):
        self.workdir = scratch.folder("scripted")
        self.scratch = scratch
        self.script = script
        self.process = None
        self.port = None
        self.log_path = os.path.join(self.workdir, "http_server.log")

    def __enter__(self):
        script_path = os.path.join(self.workdir, "script.json")
        with open(script_path, "w", encoding="utf-8") as f:
            json.dump(self.script, f)
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SUPPORT, "http_server.py"), "--script", script_path, "--log", self.log_path,
             "--exit-on-stdin-eof", "--tls-cert", self.scratch.ca["localhost"], "--tls-key", self.scratch.ca["key"]],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.process.stdout], [], [], 20.0)
        line = self.process.stdout.readline().decode() if ready else ""
        if not line.startswith("PORT "):
            self.__exit__()
            raise RuntimeError("scripted TLS server did not start")
        self.port = int(line.split()[1])
        return self

    def __exit__(self, *_):
        if self.process is not None:
            self.process.stdin.close()
            procutil.stop_process(self.process)
            self.process.stdout.close()
            self.process = None

    def log(self, kind):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="ascii") as f:
            return [line.rstrip("\n").split(" ", 2)[2] for line in f if line.startswith(kind + " ")]


class CredentialsStayWithTheirScheme(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def test_an_https_list_redirecting_to_http_on_the_same_port_gets_no_credentials(self):
        listing = "#-#pakfetch 101\nRhttp://localhost:@@PORT@@/files/packing.lst\n./a.dat 4 %s 644\n" % http_date(T0)
        script = {"routes": {"/dir/packing.lst": [{"body": listing}]}}
        with TlsScriptedServer(self.scratch, script) as server:
            result = run(["-a", "-u", "alice", "-p", "s3cret", "@https://localhost:%d/dir/packing.lst" % server.port],
                         self.scratch.client, trust=self.scratch.ca["ca"], cert_dir=self.scratch.empty)
            raw = server.log("RAW")
            clear = server.log("CLEAR")
        self.assertEqual(result.returncode, 255, result)
        self.assertEqual(result.out.splitlines()[-1], "[f] 131 {Failed to transfer} {a.dat}", result)
        # The list went over TLS with the credentials ...
        self.assertEqual(len(raw), 1, raw)
        self.assertIn("Authorization: Basic YWxpY2U6czNjcmV0\\r\\n", raw[0])
        # ... the file requests went in clear, and without them.
        self.assertTrue(clear, "no request reached the server in clear")
        for request in clear:
            self.assertIn("GET /files/a.dat HTTP/1.", request)
            self.assertNotIn("Authorization", request)
        self.assertNotIn("YWxpY2U6czNjcmV0", result.out + result.err)


if __name__ == "__main__":
    unittest.main()
