"""Tests of the scriptable game server, driven by a plain socket standing in for the client."""

import contextlib
import io
import json
import os
import socket
import tempfile
import time
import unittest

import gameproto as gp
import gameserver


def h(text):
    return bytes.fromhex(text)


class FakeClient:
    """A loopback socket with bounded reads."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.parser = gp.FrameParser()

    def read_exactly(self, count, timeout=5.0):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < count and time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(count - len(data))
            except socket.timeout:
                break
            if not chunk:
                break
            data += chunk
        return data

    def read_until_closed(self, timeout=5.0):
        data = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                return data, True
            data += chunk
        return data, False

    def messages(self, count, timeout=5.0):
        result = []
        deadline = time.monotonic() + timeout
        while len(result) < count and time.monotonic() < deadline:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            result.extend(item.decode() for item in self.parser.feed(chunk))
        return result

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        self.sock.close()


class InProcessTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.dir.name, "log")
        self.server = gameserver.GameServer(log_path=self.log_path, timeout=30)
        self.client = FakeClient(self.server.port)
        self.session = self.server.accept(timeout=5)

    def tearDown(self):
        self.client.close()
        self.server.close()
        self.dir.cleanup()

    def test_sync_and_stamped_say_are_the_hand_made_bytes(self):
        self.session.sync(ticks=10000)
        self.session.say("bob", "hello there", at=300)
        expected = h("02 21 4e 09 00 00 10 27 00 00"
                     "02 22 4e 1b 00 00 3c 28 00 00 03 00 62 6f 62 0b 00"
                     "68 65 6c 6c 6f 20 74 68 65 72 65")
        self.assertEqual(self.client.read_exactly(len(expected)), expected)

    def test_default_stamps_follow_the_server_clock(self):
        before = self.server.clock()
        stamp = self.session.sync()
        self.session.text(["x"])
        self.session.say("a", "b", at=1500)
        sync, text, say = self.client.messages(3)
        self.assertGreaterEqual(stamp, before)
        self.assertEqual(sync["TICKS"], stamp)
        self.assertGreaterEqual(text["TICKS"], stamp)
        self.assertEqual(say["TICKS"], stamp + 1500)

    def test_client_frames_are_recorded_whatever_their_slicing(self):
        frame = gp.command_say("hi", 1000).encode()
        for index in range(len(frame)):
            self.client.send(frame[index:index + 1])
            time.sleep(0.002)
        self.client.send(frame + gp.login_form("bob", "pw", ok=True).encode())
        first = self.session.expect(gp.COMMAND_SAY, timeout=5)
        self.assertEqual(first, gp.command_say("hi", 1000))
        self.assertEqual(first.raw, h("02 11 27 0d 00 00 e8 03 00 00 02 00 68 69"))
        login = self.session.expect(gp.FORM_LOGIN, timeout=5, match={"OK": True, "LOGIN": "bob"})
        self.assertEqual(login["PASSWORD"], "pw")
        records = [r for r in gameserver.read_log(self.log_path) if r["event"] == "recv"]
        self.assertEqual([r["name"] for r in records],
                         ["Command::Say", "Command::Say", "Form::Login"])
        self.assertEqual(records[0]["fields"], {"SUBTYPE": 0, "TICKS": 1000, "TEXT": "hi"})
        self.assertEqual(records[0]["hex"], "0211270d0000e80300000200" "6869")
        again = gameserver.received_messages(gameserver.read_log(self.log_path), gp.FORM_LOGIN)
        self.assertEqual(again, [gp.login_form("bob", "pw", ok=True)])

    def test_expect_skips_other_ids_and_times_out(self):
        self.client.send(gp.command_say("a", 1).encode()
                         + gp.player_form(["p"], "p", True).encode())
        reply = self.session.expect(gp.FORM_PLAYER_SELECT, timeout=5)
        self.assertEqual(reply["SELECTED"], "p")
        started = time.monotonic()
        with self.assertRaises(gameserver.ExpectationFailed):
            self.session.expect(gp.COMMAND_SAY, timeout=0.3)
        self.assertLess(time.monotonic() - started, 5)
        with self.assertRaises(gameserver.ExpectationFailed):
            self.session.expect(gp.FORM_LOGIN, timeout=5, match={"OK": True})

    def test_garbage_and_bad_frames_are_logged(self):
        self.client.send(h("ff fe") + gp.frame(gp.EVENT_SAY, h("00 01")) + h("02 11 27 02 00"))
        self.client.send(gp.command_say("ok", 0).encode())
        self.session.expect(gp.COMMAND_SAY, timeout=5)
        events = [r["event"] for r in gameserver.read_log(self.log_path)]
        self.assertEqual(events.count("garbage"), 2)
        self.assertEqual(events.count("bad_frame"), 1)
        self.assertEqual(len(self.session.problems), 3)

    def test_close_after_cuts_the_stream(self):
        self.session.close_after(12)
        self.session.sync(ticks=10000)
        self.session.say("bob", "hi")
        data, closed = self.client.read_until_closed()
        self.assertTrue(closed)
        self.assertEqual(data, h("02 21 4e 09 00 00 10 27 00 00 02 22"))
        self.assertEqual(self.session.bytes_sent, 12)
        self.assertEqual(self.session.say("bob", "late"), 0)

    def test_chunked_sending_and_floods(self):
        self.session.sync(ticks=0)
        self.session.say("bob", "split", ticks=5, chunk=1, gap=0.001)
        self.session.say("bob", "flood", ticks=6, repeat=5000)
        messages = self.client.messages(5002, timeout=10)
        self.assertEqual(len(messages), 5002)
        self.assertEqual(messages[1]["TEXT"], "split")
        self.assertTrue(all(m["TEXT"] == "flood" for m in messages[2:]))
        sent = [r for r in gameserver.read_log(self.log_path) if r["event"] == "sent"]
        self.assertEqual(sent[-1]["repeat"], 5000)

    def test_batch_leaves_in_one_write(self):
        with self.session.batch():
            self.session.sync(ticks=10000)
            self.session.say("bob", "later", at=1200)
            self.assertEqual(self.session.bytes_sent, 0)
        self.assertEqual(self.session.bytes_sent, 10 + 22)
        time.sleep(0.1)
        self.client.sock.settimeout(5)
        data = self.client.sock.recv(65536)      # one loopback write arrives as one piece
        sync, say = gp.decode_stream(data)
        self.assertEqual(say["TICKS"] - sync["TICKS"], 1200)

    def test_client_close_is_seen(self):
        self.client.send(gp.frame(gp.COMMAND_SAY, b"")[:3])
        self.client.close()
        self.assertTrue(self.session.wait_closed(timeout=5))
        events = [r["event"] for r in gameserver.read_log(self.log_path)]
        self.assertIn("incomplete", events)
        self.assertIn("closed", events)

    def test_map_and_forms(self):
        layers = [bytes([1]) * 400, bytes([2]) * 400, bytes([3]) * 400]
        self.session.map(3, 4, layers=layers, ticks=1)
        self.session.overlay(3, 4, version=2, overlay=1, data=b"", ticks=1)
        self.session.server_form([("alpha", "first"), ("beta", "")])
        map_event, overlay, form = self.client.messages(3)
        self.assertEqual(gp.inflate_layers(map_event["DATA"], 3), layers)
        self.assertEqual(overlay["VERSION"], 2)
        self.assertEqual([e["SERVER"] for e in form["DATA"]], ["alpha", "beta"])


class ScriptTest(unittest.TestCase):
    def test_json_lines_and_object_forms(self):
        lines = '# a comment\n{"op": "sync"}\n\n{"op": "say", "player": "a", "text": "b"}\n'
        self.assertEqual(len(gameserver.load_script(lines)["steps"]), 2)
        script = gameserver.load_script('{"connections": 3, "steps": [{"op": "sync"}]}')
        self.assertEqual(len(gameserver.script_sessions(script)), 3)
        with self.assertRaises(gameserver.ScriptError):
            gameserver.load_script('{"op": "sync"}\n{"op": ')

    def run_program(self, script, timeout=20):
        process = gameserver.ServerProcess(script, timeout=timeout)
        self.addCleanup(process.cleanup)
        self.addCleanup(process.stop)
        return process

    def test_program_serves_two_clients_in_turn(self):
        process = self.run_program({
            "connections": 2,
            "linger": 5,
            "steps": [
                {"op": "sync", "ticks": 10000},
                {"op": "login"},
                {"op": "expect", "id": gp.FORM_LOGIN, "fields": {"OK": True}, "timeout": 5},
                {"op": "players", "players": ["a", "b", "c"]},
                {"op": "expect", "id": gp.FORM_PLAYER_SELECT, "timeout": 5},
                {"op": "say", "player": "bob", "text": "hello there", "at": 300},
                {"op": "close"},
            ],
        })
        for turn in range(2):
            client = FakeClient(process.port)
            sync, login = client.messages(2)
            self.assertEqual(sync["TICKS"], 10000)
            self.assertEqual(login, gp.login_form())
            client.send(gp.login_form("user%d" % turn, "secret", ok=True).encode())
            (players,) = client.messages(1)
            self.assertEqual(players["PLAYERS"], ["a", "b", "c"])
            client.send(gp.player_form(["a", "b", "c"], "b", ok=True).encode())
            (say,) = client.messages(1)
            self.assertEqual(say, gp.say_event("bob", "hello there", 10300))
            _, closed = client.read_until_closed()
            self.assertTrue(closed)
            client.close()
        self.assertEqual(process.wait(10), gameserver.EXIT_OK)
        logins = gameserver.received_messages(process.records(), gp.FORM_LOGIN)
        self.assertEqual([m["LOGIN"] for m in logins], ["user0", "user1"])
        self.assertEqual({r["conn"] for r in process.records() if r["event"] == "recv"}, {1, 2})

    def test_program_raw_frames_and_hostile_lengths(self):
        process = self.run_program([
            {"op": "raw", "hex": "ff 02"},
            {"op": "frame", "id": gp.EVENT_SAY, "body_hex": "00", "length": -32768},
            {"op": "batch", "steps": [{"op": "map", "fill": [1, 2, 3], "ticks": 7}]},
            {"op": "message", "id": gp.EVENT_TEXT, "fields": {"STRINGS": ["x"]}},
            {"op": "close"},
        ])
        client = FakeClient(process.port)
        data, closed = client.read_until_closed()
        self.assertTrue(closed)
        self.assertEqual(data[:8], h("ff 02 02 22 4e 00 80 00"))
        map_event, text = gp.decode_stream(data[8:])
        self.assertEqual(gp.inflate_layers(map_event["DATA"], 3),
                         [bytes([v]) * 400 for v in (1, 2, 3)])
        self.assertEqual(text["STRINGS"], ["x"])
        client.close()
        self.assertEqual(process.wait(10), gameserver.EXIT_OK)

    def test_program_statuses(self):
        failing = self.run_program([{"op": "expect", "id": gp.COMMAND_SAY, "timeout": 0.2}])
        client = FakeClient(failing.port)
        self.assertEqual(failing.wait(10), gameserver.EXIT_EXPECT_FAILED)
        self.assertIsNotNone(failing.wait_for(lambda r: r["event"] == "script_failed", 1))
        client.close()

        optional = self.run_program({"linger": 0, "steps": [
            {"op": "expect", "id": gp.COMMAND_SAY, "timeout": 0.2, "optional": True},
            {"op": "sync", "ticks": 5}]})
        client = FakeClient(optional.port)
        (sync,) = client.messages(1)
        self.assertEqual(sync["TICKS"], 5)
        self.assertEqual(optional.wait(10), gameserver.EXIT_OK)
        client.close()

        lonely = self.run_program([{"op": "sync"}], timeout=0.5)
        self.assertEqual(lonely.wait(10), gameserver.EXIT_TIMEOUT)

        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as script_file:
            json.dump([{"op": "no such op"}], script_file)
        self.addCleanup(os.unlink, script_file.name)
        with contextlib.redirect_stderr(io.StringIO()) as errors:
            status = gameserver.main(["--script", script_file.name + ".missing"])
        self.assertEqual(status, gameserver.EXIT_BAD_SCRIPT)
        self.assertIn("bad script", errors.getvalue())
        for steps in ([{"op": "no such op"}], [42], [{"op": "say", "player": "no text"}]):
            bad = self.run_program(steps)
            client = FakeClient(bad.port)
            self.assertEqual(bad.wait(10), gameserver.EXIT_BAD_SCRIPT, steps)
            client.close()

    def test_program_exits_at_its_deadline_while_a_client_stays(self):
        process = self.run_program([{"op": "sync"}], timeout=1)
        client = FakeClient(process.port)
        self.assertEqual(process.wait(10), gameserver.EXIT_OK)
        _, closed = client.read_until_closed()
        self.assertTrue(closed)
        client.close()


if __name__ == "__main__":
    unittest.main()
