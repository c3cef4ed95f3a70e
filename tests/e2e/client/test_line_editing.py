"""The chat line as a player edits it: the cursor moves by character, by word and to the ends, text
typed or deleted in the middle of the line lands there, Shift selects and typing replaces the
selection; the edited line goes out as one chat command, byte for byte.
"""

import unittest

from clientui import Client, gp, gs


class LineEditingTest(unittest.TestCase):

    def connected(self, server, client):
        session = client.connect(server)
        session.sync()
        client.wait_out("Socket#")
        return session

    def said(self, session):
        message = session.expect(gp.COMMAND_SAY, timeout=10)
        expected = gp.Message(gp.COMMAND_SAY, SUBTYPE=0, TICKS=message["TICKS"], TEXT=message["TEXT"])
        self.assertEqual(message.raw, expected.encode())
        return message["TEXT"]

    def test_editing_in_the_middle_of_a_line_and_sending_it(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            rows = [
                # (what is typed, keys pressed, then what is typed) and the line that goes out.
                ("say world", ["ctrl+Left"], "hello ", "say hello world"),
                ("abXcd", ["Left", "Left", "BackSpace"], "", "abcd"),
                ("abXcd", ["Home", "Right", "Right", "Delete"], "", "abcd"),
                ("one two three", ["ctrl+Left", "ctrl+BackSpace"], "", "one three"),
                ("keep this", ["shift+Home"], "new", "new"),
                ("x", ["Home"], "first ", "first x"),
            ]
            for typed, keys, more, sent in rows:
                with self.subTest(sent):
                    client.type(typed)
                    client.key(*keys)
                    if more:
                        client.type(more)
                    client.key("Return")
                    self.assertEqual(self.said(session), sent)
            self.assertEqual(client.exit_by_menu(), 0)


if __name__ == "__main__":
    unittest.main()
