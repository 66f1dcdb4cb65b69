#!/usr/bin/python3
"""Doubles of the Zurar peer-connection services, for loopback tests only.

  zurar.py tunnel               a tunnel server on TCP and WebSocket; prints "TCPPORT WSPORT". It pairs a
                                client stream ("targetmachineuid" set) with the agent stream of the same
                                token whose "machineuid" is that target, sends each a "peerinfo" message,
                                relays "candidates", "p2p" and "starttunnel", then splices raw bytes.
  zurar.py discovery ANSWER...    one UDP discovery server per ANSWER ("mirror", "silent" or "IP:PORT" to report);
                                prints their ports on one line.
  zurar.py punch --token T --uid OWN --peer UID [--key HEX]
                                a hole-punching peer; prints its port, then "acked HOST:PORT".
  zurar.py agent --tunnel PORT --token T --uid UID --forward HOST:PORT [--key HEX] [--tcp ADDRESS]
                                an agent that needs no NUDP: it pairs through the tunnel server, answers
                                "candidates" (a TCP entry point on ADDRESS with --tcp, else none), "p2p"
                                ("udt") and "starttunnel", and splices the relay or a checked direct socket
                                to the forward address; prints "paired", "relay" or "direct".
  zurar.py checkblock make --key HEX --token T --uid U | verify --key HEX --token T --peer U
                                a check block as hex, or stdin's hex checked ("0" or "-1").

Each prints what it received on standard output; all of them listen on 127.0.0.1 only, but for the tunnel and
discovery servers given "--host ADDRESS" (first), which listen there (a namespace's own address).
"""
import asyncio
import os
import plistlib
import socket
import struct
import sys
import threading
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PASSED_THROUGH = ("candidates", "p2p", "starttunnel")


def say(*words):
    print(*words, flush=True)


def ecb(key):
    return Cipher(algorithms.AES(key), modes.ECB())


def seal(key, plain):
    encryptor = ecb(key).encryptor()
    return encryptor.update(plain) + encryptor.finalize()


def unseal(key, sealed):
    decryptor = ecb(key).decryptor()
    return decryptor.update(sealed) + decryptor.finalize()


def option(arguments, name, default=None):
    return arguments[arguments.index(name) + 1] if name in arguments else default


# ---- tunnel server ----

class Side:
    def __init__(self, reader, writer, send, peer):
        self.reader, self.writer, self.send_bytes, self.peer = reader, writer, send, peer
        self.info = None
        self.other = None
        self.raw = False
        self.paired = asyncio.Event()
        self.finished = asyncio.Event()
        self.end_write = None

    async def message(self):
        header = await self.reader(4)
        length = struct.unpack("<I", header)[0]
        return plistlib.loads(await self.reader(length)) if length else None

    async def write(self, message):
        body = plistlib.dumps(message, fmt=plistlib.FMT_BINARY)
        await self.send_bytes(struct.pack("<I", len(body)) + body)


class Tunnel:
    def __init__(self):
        self.waiting = []

    def pair(self, side):
        info = side.info
        for other in self.waiting:
            o = other.info
            if o.get("token") != info.get("token") or other.other is not None:
                continue
            if ("targetmachineuid" in info) == ("targetmachineuid" in o):
                continue
            client, agent = (side, other) if "targetmachineuid" in info else (other, side)
            if client.info.get("targetmachineuid") != agent.info.get("machineuid"):
                continue
            self.waiting.remove(other)
            side.other, other.other = other, side
            return True
        self.waiting.append(side)
        return False

    @staticmethod
    def peerinfo(side):
        other = side.other
        return {
            "type": "request", "message": "peerinfo",
            "external_ip": side.peer[0], "external_port": side.peer[1],
            "peerinfo": {
                "external_ip": other.peer[0], "internal_ip": other.info.get("internal_ip", ""),
                "proto": "tcp", "machineuid": other.info.get("machineuid", ""),
                "hyperversion": other.info.get("hyperversion", ""),
                "udp_protocols": other.info.get("udp_protocols", []),
                "clientinfo": "double", "crypt_methods": other.info.get("crypt_methods", []),
            },
        }

    async def serve(self, side):
        try:
            side.info = await side.message()
            say("received clientinfo", side.info.get("machineuid"), "internal_port", side.info.get("internal_port"),
                "token", "set" if side.info.get("token") else "none")
            if self.pair(side):
                await side.write(self.peerinfo(side))
                await side.other.write(self.peerinfo(side.other))
                side.other.paired.set()
                side.paired.set()
            await side.paired.wait()
            while True:
                if side.raw:
                    data = await side.reader(None)
                    if not data:
                        # A half-close passes on: the other side may still answer.
                        say("end from", side.info.get("machineuid"))
                        if side.other.end_write is not None:
                            side.other.end_write()
                        return
                    say("raw", len(data), "bytes from", side.info.get("machineuid"))
                    await side.other.send_bytes(data)
                    continue
                message = await side.message()
                name = message.get("message") if isinstance(message, dict) else None
                say("received", name, "from", side.info.get("machineuid"))
                if name in PASSED_THROUGH:
                    await side.other.write(message)
                if name == "starttunnel":
                    side.raw = True
        except (asyncio.IncompleteReadError, ConnectionError, EOFError):
            return
        finally:
            side.finished.set()


