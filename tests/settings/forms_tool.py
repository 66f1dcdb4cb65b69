"""zvtool computer form and computer cloud, read by Python's json: the gateway selectors of an RDP computer, a
cloud entry with its connections, and its form with the connections' settings as submodels."""
import json
import os
import tempfile

from zvtool_computer import check, finish, run


def tool(*arguments, env):
    result = run("computer", *arguments, "--json", env=env)
    check(result.returncode == 0, f"{arguments}: exit {result.returncode} {result.stderr.decode()[-300:]}")
    return json.loads(result.stdout.decode()) if result.returncode == 0 else None


with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))

    form = tool("form", "--kind", "settingsModelKind.Desktop", "--type", "connectionTypeRDP",
                "--set", "rdp.tsgEnabled=true", env=env) or []
    check({"type": "sshServer", "id": "ssh.tunnelUID", "isDisabled": True} in form, "SSH selector disabled")
    gateways = [item for item in form if isinstance(item, dict) and item.get("type") == "rdGatewayUID"]
    check(gateways == [{"type": "rdGatewayUID", "id": "rdpTsg.UID"}], f"gateway selector {gateways}")
    check(form[:5] == [{"type": "sectionHeader", "value": "Connection", "sectionLevel": 0, "sectionIconID": "computer"},
                       {"type": "sectionHint", "value": "Basic connection settings", "sectionIconID": "computer"},
                       "name", "categories", "privacy.storeThumbnail"], f"head {form[:5]}")

    stored = tool("form", "--kind", "settingsModelKind.Desktop", "--type", "connectionTypeRDP",
                  "--set", "commonCredentialUID=C1", "--stored-credential", "C1", "--deny-agent", env=env) or []
    check("rdp.username" not in stored and "agent.useAgentKind" not in stored, "stored credential, no agent")

    entry = tool("cloud", "--name", "Cloud PC", "--machine-id", "M1", "--connection", "connectionTypeVNC:5900",
                 "--connection", "connectionTypeSSH:22", "--connection", "connectionTypeZVP:5850", "--zvp-available",
                 "--os", "windows", "--info", '{"notes": "n", "privacy.storeThumbnail": false}',
                 "--groups", '["G1"]', env=env) or {}
    check(entry.get("class") == "ZVCloudSettings" and entry.get("displayAddress") == "M1", f"entry {entry.get('class')}")
    check(entry.get("labels") == ["OMRA", "VNC", "SSH"] and entry.get("osKind") == "windows", f"labels {entry}")
    check(entry.get("connections") == [{"type": "connectionTypeVNC", "port": 5900},
                                       {"type": "connectionTypeZVP", "port": 5850}], f"connections {entry}")
    check(entry.get("stored") == {"uid": "uidM1", "categories": ["G1"], "name": "Cloud PC", "agent.machineUID": "M1",
                                  "privacy.storeThumbnail": False, "notes": "n"}, f"stored {entry.get('stored')}")
    check([c.get("class") for c in entry.get("connectionSettings", [])] == ["RFBSettings", "ZVPSettings"],
          "connection settings")
    check((entry.get("defaultConnection") or {}).get("class") == "ZVPSettings", "default connection")
    check(entry.get("errors") == [] and entry.get("subsettingsMade") == 2, f"errors {entry.get('errors')}")

    cloud_form = tool("form", "--kind", "settingsModelKind.Desktop", "--cloud", "--name", "Cloud PC",
                      "--machine-id", "M1", "--connection", "connectionTypeVNC:5900", "--connection",
                      "connectionTypeZVP:5850", env=env) or []
    models = [item.get("sectionSubmodel") for item in cloud_form
              if isinstance(item, dict) and item.get("sectionLevel") == 0 and "sectionSubmodel" in item]
    check(models == [{"$model": "RFBSettings", "connectionType": "connectionTypeVNC"},
                     {"$model": "ZVPSettings", "connectionType": "connectionTypeZVP"}], f"submodels {models}")

    for arguments in [("form",), ("form", "--kind", "settingsModelKind.Desktop"),
                      ("form", "--kind", "settingsModelKind.Desktop", "--type", "connectionTypeVNC", "--bogus"),
                      ("cloud", "--name", "x"), ("cloud", "--name", "x", "--machine-id", "m", "--connection", "vnc")]:
        status = run("computer", *arguments, "--json", env=env).returncode
        check(status == 2, f"{arguments}: exit {status}, expected 2")
    empty = tool("form", "--kind", "settingsModelKind.Nothing", "--type", "connectionTypeVNC", env=env)
    check(empty == [], f"unknown kind {empty}")

finish()
