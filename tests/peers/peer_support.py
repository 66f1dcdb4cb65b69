"""What the test peers share: announcing the port they listen on and serving until stopped."""
import os
import subprocess
import threading


def serve_announced(server, port_file):
    """Writes the server's port to port_file (renamed into place, so a reader never sees half of it) and serves.

    A peer its test failed to stop ends itself after ten minutes."""
    threading.Timer(600, lambda: os._exit(0)).start()
    temporary = port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(temporary, port_file)
    server.serve_forever()


class Processes:
    """The processes a test started, all stopped together, the newest first."""

    def __init__(self):
        self.started = []

    def start(self, *command, **options):
        process = subprocess.Popen(list(command), **options)
        self.started.append(process)
        return process

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.kill()
            process.wait()
        self.started.clear()
