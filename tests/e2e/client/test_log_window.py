"""The log window as a player reads it: it opens with the hint about Escape and F2; a failed
connect's reason, longer than the window is wide, wraps onto more rows instead of being cut; Page
Up scrolls back a page, and new lines that arrive meanwhile raise a marker at the bottom, which
Ctrl+End or the wheel back to the newest row takes away.
"""

import unittest

from clientui import Client, TEXT_OUTPUT_BOX, crop, gs, near
from test_player_input import text_rows

MARKER = (255, 236, 160)


def log_lines(client):
    return [line for line in client.out() if line.startswith("### ")]


def marker_shown(image):
    """The marker's pale yellow band at the bottom right of the log's output."""
    x0, y0, w, h = TEXT_OUTPUT_BOX
    return any(near(image.pixel(x, y0 + h - 3), MARKER, 16) for x in range(x0 + w - 60, x0 + w - 2))


class LogWindowTest(unittest.TestCase):

    def test_the_hint_and_a_long_reason_wrapped_whole(self):
        with Client(2056, host="no-such-host.invalid") as client:
            client.wait_out("### Press Escape for the menu; F2 shows this window.")
            before_rows = text_rows(client.grab(), TEXT_OUTPUT_BOX)
            before_lines = len(log_lines(client))
            self.assertEqual(before_lines, 1, log_lines(client))
            self.assertEqual(before_rows, 1)
            client.menu("connect")
            reason = ("### Could not connect to no-such-host.invalid port 2056: the host name could not "
                      "be resolved.")
            client.wait_out(reason)
            added = len(log_lines(client)) - before_lines
            # Every line added takes a row; the reason, wider than the window, takes more.
            client.wait_image(lambda im: text_rows(im, TEXT_OUTPUT_BOX) >= before_rows + added + 1,
                              "the reason on more than one row")
            self.assertEqual(log_lines(client)[-1], reason)
            self.assertEqual(client.exit_by_menu(), 0)

    def test_page_up_and_the_marker_of_new_lines(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = client.connect(server)
            session.sync()
            client.wait_out("Socket#")
            session.text(["line %d" % i for i in range(30)])
            client.wait_out("### line 29")
            newest = client.wait_image(lambda im: text_rows(im, TEXT_OUTPUT_BOX) == 5, "a full log")
            client.key("Prior")
            back = client.wait_image(lambda im: crop(im, TEXT_OUTPUT_BOX) != crop(newest, TEXT_OUTPUT_BOX),
                                     "the log scrolled back")
            self.assertFalse(marker_shown(back))
            session.text(["arrived while scrolled back"])
            client.wait_out("### arrived while scrolled back")
            client.wait_image(marker_shown, "the marker of new lines")
            client.key("ctrl+End")
            client.wait_image(lambda im: not marker_shown(im), "the marker gone at the newest row")

            # Again, and back with the wheel this time.
            client.key("Prior", "shift+Prior")
            session.text(["one more"])
            client.wait_out("### one more")
            client.wait_image(marker_shown, "the marker again")
            for _ in range(10):
                client.click((TEXT_OUTPUT_BOX[0] + 100, TEXT_OUTPUT_BOX[1] + 40), button=5)
            client.wait_image(lambda im: not marker_shown(im), "the marker gone after the wheel")
            self.assertEqual(client.exit_by_menu(), 0)


if __name__ == "__main__":
    unittest.main()