async def tunnel_main(host="127.0.0.1"):
    import websockets

    tunnel = Tunnel()

    async def on_tcp(reader, writer):
        async def read(count):
            return await reader.readexactly(count) if count else await reader.read(65536)

        async def send(data):
            writer.write(data)
            await writer.drain()

        side = Side(read, writer, send, writer.get_extra_info("peername"))
        side.end_write = writer.write_eof
        await tunnel.serve(side)
        # The other direction may go on after this one ended.
        if side.other is not None and side.raw:
            try:
                await asyncio.wait_for(side.other.finished.wait(), 60)
            except asyncio.TimeoutError:
                pass
        writer.close()

    async def on_ws(connection, path=None):
        say("ws cookie", connection.request_headers.get("Cookie", "-"))
        buffer = bytearray()

        async def read(count):
            while count is None and not buffer or count is not None and len(buffer) < count:
                frame = await connection.recv()
                buffer.extend(frame if isinstance(frame, bytes) else frame.encode())
            count = len(buffer) if count is None else count
            data = bytes(buffer[:count])
            del buffer[:count]
            return data

        async def send(data):
            await connection.send(data)

        try:
            await tunnel.serve(Side(read, None, send, connection.remote_address))
        except websockets.ConnectionClosed:
            pass

    tcp = await asyncio.start_server(on_tcp, host, 0)
    ws = await websockets.serve(on_ws, host, 0)
    say(tcp.sockets[0].getsockname()[1], list(ws.sockets)[0].getsockname()[1])
    await asyncio.Event().wait()


# ---- discovery servers ----

def discovery_main(answers, host="127.0.0.1"):
    sockets = []
    for answer in answers:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((host, 0))
        sockets.append((s, answer))
    say(*[s.getsockname()[1] for s, _ in sockets])

    def serve(s, answer):
        while True:
            data, source = s.recvfrom(2048)
            try:
                probe = plistlib.loads(data)
            except Exception:
                say("bad probe")
                continue
            say("probe", probe.get("session"), "try", probe.get("try"), "src_port", probe.get("src_port"))
            if answer == "silent":
                continue
            ip, port = source if answer == "mirror" else (answer.rsplit(":", 1)[0], int(answer.rsplit(":", 1)[1]))
            reply = {"session": probe.get("session"), "ip_address": ip, "port": port}
            s.sendto(plistlib.dumps(reply, fmt=plistlib.FMT_BINARY), source)

    for s, answer in sockets:
        threading.Thread(target=serve, args=(s, answer), daemon=True).start()
    time.sleep(600)


# ---- punch peer ----

def punch_datagram(uid, ack, token, key):
    fields = {"machine_uid": uid}
    if ack:
        fields["is_ack"] = True
    if token is not None:
        fields["token"] = token
    body = plistlib.dumps(fields, fmt=plistlib.FMT_BINARY)
    if key is None:
        return body
    plain = struct.pack("<I", len(body)) + body + os.urandom(1)
    plain += os.urandom(-len(plain) % 16)
    return seal(key, plain)


def open_punch(data, key):
    if key is not None:
        if len(data) % 16:
            return None
        plain = unseal(key, data)
        length = struct.unpack("<I", plain[:4])[0]
        if length > len(plain) - 4:
            return None
        data = plain[4:4 + length]
    try:
        fields = plistlib.loads(data)
    except Exception:
        return None
    return fields if isinstance(fields, dict) else None


def punch_main(arguments):
    token, own, peer = option(arguments, "--token"), option(arguments, "--uid"), option(arguments, "--peer")
    key = bytes.fromhex(option(arguments, "--key")) if "--key" in arguments else None
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(0.02)
    say(s.getsockname()[1])
    known, heard, acked_at = [], False, None
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and (acked_at is None or time.monotonic() < acked_at + 1):
        try:
            data, source = s.recvfrom(2048)
            fields = open_punch(data, key)
            if fields is None or fields.get("machine_uid") != peer or fields.get("token") != token:
                say("dropped datagram from %s:%d" % source)
            else:
                if source not in known:
                    known.append(source)
                heard = True
                if fields.get("is_ack") and acked_at is None:
                    acked_at = time.monotonic()
                    say("acked %s:%d" % source)
        except socket.timeout:
            pass
        for target in known:
            s.sendto(punch_datagram(own, heard, token, key), target)
    sys.exit(0 if acked_at is not None else 1)



# ---- agent without NUDP ----

def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_message(connection):
    length = struct.unpack("<I", read_exactly(connection, 4))[0]
    return plistlib.loads(read_exactly(connection, length)) if length else None


def write_message(connection, message):
    body = plistlib.dumps(message, fmt=plistlib.FMT_BINARY)
    connection.sendall(struct.pack("<I", len(body)) + body)


