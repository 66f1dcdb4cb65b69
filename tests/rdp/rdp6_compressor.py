"""An RDP 6.0 bulk compressor written from MS-RDPEGDI 3.1.8.1 (the tables of 3.1.8.1.4.1 and 3.1.8.1.4.2, the
encoding of 3.1.8.1.4.3), keeping the 64 KB history, its offset and the four-entry offset cache across packets
the way the sender does. Used by the interop tests and by fuzz/make-corpus.py for seeds."""

HUFF_LENGTH_LEC = [
    6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8,
    8, 8, 9, 8, 9, 9, 9, 9, 8, 8, 9, 9, 9, 9, 9, 9,
    8, 9, 9, 10, 9, 9, 9, 9, 9, 9, 9, 10, 9, 10, 10, 10,
    9, 9, 10, 9, 10, 9, 10, 9, 9, 9, 10, 10, 9, 10, 9, 9,
    8, 9, 9, 9, 9, 10, 10, 10, 9, 9, 10, 10, 10, 10, 10, 10,
    9, 9, 10, 10, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 10,
    8, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    9, 10, 10, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 10, 9,
    7, 9, 9, 10, 9, 10, 10, 10, 9, 10, 10, 10, 10, 10, 10, 10,
    9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 13, 10, 10, 10, 10,
    10, 10, 11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    9, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 9, 10, 10, 10,
    9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 9, 10,
    8, 9, 9, 10, 9, 10, 10, 10, 9, 10, 10, 10, 9, 9, 8, 7,
    13, 13, 7, 7, 10, 7, 7, 6, 6, 6, 6, 5, 6, 6, 6, 5,
    6, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    8, 5, 6, 7, 7,
]
HUFF_CODE_LEC = [
    0x0004, 0x0024, 0x0014, 0x0011, 0x0051, 0x0031, 0x0071, 0x0009, 0x0049, 0x0029, 0x0069, 0x0015,
    0x0095, 0x0055, 0x00d5, 0x0035, 0x00b5, 0x0075, 0x001d, 0x00f5, 0x011d, 0x009d, 0x019d, 0x005d,
    0x000d, 0x008d, 0x015d, 0x00dd, 0x01dd, 0x003d, 0x013d, 0x00bd, 0x004d, 0x01bd, 0x007d, 0x006b,
    0x017d, 0x00fd, 0x01fd, 0x0003, 0x0103, 0x0083, 0x0183, 0x026b, 0x0043, 0x016b, 0x036b, 0x00eb,
    0x0143, 0x00c3, 0x02eb, 0x01c3, 0x01eb, 0x0023, 0x03eb, 0x0123, 0x00a3, 0x01a3, 0x001b, 0x021b,
    0x0063, 0x011b, 0x0163, 0x00e3, 0x00cd, 0x01e3, 0x0013, 0x0113, 0x0093, 0x031b, 0x009b, 0x029b,
    0x0193, 0x0053, 0x019b, 0x039b, 0x005b, 0x025b, 0x015b, 0x035b, 0x0153, 0x00d3, 0x00db, 0x02db,
    0x01db, 0x03db, 0x003b, 0x023b, 0x013b, 0x01d3, 0x033b, 0x00bb, 0x02bb, 0x01bb, 0x03bb, 0x007b,
    0x002d, 0x027b, 0x017b, 0x037b, 0x00fb, 0x02fb, 0x01fb, 0x03fb, 0x0007, 0x0207, 0x0107, 0x0307,
    0x0087, 0x0287, 0x0187, 0x0387, 0x0033, 0x0047, 0x0247, 0x0147, 0x0347, 0x00c7, 0x02c7, 0x01c7,
    0x0133, 0x03c7, 0x0027, 0x0227, 0x0127, 0x0327, 0x00a7, 0x00b3, 0x0019, 0x01b3, 0x0073, 0x02a7,
    0x0173, 0x01a7, 0x03a7, 0x0067, 0x00f3, 0x0267, 0x0167, 0x0367, 0x00e7, 0x02e7, 0x01e7, 0x03e7,
    0x01f3, 0x0017, 0x0217, 0x0117, 0x0317, 0x0097, 0x0297, 0x0197, 0x0397, 0x0057, 0x0257, 0x0157,
    0x0357, 0x00d7, 0x02d7, 0x01d7, 0x03d7, 0x0037, 0x0237, 0x0137, 0x0337, 0x00b7, 0x02b7, 0x01b7,
    0x03b7, 0x0077, 0x0277, 0x07ff, 0x0177, 0x0377, 0x00f7, 0x02f7, 0x01f7, 0x03f7, 0x03ff, 0x000f,
    0x020f, 0x010f, 0x030f, 0x008f, 0x028f, 0x018f, 0x038f, 0x004f, 0x024f, 0x014f, 0x034f, 0x00cf,
    0x000b, 0x02cf, 0x01cf, 0x03cf, 0x002f, 0x022f, 0x010b, 0x012f, 0x032f, 0x00af, 0x02af, 0x01af,
    0x008b, 0x03af, 0x006f, 0x026f, 0x018b, 0x016f, 0x036f, 0x00ef, 0x02ef, 0x01ef, 0x03ef, 0x001f,
    0x021f, 0x011f, 0x031f, 0x009f, 0x029f, 0x019f, 0x039f, 0x005f, 0x004b, 0x025f, 0x015f, 0x035f,
    0x00df, 0x02df, 0x01df, 0x03df, 0x003f, 0x023f, 0x013f, 0x033f, 0x00bf, 0x02bf, 0x014b, 0x01bf,
    0x00ad, 0x00cb, 0x01cb, 0x03bf, 0x002b, 0x007f, 0x027f, 0x017f, 0x012b, 0x037f, 0x00ff, 0x02ff,
    0x00ab, 0x01ab, 0x006d, 0x0059, 0x17ff, 0x0fff, 0x0039, 0x0079, 0x01ff, 0x0005, 0x0045, 0x0034,
    0x000c, 0x002c, 0x001c, 0x0000, 0x003c, 0x0002, 0x0022, 0x0010, 0x0012, 0x0008, 0x0032, 0x000a,
    0x002a, 0x001a, 0x003a, 0x0006, 0x0026, 0x0016, 0x0036, 0x000e, 0x002e, 0x001e, 0x003e, 0x0001,
    0x00ed, 0x0018, 0x0021, 0x0025, 0x0065,
]
HUFF_LENGTH_L = [
    4, 2, 3, 4, 3, 4, 4, 5, 4, 5, 5, 6, 6, 7, 7, 8,
    7, 8, 8, 9, 9, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
]
HUFF_CODE_L = [
    0x0001, 0x0000, 0x0002, 0x0009, 0x0006, 0x0005, 0x000d, 0x000b, 0x0003, 0x001b, 0x0007, 0x0017,
    0x0037, 0x000f, 0x004f, 0x006f, 0x002f, 0x00ef, 0x001f, 0x005f, 0x015f, 0x009f, 0x00df, 0x01df,
    0x003f, 0x013f, 0x00bf, 0x01bf, 0x007f, 0x017f, 0x00ff, 0x01ff,
]
COPY_OFFSET_BITS = [0, 0, 0, 0] + [n for n in range(1, 15) for _ in (0, 1)]
COPY_OFFSET_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049,
                    3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153]
