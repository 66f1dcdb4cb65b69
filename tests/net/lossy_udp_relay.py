"""A lossy UDP relay for NUDP, from the standard library only, seeded so that a run can be repeated.

Usage: lossy_udp_relay.py TARGET_PORT [--seed N] [--drop P] [--duplicate P] [--reorder P] [--delay-ms D]
       [--truncate P] [--host H]

Listens on an ephemeral loopback port (printed as "relay PORT"), takes the first sender as the client and
forwards between it and TARGET_PORT. Each datagram may be dropped, duplicated, held back behind later ones
(reordered), delayed, or truncated below its header; the percentages apply per datagram. Every datagram is
decoded on the way through and checked against the wire layout: known type, exact or minimum length,
magic, strictly rising transmission numbers per direction (wrapping at 65536), and ack ranges that lie
beyond the cumulative point in order. On SIGTERM or SIGINT it prints one summary line and exits 1 when
an invariant broke.
"""
import argparse
import heapq
import random
import selectors
import signal
import socket
import struct
import sys
import time

CONTROL_LENGTH = {0: 16, 1: 16, 2: 12, 5: 12}
HEADER = {3: 6, 4: 17, 6: 7, 7: 7, 8: 7, 9: 7}


def after(a, b):
    """True when 16-bit sequence number a comes after b."""
    d = a - b
    if abs(d) < 32767:
        return d > 0
    return -d > 0


class Direction:
    def __init__(self, name):
        self.name = name
        self.last_transmission = None
        self.counts = {}


class Relay:
    def __init__(self, options):
        self.options = options
        self.random = random.Random(options.seed)
        self.violations = []
        self.forwarded = self.dropped = self.duplicated = self.reordered = self.truncated = 0
        self.queue = []  # (due, order, socket, bytes, address)
        self.order = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((options.host, 0))
        self.upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.upstream.bind((options.host, 0))
        self.sock.setblocking(False)
        self.upstream.setblocking(False)
        self.target = (options.host, options.target)
        self.client = None
        self.directions = {"up": Direction("client->target"), "down": Direction("target->client")}

    def violation(self, direction, text):
        if len(self.violations) < 20:
            print("INVARIANT %s: %s" % (direction.name, text), file=sys.stderr, flush=True)
        self.violations.append(text)

    def check(self, direction, data):
        if len(data) < 3:
            self.violation(direction, "datagram of %d bytes" % len(data))
            return
        kind = data[0]
        direction.counts[kind] = direction.counts.get(kind, 0) + 1
        if kind in CONTROL_LENGTH:
            if len(data) != CONTROL_LENGTH[kind]:
                self.violation(direction, "control type %d of %d bytes" % (kind, len(data)))
            if data[1:5] != b"NUDP":
                self.violation(direction, "bad magic %r" % data[1:9])
            if kind == 0:
                self.transmission(direction, struct.unpack(">H", data[9:11])[0], kind)
            return
        if kind == 10:
            if len(data) != 5:
                self.violation(direction, "shift of %d bytes" % len(data))
                return
            self.transmission(direction, struct.unpack(">H", data[3:5])[0], kind)
            return
        if kind not in HEADER:
            self.violation(direction, "unknown type %d" % kind)
            return
        if len(data) < HEADER[kind] or len(data) - HEADER[kind] > 1500:
            self.violation(direction, "type %d of %d bytes" % (kind, len(data)))
            return
        seq, transmission = struct.unpack(">HH", data[1:5])
        if kind == 4:
            ranges = data[17:]
            if len(ranges) % 4:
                self.violation(direction, "ack ranges of %d bytes" % len(ranges))
                return
            previous = seq
            for at in range(0, len(ranges), 4):
                first, last = struct.unpack(">HH", ranges[at : at + 4])
                # A run starts past a missing number: after the cumulative point + 1 or the last run + 1.
                if not after(first, (previous + 1) & 0xFFFF):
                    self.violation(direction, "range %d-%d not beyond %d" % (first, last, previous))
                if after(first, last):
                    self.violation(direction, "range %d-%d backwards" % (first, last))
                previous = last
            return
        self.transmission(direction, transmission, kind)

    def transmission(self, direction, number, kind):
        last = direction.last_transmission
        if last is not None and not after(number, last):
            self.violation(direction, "type %d transmission %d after %d" % (kind, number, last))
        direction.last_transmission = number

    def schedule(self, out, data, address, extra=0.0):
        due = time.monotonic() + self.options.delay_ms / 1000.0 + extra
        heapq.heappush(self.queue, (due, self.order, out, data, address))
        self.order += 1

    def forward(self, direction, out, data, address):
        self.check(direction, data)
        roll = self.random.random() * 100
        if roll < self.options.drop:
            self.dropped += 1
            return
        if self.random.random() * 100 < self.options.truncate and len(data) > 3:
            header = CONTROL_LENGTH.get(data[0], HEADER.get(data[0], 5))
            data = data[: self.random.randrange(0, min(header, len(data)))]
            self.truncated += 1
        extra = 0.0
        if self.random.random() * 100 < self.options.reorder:
            # Held back long enough for later datagrams to overtake it.
            extra = max(0.005, self.options.delay_ms / 1000.0)
            self.reordered += 1
        self.schedule(out, data, address, extra)
        self.forwarded += 1
        if self.random.random() * 100 < self.options.duplicate:
            self.schedule(out, data, address, extra + 0.001)
            self.duplicated += 1

    def flush(self):
        now = time.monotonic()
        while self.queue and self.queue[0][0] <= now:
            _, _, out, data, address = heapq.heappop(self.queue)
            try:
                out.sendto(data, address)
            except OSError:
                pass

    def summary(self):
        counts = " ".join(
            "%s=%s" % (d.name, ",".join("%d:%d" % item for item in sorted(d.counts.items())))
            for d in self.directions.values()
        )
        print(
            "relay forwarded=%d dropped=%d duplicated=%d reordered=%d truncated=%d violations=%d %s"
            % (self.forwarded, self.dropped, self.duplicated, self.reordered, self.truncated,
               len(self.violations), counts),
            flush=True,
        )

    def run(self):
        selector = selectors.DefaultSelector()
        selector.register(self.sock, selectors.EVENT_READ, "client")
        selector.register(self.upstream, selectors.EVENT_READ, "target")
        print("relay %d" % self.sock.getsockname()[1], flush=True)
        while True:
            timeout = max(0.0, self.queue[0][0] - time.monotonic()) if self.queue else 1.0
            for key, _ in selector.select(timeout):
                while True:
                    try:
                        data, address = key.fileobj.recvfrom(4096)
                    except (BlockingIOError, InterruptedError):
                        break
                    except ConnectionRefusedError:
                        continue
                    if key.data == "client":
                        if self.client is None:
                            self.client = address
                        if address != self.client:
                            continue
                        self.forward(self.directions["up"], self.upstream, data, self.target)
                    else:
                        if self.client is not None:
                            self.forward(self.directions["down"], self.sock, data, self.client)
            self.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("target", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--drop", type=float, default=0)
    parser.add_argument("--duplicate", type=float, default=0)
    parser.add_argument("--reorder", type=float, default=0)
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("--truncate", type=float, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    relay = Relay(parser.parse_args())

    def finish(*_):
        relay.summary()
        sys.exit(1 if relay.violations else 0)

    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)
    relay.run()


if __name__ == "__main__":
    main()
