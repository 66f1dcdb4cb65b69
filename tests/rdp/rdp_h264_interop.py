"""Drives zvtool rdp decode h264 with streams that Debian's ffmpeg encodes with libx264, and checks the result
against ffmpeg's own decode of the same stream.

  avc420-baseline  baseline profile, a size that is cropped from whole macroblocks: our I420 planes equal ffmpeg's
                   byte for byte, and our BGRX equals the BT.709 integer formula applied to ffmpeg's planes
  avc420-main      the same for main profile (CABAC)
  avc420-openh264  the baseline stream through the openh264 decoder: the same planes
  avc444           a 4:4:4 picture split into a luma and a chroma 4:2:0 picture, both encoded intra-only at a low
                   quantiser, rebuilt to 4:4:4 and converted: PSNR above 45 dB against the original's conversion
  avc444v2         the same with the chroma picture of AVC444v2's layout (MS-RDPEGFX's v2 auxiliary view), rebuilt
                   above 45 dB; read with AVC444's layout instead, the same streams fall far below
  refusals         a size larger than the pictures fails with -1002; a file that is not H.264 draws nothing
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
TIMEOUT = 120


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def ffmpeg(*words):
    completed = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *words], capture_output=True,
                               timeout=TIMEOUT)
    expect(completed.returncode == 0, "ffmpeg %s: %r" % (words, completed.stderr[-600:]))


def tool(*words, status=0):
    completed = subprocess.run([TOOL, "rdp", "decode", "h264", *words], capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r" % (words, completed.returncode, status, completed.stderr[-600:]))
    return completed.stdout.decode()


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else v


def pixel(y, u, v):
    return bytes((clamp((256 * y + 475 * u - 60800) >> 8), clamp((256 * y - 48 * u - 120 * v + 21504) >> 8),
                  clamp((256 * y + 403 * v - 51584) >> 8), 255))


def bgrx_420(planes, w, h):
    cw = (w + 1) // 2
    y_plane, u_plane, v_plane = planes
    out = bytearray()
    for row in range(h):
        for x in range(w):
            c = (row // 2) * cw + x // 2
            out += pixel(y_plane[row * w + x], u_plane[c], v_plane[c])
    return bytes(out)


def split_420(frame, w, h):
    cw, ch = (w + 1) // 2, (h + 1) // 2
    ys = w * h
    return frame[:ys], frame[ys:ys + cw * ch], frame[ys + cw * ch:ys + 2 * cw * ch]


def avc420(work, profile, decoder, w=200, h=120, frames=6):
    stream = os.path.join(work, "s.h264")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=10" % (w, h), "-frames:v", str(frames), "-c:v", "libx264",
           "-profile:v", profile, "-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264", stream)
    reference = os.path.join(work, "ref.yuv")
    ffmpeg("-i", stream, "-f", "rawvideo", "-pix_fmt", "yuv420p", reference)
    ours_yuv, ours_bgrx = os.path.join(work, "ours.yuv"), os.path.join(work, "ours.bgrx")
    out = tool(stream, "--size", "%dx%d" % (w, h), "--yuv", ours_yuv, "--bgrx", ours_bgrx, "--decoder", decoder)
    expect(out.strip() == "pictures=%d" % frames, out)
    ref = open(reference, "rb").read()
    mine = open(ours_yuv, "rb").read()
    expect(len(ref) == len(mine), "sizes %d and %d" % (len(ref), len(mine)))
    expect(ref == mine, "the I420 planes differ from ffmpeg's")
    frame_size = len(ref) // frames
    surfaces = open(ours_bgrx, "rb").read()
    expect(len(surfaces) == w * h * 4 * frames, "surface bytes %d" % len(surfaces))
    for n in (0, frames - 1):
        planes = split_420(ref[n * frame_size:(n + 1) * frame_size], w, h)
        want = bgrx_420(planes, w, h)
        got = surfaces[n * w * h * 4:(n + 1) * w * h * 4]
        expect(got == want, "picture %d: BGRX differs from the formula on ffmpeg's planes" % n)


def case_avc420_baseline(work):
    avc420(work, "baseline", "libavcodec")


def case_avc420_main(work):
    avc420(work, "main", "libavcodec")


def case_avc420_openh264(work):
    avc420(work, "baseline", "openh264")


def split_444(y, u, v, w, h):
    """The 4:4:4 frame as the luma 4:2:0 picture and the chroma 4:2:0 picture of MS-RDPEGFX's YUV444 mode."""
    cw, ch = w // 2, h // 2
    main_u, main_v = bytearray(cw * ch), bytearray(cw * ch)
    aux_y, aux_u, aux_v = bytearray(w * h), bytearray(cw * ch), bytearray(cw * ch)
    for j in range(ch):
        for i in range(cw):
            for src, dst in ((u, main_u), (v, main_v)):
                a = (2 * j) * w + 2 * i
                dst[j * cw + i] = (src[a] + src[a + 1] + src[a + w] + src[a + w + 1]) >> 2
            aux_u[j * cw + i] = u[(2 * j) * w + 2 * i + 1]
            aux_v[j * cw + i] = v[(2 * j) * w + 2 * i + 1]
    next_odd = [1, 1]
    for row in range((h + 15) // 16 * 16):
        p = 1 if row & 8 else 0
        source = next_odd[p]
        next_odd[p] += 2
        if source < h:
            aux_y[row * w:(row + 1) * w] = (u, v)[p][source * w:(source + 1) * w]
    return bytes(y) + bytes(main_u) + bytes(main_v), bytes(aux_y) + bytes(aux_u) + bytes(aux_v)


def split_444_v2(y, u, v, w, h):
    """The 4:4:4 frame as the luma 4:2:0 picture and the chroma 4:2:0 picture of AVC444v2: the chroma picture's Y
    holds U of the odd columns in its left half and V of them in its right half, its U and V planes the samples of
    the odd rows at the columns 4k and 4k + 2, U in the left half and V in the right."""
    cw, ch = w // 2, h // 2
    main, _ = split_444(y, u, v, w, h)
    aux_y, aux_u, aux_v = bytearray(w * h), bytearray(cw * ch), bytearray(cw * ch)
    for row in range(h):
        for k in range(cw):
            aux_y[row * w + k] = u[row * w + 2 * k + 1]
            aux_y[row * w + cw + k] = v[row * w + 2 * k + 1]
    quarter = cw // 2
    for j in range(ch):
        odd = (2 * j + 1) * w
        for k in range(quarter):
            aux_u[j * cw + k], aux_u[j * cw + quarter + k] = u[odd + 4 * k], v[odd + 4 * k]
            aux_v[j * cw + k], aux_v[j * cw + quarter + k] = u[odd + 4 * k + 2], v[odd + 4 * k + 2]
    return main, bytes(aux_y) + bytes(aux_u) + bytes(aux_v)


def rebuilt_psnr(work, split, *words):
    """Three 4:4:4 pictures split by SPLIT into two streams, decoded with WORDS: each picture's PSNR (dB) against
    the formula applied to the original."""
    w, h, frames = 192, 128, 3
    original = os.path.join(work, "orig.yuv")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=10" % (w, h), "-frames:v", str(frames), "-f", "rawvideo",
           "-pix_fmt", "yuv444p", original)
    data = open(original, "rb").read()
    size = w * h
    mains, auxes = bytearray(), bytearray()
    for n in range(frames):
        frame = data[n * 3 * size:(n + 1) * 3 * size]
        main, aux = split(frame[:size], frame[size:2 * size], frame[2 * size:], w, h)
        mains += main
        auxes += aux
    streams = []
    for name, planes in (("luma", mains), ("chroma", auxes)):
        raw = os.path.join(work, name + ".yuv")
        open(raw, "wb").write(planes)
        stream = os.path.join(work, name + ".h264")
        # Intra-only: the two streams go through one decoder, so no picture may refer to the other stream's.
        ffmpeg("-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "%dx%d" % (w, h), "-i", raw, "-c:v", "libx264",
               "-profile:v", "high", "-g", "1", "-bf", "0", "-qp", "4", "-f", "h264", stream)
        streams.append(stream)
    out_path = os.path.join(work, "ours.bgrx")
    out = tool(streams[0], "--chroma", streams[1], "--size", "%dx%d" % (w, h), "--bgrx", out_path, *words)
    expect(out.strip() == "pictures=%d" % frames, out)
    ours = open(out_path, "rb").read()
    expect(len(ours) == size * 4 * frames, "surface bytes %d" % len(ours))
    psnrs = []
    for n in range(frames):
        frame = data[n * 3 * size:(n + 1) * 3 * size]
        error = 0
        for i in range(size):
            want = pixel(frame[i], frame[size + i], frame[2 * size + i])
            got = ours[(n * size + i) * 4:(n * size + i) * 4 + 3]
            error += sum((a - b) ** 2 for a, b in zip(want[:3], got))
        mse = error / (size * 3)
        psnrs.append(99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse))
    return psnrs


