#!/usr/bin/python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/ with Python's own writers (plistlib,
json, zlib, gzip) and a few hand-made wire images. Run it again after changing it; the files are kept
in the repository so that a fuzz run needs nothing else."""

import datetime
import gzip
import json
import os
import plistlib
import shutil
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        if isinstance(data, str):
            data = data.encode("utf-8")
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def shared_arrays(levels):
    """Each array holds the next one twice: few objects, exponentially many paths."""
    value = []
    for _ in range(levels):
        value = [value, value]
    return value


SAMPLE = {
    "name": "Office Mac",
    "port": 5900,
    "negative": -42,
    "large": 2**63 - 1,
    "ratio": 0.25,
    "enabled": True,
    "disabled": False,
    "created": datetime.datetime(2024, 5, 17, 8, 30, 0),
    "secret": b"\x00\x01\xfe\xff",
    "tags": ["work", "vnc", "\u00e9t\u00e9 \u2603"],
    "nested": {"empty": {}, "list": [], "deep": [[1, [2, [3]]]]},
}


def binary_plists():
    return {
        "sample": plistlib.dumps(SAMPLE, fmt=plistlib.FMT_BINARY),
        "string": plistlib.dumps("hello", fmt=plistlib.FMT_BINARY),
        "integers": plistlib.dumps([0, 1, -1, 255, 256, 65536, -(2**63), 2**64 - 1], fmt=plistlib.FMT_BINARY),
        "reals": plistlib.dumps([0.0, -0.0, 1.5, 1e300, float("inf")], fmt=plistlib.FMT_BINARY),
        "many-keys": plistlib.dumps({"k%d" % i: i for i in range(40)}, fmt=plistlib.FMT_BINARY),
        "shared-references": plistlib.dumps(shared_arrays(33), fmt=plistlib.FMT_BINARY),
        # Sets hash and compare their members; over shared arrays that must stay linear.
        "shared-arrays-in-set": bytes.fromhex(
            "62706c6973743030a2016dc10500406000000404a20505a20606a20707a20808a20909a20a0aa20b0ba20c0ca20d0da20e0ea2"
            "0f0fa21010a21111a21212a21313a21414a21515a21616a21717a21818a21919a21a1aa21b1ba21c1ca21d1da21e1ea21f1fa2"
            "2020a22121a0080b0e1114171a1d202326292c2f3235383b3e4144474a4d505356595c5f6242706c6973743065686b00000000"
            "00001a1aa21b1ba21c1ca21d1da21e1e484848486c00000000000001016c6c6c6c6c6c000044000000000000000000000001fe"
            "a1ffa323242554776f726b5376292c2f3235383b3e4144474a4d505356595c5f6265682300000000000041010000000000000101"
            "00000000000000220000000000000000000000000000006c"
        ),
        "two-shared-chains-in-set": shared_chains_in_set(40),
    }


def shared_chains_in_set(levels):
    """A set of two chains of arrays, each level holding the next twice, equal in shape and leaf."""
    objects = [bytes([0xC2, 1, levels + 2])]
    for chain in range(2):
        first = 1 + chain * (levels + 1)
        objects += [bytes([0xA2, first + i + 1, first + i + 1]) for i in range(levels)]
        objects.append(b"\x51x")
    body = b"bplist00"
    offsets = []
    for item in objects:
        offsets.append(len(body))
        body += item
    table = len(body)
    body += b"".join(struct.pack(">H", offset) for offset in offsets)
    return body + struct.pack(">6xBBQQQ", 2, 1, len(objects), 0, table)


def xml_plists():
    deep = "<array>" * 600 + "</array>" * 600
    return {
        "sample": plistlib.dumps(SAMPLE, fmt=plistlib.FMT_XML),
        "string": "<plist version='1.0'><string>  v &amp; w  </string></plist>",
        "numbers": "<plist><array><integer>42</integer><integer>-9223372036854775808</integer>"
        "<integer>18446744073709551615</integer><real>1.5</real><real>-0.0</real><true/><false/></array></plist>",
        "date-data": "<plist><dict><key>d</key><date>2001-01-01T00:00:00Z</date><key>b</key>"
        "<data>\n  YWJj\n</data></dict></plist>",
        "deep-arrays": "<plist>" + deep + "</plist>",
        "not-numbers": "<plist><array><real>inf</real><real>nan</real><integer>0x10</integer><real>1.5abc</real>"
        "<integer></integer></array></plist>",
        "internal-entity": "<!DOCTYPE plist [<!ENTITY a 'aaaa'><!ENTITY b '&a;&a;&a;&a;'>]>"
        "<plist><string>&b;</string></plist>",
        "external-entity": "<!DOCTYPE plist [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><plist><string>&x;</string></plist>",
    }


def framed(body):
    return struct.pack("<I", len(body)) + body


def plist_messages():
    one = plistlib.dumps({"command": "connect", "id": 7}, fmt=plistlib.FMT_BINARY)
    two = plistlib.dumps(["ping", 1, 2.5], fmt=plistlib.FMT_BINARY)
    return {
        "one": framed(one),
        "two-and-empty": framed(one) + framed(b"") + framed(two),
        "not-a-plist": framed(b"hello world") + framed(two),
        "cut": framed(one)[:-3],
    }


def settings_files():
    values = {"lastServer": "vnc://example.test:5901", "gridColumns": 3, "scale": 1.25, "window": {"x": 10, "y": 20}}
    return {
        "binary": plistlib.dumps(values, fmt=plistlib.FMT_BINARY),
        "xml": plistlib.dumps(values, fmt=plistlib.FMT_XML),
        "empty-dict": plistlib.dumps({}, fmt=plistlib.FMT_BINARY),
        "not-a-dict": plistlib.dumps([1, 2], fmt=plistlib.FMT_BINARY),
    }


def json_texts():
    return {
        "sample": json.dumps({"name": "Office", "port": 5900, "ratio": 0.5, "ok": True, "none": None,
                              "list": [1, -2, 3.25e10, "x\u00e9\u2603\U0001F600"], "nested": {"a": {"b": []}}}),
        "escapes": '["\\u0041\\n\\t\\"\\\\\\/", "\\ud83d\\ude00"]',
        "numbers": "[0, -0, 1e5, 1E-5, 123456789012345678901234567890, -9223372036854775808, 18446744073709551615]",
        "deep": "[" * 300 + "]" * 300,
        "literals": "[true,false,null]",
    }


def xml_documents():
    return {
        "feed": "<?xml version='1.0' encoding='UTF-8'?><rss version='2.0'><channel><title>Zevolan</title>"
        "<item><enclosure url='https://example.test/z.zip' length='123' type='application/zip'/></item>"
        "</channel></rss>",
        "mixed": "<a x='1' y=\"&lt;&amp;&gt;\"><!-- c --><b>text<![CDATA[<raw>]]></b>tail<?pi data?></a>",
        "namespaces": "<r xmlns='urn:a' xmlns:p='urn:b'><p:e p:k='v'/></r>",
        "latin1": "<?xml version='1.0' encoding='ISO-8859-1'?><t>\xe9t\xe9</t>".encode("latin-1"),
        "utf16": "<t>\u2603</t>".encode("utf-16"),
        # Names with letters only expat's ISO-8859-1 table takes: read, but not written back in UTF-8.
        "latin1-only-letters": "<?xml version='1.0' encoding='ISO-8859-1'?><t>\xe9<p\xbae p\xaai=''/></t>".encode(
            "latin-1"),
    }


def urls():
    return {
        "vnc": "vnc://user:secret@host.example.test:5901/path?scale=2&view=1#fragment",
        "rdp": "rdp://[2001:db8::1]:3390/?username=a%20b",
        "http": "https://example.test/a%2Fb/c?x=%C3%A9&y=+z&empty=#k=v",
        "at-signs": "http://a:b@c@example.test/",
        "query-escapes": "zvp://h/?a=%ff&b=%zz&c=%",
        "ipv4": "ssh://127.0.0.1:22",
    }


def dates():
    return {
        "rfc1123": "Sun, 06 Nov 1994 08:49:37 GMT",
        "rfc1123-short": "Thu, 1 Jan 1970 00:00:00 GMT",
        "iso8601-zulu": "2024-05-17T08:30:00Z",
        "iso8601-offset": "2024-05-17T08:30:00.250+02:00",
        "iso8601-space": "2024-05-17 08:30:00-05:30",
    }


def text_decodes():
    text = "Zevolan \u00e9t\u00e9 \u2603 \U0001F600"
    # The first byte picks the encoding by its place in the target's table.
    return {
        "utf8": b"\x00" + text.encode("utf-8"),
        "ascii": b"\x01" + b"plain text",
        "utf16-bom": b"\x02" + text.encode("utf-16"),
        "utf16be": b"\x03" + text.encode("utf-16-be"),
        "utf16le": b"\x04" + text.encode("utf-16-le"),
        "utf32be": b"\x05" + text.encode("utf-32-be"),
        "utf32le": b"\x06" + text.encode("utf-32-le"),
        "latin1": b"\x07" + "caf\u00e9".encode("latin-1"),
        "cp1251": b"\x08" + "\u041f\u0440\u0438\u0432\u0435\u0442".encode("cp1251"),
        "macroman": b"\x09" + "caf\u00e9".encode("mac-roman"),
        "bad-utf8": b"\x00" + b"\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80",
    }


def utf16_encodes():
    mixed = "Gr\u00fc\u00dfe \u041f\u0440\u0438\u0432\u0435\u0442 \u65e5\u672c\u8a9e \U0001F600 plain text, " * 3
    # The first byte: even allows non-ASCII text; the units follow in the host's (little-endian) order.
    return {
        "mixed": b"\x00" + mixed.encode("utf-16-le"),
        "ascii-only": b"\x01" + mixed.encode("utf-16-le"),
        "lone-surrogates": b"\x00" + ("abcdefghij\u00e9" * 2).encode("utf-16-le") + b"\x00\xd8a\x00\x00\xdc" * 3,
        "boundaries": b"\x00" + struct.pack("<12H", 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x41,
                                             0xDBFF, 0xDFFF, 0xD800, 0xDC00),
    }


def varint(value):
    out = bytearray()
    while value > 127:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def zigzag(value):
    return (value << 1) ^ (value >> 63) if value >= 0 else ((value << 1) ^ -1) & (2**64 - 1)


def coder_field(field, wire_type, payload=b""):
    key = varint(zigzag(field * 8 + wire_type))
    if wire_type in (3, 4, 6):
        return key + varint(zigzag(len(payload))) + payload
    return key + payload


def binary_coder():
    nested = coder_field(1, 0, varint(zigzag(-5))) + coder_field(2, 4, "inner".encode())
    return {
        "scalars": coder_field(1, 0, varint(zigzag(300))) + coder_field(2, 1, struct.pack("<f", 1.5))
        + coder_field(3, 2, struct.pack("<d", -2.25)) + coder_field(4, 5),
        "bytes-strings": coder_field(1, 3, b"\x00\xff\x10") + coder_field(2, 4, "h\u00e9llo".encode())
        + coder_field(2, 4, b"again"),
        "nested": coder_field(7, 6, nested) + coder_field(8, 6, coder_field(1, 6, nested)),
        "negative-field": coder_field(-3, 0, varint(zigzag(1))),
    }


LEAD = bytes(range(16))


def crypt_frame(payload):
    size = (len(payload) + 2 + 15) // 16 * 16
    return struct.pack(">H", len(payload)) + payload + b"\xaa" * (size - 2 - len(payload))


def crypt_streams():
    # The first byte picks how the source hands out the cipher text; the rest is the plain text.
    return {
        "two-frames": b"\x05" + LEAD + crypt_frame(b"hello") + crypt_frame(b"world" * 10),
        "empty-frame": b"\x41" + LEAD + crypt_frame(b"") + crypt_frame(b"x"),
        "cut-in-frame": b"\x00" + LEAD + crypt_frame(b"payload" * 5)[:30],
        "large-announced": b"\x3f" + LEAD + struct.pack(">H", 0xFFFF) + b"\x00" * 14,
    }


def raw_deflate(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def compressed():
    text = b"Zevolan compresses what it sends. " * 20
    # The first byte picks the format (its value modulo 3: raw, zlib, gzip) and how the source hands out bytes.
    return {
        "raw": b"\x00" + raw_deflate(text),
        "zlib": b"\x01" + zlib.compress(text),
        "gzip": b"\x02" + gzip.compress(text, mtime=0),
        "gzip-two-members": b"\x05" + gzip.compress(b"first\n", mtime=0) + gzip.compress(b"second\n", mtime=0),
        "zlib-trailing": b"\x04" + zlib.compress(b"body") + b"junk",
        "gzip-chunked": b"\x82" + gzip.compress(text, mtime=0),
        "expanding": b"\x01" + zlib.compress(b"\x00" * 200_000),
    }


def virtual_frame(kind, ident, payload=b""):
    return struct.pack("<BHH", kind, ident, len(payload)) + payload


def virtual_frames():
    # The first byte picks the carrier's chunk size, gaps and the listener's backlog (top two bits).
    connect = virtual_frame(0, 1, struct.pack("<H", 7))
    return {
        "connect-data-disconnect": b"\x45" + connect + virtual_frame(3, 1, b"hello") + virtual_frame(4, 1),
        "backlog-full": b"\x40" + connect + virtual_frame(0, 2, struct.pack("<H", 7)),
        "unknown-port": b"\x80" + virtual_frame(0, 3, struct.pack("<H", 99)),
        "stray-frames": b"\xc0" + virtual_frame(3, 9, b"x") + virtual_frame(1, 4) + virtual_frame(2, 5)
        + virtual_frame(4, 6),
        "unknown-type": b"\x61" + virtual_frame(9, 1, b"abc") + connect,
        "error": b"\x40" + connect + virtual_frame(5, 0),
        "short-connect": b"\x40" + virtual_frame(0, 1, b"\x07"),
        "cut-payload": b"\x40" + connect + struct.pack("<BHH", 3, 1, 100) + b"partial",
    }


def zvp_control():
    """The first byte picks the framing: even legacy (u16 type, u16 length), odd 1.3 (varint length, varint type)."""
    def varint(value):
        value = (value << 1) ^ (value >> 63)
        out = b""
        while True:
            byte = value & 0x7F
            value >>= 7
            if value:
                out += bytes([byte | 0x80])
            else:
                return out + bytes([byte])

    def legacy(kind, body=b""):
        return struct.pack("<HH", kind, len(body)) + body

    def modern(kind, body=b""):
        inner = varint(kind) + body
        return varint(len(inner)) + inner

    hello = b"ZVP001.004.000\x00"
    server_info = varint(3) + b"mac" + varint(4) + b"13.1" + varint(2) + varint(1) + varint(7) + varint(1) + varint(62)
    auth_result = struct.pack("<I", 0) + b"\x01" + b"t" * 64 + b"\x01" + varint(2) + b"ok"
    sessions = plistlib.dumps({"sessions": [{"sessionID": "s-1", "userName": "ann"}]}, fmt=plistlib.FMT_BINARY)
    seeds = {
        "hello": [(1, hello)],
        "auth": [(12, varint(2) + b"\x00\x06"), (14, struct.pack("<HH", 2, 4) + b"\xff" * 4 + b"\x01" * 4),
                 (16, auth_result)],
        "info": [(41, server_info), (43, varint(len(sessions)) + sessions), (45, varint(0))],
        "channels": [(51, varint(1) + varint(0)), (60, struct.pack("<I", 9) + varint(1500)), (62, b""),
                     (101, varint(3) + varint(4) + b"gone")],
    }
    out = {}
    for name, messages in seeds.items():
        out["legacy-" + name] = b"\x00" + b"".join(legacy(kind, body) for kind, body in messages)
        out["modern-" + name] = b"\x01" + b"".join(modern(kind, body) for kind, body in messages)
    out["modern-cut"] = b"\x01" + modern(101, varint(3) + varint(4) + b"gone")[:-2]
    return out


def stored_computers():
    """Shared half, local half, keychain item and URL query, each of the first three after its 16-bit length."""
    def seed(shared, local, item, query=""):
        parts = [plistlib.dumps(part, fmt=plistlib.FMT_BINARY) if isinstance(part, dict) else part
                 for part in (shared, local, item)]
        return b"".join(struct.pack(">H", len(part)) for part in parts) + b"".join(parts) + query.encode()

    uid = "5B1F0C4E-0000-4000-8000-00000000000A"
    shared = {"connectionType": "connectionTypeVNC", "serverUid": uid, "name": "Office", "address": "office.example",
              "ssh.useTunnel": True, "ssh.tunnelNeedStoreAuth": True, "ssh.tunnelUsername": "u",
              "ssh.tunnelPort": 22, "categories": ["C-1"], "agent.useAgentKind": "agent.useAgentNone"}
    local = {"hideLocalCursor": True, "macAddress": b"\x00\x01\x02\x03\x04\x05",
             "ssh.tunnelAuthType": "ssh.tunnelAuthType.publickey", "ssh.tunnelPrivateKeyPathContent": b"KEY"}
    return {
        "tunnel": seed(shared, local, {"sshPassphrase": "p", "sshPrivateKey": b"KEY"}),
        "password": seed(dict(shared, connectionType="connectionTypeSSH"), {}, {"sshPassword": "hunter2"},
                         "sshTunnelUsername=t&sshTunnelPort=2022&clickSounds=1"),
        "cloud": seed({"serverUid": uid, "address": "M-1.cloud.zevolan", "agent.useAgentKind": "agent.useCloud"},
                      {}, b"not a property list", "sshTunnelPassword=x&masterPassword=m"),
        "empty": seed({}, {}, b""),
        "zvp": seed({"connectionType": "connectionTypeZVP", "serverUid": uid, "zvp.authType": 6, "zvp.port": 5850},
                    {"zvp.activeDisplayID": 4294967295, "zvp.qualityLevel": "zvp.qualityLevel.smooth"},
                    {"zvpUsername": "u", "zvpPassword": "p"}, "username=u&accessCode=1&quality=sharp&port=1"),
        "vnc-apple": seed({"connectionType": "connectionTypeVNC", "serverUid": uid, "serverType": "apple",
                           "securityType": 262},
                          {"generic.preferredBpp": 8, "generic.preferredEncodings": [[7, True], [1011, False], "x"]},
                          {"plainUsername": "u", "plainPassword": "p"}, "unixUsername=u&urlPort=5901"),
        "empty-passwords": seed({"connectionType": "connectionTypeVNC", "serverUid": uid, "securityType": 2,
                                 "ssh.useTunnel": True, "ssh.tunnelNeedStoreAuth": True},
                                {}, {"vncPassword": "", "sshPassword": ""}),
    }


def http_messages():
    """The first byte: bit 0 requests, bit 1 header only, the rest the size of the pieces."""
    return {
        "response": b"\x14HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
        "response-header-only": b"\x06HTTP/1.1 407 Proxy Authentication Required\r\n"
        b"Proxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 3\r\n\r\nabc",
        "request": b"\x09GET /a?b=c HTTP/1.1\r\nHost: example.test\r\nX-Empty:\r\n\r\n",
        "request-body": b"\x01POST /upload HTTP/1.0\r\nContent-Length: 4\r\n\r\nbodyextra",
        "folded": b"\x00HTTP/1.1 204 No Content\nServer: a\n  folded\nSet-Cookie: x=1\nSet-Cookie: y=2\n\n",
        "bad-length": b"\x00HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
        "connect": b"\x03CONNECT host.test:443 HTTP/1.1\r\nHost: host.test:443\r\n\r\n",
    }


def multiparts():
    """The first byte: the boundary's length less one; the boundary; the body."""
    def seed(boundary, body):
        return bytes([len(boundary) - 1]) + boundary + body

    form = (b"--XyZ\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\r\n"
            b"--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
            b"Content-Type: text/plain\r\n\r\nline 1\r\nline 2\r\n--XyZ--\r\n")
    return {
        "form": seed(b"XyZ", form),
        "preamble": seed(b"b", b"preamble\r\n--b\r\nX: y\r\n\r\n\r\n--b--"),
        "no-end": seed(b"abcdefgh", b"--abcdefgh\r\nContent-Type: a/b\r\n\r\ndata"),
        "bad-header": seed(b"q", b"--q\r\nno colon\r\n\r\nx\r\n--q--"),
    }


