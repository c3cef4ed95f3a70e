"""The Debian package: built with cpack from the build tree, installed with dpkg into a scratch root
whose dpkg database lists this machine's installed packages (so dpkg itself checks that every
dependency is met, without --force-depends), and run from there: pakfetch, the client under SDL's
dummy video driver, the demo server, and the manual pages through man.

The scratch root holds only the package's own files; the programs in it run with this machine's
shared libraries, which are the packages the dependencies name.

Environment: PROJECT_BINARY_DIR (the build tree with CPackConfig.cmake), CPACK (the cpack program).
"""

import gzip
import http.server
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BUILD = os.environ.get("PROJECT_BINARY_DIR", "")
CPACK = os.environ.get("CPACK", "cpack")
PACKAGE = "gamepackage"
SYSTEM_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
USAGE = ("pakfetch V 3.00.\n"
         "Usage (get update): pakfetch [-x proxy-host] [-u user -p pass] [-a] [-t tempdir] "
         "@http://host/URI\n"
         "Usage (create list): pakfetch -m <files.lst >packing.lst\n")
VERSION_LINE = "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14\n"
STEP_TIMEOUT = 60.0        # one dpkg, cpack or man call
PROGRAM_TIMEOUT = 20.0     # one program run from the scratch root
POLL = 0.05

# What the package installs, relative to the root: path -> kind ("elf" program, "script" program,
# "file", "link").
EXPECTED_FILES = {
    "usr/bin/pakfetch": "elf",
    "usr/games/client": "script",
    "usr/games/client-demo-server": "script",
    "usr/lib/games/%s/client" % PACKAGE: "elf",
    "usr/share/games/%s/demo_server.py" % PACKAGE: "file",
    "usr/share/games/%s/gameproto.py" % PACKAGE: "file",
    "usr/share/games/%s/font.ttf" % PACKAGE: "link",
    "usr/share/man/man1/pakfetch.1.gz": "file",
    "usr/share/man/man6/client.6.gz": "file",
    "usr/share/man/man6/client-demo-server.6.gz": "file",
}
MAN_PAGES = [("pakfetch", "1"), ("client", "6"), ("client-demo-server", "6")]


def tools_missing():
    return [tool for tool in ("dpkg", "dpkg-deb", "dpkg-shlibdeps", "man", "readelf", "ldd")
            if shutil.which(tool) is None]


def run(args, timeout=STEP_TIMEOUT, **kwargs):
    """Run a command to its end; its CompletedProcess (text output)."""
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout,
                          stdin=kwargs.pop("stdin", subprocess.DEVNULL), **kwargs)


def as_root(args):
    """The command under fakeroot when this test does not run as root (dpkg --root needs it)."""
    if os.geteuid() == 0 or shutil.which("fakeroot") is None:
        return args
    return ["fakeroot"] + args


def make_scratch_root(path):
    """A root directory with a dpkg database that lists this machine's installed packages, each
    with an empty file list, and none of their files, triggers or maintainer scripts."""
    admin = os.path.join(path, "var", "lib", "dpkg")
    for sub in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, sub))
    open(os.path.join(admin, "available"), "w").close()
    if os.path.exists("/var/lib/dpkg/arch"):
        shutil.copy("/var/lib/dpkg/arch", os.path.join(admin, "arch"))
    with open("/var/lib/dpkg/status", encoding="utf-8") as status:
        stanzas = status.read().split("\n\n")
    installed = [s.strip("\n") for s in stanzas
                 if re.search(r"^Status: install ok installed$", s, re.MULTILINE)]
    with open(os.path.join(admin, "status"), "w", encoding="utf-8") as status:
        status.write("\n\n".join(installed) + "\n")
    names = run(["dpkg-query", "-W", "-f=${binary:Package}\t${db:Status-Abbrev}\n"]).stdout
    for line in names.splitlines():
        name, state = line.split("\t")
        if state.startswith("ii"):
            open(os.path.join(admin, "info", name + ".list"), "w").close()


def dpkg(root, *args):
    return run(as_root(["dpkg", "--root=" + root, "--path-include=*"] + list(args)))


