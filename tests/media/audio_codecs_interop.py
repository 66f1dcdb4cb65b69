"""Drives zvtool's audio codecs against real peers: opus-tools (opusenc, opusdec) at both ends of the Opus codec
through Ogg files, ffmpeg's AAC (ADTS) and libmp3lame streams cut into packets for the AAC and MP3 decoder, and
ffmpeg decoding what the AAC encoder makes. Tones are measured with numpy: frequency and level.

Usage: audio_codecs_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  opus      a 1 kHz tone encoded by zvtool and played by opusdec, and encoded by opusenc and decoded by zvtool
  aac       ffmpeg's AAC at 44100 and 48000 Hz decoded by zvtool, zvtool's AAC decoded by ffmpeg
  mp3       libmp3lame at 44100 Hz (1152 frames a packet) and 22050 Hz (576) decoded by zvtool
  refusals  the codecs that refuse a type, and which decoder takes which type
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import audio_interop  # noqa: E402  (its measurements)
import ogg_opus  # noqa: E402

from audio_interop import expect, read_wav, tone_of  # noqa: E402

TOOL = sys.argv[1]
CASE = sys.argv[2]
TIMEOUT = 120


def run(*words, status=0):
    completed = subprocess.run(list(words), capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status, "%s: status %d, wanted %d\n%s%s" % (
        words, completed.returncode, status, completed.stdout.decode(errors="replace"),
        completed.stderr.decode(errors="replace")[-3000:]))
    return completed


def tool(*words, status=0):
    return run(TOOL, *words, status=status).stdout.decode()


def ffmpeg(*words):
    run("ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *words)


def sine(folder, rate, channels, seconds=1.0, hz=1000, volume=0.5):
    path = os.path.join(folder, "sine%d_%d.wav" % (rate, channels))
    run("sox", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", path, "synth", str(seconds), "sine",
        str(hz), "vol", str(volume))
    return path


def expect_tone(path, rate, channels, hz=1000, level=-9.0, tolerance=1.5):
    got_rate, got_channels, samples = read_wav(path)
    expect(got_rate == rate and got_channels == channels, "%s: %d Hz x %d" % (path, got_rate, got_channels))
    frequency, measured = tone_of(samples, rate)
    expect(abs(frequency - hz) < 2, "%s: %.2f Hz" % (path, frequency))
    # A sine at half scale is 9 dB below full scale.
    expect(abs(measured - level) < tolerance, "%s: %.2f dBFS" % (path, measured))
    return samples


def packets_file(path, packets):
    with open(path, "wb") as f:
        f.write(ogg_opus.length_prefixed(packets))


def packet_lines(output):
    rows = [line.split() for line in output.splitlines()]
    expect(all(row[0] == "packet" and int(row[1]) == n for n, row in enumerate(rows)), output[:500])
    return [(int(row[2]), float(row[3])) for row in rows]


def adts_frames(data):
    """Raw AAC packets out of an ADTS stream (headers of 7 bytes, 9 with CRC)."""
    frames = []
    at = 0
    while at + 7 <= len(data):
        expect(data[at] == 0xFF and data[at + 1] & 0xF0 == 0xF0, "no ADTS sync at %d" % at)
        protection_absent = data[at + 1] & 1
        length = ((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5)
        header = 7 if protection_absent else 9
        frames.append(data[at + header:at + length])
        at += length
    return frames


def adts_stream(frames, rate, channels):
    rates = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350]
    index = rates.index(rate)
    out = bytearray()
    for frame in frames:
        length = len(frame) + 7
        out += bytes([0xFF, 0xF1, (1 << 6) | (index << 2) | (channels >> 2),
                      ((channels & 3) << 6) | (length >> 11), (length >> 3) & 0xFF, ((length & 7) << 5) | 0x1F,
                      0xFC])
        out += frame
    return bytes(out)


MP3_RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
MP3_BITRATES = {
    3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}


def mp3_frames(data):
    """The frames of a layer III stream after any ID3v2 tag; (frames, samples per frame)."""
    at = 0
    if data[:3] == b"ID3":
        size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
        at = 10 + size
    frames = []
    per_frame = None
    while at + 4 <= len(data):
        expect(data[at] == 0xFF and data[at + 1] & 0xE0 == 0xE0, "no MP3 sync at %d" % at)
        version = (data[at + 1] >> 3) & 3
        bitrate = MP3_BITRATES[3 if version == 3 else 2][data[at + 2] >> 4]
        rate = MP3_RATES[version][(data[at + 2] >> 2) & 3]
        padding = (data[at + 2] >> 1) & 1
        samples = 1152 if version == 3 else 576
        per_frame = samples
        length = samples // 8 * bitrate * 1000 // rate + padding
        frames.append(data[at:at + length])
        at += length
    return frames, per_frame


def case_opus(folder):
    for rate, channels in ((48000, 2), (24000, 1)):
        wav = sine(folder, rate, channels)
        packets = os.path.join(folder, "z%d.opk" % rate)
        rows = packet_lines(tool("media", "audio-encode", "--codec", "opus", wav, packets))
        # One packet per 20 ms, timed from 0.
        expect(len(rows) == 50, "%d packets" % len(rows))
        expect(all(abs(t - 0.02 * n) < 1e-9 for n, (_, t) in enumerate(rows)), rows[:5])
        ogg = os.path.join(folder, "z%d.opus" % rate)
        run("/usr/bin/python3", ogg_opus.__file__, "write", "--rate", str(rate), "--channels", str(channels),
            packets, ogg)
        played = os.path.join(folder, "opusdec%d.wav" % rate)
        run("opusdec", "--quiet", "--rate", str(rate), ogg, played)
        expect_tone(played, rate, channels)
    # opusenc's stream (its own framing and pre-skip) decoded by zvtool.
    wav = sine(folder, 48000, 2)
    ogg = os.path.join(folder, "opusenc.opus")
    run("opusenc", "--quiet", wav, ogg)
    with open(ogg, "rb") as f:
        packets = ogg_opus.audio_packets(f.read())
    raw = os.path.join(folder, "opusenc.opk")
    packets_file(raw, packets)
    decoded = os.path.join(folder, "zdec.wav")
    summary = tool("media", "audio-decode", "--codec", "opus", "--rate", "48000", "--channels", "2", raw, decoded)
    expect(summary.startswith("decoder opus ") and summary.strip().endswith("failed 0"), summary)
    expect_tone(decoded, 48000, 2)


def case_aac(folder):
    for rate in (44100, 48000):
        wav = sine(folder, rate, 2)
        adts = os.path.join(folder, "f%d.aac" % rate)
        ffmpeg("-i", wav, "-c:a", "aac", "-b:a", "128k", "-f", "adts", adts)
        with open(adts, "rb") as f:
            frames = adts_frames(f.read())
        raw = os.path.join(folder, "f%d.apk" % rate)
        packets_file(raw, frames)
        decoded = os.path.join(folder, "fdec%d.wav" % rate)
        summary = tool("media", "audio-decode", "--codec", "mp4a", "--rate", str(rate), "--channels", "2", raw,
                       decoded)
        expect(summary.startswith("decoder aac ") and summary.strip().endswith("failed 0"), summary)
        # Every packet is 1024 frames.
        frames_out = int(summary.split()[3])
        expect(frames_out == 1024 * len(frames), "%d frames from %d packets" % (frames_out, len(frames)))
        expect_tone(decoded, rate, 2)
    # The encoder's packets, in ADTS, through ffmpeg.
    wav = sine(folder, 44100, 2)
    raw = os.path.join(folder, "z.apk")
    rows = packet_lines(tool("media", "audio-encode", "--codec", "mp4a", wav, raw))
    expect(len(rows) >= 40, "%d packets" % len(rows))
    with open(raw, "rb") as f:
        packets = ogg_opus.read_length_prefixed(f.read())
    adts = os.path.join(folder, "z.aac")
    with open(adts, "wb") as f:
        f.write(adts_stream(packets, 44100, 2))
    played = os.path.join(folder, "ffdec.wav")
    ffmpeg("-i", adts, "-c:a", "pcm_s16le", played)
    expect_tone(played, 44100, 2)


def case_mp3(folder):
    for rate, per_packet in ((44100, 1152), (22050, 576)):
        wav = sine(folder, rate, 2)
        mp3 = os.path.join(folder, "l%d.mp3" % rate)
        ffmpeg("-i", wav, "-c:a", "libmp3lame", "-b:a", "128k" if rate == 44100 else "64k", "-write_xing", "0",
               "-id3v2_version", "0", mp3)
        with open(mp3, "rb") as f:
            frames, samples = mp3_frames(f.read())
        expect(samples == per_packet, "%d samples a frame at %d Hz" % (samples, rate))
        raw = os.path.join(folder, "l%d.mpk" % rate)
        packets_file(raw, frames)
        decoded = os.path.join(folder, "ldec%d.wav" % rate)
        summary = tool("media", "audio-decode", "--codec", "mp3", "--rate", str(rate), "--channels", "2", raw,
                       decoded)
        expect(summary.startswith("decoder mp3float ") and summary.strip().endswith("failed 0"), summary)
        expect_tone(decoded, rate, 2)


def case_refusals(folder):
    def decoders(subtype, rate, channels):
        json = '{"kind": 1, "subtype": %d, "attrs": [[18, %d], [19, %d]]}' % (subtype, rate, channels)
        return tool("media", "audio-decoders", json).strip()

    # libavcodec's decoder comes first but leaves Opus to libopus.
    expect(decoders(1106, 48000, 2) == "decoder 1 opus", decoders(1106, 48000, 2))
    expect(decoders(1103, 44100, 2) == "decoder 0 aac", decoders(1103, 44100, 2))
    expect(decoders(1102, 22050, 2) == "decoder 0 mp3float", decoders(1102, 22050, 2))
    expect(decoders(1106, 44100, 2) == "none", decoders(1106, 44100, 2))
    expect(decoders(1000, 44100, 2) == "none", decoders(1000, 44100, 2))
    # Opus takes 8, 12, 16, 24 and 48 kHz, mono or stereo, 16 bits only.
    for rate, channels, bits in ((44100, 2, 16), (48000, 3, 16), (48000, 2, 8)):
        wav = os.path.join(folder, "r.wav")
        run("sox", "-n", "-r", str(rate), "-c", str(channels), "-b", str(bits), wav, "synth", "0.1", "sine", "1000")
        completed = run(TOOL, "media", "audio-encode", "--codec", "opus", wav, os.path.join(folder, "r.opk"),
                        status=1)
        last = completed.stderr.decode().strip().splitlines()[-1]
        expect(last == "zvtool: error -1", last)
    packets_file(os.path.join(folder, "r.opk"), [b"\xfc\xff\xfe"])
    completed = run(TOOL, "media", "audio-decode", "--codec", "opus", "--rate", "44100", "--channels", "2",
                    os.path.join(folder, "r.opk"), os.path.join(folder, "x.wav"), status=1)
    expect(completed.stderr.decode().strip().splitlines()[-1] == "zvtool: error -1", completed.stderr)


def main():
    for program in ("opusenc", "opusdec", "ffmpeg", "sox"):
        if shutil.which(program) is None:
            print("SKIP: %s is not installed" % program)
            return
    folder = tempfile.mkdtemp(prefix="zvcodecs")
    try:
        globals()["case_" + CASE](folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
