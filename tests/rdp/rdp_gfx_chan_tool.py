"""zvtool rdp chan --gfx against graphics pipeline PDUs laid out here from the MS-RDPEGFX field definitions, carried
in RDP_SEGMENTED_DATA and drdynvc PDUs (MS-RDPEDYC); the client's PDUs are read back with decoders of the same
documents and the drawing surface is compared with pictures computed here.

Usage: rdp_gfx_chan_tool.py ZVTOOL CASE (caps, draw, errors, codecs, avc420, video, windows, usage)"""
import itertools
import math
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rdp_tool_support import expect  # noqa: E402

TOOL = sys.argv[1]
CHANNEL = 3
NAME = b"Microsoft::Windows::RDS::Graphics"


def chan(lines, *options, status=0):
    completed = subprocess.run([TOOL, "rdp", "chan", *options], input="\n".join(lines).encode() + b"\n",
                               capture_output=True, timeout=120)
    expect(completed.returncode == status, "rdp chan %s: status %d\n%r\n%r" % (options, completed.returncode,
                                                                              completed.stdout[-2000:],
                                                                              completed.stderr[-2000:]))
    return completed.stdout.decode().splitlines()


# drdynvc, one byte channel ids.
DVC_CAPS = "recv drdynvc 50000100"
DVC_CREATE = "recv drdynvc " + (bytes([0x10, CHANNEL]) + NAME + b"\0").hex()
DVC_CLOSE = "recv drdynvc " + bytes([0x40, CHANNEL]).hex()


def message(*pdus, descriptor=0xE0):
    """One RDP_SEGMENTED_DATA of one uncompressed RDP 8.0 segment in a drdynvc DATA PDU."""
    return "recv drdynvc " + (bytes([0x30, CHANNEL, descriptor, 0x04]) + b"".join(pdus)).hex()


def pdu(cmd, body):
    return struct.pack("<HHI", cmd, 0, 8 + len(body)) + body


def reset_graphics(w, h, monitors=((0, 0, None, None, 1),), pad_to=332):
    body = struct.pack("<III", w, h, len(monitors))
    for left, top, right, bottom, flags in monitors:
        body += struct.pack("<IIIII", left, top, w - 1 if right is None else right, h - 1 if bottom is None
                            else bottom, flags)
    return pdu(14, body + bytes(max(0, pad_to - len(body))))


def create_surface(sid, w, h, fmt=0x20):
    return pdu(9, struct.pack("<HHHB", sid, w, h, fmt))


def map_output(sid, x, y):
    return pdu(15, struct.pack("<HHII", sid, 0, x, y))


def start_frame(fid):
    return pdu(11, struct.pack("<II", 0, fid))


def end_frame(fid):
    return pdu(12, struct.pack("<I", fid))


def solid_fill(sid, bgra, rects):
    body = struct.pack("<H4BH", sid, *bgra, len(rects))
    for r in rects:
        body += struct.pack("<4H", *r)
    return pdu(4, body)


def surface_to_surface(src, dst, rect, points):
    body = struct.pack("<HH4HH", src, dst, *rect, len(points))
    for p in points:
        body += struct.pack("<HH", *p)
    return pdu(5, body)


def surface_to_cache(sid, slot, rect):
    return pdu(6, struct.pack("<HQH4H", sid, 0x1122334455667788, slot, *rect))


def cache_to_surface(slot, sid, points):
    body = struct.pack("<HHH", slot, sid, len(points))
    for p in points:
        body += struct.pack("<HH", *p)
    return pdu(7, body)


def wire_to_surface_1(sid, codec, rect, data, length=None):
    return pdu(1, struct.pack("<HHB4HI", sid, codec, 0x20, *rect, len(data) if length is None else length) + data)


def caps_confirm(version=0x000A0301, flags=0):
    return pdu(19, struct.pack("<III", version, 4, flags))


