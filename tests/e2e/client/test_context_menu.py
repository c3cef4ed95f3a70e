"""The context menu as a person uses it: a right click opens it with its top-left corner at the
pointer, with its seven entries; a second right click moves it; YAM opens a second menu to its
right; Test logs once; Connect connects and disconnects; Exit ends the client. The Test button of
the menu dialog logs the same line.
"""

import unittest

from clientui import BACKGROUND, Client, gs, luminance, near

DARK = 60


def dark(image, x, y):
    return 0 <= x < image.width and 0 <= y < image.height and luminance(image.pixel(x, y)) < DARK


def run_length(image, x, y, dx, dy, limit=400):
    """How many dark pixels in a row from (x, y) in the direction (dx, dy)."""
    count = 0
    while count < limit and dark(image, x + dx * count, y + dy * count):
        count += 1
    return count


class Geometry:
    """A context menu's size read from the picture: its outer border gives the width and height
    and, half-way down, its thickness; the black title band inside it the height of one entry."""

    def __init__(self, image, x, y):
        self.x = x
        self.y = y
        self.width = run_length(image, x, y, 1, 0)
        self.height = run_length(image, x, y, 0, 1)
        self.border = run_length(image, x, y + self.height // 2, 1, 0)
        self.entry = run_length(image, x + self.border + 1, y + self.border, 0, 1)

    def entry_top(self, index):
        """The top of an entry: 0 title, 1 Connect, 2 Options, 3 Test, 4 YAM, 5 Exit (below the
        5-pixel separator); relative to the menu's place."""
        return self.border + self.entry * index + (5 if index == 5 else 0)

    def entry_point(self, index):
        """The middle of an entry's left part."""
        return self.x + 12, self.y + self.entry_top(index) + self.entry // 2


class ContextMenuTest(unittest.TestCase):

    def open_menu(self, client, x, y):
        client.right_click((x, y))
        image = client.wait_image(lambda im: dark(im, x, y) and dark(im, x + 3, y + 3),
                                  "the context menu at (%d, %d)" % (x, y))
        return Geometry(image, x, y)

    def test_opens_at_the_pointer_with_seven_entries_and_moves_there(self):
        with Client(0) as client:
            menu = self.open_menu(client, 400, 40)
            self.assertGreaterEqual(menu.entry, 8)
            # Six entries of one height (title, Connect, Options, Test, YAM, Exit), the separator
            # and the border.
            self.assertGreaterEqual(menu.border, 1)
            self.assertEqual(menu.height, 6 * menu.entry + 5 + 2 * menu.border)
            self.assertGreater(menu.width, 3 * menu.entry)
            moved = self.open_menu(client, 60, 300)
            self.assertEqual((moved.width, moved.height), (menu.width, menu.height))
            client.wait_image(lambda im: near(im.pixel(403, 43), BACKGROUND)
                              and near(im.pixel(400 + menu.width - 2, 40 + menu.height - 2),
                                       BACKGROUND), "the first place repainted")

    def test_yam_opens_a_submenu_to_the_right_and_test_logs_once(self):
        with Client(0) as client:
            menu = self.open_menu(client, 60, 40)
            client.click(menu.entry_point(4))
            # Beside the menu, level with the YAM entry's place in the menu's entry list.
            sub_x = menu.x + menu.width
            sub_y = menu.y + menu.entry_top(4) - menu.border
            client.wait_image(lambda im: dark(im, sub_x, sub_y) and dark(im, sub_x + 3, sub_y + 3),
                              "the submenu beside YAM")
            submenu = Geometry(client.grab(), sub_x, sub_y)
            self.assertEqual((submenu.width, submenu.height), (menu.width, menu.height))
            client.click(submenu.entry_point(3))
            client.wait_out("### Test button pressed")
            client.wait_image(lambda im: near(im.pixel(63, 43), BACKGROUND)
                              and near(im.pixel(sub_x + 3, sub_y + 3), BACKGROUND),
                              "both menus closed")
            # A later line orders the output: by then the Test line has come exactly once.
            client.type("\n")
            client.wait_out("Input: ''")
            self.assertEqual(client.count_out("### Test button pressed"), 1)

    def test_test_entry_and_test_button_log(self):
        with Client(0) as client:
            menu = self.open_menu(client, 60, 40)
            client.click(menu.entry_point(3))
            client.wait_out("### Test button pressed")
            client.menu("test")
            client.type("\n")
            client.wait_out("Input: ''")
            self.assertEqual(client.count_out("### Test button pressed"), 2)

    def test_connect_entry_connects_and_disconnects(self):
        with gs.GameServer() as server, Client(server.port) as client:
            menu = self.open_menu(client, 60, 40)
            client.click(menu.entry_point(1))
            session = server.accept(timeout=10)
            session.sync()
            client.wait_out("Socket#")
            menu = self.open_menu(client, 60, 40)
            client.click(menu.entry_point(1))
            client.wait_out("~IOThread()")
            self.assertTrue(session.wait_closed(timeout=5))

    def test_exit_entry_ends_the_client_with_status_0(self):
        with Client(4321, globals_extra=[("zx", "0.25")]) as client:
            menu = self.open_menu(client, 60, 40)
            client.click(menu.entry_point(5))
            self.assertEqual(client.status(), 0)
            settings = client.settings()
            self.assertEqual((settings["host"], settings["port"], settings["zx"]),
                             ("127.0.0.1", "4321", "0.250000"))

    def test_exit_button_of_the_menu_ends_the_client_with_status_0(self):
        with Client(4321) as client:
            client.menu("exit")
            self.assertEqual(client.status(), 0)
            self.assertEqual(client.settings()["port"], "4321")
            self.assertIn("~AnimateThread()", client.out())


if __name__ == "__main__":
    unittest.main()
