"""What the hostile game server scenarios share: the client on a private Xvfb display with its
standard output and error streamed to files (a flood or a length sweep makes it write millions of
diagnostic lines), connecting and reconnecting through its menu, a model of the client's frame
parser that says what any byte stream must do, a runner that plays byte streams against the client
and compares it with the model, and the checks every run of the client ends with.

The model follows the wire format and the client's documented handling of bad input:
  * bytes before a start byte 0x02 are skipped;
  * a header whose length field is below 4, or whose body would exceed the 8000-byte input ring,
    is skipped (4 bytes) and scanning for a start byte goes on behind it;
  * otherwise the frame takes exactly 1 + length bytes once they are all queued; an id outside the
    client's table (10001 included: the client only sends it) ends the process with the line
    "EventFactory: Unknown event id: N" and exit status 255, also for an element id met while
    reading a server list;
  * a known message reads its variables inside its frame only: a read past the frame's end, a
    negative length or count, a buffer beyond its array or a ninth nested vector make it malformed,
    and a malformed message is dropped; bytes its variables leave over are skipped.
Events are executed when the synchronised clock reaches their stamp, so the streams here only
stamp events with times every clock has passed (see PAST), and the model flags any event that
might be held back.
"""

import collections
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import time

import harness as h
import clientui
import gameproto as gp
import gameserver as gs
import procutil

RING_SIZE = 8000            # the client's input ring; no frame body can be larger
MAX_READ_DEPTH = 8          # nested message vectors the client reads inside one frame
RECEIVABLE = gp.CLIENT_RECEIVES
EXIT_UNKNOWN_ID = 255
UNKNOWN_ID_LINE = "EventFactory: Unknown event id: %d"
PAST = -0x80000000          # an event stamp every synchronised clock has passed
SYNC_DELAY = 300            # the clock runs this far behind a sync event's stamp
HOLD_LIMIT = 2000           # ms an event may wait for its stamp without counting as held back

SENTINEL_PLAYER = "hostile"
SENTINEL_LINE = "### hostile says 'sentinel %d'."
SENTINEL_PREFIX = "### hostile says 'sentinel "

# Lines the runner counts on every client (by prefix, at the start of a line).
ADDRESS_LINE = " ip 0100007f"
DELETED_LINE = "~ConnectThread()"
CLOSED_LINE = "### Disconnected from server."
PEER_CLOSED_LINE = "### You have been disconnected from the server."
READY_LINE = clientui.TEXT_WINDOW_READY
INPUT_LINE = "Input: '"
# The menu's connect button (300 x 25 at (5, 5) in the menu dialog's client area), 20 pixels
# from its right end.
CONNECT_POINT = clientui.client_point(clientui.MENU_DIALOG, 5 + 280, 5 + 12)


def sanitized():
    """Whether the client under test is a sanitizer build: its runtime shows as a linked library
    (gcc) or as its symbols in the program itself (clang links it statically)."""
    binary = h.client_binary()
    try:
        result = subprocess.run(["ldd", binary], capture_output=True, text=True, timeout=10)
        if re.search(r"lib(asan|ubsan|tsan)", result.stdout):
            return True
        with open(binary, "rb") as program:
            if re.search(rb"__(asan|tsan)_init", program.read()):
                return True
    except (OSError, subprocess.TimeoutExpired):
        pass
    return False


SANITIZED = sanitized()
# How much longer than a plain build every wait may take: sanitizer builds start and answer several
# times slower. The machine's own factor (procutil.scaled) comes on top where each wait's deadline
# is taken, here as in the harness and the test server.
SLOW = 3.0 if SANITIZED else 1.0
# The exhaustive tables run whole in a plain build; a sanitizer build runs a sample of each
# (their boundaries and a fixed spread), unless TEST_FULL=1 asks for the whole tables there too.
FULL_TABLES = not SANITIZED or os.environ.get("TEST_FULL") == "1"


class HostileError(AssertionError):
    """The client did something a scenario does not allow, or did not answer in time."""


# ---------------------------------------------------------------------------------------------
# Frames

