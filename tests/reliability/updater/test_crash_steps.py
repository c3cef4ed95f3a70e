"""pakfetch killed (SIGKILL, strace's fault injection) at every file-system step of a small update,
one run per step: after each kill every listed name holds its old copy or its new one whole, and
the next run ends with the tree byte-exact to the list and nothing left in the staging folder."""

import os
import shutil
import signal
import subprocess
import unittest

from pakfetch_support import Nginx, Scratch, leftovers, pakfetch_bin, read_file, traced_env, write_file

T0 = 1600000000
STEPS = ["openat", "write", "ftruncate", "rename", "unlink", "unlinkat", "mkdir", "utimensat", "fchmodat",
         "fsync", "fdatasync", "syncfs"]
TRACE = ["strace", "-f", "-qq", "-e", "signal=none", "-e", "trace=" + ",".join(STEPS)]

NEW = {"a.dat": b"new a\n" * 50, "sub/b.dat": b"new b\n" * 60, "new/c.dat": b"new c\n" * 70}
OLD = {"a.dat": b"old a\n", "sub/b.dat": b"old b\n" * 3, "gone.dat": b"obsolete\n"}


def steps_of(trace_path):
    """The traced calls in order, each as (name, how many of that name came before it and it)."""
    seen = {}
    steps = []
    with open(trace_path, encoding="latin-1") as f:
        for line in f:
            parts = line.split(None, 1)
            if len(parts) < 2 or parts[1].startswith("<..."):
                continue
            name = parts[1].split("(", 1)[0]
            if name in STEPS:
                seen[name] = seen.get(name, 0) + 1
                steps.append((name, seen[name]))
    return steps


@unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
class KilledAtEveryStep(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()
        self.scratch.publish({name: (data, T0, 0o644) for name, data in NEW.items()},
                             extra="O./gone.dat\n")
        self.server = Nginx(self.scratch.www, self.scratch.work).__enter__()

    def tearDown(self):
        self.server.__exit__()
        self.scratch.cleanup()

    def fresh_client(self):
        shutil.rmtree(self.scratch.client)
        os.makedirs(self.scratch.client)
        for name, data in OLD.items():
            write_file(os.path.join(self.scratch.client, name), data, T0 - 1000)

    def run_traced(self, extra):
        trace = os.path.join(self.scratch.work, "steps.txt")
        command = TRACE + extra + ["-o", trace, pakfetch_bin(), self.server.url("dir/packing.lst")]
        result = subprocess.run(command, cwd=self.scratch.client, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=60, env=traced_env())
        return result, trace

    def check_old_or_new(self, step):
        for name in set(NEW) | set(OLD):
            path = os.path.join(self.scratch.client, name)
            if os.path.exists(path):
                self.assertIn(read_file(path), (NEW.get(name), OLD.get(name)), "%s after a kill at %s" % (name, step))

    def test_each_kill_is_finished_by_the_next_run(self):
        self.fresh_client()
        result, trace = self.run_traced([])
        self.assertEqual(result.returncode, 0, result.stderr)
        steps = steps_of(trace)
        self.assertGreater(len(steps), 10, steps)
        kills = 0
        for name, count in steps:
            step = "%s #%d" % (name, count)
            with self.subTest(step=step):
                self.fresh_client()
                inject = ["-e", "inject=%s:signal=KILL:when=%d" % (name, count)]
                killed, _ = self.run_traced(inject)
                # strace ends itself with the signal that ended its tracee. A run whose bytes came in
                # fewer writes than the counted one's may end before the step.
                self.assertIn(killed.returncode, (0, -signal.SIGKILL), killed.stderr)
                kills += killed.returncode == -signal.SIGKILL
                self.check_old_or_new(step)
                after = subprocess.run([pakfetch_bin(), self.server.url("dir/packing.lst")], cwd=self.scratch.client,
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual(after.returncode, 0, after.stderr)
                for file, data in NEW.items():
                    self.assertEqual(read_file(os.path.join(self.scratch.client, file)), data, step)
                self.assertFalse(os.path.exists(os.path.join(self.scratch.client, "gone.dat")), step)
                self.assertEqual(leftovers(self.scratch.client), [], step)
                self.assertTrue(os.path.exists(os.path.join(self.scratch.client, "packing.lst")), step)
        self.assertGreaterEqual(kills, len(steps) * 9 // 10, "runs killed of %d steps" % len(steps))


if __name__ == "__main__":
    unittest.main()
