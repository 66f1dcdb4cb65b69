#!/usr/bin/python3
"""A scripted RDP server that prints on the client's redirected printers, laid out from MS-RDPBCGR, MS-RDPEFS and
MS-RDPEPC (no Debian server takes redirected printers: xrdp-chansrv only logs them). One connection at a time: TLS
with a throw-away certificate, the MCS connection with the client's static channels, licensing answered "valid
client", the capability exchange and the finalisation, one bitmap update that paints the desktop a flat colour;
then on the "rdpdr" channel the device-redirection handshake (server announce, capabilities, client ID confirm,
user logged on), and for each printer the client announces one print job: create, the document in writes of at
most 16 KiB, close. The desktop stays up until the client disconnects.

    rdp_print_peer.py DOCUMENT [--folder FOLDER]

Prints "port=N" when listening, then one line per event: "printer name=NAME id=N", "job printer=NAME status=0xS"
with the completion statuses of its create, writes and close, "disconnected"."""
import argparse
import os
import socket
import struct
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hostile_peers as H  # noqa: E402  (TPKT, X.224, MCS and GCC, licensing)
import rdpdr_peer as P  # noqa: E402  (the device-redirection PDUs)

WIDTH, HEIGHT = 640, 480
SHARE_ID = 0x103EA
SERVER_CHANNEL = 1002
CHUNK = 1600
WRITE_SIZE = 16384


def say(text):
    print(text, flush=True)


def channel_names(connect_initial):
    """The static channels' names of the client's network data (CS_NET), in order."""
    at = connect_initial.find(b"Duca")
    if at < 0:
        return []
    at += 4
    at += 2 if connect_initial[at] & 0x80 else 1
    while at + 4 <= len(connect_initial):
        kind, length = struct.unpack_from("<HH", connect_initial, at)
        if length < 4:
            return []
        if kind == 0xC003:
            count = struct.unpack_from("<I", connect_initial, at + 4)[0]
            return [connect_initial[at + 8 + 12 * i:at + 16 + 12 * i].rstrip(b"\0").decode("ascii", "replace")
                    for i in range(count)]
        at += length
    return []


