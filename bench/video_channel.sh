#!/bin/sh
# The VIDEO channel through zvtool zvp video over loopback, against the Python ZVP server's VIDEO script, in one
# run, best of ROUNDS (default 3, or $ZV_BENCH_ROUNDS):
# - 300 frames of 1080p H.264 (libx264 with delimiters) until the last FrameAck, against "ffmpeg -threads 1 -i
#   same.h264 -pix_fmt uyvy422 -f null -" (goal 1.25x);
# - 300 desktop NVS frames (the NVS model's 1920 x 1080 desktop frame) through the channel, against "zvtool nvs
#   decode" of the same frames, the bare decoder (goal 1.2x);
# - the deepest queue of received messages that the client saw.
# Usage: bench/video_channel.sh [ZVTOOL] (a release build; the zvtool-full beside it is used, which has the
# session's channel commands).
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool-full}
case "$TOOL" in */zvtool) [ -x "$TOOL-full" ] && TOOL="$TOOL-full" ;; esac
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$TOOL" "$ROOT" <<'PYTHON'
import json, os, re, subprocess, sys, tempfile, time

TOOL, ROOT = sys.argv[1], sys.argv[2]
ROUNDS = int(os.environ.get("ZV_BENCH_ROUNDS", "3"))
FFMPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]
PEERS = os.path.join(ROOT, "tests", "peers")
sys.path.insert(0, PEERS)
import nvs_model  # noqa: E402

deepest = [0]


def best(command):
    times = []
    for _ in range(ROUNDS):
        start = time.monotonic()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
    return min(times)


def channel_run(folder, steps):
    """Seconds from the tool's start until it ends at the server's close after the last FrameAck."""
    script = os.path.join(folder, "script.jsonl")
    with open(script, "w") as f:
        for step in steps:
            f.write(json.dumps(step) + "\n")
    times = []
    for _ in range(ROUNDS):
        server = subprocess.Popen(["/usr/bin/python3", os.path.join(PEERS, "zvp_server.py"), "--bare", "--video",
                                   script], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        port = int(server.stdout.readline().split()[1])
        start = time.monotonic()
        done = subprocess.run([TOOL, "zvp", "video", "--bare", "127.0.0.1:%d" % port, "--seconds", "600",
                               "--set", "zvp.enableH264=1"], capture_output=True, text=True, check=True)
        times.append(time.monotonic() - start)
        server.kill()
        server.wait()
        if "closed" not in done.stdout.split("\n"):
            raise SystemExit("the run did not reach the close: %s" % done.stdout[-300:])
        found = re.search(r"deepest queue (\d+)", done.stderr)
        if found:
            deepest[0] = max(deepest[0], int(found.group(1)))
    return min(times)


def row(what, ours, reference, goal):
    ratio = ours / reference
    print("%-48s %8.3f s  reference %8.3f s  %.2fx  goal %.2fx %s" % (what, ours, reference, ratio, goal,
                                                                    "met" if ratio <= goal else "NOT met"))


def desktop_frame(width, height):
    """A desktop-like NVS frame (flat tiles, two-colour masks, repeats) as the NVS model's benchmark writes it."""
    import random
    rng = random.Random(1)
    tw, th = width // 8, (height + 7) // 8
    enc = nvs_model.Encoder(width, height)
    enc.ref = None
    f = nvs_model.FrameWriter(enc)
    f.rect(0, 0, width, height)
    for j in range(th):
        for i in range(tw):
            k = rng.randrange(10)
            if k < 3:
                f.solid((255, 255, 255) if k else (30, 30, 30))
            elif k < 6:
                f.mask((255, 255, 255), (20, 20, 20), [rng.randrange(256) for _ in range(8)])
            elif k < 8 and i > 0:
                f.repeat_left()
            elif j > 0:
                f.repeat_above()
            else:
                f.white()
    f.w.put(2, 2)
    return f.w.bytes()


def opening(width, height):
    return [{"wait": "ClientHello"}, {"send": "ServerInfo", "version": 3, "codecs": [1, 2]}, {"wait": "ClientInfo"},
            {"send": "DisplayInfo", "width": width, "height": height}, {"wait": "StartVideo"}]


with tempfile.TemporaryDirectory() as folder:
    stream = os.path.join(folder, "s.h264")
    subprocess.run(FFMPEG + ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v", "300",
                             "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-bf", "0",
                             "-bsf:v", "h264_metadata=aud=insert", "-f", "h264", stream], check=True)
    reference = best(FFMPEG + ["-threads", "1", "-i", stream, "-pix_fmt", "uyvy422", "-f", "null", "-"])
    ours = channel_run(folder, opening(1920, 1080) + [
        {"h264": stream, "width": 1920, "height": 1080, "window": 8}, {"acks": 300}, {"close": True}])
    row("300 frames 1080p H.264 until the last FrameAck", ours, reference, 1.25)

    desktop = desktop_frame(1920, 1080)
    frames = os.path.join(folder, "desktop300.bin")
    nvs_model.write_frames(frames, [desktop] * 300)
    reference = best([TOOL, "nvs", "decode", "--size", "1920x1080", "--format", "BGRA32", frames,
                      os.path.join(folder, "out.ppm")])
    ours = channel_run(folder, opening(1920, 1080) + [
        {"nvs": frames, "width": 1920, "height": 1080, "window": 8}, {"acks": 300}, {"close": True}])
    row("300 desktop NVS frames through the channel", ours, reference, 1.2)
    print("deepest queue seen: %d messages" % deepest[0])
PYTHON
