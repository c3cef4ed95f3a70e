#!/usr/bin/env python3
"""A stand-in for the client in the harness's own tests: a Tk window with the client's caption that
reports on standard output what reached it (keys, clicks, the settings file it found)."""

import os
import signal
import sys
import tkinter

WIDTH, HEIGHT = 640, 480
BACKGROUND = "#e0e0c0"     # (224, 224, 192)
MARK = "#ff0000"           # a 20 x 20 red square at (100, 50) in the window


def report(text):
    print(text, flush=True)


def main():
    settings = {}
    if os.path.exists("globals.dat"):
        with open("globals.dat") as f:
            for line in f:
                key, _, value = line.strip().partition(" ")
                settings[key] = value
    report("host '%s' port '%s'" % (settings.get("host", ""), settings.get("port", "")))
    report("font %s" % ("found" if os.path.getsize("font.ttf") > 0 else "missing"))

    root = tkinter.Tk()
    root.title("Client Window")
    root.geometry("%dx%d+%s" % (WIDTH, HEIGHT, sys.argv[1] if len(sys.argv) > 1 else "37+23"))
    canvas = tkinter.Canvas(root, width=WIDTH, height=HEIGHT, background=BACKGROUND,
                            highlightthickness=0, borderwidth=0)
    canvas.create_rectangle(100, 50, 119, 69, fill=MARK, outline=MARK)
    canvas.pack()
    canvas.focus_set()
    canvas.bind("<Key>", lambda e: report("Key: %s" % e.keysym))
    canvas.bind("<Button>", lambda e: report("Click: %d %d %d" % (e.x, e.y, e.num)))
    canvas.bind("<Enter>", lambda e: canvas.focus_force())

    def finish(*_):
        report("Exit")
        root.quit()

    signal.signal(signal.SIGTERM, finish)
    # Python runs signal handlers only between its own bytecodes; a short timer lets it.
    def tick():
        root.after(50, tick)
    tick()
    root.after(100, lambda: report("Window shown"))
    root.mainloop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
