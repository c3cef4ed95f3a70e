"""The client as a player uses it, by keyboard and mouse alone: typed text arrives exactly as
typed (Shift, punctuation and another keyboard layout's letters included) in chat and in the
login form; the login dialog takes the
keys when it opens, Tab and Return drive it; a failed connect is read in the log window and the
next click connects; the log window grows with its dialog and the wheel scrolls it back; menus
opened at the screen's edges lie wholly on the screen and go away with a click outside or Escape;
without a display the client says so with a non-zero status.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from clientui import (Client, INPUT_LINE, MENU_BUTTONS, TEXT_OUTPUT_BOX, crop, gp, gs, h, ink_box,
                      luminance, procutil)
from test_failures import closed_port

TEXT_DIALOG = (120, 190, 400, 100)
# A point on the text dialog's resize grip (the bottom-right 16 x 16 pixels inside its border).
TEXT_GRIP = (TEXT_DIALOG[0] + TEXT_DIALOG[2] - 10, TEXT_DIALOG[1] + TEXT_DIALOG[3] - 10)
SCREEN = (640, 480)


def text_rows(image, box):
    """How many separate rows of dark text the box shows (runs of pixel rows holding ink)."""
    x0, y0, w, hgt = box
    rows = 0
    inside = False
    for y in range(y0, y0 + hgt):
        ink = any(luminance(image.pixel(x, y)) < 110 for x in range(x0, x0 + w))
        if ink and not inside:
            rows += 1
        inside = ink
    return rows


def white_box(image, region):
    """(x0, y0, x1, y1) of the pure white pixels in region (x0, y0, x1, y1), None without any:
    the menus are white, the main window's background is not."""
    found = None
    for y in range(region[1], region[3]):
        for x in range(region[0], region[2]):
            if all(c >= 248 for c in image.pixel(x, y)):
                if found is None:
                    found = [x, y, x, y]
                else:
                    found = [min(found[0], x), min(found[1], y), max(found[2], x), max(found[3], y)]
    return tuple(found) if found else None


