"""A virtual X server for the window and keyboard tests: Xvfb on a display of its own choosing."""
import os
import select
import subprocess
import sys
import tempfile
import time


def start_xvfb(geometry, timeout):
    """Starts Xvfb with one screen of GEOMETRY (e.g. "1024x768x24"); returns (process, ":N") once it accepts
    connections, or exits with Xvfb's own words after TIMEOUT seconds."""
    read_end, write_end = os.pipe()
    log = tempfile.TemporaryFile()
    # -noreset: by default the server resets whenever its last client leaves, and a client that connects
    # meanwhile (one tool after another, or beside an xdotool poll that just ended) is refused.
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", geometry, "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=log)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + timeout
    with os.fdopen(read_end, "rb") as pipe:
        # Xvfb writes the display number once it accepts connections.
        while not number.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            ready = select.select([pipe], [], [], max(0.0, remaining))[0] if remaining > 0 else []
            chunk = os.read(pipe.fileno(), 64) if ready else b""
            if not chunk:
                server.kill()
                server.wait()
                log.seek(0)
                sys.exit("Xvfb gave no display within %d s: %s" % (timeout, log.read().decode(errors="replace")[-2000:]))
            number += chunk
    return server, ":" + number.decode().strip()
