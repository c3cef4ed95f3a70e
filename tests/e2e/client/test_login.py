"""The login form as a person answers it: the login dialog opens, the typed login and password
(shown masked) come back with OK 1, Cancel gives OK 0, a right click opens the context menu and
loses nothing typed, a second form empties the fields; the password is in no output of the client.
"""

import unittest

from clientui import (Client, INPUT_LINE, LOGIN_BLANK, LOGIN_CANCEL, LOGIN_FIELD, LOGIN_FIELD_BOX,
                      LOGIN_OK, PASSWORD_FIELD, PASSWORD_FIELD_BOX, gp, gs, ink_box)

PASSWORD = "spy9jump"
# The baseline of a field's text in its inner box: half the 25-pixel field plus half the 15-point
# font, less the field's border.
BASELINE = 12 + 7 - 1


class LoginTest(unittest.TestCase):

    def connected(self, server, client):
        session = client.connect(server)
        session.sync()
        client.wait_out("Socket#")
        return session

    def assertPasswordNowhere(self, client):
        self.assertEqual([line for line in client.out() + client.err() if PASSWORD in line], [])

    def test_ok_sends_the_typed_login_and_password(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.login_form()
            client.wait_image(client.login_shown, "the login dialog")
            client.click(LOGIN_FIELD)
            client.type("alice", inside=None)
            client.click(PASSWORD_FIELD)
            client.type(PASSWORD, inside=None)
            # The keys go to the input line from here on, and neither field shows a caret.
            client.click(INPUT_LINE)
            image = client.wait_image(lambda im: ink_box(im, PASSWORD_FIELD_BOX) is not None,
                                      "the masked password")
            login_ink = ink_box(image, LOGIN_FIELD_BOX)
            password_ink = ink_box(image, PASSWORD_FIELD_BOX)
            self.assertIsNotNone(login_ink)
            # '*' sits above the baseline; the clear text would reach below it (p, y, j).
            self.assertLess(password_ink[3], PASSWORD_FIELD_BOX[1] + BASELINE - 2)
            self.assertGreaterEqual(password_ink[2] - password_ink[0], 40)

            client.click(LOGIN_OK)
            reply = session.expect(gp.FORM_LOGIN, timeout=10)
            self.assertEqual(reply.raw, gp.login_form("alice", PASSWORD, True).encode())
            client.wait_image(lambda im: not client.login_shown(im), "the login dialog closed")
            client.wait_out("SEND_LOGIN: BufMessage()")
            self.assertEqual(client.exit_by_menu(), 0)
            self.assertPasswordNowhere(client)

    def test_cancel_sends_ok_0_without_the_typed_texts(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.login_form(login="preset")
            client.wait_image(client.login_shown, "the login dialog")
            client.click(LOGIN_FIELD)
            client.type("alice", inside=None)
            client.click(PASSWORD_FIELD)
            client.type(PASSWORD, inside=None)
            client.click(LOGIN_CANCEL)
            reply = session.expect(gp.FORM_LOGIN, timeout=10)
            self.assertEqual(reply.raw, gp.login_form("preset", "", False).encode())
            client.wait_image(lambda im: not client.login_shown(im), "the login dialog closed")
            self.assertEqual(client.exit_by_menu(), 0)
            self.assertPasswordNowhere(client)

    def test_right_click_opens_the_context_menu_and_keeps_the_dialog(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.login_form(login="preset", password="given")
            client.wait_image(client.login_shown, "the login dialog")
            client.click(LOGIN_FIELD)
            client.type("typed", inside=None)
            for point in (LOGIN_FIELD, LOGIN_BLANK):
                client.right_click(point)
                client.wait_image(client.context_menu_at(point), "the context menu")
            # A click outside the menu, on the dialog, closes the menu; nothing was sent meanwhile
            # (a chat line after the clicks arrives first), and the typed login is still there.
            client.click(PASSWORD_FIELD)
            client.type(PASSWORD, inside=None)
            client.click(INPUT_LINE)
            client.type("before the answer\n", inside=None)
            self.assertEqual(session.expect(gp.COMMAND_SAY, timeout=10)["TEXT"], "before the answer")
            client.click(LOGIN_OK)
            reply = session.expect(gp.FORM_LOGIN, timeout=10)
            self.assertEqual(reply.raw, gp.login_form("typed", PASSWORD, True).encode())
            self.assertEqual([m.name for m in session.received], ["Command::Say", "Form::Login"])
            self.assertEqual(client.exit_by_menu(), 0)

    def test_second_form_shows_the_same_dialog_with_empty_fields(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.login_form()
            client.wait_image(client.login_shown, "the login dialog")
            client.click(LOGIN_FIELD)
            client.type("half", inside=None)
            client.click(INPUT_LINE)
            client.wait_image(lambda im: ink_box(im, LOGIN_FIELD_BOX) is not None, "typed text")
            session.login_form()
            # Empty but for the caret: the login field has the focus again.
            client.wait_image(lambda im: ink_box(im, LOGIN_FIELD_BOX) is None
                              or ink_box(im, LOGIN_FIELD_BOX)[2] - ink_box(im, LOGIN_FIELD_BOX)[0] < 12,
                              "an emptied field")
            client.click(LOGIN_OK)
            reply = session.expect(gp.FORM_LOGIN, timeout=10)
            self.assertEqual(reply.raw, gp.login_form("", "", True).encode())
            # The first form was never answered: one reply only.
            self.assertEqual(client.exit_by_menu(), 0)
            self.assertEqual([m.name for m in session.received], ["Form::Login"])

    def test_without_connection_the_answer_is_not_sent(self):
        # A form that arrived on a connection that was then closed by the user.
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.login_form()
            client.wait_image(client.login_shown, "the login dialog")
            client.menu("connect")
            self.assertTrue(session.wait_closed(timeout=5))
            client.click(LOGIN_OK)
            client.wait_out("SEND_LOGIN: m_pclConnectThread is NULL")
            client.wait_image(lambda im: not client.login_shown(im), "the login dialog closed")
            self.assertEqual(client.exit_by_menu(), 0)


if __name__ == "__main__":
    unittest.main()
