"""Known-answer tests of the game protocol codec: every byte vector below was worked out by hand
from the wire format, not produced by the codec under test."""

import unittest
import zlib


import gameproto as gp


def h(text):
    """Hex with blanks allowed: h("02 11 27") == b"\\x02\\x11\\x27"."""
    return bytes.fromhex(text)


# A stored-block zlib stream of the five bytes 01 02 03 04 05: header 78 01 (no compression,
# (0x78 * 256 + 1) % 31 == 0), a final stored block of LEN 5 / NLEN ~5, the bytes, then the
# Adler-32 checksum big-endian: a = 1 + 15 = 16, b = 2 + 4 + 7 + 11 + 16 = 40 -> 0x00280010.
STORED_12345 = h("78 01 01 05 00 fa ff 01 02 03 04 05 00 28 00 10")

VAR_CASES = [
    # name, type, value, encoding
    ("boolean false", gp.BOOLEAN, False, "00"),
    ("boolean true", gp.BOOLEAN, True, "01"),
    ("boolean any non-zero", gp.BOOLEAN, 7, "01"),
    ("byte 0", gp.BYTE, 0, "00"),
    ("byte 255", gp.BYTE, 255, "ff"),
    ("short 0x1234", gp.SHORT, 0x1234, "34 12"),
    ("short -2", gp.SHORT, -2, "fe ff"),
    ("short min", gp.SHORT, -32768, "00 80"),
    ("long 1000", gp.LONG, 1000, "e8 03 00 00"),
    ("long 0x12345678", gp.LONG, 0x12345678, "78 56 34 12"),
    ("long -1", gp.LONG, -1, "ff ff ff ff"),
    ("string abc", gp.STRING, "abc", "03 00 61 62 63"),
    ("string empty", gp.STRING, "", "00 00"),
    ("string bytes", gp.STRING, b"\xe9t\xe9", "03 00 e9 74 e9"),
    ("string utf-8", gp.STRING, "\u00e9", "02 00 c3 a9"),
    ("string vector", gp.STRING_VECTOR, ["a", "bc"], "02 00 01 00 61 02 00 62 63"),
    ("string vector empty", gp.STRING_VECTOR, [], "00 00"),
    ("string vector of empty", gp.STRING_VECTOR, [""], "01 00 00 00"),
    ("buffer", gp.BUFFER, b"\x01\x02", "02 00 01 02"),
    ("buffer empty", gp.BUFFER, b"", "00 00"),
    ("message vector empty", gp.MESSAGE_VECTOR, [], "00 00"),
    ("message vector of one server", gp.MESSAGE_VECTOR, [gp.server_data("a", "")],
     "01 00 41 9c 01 00 61 00 00"),
]

