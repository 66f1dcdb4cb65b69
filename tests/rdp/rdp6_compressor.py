"""An RDP 6.0 bulk compressor written from MS-RDPEGDI 3.1.8.1: the code lengths and lookup tables of
3.1.8.1.4.1 and 3.1.8.1.4.2, the canonical Huffman codes derived from those lengths, the encoding of 3.1.8.1.4.3.
It keeps the 64 KB history, its offset and the four-entry offset cache across packets the way the sender does.
Used by the interop tests and by fuzz/make-corpus.py for seeds."""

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
HUFF_LENGTH_L = [
    4, 2, 3, 4, 3, 4, 4, 5, 4, 5, 5, 6, 6, 7, 7, 8,
    7, 8, 8, 9, 9, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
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


# The codebooks are derived here, not copied: a decoder built on the standard's printed codebooks then checks them.
HUFF_CODE_LEC = canonical_codes(HUFF_LENGTH_LEC)
HUFF_CODE_L = canonical_codes(HUFF_LENGTH_L)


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
