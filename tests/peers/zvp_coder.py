"""A model of the tagged binary coder and of the media coded forms (types, samples, window lists, rectangle
lists), written from their field tables, independent of the C++ code. Standard library only.

A message is a concatenation of fields: a varint key zigzag(field * 8 + wire type), then the value. Wire types:
0 varint, 1 float (4 bytes LE), 2 double (8 bytes LE), 3 bytes, 4 UTF-8 string, 5 null, 6 nested message;
types 3, 4 and 6 carry a zigzag varint length. Signed integers are zigzag varints, unsigned 32/64-bit ones are
rotated left by one bit (the same as zigzag below 2^63).
"""
import struct

MASK64 = (1 << 64) - 1
NOT_FOUND = -9
FAIL = -1

VARINT, FLOAT, DOUBLE, BYTES, STRING, NULL, MESSAGE = range(7)


class Null:
    """A null field's value."""

    def __repr__(self):
        return "Null"


NULL_VALUE = Null()


class Double(float):
    """A real written as a double (a plain Python float is written as a double too)."""


class Float(float):
    """A real written as a single-precision float."""


def zigzag(value):
    return ((value << 1) ^ (value >> 63)) & MASK64


def unzigzag(value):
    value &= MASK64
    result = (value >> 1) ^ -(value & 1)
    return result


def rotated(value):
    value &= MASK64
    return ((value << 1) | (value >> 63)) & MASK64


def put_varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def read_varint(data, offset):
    """(value, next offset), or None when the bytes end inside the varint or it runs past 10 bytes."""
    value = 0
    for i in range(10):
        if offset + i >= len(data):
            return None
        byte = data[offset + i]
        value |= (byte & 0x7F) << (7 * i)
        if not byte & 0x80:
            return value & MASK64, offset + i + 1
    return None


class Encoder:
    def __init__(self):
        self.out = bytearray()

    def _key(self, field, wire):
        self.out += put_varint(zigzag(field * 8 + wire))

    def varint(self, field, raw):
        self._key(field, VARINT)
        self.out += put_varint(raw & MASK64)

    def signed(self, field, value):
        self.varint(field, zigzag(value))

    def unsigned(self, field, value):
        self.varint(field, rotated(value))

    def float32(self, field, value):
        self._key(field, FLOAT)
        self.out += struct.pack("<f", value)

    def double(self, field, value):
        self._key(field, DOUBLE)
        self.out += struct.pack("<d", value)

    def _delimited(self, field, wire, payload):
        self._key(field, wire)
        self.out += put_varint(zigzag(len(payload)))
        self.out += payload

    def bytes_(self, field, payload):
        self._delimited(field, BYTES, bytes(payload))

    def string(self, field, text):
        self._delimited(field, STRING, text.encode("utf-8"))

    def null(self, field):
        self._key(field, NULL)

    def nested(self, field, encoder):
        self._delimited(field, MESSAGE, bytes(encoder.out))

    def object(self, field, value):
        """The value as the coder writes an object: integers zigzag, reals double, bytes, text, null."""
        if value is None or value is NULL_VALUE:
            self.null(field)
        elif isinstance(value, Float):
            self.float32(field, value)
        elif isinstance(value, float):
            self.double(field, value)
        elif isinstance(value, bool) or isinstance(value, int):
            self.signed(field, int(value))
        elif isinstance(value, (bytes, bytearray)):
            self.bytes_(field, value)
        elif isinstance(value, str):
            self.string(field, value)
        else:
            raise TypeError(value)


class Decoder:
    """Scans every field; reads by field number and occurrence."""

    def __init__(self, data):
        self.data = bytes(data)
        self.fields = []  # (field, wire, value offset) in written order
        self.ok = self._scan()

    def _scan(self):
        data = self.data
        position = 0
        while position < len(data):
            got = read_varint(data, position)
            if got is None:
                return False
            key, position = got
            signed_key = unzigzag(key)
            wire = signed_key & 7
            field = signed_key >> 3
            self.fields.append((field, wire, position))
            if wire == VARINT:
                got = read_varint(data, position)
                if got is None:
                    return False
                position = got[1]
            elif wire == FLOAT:
                position += 4
            elif wire == DOUBLE:
                position += 8
            elif wire == NULL:
                pass
            elif wire == 7:
                return False
            else:
                got = read_varint(data, position)
                if got is None:
                    return False
                length = unzigzag(got[0])
                if length < 0:
                    return False
                position = got[1] + length
        return True

    def count(self, field):
        return sum(1 for f in self.fields if f[0] == field)

    def numbers(self):
        return [f[0] for f in self.fields]

    def _find(self, field, index):
        found = [f for f in self.fields if f[0] == field]
        return found[index] if index < len(found) else None

    def _typed(self, field, index, wire):
        entry = self._find(field, index)
        if entry is None or entry[1] != wire:
            return None
        return entry[2]

    def integer(self, field, index=0):
        """(result, value after unzigzag)."""
        offset = self._typed(field, index, VARINT)
        if offset is None:
            return NOT_FOUND, None
        return 0, unzigzag(read_varint(self.data, offset)[0])

    def unsigned(self, field, bits, index=0):
        result, value = self.integer(field, index)
        return result, (value & ((1 << bits) - 1)) if result == 0 else None

    def signed(self, field, bits, index=0):
        result, value = self.integer(field, index)
        if result < 0:
            return result, None
        value &= (1 << bits) - 1
        if value >> (bits - 1):
            value -= 1 << bits
        return 0, value

    def real(self, field, index=0):
        entry = self._find(field, index)
        if entry is None or entry[1] not in (FLOAT, DOUBLE):
            return NOT_FOUND, None
        size = 4 if entry[1] == FLOAT else 8
        chunk = self.data[entry[2]:entry[2] + size]
        if len(chunk) != size:
            return FAIL, None
        return 0, struct.unpack("<f" if size == 4 else "<d", chunk)[0]

    def _delimited(self, field, index, wire):
        offset = self._typed(field, index, wire)
        if offset is None:
            return NOT_FOUND, None
        raw, start = read_varint(self.data, offset)
        length = unzigzag(raw)
        if length > len(self.data) - start:
            return -10, None
        return 0, self.data[start:start + length]

    def bytes_(self, field, index=0):
        return self._delimited(field, index, BYTES)

    def string(self, field, index=0):
        result, raw = self._delimited(field, index, STRING)
        if result < 0:
            return result, None
        try:
            return 0, raw.decode("utf-8")
        except UnicodeDecodeError:
            return 0, None

    def nested(self, field, index=0):
        result, raw = self._delimited(field, index, MESSAGE)
        if result < 0:
            return result, None
        decoder = Decoder(raw)
        return (0 if decoder.ok else FAIL), decoder

    def object(self, field, index=0):
        entry = self._find(field, index)
        if entry is None:
            return NOT_FOUND, None
        wire = entry[1]
        if wire == VARINT:
            return self.integer(field, index)
        if wire in (FLOAT, DOUBLE):
            result, value = self.real(field, index)
            return result, (Float(value) if wire == FLOAT else value)
        if wire == BYTES:
            return self.bytes_(field, index)
        if wire == STRING:
            return self.string(field, index)
        if wire == NULL:
            return NOT_FOUND, NULL_VALUE
        return FAIL, None


