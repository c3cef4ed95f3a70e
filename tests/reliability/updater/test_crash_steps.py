"""pakfetch killed (SIGKILL, strace's fault injection) at every file-system step of a small update,
one run per step: after each kill every listed name holds its old copy or its new one whole, and
the next run ends with the tree byte-exact to the list and nothing left in the staging folder.
With --atomic the tree after a kill is all old or all new, unless the kill came while the journal
was carried out: then any next run finishes the journal before anything else, also one whose list
cannot be had."""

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

    def run_traced(self, extra, options=()):
        trace = os.path.join(self.scratch.work, "steps.txt")
        command = TRACE + extra + ["-o", trace, pakfetch_bin()] + list(options) + [self.server.url("dir/packing.lst")]
        result = subprocess.run(command, cwd=self.scratch.client, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=60, env=traced_env())
        return result, trace

    def check_old_or_new(self, step):
        for name in set(NEW) | set(OLD):
            path = os.path.join(self.scratch.client, name)
            if os.path.exists(path):
                self.assertIn(read_file(path), (NEW.get(name), OLD.get(name)), "%s after a kill at %s" % (name, step))

    def run_plain(self, options, path="dir/packing.lst"):
        return subprocess.run([pakfetch_bin()] + list(options) + [self.server.url(path)], cwd=self.scratch.client,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def version(self, names):
        """"old" or "new" when every name holds that version (missing where it has none), else None."""
        now = {name: read_file(os.path.join(self.scratch.client, name))
               if os.path.exists(os.path.join(self.scratch.client, name)) else None for name in names}
        for label, files in (("old", OLD), ("new", NEW)):
            if all(now[name] == files.get(name) for name in names):
                return label
        return None

    def check_all_old_or_all_new(self, step, status_lines):
        # With -a the calling program removes obsolete files: gone.dat is not pakfetch's to switch.
        names = sorted((set(NEW) | set(OLD)) - ({"gone.dat"} if status_lines else set()))
        version = self.version(names)
        if not os.path.exists(os.path.join(self.scratch.client, "..pakfetch", "journal")):
            self.assertIsNotNone(version, "a mix of versions after a kill at %s" % step)
            return version
        # Killed while the journal was written (torn: nothing was done) or carried out (a mix): the
        # next run finishes it first, even one that then fails for want of a list.
        finisher = self.run_plain(["-a"] if status_lines else [], "dir/missing.lst")
        self.assertEqual(finisher.returncode, 255, finisher.stderr)
        finished = self.version(names)
        self.assertIn(finished, ("new",) if version is None else (version, "new"),
                      "after the next run that found the journal of a kill at %s" % step)
        return "journal"

    def kill_at_every_step(self, options=(), most=None, killed_share=0.9):
        """Kills a run with options at each counted step (at most most of them, spread evenly) and
        checks what is left; answers how each kill left the tree (check_all_old_or_all_new's answers).
        At least killed_share of the runs must reach their step."""
        atomic = "--atomic" in options
        status_lines = "-a" in options
        self.fresh_client()
        result, trace = self.run_traced([], options)
        self.assertEqual(result.returncode, 0, result.stderr)
        steps = steps_of(trace)
        self.assertGreater(len(steps), 10, steps)
        if most is not None and len(steps) > most:
            steps = [steps[i * len(steps) // most] for i in range(most)]
        kills = 0
        outcomes = []
        for name, count in steps:
            step = "%s #%d" % (name, count)
            with self.subTest(step=step):
                self.fresh_client()
                inject = ["-e", "inject=%s:signal=KILL:when=%d" % (name, count)]
                killed, _ = self.run_traced(inject, options)
                # strace ends itself with the signal that ended its tracee. A run whose bytes came in
                # fewer writes than the counted one's may end before the step.
                self.assertIn(killed.returncode, (0, -signal.SIGKILL), killed.stderr)
                kills += killed.returncode == -signal.SIGKILL
                self.check_old_or_new(step)
                if atomic:
                    outcomes.append(self.check_all_old_or_all_new(step, status_lines))
                after = self.run_plain(options)
                self.assertEqual(after.returncode, 0, after.stderr)
                for file, data in NEW.items():
                    self.assertEqual(read_file(os.path.join(self.scratch.client, file)), data, step)
                self.assertEqual(os.path.exists(os.path.join(self.scratch.client, "gone.dat")), status_lines, step)
                if status_lines:
                    os.remove(os.path.join(self.scratch.client, "gone.dat"))
                self.assertEqual(leftovers(self.scratch.client), [], step)
                self.assertTrue(os.path.exists(os.path.join(self.scratch.client, "packing.lst")), step)
        self.assertGreaterEqual(kills, int(len(steps) * killed_share), "runs killed of %d steps" % len(steps))
        return outcomes

    def test_each_kill_is_finished_by_the_next_run(self):
        self.kill_at_every_step()

    def test_each_kill_with_transfer_threads_is_finished_by_the_next_run(self):
        # The threads' files wait in one shared batch. strace counts each thread's calls on their
        # own, so a step counted over all of them is not reached by every run.
        self.kill_at_every_step(["-j", "4"], most=30, killed_share=0.4)

    def test_an_atomic_update_is_all_old_or_all_new_after_each_kill(self):
        outcomes = self.kill_at_every_step(["--atomic"])
        # Kills came before the commit, while its journal was carried out, and after it.
        self.assertEqual(sorted(set(outcomes)), ["journal", "new", "old"], outcomes)

    def test_an_atomic_update_with_status_lines_and_transfer_threads(self):
        # strace counts each thread's calls on their own, so a step counted over all of them is not
        # reached by every run.
        outcomes = self.kill_at_every_step(["--atomic", "-a", "-j", "4"], most=40, killed_share=0.4)
        self.assertIn("old", outcomes)
        self.assertTrue({"journal", "new"} & set(outcomes), outcomes)


if __name__ == "__main__":
    unittest.main()
