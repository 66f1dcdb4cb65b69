"""zvtool computer entry against real peers: keys made by OpenSSH's ssh-keygen go through the web
dictionary and the file keychain and come back byte-exact; plistlib reads the stored files."""
import base64
import json
import os
import plistlib
import subprocess
import sys
import tempfile

ZVTOOL = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def entry(*arguments, stdin=""):
    result = subprocess.run([ZVTOOL, "computer", "entry", *arguments, "--json"], input=stdin.encode(),
                            capture_output=True, timeout=60)
    check(result.returncode == 0, f"{arguments}: exit {result.returncode} {result.stderr.decode()[-300:]}")
    return json.loads(result.stdout.decode()) if result.returncode == 0 else {}


with tempfile.TemporaryDirectory() as work:
    saved = os.path.join(work, "saved")
    os.mkdir(saved)
    for number, (kind, passphrase) in enumerate([("ed25519", "pw"), ("rsa", ""), ("ed25519", "")]):
        key_path = os.path.join(work, f"key{number}")
        subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", passphrase, "-f", key_path], check=True, timeout=60)
        key = open(key_path, "rb").read()
        wrapped = "\n".join(base64.b64encode(key).decode()[i:i + 64] for i in range(0, len(base64.b64encode(key)), 64))
        uid = f"00000000-0000-0000-0000-00000000000{number}"
        request = {"host": "ssh.example", "port": 2222, "username": "bob", "auth_type": "public_key",
                   "private_key": wrapped + "\n"}
        if passphrase:
            request["passphrase"] = passphrase
        made = entry("ssh", "--keychain", "file", "--uid", uid, "--import", "-", "--save", saved,
                     stdin=json.dumps(request))
        check(made.get("importResult") == 0 and made.get("saveStatus") == 0, f"{kind}: import and save {made}")
        check(made.get("errors") == [], f"{kind}: valid {made.get('errors')}")

        stored_path = os.path.join(saved, uid + ".sshserver")
        stored = plistlib.load(open(stored_path, "rb"))
        check(stored == {"ssh.tunnelUID": uid, "ssh.tunnelHost": "ssh.example", "ssh.tunnelPort": 2222,
                         "ssh.tunnelUsername": "bob", "ssh.tunnelAuthType": "ssh.tunnelAuthType.publickey"},
              f"{kind}: stored file {stored}")

        # Another process reads the file and the keychain item back.
        loaded = entry("ssh", "--keychain", "file", "--load", stored_path, "--copy")
        exported = loaded.get("export", {})
        back = base64.b64decode(exported.get("private_key", ""))
        check(back == key, f"{kind}: the key comes back byte-exact")
        check(exported.get("passphrase") == (passphrase or None), f"{kind}: passphrase {exported.get('passphrase')}")
        check("password" not in exported, f"{kind}: a key entry exports no password")
        check(loaded.get("displayTitle") == "bob@ssh.example:2222", loaded.get("displayTitle"))
        out_path = os.path.join(work, f"back{number}")
        with open(out_path, "wb") as out:
            out.write(back)
        os.chmod(out_path, 0o600)
        public = subprocess.run(["ssh-keygen", "-y", "-P", passphrase, "-f", out_path], capture_output=True,
                                timeout=60)
        check(public.returncode == 0, f"{kind}: ssh-keygen -y accepts the exported key")
        expected = open(key_path + ".pub").read().split()[:2]
        check(public.stdout.decode().split()[:2] == expected, f"{kind}: same public key")

        removed = entry("ssh", "--keychain", "file", "--load", stored_path, "--remove-secrets")
        check(removed.get("removeStatus") == 0, f"{kind}: secrets removed")
        again = entry("ssh", "--keychain", "file", "--load", stored_path)
        check("private_key" not in again.get("export", {}), f"{kind}: no key after removal")

    # A key that is no Base64 is refused and changes nothing.
    bad = entry("ssh", "--import", json.dumps({"host": "h", "private_key": "AAAA*AAAA"}))
    check(bad.get("importResult") == -1 and "ssh.tunnelHost" not in bad.get("settings", {}), f"bad key {bad}")

    # RD gateway and credential files as plistlib reads them.
    gateway = entry("rdg", "--keychain", "file", "--uid", "GW", "--import",
                    json.dumps({"host": "gw", "port": 443, "use_same_credentials": False, "username": "bob",
                                "password": "secret"}), "--save", saved)
    check(gateway.get("saveStatus") == 0, f"gateway saved {gateway}")
    check(plistlib.load(open(os.path.join(saved, "GW.rdgateway"), "rb"))
          == {"rdpTsg.UID": "GW", "rdp.tsgHost": "gw", "rdp.tsgPort": 443, "rdp.tsgUseSameCredentials": False},
          "gateway file")
    reread = entry("rdg", "--keychain", "file", "--load", os.path.join(saved, "GW.rdgateway"))
    check(reread.get("export", {}).get("password") == "secret", "gateway password from the keychain")
    credential = entry("credential", "--keychain", "file", "--uid", "CRED", "--set", "name=Office",
                       "--set", "username=alice", "--set", "password=pw", "--save", saved)
    check(credential.get("saveStatus") == 0, f"credential saved {credential}")
    check(plistlib.load(open(os.path.join(saved, "CRED.commoncred"), "rb"))
          == {"uid": "CRED", "name": "Office", "username": "alice"}, "credential file")
    check(credential.get("keychainService") == "Zevolan Credentials: CRED", credential.get("keychainService"))

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