def socket_addresses():
    """Odd first byte: a socket address record; even: address text."""
    def ipv4(address, port):
        return struct.pack("=H", 2) + struct.pack(">H", port) + bytes(address) + bytes(8)

    def ipv6(address, port):
        return struct.pack("=H", 10) + struct.pack(">HI", port, 0) + bytes(address) + struct.pack("=I", 0)

    def local(path, terminated=True):
        return struct.pack("=H", 1) + path + (b"\x00" if terminated else b"")

    return {
        "record-ipv4": b"\x01" + ipv4([192, 0, 2, 7], 5900),
        "record-ipv6": b"\x01" + ipv6([0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [5], 443),
        "record-mapped": b"\x01" + ipv6([0] * 10 + [0xff, 0xff, 127, 0, 0, 1], 22),
        "record-local": b"\x01" + local(b"/tmp/zv.sock"),
        "record-local-full": b"\x01" + local(b"p" * 108, False),
        "record-abstract": b"\x01" + local(b"\x00hidden"),
        "text-ipv4": b"\x00" + b"10.0.0.5",
        "text-ipv6": b"\x00" + b"fe80::1:2",
        "text-mapped": b"\x00" + b"::ffff:192.0.2.1",
    }


def png(width, height, colour_type, depth, rows, interlace=0):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    raw = b"".join(b"\x00" + row for row in rows)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def jpeg(ppm, *options):
    """JPEG from cjpeg (libjpeg-turbo's tools), or nothing where it is missing."""
    try:
        return subprocess.run(["cjpeg", *options], input=ppm, capture_output=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None


def tiff(width, height, samples, pixels, extra=None, compression=1):
    """A little-endian TIFF of one strip: 8-bit samples, RGB (3 or 4 samples) or grey (1)."""
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 1, 8), (259, 3, 1, compression),
               (262, 3, 1, 2 if samples >= 3 else 1), (273, 4, 1, 0), (277, 3, 1, samples), (278, 3, 1, height),
               (279, 4, 1, len(pixels))]
    if extra is not None:
        entries.append((338, 3, 1, extra))
    entries.sort()
    directory_size = 2 + 12 * len(entries) + 4
    data_offset = 8 + directory_size
    directory = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = data_offset
        directory += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3
                                                               else struct.pack("<I", value))
    return b"II*\x00" + struct.pack("<I", 8) + directory + struct.pack("<I", 0) + pixels


def images():
    """The first byte picks the bitmap format: 0 RGBA, 1 BGRA, 2 RGB555."""
    rgba = [bytes([x * 60, y * 80, 200, 255 - x * 50]) for y in range(3) for x in range(4)]
    rows = [b"".join(rgba[y * 4:(y + 1) * 4]) for y in range(3)]
    seeds = {
        "png-rgba": b"\x00" + png(4, 3, 6, 8, rows),
        "png-grey-1bit": b"\x01" + png(9, 2, 0, 1, [b"\xa5\x80", b"\x5a\x00"]),
        "png-interlaced-plain-rows": b"\x00" + png(4, 3, 6, 8, rows, 1),
        "png-16bit-grey-alpha": b"\x01" + png(2, 1, 4, 16, [b"\x12\x34\x80\x00\xff\xff\x00\x00"]),
    }
    # The palette image needs its PLTE chunk before the data.
    plte = b"\x00\x00\x00\xff\x00\x00"
    palette = png(2, 2, 3, 8, [b"\x00\x01", b"\x01\x00"])
    seeds["png-palette"] = b"\x02" + palette[:33] + struct.pack(">I", 6) + b"PLTE" + plte \
        + struct.pack(">I", zlib.crc32(b"PLTE" + plte)) + palette[33:]
    ppm = b"P6\n16 8\n255\n" + bytes((x * 16 + y * 3 + c * 40) % 256 for y in range(8) for x in range(16)
                                     for c in range(3))
    pgm = b"P5\n8 8\n255\n" + bytes(range(0, 256, 4))
    for name, source, options in (("jpeg-baseline", ppm, ["-quality", "80"]),
                                  ("jpeg-progressive", ppm, ["-progressive"]),
                                  ("jpeg-grey", pgm, []),
                                  ("jpeg-restart", ppm, ["-restart", "1", "-sample", "2x2"])):
        made = jpeg(source, *options)
        if made is not None:
            seeds[name] = b"\x00" + made
    seeds["tiff-rgb"] = b"\x00" + tiff(4, 3, 3, bytes(range(36)))
    seeds["tiff-rgba-unassociated"] = b"\x01" + tiff(4, 3, 4, b"".join(rgba), extra=2)
    seeds["tiff-grey"] = b"\x00" + tiff(5, 2, 1, bytes(range(0, 250, 25)))
    return seeds


def scrap_string(text):
    return struct.pack(">I", len(text)) + text


def scrap_flavor(kind, tags, data):
    out = scrap_string(kind) + struct.pack(">II", 0, len(tags))
    for tag_class, tag in tags:
        out += scrap_string(tag_class) + scrap_string(tag)
    return out + scrap_string(data)


def scrap_data():
    """Apple ScrapData: 32-bit big-endian counts and lengths, one or more flavor groups."""
    text = scrap_flavor(b"public.utf8-plain-text", [(b"com.apple.ostype", b"utf8")], b"hello")
    return {
        "text": struct.pack(">I", 1) + text,
        "private-and-file-url": struct.pack(">I", 2) + scrap_flavor(b"", [], b"\x00\x01")
        + scrap_flavor(b"public.file-url", [], b"file:///tmp/a%20b"),
        "two-groups": struct.pack(">I", 1) + text + struct.pack(">I", 1) + scrap_flavor(b"public.rtf", [], b"{}"),
        "drag-image": struct.pack(">I", 1) + scrap_flavor(b"com.apple.remotedesktop.dragimage-png", [],
                                                          png(1, 1, 6, 8, [b"\x01\x02\x03\xff"])),
        "cut": (struct.pack(">I", 1) + text)[:-3],
    }


def windows_html():
    """Windows HTML clipboard blocks: offsets in the header count from the block's first byte."""
    header = "Version:0.9\r\nStartHTML:{:010d}\r\nEndHTML:{:010d}\r\nStartFragment:{:010d}\r\nEndFragment:{:010d}\r\n"
    document = b"<html>\r\n<body><!--StartFragment--><b>x</b><!--EndFragment--></body>\r\n</html>"
    start = len(header.format(0, 0, 0, 0))
    block = header.format(start, start + len(document), start + 14, start + 50).encode() + document
    return {
        "block": block,
        "short-numbers": b"StartHTML:40 EndHTML:44 StartFragment:0 EndFragment:0 <html></html>",
        "end-past-block": b"StartHTML:0\r\nEndHTML:99999\r\nStartFragment:0\r\n",
    }


def gateway_settings():
    """The first byte modulo 3: an SSH server, an RD gateway, a common credential; then the JSON of the web interface."""
    return {
        "ssh-password": b"\x00" + json.dumps({"host": "ssh.example", "port": 2222, "username": "ann",
                                                 "auth_type": "password", "password": "pw"}).encode(),
        "ssh-key": b"\x00" + json.dumps({"uid": "u-1", "host": "h", "auth_type": "public_key",
                                            "passphrase": "pp", "private_key": "LS0t\nLS0t\n"}).encode(),
        "ssh-nulls": b"\x00" + json.dumps({"host": None, "port": None, "password": None}).encode(),
        "ssh-bad-key": b"\x00" + json.dumps({"auth_type": "public_key", "private_key": "*"}).encode(),
        "rdg-own": b"\x01" + json.dumps({"host": "gw.example", "port": 443, "username": "bob", "password": "x",
                                            "use_same_credentials": False, "domain": "CORP"}).encode(),
        "rdg-same": b"\x01" + json.dumps({"host": "gw", "use_same_credentials": True, "bypass_local": True}).encode(),
        "credential": b"\x02" + json.dumps({"uid": "c-1", "name": "Office", "username": "ann", "password": "pw",
                                               "notes": "n"}).encode(),
        # An empty secret is none: stored and read back, it stays none.
        "ssh-empty-password": b'\x00{"host": "gw.example", "password": ""}',
        "rdg-empty-password": b'\x01{"host": "gw.example", "password": ""}',
        "credential-empty-password": b'\x02{"host": "gw.example", "password": ""}',
        "ssh-empty-passphrase": b'\x00{"auth_type": "public_key", "passphrase": "", "username": ""}',
        # Half a surrogate pair in a password: it has no UTF-8 form, so it never reached the keychain.
        "credential-half-surrogate": b'\x02{"username": "", "password": "p\\udf44\\u0000x"}',
    }


def nudp_packets():
    """The first byte picks the key (bit 0), the read rhythm and the packet size; then 16-bit lengths and datagrams."""
    def datagram(body):
        return struct.pack(">H", len(body)) + body

    magic = b"NUDP102\x00"
    connect = bytes([0]) + magic + struct.pack(">HBI", 1, 0, 1 << 20)
    data = [bytes([3]) + struct.pack(">HHB", seq, 0, 0) + b"data%d" % seq for seq in range(3)]
    message = [bytes([kind]) + struct.pack(">HHH", seq, 0, 2) + b"part%d" % seq
               for kind, seq in ((6, 3), (7, 4), (8, 5))]
    ack = bytes([4]) + struct.pack(">HHIII", 2, 1, 10, 20, 4096) + struct.pack(">HH", 4, 6)
    shift = bytes([10]) + struct.pack(">HH", 9, 1)
    return {
        "stream": b"\x02" + b"".join(datagram(d) for d in [connect] + data),
        "out-of-order": b"\x00" + b"".join(datagram(d) for d in [data[2], data[0], data[1]]),
        "message": b"\x04" + b"".join(datagram(d) for d in message + [bytes([9]) + struct.pack(">HHH", 6, 0, 1)
                                                                        + b"whole"]),
        "ack-and-shift": b"\x10" + datagram(ack) + datagram(shift) + datagram(data[0]),
        "keyed-garbage": b"\x01" + datagram(bytes([3]) + struct.pack(">HHB", 0, 0, 0) + bytes(32)),
        "control": b"\x00" + datagram(bytes([5]) + magic + struct.pack(">HB", 0, 0)),
    }


def keychain_files():
    """The first byte: odd, the rest is an item list the harness seals with the key file's key; even, the store as is."""
    created = datetime.datetime(2024, 5, 17, 8, 30, 0)
    items = [{"class": "genericPassword", "service": "Zevolan svc", "account": "acc", "data": b"s\x00x",
              "generic": b"\x01\x02", "cdate": created, "mdate": created},
             {"class": "genericPassword", "service": "Zevolan SSH Tunnel: u-1", "data": b"pw", "label": "l"}]
    header = b"ZVKC\x01\x01\x00\x00" + bytes(32)
    return {
        "sealed-items": b"\x01" + plistlib.dumps(items, fmt=plistlib.FMT_BINARY),
        "sealed-empty": b"\x01" + plistlib.dumps([], fmt=plistlib.FMT_BINARY),
        "sealed-not-items": b"\x01" + plistlib.dumps([{"service": 5}], fmt=plistlib.FMT_BINARY),
        "raw-key-file": b"\x00" + header + bytes(12 + 16 + 5),
        "raw-password": b"\x00" + b"ZVKC\x01\x02\x00\x00" + struct.pack(">QII", 1 << 40, 8, 1) + bytes(16 + 40),
    }


def keymaps():
    """The first byte picks the remote platform (bit 0: Windows); then the layout, a NUL and the text."""
    return {
        "us-text": b"\x00en_US\x00Hello, World! 123",
        "german": b"\x01de-DE\x00Gr\xc3\xbc\xc3\x9fe \xe2\x82\xac @",
        "shortcut": b"\x00\x00copy",
        "modifier": b"\x01fr_FR\x00modifier_cmd",
        "astral": b"\x00\x00\xf0\x9f\x98\x80\xe2\x98\x83",
        "unknown-layout": b"\x00xx_YY\x00\t\n",
    }


def rdp_files():
    lines = ["full address:s:win.example.test:3390", "username:s:ACME\\alice", "session bpp:i:16",
             "desktopwidth:i:1920", "desktopheight:i:1080", "gatewayhostname:s:[2001:db8::1]:443",
             "alternate shell:s:c:\\a:b", "redirectprinters:i:1", "audiomode:i:2", "compression:b:1"]
    text = "\r\n".join(lines) + "\r\n"
    return {
        "utf16le-bom": b"\xff\xfe" + text.encode("utf-16-le"),
        "utf16be-bom": b"\xfe\xff" + text.encode("utf-16-be"),
        "utf8": text.encode("utf-8"),
        "plist": plistlib.dumps({"ConnectionString": "[::1]:3391", "UserName": "bob@corp",
                                 "DesktopSize": {"DesktopWidth": 1334, "DesktopHeight": 750}, "ColorDepth": 1,
                                 "DriveRedirectionMode": 2, "AudioRedirectionMode": 1}, fmt=plistlib.FMT_XML),
    }


def vnc_locations():
    return {
        "port": plistlib.dumps({"URL": "vnc://screen.example.test:5901"}, fmt=plistlib.FMT_XML),
        "v6": plistlib.dumps({"URL": "vnc://user:pw@[::1]:5902/path?x=1"}, fmt=plistlib.FMT_XML),
        "array": plistlib.dumps(["vnc://h"], fmt=plistlib.FMT_XML),
    }


def settings_urls():
    return {
        "ft": "zevolan://office-pc?type=ft&accessCode=123456",
        "rdp": "rdp://u:p@host:3390/?rdpUsername=u&rdgHost=gw&rdgPort=444&bpp=16&wallpaper=0&scale=150",
        "cloud": "zevolan://M1.cloud.zevolan?type=zvp&token=T",
        "gateway": "zevolan://gs.example.test:8443/connect?type=vnc&machineuid=ABC#sshTunnelUsername=u",
        "vnc": "vnc://[::1]:5901?securityType=2",
    }


def media_coding():
    """One selector byte (0 type, 1 sample, 2 window list, 3 rectangle list), then the coded form."""
    def unsigned(field, value):
        return coder_field(field, 0, varint((value << 1) & (2**64 - 1)))

    def signed(field, value):
        return coder_field(field, 0, varint(zigzag(value)))

    attrs = signed(1, 1920) + signed(2, 1080) + coder_field(17, 3, bytes.fromhex("0164001fffe1000467"))
    attrs += coder_field(0, 2, struct.pack("<d", 29.97)) + coder_field(23, 4, b"internal")
    pcm = signed(18, 44100) + signed(19, 2) + signed(20, 16)
    window = unsigned(0, 1) + signed(1, 1) + unsigned(2, 2)
    window += b"".join(coder_field(3 + i, 1, struct.pack("<f", v)) for i, v in enumerate((10.25, 20.5, 300.75, 4.0)))
    window += unsigned(7, 3) + coder_field(8, 4, b"Mail")
    attachments = coder_field(0, 4, b"id") + signed(1, 7) + coder_field(2, 4, b"blob") + coder_field(3, 3, b"\x00")
    return {
        "type-video": b"\x00" + signed(0, 2) + unsigned(1, 410) + coder_field(2, 6, attrs),
        "type-pcm": b"\x00" + signed(0, 1) + unsigned(1, 1000) + coder_field(2, 6, pcm),
        "type-empty": b"\x00" + signed(0, 0) + unsigned(1, 0) + coder_field(2, 6),
        "sample-time": b"\x01" + unsigned(0, 0x48) + coder_field(1, 2, struct.pack("<d", 2.5))
        + coder_field(3, 3, b"abc") + coder_field(4, 6, attachments),
        "sample-plain": b"\x01" + unsigned(0, 0) + coder_field(3, 3),
        "windows": b"\x02" + coder_field(0, 6, window) + coder_field(0, 6, window[:-6]),
        "rects": b"\x03" + signed(0, 2) + coder_field(1, 3, struct.pack("<8q", 0, 0, 640, 480, -5, 7, 1, 1)),
    }


def annexb_blocks():
    """Two bytes of choices (size and patch, NAL length size), then an Annex B block or an avcC record."""
    sps = bytes.fromhex("6742c01fda02802dd0")
    high = bytes.fromhex("6764001face800")
    pps = bytes.fromhex("68ce3c80")
    start = b"\x00\x00\x00\x01"
    return {
        "idr": b"\x19\x04" + start + sps + start + pps + start + bytes.fromhex("6588840021"),
        "high-gaps": b"\x0a\x04" + start + high + start + pps + b"\x00\x00\x01" + bytes.fromhex("4101"),
        "units": b"\x00\x02" + start + bytes.fromhex("4101") + b"\x00\x00\x01" + bytes.fromhex("4102") + start
        + bytes.fromhex("0910") + start + bytes.fromhex("4103") + b"\x00\x00\x01",
        "avcc": b"\x00\x04" + bytes.fromhex("0164001fffe100046764001f01000268ee"),
    }