def table_order(keys, hash_of=lambda key: key & MASK64):
    """The order in which a dictionary filled with these distinct keys, in this order, lists them: 8 buckets,
    doubling once the count passes 75 % of them, chains appended at their tail and reversed by a rehash, buckets
    walked upward."""
    buckets = 8
    table = [[] for _ in range(buckets)]
    count = 0
    for key in keys:
        table[hash_of(key) & (buckets - 1)].append(key)
        count += 1
        if count > (75 * buckets) // 100:
            grown = [[] for _ in range(buckets * 2)]
            for chain in table:
                for entry in chain:
                    grown[hash_of(entry) & (buckets * 2 - 1)].insert(0, entry)
            table = grown
            buckets *= 2
    return [key for chain in table for key in chain]


# ---- media types ----

def encode_type(kind, subtype, attrs):
    """attrs: [(key, value)] in the order they were set; written in the dictionary's order."""
    values = {}
    order = []
    for key, value in attrs:
        if key not in values:
            order.append(key)
        values[key] = value
    encoder = Encoder()
    encoder.varint(0, zigzag(kind & 0xFF))
    encoder.unsigned(1, subtype & 0xFFFFFFFF)
    child = Encoder()
    for key in table_order(order):
        child.object(key, values[key])
    encoder.nested(2, child)
    return bytes(encoder.out)


def decode_type(data):
    """(result, kind, subtype, attrs in the order the decoded dictionary lists them)."""
    decoder = Decoder(data)
    if not decoder.ok:
        return FAIL, None, None, None
    result, kind = decoder.unsigned(0, 8)
    if result < 0:
        return result, None, None, None
    result, subtype = decoder.unsigned(1, 32)
    if result < 0:
        return result, kind, None, None
    result, child = decoder.nested(2)
    if result < 0:
        return result, kind, subtype, None
    values = {}
    order = []
    for field in child.numbers():
        # A field number that cannot be an unsigned 32-bit key names no attribute.
        if field in values or field < 0 or field > 0xFFFFFFFF:
            continue
        result, value = child.object(field)
        if result < 0:
            return result, kind, subtype, None
        if value is None:  # text that is not UTF-8
            return FAIL, kind, subtype, None
        values[field] = value
        order.append(field)
    return 0, kind, subtype, [(key, values[key]) for key in table_order(order)]


# ---- samples ----

HAS_TIME = 0x08
CODED_TIME = 0x10


def encode_sample(flags, time, payload, attachments):
    """attachments: [(name, value)] in the dictionary's order, or None for no dictionary."""
    encoder = Encoder()
    encoder.unsigned(0, flags & 0xFFFFFFFF)
    if flags & (HAS_TIME | CODED_TIME):
        encoder.double(1, time)
    encoder.bytes_(3, payload)
    if attachments is not None:
        child = Encoder()
        for i, (name, value) in enumerate(attachments):
            child.string(2 * i, name)
            child.object(2 * i + 1, value)
        encoder.nested(4, child)
    return bytes(encoder.out)


