"""pakfetch -j N: several transfers at once, each over its own kept-alive connection. Against nginx
(directly, through tinyproxy and through Squid) a whole tree arrives byte-exact with every report
line whole; against the scripted server the connections are seen to overlap and never to be more
than N, a transfer that breaks off is retried on its own, the first final failure ends the run as
without -j with the old files intact, and a signal leaves no temporary file. -j takes 1 to 32 only,
and -j 1 writes what a run without -j writes."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from pakfetch_support import (Nginx, ScriptedServer, Scratch, Tinyproxy, answer, entry, leftovers, pakfetch_bin,
                              read_file, run, write_file)

T0 = 1600000000
BIG = 8 * 1024 * 1024 + 5


def body(size, seed):
    return bytes((i * 7 + seed * 13 + i // 251) % 256 for i in range(size))


def tree():
    """A few hundred small files in folders, one large one, and their times."""
    files = {}
    for i in range(300):
        files["d%d/f%03d.dat" % (i % 7, i)] = (body(1 + (i * 97) % 6000, i), T0 + i, 0o644)
    files["big.bin"] = (body(BIG, 1), T0, 0o644)
    return files


def assert_tree(test, folder, files):
    for path, (content, seconds, _) in files.items():
        local = os.path.join(folder, path)
        test.assertEqual(read_file(local), content, path)
        test.assertEqual(int(os.stat(local).st_mtime), seconds, path)
    test.assertEqual(leftovers(folder), [])


STATUS_LINE = re.compile(r"^\[[sfa]\] \d{3} [^\n]*$")
PROGRESS = re.compile(r"^\[s\] 118 \{Progress Report\} (\d+) (\d+) (\d+) (\d+)$")


def check_status_lines(test, lines, names, total_bytes):
    """Every line whole; each file's 122 before its 120; the totals of 118 only grow and end at the
    totals."""
    started = {}
    moved = {}
    last = (0, 0)
    for number, line in enumerate(lines):
        test.assertRegex(line, STATUS_LINE)
        match = PROGRESS.match(line)
        if match:
            done = (int(match.group(1)), int(match.group(3)))
            test.assertGreaterEqual(done[0], last[0], line)
            test.assertGreaterEqual(done[1], last[1], line)
            test.assertEqual((int(match.group(2)), int(match.group(4))), (total_bytes, len(names)), line)
            last = done
        elif line.startswith("[s] 122 {Starting} {"):
            name = line[len("[s] 122 {Starting} {"):-1]
            test.assertNotIn(name, started, line)
            started[name] = number
        elif line.startswith("[a] 120 {mv required} {"):
            name = line.rsplit("{", 1)[1][:-1]
            if name in names:
                test.assertNotIn(name, moved, line)
                moved[name] = number
    test.assertEqual(set(started), set(names))
    test.assertEqual(set(moved), set(names))
    for name in names:
        test.assertLess(started[name], moved[name], name)
    test.assertEqual(last, (total_bytes, len(names)))


class WholeTree(unittest.TestCase):
    """A few hundred files and a large one from nginx, with -j 8."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = Scratch()
        cls.files = tree()
        cls.scratch.publish(cls.files, extra="O./gone.txt\n")
        cls.names = sorted(cls.files)
        cls.total = sum(len(content) for content, _, _ in cls.files.values())

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def fresh(self, name):
        folder = os.path.join(self.scratch.path, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        write_file(os.path.join(folder, "gone.txt"), b"obsolete")
        return folder

    def test_plain_lines_are_whole_and_the_tree_byte_exact(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            server.clear_log()
            folder = self.fresh("plain")
            result = run(["-j", "8", server.url("dir/packing.lst")], folder)
            self.assertEqual(result.returncode, 0, result)
            assert_tree(self, folder, self.files)
            self.assertFalse(os.path.exists(os.path.join(folder, "gone.txt")))
            lines = result.lines()
            self.assertEqual(lines[0], "GET dir/packing.lst...OK")
            self.assertEqual(lines[-1], "Skipped 0 unchanged files")
            self.assertEqual(sorted(lines[1:-1]), sorted(["N %s...OK" % name for name in self.names] +
                                                         ["Removing obsolete file: gone.txt"]))
            self.assertEqual(result.err, "")
            # Every connection carried many requests, and there were no more than eight.
            access = server.access()
            connections = {row[0] for row in access}
            self.assertLessEqual(len(connections), 8)
            self.assertGreater(len(connections), 1)
            self.assertEqual(len(access), len(self.names) + 1)
            # Nothing to do the second time: the transcript of a run without -j.
            again = run(["-j", "8", server.url("dir/packing.lst")], folder)
            alone = run([server.url("dir/packing.lst")], folder)
            self.assertEqual(again.returncode, 0, again)
            self.assertEqual((again.out, again.err), (alone.out, alone.err))
            self.assertEqual(again.lines()[-1], "Skipped %d unchanged files" % len(self.names))

    def test_status_lines_keep_each_files_order(self):
        with Nginx(self.scratch.www, self.scratch.work) as server:
            folder = self.fresh("status")
            result = run(["-a", "-j", "8", "-t", "staged", server.url("dir/packing.lst")], folder)
            self.assertEqual(result.returncode, 0, result)
            assert_tree(self, os.path.join(folder, "staged"), self.files)
            lines = [line for line in result.lines() if not line.startswith("[s] 110 ")]
            self.assertEqual(lines[:2], ["[s] 129 {Starting Packing List} {dir/packing.lst}",
                                         "[s] 127 {Packing List Complete}"])
            self.assertEqual(lines[-1], "[s] 123 {Skipped unchanged files} 0")
            self.assertIn("[a] 116 {rm required} {gone.txt}", lines)
            check_status_lines(self, lines, self.names, self.total)
            self.assertEqual(result.err, "")

    def test_one_job_writes_what_a_run_without_the_option_writes(self):
        def steady(result):
            # The progress lines follow the blocks as they arrive, which differ from run to run.
            return [line for line in result.lines() if not line.startswith(("[s] 110 ", "[s] 118 "))], result.err

        with Nginx(self.scratch.www, self.scratch.work) as server:
            for style in ([], ["-a"]):
                one = run(style + ["-j", "1", server.url("dir/packing.lst")], self.fresh("one"))
                alone = run(style + [server.url("dir/packing.lst")], self.fresh("alone"))
                self.assertEqual(one.returncode, 0, one)
                self.assertEqual(steady(one), steady(alone), style)

    def test_through_tinyproxy(self):
        # Squid and the other servers are tried with -j 8 by the interoperability suite.
        with Nginx(self.scratch.www, self.scratch.work) as server, Tinyproxy(self.scratch.work) as proxy:
            folder = self.fresh("proxied")
            result = run(["-j", "8", "-x", "127.0.0.1:%d" % proxy.port, server.url("dir/packing.lst")], folder)
            self.assertEqual(result.returncode, 0, result)
            assert_tree(self, folder, self.files)
            self.assertEqual(len(result.lines()), len(self.names) + 3)
            log = proxy.log()
            host = "127.0.0.1:%d" % server.port
            self.assertEqual(log.count("GET http://%s/dir/" % host), len(self.names) + 1, log[-2000:])


OLD = b"the previous copy, which must survive"


def listing(names, sizes):
    return ("#-#pakfetch 101\n" + "".join(entry(name, sizes[name], T0) for name in names)).encode()


class Scripted(unittest.TestCase):
    """Against the scripted server, whose log tells the connections and the requests in order."""

    def setUp(self):
        self.scratch = Scratch()
        self.servers = 0

    def tearDown(self):
        self.scratch.cleanup()

    def serve(self, names, sizes, answers, **script):
        routes = {"/dir/packing.lst": [answer(listing(names, sizes))]}
        for name in names:
            routes["/dir/" + name] = answers.get(name, [{"body_size": sizes[name]}])
        self.servers += 1
        workdir = os.path.join(self.scratch.work, "server%d" % self.servers)
        os.makedirs(workdir)
        return ScriptedServer(workdir, dict(script, routes=routes))

    def test_a_server_that_serves_fewer_connections_completes_over_those(self):
        # Four connections at a time; one more is closed before it is read. The transfers that find
        # no room wait and try again while the others go on.
        names = ["f%02d.bin" % i for i in range(40)]
        sizes = {name: 3000 + i for i, name in enumerate(names)}
        slow = {name: [{"body_size": sizes[name], "split": 1000, "pause": 0.01}] for name in names}
        for jobs in ("8", "32"):
            with self.subTest(jobs=jobs):
                shutil.rmtree(self.scratch.client)
                os.makedirs(self.scratch.client)
                with self.serve(names, sizes, slow, max_connections=4) as server:
                    result = run(["-j", jobs, server.url("dir/packing.lst")], self.scratch.client)
                    log = server.log()
                self.assertEqual(result.returncode, 0, result)
                for name in names:
                    self.assertEqual(read_file(os.path.join(self.scratch.client, name)), body_of(sizes[name]), name)
                self.assertEqual(leftovers(self.scratch.path), [])
                self.assertTrue([line for line in log if line.startswith("SHED ")], log)
                self.assertEqual(result.lines()[-1], "Skipped 0 unchanged files", result)

    def test_connections_overlap_and_are_never_more_than_asked_for(self):
        names = ["f%02d.bin" % i for i in range(12)]
        sizes = {name: 6000 for name in names}
        # Each answer takes a while, so that the transfers are seen side by side.
        slow = {name: [{"body_size": 6000, "split": 1000, "pause": 0.05}] for name in names}
        with self.serve(names, sizes, slow) as server:
            result = run(["-j", "4", server.url("dir/packing.lst")], self.scratch.client)
            log = server.log()
        self.assertEqual(result.returncode, 0, result)
        for name in names:
            self.assertEqual(read_file(os.path.join(self.scratch.client, name)), body_of(6000))
        connects = [line for line in log if line.startswith("CONNECT ")]
        self.assertEqual(len(connects), 4, log)
        # The list, then four files on four connections before any of them was answered whole.
        requests = [line.split(" ") for line in log if line.startswith("REQUEST ")]
        self.assertEqual(len({request[1] for request in requests[1:5]}), 4, log)
        self.assertEqual(len(requests), len(names) + 1)
        # Each connection was kept alive for more than one file.
        self.assertTrue(all(int(request[2]) >= 1 for request in requests))
        self.assertGreater(max(int(request[2]) for request in requests), 2)

    def test_a_transfer_that_breaks_off_is_retried_on_its_own(self):
        names = ["f%02d.bin" % i for i in range(10)]
        sizes = {name: 40000 for name in names}
        cut = {"f03.bin": [{"body_size": 40000, "truncate": 15000}, {"body_size": 40000}]}
        with self.serve(names, sizes, cut) as server:
            result = run(["-a", "-j", "4", server.url("dir/packing.lst")], self.scratch.client)
            requests = server.requests()
        self.assertEqual(result.returncode, 0, result)
        for name in names:
            self.assertEqual(read_file(os.path.join(self.scratch.client, name)), body_of(40000))
        self.assertEqual(leftovers(self.scratch.path), [])
        lines = result.lines()
        self.assertEqual([line for line in lines if " 119 " in line], ["[s] 119 {Retrying} {f03.bin}"])
        self.assertEqual(requests.count("GET /dir/f03.bin HTTP/1.1"), 2, requests)
        self.assertEqual(lines[-1], "[s] 123 {Skipped unchanged files} 0")
        progress = [line for line in lines if line.startswith("[s] 118 ")]
        self.assertEqual(progress[-1], "[s] 118 {Progress Report} 400000 400000 10 10")

    def test_the_first_failure_stops_new_transfers_and_ends_the_run_as_without_jobs(self):
        names = ["f%02d.bin" % i for i in range(20)]
        sizes = {name: 8000 for name in names}
        answers = {name: [{"body_size": 8000, "split": 2000, "pause": 0.05}] for name in names}
        answers["f02.bin"] = [{"status": 404, "body": "not here\n"}]
        for style in ([], ["-a"]):
            with self.subTest(style=style):
                outcomes = []
                # One request in flight per connection, so that the transfers started are few
                # (requests sent ahead are test_pipelining's).
                for jobs in ([], ["-j", "3", "--no-pipelining"]):
                    folder = os.path.join(self.scratch.path, "run%d" % len(os.listdir(self.scratch.path)))
                    os.makedirs(folder)
                    write_file(os.path.join(folder, "f02.bin"), OLD, T0 - 1000)
                    with self.serve(names, sizes, answers) as server:
                        result = run(style + jobs + [server.url("dir/packing.lst")], folder)
                        requests = server.requests()
                    self.assertEqual(read_file(os.path.join(folder, "f02.bin")), OLD)
                    self.assertEqual(int(os.stat(os.path.join(folder, "f02.bin")).st_mtime), T0 - 1000)
                    self.assertEqual(leftovers(folder), [])
                    outcomes.append((result, requests))
                (alone, _), (parallel, requests) = outcomes
                self.assertEqual(parallel.returncode, alone.returncode)
                self.assertEqual(parallel.returncode, 255)
                self.assertEqual(parallel.err, alone.err)
                self.assertEqual(parallel.lines()[-1], alone.lines()[-1])
                # No transfer started after the failure: far from all files were asked for.
                self.assertLess(len(requests), len(names) - 5, requests)
                # What was reported done is there whole.
                for line in parallel.lines():
                    match = re.match(r"^N (f\d\d\.bin)\.\.\.OK$", line) or \
                        re.match(r"^\[s\] 122 \{Starting\} \{(f\d\d\.bin)\}$", line)
                    if match and match.group(1) != "f02.bin" and not style:
                        self.assertEqual(read_file(os.path.join(folder, match.group(1))), body_of(8000))

    def test_a_signal_during_the_transfers_leaves_no_temporary_file(self):
        names = ["f%02d.bin" % i for i in range(8)]
        sizes = {name: 50000 for name in names}
        slow = {name: [{"body_size": 50000, "split": 1000, "pause": 0.2}] for name in names}
        for name in names:
            write_file(os.path.join(self.scratch.client, name), OLD, T0 - 1000)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig), self.serve(names, sizes, slow) as server:
                process = subprocess.Popen([pakfetch_bin(), "-j", "4", "--no-pipelining",
                                            server.url("dir/packing.lst")],
                                           cwd=self.scratch.client, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    # The four transfers' files, and the new list that waits for the end of the run.
                    deadline = time.monotonic() + 20
                    while len(leftovers(self.scratch.client)) < 5 and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.assertEqual(len(leftovers(self.scratch.client)), 5, leftovers(self.scratch.client))
                    os.kill(process.pid, sig)
                    self.assertEqual(process.wait(20), -sig)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait(10)
                self.assertEqual(leftovers(self.scratch.client), [])
                for name in names:
                    self.assertEqual(read_file(os.path.join(self.scratch.client, name)), OLD, name)


def body_of(size):
    """What the scripted server's body_size generates."""
    return bytes(i % 251 for i in range(size))


class Usage(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def test_only_one_to_thirty_two_transfers(self):
        usage = run([], self.scratch.client)
        self.assertEqual(usage.returncode, 255)
        for value in ("0", "33", "abc", "-1", "8x", "", "0100"):
            for args in (["-j", value], ["-j" + value] if value else None):
                if args is None:
                    continue
                with self.subTest(args=args):
                    result = run(args + ["@http://127.0.0.1:9/dir/packing.lst"], self.scratch.client)
                    self.assertEqual(result.returncode, 255, result)
                    # Which value is wrong and the usage of every mode, as the help gives it.
                    self.assertEqual(result.out, "")
                    self.assertTrue(result.err.startswith("Terminated: -j takes a whole number from 1 to 32.\n"
                                                          "Usage (get update):  pakfetch [options] @http"), result)
                    self.assertIn("--allow-empty", result.err)
                    self.assertTrue(result.err.endswith("\nEvery option: pakfetch --help\n"), result)
                    status = run(["-a"] + args + ["@http://127.0.0.1:9/dir/packing.lst"], self.scratch.client)
                    self.assertEqual(status.lines(), ["[f] 107 {Usage error. pakfetch V 3.00.}"], status)
        self.assertEqual(os.listdir(self.scratch.client), [])


if __name__ == "__main__":
    unittest.main()
