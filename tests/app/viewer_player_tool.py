"""zvtool ui player: the recording player panel on a headless OpenGL context. A finished recording shows a disabled
play button that sends nothing; mute remembers the volume for unmute; the volume slider sends only changes; a held
knob keeps the volume while the rest follows the state; the pointer drags the volume knob and presses the position
line where they are drawn; the speed buttons answer double taps. The panel's picture
goes to the artefacts folder.

    viewer_player_tool.py ZVTOOL ARTEFACTS"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import sanitizer_log  # noqa: E402

TOOL, ARTEFACTS = sys.argv[1], sys.argv[2]


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def write(folder, name, state):
    path = os.path.join(folder, name + ".json")
    with open(path, "w") as out:
        json.dump(state, out)
    return path


def player(state, *events, png=None):
    words = [TOOL, "ui", "player", "--state", state]
    for event in events:
        words += ["--event", event]
    if png:
        words += ["--png", png]
    # The leak checker's own crash at exit says nothing of the program.
    result = sanitizer_log.run_past_checker_crash(
        lambda: subprocess.run(words, capture_output=True, text=True, timeout=120))
    if result.returncode != 0:
        fail("%s: %d %s" % (" ".join(words[2:]), result.returncode, result.stderr[-2000:]))
    return result.stdout.splitlines()


def performs(lines):
    return [line for line in lines if line.startswith("perform ")]


def main():
    folder = tempfile.mkdtemp(prefix="zv-player-tool-")
    playing = write(folder, "playing", {"isPlaying": True, "volume": 0.5, "position": 0.25, "speedString": "2x",
                                        "positionString": "00:15", "durationString": "01:00"})
    silent = write(folder, "silent", {"isPlaying": True, "position": 0.5})
    finished = write(folder, "finished", {"isPlaying": True, "isFinished": True, "volume": 0.5, "position": 1})

    os.makedirs(ARTEFACTS, exist_ok=True)
    picture = os.path.join(ARTEFACTS, "player-panel.png")
    lines = player(playing, png=picture)
    expect(lines == ["images PPPause PPMute", "play enabled", "volume 0.5", "position 0.25",
                     "texts 00:15 01:00 2x"], "playing %s" % lines)
    expect(os.path.getsize(picture) > 0, "no picture")

    lines = player(finished, "click:play")
    expect(lines[:2] == ["images PPPlay PPMute", "play disabled"] and performs(lines) == [], "finished %s" % lines)
    lines = player(playing, "click:play", "click:restart")
    expect(performs(lines) == ["perform pause null", "perform restart null"], "play and restart %s" % lines)

    # Without a volume: the unmute images, and unmuting with nothing remembered sends 0.
    lines = player(silent, "click:mute")
    expect(lines[0] == "images PPPause PPUnmute" and performs(lines) == ["perform volumeSet 0.0"], "silent %s" % lines)
    lines = player(playing, "click:mute", "state:" + silent, "click:mute")
    expect(performs(lines) == ["perform volumeSet 0.0", "perform volumeSet 0.5"], "mute and unmute %s" % lines)

    # The first change sent, an equal one not; dragged to 0 the remembered volume stays for unmute.
    lines = player(playing, "slide:volume=0.8", "slide:volume=0.8", "slide:volume=0", "state:" + silent,
                   "click:mute")
    expect(performs(lines) == ["perform volumeSet 0.8", "perform volumeSet 0.0", "perform volumeSet 0.8"],
           "volume slider %s" % performs(lines))
    # The position slider sends nothing.
    expect(performs(player(playing, "slide:position=0.9")) == [], "position slider sent")

    # The pointer where the sliders are drawn (the scene's y runs up): a drag of the volume knob, at 0.5 in the
    # middle of its 56 points, to the left sends lower volumes; a press on the position line moves that slider
    # and sends nothing.
    lines = player(playing, "down:156,33", "move:148,33", "move:140,33", "up:140,33")
    sent = [float(line.split()[2]) for line in performs(lines)]
    expect(len(sent) >= 2 and sent[-1] < 0.15 and sent == sorted(sent, reverse=True) and lines[-3] == "volume 0.1",
           "volume knob dragged %s" % lines)
    lines = player(playing, "down:400,51", "up:400,51")
    expect(performs(lines) == [] and lines[-2] != "position 0.25", "position line pressed %s" % lines)

    lines = player(playing, "hold:volume", "state:" + silent, "release:volume", "state:" + silent)
    held, released = lines[10:15], lines[-5:]
    expect(held[0] == "images PPPause PPMute" and held[2] == "volume 0.5" and held[3] == "position 0.5",
           "held knob %s" % held)
    expect(released[0] == "images PPPause PPUnmute" and released[2] == "volume 0", "released knob %s" % released)

    lines = player(playing, "click:speedDown", "tap2:speedDown", "tap2:speedUp", "tap2:restart")
    expect(performs(lines) == ["perform speedDown null", "perform speedDown null", "perform speedUp null"],
           "speed %s" % performs(lines))
    print("PASSED")


if __name__ == "__main__":
    main()
