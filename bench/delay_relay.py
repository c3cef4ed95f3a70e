#!/usr/bin/env python3
"""A TCP relay on loopback that holds every byte for a fixed time in each direction, so that a
client and a server on this machine talk as over a slow link (10 ms each way is a 20 ms round
trip) while the bandwidth stays that of loopback.

Each connection accepted is joined to a new connection to the upstream address. Each direction
keeps a queue of (due time, data) in arrival order and one timer for its head: data read at time t
is written at t + delay, so reading never waits for the delay and a stream is not cut into
sleep-sized pieces. A direction stops reading when its queue holds more than the limit (or the
other side's socket buffer is full) and reads again once it has drained to half of it, so memory
stays bounded whatever the peers do. An end of stream travels through the queue like data
(half-close), and a reset or close on one side closes the other side after the delay.

With a rate (bits a second) the link also has a bandwidth: each direction of the relay, all its
connections together, spends from one token bucket (refilled at the rate, holding at most 5 ms of
it, and never less than 16 KiB), so that data due is written only as fast as the rate allows and
the connections share it as on one link. Without a rate, bytes are written as soon as they are due.

As a module:
    relay = DelayRelay(upstream_port=8080, delay_ms=10)      # rate="100M": a 100 Mbit/s link too
    port = relay.start()           # a child process on a free loopback port
    relay.cpu_seconds()            # user + system CPU of the relay so far
    relay.stop()

From the command line:
    delay_relay.py --upstream-port N [--upstream-address A] [--address A] [--port N]
                   [--delay-ms MS] [--queue-limit BYTES] [--rate BITS]
(BITS a second, with k, M or G for 10^3, 10^6, 10^9: "--rate 100M")
prints "PORT <n>" and "READY", then runs until SIGTERM or the end of its standard input.
"""

import argparse
import asyncio
import collections
import os
import signal
import subprocess
import sys


class TokenBucket:
    """The bandwidth of one direction of the link: bytes may be written while tokens are left;
    tokens come back at `rate` bytes a second, up to `burst`."""

    def __init__(self, loop, rate, burst):
        self.loop = loop
        self.rate = rate
        self.burst = burst
        self.tokens = burst
        self.stamp = loop.time()

    def _refill(self):
        now = self.loop.time()
        self.tokens = min(self.burst, self.tokens + (now - self.stamp) * self.rate)
        self.stamp = now

    def take(self, wanted):
        """How many of wanted bytes may go now (taken from the bucket), possibly 0."""
        self._refill()
        granted = int(min(wanted, self.tokens))
        self.tokens -= granted
        return granted

    def wait(self, wanted):
        """Seconds until min(wanted, burst) bytes may go."""
        self._refill()
        short = min(wanted, self.burst) - self.tokens
        return max(short / self.rate, 0.0005)


def parse_rate(text):
    """Bits a second from "100M", "1.5G", "800k" or a plain number; answers bytes a second."""
    units = {"k": 1e3, "K": 1e3, "M": 1e6, "G": 1e9}
    factor = units.get(text[-1:], None)
    value = float(text[:-1]) * factor if factor else float(text)
    if value <= 0:
        raise ValueError("the rate must be above 0")
    return value / 8.0


def bucket_for(loop, rate):
    """A direction's bucket for rate bytes a second, or None for no limit."""
    if not rate:
        return None
    return TokenBucket(loop, rate, max(16384, rate * 0.005))


class Direction:
    """One way through the relay: bytes read from `source` are written to `sink` after the delay,
    no faster than `bucket` allows (None: at once)."""

    def __init__(self, loop, delay, limit, bucket=None):
        self.loop = loop
        self.delay = delay
        self.limit = limit
        self.bucket = bucket
        self.queue = collections.deque()   # (due, bytes) or (due, None) for the end of stream
        self.queued = 0
        self.timer = None
        self.source = None                 # transport read from
        self.sink = None                   # transport written to (None until connected)
        self.sink_paused = False           # the sink's write buffer is over its high mark
        self.reading_paused = False
        self.closing = False

    def push(self, data):
        due = self.loop.time() + self.delay
        self.queue.append((due, data))
        if data is not None:
            self.queued += len(data)
        self._arm()
        self._throttle()

    def _arm(self):
        if self.timer is None and self.queue and self.sink is not None:
            self.timer = self.loop.call_at(self.queue[0][0], self._flush)

    def _flush(self):
        self.timer = None
        now = self.loop.time()
        while self.queue and self.queue[0][0] <= now:
            due, data = self.queue.popleft()
            if self.sink.is_closing():
                self.queue.clear()
                self.queued = 0
                return
            if data is None:
                try:
                    self.sink.write_eof()
                except OSError:       # the other peer is gone already
                    self.sink.close()
                continue
            if self.bucket is not None:
                granted = self.bucket.take(len(data))
                if granted < len(data):
                    # The rest waits for the link: written when the bucket holds it again.
                    if granted:
                        self.sink.write(data[:granted])
                        self.queued -= granted
                    self.queue.appendleft((due, data[granted:]))
                    self.timer = self.loop.call_later(self.bucket.wait(len(data) - granted), self._flush)
                    self._throttle()
                    return
            self.queued -= len(data)
            self.sink.write(data)
        self._arm()
        self._throttle()

    def _throttle(self):
        if self.source is None or self.source.is_closing():
            return
        full = self.queued > self.limit or self.sink_paused
        if full and not self.reading_paused:
            self.source.pause_reading()
            self.reading_paused = True
        elif not full and self.reading_paused and self.queued <= self.limit // 2:
            self.source.resume_reading()
            self.reading_paused = False

    def connected(self, sink):
        self.sink = sink
        self._arm()

    def sink_pause(self):
        self.sink_paused = True
        self._throttle()

    def sink_resume(self):
        self.sink_paused = False
        self._throttle()

    def close_later(self):
        """The source is gone: close the sink once what was read before has been delivered."""
        if self.closing:
            return
        self.closing = True
        self.loop.call_at(self.loop.time() + self.delay, self._close_when_drained)

    def _close_when_drained(self):
        if self.queue and self.sink is not None and not self.sink.is_closing():
            self.loop.call_at(self.queue[-1][0] + 0.001, self._close_when_drained)
            return
        if self.sink is not None:
            self.sink.close()