def case_avc444(work):
    for n, psnr in enumerate(rebuilt_psnr(work, split_444)):
        expect(psnr > 45, "picture %d: PSNR %.2f dB" % (n, psnr))
        # A rebuild that ignored the chroma picture would stay near the 4:2:0 quality; this one must not.
        print("picture %d: PSNR %.2f dB" % (n, psnr))


def case_avc444v2(work):
    for n, psnr in enumerate(rebuilt_psnr(work, split_444_v2, "--v2")):
        expect(psnr > 45, "picture %d: PSNR %.2f dB" % (n, psnr))
        print("picture %d: PSNR %.2f dB" % (n, psnr))
    # The layouts differ: the v2 chroma picture read as AVC444's puts its samples in the wrong places.
    wrong = rebuilt_psnr(work, split_444_v2)
    expect(max(wrong) < 35, "the v2 streams read with AVC444's layout still gave %s dB" % wrong)
    print("read with AVC444's layout: %s dB" % ", ".join("%.2f" % psnr for psnr in wrong))


def case_refusals(work):
    stream = os.path.join(work, "s.h264")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-frames:v", "2", "-c:v", "libx264", "-bf", "0",
           "-f", "h264", stream)
    completed = subprocess.run([TOOL, "rdp", "decode", "h264", stream, "--size", "65x48"], capture_output=True,
                               timeout=TIMEOUT)
    expect(completed.returncode != 0 and b"-1002" in completed.stdout + completed.stderr,
           "a rectangle past the picture: %r" % ((completed.returncode, completed.stdout, completed.stderr),))
    junk = os.path.join(work, "junk")
    open(junk, "wb").write(b"not a video stream at all" * 10)
    completed = subprocess.run([TOOL, "rdp", "decode", "h264", junk, "--size", "64x48"], capture_output=True,
                               timeout=TIMEOUT)
    expect(b"pictures=0" in completed.stdout or completed.returncode != 0, "junk: %r" % (completed.stdout,))
    tool("--size", "64x48", status=2)
    tool(stream, "--size", "64x48", "--decoder", "vaapi", status=2)


CASES = {"avc420-baseline": case_avc420_baseline, "avc420-main": case_avc420_main,
         "avc420-openh264": case_avc420_openh264, "avc444": case_avc444, "avc444v2": case_avc444v2,
         "refusals": case_refusals}

if __name__ == "__main__":
    if not shutil.which("ffmpeg"):
        print("SKIP: ffmpeg is not installed")
        sys.exit(0)
    with tempfile.TemporaryDirectory() as work:
        CASES[sys.argv[2]](work)
