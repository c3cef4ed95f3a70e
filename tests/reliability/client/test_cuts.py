"""A disconnect after every byte of a valid session: the session is a frame of every class the
client receives (the server list, login and player forms, a sync, then every event, due at once),
and for every n from 0 to its length the server sends the first n bytes and closes. The client must
notice every end of connection, connect again from its menu, execute exactly the messages that
arrived whole (counted by their output lines over all the cuts), never end, and leave no sanitizer
report. HOSTILE_PART=k/N runs the k-th of N equal ranges of n (all of them when it is not set).
"""

import os
import unittest

import hostile as H
from hostile import gp

# Lines by which messages show that they were executed, all written on the event thread.
LINES = {
    gp.EVENT_SYNC: "Sync event@0 ",
    gp.EVENT_SAY: "### bob says 'hello'.",
    gp.EVENT_TEXT: "### one",
    gp.EVENT_CHANNEL: "### :ops:bob> hi all",
    gp.EVENT_PLAYER_INFO: "You are player#7 'anna'",
    gp.FORM_LOGIN: "Login::Execute()",
}
FORM_LINE = "Form received - add to input thread form list"


def session_bytes():
    return b"".join(m.encode() for m in H.sample_messages())


def part_range(total):
    """The cut points of this part: HOSTILE_PART=k/N gives the k-th of N ranges of 0..total."""
    part = os.environ.get("HOSTILE_PART")
    if not part:
        return range(total + 1)
    k, n = (int(x) for x in part.split("/"))
    size = (total + 1 + n - 1) // n
    return range((k - 1) * size, min(total + 1, k * size))


def expected_lines(model):
    counts = {line: len(model.executed(msg_id)) for msg_id, line in LINES.items()
              if line != LINES[gp.FORM_LOGIN]}
    counts[FORM_LINE] = sum(len(model.executed(i)) for i in
                            (gp.FORM_SERVER_SELECT, gp.FORM_LOGIN, gp.FORM_PLAYER_SELECT))
    return counts


class CutsTest(unittest.TestCase):

    def test_a_disconnect_after_every_byte(self):
        data = session_bytes()
        cuts = part_range(len(data))
        counted = tuple(line for line in LINES.values() if line != LINES[gp.FORM_LOGIN]) + \
            (FORM_LINE,)
        expected = dict.fromkeys(counted, 0)
        with H.Player(counted=counted) as player:
            for cut in cuts:
                player.ensure_connection()
                player.send(data[:cut])
                for line, count in expected_lines(player.model).items():
                    expected[line] += count
                self.assertIsNone(player.model.exit_id)
                player.close_connection()
            # A whole session and a sentinel at the end: once the sentinel shows, the event
            # threads of every earlier connection have been joined, so their lines are all out.
            player.ensure_connection()
            player.send(data)
            for line, count in expected_lines(player.model).items():
                expected[line] += count
            self.assertTrue(player.check_sentinel("the whole session"))
            seen = {line: player.client.out.count(line) for line in counted}
            player.close_connection()
        self.assertEqual(player.problems, [], "\n".join(player.problems))
        self.assertEqual(seen, expected)
        self.assertEqual(player.clients, 1, "the client ended on the way: " + player.summary())
        print("cuts %d..%d of a %d-byte session on %d connections of one client"
              % (cuts[0], cuts[-1], len(data), player.connections))


if __name__ == "__main__":
    unittest.main()
