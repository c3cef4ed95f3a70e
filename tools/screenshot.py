#!/usr/bin/env python3
"""Makes the README's pictures of the client: a private Xvfb display, the demo game server on a
free loopback port and the client in a scratch directory, driven like a user with xdotool.

  docs/screenshot.png        logged in: the log window, moved and made larger with its grip,
                             with the server's lines and a typed chat line; the context menu
                             (right click) opened at the window's right edge
  docs/screenshot-login.png  the login dialog with a name and a password typed in (by keyboard
                             alone: the login field has the keys when it opens, Tab moves on)

    python3 tools/screenshot.py [--client build/bin/client] [--out-dir docs]

Needs Xvfb, xdotool and ImageMagick (scripts/setup installs them). Every process it starts is
ended by its PID; every wait is bounded.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The e2e harness and the test servers it imports.
sys.path[:0] = [os.path.join(ROOT, "tests", "e2e"), os.path.join(ROOT, "tests", "support")]

import harness  # noqa: E402

STEP_TIMEOUT = 15.0
SETTLE = 0.5            # seconds for a repaint to reach the screen before a picture is taken

# Places in window coordinates, from the dialogs' fixed positions (dialog origin, the control's
# place in it, a few pixels inside).
MENU_CONNECT = (320, 158)           # menu dialog at (160, 140), Connect button at (5, 5)
PLAYER_SECOND = (240, 177)          # player dialog at (220, 100), second button at (5, 65)
TEXT_DIALOG_GRAB = (320, 240)       # the text dialog, at (120, 190), 400 x 100
TEXT_DIALOG_DROP = (210, 200)       # ... moved to (10, 150)
TEXT_GRIP = (400, 240)              # its resize grip there (the bottom-right corner)
TEXT_GRIP_DROP = (620, 430)         # ... pulled out to 620 x 290, just above the chat line
CONTEXT_MENU_AT = (636, 12)         # the right click at the right edge: the menu moves left


def start_demo_server(work):
    port_file = os.path.join(work, "demo-port")
    server = subprocess.Popen(
        [sys.executable, "-B", os.path.join(HERE, "demo_server.py"), "--port", "0",
         "--port-file", port_file, "--quiet"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + STEP_TIMEOUT
    while not os.path.exists(port_file):
        if server.poll() is not None or time.monotonic() > deadline:
            harness.end_process(server)
            raise harness.HarnessError("the demo server did not start: %s"
                                       % server.stderr.read().decode(errors="replace"))
        time.sleep(harness.POLL)
    with open(port_file, encoding="ascii") as port:
        return server, int(port.read())


def settle():
    time.sleep(SETTLE)


def make_pictures(client_path, out_dir):
    work = tempfile.mkdtemp(prefix="screenshot-")
    server, port = start_demo_server(work)
    try:
        with harness.Xvfb(width=800, height=600) as display:
            client_dir = os.path.join(work, "client")
            os.makedirs(client_dir)
            client = harness.ClientProcess(display, server_port=port, host="127.0.0.1",
                                           command=[client_path], workdir=client_dir)
            with client:
                wid = client.window(STEP_TIMEOUT)
                pointer = harness.Pointer(display)
                client.wait_output("AnimateThread()", STEP_TIMEOUT)
                settle()

                # Connect from the menu; the server answers with a login form.
                pointer.key(wid, "Escape", inside=(600, 40))
                settle()
                pointer.click(wid, *MENU_CONNECT)
                client.wait_output("Login::FormCreateDialog()", STEP_TIMEOUT)
                settle()
                pointer.type_text(wid, "Aldo", inside=None)
                pointer.key(wid, "Tab", inside=None)
                pointer.type_text(wid, "Secret!1", inside=None)
                settle()
                harness.screenshot(display, os.path.join(out_dir, "screenshot-login.png"), wid)

                # Log in (Return in the password field), choose the second player, say something.
                pointer.key(wid, "Return", inside=None)
                client.wait_output("SEND_LOGIN: BufMessage()", STEP_TIMEOUT)
                wait_for_grey(display, wid, PLAYER_SECOND)
                pointer.click(wid, *PLAYER_SECOND)
                client.wait_output("you are player", STEP_TIMEOUT)
                settle()
                pointer.type_text(wid, "Hello everyone! Who's up for a game?\n", inside=(600, 40))
                client.wait_output("says 'Hello everyone! Who's up for a game?'", STEP_TIMEOUT)
                settle()

                # Arrange the picture: the log window moved up and pulled larger with its grip,
                # and the context menu at the right edge.
                pointer.drag(wid, TEXT_DIALOG_GRAB, TEXT_DIALOG_DROP, steps=10)
                settle()
                pointer.drag(wid, TEXT_GRIP, TEXT_GRIP_DROP, steps=10)
                settle()
                # A line being typed in the chat line, the cursor in its middle.
                pointer.type_text(wid, "Anyone for a game tonight?", inside=None)
                pointer.key(wid, "ctrl+Left", "ctrl+Left", inside=None)
                pointer.right_click(wid, *CONTEXT_MENU_AT)
                settle()
                settle()
                harness.screenshot(display, os.path.join(out_dir, "screenshot.png"), wid)
                status = client.stop()
            if status != 0:
                raise harness.HarnessError("the client ended with status %s" % status)
    finally:
        harness.end_process(server)
        shutil.rmtree(work, ignore_errors=True)
    return [os.path.join(out_dir, name) for name in ("screenshot.png", "screenshot-login.png")]


def wait_for_grey(display, wid, place):
    """Wait until the window shows a mid grey at place: a player button (grey 160) has appeared
    there."""
    deadline = time.monotonic() + STEP_TIMEOUT
    while True:
        red, green, blue = harness.grab(display, wid).pixel(*place)
        if max(red, green, blue) - min(red, green, blue) <= 12 and 120 <= red <= 200:
            return
        if time.monotonic() > deadline:
            raise harness.HarnessError("no player button at %r within %.0f s"
                                       % (place, STEP_TIMEOUT))
        time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--client", default=os.path.join(ROOT, "build", "bin", "client"))
    parser.add_argument("--out-dir", default=os.path.join(ROOT, "docs"))
    args = parser.parse_args()
    missing = harness.tools_missing("Xvfb", "xdotool", "import")
    if missing:
        print("screenshot.py: missing %s (scripts/setup installs them)" % ", ".join(missing),
              file=sys.stderr)
        return 1
    os.makedirs(args.out_dir, exist_ok=True)
    for path in make_pictures(os.path.abspath(args.client), os.path.abspath(args.out_dir)):
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
