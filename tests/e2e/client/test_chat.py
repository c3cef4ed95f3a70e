"""The client as a person uses it to chat: Escape opens the menu, Connect reaches the server of
globals.dat, a say event shows in standard output and in the text window, a typed line goes out as
the chat command; the menu then offers Disconnect; a server that closes gives both lines in order, and the menu then
offers Connect again.
"""

import unittest

from clientui import Client, MENU_BUTTONS, TEXT_OUTPUT_BOX, crop, gp, gs, ink_box


class ChatTest(unittest.TestCase):

    def test_say_event_and_typed_chat_line(self):
        with gs.GameServer() as server, Client(server.port) as client:
            client.open_menu()
            client.click(MENU_BUTTONS["connect"])
            session = server.accept(timeout=10)
            client.wait_out(" ip 0100007f")
            empty_output = crop(client.grab(), TEXT_OUTPUT_BOX)

            with session.batch():
                stamp = session.sync()
                session.say("bob", "hello there")
            client.wait_out("### bob says 'hello there'.")
            client.wait_image(lambda image: crop(image, TEXT_OUTPUT_BOX) != empty_output
                              and ink_box(image, TEXT_OUTPUT_BOX) is not None,
                              "the say line in the text window")

            client.type("hi\n")
            message = session.expect(gp.COMMAND_SAY, timeout=10)
            self.assertEqual(message["TEXT"], "hi")
            self.assertEqual(message["SUBTYPE"], 0)
            # The stamp is the client's synchronised clock: 300 ms behind the sync's stamp when
            # the sync ran, and never ahead of the server's clock since.
            self.assertGreaterEqual(message["TICKS"], stamp - 300)
            self.assertLessEqual(message["TICKS"], server.clock())
            expected = gp.Message(gp.COMMAND_SAY, SUBTYPE=0, TICKS=message["TICKS"], TEXT="hi")
            self.assertEqual(message.raw, expected.encode())
            client.wait_out("Input: 'hi'")
            self.assertEqual(session.problems, [])

            self.assertEqual(client.exit_by_menu(), 0)
            self.assertEqual(client.sanitizer_reports(), [])

    def test_return_in_an_empty_line_without_connection(self):
        with Client(0) as client:
            client.type("\n")
            client.wait_out("Input: ''")
            client.type("abc\n")
            client.wait_out("Input: 'abc'")

    def test_menu_offers_disconnect_which_deletes_the_connection_at_once(self):
        with gs.GameServer() as server, Client(server.port) as client:
            connect_caption = client.connect_caption()
            client.click(MENU_BUTTONS["connect"])
            session = server.accept(timeout=10)
            session.sync()
            client.wait_out("Socket#")

            self.assertNotEqual(client.connect_caption(), connect_caption)
            start = len(client.out())
            client.click(MENU_BUTTONS["connect"])
            client.wait_out("~ConnectThread()", timeout=5, start=start)
            client.wait_out("~IOThread()", timeout=5, start=start)
            self.assertTrue(session.wait_closed(timeout=5))

            # Escape again: Connect, and it connects anew.
            self.assertEqual(client.connect_caption(), connect_caption)
            client.click(MENU_BUTTONS["connect"])
            server.accept(timeout=10)
            self.assertEqual(client.exit_by_menu(), 0)

    def test_server_closing_gives_both_lines_in_order_and_the_menu_then_connects(self):
        with gs.GameServer() as server, Client(server.port) as client:
            connect_caption = client.connect_caption()
            client.click(MENU_BUTTONS["connect"])
            session = server.accept(timeout=10)
            session.sync()
            client.wait_out("Socket#")
            session.close()
            first = client.wait_out("### You have been disconnected from the server.")
            second = client.wait_out("### Disconnected from server.")
            self.assertLess(first, second)
            client.wait_err("disconnected (read() returns 0)")

            # The connection has ended: the menu offers Connect, and the first click connects.
            self.assertEqual(client.connect_caption(), connect_caption)
            start = len(client.out())
            client.click(MENU_BUTTONS["connect"])
            client.wait_out("~IOThread()", timeout=5, start=start)
            server.accept(timeout=10)
            self.assertEqual(client.exit_by_menu(), 0)


if __name__ == "__main__":
    unittest.main()
