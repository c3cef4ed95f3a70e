"""What the client's tests that act as a person share: where the client's controls are on its
640 x 480 window, a running client on a private Xvfb display with pointer and keyboard, waits for
pictures, and the scripted game server in the same process.

Places are window-relative. A dialog's controls sit in its client area, 2 pixels (the dialog
border) inside the dialog's own place:
  menu dialog    at (160, 140): buttons 300 x 25 at (5, 5 + 30 k)
  login dialog   at (220, 140): login field (5, 35), password field (5, 95),
                                OK (5, 125), Cancel (105, 125)
  options dialog at (200, 200): host field (5, 35), port field (5, 95),
                                OK (5, 125), Cancel (105, 125)
  player dialog  at (220, 100), 200 x 230: its title at (5, 5), player button k 190 x 25 at
                                (5, 35 + 30 k)
  text dialog    at (120, 190), 400 x 100: its output at (5, 5), 390 x 90
  input line     at (0, 455), 640 x 25
"""

import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

import harness as h
import gameserver as gs
import gameproto as gp
import procutil

BORDER = 2
# The main window's background; the 16-bit screen shows it a little off, so colours are compared
# with a tolerance.
BACKGROUND = (224, 224, 192)
LSAN_SUPPRESSIONS = os.path.abspath(os.path.join(HERE, "..", "..", "lsan.supp"))
TSAN_SUPPRESSIONS = os.path.join(HERE, "tsan.supp")
SOURCE_ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
# A line the client writes once the text window it opens at start exists: the window's
# translucency cache is made in the screen's format, which has no alpha channel.
TEXT_WINDOW_READY = " amask = 00000000"
# Reports of a sanitizer-built client (or of valgrind) in its standard error: errors, races and
# undefined behaviour count whatever they are about; a leak counts when a frame of its allocation
# stack lies in this source tree (the X, D-Bus and driver libraries SDL loads keep a few
# allocations of their own past exit, some in libraries already unloaded by then).
ERROR_REPORT = re.compile(r"ERROR: AddressSanitizer: (?!.*leak)|WARNING: ThreadSanitizer"
                          r"|runtime error:|==\d+== (Invalid|Conditional|Use of|Mismatched)")
# A report's stack ends at an empty line (valgrind's carry its "==pid==" prefix).
BLOCK_END = re.compile(r"^(==\d+==)?\s*$")
LEAK_START = re.compile(r"^(Direct|Indirect) leak of "
                        r"|^==\d+== \d+ .*bytes in .* (definitely|indirectly) lost")


def sanitizer_reports(lines):
    """The reports among the lines: each error line, and the first line of each leak whose stack
    names a file of this source tree."""
    reports = []
    leak = None
    for line in lines:
        if ERROR_REPORT.search(line):
            reports.append(line)
            leak = None
        elif LEAK_START.search(line):
            leak = line
        elif leak is not None and SOURCE_ROOT + os.sep in line:
            reports.append(leak)
            leak = None
        elif leak is not None and BLOCK_END.match(line):
            leak = None
    return reports


def client_point(dialog, x, y):
    """A point inside a dialog's client area, given the dialog's place."""
    return dialog[0] + BORDER + x, dialog[1] + BORDER + y


MENU_DIALOG = (160, 140)
MENU_BUTTONS = {name: client_point(MENU_DIALOG, 5 + 150, 5 + 30 * k + 12)
                for k, name in enumerate(("connect", "options", "exit", "test"))}
# The connect button, for telling "Connect" and "Disconnect" apart by their pictures.
CONNECT_BUTTON_BOX = (MENU_DIALOG[0] + BORDER + 5, MENU_DIALOG[1] + BORDER + 5, 300, 25)
# A point of the connect button's own background, left of its centred caption.
MENU_VISIBLE_PROBE = client_point(MENU_DIALOG, 8, 8)

