"""The chat line as a player edits it: the cursor moves by character, by word and to the ends, text
typed or deleted in the middle of the line lands there, Shift selects and typing replaces the
selection; the edited line goes out as one chat command, byte for byte. Up and Down bring back the
lines sent before and the unsent draft; a held key repeats.
"""

import time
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

    def test_history_brings_back_sent_lines_and_the_draft(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            for line in ("first line", "second line"):
                client.type(line + "\n")
                self.assertEqual(self.said(session), line)
            client.type("a draft")
            # Up twice: the first line, edited and sent again.
            client.key("Up", "Up")
            client.type(" again\n")
            self.assertEqual(self.said(session), "first line again")
            # Up, Down past the newest line: the draft is gone with the line it was typed into,
            # so a new draft is typed, walked away from and brought back.
            client.type("new draft")
            client.key("Up", "Up", "Down", "Down")
            client.type("!\n")
            self.assertEqual(self.said(session), "new draft!")
            client.key("Up", "Up", "Up", "Return")
            self.assertEqual(self.said(session), "second line")
            self.assertEqual(client.exit_by_menu(), 0)

    def test_a_held_key_repeats(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            client.type("<")
            client.xvfb.run(["xdotool", "keydown", "x"])
            time.sleep(1.5)
            client.xvfb.run(["xdotool", "keyup", "x"])
            client.type(">\n")
            text = self.said(session)
            self.assertRegex(text, r"^<x+>$")
            # Held for 1.5 s: the first press and more than a few repeats.
            self.assertGreater(len(text) - 2, 5, text)
            self.assertEqual(client.exit_by_menu(), 0)


if __name__ == "__main__":
    unittest.main()
