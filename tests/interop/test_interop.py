"""pakfetch against the web servers, caches and proxies that publishers and players run, each from
Debian's packages, started here on a free loopback port with a private configuration: a full
synchronisation of an empty directory, a run that finds nothing to do and a run after the publisher
changed, added, removed and re-moded files, each checked byte for byte, with the times and modes the
list gives; a second full run with -v records which body framings and connections the server gave.

One test class per server, one test per scheme or configuration (CTest runs each on its own, see
CMakeLists.txt). Each test prints the server's version and a README table row:
"| server | version | bodies seen | https | result |".
"""

import calendar
import os
import re
import subprocess
import sys
import unittest

from interop_support import (Bodies, Scratch, Tree, content, differences, extra_args, leftovers,
                             package_version, report_lines, run, tls_env)

import apache
import caddy
import lighttpd
import nginx
import python_http
import squid
import tinyproxy
import varnish

T0 = calendar.timegm((2026, 12, 1, 12, 0, 0, 0, 0, 0))

# name, size, mode: sizes around the 8192-byte buffer and the chunk sizes servers use, an empty
# file, names with '+', '~', '=' and '_', and directories three deep.
FILES = [
    ("globals.dat", 65, 0o644),
    ("font.ttf", 100003, 0o644),
    ("empty.dat", 0, 0o644),
    ("one.byte", 1, 0o644),
    ("data/map01.dat", 4096, 0o644),
    ("data/tiles.dat", 1500, 0o644),
    ("data/edge-8191.bin", 8191, 0o644),
    ("data/edge-8192.bin", 8192, 0o644),
    ("data/edge-8193.bin", 8193, 0o644),
    ("data/big.pak", 1048583, 0o644),
    ("data/readonly.dat", 3000, 0o444),
    ("data/shared.dat", 2000, 0o604),
    ("sounds/a+b.wav", 12345, 0o644),
    ("sounds/v1.2~rc.ogg", 777, 0o644),
    ("sounds/key=value_1.ogg", 31, 0o644),
    ("maps/level_1/x.map", 65536, 0o644),
    ("maps/level_1/deep/er/y.map", 65537, 0o644),
    ("old/gone.dat", 99, 0o644),
] + [("maps/level_2/tile-%02d.dat" % i, 200 + 37 * i, 0o644) for i in range(16)]


def publish_first(tree):
    for index, (name, size, mode) in enumerate(FILES):
        tree.put(name, content(name, size), T0 + 61 * index, mode)
    tree.write_list()


def publish_change(tree):
    """The publisher's second version: returns the report lines of the files that a run then
    touches (in list order) and the number of files it leaves alone."""
    later = T0 + 86400
    tree.put("data/map01.dat", content("map01 v2", 4096), later)                        # same size, newer
    tiles = os.stat(os.path.join(tree.path, "data/tiles.dat"))
    tree.put("data/tiles.dat", content("tiles v2", 1600), int(tiles.st_mtime))           # same time, longer
    tree.put("data/readonly.dat", content("readonly v2", 3000), later, 0o444)          # read-only, replaced
    os.chmod(os.path.join(tree.path, "globals.dat"), 0o444)                             # mode only
    tree.put("maps/level_3/new.dat", content("new", 5000), later)                       # a new directory
    tree.remove("old/gone.dat")
    tree.remove("old")
    tree.write_list()
    touched = ["D.lt data/map01.dat...OK", "S.ne data/tiles.dat...OK", "D.lt data/readonly.dat...OK",
               "M globals.dat", "N maps/level_3/new.dat...OK",
               "Removing obsolete file: old/gone.dat", "Removing obsolete directory: old"]
    return touched, len(tree.names()) - 5


def inodes(folder, names):
    """name -> (inode, modification time in ns, mode) of each file: a file written again gets another
    inode (pakfetch writes beside the old copy and renames)."""
    result = {}
    for name in names:
        info = os.stat(os.path.join(folder, name))
        result[name] = (info.st_ino, info.st_mtime_ns, info.st_mode)
    return result



def beyond_stale_retries(err, stale):
    """The error stream less the notes of retries on a kept connection the peer had closed, where
    such retries are expected: each says the answer broke off and that the second attempt follows."""
    if not stale:
        return err
    return re.sub(r"^no whole answer from [^;\n]+; attempt 2 of 6\n", "", err, flags=re.M)

