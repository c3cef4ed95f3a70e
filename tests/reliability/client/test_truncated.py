"""Truncated frames: every prefix of a frame of every class the client receives, on its own and
directly followed by the next class's whole frame (which the cut frame's length swallows, in part
or whole). After each case the connection gets filler that completes the frame in progress and a
sentinel that must show. Where completing the frame would end the process (its header, completed
from the bytes behind it, names an unknown id), or where the swallowed bytes make an event stamped
far ahead that holds the event thread, the server closes the connection instead, and the client
must notice, end the wait and connect again for the next case. The client never ends by itself,
and no sanitizer reports."""

import unittest

import hostile as H


class TruncatedFramesTest(unittest.TestCase):

    def test_every_prefix_of_every_frame(self):
        frames = [m.encode() for m in H.sample_messages()]
        cases = []
        for index, whole in enumerate(frames):
            following = frames[(index + 1) % len(frames)]
            name = H.gp.MESSAGE_TYPES[whole[1] | whole[2] << 8].name
            for cut in range(1, len(whole)):
                cases.append(H.Case("%s cut at %d" % (name, cut), whole[:cut]))
                cases.append(H.Case("%s cut at %d, then a whole frame" % (name, cut),
                                    whole[:cut] + following))
        with H.Player() as player:
            for case in cases:
                player.play(case)
        self.assertEqual(player.problems, [], "\n".join(player.problems))
        self.assertEqual(player.exits, 0)
        print(player.summary())


if __name__ == "__main__":
    unittest.main()