LOGIN_DIALOG = (220, 140)
LOGIN_FIELD = client_point(LOGIN_DIALOG, 80, 47)
PASSWORD_FIELD = client_point(LOGIN_DIALOG, 80, 107)
# The fields inside their 1-pixel borders, where their text is drawn.
LOGIN_FIELD_BOX = (LOGIN_DIALOG[0] + BORDER + 5 + 1, LOGIN_DIALOG[1] + BORDER + 35 + 1, 148, 23)
PASSWORD_FIELD_BOX = (LOGIN_DIALOG[0] + BORDER + 5 + 1, LOGIN_DIALOG[1] + BORDER + 95 + 1, 148, 23)
LOGIN_OK = client_point(LOGIN_DIALOG, 50, 137)
LOGIN_CANCEL = client_point(LOGIN_DIALOG, 150, 137)
LOGIN_BLANK = client_point(LOGIN_DIALOG, 180, 180)

OPTIONS_DIALOG = (200, 200)
HOST_FIELD = client_point(OPTIONS_DIALOG, 80, 47)
PORT_FIELD = client_point(OPTIONS_DIALOG, 80, 107)
OPTIONS_OK = client_point(OPTIONS_DIALOG, 50, 137)
OPTIONS_CANCEL = client_point(OPTIONS_DIALOG, 150, 137)
HOST_FIELD_BOX = (OPTIONS_DIALOG[0] + BORDER + 5 + 1, OPTIONS_DIALOG[1] + BORDER + 35 + 1, 148, 23)
PORT_FIELD_BOX = (OPTIONS_DIALOG[0] + BORDER + 5 + 1, OPTIONS_DIALOG[1] + BORDER + 95 + 1, 148, 23)

PLAYER_DIALOG = (220, 100)


PLAYER_FIRST_Y = 35


def player_button(k):
    return client_point(PLAYER_DIALOG, 100, PLAYER_FIRST_Y + 30 * k + 12)


def player_button_probe(k):
    """A point of player button k's own background, left of its centred caption."""
    return client_point(PLAYER_DIALOG, 8, PLAYER_FIRST_Y + 30 * k + 3)


TEXT_OUTPUT_BOX = (120 + BORDER + 5, 190 + BORDER + 5, 390, 90)
INPUT_LINE = (320, 467)


def near(rgb, reference, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, reference))


def luminance(rgb):
    r, g, b = rgb
    return (299 * r + 587 * g + 114 * b) // 1000


def crop(image, box):
    """The pixels of a box as bytes, for comparing two pictures of the same place."""
    x0, y0, w, hgt = box
    rows = []
    for y in range(y0, y0 + hgt):
        start = (y * image.width + x0) * 3
        rows.append(image.data[start:start + w * 3])
    return b"".join(rows)


def ink_box(image, box, threshold=110):
    """(x0, y0, x1, y1) of the dark pixels in box, None when there are none."""
    x0, y0, w, hgt = box
    found = None
    for y in range(y0, y0 + hgt):
        for x in range(x0, x0 + w):
            if luminance(image.pixel(x, y)) < threshold:
                if found is None:
                    found = [x, y, x, y]
                else:
                    found = [min(found[0], x), min(found[1], y), max(found[2], x), max(found[3], y)]
    return tuple(found) if found else None


def _options(name, added):
    """A sanitizer's option string from the environment with more options after it."""
    present = os.environ.get(name, "")
    return present + ":" + added if present else added


