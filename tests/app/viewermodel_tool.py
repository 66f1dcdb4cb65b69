#!/usr/bin/python3
"""zvtool viewermodel from the shell: the calls of actions, the models as sorted one-line JSON read back by
Python's json, the initial size from a stored window state, the time texts and the usage errors."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

ZVTOOL = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("ZVTOOL", "zvtool")


def run(*args):
    done = subprocess.run([ZVTOOL, "viewermodel", *args], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


class ViewerModelTool(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.folder.cleanup()

    def file(self, name, value):
        path = os.path.join(self.folder.name, name)
        with open(path, "w") as out:
            out.write(value if isinstance(value, str) else json.dumps(value))
        return path

    def test_actions_print_their_calls(self):
        vnc = self.file("vnc.json", {"connectionType": "connectionTypeVNC", "name": "pc"})
        rdp = self.file("rdp.json", {"connectionType": "connectionTypeRDP", "name": "pc"})
        cloud = self.file("cloud.json", {"cloud": {"machineId": "M1"}, "playback": {"volume": 0.95}})
        forced = self.file("forced.json", {"observeForced": True})
        cases = [
            (["observeMode"], vnc, None, ["setObserveMode 1", "updateSettings", "showObservingNotifier"]),
            (["observeModeToggle"], vnc, forced, ["setObserveMode 0", "updateSettings"]),
            (["scaleSet", "--param", "150"], rdp, None, ["setRDPScale rdp.desktopScaleProfile150", "updateSettings"]),
            (["scaleSet", "--param", "90"], rdp, None, []),
            (["reports"], vnc, cloud, ["openHubPage M1 reports/overview"]),
            (["volumeUp"], vnc, cloud, ["setVolume 1", "updatePlayerPanel 1"]),
            (["keyboardModeSet", "--param", "7"], vnc, None, ["updateActionsModel", "updateWindowTitles"]),
            (["restart"], vnc, None, ["unknown-action restart"]),
        ]
        for words, settings, state, calls in cases:
            args = ["action", *words, "--settings", settings] + (["--state", state] if state else [])
            code, out = run(*args)
            self.assertEqual(code, 0, args)
            self.assertEqual(out.splitlines(), calls, args)

    def test_models_are_one_sorted_line(self):
        settings = self.file("zvp.json", {"connectionType": "connectionTypeZVP", "name": "pc", "hostOS": "windows"})
        state = self.file("state.json", {"reconnecting": True, "playback": {"position": 10, "duration": 3600,
                                                                            "speed": "2x", "volume": 0.5}})
        for what in ("live", "player", "player-state", "menus"):
            code, out = run(what, "--settings", settings, "--state", state)
            self.assertEqual(code, 0, what)
            self.assertEqual(out.count("\n"), 1, what)
            model = json.loads(out)
            self.assertEqual(out.strip(), json.dumps(model, sort_keys=True, ensure_ascii=False), what)
            if what == "live":
                self.assertTrue(model["isDisabled"])
                self.assertEqual(model["items"][-1]["type"], "otherSelector")
            if what == "player-state":
                self.assertEqual((model["positionString"], model["durationString"]), ("0:00:10", "1:00:00"))
                self.assertEqual(model["speedString"], "2x")
            if what == "menus":
                self.assertEqual(sorted(model), ["actions", "view"])
                self.assertIn(547, [entry.get("tag") for entry in model["actions"]])

    def test_initial_size(self):
        cases = [
            ({"windowState": {"0": {"contentWidth": 200, "contentHeight": 150}}}, "420 300"),
            ({"windowState": {"3": {"contentWidth": 1280, "contentHeight": 800},
                              "1": {"contentWidth": 1600, "contentHeight": 1000}}}, "1600 1000"),
            ({"windowState": {"0": {"contentWidth": 1280}}}, "1024 768"),
            ({}, "1024 768"),
        ]
        for value, size in cases:
            code, out = run("initial-size", "--app-settings", self.file("app.json", value))
            self.assertEqual((code, out.strip()), (0, size), value)

    def test_format_time(self):
        for args, text in [(["3599"], "59:59"), (["3600", "--hours"], "1:00:00"), (["10", "--hours"], "0:00:10")]:
            self.assertEqual(run("format-time", *args), (0, text + "\n"))

    def test_usage_errors(self):
        settings = self.file("vnc.json", {"connectionType": "connectionTypeVNC"})
        for args in (["format-time"], ["format-time", "-1"], ["format-time", "x"], ["fly"], ["action", "--settings", settings],
                     ["live", "--settings", self.file("bad.json", "{")], ["live", "--settings", "/nonexistent"],
                     ["action", "play", "--param", "{", "--settings", settings], ["live", "extra", "--settings", settings]):
            self.assertEqual(run(*args)[0], 2, args)


if __name__ == "__main__":
    unittest.main()
