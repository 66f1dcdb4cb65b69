"""Drives zvtool rdp decode and rdp region against encoders of this script's own, written from MS-RDPRFX
(RemoteFX: colour conversion, 5/3 wavelet, quantisation, RLGR1 and RLGR3, the message blocks), MS-RDPNSC
(NSCodec planes, colour loss, subsampling, run-length coding) and MS-RDPEGDI 2.2.2.5.1 (planar with colour loss).

Usage: rdp_codec_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  rfx     pictures encoded with RLGR1 and RLGR3 come back within 30 dB PSNR, identically for both modes, clipped
          to the message's rectangles; hostile messages fail with error -1
  nsc     pictures with every colour-loss level, with and without subsampling and run-length planes, decode as
          the documented formulas say; hostile messages fail
  planar  lossy (YCoCg) and lossless pictures with and without alpha decode as the formulas say
  region  union and intersect scripts against a per-pixel model
  connect zvtool rdp connect --rfx and --nsc against xrdp in front of Xvnc: xrdp reads the codecs from the
          Bitmap Codecs capability and the session still draws
  usage   bad commands exit 2
"""
import math
import random
import struct
import subprocess
import sys

import numpy as np

from rdp_bitmap_interop import planar_plane

TOOL = sys.argv[1]
TIMEOUT = 120
RANDOM = random.Random(97)


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def run(*words, stdin=b"", status=0):
    completed = subprocess.run([TOOL, "rdp", *words], input=stdin, capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r" % (words, completed.returncode, status, completed.stderr[-600:]))
    return completed


def decode(codec, width, height, data, status=0):
    out = run("decode", codec, "--size", "%dx%d" % (width, height), stdin=data, status=status).stdout
    if status == 0:
        expect(len(out) == width * height * 4, "%s output size %d" % (codec, len(out)))
        return np.frombuffer(out, dtype=np.uint8).reshape(height, width, 4)
    expect(b"error -1" in run("decode", codec, "--size", "%dx%d" % (width, height), stdin=data,
                              status=status).stderr, "refusal names error -1")
    return None


def picture(width, height, seed):
    """Smooth gradients, a few hard-edged blocks and some noise: B, G, R planes."""
    rnd = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    r = 128 + 100 * np.sin(x / 17.0 + seed)
    g = 40 + 180 * (y / max(1, height - 1))
    b = 128 + 90 * np.cos((x + y) / 23.0)
    for _ in range(4):
        x0, y0 = rnd.integers(0, width), rnd.integers(0, height)
        colour = rnd.integers(0, 256, 3)
        r[y0:y0 + 20, x0:x0 + 30] = colour[0]
        g[y0:y0 + 20, x0:x0 + 30] = colour[1]
        b[y0:y0 + 20, x0:x0 + 30] = colour[2]
    noise = rnd.normal(0, 3, (3, height, width))
    planes = [np.clip(p + n, 0, 255).round().astype(np.int32) for p, n in zip((b, g, r), noise)]
    return planes


def psnr(decoded, planes, mask=None):
    errors = []
    for channel, plane in enumerate(planes):
        diff = decoded[:, :, channel].astype(np.float64) - plane
        errors.append(diff[mask] if mask is not None else diff)
    mse = np.mean(np.concatenate([e.ravel() for e in errors]) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


# ---- RemoteFX encoder ----------------------------------------------------------------------------------------

def rgb_to_ycbcr(r, g, b):
    """ICT of MS-RDPRFX in 11.5 fixed point, Y centred on 0."""
    y = (0.299 * r + 0.587 * g + 0.114 * b) * 32 - 4096
    cb = (-0.168935 * r - 0.331665 * g + 0.50059 * b) * 32
    cr = (0.499813 * r - 0.418531 * g - 0.081282 * b) * 32
    return [np.clip(np.round(p), -4096, 4095).astype(np.int64) for p in (y, cb, cr)]


def lift_forward(x):
    """One 5/3 lifting step along the last axis: (low, high) halves, symmetric at the edges."""
    n = x.shape[-1] // 2
    even, odd = x[..., 0::2], x[..., 1::2]
    right = np.concatenate([even[..., 1:], even[..., -1:]], axis=-1)
    high = (odd - ((even + right) >> 1)) >> 1
    left = np.concatenate([high[..., :1], high[..., :-1]], axis=-1)
    low = even + ((left + high + 1) >> 1)
    assert low.shape[-1] == n
    return low, high


def dwt_level(block):
    """A 2w x 2w block into HL, LH, HH, LL (each w x w), the inverse of the decoder's vertical-then-rows order."""
    low, high = lift_forward(block.T)  # columns first
    low, high = low.T, high.T
    ll, hl = lift_forward(low)
    lh, hh = lift_forward(high)
    return hl, lh, hh, ll


def dwt(component):
    bands = []
    block = component
    for _ in range(3):
        hl, lh, hh, ll = dwt_level(block)
        bands += [hl, lh, hh]
        block = ll
    bands.append(block)
    return bands  # HL1 LH1 HH1 HL2 LH2 HH2 HL3 LH3 HH3 LL3


QUANT_INDEX = [8, 7, 9, 5, 4, 6, 2, 1, 3, 0]  # position of each band's value in a set (LL3 first)


def quantise(bands, quant):
    out = []
    for band, index in zip(bands, QUANT_INDEX):
        shift = quant[index] - 1
        values = band.ravel()
        out.append(np.sign(values) * ((np.abs(values) + (1 << shift >> 1)) >> shift))
    coefficients = np.concatenate(out).astype(np.int64)
    ll3 = coefficients[4032:].copy()
    coefficients[4033:] = ll3[1:] - ll3[:-1]
    return [int(v) for v in coefficients]


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.count = 0

    def put(self, value, n):
        for i in reversed(range(n)):
            if self.count % 8 == 0:
                self.out.append(0)
            if (value >> i) & 1:
                self.out[-1] |= 0x80 >> (self.count % 8)
            self.count += 1


def rlgr_encode(values, rlgr3):
    bits = Bits()
    state = {"k": 1, "kp": 8, "kr": 1, "krp": 8}

    def golomb(value):
        vk = value >> state["kr"]
        bits.put((1 << vk) - 1, vk)
        bits.put(0, 1)
        bits.put(value & ((1 << state["kr"]) - 1), state["kr"])
        if vk == 0:
            state["krp"] = max(state["krp"] - 2, 0)
        elif vk > 1:
            state["krp"] = min(state["krp"] + vk, 80)
        state["kr"] = state["krp"] >> 3

    def mapped(v):
        return 2 * v if v >= 0 else -2 * v - 1

    def adapt(delta):
        state["kp"] = min(max(state["kp"] + delta, 0), 80)
        state["k"] = state["kp"] >> 3

    i = 0
    while i < len(values):
        if state["k"]:
            zeros = 0
            while i + zeros < len(values) and values[i + zeros] == 0:
                zeros += 1
            while zeros >= (1 << state["k"]):
                bits.put(0, 1)
                zeros -= 1 << state["k"]
                i += 1 << state["k"]
                adapt(4)
            if i + zeros >= len(values):
                if zeros:
                    bits.put(0, 1)
                break
            bits.put(1, 1)
            bits.put(zeros, state["k"])
            i += zeros
            v = values[i]
            i += 1
            bits.put(1 if v < 0 else 0, 1)
            golomb(abs(v) - 1)
            adapt(-6)
        elif not rlgr3:
            m = mapped(values[i])
            i += 1
            golomb(m)
            adapt(3 if m == 0 else -3)
        else:
            a = mapped(values[i])
            b = mapped(values[i + 1]) if i + 1 < len(values) else 0
            i += 2
            golomb(a + b)
            if a + b:
                bits.put(a, (a + b).bit_length())
            if a and b:
                adapt(-6)
            elif not a and not b:
                adapt(6)
    return bytes(bits.out)


def block(kind, body):
    return struct.pack("<HI", kind, len(body) + 6) + body


def channel_block(kind, body, channel=0):
    return block(kind, bytes([1, channel]) + body)


def rfx_headers(width, height, rlgr3):
    return (block(0xCCC0, struct.pack("<IH", 0xCACCACCA, 0x0100)) + block(0xCCC1, bytes([1, 1]) + struct.pack("<H", 0x100))
            + block(0xCCC2, bytes([1, 0]) + struct.pack("<HH", width, height))
            + channel_block(0xCCC3, bytes([0]) + struct.pack("<HH", 64, (4 if rlgr3 else 1) << 9), 0xFF))


def pack_quant(q):
    return bytes(q[i] | q[i + 1] << 4 for i in range(0, 10, 2))


QUANTS = [[6, 6, 6, 6, 7, 7, 8, 8, 8, 9], [6, 6, 6, 6, 6, 6, 6, 6, 6, 6]]


def rfx_message(planes, width, height, rects, rlgr3, headers=True):
    b, g, r = planes
    tiles_x, tiles_y = (width + 63) // 64, (height + 63) // 64
    pad = lambda p: np.pad(p, ((0, tiles_y * 64 - height), (0, tiles_x * 64 - width)), mode="edge")
    ycc = rgb_to_ycbcr(pad(r), pad(g), pad(b))
    tiles = b""
    for ty in range(tiles_y):
        for tx in range(tiles_x):
            indexes = [(tx + ty) % 2, 1, 1]
            data = []
            for component, qi in zip(ycc, indexes):
                part = component[ty * 64:ty * 64 + 64, tx * 64:tx * 64 + 64]
                data.append(rlgr_encode(quantise(dwt(part), QUANTS[qi]), rlgr3))
            tiles += block(0xCAC3, bytes(indexes) + struct.pack("<HHHHH", tx, ty, *map(len, data)) + b"".join(data))
    tileset = channel_block(0xCCC7, struct.pack("<HHHBBHI", 0xCAC2, 0, 0, len(QUANTS), 64, tiles_x * tiles_y,
                                                len(tiles)) + b"".join(map(pack_quant, QUANTS)) + tiles)
    region = channel_block(0xCCC6, bytes([1]) + struct.pack("<H", len(rects))
                           + b"".join(struct.pack("<HHHH", *rect) for rect in rects) + struct.pack("<HH", 0xCAC1, 1))
    frame = channel_block(0xCCC4, struct.pack("<IH", 0, 1)) + region + tileset + channel_block(0xCCC5, b"")
    return (rfx_headers(width, height, rlgr3) if headers else b"") + frame


def case_rfx():
    for width, height, seed in ((64, 64, 1), (150, 70, 2), (256, 128, 3)):
        planes = picture(width, height, seed)
        rects = [(0, 0, width, height)]
        one = decode("rfx", width, height, rfx_message(planes, width, height, rects, False))
        three = decode("rfx", width, height, rfx_message(planes, width, height, rects, True))
        quality = psnr(one, planes)
        expect(quality >= 30, "rfx %dx%d PSNR %.1f dB" % (width, height, quality))
        expect(np.array_equal(one, three), "RLGR1 and RLGR3 decode alike")
        expect((one[:, :, 3] == 255).all(), "opaque pixels")
        print("rfx %dx%d: %.1f dB" % (width, height, quality))
    # Two rectangles: only they are drawn.
    width, height = 128, 128
    planes = picture(width, height, 4)
    rects = [(10, 10, 30, 20), (70, 64, 40, 50)]
    got = decode("rfx", width, height, rfx_message(planes, width, height, rects, True))
    mask = np.zeros((height, width), dtype=bool)
    for x, y, w, h in rects:
        mask[y:y + h, x:x + w] = True
    expect((got[~mask] == 0).all(), "outside the rectangles stays 0")
    expect(psnr(got, planes, mask) >= 30, "inside the rectangles")
    # Hostile: frames without headers, cut messages, a quantisation index past the sets.
    good = rfx_message(planes, 64, 64, [(0, 0, 64, 64)], False)
    decode("rfx", 64, 64, rfx_message(planes, 64, 64, [(0, 0, 64, 64)], False, headers=False), status=1)
    for cut in (len(good) - 12, len(good) // 2, 45):
        decode("rfx", 64, 64, good[:cut], status=1)
    at = good.index(bytes.fromhex("c3ca"))
    bad = bytearray(good)
    bad[at + 6] = 7
    decode("rfx", 64, 64, bytes(bad), status=1)


# ---- NSCodec encoder -----------------------------------------------------------------------------------------

def nsc_rle(plane):
    """The run-length coding of MS-RDPNSC: runs of two or more as v, v, n - 2 (or 0xFF and a 32-bit length), the
    last four bytes raw."""
    out = bytearray()
    body = plane[:-4] if len(plane) > 4 else b""
    i = 0
    while i < len(body):
        v = body[i]
        if len(plane) - i == 5:
            out.append(v)
            i += 1
            break
        n = 1
        while i + n < len(body) and body[i + n] == v:
            n += 1
        if n >= 2:
            out += bytes([v, v])
            out += bytes([n - 2]) if n - 2 < 255 else b"\xff" + struct.pack("<I", n)
        else:
            out.append(v)
        i += n
    return bytes(out) + plane[len(plane) - min(4, len(plane)):]


def nsc_message(planes, width, height, loss, subsample, alpha, use_rle):
    b, g, r = planes
    luma = ((r + 2 * g + b) >> 2).astype(np.int64)
    co = ((r - b) >> 1).astype(np.int64)
    cg = ((2 * g - r - b) >> 2).astype(np.int64)
    shift = loss - 1
    co_byte = ((co >> shift) & 0xFF).astype(np.uint8)
    cg_byte = ((cg >> shift) & 0xFF).astype(np.uint8)
    luma = luma.astype(np.uint8)
    if subsample:
        temp_w, temp_h = (width + 7) // 8 * 8, (height + 1) // 2 * 2
        lp = np.pad(luma, ((0, 0), (0, temp_w - width)), mode="edge")
        def sub(p):
            padded = np.pad(p.astype(np.int64), ((0, temp_h - height), (0, temp_w - width)), mode="edge")
            return padded[0::2, 0::2].astype(np.uint8)  # one sample of each 2 x 2 block
        plane_bytes = [lp.tobytes(), sub(co_byte).tobytes(), sub(cg_byte).tobytes()]
    else:
        plane_bytes = [luma.tobytes(), co_byte.tobytes(), cg_byte.tobytes()]
    plane_bytes.append(alpha.tobytes() if alpha is not None else b"")
    coded = []
    for p in plane_bytes:
        if use_rle and p:
            rle = nsc_rle(p)
            coded.append(rle if len(rle) < len(p) else p)
        else:
            coded.append(p)
    header = b"".join(struct.pack("<I", len(c)) for c in coded) + bytes([loss, 1 if subsample else 0, 0, 0])
    return header + b"".join(coded), plane_bytes


def nsc_model(plane_bytes, width, height, loss, subsample, has_alpha):
    temp_w = (width + 7) // 8 * 8
    out = np.zeros((height, width, 4), dtype=np.uint8)
    luma = np.frombuffer(plane_bytes[0], dtype=np.uint8)
    co = np.frombuffer(plane_bytes[1], dtype=np.uint8)
    cg = np.frombuffer(plane_bytes[2], dtype=np.uint8)
    for y in range(height):
        for x in range(width):
            if subsample:
                l = int(luma[y * temp_w + x])
                ci = (y // 2) * (temp_w // 2) + x // 2
            else:
                l = int(luma[y * width + x])
                ci = y * width + x
            o = int(np.int8(np.uint8((int(co[ci]) << (loss - 1)) & 0xFF)))
            g = int(np.int8(np.uint8((int(cg[ci]) << (loss - 1)) & 0xFF)))
            a = plane_bytes[3][y * width + x] if has_alpha else 255
            out[y, x] = [min(max(l - o - g, 0), 255), min(max(l + g, 0), 255), min(max(l + o - g, 0), 255), a]
    return out


def case_nsc():
    for width, height in ((16, 8), (21, 13)):
        planes = picture(width, height, width)
        flat = [p.copy() for p in planes]
        for p in flat:
            p[:, : width // 2] = 77  # long runs for the run-length coder
        for loss in (1, 2, 3, 7):
            for subsample in (False, True):
                for use_rle in (False, True):
                    source = flat if use_rle else planes
                    alpha = np.full((height, width), 200, dtype=np.uint8) if use_rle else None
                    message, plane_bytes = nsc_message(source, width, height, loss, subsample, alpha, use_rle)
                    got = decode("nsc", width, height, message)
                    want = nsc_model(plane_bytes, width, height, loss, subsample, alpha is not None)
                    expect(np.array_equal(got, want), "nsc %dx%d loss %d subsample %s rle %s" % (
                        width, height, loss, subsample, use_rle))
                    if loss <= 2 and not subsample:
                        expect(psnr(got, source) >= 30, "nsc close to the picture")
    message, _ = nsc_message(planes, width, height, 1, False, None, False)
    decode("nsc", width, height, message[:19], status=1)
    decode("nsc", width, height, message[:-1], status=1)
    decode("nsc", width, height, message[:16] + b"\x00" + message[17:], status=1)


# ---- planar encoder ------------------------------------------------------------------------------------------

def case_planar():
    for width, height in ((1, 1), (13, 7), (64, 64)):
        b, g, r = picture(width, height, width + 5)
        a = np.full((height, width), 90, dtype=np.uint8)
        for loss in (0, 1, 3):
            for alpha in (True, False):
                if loss:
                    co = (r - b) >> 1
                    cg = (2 * g - r - b) >> 2
                    luma = ((r + 2 * g + b) >> 2).astype(np.uint8)
                    shift = loss - 1
                    colour = [luma, ((co >> shift) & 0xFF).astype(np.uint8), ((cg >> shift) & 0xFF).astype(np.uint8)]
                else:
                    colour = [r.astype(np.uint8), g.astype(np.uint8), b.astype(np.uint8)]
                used = ([a] if alpha else []) + colour
                header = loss | (0 if alpha else 0x20)
                raw = bytes([header]) + b"".join(p.tobytes() for p in used)
                rle = bytes([header | 0x10]) + b"".join(planar_plane(p.tobytes(), width, height) for p in used)
                # The model: lossless planes as they are; YCoCg with the documented conversion.
                if loss:
                    y_, co_, cg_ = [p.astype(np.int64) for p in colour]
                    co_s = ((co_ << (loss - 1)) & 0xFF).astype(np.uint8).astype(np.int8).astype(np.int64)
                    cg_s = ((cg_ << (loss - 1)) & 0xFF).astype(np.uint8).astype(np.int8).astype(np.int64)
                    want_b = np.clip(y_ - co_s - cg_s, 0, 255)
                    want_g = np.clip(y_ + cg_s, 0, 255)
                    want_r = np.clip(y_ + co_s - cg_s, 0, 255)
                else:
                    want_b, want_g, want_r = b, g, r
                want_a = a if alpha else np.full((height, width), 255)
                want = np.stack([want_b, want_g, want_r, want_a], axis=-1).astype(np.uint8)
                for data in (raw, raw + b"\0", rle):
                    got = decode("planar", width, height, data)
                    if data is rle and not alpha and not loss:
                        got = got.copy()
                        got[:, :, 3] = 255  # RLE without alpha leaves the zeroed buffer's alpha
                    expect(np.array_equal(got, want), "planar %dx%d loss %d alpha %s %s" % (
                        width, height, loss, alpha, "rle" if data is rle else "raw"))
                if loss == 1:
                    expect(psnr(decode("planar", width, height, raw), [b, g, r]) >= 30, "planar lossy quality")
                decode("planar", width, height, raw + b"\0\0", status=1)
                decode("planar", width, height, rle + b"\0", status=1)
    decode("planar", 2, 2, bytes([0x08]) + bytes(12), status=1)


# ---- regions -------------------------------------------------------------------------------------------------

def case_region():
    side = 40
    for script in range(60):
        model = np.zeros((side, side), dtype=bool)
        lines = []
        wants = []
        for step in range(1 + script % 10):
            x0, x1 = sorted(RANDOM.sample(range(side + 1), 2))
            y0, y1 = sorted(RANDOM.sample(range(side + 1), 2))
            verb = "intersect" if step and RANDOM.random() < 0.2 else "union"
            if verb == "union":
                model[y0:y1, x0:x1] = True
            else:
                keep = np.zeros_like(model)
                keep[y0:y1, x0:x1] = True
                model &= keep
            lines.append("%s %d %d %d %d" % (verb, x0, y0, x1, y1))
            wants.append(model.copy())
        out = run("region", stdin=("\n".join(lines) + "\n").encode()).stdout.decode().splitlines()
        expect(len(out) == len(lines), "one line per step")
        for text, want in zip(out, wants):
            got = np.zeros((side, side), dtype=bool)
            if text != "empty":
                rects = [tuple(map(int, part.split())) for part in text.split(";")]
                for i, (x0, y0, x1, y1) in enumerate(rects):
                    expect(not got[y0:y1, x0:x1].any(), "rectangles overlap: %s" % text)
                    got[y0:y1, x0:x1] = True
                    if i:
                        p = rects[i - 1]
                        expect((y0, x0) > (p[1], p[0]), "band order: %s" % text)
            expect(np.array_equal(got, want), "region %s -> %s" % (lines, text))
    touching = run("region", stdin=b"union 0 0 10 10\nunion 0 10 10 20\nintersect 50 50 60 60\n").stdout.decode()
    expect(touching.splitlines() == ["0 0 10 10", "0 0 10 20", "empty"], touching)


def case_connect():
    import os
    import shutil
    import tempfile
    import rdp_tool_support
    from rdp_tool_support import fields, free_port, stop
    from rdp_updates_interop import make_certificate, need_xrdp, start_xvnc
    need_xrdp()
    if shutil.which("/usr/bin/Xvnc") is None:
        print("SKIP: Xvnc is not installed")
        return
    rdp_tool_support.TOOL = TOOL
    rdp_tool_support.TIMEOUT = TIMEOUT
    folder = tempfile.mkdtemp(prefix="rdp-codecs-")
    processes = []
    try:
        make_certificate(folder)
        xvnc, _, vnc_port = start_xvnc("320x240")
        processes.append(xvnc)
        for flags, wanted in ((["--rfx"], ["RemoteFX, codec id 3"]), (["--rfx-image", "--nsc"],
                              ["RemoteFX, codec id 3", "nscodec, codec id 1"]), ([], [])):
            port = free_port()
            name = "codecs-%d" % len(flags)
            process, log = rdp_tool_support.start_xrdp(
                folder, name, port, "security_layer=tls\ncrypt_level=high\n",
                "[vnc]\nname=vnc\nlib=libvnc.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%d\n" % vnc_port)
            processes.append(process)
            completed = rdp_tool_support.run("connect", "127.0.0.1:%d" % port, "--security", "tls", "--accept-cert",
                                             "--user", "na", "--password", "na", "--domain", "vnc", "--timeout",
                                             "20", "--size", "320x240", "--settle", "2", "--stats", "--png",
                                             os.path.join(folder, name + ".png"), *flags)
            stop(process)
            out = completed.stdout.decode().splitlines()
            f = fields(out)
            expect(f.get("bitmap-refusals") == "0" and int(f.get("frames", "0")) >= 1, "%s: %r" % (flags, out))
            text = open(log).read()
            for line in wanted:
                expect(line in text, "%s: xrdp did not read %s" % (flags, line))
            if not wanted:
                expect("codec id" not in text, "no codecs without the flags")
    finally:
        for p in reversed(processes):
            stop(p)
        shutil.rmtree(folder, ignore_errors=True)


def case_usage():
    run("decode", "jpeg", "--size", "4x4", status=2)
    run("decode", "rfx", "--size", "0x4", status=2)
    run("decode", "rfx", status=2)
    run("region", stdin=b"unite 0 0 1 1\n", status=2)
    run("region", stdin=b"union 0 0 70000 1\n", status=2)


CASES = {"rfx": case_rfx, "nsc": case_nsc, "planar": case_planar, "region": case_region, "connect": case_connect,
         "usage": case_usage}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
