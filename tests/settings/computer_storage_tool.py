"""zvtool computer new | load against real peers: Python's plistlib and plistutil read the stored halves, the
file keychain holds the secrets (prepared and read with zvtool keychain), ssh-keygen makes the key file read by
path."""
import base64
import json
import os
import plistlib
import subprocess
import tempfile

from zvtool_computer import ZVTOOL, check, computer, finish, run


def keychain(*arguments, env):
    result = run("keychain", "--backend", "file", *arguments, env=env)
    return result.returncode, result.stdout.decode()


def files_holding(folder, needle):
    found = []
    for root, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(root, name), "rb") as stored:
                if needle in stored.read():
                    found.append(name)
    return found


with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
    saved = os.path.join(work, "saved")
    os.mkdir(saved)

    # A tunnel password goes to the keychain item, never into a stored file.
    made = computer("new", "--type", "connectionTypeSSH", "--name", "A", "--address", "h",
                    "--set", "ssh.useTunnel=true", "--set", "ssh.tunnelNeedStoreAuth=true",
                    "--set", "ssh.tunnelPassword=hunter2", "--keychain", "file", "--save", saved, env=env)
    uid = made.get("settings", {}).get("serverUid", "")
    check(made.get("saveStatus") == 0, f"save status {made.get('saveStatus')}")
    check(made.get("keychainItem") == {"sshPassword": "hunter2"}, f"item {made.get('keychainItem')}")
    check(files_holding(saved, b"hunter2") == [], "a stored file holds the password")
    check(files_holding(env["XDG_DATA_HOME"], b"hunter2") == [], "the keychain file holds the password in clear")
    with open(os.path.join(saved, "servers", uid + ".zvserver"), "rb") as stored:
        whole = plistlib.load(stored)
    check(whole.get("name") == "A" and whole.get("ssh.useTunnel") is True, f"whole dictionary {whole}")
    check("ssh.tunnelPassword" not in whole, "the password is in the whole dictionary")
    check(whole.get("hostOS") == "other", "a computer without a known protocol keeps every plain value")

    loaded = computer("load", saved, uid, "--keychain", "file", "--get", "ssh.tunnelPassword", env=env)
    check(loaded.get("secretsLoaded") is False, "loading reads no secret before it is asked for")
    check(loaded.get("get") == {"ssh.tunnelPassword": "hunter2"}, f"get {loaded.get('get')}")
    status, data = keychain("get", "--service", uid, "--hex", env=env)
    check(status == 0 and plistlib.loads(bytes.fromhex(data.strip())) == {"sshPassword": "hunter2"},
          f"the item read with zvtool keychain: {status} {data!r}")

    # A known protocol is stored as two halves, where the program reads them, and plistlib and plistutil read both.
    vnc = computer("new", "--type", "connectionTypeVNC", "--name", "V", "--address", "vnc.example",
                   "--set", "notes=n", "--set", "hideLocalCursor=true", "--set", "macAddress={\"$data\": \"AAECAwQF\"}",
                   "--save", saved, env=env)
    vnc_uid = vnc.get("settings", {}).get("serverUid", "")
    shared_path = os.path.join(saved, "servers", vnc_uid + ".zvserver")
    local_path = os.path.join(saved, "deviceSettings", vnc_uid + ".zvserver")
    with open(shared_path, "rb") as stored:
        shared = plistlib.load(stored)
    with open(local_path, "rb") as stored:
        local = plistlib.load(stored)
    check(shared == vnc.get("shared"), f"shared half {shared} against {vnc.get('shared')}")
    check(local.get("macAddress") == bytes(range(6)) and local.get("hideLocalCursor") is True, f"local {local}")
    check("notes" in shared and "hostOS" in shared and "macAddress" not in shared, f"shared keys {sorted(shared)}")
    for path in (shared_path, local_path):
        xml = subprocess.run(["plistutil", "-i", path, "-f", "xml"], capture_output=True, timeout=60)
        check(xml.returncode == 0 and plistlib.loads(xml.stdout) == plistlib.load(open(path, "rb")),
              f"plistutil reads {path}: {xml.returncode} {xml.stderr.decode()[-200:]}")

    # The server storage, which the program and the REST API read the computers through, finds it as saved.
    listed = subprocess.run([ZVTOOL, "store", "run", saved], input="dump\n", capture_output=True, text=True,
                            timeout=120, env=env)
    dump = json.loads(listed.stdout.splitlines()[-1]) if listed.returncode == 0 and listed.stdout else {}
    found = [c for c in dump.get("computers", []) if c.get("file") == vnc_uid + ".zvserver"]
    check(len(found) == 1, f"the storage lists {dump.get('computers')}: {listed.stderr[-300:]}")

    # With agent features forbidden the agent keys are not stored and read back as the default.
    denied = computer("new", "--type", "connectionTypeVNC", "--name", "D", "--address", "d", "--deny-agent",
                      "--set", "agent.useAgentKind=agent.useLocal", "--save", saved, env=env)
    denied_uid = denied.get("settings", {}).get("serverUid", "")
    check("agent.useAgentKind" not in denied.get("shared", {}), "agent kind stored against the policy")
    again = computer("load", saved, denied_uid, env=env)
    check(again.get("settings", {}).get("agent.useAgentKind") == "agent.useAgentNone", "agent kind read back")

    # A key made by ssh-keygen: read by path for the tunnel; its bytes go to the keychain item only.
    key_path = os.path.join(work, "id_ed25519")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key_path], check=True, timeout=60)
    key = open(key_path, "rb").read()
    key_json = json.dumps({"$data": base64.b64encode(key).decode()})
    by_path = computer("new", "--type", "connectionTypeSSH", "--name", "K", "--address", "k",
                       "--set", "ssh.useTunnel=true", "--set", "ssh.tunnelUsername=u",
                       "--set", "ssh.tunnelAuthType=ssh.tunnelAuthType.publickey",
                       "--set", "ssh.tunnelPrivateKeyPath=/nonexistent/key",
                       "--set", f"ssh.tunnelPrivateKeyPathSandbox={key_path}", env=env)
    check(by_path.get("errors") == [{"key": "ssh.tunnelPrivateKeyPathContent", "error": "Import SSH private key."}],
          f"a first path that is set but unreadable is not passed over: {by_path.get('errors')}")
    by_sandbox = computer("new", "--type", "connectionTypeSSH", "--name", "K", "--address", "k",
                          "--set", "ssh.useTunnel=true", "--set", "ssh.tunnelUsername=u",
                          "--set", "ssh.tunnelAuthType=ssh.tunnelAuthType.publickey",
                          "--set", f"ssh.tunnelPrivateKeyPathSandbox={key_path}", env=env)
    tunnel = by_sandbox.get("inlineTunnel") or {}
    check(base64.b64decode(tunnel.get("ssh.tunnelPrivateKeyPathContent", {}).get("$data", "")) == key,
          "the key file read by its second path")
    check(by_sandbox.get("errors") == [], f"errors {by_sandbox.get('errors')}")

    kept = computer("new", "--type", "connectionTypeVNC", "--name", "K", "--address", "k",
                    "--set", "ssh.useTunnel=true", "--set", "ssh.tunnelUsername=u",
                    "--set", "ssh.tunnelAuthType=ssh.tunnelAuthType.publickey",
                    "--set", f"ssh.tunnelPrivateKeyPath={key_path}",
                    "--set", f"ssh.tunnelPrivateKeyPathContent={key_json}",
                    "--keychain", "file", "--save", saved, env=env)
    kept_uid = kept.get("settings", {}).get("serverUid", "")
    secret_line = key.splitlines()[1]
    check(files_holding(saved, secret_line) == [], "a stored file holds the private key")
    with open(os.path.join(saved, "deviceSettings", kept_uid + ".zvserver"), "rb") as stored:
        kept_local = plistlib.load(stored)
    check(kept_local.get("ssh.tunnelPrivateKeyPath") == key_path, f"key path {kept_local}")
    status, data = keychain("get", "--service", kept_uid, "--hex", env=env)
    check(status == 0 and plistlib.loads(bytes.fromhex(data.strip())).get("sshPrivateKey") == key,
          "the key is in the keychain item")
    back = computer("load", saved, kept_uid, "--keychain", "file", env=env)
    back_key = (back.get("inlineTunnel") or {}).get("ssh.tunnelPrivateKeyPathContent", {}).get("$data", "")
    check(base64.b64decode(back_key) == key, "the key comes back from the keychain item")

    # An item of an older version, under the account "server_" + uid, prepared with zvtool keychain.
    legacy = plistlib.dumps({"sshPassword": "old-pw"}, fmt=plistlib.FMT_BINARY).hex()
    status, _ = keychain("delete", "--service", uid, env=env)
    check(status == 0, f"delete {status}")
    status, _ = keychain("set-account", "--account", "server_" + uid, "--data-hex", legacy, env=env)
    check(status == 0, f"set-account {status}")
    old = computer("load", saved, uid, "--keychain", "file", "--get", "ssh.tunnelPassword", env=env)
    check(old.get("get") == {"ssh.tunnelPassword": "old-pw"}, f"older item {old.get('get')}")
    # Forgetting the passwords leaves an empty item, which removes both items.
    forgot = computer("load", saved, uid, "--keychain", "file", "--forget", "--save", saved, env=env)
    check(forgot.get("saveStatus") == 0 and forgot.get("keychainItem") == {}, f"forget {forgot.get('keychainItem')}")
    check(keychain("get-account", "--account", "server_" + uid, env=env)[0] == 3, "the older item is removed")
    check(keychain("get", "--service", uid, env=env)[0] == 3, "the item is removed")

    # URL parameters and editors.
    url = computer("new", "--type", "connectionTypeSSH", "--address", "u",
                   "--url-params", json.dumps({"sshTunnelUsername": "t", "sshTunnelPort": "2022", "clickSounds": "1"}),
                   "--item", "serverKeyboardLayout", "--item", "kZVAppSettingCursorScale", env=env)
    check(url.get("settings", {}).get("ssh.tunnelPort") == 2022 and url["settings"].get("kiosk.clickSounds") is True,
          f"url parameters {url.get('settings')}")
    check(len(url.get("items", {}).get("serverKeyboardLayout", {}).get("values", [])) == 23, "23 layouts")
    check(url.get("items", {}).get("kZVAppSettingCursorScale", {}).get("values") == [1, 2, 3], "numbers stay numbers")

    # Usage errors and a computer that is not there.
    for arguments in [("new", "--bogus"), ("new", "--url-params", "[1]"), ("new", "--keychain", "paper"),
                      ("load", saved), ("new", "--set", "novalue")]:
        status = run("computer", *arguments, env=env).returncode
        check(status == 2, f"{arguments}: exit {status}, expected 2")
    status = run("computer", "load", saved, "00000000-0000-0000-0000-000000000000", "--json", env=env).returncode
    check(status == 1, f"missing computer: exit {status}, expected 1")

finish()
