"""zvtool rdp connect --trace drdynvc --dvc NAME against xrdp: xrdp opens drdynvc at the end of the connection
sequence with its capability request and creates "Microsoft::Windows::RDS::DisplayControl" (answered as accepted
with a listener, FF FF FF FF without one, or when the listener refuses). With a session behind xrdp (Xvnc and
xrdp-chansrv on its display), a program in the session opens a dynamic channel through xrdp's libxrdpapi, writes
to it and closes it: the client sees the channel open, the message and the server's CLOSE, which it answers; the
rail channel's server side stays silent and the client opens it after 2 s.

Usage: rdp_dvc_interop.py ZVTOOL CASE"""
import ctypes
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rdp_tool_support  # noqa: E402
from rdp_tool_support import expect, free_port, stop  # noqa: E402
from rdp_updates_interop import make_certificate, need_xrdp, start_xvnc  # noqa: E402

TOOL = sys.argv[1]
DISPLAY_CONTROL = "Microsoft::Windows::RDS::DisplayControl"
CHANSRV_SOCKETS = "/run/xrdp/sockdir"
XRDPAPI = "/usr/lib/x86_64-linux-gnu/xrdp/libxrdpapi.so"


class Client:
    """zvtool rdp connect held open, its lines read as they come."""

    def __init__(self, port, *words, trace="drdynvc"):
        argv = [TOOL, "rdp", "connect", "127.0.0.1:%d" % port, "--security", "tls", "--accept-cert", "--timeout",
                "30", "--hold", "120", "--trace", trace, *words]
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = []
        self.pending = b""

    def wait_for(self, predicate, what, seconds=60):
        deadline = time.monotonic() + seconds
        while True:
            for line in self.lines:
                if predicate(line):
                    return line
            left = deadline - time.monotonic()
            expect(left > 0, "no %s within %d s: %r" % (what, seconds, self.lines))
            if not select.select([self.process.stdout], [], [], left)[0]:
                continue
            chunk = os.read(self.process.stdout.fileno(), 4096)
            expect(chunk, "the client ended before %s: %r" % (what, self.lines))
            self.pending += chunk
            *done, self.pending = self.pending.split(b"\n")
            self.lines += [line.decode("utf-8", errors="replace") for line in done]

    def close(self):
        stop(self.process)


def create_pdu(line):
    """(header byte, id bytes, name) of a traced CREATE request line, else None."""
    if not line.startswith("recv drdynvc 1"):
        return None
    pdu = bytes.fromhex(line.split()[2])
    width = [1, 2, 4, 4][pdu[0] & 3]
    return pdu[0], pdu[1:1 + width], pdu[1 + width:].rstrip(b"\0").decode()


def login_screen(folder, name):
    port = free_port()
    process, log = rdp_tool_support.start_xrdp(
        folder, name, port, "security_layer=tls\ncrypt_level=high\nallow_channels=true\n",
        "[Channels]\ndrdynvc=true\ncliprdr=false\nrdpdr=false\nrdpsnd=false\nrail=false\nxrdpvr=false\n"
        # The login window lists the session backends; without one xrdp fails drawing it.
        "[Xvnc]\nname=Xvnc\nlib=libvnc.so\nusername=ask\npassword=ask\nip=127.0.0.1\nport=-1\n")
    return process, port


def check_opening(client, accepted):
    client.wait_for(lambda l: l == "send drdynvc 50000200", "capability answer of version 2")
    request = client.wait_for(lambda l: l.startswith("recv drdynvc 50"), "capability request")
    expect(bytes.fromhex(request.split()[2])[2] in (1, 2, 3), "a capability request: %s" % request)
    line = client.wait_for(lambda l: create_pdu(l) is not None and create_pdu(l)[2] == DISPLAY_CONTROL,
                           "CREATE of the display control channel")
    header, id_bytes, _ = create_pdu(line)
    status = "00000000" if accepted else "ffffffff"
    answer = "send drdynvc %02x%s%s" % (0x10 | (header & 3), id_bytes.hex(), status)
    client.wait_for(lambda l: l == answer, "the answer %s" % answer)
    channel = int.from_bytes(id_bytes, "little")
    if accepted:
        client.wait_for(lambda l: l == "dvc-open %s %d" % (DISPLAY_CONTROL, channel), "dvc-open")
        # The server's capabilities of the display control channel reach the listener whole.
        client.wait_for(lambda l: l.startswith("dvc-data %s %d 05000000" % (DISPLAY_CONTROL, channel)),
                        "the display control capabilities")
    else:
        expect(not any(l.startswith("dvc-open") for l in client.lines), "a refused channel opened: %r"
               % client.lines)


