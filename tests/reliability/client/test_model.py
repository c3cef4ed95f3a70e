"""The parser model that the hostile scenarios compare the client with: frames are taken by their
length field, headers with impossible lengths are skipped, unknown ids (also nested ones) end the
process, malformed messages are dropped, and the filler and sentinel helpers keep a connection in
step. No client runs here; the model is checked against the independent codec in gameproto.
"""

import struct
import unittest

import hostile as H
from hostile import gp


def header(msg_id, length):
    return b"\x02" + struct.pack("<Hh", msg_id & 0xFFFF, length)


class WholeFramesTest(unittest.TestCase):

    def test_every_sample_message_is_taken_whole_and_executed(self):
        for message in H.sample_messages():
            with self.subTest(message=message.name):
                data = message.encode()
                model = H.predict(data)
                self.assertIsNone(model.exit_id)
                self.assertEqual([(p.id, p.start, p.end, p.executed) for p in model.parsed],
                                 [(message.id, 0, len(data), True)])
                self.assertEqual(model.state, H.SEEK)
                self.assertEqual(bytes(model.pending), b"")

    def test_fields_read_as_the_codec_wrote_them(self):
        say = H.predict(gp.say_event("bob", "hi", -5).encode()).parsed[0]
        self.assertEqual(say.fields, {"SUBTYPE": 0, "TICKS": -5, "PLAYER": b"bob", "TEXT": b"hi"})
        servers = H.predict(gp.server_form([("a", "b")], ok=True).encode()).parsed[0]
        self.assertEqual(servers.fields["OK"], True)
        self.assertEqual(servers.fields["DATA"],
                         [(gp.DATA_SERVER, {"SERVER": b"a", "DESCRIPTION": b"b"})])

    def test_an_embedded_zero_byte_ends_a_string(self):
        say = H.predict(gp.say_event("bo\0b", "x", -5).encode()).parsed[0]
        self.assertEqual(say.fields["PLAYER"], b"bo")

    def test_frames_split_anywhere_give_the_same_result(self):
        data = b"".join(m.encode() for m in H.sample_messages())
        whole = [(p.id, p.start, p.end, p.executed) for p in H.predict(data).parsed]
        for cut in range(len(data) + 1):
            model = H.ParserModel().feed(data[:cut]).feed(data[cut:])
            self.assertEqual([(p.id, p.start, p.end, p.executed) for p in model.parsed], whole,
                             "split at %d" % cut)
        one_by_one = H.ParserModel()
        for index in range(len(data)):
            one_by_one.feed(data[index:index + 1])
        self.assertEqual([(p.id, p.start, p.end, p.executed) for p in one_by_one.parsed], whole)


class BadInputTest(unittest.TestCase):

    def test_bytes_before_a_start_byte_are_skipped(self):
        data = b"\x00\x41\xff" + gp.sync_event(0).encode()
        self.assertEqual([(p.id, p.start) for p in H.predict(data).parsed], [(gp.EVENT_SYNC, 3)])

    def test_impossible_lengths_skip_the_header_only(self):
        body = gp.sync_event(0).encode_body()
        rows = [("below 4", 3), ("zero", 0), ("negative", -1), ("most negative", -32768),
                ("body beyond the ring", 4 + H.RING_SIZE + 1), ("largest", 32767)]
        for name, length in rows:
            model = H.predict(header(gp.EVENT_SYNC, length) + body + gp.sync_event(0).encode())
            self.assertEqual(model.skipped_headers, 1, name)
            self.assertEqual([p.start for p in model.parsed], [5 + len(body)], name)

    def test_the_largest_possible_body_is_waited_for(self):
        model = H.predict(header(gp.EVENT_SYNC, 4 + H.RING_SIZE) + b"\0" * (H.RING_SIZE - 1))
        self.assertEqual((model.state, model.parsed), (H.BODY, []))
        model.feed(b"\0")
        self.assertEqual([p.executed for p in model.parsed], [True])

    def test_a_short_body_is_malformed_and_a_long_one_has_its_rest_skipped(self):
        body = gp.say_event("bob", "hello", -1).encode_body()
        follow = gp.sync_event(0).encode()
        rows = [("one byte short", body[:-1], False), ("exact", body, True),
                ("rest skipped, even a start byte", body + b"\x02\x01\x00\x09\x00", True)]
        for name, content, executed in rows:
            model = H.predict(header(gp.EVENT_SAY, 4 + len(content)) + content + follow)
            self.assertEqual([(p.id, p.executed) for p in model.parsed],
                             [(gp.EVENT_SAY, executed), (gp.EVENT_SYNC, True)], name)

    def test_bad_lengths_inside_a_body_make_it_malformed(self):
        def say(player_length):
            return b"\x00" + b"\xff\xff\xff\xff" + struct.pack("<h", player_length) + b"ab" + \
                b"\x01\x00x"
        big_map = gp.map_event(0, 0, -1, data=b"\0" * (gp.MAP_DATA_CAPACITY + 1),
                               allow_oversize=True)
        nested = gp.Message(gp.FORM_SERVER_SELECT, DATA=[])
        for _ in range(H.MAX_READ_DEPTH):
            nested = gp.Message(gp.FORM_SERVER_SELECT, DATA=[nested])
        rows = [
            ("negative string length", gp.frame(gp.EVENT_SAY, say(-2)), False),
            ("string beyond the frame", gp.frame(gp.EVENT_SAY, say(60)), False),
            ("well-formed", gp.frame(gp.EVENT_SAY, say(2)), True),
            ("negative vector count", gp.frame(gp.EVENT_TEXT, b"\0\0\0\0\0\xff\xff"), False),
            ("buffer beyond its array", big_map.encode(), False),
            ("buffer at its array's size",
             gp.map_event(0, 0, -1, data=b"\0" * gp.MAP_DATA_CAPACITY).encode(), True),
            ("nine nested vectors", nested.encode(), False),
            ("eight nested vectors", nested["DATA"][0].encode(), True),
        ]
        for name, data, executed in rows:
            model = H.predict(data)
            self.assertIsNone(model.exit_id, name)
            self.assertEqual([p.executed for p in model.parsed], [executed], name)

    def test_unknown_ids_end_the_process_once_the_body_is_queued(self):
        for msg_id in (0, gp.COMMAND_SAY, 20000, 20010, 30004, 40002, 65535):
            model = H.predict(header(msg_id, 7) + b"ab")
            self.assertIsNone(model.exit_id, msg_id)
            model.feed(b"c" + gp.sync_event(0).encode())
            self.assertEqual((model.exit_id, model.exit_offset, model.parsed), (msg_id, 8, []))

    def test_unknown_ids_with_impossible_lengths_do_not_end_it(self):
        model = H.predict(header(gp.COMMAND_SAY, 2) + header(0, -5) + gp.sync_event(0).encode())
        self.assertIsNone(model.exit_id)
        self.assertEqual(model.skipped_headers, 2)

    def test_an_unknown_element_id_of_a_server_list_ends_the_process(self):
        element = struct.pack("<H", 10001) + gp.command_say("x", 0).encode_body()
        body = b"\x01" + struct.pack("<h", 2) + struct.pack("<H", gp.DATA_SERVER) + \
            gp.server_data("a", "b").encode_body() + element
        self.assertEqual(H.predict(gp.frame(gp.FORM_SERVER_SELECT, body)).exit_id, 10001)
        # The element id past the frame's end is never read.
        self.assertIsNone(H.predict(gp.frame(gp.FORM_SERVER_SELECT, body[:-len(element)])).exit_id)


