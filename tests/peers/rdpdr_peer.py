"""The server side of the device-redirection channel (MS-RDPEFS, with the printer announce of MS-RDPEPC), written
from the documents, driving `zvtool rdp rdpdr` over its standard input and output: the tool reads "pdu HEX" lines
and prints "send HEX" for every client PDU, so this peer sends a request and reads until its completion arrives.

    peer = RdpdrPeer([zvtool, "rdp", "rdpdr", "--share", folder])
    devices = peer.handshake()
    status, body = peer.create(devices[0].id, "\\\\a.txt", FILE_OPEN_IF)
"""
import fcntl
import select
import struct
import subprocess
import time

CORE, PRN = 0x4472, 0x5052
SERVER_ANNOUNCE, CLIENTID_CONFIRM, CLIENT_NAME = 0x496E, 0x4343, 0x434E
SERVER_CAPABILITY, CLIENT_CAPABILITY, DEVICELIST_ANNOUNCE = 0x5350, 0x4350, 0x4441
DEVICE_IOREQUEST, DEVICE_IOCOMPLETION, USER_LOGGEDON = 0x4952, 0x4943, 0x554C

IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE = 0, 2, 3, 4
IRP_MJ_QUERY_INFORMATION, IRP_MJ_SET_INFORMATION = 5, 6
IRP_MJ_QUERY_VOLUME_INFORMATION, IRP_MJ_DIRECTORY_CONTROL, IRP_MJ_DEVICE_CONTROL = 10, 12, 14

FILE_SUPERSEDE, FILE_OPEN, FILE_CREATE, FILE_OPEN_IF, FILE_OVERWRITE, FILE_OVERWRITE_IF = range(6)
FILE_DIRECTORY_FILE, FILE_DELETE_ON_CLOSE = 0x1, 0x1000
GENERIC_READ, GENERIC_WRITE, GENERIC_ALL, DELETE = 0x80000000, 0x40000000, 0x10000000, 0x10000

STATUS_SUCCESS, STATUS_UNSUCCESSFUL, STATUS_NO_MORE_FILES = 0, 0xC0000001, 0x80000006
STATUS_ACCESS_DENIED, STATUS_NO_SUCH_FILE, STATUS_OBJECT_NAME_COLLISION = 0xC0000022, 0xC000000F, 0xC0000035
STATUS_DIRECTORY_NOT_EMPTY, STATUS_NOT_SUPPORTED = 0xC0000101, 0xC00000BB


F_SETPIPE_SZ = 1031


class PeerError(Exception):
    pass


def utf16(text, terminated=True):
    return text.encode("utf-16-le") + (b"\0\0" if terminated else b"")


class Device:
    def __init__(self, kind, device_id, dos_name, data):
        self.kind, self.id, self.dos_name, self.data = kind, device_id, dos_name, data

    def printer(self):
        """Flags, driver name and printer name of a printer's announce data."""
        flags, _, _, driver_length, print_length, _ = struct.unpack("<6I", self.data[:24])
        driver = self.data[24:24 + driver_length].decode("utf-16-le").rstrip("\0")
        name = self.data[24 + driver_length:24 + driver_length + print_length].decode("utf-16-le").rstrip("\0")
        return flags, driver, name


def parse_device_list(pdu):
    count = struct.unpack_from("<I", pdu, 4)[0]
    devices, at = [], 8
    for _ in range(count):
        kind, device_id = struct.unpack_from("<II", pdu, at)
        dos_name = pdu[at + 8:at + 16]
        length = struct.unpack_from("<I", pdu, at + 16)[0]
        devices.append(Device(kind, device_id, dos_name, pdu[at + 20:at + 20 + length]))
        at += 20 + length
    if at != len(pdu):
        raise PeerError("device list of %d bytes holds %d" % (len(pdu), at))
    return devices


