"""Tests of the demo game server, run as a program with plain sockets standing in for clients."""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

import gameproto as gp

DEMO = os.path.join(ROOT, "tools", "demo_server.py")


class Peer:
    """A fake client that collects decoded messages with bounded waits."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.parser = gp.FrameParser()
        self.messages = []
        self.closed = False

    def pump(self, timeout):
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.closed = True
                return
            self.messages.extend(item.decode() for item in self.parser.feed(chunk))

    def wait_for(self, msg_id, predicate=lambda m: True, timeout=5.0):
        """The first message (from the start) of that id satisfying predicate."""
        deadline = time.monotonic() + timeout
        while True:
            for message in self.messages:
                if message.id == msg_id and predicate(message):
                    return message
            if self.closed or time.monotonic() >= deadline:
                raise AssertionError("no %d: got %r" % (msg_id, self.messages))
            self.pump(min(0.1, deadline - time.monotonic()))

    def texts(self):
        lines = []
        for message in self.messages:
            if message.id == gp.EVENT_TEXT:
                lines.extend(message["STRINGS"])
        return lines

    def send(self, message):
        self.sock.sendall(message.encode() if isinstance(message, gp.Message) else message)

    def log_in(self, login, player):
        self.wait_for(gp.FORM_LOGIN)
        self.send(gp.login_form(login, "secret-%s" % login, ok=True))
        form = self.wait_for(gp.FORM_PLAYER_SELECT)
        self.send(gp.player_form(form["PLAYERS"], player, ok=True))
        return self.wait_for(gp.EVENT_PLAYER_INFO, lambda m: m["ISYOU"])

    def close(self):
        self.sock.close()


class DemoServerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        port_file = os.path.join(self.dir.name, "port")
        self.output_path = os.path.join(self.dir.name, "out")
        self.output = open(self.output_path, "w")
        self.addCleanup(self.output.close)
        self.process = subprocess.Popen(
            [sys.executable, DEMO, "--host", "127.0.0.1", "--port", "0", "--port-file", port_file],
            stdout=self.output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.addCleanup(self.end_process)
        deadline = time.monotonic() + 10
        self.port = None
        while self.port is None and time.monotonic() < deadline:
            try:
                with open(port_file) as f:
                    self.port = int(f.read())
            except (FileNotFoundError, ValueError):
                time.sleep(0.05)
        self.assertIsNotNone(self.port, "demo server did not start")

    def end_process(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)

    def peer(self):
        peer = Peer(self.port)
        self.addCleanup(peer.close)
        return peer

    def printed(self):
        with open(self.output_path) as f:
            return f.read()

    def test_session_flow(self):
        peer = self.peer()
        sync = peer.wait_for(gp.EVENT_SYNC)
        peer.wait_for(gp.FORM_LOGIN)
        self.assertEqual([m.id for m in peer.messages[:3]],
                         [gp.EVENT_SYNC, gp.EVENT_TEXT, gp.FORM_LOGIN])
        peer.send(gp.login_form("ann", "hunter2", ok=True))
        form = peer.wait_for(gp.FORM_PLAYER_SELECT)
        self.assertEqual(form["PLAYERS"], ["Aldo", "Berit", "Cecil"])
        peer.send(gp.player_form(form["PLAYERS"], "Berit", ok=True))
        me = peer.wait_for(gp.EVENT_PLAYER_INFO, lambda m: m["ISYOU"])
        self.assertEqual(me["NAME"], "Berit")
        map_event = peer.wait_for(gp.EVENT_MAP)
        layers = gp.inflate_layers(map_event["DATA"], gp.MAP_LAYERS)
        self.assertEqual(layers[1][:20], bytes([3]) * 20)
        peer.wait_for(gp.EVENT_OVERLAY)
        peer.wait_for(gp.EVENT_POSITION, lambda m: m["PLAYERNUM"] == me["PLAYERNUM"])
        peer.wait_for(gp.EVENT_FACING)
        peer.wait_for(gp.EVENT_CHANNEL)
        for message in peer.messages:
            if message.kind == gp.KIND_EVENT and message.id != gp.EVENT_SYNC:
                self.assertGreaterEqual(message["TICKS"], sync["TICKS"])
        self.assertNotIn("hunter2", self.printed())

    def test_chat_goes_to_every_client(self):
        first, second = self.peer(), self.peer()
        first.log_in("ann", "Aldo")
        second.log_in("bob", "Cecil")
        first.wait_for(gp.EVENT_PLAYER_INFO, lambda m: m["NAME"] == "Cecil" and not m["ISYOU"])
        self.assertIn("Cecil has joined.", first.texts())
        first.send(gp.command_say("hello\x07 there  ", 1234))
        for peer in (first, second):
            say = peer.wait_for(gp.EVENT_SAY)
            self.assertEqual((say["PLAYER"], say["TEXT"]), ("Aldo", "hello there"))
        second.send(gp.command_say("/who", 0))
        second.wait_for(gp.EVENT_TEXT, lambda m: m["STRINGS"] == ["Players online: Aldo, Cecil"])
        second.close()
        first.wait_for(gp.EVENT_TEXT, lambda m: m["STRINGS"] == ["Cecil has left."])

    def test_chat_before_login_is_relayed_too(self):
        first, second = self.peer(), self.peer()
        first.wait_for(gp.FORM_LOGIN)
        second.wait_for(gp.FORM_LOGIN)
        first.send(gp.command_say("anyone?", 0))
        say = second.wait_for(gp.EVENT_SAY)
        self.assertEqual(say["PLAYER"], "guest1")

    def test_cancelled_login_says_goodbye(self):
        peer = self.peer()
        peer.wait_for(gp.FORM_LOGIN)
        peer.send(gp.login_form("", "", ok=False))
        peer.wait_for(gp.EVENT_TEXT, lambda m: m["STRINGS"] == ["Login cancelled. Goodbye."])
        peer.pump(5)
        self.assertTrue(peer.closed)

    def test_unanswered_player_form_is_asked_again(self):
        peer = self.peer()
        peer.wait_for(gp.FORM_LOGIN)
        peer.send(gp.login_form("ann", "pw", ok=True))
        peer.wait_for(gp.FORM_PLAYER_SELECT)
        peer.send(gp.player_form(["Aldo", "Berit", "Cecil"], "", ok=False))
        peer.wait_for(gp.EVENT_TEXT, lambda m: m["STRINGS"] == ["Please choose a player."])
        forms = [m for m in peer.messages if m.id == gp.FORM_PLAYER_SELECT]
        deadline = time.monotonic() + 5
        while len(forms) < 2 and time.monotonic() < deadline:
            peer.pump(0.1)
            forms = [m for m in peer.messages if m.id == gp.FORM_PLAYER_SELECT]
        self.assertEqual(len(forms), 2)

    def test_garbage_drops_only_that_client(self):
        bad, good = self.peer(), self.peer()
        bad.wait_for(gp.FORM_LOGIN)
        bad.send(b"\xff\xfe")
        bad.pump(5)
        self.assertTrue(bad.closed)
        good.log_in("ann", "Aldo")
        self.assertIn("protocol error", self.printed())

    def test_sigterm_ends_cleanly(self):
        peer = self.peer()
        peer.wait_for(gp.FORM_LOGIN)
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(10), 0)
        peer.pump(5)
        self.assertTrue(peer.closed)
        self.assertIn("The server is shutting down.", peer.texts())

    def test_sigint_ends_cleanly(self):
        self.process.send_signal(signal.SIGINT)
        self.assertEqual(self.process.wait(10), 0)
        self.assertIn("shutting down", self.printed())


if __name__ == "__main__":
    unittest.main()
