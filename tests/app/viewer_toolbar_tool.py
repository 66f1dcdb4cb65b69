"""zvtool ui toolbar offscreen over the models zvtool viewermodel builds for a live VNC session: a changed mode
updates the toolbar in place, the end of a recording rebuilds it, an equal model changes nothing; "isDisabled"
disables every control but keeps the menu forms; a click on the selected segment sends its action and leaves it
selected; the slider and the menu forms send their entries.

    viewer_toolbar_tool.py ZVTOOL"""
import json
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
TIMEOUT = 60


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def run(*words):
    result = subprocess.run([TOOL] + list(words), capture_output=True, text=True, timeout=TIMEOUT)
    if result.returncode != 0:
        fail("%s: %d %s" % (" ".join(words), result.returncode, result.stderr[-2000:]))
    return result.stdout.splitlines()


def live(folder, name, **state):
    settings = os.path.join(folder, "settings.json")
    with open(settings, "w") as out:
        json.dump({"connectionType": "connectionTypeVNC"}, out)
    path = os.path.join(folder, name + "-state.json")
    with open(path, "w") as out:
        json.dump(state, out)
    model = json.loads("".join(run("viewermodel", "live", "--settings", settings, "--state", path)))
    return write(folder, name, model), model


def write(folder, name, model):
    path = os.path.join(folder, name + ".json")
    with open(path, "w") as out:
        json.dump(model, out)
    return path


def index_of(model, kind):
    return str(next(i for i, item in enumerate(model["items"]) if item["type"] == kind))


def blocks(lines):
    """The toolbar printouts, split at each unchanged/updated/rebuilt line."""
    parts, verdicts = [[]], []
    for line in lines:
        if line in ("unchanged", "updated", "rebuilt"):
            verdicts.append(line)
            parts.append([])
        else:
            parts[-1].append(line)
    return verdicts, parts


def main():
    folder = tempfile.mkdtemp(prefix="zv-toolbar-tool-")
    control, model = live(folder, "control", recording=True, zoomFitEnabled=True)
    observe, _ = live(folder, "observe", recording=True, zoomFitEnabled=True, observe=True)
    stopped, _ = live(folder, "stopped", zoomFitEnabled=True)
    mode = index_of(model, "controlObserveButtons")

    verdicts, parts = blocks(run("ui", "toolbar", "--model", control, "--next", control, "--next", observe,
                                 "--next", stopped))
    expect(verdicts == ["unchanged", "updated", "rebuilt"], "verdicts %s" % verdicts)
    expect("segment %s 0 VTControlTemplate active enabled" % mode in parts[0], "control shown %s" % parts[0])
    expect("segment %s 1 VTObserveTemplate active enabled" % mode in parts[2], "observe shown %s" % parts[2])
    expect(any(line.startswith("rec ") for line in parts[2]), "recording item while recording")
    expect(not any(" recLabel " in line for line in parts[3]), "recording item after the recording %s" % parts[3])
    expect(parts[0] == parts[1], "an equal model changed the toolbar")

    # Every control disabled, the segment whose own entry is enabled too; the menu forms stay.
    disabled = dict(model, isDisabled=True)
    lines = run("ui", "toolbar", "--model", write(folder, "disabled", disabled))
    controls = [line for line in lines if line.startswith(("item ", "segment ")) and " NSToolbar" not in line]
    expect(controls and all(line.endswith("disabled") for line in controls), "not all disabled: %s" % controls)
    expect(any(line.startswith("menu %s " % mode) for line in lines), "menu forms missing: %s" % lines)

    # The selected control segment clicked: its action goes out, it stays selected.
    lines = run("ui", "toolbar", "--model", control, "--click", mode + ":0")
    expect(lines[-2:] == ["perform controlMode null", "segment %s 0 VTControlTemplate active enabled" % mode],
           "click %s" % lines[-2:])

    # A slider position sends that value entry; a menu form entry sends its action and parameter.
    slider = index_of(model, "bppSlider")
    values = model["items"][int(slider)]["values"]
    zoom = index_of(model, "zoomButtons")
    form = model["items"][int(zoom)]["menuForm"]
    fit = next(e for e in form["children"] if e.get("action") == "zoomFit")
    lines = run("ui", "toolbar", "--model", control, "--slide", "%s:0" % slider,
                "--choose", "%s:%s/%s" % (zoom, form["title"], fit["title"]))
    expected = [
        "perform %s %s" % (values[0]["action"], json.dumps(values[0].get("param"), separators=(",", ":"))),
        "slider %s 0 %d 0 %d" % (slider, len(values) - 1, len(values)),
        "perform zoomFit %s" % json.dumps(fit.get("param"), separators=(",", ":")),
    ]
    expect(lines[-3:] == expected, "slide and choose %s, not %s" % (lines[-3:], expected))
    # A disabled menu form entry cannot be chosen: the zoom-to-actual-size entry of a window that shows it so.
    actual = next(e for e in form["children"] if e.get("action") == "zoomActual")
    expect("menu %s %s/%s - disabled" % (zoom, form["title"], actual["title"]) in run("ui", "toolbar", "--model",
                                                                                     control), "actual size entry")
    lines = run("ui", "toolbar", "--model", control, "--choose", "%s:%s/%s" % (zoom, form["title"], actual["title"]))
    expect(not any(line.startswith("perform") for line in lines), "a disabled entry sent %s" % lines)
    print("PASSED")


if __name__ == "__main__":
    main()
