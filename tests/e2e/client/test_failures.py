"""Connections that cannot be made: a port where nothing listens and a host that does not resolve
are reported, the client keeps running, and the failed connection is still offered for
disconnecting; a working connection can follow.
"""

import socket
import unittest

from clientui import Client, MENU_BUTTONS, OPTIONS_OK, PORT_FIELD, gs


def closed_port():
    """A loopback port that was free a moment ago and has no listener."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class FailuresTest(unittest.TestCase):

    def assertConnectFailsAndClientRuns(self, client, address_line):
        connect_caption = client.connect_caption()
        client.click(MENU_BUTTONS["connect"])
        client.wait_out(address_line)
        client.wait_err("connect() failed")
        self.assertIsNone(client.process.process.poll())
        # Still an object: the menu offers Disconnect, which deletes it.
        self.assertNotEqual(client.connect_caption(), connect_caption)
        start = len(client.out())
        client.click(MENU_BUTTONS["connect"])
        client.wait_out("~IOThread()", timeout=5, start=start)
        self.assertEqual(client.connect_caption(), connect_caption)

    def test_nothing_listening(self):
        with Client(closed_port()) as client:
            self.assertConnectFailsAndClientRuns(client, " ip 0100007f")
            self.assertEqual(client.exit_by_menu(), 0)
            self.assertNotIn("### Not connected.", client.out())

    def test_unresolvable_host(self):
        with Client(2056, host="no-such-host.invalid") as client:
            self.assertConnectFailsAndClientRuns(client, " ip 00000000")
            self.assertEqual(client.exit_by_menu(), 0)

    def test_failed_then_working_connection(self):
        with gs.GameServer() as server, Client(closed_port()) as client:
            self.assertConnectFailsAndClientRuns(client, " ip 0100007f")
            client.open_options()
            client.clear_field(PORT_FIELD)
            client.type(str(server.port), inside=None)
            client.click(OPTIONS_OK)
            client.click(MENU_BUTTONS["connect"])
            session = server.accept(timeout=10)
            session.sync()
            session.say("bob", "finally")
            client.wait_out("### bob says 'finally'.")
            self.assertEqual(client.exit_by_menu(), 0)


if __name__ == "__main__":
    unittest.main()