def parse_depends(text):
    """Depends field -> list of clauses, each a list of (name, relation or None)."""
    clauses = []
    for clause in text.split(","):
        alternatives = []
        for alternative in clause.split("|"):
            match = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]*)(?::\S+)?\s*(\(.*\))?\s*", alternative)
            assert match, "bad Depends entry %r" % alternative
            alternatives.append((match.group(1), match.group(2)))
        clauses.append(alternatives)
    return clauses


def needed_libraries(path):
    """soname -> path of every shared library an ELF program needs, as the loader finds them on
    this machine (None for one it does not find)."""
    dynamic = run(["readelf", "-d", path]).stdout
    sonames = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    found = {}
    for line in run(["ldd", path]).stdout.splitlines():
        match = re.match(r"\s*(\S+) => (/\S+)", line)
        if match:
            found[match.group(1)] = match.group(2)
    return {name: found.get(name) for name in sonames}


def owner_names(path):
    """The packages that own a file on this machine (under the name the loader uses, under its
    merged-/usr twin and as the file that symbolic links lead to), and the names they provide."""
    candidates = []
    for each in (path, os.path.realpath(path)):
        candidates += [each, re.sub(r"^/usr/", "/", each), re.sub(r"^/(?!usr/)", "/usr/", each)]
    owners = set()
    for candidate in dict.fromkeys(candidates):
        result = run(["dpkg", "-S", candidate])
        if result.returncode == 0:
            for line in result.stdout.splitlines():
                packages = line.rsplit(": ", 1)[0]
                owners.update(p.strip().split(":")[0] for p in packages.split(","))
    names = set(owners)
    for owner in owners:
        provides = run(["dpkg-query", "-W", "-f=${Provides}", owner]).stdout
        names.update(re.sub(r"\s*\(.*\)", "", p).strip() for p in provides.split(",")
                     if p.strip())
    return names