def video_decoder_inputs():
    """A choice byte, a record behind its length byte, then samples behind 2-byte lengths: a 32 x 16 libx264
    Baseline stream (an IDR and two P pictures) as AVCC samples with its avcC record and as Annex B blocks."""
    stream = bytes.fromhex(
        "000000010910000000016742c00ad90bb011000003000100000300320f1226480000000168cb80e4b2000000016588843fc4222a"
        "00c0843f0e000f7f8018f2e78afb0362645626513ebfa86eef5f70a626b953d8b591ef5bdef3a3cdeeb0f3f3679d9ed7f3959d96"
        "040130cb0300b0800ce69c4478942ec17b71f9e2d115907bba31bcccc7e8c5f14671778c36cfc6d4b13011f6176f9c00047059b8"
        "6bb4f37fe79e8307964026f3cbeb3599e697727dd9fd8f33f1d70bbc71520efe17a574ef3372dce523b2c0300010c020c4937482"
        "7e7d00ad830fa177ff3832bc7271efc7ea9dfe7a6fa62949f69bff33f7f79deb5cffefc800000001093000000001419a39ee0000"
        "0001093000000001419a547b80")
    units = [unit for unit in stream.split(b"\x00\x00\x00\x01") if unit]
    sps, pps = units[1], units[2]
    record = bytes([1, sps[1], sps[2], sps[3], 0xFF, 0xE1]) + struct.pack(">H", len(sps)) + sps + b"\x01" \
        + struct.pack(">H", len(pps)) + pps
    pictures = [units[3:4], units[4:6], units[6:8]]

    def avcc(group, size=4):
        return b"".join(len(unit).to_bytes(size, "big") + unit for unit in group)

    def framed(samples):
        return b"".join(struct.pack(">H", len(sample)) + sample for sample in samples)

    annexb = [b"".join(b"\x00\x00\x00\x01" + unit for unit in group) for group in [units[:4]] + pictures[1:]]
    hvcc = bytes([1] + [0] * 20 + [3, 1]) + bytes([0x20, 0, 1, 0, 2, 0x40, 1])
    return {
        "openh264-avcc": bytes([0x00, len(record)]) + record + framed([avcc(p) for p in pictures]),
        "openh264-yv12-2byte": bytes([0x12, len(record)]) + record + framed([avcc(p, 2) for p in pictures]),
        "openh264-annexb-nv12": bytes([0x24, 0]) + framed(annexb),
        "avcodec-2vuy": bytes([0x01, len(record)]) + record + framed([avcc(p) for p in pictures]),
        "avcodec-full-range": bytes([0x21, len(record)]) + record + framed([avcc(p) for p in pictures]),
        "hvcc": bytes([0x01, len(hvcc)]) + hvcc,
    }


def rest_api_requests():
    """Requests of a local program to the REST API, with the fuzz target's credentials "u" and "p"."""
    auth = "Authorization: Basic dTpw\r\nHost: 127.0.0.1:8181\r\n"

    def request(method, path, body=None, content_type="application/json"):
        head = "%s %s HTTP/1.1\r\n%s" % (method, path, auth)
        if body is None:
            return head + "\r\n"
        data = body if isinstance(body, str) else json.dumps(body)
        return head + "Content-Type: %s\r\nContent-Length: %d\r\n\r\n%s" % (content_type, len(data.encode()), data)

    return {
        "index": request("DELETE", "/"),
        "groups-html": request("GET", "/groups?output=html"),
        "group-all": request("GET", "/group/__allServers__/?output=html"),
        "connection": request("GET", "/connection/connectionTypeRDP"),
        "credentials-of": request("GET", "/connection/connectionTypeVNC/credentials"),
        "computer-token": request("GET", "/computer/m1/vnc_5901/credentials"),
        "computer-actions": request("GET", "/computer/m1/actions"),
        "lists": request("get", "/sshservers"),
        "new-connection": request("PUT", "/connection", {"protocol": "vnc", "name": "n", "address": "a",
                                                         "macAddress": None, "port": 5901}),
        "change-connection": request("PUT", "/connection/connectionTypeZVP", {"name": "", "notes": None}),
        "new-credentials": request("PUT", "/connection/connectionTypeRDP/credentials", {"rdp.username": "u"}),
        "new-ssh": request("PUT", "/sshserver", {"host": "h", "auth_type": "public_key", "private_key": "AAAA"}),
        "gateway": request("PUT", "/rdgateway/x", {"host": "h"}),
        "group": request("PUT", "/group", {"name": "<g>"}),
        "charset": request("PUT", "/group", {"name": "g"}, "application/json; charset=utf-8"),
        "remove": request("DELETE", "/computer/m1/m1%20VNC%205901/credentials"),
        "action": request("ACTION", "/computer/m1/ft?protocol=vnc&port=5901"),
        "unknown": request("PATCH", "/%2e%2e/x"),
        "no-auth": "GET /groups HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "static": request("GET", "/static/sub/inside.txt"),
        "static-up": request("GET", "/static/sub/../../outside.txt"),
    }


def gate_forms():
    """Stored master-password forms: one as the gate writes it (hashlib's PBKDF2), and near misses."""
    import base64
    import hashlib
    salt = bytes(range(16))
    good = "pbkdf2-sha256$200000$%s$%s" % (base64.b64encode(salt).decode(), base64.b64encode(
        hashlib.pbkdf2_hmac("sha256", b"secret", salt, 200000)).decode())
    return {"good": good.encode(), "low-count": good.replace("$200000$", "$1000$").encode(),
            "short-hash": good[:-8].encode(), "other-scheme": good.replace("sha256", "sha1").encode(),
            "empty": b""}
def drag_payloads():
    group = {"scanneruid": "G1", "categoryuid": "G1", "serverscount": 3, "name": "Lab", "additionalinfo": "",
             "scannertype": 0, "canberenamed": True}
    servers = {"categoryUID": "__allServers__",
               "servers": [{"serveruid": "S1", "normalname": "Alpha"}, {"serveruid": "S2"}, {"name": "no uid"}]}
    return {
        "group": plistlib.dumps(group, fmt=plistlib.FMT_BINARY),
        "group-uid-only": plistlib.dumps({"scanneruid": "G2"}, fmt=plistlib.FMT_BINARY),
        "servers": plistlib.dumps(servers, fmt=plistlib.FMT_BINARY),
        "servers-not-a-list": plistlib.dumps({"categoryUID": "G1", "servers": "S1"}, fmt=plistlib.FMT_BINARY),
    }


def main():
    write("FuzzDragPayloads", drag_payloads())
    write("FuzzRestAPIRoute", rest_api_requests())
    write("FuzzMediaCoding", media_coding())
    write("FuzzVideoDecoders", video_decoder_inputs())
    write("FuzzAnnexB", annexb_blocks())
    write("FuzzBinaryPlist", binary_plists())
    write("FuzzXMLPlist", xml_plists())
    write("FuzzPlistMessage", plist_messages())
    write("FuzzSettingsFile", settings_files())
    write("FuzzStoredComputer", stored_computers())
    write("FuzzJSON", json_texts())
    write("FuzzXML", xml_documents())
    write("FuzzURL", urls())
    write("FuzzDates", dates())
    write("FuzzTextDecode", text_decodes())
    write("FuzzUTF16Encode", utf16_encodes())
    write("FuzzBinaryCoder", binary_coder())
    write("FuzzCryptStream", crypt_streams())
    write("FuzzInflate", compressed())
    write("FuzzVirtualFrames", virtual_frames())
    write("FuzzZVPControl", zvp_control())
    write("FuzzHTTPMessage", http_messages())
    write("FuzzMultipart", multiparts())
    write("FuzzSocketAddress", socket_addresses())
    write("FuzzImageDecode", images())
    write("FuzzScrapData", scrap_data())
    write("FuzzWindowsHTML", windows_html())
    write("FuzzGatewaySettings", gateway_settings())
    write("FuzzNUDPPackets", nudp_packets())
    write("FuzzKeychainFile", keychain_files())
    write("FuzzKeymap", keymaps())
    write("FuzzRDPFile", rdp_files())
    write("FuzzVNCLocation", vnc_locations())
    write("FuzzSettingsURL", settings_urls())
    packets, recordings = zvp_packets()
    write("FuzzZVPPackets", packets)
    write("FuzzZVPRecording", recordings)
    write("FuzzProbeAnswers", probe_answers())
    write("FuzzICMPEcho", icmp_echoes())
    write("FuzzARPTable", arp_tables())
    write("FuzzNetlinkAnswers", netlink_answers())
    write("FuzzRdpTSRequest", rdp_ts_requests())
    write("FuzzRdpBER", rdp_ber())
    write("FuzzRdpPER", rdp_per())
    write("FuzzRdpText", rdp_texts())
    write("FuzzRdpUTF8", rdp_utf8())
    write("FuzzVncServerMessages", vnc_server_messages())
    write("FuzzNVSFrame", nvs_frames())
    write("FuzzRdpRuntime", rdp_runtime())
    write("FuzzServerStorageFiles", server_storage_files())
    write("FuzzDiscoveryAnswers", discovery_answers())
    write("FuzzRdpGdi", rdp_gdi_scripts())
    write("FuzzGatewayReply", gateway_replies())
    write("FuzzRdpFraming", rdp_framing())
    write("FuzzRdpCertificate", rdp_certificates())
    write("FuzzZurarDatagrams", zurar_datagrams())
    write("FuzzKeyMappings", key_mappings())
    write("FuzzZVPChannels", zvp_channels())
    write("FuzzZVPFileMessages", {**zvp_file_messages(), **zvp_file_trees()})
    write("FuzzRdpConnection", rdp_connection())
    write("FuzzVncSecurity", vnc_security())
    write("FuzzRTFText", rtf_texts())
    write("FuzzContractPath", contract_paths())
    write("FuzzCloudMachineList", cloud_machine_lists())
    write("FuzzRdpUpdates", rdp_updates())
    write("FuzzRdpBulk", rdp_bulk())
    write("FuzzRdpNla", rdp_nla())
    write("FuzzRdpWinprFiles", rdp_winpr_files())
    write("FuzzZVPVideo", zvp_video())
    write("FuzzZVPSound", zvp_sound())
    write("FuzzRdpBitmap", rdp_bitmaps())
    write("FuzzModelLoad", model_files())
    write("FuzzStorageItemNames", storage_item_names())
    write("FuzzChatPackets", chat_packets())
    write("FuzzRdgPackets", rdg_packets())
    write("FuzzRdpGlyphString", rdp_glyph_strings())
    write("FuzzRdpGdiStream", rdp_gdi_streams())
    write("FuzzZVPClipboard", zvp_clipboard())
    write("FuzzCloudStorageReplies", cloud_storage_replies())
    write("FuzzLinkMarkup", link_markup())
    rfx, nsc, planar, region = rdp_codec_seeds()
    write("FuzzRdpRemoteFX", rfx)
    write("FuzzRdpNSCodec", nsc)
    write("FuzzRdpPlanar", planar)
    write("FuzzRdpRegion", region)
    write("FuzzShellHandOver", shell_hand_over())
    write("FuzzChatLinks", chat_links())
    write("FuzzRdpChannelChunks", rdp_channel_chunks())
    write("FuzzRdpCliprdr", rdp_cliprdr())
    write("FuzzUpdaterFeed", updater_feeds())
    write("FuzzRdp8Bulk", rdp8_bulk())
    write("FuzzRdpClear", rdp_clear())
    write("FuzzRdpProgressive", rdp_progressive())
    write("FuzzRdpH264", rdp_h264())
    write("FuzzRdpdr", rdpdr_pdus())
    write("FuzzViewerDropNames", viewer_drop_names())
    write("FuzzCertificateDetails", certificate_details())
    write("FuzzRdpDynamicChannels", rdp_dynamic_channels())
    write("FuzzServersDrop", servers_drops())
    write("FuzzRdpSound", rdp_sound())
    write("FuzzRdpGfx", rdp_gfx_messages())
    write("FuzzRdpRemoteApp", rdp_remote_app())
    write("FuzzGateForm", gate_forms())
    write("FuzzCloudPaneNavigation", cloud_pane_navigations())
    write("FuzzPrintJobTitle", print_job_pdfs())
    write("FuzzVncSequence", sequences(1))
    write("FuzzRdpGfxSequence", sequences(2))
    write("FuzzRdpChannelSequence", sequences(3))


def sequences(seed):
    """Bytes for the targets that build well-formed message sequences from their input: any bytes make a sequence,
    so a few random ones of the sizes a long session takes, from a fixed generator."""
    import random
    rng = random.Random(seed)
    return {"random-%d" % length: bytes(rng.randrange(256) for _ in range(length)) for length in (64, 400, 1500, 4000)}


def rdp_framing():
    """The first byte: 0 framing (then the split byte), 1 the connection confirm, 2 TSRequest framing, 3 the MCS
    Connect Response with the server's security data."""
    tpkt = b"\x03\x00\x00\x0c\x02\xf0\x80" + b"hello"
    fast = b"\x00\x06" + b"abcd"
    fast_long = b"\x00\x80\x83" + bytes(128)
    confirm = lambda neg: bytes([3, 0, 0, 11 + len(neg), 6 + len(neg), 0xD0, 0, 0, 0, 0, 0]) + neg
    return {
        "pdus": b"\x00\x05" + tpkt + fast + fast_long + tpkt,
        "tpkt-short": b"\x00\x00\x03\x00\x00\x06",
        "fast-zero": b"\x00\x01\x00\x00",
        "li-past": b"\x00\x02\x03\x00\x00\x09\x07\xf0\x80\x00\x00",
        "confirm-rsp": b"\x01" + confirm(struct.pack("<BBHI", 2, 0x1F, 8, 1)),
        "confirm-failure": b"\x01" + confirm(struct.pack("<BBHI", 3, 0, 8, 5)),
        "confirm-plain": b"\x01" + confirm(b""),
        "tsrequest": b"\x02" + der(0x30, der(0xA0, der(0x02, b"\x06"))),
        "tsrequest-long": b"\x02\x30\x83\x01\x00\x00",
        "connect-response": b"\x03" + mcs_connect_response(),
    }


def mcs_connect_response():
    """An MCS Connect Response whose server data carry core, security (random and a certificate) and network."""
    certificate = struct.pack("<IIIHH", 1, 1, 1, 6, 92) + bytes(92) + struct.pack("<HH", 8, 72) + bytes(72)
    security = struct.pack("<IIII", 2, 2, 32, len(certificate)) + bytes(range(32)) + certificate
    blocks = (struct.pack("<HHI", 0x0C01, 8, 0x00080004) + struct.pack("<HH", 0x0C02, 4 + len(security)) + security
              + struct.pack("<HHHH", 0x0C03, 8, 0x03EB, 0))
    n = len(blocks)
    gcc = bytes.fromhex("000500147c00012a14760a01010001c0004d63446e") + bytes([0x80 | n >> 8, n & 0xFF]) + blocks
    params = der(0x30, b"".join(der(0x02, bytes([v])) for v in (22, 3, 0, 1, 0, 1)) + der(0x02, b"\xff\xf8")
                 + der(0x02, b"\x02"))
    body = der(0x0A, b"\x00") + der(0x02, b"\x00") + params + der(0x04, gcc)
    response = b"\x7f\x66" + der(0x00, body)[1:]
    return struct.pack(">BBH", 3, 0, 7 + len(response)) + b"\x02\xf0\x80" + response


def rdp_certificates():
    """Proprietary certificates and X.509 chains of a 512-bit key written by hand."""
    modulus = bytes([0xC1]) + bytes(range(1, 64))
    rsa_key = der(0x30, der(0x02, b"\x00" + modulus) + der(0x02, b"\x01\x00\x01"))
    spki = der(0x30, der(0x30, b"") + der(0x03, b"\x00" + rsa_key))
    tbs = der(0x30, der(0xA0, der(0x02, b"\x02")) + der(0x02, b"\x5a") + der(0x30, b"") * 4 + spki)
    certificate = der(0x30, tbs + der(0x30, b"") + der(0x03, b"\x00"))

    def chain(blobs, version=2):
        return struct.pack("<II", version, len(blobs)) + b"".join(struct.pack("<I", len(b)) + b for b in blobs)

    key = b"RSA1" + struct.pack("<IIII", 72, 512, 63, 65537) + modulus[::-1] + bytes(8)
    proprietary = struct.pack("<IIIHH", 1, 1, 1, 6, len(key)) + key + struct.pack("<HH", 8, 72) + bytes(72)
    return {
        "x509-one": chain([certificate]),
        "x509-two": chain([certificate, certificate]),
        "x509-temporary": chain([certificate], 0x80000002),
        "x509-none": chain([]),
        "x509-huge-count": struct.pack("<II", 2, 0xFFFFFFFF),
        "proprietary": proprietary,
    }


def probe_answers():
    """A kind byte (0 RFB, 1 SSH, 2 AMT), then what the peer sent."""
    return {
        "rfb38": b"\x00RFB 003.008\n",
        "rfb-short": b"\x00RFB 003.0",
        "ssh": b"\x01SSH-2.0-OpenSSH_9.2\r\n",
        "amt": b"\x02HTTP/1.1 401 Unauthorized\r\nServer: Intel(R) Active Management Technology 11.8.55\r\n"
        b"Content-Length: 0\r\n\r\n",
        "amt-ok": b"\x02HTTP/1.1 200 OK\r\nServer: Intel(R) AMT\r\nContent-Length: 2\r\n\r\nok",
        "amt-chunked": b"\x02HTTP/1.1 401 Unauthorized\r\nServer: IntelAMT\r\nTransfer-Encoding: chunked\r\n\r\n"
        b"2\r\nab\r\n0\r\n\r\n",
    }


def icmp_checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("<%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return struct.pack("<H", ~total & 0xFFFF)


def icmp_echoes():
    """A flag byte (bit 0: an IPv4 header first), then the datagram; the target's identifier is 0x1234."""
    def echo(kind, identifier):
        body = struct.pack("<BBHHH", kind, 0, 0, identifier, 0) + bytes(56)
        return body[:2] + icmp_checksum(body) + body[4:]

    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 84, 0, 0, 64, 1, 0, bytes([10, 99, 0, 7]), bytes([10, 99, 0, 1]))
    return {
        "reply": b"\x00" + echo(0, 0x1234),
        "raw-reply": b"\x01" + header + echo(0, 0x1234),
        "raw-request": b"\x01" + header + echo(8, 0x1234),
        "other-identifier": b"\x00" + echo(0, 0x4321),
    }


def arp_tables():
    """The IPv4 address looked for (4 bytes), then the table text."""
    head = "IP address       HW type     Flags       HW address            Mask     Device\n"
    return {
        "complete": bytes([10, 99, 0, 5]) + (head + "10.99.0.5        0x1         0x6         "
                                             "02:00:00:00:00:05     *        v0\n").encode(),
        "incomplete-first": bytes([10, 99, 0, 5]) + (head + "10.99.0.5 0x1 0x0 00:00:00:00:00:00 * v0\n"
                                                     "10.99.0.5 0x1 0x2 02:AB:cd:00:00:05 * v1").encode(),
    }


