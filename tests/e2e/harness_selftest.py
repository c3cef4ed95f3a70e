"""Tests of the e2e harness itself: the display, input, screenshots and process handling, with a
small Tk program standing in for the client."""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

import harness as hz

FAKE_CLIENT = os.path.join(HERE, "harness_fake_client.py")
X_TOOLS = hz.tools_missing("Xvfb", "xdotool", "import")

try:
    import tkinter  # noqa: F401
    HAVE_TK = True
except ImportError:
    HAVE_TK = False


class OfflineTest(unittest.TestCase):
    def test_ppm_of_8_and_16_bits(self):
        cases = [
            ("8 bits", b"P6\n2 1\n255\n" + bytes([1, 2, 3, 4, 5, 6]), (1, 2, 3), (4, 5, 6)),
            ("16 bits", b"P6 2 1 65535 " + bytes([1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0]),
             (1, 2, 3), (4, 5, 6)),
            ("comment", b"P6\n# made by hand\n2 1\n255\n" + bytes(6), (0, 0, 0), (0, 0, 0)),
        ]
        for name, data, first, second in cases:
            with self.subTest(name):
                image = hz.parse_ppm(data)
                self.assertEqual((image.width, image.height), (2, 1))
                self.assertEqual(image.pixel(0, 0), first)
                self.assertEqual(image.pixel(1, 0), second)
        image = hz.parse_ppm(cases[0][1])
        self.assertEqual(image.count((4, 5, 6)), 1)
        with self.assertRaises(IndexError):
            image.pixel(2, 0)
        with self.assertRaises(hz.HarnessError):
            hz.parse_ppm(b"P6\n2 1\n255\n" + bytes(5))
        with self.assertRaises(hz.HarnessError):
            hz.parse_ppm(b"P3\n1 1\n255\n0 0 0\n")

    def test_settings_file(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "globals.dat")
            hz.write_globals(path, "127.0.0.1", 4242, [("zx", "0.5")])
            with open(path) as f:
                self.assertEqual(f.read(), "host 127.0.0.1\nport 4242\nzx 0.5\n")
            with open(path, "a") as f:
                f.write("port  4243\r\nhost\n")
            self.assertEqual(hz.read_globals(path), {"host": "", "port": "4243", "zx": "0.5"})
            self.assertEqual(hz.read_globals(os.path.join(directory, "none")), {})

    def test_end_process_kills_what_ignores_sigterm(self):
        process = subprocess.Popen([sys.executable, "-c",
                                    "import signal, time\n"
                                    "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                    "print('ready', flush=True)\n"
                                    "time.sleep(60)\n"], stdout=subprocess.PIPE)
        self.assertEqual(process.stdout.readline().strip(), b"ready")
        started = time.monotonic()
        self.assertEqual(hz.end_process(process, timeout=0.5), -9)
        self.assertLess(time.monotonic() - started, 10)
        process.stdout.close()

    def test_output_collector_waits_and_reports(self):
        with tempfile.TemporaryDirectory() as directory:
            process = subprocess.Popen([sys.executable, "-c",
                                        "import time\n"
                                        "print('one', flush=True); time.sleep(0.2)\n"
                                        "print('Input: \\'hi\\'', flush=True)\n"],
                                       stdout=subprocess.PIPE)
            collector = hz.OutputCollector(process.stdout, os.path.join(directory, "copy"))
            self.assertEqual(collector.wait("Input: 'hi'", timeout=10), 1)
            self.assertEqual(collector.wait(re.compile(r"^o.e$"), timeout=10), 0)
            started = time.monotonic()
            with self.assertRaises(hz.HarnessError) as caught:
                collector.wait("never", timeout=30)
            self.assertLess(time.monotonic() - started, 10)   # ends when the pipe ends
            self.assertIn("Input: 'hi'", str(caught.exception))
            process.wait(10)
            collector.join()
            process.stdout.close()
            with open(os.path.join(directory, "copy")) as f:
                self.assertEqual(f.read(), "one\nInput: 'hi'\n")

    def test_free_port_is_bindable(self):
        port = hz.free_port()
        self.assertGreater(port, 0)
        self.assertTrue(hz.client_binary().endswith("client"))


