"""Drives zvtool prefs keyboard-pane and the editor sheets on Xvfb with xdotool: the input mode, the "On" column,
a shortcut edited by keys typed into the editor's key boxes (Return, Escape and Tab captured as keys), the modifier
map editor and the reset, each checked in the settings file through Python's plistlib.

Usage: keyboard_pane_xvfb.py ZVTOOL CASE (pane | shortcut | modmap). Exits 0 when the case holds. Screenshots go to
the test's home folder.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prefs_window_xvfb import (Tool, click, click_box, expect, fail, run_on_xvfb, screenshot, settings,  # noqa: E402
                               wait_for, xdotool)

ENTER, ESCAPE, TAB, F5 = 0xFF0D, 0xFF1B, 0xFF09, 0xFFC2


def profile(work, name):
    return settings(work).get("keyMappings", {}).get(name, {})


def stored_profile(work, name, predicate, what):
    return wait_for(lambda: (lambda p: p if p and predicate(p) else None)(profile(work, name)), what)


def click_cell(env, table, row, column, double=False):
    # The "On" column (40 wide) has its check box at the left of the cell, not at its centre.
    x = table["columnX"][column] - (10 if column == 0 else 0)
    xdotool(env, "mousemove", "--window", table["window"], str(x), str(table["rowY"][row]),
            "click", *(["--repeat", "2", "--delay", "80"] if double else []), "1")


def capture(env, tool, box, key, name):
    """Clicks the key box, presses the key and waits for the box to show its name; the sheet must stay open."""
    click(env, tool.dump()[box])
    tool.wait_dump(lambda d: d[box]["focus"], box + " focused")
    xdotool(env, "key", key)
    dump = tool.wait_dump(lambda d: d.get(box, {}).get("text") == name, "%s shows %s" % (box, name))
    expect("KeyMapEditor" in dump, "the sheet stayed open after %s" % key)
    return dump


def case_pane(env, work):
    tool = Tool(env, work, "--profile", "winOMRA", command=("keyboard-pane",))
    tool.next_line(lambda line: line.startswith("shown "), "shown window")
    dump = tool.wait_dump(lambda d: d["m_keyboardProfileSelector"]["current"] == 2, "the asked-for profile")
    expect(dump["m_keyboardModeSmart"]["checked"], "winOMRA starts in the smart mode: %s" % dump["m_keyboardModeSmart"])
    table = dump["m_keyMapTableView"]
    expect(table["rows"][0][1:] == ["\u2318A", "Ctrl A"], "Windows profiles show words remotely: %s" % table["rows"])
    screenshot(env, "keyboard-pane")

    click_box(env, dump["m_keyboardModeRaw"])
    stored_profile(work, "winOMRA", lambda p: p.get("params", {}).get("mode") == 2, "winOMRA mode 2 stored")
    tool.next_line(lambda line: line == "notify ZVAppSettingsChanged", "the change posted")
    # The new hint moves the table.
    dump = tool.wait_dump(lambda d: d["m_keyboardModeRaw"]["checked"]
                          and d["m_keyboardModeHint"]["text"].startswith("Sends the raw codes of the pressed keys that"),
                          "the hint of mode 2")

    # The "On" box of the second row: the rule flips and is saved at once.
    click_cell(env, dump["m_keyMapTableView"], 1, 0)
    stored_profile(work, "winOMRA", lambda p: p["shortcuts"][1]["isEnabled"] == 0, "second rule off")
    dump = tool.wait_dump(lambda d: d["m_keyMapTableView"]["checks"][1] is False, "second box off")

    # Mac - Screen Sharing offers only the mode with all shortcuts.
    click(env, dump["m_keyboardProfileSelector"])
    xdotool(env, "key", "Up", "Return")
    dump = tool.wait_dump(lambda d: d["m_keyboardProfileSelector"]["current"] == 1, "Mac - Screen Sharing")
    expect(not dump["m_keyboardModeSmart"]["enabled"] and not dump["m_keyboardModeKeysym"]["enabled"]
           and dump["m_keyboardModeRaw"]["enabled"], "macSS modes: %s" % dump)
    click(env, dump["m_keyboardProfileSelector"])
    xdotool(env, "key", "Up", "Return")
    dump = tool.wait_dump(lambda d: d["m_keyboardProfileSelector"]["current"] == 0 and d["m_keyboardModeSmart"]["enabled"],
                          "Mac - OMRA with every mode")
    expect(dump["m_keyMapTableView"]["rows"][0][2].startswith("\u2318"), "Mac profiles show symbols: %s"
           % dump["m_keyMapTableView"]["rows"])
    click(env, dump["m_keyboardProfileSelector"])
    xdotool(env, "key", "Down", "Down", "Return")
    dump = tool.wait_dump(lambda d: d["m_keyboardProfileSelector"]["current"] == 2
                          and d["m_keyboardModeRaw"]["checked"] and d["m_keyboardModeSmart"]["enabled"], "winOMRA again")

    before = settings(work)["keyMappings"]["macOMRA"]
    click(env, dump["m_resetMappingsButton"])
    stored_profile(work, "winOMRA", lambda p: p["params"]["mode"] == 0 and p["shortcuts"][1]["isEnabled"] == 1,
                   "winOMRA back to its defaults")
    tool.wait_dump(lambda d: d["m_keyboardModeSmart"]["checked"] and all(d["m_keyMapTableView"]["checks"]),
                   "the reset shown")
    expect(settings(work)["keyMappings"]["macOMRA"] == before, "other profiles untouched")
    tool.close()


def case_shortcut(env, work):
    tool = Tool(env, work, "--profile", "winRDP", command=("keyboard-pane",))
    tool.next_line(lambda line: line.startswith("shown "), "shown window")
    dump = tool.wait_dump(lambda d: d["m_keyboardProfileSelector"]["current"] == 3, "winRDP")
    rows = len(dump["m_keyMapTableView"]["rows"])
    original = profile(work, "winRDP")["shortcuts"][0]

    # Row 0 opened by a double click; Return and Escape are keys of the boxes, never OK or Cancel.
    click_cell(env, dump["m_keyMapTableView"], 0, 1, double=True)
    dump = tool.wait_dump(lambda d: "KeyMapEditor" in d, "the shortcut editor")
    expect(dump["KeyMapEditor.m_toModifiersSelector.3"]["text"] == "W", "W for a Windows server: %s" % dump)
    capture(env, tool, "KeyMapEditor.m_fromKeySelector", "Return", "Enter")
    capture(env, tool, "KeyMapEditor.m_toKeySelector", "Escape", "Escape")
    dump = capture(env, tool, "KeyMapEditor.m_toKeySelector", "Tab", "Tab")
    expect(dump["KeyMapEditor.m_toKeySelector"]["focus"], "Tab moved no focus")
    expect(dump["KeyMapEditor.m_fromLabel"]["text"].endswith("Enter"), "From label: %s" % dump["KeyMapEditor.m_fromLabel"])
    screenshot(env, "shortcut-editor")
    click(env, dump["KeyMapEditor.m_okButton"])
    stored_profile(work, "winRDP", lambda p: p["shortcuts"][0]["fromXKeysym"] == ENTER
                   and p["shortcuts"][0]["toXKeysym"] == TAB, "row 0 replaced in place")
    dump = tool.wait_dump(lambda d: "KeyMapEditor" not in d, "the sheet closed")
    stored = profile(work, "winRDP")["shortcuts"]
    expect(len(stored) == rows and stored[0]["fromModifiers"] == original["fromModifiers"],
           "same rows, modifiers kept: %s" % stored)

    # A new rule from the add segment: OK only once both keys and a From modifier are set; Cancel stores nothing.
    click(env, dump["m_keyMapAddRemoveControl.0"])
    dump = tool.wait_dump(lambda d: "KeyMapEditor" in d, "the editor for a new rule")
    expect(not dump["KeyMapEditor.m_okButton"]["enabled"], "OK off for a new rule")
    capture(env, tool, "KeyMapEditor.m_fromKeySelector", "F5", "F5")
    dump = capture(env, tool, "KeyMapEditor.m_toKeySelector", "Return", "Enter")
    expect(not dump["KeyMapEditor.m_okButton"]["enabled"], "OK off without a From modifier")
    click(env, dump["KeyMapEditor.m_fromModifiersSelector.1"])
    dump = tool.wait_dump(lambda d: d["KeyMapEditor.m_okButton"]["enabled"], "OK on with Ctrl")
    click(env, dump["KeyMapEditor.m_cancelButton"])
    dump = tool.wait_dump(lambda d: "KeyMapEditor" not in d, "cancelled")
    expect(len(profile(work, "winRDP")["shortcuts"]) == rows, "Cancel stored nothing")

    click(env, dump["m_keyMapAddRemoveControl.0"])
    tool.wait_dump(lambda d: "KeyMapEditor" in d, "the editor again")
    capture(env, tool, "KeyMapEditor.m_fromKeySelector", "F5", "F5")
    dump = capture(env, tool, "KeyMapEditor.m_toKeySelector", "Return", "Enter")
    click(env, dump["KeyMapEditor.m_fromModifiersSelector.1"])
    dump = tool.wait_dump(lambda d: d["KeyMapEditor.m_okButton"]["enabled"], "OK on")
    click(env, dump["KeyMapEditor.m_okButton"])
    stored = stored_profile(work, "winRDP", lambda p: len(p["shortcuts"]) == rows + 1, "the new rule appended")
    expect(stored["shortcuts"][-1] == {"fromModifiers": 4, "fromXKeysym": F5, "toModifiers": 0, "toXKeysym": ENTER,
                                       "isEnabled": 1}, "new rule: %s" % stored["shortcuts"][-1])
    tool.close()

    # The sheet alone over an existing rule: OK prints the edited rule and ends with 0.
    rule = {"fromModifiers": 8, "fromXKeysym": 0x63, "toModifiers": 4, "toXKeysym": 0x63, "isEnabled": True}
    sheet = Tool(env, work, "--props", json.dumps({"mapping": rule, "isMacServer": True, "isOMRA": True}),
                 command=("shortcut-editor",))
    sheet.next_line(lambda line: line.startswith("shown "), "shown sheet")
    dump = sheet.wait_dump(lambda d: d["KeyMapEditor.m_toKeySelector"]["text"] == "C", "the rule shown")
    expect(dump["KeyMapEditor.m_toKeySelector"]["items"][0] == "Brightness Down", "Mac OMRA list: %s"
           % dump["KeyMapEditor.m_toKeySelector"]["items"])
    dump = capture(env, sheet, "KeyMapEditor.m_toKeySelector", "Escape", "Escape")
    click(env, dump["KeyMapEditor.m_okButton"])
    line = sheet.next_line(lambda line: line.startswith("{"), "the edited rule")
    expect(json.loads(line) == dict(rule, toXKeysym=ESCAPE), "edited rule: %s" % line)
    if sheet.process.wait(timeout=120) != 0:
        fail("OK did not end with 0")


def case_modmap(env, work):
    tool = Tool(env, work, "--profile", "winOMRA", command=("keyboard-pane",))
    tool.next_line(lambda line: line.startswith("shown "), "shown window")
    dump = tool.wait_dump(lambda d: d["m_keyboardProfileSelector"]["current"] == 2, "winOMRA")
    given = profile(work, "winOMRA")["modifiers"]
    click(env, dump["m_modMappingButton"])
    dump = tool.wait_dump(lambda d: "ModMapEditor" in d, "the modifier map editor")
    items = dump["ModMapEditor.m_leftCmdSelector"]["items"]
    expect(items == ["Win", "\u2325 Alt", "\u2303 Ctrl", "\u21E7 Shift", "None"], "Windows items: %s" % items)
    expect(dump["ModMapEditor.m_leftCmdSelector"]["current"] == 0 and dump["ModMapEditor.m_rightCmdSelector"]["current"] == 4,
           "left Cmd Win, right Cmd None: %s" % dump)
    screenshot(env, "modmap-editor")
    # Right Shift from Shift to None.
    click(env, dump["ModMapEditor.m_rightShiftSelector"])
    xdotool(env, "key", "Down", "Return")
    dump = tool.wait_dump(lambda d: d["ModMapEditor.m_rightShiftSelector"]["current"] == 4, "right Shift None")
    click(env, dump["ModMapEditor.m_okButton"])
    expected = dict(given, modifier_shift_right="modifier_null")
    stored_profile(work, "winOMRA", lambda p: p["modifiers"] == expected, "the new map stored")
    tool.wait_dump(lambda d: "ModMapEditor" not in d, "the sheet closed")
    tool.close()

    # The sheet alone: Cancel ends with 3 and prints nothing.
    sheet = Tool(env, work, "--props", json.dumps({"isMacServer": True}), command=("modmap-editor",))
    sheet.next_line(lambda line: line.startswith("shown "), "shown sheet")
    dump = sheet.wait_dump(lambda d: "ModMapEditor" in d, "the sheet")
    click(env, dump["ModMapEditor.m_cancelButton"])
    if sheet.process.wait(timeout=120) != 3:
        fail("Cancel did not end with 3")


if __name__ == "__main__":
    run_on_xvfb({"pane": case_pane, "shortcut": case_shortcut, "modmap": case_modmap}, "zv-keyboard-pane-")
