"""Many pakfetch runs at once against one origin (nginx) and a cache in front of it (Varnish), both
from Debian's packages on free loopback ports:

- many clients: LOAD_CLIENTS (200) runs from as many empty directories at the same moment, all
  through Varnish: every run succeeds, every directory is byte for byte what was published, and the
  origin sees each file about once (the cache serves the rest);
- soak: LOAD_SOAK_RUNNERS (50) runners, half straight to the origin and half through Varnish, each
  running pakfetch again and again in its own directory for LOAD_SOAK_SECONDS (120; an option set of
  CMakeLists.txt may give a shorter default in LOAD_SET_SOAK_SECONDS), while the
  publisher puts out a new version every few seconds and the origin is restarted twice: every run
  either ends byte-exact (exit 0) or reports a failure (exit 255, a "Terminated" line) and leaves
  every old file intact (each is its old copy or a whole published one, never half written); no run
  outlives its time-out; afterwards one more run of every runner completes.

Versions are published as a careful publisher behind a cache does: each into a folder of its own
(v1/, v2/, ...), with the fixed list game/packing.lst naming it in its R line, and that list replaced
by a rename once the folder is complete; the cache keeps the list for one second only.
Each test prints its figures (wall time, the origin's request counts, the cache's counters).
$INTEROP_PAKFETCH_ARGS goes in front of every run's options, as in tests/interop.
"""

import os
import re
import threading
import time
import unittest

from interop_support import (LIST_NAME, Scratch, Tree, content, differences, digest, leftovers,
                             local_state, run, run_timeout, sanitized_binary)

import nginx
import varnish

T0 = 1796126400  # 1 Dec 2026 12:00:00 GMT

# A few dozen small files in a few directories, and one of 256 KiB.
FILES = [("data/block-%02d.dat" % i, 1000 + 731 * i) for i in range(20)] + \
        [("maps/m%d/tile.map" % i, 4096 * (i + 1)) for i in range(8)] + \
        [("font.ttf", 262144), ("globals.dat", 65), ("empty.dat", 0), ("sounds/a.wav", 30001)]
BIG = "font.ttf"
# The bytes of an interrupted download that a failed run keeps, and their description.
KEPT_PART = re.compile(r"^\.\.pakfetch/part-[0-9a-f]{64}(\.meta)?$")
# In the soak the origin sends each response at this rate, so that a new version's large file takes
# a quarter of a second: the origin's restarts, a moment after a version is out, cut transfers in the
# middle.
SOAK_RATE = "limit_rate 1m;"


def env_number(name, default):
    value = os.environ.get(name)
    return type(default)(value) if value else default


def origin_requests(access_log):
    """path -> number of requests in nginx's access log."""
    counts = {}
    if os.path.exists(access_log):
        with open(access_log, encoding="latin-1") as f:
            for line in f:
                words = line.split()
                if len(words) >= 6 and words[4] == "GET":
                    counts[words[5]] = counts.get(words[5], 0) + 1
    return counts


class Site:
    """The origin and the cache in front of it, on one scratch folder."""

    def __init__(self, scratch, short_list_ttl=False, threads=50, origin_extra=""):
        self.scratch = scratch
        self.origin_work = scratch.folder("nginx")
        self.origin_extra = origin_extra
        self.origin = nginx.Nginx(root=scratch.www, workdir=self.origin_work, server_extra=origin_extra)
        self.origin.start()
        self.port = self.origin.port
        self.cache = varnish.Varnish(workdir=scratch.folder("varnish"), backend_port=self.port,
                                     short_ttl="[.]lst$" if short_list_ttl else None, threads=threads)
        try:
            self.cache.start()
        except Exception:
            self.origin.stop()
            raise

    def restart_origin(self, down_seconds):
        """Stops nginx (its fast shutdown ends every connection at once), waits, and starts it again
        on the same port."""
        self.origin.stop()
        time.sleep(down_seconds)
        self.origin = nginx.Nginx(root=self.scratch.www, workdir=self.origin_work, port=self.port,
                                  server_extra=self.origin_extra)
        deadline = time.monotonic() + 30.0
        while True:
            try:
                self.origin.start(attempts=1)
                return
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def url(self, through_cache, list_path="game/packing.lst"):
        port = self.cache.port if through_cache else self.port
        return "@http://127.0.0.1:%d/%s" % (port, list_path)

    def stop(self):
        self.cache.stop()
        self.origin.stop()


