"""What the zvtool interop scripts of the own protocol share: the failure check and the project's Python ZVP
server (tests/peers/zvp_server.py) on a free loopback port."""
import json
import os
import subprocess
import sys
import threading

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
SERVER = os.path.join(PEERS, "zvp_server.py")
# How long stopping a server may take.
STOP_TIMEOUT = 60


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


class Peer:
    def __init__(self, *arguments):
        self.process = subprocess.Popen(["/usr/bin/python3", SERVER, *arguments], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        line = self.process.stdout.readline().decode()
        if not line.startswith("listening "):
            self.process.kill()
            expect(False, "server did not start: %r %r" % (line, self.process.stderr.read()))
        self.port = int(line.split()[1])
        # The server logs every request: its output is read as it comes, or a long run fills the pipe and stalls
        # the server.
        self.out, self.err = [], []
        self.readers = [threading.Thread(target=self._drain, args=(stream, into), daemon=True)
                        for stream, into in ((self.process.stdout, self.out), (self.process.stderr, self.err))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _drain(stream, into):
        for raw in stream:
            into.append(raw)

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=STOP_TIMEOUT)
        for reader in self.readers:
            reader.join(timeout=STOP_TIMEOUT)
        return b"".join(self.out).decode().splitlines(), b"".join(self.err).decode()


def nvs_script(folder, after=(), displays=1):
    """The VIDEO script of a display of the desktop scenario's size showing its frames, then the steps after;
    the last reference."""
    out = os.path.join(folder, "nvs")
    subprocess.run(["/usr/bin/python3", os.path.join(PEERS, "nvs_model.py"), "scenario", "desktop", out], check=True,
                   capture_output=True, timeout=120)
    with open(os.path.join(out, "size")) as f:
        width, height = (int(v) for v in f.read().split())
    frames = os.path.join(out, "frames.bin")
    count = len([name for name in os.listdir(out) if name.startswith("ref-")])
    script = os.path.join(folder, "video.jsonl")
    with open(script, "w") as f:
        for step in ({"wait": "ClientHello"}, {"send": "ServerInfo", "version": 3, "codecs": [1, 2], "extra": [9]},
                     {"wait": "ClientInfo"}, {"send": "DisplayInfo", "width": width, "height": height, "count": displays},
                     {"wait": "StartVideo"}, {"nvs": frames, "width": width, "height": height}, {"acks": count},
                     *after):
            f.write(json.dumps(step) + "\n")
    return script, width, height, os.path.join(out, "ref-%d.ppm" % (count - 1))