def frame(msg_id, body, length=None):
    """A frame with any id (0..65535) and any length field (-32768..65535)."""
    return gp.frame(msg_id, body, length)


def sentinel(number):
    """A chat event due at once whose line tells that the client has parsed up to here."""
    return gp.say_event(SENTINEL_PLAYER, "sentinel %d" % number, PAST).encode()


def layers_without_start_byte(count):
    """count layers of 400 bytes, nearly empty, whose zlib stream is short and holds no 0x02 byte
    (found by trying patterns, since the stream's bytes depend on the zlib version)."""
    for seed in range(1, 1000):
        layers = []
        for index in range(count):
            layer = bytearray(gp.LAYER_SIZE)
            layer[(seed * 7 + index * 13) % gp.LAYER_SIZE] = 1 + (seed + index) % 200
            layers.append(bytes(layer))
        if b"\x02" not in gp.compress_layers(layers, count):
            return layers
    raise ValueError("no layer pattern compresses without a 0x02 byte")


def sample_messages(ticks=PAST):
    """One message of every class the client receives, small and due at once, in a plausible
    order: the server list, the login and the player choice, then the events. No byte but each
    frame's first is 0x02, so that a frame's bytes scanned for a start byte find none."""
    messages = [
        gp.server_form([("alpha", "the first"), ("beta", ""), ("delta", "the third")]),
        gp.login_form("", ""),
        gp.player_form(["anna", "bob", "carl"]),
        gp.sync_event(0),
        gp.say_event("bob", "hello", ticks),
        gp.text_event(["one", "two", "six"], ticks),
        gp.channel_event("bob", "hi all", 3, "ops", ticks),
        gp.map_event(1, 3, ticks, layers=layers_without_start_byte(gp.MAP_LAYERS)),
        gp.overlay_event(3, 4, ticks, version=1, overlay=5,
                         layers=layers_without_start_byte(gp.OVERLAY_LAYERS)),
        gp.facing_event(7, 3, ticks),
        gp.position_event(7, 10, 30, ticks),
        gp.player_info_event(7, True, "anna", ticks),
        gp.server_data("gamma", "a server entry on its own"),
    ]
    for message in messages:
        if b"\x02" in message.encode()[1:]:
            raise ValueError("%s holds a 0x02 byte behind its start" % message.name)
    return messages


def sample_message(msg_id):
    return [m for m in sample_messages() if m.id == msg_id][0]


# ---------------------------------------------------------------------------------------------
# The parser model

class UnknownId(Exception):
    """The client's factory met an id it cannot create: the process ends."""

    def __init__(self, msg_id):
        super().__init__(msg_id)
        self.id = msg_id


class _FrameBody:
    """The bytes of one frame body and the read position; a failed read sets a lasting error,
    as the client's frame reads do."""

    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0
        self.error = False
        self.depth = 0

    def remaining(self):
        return len(self.data) - self.pos

    def take(self, count):
        if self.error or count > self.remaining():
            self.error = True
            return None
        chunk = self.data[self.pos:self.pos + count]
        self.pos += count
        return chunk

    def count(self):
        raw = self.take(2)
        if raw is None:
            return None
        value = struct.unpack("<h", raw)[0]
        if value < 0:
            self.error = True
            return None
        return value


