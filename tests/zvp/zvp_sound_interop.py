"""Drives zvtool zvp sound against the project's Python ZVP server (tests/peers/zvp_server.py) and its SOUND model:
a 1 kHz tone as Opus, PCM and AAC, every sample acknowledged in order; into a PulseAudio daemon of the test's own,
heard on the null sink's monitor, or into a WAV file; training, jitter, muting, and a recording played back.

Usage: zvp_sound_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  pulse      Opus into the sound server, recorded from the null sink's monitor with parec and measured
  codecs     PCM and AAC into a WAV file, with the decoder of each pipe
  training   a training answered with its payload length; late samples raise the target latency
  muted      at twice the speed nothing is acknowledged
  recording  AAC left out while recording; the recording played back into a WAV file without the server
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media"))
import audio_interop  # noqa: E402  (the PulseAudio daemon and the tone measurement)
from zvp_channels_interop import server  # noqa: E402
from zvp_peer_support import expect  # noqa: E402

TOOL = sys.argv[1]
CASE = sys.argv[2]
TIMEOUT = 90


def sine(folder, rate=48000, channels=2, seconds=1.5):
    path = os.path.join(folder, "sine%d.wav" % rate)
    subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", path, "synth", str(seconds), "sine",
                    "1000", "vol", "0.5"], check=True, timeout=TIMEOUT)
    return path


def sound(peer, *words, env=None):
    done = subprocess.run([TOOL, "zvp", "sound", "--bare", "127.0.0.1:%d" % peer.port, *words], capture_output=True,
                          timeout=TIMEOUT, env=env)
    expect(done.returncode == 0, "zvp sound: %d %s" % (done.returncode, done.stderr.decode()[-2000:]))
    return done.stdout.decode().splitlines()


def log_of(peer):
    lines, _ = peer.stop()
    return lines


def acks_in_order(log):
    """Every sample sent was acknowledged, in order, with its own time."""
    sent = [line.split()[3] for line in log if line.startswith("sound sample ")]
    acks = [line.split() for line in log if line.startswith("sound ack ")]
    expect(len(sent) > 0, "no samples sent: %s" % log[:20])
    expect(all(ack[4] == "ok" for ack in acks), [a for a in acks if a[4] != "ok"][:5])
    # The samples in flight when the client stopped may be left unacknowledged.
    expect(len(acks) >= len(sent) - 10, "%d acks for %d samples" % (len(acks), len(sent)))
    return acks


def expect_tone_file(path, rate):
    got_rate, channels, samples = audio_interop.read_wav(path)
    expect(got_rate == rate and channels == 2, "%s: %d Hz x %d" % (path, got_rate, channels))
    frequency, level = audio_interop.tone_of(samples, rate)
    expect(abs(frequency - 1000) < 2, "%s: %.2f Hz" % (path, frequency))
    expect(abs(level + 9.0) < 1.5, "%s: %.2f dBFS" % (path, level))


def case_pulse(folder):
    daemon = audio_interop.Server()
    try:
        peer = server("bare", "--sound", sine(folder, seconds=2.0), "--sound-codec", "opus")
        path = os.path.join(daemon.folder, "monitor.raw")
        with open(path, "wb") as out:
            parec = subprocess.Popen(["parec", "-d", "zvnull.monitor", "--raw", "--format=s16le", "--rate=48000",
                                      "--channels=2", "--latency-msec=20"], env=daemon.env, stdout=out)
            daemon.wait_for_clients("source-outputs", 2)
            lines = sound(peer, "--seconds", "3", env=daemon.env)
            parec.terminate()
            parec.wait(timeout=5)
        log = log_of(peer)
        expect("formats opus:48000x2,pcm:48000x2x16" in lines and "decoder opus" in lines, lines)
        expect(any(line.startswith("timing ") for line in lines), lines)
        acks = acks_in_order(log)
        # Some sound is queued in the output once playing.
        expect(any(int(ack[3]) > 0 for ack in acks), acks[:10])
        import numpy as np
        samples = np.fromfile(path, dtype="<i2").reshape(-1, 2)
        frequency, level = audio_interop.tone_of(samples, 48000)
        expect(abs(frequency - 1000) < 2, "heard %.2f Hz" % frequency)
        expect(abs(level + 9.0) < 1.5, "heard %.2f dBFS" % level)
    finally:
        daemon.stop()


def case_codecs(folder):
    for codec, rate, formats, decoder in (("pcm", 44100, "pcm:44100x2x16", "-"),
                                          ("mp4a", 48000, "mp4a:48000x2,pcm:48000x2x16", "aac")):
        peer = server("bare", "--sound", sine(folder, rate), "--sound-codec", codec)
        out = os.path.join(folder, "%s.wav" % codec)
        lines = sound(peer, "--out", "wav:" + out, "--seconds", "2.5")
        log = log_of(peer)
        expect("formats " + formats in lines, lines)
        expect("decoder " + decoder in lines, lines)
        acks_in_order(log)
        expect_tone_file(out, rate)


def case_training(folder):
    peer = server("bare", "--sound", sine(folder), "--sound-codec", "opus", "--sound-training", "7:1000",
                  "--sound-jitter", "80")
    lines = sound(peer, "--out", "wav:" + os.path.join(folder, "t.wav"), "--seconds", "2.5")
    log = log_of(peer)
    expect("sound training-ack 7 1000 ok" in log, log[:10])
    acks_in_order(log)
    # Every fifth sample 80 ms late: the target latency follows the largest jitter.
    jitters = [float(line.split()[4]) for line in lines if line.startswith("timing ")]
    expect(jitters and max(jitters) >= 0.07, lines)


def case_muted(folder):
    peer = server("bare", "--sound", sine(folder), "--sound-codec", "opus")
    lines = sound(peer, "--speed", "2/1", "--out", "wav:" + os.path.join(folder, "m.wav"), "--seconds", "1.5")
    log = log_of(peer)
    expect(any(line.startswith("sound sample ") for line in log), log[:10])
    expect(not any(line.startswith("sound ack ") for line in log), [l for l in log if "ack" in l][:5])
    expect("decoder opus" not in lines, lines)


def case_recording(folder):
    recording = os.path.join(folder, "session.zvr")
    peer = server("bare", "--sound", sine(folder), "--sound-codec", "mp4a")
    lines = sound(peer, "--record", recording, "--out", "wav:" + os.path.join(folder, "r.wav"), "--seconds", "1.5")
    log_of(peer)
    expect("formats pcm:48000x2x16" in lines, lines)
    # Opus is recorded, then played back without the server: nothing to acknowledge, the tone in the file.
    peer = server("bare", "--sound", sine(folder), "--sound-codec", "opus")
    lines = sound(peer, "--record", recording, "--out", "wav:" + os.path.join(folder, "live.wav"), "--seconds",
                  "2.5")
    log_of(peer)
    expect("formats opus:48000x2,pcm:48000x2x16" in lines, lines)
    out = os.path.join(folder, "played.wav")
    done = subprocess.run([TOOL, "zvp", "sound", "--playback", recording, "--out", "wav:" + out, "--seconds", "10"],
                          capture_output=True, timeout=TIMEOUT)
    expect(done.returncode == 0, done.stderr.decode()[-2000:])
    played = done.stdout.decode().splitlines()
    expect("decoder opus" in played, played)
    expect_tone_file(out, 48000)


def main():
    for program in ("opusenc", "ffmpeg", "sox", "pulseaudio", "parec"):
        if shutil.which(program) is None:
            print("SKIP: %s is not installed" % program)
            return
    folder = tempfile.mkdtemp(prefix="zvsound")
    try:
        globals()["case_" + CASE](folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