def case_opening():
    need_xrdp()
    folder = tempfile.mkdtemp(prefix="rdp-dvc-")
    make_certificate(folder)
    try:
        for words, accepted in ((("--dvc", DISPLAY_CONTROL), True), ((), False),
                                (("--dvc", DISPLAY_CONTROL + ":refuse"), False)):
            process, port = login_screen(folder, "opening-%d" % len(words))
            client = Client(port, *words)
            try:
                check_opening(client, accepted)
            finally:
                client.close()
                stop(process)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class SessionPeer:
    """A program of the remote session: a dynamic channel through xrdp-chansrv's API."""

    def __init__(self, env):
        os.environ["DISPLAY"] = env["DISPLAY"]
        self.api = ctypes.CDLL(XRDPAPI)
        self.api.WTSVirtualChannelOpenEx.restype = ctypes.c_void_p
        self.api.WTSVirtualChannelOpenEx.argtypes = [ctypes.c_uint, ctypes.c_char_p, ctypes.c_uint]
        self.api.WTSVirtualChannelWrite.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint,
                                                    ctypes.POINTER(ctypes.c_uint)]
        self.api.WTSVirtualChannelClose.argtypes = [ctypes.c_void_p]

    def open(self, name, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            handle = self.api.WTSVirtualChannelOpenEx(0xFFFFFFFF, name.encode(), 1)  # WTS_CHANNEL_OPTION_DYNAMIC
            if handle:
                return handle
            time.sleep(0.2)
        expect(False, "the session could not open %s" % name)

    def write(self, handle, data):
        written = ctypes.c_uint(0)
        expect(self.api.WTSVirtualChannelWrite(handle, data, len(data), ctypes.byref(written)) != 0,
               "WTSVirtualChannelWrite failed")

    def close(self, handle):
        self.api.WTSVirtualChannelClose(handle)


def case_close():
    need_xrdp()
    for tool in ("/usr/bin/Xvnc", "/usr/sbin/xrdp-chansrv", XRDPAPI):
        if not os.path.exists(tool):
            print("SKIP: %s is not installed" % tool)
            sys.exit(0)
    if not os.access(CHANSRV_SOCKETS, os.W_OK):
        print("SKIP: %s is not writable" % CHANSRV_SOCKETS)
        sys.exit(0)
    folder = tempfile.mkdtemp(prefix="rdp-dvc-close-")
    make_certificate(folder)
    processes = []
    client = None
    try:
        xvnc, display, vnc_port = start_xvnc("640x480")
        processes.append(xvnc)
        env = dict(os.environ, DISPLAY=":%d" % display)
        for stale in ("xrdp_chansrv_socket_%d" % display, "xrdpapi_%d" % display):
            if os.path.exists(os.path.join(CHANSRV_SOCKETS, stale)):
                os.remove(os.path.join(CHANSRV_SOCKETS, stale))
        socket_path = os.path.join(CHANSRV_SOCKETS, "xrdp_chansrv_socket_%d" % display)
        chansrv = subprocess.Popen(["/usr/sbin/xrdp-chansrv"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        processes.append(chansrv)
        deadline = time.monotonic() + 20
        while not os.path.exists(socket_path) and chansrv.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        expect(os.path.exists(socket_path), "chansrv did not listen on %s" % socket_path)
        port = free_port()
        process, log = rdp_tool_support.start_xrdp(
            folder, "close", port, "security_layer=tls\ncrypt_level=high\nallow_channels=true\n",
            "[Channels]\ndrdynvc=true\ncliprdr=false\nrdpdr=false\nrdpsnd=false\nrail=true\nxrdpvr=false\n"
            "[vnc]\nname=vnc\nlib=libvnc.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%d\n"
            "chansrvport=DISPLAY(%d)\n" % (vnc_port, display))
        processes.append(process)
        client = Client(port, "--user", "na", "--password", "na", "--domain", "vnc", "--dvc", "Test::Echo",
                        trace="drdynvc,rail")
        client.wait_for(lambda l: l == "send drdynvc 50000200", "capability answer")
        peer = SessionPeer(env)
        handle = peer.open("Test::Echo")
        line = client.wait_for(lambda l: l.startswith("dvc-open Test::Echo "), "dvc-open of Test::Echo")
        channel = int(line.split()[2])
        message = bytes(range(256)) * 12  # more than one PDU: DATA_FIRST and DATA
        peer.write(handle, message)
        client.wait_for(lambda l: l == "dvc-data Test::Echo %d %s" % (channel, message.hex()), "the message")
        peer.close(handle)
        close = client.wait_for(lambda l: l.startswith("recv drdynvc 4"), "the server's CLOSE")
        pdu = bytes.fromhex(close.split()[2])
        expect(int.from_bytes(pdu[1:], "little") == channel, "CLOSE of another channel: %s" % close)
        client.wait_for(lambda l: l == "dvc-close Test::Echo %d" % channel, "dvc-close")
        width = [1, 2, 4][0 if channel < 256 else 1 if channel < 65536 else 2]
        answer = "send drdynvc %02x%s" % (0x40 | [1, 2, 4].index(width), channel.to_bytes(width, "little").hex())
        client.wait_for(lambda l: l == answer, "the CLOSE answer %s" % answer)
        # xrdp-chansrv opens no remote application handshake of its own: after 2 s the client sends its handshake
        # (build 7600) and client status.
        client.wait_for(lambda l: l == "send rail 05000800b01d0000", "the client's rail handshake")
        client.wait_for(lambda l: l == "send rail 0b00080011000000", "the client's rail status")
        expect(not any(l.startswith("recv rail") for l in client.lines), "chansrv spoke first: %r" % client.lines)
    finally:
        if client is not None:
            client.close()
        for p in reversed(processes):
            stop(p)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    rdp_tool_support.TOOL = TOOL
    rdp_tool_support.TIMEOUT = 120
    {"opening": case_opening, "close": case_close}[sys.argv[2]]()
    print("ok")


if __name__ == "__main__":
    main()
