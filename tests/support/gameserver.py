#!/usr/bin/env python3
"""Scriptable game server for tests: listens on loopback, serves clients one after another, sends
what a script says and records every frame a client sends, decoded, in a JSON-lines log.

Two ways to use it:
  * in-process:  with GameServer(log_path=...) as server: session = server.accept(); session.sync()
  * as a program: gameserver.py --port-file PORT --log LOG --script SCRIPT.json [--timeout 60]
    (ServerProcess below starts it that way and reads its log).

Every wait is bounded: each call has its own time-out and the whole server has a deadline, after
which waits end at once and the program exits on its own.
"""

import argparse
import contextlib
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


import gameproto as gp
import procutil

DEFAULT_TIMEOUT = 60.0     # seconds the whole server may live
SEND_TIMEOUT = 10.0        # one send that makes no progress for this long fails
CLOCK_BASE = 10000         # server clock at start, in ms; any value works, this one is readable
POLL = 0.05                # reader and waiter poll interval, seconds

EXIT_OK = 0
EXIT_EXPECT_FAILED = 1
EXIT_BAD_SCRIPT = 2
EXIT_TIMEOUT = 3


class ScriptError(ValueError):
    """A script step that cannot be run as written."""


class ExpectationFailed(AssertionError):
    """A frame the script waited for did not arrive in time."""


class ServerTimeout(TimeoutError):
    """The server's own deadline passed."""


class EventLog:
    """Records as JSON lines, each flushed as soon as written, and kept in memory too."""

    def __init__(self, path, start):
        self._start = start
        self._lock = threading.Lock()
        self.records = []
        self._file = open(path, "w", encoding="utf-8") if path else None

    def write(self, record):
        # Time first, then the record in its own order (message fields stay in wire order).
        record = dict({"t": round(time.monotonic() - self._start, 3)}, **record)
        line = json.dumps(record, ensure_ascii=True)
        with self._lock:
            self.records.append(record)
            if self._file:
                self._file.write(line + "\n")
                self._file.flush()

    def close(self):
        with self._lock:
            if self._file:
                self._file.close()
                self._file = None


class GameServer:
    """A listening socket on a free loopback port, a clock, a deadline and a log."""

    def __init__(self, host="127.0.0.1", port=0, log_path=None, timeout=DEFAULT_TIMEOUT,
                 clock_base=CLOCK_BASE):
        self._start = time.monotonic()
        self._deadline = self._start + procutil.scaled(timeout)
        self._clock_base = clock_base
        self.log = EventLog(log_path, self._start)
        self.sessions = []
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, port))
        self._listener.listen(8)
        self.host = host
        self.port = self._listener.getsockname()[1]
        self.log.write({"event": "listening", "host": host, "port": self.port})

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def remaining(self):
        """Seconds left before the server's deadline (0 once it has passed)."""
        return max(0.0, self._deadline - time.monotonic())

    def bounded(self, timeout):
        """A wait of timeout seconds (stretched to the machine), cut to the server's deadline."""
        if timeout is None:
            return self.remaining()
        return min(procutil.scaled(float(timeout)), self.remaining())

    def clock(self):
        """The server's game clock in ms: the time base of every event stamp."""
        return self._clock_base + int((time.monotonic() - self._start) * 1000)

    def accept(self, timeout=10.0):
        """Wait for the next client; raises ServerTimeout when none comes in time."""
        wait = self.bounded(timeout)
        readable, _, _ = select.select([self._listener], [], [], wait)
        if not readable:
            self.log.write({"event": "accept_timeout", "waited": round(wait, 3)})
            raise ServerTimeout("no client connected within %.1f s" % wait)
        sock, peer = self._listener.accept()
        session = Session(self, sock, len(self.sessions) + 1, peer)
        self.sessions.append(session)
        return session

    def close(self):
        for session in self.sessions:
            session.close()
        if self._listener is not None:
            self._listener.close()
            self._listener = None
            self.log.write({"event": "server_closed"})
        self.log.close()


