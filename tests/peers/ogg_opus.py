"""Ogg Opus files (RFC 3533 pages, RFC 7845 headers) for opus-tools: reads the audio packets out of a file that
opusenc wrote, and writes raw Opus packets into a file that opusdec plays.

  ogg_opus.py read IN.opus OUT     OUT: each packet behind its 4-byte little-endian length
  ogg_opus.py write --rate R --channels C IN OUT.opus   IN in the same form, 20 ms packets
"""
import struct
import sys


def _crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


CRC_TABLE = _crc_table()


def crc(data):
    value = 0
    for byte in data:
        value = ((value << 8) & 0xFFFFFFFF) ^ CRC_TABLE[((value >> 24) & 0xFF) ^ byte]
    return value


def page(serial, sequence, granule, flags, packets):
    """One page holding whole packets (each under 255 * 255 bytes in all)."""
    lacing = bytearray()
    body = bytearray()
    for packet in packets:
        size = len(packet)
        while size >= 255:
            lacing.append(255)
            size -= 255
        lacing.append(size)
        body += packet
    if len(lacing) > 255:
        raise ValueError("too many packets for one page")
    header = struct.pack("<4sBBqIIIB", b"OggS", 0, flags, granule, serial, sequence, 0, len(lacing)) + bytes(lacing)
    checksum = crc(header + body)
    header = header[:22] + struct.pack("<I", checksum) + header[26:]
    return header + bytes(body)


def read_packets(data):
    """Every packet of the first logical stream, in order; the page checksums are checked."""
    packets = []
    partial = bytearray()
    at = 0
    serial = None
    while at + 27 <= len(data):
        if data[at:at + 4] != b"OggS":
            raise ValueError("no page at %d" % at)
        _, _, _, _, page_serial, _, checksum, count = struct.unpack_from("<4sBBqIIIB", data, at)
        lacing = data[at + 27:at + 27 + count]
        size = 27 + count + sum(lacing)
        raw = bytearray(data[at:at + size])
        raw[22:26] = b"\0\0\0\0"
        if crc(raw) != checksum:
            raise ValueError("bad checksum at %d" % at)
        body = at + 27 + count
        if serial is None:
            serial = page_serial
        if page_serial == serial:
            for value in lacing:
                partial += data[body:body + value]
                body += value
                if value < 255:
                    packets.append(bytes(partial))
                    partial = bytearray()
        at += size
    return packets


def audio_packets(data):
    packets = read_packets(data)
    if len(packets) < 2 or not packets[0].startswith(b"OpusHead") or not packets[1].startswith(b"OpusTags"):
        raise ValueError("not an Ogg Opus stream")
    return packets[2:]


def write_stream(packets, rate, channels, pre_skip=312, frame_samples=960):
    """An Ogg Opus file of 20 ms packets: granule positions count 48 kHz samples from the pre-skip."""
    serial = 0x5A56
    head = b"OpusHead" + struct.pack("<BBHIhB", 1, channels, pre_skip, rate, 0, 0)
    vendor = b"zevolan tests"
    tags = b"OpusTags" + struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", 0)
    out = bytearray(page(serial, 0, 0, 0x02, [head]))
    out += page(serial, 1, 0, 0, [tags])
    granule = pre_skip
    sequence = 2
    for index, packet in enumerate(packets):
        granule += frame_samples
        last = index == len(packets) - 1
        out += page(serial, sequence, granule, 0x04 if last else 0, [packet])
        sequence += 1
    return bytes(out)


def read_length_prefixed(data):
    packets = []
    at = 0
    while at + 4 <= len(data):
        (size,) = struct.unpack_from("<I", data, at)
        packets.append(data[at + 4:at + 4 + size])
        at += 4 + size
    return packets


def length_prefixed(packets):
    return b"".join(struct.pack("<I", len(p)) + p for p in packets)


def main():
    words = sys.argv[1:]
    if len(words) == 3 and words[0] == "read":
        with open(words[1], "rb") as f:
            packets = audio_packets(f.read())
        with open(words[2], "wb") as f:
            f.write(length_prefixed(packets))
        return 0
    if len(words) == 7 and words[0] == "write" and words[1] == "--rate" and words[3] == "--channels":
        with open(words[5], "rb") as f:
            packets = read_length_prefixed(f.read())
        with open(words[6], "wb") as f:
            f.write(write_stream(packets, int(words[2]), int(words[4])))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