def netlink_answers():
    """The sequence looked for (4 bytes), then messages of the routing socket."""
    def message(kind, sequence, payload):
        return struct.pack("=IHHII", 16 + len(payload), kind, 0, sequence, 0) + payload

    def attribute(kind, data):
        length = 4 + len(data)
        return struct.pack("=HH", length, kind) + data + bytes((4 - length % 4) % 4)

    route = struct.pack("=BBBBBBBBI", 2, 32, 0, 0, 254, 4, 0, 1, 0)  # RTN_UNICAST
    link = struct.pack("=BBHiII", 0, 0, 1, 2, 0x1043, 0)
    link += attribute(3, b"v0\0") + attribute(20, b"Test network\0")
    return {
        "route": struct.pack("=I", 7) + message(24, 7, route),
        "unreachable": struct.pack("=I", 7) + message(2, 7, struct.pack("=i", -101) + bytes(16)),
        "links": struct.pack("=I", 9) + message(16, 9, link) + message(3, 9, bytes(4)),
    }


def zvp_packets():
    """The first byte: bit 0 the 1.3 framing, bit 6 empty reads between chunks, the rest the read size."""
    def varint(value):
        value = (value << 1) ^ (value >> 63)
        out = b""
        while True:
            byte = value & 0x7F
            value >>= 7
            if value:
                out += bytes([byte | 0x80])
            else:
                return out + bytes([byte])

    def packet(kind, channel, payload, stamp=None):
        head = bytes([kind]) + varint(channel)
        if kind & 0x80:
            head += varint(stamp or 0)
        return head + varint(len(payload)) + payload

    control = struct.pack("<HH", 62, 0) + struct.pack("<HH", 60, 5) + b"\0\0\0\0\x02"
    messages = varint(2) + b"hi" + varint(0) + varint(3) + b"bad"
    peer = plistlib.dumps({"os": "mac"}, fmt=plistlib.FMT_BINARY)
    packets = {
        "control": b"\x10" + packet(0, 0, control[:5]) + packet(0, 0, control[5:]),
        "channels": b"\x20" + packet(0, 1, messages) + packet(0, 2, messages[:3]) + packet(0, 2, messages[3:]),
        "transport": b"\x07" + packet(1, 0, varint(250000)) + packet(2, 0, b"\1" * 12) + packet(3, 0, varint(4))
        + packet(4, 0, varint(1) + varint(2) + varint(3)) + packet(5, 0, varint(1) + varint(len(peer)) + peer)
        + packet(7, 0, varint(1) + b"\2") + packet(9, 0, b"\1" + varint(2) + b"ok") + packet(10, 0, b"\0\1")
        + packet(12, 0, peer) + packet(13, 0, varint(1) + varint(2)),
        "oversized": b"\x41" + bytes([0]) + varint(1) + varint(70000),
    }
    trailer = varint(2) + plistlib.dumps({"duration": 12}, fmt=plistlib.FMT_BINARY)
    records = packet(0x81, 0, varint(1) + varint(5) + b"SOUND", 0) + packet(0x80, 1, varint(2) + b"ab", 10) \
        + packet(0x83, 0, b"", 20) + packet(0x82, 0, varint(1), 30) + packet(0x84, 0, b"", 40)
    recordings = {
        "recording": b"ZVP001.004.000\0" + records + trailer + struct.pack("<I", len(trailer)),
        "short-trailer": b"ZVP001.004.000\0" + packet(0x84, 0, b"") + struct.pack("<I", 1000),
    }
    return packets, recordings


def der(tag, content):
    """One DER element with a definite length in the fewest bytes."""
    length = len(content)
    if length < 0x80:
        head = bytes([length])
    else:
        size = (length.bit_length() + 7) // 8
        head = bytes([0x80 | size]) + length.to_bytes(size, "big")
    return bytes([tag]) + head + content


def rdp_ts_requests():
    """The first byte: the peer's version (0 unknown), or 0x80 and up for TSCredentials."""
    def octets(tag, data):
        return der(0xA0 | tag, der(0x04, data))

    version = der(0xA0, der(0x02, b"\x06"))
    nego = der(0xA1, der(0x30, der(0x30, octets(0, b"NTLMSSP\0\1\0\0\0" + bytes(24)))))
    nonce = octets(5, bytes(range(32)))
    error = der(0xA4, der(0x02, bytes.fromhex("c000006d")))
    text = lambda value: value.encode("utf-16-le")
    password = der(0x30, octets(0, text("")) + octets(1, text("user")) + octets(2, text("p\u00e4ss")))
    credentials = der(0x30, der(0xA0, der(0x02, b"\x01")) + octets(1, password))
    return {
        "negotiate-v6": b"\x00" + der(0x30, version + nego + nonce),
        "pubkey-error-v3": b"\x03" + der(0x30, der(0xA0, der(0x02, b"\x03")) + octets(3, bytes(16)) + error),
        "auth-v6": b"\x06" + der(0x30, version + octets(2, bytes(40)) + error + nonce),
        "long-form": b"\x00" + der(0x30, version + octets(3, bytes(300))),
        "credentials": b"\x80" + credentials,
    }


def rdp_ber():
    """A certificate's shape: TBSCertificate, algorithm, names, validity, the RSA key in its BIT STRING."""
    algorithm = der(0x30, der(0x06, bytes.fromhex("2a864886f70d010101")) + der(0x05, b""))
    name = der(0x30, der(0x31, der(0x30, der(0x06, bytes.fromhex("550403")) + der(0x0C, b"rdp"))))
    validity = der(0x30, der(0x17, b"260101000000Z") + der(0x17, b"360101000000Z"))
    key = der(0x30, der(0x02, b"\x00" + bytes([0xC1]) + bytes(range(63))) + der(0x02, b"\x01\x00\x01"))
    info = der(0x30, algorithm + der(0x03, b"\x00" + key))
    tbs = der(0x30, der(0xA0, der(0x02, b"\x02")) + der(0x02, b"\x01\x23") + algorithm + name + validity + name
              + info)
    certificate = der(0x30, tbs + algorithm + der(0x03, b"\x00" + bytes(64)))
    return {
        "certificate": certificate,
        "application": der(0x65, der(0x0A, b"\x00") + der(0x02, b"\x00\x80\x00\x00\x00") + der(0x01, b"\xff"))
        + bytes([0x7F, 0x65, 0x01, 0x00]),
        "integers": der(0x02, b"\x01" * 8) + der(0x02, b"") + der(0x02, b"\x00\xff\xff\xff\xff"),
    }


def rdp_per():
    """Eight choice bytes (the readers' order), then the PER bytes."""
    steps = bytes([1, 5, 0, 1, 6, 0, 2, 3])
    data = bytes([0x00]) + bytes.fromhex("0500147c0001") + b"\x2a" + b"\x00" + b"Duca" + bytes([0x81, 0x2a]) \
        + b"\x01\x07" + b"\x00\x01"
    return {
        "conference-response": steps + data,
        "numeric": bytes([7, 8 | 0x30, 4, 9, 10, 2, 0, 3]) + b"\x01\x12\x00\x00\x02\x01\x02\x01\x40\x00\x05",
    }


def rdp_texts():
    """The first byte: bit 0 clear for Base64, set for UTF-16LE."""
    return {
        "base64": b"\x00" + b"TlRMTVNTUAABAAAAB4IIog==",
        "base64-padding": b"\x00" + b"Zg==",
        "utf16": b"\x01" + "h\u00e9llo \u4e2d\u6587 \U0001f600".encode("utf-16-le"),
        "utf16-lone": b"\x01" + b"a\x00\x00\xd8b\x00",
    }


def rdp_utf8():
    return {
        "mixed": "abc \u00e9\u00e8 \u4e2d\u6587 \U0001f600 " * 3,
        "ill-formed": b"ok\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80",
    }


def vnc_server_messages():
    """One seed per encoding from the golden-rectangle encoder (48 x 32, as the target's handshake says),
    the handshake cut off; the first byte picks 32, 16 or 8 bits. Pseudo-encodings and the small messages too."""
    import importlib.util
    spec = importlib.util.spec_from_file_location(
        "rfb_encoder", os.path.join(HERE, "..", "tests", "peers", "rfb_encoder.py"))
    encoder = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(encoder)
    seeds = {}
    for index, name in enumerate(("raw", "copyrect", "rre", "corre", "hextile", "zlib", "zlibhex", "zrle", "tight")):
        choice = index % 3
        stream, _ = encoder.session(name, (32, 16, 8)[choice], 48, 32, 3)
        prefix = 12 + 2 + 4 + 24 + len(f"golden {name}")
        seeds[name] = bytes([choice]) + stream[prefix:]

    def rect(x, y, w, h, encoding):
        return struct.pack(">HHHHi", x, y, w, h, encoding)

    screen = struct.pack(">IHHHHI", 0, 0, 0, 64, 40, 0)
    seeds["pseudo"] = bytes([0]) + struct.pack(">BxH", 0, 5) + rect(1, 0, 64, 40, -308) + bytes([1, 0, 0, 0]) + screen \
        + rect(0, 0, 40, 20, -223) + rect(2, 3, 4, 2, -239) + bytes(4 * 4 * 2) + bytes([0xF0, 0xF0]) \
        + rect(1, 1, 8, 2, -240) + bytes(6) + bytes(2) + bytes(2) + rect(0, 0, 0, 0, -224)
    seeds["messages"] = bytes([1]) + b"\x02" + struct.pack(">BxHH", 1, 0, 2) + bytes(12) \
        + struct.pack(">BxxxI", 3, 5) + "caf\xe9!".encode("latin-1")

    # The extended clipboard: the server's caps, a notify, a request, and its text zlib-packed.
    def extended(flags, payload=b""):
        return struct.pack(">BxxxiI", 3, -(4 + len(payload)), flags) + payload

    text = "Grüße\r\n€\0".encode()
    seeds["extended-clipboard"] = bytes([0]) + extended(0x1F000001, struct.pack(">I", 1 << 20)) \
        + extended((1 << 27) | 1) + extended((1 << 25) | 1) + extended((1 << 26) | 1) \
        + extended((1 << 28) | 1, zlib.compress(struct.pack(">I", len(text)) + text))
    return seeds


def nvs_frames():
    """The Python model's streams: byte 0 the byte order, then frames behind 2-byte little-endian lengths."""
    import sys

    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
    import nvs_model
    seeds = {}
    for name in ("desktop", "failures", "refine", "passes"):
        enc, _ = nvs_model.SCENARIOS[name]()
        stream = bytes([len(seeds) & 1])
        for n, frame in enumerate(enc.frames):
            if len(stream) + len(frame) + 2 > 4096:
                seeds["%s-%d" % (name, n)] = stream
                stream = bytes([n & 1])
            stream += struct.pack("<H", len(frame)) + frame
        seeds[name] = stream
    return seeds


def rdp_runtime():
    """The first byte: 0 a capture file, 1 a pattern and a name, 2 parse flags (u32) and arguments."""
    header = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 0xFFFFFFFF, 0)
    record = struct.pack("<IIII", 1, 2, 3, 3) + b"abc"
    return {
        "capture": b"\x00" + header + record + record,
        "capture-overlong": b"\x00" + header + struct.pack("<IIII", 0, 0, 1 << 30, 1 << 30) + b"x",
        "pattern": b"\x01" + b"*.TXT\x00notes.txt",
        "pattern-tilde": b"\x01" + b"a~*\x00abc",
        "arguments": b"\x02" + struct.pack("<I", 0x4 | 0x8 | 0x200 | 0x400) + b"--size=10\x00-s\x0020\x00-v\x00-disable-sound",
    }


def server_storage_files():
    """A kind byte, the first file after its 16-bit length, the rest the device half."""
    def seed(kind, first, second=b""):
        parts = [plistlib.dumps(part, fmt=plistlib.FMT_BINARY) if not isinstance(part, bytes) else part
                 for part in (first, second)]
        return bytes([kind]) + struct.pack(">H", len(parts[0])) + parts[0] + parts[1]

    return {
        "computer": seed(0, {"connectionType": "connectionTypeVNC", "serverUid": "A1B2", "name": "n",
                             "address": "a", "categories": ["g1"], "port": 5901},
                         {"hideLocalCursor": True, "generic.preferredBpp": 16}),
        "computer-rdp": seed(0, {"connectionType": "connectionTypeRDP", "serverUid": "R1", "rdp.tsgEnabled": True,
                                 "rdp.tsgHost": "gw", "rdpTsg.UID": "G1"}, {"rdp.desktopWidth": 1024}),
        "computer-bad-uid": seed(0, {"connectionType": "connectionTypeSSH", "serverUid": "../x"}),
        "ssh": seed(1, {"ssh.tunnelUID": "S1", "ssh.tunnelHost": "h", "ssh.tunnelPort": 22,
                        "ssh.tunnelAuthType": "ssh.tunnelAuthType.publickey"}),
        "ssh-no-uid": seed(1, {"ssh.tunnelHost": "h"}),
        "rdg": seed(2, {"rdpTsg.UID": "G1", "rdp.tsgHost": "gw", "rdp.tsgPort": 443}),
        "cred": seed(3, {"uid": "C1", "name": "Name", "username": "u"}),
        "groups": seed(4, [{"uid": "g1", "name": "One"}]),
        "history": seed(5, ["a", "b", "c"]),
        "garbage": seed(0, b"bplist00\x00\x01", b"xx"),
    }


def discovery_answers():
    """Byte 0 even: a NetBIOS node status answer (a group, a workstation name, a user, the unit id); odd: a TXT
    record."""
    def entry(name, suffix, flags):
        return name.ljust(15).encode("latin-1") + struct.pack(">BH", suffix, flags)
    encoded = bytes([32]) + b"CK" + b"A" * 30 + bytes([0])
    names = entry("TESTGRP", 0, 0x8400) + entry("PEERONE", 0, 0x0400) + entry("Jane Doe", 3, 0x0400)
    body = bytes([3]) + names + bytes([2, 0x11, 0x22, 0x33, 0x44, 0x55]) + bytes(40)
    answer = struct.pack(">HHHHHH", 0x1234, 0x8400, 0, 1, 0, 0) + encoded + struct.pack(">HHIH", 0x21, 1, 0,
                                                                                           len(body)) + body
    txt = b"".join(bytes([len(item)]) + item for item in (b"a=b", b"c", b"d=e=f", b"g=", b"uid=abc-1"))
    return {"answer": bytes([0]) + answer, "short": bytes([0]) + answer[:57], "txt": bytes([1]) + txt}


def rdp_gdi_scripts():
    """Depth, sizes of the destination and the sources, flags, brush and pen colours, then drawing steps with
    16-bit little-endian coordinates."""
    def c(*values):
        return b"".join(struct.pack("<h", v) for v in values)

    def header(depth):
        return bytes([depth, 40, 30, 12, 10, 8, 6, 4, 4, 1, 0]) + struct.pack("<II", 0x00336699, 0x00FF00FF)

    steps = bytes([4, 0]) + c(5, 5, 20, 15) \
        + bytes([5, 1]) + c(3, -2) + bytes([1]) + c(-4, -4, 30, 30) + bytes([20]) \
        + bytes([0]) + c(2, 2, 30, 30) + bytes([2]) + c(-3, 1) + bytes([17]) \
        + bytes([0]) + c(0, 0, 40, 30) + bytes([3]) + c(0, 0) + bytes([18]) \
        + bytes([0]) + c(1, 1, 10, 10) + bytes([1]) + c(0, 0) + bytes([17]) \
        + bytes([2]) + c(-5, -5, 50, 8) + bytes([0]) \
        + bytes([3]) + c(-10, 3) + bytes([7]) + c(60, 25) \
        + bytes([6]) + struct.pack("<I", 0x00808080) + bytes([7])
    return {"depth%d" % depth: header(index) + steps for index, depth in enumerate((8, 16, 32))}


def gateway_replies():
    """Byte 0 the content type (0 x-plist, 1 plist, 2 json, 3 html, 4 none, 5 json with charset), byte 1 the
    status (bit 0: 401) and JSON mode (bit 1), then the body."""
    def plist(value):
        return plistlib.dumps(value, fmt=plistlib.FMT_BINARY)
    register = {"status": 0, "machineuid": "MUID-1", "session_id": "s" * 32, "login_status": 1,
                "hub_info": {"a": 1}, "teams": ["t"], "user_permissions": ["chat"], "conninfo_timeout": 30}
    return {
        "register": bytes([0, 0]) + plist(register),
        "expired": bytes([1, 0]) + plist({"status": -10005}),
        "unauthorized-empty": bytes([0, 1]),
        "unauthorized-ok": bytes([0, 1]) + plist({"status": 0}),
        "no-status": bytes([4, 0]) + plist({"hello": "world"}),
        "json": bytes([5, 0]) + json.dumps({"status": -7, "access_token": "a.b.c"}).encode(),
        "json-mode": bytes([2, 2]) + json.dumps({"code": "OK"}).encode(),
        "html": bytes([3, 0]) + b"<html>maintenance</html>",
    }


def cloud_machine_lists():
    """A binary property list of a machine-list reply or update: "machines" is both the list and its updates."""
    def plist(value):
        return plistlib.dumps(value, fmt=plistlib.FMT_BINARY)
    office = {"machineuid": "M1", "name": "Office", "is_online": True, "os": "Microsoft Windows 11 Pro",
              "services": [{"name": "zvp"}, {"name": "zvp_ft"}, {"name": "vnc", "port": 5900}], "groups": ["G1"],
              "session_count": 2, "capabilities": ["chat"], "permissions": {"allow_system_actions": True},
              "info": {"note": "x"}}
    return {
        "list": plist({"machines": [office, {"machineuid": "M2", "os": "Mac OS X 14", "services": [
            {"name": "rdp", "port": 3389}, {"name": "ssh"}]}], "groups": [{"uid": "G1", "name": "Work"}],
            "lastGroupsUpdate": 7}),
        "updates": plist({"msgtype": "machinelistupdate", "machines": [
            dict(office, update="add"), {"update": "remove", "machineuid": "M1"},
            {"update": "update", "machineuid": "M1", "name": "Renamed"}, {"update": "rename", "machineuid": "M3"}]}),
        "bad-uids": plist({"machines": [{"machineuid": "../x"}, {"machineuid": ""}, {"name": "no uid"}, 7]}),
    }