class StepsTest(unittest.TestCase):

    def test_filler_completes_a_header_or_a_body_in_progress(self):
        say = gp.say_event("bob", "hello", -1).encode()
        for cut in range(1, len(say)):
            model = H.predict(say[:cut])
            filler = model.flush_bytes()
            self.assertIsNotNone(filler, cut)
            model.feed(filler)
            self.assertEqual(model.state, H.SEEK, cut)
            model.feed(H.sentinel(cut))
            self.assertEqual(model.sentinels(), [cut])

    def test_filler_never_stamps_an_event_in_the_future(self):
        # Zeros after these bytes would make the stamp 0x1000, beyond the limit; 0xff bytes
        # make it negative.
        model = H.predict(gp.frame(gp.EVENT_SAY, b"\0\x00\x10" + b"\0" * 8)[:8])
        self.assertNotEqual(model.copy().feed(b"\0" * 8).held, [])
        filler = model.flush_bytes()
        self.assertEqual(filler, b"\xff" * 8)
        self.assertEqual(model.feed(filler).held, [])

    def test_no_filler_when_completing_the_frame_would_end_the_process(self):
        self.assertIsNone(H.predict(header(0, 9) + b"a").flush_bytes())
        # A header whose id is complete but whose length bytes are not: zeros give length 0.
        self.assertEqual(H.predict(header(0, 9)[:3]).flush_bytes(), b"\0\0")

    def test_events_stamped_after_the_clock_are_flagged(self):
        limit = H.HOLD_LIMIT

        def frames(*messages):
            return b"".join(m.encode() for m in messages)

        far = gp.say_event("a", "b", 2 ** 31 - 1).encode_body()
        rows = [
            ("past", frames(gp.say_event("a", "b", H.PAST)), 0),
            ("no sync, at the limit", frames(gp.say_event("a", "b", limit)), 0),
            ("no sync, beyond the limit", frames(gp.say_event("a", "b", limit + 1)), 1),
            ("after a sync, at the limit",
             frames(gp.sync_event(1000), gp.say_event("a", "b", 700 + limit)), 0),
            ("after a sync, beyond the limit",
             frames(gp.sync_event(1000), gp.say_event("a", "b", 701 + limit)), 1),
            ("a malformed one never runs", gp.frame(gp.EVENT_SAY, far[:-3]), 0),
            ("the sync itself never waits", frames(gp.sync_event(2 ** 31 - 1)), 0),
        ]
        for name, data, held in rows:
            self.assertEqual(len(H.predict(data).held), held, name)

    def test_sentinels_are_recognised_in_order(self):
        data = H.sentinel(4) + gp.say_event("hostile", "other", H.PAST).encode() + H.sentinel(5)
        self.assertEqual(H.predict(data).sentinels(), [4, 5])


if __name__ == "__main__":
    unittest.main()
