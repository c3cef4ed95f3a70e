"""The largest messages a frame can carry and text no client expects: every string field at the
size that fills a frame, vectors with thousands of entries, server lists nested to the last level
the client reads, map and overlay data at their arrays' size (random bytes, a zlib stream that
inflates far past the layers, streams cut short, a gzip and a raw deflate stream), and strings
with control characters, invalid UTF-8, embedded zero bytes and printf conversions. Each case is
followed by a sentinel that must show; every client run must end normally when told (so its GUI
thread still runs) and leave no sanitizer report.
"""

import struct
import unittest
import zlib

import hostile as H
from hostile import gp

BODY = H.RING_SIZE                 # the largest body the client accepts
ODD_TEXTS = ["%s%n%x%p%%%99999999d", "\x01\x1b[31m\r\n\t\x7f", "\udcff\udcfe\udc80 not UTF-8",
             "zero\x00byte", "é" * 50, ""]


def fill(prefix_size, per_item):
    """How many items of per_item bytes fit in a body after prefix_size bytes."""
    return (BODY - prefix_size) // per_item


def nested_servers(depth):
    message = gp.server_form([("deepest", "")])
    for _ in range(depth - 1):
        message = gp.Message(gp.FORM_SERVER_SELECT, OK=True, DATA=[message])
    return message


def map_with_data(data):
    return gp.map_event(0, 0, H.PAST, data=data, allow_oversize=True)


def overlay_with_data(data):
    return gp.overlay_event(0, 0, H.PAST, data=data, allow_oversize=True)


def cases():
    rng = H.seeded("large")
    event_head = 5                                     # SUBTYPE and TICKS
    layers = [H.random_bytes(rng, 400) for _ in range(3)]
    bomb = zlib.compress(bytes(200000), 9)             # inflates to 500 times the three layers
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    raw_stream = raw.compress(b"".join(layers)[:600]) + raw.flush()
    gzip = zlib.compressobj(9, zlib.DEFLATED, 31)
    gzip_stream = gzip.compress(bytes(1200)) + gzip.flush()
    valid = gp.compress_layers(bytes(1200), 3)
    messages = [
        ("text of empty lines", gp.text_event([""] * fill(event_head + 2, 2), H.PAST)),
        ("text of one long line", gp.text_event(["L" * (BODY - event_head - 4)], H.PAST)),
        ("say with long fields", gp.say_event("P" * 3994, "T" * 3995, H.PAST)),
        ("channel with long fields",
         gp.channel_event("P" * 2000, "T" * 3000, -1, "N" * 2983, H.PAST)),
        ("player info with a long name",
         gp.player_info_event(-5, True, "N" * (BODY - event_head - 7), H.PAST)),
        ("players, thousands of empty names", gp.player_form([""] * fill(1 + 2 + 2, 2))),
        ("players, thousands of short names", gp.player_form(["p"] * fill(1 + 2 + 2, 3))),
        ("players, one long name", gp.player_form(["W" * (BODY - 9)])),
        ("players, a long selection", gp.player_form(["a"], "S" * (BODY - 10))),
        ("login with long fields", gp.login_form("L" * 3996, "P" * 3997)),
        ("servers, thousands of empty entries", gp.server_form([("", "")] * fill(3, 6))),
        ("servers nested to the last level read", nested_servers(H.MAX_READ_DEPTH)),
        ("servers nested one level deeper", nested_servers(H.MAX_READ_DEPTH + 1)),
        ("servers holding every class", gp.server_form(
            [m for m in H.sample_messages() if m.id != gp.FORM_SERVER_SELECT] +
            [gp.server_form([("inner", "x")])])),
        ("map, random data at the array's size",
         map_with_data(H.random_bytes(rng, gp.MAP_DATA_CAPACITY))),
        ("map, a stream inflating far past the layers", map_with_data(bomb)),
        ("map, a stream cut short", map_with_data(valid[:len(valid) // 2])),
        ("map, a raw deflate stream", map_with_data(raw_stream)),
        ("map, a gzip stream", map_with_data(gzip_stream)),
        ("map, an empty buffer", map_with_data(b"")),
        ("overlay, random data at the array's size",
         overlay_with_data(H.random_bytes(rng, gp.OVERLAY_DATA_CAPACITY))),
        ("overlay, a stream inflating far past the layers", overlay_with_data(bomb)),
        ("overlay, a valid stream and trailing bytes",
         overlay_with_data(gp.compress_layers(bytes(800), 2) + b"\xff" * 40)),
    ]
    for number, text in enumerate(ODD_TEXTS):
        messages += [
            ("say, odd text %d" % number, gp.say_event(text, text, H.PAST)),
            ("text, odd text %d" % number, gp.text_event([text, text], H.PAST)),
            ("channel, odd text %d" % number, gp.channel_event(text, text, 1, text, H.PAST)),
            ("player info, odd text %d" % number, gp.player_info_event(1, True, text, H.PAST)),
            ("players, odd text %d" % number, gp.player_form([text, "x"], text)),
            ("login, odd text %d" % number, gp.login_form(text, text)),
            ("servers, odd text %d" % number, gp.server_form([(text, text)])),
        ]
    result = []
    for name, message in messages:
        body = message.encode_body()
        if len(body) > BODY:
            raise ValueError("%s: a body of %d bytes does not fit a frame" % (name, len(body)))
        result.append(H.Case(name, gp.frame(message.id, body)))
    return result


class LargeMessagesTest(unittest.TestCase):

    def test_largest_messages_and_odd_text(self):
        all_cases = cases()
        # The sizes are meant to fill frames: most bodies are within a few bytes of the largest.
        full = [c.name for c in all_cases if len(c.data) >= 5 + BODY - 8]
        self.assertGreaterEqual(len(full), 10, full)
        with H.Player() as player:
            for case in all_cases:
                model = H.predict(case.data)
                self.assertIsNone(model.exit_id, case.name)
                player.play(case)
        self.assertEqual(player.problems, [], "\n".join(player.problems))
        self.assertEqual(player.exits, 0)
        print(player.summary())


if __name__ == "__main__":
    unittest.main()
