"""A disk that fills during a download. With a file-size limit (ulimit -f, here RLIMIT_FSIZE with
SIGXFSZ at its default action, as a shell leaves it), the write that crosses the limit must fail and
be reported rather than kill the process silently. On a full file system (a small tmpfs, mounted in
a private mount namespace when the test runs as root) the write fails with ENOSPC. Either way the
run ends with its report and exit status 255, the files done before are in place, the file being
written and those after it are as they were, no temporary file is left, and a later run with room
completes.
"""

import os
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest

from reliability_support import (LIST, Fixture, Result, Tree, check_nothing_lost, content, environment, pakfetch_bin,
                                 run)

NAMES = ["f0.bin", "sub/f1.bin", "f2.bin"]
SIZES = {"f0.bin": 3000, "sub/f1.bin": 200000, "f2.bin": 3000}


def file_size_limit(limit):
    def apply():
        # SIGXFSZ as a shell started by a user leaves it: its default action ends the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class FileSizeLimit(unittest.TestCase):
    # (name, limit in bytes, exit status, files done, the report of -a, the plain report)
    ROWS = [
        ("room for the list and the small files only", 20000, 255, ["f0.bin"],
         "[f] 131 {Failed to transfer} {sub/f1.bin}", "Terminated. Could not transfer sub/f1.bin"),
        ("no room for the list", 100, 255, [],
         "[f] 113 {Write error} {%s}" % LIST, "Terminated: can't save '%s'. write error" % LIST),
        ("room for everything", 1 << 20, 0, NAMES, "[s] 123 {Skipped unchanged files} 0", None),
    ]

    def test_file_size_limit(self):
        for status_lines in (True, False):
            for name, limit, status, expected, report, plain in self.ROWS:
                with self.subTest(limit=name, status_lines=status_lines):
                    files = {n: content(n, SIZES[n]) for n in NAMES}
                    fixture = Fixture(files)
                    try:
                        before = fixture.snapshot()
                        with fixture.server({}) as server:
                            result = run(fixture.args(server, status_lines), fixture.client,
                                         preexec=file_size_limit(limit))
                        self.assertNotEqual(result.returncode, -signal.SIGXFSZ, "killed by SIGXFSZ: %r" % result)
                        self.assertEqual(result.returncode, status, result)
                        done = check_nothing_lost(self, fixture, before, result, status_lines)
                        self.assertEqual(done, expected, result)
                        if status_lines:
                            self.assertEqual(result.lines()[-1], report, result)
                        elif plain is not None:
                            self.assertEqual(result.err.splitlines()[-1], plain, result)
                        # With the limit gone, a later run completes.
                        if status != 0:
                            before = fixture.snapshot()
                            with fixture.server({}) as server:
                                later = run(fixture.args(server, status_lines), fixture.client)
                            self.assertEqual(later.returncode, 0, later)
                            rest = [n for n in NAMES if n not in expected]
                            self.assertEqual(check_nothing_lost(self, fixture, before, later, status_lines), rest)
                    finally:
                        fixture.cleanup()


def namespaces_available():
    """Why a private mount namespace with a tmpfs cannot be had here, or None when it can."""
    if os.geteuid() != 0:
        return "mounting a tmpfs needs root"
    if shutil.which("unshare") is None:
        return "unshare(1) is not installed"
    probe = tempfile.mkdtemp(prefix="pakfetch-tmpfs-probe-")
    try:
        result = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "mount", "-t", "tmpfs",
                                 "-o", "size=64k", "tmpfs", probe], capture_output=True, timeout=30)
        if result.returncode != 0:
            return "no tmpfs in a private mount namespace: %s" % result.stderr.decode(errors="replace").strip()
    finally:
        os.rmdir(probe)
    return None


