"""Events stamped ahead of the client's synchronised clock wait for it; a disconnect while one is
held far ahead does not wait for it.
"""

import re
import unittest

from clientui import Client, gs

TIMING = re.compile(r"^timing event \((\d+),(\d+)\) (\d+) ms$")


class TimingTest(unittest.TestCase):

    def test_event_ahead_of_the_clock_waits(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = client.connect(server)
            # One write: the sync runs, then the say is parsed at once. The sync puts the clock
            # 300 ms behind its stamp, so a say stamped 1200 ms after it is 1500 ms ahead.
            with session.batch():
                session.sync()
                session.say("bob", "later", at=1200)
            timing = client.wait_out(TIMING)
            seconds, micros, millis = map(int, TIMING.match(client.out()[timing]).groups())
            self.assertEqual((seconds, micros), (millis // 1000, millis % 1000 * 1000))
            # Exactly 1500 when the say is parsed in the millisecond the sync ran.
            self.assertLessEqual(millis, 1500)
            self.assertGreaterEqual(millis, 1400)
            said = client.wait_out("### bob says 'later'.", timeout=10)
            self.assertGreater(said, timing)
            self.assertEqual(client.exit_by_menu(), 0)

    def test_event_stamped_in_the_past_runs_at_once(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = client.connect(server)
            with session.batch():
                session.sync()
                session.say("bob", "earlier", at=-1000)
            client.wait_out("### bob says 'earlier'.")
            self.assertEqual([line for line in client.out() if TIMING.match(line)], [])

    def test_disconnect_while_a_far_future_event_is_held(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = client.connect(server)
            with session.batch():
                session.sync()
                session.say("bob", "never", at=60000)
            client.wait_out(re.compile(r"^timing event \(60,"))
            start = len(client.out())
            client.menu("connect")
            # The held event is a minute away; the event thread ends long before that.
            client.wait_out("~EventThread()", timeout=5, start=start)
            client.wait_out("~IOThread()", timeout=5, start=start)
            self.assertTrue(session.wait_closed(timeout=5))
            self.assertEqual(client.exit_by_menu(), 0)


if __name__ == "__main__":
    unittest.main()
