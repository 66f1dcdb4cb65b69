"""What the scripts that drive zvtool rdp share: failing a case, running a zvtool rdp command that must end
with a given status, reading its KEY=VALUE lines, and the pieces of a Python RDP peer (a free loopback port,
whole TPKT PDUs, stopping a server process). A script sets TOOL (and TIMEOUT, if not 60) once."""
import os
import socket
import struct
import subprocess
import sys
import time

TOOL = None
TIMEOUT = 60


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def run(*words, stdin=b"", status=0):
    completed = subprocess.run([TOOL, "rdp", *words], input=stdin, capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r%r" % (words, completed.returncode, status, completed.stdout[:400],
                                               completed.stderr[-400:]))
    return completed


def fields(lines):
    result = {}
    for line in lines:
        key, _, value = line.partition("=")
        result[key] = value
    return result


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_exact(connection, n):
    data = b""
    while len(data) < n:
        chunk = connection.recv(n - len(data))
        if not chunk:
            raise ValueError("closed")
        data += chunk
    return data


def read_tpkt(connection):
    head = read_exact(connection, 4)
    expect(head[0] == 3, "a TPKT PDU")
    length = struct.unpack(">H", head[2:4])[0]
    return head + read_exact(connection, length - 4)


def stop(process):
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def start_xrdp(folder, name, port, settings, sections="", launcher=()):
    """xrdp on loopback with a throwaway xrdp.ini in folder (server.pem and server.key there), its log at DEBUG:
    settings are more [Globals] lines, sections whole sections after [Logging]; LAUNCHER words go before xrdp's.
    (process, log path) once it listens."""
    ini = os.path.join(folder, "xrdp-%s.ini" % name)
    log = os.path.join(folder, "xrdp-%s.log" % name)
    with open(ini, "w") as f:
        f.write("[Globals]\nini_version=1\nfork=false\nport=tcp://127.0.0.1:%d\nuse_vsock=false\n"
                "certificate=%s\nkey_file=%s\nssl_protocols=TLSv1.2, TLSv1.3\nautorun=\nmax_bpp=32\n%s"
                "[Logging]\nLogFile=%s\nLogLevel=DEBUG\nEnableSyslog=false\nEnableConsole=false\n%s"
                % (port, os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"), settings, log,
                   sections))
    process = subprocess.Popen([*launcher, "/usr/sbin/xrdp", "-n", "-c", ini], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if process.poll() is not None:
            break
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process, log
        except OSError:
            time.sleep(0.05)
    process.kill()
    process.wait()
    text = open(log).read()[-2000:] if os.path.exists(log) else ""
    expect(False, "xrdp (%s) did not listen: %s" % (name, text))
