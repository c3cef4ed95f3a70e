"""Connections that cannot be made: a port where nothing listens and a host that does not resolve
are reported on standard error and in the log window (host, port and reason), the client keeps
running, and the menu offers Connect again, whose next click connects anew.
"""

import socket
import unittest

from clientui import Client, MENU_BUTTONS, OPTIONS_OK, PORT_FIELD, TEXT_OUTPUT_BOX, crop, gs


def closed_port():
    """A loopback port that was free a moment ago and has no listener."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class FailuresTest(unittest.TestCase):

    def assertConnectFailsAndClientRuns(self, client, address_line, log_line):
        connect_caption = client.connect_caption()
        empty_log = crop(client.grab(), TEXT_OUTPUT_BOX)
        client.click(MENU_BUTTONS["connect"])
        client.wait_out(address_line)
        client.wait_err("connect() failed")
        client.wait_out("### " + log_line)
        client.wait_image(lambda image: crop(image, TEXT_OUTPUT_BOX) != empty_log,
                          "the failure in the log window")
        self.assertIsNone(client.process.process.poll())
        # The menu says what its click does: Connect.
        self.assertEqual(client.connect_caption(), connect_caption)

    def test_nothing_listening(self):
        port = closed_port()
        with Client(port) as client:
            self.assertConnectFailsAndClientRuns(
                client, " ip 0100007f", "Could not connect to 127.0.0.1 port %d: Connection refused." % port)
            self.assertEqual(client.exit_by_menu(), 0)
            self.assertNotIn("### Not connected.", client.out())

    def test_unresolvable_host(self):
        with Client(2056, host="no-such-host.invalid") as client:
            self.assertConnectFailsAndClientRuns(
                client, " ip 00000000",
                "Could not connect to no-such-host.invalid port 2056: the host name could not be resolved.")
            self.assertEqual(client.exit_by_menu(), 0)

    def test_the_click_after_a_failed_connect_connects(self):
        with gs.GameServer() as server, Client(closed_port()) as client:
            self.assertConnectFailsAndClientRuns(client, " ip 0100007f", "Could not connect to 127.0.0.1")
            client.open_options()
            client.clear_field(PORT_FIELD)
            client.type(str(server.port), inside=None)
            client.click(OPTIONS_OK)
            # The click into the options dialog closed the menu; the first click on its first
            # button connects.
            client.menu("connect")
            session = server.accept(timeout=10)
            session.sync()
            session.say("bob", "finally")
            client.wait_out("### bob says 'finally'.")
            self.assertEqual(client.exit_by_menu(), 0)


if __name__ == "__main__":
    unittest.main()
