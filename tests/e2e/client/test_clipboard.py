"""The clipboard as a player uses it, with xclip as the other program: a UTF-8 name copied elsewhere
is pasted into the login field with Ctrl+V (line ends and control characters dropped); Ctrl+C
copies the selection of the chat line, and Ctrl+X cuts it; the password field gives nothing to
copy.
"""

import shutil
import unittest

from clientui import Client, gp, gs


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
            self.assertEqual(client.read_clipboard(), "Gr\u00fc\u00dfe")
            client.key("End", "shift+ctrl+Left", "ctrl+x")
            self.assertEqual(client.read_clipboard(), "K\u00f6ln")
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
            client.key("ctrl+a", "ctrl+c", "ctrl+x")
            self.assertEqual(client.read_clipboard(), "before")
            client.key("Return")
            reply = session.expect(gp.FORM_LOGIN, timeout=10)
            self.assertEqual(reply.raw, gp.login_form("", "secret", True).encode())
            self.assertEqual(client.exit_by_menu(), 0)


if __name__ == "__main__":
    unittest.main()
