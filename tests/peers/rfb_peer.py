#!/usr/bin/python3
"""An RFB 3.8 server without security, written from the RFB community description, that records what
the clients send: "pixel-format BPP" for each SetPixelFormat and "pointer MASK X Y" for each PointerEvent,
one line each on standard output after "listening PORT". Every connection gets a ServerInit for a
WIDTH x HEIGHT 32-bit screen; the first update request of a connection is answered with the whole screen
in Raw, later ones with an empty update once the client asks again, so that an idle client costs little.

    rfb_peer.py [--port P] [--width W] [--height H] [--name NAME]"""
import argparse
import socket
import struct
import sys
import threading

LOCK = threading.Lock()


def say(*words):
    with LOCK:
        print(*words, flush=True)


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def serve(sock, width, height, name):
    sock.sendall(b"RFB 003.008\n")
    read_exactly(sock, 12)
    sock.sendall(bytes([1, 1]))  # one security type: None
    if read_exactly(sock, 1)[0] != 1:
        return
    sock.sendall(struct.pack(">I", 0))
    read_exactly(sock, 1)  # ClientInit
    # 32 bpp, depth 24, little endian, true colour, 8 bits per channel at shifts 16, 8, 0.
    pixel_format = struct.pack(">BBBBHHHBBB3x", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0)
    encoded = name.encode()
    sock.sendall(struct.pack(">HH", width, height) + pixel_format + struct.pack(">I", len(encoded)) + encoded)
    bpp = 32
    sent_screen = False
    while True:
        kind = read_exactly(sock, 1)[0]
        if kind == 0:  # SetPixelFormat
            body = read_exactly(sock, 19)
            bpp = body[3]
            if bpp not in (8, 16, 32):
                return
            say("pixel-format", bpp)
        elif kind == 2:  # SetEncodings
            count = struct.unpack(">xH", read_exactly(sock, 3))[0]
            read_exactly(sock, 4 * count)
        elif kind == 3:  # FramebufferUpdateRequest
            read_exactly(sock, 9)
            if not sent_screen:
                sent_screen = True
                pixels = bytes([0x40]) * (width * height * (bpp // 8))
                sock.sendall(struct.pack(">BxHHHHHi", 0, 1, 0, 0, width, height, 0) + pixels)
            else:
                sock.sendall(struct.pack(">BxH", 0, 0))
        elif kind == 4:  # KeyEvent
            read_exactly(sock, 7)
        elif kind == 5:  # PointerEvent
            mask, x, y = struct.unpack(">BHH", read_exactly(sock, 5))
            say("pointer", mask, x, y)
        elif kind == 6:  # ClientCutText
            length = struct.unpack(">3xI", read_exactly(sock, 7))[0]
            read_exactly(sock, length)
        else:
            return


def handle(sock, width, height, name):
    try:
        serve(sock, width, height, name)
    except (EOFError, OSError):
        pass
    finally:
        sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--name", default="rfb-peer")
    options = parser.parse_args()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.port))
    listener.listen(64)
    say("listening", listener.getsockname()[1])
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=handle, args=(sock, options.width, options.height, options.name), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
