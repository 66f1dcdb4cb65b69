"""zvtool computer with VNC and own-protocol computers, read by Python's plistlib and json: encodings stored by
number and shown by name, the chosen display as an unsigned number, remote displays and their modes, and
credentials in the keychain item written with zvtool keychain."""
import json
import os
import plistlib
import tempfile

from zvtool_computer import check, computer, finish, run


with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
    saved = os.path.join(work, "saved")
    os.mkdir(saved)

    # Encodings: the local half holds numbers, "get" shows names.
    made = computer("new", "--type", "connectionTypeVNC", "--name", "A", "--address", "h",
                    "--set", 'generic.preferredEncodings=[["Tight",true],["Ultra",false]]',
                    "--set", "apple.activeDisplayID=4294967295", "--get", "generic.preferredEncodings",
                    "--save", saved, env=env)
    uid = made.get("settings", {}).get("serverUid", "")
    with open(os.path.join(saved, "deviceSettings", uid + ".zvserver"), "rb") as stored:
        local = plistlib.load(stored)
    check(local.get("generic.preferredEncodings") == [[7, True], [9, False]], f"stored encodings {local}")
    check(local.get("apple.activeDisplayID") == 4294967295, f"chosen display {local.get('apple.activeDisplayID')}")
    check(made.get("get") == {"generic.preferredEncodings": [["Tight", True], ["Ultra", False]]},
          f"presented encodings {made.get('get')}")
    check(made.get("ardPort") == 3283 and made.get("isAppleServer") is False and made.get("port") == 5900,
          "VNC fields")

    # An Apple server: 8-bit colour is raised, the host system follows, displays are titled.
    displays = [{"displayId": 4294967295, "width": 3840, "height": 1080}, {"displayId": 1, "width": 1920,
                "height": 1080}, {"displayId": 2, "width": 1920, "height": 1080}]
    apple = computer("new", "--type", "connectionTypeVNC", "--name", "M", "--address", "m",
                     "--set", "generic.preferredBpp=8", "--set", "serverType=apple",
                     "--display-list", json.dumps(displays), env=env)
    check(apple.get("isAppleServer") is True and apple.get("settings", {}).get("generic.preferredBpp") == 16,
          "Apple colour depth")
    check(apple.get("settings", {}).get("hostOS") == "macosx" and apple.get("protocolName") == "Screen Sharing",
          "Apple host and name")
    check(apple.get("displayTitles") == ["Combined: 3840x1080", "Display 1: 1920x1080", "Display 2: 1920x1080"]
          and apple.get("hasDisplaySelection") is True, f"titles {apple.get('displayTitles')}")

    # The own protocol: display list, modes, and an access code kept in the keychain item.
    remote = [{"displayId": 4294967295, "width": 800, "height": 600},
              {"displayId": 4294967294, "width": 800, "height": 600},
              {"displayId": 7, "width": 800, "height": 600}]
    omra = computer("new", "--type", "connectionTypeZVP", "--name", "O", "--address", "o",
                    "--display-list", json.dumps(remote), "--display-mode", "0=3000000000", "--display-mode", "9=5",
                    "--url-params", json.dumps({"accessCode": "123456", "quality": "sharp"}),
                    "--keychain", "file", "--save", saved, env=env)
    omra_uid = omra.get("settings", {}).get("serverUid", "")
    check(omra.get("displayModes") == {"0": 3000000000, "9": 5}, f"modes {omra.get('displayModes')}")
    check(omra.get("displayTitles") == ["Combined 800x600", "Splitted 800x600", "Display 1: 800x600"],
          f"titles {omra.get('displayTitles')}")
    check(omra.get("keychainItem") == {"zvpPassword": "123456"}, f"item {omra.get('keychainItem')}")
    check(omra.get("port") == 5850 and omra.get("activeDisplayId") == 4294967295, "ZVP fields")
    with open(os.path.join(saved, "servers", omra_uid + ".zvserver"), "rb") as stored:
        shared = plistlib.load(stored)
    with open(os.path.join(saved, "deviceSettings", omra_uid + ".zvserver"), "rb") as stored:
        local = plistlib.load(stored)
    check(shared.get("zvp.authType") == 5 and "zvp.password" not in shared, f"shared {shared}")
    check(local.get("zvp.qualityLevel") == "apple.qualityLevel.sharp", f"local {local}")
    check(b"123456" not in open(os.path.join(saved, "servers", omra_uid + ".zvserver"), "rb").read(), "code in a file")

    # A VNC password written into the item with zvtool keychain is read for security type 2.
    vnc = computer("new", "--type", "connectionTypeVNC", "--name", "P", "--address", "p",
                   "--set", "securityType=2", "--save", saved, env=env)
    vnc_uid = vnc.get("settings", {}).get("serverUid", "")
    item = plistlib.dumps({"vncPassword": "from-keychain"}, fmt=plistlib.FMT_BINARY).hex()
    status = run("keychain", "--backend", "file", "set", "--service", vnc_uid, "--data-hex", item, env=env).returncode
    check(status == 0, f"keychain set {status}")
    back = computer("load", saved, vnc_uid, "--keychain", "file", "--get", "vncPassword", env=env)
    check(back.get("get") == {"vncPassword": "from-keychain"}, f"vnc password {back.get('get')}")

    for types, expected in [((), "false"), (("9",), "false"), (("4", "9"), "false"), (("9", "6"), "true")]:
        result = run("computer", "offers-user-auth", *types, env=env)
        check(result.returncode == 0 and result.stdout.decode().strip() == expected, f"offers {types}")
    for arguments in [("new", "--display-list", "{}"), ("new", "--type", "connectionTypeVNC", "--display-mode", "0=1"),
                      ("new", "--type", "connectionTypeZVP", "--display-mode", "x"), ("offers-user-auth", "six")]:
        status = run("computer", *arguments, env=env).returncode
        check(status == 2, f"{arguments}: exit {status}, expected 2")

finish()
