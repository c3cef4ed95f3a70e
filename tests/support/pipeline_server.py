"""An HTTP/1.1 server for requests sent ahead of their answers, in this process on a free loopback
port, with one fault of a table put into the run's answers. It reads each connection's requests as
they come (so that it sees which were sent before the answer to the one in front of them) and answers
them in order from a dict of bodies by path, until the fault changes that.

Faults (`fault`), each served once, with the first answer from the run's answer number `at` on
(counted from 1 over all connections) that can carry it, or, for the ones that say so, on every
connection:
  None              every answer right and kept alive
  "reorder"         that answer and the next on its connection change places (each with its own
                    Content-Length: a length that is not the request's)
  "close_after_2"   every connection is closed, without a word, after its second answer (a fault
                    when requests sent ahead are lost with it)
  "connection_close" that answer says "Connection: close" and the connection ends behind it
  "longer"          that answer's Content-Length and body are one byte more than the file's
  "error"           that answer is a 500
  "never_keep_alive" every answer says "Connection: close" and the connection ends behind it

log() answers the events in order: ("request", conn, path, ahead) with ahead True when the request
had arrived before the answer to the one in front of it on its connection was sent, ("fault", conn,
path) when the fault was served. Every socket has a time-out; stop() ends the server."""

import socket
import threading

TIMEOUT = 20.0


class PipelineServer:
    def __init__(self, bodies, fault=None, at=6):
        self.bodies = bodies
        self.fault = fault
        self.at = at
        self.answered = 0
        self.fault_done = False
        self.events = []
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(256)
        self.listener.settimeout(0.2)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        self.connections = 0
        self.threads = []
        self.acceptor = threading.Thread(target=self.accept_loop, daemon=True)
        self.acceptor.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def url(self, path):
        return "@http://127.0.0.1:%d/%s" % (self.port, path)

    def log(self):
        with self.lock:
            return list(self.events)

    def stop(self):
        self.stopping = True
        self.acceptor.join(10)
        for thread in self.threads:
            thread.join(10)
        self.listener.close()

    def accept_loop(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.connections += 1
                number = self.connections
            thread = threading.Thread(target=self.serve, args=(conn, number), daemon=True)
            self.threads.append(thread)
            thread.start()

    def strikes(self, can):
        """Whether the fault is served with this answer: the first answer from number `at` on that
        can carry it."""
        with self.lock:
            self.answered += 1
            if self.fault_done or self.answered < self.at or not can:
                return False
            self.fault_done = True
            return True

    def note(self, *event):
        with self.lock:
            self.events.append(event)

    def answer(self, path, length_delta=0, status=200, close=False):
        body = self.bodies.get(path)
        if body is None or status != 200:
            body = b"no\n"
            status = 404 if status == 200 else status
        body = body + b"x" * length_delta
        head = "HTTP/1.1 %d %s\r\nContent-Length: %d\r\n" % (status, "OK" if status == 200 else "Oops", len(body))
        if close:
            head += "Connection: close\r\n"
        return head.encode() + b"\r\n" + body

    def serve(self, conn, number):
        conn.settimeout(TIMEOUT)
        data = b""
        queue = []  # the paths of the requests read and not yet answered
        served = 0
        held = None  # an answer kept back to go behind the next one (reorder)
        try:
            while not self.stopping:
                # Read whatever has come: every request whose head is whole joins the queue; one that
                # came while another was unanswered was sent ahead.
                while b"\r\n\r\n" in data:
                    head, data = data.split(b"\r\n\r\n", 1)
                    path = head.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
                    self.note("request", number, path, bool(queue) or held is not None)
                    queue.append(path)
                if not queue:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                    continue
                # Give requests sent ahead a moment to come in with the first.
                conn.settimeout(0.005)
                try:
                    chunk = conn.recv(65536)
                    if not chunk and not queue:
                        return
                    data += chunk
                except socket.timeout:
                    pass
                conn.settimeout(TIMEOUT)
                if b"\r\n\r\n" in data:
                    continue
                path = queue.pop(0)
                served += 1
                hit = self.strikes(self.fault != "reorder" or bool(queue)) and held is None
                if self.fault == "never_keep_alive":
                    conn.sendall(self.answer(path, close=True))
                    return
                if self.fault == "close_after_2":
                    conn.sendall(self.answer(path))
                    if served == 2:
                        # The requests sent ahead behind the answer are lost with the connection.
                        conn.settimeout(0.05)
                        try:
                            data += conn.recv(65536)
                        except socket.timeout:
                            pass
                        if queue or b"\r\n\r\n" in data:
                            self.note("fault", number, path)
                        return
                    continue
                if hit and self.fault == "reorder" and queue:
                    self.note("fault", number, path)
                    held = self.answer(path)
                    continue
                if held is not None:
                    conn.sendall(self.answer(path) + held)
                    held = None
                    continue
                if hit and self.fault == "connection_close":
                    self.note("fault", number, path)
                    conn.sendall(self.answer(path, close=True))
                    return
                if hit and self.fault == "longer":
                    self.note("fault", number, path)
                    conn.sendall(self.answer(path, length_delta=1))
                    continue
                if hit and self.fault == "error":
                    self.note("fault", number, path)
                    conn.sendall(self.answer(path, status=500))
                    continue
                conn.sendall(self.answer(path))
        except OSError:
            return
        finally:
            conn.close()