def splice(a, b):
    """Both directions until both end; a half-close passes on."""
    def one_way(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    threads = [threading.Thread(target=one_way, args=pair) for pair in ((a, b), (b, a))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    a.close()
    b.close()


def forward(host, port):
    """The connection to the forward address, which then waits as long as its session is quiet (a VNC view
    of a still screen sends nothing for minutes)."""
    connection = socket.create_connection((host, int(port)), timeout=30)
    connection.settimeout(None)
    return connection


def check_block(key, uid, token):
    body = plistlib.dumps({"machine_uid": uid, "token": token}, fmt=plistlib.FMT_BINARY)
    plain = struct.pack("<I", len(body)) + body
    return seal(key, plain + os.urandom(1024 - len(plain)))


def block_matches(key, block, token, peer):
    plain = unseal(key, block)
    length = struct.unpack("<I", plain[:4])[0]
    if length + 4 > 1024:
        return False
    try:
        fields = plistlib.loads(plain[4:4 + length])
    except Exception:
        return False
    return isinstance(fields, dict) and fields.get("token") == token and fields.get("machine_uid") == peer


def agent_main(arguments):
    token, uid = option(arguments, "--token"), option(arguments, "--uid")
    key = bytes.fromhex(option(arguments, "--key")) if "--key" in arguments else None
    forward_host, forward_port = option(arguments, "--forward").rsplit(":", 1)
    tcp_address = option(arguments, "--tcp")
    tunnel = socket.create_connection(("127.0.0.1", int(option(arguments, "--tunnel"))), timeout=30)
    info = {"type": "request", "message": "clientinfo", "machineuid": uid, "token": token, "hyperversion": "1.1",
            "udp_protocols": []}
    if key is not None:
        info["crypt_methods"] = ["aes128_cbc"]
    write_message(tunnel, info)
    peerinfo = read_message(tunnel)
    client_uid = peerinfo.get("peerinfo", {}).get("machineuid")
    say("paired", client_uid)
    entry = None
    if tcp_address and key is not None:
        entry = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        entry.bind((tcp_address, 0))
        entry.listen(4)
        say("entry", entry.getsockname()[1])
    done = threading.Event()

    def serve_entry():
        while not done.is_set():
            try:
                connection, _ = entry.accept()
            except OSError:
                return
            try:
                connection.settimeout(30)
                block = read_exactly(connection, 1024)
                if not block_matches(key, block, token, client_uid):
                    say("check failed")
                    connection.close()
                    continue
                connection.sendall(check_block(key, uid, token))
                connection.settimeout(None)
            except (OSError, EOFError):
                connection.close()
                continue
            say("direct")
            done.set()
            splice(connection, forward(forward_host, forward_port))
            os._exit(0)

    if entry is not None:
        threading.Thread(target=serve_entry, daemon=True).start()
    while True:
        try:
            message = read_message(tunnel)
        except (EOFError, OSError):
            done.wait(120)
            return
        name = message.get("message") if isinstance(message, dict) else None
        say("received", name)
        if name == "candidates":
            candidates = ["tcp://%s:%d" % (tcp_address, entry.getsockname()[1])] if entry is not None else []
            write_message(tunnel, {"type": "response", "message": "candidates", "candidates": candidates, "nat": 6})
        elif name == "p2p":
            write_message(tunnel, {"type": "response", "message": "p2p", "udp_protocol": "udt"})
        elif name == "starttunnel":
            write_message(tunnel, {"type": "response", "message": "starttunnel"})
            if done.is_set():
                return
            done.set()
            say("relay")
            tunnel.settimeout(None)
            splice(tunnel, forward(forward_host, forward_port))
            return

# ---- check block ----

def checkblock_main(arguments):
    key = bytes.fromhex(option(arguments, "--key"))
    token = option(arguments, "--token")
    if arguments[0] == "make":
        body = plistlib.dumps({"machine_uid": option(arguments, "--uid"), "token": token}, fmt=plistlib.FMT_BINARY)
        plain = struct.pack("<I", len(body)) + body
        plain += os.urandom(1024 - len(plain))
        say(seal(key, plain).hex())
        return
    block = bytes.fromhex(sys.stdin.read().strip())
    result = -1
    if len(block) == 1024:
        plain = unseal(key, block)
        length = struct.unpack("<I", plain[:4])[0]
        if length + 4 <= 1024:
            try:
                fields = plistlib.loads(plain[4:4 + length])
                if fields.get("token") == token and fields.get("machine_uid") == option(arguments, "--peer"):
                    result = 0
            except Exception:
                pass
    say(result)


def main():
    # A double its test failed to stop ends itself after ten minutes.
    watchdog = threading.Timer(600, lambda: os._exit(0))
    watchdog.daemon = True
    watchdog.start()
    command, arguments = sys.argv[1], sys.argv[2:]
    host = "127.0.0.1"
    if command in ("tunnel", "discovery") and arguments[:1] == ["--host"]:
        host, arguments = arguments[1], arguments[2:]
    if command == "tunnel":
        asyncio.run(tunnel_main(host))
    elif command == "discovery":
        discovery_main(arguments, host)
    elif command == "punch":
        punch_main(arguments)
    elif command == "agent":
        agent_main(arguments)
    elif command == "checkblock":
        checkblock_main(arguments)
    os._exit(0)


if __name__ == "__main__":
    main()
