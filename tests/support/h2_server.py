#!/usr/bin/env python3
"""A hostile HTTP/2 file server for tests, over TLS with ALPN h2 only, built on python3-h2: it serves
a folder like a plain server and misbehaves as its mode says (the table MODES). The packing list
(any path ending in .lst) is always served well, so that a run gets as far as its files.

As a module (the server runs as a process of Debian's python3, where python3-h2 lives):
    server = H2Server(root, workdir, mode="reset-once", tls_cert=pem, tls_key=key)
    port = server.start()
    ...                      # server.requests(): (connection, stream, path, what was done) rows
    server.stop()

From the command line: h2_server.py --root DIR --workdir DIR --tls-cert PEM --tls-key PEM
[--mode MODE] [--port N] serves on 127.0.0.1:N (a free port by default), prints "PORT <n>" and
"READY", and runs until SIGTERM.
"""

import argparse
import email.utils
import os
import socket
import ssl
import subprocess
import sys
import threading
import time

import procutil

# What the server does to the requests of files (not of the list).
MODES = {
    "plain": "serves every file well",
    "reset-once": "resets the first stream of each file (RST_STREAM INTERNAL_ERROR), serves it the next time",
    "reset-always": "resets every stream of a file",
    "goaway": "serves three files on a connection, then refuses the rest with a GOAWAY and closes it",
    "max1": "allows one stream at a time (SETTINGS_MAX_CONCURRENT_STREAMS 1)",
    "window0": "sends a WINDOW_UPDATE of 0 on its first connection, once a file was asked for",
    "overlong": "sends one byte more than each file holds, with no content-length",
    "status": "answers every file with 503",
    "cut-once": "sends half of each file the first time, then resets the stream; serves ranges after",
    "huge-header": "answers every file with a 40,000-byte header field",
    "silent": "never answers a file (the connection stays open)",
    "trickle": "answers every file with its head, then a byte of it every quarter of a second",
}

INTERPRETER = "/usr/bin/python3"  # Debian's, with python3-h2


class H2Server(procutil.FileServer):
    def __init__(self, root, workdir, mode="plain", tls_cert=None, tls_key=None, port=0):
        if mode not in MODES:
            raise ValueError("unknown mode %r" % mode)
        super().__init__(root, workdir, INTERPRETER, "127.0.0.1", port, tls_cert, tls_key)
        self.mode = mode
        self.log = os.path.join(self.workdir, "requests.log")

    def launch(self, port):
        with open(self.error_log, "ab") as log:
            return subprocess.Popen(
                [INTERPRETER, os.path.abspath(__file__), "--root", self.root, "--workdir", self.workdir,
                 "--tls-cert", self.tls_cert, "--tls-key", self.tls_key, "--mode", self.mode, "--port", str(port)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(__file__))))

    def start(self, attempts=5):
        os.makedirs(self.workdir, exist_ok=True)
        return self.run(self.launch, "the h2 server did not start; see " + self.error_log, attempts=attempts)

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return [tuple(line.rstrip("\n").split(" ", 3)) for line in f if line.strip()]


# --- The server process ---------------------------------------------------------------------------

class Served:
    """What the whole server process remembers across connections."""

    def __init__(self, root, mode, log):
        self.root = root
        self.mode = mode
        self.log = open(log, "a", encoding="utf-8", buffering=1)
        self.lock = threading.Lock()
        self.asked = {}  # path: times asked
        self.connections = 0
        self.window0_sent = False

    def note(self, connection, stream, path, what):
        with self.lock:
            self.log.write("%d %d %s %s\n" % (connection, stream, path, what))