def zurar_datagrams():
    """The first byte picks the parser: punch datagrams, discovery replies, check blocks, tunnel messages,
    candidate lists. Sealed seeds use the target's key, "0123456789abcdef"."""
    import plistlib
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    def seal(plain):
        encryptor = Cipher(algorithms.AES(b"0123456789abcdef"), modes.ECB()).encryptor()
        return encryptor.update(plain) + encryptor.finalize()

    def bplist(value):
        return plistlib.dumps(value, fmt=plistlib.FMT_BINARY)

    punch = bplist({"machine_uid": "UID", "is_ack": True, "token": "TOKEN"})
    sealed = struct.pack("<I", len(punch)) + punch + b"\x01"
    sealed += bytes(-len(sealed) % 16)
    block = bplist({"machine_uid": "UID", "token": "TOKEN"})
    block = struct.pack("<I", len(block)) + block
    block += bytes(1024 - len(block))
    peerinfo = {"type": "request", "message": "peerinfo", "external_ip": "203.0.113.5", "external_port": 40000,
                "peerinfo": {"external_ip": "10.1.2.3", "machineuid": "AGENT", "hyperversion": "1.1",
                             "udp_protocols": ["nudp"], "crypt_methods": []}}
    return {
        "punch-sealed": b"\x00" + seal(sealed),
        "punch-plain": b"\x00" + punch,
        "reply": b"\x01" + bplist({"session": "SESSION", "ip_address": "203.0.113.1", "port": 40000}),
        "reply-v6": b"\x01" + bplist({"session": "SESSION", "ip_address": "2001:db8::1", "port": 1}),
        "checkblock": b"\x02" + seal(block),
        "peerinfo": b"\x03" + bplist(peerinfo),
        "candidates": b"\x04" + bplist(["udp://198.51.100.7:40001?type=local", "tcp://10.0.0.1:5900",
                                           "udp://[2001:db8::1]:7", "udp://host.example:1"]),
    }


def key_mappings():
    """The "keyMappings" value as a binary property list."""
    def rule(fm, fk, tm, tk, on=1):
        return {"fromModifiers": fm, "fromXKeysym": fk, "toModifiers": tm, "toXKeysym": tk, "isEnabled": on}
    win = {"shortcuts": [rule(8, 0x63, 4, 0x63), rule(9, 0x7a, 4, 0x79)],
           "modifiers": {"modifier_cmd": "modifier_win", "modifier_cmd_right": "modifier_null"}, "params": {"mode": 0}}
    odd = {"shortcuts": [rule(8, 0x10063, 4, 0x63, 0), {"fromModifiers": 8}, "x", rule(1.5, 99, 2, 3)],
           "modifiers": [1], "params": {"mode": 9}}
    return {
        "profiles": plistlib.dumps({"winOMRA": win, "macSS": {"shortcuts": [], "modifiers": {}, "params": {"mode": 1}}},
                                   fmt=plistlib.FMT_BINARY),
        "odd": plistlib.dumps({"custom": odd, "broken": "x"}, fmt=plistlib.FMT_BINARY),
        "not-a-dict": plistlib.dumps([1, 2], fmt=plistlib.FMT_BINARY),
    }


def zvp_channels():
    """INPUT (first byte even) and PRINTER (odd) channel streams: length-prefixed messages."""
    import sys
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
    import zvp_coder as z

    def framed(*bodies):
        return b"".join(z.put_varint(z.zigzag(len(body))) + body for body in bodies)

    caps = z.encode_input(1, {"flag1": True, "shortcuts": ["lock"], "types": [12, 13, 14]})
    error = z.encode_input(8, {"code": 5, "text": "denied"})
    point = z.encode_input(12, {"location": [1.0, 2.0], "timestamp": 3.0, "deviceID": 4, "flags": 0x1ff,
                                "pointerType": 1, "inContact": True, "pressedButtons": 1, "absX": -3})
    proximity = z.encode_input(13, {"enterProximity": True, "timestamp": 1.0, "deviceID": 2, "flags": 0x1ff,
                                    "pointerType": 1, "location": [5.0, 6.0], "uniqueID": 9})
    mouse = z.encode_input(2, {"time": 1.0, "x": 2.0, "y": 3.0, "buttons": 1, "flag": True, "dx": 0.5, "dy": 0.5})
    p = z.printer_message
    job = b"%PDF-1.4 a small document"
    return {
        "input-caps-error": b"\x00" + framed(caps, error),
        "input-started-tablet": b"\x02" + framed(point, proximity, mouse),
        "input-cut": b"\x08" + framed(caps, z.encode_input(9, {"name": "lock"}), error),
        "printer-driver": b"\x01" + framed(p(1, 1, z.printer_server_caps([3, 5])), p(4, 1, z.printer_varint(-5)),
                                             p(6, 1, z.printer_varint(0))),
        "printer-job": b"\x05" + framed(p(1, 1, z.printer_server_caps([])), p(10, 2, z.printer_job_start("doc", "t")),
                                          p(20, 3, z.printer_job_data(0, 0, job[:10])),
                                          p(20, 4, z.printer_job_data(0, 10, job[10:])),
                                          p(30, 5, z.struct.pack("<I", 0))),
        "printer-errors": b"\x03" + framed(p(1, 1, z.printer_server_caps([])), p(100, 2, z.printer_error(-4, "x")),
                                             p(100, 3, z.printer_error(7, "y", with_first=False)), p(30, 4, b"\0")),
    }


def zvp_file_messages():
    """FILE channel streams after the first byte (the delivery size): the capabilities, then replies for the jobs
    0 to 12 that the target starts (open, read, write, close, opendir, readdir, closedir, mkdir, delete, move,
    stats, icon, shares)."""
    import sys
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
    import zvp_coder as z

    def framed(*messages):
        return b"".join(z.put_varint(z.zigzag(len(m))) + m for m in messages)

    f = z.encode_file
    caps = f(2, 0, {"version": 1, "codes": [1, 2], "limit": 256})
    entries = [{"kind": 2, "name": "a", "size": 5, "modified": 7}, {"kind": 3, "name": "l", "link": 1, "hidden": True}]
    replies = [f(11, 0, {"status": 0, "handle": 1, "size": 9}), f(13, 1, {"status": 0, "data": "01020304"}),
               f(15, 2, {"status": 0, "written": 4}), f(3, 3, {"status": 0}), f(31, 4, {"status": 0, "handle": 2}),
               f(33, 5, {"status": 0, "entries": entries}), f(3, 6, {"status": -2, "text2": "eof"}),
               f(3, 7, {"status": -8, "text1": "a", "text2": "exists"}), f(3, 8, {"status": -9}),
               f(3, 9, {"status": 0}), f(44, 10, {"files": 1, "folders": 1, "final": False}),
               f(44, 10, {"files": 2, "folders": 1, "bytes": 9, "final": True}),
               f(20, 11, {"icon": 3, "image": "89504e47"}),
               f(51, 12, {"shares": [{"name": "Root", "path": "/", "flags": 19, "native": "/srv"}]})]
    return {
        "all-replies": b"\xff" + framed(caps, *replies),
        "cut-small": b"\x02" + framed(caps, *replies[:6]),
        "long-read": b"\x40" + framed(caps, f(13, 1, {"status": 0, "data": "00" * 40})),
        "bad-record": b"\x10" + framed(caps, f(33, 5, {"status": 0}) + b"\x01\x00\x00\x00\x00"),
        "before-caps": b"\x08" + framed(replies[0], caps),
        "statuses-for-replies": b"\x20" + framed(caps, f(3, 0, {"status": -4}), f(3, 1, {"status": -9}),
                                                  f(3, 11, {"status": -7}), f(3, 10, {"status": -1})),
    }


def zvp_file_trees():
    """FILE channel streams that build a tree for the receive job 13 of the target: folders, files with their
    pieces, a link, level-ups and the finish; and a hostile one (a link, then a file of its name)."""
    import sys
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
    import zvp_coder as z

    def framed(*messages):
        return b"".join(z.put_varint(z.zigzag(len(m))) + m for m in messages)

    f = z.encode_file
    caps = f(2, 0, {"version": 1, "codes": [1, 2], "limit": 256})
    attributes = {"modified": 600000000000, "accessed": 600000000000, "mode": 0o640}
    tree = [f(65, 13, {"bytes": 5, "files": 2, "folders": 1, "links": 1}),
            f(66, 13, {"kind": 2, "name": "d", "attributes": attributes}),
            f(66, 13, {"kind": 0, "name": "f", "size": 5, "attributes": attributes}),
            f(67, 13, {"data": "0102"}), f(67, 13, {"data": "030405"}),
            f(66, 13, {"kind": 1, "name": "l", "target": "f"}), f(68, 13, {}),
            f(66, 13, {"kind": 0, "name": "z", "size": 0}), f(62, 13, {})]
    hostile = [f(66, 13, {"kind": 1, "name": "x", "target": "/tmp"}), f(66, 13, {"kind": 0, "name": "x", "size": 1}),
               f(67, 13, {"data": "00"}), f(68, 13, {}), f(64, 13, {})]
    return {"tree": b"\xff" + framed(caps, *tree), "tree-cut": b"\x03" + framed(caps, *tree),
            "tree-hostile": b"\x40" + framed(caps, *hostile)}

def rdp_connection():
    """The first byte: 0 Connect Response, 1 domain PDU, 2 licensing, 3 Demand Active, 4 data PDU, 5 Save Session
    Info, 6 redirection, 7 message channel, 8 a whole PDU through the dispatcher (then the state byte)."""
    def per_length(n):
        return bytes([n]) if n < 0x80 else struct.pack(">H", 0x8000 | n)

    def ber_length(n):
        return bytes([n]) if n < 0x80 else bytes([0x81, n]) if n < 0x100 else bytes([0x82, n >> 8, n & 0xFF])

    def tpkt(body):
        return struct.pack(">BBH", 3, 0, 7 + len(body)) + b"\x02\xf0\x80" + body

    blocks = struct.pack("<HHIII", 0x0C01, 16, 0x00080004, 3, 0) + struct.pack("<HHII", 0x0C02, 12, 0, 0)
    blocks += struct.pack("<HHHHHH", 0x0C03, 12, 1003, 2, 1004, 1005) + struct.pack("<HHH", 0x0C04, 6, 1006)
    gcc = (b"\x00\x05\x00\x14\x7c\x00\x01" + per_length(14 + len(blocks)) +
           b"\x14\x76\x0a\x01\x01\x00\x01\xc0\x00McDn" + per_length(len(blocks)) + blocks)
    params = bytes.fromhex("301a020122020103020100020101020100020101020300fff8020102")
    body = b"\x0a\x01\x00\x02\x01\x00" + params + b"\x04" + ber_length(len(gcc)) + gcc
    pdu = b"\x7f\x66" + ber_length(len(body)) + body
    response = struct.pack(">BBH", 3, 0, 7 + len(pdu)) + b"\x02\xf0\x80" + pdu

    def share_control(kind, body):
        return struct.pack("<HHH", 6 + len(body), 0x10 | kind, 1002) + body

    def share_data(kind, body):
        return struct.pack("<IBBHBBH", 0x103EA, 0, 1, len(body) + 18, kind, 0, 0) + body

    general = struct.pack("<HHHHHHHHHHBB", 1, 3, 0x200, 0, 0, 0x0411, 0, 0, 0, 0, 1, 1)
    bitmap = struct.pack("<HHHHHHHHHBBHH", 24, 1, 1, 1, 1280, 720, 0, 1, 1, 0, 0, 1, 0)
    sets = struct.pack("<HH", 1, 4 + len(general)) + general + struct.pack("<HH", 2, 4 + len(bitmap)) + bitmap
    demand = struct.pack("<IHH", 0x103EA, 4, len(sets) + 4) + b"RDP\0" + struct.pack("<HH", 2, 0) + sets
    alert = struct.pack("<BBHII", 0xFF, 3, 16, 7, 2) + struct.pack("<HH", 4, 0)
    cookie = struct.pack("<III", 28, 1, 5) + bytes(range(16))
    logon = struct.pack("<IHI", 3, 46, 1) + struct.pack("<I", 28) + cookie + bytes(570)
    address = "10.0.0.2".encode("utf-16-le") + b"\0\0"
    redirection = struct.pack("<HHII", 0x0400, 0, 7, 0x1 | 0x10) + struct.pack("<I", len(address)) + address
    redirection += struct.pack("<I", 6) + b"\x01\x02\x03\x04\0\0"
    rtt = struct.pack("<HH", 0x1000, 0) + struct.pack("<BBHH", 6, 0, 1, 0x1001)
    indication = lambda channel, payload: tpkt(b"\x68" + struct.pack(">HH", 6, channel) + b"\x70" +
                                               per_length(len(payload)) + payload)
    return {
        "connect-response": b"\x00" + response,
        "attach-confirm": b"\x01" + tpkt(b"\x2e\x00\x00\x06"),
        "join-confirm": b"\x01" + tpkt(b"\x3e\x00\x00\x06\x03\xef\x03\xef"),
        "ultimatum": b"\x01" + tpkt(b"\x21\x80"),
        "license-alert": b"\x02" + alert,
        "license-abort": b"\x02" + struct.pack("<BBHII", 0xFF, 3, 16, 3, 1) + struct.pack("<HH", 4, 0),
        "demand-active": b"\x03" + demand,
        "error-info": b"\x04" + share_data(0x2F, struct.pack("<I", 0x0C)),
        "font-map": b"\x04" + share_data(0x28, struct.pack("<HHHH", 0, 0, 3, 4)),
        "save-session": b"\x05" + logon,
        "save-session-long": b"\x05" + struct.pack("<IHIIII", 1, 2, 576, 1, 4, 4) + bytes(558) + b"ab\0\0cd\0\0",
        "redirection": b"\x06" + redirection,
        "rtt": b"\x07" + rtt,
        "state-connect": b"\x08\x00" + response,
        "state-join": b"\x08\x02" + tpkt(b"\x3e\x00\x00\x06\x03\xef\x03\xef"),
        "state-license": b"\x08\x03" + indication(1003, struct.pack("<HH", 0x80, 0) + alert),
        "state-demand": b"\x08\x04" + indication(1003, share_control(1, demand + bytes(4))),
        "state-active": b"\x08\x06" + indication(1003, share_control(7, share_data(0x2F, struct.pack("<I", 9)))),
        "state-message": b"\x08\x86" + indication(1008, rtt),
    }


def vnc_security():
    """Security handshakes after the version text: the first byte picks the type (low four bits) and the
    VeNCrypt subtype (high four bits)."""
    init = struct.pack(">HH", 16, 8) + bytes([32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 0, 8, 16, 0, 0, 0]) \
        + struct.pack(">I", 4) + b"seed"
    vencrypt = bytes([0, 2, 0, 3]) + struct.pack(">III", 256, 257, 262)
    return {
        "none": b"\x00" + bytes([1, 1]) + struct.pack(">I", 0) + init,
        "vncauth": b"\x00" + bytes([1, 2]) + bytes(range(16)) + struct.pack(">I", 0) + init,
        "refused": b"\x00" + bytes([0]) + struct.pack(">I", 6) + b"go away",
        "wrong-password": b"\x00" + bytes([1, 2]) + bytes(16) + struct.pack(">I", 1) + struct.pack(">I", 6) + b"denied",
        "vencrypt-plain": b"\x00" + bytes([2, 19, 2]) + vencrypt + b"\x01" + struct.pack(">I", 0) + init,
        "vencrypt-tls": b"\x10" + bytes([1, 19]) + vencrypt + b"\x01" + b"\x16\x03\x03\x00\x05hello",
        "vencrypt-old": b"\x00" + bytes([1, 19, 0, 1, 2, 19, 20]),
    }


def rtf_texts():
    """RTF as word processors put it on the clipboard, and its corner cases."""
    return {
        "tables": b"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss Helvetica;}}{\\colortbl;\\red0\\green0\\blue0;}"
                  b"{\\*\\generator Writer;}\\f0\\fs24 Hello {\\b bold}\\par next\\tab cell}",
        "unicode": b"{\\rtf1\\uc1 caf\\'e9 \\u8364? \\uc2\\u20320 xy \\u-10179?\\u-8704?}",
        "picture": b"{\\rtf1 a{\\pict\\pngblip\\picw10\\pich10 89504e470d0a1a0a}b{\\info{\\title T}}}",
        "unbalanced": b"}}{\\rtf1 {{{\\'",
    }


def contract_paths():
    """A contract path, a NUL, the link depth byte and a link target."""
    return {
        "plain": b"/Top/sub/file.txt\x00\x01../other",
        "climbing": b"/Top/../../etc/passwd\x00\x00../../x",
        "absolute-link": b"/Top/link\x00\x02/etc",
        "backslash": b"/Top/a\\b\x00\x03a/./b/../c",
    }



def rdp_updates():
    """The first byte: 0 fast-path, 1 slow-path update, 2 slow-path pointer, 3 orders (then the count), 4 surface
    commands, 5 a window order; pieces after it are cut at FF FE."""
    cut = b"\xff\xfe"
    bitmap = struct.pack("<HH9H", 1, 1, 0, 0, 1, 0, 2, 1, 8, 0, 2) + b"\xab\xcd"
    fast = lambda code, frag, body: bytes([code | frag << 4]) + struct.pack("<H", len(body)) + body
    opaque = bytes([0x0D, 0x0A, 0x7F, 0x0F]) + struct.pack("<8h", 10, 20, 100, 200, 10, 20, 30, 40) + b"\x11\x22\x33"
    patblt = bytes([0x09, 0x01, 0x9F, 0x0F]) + struct.pack("<4h", 0, 0, 8, 8) + bytes([0xF0, 1, 2, 3, 0xAA]) + bytes(range(1, 8))
    multi = bytes([0x19, 0x12, 0x80, 0x01, 2, 7, 0, 0x05, 5, 6, 7, 8, 2, 3])
    polyline = bytes([0x09, 0x16, 0x63, 100, 0, 50, 0, 2, 4, 0x40, 3, 0x7E, 4])
    glyph_index = bytes([0x09, 0x1B, 0x01, 0x00, 0x38, 7, 10, 0, 20, 0, 3, 1, 2, 3])
    glyph = bytes([1, 1, 5, 0, 0, 0, 0, 0, 9, 0, 2, 0, 0xFF, 0x80, 0x01, 0x00])
    cache_glyph = bytes([0x03]) + struct.pack("<HHB", len(glyph) + 6 - 13, 0, 3) + glyph
    colour_pointer = struct.pack("<HH7H", 6, 0, 0, 1, 1, 3, 3, 6, 30) + bytes(range(30)) + bytes(6)
    surface = struct.pack("<H4HBBBBHHI", 1, 0, 0, 2, 1, 32, 0, 0, 0, 2, 1, 8) + bytes(8)
    marker = struct.pack("<HHI", 4, 1, 7)
    title = struct.pack("<I", 0x1234) + struct.pack("<H", 4) + b"a\0b\0" + struct.pack("<H", 1) + struct.pack("<4H", 1, 2, 3, 4)
    flags = 0x01000000 | 0x10000000 | 0x04 | 0x100
    window = struct.pack("<HI", 7 + len(title), flags) + title
    desktop = struct.pack("<HI", 7 + 5 + 1 + 8, 0x04000000 | 0x30) + struct.pack("<IB2I", 9, 2, 9, 10)
    return {
        "fast-fragments": b"\x00\x00" + fast(1, 2, bitmap[:5]) + fast(1, 3, bitmap[5:15]) + cut + fast(1, 1, bitmap[15:]),
        "fast-orders": b"\x00\x00" + fast(0, 0, struct.pack("<H", 3) + opaque + patblt + multi),
        "fast-pointers": b"\x00\x00" + fast(5, 0, b"") + fast(8, 0, struct.pack("<HH", 5, 6)) + fast(9, 0, colour_pointer[4:]),
        "fast-surface": b"\x00\x00" + fast(4, 0, surface + marker),
        "slow-orders": b"\x01\x00" + struct.pack("<HHHH", 0, 0, 4, 0) + opaque + polyline + glyph_index + cache_glyph,
        "slow-bitmap": b"\x01\x00" + struct.pack("<H", 1) + bitmap[2:],
        "slow-palette": b"\x01\x00" + struct.pack("<HHI", 2, 0, 2) + b"\x01\x02\x03\x04\x05\x06",
        "pointer-colour": b"\x02\x00" + colour_pointer,
        "orders": b"\x03\x05" + opaque + patblt + multi + polyline + glyph_index + cut + opaque,
        "orders-glyph-v2": b"\x03\x81" + bytes([0x03]) + struct.pack("<HHB", 2 + 4 + 4 - 13 + 6 + 1, 0x0100 | 0x01, 3) + bytes([2, 1, 1, 8, 2]) + bytes(4),
        "surface": b"\x04\x00" + surface + marker,
        "window": b"\x05\x00" + window + cut + desktop,
    }