class PlayerInputTest(unittest.TestCase):

    def connected(self, server, client):
        session = client.connect(server)
        session.sync()
        client.wait_out("Socket#")
        return session

    def test_typed_chat_arrives_as_typed(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            for text in ("Hello World", "Hi! What?", "P@ss #1 (ok), \"quoted\" & <more>"):
                with self.subTest(text):
                    client.type(text + "\n")
                    message = session.expect(gp.COMMAND_SAY, timeout=10)
                    self.assertEqual(message["TEXT"], text)
                    expected = gp.Message(gp.COMMAND_SAY, SUBTYPE=0, TICKS=message["TICKS"], TEXT=text)
                    self.assertEqual(message.raw, expected.encode())
            self.assertEqual(client.exit_by_menu(), 0)

    # setxkbmap comes with the X server's keyboard tools (x11-xkb-utils, which Xvfb pulls in).
    @unittest.skipUnless(shutil.which("setxkbmap"), "setxkbmap is not installed")
    def test_a_german_layout_types_umlauts_as_utf8(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            # The display's keyboard gets a German layout: ü, ö and ß are keys of their own there.
            client.xvfb.run(["setxkbmap", "de"])
            text = "Gr\u00fc\u00dfe, sch\u00f6n"
            client.type(text + "\n")
            message = session.expect(gp.COMMAND_SAY, timeout=10)
            self.assertEqual(message["TEXT"], text)
            self.assertEqual(message.raw, gp.Message(gp.COMMAND_SAY, SUBTYPE=0, TICKS=message["TICKS"],
                                                     TEXT=text).encode())
            self.assertEqual(client.exit_by_menu(), 0)

    def test_the_keyboard_alone_answers_the_login_form(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.login_form()
            client.wait_image(client.login_shown, "the login dialog")
            # No click: the login field has the keys. Tab to the password, Return sends.
            client.type("Hello World")
            client.key("Tab")
            client.type("P@ss")
            client.key("Return")
            reply = session.expect(gp.FORM_LOGIN, timeout=10)
            self.assertEqual(reply.raw, gp.login_form("Hello World", "P@ss", True).encode())
            client.wait_image(lambda im: not client.login_shown(im), "the login dialog closed")
            self.assertNotIn("Input: 'Hello World'", client.out(), "nothing went into the chat line")
            self.assertEqual([line for line in client.out() + client.err() if "P@ss" in line], [])
            self.assertEqual(client.exit_by_menu(), 0)

    def test_shift_tab_goes_back_and_return_in_the_password_field_sends(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            session.login_form()
            client.wait_image(client.login_shown, "the login dialog")
            client.key("Tab")
            client.type("Hi! What?")
            client.key("shift+Tab")
            client.type("Bob")
            client.key("Tab")
            client.key("Return")
            reply = session.expect(gp.FORM_LOGIN, timeout=10)
            self.assertEqual(reply.raw, gp.login_form("Bob", "Hi! What?", True).encode())
            self.assertEqual(client.exit_by_menu(), 0)

    def test_a_failed_connect_is_in_the_log_and_the_next_click_connects(self):
        port = closed_port()
        with Client(port) as client:
            before = crop(client.grab(), TEXT_OUTPUT_BOX)
            client.menu("connect")
            client.wait_out("### Could not connect to 127.0.0.1 port %d: Connection refused." % port)
            client.wait_image(lambda im: crop(im, TEXT_OUTPUT_BOX) != before
                              and ink_box(im, TEXT_OUTPUT_BOX) is not None, "the failure in the log window")
            with gs.GameServer(port=port) as server:
                client.menu("connect")
                session = server.accept(timeout=10)
                session.sync()
                client.wait_out("Socket#")
            self.assertEqual(client.exit_by_menu(), 0)

    def test_chat_while_not_connected_is_reported(self):
        with Client(closed_port()) as client:
            client.type("lost words\n")
            client.wait_out("### Not connected: the line was not sent.")
            client.wait_out("Input: 'lost words'")

    def test_a_taller_log_window_shows_more_lines_and_the_wheel_scrolls_back(self):
        with gs.GameServer() as server, Client(server.port) as client:
            session = self.connected(server, client)
            with session.batch():
                session.sync()
                for k in range(30):
                    session.say("bob", "line %02d" % k)
            client.wait_out("### bob says 'line 29'.")
            image = client.wait_image(lambda im: text_rows(im, TEXT_OUTPUT_BOX) >= 5, "a full log window")
            self.assertEqual(text_rows(image, TEXT_OUTPUT_BOX), 5)

            client.pointer.drag(client.wid, TEXT_GRIP, (TEXT_GRIP[0] + 100, TEXT_GRIP[1] + 150), steps=10)
            grown = (TEXT_OUTPUT_BOX[0], TEXT_OUTPUT_BOX[1], TEXT_OUTPUT_BOX[2] + 100, TEXT_OUTPUT_BOX[3] + 150)
            image = client.wait_image(lambda im: text_rows(im, grown) >= 14, "more lines in the taller window")
            client.screenshot(os.path.join(client.process.workdir, "log-window-grown.png"))
            self.assertEqual(text_rows(image, grown), 15)

            shown = crop(image, grown)
            inside = (grown[0] + 100, grown[1] + 100)
            client.click(inside, button=4)
            back = client.wait_image(lambda im: crop(im, grown) != shown, "the log scrolled back")
            self.assertEqual(text_rows(back, grown), 15)
            # A new line while scrolled back leaves the view where it is: its rows above the
            # bottom one, where the marker of new lines comes.
            above_marker = (grown[0], grown[1], grown[2], grown[3] - 20)
            scrolled = crop(back, grown)
            session.say("bob", "newest")
            client.wait_out("### bob says 'newest'.")
            marked = client.wait_image(lambda im: crop(im, grown) != scrolled, "the marker of new lines")
            self.assertEqual(crop(marked, above_marker), crop(back, above_marker))
            client.click(inside, button=5)
            client.wait_image(lambda im: crop(im, above_marker) != crop(marked, above_marker),
                              "the log scrolled forward")
            self.assertEqual(client.exit_by_menu(), 0)

    def test_menus_at_the_screen_edges_lie_wholly_on_the_screen(self):
        with Client(closed_port()) as client:
            for corner in ((SCREEN[0] - 3, 300), (300, SCREEN[1] - 3), (SCREEN[0] - 3, SCREEN[1] - 3)):
                with self.subTest(corner=corner):
                    region = (corner[0] - 200 if corner[0] > 320 else 200, 300 if corner[1] > 320 else 0,
                              SCREEN[0], SCREEN[1])
                    client.right_click(corner)
                    image = client.wait_image(lambda im: white_box(im, region) is not None, "the menu")
                    box = white_box(image, region)
                    # The black border around the white inside is on the screen on every side.
                    self.assertLessEqual(box[2] + 2, SCREEN[0] - 1, box)
                    self.assertLessEqual(box[3] + 2, SCREEN[1] - 1, box)
                    self.assertLess(luminance(image.pixel(box[2] + 1, (box[1] + box[3]) // 2)), 60)
                    self.assertLess(luminance(image.pixel((box[0] + box[2]) // 2, box[3] + 1)), 60)
                    # A click elsewhere closes it.
                    client.click((100, 100))
                    client.wait_image(lambda im: white_box(im, region) is None, "the menu closed")

            # The submenu of a menu at the right edge opens on its left, also wholly on the screen.
            client.right_click((SCREEN[0] - 3, 100))
            region = (300, 80, SCREEN[0], 300)
            image = client.wait_image(lambda im: white_box(im, region) is not None, "the menu")
            menu = white_box(image, region)
            item = (menu[3] - menu[1] + 1 - 5) / 6.0
            client.click(((menu[0] + menu[2]) // 2, int(menu[1] + 4 * item + item / 2)))
            wide = (0, 80, SCREEN[0], 300)
            image = client.wait_image(lambda im: white_box(im, wide)[0] < menu[0] - 20, "the submenu")
            both = white_box(image, wide)
            self.assertGreaterEqual(both[0], 2)
            self.assertEqual(both[2], menu[2], "the submenu lies left of the menu")
            self.assertEqual(client.exit_by_menu(), 0)

    def test_escape_and_a_click_outside_close_the_menu(self):
        with Client(closed_port()) as client:
            client.open_menu()
            client.key("Escape")
            client.wait_image(lambda im: not client.menu_shown(im), "the menu hidden by Escape")
            client.open_menu()
            client.click((600, 20))
            client.wait_image(lambda im: not client.menu_shown(im), "the menu hidden by a click outside")
            self.assertEqual(client.exit_by_menu(), 0)


class WithoutDisplayTest(unittest.TestCase):

    def run_client(self, args, env_changes):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
            env.pop(name, None)
        env.update(env_changes)
        with tempfile.TemporaryDirectory() as workdir:
            return subprocess.run([h.client_binary()] + args, cwd=workdir, env=env, capture_output=True,
                                  text=True, timeout=procutil.scaled(30))

    def test_no_display_is_a_failure(self):
        result = self.run_client([], {"SDL_AUDIODRIVER": "dummy"})
        self.assertNotEqual(result.returncode, 0, result.stderr)
        self.assertIn("Error in init, exiting...", result.stderr)

    def test_help_needs_no_display(self):
        for option in ("-h", "--help"):
            result = self.run_client([option], {})
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("Usage: ", result.stdout)
            self.assertIn("-fullscreen", result.stdout)
            self.assertNotIn("read_config()", result.stdout)


if __name__ == "__main__":
    unittest.main()