class ManyClients(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch(prefix="pakfetch-load-")

    def tearDown(self):
        self.scratch.cleanup()

    def test_many_clients_through_the_cache(self):
        clients = env_number("LOAD_CLIENTS", 200)
        tree = Tree(self.scratch.www)
        for index, (name, size) in enumerate(FILES):
            tree.put(name, content(name, size), T0 + 60 * index)
        tree.write_list()
        wanted, dirs = tree.state(), tree.directories()
        folders = [self.scratch.folder("clients", "%03d" % i) for i in range(clients)]
        site = Site(self.scratch, threads=clients)
        try:
            url = site.url(through_cache=True)
            results = [None] * clients

            def one(i):
                try:
                    results[i] = run([url], folders[i])
                except AssertionError as hang:
                    results[i] = hang

            threads = [threading.Thread(target=one, args=(i,)) for i in range(clients)]
            started = time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join(run_timeout() + 30.0)
            wall = time.monotonic() - started
            self.assertFalse([t for t in threads if t.is_alive()], "runs still going")
            stats = site.cache.counters()
        finally:
            site.stop()
        counts = origin_requests(site.origin.access_log)
        total = sum(counts.values())
        print("\nMANY CLIENTS: %d runs through Varnish%s: wall time %.2f s; the origin served %d requests "
              "for %d paths (%d files and the list), at most %d for one path; Varnish: %d hits, %d misses, "
              "%d backend requests" % (
                  clients, " (AddressSanitizer build)" if sanitized_binary() else "", wall, total, len(counts),
                  len(FILES), max(counts.values()) if counts else 0, stats.get("MAIN.cache_hit", -1),
                  stats.get("MAIN.cache_miss", -1), stats.get("MAIN.backend_req", -1)), flush=True)
        failed = [(i, r) for i, r in enumerate(results) if not (hasattr(r, "returncode") and r.returncode == 0)]
        self.assertEqual(failed, [])
        for i, folder in enumerate(folders):
            self.assertEqual(differences(folder, wanted, dirs), [], "client %d" % i)
            self.assertEqual(leftovers(folder), [], "client %d" % i)
        # The origin saw the list and every file, each about once: the cache served the rest.
        self.assertEqual(set(counts), {"/game/" + n for n in tree.names()} | {"/game/" + LIST_NAME}, counts)
        self.assertLessEqual(max(counts.values()), 2, counts)
        self.assertLessEqual(total, len(counts) + 3, counts)


class Versions:
    """The publisher of the soak: version k in v<k>/, announced by replacing game/packing.lst."""

    def __init__(self, www):
        self.www = www
        self.states = []          # per version: name -> (sha256, seconds, mode) as Tree.state() gives
        self.lists = {}           # sha256 of a list -> version index
        self.contents = {}        # name -> every sha256 a version gave it
        self.lock = threading.Lock()
        os.makedirs(os.path.join(www, "game"), exist_ok=True)
        os.chmod(os.path.join(www, "game"), 0o755)

    def publish(self):
        k = len(self.states) + 1
        tree = Tree(self.www, "v%d" % k)
        for index, (name, size) in enumerate(FILES):
            # Each version changes the large file and three others (another size and a later
            # time); the rest stay.
            changed = k > 1 and (index % 11 == k % 11 or name == BIG)
            stamp = T0 + 60 * index + (86400 * k if changed else 0)
            if changed or k == 1:
                data = content("%s v%d" % (name, k), size + (k if changed else 0))
            else:
                previous = self.previous_content(name)
                data, stamp = previous
            tree.put(name, data, stamp)
        target = os.path.join(self.www, "game", LIST_NAME)
        text = tree.write_list(redirect="/v%d/%s" % (k, LIST_NAME), target=target + ".v%d" % k)
        state = tree.state(target + ".v%d" % k)
        list_digest = state[LIST_NAME][0]
        with self.lock:
            self.states.append(state)
            self.lists[list_digest] = k - 1
            for name, (sha, _, _) in state.items():
                self.contents.setdefault(name, set()).add(sha)
        os.link(target + ".v%d" % k, target + ".new")
        os.rename(target + ".new", target)
        self.last_tree = tree
        return text

    def previous_content(self, name):
        tree = self.last_tree
        path = os.path.join(tree.path, name)
        with open(path, "rb") as f:
            data = f.read()
        return data, int(os.stat(path).st_mtime)

    def directories(self):
        return self.last_tree.directories()

    def version_of(self, list_path):
        if not os.path.exists(list_path):
            return None
        with self.lock:
            return self.lists.get(digest(list_path))

    def allowed(self, name):
        with self.lock:
            return set(self.contents.get(name, ()))


class Soak(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch(prefix="pakfetch-soak-")

    def tearDown(self):
        self.scratch.cleanup()

    def check_run(self, runner, result, before, versions):
        """The outcome of one run: byte-exact at the version it fetched, or a reported failure that
        left every old file whole. Returns "ok" or "failed"; a broken rule is an AssertionError."""
        folder = runner["folder"]
        if result.returncode == 0:
            k = versions.version_of(os.path.join(folder, LIST_NAME))
            self.assertIsNotNone(k, "runner %d: the saved list is none that was published\n%r" % (runner["id"], result))
            self.assertEqual(differences(folder, versions.states[k], versions.directories()), [],
                             "runner %d at version %d\n%r" % (runner["id"], k + 1, result))
            self.assertEqual(leftovers(folder), [], "runner %d\n%r" % (runner["id"], result))
            return "ok"
        self.assertEqual(result.returncode, 255, "runner %d\n%r" % (runner["id"], result))
        self.assertIn("Terminated", result.err, "runner %d\n%r" % (runner["id"], result))
        files, _ = local_state(folder)
        for name, (sha, _, _) in before.items():
            self.assertIn(name, files, "runner %d lost %s\n%r" % (runner["id"], name, result))
            now = files[name][0]
            self.assertTrue(now == sha or now in versions.allowed(name),
                            "runner %d: %s is neither its old copy nor a published one\n%r" % (
                                runner["id"], name, result))
        for name, (sha, _, _) in files.items():
            if name in before or ".pakfetch-" in name:
                continue
            # A failed run keeps what arrived of an interrupted file for the next run to resume.
            if KEPT_PART.match(name):
                continue
            self.assertIn(sha, versions.allowed(name), "runner %d: %s is not a published file" % (runner["id"], name))
        return "failed"

    def test_soak_with_origin_restarts(self):
        # An option set may ask for a shorter soak by default (LOAD_SET_SOAK_SECONDS, from CMakeLists.txt).
        seconds = env_number("LOAD_SOAK_SECONDS", env_number("LOAD_SET_SOAK_SECONDS", 120.0))
        runners_count = env_number("LOAD_SOAK_RUNNERS", 50)
        publish_every = env_number("LOAD_SOAK_PUBLISH_SECONDS", 4.0)
        down = env_number("LOAD_SOAK_DOWN_SECONDS", 1.5)
        versions = Versions(self.scratch.www)
        versions.publish()
        site = Site(self.scratch, short_list_ttl=True, threads=runners_count, origin_extra=SOAK_RATE)
        runners = [{"id": i, "folder": self.scratch.folder("runners", "%02d" % i), "cache": i % 2 == 1,
                    "ok": 0, "failed": 0, "longest": 0.0} for i in range(runners_count)]
        errors = []
        reasons, reasons_lock = {}, threading.Lock()
        stop = threading.Event()
        started = time.monotonic()
        deadline = started + seconds

        def loop(runner):
            url = site.url(through_cache=runner["cache"])
            try:
                while time.monotonic() < deadline and not stop.is_set():
                    before, _ = local_state(runner["folder"])
                    before = {n: v for n, v in before.items() if ".pakfetch-" not in n}
                    begun = time.monotonic()
                    result = run([url], runner["folder"])
                    runner["longest"] = max(runner["longest"], time.monotonic() - begun)
                    outcome = self.check_run(runner, result, before, versions)
                    runner[outcome] += 1
                    if outcome == "failed":
                        reason = result.err.strip().splitlines()[-1]
                        with reasons_lock:
                            reasons[reason] = reasons.get(reason, 0) + 1
                    time.sleep(0.1)
            except AssertionError as broken:
                errors.append(str(broken))
                stop.set()

        threads = [threading.Thread(target=loop, args=(r,)) for r in runners]
        restarts = []
        published = 1
        try:
            for t in threads:
                t.start()
            # Each restart comes a moment after a version is out, while runners fetch its files.
            restart_after = [started + seconds / 3.0, started + 2.0 * seconds / 3.0]
            next_publish = started + publish_every
            while time.monotonic() < deadline and not stop.is_set():
                now = time.monotonic()
                if now >= next_publish:
                    versions.publish()
                    published += 1
                    next_publish = now + publish_every
                    if restart_after and now >= restart_after[0]:
                        restart_after.pop(0)
                        time.sleep(0.15)
                        restarts.append(round(time.monotonic() - started, 1))
                        site.restart_origin(down)
                else:
                    time.sleep(0.05)
            for t in threads:
                t.join(run_timeout() + 30.0)
            self.assertFalse([t for t in threads if t.is_alive()], "runners still going")
            self.assertEqual(errors, [], "\n\n".join(errors[:3]))
            wall = time.monotonic() - started
            # Once everything is up again, every runner's next run completes at the last version.
            last = len(versions.states) - 1
            time.sleep(1.5)   # the cache's copy of the list has expired
            for runner in runners:
                result = run([site.url(through_cache=runner["cache"])], runner["folder"])
                self.assertEqual(result.returncode, 0, "runner %d\n%r" % (runner["id"], result))
                self.assertEqual(versions.version_of(os.path.join(runner["folder"], LIST_NAME)), last)
                self.assertEqual(differences(runner["folder"], versions.states[last], versions.directories()), [])
                self.assertEqual(leftovers(runner["folder"]), [])
            stats = site.cache.counters()
        finally:
            stop.set()
            site.stop()
        counts = origin_requests(site.origin.access_log)

        def total(key, cache):
            return sum(r[key] for r in runners if r["cache"] == cache)

        print("\nSOAK: %d runners for %.0f s (%.1f s wall)%s, %d versions published, origin restarted at %s s "
              "(down %.1f s each); straight to the origin: %d runs, %d complete, %d reported failures; "
              "through Varnish: %d runs, %d complete, %d reported failures; longest run %.1f s; the origin served "
              "%d requests; Varnish: %d hits, %d misses, %d backend requests" % (
                  runners_count, seconds, wall, " (AddressSanitizer build)" if sanitized_binary() else "",
                  published, restarts, down,
                  total("ok", False) + total("failed", False), total("ok", False), total("failed", False),
                  total("ok", True) + total("failed", True), total("ok", True), total("failed", True),
                  max(r["longest"] for r in runners), sum(counts.values()), stats.get("MAIN.cache_hit", -1),
                  stats.get("MAIN.cache_miss", -1), stats.get("MAIN.backend_req", -1)), flush=True)
        for reason, count in sorted(reasons.items(), key=lambda item: -item[1]):
            print("SOAK failure %5d x %s" % (count, reason))
        self.assertEqual(len(restarts), 2, "the origin was not restarted twice")
        # The restarts did cut runs short (else the soak showed nothing).
        self.assertGreater(total("failed", False), 0)
        for runner in runners:
            self.assertGreater(runner["ok"], 0, "runner %d never completed a run" % runner["id"])


if __name__ == "__main__":
    unittest.main()