def sent_messages(out):
    """The client's DATA PDUs on the graphics channel (each a whole message here)."""
    found = []
    for line in out:
        if not line.startswith("send drdynvc "):
            continue
        data = bytes.fromhex(line.split()[2])
        if data[0] >> 4 == 3 and data[1] == CHANNEL:
            found.append(data[2:])
    return found


def results(out):
    return [int(l.split()[2]) for l in out if l.startswith("result drdynvc ")]


def parse_caps(msg):
    cmd, flags, length, count = struct.unpack_from("<HHIH", msg)
    expect(cmd == 18 and flags == 0 and length == len(msg) == 10 + 12 * count, "CAPS_ADVERTISE: %s" % msg.hex())
    sets = []
    for i in range(count):
        version, size, set_flags = struct.unpack_from("<III", msg, 10 + 12 * i)
        expect(size == 4, "capsDataLength %d" % size)
        sets.append((version, set_flags))
    return sets


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    expect(parts[0] == b"P6" and parts[2] == b"255", "a binary PPM")
    w, h = map(int, parts[1].split())
    pixels = parts[3]
    expect(len(pixels) == w * h * 3, "PPM size")
    return w, h, [[tuple(pixels[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)] for y in range(h)]


def case_caps():
    switches = ["thin", "small", "avc420", "avc444", "avc103"]
    for combo in itertools.product([False, True], repeat=5):
        on = dict(zip(switches, combo))
        words = [s for s in switches if on[s]]
        out = chan([DVC_CAPS, DVC_CREATE], "--gfx", "8x8", "--gfx-caps", ",".join(words) or "none")
        msgs = sent_messages(out)
        expect(len(msgs) == 1, "one CAPS_ADVERTISE for %s: %r" % (words, out))
        base = (1 if on["thin"] else 0) | (2 if on["small"] else 0)
        v10 = (2 if on["small"] else 0) | (0 if on["avc420"] else 0x20)
        want = [(0x00080004, base), (0x00080105, base)]
        if on["avc444"]:
            want += [(0x000A0002, v10), (0x000A0200, v10)]
        if on["avc103"]:
            want += [(0x000A0301, v10)]
        expect(parse_caps(msgs[0]) == want, "sets for %s: %r" % (words, parse_caps(msgs[0])))
    default = sent_messages(chan([DVC_CAPS, DVC_CREATE], "--gfx", "8x8"))[0]
    expect(len(default) == 70 and default[:10] == bytes.fromhex("1200000046000000" "0500"),
           "the session's advertisement: %s" % default.hex())
    off = sent_messages(chan([DVC_CAPS, DVC_CREATE], "--gfx", "8x8", "--gfx-caps", "none"))[0]
    expect(len(off) == 34, "H.264 off: %d bytes" % len(off))


def acks(out):
    found = []
    for msg in sent_messages(out):
        cmd, _, length = struct.unpack_from("<HHI", msg)
        if cmd == 13:
            expect(length == 20 == len(msg), "FRAME_ACKNOWLEDGE size")
            found.append(struct.unpack_from("<III", msg, 8))
    return found


def case_draw():
    W, H = 16, 8
    with tempfile.TemporaryDirectory() as tmp:
        before = os.path.join(tmp, "before.ppm")
        shown = os.path.join(tmp, "shown.ppm")
        after = os.path.join(tmp, "after.ppm")
        raw = bytes(b for k in range(4) for b in (0x10 * k, 0x20, 0x30 + k, 0xFF))  # 2 x 2, B G R X
        out = chan([DVC_CAPS, DVC_CREATE,
                    message(caps_confirm(), reset_graphics(W, H), create_surface(1, 8, 4), create_surface(2, 5, 3),
                            map_output(1, 4, 2)),
                    # Inside a frame nothing reaches the screen before its end.
                    message(start_frame(7), solid_fill(1, (1, 2, 3, 4), [(0, 0, 4, 2)])),
                    "dump " + before,
                    message(end_frame(7)),
                    "dump " + shown,
                    # Outside frames each command shows at once.
                    message(surface_to_surface(1, 1, (0, 0, 4, 2), [(2, 1)]),
                            surface_to_cache(1, 25600, (0, 0, 2, 2)),
                            cache_to_surface(25600, 1, [(6, 2)]),
                            wire_to_surface_1(1, 0, (6, 0, 8, 2), raw),
                            solid_fill(2, (9, 9, 9, 0), [(0, 0, 5, 3)]),
                            surface_to_surface(2, 1, (4, 2, 5, 3), [(0, 3)])),
                    "dump " + after,
                    message(start_frame(8), end_frame(8)),
                    DVC_CLOSE, DVC_CREATE,
                    message(caps_confirm(), start_frame(9), end_frame(9))],
                   "--gfx", "%dx%d" % (W, H))
        expect(all(r == 0 for r in results(out)), "every message handled: %r" % out)
        _, _, img0 = read_ppm(before)
        expect(all(px == (0, 0, 0) for row in img0 for px in row), "nothing before END_FRAME")
        _, _, img1 = read_ppm(shown)
        for y in range(H):
            for x in range(W):
                want = (3, 2, 1) if 4 <= x < 8 and 2 <= y < 4 else (0, 0, 0)
                expect(img1[y][x] == want, "after the frame (%d,%d): %r" % (x, y, img1[y][x]))
        # The surface as it should be, as R, G, B.
        surf = [[(0, 0, 0)] * 8 for _ in range(4)]
        for y in range(2):
            for x in range(4):
                surf[y][x] = (3, 2, 1)
        moved = [[surf[y][x] for x in range(4)] for y in range(2)]
        for y in range(2):
            for x in range(4):
                surf[1 + y][2 + x] = moved[y][x]
        cached = [[surf[y][x] for x in range(2)] for y in range(2)]
        for y in range(2):
            for x in range(2):
                surf[2 + y][6 + x] = cached[y][x]
        for k in range(4):
            surf[k // 2][6 + k % 2] = (0x30 + k, 0x20, 0x10 * k)
        surf[3][0] = (9, 9, 9)
        _, _, img2 = read_ppm(after)
        for y in range(H):
            for x in range(W):
                want = surf[y - 2][x - 4] if 4 <= x < 12 and 2 <= y < 6 else (0, 0, 0)
                expect(img2[y][x] == want, "after the commands (%d,%d): %r, wanted %r" % (x, y, img2[y][x], want))
        frames = acks(out)
        expect(frames == [(0, 7, 1), (0, 8, 2), (0, 9, 3)], "acknowledgements across a re-open: %r" % frames)
        caps = [m for m in sent_messages(out) if m[:2] == b"\x12\x00"]
        expect(len(caps) == 2, "advertised again on the re-opened channel")


def case_errors():
    setup = message(reset_graphics(8, 8), create_surface(1, 4, 4), map_output(1, 0, 0))
    table = [
        ("short header", message(b"\x04\x00\x00\x00"), 12),
        ("pduLength 0", message(struct.pack("<HHI", 11, 0, 0) + bytes(8)), 13),
        ("pduLength past the data", message(struct.pack("<HHI", 11, 0, 40) + bytes(8)), 13),
        ("cache import offer", message(pdu(16, bytes(4))), 11),
        ("frame acknowledge from the server", message(pdu(13, bytes(12))), 11),
        ("unknown command", message(pdu(22, b"")), 11),
        ("17 monitors", message(reset_graphics(8, 8, [(0, 0, 7, 7, 0)] * 17)), 12),
        ("331 bytes, 1 monitor", message(reset_graphics(8, 8, pad_to=331)), 12),
        ("monitors missing", message(pdu(14, struct.pack("<III", 8, 8, 2) + bytes(20))), 13),
        ("short solid fill", message(pdu(4, struct.pack("<H4BH", 1, 0, 0, 0, 0, 2) + bytes(8))), 13),
        ("short create surface", message(pdu(9, bytes(6))), 13),
        ("bitmap data past the PDU", message(wire_to_surface_1(1, 0, (0, 0, 1, 1), bytes(4), length=5)), 13),
        ("short rectangle", message(pdu(1, struct.pack("<HHB", 1, 0, 0x20) + bytes(4))), 13),
        ("unknown surface", message(solid_fill(9, (0, 0, 0, 0), [(0, 0, 1, 1)])), 1359),
        ("fill past the surface", message(solid_fill(1, (0, 0, 255, 0), [(0, 0, 1, 1), (2, 2, 5, 4)])), 1359),
        ("crossed rectangle", message(solid_fill(1, (0, 0, 255, 0), [(3, 0, 1, 1)])), 1359),
        ("uncompressed data short", message(wire_to_surface_1(1, 0, (0, 0, 2, 2), bytes(15))), 1359),
        ("copy past the destination", message(surface_to_surface(1, 1, (0, 0, 2, 2), [(3, 3)])), 1359),
        ("cache slot 0 stores nothing", message(surface_to_cache(1, 0, (0, 0, 1, 1)),
                                                cache_to_surface(0, 1, [(0, 0)])), 1359),
        ("slot above the table", message(surface_to_cache(1, 25601, (0, 0, 1, 1)),
                                         cache_to_surface(25601, 1, [(0, 0)])), 1359),
        ("surface side above 16384", message(create_surface(2, 16385, 1)), 1359),
        ("surface area above 8192 x 8192", message(create_surface(2, 16384, 8193)), 1359),
        ("bad segment descriptor", message(solid_fill(1, (0, 0, 0, 0), []), descriptor=0xE2), 1359),
        ("LC 3", message(wire_to_surface_1(1, 14, (0, 0, 1, 1), struct.pack("<I", 0xC0000000))), 13),
        ("short metablock", message(wire_to_surface_1(1, 11, (0, 0, 1, 1), struct.pack("<I", 2) + bytes(19))),
         13),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for name, line, code in table:
            picture = os.path.join(tmp, "p.ppm")
            out = chan([DVC_CAPS, DVC_CREATE, setup, line,
                        message(solid_fill(1, (0, 255, 0, 0), [(0, 3, 1, 4)])), "dump " + picture], "--gfx", "8x8")
            got = results(out)
            expect(got[2:] == [0, code, 0], "%s: results %r" % (name, got))
            _, _, img = read_ppm(picture)
            for y in range(8):
                for x in range(8):
                    want = (0, 255, 0) if (x, y) == (0, 3) else (0, 0, 0)
                    expect(img[y][x] == want, "%s: nothing written but the later fill (%d,%d) %r"
                           % (name, x, y, img[y][x]))
    # The PDUs before a failing one stay handled.
    with tempfile.TemporaryDirectory() as tmp:
        picture = os.path.join(tmp, "p.ppm")
        out = chan([DVC_CAPS, DVC_CREATE, setup,
                    message(solid_fill(1, (255, 0, 0, 0), [(0, 0, 1, 1)]), pdu(16, b""),
                            solid_fill(1, (255, 0, 0, 0), [(1, 0, 2, 1)])), "dump " + picture], "--gfx", "8x8")
        expect(results(out)[2:] == [0, 11], "the failing message: %r" % results(out))
        _, _, img = read_ppm(picture)
        expect(img[0][0] == (0, 0, 255) and img[0][1] == (0, 0, 0), "first fill kept, last one not run")


def case_codecs():
    """Planar (raw planes) and ClearCodec (one residual run) through WIRETOSURFACE_1 onto a mapped surface."""
    planar = bytes([0x20]) + bytes([10, 11, 12, 13]) + bytes([20, 21, 22, 23]) + bytes([30, 31, 32, 33]) + b"\0"
    clear = bytes([0, 0]) + struct.pack("<III", 4, 0, 0) + bytes([0x33, 0x22, 0x11, 4])
    with tempfile.TemporaryDirectory() as tmp:
        picture = os.path.join(tmp, "p.ppm")
        out = chan([DVC_CAPS, DVC_CREATE,
                    message(reset_graphics(6, 4), create_surface(1, 6, 4), map_output(1, 0, 0),
                            wire_to_surface_1(1, 10, (1, 1, 3, 3), planar),
                            wire_to_surface_1(1, 8, (4, 0, 6, 2), clear)),
                    message(wire_to_surface_1(1, 10, (1, 1, 3, 3), planar[:-3])),
                    message(wire_to_surface_1(1, 9999, (0, 0, 1, 1), b"")),
                    "dump " + picture], "--gfx", "6x4")
        expect(results(out)[2:] == [0, 1359, 0], "codec results: %r" % results(out))
        _, _, img = read_ppm(picture)
        for y in range(4):
            for x in range(6):
                if 1 <= x < 3 and 1 <= y < 3:
                    k = (y - 1) * 2 + (x - 1)
                    want = (10 + k, 20 + k, 30 + k)
                elif 4 <= x < 6 and y < 2:
                    want = (0x11, 0x22, 0x33)
                else:
                    want = (0, 0, 0)
                expect(img[y][x] == want, "codecs (%d,%d): %r, wanted %r" % (x, y, img[y][x], want))


def ffmpeg(*words):
    completed = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *words], capture_output=True,
                               timeout=120)
    expect(completed.returncode == 0, "ffmpeg %s: %r" % (words, completed.stderr[-600:]))


def access_units(stream):
    """Annex-B NAL units grouped into access units: parameter sets and SEI join the picture slice after them."""
    starts = []
    i = 0
    while True:
        i = stream.find(b"\0\0\1", i)
        if i < 0:
            break
        starts.append(i - 1 if i > 0 and stream[i - 1] == 0 else i)
        i += 3
    units, current = [], b""
    for n, start in enumerate(starts):
        nal = stream[start:starts[n + 1] if n + 1 < len(starts) else len(stream)]
        current += nal
        if nal[nal.index(b"\0\0\1") + 3] & 0x1F in (1, 5):
            units.append(current)
            current = b""
    return units


def bt709(y, u, v):
    """The decoder's full-range BT.709 integer conversion, as R, G, B."""
    def clamp(x):
        return 0 if x < 0 else 255 if x > 255 else x
    return (clamp((256 * y + 403 * v - 51584) >> 8), clamp((256 * y - 48 * u - 120 * v + 21504) >> 8),
            clamp((256 * y + 475 * u - 60800) >> 8))


def psnr(img, ref, box):
    x0, y0, x1, y1 = box
    err = sum((a - b) ** 2 for y in range(y0, y1) for x in range(x0, x1) for a, b in zip(img[y][x], ref[y][x]))
    n = 3 * (x1 - x0) * (y1 - y0)
    return 99.0 if err == 0 else 10 * math.log10(255 * 255 * n / err)


def case_avc420():
    """Two pictures of a libx264 stream in AVC420 commands: the whole surface from the first, then only the second's
    left region; the drawing surface against the source pictures by PSNR."""
    W, H = 72, 40  # neither side a whole number of macroblocks
    limit = 38.0
    with tempfile.TemporaryDirectory() as tmp:
        raw = b""
        for vf in ("null", "hflip,negate"):
            one = os.path.join(tmp, "one.yuv")
            ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=10" % (W, H), "-frames:v", "1", "-vf", vf,
                   "-f", "rawvideo", "-pix_fmt", "yuv420p", one)
            raw += open(one, "rb").read()
        source = os.path.join(tmp, "source.yuv")
        with open(source, "wb") as f:
            f.write(raw)
        stream = os.path.join(tmp, "s.h264")
        ffmpeg("-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (W, H), "-i", source, "-c:v", "libx264",
               "-profile:v", "baseline", "-bf", "0", "-qp", "12", "-threads", "1", "-f", "h264", stream)
        units = access_units(open(stream, "rb").read())
        expect(len(units) == 2, "two access units, got %d" % len(units))
        size, csize = W * H, (W // 2) * (H // 2)
        pictures = []
        for n in range(2):
            frame = raw[n * (size + 2 * csize):(n + 1) * (size + 2 * csize)]
            y, u, v = frame[:size], frame[size:size + csize], frame[size + csize:]
            pictures.append([[bt709(y[r * W + x], u[(r // 2) * (W // 2) + x // 2], v[(r // 2) * (W // 2) + x // 2])
                              for x in range(W)] for r in range(H)])

        def avc420(rects, unit):
            meta = struct.pack("<I", len(rects)) + b"".join(struct.pack("<4H", *r) for r in rects)
            meta += b"".join(bytes([20, 100]) for _ in rects)
            return wire_to_surface_1(1, 11, (0, 0, W, H), meta + unit)

        first, second = os.path.join(tmp, "first.ppm"), os.path.join(tmp, "second.ppm")
        half = W // 2
        out = chan([DVC_CAPS, DVC_CREATE,
                    message(caps_confirm(), reset_graphics(W, H), create_surface(1, W, H), map_output(1, 0, 0)),
                    message(start_frame(1), avc420([(0, 0, W, H)], units[0]), end_frame(1)), "dump " + first,
                    message(avc420([(0, 0, half, H)], units[1])), "dump " + second],
                   "--gfx", "%dx%d" % (W, H))
        expect(results(out)[2:] == [0, 0, 0], "AVC420 results: %r" % results(out))
        expect(acks(out) == [(0, 1, 1)], "the frame acknowledged: %r" % acks(out))
        _, _, img = read_ppm(first)
        whole = (0, 0, W, H)
        got = psnr(img, pictures[0], whole)
        expect(got > limit, "first picture: %.1f dB" % got)
        expect(psnr(img, pictures[1], whole) < 20, "the two source pictures are told apart")
        _, _, img = read_ppm(second)
        left, right = (0, 0, half, H), (half, 0, W, H)
        got = psnr(img, pictures[1], left), psnr(img, pictures[0], right)
        expect(min(got) > limit, "second picture in its region, first one beside it: %.1f, %.1f dB" % got)


# One access unit of a 16 x 16 stream made by ffmpeg/x264 (baseline): SPS, PPS, IDR slice.
ACCESS_UNIT = bytes.fromhex("000000016742c00addec0440000003004000000c83c489e000000001" "68ce0f2c8000000001"
                            "65888404bc4628000a8bc7000128d8e0002fad80")


def case_video():
    """AVC444 pictures (LC 1: main view only; LC 2: chroma only, never decoded) through the platform decoder to the
    video output; a broken picture after the first is skipped and the next decodes again."""
    meta = struct.pack("<I4HBB", 1, 0, 0, 16, 16, 22, 100)

    def avc444(lc, stream):
        return wire_to_surface_1(1, 14, (0, 0, 16, 16), struct.pack("<I", lc << 30 | 0) + meta + stream)

    out = chan([DVC_CAPS, DVC_CREATE, message(reset_graphics(16, 16), create_surface(1, 16, 16), map_output(1, 0, 0)),
                message(avc444(1, ACCESS_UNIT)), message(avc444(2, ACCESS_UNIT)),
                message(avc444(1, b"\0\0\0\1\x65" + bytes(7))), message(avc444(1, ACCESS_UNIT))],
               "--gfx", "16x16")
    expect(results(out)[2:] == [0, 0, 0, 0, 0], "video results: %r" % results(out))
    shown = [l for l in out if l.startswith("video-present")]
    expect(shown and all(l == "video-present 16 16" for l in shown), "pictures presented: %r" % out)
    first = out.index(shown[0])
    expect(first < [i for i, l in enumerate(out) if l.startswith("result drdynvc")][3], "the first picture at once")
    expect(len(shown) >= 2, "the picture after a broken one: %r" % shown)


def map_window(sid, window, w, h):
    return pdu(21, struct.pack("<HQII", sid, window, w, h))


def case_windows():
    """Surfaces mapped to remote-application windows: into a window's own framebuffer once its window exists, at
    the window's place on the desktop for one without, and AVC444 pictures to the mapped window only."""
    meta = struct.pack("<I4HBB", 1, 0, 0, 16, 16, 22, 100)
    avc444 = wire_to_surface_1(3, 14, (0, 0, 16, 16), struct.pack("<I", 1 << 30) + meta + ACCESS_UNIT)
    with tempfile.TemporaryDirectory() as tmp:
        own, desktop = os.path.join(tmp, "own.ppm"), os.path.join(tmp, "desktop.ppm")
        out = chan([DVC_CAPS, DVC_CREATE,
                    message(reset_graphics(16, 8), create_surface(1, 4, 2, fmt=0x21), create_surface(2, 2, 2),
                            create_surface(3, 16, 16),
                            # Window 5 does not exist yet: the fill waits for it.
                            map_window(1, 5, 4, 2), solid_fill(1, (1, 2, 3, 0x80), [(0, 0, 2, 1)])),
                    "dump " + desktop + ".0",
                    "window 5 4 2 own", "dump-window 5 " + own,
                    "window 6 8 8",
                    message(map_window(2, 6, 2, 2), solid_fill(2, (9, 9, 9, 0), [(0, 0, 2, 2)])),
                    "window 7 16 16 own",
                    message(map_window(3, 7, 16, 16), avc444),
                    "dump " + desktop], "--gfx", "16x8")
        expect(results(out)[2:] == [0, 0, 0], "window results: %r" % results(out))
        _, _, img = read_ppm(desktop + ".0")
        expect(all(px == (0, 0, 0) for row in img for px in row), "nothing on the desktop for window 5")
        w, h, img = read_ppm(own)
        expect((w, h) == (4, 2), "the window's framebuffer has the surface's size: %dx%d" % (w, h))
        for y in range(2):
            for x in range(4):
                want = (3, 2, 1) if y == 0 and x < 2 else (0, 0, 0)
                expect(img[y][x] == want, "window 5 (%d,%d): %r" % (x, y, img[y][x]))
        _, _, img = read_ppm(desktop)
        for y in range(8):
            for x in range(16):
                want = (9, 9, 9) if x < 2 and y < 2 else (0, 0, 0)
                expect(img[y][x] == want, "desktop (%d,%d): %r" % (x, y, img[y][x]))
        videos = [l for l in out if l.startswith("window-video")]
        expect(videos and all(l.startswith("window-video 7 ") for l in videos), "pictures to window 7: %r" % out)
        expect(not [l for l in out if l.startswith("video-present")], "no picture to the video layer")
    for lines in (["window 5 4"], ["window 5 4 2 mine"], ["dump-window 9 x.ppm"], ["window 6 8 8", "dump-window 6 x"]):
        chan(lines, "--gfx", "8x8", status=2)
    chan(["window 5 4 2"], status=2)


def case_usage():
    for options in (["--gfx", "0x8"], ["--gfx", "8x8:flipped"], ["--gfx", "8"], ["--gfx-caps", "none"],
                    ["--gfx", "8x8", "--gfx-caps", "avc420,h265"]):
        chan([], *options, status=2)
    chan(["dump /nonexistent-dir/x.ppm"], "--gfx", "8x8", status=1)
    chan(["dump x.ppm"], status=2)
    with tempfile.TemporaryDirectory() as tmp:
        # Inverted drawing surfaces keep R, G, B in memory order; the picture is the same.
        picture = os.path.join(tmp, "p.ppm")
        chan([DVC_CAPS, DVC_CREATE, message(reset_graphics(4, 4), create_surface(1, 4, 4), map_output(1, 0, 0),
                                            solid_fill(1, (1, 2, 3, 0), [(0, 0, 4, 4)])), "dump " + picture],
             "--gfx", "4x4:inverted")
        _, _, img = read_ppm(picture)
        expect(all(px == (3, 2, 1) for row in img for px in row), "inverted: %r" % (img[0][0],))


{"caps": case_caps, "draw": case_draw, "errors": case_errors, "codecs": case_codecs, "avc420": case_avc420,
 "video": case_video, "windows": case_windows, "usage": case_usage}[sys.argv[2]]()
print("ok")
