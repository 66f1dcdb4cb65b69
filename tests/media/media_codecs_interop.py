"""Drives zvtool's raw converter and H.264 codecs against real peers: ffmpeg (libx264) makes the streams the
decoders read, ffmpeg's own decode is the reference picture, and ffmpeg and ffprobe read the encoder's output back.
The raw conversions are checked against a model of their per-pixel rules.

Usage: media_codecs_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  raw       the six conversions over random pictures of even and odd sizes
  baseline  Baseline streams through openh264 and libavcodec, Annex B and AVCC with 1-, 2- and 4-byte lengths
  main      Main and High streams without B-frames through libavcodec into 2VUY and both NV12 ranges, and
            through openh264 (whose last picture comes with the flush)
  limits    the 4096x2304 / 4112x2304 boundary, pictures above it, refused types and layouts
  encode    the encoder's profile, level, key frames, B-frames, range and rate limit as ffprobe sees them
  caps      the decoders' capabilities and the machine-model rule
"""
import os
import random
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
TIMEOUT = 120


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def run(*words, stdin=None, status=0):
    completed = subprocess.run([TOOL, *words], input=stdin, capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status, "%s: status %d, wanted %d\n%s%s" % (
        words, completed.returncode, status, completed.stdout.decode(errors="replace"),
        completed.stderr.decode(errors="replace")[-3000:]))
    return completed


def lines(*words):
    return run(*words).stdout.decode().splitlines()


def error_code(*words):
    completed = run(*words, status=1)
    last = completed.stderr.decode().strip().splitlines()[-1]
    expect(last.startswith("zvtool: error "), "%s: %s" % (words, last))
    return int(last.split()[-1])


def ffmpeg(*words):
    completed = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *words],
                               capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == 0, "ffmpeg %s: %s" % (words, completed.stderr.decode()[-2000:]))
    return completed.stdout


def ffprobe(path, entries):
    completed = subprocess.run(["ffprobe", "-hide_banner", "-loglevel", "error", "-show_entries", entries,
                                "-of", "compact=nokey=0", path], capture_output=True, text=True, timeout=TIMEOUT)
    expect(completed.returncode == 0, completed.stderr)
    rows = []
    for line in completed.stdout.splitlines():
        fields = dict(field.split("=", 1) for field in line.split("|")[1:] if "=" in field)
        rows.append((line.split("|")[0], fields))
    return rows


def need_ffmpeg():
    for tool in ("ffmpeg", "ffprobe"):
        if subprocess.run(["sh", "-c", "command -v " + tool], capture_output=True).returncode != 0:
            print("SKIP: %s is not installed (packages.txt)" % tool)
            sys.exit(0)


def make_stream(folder, name, size, frames, profile, extra=()):
    path = os.path.join(folder, name)
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%s:rate=25" % size, "-frames:v", str(frames), "-pix_fmt", "yuv420p",
           "-c:v", "libx264", "-profile:v", profile, "-bf", "0", "-x264-params", "aud=1", *extra, "-f", "h264", path)
    return path


def reference(path, pix_fmt, *filters):
    return ffmpeg("-i", path, *filters, "-f", "rawvideo", "-pix_fmt", pix_fmt, "-")


# ---- the per-pixel rules ----

def planes_of(data, w, h):
    cw, ch = (w + 1) // 2, (h + 1) // 2
    return data[:w * h], data[w * h:w * h + cw * ch], data[w * h + cw * ch:w * h + 2 * cw * ch]


