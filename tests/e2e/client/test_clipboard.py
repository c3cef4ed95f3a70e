"""The clipboard as a player uses it, with xclip as the other program: a UTF-8 name copied elsewhere
is pasted into the login field with Ctrl+V (line ends and control characters dropped), and a
selected one with the middle button; Ctrl+C copies the selection of the chat line, and Ctrl+X cuts
it; the password field gives nothing to copy; a click on a line of the log copies that line.
"""

import shutil
import unittest

from clientui import LOGIN_FIELD, TEXT_OUTPUT_BOX, Client, gp, gs


@unittest.skipUnless(shutil.which("xclip"), "xclip is not installed (scripts/setup installs it)")
class ClipboardTest(unittest.TestCase):

    def connected(self, server, client):
        session = client.connect(server)
        session.sync()
        client.wait_out("Socket#")
        return session

    def test_a_utf8_name_is_pasted_into_the_login_field(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.login_form()
            client.wait_image(client.login_shown, "the login dialog")
            client.offer_clipboard("C\u00e9cile \u00d8stby\r\n\t")
            # The login field has the keys; the name goes in, then a password typed after it.
            client.type("~")
            client.key("ctrl+v")
            client.key("Tab")
            client.type("pw")
            client.key("Return")
            reply = session.expect(gp.FORM_LOGIN, timeout=10)
            self.assertEqual(reply.raw, gp.login_form("~C\u00e9cile \u00d8stby", "pw", True).encode())
            self.assertEqual(client.exit_by_menu(), 0)

    def test_ctrl_c_copies_and_ctrl_x_cuts_the_chat_lines_selection(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            client.offer_clipboard("Gr\u00fc\u00dfe aus K\u00f6ln")
            client.key("ctrl+v", "Home", "shift+ctrl+Right", "ctrl+c")
            client.wait_clipboard("Gr\u00fc\u00dfe")
            client.key("End", "shift+ctrl+Left", "ctrl+x")
            client.wait_clipboard("K\u00f6ln")
            # Pasted back at the start: the line that goes out shows both.
            client.key("Home", "ctrl+v", "Return")
            message = session.expect(gp.COMMAND_SAY, timeout=10)
            self.assertEqual(message["TEXT"], "K\u00f6lnGr\u00fc\u00dfe aus ")
            self.assertEqual(client.exit_by_menu(), 0)

    def test_the_password_field_gives_nothing_to_copy(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.login_form()
            client.wait_image(client.login_shown, "the login dialog")
            client.offer_clipboard("before")
            client.key("Tab")
            client.type("secret")
            client.key("ctrl+a", "ctrl+c", "ctrl+x", "Return")
            reply = session.expect(gp.FORM_LOGIN, timeout=10)
            self.assertEqual(reply.raw, gp.login_form("", "secret", True).encode())
            # The keys before Return have been handled by now: none of them took the selection.
            self.assertEqual(client.read_clipboard(), "before")
            self.assertEqual(client.exit_by_menu(), 0)


    def test_the_middle_button_pastes_the_primary_selection(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.login_form()
            client.wait_image(client.login_shown, "the login dialog")
            client.offer_clipboard("\u00d8rjan", selection="primary")
            client.click(LOGIN_FIELD, button=2)
            client.key("Tab")
            client.type("pw")
            client.key("Return")
            reply = session.expect(gp.FORM_LOGIN, timeout=10)
            self.assertEqual(reply.raw, gp.login_form("\u00d8rjan", "pw", True).encode())
            self.assertEqual(client.exit_by_menu(), 0)

    def test_a_click_on_a_log_line_copies_it(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            with session.batch():
                session.sync()
                session.say("b\u00f6b", "copy me, please")
            client.wait_out("### b\u00f6b says 'copy me, please'.")
            client.offer_clipboard("something else")
            # The newest line is the log's bottom row.
            x0, y0, w, h = TEXT_OUTPUT_BOX
            client.click((x0 + 150, y0 + h - 8))
            client.wait_clipboard("b\u00f6b says 'copy me, please'.")
            self.assertEqual(client.read_clipboard("primary"), "b\u00f6b says 'copy me, please'.")
            self.assertEqual(client.exit_by_menu(), 0)


if __name__ == "__main__":
    unittest.main()
