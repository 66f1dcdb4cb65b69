#!/usr/bin/python3
"""An RDP proxy for tests, in front of a real server (xrdp on loopback) that does not tell which display-control
layouts it received: it passes the X.224 negotiation through, ends the client's TLS with a certificate of the test's
own and opens its own TLS to the server, then relays both ways and writes each monitor layout the client sends on
the display-control dynamic channel (MS-RDPEDISP, carried by the "drdynvc" static channel of MS-RDPEDYC) as one JSON
line of LOG: {"monitors": [[flags, left, top, width, height, physicalWidth, physicalHeight, orientation,
desktopScaleFactor, deviceScaleFactor], ...]}. A client on standard RDP security (no TLS) is relayed unread.

Usage: rdp_layout_proxy.py LISTEN_PORT TARGET_PORT CERT KEY LOG; serves until stopped (ten minutes at most)."""
import json
import os
import socket
import ssl
import struct
import sys
import threading

# X.224 data, the MCS Send Data Request, the channel PDU header's first and last chunk flags.
X224_DATA = b"\x02\xf0\x80"
MCS_SEND_DATA_REQUEST = 25
CHANNEL_FLAG_FIRST, CHANNEL_FLAG_LAST = 0x1, 0x2
# Dynamic channel commands: data that fits one PDU, and the first of several.
DYNVC_DATA_FIRST, DYNVC_DATA = 2, 3
# The display-control PDU of a monitor layout: its type and the size of one monitor's entry.
DISPLAYCONTROL_PDU_TYPE_MONITOR_LAYOUT = 2
MONITOR_LAYOUT_SIZE = 40
# The negotiation's TLS protocols: TLS itself, CredSSP over TLS, and the early-authorisation form of CredSSP.
TLS_PROTOCOLS = 0x1 | 0x2 | 0x8
LOG_LOCK = threading.Lock()


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_tpkt(sock):
    header = read_exact(sock, 4)
    if header[0] != 3:
        raise ValueError("not a TPKT")
    return header + read_exact(sock, struct.unpack(">H", header[2:4])[0] - 4)


def pdu_length(buffer):
    """The length of the PDU at the buffer's start (TPKT or fast-path), or None while its header is incomplete."""
    if len(buffer) < 2:
        return None
    if buffer[0] == 3:
        return struct.unpack(">H", buffer[2:4])[0] if len(buffer) >= 4 else None
    if buffer[1] & 0x80:
        return ((buffer[1] & 0x7F) << 8 | buffer[2]) if len(buffer) >= 3 else None
    return buffer[1]


def channel_data(pdu):
    """The virtual channel data of a whole, unchunked MCS Send Data Request in a TPKT, or None."""
    if pdu[0] != 3 or pdu[4:7] != X224_DATA or len(pdu) < 15 or pdu[7] >> 2 != MCS_SEND_DATA_REQUEST:
        return None
    at = 13
    length = pdu[at]
    if length & 0x80:
        length = (length & 0x3F) << 8 | pdu[at + 1]
        at += 1
    data = pdu[at + 1:at + 1 + length]
    if len(data) < 8:
        return None
    flags = struct.unpack("<I", data[4:8])[0]
    if flags & (CHANNEL_FLAG_FIRST | CHANNEL_FLAG_LAST) != CHANNEL_FLAG_FIRST | CHANNEL_FLAG_LAST:
        return None
    return data[8:]


def monitor_layout(data):
    """The monitors of a display-control layout inside dynamic channel data, or None for anything else."""
    if not data:
        return None
    command, id_size, length_size = data[0] >> 4, (1, 2, 4, 0)[data[0] & 3], (1, 2, 4, 0)[data[0] >> 2 & 3]
    if command == DYNVC_DATA and id_size:
        payload = data[1 + id_size:]
    elif command == DYNVC_DATA_FIRST and id_size and length_size:
        payload = data[1 + id_size + length_size:]
    else:
        return None
    if len(payload) < 16:
        return None
    kind, length, size, count = struct.unpack("<IIII", payload[:16])
    if (kind != DISPLAYCONTROL_PDU_TYPE_MONITOR_LAYOUT or size != MONITOR_LAYOUT_SIZE or length != len(payload)
            or length != 16 + count * MONITOR_LAYOUT_SIZE):
        return None
    return [list(struct.unpack("<IiiIIIIIII", payload[16 + i * 40:56 + i * 40])) for i in range(count)]


def relay(source, target, log=None):
    """Bytes from SOURCE to TARGET as they come; with LOG, the client's PDUs are read on the way."""
    buffer = b""
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            target.sendall(chunk)
            if log is None:
                continue
            buffer += chunk
            while True:
                length = pdu_length(buffer)
                if length is None or length < 2 or len(buffer) < length:
                    break
                pdu, buffer = buffer[:length], buffer[length:]
                monitors = monitor_layout(channel_data(pdu))
                if monitors is not None:
                    with LOG_LOCK, open(log, "a") as out:
                        out.write(json.dumps({"monitors": monitors}) + "\n")
    except (OSError, EOFError, ValueError):
        pass
    finally:
        for sock in (source, target):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve_client(client, target_port, cert, key, log):
    try:
        server = socket.create_connection(("127.0.0.1", target_port), timeout=30)
        server.settimeout(None)
        server.sendall(read_tpkt(client))
        confirm = read_tpkt(server)
        client.sendall(confirm)
        # The negotiation response closes the connection confirm: type 2, flags, length 8, the chosen protocol.
        selected = struct.unpack("<I", confirm[15:19])[0] if len(confirm) >= 19 and confirm[11] == 2 else 0
        if selected & TLS_PROTOCOLS:
            inward = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            inward.load_cert_chain(cert, key)
            client = inward.wrap_socket(client, server_side=True)
            outward = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            outward.check_hostname = False
            outward.verify_mode = ssl.CERT_NONE
            server = outward.wrap_socket(server)
        else:
            log = None
    except (OSError, EOFError, ValueError, ssl.SSLError):
        client.close()
        return
    threading.Thread(target=relay, args=(server, client), daemon=True).start()
    relay(client, server, log)


def main():
    listen_port, target_port, cert, key, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    threading.Timer(600, lambda: os._exit(0)).start()
    listener = socket.create_server(("127.0.0.1", listen_port))
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve_client, args=(client, target_port, cert, key, log), daemon=True).start()


if __name__ == "__main__":
    main()
