"""Random bytes, from a fixed seed (HOSTILE_SEED picks another): streams of uniformly random bytes;
frames of the client's classes with random bodies and mostly honest, sometimes random, length
fields; and valid frames with one to three random bytes changed anywhere, the header included,
among valid ones. The model
says for each case what the client must do: where an unknown id ends the process (exit status 255
and the one line), the case runs on a client of its own; where an event stamped far ahead holds
the event thread, the connection is closed and the next connect must still work; otherwise the
case is followed by filler and a sentinel that must show. No case may crash the client or leave a
sanitizer report.
"""

import struct
import unittest

import hostile as H
from hostile import gp

FRAMES_PER_CASE = 20
EVENT_IDS = [i for i in H.RECEIVABLE if gp.MESSAGE_TYPES[i].kind == gp.KIND_EVENT]


def random_body(rng, msg_id):
    """Random bytes in the rough shape of the class's body: events keep a stamp in the past (a
    random one would hold the event thread for up to 24 days), server lists name known element
    ids most of the time."""
    size = rng.choice((0, 1, 2, 5, rng.randrange(0, 40), rng.randrange(0, 400)))
    body = bytearray(H.random_bytes(rng, size))
    if msg_id in EVENT_IDS and msg_id != gp.EVENT_SYNC and len(body) >= 5:
        body[1:5] = struct.pack("<i", H.PAST)
    if msg_id == gp.FORM_SERVER_SELECT and rng.random() < 0.9:
        body = bytearray(b"\x01" + struct.pack("<h", rng.randrange(0, 4)))
        for _ in range(rng.randrange(0, 4)):
            element = rng.choice(sorted(H.RECEIVABLE))
            body += struct.pack("<H", element) + H.random_bytes(rng, rng.randrange(0, 30))
    return bytes(body)


def random_frame(rng):
    msg_id = rng.choice(sorted(H.RECEIVABLE))
    body = random_body(rng, msg_id)
    length = None
    if rng.random() < 0.2:
        length = 4 + len(body) + rng.randrange(-8, 9)
    return H.frame(msg_id, body, length)


def mutated_frame(rng, frames):
    data = bytearray(rng.choice(frames))
    for _ in range(rng.randrange(1, 4)):
        data[rng.randrange(len(data))] = rng.getrandbits(8)
    return bytes(data)


class RandomBytesTest(unittest.TestCase):

    def run_cases(self, cases):
        with H.Player() as player:
            for case in cases:
                player.play(case)
        self.assertEqual(player.problems, [], "\n".join(player.problems))
        print(player.summary())
        return player

    def test_uniformly_random_streams(self):
        rng = H.seeded("uniform")
        cases = [H.Case("uniform stream %d" % n, H.random_bytes(rng, 2000)) for n in range(40)]
        self.run_cases(cases)

    def test_frames_with_random_bodies(self):
        rng = H.seeded("bodies")
        cases = [H.Case("random bodies %d" % n,
                        b"".join(random_frame(rng) for _ in range(FRAMES_PER_CASE)))
                 for n in range(150)]
        self.run_cases(cases)

    def test_valid_frames_with_random_bytes_changed(self):
        # One changed frame among valid ones per case: a change that ends the process then costs
        # one case, not twenty.
        rng = H.seeded("mutations")
        frames = [m.encode() for m in H.sample_messages()]
        cases = []
        for n in range(300):
            parts = [rng.choice(frames) for _ in range(4)]
            parts.insert(rng.randrange(5), mutated_frame(rng, frames))
            cases.append(H.Case("changed frame %d" % n, b"".join(parts)))
        self.run_cases(cases)


if __name__ == "__main__":
    unittest.main()
