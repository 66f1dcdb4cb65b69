"""Drives zvtool zvp video against the project's Python ZVP server (tests/peers/zvp_server.py) with its VIDEO
script: NVS frames from the NVS model drawn into the framebuffer and compared with the model's reference picture,
an ffmpeg (libx264) H.264 stream whose pictures are compared with ffmpeg's own decode, every frame acknowledged
and checked by the server; the session's events and requests; a recording played back to the same framebuffer
and pictures.

Usage: zvp_video_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from zvp_channels_interop import conn, server, zvtool
from zvp_peer_support import expect

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "..", "peers")
sys.path.insert(0, PEERS)
import nvs_model  # noqa: E402

TOOL = sys.argv[1]
H264_SIZE = (320, 240)
H264_FRAMES = 12


def nvs_stream(folder):
    out = os.path.join(folder, "nvs")
    subprocess.run(["/usr/bin/python3", os.path.join(PEERS, "nvs_model.py"), "scenario", "desktop", out], check=True,
                   capture_output=True, timeout=120)
    with open(os.path.join(out, "size")) as f:
        width, height = (int(v) for v in f.read().split())
    frames = nvs_model.read_frames(os.path.join(out, "frames.bin"))
    reference = os.path.join(out, "ref-%d.ppm" % (len(frames) - 1))
    return os.path.join(out, "frames.bin"), width, height, len(frames), reference


def h264_stream(folder):
    path = os.path.join(folder, "s.h264")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=%dx%d:rate=25" % H264_SIZE, "-frames:v", str(H264_FRAMES), "-c:v", "libx264",
                    "-preset", "ultrafast", "-bf", "0", "-pix_fmt", "yuv420p", "-bsf:v", "h264_metadata=aud=insert",
                    "-f", "h264", path], check=True, timeout=120)
    reference = os.path.join(folder, "ref.uyvy")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-threads", "1", "-i", path, "-pix_fmt", "uyvy422", "-f",
                    "rawvideo", reference], check=True, timeout=120)
    return path, reference


def script(folder, steps):
    path = os.path.join(folder, "script.jsonl")
    with open(path, "w") as f:
        for step in steps:
            f.write(json.dumps(step) + "\n")
    return path


def opening(width, height):
    return [{"wait": "ClientHello"}, {"send": "ServerInfo", "version": 3, "codecs": [1, 2], "extra": [9]},
            {"wait": "ClientInfo"}, {"send": "DisplayInfo", "width": width, "height": height},
            {"wait": "StartVideo"}]


def ppm_pixels(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    return parts[1], parts[3]


def check_acks(log, count):
    acks = [line for line in log if line.startswith("frameack ")]
    expect(len(acks) == count, "acknowledged %d of %d: %s" % (len(acks), count, acks[-3:]))
    expect(all(line.endswith(" ok") for line in acks), "bad acknowledgement: %s" % [a for a in acks if "bad" in a])


def check_pictures(path, reference):
    with open(path, "rb") as f:
        got = f.read()
    with open(reference, "rb") as f:
        want = f.read()
    expect(len(got) == len(want), "pictures: %d bytes, reference %d" % (len(got), len(want)))
    # Luma comes straight from the decoder; chroma is upsampled by our converter and by swscale differently.
    expect(got[1::2] == want[1::2], "luma differs from ffmpeg's decode")
    diff = sum(abs(a - b) for a, b in zip(got[0::2], want[0::2])) / max(1, len(want) // 2)
    expect(diff < 3, "chroma differs by %.2f on average" % diff)


def run_video(mode, folder, steps, *tool_arguments, failures=()):
    peer = server(mode, "--video", script(folder, steps))
    status, out, err = zvtool("video", *conn(peer, mode), "--seconds", "60", *tool_arguments)
    log, server_err = peer.stop()
    expect(status == 0, "zvtool exit %d: %s %s" % (status, err, server_err))
    expect("closed" in out, "the run did not end at the close: %s" % out[-5:])
    expect([line for line in out if line.startswith("failed")] == list(failures), "failures: %s" % out)
    expect("video-script done" in log, "script did not finish: %s" % log[-5:])
    return out, log


def case_nvs(mode, folder):
    frames, width, height, count, reference = nvs_stream(folder)
    fb = os.path.join(folder, "fb.ppm")
    out, log = run_video(mode, folder, opening(width, height) + [
        {"nvs": frames, "width": width, "height": height}, {"acks": count}, {"close": True}], "--dump-fb", fb)
    check_acks(log, count)
    expect("mediatype 414 %dx%d" % (width, height) in out, out)
    expect(out.count("newframe NVS") == 1, out)
    expect(ppm_pixels(fb) == ppm_pixels(reference), "framebuffer differs from the NVS model's picture")


def case_nvs_twice(mode, folder):
    """The model's frames split over two media types of the same size: the second media type keeps what the
    first frames drew, which the later frames only change in part."""
    frames, width, height, count, reference = nvs_stream(folder)
    every = nvs_model.read_frames(frames)
    first, second = os.path.join(folder, "first.bin"), os.path.join(folder, "second.bin")
    nvs_model.write_frames(first, every[:count // 2])
    nvs_model.write_frames(second, every[count // 2:])
    fb = os.path.join(folder, "fb.ppm")
    out, log = run_video(mode, folder, opening(width, height) + [
        {"nvs": first, "width": width, "height": height}, {"acks": count // 2},
        {"nvs": second, "width": width, "height": height}, {"acks": count}, {"close": True}], "--dump-fb", fb)
    check_acks(log, count)
    expect(out.count("mediatype 414 %dx%d" % (width, height)) == 2, out)
    expect(ppm_pixels(fb) == ppm_pixels(reference), "the second media type lost what the first frames drew")


def case_h264(mode, folder):
    stream, reference = h264_stream(folder)
    pictures = os.path.join(folder, "pictures.uyvy")
    record = os.path.join(folder, "session.zvr")
    fb = os.path.join(folder, "fb.ppm")
    frames, width, height, count, nvs_picture = nvs_stream(folder)
    out, log = run_video(mode, folder, opening(*H264_SIZE) + [
        {"nvs": frames, "width": width, "height": height},
        {"h264": stream, "width": H264_SIZE[0], "height": H264_SIZE[1]}, {"acks": count + H264_FRAMES},
        {"close": True}], "--dump-video", pictures, "--record", record, "--dump-fb", fb, "--set", "zvp.enableH264=1")
    check_acks(log, count + H264_FRAMES)
    expect("mediatype 410 %dx%d" % H264_SIZE in out, out)
    check_pictures(pictures, reference)
    # The H.264 media type of another size leaves the framebuffer to the NVS decoder, which drew it.
    expect(ppm_pixels(fb) == ppm_pixels(nvs_picture), "the H.264 media type wiped the NVS picture")
    # The recording shows the same without a server.
    again = os.path.join(folder, "again.uyvy")
    fb2 = os.path.join(folder, "fb2.ppm")
    status, played, err = zvtool("video", "--playback", record, "--dump-video", again, "--dump-fb", fb2)
    expect(status == 0, "playback exit %d: %s" % (status, err))
    expect([line for line in played if line.startswith(("mediatype", "newframe"))]
           == [line for line in out if line.startswith(("mediatype", "newframe"))], "%s vs %s" % (played, out))
    with open(pictures, "rb") as a, open(again, "rb") as b:
        expect(a.read() == b.read(), "played-back pictures differ")
    expect(ppm_pixels(fb) == ppm_pixels(fb2), "played-back framebuffer differs")


def case_events(mode, folder):
    out, log = run_video(mode, folder, opening(64, 48) + [
        {"send": "Beep"}, {"send": "CursorLocation", "x": 10.5, "y": 20},
        {"send": "NewCursorImage", "width": 4, "height": 4, "hotspotX": 1, "hotspotY": 2, "slot": 3, "scale": 2.0},
        {"send": "UseCachedCursor", "slot": 3}, {"send": "UseCachedCursor", "slot": 7},
        {"send": "UseCachedCursor", "slot": 99}, {"send": "CursorVisibility", "visible": 0},
        {"send": "LockScreenStatus", "locked": 1, "available": 1}, {"send": "StateChange", "resizeable": 1},
        {"send": "Error", "code": 7, "text": "server note"},
        {"nvs": nvs_stream(folder)[0], "width": 203, "height": 117},
        {"wait": "LockScreen"}, {"wait": "SetScreenSize"}, {"wait": "SetDisplayMode"}, {"close": True}],
        "--after-frame", "lock 1 away for lunch;screen 800 600;mode 1 5", "--quality", "2",
        failures=["failed 7 server_note"])
    events = [line for line in out if not line.startswith(("display", "mode ", "mediatype", "newframe", "closed"))]
    image = [line for line in events if line.startswith("cursor-image 4")]
    expect(len(image) == 2 and image[0] == image[1], events)
    expected = ["beep", "cursor-location 10.5 20", image[0], image[0], "cursor-image none -1 -1 1", "cursor-visible 0",
                "lock-status 1 1", "state-change 1", "failed 7 server_note"]
    expect(events == expected, "%s != %s" % (events, expected))
    sent = {}
    for line in log:
        if line.startswith("video "):
            name, _, members = line[6:].partition(" ")
            sent[name] = json.loads(members)
    expect(sent.get("StartVideo", {}).get("quality") == 2, sent.get("StartVideo"))
    expect(sent.get("LockScreen") == {"lock": True, "text": "away for lunch"}, sent.get("LockScreen"))
    expect(sent.get("SetScreenSize") == {"width": 800, "height": 600}, sent.get("SetScreenSize"))
    expect(sent.get("SetDisplayMode") == {"display": 1, "mode": 5, "scale": 0.0, "size": [0, 0]},
           sent.get("SetDisplayMode"))


CASES = {
    "nvs-1.3": lambda folder: case_nvs("1.3", folder),
    "nvs-bare": lambda folder: case_nvs("bare", folder),
    "nvs-twice-bare": lambda folder: case_nvs_twice("bare", folder),
    "h264-playback-1.3": lambda folder: case_h264("1.3", folder),
    "events-bare": lambda folder: case_events("bare", folder),
}


def main():
    folder = tempfile.mkdtemp(prefix="zvp-video-")
    try:
        CASES[sys.argv[2]](folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