class Connection:
    def __init__(self, tls):
        self.tls = tls
        self.channels = {}  # name -> MCS channel id
        self.partial = {}  # channel -> bytes of a chunked channel PDU so far
        self.received = {}  # channel -> whole channel PDUs not yet taken

    # ---- MCS

    def read_pdu(self):
        """The next client PDU: (channel, data) of a Send Data Request; fast-path input and other MCS PDUs are
        passed over. EOFError once the client is gone."""
        while True:
            first = H.exactly(self.tls, 1)
            if first[0] != 3:
                # Fast-path input: the length follows, in one or two bytes.
                length = H.exactly(self.tls, 1)[0]
                if length & 0x80:
                    length = ((length & 0x7F) << 8) | H.exactly(self.tls, 1)[0]
                    H.exactly(self.tls, length - 3)
                else:
                    H.exactly(self.tls, length - 2)
                continue
            rest = H.exactly(self.tls, 3)
            body = H.exactly(self.tls, struct.unpack(">H", rest[1:3])[0] - 4)
            pdu = body[3:]
            choice = pdu[0] >> 2
            if choice == 8:
                raise EOFError("the client disconnected")
            if choice != 25:
                continue
            channel = struct.unpack(">H", pdu[3:5])[0]
            at = 6
            length = pdu[at]
            if length & 0x80:
                length = ((length & 0x7F) << 8) | pdu[at + 1]
                at += 2
            else:
                at += 1
            return channel, pdu[at:at + length]

    def send(self, channel, payload):
        self.tls.sendall(H.send_data_indication(channel, payload))

    # ---- the share

    def share_control(self, pdu_type, body):
        return struct.pack("<HHH", 6 + len(body), pdu_type | 0x10, SERVER_CHANNEL) + body

    def send_data(self, type2, body):
        header = struct.pack("<IBBHBBH", SHARE_ID, 0, 1, len(body) + 18, type2, 0, 0)
        self.send(1003, self.share_control(7, header + body))

    def demand_active(self):
        general = struct.pack("<HHHHHHHHHHHBB", 1, 24, 1, 3, 0x200, 0, 0, 0x041D, 0, 0, 0, 0, 0)
        bitmap = struct.pack("<HHHHHHHHHHHBBHH", 2, 28, 32, 1, 1, 1, WIDTH, HEIGHT, 0, 1, 1, 0, 0, 1, 0)
        order = struct.pack("<HH", 3, 88) + bytes(16) + struct.pack("<IHHHHHH", 0, 1, 20, 0, 1, 0, 0x22) + bytes(32) \
            + struct.pack("<HHIIHHHH", 0, 0, 0, 480 * 480, 0, 0, 0, 0)
        pointer = struct.pack("<HHHHH", 8, 10, 1, 25, 25)
        input_caps = struct.pack("<HHHHIIII", 13, 88, 0x0001, 0, 0x409, 4, 0, 12) + bytes(64)
        channels = struct.pack("<HHII", 20, 12, 0, CHUNK)
        sets = [general, bitmap, order, pointer, input_caps, channels]
        source = b"RDP\0"
        combined = struct.pack("<HH", len(sets), 0) + b"".join(sets)
        body = struct.pack("<IHH", SHARE_ID, len(source), len(combined)) + source + combined + struct.pack("<I", 0)
        self.send(1003, self.share_control(1, body))

    def finalise(self):
        """The client's Confirm Active and finalisation PDUs, answered with the server's."""
        seen = set()
        while not {"confirm", "font"} <= seen:
            channel, data = self.read_pdu()
            if channel != 1003 or len(data) < 6:
                self.keep(channel, data)
                continue
            pdu_type = struct.unpack_from("<H", data, 2)[0] & 0x0F
            if pdu_type == 3:
                seen.add("confirm")
            elif pdu_type == 7 and len(data) >= 18 and data[14] == 39:
                seen.add("font")
        self.send_data(31, struct.pack("<HH", 1, SERVER_CHANNEL))
        self.send_data(20, struct.pack("<HHI", 4, 0, 0))
        self.send_data(20, struct.pack("<HHI", 2, H.USER_ID, SERVER_CHANNEL))
        self.send_data(40, struct.pack("<HHHH", 0, 0, 3, 4))

    def paint(self):
        """The desktop a flat colour, in bitmap updates of 64 x 64 (rows bottom-up, 32 bits a pixel)."""
        tile = bytes([0x60, 0x40, 0x20, 0xFF]) * 64 * 64
        for y in range(0, HEIGHT, 64):
            for x in range(0, WIDTH, 64):
                rectangle = struct.pack("<HHHHHHHHH", x, y, x + 63, y + 63, 64, 64, 32, 0, len(tile)) + tile
                self.send_data(2, struct.pack("<HH", 1, 1) + rectangle)

    # ---- static channels

    def keep(self, channel, data):
        """Reassembles a channel PDU from its chunks (channel PDU header: length, flags)."""
        if channel == 1003 or len(data) < 8:
            return
        length, flags = struct.unpack_from("<II", data)
        part = self.partial.get(channel, b"") + data[8:]
        if flags & 0x2:
            self.received.setdefault(channel, []).append(part[:length])
            self.partial.pop(channel, None)
        else:
            self.partial[channel] = part

    def channel_pdu(self, channel):
        while not self.received.get(channel):
            self.keep(*self.read_pdu())
        return self.received[channel].pop(0)

    def send_channel(self, channel, payload):
        for at in range(0, max(len(payload), 1), CHUNK):
            flags = (0x1 if at == 0 else 0) | (0x2 if at + CHUNK >= len(payload) else 0)
            self.send(channel, struct.pack("<II", len(payload), flags) + payload[at:at + CHUNK])