class Session:
    """One accepted client: a reader thread that records its frames, and send helpers.

    Event stamps: ticks=T uses T as is; at=A stamps A ms after the last sync sent on this session
    (a client shows an event stamped at=A about A + 300 ms after it ran that sync); with neither,
    the server clock now.
    """

    def __init__(self, server, sock, number, peer):
        self.server = server
        self.number = number
        self.peer = "%s:%d" % peer
        self.last_sync = None
        self.bytes_sent = 0
        self.problems = []               # garbage and undecodable frames from the client
        self._sock = sock
        self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._sock.settimeout(SEND_TIMEOUT)
        self._parser = gp.FrameParser()
        self._received = []
        self._cursor = 0
        self._cond = threading.Condition()
        self._peer_closed = False
        self._closed = False
        self._budget = None
        self._batch = None
        self._log({"event": "accepted", "peer": self.peer})
        self._reader = threading.Thread(target=self._read_loop, name="session-%d" % number,
                                        daemon=True)
        self._reader.start()

    # -- recording -------------------------------------------------------------------------

    def _log(self, record):
        self.server.log.write(dict({"conn": self.number}, **record))

    def _read_loop(self):
        while not self._closed:
            try:
                readable, _, _ = select.select([self._sock], [], [], POLL)
            except (OSError, ValueError):
                break
            if not readable:
                continue
            try:
                data = self._sock.recv(65536)
            except OSError as error:
                if not self._closed:
                    self._log({"event": "recv_error", "error": str(error)})
                data = b""
            if not data:
                break
            self._take(data)
        pending = self._parser.pending()
        if pending:
            self._log({"event": "incomplete", "hex": pending.hex()})
        # The record is written before waiters are told, so that one who saw the close finds it.
        if not self._closed:
            self._log({"event": "closed", "by": "client"})
        with self._cond:
            self._peer_closed = True
            self._cond.notify_all()

    def _take(self, data):
        for item in self._parser.feed(data):
            if isinstance(item, gp.Garbage):
                self.problems.append(item)
                self._log({"event": "garbage", "hex": item.raw.hex(), "reason": item.reason})
                continue
            try:
                message = item.decode()
            except gp.ProtocolError as error:
                self.problems.append(item)
                self._log({"event": "bad_frame", "id": item.id, "hex": item.raw.hex(),
                           "error": str(error)})
                continue
            message.raw = item.raw
            record = {"event": "recv", "hex": item.raw.hex()}
            record.update(message.to_json())
            if message.trailing:
                record["trailing"] = message.trailing.hex()
            self._log(record)
            with self._cond:
                self._received.append(message)
                self._cond.notify_all()

    @property
    def received(self):
        """Every message decoded so far, in arrival order."""
        with self._cond:
            return list(self._received)

    def expect(self, msg_id=None, timeout=5.0, match=None):
        """The next received message (after the last one expect returned) with this id whose
        fields equal match (a dict, or a callable taking the message). Raises
        ExpectationFailed when none arrives in time or the client closes first."""
        deadline = time.monotonic() + self.server.bounded(timeout)
        with self._cond:
            while True:
                while self._cursor < len(self._received):
                    message = self._received[self._cursor]
                    self._cursor += 1
                    if _matches(message, msg_id, match):
                        return message
                left = deadline - time.monotonic()
                if left <= 0 or self._peer_closed:
                    break
                self._cond.wait(min(left, POLL * 4))
        what = gp.MESSAGE_TYPES[msg_id].name if msg_id in gp.MESSAGE_TYPES else msg_id
        self._log({"event": "expect_failed", "id": msg_id, "match": _jsonable(match)})
        raise ExpectationFailed("no %s%s from client %d (received: %s)"
                                % (what, " matching %r" % (match,) if match else "", self.number,
                                   [m.name for m in self.received]))

    def wait_closed(self, timeout=5.0):
        """True once the client has closed its side (or the connection broke)."""
        deadline = time.monotonic() + self.server.bounded(timeout)
        with self._cond:
            while not self._peer_closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(min(left, POLL * 4))
        return True

    @property
    def peer_closed(self):
        with self._cond:
            return self._peer_closed

    # -- sending ---------------------------------------------------------------------------

    def stamp(self, at=None, ticks=None):
        if ticks is not None:
            return int(ticks)
        if at is not None:
            base = self.last_sync if self.last_sync is not None else self.server.clock()
            return base + int(at)
        return self.server.clock()

    def close_after(self, count):
        """From now on send at most count more bytes, then close (cutting a frame if need be)."""
        self._budget = int(count)
        self._log({"event": "close_after", "bytes": self._budget})
        if self._budget <= 0:
            self.close(reason="byte limit")

    @contextlib.contextmanager
    def batch(self):
        """Everything sent inside the with block leaves in one write when the block ends, so that
        the client most likely reads it in one piece (a sync and an event stamped after it, for
        instance, are then parsed in the same pass). Not for use with chunk."""
        if self._batch is not None:
            yield self
            return
        self._batch = bytearray()
        try:
            yield self
        finally:
            data, self._batch = bytes(self._batch), None
            if data:
                self._write(data)

    def send_raw(self, data, chunk=None, gap=0.0):
        """Send bytes as they are; chunk splits them into pieces of that size with gap seconds
        between pieces. Returns the number of bytes that went out."""
        data = bytes(data)
        if not chunk:
            return self._write(data)
        sent = 0
        for offset in range(0, len(data), int(chunk)):
            if offset and gap:
                time.sleep(min(gap, self.server.remaining()))
            sent += self._write(data[offset:offset + int(chunk)])
        return sent

    def send(self, message, repeat=1, chunk=None, gap=0.0):
        """Send a Message (or raw frame bytes) repeat times. Returns the bytes sent."""
        data = message.encode() if isinstance(message, gp.Message) else bytes(message)
        record = {"event": "sent", "bytes": len(data)}
        if isinstance(message, gp.Message):
            record.update(message.to_json())
        elif len(data) <= 256:
            record["hex"] = data.hex()
        if repeat != 1:
            record["repeat"] = repeat
        self._log(record)
        if chunk:
            return sum(self.send_raw(data, chunk, gap) for _ in range(repeat))
        # Large repeats go out in blocks of about 64 KiB, so that a flood is not one call per frame.
        per_block = max(1, 65536 // max(1, len(data)))
        sent = 0
        left = repeat
        while left > 0:
            if self.server.remaining() <= 0:
                raise ServerTimeout("deadline passed while sending")
            count = min(per_block, left)
            sent += self._write(data * count)
            left -= count
        return sent

    def _write(self, data):
        if self._batch is not None:
            self._batch += data
            return len(data)
        if self._closed:
            self._log({"event": "dropped", "bytes": len(data)})
            return 0
        cut = False
        if self._budget is not None and len(data) >= self._budget:
            data = data[:self._budget]
            cut = True
        try:
            self._sock.sendall(data)
        except OSError as error:
            self._log({"event": "send_error", "error": str(error)})
            self.close(reason="send error")
            return 0
        self.bytes_sent += len(data)
        if self._budget is not None:
            self._budget -= len(data)
        if cut:
            self.close(reason="byte limit")
        return len(data)

    def sync(self, ticks=None):
        """Send a sync event stamped with the server clock (or ticks); later at= stamps count
        from it. Returns the stamp."""
        stamp = self.stamp(ticks=ticks)
        self.send(gp.sync_event(stamp))
        self.last_sync = stamp
        return stamp

    def say(self, player, text, at=None, ticks=None, subtype=0, **options):
        return self.send(gp.say_event(player, text, self.stamp(at, ticks), subtype), **options)

    def text(self, strings, at=None, ticks=None, subtype=0, **options):
        return self.send(gp.text_event(strings, self.stamp(at, ticks), subtype), **options)

    def channel(self, player, text, num, name, at=None, ticks=None, subtype=0, **options):
        message = gp.channel_event(player, text, num, name, self.stamp(at, ticks), subtype)
        return self.send(message, **options)

    def facing(self, player_num, direction, at=None, ticks=None, subtype=0, **options):
        message = gp.facing_event(player_num, direction, self.stamp(at, ticks), subtype)
        return self.send(message, **options)

    def position(self, player_num, x, y, at=None, ticks=None, subtype=0, **options):
        message = gp.position_event(player_num, x, y, self.stamp(at, ticks), subtype)
        return self.send(message, **options)

    def player_info(self, player_num, is_you, name, at=None, ticks=None, subtype=0, **options):
        message = gp.player_info_event(player_num, is_you, name, self.stamp(at, ticks), subtype)
        return self.send(message, **options)

    def map(self, x, y, layers=None, data=None, at=None, ticks=None, subtype=0,
            allow_oversize=False, **options):
        message = gp.map_event(x, y, self.stamp(at, ticks), layers=layers, data=data,
                               subtype=subtype, allow_oversize=allow_oversize)
        return self.send(message, **options)

    def overlay(self, x, y, version=0, overlay=0, layers=None, data=None, at=None, ticks=None,
                subtype=0, allow_oversize=False, **options):
        message = gp.overlay_event(x, y, self.stamp(at, ticks), version=version, overlay=overlay,
                                   layers=layers, data=data, subtype=subtype,
                                   allow_oversize=allow_oversize)
        return self.send(message, **options)

    def login_form(self, login="", password="", ok=False, **options):
        return self.send(gp.login_form(login, password, ok), **options)

    def player_form(self, players=(), selected="", ok=False, **options):
        return self.send(gp.player_form(players, selected, ok), **options)

    def server_form(self, servers=(), ok=False, **options):
        return self.send(gp.server_form(servers, ok), **options)

    def close(self, reason="script"):
        """Close the connection from the server's side; returns once the reader has ended."""
        if self._closed:
            return
        self._closed = True
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._reader.join(timeout=2.0)
        self._sock.close()
        self._log({"event": "closed", "by": "server", "reason": reason})


def _matches(message, msg_id, match):
    if msg_id is not None and message.id != msg_id:
        return False
    if match is None:
        return True
    if callable(match):
        return bool(match(message))
    probe = gp.Message(message.id, {k: v for k, v in match.items() if k in message.fields})
    for name in match:
        if name not in message.fields:
            return False
        if gp._normalised({name: probe[name]}) != gp._normalised({name: message[name]}):
            return False
    return True


def _jsonable(value):
    if value is None or isinstance(value, (dict, list, str, int, float, bool)):
        return value
    return repr(value)


# ---------------------------------------------------------------------------------------------
# Scripts
#
# A script is JSON: a list of steps, or an object
#   {"connections": N, "steps": [...], "linger": seconds}   the same steps for N clients in turn
#   {"sessions": [[...], [...]], "linger": seconds}          one list of steps per client
# A file that is not one JSON document is read as JSON lines: one step per line, '#' comments.
#
# Steps (every send step takes "repeat": N, "chunk": bytes and "gap_ms": ms; event steps take
# "at" (ms after the last sync) or "ticks" (absolute) and "subtype"):
#   {"op": "sync", "ticks"?}                       {"op": "say", "player", "text"}
#   {"op": "text", "strings": [...]}
#   {"op": "channel", "player", "text", "num", "name"}
#   {"op": "facing", "player_num", "direction"}    {"op": "position", "player_num", "x", "y"}
#   {"op": "player_info", "player_num", "is_you", "name"}
#   {"op": "map", "x", "y", "layers_hex": [3 x 800 hex digits] | "fill": [b0, b1, b2] | "data_hex"}
#   {"op": "overlay", "x", "y", "version", "overlay", "layers_hex" | "fill" | "data_hex"}
#   {"op": "login", "login"?, "password"?, "ok"?}  {"op": "players", "players": [...], "selected"?}
#   {"op": "servers", "servers": [[name, description], ...]}
#   {"op": "message", "id", "fields": {...}}       any message of the table (buffers as hex)
#   {"op": "frame", "id", "body_hex", "length"?}   a frame with any body and length field
#   {"op": "raw", "hex"}                           bytes as they are
#   {"op": "sleep", "ms"}                          {"op": "close_after", "bytes"}
#   {"op": "expect", "id"?, "fields"?, "timeout"?, "optional"?}
#   {"op": "wait_close", "timeout"?}               {"op": "close"}
#   {"op": "batch", "steps": [...]}                the inner steps' bytes leave in one write
#   {"op": "mark", "text"}                         a record in the log, for orientation
# After the steps the server waits for the client to close (at most "linger" seconds, default: until
# the deadline) and then closes its side.

SEND_OPTIONS = ("repeat", "chunk", "gap_ms")


def load_script(text):
    text = text.strip()
    if not text:
        return {"steps": []}
    try:
        script = json.loads(text)
    except json.JSONDecodeError:
        script = []
        for number, line in enumerate(text.splitlines(), 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            try:
                script.append(json.loads(line))
            except json.JSONDecodeError as error:
                raise ScriptError("line %d: %s" % (number, error)) from None
    if isinstance(script, list):
        script = {"steps": script}
    if not isinstance(script, dict):
        raise ScriptError("a script is a list of steps or an object")
    return script


def script_sessions(script):
    if "sessions" in script:
        return [list(steps) for steps in script["sessions"]]
    return [list(script.get("steps", []))] * int(script.get("connections", 1))


def _send_options(step):
    options = {}
    if "repeat" in step:
        options["repeat"] = int(step["repeat"])
    if "chunk" in step:
        options["chunk"] = int(step["chunk"])
        options["gap"] = float(step.get("gap_ms", 0)) / 1000.0
    return options


def _stamp_options(step):
    return {k: step[k] for k in ("at", "ticks", "subtype") if k in step}


def _layers(step, count):
    if "data_hex" in step:
        return {"data": bytes.fromhex(step["data_hex"])}
    if "layers_hex" in step:
        return {"layers": [bytes.fromhex(layer) for layer in step["layers_hex"]]}
    fill = step.get("fill", [0] * count)
    return {"layers": [bytes([value]) * gp.LAYER_SIZE for value in fill]}


def run_step(session, step):
    """Run one script step on a session. Raises ScriptError, ExpectationFailed or ServerTimeout."""
    if not isinstance(step, dict) or "op" not in step:
        raise ScriptError("a step is an object with an op: %r" % (step,))
    op = step["op"]
    send = _send_options(step)
    stamp = _stamp_options(step)
    try:
        if op == "sync":
            session.sync(step.get("ticks"))
        elif op == "say":
            session.say(step["player"], step["text"], **stamp, **send)
        elif op == "text":
            session.text(step["strings"], **stamp, **send)
        elif op == "channel":
            session.channel(step["player"], step["text"], step.get("num", 0), step["name"],
                            **stamp, **send)
        elif op == "facing":
            session.facing(step["player_num"], step["direction"], **stamp, **send)
        elif op == "position":
            session.position(step["player_num"], step["x"], step["y"], **stamp, **send)
        elif op == "player_info":
            session.player_info(step["player_num"], step.get("is_you", False), step["name"],
                                **stamp, **send)
        elif op == "map":
            session.map(step.get("x", 0), step.get("y", 0), **_layers(step, gp.MAP_LAYERS),
                        allow_oversize=bool(step.get("allow_oversize")), **stamp, **send)
        elif op == "overlay":
            session.overlay(step.get("x", 0), step.get("y", 0), step.get("version", 0),
                            step.get("overlay", 0), **_layers(step, gp.OVERLAY_LAYERS),
                            allow_oversize=bool(step.get("allow_oversize")), **stamp, **send)
        elif op == "login":
            session.login_form(step.get("login", ""), step.get("password", ""),
                               bool(step.get("ok", False)), **send)
        elif op == "players":
            session.player_form(step.get("players", []), step.get("selected", ""),
                                bool(step.get("ok", False)), **send)
        elif op == "servers":
            session.server_form([tuple(s) for s in step.get("servers", [])],
                                bool(step.get("ok", False)), **send)
        elif op == "message":
            session.send(gp.message_from_json(step), **send)
        elif op == "frame":
            data = gp.frame(step["id"], bytes.fromhex(step.get("body_hex", "")), step.get("length"))
            session.send(data, **send)
        elif op == "raw":
            session.send(bytes.fromhex(step["hex"]), **send)
        elif op == "sleep":
            time.sleep(min(float(step["ms"]) / 1000.0, session.server.remaining()))
        elif op == "close_after":
            session.close_after(step["bytes"])
        elif op == "expect":
            session.expect(step.get("id"), step.get("timeout", 5.0), step.get("fields"))
        elif op == "wait_close":
            session.wait_closed(step.get("timeout", 5.0))
        elif op == "batch":
            with session.batch():
                for inner in step.get("steps", []):
                    run_step(session, inner)
        elif op == "close":
            session.close()
        elif op == "mark":
            session._log({"event": "mark", "text": step.get("text", "")})
        else:
            raise ScriptError("unknown op %r" % (op,))
    except (KeyError, TypeError, ValueError) as error:
        if isinstance(error, ScriptError):
            raise
        raise ScriptError("step %r: %s" % (step, error)) from None


def run_script(server, script):
    """Serve the script's sessions one client after another. Returns an exit status."""
    status = EXIT_OK
    linger = script.get("linger")
    for steps in script_sessions(script):
        try:
            session = server.accept(timeout=server.remaining())
        except ServerTimeout:
            return EXIT_TIMEOUT
        for step in steps:
            optional = isinstance(step, dict) and bool(step.get("optional"))
            try:
                run_step(session, step)
            except ExpectationFailed as error:
                if optional:
                    continue
                session._log({"event": "script_failed", "error": str(error)})
                status = EXIT_EXPECT_FAILED
                session.close(reason="script failed")
                break
            except ServerTimeout:
                session.close(reason="deadline")
                return EXIT_TIMEOUT
        else:
            session._log({"event": "script_done"})
        session.wait_closed(server.remaining() if linger is None else linger)
        session.close(reason="end of session")
    return status


# ---------------------------------------------------------------------------------------------
# Reading a log, and running the server as a separate process

def read_log(path):
    """Every complete record of a log file (a line still being written is left out)."""
    records = []
    try:
        with open(path, encoding="utf-8") as log_file:
            for line in log_file:
                if line.endswith("\n"):
                    records.append(json.loads(line))
    except FileNotFoundError:
        pass
    return records


def received_messages(records, msg_id=None):
    """The decoded client frames of a log as Messages, optionally only those of one id."""
    result = []
    for record in records:
        if record.get("event") == "recv" and (msg_id is None or record["id"] == msg_id):
            message = gp.message_from_json(record)
            message.raw = bytes.fromhex(record["hex"])
            result.append(message)
    return result


class ServerProcess:
    """gameserver.py run as a child process with a script; ended by its PID."""

    def __init__(self, script, timeout=DEFAULT_TIMEOUT, workdir=None, python=sys.executable):
        self._own_dir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="gameserver-")
        self.log_path = os.path.join(self.workdir, "server.log")
        self.port_path = os.path.join(self.workdir, "server.port")
        script_path = os.path.join(self.workdir, "script.json")
        with open(script_path, "w", encoding="utf-8") as script_file:
            json.dump(script, script_file)
        self.output_path = os.path.join(self.workdir, "server.out")
        self._output = open(self.output_path, "w")
        self.process = subprocess.Popen(
            [python, os.path.abspath(__file__), "--port-file", self.port_path, "--log",
             self.log_path, "--script", script_path, "--timeout", str(timeout)],
            stdout=self._output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.port = self._wait_port(10.0)

    def _wait_port(self, timeout):
        deadline = time.monotonic() + procutil.scaled(timeout)
        while time.monotonic() < deadline:
            try:
                with open(self.port_path, encoding="ascii") as port_file:
                    return int(port_file.read())
            except (FileNotFoundError, ValueError):
                pass
            if self.process.poll() is not None:
                break
            time.sleep(POLL)
        self.stop()
        raise RuntimeError("game server did not start: %s" % self.output())

    def output(self):
        with open(self.output_path, encoding="utf-8", errors="replace") as output_file:
            return output_file.read()

    def records(self):
        return read_log(self.log_path)

    def wait_for(self, predicate, timeout=10.0):
        """The first log record for which predicate(record) is true; None after timeout."""
        deadline = time.monotonic() + procutil.scaled(timeout)
        while True:
            for record in self.records():
                if predicate(record):
                    return record
            if time.monotonic() >= deadline or self.process.poll() is not None:
                for record in self.records():
                    if predicate(record):
                        return record
                return None
            time.sleep(POLL)

    def wait(self, timeout=10.0):
        """The exit status, or None if the server is still running after timeout."""
        try:
            return self.process.wait(procutil.scaled(timeout))
        except subprocess.TimeoutExpired:
            return None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self.cleanup()
        return False

    def cleanup(self):
        """Remove the scratch directory made for the server (none is removed if one was given)."""
        if self._own_dir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def stop(self, timeout=5.0):
        """End the server by its PID (SIGTERM, then SIGKILL) and return its exit status."""
        if self.process.poll() is None:
            self.process.terminate()
            if self.wait(timeout) is None:
                self.process.kill()
                self.process.wait(procutil.scaled(timeout))
        self._output.close()
        return self.process.returncode


# ---------------------------------------------------------------------------------------------

def _write_port_file(path, port):
    # Written under a temporary name and renamed, so a reader never sees half a number.
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="ascii") as port_file:
        port_file.write("%d\n" % port)
    os.replace(temporary, path)


def _watchdog(server, grace):
    # The script's own waits are bounded by the deadline; this is the last resort if one is not.
    time.sleep(server.remaining() + grace)
    server.log.write({"event": "watchdog"})
    os._exit(EXIT_TIMEOUT)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Scriptable game server for tests.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 (default) picks a free port")
    parser.add_argument("--port-file", help="write the port number to this file")
    parser.add_argument("--log", help="JSON-lines log of everything sent and received")
    parser.add_argument("--script", help="script file ('-' for standard input); default: a sync")
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT,
                        help="seconds before the server gives up and exits (default 60)")
    args = parser.parse_args(argv)

    try:
        if args.script == "-":
            script = load_script(sys.stdin.read())
        elif args.script:
            with open(args.script, encoding="utf-8") as script_file:
                script = load_script(script_file.read())
        else:
            script = {"steps": [{"op": "sync"}]}
        script_sessions(script)
    except (OSError, ScriptError, ValueError, TypeError) as error:
        print("gameserver: bad script: %s" % error, file=sys.stderr)
        return EXIT_BAD_SCRIPT

    server = GameServer(args.host, args.port, args.log, args.timeout)
    threading.Thread(target=_watchdog, args=(server, 10.0), daemon=True).start()
    print("gameserver: listening on %s port %d" % (args.host, server.port), flush=True)
    if args.port_file:
        _write_port_file(args.port_file, server.port)
    try:
        status = run_script(server, script)
    except ScriptError as error:
        server.log.write({"event": "bad_script", "error": str(error)})
        print("gameserver: bad script: %s" % error, file=sys.stderr)
        status = EXIT_BAD_SCRIPT
    server.log.write({"event": "exit", "status": status})
    server.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