def rdp_bulk():
    """The first byte: 0 8K, 1 64K, 2 RDP 6.0; then PDUs of flags, a 16-bit length and the bytes."""
    pdu = lambda flags, body: bytes([flags]) + struct.pack("<H", len(body)) + body
    return {
        "mppc-8k": b"\x00" + pdu(0xE0, b"\x61") + pdu(0x20, bytes([0x78, 0xF8, 0x39, 0x00])) + pdu(0x00, b"plain"),
        "mppc-64k": b"\x01" + pdu(0xA0, bytes([0x78, 0xF8, 0x39, 0x00])) + pdu(0x20, bytes([0xFF, 0xFF, 0xFF])),
        "rdp6": b"\x02" + pdu(0x40, b"\x00") + pdu(0x00, bytes(200)) + pdu(0x20, b"\x00\x01"),
        "rdp6-text": b"\x02" + b"".join(pdu(*packet) for packet in rdp6_packets([
            b"the quick brown fox jumps over the lazy dog " * 8, b"the lazy dog sleeps " * 5 + bytes(300)])),
        "rdp6-front": b"\x02" + b"".join(pdu(*packet) for packet in rdp6_packets([
            bytes(range(256)) * 120, (b"abcd" * 50 + bytes(range(40))) * 120, bytes(range(256)) * 40])),
    }


def rdp6_packets(plains):
    """(flags, payload) of each plain text from the tests' RDP 6.0 compressor sharing one history."""
    import sys
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "rdp"))
    import rdp6_compressor
    compressor = rdp6_compressor.Compressor()
    return [compressor.compress(plain) for plain in plains]
def rdp_glyph_strings():
    """Cache id, flAccel, ulCharInc, glyph count, the glyphs (index, x, y, cx, cy, rows), then the string."""
    glyph = lambda index, cx, cy, fill: bytes([index, 0, 0xFE, cx, cy]) + bytes([fill]) * (((cx + 7) // 8) * cy)
    two = glyph(1, 7, 9, 0xAA) + glyph(2, 12, 4, 0xF0)
    return {
        "spacing": bytes([7, 0, 0, 2]) + two + bytes([1, 0, 2, 8, 1, 0x80, 0x10, 0x00]),
        "advance": bytes([7, 0x20, 0, 2]) + two + bytes([1, 2, 1, 2]),
        "fragments": bytes([7, 0, 0, 2]) + two + bytes([1, 0, 2, 3, 0xFF, 4, 4, 0xFE, 4, 9, 0xFE, 4, 2]),
        "char-inc": bytes([7, 0x11, 1, 2]) + two + bytes([1, 2, 2, 1, 0xFF, 1, 4, 0xFE, 1]),
        "vertical": bytes([3, 0x05, 0, 1]) + glyph(5, 4, 4, 0x90) + bytes([5, 3, 5, 0x80, 0xFF, 0x7F]),
    }


def rdp_gdi_streams():
    """The update seeds for the GDI's reader numbering (0 fast-path, 1 slow-path, 2 orders, 3 surface commands,
    4 a recording), the second byte's low two bits the depth (8, 16, 24, 32) and, for orders, bits 2-6 the count."""
    kinds = {0: 0, 1: 1, 3: 2, 4: 3}
    seeds = {}
    for name, data in rdp_updates().items():
        if len(data) < 2 or data[0] not in kinds:
            continue
        count = data[1]
        for depth in (1, 2, 3):
            second = (count & 0x80) | (count & 0x1F) << 2 | depth
            seeds["%s-%d" % (name, depth)] = bytes([kinds[data[0]], second]) + data[2:]
    # The same pieces twice, with a reactivation to a smaller desktop between them.
    for name in [n for n in seeds if n.endswith("-3")][:4]:
        data = seeds[name]
        seeds[name[:-2] + "-resized"] = data + b"\xff\xfe\xfd\x30\x20\xff\xfe" + data[2:]
    # xrdp's login screen as the login-screen interop test recorded it for the benchmark.
    for bpp, depth in ((16, 1), (32, 3)):
        with open(os.path.join(HERE, "..", "bench", "data", "xrdp-login-%d.rec" % bpp), "rb") as f:
            seeds["xrdp-login-%d" % bpp] = bytes([4, depth]) + f.read()
    return seeds


def rdp_bitmaps():
    """Depth index (0 8, 1 15, 2 16, 3 24, 4 32; bit 7 swaps red and blue), width - 1, height - 1, the stream."""
    return {
        "rle8-orders": bytes([0, 7, 1]) + bytes([0x88]) + bytes(range(8)) + bytes([0x01, 0x01, 0x21, 0xC2, 0x0F,
                                                                                 0x41, 0xA5]),
        "rle16-mega": bytes([2, 3, 3]) + bytes([0xF3, 0x08, 0x00, 0x34, 0x12, 0xF9, 0xFD, 0xFE, 0xE2]) + bytes(4),
        "rle24-image": bytes([3, 1, 1]) + bytes([0x84]) + bytes(range(12)),
        "rle15-fgbg": bytes([1, 7, 1]) + bytes([0xF7, 0x10, 0x00, 0xFF, 0x7F, 0x55, 0xAA]),
        "planar-raw": bytes([4, 1, 0]) + bytes([0x20]) + bytes(range(6)) + b"\0",
        "planar-rle": bytes([0x84, 3, 1]) + bytes([0x10]) + bytes([0x13, 0x40, 0x13, 0x04]) * 4,
    }


def rdp_nla():
    """0x80 and a CHALLENGE message, or the peer version and a TSRequest."""
    import struct
    name = "Server".encode("utf-16-le")
    info = bytes.fromhex("02000c0044006f006d00610069006e0001000c005300650072007600650072000000000000")
    stamp = bytes.fromhex("070008000102030405060708") + info

    def challenge(flags, target_info):
        fixed = b"NTLMSSP\0" + struct.pack("<IHHI", 2, len(name), len(name), 56) + struct.pack("<I", flags)
        fixed += bytes.fromhex("0123456789abcdef") + b"\0" * 8
        fixed += struct.pack("<HHI", len(target_info), len(target_info), 56 + len(name)) + bytes.fromhex("0601b11d0000000f")
        return fixed + name + target_info

    def der(tag, body):
        return bytes([tag, len(body)]) + body

    def ts_request(version, nego=b"", error=None, nonce=None):
        body = der(0xA0, der(0x02, bytes([version])))
        if nego:
            body += der(0xA1, der(0x30, der(0x30, der(0xA0, der(0x04, nego)))))
        if error is not None:
            body += der(0xA4, der(0x02, error))
        if nonce is not None:
            body += der(0xA5, der(0x04, nonce))
        return der(0x30, body)

    return {
        "challenge": b"\x80" + challenge(0xE28A8233, info),
        "challenge-timestamp": b"\x80" + challenge(0xE28A8233, stamp),
        "challenge-no-key-exchange": b"\x80" + challenge(0xA28A8233, info),
        "challenge-long-name": b"\x80" + challenge(0xE28A8233, info)[:12] + b"\xff\xff" + challenge(0xE28A8233, info)[14:],
        "ts-request-v6": b"\x00" + ts_request(6, b"NTLMSSP\0\x02", nonce=b"\x11" * 32),
        "ts-request-error": b"\x03" + ts_request(3, error=bytes.fromhex("00c000006d")),
        "ts-request-v2": b"\x02" + ts_request(2, b"token"),
    }


def rdp_winpr_files():
    """0 and a registry export file, or 1 and an account file."""
    return {
        "registry": b"\x00Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\WinPR\\NTLM]\n"
                    b"\"UseMIC\"=dword:00000001\n\"WorkstationName\"=str:\"DESK\"\n\"Blob\"=hex:01,02\n"
                    b"\"Name\"=\"value\"\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\LSA]\n"
                    b"\"SuppressExtendedProtection\"=dword:0\n",
        "sam": b"\x01# accounts\nalice:WORK::0123456789abcdef0123456789ABCDEF:\n"
               b"bob:::00112233445566778899aabbccddeeff\nx\n",
    }


def zvp_video():
    """VIDEO channel streams (first byte: the delivery size - 1): length-prefixed messages."""
    import sys
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
    import zvp_coder as z

    def framed(*bodies):
        return b"".join(z.put_varint(z.zigzag(len(body))) + body for body in bodies)

    info = z.encode_video(1, {"version": 3, "codecs": [1, 2]})
    display = z.encode_video(3, {"main": 1, "physical": [0, 0, 64, 48], "logical": [0, 0, 64, 48], "displays": [
        z.encode_display(1, [0, 0, 64, 48], [0, 0, 64, 48], 0, [(5, [64, 48], [64, 48], 1.0, 60.0, 32, False)])]})
    media = z.encode_video(6, {"number": 0, "type": z.encode_type(z.TYPE_VIDEO, z.SUBTYPE_NVS,
                                                                  [(z.ATTR_WIDTH, 64), (z.ATTR_HEIGHT, 48)])})
    frame = z.encode_video(7, {"number": 1, "zero": 0, "ack": 1,
                               "sample": z.encode_sample(z.HAS_TIME, 0.5, b"\x20\x00\x00\x00", None)})
    cursor = z.encode_video(16, {"bitmap": z.encode_bitmap(2, 2, 0, bytes(16)), "hotspotX": 1, "hotspotY": 1,
                                 "slot": 3, "scale": 1.0})
    return {
        "video-startup": b"\xff" + framed(info, display, media, frame),
        "video-cut": b"\x02" + framed(info, z.encode_video(19, {}), cursor, z.encode_video(17, {"slot": 3})),
        "video-state": b"\x10" + framed(z.encode_video(13, {"locked": 1, "available": 1}),
                                          z.encode_video(20, {"resizeable": 1}),
                                          z.encode_video(9, {"code": 3, "text": "x"}),
                                          z.encode_video(15, {"x": 1.5, "y": 2.5})),
    }


def zvp_sound():
    """SOUND channel streams (first byte below 0x80: length-prefixed messages) and coded packets (0x80 and up:
    Opus, AAC or MP3 by the choice byte, each packet behind a length byte)."""
    import sys
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
    import zvp_coder as z

    def framed(*bodies):
        return b"".join(z.put_varint(z.zigzag(len(body))) + body for body in bodies)

    opus = (1, 1106, [(19, 2), (18, 48000)])
    pcm = (1, 1000, [(19, 2), (18, 44100), (20, 16)])
    aac = (1, 1103, [(19, 2), (18, 44100)])
    formats = z.encode_sound(1, {"value": 1, "formats": [opus, pcm, aac], "numbers": [1, 2]})
    sample = z.encode_sound(3, {"index": 1, "sample": {"time": 0.5, "payload": bytes(3528)}, "delay": 1500,
                                "text": "enc"})
    stray = z.encode_sound(3, {"index": 9, "sample": {"time": 0.52, "payload": b"\xfc\xff\xfe"}})
    training = z.encode_sound(5, {"id": 7, "payload": b"\x5a" * 64})
    error = z.encode_sound(7, {"code": -4, "text": "gone"})
    # An Opus packet of 20 ms of silence (TOC code 0, CELT fullband stereo) and an AAC-LC silent frame.
    opus_packets = bytes([3, 0xfc, 0xff, 0xfe]) * 4
    aac_packets = bytes([6, 0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c]) * 3
    return {
        "sound-session": b"\x00" + framed(formats, sample, stray, training, error),
        "sound-unknown-types": b"\x00" + framed(z.encode_sound(8, {}), z.encode_sound(0, {"version": 2}), b"\x00\x08"),
        "opus-stereo": b"\x81" + opus_packets,
        "aac-mono": b"\x82" + aac_packets,
        "mp3-22050": b"\x8c" + bytes([4, 0xff, 0xf3, 0x40, 0xc4]),
    }

def model_files():
    """N3D with 32- and 16-bit indices, an ASCII PLY with positions, colours and faces, and a 3DS mesh."""
    def record(stride, counts):
        counts = list(counts) + [0] * (11 - len(counts))
        return struct.pack("<II11IBBBxI4x", 1, stride, *counts, 0, 0, 1, 0)

    n3d32 = (b"N3D" + struct.pack("<I", 4) + record(5, [3, 0, 2]) + struct.pack("<II", 4, 6)
             + struct.pack("<20f", *range(20)) + struct.pack("<6I", 0, 1, 2, 2, 3, 0))
    n3d16 = (b"N3D" + struct.pack("<I", 2) + record(3, [3]) + struct.pack("<II", 3, 3)
             + struct.pack("<9f", *range(9)) + struct.pack("<3H", 0, 1, 2))
    ply = ("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\nelement face 1\n"
           "property list uchar int vertex_indices\nend_header\n0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n"
           "3 0 1 2\n")

    def chunk(ident, body):
        return struct.pack("<HI", ident, len(body) + 6) + body

    mesh = chunk(0x4100, chunk(0x4110, struct.pack("<H9f", 3, 0, 0, 0, 1, 0, 0, 0, 1, 0))
                 + chunk(0x4120, struct.pack("<H4H", 1, 0, 1, 2, 0))
                 + chunk(0x4140, struct.pack("<H6f", 3, 0, 0, 1, 0, 0, 1)))
    three = chunk(0x4D4D, chunk(0x3D3D, chunk(0x4000, b"triangle\0" + mesh)))
    return {"n3d32": n3d32, "n3d16": n3d16, "colours.ply": ply, "one.3ds": three}


def storage_item_names():
    """Item file names and connection-settings uids, one a line."""
    return {
        "files": b"A.zvserver\nOld name A.zvserver\ndir/Jump T1.sshserver\n.zvserver\nnoextension\na.b.c\n",
        "subsettings": b"M1 VNC\nM1 VNC 5901\nM1 RDP\nM1 OMRA\nM1 SSH\nM1\nM1 VNC x y\n",
        "odd": b"\xff\xfe \x00.\n  .  \n\n",
    }


def chat_packets():
    """A binary property list of an array of chat packets as the service sends them."""
    day = datetime.datetime(2026, 3, 1, 12, 0, 0)
    chats = {"tag": "iq", "content": [{"query": "set-chats", "selfuid": "U1",
                                       "users": {"U2": {"info": {"name": "Bob", "profileimage": {"data": b"x"}}}},
                                       "chats": [{"chatuid": "c1", "counter": 2, "participants": [{"uid": "U2"}]},
                                                 {"chatuid": "g1", "participants": [
                                                     {"uid": "U2"}, {"uid": "U3", "lastseen": day}]}]}]}
    message = lambda uid, when, status=0: {"uid": uid, "from": "U2", "username": "Bob", "status": status,
                                           "body": "m%d" % uid, "ts": when, "hash": "H%d" % uid, "type": "chat"}
    messages = {"chatuid": "c1", "tag": "message", "content": [
        message(10, day), message(12, day + datetime.timedelta(days=1)), message(11, day, 1), message(11, day)]}
    presences = {"chatuid": "c1", "tag": "presence", "content": [
        {"type": "sent", "uids": [20, 21], "tmpuids": [1, 2]}, {"type": "typing"}, {"type": "delivered", "uids": [10]},
        {"type": "read", "uids": [10, 99]}, {"type": "sent", "uids": [1], "tmpuids": []}]}
    queries = {"tag": "iq", "content": [
        {"query": "set-user-status", "uid": "U2", "status": "away", "lastseen": day},
        {"query": "set-user-status", "uid": "U2", "status": "online"},
        {"query": "set-unread-counts", "counts": {"c1": 3, "g1": "x"}}, {"query": "get-chats"}, "not a dictionary"]}
    plist = lambda value: plistlib.dumps(value, fmt=plistlib.FMT_BINARY)
    return {
        "session": plist([chats, messages, presences, queries, messages, chats]),
        "no-chats": plist([messages, {"tag": "iq", "content": [{"query": "set-chats"}]}, messages]),
        "odd-forms": plist([{"chatuid": "c1", "tag": "message", "content": "x"}, {"tag": 7}, chats,
                            {"chatuid": "c1", "tag": "message", "content": [{"body": "no uid"}, {"uid": 1.5}]}]),
    }


def rdg_packets():
    """0, the read interval and an OUT channel's packets; 1 and one packet; 2 and the HTTP answers of the legs."""
    import struct

    def packet(kind, body=b""):
        return struct.pack("<HHI", kind, 0, 8 + len(body)) + body

    def data(payload):
        return packet(0xA, struct.pack("<H", len(payload)) + payload)

    message = "Hello".encode("utf-16-le") + b"\0\0"
    stream = (data(b"\x03\x00\x00\x0b\x06\xd0\x00\x00\x12\x34\x00") + packet(0xD)
              + packet(0xB, struct.pack("<H", len(message)) + message) + data(bytes(range(200)))
              + packet(0x10, struct.pack("<I", 0)))
    challenge = "TlRMTVNTUAACAAAADAAMADgAAAAFgomiASNFZ4mrze8AAAAAAAAAAAAAAAAAAAAAAAAAAA=="
    answers = ("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM\r\n"
               "Content-Length: 0\r\n\r\n"
               "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " + challenge + "\r\nContent-Length: 4\r\n\r\nbody"
               "HTTP/1.1 200 OK\r\n\r\n").encode() + bytes(100)
    return {
        "stream": b"\x00\x07" + stream,
        "stream-whole": b"\x00\xff" + stream,
        "stream-bad-length": b"\x00\x03" + data(b"ab") + struct.pack("<HHI", 0xA, 0, 7),
        "stream-data-past-packet": b"\x00\x10" + packet(0xA, struct.pack("<H", 9) + b"abc"),
        "stream-wrong-type": b"\x00\x10" + data(b"x") + packet(0x5, bytes(10)),
        "handshake-response": b"\x01" + packet(0x2, struct.pack("<IBBHH", 0, 1, 0, 0, 0)),
        "tunnel-response": b"\x01" + packet(0x5, struct.pack("<HIHH", 0, 0, 0x13, 0) + struct.pack("<II", 7, 10)
                                              + struct.pack("<H", len(message)) + message),
        "tunnel-refused": b"\x01" + packet(0x5, struct.pack("<HI", 0, 0x800759DB)),
        "auth-response": b"\x01" + packet(0x7, struct.pack("<IHH", 0, 7, 0) + struct.pack("<IIH", 1, 300, 2) + b"ok"),
        "channel-response": b"\x01" + packet(0x9, struct.pack("<IHH", 0, 7, 0) + struct.pack("<IHH", 1, 3391, 2)
                                               + b"ck"),
        "close": b"\x01" + packet(0x10, struct.pack("<I", 0)),
        "answers": b"\x02" + answers,
        "answer-refused": b"\x02HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\n\r\nno!",
    }


def zvp_clipboard():
    """CLIPBOARD channel streams behind a choice byte: bit 0 manual mode, bit 1 the user answers every proposal,
    bit 2 with the other button."""
    import sys
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "peers"))
    import zvp_coder as z

    def framed(*bodies):
        return b"".join(z.put_varint(z.zigzag(len(body))) + body for body in bodies)

    def message(name, **members):
        return z.encode_clipboard(z.CLIPBOARD_NAMES[name], members)

    caps = message("ServerCaps", caps={"fileContract": True, "autoSyncAvailable": True, "maxSize": 64, "files": 0})
    text = [("public.utf8-plain-text", b"hello"), ("public.html", b"")]
    contract = bytes.fromhex("62706c6973743030d10102557061746873a008") + bytes(23)
    return {
        "clipboard-text": b"\x00" + framed(caps, message("Promises", sequence=3, clipboard=text, contract=-1),
                                           message("DataRequest", sequence=3, clipboard=text[:1]),
                                           message("Data", sequence=3, clipboard=text),
                                           message("Status", sequence=3, status=0), message("Status", sequence=4,
                                                                                          status=1)),
        "clipboard-manual": b"\x01" + framed(caps, message("Promises", sequence=1, clipboard=text)),
        "clipboard-files": b"\x02" + framed(caps, message("FileContractProposalNew"),
                                            message("Promises", sequence=5, contract=2,
                                                    clipboard=[("com.corvane.file-contract", contract)]),
                                            message("FileContractBlock", tag=0, contract=2, file=0, status=0,
                                                    offset=0, data=b"abc"),
                                            message("FileContractBlock", tag=0, contract=2, file=0, status=2,
                                                    offset=0),
                                            message("FileContractBlockRequest", tag=1, contract=0, file=-1,
                                                    length=1 << 62, offset=-5),
                                            message("FileContractClose", contract=0)),
        "clipboard-cancel": b"\x06" + framed(caps, message("FileContractProposalNew"),
                                             message("FileContractProposalNew")),
        "clipboard-bad": b"\x00" + framed(b"\x00\x02\x18\x06abc", b"\x00\x14", b"\x00\x08", b"\x00\x18"),
    }