class ProgramRun:
    """A program started from the scratch root with its output collected in files."""

    def __init__(self, args, cwd, env, output_dir):
        self.dir = tempfile.mkdtemp(dir=output_dir, prefix="run-")
        self._out = open(os.path.join(self.dir, "stdout"), "w+b")
        self._err = open(os.path.join(self.dir, "stderr"), "w+b")
        self.process = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self._out, stderr=self._err)

    def stdout(self):
        with open(self._out.name, "rb") as out:
            return out.read().decode("utf-8", "replace")

    def stderr(self):
        with open(self._err.name, "rb") as err:
            return err.read().decode("utf-8", "replace")

    def wait_stdout(self, text, timeout=PROGRAM_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.stdout():
                return True
            if self.process.poll() is not None:
                return text in self.stdout()
            time.sleep(POLL)
        return False

    def end(self, sig=signal.SIGTERM, timeout=PROGRAM_TIMEOUT):
        """Signal the program by its PID and wait; SIGKILL after timeout. Its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout)
        self._out.close()
        self._err.close()
        return self.process.returncode


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = tools_missing()
        if missing:
            raise unittest.SkipTest("tools missing: %s" % ", ".join(missing))
        if not os.path.exists(os.path.join(BUILD, "CPackConfig.cmake")):
            raise RuntimeError("PROJECT_BINARY_DIR does not name a configured build tree")
        cls.work = tempfile.mkdtemp(prefix="package-test-")
        os.chmod(cls.work, 0o755)     # man may read the pages as its own user
        out = os.path.join(cls.work, "out")
        result = run([CPACK, "-G", "DEB", "-B", out, "--config",
                      os.path.join(BUILD, "CPackConfig.cmake")], timeout=240, cwd=BUILD)
        if result.returncode != 0:
            raise RuntimeError("cpack failed:\n" + result.stdout + result.stderr)
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        if len(debs) != 1:
            raise RuntimeError("cpack made %r" % debs)
        cls.deb = os.path.join(out, debs[0])
        cls.root = os.path.join(cls.work, "root")
        make_scratch_root(cls.root)
        cls.install = dpkg(cls.root, "-i", cls.deb)
        # The font package is not in the scratch root: let its place there show this machine's
        # fonts, as if fonts-dejavu-core were installed in it too.
        os.symlink("/usr/share/fonts", os.path.join(cls.root, "usr", "share", "fonts"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def program_env(self, **extra):
        env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", PYTHONDONTWRITEBYTECODE="1")
        env.update(extra)
        return env

    # The package and its installation

    def test_installs_with_its_dependencies_met(self):
        self.assertEqual(self.install.returncode, 0,
                         "dpkg -i into the scratch root:\n%s%s"
                         % (self.install.stdout, self.install.stderr))
        self.assertNotIn("dependency problems", self.install.stderr)
        status = run(["dpkg", "--root=" + self.root, "-s", PACKAGE]).stdout
        self.assertIn("Status: install ok installed", status)

    def test_control_fields(self):
        architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
        for name, expected in [("Package", PACKAGE), ("Section", "games"),
                               ("Architecture", architecture)]:
            self.assertEqual(self.field(name), expected, "field %s" % name)
        self.assertTrue(self.field("Maintainer"), "Maintainer field")
        self.assertTrue(self.field("Description"), "Description field")

    def test_depends_names_font_interpreter_and_every_linked_library(self):
        clauses = parse_depends(self.field("Depends"))
        named = {name for clause in clauses for name, _ in clause}
        for required in ("fonts-dejavu-core", "python3"):
            self.assertIn(required, named)
        libraries = {}
        for program in ("usr/bin/pakfetch", "usr/lib/games/%s/client" % PACKAGE):
            libraries.update(needed_libraries(self.path(program)))
        # The libraries the programs are made of, by the start of their sonames.
        for prefix in ("libSDL-1.2.so", "libSDL_ttf-2.0.so", "libz.so", "libssl.so"):
            self.assertTrue(any(name.startswith(prefix) for name in libraries),
                            "no program links %s*: %s" % (prefix, sorted(libraries)))
        for soname, resolved in sorted(libraries.items()):
            self.assertIsNotNone(resolved, "%s is not found on this machine" % soname)
            owners = owner_names(resolved)
            self.assertTrue(owners, "no package owns %s" % resolved)
            self.assertTrue(owners & named, "%s (package %s) is not in Depends: %s"
                            % (soname, sorted(owners), sorted(named)))

    def test_files_and_layout(self):
        listed = set(run(["dpkg", "--root=" + self.root, "-L", PACKAGE]).stdout.split())
        for relative, kind in sorted(EXPECTED_FILES.items()):
            path = self.path(relative)
            self.assertIn("/" + relative, listed, "dpkg -L lists %s" % relative)
            if kind == "link":
                self.assertTrue(os.path.islink(path), "%s is a symbolic link" % relative)
                continue
            self.assertTrue(os.path.isfile(path) and not os.path.islink(path),
                            "%s is a file" % relative)
            with open(path, "rb") as data:
                head = data.read(4)
            if kind == "elf":
                self.assertEqual(head, b"\x7fELF", relative)
            if kind == "script":
                self.assertEqual(head[:2], b"#!", relative)
            if kind in ("elf", "script"):
                self.assertTrue(os.access(path, os.X_OK), "%s is executable" % relative)
            if relative.endswith(".gz"):
                with gzip.open(path, "rt", encoding="utf-8") as page:
                    self.assertTrue(page.read().lstrip().startswith(('.\\"', ".TH")), relative)

    def test_font_link_points_into_the_font_package(self):
        link = self.path("usr/share/games/%s/font.ttf" % PACKAGE)
        target = os.readlink(link)
        self.assertFalse(os.path.isabs(target), "relative link, got %s" % target)
        on_system = os.path.normpath(os.path.join("/usr/share/games", PACKAGE, target))
        self.assertEqual(on_system, SYSTEM_FONT)
        self.assertIn("fonts-dejavu-core", owner_names(on_system))

    def test_remove_leaves_nothing(self):
        root = os.path.join(self.work, "root-remove")
        make_scratch_root(root)
        self.assertEqual(dpkg(root, "-i", self.deb).returncode, 0)
        removal = dpkg(root, "--purge", PACKAGE)
        self.assertEqual(removal.returncode, 0, removal.stderr)
        left = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(root, "usr"))
                for f in files]
        self.assertEqual(left, [])

    # The programs, run from the scratch root

    def test_pakfetch_command_line(self):
        work = tempfile.mkdtemp(dir=self.work)
        with open(os.path.join(work, "a.dat"), "wb") as data:
            data.write(b"hello")
        os.chmod(os.path.join(work, "a.dat"), 0o644)
        os.utime(os.path.join(work, "a.dat"), (951825600, 951825600))   # 29 Feb 2000 12:00 GMT
        cases = [
            # name, arguments, standard input, exit status, standard output, standard error
            ("no arguments", [], "", 255, "", USAGE),
            ("status lines, no URL", ["-a"], "", 255,
             "[f] 107 {Usage error. pakfetch V 3.00.}\n", ""),
            ("unknown option", ["-k", "@http://localhost/x/list"], "", 255, "",
             "Terminated: unknown option 'k'\n"),
        ]
        program = self.path("usr/bin/pakfetch")
        for name, args, stdin, status, stdout, stderr in cases:
            result = run([program] + args, input=stdin, cwd=work, timeout=PROGRAM_TIMEOUT,
                         stdin=None)
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (status, stdout, stderr), name)

        written = run([program, "-m"], input="./a.dat\n./missing\n", cwd=work,
                      timeout=PROGRAM_TIMEOUT, stdin=None)
        self.assertEqual(written.returncode, 0, written.stderr)
        lines = written.stdout.splitlines(keepends=True)
        self.assertEqual(lines[0], VERSION_LINE)
        self.assertTrue(lines[1].startswith("#"), lines)
        self.assertEqual(lines[2:], ["./a.dat 5 Tue, 29 Feb 2000 12:00:00 GMT 644\n",
                                     "O./missing\n"])

    def test_pakfetch_brings_a_directory_in_line(self):
        site = tempfile.mkdtemp(dir=self.work)
        game = os.path.join(site, "game")
        os.makedirs(os.path.join(game, "data"))
        contents = {"a.dat": b"first file\n", "data/b.dat": bytes(range(256)) * 40}
        for name, data in contents.items():
            with open(os.path.join(game, name), "wb") as out:
                out.write(data)
            os.utime(os.path.join(game, name), (1700000000, 1700000000))
        program = self.path("usr/bin/pakfetch")
        listing = "".join("./%s\n" % name for name in sorted(contents))
        written = run([program, "-m"], input=listing, cwd=game, timeout=PROGRAM_TIMEOUT,
                      stdin=None)
        self.assertEqual(written.returncode, 0, written.stderr)
        with open(os.path.join(game, "packing.lst"), "w", encoding="ascii") as out:
            out.write(written.stdout)

        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), lambda *a, **k: QuietHandler(*a, directory=site, **k))
        thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1})
        thread.start()
        try:
            install = tempfile.mkdtemp(dir=self.work)
            url = "@http://127.0.0.1:%d/game/packing.lst" % server.server_address[1]
            first = run([program, url], cwd=install, timeout=PROGRAM_TIMEOUT)
            second = run([program, url], cwd=install, timeout=PROGRAM_TIMEOUT)
        finally:
            server.shutdown()
            server.server_close()
            thread.join(10)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertTrue(first.stdout.endswith("Skipped 0 unchanged files\n"), first.stdout)
        for name, data in contents.items():
            path = os.path.join(install, name)
            with open(path, "rb") as local:
                self.assertEqual(local.read(), data, name)
            self.assertEqual(int(os.stat(path).st_mtime), 1700000000, name)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertEqual(second.stdout, "GET game/packing.lst...OK\nSkipped 2 unchanged files\n")

    def test_client_starts_and_ends_on_sigterm(self):
        home = os.path.join(self.work, "home-%d" % os.getpid())
        xdg = os.path.join(self.work, "xdg")
        game_dir = os.path.join(self.work, "game-dir")
        elsewhere = os.path.join(self.work, "elsewhere")
        for path in (home, xdg, game_dir, elsewhere):
            os.makedirs(path, exist_ok=True)
        os.symlink(SYSTEM_FONT, os.path.join(game_dir, "font.ttf"))
        packaged_font = self.path("usr/share/games/%s/font.ttf" % PACKAGE)
        cases = [
            # name, working directory, extra environment, where the client is to run
            ("per-user directory", elsewhere, {}, os.path.join(home, ".local/share", PACKAGE)),
            ("XDG_DATA_HOME", elsewhere, {"XDG_DATA_HOME": xdg}, os.path.join(xdg, PACKAGE)),
            ("game directory with font.ttf", game_dir, {}, game_dir),
        ]
        for name, cwd, extra, expected_dir in cases:
            env = self.program_env(HOME=home, **extra)
            client = ProgramRun([self.path("usr/games/client")], cwd, env, self.work)
            started = client.wait_stdout("AnimateThread()\n")
            status = client.end()
            self.assertTrue(started, "%s: the client did not start:\n%s%s"
                            % (name, client.stdout()[-2000:], client.stderr()))
            self.assertEqual(status, 0, "%s: %s" % (name, client.stderr()))
            self.assertIn("Allt OK\n", client.stdout(), name)
            self.assertNotIn("TT error", client.stderr(), name)
            font = os.path.join(expected_dir, "font.ttf")
            self.assertTrue(os.path.isfile(font), "%s: %s is a font" % (name, font))
            if expected_dir != game_dir:
                self.assertEqual(os.readlink(font), packaged_font, name)
            with open(os.path.join(expected_dir, "globals.dat"), encoding="ascii") as settings:
                lines = settings.read().splitlines()
            self.assertEqual([line.split(" ")[0] for line in lines],
                             ["host", "port", "zx", "zy", "scale"], name)
            self.assertEqual(lines[:2], ["host localhost", "port 2056"], name)
            if cwd != expected_dir:
                self.assertFalse(os.path.exists(os.path.join(cwd, "globals.dat")),
                                 "%s: settings written in the working directory" % name)

    def test_demo_server_runs(self):
        port_file = os.path.join(self.work, "demo-port")
        server = ProgramRun([self.path("usr/games/client-demo-server"), "--port", "0",
                             "--port-file", port_file, "--quiet"], self.work,
                            {k: v for k, v in self.program_env().items()
                             if k != "PYTHONDONTWRITEBYTECODE"}, self.work)
        try:
            deadline = time.monotonic() + PROGRAM_TIMEOUT
            while not os.path.exists(port_file) and time.monotonic() < deadline:
                self.assertIsNone(server.process.poll(), server.stderr())
                time.sleep(POLL)
            with open(port_file, encoding="ascii") as port:
                number = int(port.read())
            with socket.create_connection(("127.0.0.1", number), timeout=PROGRAM_TIMEOUT) as peer:
                first = peer.recv(1)
        finally:
            status = server.end()
        self.assertEqual(first, b"\x02", "a frame starts with 0x02")
        self.assertEqual(status, 0, server.stderr())
        cache = self.path("usr/share/games/%s/__pycache__" % PACKAGE)
        self.assertFalse(os.path.exists(cache), "byte code written into the package's directory")

    def test_man_pages_render_without_warnings(self):
        env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat")
        env.pop("MANPATH", None)
        for name, section in MAN_PAGES:
            page = self.path("usr/share/man/man%s/%s.%s.gz" % (section, name, section))
            shown = run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env)
            self.assertEqual((shown.returncode, shown.stderr), (0, ""), name)
            self.assertRegex(shown.stdout, r"(?m)^NAME\n\s+%s " % re.escape(name))
            # Found by name in the installed tree, as `man NAME` finds it once installed.
            found = run(["man", "-M", self.path("usr/share/man"), "-w", section, name], env=env)
            self.assertEqual(found.stdout.strip(), page, name)


if __name__ == "__main__":
    if tools_missing():
        print("skipped: tools missing: %s" % ", ".join(tools_missing()))
        sys.exit(77)
    unittest.main(verbosity=2)