class ChannelRdpdr(P.RdpdrPeer):
    """The device-redirection server of rdpdr_peer.py over the connection's "rdpdr" channel."""

    def __init__(self, connection, channel):
        self.connection, self.channel = connection, channel
        self.timeout = 60
        self.received = []
        self.completion_id = 0

    def send(self, pdu):
        self.connection.send_channel(self.channel, pdu)

    def receive(self, match):
        for index, pdu in enumerate(self.received):
            if match(pdu):
                return self.received.pop(index)
        while True:
            pdu = self.connection.channel_pdu(self.channel)
            if match(pdu):
                return pdu
            self.received.append(pdu)


def serve_one(sock, context, document):
    request = H.read_tpkt(sock)
    if len(request) < 7 or request[1] != 0xE0:
        raise ConnectionError("not a connection request")
    sock.sendall(H.x224_confirm(H.PROTOCOL_SSL))
    tls = context.wrap_socket(sock, server_side=True)
    initial = H.read_x224_data(tls)
    names = channel_names(initial)
    connection = Connection(tls)
    connection.channels = {name: 1004 + i for i, name in enumerate(names)}
    tls.sendall(H.x224_data(H.mcs_connect_response(list(connection.channels.values()))))
    while True:
        pdu = H.read_x224_data(tls)
        choice = pdu[0] >> 2
        if choice == 10:
            tls.sendall(H.x224_data(bytes([(11 << 2) | 2, 0]) + struct.pack(">H", H.USER_ID - 1001)))
        elif choice == 14:
            channel = struct.unpack(">H", pdu[3:5])[0]
            tls.sendall(H.x224_data(bytes([(15 << 2) | 2, 0]) + struct.pack(">HHH", H.USER_ID - 1001, channel,
                                                                            channel)))
        elif choice == 25:
            break  # the Client Info PDU
    # Licensing: STATUS_VALID_CLIENT with ST_NO_TRANSITION, no error information.
    valid = struct.pack("<IIHH", 0x07, 0x02, 0x0004, 0)
    tls.sendall(H.licence_pdu(struct.pack("<BBH", 0xFF, 0x83, len(valid) + 4) + valid))
    connection.demand_active()
    connection.finalise()
    connection.paint()
    if "rdpdr" not in connection.channels:
        say("no rdpdr channel")
    else:
        rdpdr = ChannelRdpdr(connection, connection.channels["rdpdr"])
        for device in [d for d in rdpdr.handshake() if d.kind == 4]:
            name = device.printer()[2]
            say("printer name=%s id=%d" % (name, device.id))
            statuses = []
            status, reply = rdpdr.request(device.id, 0, P.IRP_MJ_CREATE, 0, bytes(32))
            statuses.append(status)
            job = struct.unpack("<I", reply)[0] if len(reply) >= 4 else 0
            for at in range(0, len(document), WRITE_SIZE):
                statuses.append(rdpdr.write(device.id, job, document[at:at + WRITE_SIZE])[0])
            statuses.append(rdpdr.request(device.id, job, P.IRP_MJ_CLOSE, 0, bytes(32))[0])
            say("job printer=%s status=%s" % (name, ",".join("0x%X" % s for s in statuses)))
    while True:
        connection.read_pdu()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("document")
    parser.add_argument("--folder", default=os.environ.get("TMPDIR", "/tmp"), help="for the certificate")
    options = parser.parse_args()
    with open(options.document, "rb") as source:
        document = source.read()
    context = H.tls_context(1, options.folder)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    say("port=%d" % listener.getsockname()[1])
    while True:
        sock, _ = listener.accept()

        def one(sock=sock):
            try:
                serve_one(sock, context, document)
            except (EOFError, OSError, ConnectionError, P.PeerError, struct.error) as error:
                say("disconnected %s" % error)
            finally:
                sock.close()

        threading.Thread(target=one, daemon=True).start()


if __name__ == "__main__":
    main()
