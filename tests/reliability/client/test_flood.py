"""A flood of 100 000 chat events, due at once, sent as fast as the client takes them. Meanwhile:
  * the client's VmRSS (from /proc/PID/status, every 20 ms) may grow by at most RSS_GROWTH_BOUND
    over its size after a warm-up of the same chat lines: the text window keeps only the lines it
    shows and nothing else may pile up (a sanitizer build runs with a small quarantine for this,
    so that freed memory held for use-after-free checks does not count as growth);
  * a key press still reaches the input line: every PRESS_INTERVAL a letter and Return are typed
    with xdotool, and the "Input: '...'" line must follow; the median time from starting xdotool
    to that line must stay within 100 ms (the median of many presses, so that one press that
    meets a busy moment of a loaded machine does not decide), and each typed line must also
    reach the server as the chat command;
  * every chat line arrives, in order, and the client keeps running, exits normally when told,
    and leaves no sanitizer report.
"""

import os
import statistics
import threading
import time
import unittest

import hostile as H
from hostile import gp, procutil

FLOOD = 100000
WARM_UP = 5000
RSS_GROWTH_BOUND = 8 * 1024           # KiB
LATENCY_BOUND = 0.100                 # s, median of the presses during the flood
PRESS_INTERVAL = 0.1                  # s
MIN_PRESSES = 5
FLOOD_LINE = "### flood says 'line "


def chat_lines(first, count):
    return b"".join(gp.say_event("flood", "line %d" % n, H.PAST).encode()
                    for n in range(first, first + count))


class Sampler(threading.Thread):
    """VmRSS of the client every 20 ms until stopped; keeps the largest value."""

    def __init__(self, client):
        super().__init__(daemon=True)
        self.client = client
        self.peak = 0
        self.samples = 0
        self._halt = threading.Event()

    def run(self):
        while not self._halt.is_set():
            rss = self.client.rss_kib()
            if rss is not None:
                self.peak = max(self.peak, rss)
                self.samples += 1
            self._halt.wait(0.02)

    def stop(self):
        self._halt.set()
        self.join(5)


class FloodTest(unittest.TestCase):

    def press(self, client, letter):
        """Types a letter and Return; returns the seconds until the input line reported it, None
        when it never did."""
        start = len(client.out.kept())
        began = time.monotonic()
        client.xvfb.run(["xdotool", "key", "--delay", "0", letter, "Return"])
        wanted = H.INPUT_LINE + letter + "'"
        index = client.out.wait_kept(lambda line: line == wanted, start, 10 * H.SLOW)
        if index is None:
            return None
        return client.out.kept()[index][0] - began

    def test_a_hundred_thousand_chat_events(self):
        # A small quarantine in sanitizer builds: see the module's description.
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = {"ASAN_OPTIONS": (asan + ":" if asan else "") + "quarantine_size_mb=2"}
        with H.Player(counted=(FLOOD_LINE,), kept=(FLOOD_LINE,), env=env) as player:
            player.ensure_connection()
            client = player.client
            session = player.session
            player.send(chat_lines(0, WARM_UP))
            self.assertTrue(player.check_sentinel("warm-up"))
            client.pointer.move(client.wid, 600, 20)
            idle = [self.press(client, letter) for letter in "abcde"]
            for letter in "abcde":
                session.expect(gp.COMMAND_SAY, timeout=10 * H.SLOW, match={"TEXT": letter})
            baseline = client.rss_kib()

            data = chat_lines(WARM_UP, FLOOD)
            player.model.feed(data)
            sampler = Sampler(client)
            sampler.start()
            sender = threading.Thread(target=self.send_all, args=(player.session, data),
                                      daemon=True)
            started = time.monotonic()
            sender.start()
            latencies = []
            letters = "fghijklmnopqrstuvwxyz"
            while client.out.count(FLOOD_LINE) < WARM_UP + FLOOD and \
                    time.monotonic() - started < procutil.scaled(300 * H.SLOW):
                letter = letters[len(latencies) % len(letters)]
                seconds = self.press(client, letter)
                latencies.append((letter, seconds))
                if seconds is not None:
                    # The typed line leaves on the connection the flood comes in on.
                    session.expect(gp.COMMAND_SAY, timeout=10 * H.SLOW, match={"TEXT": letter})
                time.sleep(PRESS_INTERVAL)
            took = time.monotonic() - started
            sender.join(60)
            sampler.stop()
            self.assertTrue(client.out.wait_count(FLOOD_LINE, WARM_UP + FLOOD, 60 * H.SLOW),
                            "%d chat lines of %d:\n%s" % (client.out.count(FLOOD_LINE),
                                                          WARM_UP + FLOOD, client.report()))
            self.assertTrue(player.check_sentinel("after the flood"))
            lines = [line for _, line in client.out.kept() if line.startswith(FLOOD_LINE)]
            player.close_connection()

        self.assertEqual(player.problems, [], "\n".join(player.problems))
        self.assertEqual(lines, ["%s%d'." % (FLOOD_LINE, n) for n in range(WARM_UP + FLOOD)])
        growth = sampler.peak - baseline
        measured = [seconds for _, seconds in latencies if seconds is not None]
        print("flood of %d chat events in %.1f s; VmRSS %d KiB after the warm-up, peak %d KiB "
              "(%d samples), growth %d KiB (bound %d); key to input line: idle %s ms, during the "
              "flood median %.0f ms, max %.0f ms over %d presses (bound for the median %.0f ms)"
              % (FLOOD, took, baseline, sampler.peak, sampler.samples, growth, RSS_GROWTH_BOUND,
                 [round(s * 1000) for s in idle if s is not None],
                 statistics.median(measured or [0]) * 1000, max(measured or [0]) * 1000,
                 len(latencies), LATENCY_BOUND * 1000))
        self.assertNotIn(None, idle)
        self.assertEqual([letter for letter, seconds in latencies if seconds is None], [],
                         "presses that never reached the input line")
        self.assertGreaterEqual(len(latencies), MIN_PRESSES, "the flood ended too soon to measure")
        self.assertGreater(sampler.samples, 10)
        self.assertLessEqual(growth, RSS_GROWTH_BOUND)
        self.assertLessEqual(statistics.median(measured), LATENCY_BOUND)

    @staticmethod
    def send_all(session, data):
        for offset in range(0, len(data), H.Player.CHUNK):
            session.send_raw(data[offset:offset + H.Player.CHUNK])


if __name__ == "__main__":
    unittest.main()