MESSAGE_CASES = [
    # name, message, frame
    ("chat command hi at 1000", gp.command_say("hi", 1000),
     "02 11 27 0d 00 00 e8 03 00 00 02 00 68 69"),
    ("chat command empty, length 11", gp.command_say("", 1000),
     "02 11 27 0b 00 00 e8 03 00 00 00 00"),
    ("sync 10000", gp.sync_event(10000), "02 21 4e 09 00 00 10 27 00 00"),
    ("say bob hello there", gp.say_event("bob", "hello there", 10300),
     "02 22 4e 1b 00 00 3c 28 00 00 03 00 62 6f 62 0b 00 68 65 6c 6c 6f 20 74 68 65 72 65"),
    ("text of three", gp.text_event(["one", "two", "three"], 0),
     "02 23 4e 1c 00 00 00 00 00 00 03 00 03 00 6f 6e 65 03 00 74 77 6f 05 00 74 68 72 65 65"),
    ("text of none", gp.text_event([], 0), "02 23 4e 0b 00 00 00 00 00 00 00 00"),
    ("channel", gp.channel_event("ann", "hi", 7, "news", 5),
     "02 24 4e 1c 00 00 05 00 00 00 03 00 61 6e 6e 02 00 68 69 07 00 00 00 04 00 6e 65 77 73"),
    ("facing", gp.facing_event(3, -90, 1), "02 27 4e 0f 00 00 01 00 00 00 03 00 00 00 a6 ff"),
    ("position", gp.position_event(3, 100, -5, 2),
     "02 28 4e 15 00 00 02 00 00 00 03 00 00 00 64 00 00 00 fb ff ff ff"),
    ("player info, you", gp.player_info_event(1, True, "bob", 0),
     "02 29 4e 13 00 00 00 00 00 00 01 00 00 00 01 03 00 62 6f 62"),
    ("player info, someone", gp.player_info_event(2, False, "", 0),
     "02 29 4e 10 00 00 00 00 00 00 02 00 00 00 00 00 00"),
    ("map with stored data", gp.map_event(1, 2, 0, data=STORED_12345),
     "02 25 4e 23 00 00 00 00 00 00 01 00 00 00 02 00 00 00 10 00 "
     "78 01 01 05 00 fa ff 01 02 03 04 05 00 28 00 10"),
    ("overlay without data", gp.overlay_event(0, 0, 0, version=1, overlay=2, data=b""),
     "02 26 4e 1b 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 00 00"),
    ("login form as sent", gp.login_form(), "02 32 75 09 00 00 00 00 00 00"),
    ("login reply ok", gp.login_form("bob", "pw", ok=True),
     "02 32 75 0e 00 01 03 00 62 6f 62 02 00 70 77"),
    ("player form of three", gp.player_form(["a", "b", "c"]),
     "02 33 75 12 00 00 03 00 01 00 61 01 00 62 01 00 63 00 00"),
    ("player reply second", gp.player_form(["a", "b", "c"], "b", ok=True),
     "02 33 75 13 00 01 03 00 01 00 61 01 00 62 01 00 63 01 00 62"),
    ("server form of one", gp.server_form([("alpha", "first")]),
     "02 31 75 17 00 00 01 00 41 9c 05 00 61 6c 70 68 61 05 00 66 69 72 73 74"),
    ("server data alone", gp.server_data("", ""), "02 41 9c 08 00 00 00 00 00"),
]


def split_runs(data):
    """The same stream fed whole, one byte at a time, and split in two at every offset."""
    yield "whole", [data]
    yield "byte by byte", [data[i:i + 1] for i in range(len(data))]
    for cut in range(1, len(data)):
        yield "split at %d" % cut, [data[:cut], data[cut:]]


