"""zvtool ui toolbar --show on Xvfb: the toolbar of a live VNC session's model (from zvtool viewermodel) in a window,
clicked through with xdotool: a segment sends its action and stays as the model says, the "Other" selector opens
its menu and an entry of it sends its action, the slider dragged to its end sends the last value, the recording
item's stop button sends "recordingStop"; in a narrow window the overflow button opens the menu forms of the items
that do not fit, and one of them sends its action. A screenshot goes to the artefacts folder.

    viewer_toolbar_xvfb.py ZVTOOL ARTEFACTS"""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import xvfb  # noqa: E402

TOOL, ARTEFACTS = sys.argv[1], sys.argv[2]
TIMEOUT = 60


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def live_model(folder):
    settings = os.path.join(folder, "settings.json")
    state = os.path.join(folder, "state.json")
    with open(settings, "w") as out:
        json.dump({"connectionType": "connectionTypeVNC"}, out)
    with open(state, "w") as out:
        json.dump({"recording": True, "zoomFitEnabled": True}, out)
    model = subprocess.run([TOOL, "viewermodel", "live", "--settings", settings, "--state", state],
                           capture_output=True, text=True, timeout=TIMEOUT, check=True).stdout
    path = os.path.join(folder, "live.json")
    with open(path, "w") as out:
        out.write(model)
    return path, json.loads(model)


class Toolbar:
    def __init__(self, display, model, folder, width=900):
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=folder)
        self.display = display
        self.process = subprocess.Popen([TOOL, "ui", "toolbar", "--model", model, "--rec", "REC 00:03", "--show",
                                         "--width", str(width)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=env)
        self.queue = queue.Queue()
        self.errors = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.errors.extend(self.process.stderr), daemon=True).start()
        self.places = {}
        while True:
            words = self.next_line("ready")
            if words[0] == "window":
                self.window = words[1]
            elif words[0] == "at":
                self.places[(words[1], words[2])] = (int(words[3]), int(words[4]))
            elif words[0] == "ready":
                break

    def _read(self):
        for line in self.process.stdout:
            self.queue.put(line.rstrip("\n").split(" "))
        self.queue.put(None)

    def next_line(self, what):
        try:
            words = self.queue.get(timeout=TIMEOUT)
        except queue.Empty:
            words = None
        if words is None:
            fail("no %s: %s" % (what, "".join(self.errors)[-3000:]))
        return words

    def wait_for(self, first, what):
        while True:
            words = self.next_line(what)
            if words[0] == first:
                return words

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"],
                       env=dict(os.environ, DISPLAY=self.display), check=True, timeout=TIMEOUT)

    def click_control(self, kind, name):
        if (kind, name) not in self.places:
            fail("no %s %s among %s" % (kind, name, sorted(self.places)))
        self.click(*self.places[(kind, name)])

    def finish(self):
        self.process.stdin.close()
        try:
            return self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("zvtool did not end")


def index_of(model, kind):
    return str(next(i for i, item in enumerate(model["items"]) if item["type"] == kind))


def main():
    folder = tempfile.mkdtemp(prefix="zv-toolbar-")
    os.chmod(folder, 0o700)
    server, display = xvfb.start_xvfb("1024x768x24", TIMEOUT)
    try:
        path, model = live_model(folder)
        toolbar = Toolbar(display, path, folder)
        mode = index_of(model, "controlObserveButtons")
        # The observe segment: its action goes out and nothing else changes until a new model.
        toolbar.click_control("segment", mode + ":1")
        words = toolbar.wait_for("perform", "the observe click")
        if words[1] != "observeMode":
            fail("observe segment sent %s" % words)

        other = index_of(model, "otherSelector")
        toolbar.click_control("selector", other)
        entries = []
        while True:
            words = toolbar.wait_for("menuitem", "the Other menu")
            entries.append(words)
            if len(entries) == sum(1 for e in model["items"][int(other)]["children"] if e["type"] != "separator"):
                break
        titles = [e["title"] for e in model["items"][int(other)]["children"] if e["type"] == "menuitem"
                  and not e.get("isDisabled") and not e.get("children")]
        chosen = next((w for w in entries if w[-1] == "enabled"), None)
        if chosen is None or not titles:
            fail("no entry to choose in %s" % entries)
        toolbar.click(int(chosen[-3]), int(chosen[-2]))
        words = toolbar.wait_for("perform", "the menu choice")
        wanted = [e for e in model["items"][int(other)]["children"] if e.get("title") == " ".join(chosen[1:-3])]
        if not wanted or words[1] != wanted[0]["action"]:
            fail("menu entry %s sent %s" % (chosen, words))

        slider = index_of(model, "bppSlider")
        x, y = toolbar.places[("slider", slider)]
        # The knob sits in the middle (the second of three values); dragged to the right end it lands on the third.
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1", "mousemove", "--sync",
                        str(x + 70), str(y), "mouseup", "1"], env=dict(os.environ, DISPLAY=display), check=True,
                       timeout=TIMEOUT)
        words = toolbar.wait_for("perform", "the slider move")
        last = model["items"][int(slider)]["values"][2]
        if words[1:] != [last["action"], json.dumps(last.get("param"), separators=(",", ":"))]:
            fail("slider sent %s, not %s" % (words, last))

        subprocess.run(["import", "-window", "root", "-crop", "900x120+0+0", os.path.join(ARTEFACTS, "toolbar.png")],
                       env=dict(os.environ, DISPLAY=display), check=True, timeout=TIMEOUT)

        toolbar.click_control("stop", index_of(model, "recLabel"))
        words = toolbar.wait_for("perform", "the stop click")
        if words[1:] != ["recordingStop", "null"]:
            fail("stop sent %s" % words)
        status = toolbar.finish()
        if status != 0:
            fail("zvtool ended with %d: %s" % (status, "".join(toolbar.errors)[-3000:]))

        # Too narrow for every item: the overflow button lists the hidden items' menu forms, the last being the
        # "Other" selector's; a form without children sends its own action.
        narrow = Toolbar(display, path, folder, width=220)
        if ("overflow", "-") not in narrow.places:
            fail("no overflow button in a narrow window: %s" % sorted(narrow.places))
        narrow.click_control("overflow", "-")
        forms = []
        while True:
            words = narrow.wait_for("menuitem", "the overflow menu")
            forms.append(words)
            if " ".join(words[1:-3]) == model["items"][int(other)]["menuForm"]["title"]:
                break
        hidden = {item["menuForm"]["title"]: item["menuForm"] for item in model["items"] if "menuForm" in item}
        chosen = next((w for w in forms if w[-1] == "enabled" and hidden.get(" ".join(w[1:-3]), {}).get("action")),
                      None)
        if chosen is None:
            fail("no menu form to choose among %s" % forms)
        expect_form = hidden[" ".join(chosen[1:-3])]
        narrow.click(int(chosen[-3]), int(chosen[-2]))
        words = narrow.wait_for("perform", "the overflow choice")
        if words[1] != expect_form["action"]:
            fail("the %s menu form sent %s" % (expect_form["title"], words))
        if narrow.finish() != 0:
            fail("zvtool ended badly: %s" % "".join(narrow.errors)[-3000:])
    finally:
        server.terminate()
        server.wait()
    print("PASSED")


if __name__ == "__main__":
    os.makedirs(ARTEFACTS, exist_ok=True)
    main()
