"""Drives the Credentials pane of zvtool prefs window on Xvfb with xdotool: adds, leaves, completes and removes SSH
tunnels over the recording stored entries, and checks what the window printed (the saves, removals and
"tunnelListChanged" posts) and showed (rows, grey rows, selection, the alerts' texts).

Usage: credentials_window_xvfb.py ZVTOOL CASE (ssh). Exits 0 when the case holds. Screenshots go to the test's
home folder.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prefs_window_xvfb import Tool, click, expect, run_on_xvfb, screenshot, xdotool  # noqa: E402

COMPUTERS = [{"name": name, "ssh.tunnelUID": "A"} for name in ("one", "two", "three", "four")]
ENTRIES = {
    "ssh": [{"ssh.tunnelUID": "A", "ssh.tunnelHost": "a.test", "ssh.tunnelUsername": "alice",
             "ssh.tunnelAuthType": "ssh.tunnelAuthType.passwordOrInteractive"}],
    "computers": COMPUTERS,
}


def click_row(env, dump, row):
    table = dump["m_credsTableView"]
    x = table["x"] + table["width"] // 2
    xdotool(env, "mousemove", "--window", table["window"], str(x), str(table["rowY"][row]), "click", "1")


def click_below_rows(env, dump):
    table = dump["m_credsTableView"]
    x = table["x"] + table["width"] // 2
    y = table["y"] + table["height"] - 12
    xdotool(env, "mousemove", "--window", table["window"], str(x), str(y), "click", "1")


def type_into(env, tool, dump, name, text):
    click(env, dump[name])
    tool.wait_dump(lambda d: d[name]["focus"], name + " focused")
    xdotool(env, "type", "--delay", "20", text)
    return tool.wait_dump(lambda d: d[name].get("text", text) == text, name + " holds " + text)


def case_ssh(env, work):
    tool = Tool(env, work, "--pane", "credentials", "--entries", json.dumps(ENTRIES))
    tool.next_line(lambda line: line.startswith("shown "), "shown window")
    dump = tool.wait_dump(lambda d: d["window"]["pane"] == "m_credsPane", "credentials pane")
    click(env, dump["m_credsEditorSelector.1"])
    dump = tool.wait_dump(lambda d: d["m_sshEditView"]["visible"] and d["m_credsTableView"]["rows"] == ["alice@a.test"],
                          "the SSH tunnels")
    expect(not dump["m_credsAddRemoveControl.1"]["enabled"], "remove off while idle")
    expect(not dump["m_sshHostField"]["enabled"], "idle editor disabled")

    # Added and left without typing: dropped silently, and the clicked row's edit starts.
    click(env, dump["m_credsAddRemoveControl.0"])
    dump = tool.wait_dump(lambda d: d["m_credsTableView"]["rows"] == ["alice@a.test", "New SSH tunnel"]
                          and d["m_sshHostField"]["focus"], "the new row with the host focused")
    expect(dump["m_credsTableView"]["grey"] == [False, True], "new row grey: %s" % dump["m_credsTableView"])
    expect(dump["m_credsTableView"]["selected"] == 1, "new row selected: %s" % dump["m_credsTableView"])
    expect(dump["m_sshPasswordField"]["placeholder"] == "Leave blank to ask for password", "password placeholder")
    screenshot(env, "credentials-new")
    click_row(env, dump, 0)
    dump = tool.wait_dump(lambda d: d["m_credsTableView"]["rows"] == ["alice@a.test"]
                          and d["m_credsTableView"]["selected"] == 0, "silent drop")
    expect("incompleteSettingsAlert" not in dump, "no question for an empty entry")
    expect(dump["m_sshHostField"].get("text") == "a.test", "stored entry in the editor: %s" % dump["m_sshHostField"])

    # Only a port typed: "Incomplete settings" lists host and user name and keeps the new row.
    click(env, dump["m_credsAddRemoveControl.0"])
    dump = tool.wait_dump(lambda d: d["m_credsTableView"]["selected"] == 1, "second new row")
    dump = type_into(env, tool, dump, "m_sshPortField", "2222")
    click_row(env, dump, 0)
    dump = tool.wait_dump(lambda d: d["incompleteSettingsAlert.alert.first"]["visible"], "incomplete alert")
    alert = dump["incompleteSettingsAlert"]
    expect(alert["text"] == "Incomplete settings", "alert title: %s" % alert)
    expect(alert["informative"] == "Check fields:\nHost\nUsername\n", "alert fields: %r" % alert["informative"])
    screenshot(env, "credentials-incomplete")
    click(env, dump["incompleteSettingsAlert.alert.first"])
    dump = tool.wait_dump(lambda d: "incompleteSettingsAlert" not in d, "alert gone")
    expect(dump["m_credsTableView"]["selected"] == 1, "selection kept: %s" % dump["m_credsTableView"])

    # Completed and left through the empty area below the rows: saved, announced, no row selected.
    dump = type_into(env, tool, dump, "m_sshHostField", "b.test")
    dump = type_into(env, tool, dump, "m_sshUsernameField", "bob")
    expect(dump["m_credsTableView"]["rows"][1] == "bob@b.test:2222", "row follows: %s" % dump["m_credsTableView"])
    click_below_rows(env, dump)
    save = tool.next_line(lambda line: line.startswith("call saveSSHServer "), "save")
    tool.next_line(lambda line: line == "notify tunnelListChanged", "post after save")
    dump = tool.wait_dump(lambda d: d["m_credsTableView"]["selected"] == -1
                          and d["m_credsTableView"]["rows"] == ["alice@a.test", "bob@b.test:2222"], "saved and left")
    expect(dump["m_credsTableView"]["grey"] == [False, False], "both complete")
    expect(len(save.split()) == 3, "save names the uid: %s" % save)

    # Delete on the table asks to remove; Cancel changes nothing.
    click_row(env, dump, 0)
    dump = tool.wait_dump(lambda d: d["m_credsTableView"]["selected"] == 0, "tunnel A selected")
    xdotool(env, "key", "Delete")
    dump = tool.wait_dump(lambda d: d.get("removeAlert.alert.second", {}).get("visible"), "removal alert by Delete")
    expect(dump["removeAlert"]["informative"]
           == "alice@a.test\n\nThese computers currently use it:\none, two, three, ...",
           "removal text: %r" % dump["removeAlert"]["informative"])
    screenshot(env, "credentials-remove")
    click(env, dump["removeAlert.alert.second"])
    dump = tool.wait_dump(lambda d: "removeAlert" not in d, "removal cancelled")
    expect(not any(line.startswith("call removeSSHServer") for line in tool.lines), "nothing removed yet")

    click(env, dump["m_credsAddRemoveControl.1"])
    dump = tool.wait_dump(lambda d: d.get("removeAlert.alert.first", {}).get("visible"), "removal alert")
    click(env, dump["removeAlert.alert.first"])
    tool.call("removeSSHServer A 1")
    tool.next_line(lambda line: line == "notify tunnelListChanged", "post after removal")
    dump = tool.wait_dump(lambda d: d["m_credsTableView"]["rows"] == ["bob@b.test:2222"], "tunnel A gone")
    screenshot(env, "credentials-removed")
    tool.close()


run_on_xvfb({"ssh": case_ssh}, "zv-credentials-window-")