def model_packed(y, cb, cr, w, h):
    cw = (w + 1) // 2
    out = bytearray(2 * w * h)
    for row in range(h):
        for k in range(w // 2):
            c = (row // 2) * cw + k
            out[row * 2 * w + 4 * k:row * 2 * w + 4 * k + 4] = bytes(
                (cb[c], y[row * w + 2 * k], cr[c], y[row * w + 2 * k + 1]))
    return bytes(out)


def model_planar(packed, w, h):
    cw, ch = (w + 1) // 2, (h + 1) // 2
    y, cb, cr = bytearray(w * h), bytearray(cw * ch), bytearray(cw * ch)
    for row in range(h):
        for k in range(w // 2):
            b = packed[row * 2 * w + 4 * k:row * 2 * w + 4 * k + 4]
            y[row * w + 2 * k], y[row * w + 2 * k + 1] = b[1], b[3]
            cb[(row // 2) * cw + k], cr[(row // 2) * cw + k] = b[0], b[2]
    return bytes(y + cb + cr)


def model_split(interleaved, w, h):
    cw, ch = (w + 1) // 2, (h + 1) // 2
    cb, cr = bytearray(cw * ch), bytearray(cw * ch)
    for row in range(h // 2):
        for k in range(w // 2):
            cb[row * cw + k] = interleaved[row * 2 * cw + 2 * k]
            cr[row * cw + k] = interleaved[row * 2 * cw + 2 * k + 1]
    return bytes(cb + cr)


def model_rgb(y, cb, cr, w, h, form):
    cw = (w + 1) // 2
    out = bytearray()
    for row in range(h):
        for x in range(w):
            luma = 256 * y[row * w + x] - 4096
            u, v = cb[(row // 2) * cw + x // 2] - 128, cr[(row // 2) * cw + x // 2] - 128
            r, g, b = (max(luma + 292 * v, 0), max(luma - 100 * u - 148 * v, 0), max(luma + 519 * u, 0))
            if form == "rgb565":
                word = min(r >> 11, 31) << 11 | min(g >> 10, 63) << 5 | min(b >> 11, 31)
                out += word.to_bytes(2, "little")
            else:
                r, g, b = min(r >> 8, 255), min(g >> 8, 255), min(b >> 8, 255)
                word = r << 16 | g << 8 | b if form == "xrgb" else b << 16 | g << 8 | r
                out += word.to_bytes(4, "little")
    return bytes(out)


def case_raw():
    rng = random.Random(78)
    for w, h in ((2, 2), (1, 1), (3, 5), (17, 3), (33, 4), (64, 7), (130, 6)):
        cw, ch = (w + 1) // 2, (h + 1) // 2
        planar = bytes(rng.randrange(256) for _ in range(w * h + 2 * cw * ch))
        y, cb, cr = planes_of(planar, w, h)
        packed = run("media", "raw", "planar2packed", str(w), str(h), stdin=planar).stdout
        expect(packed == model_packed(y, cb, cr, w, h), "planar2packed %dx%d" % (w, h))
        source = bytes(rng.randrange(256) for _ in range(2 * w * h))
        got = run("media", "raw", "packed2planar", str(w), str(h), stdin=source).stdout
        expect(got == model_planar(source, w, h), "packed2planar %dx%d" % (w, h))
        interleaved = bytes(rng.randrange(256) for _ in range(2 * cw * ch))
        got = run("media", "raw", "splitchroma", str(w), str(h), stdin=interleaved).stdout
        expect(got == model_split(interleaved, w, h), "splitchroma %dx%d" % (w, h))
        for form in ("rgb565", "xrgb", "xbgr"):
            got = run("media", "raw", form, str(w), str(h), stdin=planar).stdout
            expect(got == model_rgb(y, cb, cr, w, h, form), "%s %dx%d" % (form, w, h))
    # The worked cases: black, video white without range expansion, a clamped red.
    for pixel, xrgb in ((b"\x10\x80\x80", 0), (b"\xeb\x80\x80", 0xDBDBDB)):
        got = run("media", "raw", "xrgb", "1", "1", stdin=pixel).stdout
        expect(int.from_bytes(got, "little") == xrgb, "xrgb of %s: %s" % (pixel.hex(), got.hex()))
    got = run("media", "raw", "xrgb", "1", "1", stdin=b"\xff\x80\xff").stdout
    expect(got[2] == 255, "clamped red %s" % got.hex())
    run("media", "raw", "xrgb", "2", "2", stdin=b"\x00" * 5, status=2)


# ---- decoding ----

def tight_layouts(i420, w, h, frames):
    """ffmpeg's planar pictures in each output layout by the decoders' rules."""
    size = w * h * 3 // 2
    out = {300: b"", 301: b"", 304: b""}
    for n in range(frames):
        picture = i420[n * size:(n + 1) * size]
        y, cb, cr = planes_of(picture, w, h)
        out[300] += picture
        out[301] += model_packed(y, cb, cr, w, h)
        out[304] += y + bytes(b for pair in zip(cb, cr) for b in pair)
    return out


def decode(folder, stream, decoder, size, output=None, avcc=False, nal=None):
    out = os.path.join(folder, "out.yuv")
    words = ["media", "h264", "decode", "--decoder", decoder, "--size", size]
    if output is not None:
        words += ["--output", str(output)]
    if avcc:
        words += ["--avcc"]
    if nal is not None:
        words += ["--nal-size", str(nal)]
    got = lines(*words, stream, out)
    return got, open(out, "rb").read()


def check_pictures(got, frames, subtype, size):
    pictures = [line for line in got if line.startswith("picture ")]
    expect(len(pictures) == frames and got[-1] == "decoded %d" % frames, "pictures %s" % got[-3:])
    expect(all(line.split()[2:] == [str(subtype), size] for line in pictures), "picture lines %s" % pictures[:2])


def case_baseline():
    need_ffmpeg()
    with tempfile.TemporaryDirectory() as folder:
        w, h, frames = 320, 180, 20
        stream = make_stream(folder, "base.h264", "%dx%d" % (w, h), frames, "baseline")
        expected = tight_layouts(reference(stream, "yuv420p"), w, h, frames)
        size = "%dx%d" % (w, h)
        for subtype in (300, 301, 304):
            got, pictures = decode(folder, stream, "openh264", size, subtype)
            check_pictures(got, frames, subtype, size)
            expect(pictures == expected[subtype], "openh264 Annex B %d differs from ffmpeg" % subtype)
        for nal in (2, 4):
            got, pictures = decode(folder, stream, "openh264", size, 304, avcc=True, nal=nal)
            expect(pictures == expected[304], "openh264 AVCC %d-byte lengths differ" % nal)
        got, pictures = decode(folder, stream, "avcodec", size, avcc=True)
        check_pictures(got, frames, 301, size)
        expect(pictures == expected[301], "libavcodec Baseline 2VUY differs")
        # 1-byte lengths: a small picture at a coarse quantiser keeps every NAL unit below 256 bytes.
        small = make_stream(folder, "small.h264", "32x32", 8, "baseline", ("-qp", "45"))
        tiny = tight_layouts(reference(small, "yuv420p"), 32, 32, 8)
        for decoder, subtype in (("openh264", 300), ("avcodec", 301)):
            got, pictures = decode(folder, small, decoder, "32x32", subtype, avcc=True, nal=1)
            expect(pictures == tiny[subtype], "%s AVCC 1-byte lengths differ" % decoder)


def case_main():
    need_ffmpeg()
    with tempfile.TemporaryDirectory() as folder:
        w, h, frames = 640, 360, 12
        size = "%dx%d" % (w, h)
        for profile in ("main", "high"):
            stream = make_stream(folder, profile + ".h264", size, frames, profile)
            expected = tight_layouts(reference(stream, "yuv420p"), w, h, frames)
            got, pictures = decode(folder, stream, "avcodec", size, avcc=True)
            check_pictures(got, frames, 301, size)
            expect(pictures == expected[301], "%s 2VUY differs" % profile)
            got, pictures = decode(folder, stream, "avcodec", size, 302, avcc=True, nal=2)
            check_pictures(got, frames, 302, size)
            expect(pictures == reference(stream, "nv12"), "%s NV12 video range differs" % profile)
            # openh264 holds the last picture of a stream above Baseline until the flush hands it out.
            got, pictures = decode(folder, stream, "openh264", size, 300)
            check_pictures(got, frames, 300, size)
            expect(pictures == expected[300], "%s through openh264 differs" % profile)
            got, pictures = decode(folder, stream, "avcodec", size, 303, avcc=True)
            full = reference(stream, "nv12", "-vf", "scale=in_range=tv:out_range=pc")
            expect(len(pictures) == len(full), "%s full range size" % profile)
            worst = max(abs(a - b) for a, b in zip(pictures, full))
            expect(worst <= 1, "%s NV12 full range differs by %d" % (profile, worst))
            expect(min(pictures[:w * h]) < 16 or max(pictures[:w * h]) > 235, "full range not expanded")


def case_limits():
    need_ffmpeg()
    with tempfile.TemporaryDirectory() as folder:
        stream = make_stream(folder, "s.h264", "64x48", 3, "baseline")
        got, _ = decode(folder, stream, "openh264", "4096x2304")
        expect(got[-1] == "decoded 3", "4096x2304 type %s" % got[-1:])
        out = os.path.join(folder, "o")
        expect(error_code("media", "h264", "decode", "--decoder", "openh264", "--size", "4112x2304", stream, out)
               == -1, "4112x2304 type accepted")
        # Refused combinations: libavcodec takes no Annex B, openh264 no bi-planar layout, libavcodec no NV12.
        expect(error_code("media", "h264", "decode", "--decoder", "avcodec", "--size", "64x48", stream, out) == -1,
               "Annex B into libavcodec")
        expect(error_code("media", "h264", "decode", "--decoder", "openh264", "--size", "64x48", "--output", "302",
                          stream, out) == -1, "openh264 302")
        expect(error_code("media", "h264", "decode", "--decoder", "avcodec", "--size", "64x48", "--output", "304",
                          "--avcc", stream, out) == -1, "avcodec 304")
        # A picture above 36864 macroblocks whatever the type says: no picture comes out of either decoder.
        big = make_stream(folder, "big.h264", "4112x2304", 1, "baseline", ("-preset", "ultrafast"))
        for decoder in ("openh264", "avcodec"):
            completed = subprocess.run([TOOL, "media", "h264", "decode", "--decoder", decoder, "--size", "64x48",
                                        "--avcc", big, out], capture_output=True, timeout=TIMEOUT)
            expect(completed.returncode in (0, 1) and b"picture " not in completed.stdout,
                   "%s handed out a picture above the limit: %s" % (decoder, completed.stdout[-200:]))


# ---- encoding ----

def encode(folder, frames_path, size, *options, status=0):
    out = os.path.join(folder, "enc.h264")
    completed = run("media", "h264", "encode", "--size", size, *options, frames_path, out, status=status)
    return completed.stdout.decode().splitlines(), out


def case_encode():
    need_ffmpeg()
    with tempfile.TemporaryDirectory() as folder:
        w, h, frames = 320, 180, 30
        size = "%dx%d" % (w, h)
        raw = os.path.join(folder, "in.nv12")
        with open(raw, "wb") as f:
            f.write(ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%s:rate=25" % size, "-frames:v", str(frames),
                           "-f", "rawvideo", "-pix_fmt", "nv12", "-"))
        got, out = encode(folder, raw, size, "--profile", "2", "--level", "31", "--keyint", "10", "--no-reorder")
        expect(got[0] == "encoder AVH264 (sw)", "name %s" % got[0])
        frame_lines = [line for line in got if line.startswith("frame ")]
        expect(len(frame_lines) == frames, "frames %d" % len(frame_lines))
        keys = [n for n, line in enumerate(frame_lines) if line.endswith("key=1")]
        expect(keys == [0, 10, 20], "key frames %s" % keys)
        expect("profile 2 level 31" in got, "profile line %s" % got[-2:])
        record = got[-1].split()[-1]
        expect(got[-1].startswith("type %s avcc 01" % size) and record[2:4] == "4d" and record[6:8] == "1f",
               "type line %s" % got[-1])
        stream = ffprobe(out, "stream=profile,level,has_b_frames,color_range")
        expect(stream[0][1]["profile"] == "Main" and stream[0][1]["level"] == "31"
               and stream[0][1]["has_b_frames"] == "0", "ffprobe stream %s" % stream)
        pictures = [fields for kind, fields in ffprobe(out, "frame=pict_type,key_frame") if kind == "frame"]
        expect(len(pictures) == frames, "ffprobe frames %d" % len(pictures))
        expect([n for n, p in enumerate(pictures) if p["key_frame"] == "1"] == [0, 10, 20], "ffprobe keys")
        expect(all(p["pict_type"] in ("I", "P") for p in pictures), "B-frames without reordering")
        # What ffmpeg decodes is the picture that went in, within the coder's loss.
        decoded = ffmpeg("-i", out, "-f", "rawvideo", "-pix_fmt", "nv12", "-")
        source = open(raw, "rb").read()
        expect(len(decoded) == len(source), "decoded size")
        error = sum((a - b) ** 2 for a, b in zip(decoded[::7], source[::7])) / len(source[::7])
        expect(error < 20, "mean squared error %.1f" % error)

        # Key frames by time (0.2 s at 25 frames a second), intra only, Baseline, reordering allowed.
        got, out = encode(folder, raw, size, "--keyint-seconds", "0.2", "--no-reorder")
        keys = [n for n, line in enumerate(line for line in got if line.startswith("frame ")) if line.endswith("key=1")]
        expect(keys == list(range(0, frames, 5)), "keys by time %s" % keys)
        got, out = encode(folder, raw, size, "--intra")
        pictures = [fields for kind, fields in ffprobe(out, "frame=pict_type") if kind == "frame"]
        expect(len(pictures) == frames and all(p["pict_type"] == "I" for p in pictures), "intra only")
        got, out = encode(folder, raw, size, "--profile", "1", "--level", "30", "--no-reorder")
        stream = ffprobe(out, "stream=profile,level")
        expect(stream[0][1]["profile"] in ("Baseline", "Constrained Baseline") and stream[0][1]["level"] == "30",
               "baseline %s" % stream)
        got, out = encode(folder, raw, size)
        pictures = [fields for kind, fields in ffprobe(out, "frame=pict_type") if kind == "frame"]
        expect(any(p["pict_type"] == "B" for p in pictures) and len(pictures) == frames, "reordering allowed")
        expect(error_code("media", "h264", "encode", "--size", size, "--profile", "3", "--level", "50", raw,
                          os.path.join(folder, "x")) == -1, "Extended has no libx264 form")
        expect(error_code("media", "h264", "encode", "--size", size, "--subtype", "304", raw,
                          os.path.join(folder, "x")) == -1, "subtype 304 accepted")
        # Full range is marked as such.
        got, out = encode(folder, raw, size, "--subtype", "303", "--no-reorder")
        stream = ffprobe(out, "stream=color_range")
        expect(stream[0][1]["color_range"] == "pc", "range %s" % stream)
        # The data-rate limit as a one-second buffer drained at the limit: any second (25 frames) holds at most the
        # buffer and one second's drain, the whole run at most the buffer and its duration's drain.
        limit = 12000
        got, out = encode(folder, raw, size, "--rate-limit", str(limit), "--no-reorder")
        lengths = [int(line.split()[2]) for line in got if line.startswith("frame ")]
        worst = max(sum(lengths[i:i + 25]) for i in range(len(lengths) - 24))
        expect(worst <= 2 * limit, "%d bytes in one second, limit %d" % (worst, limit))
        expect(sum(lengths) <= limit * (1 + frames / 25), "%d bytes in all" % sum(lengths))
        unlimited = [int(line.split()[2]) for line in encode(folder, raw, size, "--no-reorder")[0]
                     if line.startswith("frame ")]
        expect(sum(unlimited) > sum(lengths) * 1.5, "the limit changed nothing")


def holds(model):
    name = ""
    for c in model:
        if not c.isascii() or not c.isalpha():
            break
        name += c
    rest = model[len(name):]

    def number(text):
        return int(text) if text.isdigit() and text.isascii() else 0
    value = number(rest) * 100 if "," not in rest else number(rest.split(",", 1)[0]) * 100 + number(
        rest.split(",", 1)[1])
    for listed, at in (("iMac", 1701), ("iMacPro", 101), ("MacBook", 901), ("MacBookPro", 1301)):
        if name == listed and at <= value:
            return True
    return False


def case_caps():
    ids = ["MacBookPro12,1", "MacBookPro13,3", "iMac18,2", "MacBookAir8,1", "Macmini8,1", "Mac14,2", "iMacPro1,1"]
    got = lines("media", "h264", "model", *ids)
    expect(got == ["%s holds=%d" % (i, holds(i)) for i in ids], "model %s" % got)
    try:
        model = open("/sys/class/dmi/id/product_name").readline().strip()
    except OSError:
        model = ""
    high = holds(model) if model else False
    got = lines("media", "h264", "caps")
    expect(got[0] == "decoder 0 OpenH264 hw=0 profile 1 level 52 max 1920x1080 mbs 8100", "caps %s" % got)
    expect(got[1] == "decoder 1 AVH264 hw=1 profile 2 level %s" % (
        "52 max 4096x2160 mbs 36864" if high else "42 max 1920x1080 mbs 8704"), "caps %s" % got)


CASES = {"raw": case_raw, "baseline": case_baseline, "main": case_main, "limits": case_limits,
         "encode": case_encode, "caps": case_caps}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
    print("ok")
