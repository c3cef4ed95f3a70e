"""The view keys as a person presses them, with Alt held: Page Up and Page Down change the view
grid's base (never below 2), the arrows move the view centre and Home and End scale it; the values
are written to globals.dat at exit. Without Alt those keys edit the chat line.
"""

import re
import unittest

from clientui import Client

BASE_REPORT = re.compile(r"^Resolution 640 x 480 with a base of (-?\d+) gives$")


class ViewKeysTest(unittest.TestCase):

    def bases(self, client):
        return [int(m.group(1)) for m in map(BASE_REPORT.match, client.out()) if m]

    def test_page_keys_change_the_base_which_stops_at_2(self):
        with Client(0) as client:
            start = len(self.bases(client))
            self.assertEqual(self.bases(client)[-1], 50)
            client.key("alt+Prior", "alt+Prior")
            client.wait_out("Resolution 640 x 480 with a base of 52 gives")
            # 52 down to 2 is 50 presses; ten more find the limit.
            client.key(*(["alt+Next"] * 60))
            client.wait_out("Resolution 640 x 480 with a base of 2 gives")
            # A later line orders the output: every press has been handled by then.
            client.type("\n")
            client.wait_out("Input: ''")
            changes = self.bases(client)[start:]
            self.assertEqual(changes, [51, 52] + list(range(51, 1, -1)))
            client.key("alt+Prior")
            client.wait_out("Resolution 640 x 480 with a base of 3 gives")
            self.assertEqual(client.exit_by_menu(), 0)

    def test_arrows_home_and_end_change_the_view_written_at_exit(self):
        extra = [("zx", "1.0"), ("zy", "2.0"), ("scale", "0.5")]
        with Client(4321, globals_extra=extra) as client:
            # Up: zy - scale; Right: zx + scale; Home: scale * 1.05; Left: zx - scale;
            # End: scale * 0.95; Down: zy + scale.
            client.key("alt+Up", "alt+Right", "alt+Right", "alt+Home", "alt+Left", "alt+End", "alt+Down")
            # Without Alt they edit the chat line and leave the view alone.
            client.key("Up", "Right", "Home", "Left", "End", "Down")
            client.type("\n")
            client.wait_out("Input: ''")
            self.assertEqual(client.exit_by_menu(), 0)
            settings = client.settings()
            scale = 0.5 * 1.05 * 0.95
            self.assertEqual(settings["zx"], "%f" % (1.0 + 0.5 + 0.5 - 0.525))
            self.assertEqual(settings["zy"], "%f" % (2.0 - 0.5 + scale))
            self.assertEqual(settings["scale"], "%f" % scale)
            self.assertEqual(settings["port"], "4321")

    def test_view_keys_never_reach_the_input_line(self):
        with Client(0) as client:
            client.key("alt+Up", "alt+Down", "alt+Left", "alt+Right", "alt+Home", "alt+End",
                       "alt+Prior", "alt+Next", "F2")
            client.type("x\n")
            client.wait_out("Input: 'x'")


if __name__ == "__main__":
    unittest.main()
