#!/bin/sh
# The SOUND channel's added latency: from a sample's arrival at the client to the moment PulseAudio plays it, for
# each sample of an Opus stream from the Python ZVP server into "zvtool zvp sound --out pulse", on a PulseAudio
# daemon with a null sink started here in a throwaway folder and stopped by PID. Median and p95 beside the client's
# target latency + 60 ms, on a steady stream and on one whose every fifth sample comes JITTER ms late.
#
# Per sample: the client acknowledges each sample as it takes it up, with the sound its output still holds ahead of
# it, up to the frame PulseAudio's last timing report says is being heard (the sink's own latency included). The
# sample plays once that has drained, so its latency is (acknowledgement seen at the server - sample sent) + queued.
# The loopback round trip is counted in, which errs on the long side. The target is the one the client printed last
# before the acknowledgement. Beside it, PulseAudio's own report of the stream (buffer + sink latency) while playing.
# Usage: bench/sound_channel_latency.sh [ZVTOOL] (a release build). SECONDS of sound: $ZV_BENCH_SECONDS (8), JITTER:
# $ZV_BENCH_JITTER (40).
set -eu
TOOL=${1:-build/bench/tests/zvtool/zvtool}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
exec /usr/bin/python3 - "$TOOL" "$ROOT" <<'PYTHON'
import os, shutil, statistics, subprocess, sys, tempfile, threading, time

TOOL, ROOT = sys.argv[1], sys.argv[2]
SECONDS = float(os.environ.get("ZV_BENCH_SECONDS", "8"))
JITTER = int(os.environ.get("ZV_BENCH_JITTER", "40"))
sys.path.insert(0, os.path.join(ROOT, "tests", "media"))
import audio_interop  # noqa: E402  (the throwaway PulseAudio daemon with its null sink)

SERVER = os.path.join(ROOT, "tests", "peers", "zvp_server.py")
TIMEOUT = SECONDS + 60


class Lines:
    """A process's output read as it comes, each line with the monotonic time it was read."""

    def __init__(self, stream):
        self.lines = []
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self.read, args=(stream,), daemon=True)
        self.thread.start()

    def read(self, stream):
        for raw in stream:
            self.lines.append((time.monotonic(), raw.decode().rstrip("\n")))
            self.ready.set()


def pulse_latency(daemon, stop, found):
    """PulseAudio's own latency of the playing stream, buffer + sink, in seconds, sampled every 100 ms."""
    while not stop.wait(0.1):
        text = subprocess.run(["pactl", "list", "sink-inputs"], env=daemon.env, capture_output=True,
                              timeout=5).stdout.decode()
        for block in text.split("Sink Input #")[1:]:
            values = {}
            for line in block.splitlines():
                key, _, rest = line.strip().partition(":")
                if key in ("Buffer Latency", "Sink Latency") and rest.split():
                    values[key] = int(rest.split()[0]) / 1e6
                if key == "Corked" and rest.strip() == "yes":
                    values = {}
                    break
            if len(values) == 2:
                found.append(values["Buffer Latency"] + values["Sink Latency"])


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def run(daemon, wav, jitter):
    words = ["/usr/bin/python3", SERVER, "--bare", "--sound", wav, "--sound-codec", "opus"]
    if jitter:
        words += ["--sound-jitter", str(jitter)]
    server = subprocess.Popen(words, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        first = server.stdout.readline().decode()
        if not first.startswith("listening "):
            sys.exit("the ZVP server did not start: %r %r" % (first, server.stderr.read()[-2000:]))
        port = int(first.split()[1])
        log = Lines(server.stdout)
        stop, reported = threading.Event(), []
        poller = threading.Thread(target=pulse_latency, args=(daemon, stop, reported), daemon=True)
        poller.start()
        client = subprocess.Popen([TOOL, "zvp", "sound", "--bare", "127.0.0.1:%d" % port, "--out", "pulse",
                                   "--seconds", str(SECONDS + 1)], env=daemon.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        printed = Lines(client.stdout)
        try:
            client.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            client.kill()
            sys.exit("zvtool zvp sound did not end")
        stop.set()
        poller.join(10)
        printed.thread.join(10)
        if client.returncode != 0:
            sys.exit("zvtool zvp sound: %d %s" % (client.returncode, client.stderr.read().decode()[-2000:]))
    finally:
        server.kill()
        server.wait(10)
    log.thread.join(10)

    # The samples in the order sent, each acknowledgement for the oldest one unacknowledged.
    sent = [at for at, line in log.lines if line.startswith("sound sample ")]
    acks = [(at, int(line.split()[3]) / 1e6) for at, line in log.lines
            if line.startswith("sound ack ") and line.endswith(" ok")]
    targets = [(at, float(line.split()[4])) for at, line in printed.lines if line.startswith("timing ")]
    if not sent or not acks or not targets:
        sys.exit("nothing measured: %d samples, %d acknowledgements, %d timings" % (len(sent), len(acks),
                                                                                    len(targets)))
    latencies, references = [], []
    for sent_at, (acked_at, queued) in zip(sent, acks):
        # The first timing line comes a second in: the samples before it are held to the first target shown.
        target = targets[0][1]
        for at, value in targets:
            if at <= acked_at:
                target = value
        # Before the output plays its first sample nothing is queued: those are the start, not the steady stream.
        if queued <= 0:
            continue
        latencies.append(acked_at - sent_at + queued)
        references.append(target + 0.060)
    return latencies, references, reported, len(sent), len(acks)


def main():
    daemon = audio_interop.Server()
    folder = tempfile.mkdtemp(prefix="zvsoundbench")
    try:
        wav = os.path.join(folder, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", str(SECONDS), "sine", "1000",
                        "vol", "0.5"], check=True, timeout=60)
        print("SOUND channel added latency, Opus 20 ms samples, %g s each, PulseAudio null sink (ms)" % SECONDS)
        print("%-18s %8s %8s %8s %8s %11s %10s %12s" % ("stream", "samples", "median", "p95", "max",
                                                         "target+60", "within", "pulse own"))
        failed = False
        for name, jitter in (("steady", 0), ("jitter %d ms" % JITTER, JITTER)):
            latencies, references, reported, sent, acked = run(daemon, wav, jitter)
            if not latencies:
                sys.exit("%s: no sample was measured while playing" % name)
            within = sum(1 for value, limit in zip(latencies, references) if value <= limit)
            reference = statistics.median(references)
            own = "%.1f" % (statistics.median(reported) * 1000) if reported else "-"
            print("%-18s %8s %8.1f %8.1f %8.1f %11.1f %9.0f%% %12s" % (
                name, "%d/%d" % (len(latencies), sent), statistics.median(latencies) * 1000,
                percentile(latencies, 0.95) * 1000, max(latencies) * 1000, reference * 1000,
                100.0 * within / len(latencies), own))
            if acked < sent - 10:
                print("  %s: only %d of %d samples acknowledged" % (name, acked, sent))
                failed = True
            failed = failed or percentile(latencies, 0.95) > percentile(references, 0.95)
        print("goal: p95 within the target latency + 60 ms")
        return 1 if failed else 0
    finally:
        daemon.stop()
        shutil.rmtree(folder, ignore_errors=True)


sys.exit(main())
PYTHON
