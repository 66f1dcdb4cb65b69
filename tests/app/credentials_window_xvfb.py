"""Drives the Credentials pane of zvtool prefs window on Xvfb with xdotool: adds, leaves, completes and removes SSH
tunnels over the recording stored entries, and checks what the window printed (the saves, removals and
"tunnelListChanged" posts) and showed (rows, grey rows, selection, the alerts' texts).

Usage: credentials_window_xvfb.py ZVTOOL CASE (ssh | refused | network). Exits 0 when the case holds. Screenshots go to the test's
home folder.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prefs_window_xvfb import (Tool, click, click_box, expect, run_on_xvfb, screenshot, settings,  # noqa: E402
                               stored, switch_pane, xdotool)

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
    """Clicks the field, waits for its focus, types; the dump the text shows up in (secure fields show none)."""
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


def case_refused(env, work):
    """The storage refuses the removal: an error alert, the entry kept, nothing announced."""
    tool = Tool(env, work, "--pane", "credentials", "--entries", json.dumps(ENTRIES), "--remove-result", "-5")
    tool.next_line(lambda line: line.startswith("shown "), "shown window")
    dump = tool.wait_dump(lambda d: d["window"]["pane"] == "m_credsPane", "credentials pane")
    click(env, dump["m_credsEditorSelector.1"])
    dump = tool.wait_dump(lambda d: d["m_credsTableView"]["rows"] == ["alice@a.test"], "the SSH tunnels")
    click_row(env, dump, 0)
    dump = tool.wait_dump(lambda d: d["m_credsAddRemoveControl.1"]["enabled"], "tunnel A edited")
    click(env, dump["m_credsAddRemoveControl.1"])
    dump = tool.wait_dump(lambda d: d.get("removeAlert.alert.first", {}).get("visible"), "removal alert")
    click(env, dump["removeAlert.alert.first"])
    tool.call("removeSSHServer A 1")
    dump = tool.wait_dump(lambda d: d.get("removeFailedAlert.alert.first", {}).get("visible"), "failure alert")
    screenshot(env, "credentials-remove-refused")
    click(env, dump["removeFailedAlert.alert.first"])
    dump = tool.wait_dump(lambda d: "removeFailedAlert" not in d, "failure alert gone")
    expect(dump["m_credsTableView"]["rows"] == ["alice@a.test"], "entry kept: %s" % dump["m_credsTableView"])
    expect(dump["m_sshHostField"].get("text") == "a.test" and dump["m_credsAddRemoveControl.1"]["enabled"],
           "still edited: %s" % dump["m_sshHostField"])
    tool.close()
    expect("notify tunnelListChanged" not in tool.lines, "a refused removal announced: %s" % tool.lines)


def case_network(env, work):
    tool = Tool(env, work, "--pane", "network")
    tool.next_line(lambda line: line.startswith("shown "), "shown window")
    dump = tool.wait_dump(lambda d: d["window"]["pane"] == "m_networkPane", "network pane")
    before = dump["m_proxyStatusLabel"]["text"]

    # A SOCKS5 proxy typed into the editor: stored by OK, its password kept out of the settings file.
    click(env, dump["m_proxyConfigureButton"])
    name = "proxySettingsEditor."
    dump = tool.wait_dump(lambda d: d[name + "m_socksProxyButton"]["visible"], "proxy editor")
    expect(not dump[name + "m_okButton"]["enabled"], "OK off until something changes")
    expect(not dump[name + "m_proxyCheckButton"]["enabled"], "no check for the system settings")
    click_box(env, dump[name + "m_socksProxyButton"])
    dump = tool.wait_dump(lambda d: d[name + "m_proxyAddressField"]["enabled"], "custom fields on")
    for field, text in (("m_proxyAddressField", "127.0.0.1"), ("m_proxyPortField", "1080"),
                        ("m_proxyUsernameField", "sam"), ("m_proxyPasswordField", "s3cret")):
        dump = type_into(env, tool, dump, name + field, text)
    dump = tool.wait_dump(lambda d: d[name + "m_okButton"]["enabled"] and d[name + "m_proxyCheckButton"]["enabled"],
                          "OK and the check on")
    screenshot(env, "proxy-editor")
    click(env, dump[name + "m_okButton"])
    tool.call("reconnectCloud")
    stored(work, "proxyType", 2)
    values = settings(work)
    expect(values.get("proxyHost") == "127.0.0.1" and values.get("proxyPort") == 1080, "proxy: %s" % values)
    expect("proxyPassword" not in values, "password in the settings: %s" % values)
    with open(os.path.join(work, "config", "zevolan", "settings.plist"), "rb") as source:
        expect(b"s3cret" not in source.read(), "the password in clear in the settings file")
    dump = tool.wait_dump(lambda d: "proxySettingsEditor" not in d and d["m_proxyStatusLabel"]["text"] != before,
                          "the proxy line follows")

    # A clear-text gateway beyond loopback cannot be validated; Escape leaves everything as it was.
    click(env, dump["m_gsConfigureButton"])
    name = "gsEditor."
    dump = tool.wait_dump(lambda d: d[name + "m_customButton"]["visible"], "gateway editor")
    click_box(env, dump[name + "m_customButton"])
    dump = tool.wait_dump(lambda d: d[name + "m_gsURLField"]["enabled"], "URL field on")
    dump = type_into(env, tool, dump, name + "m_gsURLField", "http://gw.example")
    expect(not dump[name + "m_checkButton"]["enabled"], "http beyond loopback: %s" % dump[name + "m_checkButton"])
    xdotool(env, "type", "--delay", "20", "x")
    xdotool(env, "key", "ctrl+a")
    xdotool(env, "type", "--delay", "20", "https://gw.example")
    dump = tool.wait_dump(lambda d: d[name + "m_checkButton"]["enabled"], "https can be validated")
    expect(not dump[name + "m_okButton"]["enabled"], "OK waits for a validation")
    screenshot(env, "gateway-editor")
    xdotool(env, "key", "Escape")
    tool.wait_dump(lambda d: "gsEditor" not in d, "gateway editor gone")
    expect(not any(line.startswith("call setCloudServerURL") for line in tool.lines), "nothing stored")

    # The local API editor needs a port.
    dump = switch_pane(env, tool, "PaneGeneral", "m_generalPane")
    click(env, dump["m_apiConfigureButton"])
    name = "apiSettingsEditor."
    dump = tool.wait_dump(lambda d: d[name + "m_portField"]["visible"], "API editor")
    if not dump[name + "m_enableSwitch"]["checked"]:
        click_box(env, dump[name + "m_enableSwitch"])
        dump = tool.wait_dump(lambda d: d[name + "m_portField"]["enabled"] and d[name + "m_okButton"]["enabled"],
                              "API on")
    click(env, dump[name + "m_portField"])
    tool.wait_dump(lambda d: d[name + "m_portField"]["focus"], "port focused")
    xdotool(env, "key", "ctrl+a", "BackSpace")
    dump = tool.wait_dump(lambda d: d[name + "m_portField"]["text"] == "", "port emptied")
    expect(not dump[name + "m_okButton"]["enabled"], "OK without a port")
    xdotool(env, "key", "Return")
    xdotool(env, "key", "Escape")
    tool.wait_dump(lambda d: "apiSettingsEditor" not in d, "API editor gone")
    expect(not any(line == "call restartWebAPI" for line in tool.lines), "Return without a port stored nothing")
    tool.close()


run_on_xvfb({"ssh": case_ssh, "refused": case_refused, "network": case_network}, "zv-credentials-window-")