LOM_BITS = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [6, 6, 8, 8, 14, 14]
LOM_BASE = [2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 18, 22, 26, 30, 34, 42, 50, 58, 66, 82, 98, 114, 130, 194, 258,
            514, 2, 2]
MAX_MATCH = 2 + (1 << 14) - 1
HISTORY = 65536


def canonical_codes(lengths):
    """The codebook of the canonical Huffman algorithm, each code bit-reversed so its first bit is the lowest."""
    order = sorted(range(len(lengths)), key=lambda i: (lengths[i], i))
    codes = [0] * len(lengths)
    code, previous = 0, lengths[order[0]]
    for k, i in enumerate(order):
        if k:
            code = (code + 1) << (lengths[i] - previous)
        previous = lengths[i]
        codes[i] = int(format(code, "0%db" % lengths[i])[::-1], 2)
    return codes


class Bits:
    """Bits out least significant first: each byte fills from its lowest bit."""
    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, n):
        self.value |= (value & ((1 << n) - 1)) << self.count
        self.count += n

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


class Compressor:
    def __init__(self):
        self.history = bytearray(HISTORY)
        self.offset = 0
        self.cache = [0, 0, 0, 0]
        self.flushed = True  # the first packet tells the receiver to start afresh

    def flush(self):
        self.history = bytearray(HISTORY)
        self.offset = 0
        self.cache = [0, 0, 0, 0]
        self.flushed = True

    def _symbol(self, out, index):
        out.put(HUFF_CODE_LEC[index], HUFF_LENGTH_LEC[index])

    def _copy(self, out, distance, length):
        if distance in self.cache:
            slot = self.cache.index(distance)
            self._symbol(out, 289 + slot)
            self.cache[0], self.cache[slot] = self.cache[slot], self.cache[0]
        else:
            index = max(i for i in range(32) if COPY_OFFSET_BASE[i] <= distance + 1)
            self._symbol(out, 257 + index)
            out.put(distance + 1 - COPY_OFFSET_BASE[index], COPY_OFFSET_BITS[index])
            self.cache = [distance] + self.cache[:3]
        if length > 769:
            index = 28
        else:
            index = max(i for i in range(28) if LOM_BASE[i] <= length)
        out.put(HUFF_CODE_L[index], HUFF_LENGTH_L[index])
        out.put(length - LOM_BASE[index], LOM_BITS[index])

    def compress(self, data, raw=False):
        """Returns (flags, payload) for one packet; raw sends the bytes without compression."""
        assert len(data) <= HISTORY // 2
        flags = 0x02
        if self.flushed:
            flags |= 0x80
            self.flushed = False
        if self.offset + len(data) > HISTORY:
            self.history[:HISTORY // 2] = self.history[self.offset - HISTORY // 2:self.offset]
            self.history[HISTORY // 2:] = bytes(HISTORY // 2)
            self.offset = HISTORY // 2
            flags |= 0x40
        start = self.offset
        self.history[start:start + len(data)] = data
        self.offset += len(data)
        if raw:
            return flags, bytes(data)
        out = Bits()
        seen = {}
        for j in range(max(0, start - 32768), start):
            seen[bytes(self.history[j:j + 3])] = j
        i, end = start, start + len(data)
        while i < end:
            best, distance = 0, 0
            # The cached offsets first: they cost the fewest bits.
            for d in self.cache:
                if 0 < d <= i:
                    n = 0
                    while i + n < end and n < MAX_MATCH and self.history[i + n - d] == self.history[i + n]:
                        n += 1
                    if n > best:
                        best, distance = n, d
            key = bytes(self.history[i:i + 3])
            j = seen.get(key) if len(key) == 3 else None
            if j is not None and best < 3:
                n = 0
                while i + n < end and n < MAX_MATCH and self.history[j + n] == self.history[i + n]:
                    n += 1
                if n >= 3:
                    best, distance = n, i - j
            if best >= 2:
                self._copy(out, distance, best)
                for k in range(i, i + best):
                    seen[bytes(self.history[k:k + 3])] = k
                i += best
            else:
                if len(key) == 3:
                    seen[key] = i
                self._symbol(out, self.history[i])
                i += 1
        self._symbol(out, 256)
        return flags | 0x20, out.bytes()