class Client:
    """The client on its own Xvfb display, with pointer and keyboard; ended by its PID.

    On entry it waits until the window is shown and the text window the client opens at start
    exists, so that the first key or click finds the client ready.
    """

    def __init__(self, port, host="127.0.0.1", globals_extra=None, command=None, env=None,
                 start_timeout=30.0):
        self.port = port
        self.host = host
        self._globals_extra = globals_extra
        self._command = command
        # Added to the options the caller set (later ones win). Leaks do not change the exit
        # status: the tests read the leak reports themselves.
        self._env = {
            "LSAN_OPTIONS": _options("LSAN_OPTIONS",
                                     "suppressions=%s:print_suppressions=0:exitcode=0"
                                     % LSAN_SUPPRESSIONS),
            "TSAN_OPTIONS": _options("TSAN_OPTIONS", "suppressions=%s" % TSAN_SUPPRESSIONS),
        }
        self._env.update(env or {})
        self._start_timeout = start_timeout
        self.xvfb = None
        self.process = None
        self.wid = None
        self.pointer = None
        self._offers = []

    def __enter__(self):
        self.xvfb = h.Xvfb().start()
        try:
            command = None
            if self._command:
                command = list(self._command) + [h.client_binary()]
            self.process = h.ClientProcess(self.xvfb, server_port=self.port, host=self.host,
                                           globals_extra=self._globals_extra, command=command,
                                           env=self._env)
            self.process.start()
            self.wid = self.process.window(timeout=self._start_timeout)
            self.pointer = h.Pointer(self.xvfb)
            self.process.wait_output(TEXT_WINDOW_READY, timeout=self._start_timeout)
            # The first picture is on the screen once the background shows.
            self.wait_image(lambda image: near(image.pixel(600, 20), BACKGROUND), "first repaint")
        except BaseException as error:
            self.__exit__(type(error), error, None)
            raise
        return self

    def __exit__(self, exc_type, exc, trace):
        """Ends the client and the display. A client that leaves sanitizer reports fails the test
        (its files are kept, as after any failure)."""
        reports = []
        for offer in self._offers:
            h.end_process(offer)
        self._offers = []
        if self.process is not None:
            self.process.stop()
            reports = self.sanitizer_reports()
            if exc_type is None and not reports:
                self.process.cleanup()
            else:
                print("client files kept in %s" % self.process.workdir, file=sys.stderr)
        if self.xvfb is not None:
            self.xvfb.stop()
        if exc_type is None and reports:
            raise AssertionError("sanitizer reports of the client:\n" + "\n".join(reports))
        return False

    # -- output -------------------------------------------------------------------------------

    def out(self):
        return self.process.stdout.lines()

    def err(self):
        return self.process.stderr.lines()

    def wait_out(self, pattern, timeout=10.0, start=0):
        return self.process.wait_output(pattern, timeout, start)

    def wait_err(self, pattern, timeout=10.0, start=0):
        return self.process.wait_error(pattern, timeout, start)

    def count_out(self, text):
        return sum(1 for line in self.out() if line == text)

    def sanitizer_reports(self):
        return sanitizer_reports(self.err())

    # -- input --------------------------------------------------------------------------------

    def key(self, *keys):
        self.pointer.key(self.wid, *keys)

    def click(self, point, button=1):
        self.pointer.click(self.wid, point[0], point[1], button)

    def right_click(self, point):
        self.pointer.right_click(self.wid, point[0], point[1])

    def type(self, text, inside=(600, 20)):
        """Types into whatever has the keys now. The pointer is first moved to inside (a place of
        plain background by default, where moving it changes nothing); None leaves it alone."""
        self.pointer.type_text(self.wid, text, inside=inside)

    def clear_field(self, point, count=30):
        """Clicks into an edit field and deletes up to count characters at its end (the click puts
        the cursor where it lands; End takes it to the end first)."""
        self.click(point)
        self.pointer.key(self.wid, *(["End"] + ["BackSpace"] * count), inside=None)

    # -- the clipboard (xclip) ------------------------------------------------------------------

    def offer_clipboard(self, text, selection="clipboard", timeout=10.0):
        """Another program (xclip, in the foreground) owns the selection and offers the text as
        UTF-8; returns once the display hands it out."""
        offer = subprocess.Popen(["xclip", "-quiet", "-selection", selection, "-i"],
                                 env=self.xvfb.env(), stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._offers.append(offer)
        offer.stdin.write(text.encode("utf-8"))
        offer.stdin.close()
        deadline = time.monotonic() + procutil.scaled(timeout)
        while self.read_clipboard(selection) != text:
            if time.monotonic() >= deadline:
                raise AssertionError("xclip never offered %r" % text)
            time.sleep(0.05)

    def wait_clipboard(self, text, selection="clipboard", timeout=10.0):
        """Waits until the selection holds text (the client's answer to a click arrives in its
        own time); AssertionError with what it holds after timeout."""
        deadline = time.monotonic() + procutil.scaled(timeout)
        while self.read_clipboard(selection) != text:
            if time.monotonic() >= deadline:
                raise AssertionError("the %s selection holds %r, not %r"
                                     % (selection, self.read_clipboard(selection), text))
            time.sleep(0.05)

    def read_clipboard(self, selection="clipboard"):
        """The selection's text as another program gets it; None when nobody offers one."""
        result = subprocess.run(["xclip", "-selection", selection, "-o"], env=self.xvfb.env(),
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=procutil.scaled(h.TOOL_TIMEOUT))
        return result.stdout.decode("utf-8") if result.returncode == 0 else None

    # -- pictures -----------------------------------------------------------------------------

    def grab(self):
        return h.grab(self.xvfb, self.wid)

    def screenshot(self, path):
        return h.screenshot(self.xvfb, path, self.wid)

    def wait_image(self, predicate, what, timeout=10.0):
        """The first picture of the window for which predicate holds; AssertionError after
        timeout (with a screenshot kept in the client's directory)."""
        deadline = time.monotonic() + procutil.scaled(timeout)
        while True:
            image = self.grab()
            if predicate(image):
                return image
            if time.monotonic() >= deadline:
                name = "failed-%s.png" % re.sub(r"\W+", "-", what)
                path = os.path.join(self.process.workdir, name)
                self.screenshot(path)
                raise AssertionError("the window never showed %s (screenshot %s)" % (what, path))
            time.sleep(0.1)

    # -- the menu dialog ----------------------------------------------------------------------

    def menu_shown(self, image):
        return luminance(image.pixel(*MENU_VISIBLE_PROBE)) < 140

    def open_menu(self):
        """Escape, then waits until the menu is on the screen, on top; returns that picture. A
        menu shown already is hidden first (Escape hides a shown menu), so that it comes back
        above everything else."""
        if self.menu_shown(self.grab()):
            # The picture may lag behind the client: a menu that a click on one of its buttons
            # has just closed can still show in it, and then this Escape opens the menu again,
            # freshly on top, which is what is wanted. Otherwise it hides the menu.
            self.key("Escape")
            try:
                self.wait_image(lambda image: not self.menu_shown(image), "the menu hidden",
                                timeout=2.0)
            except AssertionError:
                return self.grab()
        self.key("Escape")
        return self.wait_image(self.menu_shown, "the menu")

    def connect_caption(self):
        """The connect button's picture (its caption reads Connect or Disconnect)."""
        return crop(self.open_menu(), CONNECT_BUTTON_BOX)

    def menu(self, name):
        """Opens the menu and presses one of its buttons."""
        self.open_menu()
        self.click(MENU_BUTTONS[name])

    def options_shown(self, image):
        """The options dialog's bottom border, below everything else that could be there."""
        return luminance(image.pixel(OPTIONS_DIALOG[0] + 100, OPTIONS_DIALOG[1] + 199)) < 100

    def open_options(self):
        """Escape, Options; waits until the options dialog is on the screen (the menu stays)."""
        self.menu("options")
        return self.wait_image(self.options_shown, "the options dialog")

    # -- the form dialogs ---------------------------------------------------------------------

    def login_shown(self, image):
        return luminance(image.pixel(*LOGIN_BLANK)) > 236

    def player_dialog_shown(self, image):
        """The player dialog's top border, where only the main window's background is otherwise."""
        return luminance(image.pixel(PLAYER_DIALOG[0] + 80, PLAYER_DIALOG[1])) < 100

    def player_buttons(self, image, most=6):
        """How many player buttons, from the top, the player dialog shows."""
        count = 0
        while count < most and luminance(image.pixel(*player_button_probe(count))) < 200:
            count += 1
        return count

    def context_menu_at(self, point):
        """Whether a picture shows the context menu opened at point: its black border and title
        band start there."""
        def shown(image):
            return all(luminance(image.pixel(x, y)) < 60
                       for x, y in ((point[0], point[1]), (point[0] + 3, point[1] + 3)))
        return shown

    def connect(self, server, timeout=10.0):
        """Escape, Connect; returns the server's session for this client."""
        self.menu("connect")
        return server.accept(timeout=timeout)

    def exit_by_menu(self, timeout=15.0):
        """Escape, Exit; returns the exit status."""
        self.menu("exit")
        return self.process.wait(timeout)

    def status(self, timeout=15.0):
        return self.process.wait(timeout)

    def settings(self):
        return self.process.settings()