def decode_sample(data):
    """(result, flags, time or None, bytes, {name: value} or None)."""
    decoder = Decoder(data)
    if not decoder.ok:
        return FAIL, None, None, None, None
    result, flags = decoder.unsigned(0, 32)
    if result < 0:
        return result, None, None, None, None
    time = None
    if flags & (HAS_TIME | CODED_TIME):
        result, time = decoder.real(1)
        if result < 0:
            return result, flags, None, None, None
    result, payload = decoder.bytes_(3)
    if result < 0:
        return result, flags, time, None, None
    attachments = None
    if decoder.count(4) >= 1:
        result, child = decoder.nested(4)
        if result < 0:
            return result, flags, time, payload, None
        attachments = {}
        for i in range(len(child.fields) // 2):
            result, name = child.string(2 * i)
            if result < 0:
                return result, flags, time, payload, attachments
            if name is None:
                return FAIL, flags, time, payload, attachments
            result, value = child.object(2 * i + 1)
            if result < 0:
                return result, flags, time, payload, attachments
            if value is None:
                return FAIL, flags, time, payload, attachments
            attachments[name] = value
    return 0, flags, time, payload, attachments


# ---- window lists ----

def single(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def encode_window(window):
    encoder = Encoder()
    encoder.unsigned(0, window["number1"])
    encoder.varint(1, zigzag(window["flag1"] & 0xFF))
    encoder.unsigned(2, window["number2"])
    for i, value in enumerate(window["bounds"]):
        encoder.float32(3 + i, value)
    encoder.unsigned(7, window["number3"])
    if window.get("text") is not None:
        encoder.string(8, window["text"])
    return encoder


def encode_windows(windows):
    encoder = Encoder()
    for window in windows:
        encoder.nested(0, encode_window(window))
    return bytes(encoder.out)


def decode_window(decoder):
    window = {"number1": 0, "flag1": 0, "number2": 0, "flag2": 0, "flag3": 0, "number3": 0, "number4": 0,
              "text": None, "bounds": [0.0, 0.0, 0.0, 0.0]}
    steps = [("number1", lambda: decoder.unsigned(0, 32)), ("flag1", lambda: decoder.unsigned(1, 8)),
             ("number2", lambda: decoder.unsigned(2, 32))]
    for name, read in steps:
        result, value = read()
        if result < 0:
            return result, window
        window[name] = value
    for i in range(4):
        result, value = decoder.real(3 + i)
        if result < 0:
            return result, window
        window["bounds"][i] = single(value)
    result, value = decoder.unsigned(7, 32)
    if result < 0:
        return result, window
    window["number3"] = value
    if decoder.count(8) >= 1:
        result, text = decoder.string(8)
        if result < 0:
            return result, window
        window["text"] = text
    return 0, window


def decode_windows(data):
    decoder = Decoder(data)
    if not decoder.ok:
        return FAIL, None
    count = decoder.count(0)
    if count == 0:
        return FAIL, None
    windows = []
    for k in range(count):
        result, child = decoder.nested(0, k)
        if result < 0:
            return result, None
        result, window = decode_window(child)
        if result < 0:
            return result, None
        windows.append(window)
    return 0, windows


# ---- rectangle lists ----

def encode_rects(rects):
    encoder = Encoder()
    encoder.signed(0, len(rects))
    encoder.bytes_(1, b"".join(struct.pack("<4q", *rect) for rect in rects))
    return bytes(encoder.out)


def decode_rects(data):
    decoder = Decoder(data)
    if not decoder.ok:
        return FAIL, None
    result, count = decoder.signed(0, 32)
    if result < 0:
        return result, None
    result, payload = decoder.bytes_(1)
    if result < 0:
        return result, None
    if count < 0 or len(payload) != count * 32:
        return FAIL, None
    return 0, [list(struct.unpack_from("<4q", payload, 32 * i)) for i in range(count)]


def describe_rects(rects):
    return "".join("NSampleInfoRects[%d] %d:%d %d:%d\n" % (i, r[0], r[1], r[2], r[3]) for i, r in enumerate(rects))


# ---- the INPUT channel: its types and their fields, from the channel's table ----
#
# A field is (number, name, form, required). Forms: flag (u8, any non-zero reads true), u8, u16, u32, u64 (the
# unsigned forms of the coder), i16, i32 (signed), long (i64), float, double, string, strings and longs (repeated).
# The tablet records' x and y travel as two fields and show as one member "location" [x, y].

INPUT_TYPES = {
    0: ("ClientCaps", []),
    1: ("ServerCaps", [(1, "flag1", "flag", True), (2, "shortcuts", "strings", False), (3, "types", "longs", False),
                       (4, "flag4", "flag", False)]),
    2: ("Mouse", [(1, "time", "double", True), (2, "x", "float", True), (3, "y", "float", True),
                  (4, "buttons", "u32", True), (5, "flag", "flag", True), (6, "dx", "float", True),
                  (7, "dy", "float", True)]),
    3: ("Keyboard", [(1, "time", "double", True), (2, "keysym", "i32", True), (3, "characters", "string", False),
                     (4, "down", "flag", True)]),
    4: ("Unicode", [(1, "time", "double", True), (2, "text", "string", True)]),
    5: ("Wheel", [(1, "time", "double", True), (2, "dx", "float", True), (3, "dy", "float", True),
                  (4, "x", "float", True), (5, "y", "float", True), (6, "flags", "u8", False)]),
    7: ("SetDisplay", [(1, "display", "u32", True)]),
    8: ("Error", [(1, "code", "u32", True), (2, "text", "string", False)]),
    9: ("Shortcut", [(1, "name", "string", True)]),
    12: ("TabletPoint", [(1, "location.x", "float", True), (2, "location.y", "float", True),
                         (3, "timestamp", "double", True), (4, "deviceID", "u64", True), (5, "flags", "u32", True),
                         (6, "pointerType", "u16", True), (7, "inContact", "flag", True),
                         (8, "pressedButtons", "u16", True), (9, "tiltX", "double", False),
                         (10, "tiltY", "double", False), (11, "pressure", "double", False),
                         (12, "tangentialPressure", "i16", False), (13, "rotation", "double", False),
                         (14, "absX", "i32", False), (15, "absY", "i32", False), (16, "absZ", "i32", False),
                         (17, "vendor1", "i16", False), (18, "vendor2", "i16", False),
                         (19, "vendor3", "i16", False)]),
    13: ("TabletProximity", [(1, "enterProximity", "flag", True), (2, "timestamp", "double", True),
                             (3, "deviceID", "u64", True), (4, "flags", "u32", True), (5, "pointerType", "u16", True),
                             (6, "location.x", "float", False), (7, "location.y", "float", False),
                             (8, "absX", "i32", False), (9, "absY", "i32", False), (10, "tiltX", "double", False),
                             (11, "tiltY", "double", False), (12, "vendorID", "u16", False),
                             (13, "tabletID", "u16", False), (14, "pointerID", "u16", False),
                             (15, "systemTabletID", "u16", False), (16, "vendorPointerType", "u16", False),
                             (17, "pointerSerialNumber", "u32", False), (18, "uniqueID", "u64", False)]),
}

# Which optional tablet fields the writer puts on the wire, by the record's flags.
TABLET_POINT_BITS = {9: 8, 10: 16, 11: 4, 12: 64, 13: 32, 14: 1, 15: 1, 16: 2, 17: 256, 18: 256, 19: 256}
TABLET_PROXIMITY_BITS = {6: 128, 7: 128, 8: 1, 9: 1, 10: 8, 11: 8, 12: 256, 13: 256, 14: 256, 15: 256, 16: 256,
                         17: 256, 18: 256}


def _member(values, name):
    if name.startswith("location."):
        location = values.get("location")
        if location is None:
            return None
        return location[0 if name.endswith(".x") else 1]
    return values.get(name)


def _write_field(encoder, number, form, value):
    if form in ("flag", "u8", "u16", "i16", "i32", "long"):
        encoder.signed(number, int(value) & 0xFF if form in ("flag", "u8") else int(value))
    elif form in ("u32", "u64"):
        encoder.unsigned(number, int(value))
    elif form == "float":
        encoder.float32(number, value)
    elif form == "double":
        encoder.double(number, value)
    elif form == "string":
        encoder.string(number, value)
    elif form == "strings":
        for item in value:
            encoder.string(number, item)
    elif form == "longs":
        for item in value:
            encoder.signed(number, int(item))
    else:
        raise ValueError(form)


def encode_input(kind, values):
    """The body of INPUT type `kind` from its members; optional members that are None or absent are left out,
    and the tablet records' optional fields are written by their flags."""
    _, fields = INPUT_TYPES[kind]
    encoder = Encoder()
    encoder.signed(0, kind)
    bits = TABLET_POINT_BITS if kind == 12 else TABLET_PROXIMITY_BITS if kind == 13 else {}
    for number, name, form, required in fields:
        value = _member(values, name)
        if number in bits:
            if not int(values.get("flags", 0)) & bits[number]:
                continue
            value = 0 if value is None else value
        if value is None or (form in ("strings", "longs") and not value):
            if required:
                raise ValueError("%s needs %s" % (INPUT_TYPES[kind][0], name))
            continue
        _write_field(encoder, number, form, value)
    return bytes(encoder.out)


def _read_field(decoder, number, form):
    if form == "flag":
        result, value = decoder.unsigned(number, 8)
        return result, (None if result < 0 else value != 0)
    if form in ("u8", "u16"):
        return decoder.unsigned(number, {"u8": 8, "u16": 16}[form])
    if form in ("u32", "u64"):
        offset = decoder._typed(number, 0, VARINT)
        if offset is None:
            return NOT_FOUND, None
        raw = read_varint(decoder.data, offset)[0]
        value = (raw >> 1) | ((raw & 1) << 63)
        return 0, value & ((1 << (32 if form == "u32" else 64)) - 1)
    if form in ("i16", "i32", "long"):
        return decoder.signed(number, {"i16": 16, "i32": 32, "long": 64}[form])
    if form in ("float", "double"):
        entry = decoder._find(number, 0)
        if entry is None or entry[1] != (FLOAT if form == "float" else DOUBLE):
            return NOT_FOUND, None
        return decoder.real(number)
    if form == "string":
        return decoder.string(number)
    if form in ("strings", "longs"):
        items = []
        for index in range(decoder.count(number)):
            result, value = (decoder.string(number, index) if form == "strings"
                             else decoder.signed(number, 64, index))
            if result < 0:
                return result, None
            items.append(value)
        return 0, items
    raise ValueError(form)


def decode_input(data):
    """(result, type, members): -1 for a body that does not scan or an unknown type, -9 for a missing required
    field (members read so far are kept)."""
    decoder = Decoder(data)
    if not decoder.ok:
        return FAIL, None, {}
    result, kind = decoder.unsigned(0, 8)
    if result < 0:
        return result, None, {}
    if kind not in INPUT_TYPES:
        return FAIL, kind, {}
    values = {}
    for number, name, form, required in INPUT_TYPES[kind][1]:
        if not required and decoder.count(number) == 0 and form not in ("strings", "longs"):
            continue
        result, value = _read_field(decoder, number, form)
        if result < 0:
            return result, kind, values
        if name.startswith("location."):
            location = values.setdefault("location", [0.0, 0.0])
            location[0 if name.endswith(".x") else 1] = value
        else:
            values[name] = value
    if kind == 1 and "flag4" not in values:
        values["flag4"] = True
    return 0, kind, values


# ---- the PRINTER channel: type u8, id u32 LE, then the body; varints are zigzag ----

def printer_message(kind, ident, body=b""):
    return bytes([kind]) + struct.pack("<I", ident & 0xFFFFFFFF) + body


def printer_varint(value):
    return put_varint(zigzag(value))


def printer_string(text):
    data = text.encode("utf-8") if text is not None else b""
    return printer_varint(len(data)) + data


def printer_data(payload):
    return printer_varint(len(payload)) + payload


def printer_server_caps(codes):
    return printer_varint(len(codes)) + b"".join(printer_varint(code) for code in codes)


def printer_job_start(name=None, text1=None):
    flags = (1 if text1 is not None else 0) | (2 if name is not None else 0)
    body = printer_varint(flags)
    if text1 is not None:
        body += printer_string(text1)
    if name is not None:
        body += printer_string(name)
    return body


def printer_job_data(number, position, payload):
    return struct.pack("<I", number) + printer_varint(position) + printer_data(payload)


def printer_error(code, text, with_first=True):
    return (struct.pack("<I", 0) if with_first else b"") + struct.pack("<i", code) + printer_string(text)


def printer_read_varint(data, offset):
    raw, offset = read_varint(data, offset)
    return unzigzag(raw), offset


def decode_printer(data):
    """(type, id, members) of a client message; members None when the body does not read."""
    if len(data) < 5:
        return None, None, None
    kind = data[0]
    ident = struct.unpack("<I", data[1:5])[0]
    body = data[5:]
    try:
        if kind in (0, 3, 5):
            return kind, ident, {}
        if kind == 2:
            count = struct.unpack("<I", body[:4])[0]
            offset = 4
            printers = []
            for _ in range(count):
                value = struct.unpack("<I", body[offset:offset + 4])[0]
                length, offset = printer_read_varint(body, offset + 4)
                name = body[offset:offset + max(length, 0)].decode("utf-8")
                offset += max(length, 0)
                length, offset = printer_read_varint(body, offset)
                offset += max(length, 0)
                printers.append([value, name])
            return kind, ident, {"printers": printers}
        if kind == 11:
            status, number = struct.unpack("<iI", body[:8])
            return kind, ident, {"status": status, "job": number}
        if kind in (21, 31):
            return kind, ident, {"status": struct.unpack("<i", body[:4])[0]}
    except (struct.error, UnicodeDecodeError, TypeError):
        return kind, ident, None
    return kind, ident, None


# ---- the VIDEO channel: its types and their fields, from the channel's table ----
#
# Forms as for INPUT, and: i8 (signed), rect and size (a nested record of i32 fields 0-3 x, y, width, height or
# 0-1 width, height; a member [x, y, w, h] or [w, h]), nested (a nested message; the member is its hex body) and
# nesteds (repeated nested messages, a list of hex bodies). Display records, media types, samples and bitmaps
# travel as nested bodies; the helpers below build and read them.

def _caps(first, prefix, required):
    return [(first, prefix + "Profile", "i32", required), (first + 1, prefix + "Level", "i32", required),
            (first + 2, prefix + "Width", "i32", required), (first + 3, prefix + "Height", "i32", required)]


VIDEO_TYPES = {
    0: ("ClientHello", [(1, "version", "long", True)]),
    1: ("ServerInfo", [(1, "version", "long", True), (2, "codecs", "longs", False), (3, "extra", "longs", False),
                       (4, "third", "longs", False)]),
    2: ("ClientInfo", [(1, "codecs", "longs", False)] + _caps(2, "h264", True)
        + [(6, "options", "longs", False), (7, "cursorSlots", "long", True)] + _caps(8, "hevc", False)
        + [(12, "h264Macroblocks", "i32", False), (13, "hevcMacroblocks", "i32", False)]),
    3: ("DisplayInfo", [(1, "main", "u32", True), (2, "physical", "rect", True), (3, "logical", "rect", True),
                        (4, "displays", "nesteds", False), (5, "flag", "i8", False), (6, "zero", "i8", False)]),
    4: ("StartVideo", [(1, "display", "u32", True), (2, "logical", "rect", True), (3, "physical", "size", True),
                       (4, "quality", "long", False), (5, "codecs", "longs", False)] + _caps(6, "h264", False)
        + _caps(10, "hevc", False) + [(14, "h264Macroblocks", "i32", False), (15, "hevcMacroblocks", "i32", False)]),
    6: ("MediaType", [(1, "number", "long", False), (2, "type", "nested", True)]),
    7: ("FrameData", [(1, "number", "u32", False), (2, "zero", "u32", False), (3, "sample", "nested", True),
                      (4, "ack", "flag", True), (5, "captureDelay", "long", False),
                      (6, "encodingDelay", "long", False), (7, "quality", "double", False),
                      (8, "encoder", "string", False), (9, "encoderFrameDelay", "long", False),
                      (10, "input", "string", False), (11, "rate", "long", False), (12, "extra", "long", False)]),
    8: ("FrameAck", [(1, "sampleTime", "double", True), (2, "receipt", "double", True),
                     (3, "processing", "double", True)]),
    9: ("Error", [(1, "code", "u32", True), (2, "text", "string", False)]),
    12: ("LockScreen", [(1, "lock", "flag", True), (2, "text", "string", False)]),
    13: ("LockScreenStatus", [(1, "locked", "u8", True), (2, "available", "flag", True)]),
    14: ("FrameMarker", [(1, "marker", "long", False)]),
    15: ("CursorLocation", [(1, "x", "float", True), (2, "y", "float", True)]),
    16: ("NewCursorImage", [(1, "bitmap", "nested", True), (2, "hotspotX", "i32", True),
                           (3, "hotspotY", "i32", True), (4, "slot", "i32", False), (5, "scale", "double", False)]),
    17: ("UseCachedCursor", [(1, "slot", "i32", True)]),
    18: ("CursorVisibility", [(1, "visible", "flag", True)]),
    19: ("Beep", []),
    20: ("StateChange", [(1, "resizeable", "flag", True)]),
    21: ("SetScreenSize", [(1, "width", "long", True), (2, "height", "long", True)]),
    30: ("SetDisplayMode", [(1, "display", "u32", True), (2, "mode", "u32", True), (3, "scale", "double", True),
                           (4, "size", "size", True)]),
}
VIDEO_NAMES = {name: kind for kind, (name, _) in VIDEO_TYPES.items()}


def _record(values):
    child = Encoder()
    for i, value in enumerate(values):
        child.signed(i, int(value))
    return child


def encode_video(kind, values):
    """The body of VIDEO type `kind` from its members; absent optional members are left out."""
    _, fields = VIDEO_TYPES[kind]
    encoder = Encoder()
    encoder.signed(0, kind)
    for number, name, form, required in fields:
        value = values.get(name)
        if value is None or (form in ("strings", "longs", "nesteds") and not value):
            if required:
                raise ValueError("%s needs %s" % (VIDEO_TYPES[kind][0], name))
            continue
        if form == "i8":
            encoder.signed(number, int(value))
        elif form in ("rect", "size"):
            encoder.nested(number, _record(value))
        elif form == "nested":
            encoder._delimited(number, MESSAGE, bytes.fromhex(value) if isinstance(value, str) else bytes(value))
        elif form == "nesteds":
            for item in value:
                encoder._delimited(number, MESSAGE, bytes.fromhex(item) if isinstance(item, str) else bytes(item))
        else:
            _write_field(encoder, number, form, value)
    return bytes(encoder.out)


def decode_video(data):
    """(result, type, members) as decode_input does; nested bodies come back as hex."""
    decoder = Decoder(data)
    if not decoder.ok:
        return FAIL, None, {}
    result, kind = decoder.unsigned(0, 8)
    if result < 0:
        return result, None, {}
    if kind not in VIDEO_TYPES:
        return FAIL, kind, {}
    values = {}
    for number, name, form, required in VIDEO_TYPES[kind][1]:
        if not required and decoder.count(number) == 0 and form not in ("strings", "longs", "nesteds"):
            continue
        if form == "i8":
            result, value = decoder.signed(number, 8)
        elif form in ("rect", "size"):
            result, child = decoder.nested(number)
            value = None
            if result >= 0:
                value = []
                for i in range(4 if form == "rect" else 2):
                    result, item = child.signed(i, 32)
                    if result < 0:
                        break
                    value.append(item)
        elif form == "nested":
            result, raw = decoder._delimited(number, 0, MESSAGE)
            value = raw.hex() if result >= 0 else None
        elif form == "nesteds":
            value = []
            for index in range(decoder.count(number)):
                result, raw = decoder._delimited(number, index, MESSAGE)
                if result < 0:
                    break
                value.append(raw.hex())
        else:
            result, value = _read_field(decoder, number, form)
        if result < 0:
            return result, kind, values
        values[name] = value
    return 0, kind, values


# ---- the SOUND channel: field 0 the type (u8), the fields of its row ----
#
# Forms: long (i64 zigzag), u32 (rotated), double, bytes, string, types (repeated nested media type, each as
# (kind, subtype, attrs)), sample (one nested media sample as {"flags", "time", "payload"}), longs (repeated).

SOUND_TYPES = {
    0: ("ClientHello", [(1, "version", "long", True)]),
    1: ("ServerFormats", [(1, "value", "long", True), (2, "formats", "types", False), (3, "numbers", "longs", False)]),
    2: ("ClientFormats", [(1, "value", "u32", True), (2, "formats", "types", False)]),
    3: ("Sample", [(1, "index", "long", True), (2, "sample", "sample", True), (3, "delay", "long", False),
                   (4, "text", "string", False)]),
    4: ("SampleAck", [(1, "time", "double", True), (2, "queued", "long", True)]),
    5: ("Training", [(1, "id", "long", True), (2, "payload", "bytes", False)]),
    6: ("TrainingAck", [(1, "id", "long", True), (2, "received", "long", True)]),
    7: ("Error", [(1, "code", "long", True), (2, "text", "string", True)]),
    8: ("Reinit", []),
}


def encode_sound(kind, values):
    """The body of SOUND type `kind` from its members; optional members that are None or absent are left out."""
    encoder = Encoder()
    encoder.signed(0, kind)
    for number, name, form, required in SOUND_TYPES[kind][1]:
        value = values.get(name)
        if value is None or (form in ("types", "longs") and not value):
            if required:
                raise ValueError("%s needs %s" % (SOUND_TYPES[kind][0], name))
            continue
        if form == "long":
            encoder.signed(number, int(value))
        elif form == "u32":
            encoder.unsigned(number, int(value))
        elif form == "double":
            encoder.double(number, float(value))
        elif form == "bytes":
            encoder.bytes_(number, value)
        elif form == "string":
            encoder.string(number, value)
        elif form == "longs":
            for item in value:
                encoder.signed(number, int(item))
        elif form == "types":
            for type_kind, subtype, attrs in value:
                encoder._delimited(number, MESSAGE, encode_type(type_kind, subtype, attrs))
        elif form == "sample":
            flags = int(value.get("flags", HAS_TIME if value.get("time") is not None else 0))
            encoder._delimited(number, MESSAGE, encode_sample(flags, value.get("time") or 0.0, value["payload"],
                                                              value.get("attachments")))
        else:
            raise ValueError(form)
    return bytes(encoder.out)


def decode_sound(data):
    """(result, type, members): -1 for a body that does not scan or an unknown type, -9 for a missing required
    field. A list of types keeps the ones that decode; it fails when its last one fails."""
    decoder = Decoder(data)
    if not decoder.ok:
        return FAIL, None, {}
    result, kind = decoder.unsigned(0, 8)
    if result < 0:
        return result, None, {}
    if kind not in SOUND_TYPES:
        return FAIL, kind, {}
    values = {}
    for number, name, form, required in SOUND_TYPES[kind][1]:
        present = decoder.count(number) > 0
        if not present and not required:
            if form in ("types", "longs"):
                values[name] = []
            continue
        if form in ("long", "u32", "double", "string"):
            result, value = _read_field(decoder, number, form)
        elif form == "bytes":
            result, value = decoder.bytes_(number)
        elif form == "longs":
            value = []
            result = 0
            for index in range(decoder.count(number)):
                got, item = decoder.signed(number, 64, index)
                if got < 0:
                    break
                value.append(item)
        elif form == "types":
            value = []
            result = 0
            for index in range(decoder.count(number)):
                result, raw = decoder._delimited(number, index, MESSAGE)
                if result < 0:
                    continue
                result, type_kind, subtype, attrs = decode_type(raw)
                if result >= 0:
                    value.append((type_kind, subtype, attrs))
        elif form == "sample":
            result, raw = decoder._delimited(number, 0, MESSAGE)
            if result >= 0:
                result, flags, time, payload, attachments = decode_sample(raw)
                value = {"flags": flags, "time": time, "payload": payload}
        else:
            raise ValueError(form)
        if result < 0:
            return result, kind, values
        values[name] = value
    return 0, kind, values


def encode_display(ident, physical, logical, flags, modes):
    """A display record; modes: [(id, [pw, ph], [lw, lh], scale, rate, bits, interlaced)]."""
    encoder = Encoder()
    encoder.unsigned(0, ident)
    encoder.nested(1, _record(physical))
    encoder.nested(2, _record(logical))
    encoder.unsigned(3, flags)
    for ident_, pixels, size, scale, rate, bits, interlaced in modes:
        mode = Encoder()
        mode.unsigned(0, ident_)
        mode.nested(1, _record(pixels))
        mode.nested(2, _record(size))
        mode.double(3, float(scale))
        mode.double(4, float(rate))
        mode.unsigned(5, bits)
        mode.signed(6, 1 if interlaced else 0)
        encoder.nested(4, mode)
    return bytes(encoder.out)


def encode_bitmap(width, height, fmt, pixels):
    encoder = Encoder()
    encoder.signed(0, width)
    encoder.signed(1, height)
    encoder.signed(2, fmt)
    encoder.bytes_(3, pixels)
    return bytes(encoder.out)


# Media type attributes and subtypes that the VIDEO channel uses.
TYPE_VIDEO = 2
ATTR_WIDTH, ATTR_HEIGHT, ATTR_AVCC = 1, 2, 17
SUBTYPE_NVS, SUBTYPE_AVCC, SUBTYPE_HVCC = 414, 410, 419


def annexb_units(data):
    """The NAL units of an Annex B stream, start codes removed."""
    units = []
    i = 0
    starts = []
    while i + 3 <= len(data):
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            starts.append(i + 3)
            i += 3
        else:
            i += 1
    for n, start in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(data)
        while end > start and data[end - 1] == 0:
            end -= 1
        units.append(data[start:end])
    return units


def avcc_stream(data):
    """(avcC record, [access unit in 4-byte length form]) of an Annex B stream whose access units begin with
    an access unit delimiter (ffmpeg's h264_metadata=aud=insert)."""
    sps = pps = None
    access_units = []
    current = None
    for unit in annexb_units(data):
        if not unit:
            continue
        kind = unit[0] & 0x1F
        if kind == 9:
            if current:
                access_units.append(current)
            current = b""
            continue
        if kind == 7 and sps is None:
            sps = unit
        if kind == 8 and pps is None:
            pps = unit
        current = (current or b"") + struct.pack(">I", len(unit)) + unit
    if current:
        access_units.append(current)
    if sps is None or pps is None:
        raise ValueError("no parameter sets")
    record = (bytes([1, sps[1], sps[2], sps[3], 0xFF, 0xE1]) + struct.pack(">H", len(sps)) + sps + bytes([1])
              + struct.pack(">H", len(pps)) + pps)
    return record, access_units


# ---- the FILE channel: type u8, id varint, then the body in a fixed order of raw fields ----
# Forms: u8, u32 (4 bytes LE), varint (zigzag), uvarint (zigzag, never negative), uvarint32 (0 to 2^32-1), string
# (varint count, UTF-8; count 0 or less is None), bytes (uvarint count, shown as hex). The types with bodies that
# depend on their own fields (caps, status, icon reply, listings, shares, statistics) have their own readers.

FILE_INSUFFICIENT = -10
FILE_OVERFLOW = -4

FILE_FIELDS = {
    1: [("version", "u32")],
    10: [("disposition", "u8"), ("access", "u8"), ("path", "string")],
    11: [("status", "u32"), ("handle", "u32"), ("size", "uvarint")],
    12: [("handle", "u32"), ("offset", "uvarint"), ("length", "uvarint")],
    13: [("status", "u32"), ("data", "bytes")],
    14: [("handle", "u32"), ("offset", "uvarint"), ("data", "bytes")],
    15: [("status", "u32"), ("written", "uvarint")],
    18: [("handle", "u32")],
    19: [("path", "string")],
    30: [("path", "string")],
    31: [("status", "u32"), ("handle", "u32")],
    32: [("handle", "u32"), ("count", "uvarint32")],
    34: [("handle", "u32")],
    36: [("path", "string"), ("intermediates", "u8")],
    40: [("path", "string")],
    42: [("source", "string"), ("destination", "string")],
    43: [("path", "string")],
    50: [],
}

STATS_FIELDS = ("bytes", "files", "forks", "folders", "links")


class FileError(Exception):
    def __init__(self, code):
        Exception.__init__(self, code)
        self.code = code


class FileReader:
    def __init__(self, data, offset=0):
        self.data = data
        self.offset = offset

    def left(self):
        return len(self.data) - self.offset

    def take(self, count):
        if count > self.left():
            raise FileError(FILE_INSUFFICIENT)
        part = self.data[self.offset:self.offset + count]
        self.offset += count
        return part

    def varint(self):
        got = read_varint(self.data, self.offset)
        if got is None:
            raise FileError(FILE_INSUFFICIENT)
        self.offset = got[1]
        value = unzigzag(got[0])
        return value - (1 << 64) if value >= 1 << 63 else value

    def read(self, form):
        if form == "u8":
            return self.take(1)[0]
        if form == "u32":
            return struct.unpack("<I", self.take(4))[0]
        if form == "varint":
            return self.varint()
        if form in ("uvarint", "uvarint32"):
            value = self.varint()
            if value < 0 or (form == "uvarint32" and value > 0xFFFFFFFF):
                raise FileError(FILE_OVERFLOW)
            return value
        if form == "string":
            count = self.varint()
            if count <= 0:
                return None
            try:
                return self.take(count).decode("utf-8")
            except UnicodeDecodeError:
                return None
        if form == "bytes":
            return self.take(self.read("uvarint")).hex()
        raise ValueError(form)

    def record(self, form="varint"):
        length = self.read(form)
        if length <= 0 or length > self.left():
            raise FileError(FILE_INSUFFICIENT)
        return FileReader(self.take(length))


def file_put(form, value):
    if form == "u8":
        return bytes([value & 0xFF])
    if form == "u32":
        return struct.pack("<I", value & 0xFFFFFFFF)
    if form in ("varint", "uvarint", "uvarint32"):
        return put_varint(zigzag(value))
    if form == "string":
        data = value.encode("utf-8") if value is not None else b""
        return put_varint(zigzag(len(data))) + data
    if form == "bytes":
        # Hex as the messages' JSON shows them, or the bytes themselves (file data, spared the round trip).
        data = value if isinstance(value, (bytes, bytearray)) else bytes.fromhex(value)
        return put_varint(zigzag(len(data))) + data
    raise ValueError(form)


def file_entry(entry):
    """One directory entry record: flags 1 size, 2 hidden, 4 link target kind, 32 creation, 64 modification."""
    flags = ((1 if entry.get("size") is not None else 0) | (2 if entry.get("hidden") else 0)
             | (4 if entry.get("link") is not None else 0) | (32 if entry.get("created") is not None else 0)
             | (64 if entry.get("modified") is not None else 0))
    body = file_put("uvarint32", flags) + file_put("u8", entry["kind"]) + file_put("string", entry["name"])
    if flags & 1:
        body += file_put("varint", entry["size"])
    if flags & 4:
        body += file_put("u8", entry["link"])
    if flags & 32:
        body += file_put("u32", entry["created"])
    if flags & 64:
        body += file_put("u32", entry["modified"])
    body += bytes.fromhex(entry.get("padding", ""))
    return file_put("varint", len(body)) + body


def encode_file_body(kind, members):
    if kind in FILE_FIELDS:
        return b"".join(file_put(form, members[name]) for name, form in FILE_FIELDS[kind])
    if kind == 2:
        body = file_put("u32", members["version"]) + file_put("varint", len(members["codes"]))
        body += b"".join(file_put("varint", code) for code in members["codes"])
        if members.get("limit") is not None:
            body += file_put("varint", members["limit"])
        return body
    if kind == 3:
        text1, text2 = members.get("text1"), members.get("text2")
        body = file_put("varint", members["status"])
        body += file_put("varint", (1 if text1 is not None else 0) | (2 if text2 is not None else 0))
        if text1 is not None:
            body += file_put("string", text1)
        if text2 is not None:
            body += file_put("string", text2)
        return body
    if kind == 20:
        icon, image = members.get("icon"), members.get("image")
        body = file_put("uvarint32", (1 if icon is not None else 0) | (2 if image is not None else 0))
        if icon is not None:
            body += file_put("uvarint", icon)
        if image is not None:
            body += file_put("bytes", image)
        return body
    if kind == 33:
        body = file_put("u32", members["status"])
        if members.get("entries") is None:
            return body
        return body + file_put("u32", len(members["entries"])) + b"".join(file_entry(e) for e in members["entries"])
    if kind in (44, 65):
        body = b"".join(file_put("uvarint", members.get(name, 0)) for name in STATS_FIELDS)
        return body + (file_put("varint", 1 if members["final"] else 0) if kind == 44 else b"")
    if kind == 51:
        body = file_put("uvarint32", len(members["shares"]))
        for share in members["shares"]:
            record = (file_put("string", share["name"]) + file_put("string", share["path"])
                      + file_put("u32", share["flags"]) + file_put("string", share["native"]))
            body += file_put("uvarint32", len(record)) + record
        return body
    raise ValueError("no FILE layout for type %d" % kind)


def encode_file(kind, ident, members):
    return bytes([kind]) + put_varint(zigzag(ident)) + encode_file_body(kind, members)


def decode_file_body(kind, reader):
    if kind in FILE_FIELDS:
        return {name: reader.read(form) for name, form in FILE_FIELDS[kind]}
    if kind == 2:
        members = {"version": reader.read("u32")}
        members["codes"] = [reader.read("varint") & 0xFF for _ in range(reader.read("varint"))]
        members["limit"] = (reader.read("varint") & 0xFFFF) if reader.left() else None
        return members
    if kind == 3:
        members = {"status": reader.read("varint")}
        flags = reader.read("varint")
        members["text1"] = reader.read("string") if flags & 1 else None
        members["text2"] = reader.read("string") if flags & 2 else None
        return members
    if kind == 20:
        flags = reader.read("uvarint32")
        return {"icon": reader.read("uvarint") if flags & 1 else None,
                "image": reader.read("bytes") if flags & 2 else None}
    if kind == 33:
        members = {"status": reader.read("u32"), "entries": None}
        if reader.left() == 0:
            return members
        members["entries"] = []
        for _ in range(reader.read("u32")):
            record = reader.record()
            flags = record.read("uvarint32")
            entry = {"kind": record.read("u8"), "name": record.read("string"), "hidden": bool(flags & 2)}
            entry["size"] = record.read("varint") if flags & 1 else None
            entry["link"] = record.read("u8") if flags & 4 else None
            entry["created"] = record.read("u32") if flags & 32 else None
            entry["modified"] = record.read("u32") if flags & 64 else None
            members["entries"].append(entry)
        return members
    if kind in (44, 65):
        members = {name: reader.read("uvarint") for name in STATS_FIELDS}
        if kind == 44:
            members["final"] = reader.read("varint") != 0
        return members
    if kind == 51:
        shares = []
        for _ in range(reader.read("uvarint32")):
            record = reader.record("uvarint32")
            share = {"name": record.read("string"), "path": record.read("string")}
            share["flags"] = record.read("u32")
            share["native"] = record.read("string")
            shares.append(share)
        return {"shares": shares}
    raise FileError(FAIL)


def decode_file(data):
    """(type, id, members); FileError with the reader's code when the message does not read."""
    if not data:
        raise FileError(FILE_INSUFFICIENT)
    reader = FileReader(data, 1)
    ident = reader.varint()
    return data[0], ident, decode_file_body(data[0], reader)




# ---- the FILE channel's tree transfers (types 60 to 68) ----
# 60 {"destination"}, 61 {"paths"}, 62/64/68 {}, 65 the statistics block, 66 {"kind" (0 file, 1 link, 2 folder),
# "name", "size" (files), "target" (links), "attributes"}, 67 {"data" (hex, or bytes when encoding)}. Attributes:
# {"created", "modified", "changed", "accessed", "backup"} in milliseconds since 2001-01-01 and {"mode"}, each
# present or not; a name given as bytes goes out as those bytes (hostile names).

FILE_ATTRIBUTE_DATES = ("created", "modified", "changed", "accessed", "backup")
FILE_SESSION_EMPTY = (62, 64, 68)
REFERENCE_1970 = 978307200


def file_attributes(attributes):
    attributes = attributes or {}
    flags, body = 0, b""
    for bit, name in enumerate(FILE_ATTRIBUTE_DATES):
        if attributes.get(name) is not None:
            flags |= 1 << bit
            body += file_put("varint", attributes[name])
    if attributes.get("mode"):
        flags |= 32
        body += file_put("uvarint32", attributes["mode"])
    record = file_put("uvarint32", flags) + body
    return file_put("varint", len(record)) + record


def read_file_attributes(reader):
    record = reader.record()
    flags = record.read("uvarint32")
    attributes = {}
    for bit, name in enumerate(FILE_ATTRIBUTE_DATES):
        if flags & (1 << bit):
            attributes[name] = record.read("varint")
    if flags & 32:
        attributes["mode"] = record.read("uvarint32")
    return attributes


def put_name(name):
    data = name if isinstance(name, bytes) else name.encode("utf-8")
    return put_varint(zigzag(len(data))) + data


_encode_file_body_before_sessions = encode_file_body
_decode_file_body_before_sessions = decode_file_body


def encode_file_body(kind, members):
    if kind == 60:
        return file_put("string", members["destination"])
    if kind == 61:
        return file_put("varint", len(members["paths"])) + b"".join(file_put("string", p) for p in members["paths"])
    if kind in FILE_SESSION_EMPTY:
        return b""
    if kind == 65:
        return b"".join(file_put("uvarint", members.get(name, 0)) for name in STATS_FIELDS)
    if kind == 66:
        body = file_put("u8", members["kind"]) + put_name(members["name"])
        if members["kind"] == 0:
            body += file_put("varint", members["size"])
        if members["kind"] == 1:
            body += put_name(members["target"])
        return body + file_attributes(members.get("attributes"))
    if kind == 67:
        return file_put("bytes", members["data"])
    return _encode_file_body_before_sessions(kind, members)


def decode_file_body(kind, reader):
    if kind == 60:
        return {"destination": reader.read("string")}
    if kind == 61:
        return {"paths": [reader.read("string") for _ in range(reader.read("varint"))]}
    if kind in FILE_SESSION_EMPTY:
        return {}
    if kind == 65:
        return {name: reader.read("uvarint") for name in STATS_FIELDS}
    if kind == 66:
        members = {"kind": reader.read("u8"), "name": reader.read("string")}
        if members["kind"] == 0:
            members["size"] = reader.read("varint")
        if members["kind"] == 1:
            members["target"] = reader.read("string")
        members["attributes"] = read_file_attributes(reader)
        return members
    if kind == 67:
        return {"data": reader.read("bytes")}
    return _decode_file_body_before_sessions(kind, reader)
# ---- the CLIPBOARD channel: field 0 the type (u8), the fields of its row ----
#
# Forms as for INPUT, and: i8 (signed), bytes, caps (key strings in field 1 and value objects in field 2, paired by
# occurrence; a dict), clipboard (a nested record of type strings in field 0 and data bytes in field 1, paired by
# occurrence; a list of [type, bytes], empty bytes for a promise).

CLIPBOARD_TYPES = {
    0: ("ClientCaps", [(None, "caps", "caps", False)]),
    1: ("ServerCaps", [(None, "caps", "caps", False)]),
    2: ("Promises", [(1, "sequence", "u32", True), (2, "clipboard", "clipboard", True), (3, "contract", "i32", False)]),
    3: ("DataRequest", [(1, "sequence", "u32", True), (2, "clipboard", "clipboard", True)]),
    4: ("Data", [(1, "sequence", "u32", True), (2, "clipboard", "clipboard", True)]),
    5: ("Status", [(1, "sequence", "u32", True), (2, "status", "u8", True)]),
    6: ("FileContractBlock", [(1, "tag", "i32", True), (2, "contract", "i32", True), (3, "file", "i32", True),
                              (4, "status", "i8", True), (5, "offset", "long", True), (6, "data", "bytes", False)]),
    7: ("FileContractBlockRequest", [(1, "tag", "i32", True), (2, "contract", "i32", True), (3, "file", "i32", True),
                                     (4, "length", "long", True), (5, "offset", "long", True)]),
    8: ("FileContractClose", [(1, "contract", "i32", True)]),
    9: ("FileContractProposalNew", []),
    10: ("FileContractProposalAccept", []),
    11: ("FileContractProposalCancel", []),
}
CLIPBOARD_NAMES = {name: kind for kind, (name, _) in CLIPBOARD_TYPES.items()}


def encode_clipboard_record(items):
    record = Encoder()
    for type_, data in items:
        record.string(0, type_)
        record.bytes_(1, data or b"")
    return record


def encode_clipboard(kind, values):
    """The body of CLIPBOARD type `kind` from its members; an optional member that is None or absent is left out."""
    encoder = Encoder()
    encoder.signed(0, kind)
    for number, name, form, required in CLIPBOARD_TYPES[kind][1]:
        value = values.get(name)
        if value is None:
            if required:
                raise ValueError("%s needs %s" % (CLIPBOARD_TYPES[kind][0], name))
            continue
        if form == "caps":
            for key, item in value.items():
                encoder.string(1, key)
                encoder.object(2, item)
        elif form == "clipboard":
            encoder.nested(number, encode_clipboard_record(value))
        elif form in ("u8", "u32"):
            encoder.unsigned(number, int(value))
        elif form in ("i8", "i32", "long"):
            encoder.signed(number, int(value))
        elif form == "bytes":
            encoder.bytes_(number, value)
        else:
            raise ValueError(form)
    return bytes(encoder.out)


def decode_clipboard_record(decoder, number):
    """(result, items): -9 without the record, the first failing pair's code."""
    result, record = decoder.nested(number)
    if result < 0:
        return result, None
    items = []
    for index in range(record.count(0)):
        result, type_ = record.string(0, index)
        if result >= 0:
            result, data = record.bytes_(1, index)
        if result < 0:
            return result, None
        items.append([type_, data])
    return 0, items


def decode_clipboard(data):
    """(result, type, members): -1 for a body that does not scan, an unknown type or capability counts that differ,
    -9 for a missing required field."""
    decoder = Decoder(data)
    if not decoder.ok:
        return FAIL, None, {}
    result, kind = decoder.unsigned(0, 8)
    if result < 0:
        return result, None, {}
    if kind not in CLIPBOARD_TYPES:
        return FAIL, kind, {}
    values = {}
    for number, name, form, required in CLIPBOARD_TYPES[kind][1]:
        if form == "caps":
            if decoder.count(1) != decoder.count(2):
                return FAIL, kind, values
            caps = {}
            for index in range(decoder.count(1)):
                result, key = decoder.string(1, index)
                if result >= 0:
                    result, item = decoder.object(2, index)
                if result < 0:
                    return result, kind, values
                caps[key] = item
            values[name] = caps
            continue
        if decoder.count(number) == 0 and not required:
            continue
        if form == "clipboard":
            result, value = decode_clipboard_record(decoder, number)
        elif form == "bytes":
            result, value = decoder.bytes_(number)
        elif form == "i8":
            result, value = decoder.signed(number, 8)
        else:
            result, value = _read_field(decoder, number, form)
        if result < 0:
            return result, kind, values
        values[name] = value
    return 0, kind, values
