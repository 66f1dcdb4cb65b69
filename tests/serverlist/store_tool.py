"""zvtool store run against plistlib: what the tool answers, what lands on disk, and legacy files.

Usage: store_tool.py ZVTOOL SCENARIO (main, legacy, errors)
"""
import json
import os
import plistlib
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]


def run(root, lines, *options):
    result = subprocess.run([TOOL, "store", "run", root, *options], input="\n".join(lines) + "\n",
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return [json.loads(line) for line in result.stdout.splitlines()]


def load(path):
    with open(path, "rb") as handle:
        data = handle.read()
    assert data.startswith(b"bplist00"), path
    return plistlib.loads(data)


def write(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as handle:
        plistlib.dump(value, handle, fmt=plistlib.FMT_BINARY)


def holds_secret(root, secrets):
    for folder, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(folder, name), "rb") as handle:
                data = handle.read()
            for secret in secrets:
                if secret.encode() in data or secret.encode("utf-16-be") in data:
                    return os.path.join(folder, name)
    return None


def main_scenario(root):
    computer = {"connectionType": "connectionTypeRDP", "serverUid": "R1", "name": "Desk", "address": "desk",
                "categories": ["g1"], "rdp.port": 3390, "rdp.desktopWidth": 1600, "rdp.password": "rdp-pw-7",
                "rdp.savePassword": True}
    answers = run(root, [
        "save computer " + json.dumps(computer),
        "save ssh " + json.dumps({"ssh.tunnelHost": "jump", "ssh.tunnelUsername": "u",
                                  "ssh.tunnelPassword": "ssh-pw-7"}),
        "save cred " + json.dumps({"name": "zed", "username": "u", "password": "cred-pw-7"}),
        "save cred " + json.dumps({"name": "Abe", "username": "v", "password": "cred-pw-8"}),
        "history add R1",
        "history add X",
        "history add R1",
        "groups save " + json.dumps([{"uid": "g1", "name": "One"}]),
        "last-group-update 1099511627776",
        "subsetting name M1 connectionTypeRDP 3389",
        "subsetting save M1 connectionTypeVNC 5901 " + json.dumps({"name": "sub", "vncPassword": "sub-pw-7"}),
        "subsetting has M1 connectionTypeVNC 5901",
        "connect 3 true",
        "dump",
    ], "--keychain", "file")
    assert answers[0] == {"loaded": 0, "touched": ["__allServers__"]}, answers[0]
    assert answers[1] == {"result": 0, "touched": ["__allServers__", "g1"]}, answers[1]
    assert all(answer == {"result": 0} for answer in answers[2:5]), answers[2:5]
    assert answers[7]["history"] == ["R1", "X"], answers[7]
    assert answers[9] == {"lastGroupUpdate": 1099511627776}, answers[9]
    assert answers[10] == {"name": "M1 RDP"}, answers[10]
    assert answers[12] == {"has": True}, answers[12]
    assert answers[13] == {"kind": 0, "enabled": True, "keychainEnabled": False}, answers[13]
    dump = answers[14]
    assert [c["file"] for c in dump["computers"]] == ["R1.zvserver"], dump
    assert [c["name"] for c in dump["cred"]] == ["Abe", "zed"], dump
    assert dump["ssh"][0]["host"] == "jump" and dump["ssh"][0]["port"] == 22, dump
    assert dump["groups"] == [{"uid": "g1", "name": "One"}], dump
    assert dump["properties"] == {"lastGroupUpdate": 1099511627776}, dump
    assert "rdp-pw-7" not in json.dumps(answers), "a secret was printed"

    shared = load(os.path.join(root, "servers", "R1.zvserver"))
    device = load(os.path.join(root, "deviceSettings", "R1.zvserver"))
    assert shared["rdp.port"] == 3390 and "rdp.desktopWidth" not in shared, shared
    assert device["rdp.desktopWidth"] == 1600 and "name" not in device, device
    assert load(os.path.join(root, "history.plist")) == ["R1", "X"]
    assert load(os.path.join(root, "deviceSettings", "properties.plist")) == {"lastGroupUpdate": 1 << 40}
    sub = load(os.path.join(root, "servers", "M1 VNC 5901.zvsubsettings"))
    assert sub["serverUid"] == "M1 VNC 5901", sub
    leak = holds_secret(root, ["rdp-pw-7", "ssh-pw-7", "cred-pw-7", "cred-pw-8", "sub-pw-7"])
    assert leak is None, "secret in " + leak

    # A second run reads it all back; removing answers -9 for what is gone.
    ssh_uid = dump["ssh"][0]["uid"]
    answers = run(root, ["remove ssh " + ssh_uid, "remove ssh " + ssh_uid, "remove computer R1", "dump"],
                  "--keychain", "file")
    assert answers[0] == {"loaded": 0, "touched": ["__allServers__", "g1"]}, answers[0]
    assert answers[1] == {"result": 0, "changed": True}, answers[1]
    assert answers[2] == {"result": -9, "changed": False}, answers[2]
    assert answers[3] == {"result": 0, "changed": True}, answers[3]
    assert answers[4]["computers"] == [] and answers[4]["ssh"] == [], answers[4]
    assert not os.path.exists(os.path.join(root, "servers", "R1.zvserver"))
    assert not os.path.exists(os.path.join(root, "deviceSettings", "R1.zvserver"))


def legacy_scenario(root):
    tunnel = {"ssh.useTunnel": True, "ssh.tunnelHost": "jump", "ssh.tunnelPort": 2222, "ssh.tunnelUsername": "t",
              "ssh.tunnelAuthType": "ssh.tunnelAuthType.passwordOrInteractive"}
    for uid in ("L1", "L2"):
        write(os.path.join(root, "servers", uid + ".zvserver"),
              dict(tunnel, connectionType="connectionTypeVNC", serverUid=uid, name=uid, address="h",
                   categories=["g" + uid]))
    write(os.path.join(root, "servers", "old-name-A1B2.zvserver"),
          {"connectionType": "connectionTypeVNC", "serverUid": "A1B2", "name": "renamed", "address": "x"})
    write(os.path.join(root, "servers", "__categories__.plist"), [{"uid": "legacy"}])

    # Legacy mode first: gateway files skipped, inline tunnels kept.
    answers = run(root, ["dump"], "--legacy")
    assert answers[1]["ssh"] == [] and answers[1]["rdg"] == [], answers[1]
    assert {c["sshTunnelUID"] for c in answers[1]["computers"]} == {None}, answers[1]
    assert not os.listdir(os.path.join(root, "sshKeys"))

    answers = run(root, [
        "dump",
        "save computer " + json.dumps({"connectionType": "connectionTypeVNC", "serverUid": "A1B2",
                                       "name": "renamed2", "address": "x"}),
        "groups load",
        "groups save []",
        "groups load",
    ])
    assert answers[0] == {"loaded": 0, "touched": ["__allServers__", "gL1", "gL2"]}, answers[0]
    dump = answers[1]
    assert len(dump["ssh"]) == 1, dump
    tunnels = {c["uid"]: c["sshTunnelUID"] for c in dump["computers"]}
    assert tunnels["L1"] == tunnels["L2"] == dump["ssh"][0]["uid"], dump
    assert dump["groups"] == [{"uid": "legacy"}], dump
    ssh_files = [name for name in os.listdir(os.path.join(root, "servers")) if name.endswith(".sshserver")]
    assert len(ssh_files) == 1, ssh_files
    assert load(os.path.join(root, "servers", ssh_files[0]))["ssh.tunnelPort"] == 2222
    names = sorted(os.listdir(os.path.join(root, "servers")))
    assert "A1B2.zvserver" in names and "old-name-A1B2.zvserver" not in names, names
    assert answers[3] == {"groups": [{"uid": "legacy"}]}, answers[3]
    assert answers[5] == {"groups": []}, answers[5]


def errors_scenario(root):
    answers = run(root, ["nonsense", "save computer {not json", "history", "subsetting name M1 connectionTypeVNC x",
                         "connect x y", "remove ssh", "dump"])
    assert all("error" in answer for answer in answers[1:7]), answers
    assert "computers" in answers[7], answers[7]
    answers = run(root, ["save computer " + json.dumps({"connectionType": "connectionTypeVNC",
                                                        "serverUid": "../../escape", "name": "e"}),
                         "subsetting name M1 connectionTypeUnknown 1"])
    assert answers[1]["result"] < 0 and answers[1]["touched"] is None, answers[1]
    assert answers[2] == {"name": None}, answers[2]
    assert not os.path.exists(os.path.join(os.path.dirname(root), "escape.zvserver"))
    blocker = os.path.join(root, "file")
    with open(blocker, "w") as handle:
        handle.write("x")
    result = subprocess.run([TOOL, "store", "run", os.path.join(blocker, "root")], input="", capture_output=True,
                            timeout=60)
    assert result.returncode == 1, result
    result = subprocess.run([TOOL, "store", "run"], input="", capture_output=True, timeout=60)
    assert result.returncode == 2, result


def main():
    scenario = sys.argv[2]
    with tempfile.TemporaryDirectory(dir=os.environ.get("HOME")) as folder:
        root = os.path.join(folder, "root")
        {"main": main_scenario, "legacy": legacy_scenario, "errors": errors_scenario}[scenario](root)
    print("ok")


if __name__ == "__main__":
    main()
