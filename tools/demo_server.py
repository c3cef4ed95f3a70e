#!/usr/bin/env python3
"""Demo game server: lets a new user try the client at once.

Each client gets a clock sync and a login form; any login name and password are accepted (there
are no accounts, and the password is never stored or printed). After the login the client gets a
player form; once it picks a player it receives its player facts, a map, an overlay and a welcome.
Chat lines from any client go to every client as say events. One thread, non-blocking sockets.

  python3 tools/demo_server.py [--host localhost] [--port 2056]

Stops cleanly on Ctrl-C (SIGINT) or SIGTERM.
"""

import argparse
import os
import selectors
import signal
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

import gameproto as gp  # noqa: E402

DEFAULT_HOST = "localhost"
DEFAULT_PORT = 2056
PLAYERS = ("Aldo", "Berit", "Cecil")
NAME_LIMIT = 32             # longest login or player name kept, in characters
CHAT_LIMIT = 200            # longest chat line relayed, in characters
OUTPUT_LIMIT = 1 << 20      # a client that lets this much pile up unread is dropped
SYNC_INTERVAL = 60.0        # seconds between clock re-syncs of every client
TICK = 0.25                 # longest wait in the select loop, seconds
HELP = ["Commands: /who lists the players online, /help shows this."]


def clean_text(text, limit):
    """Printable text only, blanks at the ends removed, at most limit characters."""
    kept = "".join(c for c in text if c.isprintable())
    return kept.strip()[:limit]


def make_layers(x, y):
    """Three 20 x 20 layers: ground, walls round the edge, a few objects; all bytes are tile ids."""
    ground = bytearray()
    walls = bytearray()
    objects = bytearray(gp.LAYER_SIZE)
    for row in range(20):
        for column in range(20):
            ground.append(2 if (row + column + x + y) % 7 == 0 else 1)
            edge = row in (0, 19) or column in (0, 19)
            walls.append(3 if edge else 0)
    for index in (42, 87, 133, 250, 318):
        objects[(index + 13 * x + 7 * y) % gp.LAYER_SIZE] = 4
    return [bytes(ground), bytes(walls), bytes(objects)]


class Client:
    """One connection: its buffers and how far it has come (login, player choice, playing)."""

    def __init__(self, sock, number, peer):
        self.sock = sock
        self.number = number
        self.peer = "%s:%d" % peer
        self.parser = gp.FrameParser()
        self.output = bytearray()
        self.state = "login"
        self.login = ""
        self.player = ""
        self.x = 10 + 3 * number
        self.y = 10 + 2 * number
        self.closing = False     # close once the output has gone

    @property
    def name(self):
        return self.player or self.login or "guest%d" % self.number


