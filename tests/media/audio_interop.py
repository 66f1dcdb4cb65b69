"""Drives zvtool's audio commands against a PulseAudio daemon that it starts itself (null sink zvnull, 440 Hz
sine source zvsine), with pactl and parec as the other side, and the PCM converter against an independent model.

Usage: audio_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  devices   the devices and defaults equal pactl's lists
  defaults  the default sink and source switched both ways, as pactl sees them
  events    device-list events when a null sink is loaded and unloaded, default-device when the default moves
  play      440 Hz played into the null sink and recorded from its monitor by parec: frequency and level, and
            at volume 0.5 six dB lower; a pause in the middle keeps the tone whole
  buffer    what the sound server holds of a playing stream (pactl's buffer and sink latency of the sink input):
            the output's half second by default, under 0.33 s once 0.3 s was asked for
  record    capture from the sine source in 20 ms samples with increasing times, at 440 Hz
  convert   the converter against a numpy model of its stages, block by block, and a 1 kHz tone through it
  sim       the output logic on the virtual clock: blocking at 25 buffers, underrun and restart, stop
"""
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

TOOL = sys.argv[1]
CASE = sys.argv[2]
TIMEOUT = 30


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


class Server:
    """A throwaway PulseAudio daemon in its own folder, stopped by PID."""

    def __init__(self, settle=True):
        self.folder = tempfile.mkdtemp(prefix="zvpulse")
        self.env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.folder,
                        PULSE_SERVER="unix:%s/native" % self.folder)
        self.env.pop("DISPLAY", None)
        command = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disallow-exit", "--disable-shm=yes",
                   "-L", "module-native-protocol-unix auth-anonymous=1 socket=%s/native" % self.folder,
                   "-L", "module-null-sink sink_name=zvnull",
                   "-L", "module-sine-source source_name=zvsine frequency=440"]
        if os.geteuid() == 0:
            command.insert(1, "--system=no")
        self.log = open(os.path.join(self.folder, "log"), "w")
        self.process = subprocess.Popen(command, env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            if subprocess.run(["pactl", "info"], env=self.env, capture_output=True, timeout=5).returncode == 0:
                if settle:
                    self.settle()
                return
            time.sleep(0.05)
        self.stop()
        expect(False, "pulseaudio did not start")

    def settle(self):
        """An idle null sink runs two seconds ahead; a listener that asks for 20 ms brings it down to that, so that
        what is played is heard at once."""
        self.keeper = subprocess.Popen(["parec", "-d", "zvnull.monitor", "--raw", "--latency-msec=20"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            sinks = self.pactl("list", "sinks")
            latency = [int(l.split()[1]) for l in sinks.splitlines() if l.strip().startswith("Latency:")]
            if latency and latency[0] < 100000:
                return
            time.sleep(0.05)
        expect(False, "the null sink kept its latency")

    def wait_for_clients(self, kind, count):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if len(self.pactl("list", "short", kind).splitlines()) >= count:
                return
            time.sleep(0.02)
        expect(False, "no %s" % kind)

    def stop(self):
        keeper = getattr(self, "keeper", None)
        if keeper is not None:
            keeper.terminate()
            keeper.wait(timeout=5)
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def pactl(self, *words):
        completed = subprocess.run(["pactl", *words], env=self.env, capture_output=True, text=True, timeout=TIMEOUT)
        expect(completed.returncode == 0, "pactl %s: %s" % (words, completed.stderr))
        return completed.stdout

    def tool(self, *words, stdin=None, status=0):
        completed = subprocess.run([TOOL, *words], env=self.env, input=stdin, capture_output=True, text=True,
                                   timeout=TIMEOUT)
        expect(completed.returncode == status, "%s: status %d\n%s%s" % (words, completed.returncode,
                                                                        completed.stdout, completed.stderr))
        return completed.stdout

    def defaults(self):
        info = self.pactl("info")
        sink = [l.split(": ", 1)[1] for l in info.splitlines() if l.startswith("Default Sink:")][0]
        source = [l.split(": ", 1)[1] for l in info.splitlines() if l.startswith("Default Source:")][0]
        return sink, source


def tool(*words, stdin=None, status=0):
    completed = subprocess.run([TOOL, *words], input=stdin, capture_output=True, text=True, timeout=TIMEOUT)
    expect(completed.returncode == status, "%s: status %d\n%s%s" % (words, completed.returncode, completed.stdout,
                                                                    completed.stderr))
    return completed


def read_wav(path):
    with wave.open(path) as w:
        frames = w.readframes(w.getnframes())
        width = w.getsampwidth()
        dtype = {2: np.int16, 4: np.int32}[width]
        return w.getframerate(), w.getnchannels(), np.frombuffer(frames, dtype=dtype).reshape(-1, w.getnchannels())


def write_wav(path, rate, samples, width=2):
    with wave.open(path, "wb") as w:
        w.setnchannels(samples.shape[1])
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(samples.astype({2: "<i2", 4: "<i4"}[width]).tobytes())


def tone_of(samples, rate):
    """(frequency of the strongest bin, RMS level in dBFS) of the part above silence."""
    mono = samples[:, 0].astype(np.float64) / 32768.0
    loud = np.nonzero(np.abs(mono) > 0.01)[0]
    expect(len(loud) > rate // 4, "no tone in the recording (%d loud frames)" % len(loud))
    # Whole periods away from the edges.
    part = mono[loud[0] + rate // 20: loud[-1] - rate // 20]
    window = np.hanning(len(part))
    spectrum = np.abs(np.fft.rfft(part * window, n=len(part) * 8))
    peak = int(np.argmax(spectrum))
    # Parabolic interpolation of the peak.
    a, b, c = spectrum[peak - 1], spectrum[peak], spectrum[peak + 1]
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    frequency = (peak + offset) * rate / (len(part) * 8)
    level = 20 * math.log10(math.sqrt(np.mean(part ** 2)))
    return frequency, level


# ---- cases against the daemon ----

def case_devices(server):
    listed = server.tool("audio", "devices").splitlines()
    devices = [l.split(" ", 4) for l in listed if l.startswith("device ")]
    sinks = [l.split("\t")[1] for l in server.pactl("list", "short", "sinks").splitlines()]
    sources = [l.split("\t")[1] for l in server.pactl("list", "short", "sources").splitlines()]
    expect([d[1] for d in devices] == sinks + sources, "devices %s, pactl %s" % (devices, sinks + sources))
    for d in devices:
        expect(d[2] == "in=%d" % (d[1] in sources) and d[3] == "out=%d" % (d[1] in sinks), "flags of %s" % d)
    sink, source = server.defaults()
    expect("default-input %s" % source in listed and "default-output %s" % sink in listed, "defaults %s" % listed)
    # The sine source records float samples: its own format first, then 48000 and 44100 Hz in 16 bits.
    inputs = server.tool("audio", "inputs", "zvsine").splitlines()
    expect(inputs == ["other 44100 1 32", "pcm 48000 1 16", "pcm 44100 1 16"], "inputs %s" % inputs)
    expect(server.tool("audio", "inputs", "zvnull").splitlines() == [], "a sink has no input types")


def case_defaults(server):
    server.pactl("load-module", "module-null-sink", "sink_name=zvtwo")
    server.tool("audio", "set-default", "output", "zvtwo")
    server.tool("audio", "set-default", "input", "zvtwo.monitor")
    expect(server.defaults() == ("zvtwo", "zvtwo.monitor"), "defaults %s" % (server.defaults(),))
    listed = server.tool("audio", "devices").splitlines()
    expect("default-output zvtwo" in listed and "default-input zvtwo.monitor" in listed, "%s" % listed)
    server.tool("audio", "set-default", "output", "zvnull")
    server.tool("audio", "set-default", "input", "zvsine")
    expect(server.defaults() == ("zvnull", "zvsine"), "defaults back %s" % (server.defaults(),))
    server.tool("audio", "set-default", "output", "nosuch", status=1)


def case_events(server):
    watcher = subprocess.Popen([TOOL, "audio", "watch", "--seconds", "4"], env=server.env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    expect(watcher.stdout.readline().strip() == "watching", "watch did not start")
    module = server.pactl("load-module", "module-null-sink", "sink_name=zvevent").strip()
    server.pactl("set-default-sink", "zvevent")
    server.pactl("set-default-sink", "zvnull")
    server.pactl("unload-module", module)
    out, err = watcher.communicate(timeout=TIMEOUT)
    expect(watcher.returncode == 0, "watch: %s" % err)
    lines = out.splitlines()
    # The sink and its monitor come and go: two events each way.
    expect(lines.count("event 0 device-list") >= 4, "device-list events: %s" % lines)
    expect(lines.count("event 0 default-device") >= 2, "default-device events: %s" % lines)


def record_play(server, *words):
    path = os.path.join(server.folder, "monitor.raw")
    with open(path, "wb") as out:
        parec = subprocess.Popen(["parec", "-d", "zvnull.monitor", "--raw", "--format=s16le", "--rate=48000",
                                  "--channels=2", "--latency-msec=20"], env=server.env, stdout=out)
        server.wait_for_clients("source-outputs", 2)
        played = server.tool("audio", "play", *words)
        parec.terminate()
        parec.wait(timeout=5)
    samples = np.fromfile(path, dtype="<i2").reshape(-1, 2)
    return played, samples


def case_play(server):
    played, samples = record_play(server, "--sine", "440", "--seconds", "1.5", "--rate", "48000", "--channels", "2")
    expect("type pcm 48000 2 16 buffer 3840" in played and "pushed 75" in played, played)
    frequency, level = tone_of(samples, 48000)
    full = 20 * math.log10(0.5 / math.sqrt(2))
    expect(abs(frequency - 440) <= 2, "frequency %.2f" % frequency)
    expect(abs(level - full) <= 1, "level %.2f dB, wanted %.2f" % (level, full))

    played, samples = record_play(server, "--volume", "0.5", "--sine", "440", "--seconds", "1.5", "--rate", "48000",
                                  "--channels", "2")
    frequency, quiet = tone_of(samples, 48000)
    expect(abs(frequency - 440) <= 2, "frequency at half volume %.2f" % frequency)
    expect(abs(quiet - (full - 6.02)) <= 1, "level at volume 0.5: %.2f dB, wanted %.2f" % (quiet, full - 6.02))

    # 44100 Hz stereo through its 3528-byte buffers, with a pause in the middle: the whole tone is heard. The null
    # sink renders as far ahead as its latency allows; on a starved machine the short latency the recorder asks for
    # may not be in force yet, the tone is rendered before the pause takes effect, and the run is tried again before
    # the pause counts as lost.
    for attempt in range(3):
        played, samples = record_play(server, "--sine", "440", "--seconds", "1", "--rate", "44100", "--channels", "2",
                                      "--pause-at", "0.5", "--pause-for", "0.3")
        expect("buffer 3528" in played, played)
        loud = np.nonzero(np.abs(samples[:, 0]) > 300)[0]
        # Nearly every frame of the sine lies above that level; the pause is a gap of silence.
        expect(abs(len(loud) / 48000 - 0.99) < 0.03, "tone frames %d" % len(loud))
        gaps = np.diff(loud)
        heard = abs(gaps.max() / 48000 - 0.3) < 0.05 and np.count_nonzero(gaps > 480) == 1
        if heard or attempt == 2:
            break
    expect(heard, "gaps %s" % sorted(gaps)[-3:])


def held_while_playing(server, *words):
    """The most the server held of the tool's stream (buffer plus sink latency, seconds) while it played 3 s."""
    player = subprocess.Popen([TOOL, "audio", "play", *words, "--sine", "440", "--seconds", "3", "--rate", "48000",
                               "--channels", "2"], env=server.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
    held = []
    deadline = time.monotonic() + TIMEOUT
    while player.poll() is None and time.monotonic() < deadline:
        lines = server.pactl("list", "sink-inputs").splitlines()
        buffered = [int(l.split()[2]) for l in lines if l.strip().startswith("Buffer Latency:")]
        sink = [int(l.split()[2]) for l in lines if l.strip().startswith("Sink Latency:")]
        if buffered and sink:
            held.append((buffered[0] + sink[0]) / 1e6)
        time.sleep(0.05)
    out, err = player.communicate(timeout=TIMEOUT)
    expect(player.returncode == 0 and "pushed 150" in out, "play %s: %s%s" % (words, out, err))
    expect(len(held) >= 10, "the stream was seen %d times" % len(held))
    return max(held)


def case_buffer(server):
    default = held_while_playing(server)
    expect(0.4 <= default <= 0.56, "by default the server held %.3f s" % default)
    asked = held_while_playing(server, "--buffer", "0.3")
    expect(0.22 <= asked <= 0.33, "with 0.3 s asked for the server held %.3f s" % asked)
    # What the output cannot keep is refused.
    tool("audio", "play", "--buffer", "5", "--sine", "440", "--seconds", "0.1", status=1)


def case_record(server):
    path = os.path.join(server.folder, "sine.wav")
    out = server.tool("audio", "record", "--device", "zvsine", "--rate", "48000", "--channels", "1", "--bits", "16",
                      "--seconds", "1", path)
    samples = [l.split() for l in out.splitlines() if l.startswith("sample ")]
    expect(len(samples) >= 30, "%d samples" % len(samples))
    times = [float(s[3]) for s in samples]
    expect(all(s[2] == "1920" for s in samples), "sample sizes %s" % set(s[2] for s in samples))
    expect(all(abs(b - a - 0.02) < 1e-6 for a, b in zip(times, times[1:])), "times %s" % times[:10])
    rate, channels, data = read_wav(path)
    frequency, _ = tone_of(data, rate)
    expect(abs(frequency - 440) <= 2, "recorded frequency %.2f" % frequency)
    # A format without whole bytes is refused.
    server.tool("audio", "record", "--rate", "48000", "--channels", "1", "--bits", "0", "--seconds", "0.1", path,
                status=1)


# ---- the converter against a model of its stages ----

class Model:
    FACTORS = {(44100, 48000): (160, 147), (44100, 96000): (320, 147), (48000, 44100): (147, 160),
               (48000, 96000): (2, 1), (96000, 44100): (147, 320), (96000, 48000): (1, 2)}

    def __init__(self, fi, fo, bits):
        self.fi, self.fo, self.bits = fi, fo, bits
        self.L, self.M = self.FACTORS[(fi, fo)]
        self.low, self.high = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
        self.carry = np.zeros((0, 2))
        self.complete = False
        self.taps = self.kaiser() if fo < fi else None

    def kaiser(self):
        order = math.ceil(32.05 / (2.285 * 2 * math.pi * 800 / self.fi))
        n = order + 1
        fc = self.fo / self.fi

        def i0(x):
            total, term = 0.0, 1.0
            for k in range(20):
                if k:
                    term *= (x / 2) / k
                total += term * term
            return total

        beta = 3.395321052261458
        taps = []
        for i in range(n):
            t = i - (n - 1) / 2
            ideal = 2 * fc if t == 0 else math.sin(2 * math.pi * fc * t) / (math.pi * t)
            x = 2 * i / order - 1
            taps.append(ideal * i0(beta * math.sqrt(max(0.0, 1 - x * x))) / i0(beta))
        return taps

    def bridge(self, a, b):
        k = np.arange(1, self.L)
        w = k / self.L
        frames = np.floor(a[:, None, :] * (1.0 - w)[None, :, None] + b[:, None, :] * w[None, :, None])
        return np.clip(frames, self.low, self.high)

    def block(self, x):
        x = x.astype(np.float64)
        parts = []
        if len(self.carry):
            if not self.complete:
                parts.append(self.carry)
            parts.append(self.bridge(self.carry[-1:], x[:1])[0])
        inner = np.concatenate([x[:-1, None, :], self.bridge(x[:-1], x[1:])], axis=1).reshape(-1, 2)
        parts.append(inner)
        parts.append(x[-1:])
        u = np.concatenate(parts)
        total, taps = len(u), len(self.taps) if self.taps else 0
        count = total // self.M
        if self.taps and total % self.M < taps and count:
            count -= 1
        count = min(count, (total - taps) // self.M + 1 if total >= taps else 0)
        if self.taps is None:
            out = u[np.arange(count) * self.M]
        else:
            acc = np.zeros((count, 2))
            starts = np.arange(count) * self.M
            for t, h in enumerate(self.taps):
                acc += h * u[starts + t]
            out = np.clip(np.floor(acc / sum_in_order(self.taps)), self.low, self.high)
        self.complete = count * self.M == total
        self.carry = u[-1:] if self.complete else u[count * self.M:]
        return out


def sum_in_order(values):
    total = 0.0
    for v in values:
        total += v
    return total


def case_convert(_server):
    folder = tempfile.mkdtemp(prefix="zvconvert")
    try:
        rng = np.random.default_rng(7)
        for fi, fo, bits, block in [(48000, 44100, 16, 960), (44100, 48000, 16, 441), (48000, 96000, 16, 480),
                                    (96000, 48000, 32, 1920), (96000, 44100, 16, 1000), (44100, 96000, 32, 300)]:
            frames = fi // 5
            t = np.arange(frames) / fi
            scale = (1 << (bits - 1)) - 1
            signal_ = 0.6 * np.sin(2 * np.pi * 997 * t)[:, None] + 0.3 * rng.uniform(-1, 1, (frames, 2))
            samples = np.round(signal_ * scale).astype(np.int64)
            src = os.path.join(folder, "in.wav")
            dst = os.path.join(folder, "out.wav")
            write_wav(src, fi, samples, bits // 8)
            out = tool("audio", "convert", "--to", "%d/%d" % (fo, bits), "--block", str(block), src, dst).stdout
            model = Model(fi, fo, bits)
            expected, lines, drift = [], [], 0.0
            for number, at in enumerate(range(0, frames, block), 1):
                chunk = samples[at:at + block]
                produced = model.block(chunk)
                expected.append(produced)
                lines.append("block %d %d %d %.6f" % (number, len(chunk), len(produced), at / fi - drift))
                drift += len(chunk) / fi - len(produced) / fo
            got = out.splitlines()
            expect(len(got) == len(lines), "%d->%d: %d blocks, wanted %d" % (fi, fo, len(got), len(lines)))
            for g, w in zip(got, lines):
                gw, ww = g.split(), w.split()
                expect(gw[:3] == ww[:3] and abs(float(gw[3]) - float(ww[3])) < 2e-6,
                       "%d->%d: %s, wanted %s" % (fi, fo, g, w))
            rate, channels, data = read_wav(dst)
            model_out = np.concatenate(expected)
            expect(rate == fo and channels == 2 and data.shape == model_out.shape,
                   "%d->%d: shape %s, wanted %s" % (fi, fo, data.shape, model_out.shape))
            worst = int(np.max(np.abs(data.astype(np.int64) - model_out.astype(np.int64))))
            expect(worst <= 1, "%d->%d/%d: differs from the model by %d" % (fi, fo, bits, worst))

        # A 1 kHz tone keeps its frequency through 44.1 -> 48 and 48 -> 44.1 kHz.
        for fi, fo in [(44100, 48000), (48000, 44100)]:
            t = np.arange(fi) / fi
            tone = np.round(np.sin(2 * np.pi * 1000 * t) * 16000).astype(np.int64)
            src = os.path.join(folder, "tone.wav")
            dst = os.path.join(folder, "tone_out.wav")
            write_wav(src, fi, np.stack([tone, tone], axis=1))
            tool("audio", "convert", "--to", str(fo), src, dst)
            rate, _, data = read_wav(dst)
            frequency, level = tone_of(data, rate)
            expect(abs(frequency - 1000) < 1, "%d->%d: tone at %.2f Hz" % (fi, fo, frequency))
            expect(abs(level - 20 * math.log10(16000 / 32768 / math.sqrt(2))) < 0.2, "%d->%d: level %.2f" % (
                fi, fo, level))

        # Six channels keep the first two; a reset starts the next block without bridging frames.
        six = np.tile(np.arange(12, dtype=np.int64)[None, :6] * 100, (96, 1))
        src = os.path.join(folder, "six.wav")
        write_wav(src, 48000, six)
        out = tool("audio", "convert", "--to", "96000", "--block", "48", "--reset-at", "2", src,
                   os.path.join(folder, "six_out.wav")).stdout.splitlines()
        expect(out == ["block 1 48 95 0.000000", "block 2 48 95 0.000990"], "six channels: %s" % out)
        _, channels, data = read_wav(os.path.join(folder, "six_out.wav"))
        expect(channels == 2 and (data[:, 1] == 100).all(), "channels kept")
        types = tool("audio", "convert-types", "48000", "6", "16").stdout.splitlines()
        expect(types == ["pcm 48000 2 16", "pcm 48000 2 32", "pcm 44100 2 16", "pcm 44100 2 32", "pcm 96000 2 16",
                         "pcm 96000 2 32"], "types %s" % types)
        completed = tool("audio", "convert-types", "48000", "1", "16", status=1)
        expect(completed.stderr.strip().splitlines()[-1] == "zvtool: error -1", completed.stderr)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def case_sim(_server):
    script = "\n".join(["type 48000 2 16", "state 2", "push 96000", "queued", "push 3840", "tick 100", "state 1",
                        "tick 20", "queued", "tick 1000", "push 1922", "push 2", "tick 20",
                        "state 2", "push 96000", "push 8", "state 0", "queued", "type 8000 2 0", "push 4"]) + "\n"
    out = tool("audio", "sim", stdin=script).stdout.splitlines()
    expected = (["type 0", "pause", "state 0"] + ["enqueue 3840"] * 25
                + ["push 0", "queued 0.500000", "blocked", "returned 0", "start", "state 0", "returned 1",
                   "enqueue 3840", "push 0", "queued 0.500000",
                   # The last buffer played: an underrun pauses the queue.
                   "pause", "returned 25",
                   # Half a frame is not enqueued, but the queue starts.
                   "start", "push 0", "enqueue 1924", "push 0", "pause", "returned 1", "pause", "state 0"]
                + ["enqueue 3840"] * 25
                + ["push 0", "blocked", "stop", "state 0", "push -1", "queued 0.000000", "stop", "type -1",
                   "push -1"])
    expect(out == expected, "sim:\n%s\nwanted\n%s" % ("\n".join(out), "\n".join(expected)))


def main():
    if shutil.which("pulseaudio") is None or shutil.which("pactl") is None:
        print("SKIP: pulseaudio and pactl are not installed")
        return
    if CASE in ("convert", "sim"):
        globals()["case_" + CASE](None)
        return
    server = Server()
    try:
        globals()["case_" + CASE](server)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
