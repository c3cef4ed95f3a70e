"""The player form as a person answers it: one button per name, the second button chosen sends
SELECTED with that name and OK 1, a later form shows exactly its own names, the keyboard alone
chooses (Up, Down, Tab, Return, a digit), a right click opens the context menu and leaves the
dialog waiting for a choice.
"""

import unittest

from clientui import Client, INPUT_LINE, client_point, PLAYER_DIALOG, gp, gs, player_button

PLAYER_BLANK = client_point(PLAYER_DIALOG, 100, 180)


class PlayersTest(unittest.TestCase):

    def connected(self, server, client):
        session = client.connect(server)
        session.sync()
        client.wait_out("Socket#")
        return session

    def test_three_names_then_the_second_chosen(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.player_form(players=["Aldo", "Berit", "Cecil"])
            image = client.wait_image(lambda im: client.player_buttons(im) > 0, "player buttons")
            self.assertEqual(client.player_buttons(image), 3)
            client.click(player_button(1))
            reply = session.expect(gp.FORM_PLAYER_SELECT, timeout=10)
            expected = gp.player_form(["Aldo", "Berit", "Cecil"], "Berit", True)
            self.assertEqual(reply.raw, expected.encode())
            client.wait_image(lambda im: not client.player_dialog_shown(im),
                              "the player dialog closed")
            self.assertEqual(client.exit_by_menu(), 0)

    def test_a_second_form_shows_exactly_its_own_names(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.player_form(players=["Aldo", "Berit", "Cecil"])
            client.wait_image(lambda im: client.player_buttons(im) == 3, "three player buttons")
            session.player_form(players=["Dora", "Egon"])
            client.wait_image(lambda im: client.player_buttons(im) == 2, "two player buttons")
            client.click(player_button(0))
            reply = session.expect(gp.FORM_PLAYER_SELECT, timeout=10)
            self.assertEqual(reply.raw, gp.player_form(["Dora", "Egon"], "Dora", True).encode())
            # The first form was replaced unanswered: this is the only reply.
            self.assertEqual(client.exit_by_menu(), 0)
            self.assertEqual([m.name for m in session.received], ["Form::PlayerSelect"])

    def test_the_keyboard_alone_chooses(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            names = ["Aldo", "Berit", "Cecil"]
            # Down and Return; Tab, Shift+Tab and Up; a digit: each chooses without the mouse.
            for keys, chosen in ((["Down", "Return"], "Berit"),
                                 (["Tab", "Tab", "shift+Tab", "Up", "Down", "Return"], "Berit"),
                                 (["3"], "Cecil")):
                with self.subTest(keys=keys):
                    session.player_form(players=names)
                    client.wait_image(lambda im: client.player_buttons(im) == 3, "three player buttons")
                    client.key(*keys)
                    reply = session.expect(gp.FORM_PLAYER_SELECT, timeout=10)
                    self.assertEqual(reply.raw, gp.player_form(names, chosen, True).encode())
                    client.wait_image(lambda im: not client.player_dialog_shown(im),
                                      "the player dialog closed")
            # None of those keys reached the chat line: the next line is only what is typed now.
            client.type("x\n")
            self.assertEqual(session.expect(gp.COMMAND_SAY, timeout=10)["TEXT"], "x")
            self.assertEqual(client.exit_by_menu(), 0)

    def test_right_click_opens_the_context_menu_and_sends_nothing(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.player_form(players=["Aldo", "Berit"], selected="before")
            client.wait_image(lambda im: client.player_dialog_shown(im) and client.player_buttons(im) == 2,
                              "the player dialog")
            client.right_click(PLAYER_BLANK)
            client.wait_image(client.context_menu_at(PLAYER_BLANK), "the context menu on the dialog")
            # A chat line sent after the click arrives first: the click sent no answer. (The chat
            # line takes the keys back from the dialog with a click.)
            client.click(INPUT_LINE)
            client.type("still here\n", inside=None)
            self.assertEqual(session.expect(gp.COMMAND_SAY, timeout=10)["TEXT"], "still here")
            self.assertEqual([m.name for m in session.received], ["Command::Say"])
            # A click outside the menu closes it; the dialog is still there to choose from.
            client.click((600, 20))
            client.wait_image(lambda im: client.player_dialog_shown(im) and client.player_buttons(im) == 2,
                              "the player dialog, still open")
            client.click(player_button(1))
            reply = session.expect(gp.FORM_PLAYER_SELECT, timeout=10)
            self.assertEqual(reply.raw, gp.player_form(["Aldo", "Berit"], "Berit", True).encode())
            self.assertEqual(client.exit_by_menu(), 0)


if __name__ == "__main__":
    unittest.main()
