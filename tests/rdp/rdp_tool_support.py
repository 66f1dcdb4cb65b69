"""What the scripts that drive zvtool rdp share: failing a case, running a zvtool rdp command that must end
with a given status, reading its KEY=VALUE lines, and the pieces of a Python RDP peer (a free loopback port,
whole TPKT PDUs, stopping a server process). A script sets TOOL (and TIMEOUT, if not 60) once."""
import socket
import struct
import subprocess
import sys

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