class VariableTest(unittest.TestCase):
    def test_encodings(self):
        for name, var_type, value, expected in VAR_CASES:
            with self.subTest(name):
                self.assertEqual(gp.encode_var(var_type, value), h(expected))

    def test_decodings(self):
        for name, var_type, value, encoded in VAR_CASES:
            with self.subTest(name):
                reader = gp.Reader(h(encoded))
                decoded = reader.var(var_type)
                self.assertEqual(reader.remaining(), 0)
                if var_type == gp.BOOLEAN:
                    self.assertEqual(decoded, bool(value))
                elif var_type == gp.STRING:
                    self.assertEqual(gp.to_wire_text(decoded), gp.to_wire_text(value))
                else:
                    self.assertEqual(decoded, value)

    def test_byte_and_short_views(self):
        self.assertEqual(gp.encode_var(gp.BYTE, -1), h("ff"))
        self.assertEqual(gp.encode_var(gp.SHORT, 0xFFFF), h("ff ff"))
        self.assertEqual(gp.Reader(h("ff ff")).var(gp.SHORT), -1)
        self.assertEqual(gp.Reader(h("00 00 00 80")).var(gp.LONG), -2147483648)

    def test_out_of_range_values_are_refused(self):
        cases = [
            ("byte 256", gp.BYTE, 256, ValueError),
            ("short 65536", gp.SHORT, 65536, ValueError),
            ("long 2**32", gp.LONG, 2 ** 32, ValueError),
            ("short as text", gp.SHORT, "1", TypeError),
            ("string of 32768", gp.STRING, "x" * 32768, ValueError),
            ("buffer of 32768", gp.BUFFER, bytes(32768), ValueError),
        ]
        for name, var_type, value, error in cases:
            with self.subTest(name):
                with self.assertRaises(error):
                    gp.encode_var(var_type, value)

    def test_longest_string_encodes(self):
        self.assertEqual(gp.encode_var(gp.STRING, "x" * 32767)[:2], h("ff 7f"))

    def test_bad_input_is_refused(self):
        cases = [
            ("short of one byte", gp.SHORT, "01"),
            ("long of three", gp.LONG, "01 02 03"),
            ("string shorter than its length", gp.STRING, "03 00 61 62"),
            ("negative string length", gp.STRING, "ff ff 61"),
            ("negative vector count", gp.STRING_VECTOR, "00 80"),
            ("vector element missing", gp.STRING_VECTOR, "02 00 01 00 61"),
            ("negative buffer length", gp.BUFFER, "fe ff"),
            ("unknown element id", gp.MESSAGE_VECTOR, "01 00 11 27"),
            ("element cut short", gp.MESSAGE_VECTOR, "01 00 41 9c 05 00 61"),
            ("empty input", gp.BYTE, ""),
        ]
        for name, var_type, encoded in cases:
            with self.subTest(name):
                with self.assertRaises(gp.ProtocolError):
                    gp.Reader(h(encoded)).var(var_type)

    def test_embedded_zero_byte_is_kept(self):
        # The codec reports what was on the wire; cutting at a zero byte is the client's business.
        self.assertEqual(gp.Reader(h("03 00 61 00 62")).var(gp.STRING), "a\x00b")

    def test_text_round_trip_is_byte_exact(self):
        raw = bytes(range(256))
        self.assertEqual(gp.to_wire_text(gp.from_wire_text(raw)), raw)