class Side(asyncio.Protocol):
    """One of the relay's two sockets of a connection: what it reads goes into `outgoing`, what it
    may write comes from `incoming`."""

    def __init__(self, outgoing, incoming):
        self.outgoing = outgoing
        self.incoming = incoming
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport
        transport.set_write_buffer_limits(high=1 << 20)
        self.outgoing.source = transport
        self.incoming.connected(transport)

    def data_received(self, data):
        self.outgoing.push(data)

    def eof_received(self):
        self.outgoing.push(None)
        return True   # keep the socket open for the other direction

    def connection_lost(self, exc):
        self.outgoing.source = None
        self.outgoing.close_later()

    def pause_writing(self):
        self.incoming.sink_pause()

    def resume_writing(self):
        self.incoming.sink_resume()


async def serve(address, port, upstream_address, upstream_port, delay, limit, ready, rate=None):
    loop = asyncio.get_running_loop()
    # One link: every connection's direction spends from the same bucket.
    down_bucket = bucket_for(loop, rate)
    up_bucket = bucket_for(loop, rate)

    async def open_upstream(down, up, client_transport):
        try:
            await loop.create_connection(lambda: Side(down, up), upstream_address, upstream_port)
        except OSError:
            client_transport.close()

    def accept():
        down = Direction(loop, delay, limit, down_bucket)   # upstream -> client
        up = Direction(loop, delay, limit, up_bucket)       # client -> upstream
        client = Side(up, down)
        original = client.connection_made

        def made(transport):
            original(transport)
            loop.create_task(open_upstream(down, up, transport))
        client.connection_made = made
        return client

    server = await loop.create_server(accept, address, port, backlog=256, reuse_address=True)
    ready(server.sockets[0].getsockname()[1])
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    loop.add_reader(sys.stdin.fileno(), lambda: os.read(sys.stdin.fileno(), 4096) or
                    (stop.done() or stop.set_result(None)))
    await stop
    server.close()


class DelayRelay:
    """The relay as a child process (its CPU time is then its own, readable from /proc)."""

    def __init__(self, upstream_port, delay_ms=10, upstream_address="127.0.0.1", address="127.0.0.1",
                 queue_limit=32 << 20, rate=None):
        """rate: the link's bandwidth as --rate takes it ("100M"), or None for none."""
        self.args = [sys.executable, os.path.abspath(__file__), "--upstream-port", str(upstream_port),
                     "--upstream-address", upstream_address, "--address", address,
                     "--delay-ms", str(delay_ms), "--queue-limit", str(queue_limit)]
        if rate:
            self.args += ["--rate", str(rate)]
        self.process = None
        self.port = None

    def start(self, timeout=20):
        self.process = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline().split()
        ready = self.process.stdout.readline().strip()
        if len(line) != 2 or line[0] != "PORT" or ready != "READY":
            self.stop()
            raise RuntimeError("the delay relay did not start")
        self.port = int(line[1])
        return self.port

    def cpu_seconds(self):
        """User + system time of the relay process so far, from /proc (in clock ticks)."""
        with open("/proc/%d/stat" % self.process.pid, encoding="ascii") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.process is None:
            return
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process = None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--upstream-address", default="127.0.0.1")
    parser.add_argument("--upstream-port", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, default=10.0)
    parser.add_argument("--queue-limit", type=int, default=32 << 20,
                        help="bytes held per direction of a connection before it stops reading")
    parser.add_argument("--rate", type=parse_rate, default=None,
                        help="the link's bandwidth in bits a second, each way (k, M, G: 10^3, 10^6, 10^9)")
    args = parser.parse_args()

    def ready(port):
        print("PORT %d" % port)
        print("READY", flush=True)

    asyncio.run(serve(args.address, args.port, args.upstream_address, args.upstream_port,
                      args.delay_ms / 1000.0, args.queue_limit, ready, args.rate))


if __name__ == "__main__":
    main()