# Runs inside the private mount namespace: a tmpfs over the client folder (its files copied in
# first), optionally filled to the last byte, pakfetch from there, and the tmpfs copied out again so
# that the test can examine it after the namespace has gone.
INSIDE = r"""
set -eu
cp -a "$CLIENT/." "$SEED/"
mount -t tmpfs -o "size=$SIZE,mode=0755" tmpfs "$CLIENT"
cp -a "$SEED/." "$CLIENT/"
if [ "$FILL" = 1 ]; then
    dd if=/dev/zero of="$CLIENT/filler" bs=4096 2>/dev/null || true
    dd if=/dev/zero of="$CLIENT/filler2" bs=1 2>/dev/null || true
fi
cd "$CLIENT"
set +e
"$PAKFETCH" "$@" >"$OUT/stdout" 2>"$OUT/stderr"
echo $? >"$OUT/status"
set -e
cd /
cp -a "$CLIENT/." "$OUT/tree/"
"""


class FullFileSystem(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.unavailable = namespaces_available()

    def setUp(self):
        if self.unavailable:
            self.skipTest(self.unavailable)

    def run_on_tmpfs(self, fixture, args, size, fill):
        """Runs pakfetch in client/ on a tmpfs of size bytes; answers its result and puts the tmpfs's
        final content back into client/ for the checks."""
        out = os.path.join(fixture.scratch.work, "tmpfs-out")
        seed = os.path.join(fixture.scratch.work, "tmpfs-seed")
        os.makedirs(os.path.join(out, "tree"))
        os.makedirs(seed)
        env = environment({"CLIENT": fixture.client, "SEED": seed, "OUT": out, "SIZE": str(size),
                           "FILL": "1" if fill else "0", "PAKFETCH": pakfetch_bin()})
        process = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", INSIDE,
                                  "inside"] + list(args), env=env, capture_output=True, timeout=120)
        self.assertEqual(process.returncode, 0, process.stderr.decode(errors="replace"))
        with open(os.path.join(out, "status")) as f:
            status = int(f.read())
        with open(os.path.join(out, "stdout"), "rb") as f:
            stdout = f.read()
        with open(os.path.join(out, "stderr"), "rb") as f:
            stderr = f.read()
        # The fillers are not part of the run; the rest of the tmpfs replaces client/.
        shutil.rmtree(fixture.client)
        shutil.copytree(os.path.join(out, "tree"), fixture.client, symlinks=True)
        for filler in ("filler", "filler2"):
            path = os.path.join(fixture.client, filler)
            if os.path.exists(path):
                os.unlink(path)
        shutil.rmtree(out)
        shutil.rmtree(seed)
        # The shell's status of a process that a signal ended is 128 and the signal's number.
        if 128 < status < 255:
            status = -(status - 128)
        return Result(status, stdout, stderr, args)

    # (name, tmpfs size, filled to the last byte, exit status, files done, -a report, plain report)
    ROWS = [
        ("room for the list and the small files only", 96 * 1024, False, 255, ["f0.bin"],
         "[f] 131 {Failed to transfer} {sub/f1.bin}", "Terminated. Could not transfer sub/f1.bin"),
        ("no room at all", 64 * 1024, True, 255, [],
         "[f] 113 {Write error} {%s}" % LIST, "Terminated: can't save '%s'. write error" % LIST),
    ]

    def test_full_file_system(self):
        for status_lines in (True, False):
            for name, size, fill, status, expected, report, plain in self.ROWS:
                with self.subTest(case=name, status_lines=status_lines):
                    files = {n: content(n, SIZES[n]) for n in NAMES}
                    fixture = Fixture(files)
                    try:
                        before = Tree(fixture.root)
                        with fixture.server({}) as server:
                            result = self.run_on_tmpfs(fixture, fixture.args(server, status_lines), size, fill)
                        self.assertEqual(result.returncode, status, result)
                        done = check_nothing_lost(self, fixture, before, result, status_lines)
                        self.assertEqual(done, expected, result)
                        if status_lines:
                            self.assertEqual(result.lines()[-1], report, result)
                        else:
                            self.assertEqual(result.err.splitlines()[-1], plain, result)
                    finally:
                        fixture.cleanup()


if __name__ == "__main__":
    unittest.main()
