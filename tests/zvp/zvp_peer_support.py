"""What the zvtool interop scripts of the own protocol share: the failure check and the project's Python ZVP
server (tests/peers/zvp_server.py) on a free loopback port."""
import os
import subprocess
import sys

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "zvp_server.py")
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

    def stop(self):
        self.process.kill()
        out, err = self.process.communicate(timeout=STOP_TIMEOUT)
        return out.decode().splitlines(), err.decode()
