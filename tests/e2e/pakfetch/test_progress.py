"""The live progress display on a terminal: shown while a slow server sends a file, redrawn at most
ten times a second, erased before the OK so that the screen reads as the plain transcript; nothing of
it when standard output is no terminal, with -a, or for a quick transfer."""

import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time
import unicodedata
import unittest
import urllib.parse

from pakfetch_support import ScriptedServer, Scratch, answer, entry, pakfetch_bin, run

T0 = 1600000000
SIZE = 24000
SAVE = b"\x1b7"
BACK = b"\x1b8\x1b[K"
# On a terminal the summary counts what the run did before the line for callers.
FETCHED = b"Fetched 1 files (24000 bytes, 0.0 MiB), removed 0 files and 0 directories\r\n"


def body(size):
    return bytes(i % 251 for i in range(size))


def script(pieces, pause):
    """The list and one file of SIZE bytes, sent in pieces with a pause between them."""
    listing = "#-#pakfetch 101 test list\n" + entry("big.bin", SIZE, T0)
    return {"routes": {
        "/dir/packing.lst": [answer(listing.encode())],
        "/dir/big.bin": [answer(body(SIZE), split=SIZE // pieces, pause=pause)],
    }}


def render(data):
    """The screen a terminal shows for data: lines of text, with carriage return, line feed, save
    and restore of the cursor (ESC 7, ESC 8) and erase to the end of the line (ESC [ K)."""
    lines = [[]]
    row, col = 0, 0
    saved = (0, 0)
    i = 0
    while i < len(data):
        if data.startswith(SAVE, i):
            saved = (row, col)
            i += 2
        elif data.startswith(b"\x1b8", i):
            row, col = saved
            i += 2
        elif data.startswith(b"\x1b[K", i):
            del lines[row][col:]
            i += 3
        elif data[i:i + 1] == b"\x1b":
            raise AssertionError("unexpected escape sequence at %d: %r" % (i, data[i:i + 8]))
        elif data[i:i + 1] == b"\r":
            col = 0
            i += 1
        elif data[i:i + 1] == b"\n":
            row += 1
            while len(lines) <= row:
                lines.append([])
            i += 1
        else:
            line = lines[row]
            while len(line) < col:
                line.append(" ")
            if col < len(line):
                line[col] = chr(data[i])
            else:
                line.append(chr(data[i]))
            col += 1
            i += 1
    return ["".join(line) for line in lines]


def cells(char):
    """Screen cells of a character as a terminal places it."""
    if unicodedata.combining(char):
        return 0
    return 2 if unicodedata.east_asian_width(char) in ("W", "F") else 1


def screen(data, width):
    """The rows a terminal of width columns shows for data (UTF-8), as xterm places the text: a row
    that is full wraps at the next character, a wide character that does not fit goes to the next
    row; save and restore of the cursor, erase to the end of the row, CR and LF."""
    rows = {}
    row, col, pending = 0, 0, False
    saved = (0, 0, False)
    text = data.decode("utf-8", "replace")
    i = 0
    while i < len(text):
        if text.startswith("\x1b7", i):
            saved = (row, col, pending)
            i += 2
        elif text.startswith("\x1b8", i):
            row, col, pending = saved
            i += 2
        elif text.startswith("\x1b[K", i):
            line = rows.setdefault(row, {})
            for column in [c for c in line if c >= col]:
                del line[column]
            pending = False
            i += 3
        elif text[i] == "\r":
            col, pending = 0, False
            i += 1
        elif text[i] == "\n":
            row, pending = row + 1, False
            i += 1
        else:
            wide = cells(text[i])
            if pending or col + wide > width:
                row, col, pending = row + 1, 0, False
            line = rows.setdefault(row, {})
            if wide == 0:
                line[max(col - 1, 0)] = line.get(max(col - 1, 0), "") + text[i]
            else:
                line[col] = text[i]
                for extra in range(1, wide):
                    line[col + extra] = ""
            col += wide
            if col >= width:
                col, pending = width - 1, True
            i += 1
    last = max(rows) if rows else 0
    return ["".join(rows.get(r, {}).get(c, " ") for c in range(max(rows.get(r, {0: ""})) + 1)).rstrip()
            if rows.get(r) else "" for r in range(last + 1)]


class OnATerminal(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def run_on_terminal(self, args, columns=100):
        """Runs pakfetch with standard output on a pseudo-terminal; answers the exit status, the bytes
        it wrote there with the time each arrived (seconds from the start) and its error stream."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        started = time.monotonic()
        process = subprocess.Popen([pakfetch_bin()] + args, cwd=self.scratch.client, stdin=subprocess.DEVNULL,
                                   stdout=slave, stderr=subprocess.PIPE, close_fds=True)
        os.close(slave)
        pieces = []
        try:
            deadline = started + 60
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 1.0)
                if not ready:
                    if process.poll() is not None:
                        break
                    continue
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                pieces.append((time.monotonic() - started, chunk))
            status = process.wait(20)
            err = process.stderr.read()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(10)
            process.stderr.close()
            os.close(master)
        return status, pieces, err

    def test_progress_appears_while_a_slow_server_sends_and_goes_before_the_ok(self):
        # 24 pieces, 0.1 s apart: about 2.4 s for the file.
        with ScriptedServer(self.scratch.work, script(24, 0.1)) as server:
            status, pieces, err = self.run_on_terminal([server.url("dir/packing.lst")])
        data = b"".join(data for _, data in pieces)
        self.assertEqual(status, 0, (data, err))
        self.assertEqual(err, b"")
        # The screen reads as the plain transcript.
        self.assertEqual(render(data), ["GET dir/packing.lst...OK", "N big.bin...OK", FETCHED.decode().rstrip(),
                                        "Skipped 0 unchanged files", ""])
        # Drawn behind the file's line: saved once, then redrawn in place, then erased before OK.
        self.assertEqual(data.count(SAVE), 1, data)
        drawn = data[data.index(SAVE):data.index(b"OK", data.index(SAVE))]
        self.assertTrue(drawn.endswith(BACK), drawn)
        texts = [t.decode() for t in re.split(re.escape(SAVE) + b"|" + re.escape(BACK), drawn) if t]
        self.assertGreaterEqual(len(texts), 5, texts)
        for text in texts:
            self.assertRegex(text, r"^  \d+(\.\d)? (B|KiB) of 23\.4 KiB  \d{1,3}%  \d+(\.\d)? (B|KiB)/s  "
                                   r"(\d+:\d\d|--:--) left$")
        percents = [int(re.search(r"(\d+)%", text).group(1)) for text in texts]
        self.assertEqual(percents, sorted(percents))
        self.assertLess(percents[0], percents[-1])
        # Not in the first half second of the transfer, and at most ten drawings a second.
        line_start = next(at for at, chunk in pieces if b"N big.bin..." in chunk)
        first = next(at for at, chunk in pieces if SAVE in chunk)
        last = max(at for at, chunk in pieces if BACK in chunk)
        self.assertGreaterEqual(first - line_start, 0.45)
        self.assertLessEqual(len(texts), (last - first) * 10 + 2)

    def test_a_quick_transfer_shows_nothing(self):
        with ScriptedServer(self.scratch.work, script(1, 0)) as server:
            status, pieces, err = self.run_on_terminal([server.url("dir/packing.lst")])
        data = b"".join(data for _, data in pieces)
        self.assertEqual(status, 0, (data, err))
        self.assertEqual(data, b"GET dir/packing.lst...OK\r\nN big.bin...OK\r\n" + FETCHED + b"Skipped 0 unchanged files\r\n")

    def test_status_lines_traces_and_quiet_on_a_terminal_show_nothing_of_it(self):
        for option in ("-a", "-v", "-q"):
            with self.subTest(option=option):
                for name in os.listdir(self.scratch.client):
                    os.remove(os.path.join(self.scratch.client, name))
                with ScriptedServer(self.scratch.work, script(12, 0.1)) as server:
                    status, pieces, err = self.run_on_terminal([option, server.url("dir/packing.lst")])
                data = b"".join(data for _, data in pieces)
                self.assertEqual(status, 0, (data, err))
                self.assertNotIn(b"\x1b", data)
                self.assertNotIn(b" left", data)

    def test_quiet_shows_what_was_fetched_and_removed_before_the_summary(self):
        os.makedirs(os.path.join(self.scratch.client, "gone"))
        with open(os.path.join(self.scratch.client, "old.dat"), "wb") as f:
            f.write(b"old")
        listing = ("#-#pakfetch 101 test list\n" + entry("big.bin", SIZE, T0) + "O./old.dat\nO./gone\n").encode()
        served = {"routes": {"/dir/packing.lst": [answer(listing)], "/dir/big.bin": [answer(body(SIZE))]}}
        with ScriptedServer(self.scratch.work, served) as server:
            status, pieces, err = self.run_on_terminal(["-q", server.url("dir/packing.lst")])
        data = b"".join(data for _, data in pieces)
        self.assertEqual(status, 0, (data, err))
        self.assertEqual(data, b"Fetched 1 files (24000 bytes, 0.0 MiB), removed 1 files and 1 directories\r\n"
                               b"Skipped 0 unchanged files\r\n")
        self.assertEqual(sorted(os.listdir(self.scratch.client)), ["big.bin", "packing.lst"])

    def many_files(self, count, pieces, pause):
        """A list of count files of SIZE bytes, each sent in pieces with a pause between them."""
        names = ["f%02d.bin" % n for n in range(count)]
        listing = "#-#pakfetch 101 test list\n" + "".join(entry(name, SIZE, T0) for name in names)
        routes = {"/dir/packing.lst": [answer(listing.encode())]}
        for name in names:
            routes["/dir/" + name] = [answer(body(SIZE), split=SIZE // pieces, pause=pause)]
        return names, {"routes": routes}

    def test_several_transfers_at_once_show_one_line_for_the_run(self):
        # Six files over four connections, each about 0.8 s: the run's line stands below the files'
        # lines, which are written whole when a file is done, and goes before the summary.
        names, served = self.many_files(6, 8, 0.1)
        with ScriptedServer(self.scratch.work, served) as server:
            status, pieces, err = self.run_on_terminal(["-j", "4", server.url("dir/packing.lst")])
        data = b"".join(data for _, data in pieces)
        self.assertEqual(status, 0, (data, err))
        self.assertEqual(err, b"")
        fetched = "Fetched 6 files (144000 bytes, 0.1 MiB), removed 0 files and 0 directories"
        # The screen reads as the plain transcript: no line torn, nothing of the display left.
        rows = render(data)
        self.assertEqual(rows[0], "GET dir/packing.lst...OK")
        self.assertEqual(sorted(rows[1:7]), ["N %s...OK" % name for name in names])
        self.assertEqual(rows[7:], [fetched, "Skipped 0 unchanged files", ""])
        # Each drawing starts at the beginning of a row of its own and is taken off before any
        # other text: a file's line follows an erase, never the display's text.
        self.assertIn(SAVE, data)
        texts = [t for t in re.split(re.escape(SAVE) + b"|" + re.escape(BACK), data)]
        drawn = [t.decode() for t in texts if t.startswith(b"  ") and b" files  " in t]
        self.assertGreaterEqual(len(drawn), 3, data)
        for text in drawn:
            self.assertRegex(text, r"^  \d of 6 files  \d+(\.\d)? (B|KiB) of 140\.6 KiB  \d{1,3}%  "
                                   r"\d+(\.\d)? (B|KiB)/s  (\d+:\d\d|--:--) left$")
        done = [int(text.split()[0]) for text in drawn]
        self.assertEqual(done, sorted(done))
        for at in [m.start() for m in re.finditer(re.escape(SAVE), data)]:
            self.assertTrue(at == 0 or data[at - 1:at] == b"\n", data[max(at - 40, 0):at + 10])
        # The summary comes after the last erase.
        self.assertGreater(data.index(fetched.encode()), data.rindex(BACK))

    def test_several_transfers_at_once_with_status_lines_traces_or_quiet_show_no_line(self):
        names, served = self.many_files(3, 8, 0.1)
        for option in ("-a", "-v", "-q"):
            with self.subTest(option=option):
                for name in os.listdir(self.scratch.client):
                    os.remove(os.path.join(self.scratch.client, name))
                with ScriptedServer(self.scratch.work, served) as server:
                    status, pieces, err = self.run_on_terminal([option, "-j", "4", server.url("dir/packing.lst")])
                data = b"".join(data for _, data in pieces)
                self.assertEqual(status, 0, (data, err))
                self.assertNotIn(b"\x1b", data)
                self.assertNotIn(b" left", data)

    def test_several_quick_transfers_show_nothing(self):
        names, served = self.many_files(3, 1, 0)
        with ScriptedServer(self.scratch.work, served) as server:
            status, pieces, err = self.run_on_terminal(["-j", "4", server.url("dir/packing.lst")])
        data = b"".join(data for _, data in pieces)
        self.assertEqual(status, 0, (data, err))
        self.assertNotIn(b"\x1b", data)
        self.assertEqual(sorted(render(data)[1:4]), ["N %s...OK" % name for name in names])

    def test_a_narrow_terminal_gets_the_short_form(self):
        # "N big.bin..." takes 12 of 48 columns: the full form does not fit, the short one does.
        with ScriptedServer(self.scratch.work, script(12, 0.1)) as server:
            status, pieces, err = self.run_on_terminal([server.url("dir/packing.lst")], columns=48)
        data = b"".join(data for _, data in pieces)
        self.assertEqual(status, 0, (data, err))
        self.assertIn(SAVE, data)
        self.assertNotIn(b" of ", data)
        self.assertRegex(data, rb"  \d+%  [\d.]+ (B|KiB)/s  \d+:\d\d left")
        # The meter stays within the line; the summary is text that the terminal wraps.
        for line in render(data):
            if not line.startswith("Fetched "):
                self.assertLess(len(line), 48)


    def test_names_are_measured_in_screen_cells(self):
        # On 80 columns: a line exactly as wide as the terminal, and names of wide and accented
        # letters whose bytes outnumber their cells. Nothing of the display stays on the screen.
        cases = [
            ("as wide as the terminal", "f" * 75),
            ("CJK", "\u540d\u524d" * 16 + ".bin"),
            ("CJK wrapping at a wide character", "a" + "\u540d" * 40),
            ("accented", "caf\u00e9" * 15),
            ("combining accents", "cafe\u0301" * 14),
        ]
        for name, file_name in cases:
            with self.subTest(name):
                for entry_name in os.listdir(self.scratch.client):
                    os.remove(os.path.join(self.scratch.client, entry_name))
                listing = "#-#pakfetch 101 test list\n" + entry(file_name, SIZE, T0)
                route = "/dir/" + urllib.parse.quote(file_name.encode())
                with ScriptedServer(self.scratch.work, {"routes": {
                        "/dir/packing.lst": [answer(listing.encode())],
                        route: [answer(body(SIZE), split=SIZE // 12, pause=0.1)]}}) as server:
                    status, pieces, err = self.run_on_terminal([server.url("dir/packing.lst")], columns=80)
                data = b"".join(data for _, data in pieces)
                self.assertEqual(status, 0, (data, err))
                transcript = (("GET dir/packing.lst...OK\r\nN %s...OK\r\n" % file_name).encode() + FETCHED +
                              b"Skipped 0 unchanged files\r\n")
                self.assertEqual(screen(data, 80), screen(transcript, 80), data)
                # The display was drawn wherever room was left on the row.
                if name != "as wide as the terminal":
                    self.assertIn(SAVE, data)


class WithoutATerminal(unittest.TestCase):
    def setUp(self):
        self.scratch = Scratch()

    def tearDown(self):
        self.scratch.cleanup()

    def test_the_plain_output_stays_as_it_was(self):
        with ScriptedServer(self.scratch.work, script(12, 0.1)) as server:
            result = run([server.url("dir/packing.lst")], self.scratch.client)
        self.assertEqual(result.returncode, 0, result)
        self.assertEqual(result.out, "GET dir/packing.lst...OK\nN big.bin...OK\nSkipped 0 unchanged files\n")
        self.assertEqual(result.err, "")


if __name__ == "__main__":
    unittest.main()
