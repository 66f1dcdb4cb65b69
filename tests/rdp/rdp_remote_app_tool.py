"""zvtool rdp disp and rdp window-orders against messages laid out here from MS-RDPEDISP and MS-RDPERP: the display
control caps message and monitor layouts read back field by field; window, notification-icon and desktop orders
(TS_WINDOW_ORDER_HEADER, TS_ICON_INFO, TS_CACHED_ICON_INFO) and the model's reports in order, hostile orders
refused without a report.

Usage: rdp_remote_app_tool.py ZVTOOL CASE (disp, orders, hostile)"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rdp_tool_support import expect  # noqa: E402

TOOL = sys.argv[1]

# Alternate secondary order of type Windowing (0x0B): class bits 10.
CONTROL = (0x0B << 2) | 0x02
TYPE_WINDOW, TYPE_NOTIFY, TYPE_DESKTOP = 0x01000000, 0x02000000, 0x04000000
STATE_NEW, STATE_DELETED = 0x10000000, 0x20000000
ICON, CACHED_ICON, ICON_BIG = 0x40000000, 0x80000000, 0x00002000
OWNER, STYLE, SHOW, TITLE = 0x02, 0x08, 0x10, 0x04
CLIENT_OFFSET, CLIENT_SIZE, MARGIN_X, MARGIN_Y = 0x4000, 0x10000, 0x80, 0x08000000
RP_CONTENT, ROOT_PARENT, WND_OFFSET, CLIENT_DELTA, WND_SIZE = 0x20000, 0x40000, 0x800, 0x8000, 0x400
WND_RECTS, VIS_OFFSET, VISIBILITY = 0x100, 0x1000, 0x200


def run(command, lines, *options, status=0):
    completed = subprocess.run([TOOL, "rdp", command, *options], input="\n".join(lines).encode() + b"\n",
                               capture_output=True, timeout=120)
    expect(completed.returncode == status, "rdp %s: status %d\n%r\n%r" % (command, completed.returncode,
                                                                          completed.stdout[-2000:],
                                                                          completed.stderr[-2000:]))
    return completed.stdout.decode().splitlines()


def order(flags, body):
    """The whole order from its control byte; OrderSize counts every byte of it."""
    payload = struct.pack("<I", flags) + body
    return (bytes([CONTROL]) + struct.pack("<H", 3 + len(payload)) + payload).hex()


def unicode(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data)) + data


def rects(count):
    return struct.pack("<H", count) + b"".join(struct.pack("<4H", i, i, i + 10, i + 10) for i in range(count))


def window(window_id, flags, owner=0, style=0, ex_style=0, show=5, title="", client=(0, 0), client_size=(0, 0),
           margins=(0, 0, 0, 0), offset=(0, 0), delta=(0, 0), size=(0, 0), window_rects=0, visible=(0, 0),
           visibility=0):
    """A window state order: the fields its flags name, in the document's order."""
    body = struct.pack("<I", window_id)
    if flags & OWNER:
        body += struct.pack("<I", owner)
    if flags & STYLE:
        body += struct.pack("<II", style, ex_style)
    if flags & SHOW:
        body += bytes([show])
    if flags & TITLE:
        body += unicode(title)
    if flags & CLIENT_OFFSET:
        body += struct.pack("<ii", *client)
    if flags & CLIENT_SIZE:
        body += struct.pack("<II", *client_size)
    if flags & MARGIN_X:
        body += struct.pack("<II", margins[0], margins[1])
    if flags & MARGIN_Y:
        body += struct.pack("<II", margins[2], margins[3])
    if flags & RP_CONTENT:
        body += bytes([1])
    if flags & ROOT_PARENT:
        body += struct.pack("<I", 0)
    if flags & WND_OFFSET:
        body += struct.pack("<ii", *offset)
    if flags & CLIENT_DELTA:
        body += struct.pack("<ii", *delta)
    if flags & WND_SIZE:
        body += struct.pack("<II", *size)
    if flags & WND_RECTS:
        body += rects(window_rects)
    if flags & VIS_OFFSET:
        body += struct.pack("<ii", *visible)
    if flags & VISIBILITY:
        body += rects(visibility)
    return order(TYPE_WINDOW | flags, body)