class Interop(unittest.TestCase):
    """The three runs against one server set-up. Subclasses say how the server starts."""

    server_name = None
    package = None

    def setUp(self):
        self.scratch = Scratch()
        self.tree = Tree(self.scratch.www)
        self.stops = []

    def tearDown(self):
        for stop in reversed(self.stops):
            stop()
        self.scratch.cleanup()

    def started(self, server):
        server.start()
        self.stops.append(server.stop)
        return server

    def version(self):
        raise NotImplementedError

    def print_version(self):
        text = "%s (Debian package %s %s)" % (self.version(), self.package, package_version(self.package))
        print("\nVERSION %s: %s" % (self.server_name, text), flush=True)
        return self.version()

    def sync_scenario(self, url, env=None, options=(), expect_kinds=None, expect_kept_alive=None,
                      after_publish=None, https=False, label=None, expect_stale_connections=False,
                      expect_protocol=None):
        """Full sync, -v full sync (the record), no-op run, changed-file run. expect_kinds: the body
        framings the server must have given (a set of "length", "chunked", "until close");
        expect_kept_alive: whether it kept connections open. after_publish: what the publisher does
        once the second version is out (a cache's ban). expect_stale_connections: the server may close
        a kept connection without a "Connection: close" field, so that a request sent on it before
        its end arrived is tried again on a new one (and only such retries happen). expect_protocol:
        what every connection of the traced run must have spoken ("h2", "http/1.1"). Prints the
        table row; returns the record."""
        version = self.print_version()
        publish_first(self.tree)
        first = self.tree.state()
        dirs = self.tree.directories()
        entries = len(self.tree.names())
        options = list(options)

        # A full synchronisation of an empty directory.
        install = self.scratch.folder("install")
        result = run(options + [url], install, env)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(beyond_stale_retries(result.err, expect_stale_connections), "", result)
        self.assertEqual(report_lines(result), (
            "GET %s...OK" % self.tree.url_path(),
            sorted("N %s...OK" % name for name in self.tree.names()),
            "Skipped 0 unchanged files"), result)
        self.assertEqual(differences(install, first, dirs), [], result)
        self.assertEqual(leftovers(install), [])

        # The same into another empty directory with the trace: what the server gave.
        traced = self.scratch.folder("traced")
        result = run(options + ["-v", url], traced, env)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(differences(traced, first, dirs), [], result)
        bodies = Bodies(result)
        if expect_protocol is not None:
            self.assertEqual(set(re.findall(r"\[protocol ([^\]]+)\]", result.out)), {expect_protocol}, result)
        if expect_stale_connections:
            # Every retry was a request on a kept connection that the peer had closed.
            self.assertEqual(bodies.retries, bodies.stale_connections, result)
        else:
            self.assertEqual(bodies.retries, 0, result)
        self.assertEqual(bodies.requests, entries + 1 + bodies.retries, result)
        print("BODIES %s: %s" % (label or self.server_name, bodies.describe()), flush=True)
        if expect_kinds is not None:
            self.assertEqual(bodies.kinds(), set(expect_kinds), bodies.describe())
        if expect_kept_alive is not None:
            self.assertEqual(bodies.kept_alive(), expect_kept_alive, bodies.describe())
        # With -j over plain http a server that keeps connections alive gets requests ahead of the
        # answers, unless --no-pipelining; https and a server that closes get none.
        given = extra_args() + options
        pipelines = "-j" in given and "--no-pipelining" not in given and not https
        if expect_kept_alive and pipelines and not expect_stale_connections:
            self.assertGreater(bodies.pipelined, 0, bodies.describe())
        elif not pipelines or expect_kept_alive is False:
            self.assertEqual(bodies.pipelined, 0, bodies.describe())

        # Nothing changed: nothing is written again.
        names = self.tree.names()
        before = inodes(install, names)
        result = run(options + [url], install, env)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(report_lines(result), (
            "GET %s...OK" % self.tree.url_path(), [], "Skipped %d unchanged files" % entries), result)
        self.assertEqual(inodes(install, names), before)
        self.assertEqual(differences(install, first, dirs), [], result)

        # The publisher's second version.
        touched, unchanged = publish_change(self.tree)
        if after_publish:
            after_publish()
        second = self.tree.state()
        result = run(options + [url], install, env)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(beyond_stale_retries(result.err, expect_stale_connections), "", result)
        self.assertEqual(report_lines(result), (
            "GET %s...OK" % self.tree.url_path(), sorted(touched),
            "Skipped %d unchanged files" % unchanged), result)
        self.assertEqual(differences(install, second, self.tree.directories()), [], result)
        self.assertEqual(leftovers(install), [])
        untouched = [n for n in names if n in second and not any(n in line for line in touched)]
        self.assertEqual({n: v for n, v in inodes(install, untouched).items()},
                         {n: v for n, v in before.items() if n in untouched})

        print("ROW | %s | %s | %s | %s | passed |" % (
            label or self.server_name, version, bodies.describe(), "yes" if https else "no"), flush=True)
        return bodies

    # Origins ------------------------------------------------------------------------------------

    def origin_nginx(self, tls=False, server_extra="", http2=False):
        cert = dict(tls_cert=self.scratch.ca["localhost"], tls_key=self.scratch.ca["key"]) if tls else {}
        return self.started(nginx.Nginx(root=self.scratch.www, workdir=self.scratch.folder("nginx"),
                                        server_extra=server_extra, http2=http2, **cert))

    def url(self, port, tls=False):
        if tls:
            return "@https://localhost:%d/%s" % (port, self.tree.url_path())
        return "@http://127.0.0.1:%d/%s" % (port, self.tree.url_path())


