#!/usr/bin/python3
"""The nearby journey's peer on the far end of its veth pair, run inside the peer's network namespace: a NetBIOS
name responder for one address (a Windows machine as the LAN sweep finds it), and a watch of what reaches the
interface from the other side. Prints "ready", then one line per thing seen:

    nbstat FROM          an NBSTAT query, answered with NAME
    syn ADDRESS:PORT FROM  a TCP connection attempt
    icmp ADDRESS FROM    an ICMP echo request

usage: nearby_peer.py INTERFACE ADDRESS NAME"""
import os
import socket
import struct
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "serverlist"))
# The NBSTAT answer's layout, as the discovery interop suite writes it; that module reads its own arguments.
sys.argv[1:1] = ["", ""]
import discovery_interop  # noqa: E402
del sys.argv[1:3]


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def answer(sock, name):
    while True:
        query, sender = sock.recvfrom(2048)
        if len(query) == 50 and query[46:48] == b"\x00\x21":
            say("nbstat %s" % sender[0])
            entries = [discovery_interop.nbstat_entry(name.encode(), 0, 0x0400)]
            sock.sendto(discovery_interop.nbstat_answer(query, entries), sender)


def watch(sock):
    while True:
        frame, where = sock.recvfrom(65536)
        # Only what arrives: the peer's own answers leave as outgoing frames.
        if where[2] == socket.PACKET_OUTGOING or len(frame) < 34:
            continue
        header = frame[14:]
        length = (header[0] & 0x0F) * 4
        protocol = header[9]
        source, target = socket.inet_ntoa(header[12:16]), socket.inet_ntoa(header[16:20])
        body = header[length:]
        if protocol == 6 and len(body) >= 14 and body[13] & 0x12 == 0x02:
            say("syn %s:%d %s" % (target, struct.unpack(">H", body[2:4])[0], source))
        elif protocol == 1 and body[:1] == b"\x08":
            say("icmp %s %s" % (target, source))


def main():
    interface, address, name = sys.argv[1:4]
    frames = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
    frames.bind((interface, 0))
    names = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    names.bind((address, 137))
    threading.Thread(target=watch, args=(frames,), daemon=True).start()
    threading.Thread(target=answer, args=(names, name), daemon=True).start()
    say("ready")
    # Until the journey ends it.
    threading.Event().wait()


if __name__ == "__main__":
    main()