class DemoServer:
    def __init__(self, host=DEFAULT_HOST, port=DEFAULT_PORT, quiet=False):
        self._start = time.monotonic()
        self._quiet = quiet
        self._selector = selectors.DefaultSelector()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, port))
        self._listener.listen(16)
        self._listener.setblocking(False)
        self._selector.register(self._listener, selectors.EVENT_READ, None)
        self.host = host
        self.port = self._listener.getsockname()[1]
        self._clients = {}
        self._next_number = 1
        self._next_sync = time.monotonic() + SYNC_INTERVAL
        self._stopping = False

    def say(self, text):
        if not self._quiet:
            print("demo_server: " + text, flush=True)

    def clock(self):
        """Milliseconds since the server started: the stamp of every event."""
        return int((time.monotonic() - self._start) * 1000)

    def stop(self, *_):
        """Ask the loop to end; safe to call from a signal handler."""
        self._stopping = True

    # -- the loop ------------------------------------------------------------------------

    def serve(self):
        self.say("listening on %s port %d" % (self.host, self.port))
        while not self._stopping:
            for key, mask in self._selector.select(TICK):
                if key.data is None:
                    self._accept()
                    continue
                client = key.data
                if mask & selectors.EVENT_READ:
                    self._read(client)
                if mask & selectors.EVENT_WRITE and client.number in self._clients:
                    self._write(client)
            if time.monotonic() >= self._next_sync:
                self._next_sync = time.monotonic() + SYNC_INTERVAL
                for client in list(self._clients.values()):
                    self._send(client, gp.sync_event(self.clock()))
        self._shut_down()

    def _shut_down(self):
        self.say("shutting down")
        clients = list(self._clients.values())
        for client in clients:
            self._send(client, gp.text_event(["The server is shutting down."], self.clock()))
        # Give the goodbyes up to a second to leave, then close whatever is left.
        deadline = time.monotonic() + 1.0
        while any(c.output for c in clients if c.number in self._clients):
            if time.monotonic() >= deadline:
                break
            for key, mask in self._selector.select(0.05):
                if key.data is not None and mask & selectors.EVENT_WRITE:
                    self._write(key.data)
        for client in list(self._clients.values()):
            self._drop(client, "server shutdown", announce=False)
        self._selector.unregister(self._listener)
        self._listener.close()
        self._selector.close()

    def _accept(self):
        try:
            sock, peer = self._listener.accept()
        except OSError:
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        client = Client(sock, self._next_number, peer)
        self._next_number += 1
        self._clients[client.number] = client
        self._selector.register(sock, selectors.EVENT_READ, client)
        self.say("client %d connected from %s" % (client.number, client.peer))
        now = self.clock()
        self._send(client, gp.sync_event(now))
        self._send(client, gp.text_event(["Welcome to the demo server.",
                                          "Log in with any name and password."], now))
        self._send(client, gp.login_form())

    def _read(self, client):
        try:
            data = client.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as error:
            self._drop(client, "receive failed: %s" % error)
            return
        if not data:
            self._drop(client, "closed by the client")
            return
        for item in client.parser.feed(data):
            if isinstance(item, gp.Garbage):
                self._drop(client, "protocol error: %s" % item.reason)
                return
            try:
                message = item.decode()
            except gp.ProtocolError as error:
                self._drop(client, "protocol error: %s" % error)
                return
            self._handle(client, message)
            if client.number not in self._clients:
                return

    def _write(self, client):
        try:
            sent = client.sock.send(client.output)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as error:
            self._drop(client, "send failed: %s" % error)
            return
        del client.output[:sent]
        if not client.output:
            if client.closing:
                self._drop(client, "goodbye sent")
                return
            self._selector.modify(client.sock, selectors.EVENT_READ, client)

    def _send(self, client, message):
        if client.number not in self._clients:
            return
        client.output += message.encode()
        if len(client.output) > OUTPUT_LIMIT:
            self._drop(client, "not reading its output")
            return
        self._selector.modify(client.sock, selectors.EVENT_READ | selectors.EVENT_WRITE, client)

    def _drop(self, client, reason, announce=True):
        if self._clients.pop(client.number, None) is None:
            return
        self._selector.unregister(client.sock)
        client.sock.close()
        self.say("client %d (%s) disconnected: %s" % (client.number, client.name, reason))
        if announce and client.state == "playing":
            self._broadcast(gp.text_event(["%s has left." % client.player], self.clock()))

    def _broadcast(self, message, playing_only=False, exclude=None):
        for other in list(self._clients.values()):
            if other is exclude or other.closing:
                continue
            if playing_only and other.state != "playing":
                continue
            self._send(other, message)

    # -- the game --------------------------------------------------------------------------

    def _handle(self, client, message):
        if client.closing:
            return
        if message.id == gp.FORM_LOGIN:
            self._on_login(client, message)
        elif message.id == gp.FORM_PLAYER_SELECT:
            self._on_player(client, message)
        elif message.id == gp.COMMAND_SAY:
            self._on_say(client, message)
        else:
            self.say("client %d sent %s; ignored" % (client.number, message.name))

    def _on_login(self, client, form):
        if client.state != "login":
            self.say("client %d sent a login out of turn; ignored" % client.number)
            return
        login = clean_text(form["LOGIN"], NAME_LIMIT)
        if not form["OK"]:
            self.say("client %d cancelled the login" % client.number)
            self._send(client, gp.text_event(["Login cancelled. Goodbye."], self.clock()))
            client.closing = True
            return
        if not login:
            self._send(client, gp.text_event(["Please give a login name."], self.clock()))
            self._send(client, gp.login_form())
            return
        client.login = login
        client.state = "player"
        self.say("client %d logged in as %s" % (client.number, login))
        self._send(client, gp.player_form(PLAYERS))

    def _on_player(self, client, form):
        if client.state != "player":
            self.say("client %d sent a player choice out of turn; ignored" % client.number)
            return
        player = clean_text(form["SELECTED"], NAME_LIMIT)
        if not form["OK"] or not player:
            self._send(client, gp.text_event(["Please choose a player."], self.clock()))
            self._send(client, gp.player_form(PLAYERS))
            return
        client.player = player
        client.state = "playing"
        self.say("client %d plays %s" % (client.number, player))
        now = self.clock()
        self._send(client, gp.player_info_event(client.number, True, player, now))
        for other in self._clients.values():
            if other is not client and other.state == "playing":
                self._send(client, gp.player_info_event(other.number, False, other.player, now))
                self._send(client, gp.position_event(other.number, other.x, other.y, now))
        self._send(client, gp.position_event(client.number, client.x, client.y, now))
        self._send(client, gp.facing_event(client.number, 90, now))
        self._send(client, gp.map_event(client.x // 20, client.y // 20, now,
                                        layers=make_layers(client.x // 20, client.y // 20)))
        self._send(client, gp.overlay_event(client.x // 20, client.y // 20, now, version=1,
                                            overlay=0, layers=[bytes(400), bytes(400)]))
        online = sum(1 for c in self._clients.values() if c.state == "playing")
        self._send(client, gp.text_event([
            "Hello %s, you are player %d." % (player, client.number),
            "%d player(s) online. Type a line and press Return to chat." % online,
        ] + HELP, now))
        self._send(client, gp.channel_event("Server", "%s joined the game." % player, 1, "news",
                                            now + 500))
        self._broadcast(gp.player_info_event(client.number, False, player, now), True, client)
        self._broadcast(gp.position_event(client.number, client.x, client.y, now), True, client)
        self._broadcast(gp.text_event(["%s has joined." % player], now), True, client)

    def _on_say(self, client, command):
        text = clean_text(command["TEXT"], CHAT_LIMIT)
        if not text:
            return
        now = self.clock()
        if text.startswith("/"):
            self._on_command(client, text, now)
            return
        self.say("%s says '%s'" % (client.name, text))
        self._broadcast(gp.say_event(client.name, text, now))

    def _on_command(self, client, text, now):
        word = text.split()[0].lower()
        if word == "/who":
            names = [c.player for c in self._clients.values() if c.state == "playing"]
            lines = ["Players online: %s" % (", ".join(names) if names else "none")]
        elif word == "/help":
            lines = HELP
        else:
            lines = ["Unknown command %s. %s" % (word, HELP[0])]
        self._send(client, gp.text_event(lines, now))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Demo game server for trying the client.")
    parser.add_argument("--host", default=DEFAULT_HOST, help="address to listen on (localhost)")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, help="port (2056; 0 picks one)")
    parser.add_argument("--port-file", help="write the port number to this file once listening")
    parser.add_argument("--quiet", action="store_true", help="print nothing while running")
    args = parser.parse_args(argv)

    try:
        server = DemoServer(args.host, args.port, args.quiet)
    except OSError as error:
        print("demo_server: cannot listen on %s port %d: %s" % (args.host, args.port, error),
              file=sys.stderr)
        return 1
    signal.signal(signal.SIGINT, server.stop)
    signal.signal(signal.SIGTERM, server.stop)
    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w", encoding="ascii") as port_file:
            port_file.write("%d\n" % server.port)
        os.replace(temporary, args.port_file)
    server.serve()
    return 0


if __name__ == "__main__":
    sys.exit(main())