def cloud_storage_replies():
    """A listing reply (first byte 0), a state file (1), length-prefixed fields (2)."""
    listing = {"entries": [
        {".tag": "file", "path_display": "/Folder/File.txt", "content_hash": "ab" * 32,
         "client_mtime": "Sun, 06 Nov 1994 08:49:37 GMT"},
        {".tag": "folder", "path_display": "/Folder"},
        {".tag": "deleted", "path_display": "/"},
        {".tag": "file", "path_display": "/../../x"},
        {".tag": "file", "path_display": "/a//b"},
        {".tag": "file", "path_display": "/x\u0000y"},
    ], "cursor": "c1", "has_more": False}
    state = plistlib.dumps({"modified": ["a", "b/c"], "deleted": ["d"]}, fmt=plistlib.FMT_BINARY)
    return {
        "listing": b"\x00" + json.dumps(listing).encode(),
        "state": b"\x01" + state,
        "state-deleted-only": b"\x01" + plistlib.dumps({"deleted": ["x"]}, fmt=plistlib.FMT_BINARY),
        "fields": b"\x02\x1aZVKeychain-v1\x40" + bytes(range(32)) + b"\x00",
        "field-past-end": b"\x02\x08abc",
    }


def link_markup():
    """Notice and alert texts with link tags."""
    return {
        "three": b'Copy <a href="files">3 files</a> now',
        "bare": b"<a>Open</a> and <a href='x'>x</a>",
        "unclosed": b"never <a href='x'>closed",
        "spaces": b"<a  href = 'say \"<hi'  >q</a  >!",
        "plain": b"no tags at all \xc3\xa9",
    }
