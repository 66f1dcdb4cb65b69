"""zvtool rdp chan's sound channels against PDUs laid out from MS-RDPEA and MS-RDPEAI: with fake devices on the
fake clock (formats, quality mode, training, timed confirmations, close, volume; the microphone's version, formats,
open, samples and format change), and on a throwaway PulseAudio daemon: a 440 Hz wave played through the channel is
recorded from the null sink's monitor by parec, and a sine that sox feeds into a pipe source reaches MSG_SNDIN_DATA.

With xrdp and a session, chansrv's formats and training are answered.

Usage: rdp_sound_interop.py ZVTOOL CASE (sound, mic, pulse-play, pulse-start, pulse-mic, xrdp)"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from rdp_tool_support import expect  # noqa: E402

TOOL = sys.argv[1]
CASE = sys.argv[2]


def chan(lines, *options, status=0, env=None, timeout=120):
    completed = subprocess.run([TOOL, "rdp", "chan", *options], input="\n".join(lines).encode() + b"\n",
                               capture_output=True, timeout=timeout, env=env)
    expect(completed.returncode == status, "rdp chan %s: status %d\n%r\n%r" % (options, completed.returncode,
                                                                              completed.stdout[-2000:],
                                                                              completed.stderr[-2000:]))
    return completed.stdout.decode().splitlines()


def wave_format(tag, channels, rate, bits, extra=b""):
    align = channels * bits // 8
    return struct.pack("<HHIIHHH", tag, channels, rate, rate * align, align, bits, len(extra)) + extra


def pdu(msg_type, body, body_size=None):
    return struct.pack("<BBH", msg_type, 0, len(body) if body_size is None else body_size) + body


def server_formats(formats, version):
    body = struct.pack("<IIIHHBHB", 0, 0, 0, 0, len(formats), 0, version, 0) + b"".join(formats)
    return pdu(0x07, body)


def client_formats(formats):
    return pdu(0x07, struct.pack("<IIIHHBHB", 1, 0, 0, 0, len(formats), 0, 6, 0) + b"".join(formats))


def wave_info(time_stamp, format_no, block_no, data):
    """The wave info PDU and the data PDU that follows it (its first four bytes travel in the info)."""
    info = pdu(0x02, struct.pack("<HHB3x", time_stamp, format_no, block_no) + data[:4], 8 + len(data))
    return info, b"\0\0\0\0" + data[4:]


def recv(channel, data):
    return "recv %s %s" % (channel, data.hex())


PCM44 = wave_format(1, 2, 44100, 16)
PCM22 = wave_format(1, 1, 22050, 16)
PCM48 = wave_format(1, 2, 48000, 16)
AAC = wave_format(0xA106, 2, 48000, 16, b"\x11\x90")
MP3 = wave_format(0x55, 2, 44100, 0)


def case_sound():
    block = bytes(range(1, 9))
    info, data = wave_info(0x100, 1, 5, block)
    lines = [recv("rdpsnd", server_formats([PCM22, PCM48, PCM44, AAC, MP3], 6)),
             recv("rdpsnd", pdu(0x06, struct.pack("<HH", 0x1234, 0x0400))),
             recv("rdpsnd", info), "clock +30", recv("rdpsnd", data), "clock +199", "clock +1",
             recv("rdpsnd", pdu(0x03, struct.pack("<I", 0x4000FFFF))),
             recv("rdpsnd", pdu(0x01, b"")), "clock +1999", "clock +1"]
    out = chan(lines, "--sound-out", "fake:44100/2/16,22050/1/16@200", "--quality", "2")
    sound = [l for l in out if "rdpsnd" in l or l.startswith(("output", "play", "volume"))]
    # AAC goes to the registry's libavcodec decoder; MP3 has no media type.
    expected = ["send rdpsnd " + client_formats([PCM22, PCM44, AAC]).hex(), "send rdpsnd 0c00040002000000",
                "result rdpsnd 0",
                "send rdpsnd 0600040034120004", "result rdpsnd 0",
                "output play", "result rdpsnd 0",
                "play " + block.hex(), "result rdpsnd 0",
                # 30 ms waited and 200 ms buffered: confirmed 230 ms after the wave info, time stamp + 230.
                "send rdpsnd " + pdu(0x05, struct.pack("<HBB", 0x100 + 230, 5, 0)).hex(),
                "volume 1.000", "result rdpsnd 0",
                "output stop", "output play", "result rdpsnd 0",
                # Two seconds after the close; then the end of the session stops it again.
                "output stop", "output stop"]
    expect(sound == expected, "sound:\n%s\nwanted\n%s" % ("\n".join(sound), "\n".join(expected)))

    # Without an output nothing is offered; version 5 gets no quality mode; waves are still confirmed.
    out = chan([recv("rdpsnd", server_formats([PCM44], 5)), recv("rdpsnd", info), recv("rdpsnd", data),
                "clock +1"], "--sound-out", "none")
    sent = [l for l in out if l.startswith("send rdpsnd")]
    expect(sent == ["send rdpsnd " + client_formats([]).hex()], "no output: %s" % sent)


def dvc_messages(out):
    """Whole client messages of channel 3 from the drdynvc PDUs (MS-RDPEDYC DATA_FIRST/DATA, 1-byte ids)."""
    whole, pending = [], None
    for line in out:
        if not line.startswith("send drdynvc "):
            continue
        p = bytes.fromhex(line.split()[2])
        cmd, sp = p[0] >> 4, (p[0] >> 2) & 3
        if cmd == 2:
            width = [1, 2, 4][sp]
            pending = [int.from_bytes(p[2:2 + width], "little"), p[2 + width:]]
        elif cmd == 3 and pending is not None:
            pending[1] += p[2:]
        elif cmd == 3:
            whole.append(p[2:])
            continue
        else:
            continue
        if len(pending[1]) == pending[0]:
            whole.append(pending[1])
            pending = None
    return whole


def to_mic(message):
    return recv("drdynvc", b"\x30\x03" + message)


OPENING = [recv("drdynvc", bytes.fromhex("50000100")), recv("drdynvc", b"\x10\x03AUDIO_INPUT\0")]


def sample(k):
    return bytes((k + j) % 256 for j in range(4096))


def case_mic():
    lines = OPENING + [to_mic(b"\x01" + struct.pack("<I", 1)),
                       to_mic(b"\x02" + struct.pack("<II", 3, 0) + PCM48 + PCM44 + AAC),
                       to_mic(b"\x03" + struct.pack("<II", 1024, 1)),
                       to_mic(b"\x03" + struct.pack("<II", 1024, 0)), "mic 2"]
    out = chan(lines, "--audin", "--mic", "fake:44100/2/16")
    messages = dvc_messages(out)
    expected = [b"\x01" + struct.pack("<I", 1), b"\x05", b"\x02" + struct.pack("<II", 1, 9 + len(PCM44)) + PCM44,
                b"\x07" + struct.pack("<I", 0), b"\x04" + struct.pack("<I", 0),
                b"\x05", b"\x06" + sample(0), b"\x05", b"\x06" + sample(1)]
    expect(messages == expected, "mic: %s" % [m[:12].hex() for m in messages])
    expect("result drdynvc 1" in out, "an open past the accepted formats gives 1")

    # No device: formats answered with none, and 1001 formats refused without a reply.
    out = chan(OPENING + [to_mic(b"\x02" + struct.pack("<II", 1, 0) + PCM44),
                          to_mic(b"\x02" + struct.pack("<II", 1001, 0) + PCM44)], "--audin", "--mic", "none")
    messages = dvc_messages(out)
    expect(messages == [b"\x05", b"\x02" + struct.pack("<II", 0, 9)], "no device: %s" % messages)


def read_s16_stereo(raw):
    count = len(raw) // 4
    return struct.unpack("<%dh" % (2 * count), raw[:4 * count])[0::2]


def frequency_and_length(left, rate):
    """(frequency, seconds) of the part louder than silence.

    The frequency is the median period between upward zero crossings of the sounding part: a loaded machine can
    leave the sound server short stretches of silence or a skip in the middle, which say nothing of the samples
    played and would bend a count of crossings over the whole stretch."""
    loud = [i for i, v in enumerate(left) if abs(v) > 300]
    expect(len(loud) > rate // 10, "no tone (%d loud frames)" % len(loud))
    first, last = loud[0], loud[-1]
    # Where each upward crossing falls between its two samples.
    crossings = [i + a / (a - b) for i, (a, b) in enumerate(zip(left[first:last], left[first + 1:last + 1]), first)
                 if a < 0 <= b]
    periods = sorted(b - a for a, b in zip(crossings, crossings[1:]))
    expect(len(periods) > 10, "no periods in the tone (%d crossings)" % len(crossings))
    return rate / periods[len(periods) // 2], (last - first) / rate


def sine(rate, seconds, frequency=440.0, level=0.5):
    frames = int(rate * seconds)
    out = bytearray()
    for i in range(frames):
        v = int(level * 32767 * math.sin(2 * math.pi * frequency * i / rate))
        out += struct.pack("<hh", v, v)
    return bytes(out)


def pulse_server(settle=True):
    if shutil.which("pulseaudio") is None or shutil.which("parec") is None:
        print("SKIP: pulseaudio and parec are not installed")
        sys.exit(0)
    sys.path.insert(0, os.path.join(HERE, "..", "media"))
    import audio_interop  # noqa: E402  (its Server: a throwaway daemon with the null sink zvnull)
    return audio_interop.Server(settle)


def case_pulse_play():
    server = pulse_server()
    recording = os.path.join(server.folder, "rec.raw")
    try:
        with open(recording, "wb") as f:
            parec = subprocess.Popen(["parec", "-d", "zvnull.monitor", "--raw", "--format=s16le", "--rate=44100",
                                      "--channels=2", "--latency-msec=20"], env=server.env, stdout=f)
        try:
            server.wait_for_clients("source-outputs", 2)
            tone = sine(44100, 1.0)
            lines = [recv("rdpsnd", server_formats([PCM44], 6))]
            step = 17640  # 100 ms
            for block in range(10):
                info, data = wave_info(block * 100, 0, block, tone[block * step:(block + 1) * step])
                lines += [recv("rdpsnd", info), recv("rdpsnd", data), "clock +60"]
            lines += ["clock +900"]
            out = chan(lines, "--sound-out", "pulse", "--real-clock", env=server.env)
            confirms = [l for l in out if l.startswith("send rdpsnd 0500")]
            expect(len(confirms) == 10, "10 confirmations: %s" % confirms)
        finally:
            parec.terminate()
            parec.wait(timeout=10)
        with open(recording, "rb") as f:
            left = read_s16_stereo(f.read())
        frequency, seconds = frequency_and_length(left, 44100)
        expect(abs(frequency - 440) < 5, "recorded %.1f Hz" % frequency)
        expect(abs(seconds - 1.0) < 0.1, "recorded %.3f s of tone" % seconds)
    finally:
        server.stop()


def case_pulse_start():
    """1 s of tone as 44 waves of 4096 bytes, sent at once, on a null sink that renders half a second ahead (its
    only listener asks for 500 ms): the start of the stream reaches the monitor. A stream that writes past what
    the server asks for before the sink first read it makes the sink rewind and mix again for every write, and the
    monitor, which passed the rendered span on already, loses the start."""
    server = pulse_server(settle=False)
    recording = os.path.join(server.folder, "rec.raw")
    try:
        with open(recording, "wb") as f:
            parec = subprocess.Popen(["parec", "-d", "zvnull.monitor", "--raw", "--format=s16le", "--rate=44100",
                                      "--channels=2", "--latency-msec=500"], env=server.env, stdout=f)
        try:
            server.wait_for_clients("source-outputs", 1)
            tone = sine(44100, 1.0)
            lines = [recv("rdpsnd", server_formats([PCM44], 6))]
            step = 4096
            for block in range((len(tone) + step - 1) // step):
                info, data = wave_info(block * 23, 0, block, tone[block * step:(block + 1) * step])
                lines += [recv("rdpsnd", info), recv("rdpsnd", data)]
            lines += ["clock +1500"]
            out = chan(lines, "--sound-out", "pulse", "--real-clock", env=server.env)
            confirms = [l for l in out if l.startswith("send rdpsnd 0500")]
            expect(len(confirms) == 44, "44 confirmations: %d" % len(confirms))
            # The recorder gets the monitor's sound in half-second pieces: wait until the tone has ended in it.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                with open(recording, "rb") as f:
                    left = read_s16_stereo(f.read())
                loud = [i for i in range(0, len(left), 16) if abs(left[i]) > 300]
                if loud and len(left) - loud[-1] > 44100 * 3 // 10:
                    break
                time.sleep(0.05)
        finally:
            parec.terminate()
            parec.wait(timeout=10)
        with open(recording, "rb") as f:
            left = read_s16_stereo(f.read())
        frequency, seconds = frequency_and_length(left, 44100)
        expect(abs(frequency - 440) < 5, "recorded %.1f Hz" % frequency)
        # Each rewind in the first fill of the server's buffer costs 15 ms here; the lost start was 0.25-0.4 s.
        expect(0.9 < seconds < 1.05, "recorded %.3f s of tone" % seconds)
    finally:
        server.stop()


def case_pulse_mic():
    server = pulse_server()
    feeder = None
    try:
        fifo = os.path.join(server.folder, "mic.fifo")
        server.pactl("load-module", "module-pipe-source", "source_name=zvmic", "file=" + fifo, "format=s16le",
                     "rate=44100", "channels=2")
        server.pactl("set-default-source", "zvmic")
        with open(os.path.join(server.folder, "sox.log"), "w") as log:
            feeder = subprocess.Popen("exec sox -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth 60 sine 440 "
                                      "vol 0.5 > '%s'" % fifo, shell=True, env=server.env, stderr=log)
        lines = OPENING + [to_mic(b"\x01" + struct.pack("<I", 1)), to_mic(b"\x02" + struct.pack("<II", 1, 0) + PCM44),
                           to_mic(b"\x03" + struct.pack("<II", 1024, 0)), "clock +1500"]
        out = chan(lines, "--audin", "--mic", "pulse", "--real-clock", env=server.env)
        messages = dvc_messages(out)
        expect(b"\x04" + struct.pack("<I", 0) in messages, "open failed: %s" % [m[:8].hex() for m in messages])
        data = b"".join(m[1:] for m in messages if m[:1] == b"\x06")
        expect(len(data) > 44100 * 4 // 2, "only %d captured bytes" % len(data))
        frequency, _ = frequency_and_length(read_s16_stereo(data), 44100)
        expect(abs(frequency - 440) < 5, "captured %.1f Hz" % frequency)
    finally:
        if feeder is not None:
            feeder.terminate()
            feeder.wait(timeout=10)
        server.stop()


def case_xrdp():
    """xrdp with a session (Xvnc and xrdp-chansrv on its display): chansrv's SNDC_FORMATS is answered with the PCM
    formats the (fake) output plays, QUALITYMODE follows when its wVersion is 6 or more, and training is echoed."""
    import rdp_tool_support  # noqa: E402
    from rdp_dvc_interop import CHANSRV_SOCKETS, Client, start_session  # noqa: E402
    import rdp_dvc_interop  # noqa: E402
    from rdp_updates_interop import make_certificate, need_xrdp  # noqa: E402
    need_xrdp()
    for tool in ("/usr/bin/Xvnc", "/usr/sbin/xrdp-chansrv"):
        if not os.path.exists(tool):
            print("SKIP: %s is not installed" % tool)
            sys.exit(0)
    if not os.access(CHANSRV_SOCKETS, os.W_OK):
        print("SKIP: %s is not writable" % CHANSRV_SOCKETS)
        sys.exit(0)
    rdp_tool_support.TOOL = rdp_dvc_interop.TOOL = TOOL
    rdp_tool_support.TIMEOUT = 120
    folder = tempfile.mkdtemp(prefix="rdp-sound-")
    make_certificate(folder)
    processes = []
    client = None
    try:
        env, display, vnc_port = start_session(processes)
        port = rdp_tool_support.free_port()
        process, log = rdp_tool_support.start_xrdp(
            folder, "sound", port, "security_layer=tls\ncrypt_level=high\nallow_channels=true\n",
            "[Channels]\ndrdynvc=true\ncliprdr=false\nrdpdr=false\nrdpsnd=true\nrail=false\nxrdpvr=false\n"
            "[vnc]\nname=vnc\nlib=libvnc.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%d\n"
            "chansrvport=DISPLAY(%d)\n" % (vnc_port, display))
        processes.append(process)
        client = Client(port, "--user", "na", "--password", "na", "--domain", "vnc", "--channels", "rdpsnd",
                        "--sound-out", "fake:44100/2/16,22050/2/16", "--quality", "2", trace="rdpsnd")
        client.wait_for(lambda l: l.startswith("channel rdpsnd="), "the joined rdpsnd channel")
        expect(sum(l.startswith("channel rdpsnd=") for l in client.lines) == 1, "rdpsnd announced twice")
        line = client.wait_for(lambda l: l.startswith("recv rdpsnd 07"), "the server's SNDC_FORMATS")
        server = bytes.fromhex(line.split()[2])
        count, version = struct.unpack_from("<H", server, 18)[0], struct.unpack_from("<H", server, 21)[0]
        offered, at = [], 24
        for _ in range(count):
            size = 18 + struct.unpack_from("<H", server, at + 16)[0]
            offered.append(server[at:at + size])
            at += size
        playable = [f for f in offered if struct.unpack_from("<HHI", f) in ((1, 2, 44100), (1, 2, 22050))
                    and struct.unpack_from("<H", f, 14)[0] == 16]
        expect(playable, "chansrv offered nothing the output plays: %s" % [f.hex() for f in offered])
        client.wait_for(lambda l: l == "send rdpsnd " + client_formats(playable).hex(), "the formats answer")
        if version >= 6:
            client.wait_for(lambda l: l == "send rdpsnd 0c00040002000000", "QUALITYMODE")
        training = client.wait_for(lambda l: l.startswith("recv rdpsnd 06"), "the server's training")
        body = bytes.fromhex(training.split()[2])[4:8]
        client.wait_for(lambda l: l == "send rdpsnd 06000400" + body.hex(), "the training answer")
    finally:
        if client is not None:
            client.close()
        for p in reversed(processes):
            rdp_tool_support.stop(p)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    {"sound": case_sound, "mic": case_mic, "pulse-play": case_pulse_play, "pulse-start": case_pulse_start,
     "pulse-mic": case_pulse_mic, "xrdp": case_xrdp}[CASE]()


if __name__ == "__main__":
    main()