def _read_var(body, var_type, capacity):
    if var_type in (gp.BOOLEAN, gp.BYTE):
        raw = body.take(1)
        if raw is None:
            return None
        return raw[0] != 0 if var_type == gp.BOOLEAN else raw[0]
    if var_type in (gp.SHORT, gp.LONG):
        size = 2 if var_type == gp.SHORT else 4
        raw = body.take(size)
        return None if raw is None else int.from_bytes(raw, "little", signed=True)
    if var_type == gp.STRING:
        size = body.count()
        if size is None:
            return None
        if size > body.remaining():
            body.error = True
            return None
        # An embedded zero byte ends the text.
        return body.take(size).split(b"\0", 1)[0]
    if var_type == gp.STRING_VECTOR:
        size = body.count()
        items = []
        for _ in range(size or 0):
            item = _read_var(body, gp.STRING, None)
            if item is None:
                break
            items.append(item)
        return items
    if var_type == gp.BUFFER:
        size = body.count()
        if size is None:
            return None
        if size > capacity or size > body.remaining():
            body.error = True
            return None
        return body.take(size)
    if var_type == gp.MESSAGE_VECTOR:
        size = body.count()
        if size is None:
            return None
        if body.depth >= MAX_READ_DEPTH:
            body.error = True
            return None
        body.depth += 1
        elements = []
        for _ in range(size):
            raw = body.take(2)
            if raw is None:
                break
            element_id = struct.unpack("<H", raw)[0]
            if element_id not in RECEIVABLE:
                raise UnknownId(element_id)
            fields = _read_fields(body, element_id)
            if body.error:
                break
            elements.append((element_id, fields))
        body.depth -= 1
        return elements
    raise ValueError("unknown variable type %r" % (var_type,))


def _read_fields(body, msg_id):
    message_type = gp.MESSAGE_TYPES[msg_id]
    fields = {}
    for name, var_type in message_type.variables:
        fields[name] = _read_var(body, var_type, message_type.capacity)
    return fields


class Parsed:
    """One frame the model took whole: its id, where it lies in the stream, and its fields (None
    when the message is malformed and dropped)."""

    def __init__(self, msg_id, start, end, fields):
        self.id = msg_id
        self.start = start
        self.end = end
        self.fields = fields

    @property
    def executed(self):
        return self.fields is not None

    @property
    def sentinel(self):
        """The sentinel number when this is an executed sentinel chat event, else None."""
        if not self.executed or self.id != gp.EVENT_SAY:
            return None
        text = self.fields["TEXT"]
        if self.fields["PLAYER"] != SENTINEL_PLAYER.encode() or not text.startswith(b"sentinel "):
            return None
        return int(text[len(b"sentinel "):])

    def __repr__(self):
        return "Parsed(%d, %d..%d, %s)" % (self.id, self.start, self.end,
                                            "ok" if self.executed else "malformed")


SEEK, HEADER, BODY = 0, 1, 2