def rdp_codec_seeds():
    """RemoteFX messages (first byte: a quarter of the first message's length), NSCodec messages (width - 1,
    height - 1 first), planar bitmaps (format, width - 1, height - 1, x, y first) and region steps."""
    def block(kind, body):
        return struct.pack("<HI", kind, len(body) + 6) + body

    def channel(kind, body, channel_id=0):
        return block(kind, bytes([1, channel_id]) + body)

    headers = (block(0xCCC0, struct.pack("<IH", 0xCACCACCA, 0x0100)) + block(0xCCC1, bytes([1, 1, 0, 1]))
               + block(0xCCC2, bytes([1, 0]) + struct.pack("<HH", 128, 64))
               + channel(0xCCC3, bytes([0]) + struct.pack("<HH", 64, 1 << 9), 0xFF))

    def tile(x, y, y_data):
        return block(0xCAC3, bytes([0, 0, 0]) + struct.pack("<HHHHH", x, y, len(y_data), 1, 1) + y_data + b"\x88\x80")

    tiles = tile(0, 0, b"\x88\x00\x00") + tile(1, 0, b"\xa8")
    tileset = channel(0xCCC7, struct.pack("<HHHBBHI", 0xCAC2, 0, 0, 1, 64, 2, len(tiles)) + bytes([0x66] * 5) + tiles)
    frame = (channel(0xCCC4, struct.pack("<IH", 0, 1))
             + channel(0xCCC6, bytes([1]) + struct.pack("<HHHHHHH", 1, 0, 0, 128, 64, 0xCAC1, 1)) + tileset
             + channel(0xCCC5, b""))
    rfx = {
        "headers-then-frame": bytes([len(headers) // 4]) + headers + frame,
        "one-message": bytes([0]) + headers + frame,
    }
    planes = [bytes([100, 110, 120, 130]), bytes([0, 10, 0x80, 0]), bytes([0, 0, 0, 0xEC]), b""]
    nsc_raw = b"".join(struct.pack("<I", len(p)) for p in planes) + bytes([1, 0, 0, 0]) + b"".join(planes)
    luma = bytes([7, 7, 0xFF]) + struct.pack("<I", 300) + bytes([9, 9, 94, 1, 2, 3, 4])
    nsc_rle = struct.pack("<IIII", len(luma), 0, 0, 0) + bytes([3, 0, 0, 0]) + luma
    nsc = {"raw-2x2": bytes([1, 1]) + nsc_raw, "rle-20x20": bytes([19, 19]) + nsc_rle}
    planar = {
        "raw-noalpha": bytes([0, 1, 1, 1, 1, 0x20]) + bytes(range(12)) + b"\0",
        "rle-alpha": bytes([2, 0, 0, 0, 0, 0x10, 0x10, 11, 0x10, 22, 0x10, 33, 0x10, 44]),
        "colour-loss": bytes([1, 1, 1, 2, 2, 0x23]) + bytes([100] * 4 + [0x10] * 4 + [0] * 4),
    }
    region = {
        "gap-fill": bytes([0, 0, 0, 10, 10, 0, 0, 20, 10, 30, 0, 0, 5, 20, 25, 1]),
        "cross-and-cut": bytes([0, 10, 0, 20, 30, 0, 0, 10, 30, 20, 1, 5, 5, 25, 25, 0, 40, 40, 60, 60, 1]),
    }
    return rfx, nsc, planar, region


def viewer_drop_names():
    """Remote file URLs of a drag out, one a line."""
    return {
        "plain": "file:///Users/bob/a.txt\nfile:///Users/bob/Makefile\nfile:///Users/bob/a.txt",
        "escaped": "file://host/q%20r.tar.gz\nfile:///x/%2E%2E\nfile:///a%2Fb\nfile:///c%0Ad",
        "broken": "file:///bad%zz\nfile:///trunc%2\nfile://\nhttp://host/y\nfile:///\n",
        "folders": "file:///a/b/\nfile:///.\nfile:///.profile\nfile:///%00",
    }


def servers_drops():
    """Payloads of a drop of computers from the server list."""
    def payload(value):
        return plistlib.dumps(value, fmt=plistlib.FMT_BINARY)
    return {
        "three": payload({"servers": [{"serveruid": "a"}, {"serveruid": "b"}, {"serveruid": "c"}],
                          "categoryUID": "cat"}),
        "mixed": payload({"servers": [{"serveruid": 5}, "plain", {"name": "x"}, {"serveruid": "d"}]}),
        "no-servers": payload({"server": [{"serveruid": "a"}]}),
        "servers-not-array": payload({"servers": {"serveruid": "a"}}),
        "root-array": payload([{"serveruid": "a"}]),
        "cut": payload({"servers": [{"serveruid": "a"}]})[:20],
    }


def shell_hand_over():
    """Hand-over messages of a later start, and URLs as log lines show them."""
    def message(*words):
        body = b"".join(word + b"\0" for word in words)
        return struct.pack(">I", len(body)) + body
    return {
        "url": message(b"vnc://bob:pw@host:5901/?type=vnc&password=x#token=y"),
        "file-and-list": message(b"/home/bob/office.rdp", b"--show-list"),
        "empty": message(),
        "empty-word": message(b""),
        "too-long": struct.pack(">I", 70000) + b"x" * 16,
        "plain-url": b"zevolan://gsauth#access_token=a&refresh_token=b",
        "odd-url": b"a://@:@?&=&#",
    }


def chat_links():
    """Chat message bodies with web and mail addresses among other schemes."""
    return {
        "web": "see https://example.com/a?b=(1). or www.example.org!".encode(),
        "mail": b"write to ann.lee@example.org or mailto:bob@example.com?subject=hi",
        "schemes": b"zevolan://connect?host=10.0.0.1 vnc://h:5900 file:///etc/passwd javascript:alert(1)",
        "unicode": "\U0001F600 HTTPS://\u00e9xample.com/\u00fc \u3000www.x.y".encode(),
    }


def cliprdr_pdu(msg_type, flags, body):
    return struct.pack("<HHI", msg_type, flags, len(body)) + body


def cliprdr_pdus():
    """Clipboard channel PDUs of a server: capabilities, monitor ready, format lists, requests and responses."""
    caps = cliprdr_pdu(7, 0, struct.pack("<HHHHII", 1, 0, 1, 12, 2, 0x02))
    ready = cliprdr_pdu(1, 0, b"")
    long_list = cliprdr_pdu(2, 0, struct.pack("<I", 13) + b"\0\0" + struct.pack("<I", 0xC004)
                            + "HTML Format".encode("utf-16-le") + b"\0\0")
    short_list = cliprdr_pdu(2, 4, struct.pack("<I", 13) + bytes(32) + struct.pack("<I", 0xC0A0)
                             + b"Rich Text Format".ljust(32, b"\0"))
    text = cliprdr_pdu(5, 1, "h\u00e9\r\nx\0".encode("utf-16-le"))
    head = "Version:0.9\r\nStartHTML:%010d\r\nEndHTML:%010d\r\nStartFragment:%010d\r\n"
    size = len(head % (0, 0, 0))
    html = cliprdr_pdu(5, 1, (head % (size, size + 8, size)).encode("ascii") + b"<b>x</b>")
    dib = cliprdr_pdu(5, 1, struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 8, 0, 4, 0, 0, 0, 0) + bytes(1028))
    request = cliprdr_pdu(4, 0, struct.pack("<I", 13))
    return caps, ready, long_list, short_list, text, html, dib, request


def rdp_channel_chunks():
    """Chunk records: flags (top bit: the second channel), total u32, length u8, bytes."""
    def chunk(flags, total, data):
        return struct.pack("<BIB", flags, total, len(data)) + data
    caps, ready, long_list = cliprdr_pdus()[:3]
    return {
        "whole": chunk(3, len(caps), caps) + chunk(3, len(ready), ready),
        "three": chunk(1, len(long_list), long_list[:10]) + chunk(0, len(long_list), long_list[10:20])
        + chunk(2, len(long_list), long_list[20:]),
        "beyond-total": chunk(1, 4, b"abc") + chunk(2, 4, b"de"),
        "orphan": chunk(0, 9, b"abc") + chunk(2, 9, b"def"),
        "cap": chunk(0x81, 0x01000001, b"x") + chunk(0x82, 0x01000001, b"y") + chunk(1, 0x04000001, b"z"),
        "suspend": chunk(0x21, 3, b"abc") + chunk(0x43, 3, b"abc"),
    }


def rdp_cliprdr():
    """The first byte: 1 long names; then PDUs with a u16 length prefix each."""
    def framed(*pdus):
        return b"".join(struct.pack("<H", len(p)) + p for p in pdus)
    caps, ready, long_list, short_list, text, html, dib, request = cliprdr_pdus()
    return {
        "long-text": b"\1" + framed(caps, ready, long_list, text),
        "long-html": b"\1" + framed(caps, ready, long_list, html),
        "short-rtf": b"\0" + framed(ready, short_list, cliprdr_pdu(5, 1, b"{\\rtf1 x}")),
        "dib": b"\0" + framed(ready, cliprdr_pdu(2, 0, struct.pack("<I", 8) + bytes(32)), dib),
        "request": b"\1" + framed(caps, ready, request, cliprdr_pdu(4, 0, struct.pack("<I", 0xD010))),
        "hostile": b"\1" + framed(struct.pack("<HHI", 2, 0, 400) + b"\x0d\0\0\0", cliprdr_pdu(7, 0, b"\1\0\0\0\1\0\2\0")),
    }


def updater_feeds():
    """Update feeds: an offer with release notes, a second channel, a repeated enclosure, none at all."""
    head = '<?xml version="1.0"?><rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">'
    enclosure = ('<enclosure url="https://h/zevolan.zip" length="1234" sparkle:version="101" '
                 'sparkle:shortVersionString="1.3" sparkle:edSignature="AAAA"/>')
    return {
        "offer": head + "<channel><item><title>t</title><sparkle:releaseNotesLink>https://h/n.html"
                 "</sparkle:releaseNotesLink>" + enclosure + "</item></channel></rss>",
        "second-channel": head + "<channel/><channel><item>" + enclosure + "</item><item/></channel></rss>",
        "two-enclosures": head + "<channel><item>" + enclosure + "<enclosure/></item></channel></rss>",
        "no-item": head + "<channel><title>x</title></channel></rss>",
    }


def rdp8_bulk():
    """PDUs of a 16-bit length and the bytes through one RDP 8.0 context."""
    pdu = lambda body: struct.pack("<H", len(body)) + body
    example = bytes([0xE0, 0x24, 0x20, 0x90, 0x88, 0x71, 0x1F, 0xB2, 0x01])
    multipart = bytes([0xE1, 2, 0, 5, 0, 0, 0]) + struct.pack("<I", 4) + b"\x04abc" + struct.pack("<I", 3) + b"\x04de"
    return {
        "example": pdu(example) + pdu(bytes([0xE0, 0x04]) + b"raw"),
        "multipart": pdu(multipart) + pdu(example),
        "empty": pdu(bytes([0xE0, 0x24, 0x55, 0x08])),
    }


def rdp_clear():
    """The codec byte (bit 0 alpha, bit 1 exchanged red and blue), the target's x and y bytes, then frames of a
    16-bit length and the bytes."""
    pdu = lambda body: struct.pack("<H", len(body)) + body
    def frame(flags, residual=b"", bands=b"", subcodecs=b"", glyph=None):
        head = bytes([flags, 0]) + (struct.pack("<H", glyph) if glyph is not None else b"")
        return head + struct.pack("<III", len(residual), len(bands), len(subcodecs)) + residual + bands + subcodecs
    # Target 16 x 16 at (0, 0): a residual of one run, a band with a short V-bar miss and hits, raw and RLEX rects.
    residual = b"\x10\x20\x30\xff" + struct.pack("<H", 256)
    bars = struct.pack("<H", 5 << 8 | 2) + b"\x01\x02\x03" * 3 + struct.pack("<H", 0x8000) + struct.pack("<HB", 0x4000, 1)
    bands = struct.pack("<HHHH", 1, 3, 0, 7) + b"\x09\x09\x09" + bars
    rlex = b"\x02" + b"\x00\x00\xaa\x00\x00\xbb" + b"\x03\x02\x01\x00"
    subcodecs = (struct.pack("<HHHHIB", 2, 2, 2, 2, 12, 0) + bytes(range(12))
                 + struct.pack("<HHHHIB", 0, 10, 5, 1, len(rlex), 2) + rlex)
    return {
        "clear-layers": b"\x00\x00\x00" + pdu(frame(0, residual, bands, subcodecs)),
        "clear-glyph": b"\x02\x00\x00" + pdu(frame(0x01, residual, glyph=7)) + pdu(bytes([0x03, 1, 7, 0])),
        "alpha": b"\x01\x00\x00" + pdu(b"\x4c\x41\x01\x00\x80\xff\x10\x00\x00\x01") + pdu(b"\x4c\x41\x00\x00" + bytes(256)),
    }


def rdp_h264():
    """The form byte (bit 0 AVC444, the rest the context size), then one AVC420 or AVC444 bitmap stream around a
    32 x 32 libx264 picture (SPS, PPS and an IDR slice, made once with ffmpeg)."""
    picture = bytes.fromhex(
        "000000016742c00adc96c044000003000400000300503c489e0000000168ce0f2c8000000165888437c4222a00c08e25e021"
        "4c880004026b50618003c5e33a31a3a05f77ff80e20202320e80808cbf932261778bf1b95e63c8d171d44fff13eca47220f6"
        "7633ffb059a5c54825913fdb6c728c04d518e7d52b8c1a328dbabd40eb3368e0ff1fdf2838a8baa86cbfef810001e00c0a26"
        "11000c3070009f330ab31d02117d7a065e8019512cd237c80e54fffd1c0ae624b11a4006eb8a2ab1daa31af4c783bec8f513"
        "60092027ffee630e56bcf45b8dfeec4c047daec29ca90001021641091b1cd5ab4c941999cdcbebfffe0d8340710206650021"
        "78df2123e1759ffeb86906110b49f47abc0d5ac4ac562b1eaf5835d889205d2e7fbe708c8ace5220ea01facf1668ef3eb4a6"
        "a06c43d36df38232a3391d075507ae7d0dc68fed8280008061000040802870f91a05e4521009333689a5b70c82c093b3b660"
        "d5129fdf60d21abf40b532afdf77448fe3047d5fad9c0b929e012bc550da34f60393ffde608d8912c523cdffc80063843f0d"
        "1ec08907f3c01e2000800d10000b0000800c8437b8f9603a1bdc3cb04000162000d70481b01c000b10006b83c0d88f87fe83"
        "53c0004017ff9e0078800400040ba211ca7705d825dc3ec1088b704040cc07445b83820662")
    meta = lambda rects: struct.pack("<I", len(rects)) + b"".join(struct.pack("<HHHH", *r) for r in rects) + \
        b"".join(bytes([22, 100]) for _ in rects)
    avc420 = meta([(0, 0, 32, 32), (8, 8, 16, 16)]) + picture
    luma = meta([(0, 0, 32, 16)]) + picture
    return {
        "avc420": bytes([32]) + avc420,
        "avc444-both": bytes([33]) + struct.pack("<I", len(luma)) + luma + meta([(0, 0, 16, 32)]) + picture,
        "avc444-chroma": bytes([33]) + struct.pack("<I", len(luma) | 2 << 30) + luma,
        "avc420-past-context": bytes([2]) + meta([(0, 0, 64, 64)]) + picture,
    }


def rdp_progressive():
    """Two size bytes, then messages of a 16-bit length and the bytes: a first pass and an upgrade of tile (0, 0)."""
    pdu = lambda body: struct.pack("<H", len(body)) + body
    block = lambda kind, body: struct.pack("<HI", kind, len(body) + 6) + body
    sync = block(0xCCC0, struct.pack("<IH", 0xCACCACCA, 0x0100))
    quant = bytes([0x66] * 5)
    prog = lambda ll: bytes([0]) + (bytes([ll]) + bytes(4)) * 3
    def region(progs, tiles):
        data = b"".join(tiles)
        head = struct.pack("<BHBBBHI", 64, 1, 1, len(progs), 0, len(tiles), len(data))
        return block(0xCCC4, head + struct.pack("<HHHH", 0, 0, 64, 64) + quant + b"".join(progs) + data)
    first = block(0xCCC6, struct.pack("<BBBHHBB", 0, 0, 0, 0, 0, 0, 0) + struct.pack("<HHHH", 0, 0, 0, 0))
    raws = [bytes([0xFF] * 21), bytes(21), bytes(21)]
    upgrade = block(0xCCC7, struct.pack("<BBBHHB", 0, 0, 0, 0, 0, 1) + struct.pack("<6H", 0, 21, 0, 21, 0, 21)
                    + b"".join(raws))
    return {
        "passes": b"\x05\x01" + pdu(sync + region([prog(2)], [first])) + pdu(region([prog(2), prog(0)], [upgrade])),
        "frame": b"\x0a\x02" + pdu(block(0xCCC1, struct.pack("<IH", 1, 1)) + block(0xCCC3, bytes([0, 64, 0, 0]))
                                  + block(0xCCC2, b"")),
    }


def rdpdr_pdus():
    """PDUs of a 16-bit length each: the opening, then requests on the disk (device 1) and the printer (device 2)."""
    pdu = lambda body: struct.pack("<H", len(body)) + body
    core = lambda packet, body: struct.pack("<HH", 0x4472, packet) + body
    irp = lambda device, file_id, completion, major, minor, body: core(
        0x4952, struct.pack("<IIIII", device, file_id, completion, major, minor) + body)
    name = lambda text: (text + "\0").encode("utf-16-le")
    create = lambda path, disposition, options=0, access=0x10000000: struct.pack(
        "<IQIIIII", access, 0, 0, 7, disposition, options, len(name(path))) + name(path)
    opening = (pdu(core(0x496E, struct.pack("<HHI", 1, 12, 3))) + pdu(core(0x5350, struct.pack("<HH", 1, 0)
               + struct.pack("<HHI", 4, 8, 2))) + pdu(core(0x4343, struct.pack("<HHI", 1, 12, 3)))
               + pdu(core(0x554C, b"")))
    # FileIds follow the device ids: the disk is 1, the printer 2, so the first file opened is 3.
    files = (pdu(irp(1, 0, 1, 0, 0, create("\\a.txt", 1))) + pdu(irp(1, 3, 2, 3, 0, struct.pack("<IQ", 4, 2) + bytes(20)))
             + pdu(irp(1, 3, 3, 4, 0, struct.pack("<IQ", 3, 1) + bytes(20) + b"xyz"))
             + pdu(irp(1, 3, 4, 5, 0, struct.pack("<II", 5, 0) + bytes(24)))
             + pdu(irp(1, 3, 5, 6, 0, struct.pack("<II", 10, 16) + bytes(24) + struct.pack("<BBI", 1, 0, 10) + name("\\b.t")[:10]))
             + pdu(irp(1, 3, 6, 2, 0, bytes(32))))
    listing = (pdu(irp(1, 0, 1, 0, 0, create("\\", 1, 1))) + pdu(irp(1, 3, 2, 12, 1, struct.pack("<IBI", 3, 1, len(name("\\*")))
               + bytes(23) + name("\\*"))) + pdu(irp(1, 3, 3, 12, 1, struct.pack("<IBI", 1, 0, 0) + bytes(23)))
               + pdu(irp(1, 0, 4, 10, 0, struct.pack("<II", 1, 0) + bytes(24)))
               + pdu(irp(1, 3, 5, 12, 2, struct.pack("<II", 0, 0x17))))
    escape = (pdu(irp(1, 0, 1, 0, 0, create("\\out\\keep.txt", 5))) + pdu(irp(1, 0, 2, 0, 0, create("\\..\\outside\\x", 2)))
              + pdu(irp(1, 0, 3, 0, 0, create("\\dir", 1, 0x1001, 0x10010000)))
              + pdu(irp(1, 3, 4, 6, 0, struct.pack("<II", 13, 1) + bytes(24) + b"\x01")) + pdu(irp(1, 3, 5, 2, 0, bytes(32))))
    printer = (pdu(irp(2, 0, 1, 0, 0, bytes(32))) + pdu(irp(2, 3, 2, 4, 0, struct.pack("<IQ", 4, 0) + bytes(20) + b"%!PS"))
               + pdu(irp(2, 3, 3, 2, 0, bytes(32))) + pdu(struct.pack("<HHI", 0x5052, 0x5043, 1)))
    return {"opening": opening, "files": opening + files, "listing": listing, "escape": escape, "printer": printer}


def certificate_details():
    """The DER certificates of the certificate target's corpus, whole and cut short."""
    seeds = {}
    folder = os.path.join(HERE, "corpus", "FuzzCertificate")
    for name in sorted(os.listdir(folder)):
        if name.endswith(".der"):
            with open(os.path.join(folder, name), "rb") as source:
                data = source.read()
            seeds[name] = data
            seeds[name[:-4] + "-cut.der"] = data[:len(data) // 2]
    seeds["empty-sequence"] = b"\x30\x00"
    return seeds

def rdp_dynamic_channels():
    """drdynvc and rail PDUs as a server sends them: each a channel byte (bit 0 rail, bit 1 the listener writes
    the byte's upper six bits as a length after it) and a u16 length."""
    def pdu(channel, body):
        return struct.pack("<BH", channel, len(body)) + body

    input_name = b"Microsoft::Windows::RDS::Input\0"
    opening = (pdu(0, bytes.fromhex("500002000000000000000000")) + pdu(0, b"\x10\x03A\0")
               + pdu(0, b"\x10\x05" + input_name))
    return {
        "caps-create-data": opening + pdu(0, b"\x30\x03abc") + pdu(0xFE, b"\x24\x03\x00\x10" + bytes(1000))
        + pdu(0, b"\x30\x03" + bytes(1200)) + pdu(0, b"\x40\x03"),
        "touch-ready": opening + pdu(0, b"\x30\x05" + struct.pack("<HII", 1, 10, 0x00010000))
        + pdu(0, b"\x30\x05" + struct.pack("<HI", 4, 6)),
        "data-first-huge": opening + pdu(0, b"\x28\x03" + struct.pack("<I", 0xFFFFFFFF) + b"xyz"),
        "wide-ids": pdu(0, b"\x12" + struct.pack("<I", 70000) + b"A\0") + pdu(0, b"\x32" + struct.pack("<I", 70000) + b"q")
        + pdu(0, b"\x42" + struct.pack("<I", 70000)),
        "rail-handshake": pdu(1, struct.pack("<HHI", 5, 8, 0x1DB0)) + pdu(1, struct.pack("<HHII", 0x13, 12, 1, 0)),
        "rail-orders": pdu(1, struct.pack("<HHIB", 3, 9, 0x77, 1)) + pdu(1, struct.pack("<HHIHHHH", 9, 16, 7, 1, 9, 100, 200))
        + pdu(1, struct.pack("<HH", 0x0A, 24) + struct.pack("<I8H", 7, 1, 2, 3, 4, 5, 6, 7, 8))
        + pdu(1, struct.pack("<HHI", 0x0D, 8, 2))
        + pdu(1, struct.pack("<HHHHIHH", 0x80, 20, 0, 2, 5, 0, 4) + "ab".encode("utf-16-le"))
        + pdu(1, struct.pack("<HHI", 0x0F, 520, 5) + bytes(512)),
    }


def rdp_sound():
    """Records of a selector (even: rdpsnd with the clock step in its upper bits, odd: AUDIO_INPUT), a u16 length
    and the bytes."""
    def rec(selector, body):
        return struct.pack("<BH", selector, len(body)) + body

    def snd(msg_type, body, body_size=None):
        return struct.pack("<BBH", msg_type, 0, len(body) if body_size is None else body_size) + body

    def fmt(tag, channels, rate, bits, extra=b""):
        align = channels * bits // 8
        return struct.pack("<HHIIHHH", tag, channels, rate, rate * align, align, bits, len(extra)) + extra

    pcm = fmt(1, 2, 44100, 16)
    formats = snd(7, struct.pack("<IIIHHBHB", 0, 0, 0, 0, 3, 0, 6, 0) + pcm + fmt(0xA106, 2, 48000, 16, b"\x11\x90")
                  + fmt(1, 1, 22050, 8))
    info = snd(2, struct.pack("<HHB3x", 0x100, 0, 3) + b"abcd", 16)
    mic_formats = b"\x02" + struct.pack("<II", 2, 0) + pcm + fmt(1, 1, 22050, 16)
    return {
        "play": rec(0, formats) + rec(0, snd(6, struct.pack("<HH", 0x1234, 0x400))) + rec(0, info)
        + rec(20, b"\0\0\0\0efgh") + rec(200, snd(3, struct.pack("<I", 0x8000FFFF))) + rec(0, snd(1, b""))
        + rec(254, b"") + rec(254, b""),
        "aac": rec(0, formats) + rec(0, snd(2, struct.pack("<HHB3x", 5, 1, 1) + b"wxyz", 12)) + rec(2, b"\0\0\0\0"),
        "short-wave": rec(0, formats) + rec(0, snd(2, struct.pack("<HHB3x", 1, 0, 1), 8))
        + rec(0, snd(6, struct.pack("<HH", 1, 2))),
        "mic": rec(1, b"\x01" + struct.pack("<I", 1)) + rec(1, mic_formats) + rec(1, b"\x03" + struct.pack("<II", 1024, 0))
        + rec(1, b"\x07" + struct.pack("<I", 1)) + rec(1, b"\x07" + struct.pack("<I", 2)),
        "mic-encoder": rec(1, mic_formats) + rec(1, b"\x03" + struct.pack("<II", 1024, 1)),
    }


def rdp_gfx_messages():
    """Graphics pipeline messages, each a u16 length (top bit: re-open the channel first) and uncompressed RDP 8.0
    segmented data holding MS-RDPEGFX PDUs."""
    def pdu(cmd, body):
        return struct.pack("<HHI", cmd, 0, 8 + len(body)) + body

    def message(*pdus, reopen=False):
        body = b"\xe0\x04" + b"".join(pdus)
        return struct.pack("<H", len(body) | (0x8000 if reopen else 0)) + body

    reset = pdu(14, struct.pack("<IIIIIIII", 64, 64, 1, 0, 0, 63, 63, 1) + bytes(300))
    create = pdu(9, struct.pack("<HHHB", 1, 32, 32, 0x21)) + pdu(9, struct.pack("<HHHB", 2, 8, 8, 0x20))
    mapped = pdu(15, struct.pack("<HHII", 1, 0, 8, 8))
    frame = (pdu(11, struct.pack("<II", 0, 1)) + pdu(4, struct.pack("<H4BH4H", 1, 1, 2, 3, 4, 1, 0, 0, 16, 16))
             + pdu(5, struct.pack("<HH4HHHH", 1, 1, 0, 0, 8, 8, 1, 4, 4))
             + pdu(6, struct.pack("<HQH4H", 1, 7, 1, 0, 0, 4, 4)) + pdu(7, struct.pack("<HHHHH", 1, 1, 1, 20, 20))
             + pdu(8, struct.pack("<H", 1)) + pdu(12, struct.pack("<I", 1)))
    raw = pdu(1, struct.pack("<HHB4HI", 1, 0, 0x20, 0, 0, 2, 2, 16) + bytes(range(16)))
    meta = struct.pack("<I4HBB", 1, 0, 0, 16, 16, 0x16, 100)
    avc = (pdu(1, struct.pack("<HHB4HI", 1, 11, 0x20, 0, 0, 16, 16, len(meta) + 4) + meta + b"\0\0\0\1")
           + pdu(1, struct.pack("<HHB4HI", 1, 14, 0x20, 0, 0, 16, 16, len(meta) + 8)
                 + struct.pack("<I", 0x40000000) + meta + b"\0\0\0\1"))
    alpha = pdu(1, struct.pack("<HHB4HI", 1, 12, 0x20, 0, 0, 2, 2, 8) + b"AL\0\0" + bytes([9, 9, 9, 9]))
    return {
        "opening": message(pdu(19, struct.pack("<III", 0x000A0301, 4, 0)), reset, create, mapped) + message(frame),
        "codecs": message(reset, create, mapped) + message(raw, alpha, avc),
        "reopen": message(reset, create, mapped, frame) + message(create, frame, reopen=True),
        "window": message(reset, create, pdu(21, struct.pack("<HQII", 1, 0x42, 32, 32)), frame),
    }


def rdp_remote_app():
    """Window orders (after their control byte), display-control messages and mappings, as FuzzRdpRemoteApp's
    records: selector, u16 length, body."""
    def record(selector, body):
        return struct.pack("<BH", selector, len(body)) + body

    def window_order(flags, body):
        payload = struct.pack("<I", flags) + body
        return struct.pack("<H", 3 + len(payload)) + payload

    title = "Calc".encode("utf-16-le")
    create = window_order(0x11000000 | 0x4 | 0x10 | 0x400 | 0x800 | 0x100,
                          struct.pack("<I", 5) + b"\x05" + struct.pack("<H", len(title)) + title
                          + struct.pack("<iiII", -8, 20, 640, 480) + struct.pack("<H4H", 1, 0, 0, 10, 10))
    colour = b"\x40" * (16 * 16 * 4)
    mask = b"\x00" * (2 * 16)
    icon = struct.pack("<HBBHHHH", 3, 1, 32, 16, 16, len(mask), len(colour)) + mask + colour
    window_icon = window_order(0x41002000, struct.pack("<I", 5) + icon)
    cached = window_order(0x81000000, struct.pack("<IHB", 5, 3, 1))
    notify = window_order(0x52000000, struct.pack("<II", 5, 9) + icon)
    desktop = window_order(0x04000030, struct.pack("<IBI", 5, 1, 5))
    end = window_order(0x04000001, b"")
    delete = window_order(0x21000000, struct.pack("<I", 5))
    caps = struct.pack("<5I", 5, 20, 2, 1000, 1000)
    sizes = struct.pack("<8H", 480, 270, 250, 200, 2100, 2100, 1, 1)
    return {
        "window": record(0, create) + record(0, window_icon) + record(0, cached) + record(0, delete),
        "notify": record(0, create) + record(0, notify) + record(0, desktop) + record(0, end),
        "disp": record(1, caps) + record(1 | (2 << 2), sizes) + record(1 | (4 << 2), sizes),
        "mapped": record(2, bytes([1, 5, 64, 64])) + record(0, create) + record(0, end),
    }


def cloud_pane_navigations():
    """Session id, page shown and address navigated to: the login's hand-over, redirects, other pages."""
    login = "https://login.cloud.test/sign-in"
    return {
        "tokens": ("S-1\n%s\nzararivurevera://gsauth/#access_token=A%%2B1&refresh_token=R+2" % login).encode(),
        "tokens-other-page": b"S-1\nhttps://evil.test/\nzararivurevera://gsauth/#access_token=A",
        "redirect-cloud": b"SESSION-LONG-1\nhttps://hub.cloud.test/p\nzararivurevera://redirect/?url=https%3A%2F%2Fhub.cloud.test%2Fb%3Fa%3D1%23f",
        "redirect-other": b"SESSION-LONG-1\nhttps://hub.cloud.test/p\nzararivurevera://redirect/#url=http%3A%2F%2Fshop.test%2F",
        "redirect-file": b"S\nhttps://hub.cloud.test/p\nzararivurevera://redirect/?url=file%3A%2F%2F%2Fetc%2Fpasswd",
        "page": b"S\n\nhttps://hub.cloud.test/a?sessionid=S&x=1#frag",
        "nested-session": b"S\n\nhttps://hub.cloud.test/a?x=t=/b?sessionid=S2&y=1",
    }


def print_job_pdfs():
    """One-page PDFs as remote print jobs: with a plain and a UTF-16 title, without an Info dictionary, cut short,
    with a broken cross-reference table, and a title that is no string."""
    def pdf(info, xref=True):
        objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"]
        if info is not None:
            objects.append(info)
        out, offsets = b"%PDF-1.4\n", []
        for i, body in enumerate(objects):
            offsets.append(len(out))
            out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
        start = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
        out += b"".join(b"%010d 00000 n \n" % (offset if xref else 7) for offset in offsets)
        tail = b" /Info 4 0 R" if info is not None else b""
        return out + b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (
            len(objects) + 1, tail, start)
    titled = pdf(b"<< /Title (Quarterly report) /Author (x) >>")
    return {
        "titled.pdf": titled,
        "utf16.pdf": pdf(b"<< /Title <FEFF005200650070006F00720074> >>"),
        "untitled.pdf": pdf(None),
        "cut.pdf": titled[: len(titled) // 2],
        "broken-xref.pdf": pdf(b"<< /Title (t) >>", xref=False),
        "title-number.pdf": pdf(b"<< /Title 42 >>"),
    }


if __name__ == "__main__":
    main()