def icon_info(width, height, bpp=32, cache_entry=0xFFFF, cache_id=0, short=0):
    color = b"\x10" * ((width * bpp + 15) // 16 * 2 * height - short)
    mask = b"\x00" * ((width + 15) // 16 * 2 * height)
    body = struct.pack("<HBBHH", cache_entry, cache_id, bpp, width, height)
    table = b"\x00" * (4 << bpp) if bpp in (1, 4, 8) else b""
    if bpp in (1, 4, 8):
        body += struct.pack("<H", len(table))
    return body + struct.pack("<HH", len(mask), len(color)) + mask + table + color


def window_icon(window_id, big, info):
    return order(TYPE_WINDOW | ICON | (ICON_BIG if big else 0), struct.pack("<I", window_id) + info)


def cached_icon(window_id, big, cache_entry, cache_id):
    return order(TYPE_WINDOW | CACHED_ICON | (ICON_BIG if big else 0),
                 struct.pack("<IHB", window_id, cache_entry, cache_id))


def notify(window_id, icon_id, flags, body=b""):
    return order(TYPE_NOTIFY | flags, struct.pack("<II", window_id, icon_id) + body)


def case_disp():
    out = run("disp", ["caps 0500000014000000040000000020000000200000", "caps 05000000140000", "caps 0300000008000000",
                       "layout 1919,100", "layout 9000,199 1280,1024,0,9000,0 640,480,0,10280,0 1,1,0,0,0",
                       "layout"])
    expect(out[:4] == ["caps 4 8192 8192", "result 0", "result 13", "result 0"], "caps: %r" % out)
    sends = [bytes.fromhex(line.split()[1]) for line in out if line.startswith("send ")]
    expect(len(sends) == 3 and out[-1] == "result 0", "layouts: %r" % out)

    def layout(pdu):
        kind, length, size, count = struct.unpack_from("<4I", pdu)
        expect(len(pdu) == length == 16 + 40 * count and size == 40 and kind == 2, "layout header %s" % pdu.hex())
        return [struct.unpack_from("<10I", pdu, 16 + 40 * i) for i in range(count)]

    one = layout(sends[0])
    expect(one == [(1, 0, 0, 1918, 200, 1919, 100, 0, 0, 0)], "one monitor: %r" % one)
    # Four monitors with a limit of four: sides within 200..8192 and widths even.
    four = layout(sends[1])
    expect([(m[0], m[1], m[3], m[4]) for m in four]
           == [(1, 0, 8192, 200), (0, 9000, 1280, 1024), (0, 10280, 640, 480), (0, 0, 200, 200)], "four: %r" % four)
    expect(layout(sends[2]) == [], "empty layout")


def case_orders():
    all_fields = (OWNER | STYLE | SHOW | TITLE | CLIENT_OFFSET | CLIENT_SIZE | MARGIN_X | MARGIN_Y | RP_CONTENT
                  | ROOT_PARENT | WND_OFFSET | CLIENT_DELTA | WND_SIZE | WND_RECTS | VIS_OFFSET | VISIBILITY)
    lines = [
        window(5, STATE_NEW | all_fields, title="Bloc-notes \u00e9\"", offset=(-8, 40), size=(800, 600),
               window_rects=2, visibility=3),
        # Known id again: only its groups, show state before title.
        window(5, STATE_NEW | SHOW | TITLE, show=3, title="x"),
        window(5, CLIENT_SIZE, client_size=(10, 10)),
        window(5, WND_OFFSET | WND_SIZE, offset=(1, 2), size=(3, 4)),
        window_icon(5, True, icon_info(16, 16, cache_entry=4, cache_id=1)),
        window(6, STATE_NEW | WND_SIZE, size=(100, 100)),
        cached_icon(6, False, 4, 1),
        cached_icon(6, True, 5, 1),  # nothing cached there
        window_icon(6, True, icon_info(16, 16)),  # not to be cached
        cached_icon(5, True, 0xFFFF, 0),
        notify(5, 9, STATE_NEW | 0x1, unicode("tip")),  # no icon: nothing
        notify(5, 9, STATE_NEW | ICON, icon_info(8, 8, bpp=8)),
        notify(5, 9, CACHED_ICON, struct.pack("<HB", 4, 1)),
        notify(5, 9, STATE_DELETED),
        order(TYPE_DESKTOP | 0x30, struct.pack("<IB", 6, 2) + struct.pack("<II", 6, 5)),
        window(7, STATE_NEW | WND_SIZE, size=(1, 1)),
        order(TYPE_WINDOW | STATE_DELETED, struct.pack("<I", 7)),
        order(TYPE_DESKTOP | 0x1, b""),
        window(8, SHOW),  # unknown id: nothing
    ]
    out = run("window-orders", lines)
    expected = [
        "created 5", "window-rects 5 2", "visibility-rects 5 3",
        "show 5 3", 'title 5 "x"',
        "moved 5 1 2 3 4",
        "icon 5 big=1 16 16",
        "created 6",
        "icon 6 big=0 16 16",
        "icon 6 big=1 16 16",
        "notify-created 9 5", "notify-updated 9 5", "notify-deleted 9 5",
        "monitored 2 6",
        "created 7", "destroyed 7",
        "non-monitored -", "destroyed 5", "destroyed 6",
    ]
    expect(out == expected, "reports:\n%s" % "\n".join(out))
    # The title of the first create reaches the delegate on updates only; a title update carries the text escaped.
    out = run("window-orders", [window(1, STATE_NEW, size=(0, 0)), window(1, TITLE, title="a\"b\\\u00e9")])
    expect(out == ["created 1", 'title 1 "a\\"b\\\\\u00e9"'], "escaped title: %r" % out)
    # Cache places past what was announced.
    completed = subprocess.run([TOOL, "rdp", "window-orders", "--caches", "1", "--entries", "2"],
                               input=("\n".join([window(1, STATE_NEW), window_icon(1, True, icon_info(4, 4, 32, 1, 1)),
                                                 window_icon(1, True, icon_info(4, 4, 32, 2, 0))]) + "\n").encode(),
                               capture_output=True, timeout=60)
    err = completed.stderr.decode()
    expect("invalid window icon cache id:1" in err and "invalid window icon cache index:2 in cache id:0" in err,
           "cache bounds: %r" % err)


def case_hostile():
    good = window(1, STATE_NEW | WND_SIZE, size=(10, 10))
    lines = [
        good,
        good[:-2],  # one byte short of its size
        "2e0500",  # size below the header
        order(TYPE_WINDOW | TITLE, struct.pack("<I", 1) + struct.pack("<H", 200) + b"ab"),  # title past the order
        order(TYPE_WINDOW | WND_RECTS, struct.pack("<I", 1) + struct.pack("<H", 500)),  # rectangles past the order
        order(TYPE_WINDOW | ICON, struct.pack("<I", 1) + struct.pack("<HBBHHHH", 0, 0, 32, 16, 16, 0, 4000)),
        window_icon(1, True, icon_info(16, 16, short=1)),  # whole order, but its colour bits short of 16 x 16
        order(TYPE_DESKTOP | 0x10, struct.pack("<B", 20) + b"\x00" * 8),  # ids past the order
        "0a",  # not an alternate secondary window order
        window(1, SHOW, show=2),
    ]
    out = run("window-orders", lines)
    expect(out == ["created 1", "refused", "refused", "refused", "refused", "refused", "refused", "refused",
                   "show 1 2"], "hostile: %r" % out)
    run("window-orders", ["zz"], status=2)
    run("disp", ["layout 1,x"], status=2)
    run("disp", ["fly"], status=2)


if __name__ == "__main__":
    {"disp": case_disp, "orders": case_orders, "hostile": case_hostile}[sys.argv[2]]()
    print("ok")
