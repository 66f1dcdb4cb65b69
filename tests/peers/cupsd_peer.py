"""A throwaway cupsd on a free loopback port, with its configuration, spool and logs under a folder of the test's;
it keeps the documents it receives in its spool. Stopped by the caller (terminate, wait)."""
import os
import socket
import subprocess
import time

CUPSD_CONF = """Listen 127.0.0.1:%(port)d
LogLevel info
Browsing Off
DefaultAuthType None
PreserveJobFiles Yes
<Location />
Order allow,deny
Allow all
</Location>
<Policy default>
<Limit All>
Order deny,allow
</Limit>
</Policy>
"""
CUPS_FILES_CONF = """ServerRoot %(root)s/etc
RequestRoot %(root)s/spool
TempDir %(root)s/tmp
CacheDir %(root)s/cache
StateDir %(root)s/state
ErrorLog %(root)s/error_log
AccessLog %(root)s/access_log
PageLog %(root)s/page_log
Printcap %(root)s/printcap
FileDevice Yes
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_cupsd(root, timeout=30):
    """Returns (process, port) once cupsd accepts connections; queues are the caller's (lpadmin). Retried when
    another process takes the port first; None after five tries."""
    for folder in ("etc", "spool", "tmp", "cache", "state"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    os.chmod(os.path.join(root, "tmp"), 0o1777)
    files_conf = os.path.join(root, "cups-files.conf")
    with open(files_conf, "w") as out:
        out.write(CUPS_FILES_CONF % {"root": root})
    for _ in range(5):
        port = free_port()
        conf = os.path.join(root, "cupsd.conf")
        with open(conf, "w") as out:
            out.write(CUPSD_CONF % {"port": port})
        process = subprocess.Popen(["/usr/sbin/cupsd", "-f", "-c", conf, "-s", files_conf],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and process.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return process, port
            except OSError:
                time.sleep(0.05)
        process.kill()
        process.wait()
    return None
