"""Drives zvtool session connect with the real channel clients against the project's Python ZVP server
(tests/peers/zvp_server.py), sound off: the NVS picture lands in the main framebuffer, and keys, text, pointer,
wheel and shortcuts reach the INPUT channel as the keyboard mode and the desktop bounds want them.

Usage: zvp_session_e2e_interop.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import hashlib
import json
import os
import plistlib
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import nvs_model  # noqa: E402
import pdf_fixture  # noqa: E402
from zvp_peer_support import Peer, expect, nvs_script  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 90
SOUND_OFF = "4000"


def session(peer_arguments, script, *arguments, options=SOUND_OFF):
    peer = Peer(*peer_arguments)
    try:
        command = [TOOL, "session", "connect", "--type", "connectionTypeZVP", "--address", "127.0.0.1", "--set",
                   "zvp.port=%d" % peer.port, "--set", "zvp.protocol=zvp.protocol.tcp", "--options", options,
                   *arguments]
        done = subprocess.run(command, input=script.encode(), capture_output=True, timeout=TIMEOUT)
    finally:
        server, _ = peer.stop()
    lines = done.stdout.decode().splitlines()
    print("\n".join(lines))
    expect(done.returncode == 0, "status %d; stderr tail %r" % (done.returncode, done.stderr.decode()[-2000:]))
    return lines, server


def inputs(server):
    """(type, values) of every INPUT message the server decoded."""
    found = []
    for line in server:
        if line.startswith("input ") and not line.startswith("input error"):
            _, kind, values = line.split(" ", 2)
            found.append((int(kind), json.loads(values)))
    return found


def case_picture(folder):
    script, width, height, reference = nvs_script(folder)
    picture = os.path.join(folder, "main.png")
    lines, _ = session(("--auth", "0", "--video", script),
                       "wait framebuffer-validated 20\nidle 400 20\npng %s\nquit\n" % picture)
    expect("png %d %d" % (width, height) in lines, "no picture of the display's size")
    # The codec is lossy: a few levels per channel, nothing more.
    done = subprocess.run(["compare", "-metric", "AE", "-fuzz", "4%", picture, reference, "null:"],
                          capture_output=True, timeout=60)
    differing = float(done.stderr.decode().split()[0])
    expect(differing <= width * height / 100, "%d pixels differ from the server's picture" % differing)


def case_displays(folder):
    # Every VIDEO channel runs the script: the second display shows the same picture as the first.
    script, width, height, reference = nvs_script(folder, displays=2)
    main, other = os.path.join(folder, "main.png"), os.path.join(folder, "other.png")
    recording = os.path.join(folder, "session.zvr")
    lines, server = session(("--auth", "0", "--video", script),
                            "wait framebuffer-validated 20\nrecord %s\nwait recording 20\n"
                            "wait framebuffer-validated 20\nidle 400 20\nidle 400 20 0\npng %s\npng %s 0\npng %s 1\n"
                            "stop-record\n"
                            "quit\n" % (recording, main, other, os.path.join(folder, "none.png")))
    expect(lines.count("png %d %d" % (width, height)) == 2, "not two pictures of the display's size")
    expect("png-failed" in lines, "a third display appeared")
    for picture in (main, other):
        expect(differing_pixels(picture, reference) <= width * height / 100, "%s differs from the server" % picture)
    starts = sorted(json.loads(line.split(" ", 2)[2])["display"] for line in server
                    if line.startswith("video StartVideo "))
    # The recording's reconnect may come before the second display asked for its video on the first connection.
    expect(set(starts) == {1, 2}, "video asked for the displays %r" % starts)
    # The recorded second channel becomes the second display of the playback.
    replayed = os.path.join(folder, "replayed-other.png")
    timeline = play(recording, "wait framebuffer-validated 20\nwait playback-finished 60\nidle 300 20 0\npng %s 0\n"
                               "quit\n" % replayed)
    expect("png %d %d" % (width, height) in [line for line, _ in timeline], "no second display in the playback")
    expect(differing_pixels(replayed, reference) <= width * height / 100, "the replayed second display differs")


def case_input(folder):
    script, width, height, _ = nvs_script(folder)
    commands = ["wait framebuffer-validated 20",
                "key 0x61 1", "key 0x61 0",
                # Never pressed in this session: the key-up stays here.
                "xkey 0x62 - 0",
                "xkey 0xffe3 - 1", "xkey 0xffe3 - 0",
                "type Hé",
                "pointer 5000 -3 1", "pointer 10 20 0",
                "wheel 30 40 0 -3",
                "shortcut lock", "shortcut copy",
                "tablet 12 34 0.5 1",
                "quit"]
    keysym_mode = ("--set", "zvp.keyboardMode=zvp.keyboardModeKeysym")
    for mode in ((), keysym_mode):
        lines, server = session(("--auth", "0", "--video", script, "--input-caps", "1:2,3,4,5,6,9,12:lock"),
                                "\n".join(commands) + "\n", *mode)
        for wanted in ("key 0", "xkey 0", "type 0", "pointer 0", "wheel 0", "shortcut 0", "tablet 0"):
            expect(wanted in lines, "no %r" % wanted)
        got = [(kind, values) for kind, values in inputs(server) if kind != 7]
        keys = [(v["keysym"], v["down"]) for kind, v in got if kind == 3]
        expect(keys[:4] == [(0x61, True), (0x61, False), (0xffe3, True), (0xffe3, False)], "keys %r" % keys)
        expect(all(keysym != 0x62 for keysym, _ in keys), "a key-up of a key never pressed was sent")
        texts = [v["text"] for kind, v in got if kind == 4]
        if mode:
            expect(texts == [], "keysym mode sent text %r" % texts)
            expect((ord("H"), True) in keys or (0x48, True) in keys, "keysym mode did not type the text: %r" % keys)
        else:
            expect(texts == ["Hé"], "unicode text %r" % texts)
        pointers = [(v["x"], v["y"], v["buttons"]) for kind, v in got if kind == 2]
        expect(pointers == [(width - 1, 0, 1), (10, 20, 0)], "pointers %r (clamped to %dx%d)" % (pointers, width, height))
        wheels = [(v["x"], v["y"], v["dx"], v["dy"]) for kind, v in got if kind == 5]
        expect(wheels == [(30, 40, 0, -3)], "wheels %r" % wheels)
        expect([v["name"] for kind, v in got if kind == 9] == ["lock"], "server shortcut not sent as one")
        expect(len([v for kind, v in got if kind == 12]) == 1, "no tablet point reached it")
        # A shortcut the server does not list is typed from the keymap.
        expect((0x63, True) in keys, "copy was not typed: %r" % keys)


def case_info(folder):
    script, width, height, _ = nvs_script(folder)
    lines, _ = session(("--auth", "0", "--video", script, "--input-caps", "1:2,3:"),
                       "info\nwait framebuffer-validated 20\nidle 300 20\ninfo\nquit\n")
    infos = [line[5:] for line in lines if line.startswith("info ")]
    expect(len(infos) == 2, "info lines %r" % infos)
    # Before the first frame there is no dictionary.
    expect(infos[0] == "null", "info before the first frame: %r" % infos[0])
    info = json.loads(infos[1])
    expect(info.get("kRemoteConnectionTransport") == "Direct TCP", "transport %r" % info)
    expect(info.get("kRemoteConnectionTotalBytesIn", 0) > 2000, "bytes in %r" % info)
    expect(info.get("kRemoteConnectionTotalBytesOut", 0) > 0, "bytes out %r" % info)
    expect("kRemoteConnectionZVPRTT" in info, "no round trip")
    display = info.get("kRemoteConnectionZVPVideoDisplay0", {})
    expect(display.get("kRemoteConnectionPhysWidth") == width and display.get("kRemoteConnectionPhysHeight") == height,
           "display size %r" % display)
    expect(display.get("kRemoteConnectionZVPVideoDecoderName") == "NVS", "decoder %r" % display)
    expect("kRemoteConnectionZVPAudioJitter" not in info, "sound statistics with sound off")


def case_settings(folder):
    script, _, _, _ = nvs_script(folder)
    commands = ["wait framebuffer-validated 20", "type ab",
                "settings zvp.keyboardMode=zvp.keyboardModeUnicode zvp.qualityLevel=zvp.qualitySharp",
                "type cd",
                # Nothing differs: no change is announced and the video is not restarted.
                "settings zvp.keyboardMode=zvp.keyboardModeUnicode",
                # A new mode is asked of the remote; the stored one stays until the remote publishes it.
                "setting zvp.display0ModeID", "settings zvp.display0ModeID=7", "setting zvp.display0ModeID", "quit"]
    lines, server = session(("--auth", "0", "--video", script, "--input-caps", "1:2,3,4:"), "\n".join(commands) + "\n",
                            "--set", "zvp.keyboardMode=zvp.keyboardModeKeysym")
    expect(lines.count("settings 0") == 3 and lines.count("settings-changed") == 1, "settings lines %r" % lines)
    modes = [line for line in lines if line.startswith("setting zvp.display0ModeID ")]
    expect(len(modes) == 2 and modes[0] == modes[1] and not modes[0].endswith(" 7"), "stored modes %r" % modes)
    switches = [json.loads(line.split(" ", 2)[2]) for line in server if line.startswith("video SetDisplayMode ")]
    expect([(v["display"], v["mode"]) for v in switches] == [(1, 7)], "mode requests %r" % switches)
    got = inputs(server)
    expect([v["text"] for kind, v in got if kind == 4] == ["cd"], "text after the switch to Unicode: %r" % got)
    expect([v["keysym"] for kind, v in got if kind == 3 and v["down"]] == [0x61, 0x62], "keysyms before it: %r" % got)
    starts = [json.loads(line.split(" ", 2)[2]) for line in server if line.startswith("video StartVideo ")]
    expect(len(starts) == 2 and starts[0]["quality"] != starts[1]["quality"],
           "the quality change did not restart the video: %r" % starts)


def case_screen(folder):
    after = ({"send": "CursorLocation", "x": 10.7, "y": -3.9}, {"send": "CursorVisibility", "visible": True},
             {"send": "StateChange", "resizeable": True}, {"send": "LockScreenStatus", "locked": 1, "available": True},
             {"wait": "LockScreen"}, {"wait": "SetScreenSize"}, {"send": "CursorVisibility", "visible": False})
    script, _, _, _ = nvs_script(folder, after)
    lines, server = session(("--auth", "0", "--video", script),
                            "wait framebuffer-validated 20\nwait screen-lock 20\nlock 0\nresize 300 200\n"
                            "wait cursor-state 20\nquit\n")
    # The cursor position is cut toward zero.
    for wanted in ("cursor-moved 10 -3", "cursor-state 1", "settings-changed", "screen-lock 1", "lock 0", "resize 0",
                   "cursor-state 0"):
        expect(wanted in lines, "no %r" % wanted)
    expect(any(line.startswith('video LockScreen {"lock": false') for line in server), "no lock request reached it")
    expect(any(line.startswith("video SetScreenSize") and '"width": 300' in line and '"height": 200' in line
               for line in server), "no resize reached it")


def case_resized(folder):
    """A server that shows a photo-like PNG (tiles of many colours go as DCT tiles) and answers each view size with
    new display info: the picture arrives within the codec's tolerance, and the session stays playing and sends
    the next size as well."""
    picture, shown = os.path.join(folder, "screen.png"), os.path.join(folder, "shown.png")
    subprocess.run(["convert", "-size", "64x48", "gradient:rgb(250,40,10)-rgb(10,90,240)", "-fill", "rgb(10,20,30)",
                    "-draw", "rectangle 0,0 31,15", picture], check=True, timeout=60)
    lines, server = session(("--auth", "0", "--screen", picture, "--view-resizable", "--input-caps", "1:2,3,4:"),
                            "wait framebuffer-validated 20\nidle 400 20\npng %s\nresize 300 200\nwait resize 20\n"
                            "wait desktop-resized 20\nresize 400 300\nwait resize 20\nwait desktop-resized 20\n"
                            "quit\n" % shown)
    expect("png 64 48" in lines, "no picture of the PNG's size: %r" % lines)
    rgba = subprocess.run(["convert", picture, "-depth", "8", "rgba:-"], check=True, capture_output=True,
                          timeout=60).stdout
    _, decoded = nvs_model.picture_frame(64, 48, rgba)
    got = subprocess.run(["convert", shown, "-depth", "8", "rgb:-"], check=True, capture_output=True,
                         timeout=60).stdout
    worst = max(abs(a - b) for a, b in zip(got, decoded)) if len(got) == len(decoded) else None
    # The C++ decoder's inverse transform is the model's within 3 levels; flat tiles are exact.
    expect(worst is not None and worst <= 3, "the picture differs from the codec model's by %s" % worst)
    expect(got[:3] == bytes((10, 20, 30)), "the flat corner is %r" % got[:3])
    expect(lines.count("resize 0") == 2, "the sizes sent: %r" % lines)
    asked = [line for line in server if line.startswith("resize ")]
    expect(asked == ["resize 300 200", "resize 400 300"], "the server was asked %r" % asked)


def differing_pixels(a, b):
    done = subprocess.run(["compare", "-metric", "AE", "-fuzz", "4%", a, b, "null:"], capture_output=True, timeout=60)
    return float(done.stderr.decode().split()[0])


def trailer(path):
    """The dictionary at the end of a recording: found from the length in its last four bytes."""
    with open(path, "rb") as f:
        data = f.read()
    length = int.from_bytes(data[-4:], "little")
    body = data[-4 - length:-4]
    # The varint 2, zigzag-mapped as every varint of the protocol.
    expect(body[:1] == b"\x04", "the trailer does not start with 2: %r" % body[:4])
    return plistlib.loads(body[1:])


def play(recording, script):
    """zvtool playing the recording; its lines with the seconds since the start at which each appeared."""
    command = [TOOL, "session", "connect", "--type", "connectionTypeZVP", "--playback", recording, "--options",
               SOUND_OFF]
    tool = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    errors = []
    reader = threading.Thread(target=lambda: errors.append(tool.stderr.read()), daemon=True)
    reader.start()
    tool.stdin.write(script.encode())
    tool.stdin.close()
    start = time.monotonic()
    lines = []
    for raw in tool.stdout:
        lines.append((raw.decode().rstrip("\n"), time.monotonic() - start))
    status = tool.wait(timeout=TIMEOUT)
    reader.join(timeout=10)
    print("\n".join(line for line, _ in lines))
    expect(status == 0, "playback status %d; stderr tail %r" % (status, b"".join(errors).decode()[-2000:]))
    return lines


def seen(lines, event):
    for line, at in lines:
        if line.startswith(event):
            return at
    expect(False, "no %r in the playback" % event)


def case_record(folder):
    script, width, height, reference = nvs_script(folder)
    recording = os.path.join(folder, "session.zvr")
    live = os.path.join(folder, "live.png")
    # The recording is started on a running session, which reconnects so that the channels are recorded from
    # their start; the idle second at the end gives the playback a span to take at its own pace.
    lines, _ = session(("--auth", "0", "--video", script),
                       "wait framebuffer-validated 20\nrecord %s\nwait recording 20\nwait framebuffer-validated 20\n"
                       "idle 400 20\npng %s\nsleep 3\nstop-record\nquit\n" % (recording, live))
    for wanted in ("record 0", "reconnecting Starting recording...", "recording 1", "reconnect-finished",
                   "stop-record"):
        expect(wanted in lines, "no %r" % wanted)
    expect(lines.count("reconnecting Starting recording...") == 1, "more than one reconnect for the recording")
    entries = trailer(recording)
    # A computer without a machine id writes none.
    expect(set(entries) <= {"duration", "machineuid"}, "trailer %r" % entries)
    duration = entries.get("duration", 0) / 1000.0
    expect(duration >= 3.0, "duration %r of a recording that ran more than 3 s" % entries)

    replayed = os.path.join(folder, "replayed.png")
    timeline = play(recording, "wait framebuffer-validated 20\nwait playback-finished 60\nidle 300 20\npng %s\n"
                               "position\nquit\n" % replayed)
    played = [line for line, _ in timeline]
    expect("png %d %d" % (width, height) in played, "no picture of the display's size in the playback")
    expect(differing_pixels(replayed, live) <= width * height / 100, "the playback differs from the session")
    expect(differing_pixels(replayed, reference) <= width * height / 100, "the playback differs from the server")
    normal = seen(timeline, "playback-finished") - seen(timeline, "auth-finished")
    # The player keeps the recorded pace: it cannot end before the recorded span has passed.
    expect(normal >= duration - 0.5, "played %.2f s of a %.2f s recording" % (normal, duration))

    timeline = play(recording, "wait auth-finished 20\nrate 4 1\nwait playback-finished 60\nquit\n")
    expect(("rate 0" in [line for line, _ in timeline]), "the rate was refused")
    fast = seen(timeline, "playback-finished") - seen(timeline, "auth-finished")
    expect(fast < normal / 2, "at four times the speed %.2f s, at normal speed %.2f s" % (fast, normal))


def case_clipboard(folder):
    script, _, _, _ = nvs_script(folder)
    steps = [{"send": "Promises", "sequence": 8, "clipboard": [["public.utf8-plain-text", None]]},
             {"wait": "DataRequest"},
             {"send": "Data", "sequence": "last", "clipboard": [["public.utf8-plain-text", b"from the server".hex()]]},
             {"wait": "Promises"},
             {"send": "DataRequest", "sequence": "last", "clipboard": [["public.utf8-plain-text", None]]},
             {"wait": "Data"},
             {"send": "Status", "sequence": "last", "status": 0}]
    steps_file = os.path.join(folder, "clipboard.jsonl")
    with open(steps_file, "w") as f:
        f.write("".join(json.dumps(step) + "\n" for step in steps))
    caps = {"autoSyncAvailable": True, "getSetAvailable": True, "supportsPromises": True}
    commands = ["wait clipboard-text 30", "clipboard-promise from the client", "wait clipboard-data-requested 20",
                "wait clipboard-sent 20", "quit"]
    # Option bit 0 allows the clipboard.
    lines, server = session(("--auth", "0", "--video", script, "--clipboard-caps", json.dumps(caps),
                             "--clipboard-script", steps_file), "\n".join(commands) + "\n",
                            "--set", "clipboard.isAutoSyncEnabled=true", options="4001")
    for wanted in ('clipboard-promises ["public.utf8-plain-text"]', "clipboard-request 0", "clipboard-data 0",
                   'clipboard-text "from the server"', "clipboard-promise 0",
                   'clipboard-data-requested "public.utf8-plain-text"', "clipboard-answer 0", "clipboard-sent 0",
                   "settings-changed"):
        expect(wanted in lines, "no %r" % wanted)
    sent = [line for line in server if line.startswith("clipboard Data ")]
    expect(len(sent) == 1 and b"from the client".hex() in sent[0], "the client's data: %r" % sent)
    promised = [line for line in server if line.startswith("clipboard Promises ")]
    expect(len(promised) == 1 and "public.utf8-plain-text" in promised[0], "the client's promises: %r" % promised)


def varint(data, offset):
    value = shift = 0
    while True:
        byte = data[offset]
        offset += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return (value >> 1) ^ -(value & 1), offset


def records(path):
    """(type, channel, timestamp) of every record of a recording, up to its end record."""
    with open(path, "rb") as f:
        data = f.read()
    found, offset = [], 15
    while offset < len(data):
        kind = data[offset]
        channel, offset = varint(data, offset + 1)
        stamp, offset = varint(data, offset)
        length, offset = varint(data, offset)
        offset += length
        found.append((kind, channel, stamp))
        if kind == 0x84:
            break
    return found


def case_reconnect(folder):
    script, width, height, reference = nvs_script(folder)
    recording = os.path.join(folder, "session.zvr")
    # The server lists no channel closing, so the recording's reconnect is a full one; the second connection drops
    # 4 s after it started. The session reconnects by itself (option bit 3), and the settings given meanwhile wait
    # for its end, only the newer of them applied.
    commands = ["wait framebuffer-validated 20", "record %s" % recording, "wait recording 20",
                "wait framebuffer-validated 20", "wait reconnecting 20",
                "settings zvp.qualityLevel=zvp.qualityLevel.smooth",
                "settings zvp.qualityLevel=apple.qualityLevel.sharp",
                "wait reconnect-finished 30", "idle 300 20", "stop-record", "quit"]
    lines, server = session(("--auth", "0", "--video", script, "--drop-after", "0,4"), "\n".join(commands) + "\n",
                            options="4008")
    drop = lines.index("reconnecting -")
    expect("settings-changed" not in lines[drop:lines.index("reconnect-finished", drop)],
           "settings applied during the reconnect")
    expect("settings-changed" in lines[lines.index("reconnect-finished", drop):], "the waiting settings were lost")
    qualities = [json.loads(line.split(" ", 2)[2])["quality"] for line in server if line.startswith("video StartVideo ")]
    # Balanced (1) before, sharp (2) at the end; smooth (0) never.
    expect(qualities[0] == 1 and qualities[-1] == 2 and 0 not in qualities, "video qualities %r" % qualities)

    found = records(recording)
    markers = [i for i, (kind, _, _) in enumerate(found) if kind == 0x83]
    expect(len(markers) == 1, "reconnect markers %r" % markers)
    marker = markers[0]
    # The clock stood still through the reconnection: what follows the marker carries its time.
    expect(found[marker + 1][2] == found[marker][2], "records after the marker %r" % found[marker:marker + 3])
    # The reconnection took more than its 2-second delay; the recording's clock went on from where it stood.
    later = [stamp for _, _, stamp in found[marker:] if stamp > found[marker][2]]
    expect(later and later[0] - found[marker][2] < 1500000, "the clock jumped over the reconnection: %r" % later[:3])

    replayed = os.path.join(folder, "replayed.png")
    timeline = play(recording, "wait framebuffer-validated 20\nwait reconnecting 30\nwait playback-finished 60\n"
                               "idle 300 20\npng %s\nquit\n" % replayed)
    expect(differing_pixels(replayed, reference) <= width * height / 100, "the playback differs from the server")


def one_page_pdf(path, title):
    """A one-page PDF with its title in the Info dictionary; pdfinfo must read it as such."""
    out = pdf_fixture.one_page_pdf(title)
    with open(path, "wb") as f:
        f.write(out)
    info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, timeout=60).stdout
    expect(re.search(r"^Pages:\s+1$", info, re.M) and re.search(r"^Title:\s+%s$" % re.escape(title), info, re.M),
           "pdfinfo does not read the document: %r" % info)
    return out


def case_printing(folder):
    """The remote side prints: with the driver checked (3) and installed after a -5, the job's document reaches the
    session's print-data listeners whole, with the job's name; a server without the check sends it at once."""
    document = one_page_pdf(os.path.join(folder, "job.pdf"), "Quarterly report")
    digest = hashlib.sha256(document).hexdigest()
    for caps, driver in (("3,5", "-5,0"), ("", None)):
        peer = ["--auth", "0", "--printer-caps=" + caps, "--printer-job", os.path.join(folder, "job.pdf") + ":Q1 report"]
        if driver is not None:
            peer.append("--printer-driver=" + driver)
        lines, server = session(peer, "wait print-data 30\nquit\n")
        expect("print-data %d Q1_report %s" % (len(document), digest) in lines, "no whole job: %r" % lines)
        kinds = [line.split()[1] for line in server if line.startswith("printer ")]
        wanted = ["0", "3", "5", "11", "21", "21", "21", "31"] if caps else ["0", "11", "21", "21", "21", "31"]
        expect(kinds[:len(wanted)] == wanted, "printer messages %r" % kinds)


CASES = {"printing": case_printing, "reconnect": case_reconnect, "displays": case_displays, "clipboard": case_clipboard, "record": case_record, "picture": case_picture, "input": case_input, "info": case_info, "settings": case_settings,
         "screen": case_screen, "resized": case_resized}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory(prefix="zvp-e2e-") as folder:
        CASES[sys.argv[2]](folder)
    print("ok")
