#!/usr/bin/env python3
"""Builds the demo's game directory for a web server to publish: the client's font, a settings
file naming the demo game server, a few data files, and the packing list written by `pakfetch -m`.

    python3 tools/demo_publish.py --game-dir DIR --port N [--host localhost]
                                  [--pakfetch build/bin/pakfetch] [--font FILE] [--list packing.lst]

A file is rewritten only when its contents change, so the times of the others stay as they were and
a second update from the same directory finds them unchanged. Prints what it published and the
packing list; exits with 1 when the list cannot be written.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFAULT_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
WRITER_TIMEOUT = 60

# The view values the client starts with. globals.dat carries them in the client's own format (the
# client rewrites the file at exit with all five settings), so the client's rewrite keeps the bytes.
VIEW_LINES = "zx -0.852693\nzy 0.353394\nscale 0.000596\n"

README = """\
Demo game data, published with a packing list written by pakfetch -m.

font.ttf          the client's font
globals.dat       the client's settings: the demo game server's host and port
data/maps/        a map file (demo bytes, not read by the client)
"""


def settings_text(host, port):
    return "host %s\nport %d\n%s" % (host, port, VIEW_LINES)


def map_bytes():
    """A small binary file: a header and three 20 x 20 layers of tile ids, every byte value used."""
    ground = bytes((row * 20 + column) % 251 for row in range(20) for column in range(20))
    walls = bytes(3 if row in (0, 19) or column in (0, 19) else 0 for row in range(20) for column in range(20))
    objects = bytes(range(256)) + bytes(144)
    return b"MAP1\x14\x00\x14\x00" + ground + walls + objects


def replace_if_changed(path, content):
    """Writes content to path (mode 644) unless it already holds exactly that; True if written."""
    if os.path.isfile(path):
        with open(path, "rb") as f:
            if f.read() == content:
                return False
    os.makedirs(os.path.dirname(path), exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".publish-")
    with os.fdopen(handle, "wb") as f:
        f.write(content)
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)
    return True


def copy_if_changed(source, path):
    """Copies source to path with its modification time (mode 644) unless path holds the same bytes."""
    with open(source, "rb") as f:
        content = f.read()
    if os.path.isfile(path):
        with open(path, "rb") as f:
            if f.read() == content:
                return False
    os.makedirs(os.path.dirname(path), exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".publish-")
    os.close(handle)
    shutil.copy2(source, temporary)
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)
    return True


def write_packing_list(game_dir, names, pakfetch, list_name):
    """Runs `pakfetch -m` in game_dir with the names ("./path" lines) on its standard input and
    saves what it writes as list_name; the list's text, or None after a failure (reported)."""
    request = "".join("./%s\n" % name for name in names).encode("ascii")
    try:
        writer = subprocess.run([pakfetch, "-m"], cwd=game_dir, input=request, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=WRITER_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as error:
        print("demo_publish: cannot run %s -m: %s" % (pakfetch, error), file=sys.stderr)
        return None
    sys.stderr.write(writer.stderr.decode("latin-1"))
    if writer.returncode != 0 or not writer.stdout:
        print("demo_publish: %s -m failed (exit status %d)" % (pakfetch, writer.returncode), file=sys.stderr)
        return None
    replace_if_changed(os.path.join(game_dir, list_name), writer.stdout)
    return writer.stdout.decode("latin-1")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Build the demo's published game directory.")
    parser.add_argument("--game-dir", required=True, help="the directory the web server publishes")
    parser.add_argument("--host", default="localhost", help="the game server's host for globals.dat")
    parser.add_argument("--port", type=int, required=True, help="the game server's port for globals.dat")
    parser.add_argument("--pakfetch", default=os.path.join(ROOT, "build", "bin", "pakfetch"))
    parser.add_argument("--font", default=DEFAULT_FONT, help="the TrueType font published as font.ttf")
    parser.add_argument("--list", default="packing.lst", help="the packing list's file name")
    args = parser.parse_args(argv)

    game_dir = os.path.abspath(args.game_dir)
    os.makedirs(game_dir, exist_ok=True)
    changed = []
    if copy_if_changed(args.font, os.path.join(game_dir, "font.ttf")):
        changed.append("font.ttf")
    contents = {
        "globals.dat": settings_text(args.host, args.port).encode("ascii"),
        "data/readme.txt": README.encode("ascii"),
        "data/maps/level1.map": map_bytes(),
    }
    for name, content in contents.items():
        if replace_if_changed(os.path.join(game_dir, name), content):
            changed.append(name)

    names = sorted(["font.ttf"] + list(contents))
    text = write_packing_list(game_dir, names, args.pakfetch, args.list)
    if text is None:
        return 1
    if changed:
        print("Published %d files in %s (written now: %s)" % (len(names), game_dir, ", ".join(sorted(changed))))
    else:
        print("Published %d files in %s (all as in the run before)" % (len(names), game_dir))
    print("Packing list %s, written by pakfetch -m:" % args.list)
    for line in text.splitlines():
        print("    " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
