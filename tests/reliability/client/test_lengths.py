"""Every length field from -32768 to 32767 for a message class the client receives, on one
connection: 65 536 frames of the class (HOSTILE_ID; all classes one after another when it is not
set), each carrying the class's valid body. A length the client accepts (4 to 8004) gets exactly
that many body bytes: the valid body cut short, or padded with zero bytes; any other length is
followed by the valid body, which the client scans for a start byte and skips. A sentinel chat
event after every 1024 frames must show in order, the messages the client reads whole must be
executed (counted by their own output lines), and the client must keep running and leave no
sanitizer report.

A sanitizer build gets a sample of each table instead (TEST_FULL=1 runs it whole there too): every
boundary of the length field and a fixed pseudo-random spread over the whole range, with a
sentinel after every 64 frames (see sampled_lengths).
"""

import os
import time
import unittest

import hostile as H
from hostile import gp

EVERY = 1024
LENGTHS = range(-32768, 32768)
SAMPLE_EVERY = 64           # sentinels come more often in a sample, so every part of it is checked
SPREAD = 2048               # pseudo-random length fields in a sample, on top of its boundaries

# Lines by which each class shows how many of its messages were created or executed, written on
# the event thread before the next frame is parsed. The count is taken from the model: executed
# messages of the class, or (for classes with no output of their own) every message created.
EXECUTED_LINE = {
    gp.EVENT_SYNC: "Sync event@0 ",
    gp.EVENT_SAY: "### bob says 'hello'.",
    gp.EVENT_TEXT: "### one",
    gp.EVENT_CHANNEL: "### :ops:bob> hi all",
    gp.EVENT_PLAYER_INFO: "You are player#7 'anna'",
    gp.FORM_SERVER_SELECT: "Form received - add to input thread form list",
    gp.FORM_LOGIN: "Form received - add to input thread form list",
    gp.FORM_PLAYER_SELECT: "Form received - add to input thread form list",
}
CREATED_LINE = {
    gp.EVENT_MAP: "~Event()",
    gp.EVENT_OVERLAY: "~Event()",
    gp.EVENT_FACING: "~Event()",
    gp.EVENT_POSITION: "~Event()",
    gp.DATA_SERVER: "~IOMessage()",
}


def sampled_lengths(msg_id, body):
    """The sample of a table, in increasing order: both extremes, the values around 0, the smallest
    and the largest length the client accepts and one beyond each, the middle of the ring (above
    it a frame takes a poll of its own), the length at which the body stops being cut short and
    starts being padded, and SPREAD values drawn over the whole range with a seed fixed for the
    class (HOSTILE_SEED changes it)."""
    smallest, largest = 4, 4 + H.RING_SIZE
    whole_body = 4 + len(body)
    half_ring = 4 + H.RING_SIZE // 2
    boundaries = {LENGTHS[0], LENGTHS[0] + 1, -1, 0, 1, smallest - 1, smallest, smallest + 1,
                  half_ring - 1, half_ring, half_ring + 1, whole_body - 1, whole_body,
                  whole_body + 1, largest - 1, largest, largest + 1, largest + 2,
                  LENGTHS[-1] - 1, LENGTHS[-1]}
    rng = H.seeded("lengths/%d" % msg_id)
    spread = set(rng.sample(LENGTHS, SPREAD))
    return sorted(length for length in boundaries | spread if length in LENGTHS)


def sweep(msg_id, body, first_sentinel, lengths=LENGTHS, every=EVERY):
    """The frames of the given length fields with a sentinel after every `every` of them and one
    after the last, and the next sentinel number."""
    parts = []
    number = first_sentinel
    for index, length in enumerate(lengths):
        if 4 <= length <= 4 + H.RING_SIZE:
            content = (body + bytes(max(0, length - 4 - len(body))))[:length - 4]
        else:
            content = body
        parts.append(H.frame(msg_id, content, length))
        if index % every == every - 1 or index == len(lengths) - 1:
            parts.append(H.sentinel(number))
            number += 1
    return b"".join(parts), number


def expected_count(model, msg_id):
    if msg_id in EXECUTED_LINE:
        return len(model.executed(msg_id))
    if CREATED_LINE[msg_id] == "~Event()":
        return sum(1 for p in model.parsed if gp.MESSAGE_TYPES[p.id].kind == gp.KIND_EVENT)
    return len(model.parsed)


def selected_ids():
    chosen = os.environ.get("HOSTILE_ID")
    if chosen:
        return [int(chosen)]
    return sorted(H.RECEIVABLE)


class LengthSweepTest(unittest.TestCase):

    def test_every_length_field(self):
        for msg_id in selected_ids():
            with self.subTest(id=msg_id):
                self.sweep_one(msg_id)

    def sweep_one(self, msg_id):
        body = H.sample_message(msg_id).encode_body()
        line = EXECUTED_LINE.get(msg_id) or CREATED_LINE[msg_id]
        if H.FULL_TABLES:
            lengths, every = LENGTHS, EVERY
        else:
            lengths, every = sampled_lengths(msg_id, body), SAMPLE_EVERY
        accepted = sum(1 for length in lengths if 4 <= length <= 4 + H.RING_SIZE)
        started = time.monotonic()
        with H.Player(counted=(line,)) as player:
            player.ensure_connection()
            first = player.next_sentinel
            data, player.next_sentinel = sweep(msg_id, body, first, lengths, every)
            model = H.predict(data)
            # The stream is built so that it keeps the client in step and ends nothing.
            self.assertIsNone(model.exit_id)
            self.assertEqual(model.held, [])
            self.assertEqual(model.sentinels(), list(range(first, player.next_sentinel)))
            self.assertEqual(model.skipped_headers, len(lengths) - accepted)
            player.send(data)
            # The client reads at most one ring per poll of its event thread (20 ms), and frames
            # longer than half a ring one per poll: about 5000 polls for a whole sweep.
            seen = player.client.out.wait_count(H.SENTINEL_PREFIX, len(model.sentinels()),
                                                300 * H.SLOW)
            self.assertTrue(seen, "the sentinels stopped at %d of %d:\n%s"
                            % (player.client.out.count(H.SENTINEL_PREFIX),
                               len(model.sentinels()), player.client.report()))
            kept = [text for _, text in player.client.out.kept()
                    if text.startswith(H.SENTINEL_PREFIX)]
            self.assertEqual(kept, [H.SENTINEL_LINE % n for n in model.sentinels()])
            # The last sentinel's own destruction is written just after its line.
            expected = expected_count(model, msg_id)
            player.client.out.wait_count(line, expected, 10 * H.SLOW)
            self.assertEqual(player.client.out.count(line), expected, "lines %r" % line)
            player.close_connection()
        self.assertEqual(player.problems, [], "\n".join(player.problems))
        print("id %d: %d length fields%s, %d read whole, %d executed, %d headers skipped, %.0f s"
              % (msg_id, len(lengths), "" if lengths is LENGTHS else " (a sample)",
                 len(model.parsed) - len(model.sentinels()),
                 len(model.executed(msg_id)), model.skipped_headers, time.monotonic() - started))


if __name__ == "__main__":
    unittest.main()