class MessageTest(unittest.TestCase):
    def test_frames(self):
        for name, message, expected in MESSAGE_CASES:
            with self.subTest(name):
                self.assertEqual(message.encode(), h(expected))

    def test_decoding_every_frame(self):
        for name, message, encoded in MESSAGE_CASES:
            with self.subTest(name):
                decoded = gp.decode_stream(h(encoded))
                self.assertEqual(decoded, [message])
                self.assertEqual(decoded[0].name, message.name)

    def test_table_ids_and_kinds(self):
        rows = [
            (10001, "Command::Say", gp.KIND_COMMAND),
            (20001, "Event::Sync", gp.KIND_EVENT),
            (20002, "Event::Say", gp.KIND_EVENT),
            (20003, "Event::Text", gp.KIND_EVENT),
            (20004, "Event::Channel", gp.KIND_EVENT),
            (20005, "Event::Map", gp.KIND_EVENT),
            (20006, "Event::Overlay", gp.KIND_EVENT),
            (20007, "Event::Facing", gp.KIND_EVENT),
            (20008, "Event::Position", gp.KIND_EVENT),
            (20009, "Event::PlayerInfo", gp.KIND_EVENT),
            (30001, "Form::ServerSelect", gp.KIND_FORM),
            (30002, "Form::Login", gp.KIND_FORM),
            (30003, "Form::PlayerSelect", gp.KIND_FORM),
            (40001, "Data::Server", gp.KIND_DATA),
        ]
        self.assertEqual(sorted(gp.MESSAGE_TYPES), [r[0] for r in rows])
        for msg_id, name, kind in rows:
            with self.subTest(name):
                self.assertEqual(gp.MESSAGE_TYPES[msg_id].name, name)
                self.assertEqual(gp.MESSAGE_TYPES[msg_id].kind, kind)
        self.assertNotIn(gp.COMMAND_SAY, gp.CLIENT_RECEIVES)

    def test_defaults_and_unknown_fields(self):
        self.assertEqual(gp.Message(gp.EVENT_OVERLAY).encode_body(), bytes(23))
        self.assertEqual(gp.Message(gp.FORM_PLAYER_SELECT).fields,
                         {"OK": False, "PLAYERS": [], "SELECTED": ""})
        with self.assertRaises(ValueError):
            gp.Message(gp.EVENT_SAY, TXET="typo")
        with self.assertRaises(ValueError):
            gp.Message(12345)

    def test_trailing_bytes_are_kept(self):
        message = gp.decode_body(gp.EVENT_SYNC, h("00 10 27 00 00 99 98"))
        self.assertEqual(message["TICKS"], 10000)
        self.assertEqual(message.trailing, h("99 98"))
        with self.assertRaises(gp.ProtocolError):
            gp.decode_stream(gp.frame(gp.EVENT_SYNC, h("00 10 27 00 00 99")))

    def test_short_body_is_refused(self):
        with self.assertRaises(gp.ProtocolError):
            gp.decode_body(gp.EVENT_SAY, h("00 00 00 00 00 03 00 62"))
        with self.assertRaises(gp.ProtocolError):
            gp.decode_body(9999, b"")

    def test_length_override(self):
        self.assertEqual(gp.frame(gp.EVENT_SYNC, b"", length=-1), h("02 21 4e ff ff"))
        self.assertEqual(gp.frame(gp.EVENT_SYNC, b"", length=0x8000), h("02 21 4e 00 80"))

    def test_json_round_trip(self):
        for name, message, _ in MESSAGE_CASES:
            with self.subTest(name):
                self.assertEqual(gp.message_from_json(message.to_json()), message)
        self.assertEqual(gp.map_event(1, 2, 0, data=STORED_12345).to_json()["fields"]["DATA"],
                         STORED_12345.hex())


class FrameParserTest(unittest.TestCase):
    STREAM = h("02 21 4e 09 00 00 10 27 00 00"
               "02 11 27 0d 00 00 e8 03 00 00 02 00 68 69"
               "02 32 75 09 00 00 00 00 00 00")

    def collect(self, pieces):
        parser = gp.FrameParser()
        items = []
        for piece in pieces:
            items.extend(parser.feed(piece))
        return items, parser.pending()

    def test_every_slicing_gives_the_same_frames(self):
        for name, pieces in split_runs(self.STREAM):
            with self.subTest(name):
                items, pending = self.collect(pieces)
                self.assertEqual([i.id for i in items], [20001, 10001, 30002])
                self.assertEqual(pending, b"")
                self.assertEqual(b"".join(i.raw for i in items), self.STREAM)
                self.assertEqual(items[1].decode(), gp.command_say("hi", 1000))

    def test_incomplete_frame_waits(self):
        items, pending = self.collect([self.STREAM[:-1]])
        self.assertEqual(len(items), 2)
        self.assertEqual(pending, self.STREAM[24:-1])

    def test_garbage_before_a_frame(self):
        stream = h("ff 00 41") + self.STREAM[:10]
        for name, pieces in split_runs(stream):
            with self.subTest(name):
                items, _ = self.collect(pieces)
                self.assertEqual(b"".join(i.raw for i in items if isinstance(i, gp.Garbage)),
                                 h("ff 00 41"))
                frames = [i for i in items if isinstance(i, gp.Frame)]
                self.assertEqual([f.id for f in frames], [20001])

    def test_length_below_header_is_garbage(self):
        items, pending = self.collect([h("02 21 4e 03 00") + self.STREAM[:10]])
        self.assertIsInstance(items[0], gp.Garbage)
        self.assertIn("below", items[0].reason)
        self.assertEqual(items[1].id, 20001)
        self.assertEqual(pending, b"")

    def test_empty_body_frame(self):
        items, _ = self.collect([h("02 21 4e 04 00")])
        self.assertEqual(items[0].body, b"")
        with self.assertRaises(gp.ProtocolError):
            items[0].decode()

    def test_decode_stream_refuses_leftovers(self):
        with self.assertRaises(gp.ProtocolError):
            gp.decode_stream(self.STREAM[:-1])
        with self.assertRaises(gp.ProtocolError):
            gp.decode_stream(b"\x00" + self.STREAM)