class Connection:
    def __init__(self, served, sock, number):
        import h2.config
        import h2.connection
        import h2.settings
        self.served = served
        self.sock = sock
        self.number = number
        config = h2.config.H2Configuration(client_side=False, header_encoding="utf-8",
                                           validate_outbound_headers=False, normalize_outbound_headers=False)
        self.h2 = h2.connection.H2Connection(config=config)
        self.pending = {}  # stream: bytes left to send
        self.files_served = 0
        self.closing = False
        self.last_served = 0
        self.settings = {}
        if served.mode == "max1":
            self.settings[h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS] = 1

    def send(self):
        data = self.h2.data_to_send()
        if data:
            self.sock.sendall(data)

    def flush(self):
        """Sends the bodies as far as the windows let them."""
        for stream in list(self.pending):
            body = self.pending[stream]
            while body:
                room = min(self.h2.local_flow_control_window(stream), self.h2.max_outbound_frame_size)
                if room <= 0:
                    break
                self.h2.send_data(stream, body[:room])
                body = body[room:]
            if body:
                self.pending[stream] = body
            else:
                del self.pending[stream]
                self.h2.end_stream(stream)
        self.send()

    def answer(self, stream, path, headers, body, what):
        self.served.note(self.number, stream, path, what)
        self.h2.send_headers(stream, headers)
        self.pending[stream] = body
        self.flush()

    def request(self, stream, headers):
        import h2.errors
        fields = dict(headers)
        path = fields.get(":path", "/").split("?", 1)[0]
        served = self.served
        if self.closing:
            served.note(self.number, stream, path, "refused")
            return
        local = os.path.normpath(os.path.join(served.root, path.lstrip("/")))
        if not local.startswith(served.root) or not os.path.isfile(local):
            self.answer(stream, path, [(":status", "404"), ("content-length", "0")], b"", "404")
            return
        with open(local, "rb") as f:
            body = f.read()
        seconds = int(os.stat(local).st_mtime)
        validator = '"%x-%x"' % (len(body), seconds)
        dated = [("etag", validator), ("last-modified", email.utils.formatdate(seconds, usegmt=True))]
        ranged = fields.get("range", "")
        with served.lock:
            served.asked[path] = served.asked.get(path, 0) + 1
            times = served.asked[path]
        mode = served.mode if not path.endswith(".lst") else "plain"
        if mode == "goaway" and self.files_served >= 3:
            # Refuses this stream and every later one; the ones served stay served.
            self.closing = True
            self.h2.close_connection(error_code=h2.errors.ErrorCodes.NO_ERROR, last_stream_id=self.last_served)
            self.send()
            served.note(self.number, stream, path, "goaway")
            return
        if (mode == "reset-once" and times == 1) or mode == "reset-always":
            self.h2.reset_stream(stream, error_code=h2.errors.ErrorCodes.INTERNAL_ERROR)
            self.send()
            served.note(self.number, stream, path, "reset")
            return
        if mode == "window0" and not served.window0_sent:
            served.window0_sent = True
            served.note(self.number, stream, path, "window0")
            # A WINDOW_UPDATE frame of the connection with an increment of 0, written as raw bytes.
            self.sock.sendall(b"\x00\x00\x04\x08\x00\x00\x00\x00\x00" + b"\x00\x00\x00\x00")
            return
        if mode == "cut-once" and times == 1:
            served.note(self.number, stream, path, "cut")
            self.h2.send_headers(stream, [(":status", "200"), ("content-length", str(len(body)))] + dated)
            half = body[:len(body) // 2]
            for at in range(0, len(half), self.h2.max_outbound_frame_size):
                self.h2.send_data(stream, half[at:at + self.h2.max_outbound_frame_size])
            self.h2.reset_stream(stream, error_code=h2.errors.ErrorCodes.INTERNAL_ERROR)
            self.send()
            return
        if mode == "silent":
            served.note(self.number, stream, path, "silent")
            return
        if mode == "trickle":
            # Never silent for a time-out, far too slow for any lowest rate; bounded, then silent.
            served.note(self.number, stream, path, "trickle")
            self.h2.send_headers(stream, [(":status", "200"), ("content-length", str(len(body)))] + dated)
            self.send()
            for at in range(min(len(body), 240)):
                time.sleep(0.25)
                self.h2.send_data(stream, body[at:at + 1])
                self.send()
            return
        if mode == "status":
            self.answer(stream, path, [(":status", "503"), ("content-length", "0")], b"", "503")
            return
        if mode == "huge-header":
            headers = [(":status", "200"), ("x-filler", "x" * 40000), ("content-length", str(len(body)))]
            self.answer(stream, path, headers, body, "huge-header")
            return
        if mode == "overlong":
            self.answer(stream, path, [(":status", "200")], body + b"!", "overlong")
            return
        if ranged.startswith("bytes=") and ranged.endswith("-") and fields.get("if-range") == validator:
            first = int(ranged[6:-1])
            if first < len(body):
                headers = [(":status", "206"), ("content-length", str(len(body) - first)),
                           ("content-range", "bytes %d-%d/%d" % (first, len(body) - 1, len(body)))] + dated
                self.answer(stream, path, headers, body[first:], "206")
                self.files_served += 1
                self.last_served = stream
                return
        self.answer(stream, path, [(":status", "200"), ("content-length", str(len(body)))] + dated, body, "200")
        if not path.endswith(".lst"):
            self.files_served += 1
        self.last_served = stream

    def run(self):
        import h2.events
        import h2.exceptions
        self.h2.initiate_connection()
        if self.settings:
            self.h2.update_settings(self.settings)
        self.send()
        while True:
            data = self.sock.recv(65536)
            if not data:
                return
            try:
                events = self.h2.receive_data(data)
            except h2.exceptions.ProtocolError:
                self.send()
                return
            for event in events:
                if isinstance(event, h2.events.RequestReceived):
                    self.request(event.stream_id, event.headers)
                elif isinstance(event, h2.events.DataReceived):
                    self.h2.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                elif isinstance(event, h2.events.StreamReset):
                    self.pending.pop(event.stream_id, None)
                elif isinstance(event, h2.events.ConnectionTerminated):
                    self.send()
                    return
            self.flush()
            if self.closing and not self.pending:
                return


def serve(args):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.tls_cert, args.tls_key)
    context.set_alpn_protocols(["h2"])
    served = Served(os.path.abspath(args.root), args.mode, os.path.join(args.workdir, "requests.log"))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(128)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    print("READY", flush=True)

    def handle(raw):
        with served.lock:
            served.connections += 1
            number = served.connections
        try:
            with context.wrap_socket(raw, server_side=True) as sock:
                if sock.selected_alpn_protocol() != "h2":
                    return
                Connection(served, sock, number).run()
        except (OSError, ssl.SSLError):
            pass
        finally:
            raw.close()

    while True:
        raw, _ = listener.accept()
        threading.Thread(target=handle, args=(raw,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description="a hostile HTTP/2 server for tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--tls-cert", required=True)
    parser.add_argument("--tls-key", required=True)
    parser.add_argument("--mode", default="plain", choices=sorted(MODES))
    parser.add_argument("--port", type=int, default=0)
    serve(parser.parse_args())


if __name__ == "__main__":
    main()
