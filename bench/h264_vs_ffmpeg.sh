#!/bin/sh
# H.264 through zvtool against ffmpeg in the same run, best of ROUNDS (default 3, or $ZV_BENCH_ROUNDS):
# - decoding 300 frames of 1080p Main and Baseline (libx264 streams with delimiters) into 2VUY, "zvtool media h264
#   decode" with libavcodec (AVCC samples) and with openh264 (Annex B), against "ffmpeg -threads 1 -i same.h264
#   -pix_fmt uyvy422 -f null -" (goal: libavcodec within 1.15x; openh264 reported). zvtool also reads the file,
#   cuts it into access units, converts them to AVCC and writes every picture (to /dev/null);
# - encoding 100 frames of 1080p NV12, "zvtool media h264 encode" against "ffmpeg -c:v libx264" with the encoder's
#   options (veryfast, zerolatency, no B-frames) (goal: 1.1x).
# Usage: bench/h264_vs_ffmpeg.sh [ZVTOOL] (a release build).
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool}
exec /usr/bin/python3 - "$TOOL" <<'PYTHON'
import os, subprocess, sys, tempfile, time

TOOL = sys.argv[1]
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "3"))
FFMPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]


def best(command):
    times = []
    for _ in range(ROUNDS):
        start = time.monotonic()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
    return min(times)


def row(what, ours, reference, goal=None):
    ratio = ours / reference
    verdict = "" if goal is None else ("  goal %.2fx %s" % (goal, "met" if ratio <= goal else "NOT met"))
    print("%-44s %8.3f s  ffmpeg %8.3f s  %.2fx%s" % (what, ours, reference, ratio, verdict))


with tempfile.TemporaryDirectory() as folder:
    for profile in ("main", "baseline"):
        stream = os.path.join(folder, profile + ".h264")
        subprocess.run(FFMPEG + ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v", "300",
                                 "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-profile:v",
                                 profile, "-bf", "0", "-x264-params", "aud=1", "-f", "h264", stream], check=True)
        reference = best(FFMPEG + ["-threads", "1", "-i", stream, "-pix_fmt", "uyvy422", "-f", "null", "-"])
        ours = best([TOOL, "media", "h264", "decode", "--decoder", "avcodec", "--size", "1920x1080", "--avcc",
                     stream, "/dev/null"])
        row("decode 1080p %s, libavcodec into 2VUY" % profile, ours, reference, 1.15)
        try:
            ours = best([TOOL, "media", "h264", "decode", "--decoder", "openh264", "--size", "1920x1080", stream,
                         "/dev/null"])
            row("decode 1080p %s, openh264 into 2VUY" % profile, ours, reference)
        except subprocess.CalledProcessError:
            print("decode 1080p %s, openh264: refused" % profile)
        os.remove(stream)
    frames = os.path.join(folder, "in.nv12")
    subprocess.run(FFMPEG + ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "100",
                             "-f", "rawvideo", "-pix_fmt", "nv12", frames], check=True)
    out = os.path.join(folder, "out.h264")
    reference = best(FFMPEG + ["-f", "rawvideo", "-pix_fmt", "nv12", "-s", "1920x1080", "-r", "25", "-i", frames,
                               "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-bf", "0",
                               "-f", "h264", out])
    ours = best([TOOL, "media", "h264", "encode", "--size", "1920x1080", "--no-reorder", frames, out])
    row("encode 1080p NV12, libx264", ours, reference, 1.1)
PYTHON