class RdpdrPeer:
    def __init__(self, command, timeout=60):
        self.timeout = timeout
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        # Pipes of a mebibyte: a 64 KiB read's line is 128 KiB of hex, and the default 64 KiB pipe would take it in
        # several turns of both processes.
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                fcntl.fcntl(pipe.fileno(), F_SETPIPE_SZ, 1 << 20)
            except OSError:
                pass
        self.pending = bytearray()
        self.scanned = 0  # how far pending is known to hold no line end
        self.received = []  # client PDUs not yet taken
        self.completion_id = 0

    # ---- the pipe ----

    def send(self, pdu):
        self.process.stdin.write(b"pdu " + pdu.hex().encode("ascii") + b"\n")
        self.process.stdin.flush()

    def _read_line(self, deadline):
        while True:
            end = self.pending.find(b"\n", self.scanned)
            if end >= 0:
                break
            self.scanned = len(self.pending)
            left = deadline - time.monotonic()
            if left <= 0:
                raise PeerError("no answer in time")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = self.process.stdout.read1(1 << 20)
                if not chunk:
                    raise PeerError("the tool ended: %r" % self.process.stderr.read()[-2000:])
                self.pending += chunk
        line = bytes(self.pending[:end])
        del self.pending[:end + 1]
        self.scanned = 0
        return line.decode("ascii")

    def receive(self, match):
        """The first client PDU for which match(pdu) holds, waiting for it; the others stay for later."""
        for index, pdu in enumerate(self.received):
            if match(pdu):
                return self.received.pop(index)
        deadline = time.monotonic() + self.timeout
        while True:
            line = self._read_line(deadline)
            if not line.startswith("send "):
                continue
            pdu = bytes.fromhex(line[5:])
            if match(pdu):
                return pdu
            self.received.append(pdu)

    def receive_packet(self, packet_id):
        return self.receive(lambda pdu: struct.unpack_from("<HH", pdu) == (CORE, packet_id))

    def finish(self):
        """Ends the tool's input; the client PDUs it still sends, and its exit status."""
        self.process.stdin.close()
        rest = bytes(self.pending) + self.process.stdout.read()
        status = self.process.wait(timeout=self.timeout)
        for line in rest.decode("ascii").splitlines():
            if line.startswith("send "):
                self.received.append(bytes.fromhex(line[5:]))
        return self.received, status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    # ---- the protocol ----

    def handshake(self, minor=12, client_id=7):
        """Announce, capabilities, client ID confirm and user logged on; the devices the client announces."""
        self.send(struct.pack("<HHHHI", CORE, SERVER_ANNOUNCE, 1, minor, client_id))
        reply = self.receive_packet(CLIENTID_CONFIRM)
        if reply != struct.pack("<HHHHI", CORE, CLIENTID_CONFIRM, 1, minor, client_id & 0xFFFF):
            raise PeerError("announce reply %s" % reply.hex())
        name = self.receive_packet(CLIENT_NAME)
        unicode_flag, _, length = struct.unpack_from("<III", name, 4)
        if unicode_flag != 1 or length != len(name) - 16:
            raise PeerError("client name %s" % name.hex())
        self.client_name = name[16:16 + length].decode("utf-16-le").rstrip("\0")
        general = struct.pack("<HHIIIHHIIIIII", 1, 44, 2, 2, 0, 1, 12, 0xFFFF, 0, 7, 0, 0, 0)
        drive = struct.pack("<HHI", 4, 8, 2)
        self.send(struct.pack("<HHHH", CORE, SERVER_CAPABILITY, 2, 0) + general + drive)
        capabilities = self.receive_packet(CLIENT_CAPABILITY)
        if len(capabilities) != 84 or struct.unpack_from("<H", capabilities, 4)[0] != 5:
            raise PeerError("client capabilities %s" % capabilities.hex())
        self.send(struct.pack("<HHHHI", CORE, CLIENTID_CONFIRM, 1, minor, client_id))
        early = parse_device_list(self.receive_packet(DEVICELIST_ANNOUNCE))
        if minor != 5:
            if early:
                raise PeerError("devices announced before the user logged on")
            self.send(struct.pack("<HH", CORE, USER_LOGGEDON))
            return parse_device_list(self.receive_packet(DEVICELIST_ANNOUNCE))
        return early

    def request(self, device, file_id, major, minor, body, wait=True):
        """Sends one I/O request; with wait its (status, reply body), else its CompletionId."""
        self.completion_id += 1
        completion = self.completion_id
        self.send(struct.pack("<HHIIIII", CORE, DEVICE_IOREQUEST, device, file_id, completion, major, minor) + body)
        if not wait:
            return completion
        pdu = self.receive(lambda p: struct.unpack_from("<HH", p) == (CORE, DEVICE_IOCOMPLETION)
                           and struct.unpack_from("<I", p, 8)[0] == completion)
        device_id, _, status = struct.unpack_from("<III", pdu, 4)
        if device_id != device:
            raise PeerError("completion for device %d, wanted %d" % (device_id, device))
        return status, pdu[16:]

    def create(self, device, path, disposition, options=0, access=GENERIC_ALL):
        name = utf16(path) if path else b""
        body = struct.pack("<IQIIIII", access, 0, 0, 7, disposition, options, len(name)) + name
        status, reply = self.request(device, 0, IRP_MJ_CREATE, 0, body)
        file_id, information = struct.unpack("<IB", reply)
        return status, file_id, information

    def close(self, device, file_id):
        return self.request(device, file_id, IRP_MJ_CLOSE, 0, bytes(32))[0]

    def read(self, device, file_id, length, offset):
        status, reply = self.request(device, file_id, IRP_MJ_READ, 0, struct.pack("<IQ", length, offset) + bytes(20))
        size = struct.unpack_from("<I", reply)[0]
        if len(reply) != 4 + size:
            raise PeerError("read reply of %d bytes says %d" % (len(reply), size))
        return status, reply[4:]

    def write(self, device, file_id, data, offset=0):
        body = struct.pack("<IQ", len(data), offset) + bytes(20) + data
        status, reply = self.request(device, file_id, IRP_MJ_WRITE, 0, body)
        return status, struct.unpack("<IB", reply)[0]

    def query_information(self, device, file_id, info_class):
        status, reply = self.request(device, file_id, IRP_MJ_QUERY_INFORMATION, 0,
                                     struct.pack("<II", info_class, 0) + bytes(24))
        return status, reply[4:4 + struct.unpack_from("<I", reply)[0]]

    def set_information(self, device, file_id, info_class, buffer):
        body = struct.pack("<II", info_class, len(buffer)) + bytes(24) + buffer
        return self.request(device, file_id, IRP_MJ_SET_INFORMATION, 0, body)[0]

    def rename(self, device, file_id, target, replace):
        name = utf16(target)
        return self.set_information(device, file_id, 10, struct.pack("<BBI", int(replace), 0, len(name)) + name)

    def query_volume(self, device, info_class):
        status, reply = self.request(device, 0, IRP_MJ_QUERY_VOLUME_INFORMATION, 0,
                                     struct.pack("<II", info_class, 0) + bytes(24))
        return status, reply[4:4 + struct.unpack_from("<I", reply)[0]]

    def query_directory(self, device, file_id, info_class, initial, path):
        name = utf16(path) if path else b""
        body = struct.pack("<IBI", info_class, int(initial), len(name)) + bytes(23) + name
        status, reply = self.request(device, file_id, IRP_MJ_DIRECTORY_CONTROL, 1, body)
        return status, reply[4:4 + struct.unpack_from("<I", reply)[0]]

    def list_directory(self, device, file_id, path):
        """Every name a FileBothDirectoryInformation listing gives, one request each, with its attributes."""
        entries, initial = [], True
        while True:
            status, entry = self.query_directory(device, file_id, 3, initial, path)
            initial = False
            if status == STATUS_NO_MORE_FILES:
                return entries
            if status != STATUS_SUCCESS:
                raise PeerError("directory query status 0x%08X" % status)
            attributes, name_length = struct.unpack_from("<II", entry, 56)
            short_length = entry[68]
            if short_length != 0 or len(entry) != 94 + name_length:
                raise PeerError("directory entry of %d bytes for a %d-byte name" % (len(entry), name_length))
            entries.append((entry[94:94 + name_length].decode("utf-16-le"), attributes,
                            struct.unpack_from("<Q", entry, 40)[0]))
