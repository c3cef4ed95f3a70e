"""Ids the client cannot create: the chat command (10001, which the client only sends), ids between
and around the table's, and unknown element ids inside a server list. A frame of such an id with
a length the client accepts ends the process once its body has arrived, with the line
"EventFactory: Unknown event id: N" last on standard error and exit status 255. With any other
length the header is skipped and the client goes on: every one of the 57 535 such length fields
of the chat command is tried on one connection. The accepted lengths of the chat command end the
process each time, so a sample of them is tried, each on a client of its own: the smallest, the
body's own length and its neighbours, the largest, and every 250th between.
"""

import struct
import unittest

import hostile as H
from hostile import gp

COMMAND_BODY = gp.command_say("hello", H.PAST).encode_body()
OTHER_IDS = (0, 1, 10000, 10002, 20000, 20010, 29999, 30000, 30004, 40000, 40002, 65535)
# The edges of the accepted range and of the body's own length, and every 250th length between.
ACCEPTED_SAMPLE = sorted(set(
    [4, 5, 3 + len(COMMAND_BODY), 4 + len(COMMAND_BODY), 5 + len(COMMAND_BODY),
     3 + H.RING_SIZE, 4 + H.RING_SIZE] + list(range(4, 5 + H.RING_SIZE, 250))))


def padded(body, length):
    return (body + bytes(max(0, length - 4 - len(body))))[:length - 4]


def server_list(*elements):
    """A server list form whose DATA holds the given (element id, element body) pairs."""
    body = b"\x01" + struct.pack("<h", len(elements))
    for element_id, element_body in elements:
        body += struct.pack("<H", element_id) + element_body
    return H.frame(gp.FORM_SERVER_SELECT, body)


class UnknownIdTest(unittest.TestCase):

    def run_cases(self, cases, expect_exits):
        with H.Player() as player:
            for case in cases:
                player.play(case)
        self.assertEqual(player.problems, [], "\n".join(player.problems))
        self.assertEqual(player.exits, expect_exits, player.summary())
        print(player.summary())

    def test_rejected_lengths_of_the_chat_command_are_skipped(self):
        frames = [H.frame(gp.COMMAND_SAY, COMMAND_BODY, length) for length in range(-32768, 32768)
                  if not 4 <= length <= 4 + H.RING_SIZE]
        self.assertEqual(len(frames), 57535)
        cases = [H.Case("chat command, lengths %d..." % (index * 4096),
                        b"".join(frames[index * 4096:(index + 1) * 4096]))
                 for index in range((len(frames) + 4095) // 4096)]
        self.run_cases(cases, 0)

    def test_accepted_lengths_of_the_chat_command_end_the_process(self):
        cases = [H.Case("chat command, length %d" % length,
                        H.frame(gp.COMMAND_SAY, padded(COMMAND_BODY, length), length))
                 for length in ACCEPTED_SAMPLE]
        self.run_cases(cases, len(cases))

    def test_other_unknown_ids_end_the_process(self):
        cases = [H.Case("id %d" % msg_id, H.frame(msg_id, b"\x00\x01\x00"))
                 for msg_id in OTHER_IDS]
        # One of them behind a frame of every known class.
        cases.append(H.Case("id 65535 behind known frames",
                            b"".join(m.encode() for m in H.sample_messages()) +
                            H.frame(65535, b"")))
        self.run_cases(cases, len(cases))

    def test_unknown_element_ids_of_a_server_list_end_the_process(self):
        entry = (gp.DATA_SERVER, gp.server_data("a", "b").encode_body())
        cases = [
            H.Case("element 10001 second", server_list(entry, (gp.COMMAND_SAY, COMMAND_BODY))),
            H.Case("element 0 first", server_list((0, b""))),
            H.Case("element 40002 nested one level down",
                   server_list((gp.FORM_SERVER_SELECT,
                                b"\x00\x01\x00" + struct.pack("<H", 40002)))),
        ]
        self.run_cases(cases, len(cases))


if __name__ == "__main__":
    unittest.main()