def nginx_version():
    out = subprocess.run(["nginx", "-v"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=20).stdout.decode(errors="replace")
    return out.strip().split("version: ", 1)[-1]


class NginxOrigin(Interop):
    server_name = "nginx"
    package = "nginx"

    def version(self):
        return nginx_version()

    def test_http(self):
        server = self.origin_nginx()
        self.sync_scenario(self.url(server.port), expect_kinds={"length"}, expect_kept_alive=True)

    def test_https(self):
        server = self.origin_nginx(tls=True)
        self.sync_scenario(self.url(server.port, tls=True), env=tls_env(self.scratch.ca),
                           expect_kinds={"length"}, expect_kept_alive=True, https=True, expect_protocol="http/1.1")

    def test_h2(self):
        server = self.origin_nginx(tls=True, http2=True)
        self.sync_scenario(self.url(server.port, tls=True), env=tls_env(self.scratch.ca), expect_kinds={"length"},
                           expect_kept_alive=True, https=True, expect_protocol="h2", label="nginx (h2)")

    def test_http_chunked(self):
        # With server-side includes on, nginx does not know a body's length before it sends it.
        # (An empty file still gets "Content-Length: 0".)
        server = self.origin_nginx(server_extra="ssi on; ssi_types *;")
        bodies = self.sync_scenario(self.url(server.port), expect_kinds={"chunked", "length"},
                                    expect_kept_alive=True, label="nginx (SSI on)")
        self.assertEqual(bodies.length, 1, bodies.describe())

    def test_http_until_close(self):
        # The same without chunked coding: each body runs until nginx closes the connection.
        # Only the empty file's answer ("Content-Length: 0") leaves its connection open.
        server = self.origin_nginx(server_extra="ssi on; ssi_types *; chunked_transfer_encoding off;")
        bodies = self.sync_scenario(self.url(server.port), expect_kinds={"until close", "length"},
                                    label="nginx (SSI on, chunked off)")
        self.assertEqual(bodies.length, 1, bodies.describe())
        # Every body that ran until the close had a connection of its own. The one left open is used
        # again by its transfer; with -j over plain http it belongs to one of the connections that
        # the transfers share, and no transfer may be left to use it.
        given = extra_args()
        shared = "-j" in given and "--no-pipelining" not in given
        self.assertIn(bodies.connections, (bodies.until_close, bodies.until_close + 1) if shared
                      else (bodies.until_close,), bodies.describe())


class ApacheOrigin(Interop):
    server_name = "Apache"
    package = "apache2"

    def version(self):
        return apache.version()

    def server(self, tls=False, http2=False):
        cert = dict(tls_cert=self.scratch.ca["localhost"], tls_key=self.scratch.ca["key"]) if tls else {}
        return self.started(apache.Apache(root=self.scratch.www, workdir=self.scratch.folder("apache"), http2=http2,
                                         **cert))

    def test_http(self):
        self.sync_scenario(self.url(self.server().port), expect_kinds={"length"}, expect_kept_alive=True)

    def test_https(self):
        self.sync_scenario(self.url(self.server(tls=True).port, tls=True), env=tls_env(self.scratch.ca),
                           expect_kinds={"length"}, expect_kept_alive=True, https=True, expect_protocol="http/1.1")

    def test_h2(self):
        self.sync_scenario(self.url(self.server(tls=True, http2=True).port, tls=True), env=tls_env(self.scratch.ca),
                           expect_kinds={"length"}, expect_kept_alive=True, https=True, expect_protocol="h2",
                           label="Apache (mod_http2)")


class LighttpdOrigin(Interop):
    server_name = "lighttpd"
    package = "lighttpd"
    # With its default stat cache lighttpd goes on serving the list it knew for a moment after the
    # publisher replaced it; the changed-file run follows the change at once, so it looks every time.
    stat_cache = "disable"

    def version(self):
        return lighttpd.version()

    def server(self, tls=False):
        cert = dict(tls_cert=self.scratch.ca["localhost"], tls_key=self.scratch.ca["key"]) if tls else {}
        return self.started(lighttpd.Lighttpd(root=self.scratch.www, workdir=self.scratch.folder("lighttpd"),
                                              stat_cache=self.stat_cache, **cert))

    def test_http(self):
        self.sync_scenario(self.url(self.server().port), expect_kinds={"length"}, expect_kept_alive=True)

    def test_https(self):
        self.sync_scenario(self.url(self.server(tls=True).port, tls=True), env=tls_env(self.scratch.ca),
                           expect_kinds={"length"}, expect_kept_alive=True, https=True)


class CaddyOrigin(Interop):
    server_name = "Caddy"
    package = "caddy"

    def version(self):
        return caddy.version()

    def server(self, tls=False, http2=False):
        cert = dict(tls_cert=self.scratch.ca["localhost"], tls_key=self.scratch.ca["key"]) if tls else {}
        return self.started(caddy.Caddy(root=self.scratch.www, workdir=self.scratch.folder("caddy"), http2=http2,
                                         **cert))

    def test_http(self):
        self.sync_scenario(self.url(self.server().port), expect_kinds={"length"}, expect_kept_alive=True)

    def test_https(self):
        self.sync_scenario(self.url(self.server(tls=True).port, tls=True), env=tls_env(self.scratch.ca),
                           expect_kinds={"length"}, expect_kept_alive=True, https=True, expect_protocol="http/1.1")

    def test_h2(self):
        self.sync_scenario(self.url(self.server(tls=True, http2=True).port, tls=True), env=tls_env(self.scratch.ca),
                           expect_kinds={"length"}, expect_kept_alive=True, https=True, expect_protocol="h2",
                           label="Caddy (h2)")


class PythonOrigin(Interop):
    server_name = "python3 -m http.server"
    package = "python3"

    def version(self):
        return python_http.version()

    def server(self, protocol):
        return self.started(python_http.PythonHttp(root=self.scratch.www, workdir=self.scratch.folder("python"),
                                                   protocol=protocol))

    def test_http10(self):
        # Its default: HTTP/1.0 answers, the connection closed after each.
        self.sync_scenario(self.url(self.server("HTTP/1.0").port), expect_kinds={"length"},
                           expect_kept_alive=False, label="python3 -m http.server")

    def test_http11(self):
        self.sync_scenario(self.url(self.server("HTTP/1.1").port), expect_kinds={"length"},
                           expect_kept_alive=True, label="python3 -m http.server --protocol HTTP/1.1")


class VarnishCache(Interop):
    """Varnish caching in front of nginx, as a CDN edge: the second full run is served from the
    cache (the origin sees each file once), and the publisher bans the cache after changing files."""

    server_name = "Varnish (in front of nginx)"
    package = "varnish"

    def version(self):
        return varnish.version()

    def test_http(self):
        origin = self.origin_nginx()
        cache = self.started(varnish.Varnish(workdir=self.scratch.folder("varnish"), backend_port=origin.port))
        origin_requests_before_change = []

        def ban():
            origin_requests_before_change.extend(requests_per_path(origin.access_log))
            cache.ban()

        self.sync_scenario(self.url(cache.port), expect_kinds={"length"}, expect_kept_alive=True,
                           after_publish=ban)
        # Two full runs and a no-op run before the change: one origin request per file and the list.
        counts = {}
        for path in origin_requests_before_change:
            counts[path] = counts.get(path, 0) + 1
        self.assertEqual(len(counts), len(FILES) + 1, counts)
        self.assertEqual(set(counts.values()), {1}, counts)
        stats = cache.counters()
        print("VARNISH hits %d, misses %d, backend requests %d" % (
            stats.get("MAIN.cache_hit", -1), stats.get("MAIN.cache_miss", -1), stats.get("MAIN.backend_req", -1)))


def requests_per_path(access_log):
    """The request paths of nginx's access log, one per request."""
    paths = []
    with open(access_log, encoding="latin-1") as f:
        for line in f:
            words = line.split()
            if len(words) >= 6 and words[4] == "GET":
                paths.append(words[5])
    return paths


class ForwardProxy(Interop):
    """A forward proxy (-x) between pakfetch and nginx: plain requests in absolute form, https
    through a CONNECT tunnel."""

    def proxy(self):
        raise NotImplementedError

    def proxied_requests(self, proxy):
        raise NotImplementedError

    closes_unannounced = False   # the proxy ends a client's connection after each plain answer

    def proxied_scenario(self, tls):
        origin = self.origin_nginx(tls=tls)
        proxy = self.proxy()
        env = tls_env(self.scratch.ca) if tls else None
        stale = self.closes_unannounced and not tls
        # A proxy that closes each connection after its answer keeps none alive.
        bodies = self.sync_scenario(self.url(origin.port, tls), env=env,
                                    options=["-x", "127.0.0.1:%d" % proxy.port], expect_kinds={"length"},
                                    expect_kept_alive=None if stale else True, https=tls,
                                    expect_stale_connections=stale)
        if stale:
            # pakfetch sees that a kept connection was closed before it sends the next request on it,
            # so a request is lost on one (and retried) only when the proxy's close comes after the
            # next request left.
            self.assertLessEqual(bodies.stale_connections, len(FILES) // 2, bodies.describe())
            self.assertGreaterEqual(bodies.connections, bodies.requests - bodies.stale_connections,
                                    bodies.describe())
        seen = self.proxied_requests(proxy)
        if tls:
            self.assertTrue(any(line.startswith("CONNECT ") for line in seen), seen)
        else:
            gets = [line for line in seen if line.startswith("GET http://127.0.0.1:%d/" % origin.port)]
            # The list and every file of the full runs at least went through the proxy.
            self.assertGreaterEqual(len(gets), 2 * len(FILES), seen)

    def test_http(self):
        self.proxied_scenario(tls=False)

    def test_https(self):
        self.proxied_scenario(tls=True)


class SquidProxy(ForwardProxy):
    server_name = "Squid (forward proxy, -x)"
    package = "squid"

    def version(self):
        return squid.version().replace("Squid Cache: Version ", "Squid ")

    def proxy(self):
        return self.started(squid.Squid(workdir=self.scratch.folder("squid")))

    def proxied_requests(self, proxy):
        proxy.stop()   # Squid writes its log on the way out at the latest
        lines = []
        with open(proxy.access_log, encoding="latin-1") as f:
            for line in f:
                words = line.split()
                if len(words) >= 7:
                    lines.append("%s %s" % (words[5], words[6]))
        return lines


class TinyproxyProxy(ForwardProxy):
    server_name = "tinyproxy (forward proxy, -x)"
    package = "tinyproxy"
    # tinyproxy answers HTTP/1.1 without "Connection: close" and then closes the connection.
    closes_unannounced = True

    def version(self):
        return subprocess.run(["tinyproxy", "-v"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=20).stdout.decode(errors="replace").strip()

    def proxy(self):
        return self.started(tinyproxy.Tinyproxy(workdir=self.scratch.folder("tinyproxy")))

    def proxied_requests(self, proxy):
        with open(proxy.log, encoding="latin-1") as f:
            return [line.split("): ", 1)[1].strip() for line in f if "): " in line and
                    ("): GET " in line or "): CONNECT " in line)]


del Interop, ForwardProxy  # the bases hold no tests of their own

if __name__ == "__main__":
    sys.exit(unittest.main())
