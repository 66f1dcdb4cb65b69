#!/usr/bin/python3
"""Records Xvnc's update streams of a 1920 x 1080 desktop for VncDecodeBench.

    vnc_record.py ZVTOOL FOLDER

A desktop of flat windows, text and a photograph is shown on Xvnc; zvtool vnc view connects through a
recording relay once per encoding (zrle, hextile, tight, tight with JPEG at quality 8) and waits for the
full update and the update of a second window. FOLDER receives NAME.rfb (everything the server sent) and
NAME.segments: the compressed blocks of the stream for the reference decoder, each a record
    kind (1 byte: Z zlib, J JPEG, P decoded pixels), stream (1 byte), output length (4), input length (4), input
with the zlib streams' resets as records of kind R."""
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

TOOL, FOLDER = sys.argv[1], sys.argv[2]
WIDTH, HEIGHT = 1920, 1080


def start_xvnc(port):
    read_end, write_end = os.pipe()
    process = subprocess.Popen(["Xvnc", "-displayfd", str(write_end), "-nolisten", "tcp", "-geometry",
                                f"{WIDTH}x{HEIGHT}", "-depth", "24", "-rfbport", str(port), "-localhost",
                                "-SecurityTypes", "None", "-AlwaysShared"], pass_fds=(write_end,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    text = b""
    while not text.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        text += chunk
    os.close(read_end)
    return process, ":" + text.decode().strip()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def desktop_pictures():
    base = os.path.join(FOLDER, "desktop.png")
    text = []
    for line in range(36):
        text += ["-annotate", f"+80+{120 + line * 18}", "The quick brown fox jumps over the lazy dog, line %d." % line]
    subprocess.run(["convert", "-size", f"{WIDTH}x{HEIGHT}", "xc:#3a6ea5",
                    "-fill", "#f0f0f0", "-draw", "rectangle 60,60 980,760",
                    "-fill", "#c8c8c8", "-draw", "rectangle 60,60 980,90",
                    "-fill", "black", "-font", "DejaVu-Sans", "-pointsize", "13"] + text +
                   ["(", "-size", "800x560", "plasma:fractal", "-blur", "0x1", ")", "-geometry", "+1050+120",
                    "-composite", "-fill", "#202020", "-draw", "rectangle 0,1040 1920,1080", base], check=True)
    second = os.path.join(FOLDER, "window.png")
    subprocess.run(["convert", "-size", "700x500", "xc:white", "-fill", "#d04040", "-draw", "circle 350,250 350,60",
                    "-fill", "black", "-font", "DejaVu-Sans-Mono", "-pointsize", "15",
                    "-draw", "text 20,30 'vnc decode bench'", second], check=True)
    return base, second


def relay(listener, server_port, path, done):
    """Accepts the viewer, connects to the server and records what the server sends."""
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", server_port))
    recording = open(path, "wb")

    def upstream():
        try:
            while data := client.recv(65536):
                server.sendall(data)
        except OSError:
            pass
        try:
            server.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    threading.Thread(target=upstream, daemon=True).start()
    try:
        while data := server.recv(1 << 20):
            recording.write(data)
            client.sendall(data)
    except OSError:
        pass
    recording.close()
    client.close()
    server.close()
    done.set()


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        piece = self.data[self.at:self.at + n]
        if len(piece) != n:
            raise EOFError
        self.at += n
        return piece

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def compact(self):
        b = self.u8()
        n = b & 0x7F
        if b & 0x80:
            b = self.u8()
            n |= (b & 0x7F) << 7
            if b & 0x80:
                n |= self.u8() << 14
        return n


def segments(data):
    """The zlib blocks, JPEG images and decoded pixel counts of a recording at 32 bits, depth 24."""
    r = Reader(data)
    out = bytearray()

    def record(kind, stream, output, payload=b""):
        out.extend(kind + bytes([stream]) + struct.pack("<II", output, len(payload)) + payload)

    r.take(12)
    r.take(2)           # one type offered (None), chosen
    r.take(4)           # security result
    r.take(20)
    r.take(r.u32())     # ServerInit
    try:
        while True:
            kind = r.u8()
            if kind == 3:
                r.take(3)
                r.take(r.u32())
                continue
            if kind == 2:
                continue
            if kind != 0:
                raise ValueError(f"message {kind}")
            r.take(1)
            for _ in range(r.u16()):
                x, y, w, h, encoding = struct.unpack(">HHHHi", r.take(12))
                if encoding == -224:
                    break
                if encoding == -308:
                    r.take(4)
                    r.take(16 * r.data[r.at - 4])
                elif encoding == -239:
                    r.take(w * h * 4 + (w + 7) // 8 * h)
                elif encoding == 16:
                    record(b"Z", 0, w * h * 8, r.take(r.u32()))
                    record(b"P", 0, w * h * 4)
                elif encoding == 5:
                    hextile(r, w, h)
                    record(b"P", 0, w * h * 4)
                elif encoding == 7:
                    tight(r, w, h, record)
                    record(b"P", 0, w * h * 4)
                elif encoding == 0:
                    r.take(w * h * 4)
                    record(b"P", 0, w * h * 4)
                elif encoding == 1:
                    r.take(4)
                else:
                    raise ValueError(f"encoding {encoding}")
    except EOFError:
        pass
    return bytes(out)


def hextile(r, w, h):
    for ty in range(0, h, 16):
        for tx in range(0, w, 16):
            tw, th = min(16, w - tx), min(16, h - ty)
            sub = r.u8()
            if sub & 1:
                r.take(tw * th * 4)
                continue
            if sub & 2:
                r.take(4)
            if sub & 4:
                r.take(4)
            if sub & 8:
                n = r.u8()
                r.take(n * (6 if sub & 16 else 2))


def tight(r, w, h, record):
    control = r.u8()
    for stream in range(4):
        if control & (1 << stream):
            record(b"R", stream, 0)
    compression = control >> 4
    if compression == 8:
        r.take(3)
        return
    if compression == 9:
        record(b"J", 0, w * h * 4, r.take(r.compact()))
        return
    stream = compression & 3
    filter_id = r.u8() if compression & 4 else 0
    size = w * h * 3
    if filter_id == 1:
        colours = r.u8() + 1
        r.take(colours * 3)
        size = (w + 7) // 8 * h if colours == 2 else w * h
    if size < 12:
        r.take(size)
        return
    record(b"Z", 1 + stream, size, r.take(r.compact()))


def main():
    os.makedirs(FOLDER, exist_ok=True)
    port = free_port()
    xvnc, display = start_xvnc(port)
    env = dict(os.environ, DISPLAY=display)
    try:
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        base, second = desktop_pictures()
        subprocess.run(["xsetroot", "-solid", "#3a6ea5"], env=env, check=True)
        subprocess.run(["xdotool", "mousemove", str(WIDTH - 2), str(HEIGHT - 2)], env=env, check=True)
        backdrop = subprocess.Popen(["display", "-geometry", "+0+0", base], env=env)
        time.sleep(1.5)
        for name, options in (("zrle", ["--encodings", "zrle"]), ("hextile", ["--encodings", "hextile"]),
                              ("tight", ["--encodings", "tight", "--compress", "6"]),
                              ("tight-jpeg", ["--encodings", "tight", "--quality", "8", "--compress", "6"])):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            done = threading.Event()
            path = os.path.join(FOLDER, name + ".rfb")
            threading.Thread(target=relay, args=(listener, port, path, done), daemon=True).start()
            viewer = subprocess.Popen([TOOL, "vnc", "view", f"127.0.0.1:{listener.getsockname()[1]}"] + options,
                                      stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
            viewer.stdin.write("idle 700 60\n")
            viewer.stdin.flush()
            time.sleep(0.3)
            window = subprocess.Popen(["display", "-geometry", "+400+300", second], env=env)
            viewer.stdin.write("idle 700 60\nquit\n")
            viewer.stdin.close()
            viewer.wait(120)
            done.wait(30)
            window.terminate()
            window.wait()
            listener.close()
            with open(path, "rb") as recording:
                data = recording.read()
            with open(os.path.join(FOLDER, name + ".segments"), "wb") as out:
                out.write(segments(data))
            time.sleep(0.5)
        backdrop.terminate()
        backdrop.wait()
    finally:
        xvnc.send_signal(signal.SIGTERM)
        xvnc.wait(10)


if __name__ == "__main__":
    main()
