#!/usr/bin/python3
"""A loopback RFB 3.8 server (no security) for the speed benchmarks, written from the RFB community description.

    rfb_stream_server.py [--width W] [--height H] [--encoding raw|zrle|tight] [--frames N] [--still]

Changing (the default): N frames (8) are prepared before "listening PORT" is printed, each one moving the whole
WIDTH x HEIGHT screen, encoded as one Raw rectangle, as ZRLE tiles (raw subencoding, one zlib stream) or as one
Tight JPEG rectangle; every update request is answered at once with the next frame. Still (--still): the first
request gets the whole screen, later incremental ones are held, as a server with a still screen does. One line
on standard output for each update sent ("update MONOTONIC") and each key event ("key MONOTONIC DOWN KEYSYM");
"encodings N ..." tells what the client asked for. One client at a time."""
import argparse
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ENCODINGS = {"raw": 0, "tight": 7, "zrle": 16}


def say(*words):
    sys.stdout.write(" ".join(str(w) for w in words) + "\n")
    sys.stdout.flush()


def read_exactly(sock, count):
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return bytes(data)


def noise_line(length):
    # A band of gradient and noise: rows taken from it at moving offsets change every pixel of every frame.
    noise = bytearray(os.urandom(length * 3))
    for i in range(length):
        noise[i * 3] = (noise[i * 3] & 0x3F) + (i * 255 // length) // 2
    return bytes(noise)


def frame_rows(width, height, band, index):
    """Rows of the frame as 24-bit r, g, b."""
    rows = []
    for y in range(height):
        start = ((y * 37 + index * 101) % (len(band) // 3 - width)) * 3
        rows.append(band[start:start + width * 3])
    return rows


class Format:
    """The client's true-colour pixels: 32 bits (depth 24, channels at bits 0, 8, 16) or 16 bits, little endian."""

    def __init__(self, bpp, maxima, shifts):
        self.bpp, self.maxima, self.shifts = bpp, tuple(maxima), tuple(shifts)
        self.size = bpp // 8
        # ZRLE's CPIXEL: three bytes for depth 24.
        self.compact = 3 if bpp == 32 else self.size
        # For each byte of a pixel and each channel, what the channel's 8-bit value puts into that byte.
        self.tables = [[bytes(((x * m // 255) << shift) >> (8 * k) & 255 for x in range(256))
                        for m, shift in zip(self.maxima, self.shifts)] for k in range(self.size)]

    def key(self):
        return (self.bpp, self.maxima, self.shifts)

    def pixels(self, row, size):
        """r, g, b bytes to pixels of size bytes (the pixel's low bytes)."""
        count = len(row) // 3
        channels = [row[c::3] for c in range(3)]
        out = bytearray(count * size)
        for k in range(size):
            value = 0
            for c in range(3):
                value |= int.from_bytes(channels[c].translate(self.tables[k][c]), "little")
            out[k::size] = value.to_bytes(count, "little")
        return bytes(out)


SERVER_FORMAT = Format(32, (255, 255, 255), (16, 8, 0))


def header(x, y, w, h, encoding):
    return struct.pack(">HHHHi", x, y, w, h, encoding)


def raw_frame(width, height, rows, fmt):
    return header(0, 0, width, height, 0) + b"".join(fmt.pixels(r, fmt.size) for r in rows)


def zrle_frame(width, height, rows, fmt, stream):
    """One ZRLE rectangle of raw tiles."""
    size = fmt.compact
    swapped = [fmt.pixels(r, size) for r in rows]
    parts = []
    for ty in range(0, height, 64):
        th = min(64, height - ty)
        for tx in range(0, width, 64):
            tw = min(64, width - tx)
            parts.append(b"\x00")
            for y in range(ty, ty + th):
                parts.append(swapped[y][tx * size:(tx + tw) * size])
    # A full flush forgets the history: after the first frame (which holds the stream's header) the frames can be
    # sent again in any order.
    data = stream.compress(b"".join(parts)) + stream.flush(zlib.Z_FULL_FLUSH)
    return header(0, 0, width, height, 16) + struct.pack(">I", len(data)) + data


def compact_length(n):
    out = bytearray([n & 0x7F])
    if n > 0x7F:
        out[0] |= 0x80
        out.append((n >> 7) & 0x7F)
        if n > 0x3FFF:
            out[1] |= 0x80
            out.append(n >> 14)
    return bytes(out)


def tight_frame(width, height, rows, folder, index):
    ppm = os.path.join(folder, "f%d.ppm" % index)
    with open(ppm, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (width, height))
        out.writelines(rows)
    jpeg = subprocess.run(["convert", ppm, "-quality", "80", "jpg:-"], check=True, capture_output=True).stdout
    os.unlink(ppm)
    return header(0, 0, width, height, 7) + b"\x90" + compact_length(len(jpeg)) + jpeg


def prepare(width, height, encoding, count, fmt):
    """The frames for a client's pixel format; ZRLE's are one zlib stream."""
    band = noise_line(width + height * 37 + 1024)
    frames = []
    stream = zlib.compressobj(1)
    with tempfile.TemporaryDirectory() as folder:
        for index in range(count):
            rows = frame_rows(width, height, band, index)
            if encoding == "raw":
                body = raw_frame(width, height, rows, fmt)
            elif encoding == "zrle":
                body = zrle_frame(width, height, rows, fmt, stream)
            else:
                body = tight_frame(width, height, rows, folder, index)
            frames.append(struct.pack(">BxH", 0, 1) + body)
    return frames


def serve(sock, width, height, encoding, prepared, still):
    """prepared: shifts -> frames; the first frame is sent once, the others in turn."""
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall(b"RFB 003.008\n")
    read_exactly(sock, 12)
    sock.sendall(bytes([1, 1]))
    if read_exactly(sock, 1)[0] != 1:
        return
    sock.sendall(struct.pack(">I", 0))
    read_exactly(sock, 1)
    pixel_format = struct.pack(">BBBBHHHBBB3x", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)
    name = b"stream"
    sock.sendall(struct.pack(">HH", width, height) + pixel_format + struct.pack(">I", len(name)) + name)
    frames = prepared(SERVER_FORMAT)
    index = 0
    sent_once = False
    while True:
        kind = read_exactly(sock, 1)[0]
        if kind == 0:
            body = read_exactly(sock, 19)
            bpp, big_endian, true_colour = body[3], body[5], body[6]
            maxima = struct.unpack(">HHH", body[7:13])
            if bpp not in (16, 32) or big_endian or not true_colour or (bpp == 32 and maxima != (255, 255, 255)):
                say("unsupported-format", bpp)
                return
            say("pixel-format", bpp)
            frames = prepared(Format(bpp, maxima, body[13:16]))
        elif kind == 2:
            count = struct.unpack(">xH", read_exactly(sock, 3))[0]
            listed = struct.unpack(">%di" % count, read_exactly(sock, 4 * count))
            say("encodings", *listed)
            if ENCODINGS[encoding] not in listed:
                say("encoding-not-offered", encoding)
        elif kind == 3:
            incremental = read_exactly(sock, 9)[0]
            if still and sent_once and incremental:
                continue
            sock.sendall(frames[index if index < len(frames) else 1 + (index - 1) % (len(frames) - 1)])
            index += 1
            sent_once = True
            say("update", "%.6f" % time.monotonic())
        elif kind == 4:
            down, keysym = struct.unpack(">BxxI", read_exactly(sock, 7))
            say("key", "%.6f" % time.monotonic(), down, keysym)
        elif kind == 5:
            read_exactly(sock, 5)
        elif kind == 6:
            read_exactly(sock, 3)
            read_exactly(sock, struct.unpack(">I", read_exactly(sock, 4))[0])
        elif kind == 150:  # EnableContinuousUpdates
            read_exactly(sock, 9)
        elif kind == 248:  # ClientFence
            read_exactly(sock, 8)
            read_exactly(sock, read_exactly(sock, 1)[0])
        elif kind == 251:  # SetDesktopSize
            screens = read_exactly(sock, 7)[5]
            read_exactly(sock, 16 * screens)
        else:
            say("unknown-message", kind)
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--width", type=int, default=1920)
    parser.add_argument("--height", type=int, default=1080)
    parser.add_argument("--encoding", choices=sorted(ENCODINGS), default="raw")
    parser.add_argument("--frames", type=int, default=8)
    parser.add_argument("--still", action="store_true")
    options = parser.parse_args()
    count = 1 if options.still else max(2, options.frames)
    cache = {}

    def prepared(fmt):
        if fmt.key() not in cache:
            cache[fmt.key()] = prepare(options.width, options.height, options.encoding, count, fmt)
        return cache[fmt.key()]

    # The usual client formats are made ahead: 32 bits with red at bit 16 (the server's) or at bit 0, RGB565.
    for fmt in (SERVER_FORMAT, Format(32, (255, 255, 255), (0, 8, 16)), Format(16, (31, 63, 31), (11, 5, 0))):
        prepared(fmt)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    say("listening", listener.getsockname()[1])
    while True:
        connection, _ = listener.accept()
        try:
            serve(connection, options.width, options.height, options.encoding, prepared, options.still)
        except (EOFError, OSError):
            pass
        finally:
            connection.close()
        say("closed")


if __name__ == "__main__":
    main()