class LayerTest(unittest.TestCase):
    def test_stored_stream_of_five_bytes(self):
        layers = gp.inflate_layers(STORED_12345, gp.MAP_LAYERS)
        self.assertEqual(layers[0], h("01 02 03 04 05") + bytes(395))
        self.assertEqual(layers[1], bytes(400))
        self.assertEqual(layers[2], bytes(400))

    def test_level_zero_matches_the_hand_made_stream(self):
        self.assertEqual(zlib.compress(h("01 02 03 04 05"), 0), STORED_12345)

    def test_full_map_round_trip(self):
        layers = [bytes([1]) * 400, bytes(range(200)) * 2, bytes([3]) * 400]
        message = gp.map_event(4, 5, 0, layers=layers)
        self.assertLessEqual(len(message["DATA"]), gp.MAP_DATA_CAPACITY)
        decoded = gp.decode_stream(message.encode())[0]
        self.assertEqual(gp.inflate_layers(decoded["DATA"], gp.MAP_LAYERS), layers)

    def test_short_stream_fills_part_of_layer_two(self):
        data = zlib.compress(bytes([9]) * 500)
        layers = gp.inflate_layers(data, gp.MAP_LAYERS)
        self.assertEqual(layers[0], bytes([9]) * 400)
        self.assertEqual(layers[1], bytes([9]) * 100 + bytes(300))
        self.assertEqual(layers[2], bytes(400))

    def test_longer_stream_is_cut(self):
        data = zlib.compress(bytes([5]) * 1000)
        self.assertEqual(gp.inflate_layers(data, gp.OVERLAY_LAYERS), [bytes([5]) * 400] * 2)

    def test_empty_and_corrupt_data(self):
        self.assertEqual(gp.inflate_layers(b"", gp.MAP_LAYERS), [bytes(400)] * 3)
        corrupt = STORED_12345[:7] + h("01 02 03") + b"\xff" * 10
        layers = gp.inflate_layers(zlib.compress(bytes([7]) * 300)[:-4] + h("de ad be ef"), 2)
        self.assertEqual(layers[0], bytes([7]) * 300 + bytes(100))
        self.assertEqual(gp.inflate_layers(corrupt, 2)[0][:3], h("01 02 03"))

    def test_overlay_round_trip(self):
        layers = [bytes([2]) * 400, bytes([0, 1]) * 200]
        message = gp.overlay_event(1, 1, 7, version=3, overlay=4, layers=layers)
        decoded = gp.decode_stream(message.encode())[0]
        self.assertEqual((decoded["VERSION"], decoded["OVERLAY"]), (3, 4))
        self.assertEqual(gp.inflate_layers(decoded["DATA"], gp.OVERLAY_LAYERS), layers)

    def test_oversize_data_is_refused_unless_asked(self):
        stored = gp.compress_layers(bytes(1200), gp.MAP_LAYERS, level=0)
        self.assertGreater(len(stored), gp.MAP_DATA_CAPACITY)
        with self.assertRaises(ValueError):
            gp.map_event(0, 0, 0, data=stored)
        self.assertEqual(gp.map_event(0, 0, 0, data=stored, allow_oversize=True)["DATA"], stored)
        with self.assertRaises(ValueError):
            gp.overlay_event(0, 0, 0, data=bytes(803))
        with self.assertRaises(ValueError):
            gp.compress_layers([bytes(400)] * 2, gp.MAP_LAYERS)


if __name__ == "__main__":
    unittest.main()