@unittest.skipIf(X_TOOLS, "missing %s" % ", ".join(X_TOOLS))
class DisplayTest(unittest.TestCase):
    def test_two_displays_at_once(self):
        with hz.Xvfb(width=320, height=200) as first, hz.Xvfb() as second:
            self.assertNotEqual(first.display, second.display)
            for display in (first, second):
                out = display.run(["xdotool", "getmouselocation"]).stdout
                self.assertRegex(out, r"x:\d+ y:\d+")
            info = first.run(["xdpyinfo"], check=False).stdout
            if info:
                self.assertIn("320x200", info)
            process = first.process
        self.assertIsNotNone(process.returncode)

    def test_pointer_moves_on_the_screen(self):
        with hz.Xvfb() as display:
            pointer = hz.Pointer(display)
            pointer.move_root(100, 50)
            self.assertEqual(pointer.location(), (100, 50))
            pointer.move_root(100, 50)            # moving to where it already is returns too
            self.assertEqual(pointer.location(), (100, 50))

    def test_screenshot_of_the_root(self):
        with hz.Xvfb(width=200, height=100) as display, tempfile.TemporaryDirectory() as d:
            image = hz.grab(display)
            self.assertEqual((image.width, image.height), (200, 100))
            path = hz.screenshot(display, os.path.join(d, "shot.png"))
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_no_window_is_reported_in_time(self):
        with hz.Xvfb() as display:
            started = time.monotonic()
            with self.assertRaises(hz.HarnessError):
                hz.find_window(display, "Client Window", timeout=0.5)
            self.assertLess(time.monotonic() - started, 10)


@unittest.skipIf(X_TOOLS, "missing %s" % ", ".join(X_TOOLS))
@unittest.skipUnless(HAVE_TK, "python3-tk is not installed")
class StandInClientTest(unittest.TestCase):
    def setUp(self):
        self.display = hz.Xvfb()
        self.display.start()
        self.addCleanup(self.display.stop)

    def start_client(self, *args):
        client = hz.ClientProcess(self.display, server_port=4321,
                                  command=[sys.executable, FAKE_CLIENT], args=args)
        client.start()
        self.addCleanup(client.cleanup)
        self.addCleanup(client.stop)
        return client

    def test_input_reaches_the_window_in_its_own_coordinates(self):
        client = self.start_client("151+77")
        self.assertEqual(client.wait_output("host '127.0.0.1' port '4321'"), 0)
        client.wait_output("font found")
        wid = client.window()
        self.assertEqual(hz.window_geometry(self.display, wid), (151, 77, 640, 480))
        client.wait_output("Window shown")
        pointer = hz.Pointer(self.display)
        pointer.click(wid, 10, 20)
        client.wait_output("Click: 10 20 1")
        self.assertEqual(pointer.location(), (161, 97))
        pointer.right_click(wid, 300, 200)
        client.wait_output("Click: 300 200 3")
        pointer.type_text(wid, "hi\n")
        start = client.wait_output("Key: h")
        self.assertEqual(client.stdout.lines()[start:start + 3],
                         ["Key: h", "Key: i", "Key: Return"])
        pointer.key(wid, "Escape", "Prior", "Next")
        client.wait_output("Key: Next")

    def test_screenshots_show_the_window(self):
        client = self.start_client("40+30")
        wid = client.window()
        client.wait_output("Window shown")
        x, y, _, _ = hz.window_geometry(self.display, wid)
        screen = hz.grab(self.display)
        self.assertEqual(screen.pixel(x + 5, y + 5), (224, 224, 192))
        self.assertEqual(screen.pixel(x + 110, y + 60), (255, 0, 0))
        self.assertEqual(screen.count((255, 0, 0)), 400)
        window = hz.grab(self.display, wid)
        self.assertEqual((window.width, window.height), (640, 480))
        self.assertEqual(window.count((255, 0, 0), (100, 50, 20, 20)), 400)

    def test_stop_ends_by_sigterm_and_keeps_the_output(self):
        client = self.start_client()
        client.window()
        client.wait_output("Window shown")
        self.assertEqual(client.stop(), 0)
        self.assertEqual(client.stdout.lines()[-1], "Exit")
        with open(os.path.join(client.workdir, "stdout.txt")) as f:
            self.assertIn("Exit\n", f.read())
        self.assertEqual(client.stop(), 0)      # a second stop reports the same status

    def test_a_program_that_ends_early_is_reported_at_once(self):
        client = hz.ClientProcess(self.display, server_port=1,
                                  command=[sys.executable, "-c", "print('bye')"])
        client.start()
        self.addCleanup(client.cleanup)
        started = time.monotonic()
        with self.assertRaises(hz.HarnessError) as caught:
            client.window(timeout=30)
        self.assertIn("ended", str(caught.exception))
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(client.stop(), 0)
        self.assertEqual(client.stdout.lines(), ["bye"])


if __name__ == "__main__":
    unittest.main()