class ParserModel:
    """The client's parser over one connection, fed piece by piece like the client's ring.

    After feed(): parsed holds every frame taken so far, exit_id the id that ended the process
    (None while it runs), held the executed events that might wait more than HOLD_LIMIT ms for
    their stamps."""

    def __init__(self):
        self.state = SEEK
        self.pending = bytearray()
        self.offset = 0             # stream position of pending[0]
        self.frame_id = 0
        self.frame_start = 0
        self.body_length = 0
        self.parsed = []
        self.skipped_headers = 0
        self.exit_id = None
        self.exit_offset = None
        self.held = []
        # Every event stamped at or before this is due at once (no sync yet: the clock is >= 0).
        self._due_bound = 0

    def copy(self):
        other = ParserModel.__new__(ParserModel)
        other.__dict__.update(self.__dict__)
        other.pending = bytearray(self.pending)
        other.parsed = list(self.parsed)
        other.held = list(self.held)
        return other

    def feed(self, data):
        if self.exit_id is not None:
            return self
        self.pending += data
        while self._step():
            pass
        return self

    def _drop(self, count):
        del self.pending[:count]
        self.offset += count

    def _step(self):
        if self.state == SEEK:
            index = self.pending.find(b"\x02")
            if index < 0:
                self._drop(len(self.pending))
                return False
            self.frame_start = self.offset + index
            self._drop(index + 1)
            self.state = HEADER
            return True
        if self.state == HEADER:
            if len(self.pending) < 4:
                return False
            self.frame_id, length = struct.unpack_from("<Hh", self.pending)
            self._drop(4)
            self.body_length = length - 4
            if self.body_length < 0 or self.body_length > RING_SIZE:
                self.skipped_headers += 1
                self.state = SEEK
            else:
                self.state = BODY
            return True
        if len(self.pending) < self.body_length:
            return False
        body = bytes(self.pending[:self.body_length])
        self._drop(self.body_length)
        self.state = SEEK
        end = self.offset
        if self.frame_id not in RECEIVABLE:
            self._exit(self.frame_id, end)
            return False
        reader = _FrameBody(body)
        try:
            fields = _read_fields(reader, self.frame_id)
        except UnknownId as unknown:
            self._exit(unknown.id, end)
            return False
        parsed = Parsed(self.frame_id, self.frame_start, end, None if reader.error else fields)
        self.parsed.append(parsed)
        if parsed.executed:
            self._note_stamp(parsed)
        return True

    def _exit(self, msg_id, offset):
        self.exit_id = msg_id
        self.exit_offset = offset
        self.pending = bytearray()

    def _note_stamp(self, parsed):
        if gp.MESSAGE_TYPES[parsed.id].kind != gp.KIND_EVENT:
            return
        ticks = parsed.fields["TICKS"]
        if parsed.id == gp.EVENT_SYNC:
            self._due_bound = ticks - SYNC_DELAY
        elif ticks - self._due_bound > HOLD_LIMIT:
            self.held.append(parsed)

    def flush_bytes(self):
        """Filler that brings the parser back to looking for a start byte: zero bytes, or 0xff
        bytes where zeros would stamp an event in the future (neither ever starts a frame). None
        when completing the frame in progress would end the process or hold an event back."""
        for byte in (b"\0", b"\xff"):
            probe = self.copy()
            filler = b""
            for _ in range(2):
                if probe.state == SEEK:
                    break
                need = 4 - len(probe.pending) if probe.state == HEADER else \
                    probe.body_length - len(probe.pending)
                probe.feed(byte * need)
                filler += byte * need
            if probe.state == SEEK and probe.exit_id is None and len(probe.held) == len(self.held):
                return filler
        return None

    def executed(self, msg_id=None):
        """The executed messages (of one class), sentinels left out."""
        return [p for p in self.parsed if p.executed and p.sentinel is None and
                (msg_id is None or p.id == msg_id)]

    def sentinels(self):
        """The sentinel numbers of the executed chat events, in order."""
        return [p.sentinel for p in self.parsed if p.sentinel is not None]


def predict(data):
    """The model fed with one whole stream."""
    return ParserModel().feed(data)


# ---------------------------------------------------------------------------------------------
# The client's output, streamed

class Stream:
    """One pipe of the client, read in large pieces by a thread and copied to a file. It counts
    the lines that start with chosen prefixes, keeps (with their arrival time) the lines that start
    with other chosen prefixes, and keeps the last lines for reports."""

    def __init__(self, pipe, path, counted=(), kept=()):
        self._pipe = pipe
        self._copy = open(path, "wb")
        self.path = path
        self._counted = {prefix: b"\n" + prefix.encode() for prefix in counted}
        self._kept = [b"\n" + prefix.encode() for prefix in kept]
        self._counts = dict.fromkeys(counted, 0)
        self._lines = []
        self._tail = collections.deque(maxlen=60)
        self._ended = False
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        descriptor = self._pipe.fileno()
        pending = b""
        while True:
            try:
                chunk = os.read(descriptor, 1 << 16)
            except OSError:
                chunk = b""
            now = time.monotonic()
            if not chunk:
                break
            self._copy.write(chunk)
            data = pending + chunk
            cut = data.rfind(b"\n") + 1
            pending = data[cut:]
            if cut:
                self._take(b"\n" + data[:cut], now)
        if pending:
            self._take(b"\n" + pending + b"\n", time.monotonic())
        self._copy.close()
        with self._cond:
            self._ended = True
            self._cond.notify_all()

    def _take(self, text, now):
        # text starts with a line end and ends with one, so every line is "\n" + line.
        counts = {name: text.count(needle) for name, needle in self._counted.items()}
        kept = []
        for needle in self._kept:
            start = text.find(needle)
            while start >= 0:
                end = text.find(b"\n", start + 1)
                kept.append((start, text[start + 1:end].decode("utf-8", "replace")))
                start = text.find(needle, end)
        kept.sort()
        tail = text[-4096:].split(b"\n")[1:-1]
        with self._cond:
            for name, count in counts.items():
                self._counts[name] += count
            self._lines.extend((now, line) for _, line in kept)
            self._tail.extend(line.decode("utf-8", "replace") for line in tail)
            self._cond.notify_all()

    def count(self, prefix):
        with self._cond:
            return self._counts[prefix]

    def wait_count(self, prefix, count, timeout):
        """True once at least count lines started with prefix; False after timeout or once the
        pipe has ended without them."""
        deadline = time.monotonic() + procutil.scaled(timeout)
        with self._cond:
            while self._counts[prefix] < count:
                left = deadline - time.monotonic()
                if left <= 0 or self._ended:
                    return False
                self._cond.wait(min(left, 0.2))
            return True

    def kept(self):
        """(arrival time, line) of every kept line so far."""
        with self._cond:
            return list(self._lines)

    def wait_kept(self, predicate, start, timeout):
        """Index of the first kept line from index start on for which predicate(line) holds;
        None after timeout or at the pipe's end."""
        deadline = time.monotonic() + procutil.scaled(timeout)
        with self._cond:
            index = start
            while True:
                while index < len(self._lines):
                    if predicate(self._lines[index][1]):
                        return index
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0 or self._ended:
                    return None
                self._cond.wait(min(left, 0.2))

    def tail(self):
        with self._cond:
            return list(self._tail)

    def join(self, timeout=10.0):
        self._thread.join(timeout)

    def lines(self):
        """Every line of the copy, read back from the file (once the pipe has ended)."""
        with open(self.path, "rb") as copy:
            for raw in copy:
                yield raw.decode("utf-8", "replace").rstrip("\r\n")


