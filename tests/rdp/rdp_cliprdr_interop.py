"""A cliprdr peer in Python against zvtool rdp cliprdr: the server's PDUs are built here from the clipboard
channel's documented layout (little-endian header msgType, msgFlags, dataLen), sent whole or cut into channel
chunks, and every client PDU the tool prints is decoded here again.

Usage: rdp_cliprdr_interop.py ZVTOOL CASE"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rdp_tool_support  # noqa: E402
from rdp_tool_support import expect  # noqa: E402

CB_MONITOR_READY, CB_FORMAT_LIST, CB_FORMAT_LIST_RESPONSE = 1, 2, 3
CB_FORMAT_DATA_REQUEST, CB_FORMAT_DATA_RESPONSE, CB_CLIP_CAPS = 4, 5, 7


def pdu(msg_type, flags, body):
    return struct.pack("<HHI", msg_type, flags, len(body)) + body


def long_list(entries):
    return b"".join(struct.pack("<I", fid) + name.encode("utf-16-le") + b"\0\0" for fid, name in entries)


def short_list(entries, ascii_names=False):
    out = b""
    for fid, name in entries:
        raw = name.encode("ascii") if ascii_names else name.encode("utf-16-le")
        out += struct.pack("<I", fid) + raw.ljust(32, b"\0")[:32]
    return out


def windows_html(document):
    """A Windows HTML clipboard block around the document, its offsets counted."""
    head = "Version:0.9\r\nStartHTML:%010d\r\nEndHTML:%010d\r\nStartFragment:%010d\r\nEndFragment:%010d\r\n"
    size = len(head % (0, 0, 0, 0))
    body = document.encode("utf-8")
    return (head % (size, size + len(body), size, size + len(body))).encode("ascii") + body


def run(lines, *options):
    stdin = "".join(line + "\n" for line in lines).encode("utf-8")
    out = rdp_tool_support.run("cliprdr", *options, stdin=stdin).stdout.decode("utf-8")
    return [line for line in out.splitlines() if line]


def sends(output):
    return [bytes.fromhex(line[5:]) for line in output if line.startswith("send ")]


def events(output):
    return [line[6:] for line in output if line.startswith("event ")]


def decode(raw):
    msg_type, flags, length = struct.unpack("<HHI", raw[:8])
    expect(length == len(raw) - 8, "dataLen %d of a %d-byte PDU" % (length, len(raw)))
    return msg_type, flags, raw[8:]


def hexline(verb, data):
    return "%s %s" % (verb, data.hex())


def case_opening():
    # Long names: our capabilities answer the server's, then the empty format list.
    out = run([])
    first, second = (decode(p) for p in sends(out))
    expect(first[0] == CB_CLIP_CAPS and first[2] == struct.pack("<HHHHII", 1, 0, 1, 12, 2, 2), "caps %r" % (first,))
    expect(second == (CB_FORMAT_LIST, 0, b""), "empty list %r" % (second,))
    expect(events(out) == ["ready"], "events %r" % events(out))
    # Without the server's capabilities none are sent.
    out = run([], "--no-caps")
    expect([decode(p)[0] for p in sends(out)] == [CB_FORMAT_LIST], "no-caps %r" % out)
    # Short names: our list has 32-byte name fields; the server's ASCII and Unicode short names are read.
    out = run(["offer-html <p>x</p>",
               hexline("pdu", pdu(CB_FORMAT_LIST, 4, short_list([(13, ""), (0xC0A1, "HTML Format")], True))),
               hexline("pdu", pdu(CB_FORMAT_LIST, 0, short_list([(0xC0A2, "Rich Text Format"), (8, "")]))),
               hexline("pdu", pdu(CB_FORMAT_DATA_REQUEST, 0, struct.pack("<I", 0xD010)))],
              "--short-names")
    lists = [decode(p) for p in sends(out)][2:]
    expect(lists[0] == (CB_FORMAT_LIST, 0, short_list([(0xD010, "HTML Format")])), "short offer %r" % (lists[0],))
    expect(lists[1][0] == CB_FORMAT_LIST_RESPONSE and lists[1][1] == 1, "response %r" % (lists[1],))
    expect(events(out)[1:] == ["formats 13,53264", "formats 49329,8", "data-sent 0"], "short formats %r" % events(out))
    # The HTML goes with the offsets header of its format; the fragment is what was offered.
    msg_type, flags, body = lists[3]
    expect(msg_type == CB_FORMAT_DATA_RESPONSE and flags == 1, "html response %r" % (lists[3],))
    header = dict(line.split(":", 1) for line in body.decode("utf-8").split("\r\n")[:5])
    start, end = int(header["StartFragment"]), int(header["EndFragment"])
    expect(header["Version"] == "0.9" and body[start:end] == b"<p>x</p>" and int(header["EndHTML"]) == len(body),
           "html block %r" % body)
    # Long names: a registered name the client does not know keeps the server's id; unnamed unknown ids go.
    out = run([hexline("pdu", pdu(CB_FORMAT_LIST, 0, long_list([(0xC0F0, "Weird"), (0xC0F1, ""), (1, "")])))])
    expect(events(out)[1:] == ["formats 49392,1"], "long formats %r" % events(out))


def case_paste():
    text = "h\u00e9llo \u2713 \U0001F600\r\nzwei"
    server_list = long_list([(13, ""), (0xC004, "HTML Format"), (1, "")])
    response = pdu(CB_FORMAT_DATA_RESPONSE, 1, (text + "\0").encode("utf-16-le"))
    # The response arrives in three chunks with the channel's first and last flags.
    cut = [response[:5], response[5:17], response[17:]]
    chunks = ["chunk %x %d %s" % (flag, len(response), part.hex()) for flag, part in zip((1, 0, 2), cut)]
    html = windows_html("<b>fett</b> \u00fcber")
    local = "Gr\u00fc\u00dfe zwei \u2713"
    out = run([hexline("pdu", pdu(CB_FORMAT_LIST, 0, server_list)), "request 13"] + chunks
              + ["request 53264", hexline("pdu", pdu(CB_FORMAT_DATA_RESPONSE, 1, html)),
                 "offer " + local,
                 hexline("pdu", pdu(CB_FORMAT_LIST_RESPONSE, 1, b"")),
                 hexline("pdu", pdu(CB_FORMAT_DATA_REQUEST, 0, struct.pack("<I", 13)))])
    got = events(out)
    expect(got[:2] == ["ready", "formats 13,53264,1"], "offer %r" % got)
    data = [json.loads(e[5:]) for e in got if e.startswith("data ")]
    expect(data == ["h\u00e9llo \u2713 \U0001F600\nzwei", "<b>fett</b> \u00fcber"], "pasted %r" % data)
    expect(got.count("data-received 0") == 2 and got[-1] == "data-sent 0", "statuses %r" % got)
    pdus = [decode(p) for p in sends(out)][2:]
    expect(pdus[0] == (CB_FORMAT_LIST_RESPONSE, 1, b""), "list response %r" % (pdus[0],))
    expect(pdus[1] == (CB_FORMAT_DATA_REQUEST, 0, struct.pack("<I", 13)), "text request %r" % (pdus[1],))
    expect(pdus[2] == (CB_FORMAT_DATA_REQUEST, 0, struct.pack("<I", 0xC004)), "html request %r" % (pdus[2],))
    expect(pdus[3] == (CB_FORMAT_LIST, 0, long_list([(13, "")])), "local offer %r" % (pdus[3],))
    msg_type, flags, body = pdus[4]
    expect(msg_type == CB_FORMAT_DATA_RESPONSE and flags == 1, "data response %r" % (pdus[4],))
    expect(body.decode("utf-16-le") == local + "\0\0", "copied %r" % body)


def case_hostile():
    good = pdu(CB_FORMAT_LIST, 0, long_list([(13, "")]))
    lines = [
        "chunk 0 10 %s" % good[:4].hex(),                     # a continuation without a first chunk
        "chunk 1 %d %s" % ((64 << 20) + 1, good.hex()),       # an announced PDU past the cap
        "chunk 2 %d %s" % ((64 << 20) + 1, good.hex()),
        "chunk 1 6 %s" % good[:4].hex(),                      # chunks past their announced total
        "chunk 2 6 %s" % good[4:].hex(),
        hexline("pdu", struct.pack("<HHI", 2, 0, 200) + b"\x0d\0\0\0\0\0"),  # dataLen beyond the body
        hexline("pdu", pdu(CB_FORMAT_LIST, 0, b"\x0d\0\0\0\0\0\x11\0")),    # an entry cut short
        hexline("pdu", pdu(CB_CLIP_CAPS, 0, struct.pack("<HHHH", 1, 0, 1, 2))),  # a set shorter than 4 bytes
        hexline("pdu", pdu(CB_FORMAT_DATA_RESPONSE, 1, b"stray")),   # nobody asked
        hexline("pdu", pdu(CB_FORMAT_DATA_REQUEST, 0, struct.pack("<I", 0xD010))),  # never offered
        hexline("pdu", pdu(0x77, 0, b"")),
        hexline("pdu", good),                                 # still speaking after all that
    ]
    out = run(lines)
    pdus = [decode(p) for p in sends(out)][2:]
    expect(pdus == [(CB_FORMAT_DATA_RESPONSE, 2, b""), (CB_FORMAT_LIST_RESPONSE, 1, b"")], "answers %r" % pdus)
    expect(events(out) == ["ready", "data-received -1", "formats 13"], "events %r" % events(out))


def main():
    rdp_tool_support.TOOL = sys.argv[1]
    rdp_tool_support.TIMEOUT = 120
    {"opening": case_opening, "paste": case_paste, "hostile": case_hostile}[sys.argv[2]]()
    print("ok")


if __name__ == "__main__":
    main()
