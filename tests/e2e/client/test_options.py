"""The options dialog as a person uses it: host and port for the next connection, taken from the
fields as typed ("abc" is port 0, a number followed by other text is that number), kept when
cancelled, and written to globals.dat at exit.
"""

import unittest

from clientui import (Client, HOST_FIELD, INPUT_LINE, OPTIONS_CANCEL, OPTIONS_OK, PORT_FIELD,
                      PORT_FIELD_BOX, crop, gs)


class OptionsTest(unittest.TestCase):

    def test_port_abc_is_port_0_for_the_next_connection(self):
        with Client(4321) as client:
            client.open_options()
            client.clear_field(PORT_FIELD)
            client.type("abc", inside=None)
            client.click(OPTIONS_OK)
            client.wait_image(lambda im: not client.options_shown(im), "the options dialog closed")
            # The click into the dialog closed the menu; Connect now tries port 0, fails and
            # leaves the client running.
            client.menu("connect")
            client.wait_out(" ip 0100007f")
            client.wait_err("connect() failed")
            self.assertIsNone(client.process.process.poll())
            self.assertEqual(client.exit_by_menu(), 0)
            self.assertEqual(client.settings()["port"], "0")
            self.assertEqual(client.settings()["host"], "127.0.0.1")

    def test_host_and_port_with_trailing_text_reach_the_server(self):
        with gs.GameServer(host="127.0.0.1") as server, Client(1, host="nowhere.invalid") as client:
            client.open_options()
            client.clear_field(HOST_FIELD)
            client.type("localhost", inside=None)
            client.clear_field(PORT_FIELD)
            client.type("%dx" % server.port, inside=None)
            client.click(OPTIONS_OK)
            client.wait_image(lambda im: not client.options_shown(im), "the options dialog closed")
            client.menu("connect")
            session = server.accept(timeout=10)
            session.sync()
            client.wait_out(" ip 0100007f")
            self.assertEqual(client.exit_by_menu(), 0)
            settings = client.settings()
            self.assertEqual(settings["host"], "localhost")
            self.assertEqual(settings["port"], str(server.port))

    def test_cancel_keeps_the_settings_and_reopening_shows_them(self):
        with Client(4321) as client:
            image = client.open_options()
            shown = crop(image, PORT_FIELD_BOX)
            client.clear_field(PORT_FIELD)
            client.type("999", inside=None)
            client.click(INPUT_LINE)
            client.wait_image(lambda im: crop(im, PORT_FIELD_BOX) != shown, "the edited port")
            client.click(OPTIONS_CANCEL)
            client.wait_image(lambda im: not client.options_shown(im), "the options dialog closed")
            client.menu("options")
            client.wait_image(lambda im: client.options_shown(im)
                              and crop(im, PORT_FIELD_BOX) == shown, "the port setting again")
            self.assertEqual(client.exit_by_menu(), 0)
            self.assertEqual(client.settings()["port"], "4321")


if __name__ == "__main__":
    unittest.main()