# ---------------------------------------------------------------------------------------------
# The client

class HostileClient:
    """The client on an Xvfb display in a scratch directory, connected to a test server through its
    menu. Ended by its PID; its directory is kept when a check failed."""

    def __init__(self, xvfb, port, counted=(), kept=(), env=None):
        self.xvfb = xvfb
        self.port = port
        self.workdir = tempfile.mkdtemp(prefix="client-hostile-")
        shutil.copyfile(h.FONT, os.path.join(self.workdir, "font.ttf"))
        h.write_globals(os.path.join(self.workdir, "globals.dat"), "127.0.0.1", port)
        self._counted = (ADDRESS_LINE, DELETED_LINE, CLOSED_LINE, PEER_CLOSED_LINE, READY_LINE,
                         SENTINEL_PREFIX) + tuple(counted)
        self._kept = (INPUT_LINE, SENTINEL_PREFIX) + tuple(kept)
        # Leaks do not change the exit status: each run reads the leak reports itself.
        self._env = {"SDL_AUDIODRIVER": "dummy",
                     "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0:exitcode=0"
                                     % clientui.LSAN_SUPPRESSIONS}
        self._env.update(env or {})
        self.process = None
        self.out = None
        self.err = None
        self.wid = None
        self.pointer = h.Pointer(xvfb)
        self.status = None

    # -- start and end ------------------------------------------------------------------------

    def start(self):
        """Starts the client and waits until its window takes input; a client that does not get
        there is ended before the error is raised."""
        env = self.xvfb.env(self._env)
        self.process = subprocess.Popen([h.client_binary()], cwd=self.workdir, env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.out = Stream(self.process.stdout, os.path.join(self.workdir, "stdout.txt"),
                          self._counted, self._kept)
        self.err = Stream(self.process.stderr, os.path.join(self.workdir, "stderr.txt"))
        try:
            return self._wait_ready()
        except BaseException:
            self.stop()
            raise

    def _wait_ready(self):
        timeout = 20 * SLOW
        self.wid = h.find_window(self.xvfb, h.WINDOW_NAME, timeout, self.process)
        if not self.out.wait_count(READY_LINE, 1, timeout):
            raise HostileError("the client's text window never opened:\n%s" % self.report())
        # The first picture is on the screen once the background shows: input is handled now.
        deadline = time.monotonic() + procutil.scaled(timeout)
        while not clientui.near(h.grab(self.xvfb, self.wid).pixel(600, 20), clientui.BACKGROUND):
            if time.monotonic() > deadline:
                raise HostileError("the client never painted its window")
            time.sleep(0.1)
        return self

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def wait_exit(self, timeout):
        """The exit status, or None while the client still runs after timeout."""
        try:
            self.status = self.process.wait(procutil.scaled(timeout))
        except subprocess.TimeoutExpired:
            return None
        self.out.join()
        self.err.join()
        return self.status

    def stop(self):
        """SIGTERM (the client shuts down normally on it), SIGKILL after a time-out. Returns the
        exit status."""
        if self.process is None:
            return None
        self.status = h.end_process(self.process, timeout=15 * SLOW)
        self.out.join()
        self.err.join()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.status

    def sanitizer_reports(self):
        return clientui.sanitizer_reports(self.err.lines())

    def report(self):
        """The tails of both outputs and where the files are, for a failure message."""
        return ("standard output ends with:\n  %s\nstandard error ends with:\n  %s\nfiles in %s"
                % ("\n  ".join(self.out.tail()[-15:]), "\n  ".join(self.err.tail()[-15:]),
                   self.workdir))

    def cleanup(self):
        shutil.rmtree(self.workdir, ignore_errors=True)

    # -- the menu -----------------------------------------------------------------------------

    def _press_connect(self, careful):
        """Escape opens the menu; its first button is Connect or Disconnect, and pressing it closes
        the menu. A quick press is one xdotool call with short pauses; a careful one waits until
        the menu is on the screen. The button is pressed near its right end, where neither the
        login nor the player dialog lies: a form that arrives just after Escape raises its dialog
        above the menu, and a press in the middle would answer it."""
        bx, by = CONNECT_POINT
        if careful:
            self.pointer.key(self.wid, "Escape", inside=(600, 20))
            deadline = time.monotonic() + procutil.scaled(10 * SLOW)
            while not clientui.luminance(h.grab(self.xvfb, self.wid).pixel(
                    *clientui.MENU_VISIBLE_PROBE)) < 140:
                if time.monotonic() > deadline:
                    return
                time.sleep(0.05)
            # Out of the button and back in, so that hover tracking finds it.
            self.pointer.move(self.wid, 600, 20)
            self.pointer.click(self.wid, bx, by)
            return
        wid = str(self.wid)
        pause = "%.2f" % (0.03 * SLOW)
        self.xvfb.run(["xdotool", "mousemove", "--window", wid, "600", "20",
                       "key", "--delay", "0", "Escape", "sleep", pause,
                       "mousemove", "--window", wid, str(bx), str(by), "sleep", pause,
                       "click", "--delay", "0", "1"])

    def holds_connection(self):
        return self.out.count(ADDRESS_LINE) > self.out.count(DELETED_LINE)

    def connect(self, server, attempts=4):
        """Connects from the menu and returns the server's session. The menu's first button says
        Connect whenever no connection is up: pressed while the client still holds one that has
        ended, it deletes that one and connects anew in the same press. A press that came while
        an earlier connection was still up only deletes it (its caption was Disconnect); the next
        attempt then connects."""
        for attempt in range(attempts):
            careful = attempt > 0
            held = self.holds_connection()
            deleted = self.out.count(DELETED_LINE)
            created = self.out.count(ADDRESS_LINE)
            self._press_connect(careful)
            if held and not self.out.wait_count(DELETED_LINE, deleted + 1, 3 * SLOW):
                continue
            if not self.out.wait_count(ADDRESS_LINE, created + 1, 3 * SLOW):
                continue
            return server.accept(timeout=10 * SLOW)
        if not self.alive():
            raise HostileError("the client ended (status %s) instead of connecting:\n%s"
                               % (self.process.poll(), self.report()))
        raise HostileError("the client did not connect from its menu:\n%s" % self.report())

    def wait_closed(self, closed_before, timeout=None):
        """Waits until the connection the server closed has ended in the client too."""
        if not self.out.wait_count(CLOSED_LINE, closed_before + 1, timeout or 15 * SLOW):
            raise HostileError("the client did not notice the end of its connection:\n%s"
                               % self.report())

    # -- checks -------------------------------------------------------------------------------

    def rss_kib(self):
        """VmRSS of the process in KiB, None once it has gone."""
        try:
            with open("/proc/%d/status" % self.process.pid, encoding="ascii") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            return None
        return None

    def finish(self, expect_exit_id=None):
        """Ends the run and checks how it ended: still running until stopped (status 0 then), or,
        with expect_exit_id, ended by itself with status 255 after the unknown-id line. No
        sanitizer report either way. Returns a list of problems (empty when all is well)."""
        problems = []
        if expect_exit_id is None:
            if not self.alive():
                problems.append("the client ended by itself with status %s"
                                % self.process.returncode)
            status = self.stop()
            if status != 0:
                problems.append("the client's exit status after SIGTERM is %s" % status)
        else:
            status = self.wait_exit(20 * SLOW)
            if status is None:
                problems.append("the client still runs after unknown id %d" % expect_exit_id)
                self.stop()
            elif status != EXIT_UNKNOWN_ID:
                problems.append("exit status %s after unknown id %d" % (status, expect_exit_id))
            else:
                self.stop()
            last = [line for line in self.err.tail() if line.strip()][-1:]
            if last != [UNKNOWN_ID_LINE % expect_exit_id]:
                problems.append("standard error ends with %r, not %r"
                                % (last, UNKNOWN_ID_LINE % expect_exit_id))
        problems.extend("sanitizer: " + line for line in self.sanitizer_reports())
        if problems:
            problems.append(self.report())
        return problems


# ---------------------------------------------------------------------------------------------
# Playing byte streams against the client

class Case:
    """A byte stream to play on a connection, with a name for failure messages."""

    def __init__(self, name, data):
        self.name = name
        self.data = bytes(data)


class Player:
    """Plays cases one after another against clients on one display and checks each against the
    model. A case the model says ends the process gets a connection of its own, and the client
    must end with status 255 after the unknown-id line (the next case starts a new client). The
    other cases share connections, each followed by filler that completes a frame in progress and
    a sentinel that must show, in order. A case whose frame in progress cannot be completed without
    ending the process, or that holds an event stamped far ahead, is followed by the end of the
    connection instead: the client must notice it and connect again."""

    CHUNK = 1 << 16

    def __init__(self, counted=(), kept=(), env=None):
        self._counted = counted
        self._kept = kept
        self._env = env
        self.xvfb = None
        self.server = None
        self.client = None
        self.session = None
        self.model = None
        self.sent = 0
        self.next_sentinel = 0
        self.clients = 0
        self.connections = 0
        self.exits = 0
        self.cases = 0
        self.held_cases = 0
        self.problems = []
        self._sentinel_base = 0

    def __enter__(self):
        self.xvfb = h.Xvfb().start()
        self.server = gs.GameServer(timeout=3600)
        return self

    def __exit__(self, exc_type, exc, trace):
        if self.client is not None:
            self._end_client(None)
        if self.server is not None:
            self.server.close()
        if self.xvfb is not None:
            self.xvfb.stop()
        return False

    # -- clients and connections ---------------------------------------------------------------

    def _start_client(self):
        self.client = HostileClient(self.xvfb, self.server.port, self._counted, self._kept,
                                    self._env).start()
        self.clients += 1

    def _end_client(self, expect_exit_id):
        problems = self.client.finish(expect_exit_id)
        if problems:
            self.problems.extend(problems)
        else:
            self.client.cleanup()
        self.client = None
        self.session = None
        self.model = None

    def _connect(self):
        if self.client is None:
            self._start_client()
        self.session = self.client.connect(self.server)
        self.connections += 1
        self.model = ParserModel()
        self.sent = 0
        # Sentinels of earlier connections of this client have all shown by now.
        self._sentinel_base = self.client.out.count(SENTINEL_PREFIX)

    def close_connection(self):
        """Closes the current connection from the server's side and waits until the client has
        noticed."""
        if self.session is None:
            return
        closed = self.client.out.count(CLOSED_LINE)
        self.session.close()
        self.client.wait_closed(closed)
        self.session = None
        self.model = None

    def send(self, data):
        """Sends bytes on the current connection (in pieces, so that no single write waits long
        for a client that reads at its own pace) and feeds them to the model."""
        for offset in range(0, len(data), self.CHUNK):
            piece = data[offset:offset + self.CHUNK]
            if self.session.send_raw(piece) != len(piece):
                raise HostileError("the connection broke while sending:\n%s" % self.client.report())
        self.model.feed(data)
        self.sent += len(data)

    def ensure_connection(self):
        if self.session is None:
            self._connect()

    # -- cases ----------------------------------------------------------------------------------

    def play(self, case):
        """Plays one case; the problems found are collected in self.problems."""
        self.cases += 1
        self.ensure_connection()
        outcome = self.model.copy().feed(case.data)
        if outcome.exit_id is not None:
            self._play_exit(case, outcome.exit_id, bool(outcome.held))
            return
        self.send(case.data)
        if self.model.held:
            # An event stamped far ahead holds the event thread (and every later frame) until its
            # time; ending the connection must end that wait, which the next connect shows.
            self.held_cases += 1
            self.close_connection()
            return
        filler = self.model.flush_bytes()
        if filler is None:
            self.close_connection()
            return
        self.send(filler)
        self.check_sentinel(case.name)

    def _play_exit(self, case, exit_id, held):
        # The bytes before the case must not be what ends the process: it runs on a connection
        # of its own.
        if self.sent:
            self.close_connection()
            self._connect()
        self.send(case.data)
        self.exits += 1
        if held:
            # An event stamped far ahead stands before the unknown id: the event thread waits for
            # it until the connection ends, then handles the rest of the ring, and ends there.
            self.held_cases += 1
            self.session.close()
        problems = self.client.finish(exit_id)
        if problems:
            self.problems.append("case %s:" % case.name)
            self.problems.extend(problems)
        else:
            self.client.cleanup()
        self.client = None
        self.session = None
        self.model = None

    def check_sentinel(self, name, timeout=None):
        """Sends the next sentinel and waits until its line arrives; a missing or out-of-order
        sentinel is a problem (and ends the client's run)."""
        number = self.next_sentinel
        self.next_sentinel += 1
        self.send(sentinel(number))
        expected = self.model.sentinels()
        if not expected or expected[-1] != number:
            raise ValueError("the model does not see sentinel %d after case %s" % (number, name))
        seen = self.client.out.wait_count(SENTINEL_PREFIX, self._sentinel_base + len(expected),
                                          timeout or 30 * SLOW)
        if not seen:
            self.problems.append("case %s: sentinel %d never showed (client %s):\n%s"
                                 % (name, number, "running" if self.client.alive() else
                                    "ended with status %s" % self.client.process.poll(),
                                    self.client.report()))
            self._abandon_client()
            return False
        lines = [line for _, line in self.client.out.kept() if line.startswith(SENTINEL_PREFIX)]
        if lines[-1] != SENTINEL_LINE % number:
            self.problems.append("case %s: the last sentinel line is %r, not %r"
                                 % (name, lines[-1], SENTINEL_LINE % number))
        return True

    def _abandon_client(self):
        if self.client is not None:
            self.problems.extend(self.client.finish(None))
            self.client = None
        self.session = None
        self.model = None

    def summary(self):
        return ("%d cases, %d client runs, %d connections, %d ended on purpose, %d held an event"
                % (self.cases, self.clients, self.connections, self.exits, self.held_cases))


def random_bytes(rng, count):
    return rng.randbytes(count)


def seeded(name):
    """A random generator whose seed comes from HOSTILE_SEED (default: fixed), mixed with a name,
    so that a run can be repeated and another seed tried."""
    base = os.environ.get("HOSTILE_SEED", "20240901")
    return random.Random("%s/%s" % (base, name))
