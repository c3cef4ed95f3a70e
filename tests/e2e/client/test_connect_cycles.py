"""Ten rounds of connect, chat and disconnect in one run of the client, then Exit: every round's
lines and frames arrive, the client ends with status 0, and a client built with sanitizers (or run
under the wrapper in CLIENT_WRAPPER, for instance valgrind) reports no leak, no use after free and
no data race between the connection, event and GUI threads.
"""

import os
import shlex
import unittest

from clientui import Client, gp, gs

ROUNDS = 10


class ConnectCyclesTest(unittest.TestCase):

    def test_ten_rounds_of_connect_chat_and_disconnect(self):
        wrapper = shlex.split(os.environ.get("CLIENT_WRAPPER", ""))
        # A wrapped client starts and answers more slowly.
        slow = 10.0 if wrapper else 1.0
        with gs.GameServer(timeout=600) as server, \
                Client(server.port, command=wrapper or None, start_timeout=30 * slow) as client:
            for round_number in range(ROUNDS):
                with self.subTest(round=round_number):
                    session = client.connect(server, timeout=10 * slow)
                    with session.batch():
                        session.sync()
                        session.say("bob", "round %d" % round_number)
                    client.wait_out("### bob says 'round %d'." % round_number, timeout=10 * slow)
                    client.type("hi %d\n" % round_number)
                    message = session.expect(gp.COMMAND_SAY, timeout=10 * slow)
                    self.assertEqual(message["TEXT"], "hi %d" % round_number)
                    start = len(client.out())
                    client.menu("connect")
                    client.wait_out("~IOThread()", timeout=10 * slow, start=start)
                    self.assertTrue(session.wait_closed(timeout=10 * slow))
            self.assertEqual(client.exit_by_menu(timeout=60 * slow), 0)
            self.assertEqual(client.sanitizer_reports(), [], "\n".join(client.err()))


if __name__ == "__main__":
    unittest.main()
