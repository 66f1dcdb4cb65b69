"""zvtool computer import over the files make_connection_files.py writes with codecs and plistlib, and zvtool
computer from-url with its schemes, errors and debug log, read by Python's json."""
import json
import os
import subprocess
import sys
import tempfile

from zvtool_computer import check, computer, finish, run

HERE = os.path.dirname(os.path.abspath(__file__))


def imported(folder, name, *options, env):
    return computer("import", os.path.join(folder, name), *options, env=env)


def failed_import(folder, name, env):
    result = run("computer", "import", os.path.join(folder, name), "--json", env=env)
    body = json.loads(result.stdout.decode()) if result.stdout else {}
    return result.returncode, body


with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
    files = os.path.join(work, "files")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_connection_files.py"), files], check=True,
                   timeout=60)

    # Both encodings of the same file give the same computer.
    win = imported(files, "win.rdp", env=env)
    utf8 = imported(files, "win-utf8.rdp", "--name", "win", env=env)
    settings = win.get("settings", {})
    check(win.get("class") == "RDPSettings" and settings.get("name") == "win", f"class and name {win.get('class')}")
    check(settings.get("address") == "win.example.test" and win.get("port") == 3390, f"address {settings}")
    check(settings.get("rdp.domain") == "ACME" and settings.get("rdp.username") == "alice", f"user {settings}")
    check(win.get("userName") == "ACME\\alice", f"userName {win.get('userName')}")
    check(settings.get("rdp.colorDepth") == 16 and win.get("desktopSize") == [1920, 1080]
          and settings.get("rdp.desktopSizeProfile") == "rdp.desktopSizeProfile1920x1080", "depth and size")
    check(settings.get("rdp.redirectPrinters") is True and settings.get("rdp.redirectSound") == "rdp.redirectSoundNone",
          "printers and sound")
    check(settings.get("rdp.alternateShell") == "c:\\tools\\app.exe", f"shell {settings.get('rdp.alternateShell')}")
    check(settings.get("rdp.tsgEnabled") is True and settings.get("rdp.tsgHost") == "gw.example.test"
          and settings.get("rdp.tsgPort") == 8443, "gateway")
    check((win.get("inlineGateway") or {}).get("rdp.tsgHost") == "gw.example.test", f"inline {win.get('inlineGateway')}")
    check(win.get("needsConfirmation") == ["rdp.redirectPrinters", "rdp.tsgEnabled", "rdp.alternateShell"],
          f"confirmation {win.get('needsConfirmation')}")
    check("rdp.password" not in settings and win.get("keychainItem", {}).get("rdpPassword") is None, "no password")
    same = lambda c: {k: v for k, v in c.get("settings", {}).items() if k != "serverUid"}
    check(same(win) == same(utf8), f"encodings differ: {same(win)} {same(utf8)}")

    # "server port" for an address without port; a later line replaced the number by a text, which is skipped.
    server = imported(files, "server-port.rdp", env=env)
    check(server.get("port") == 3390 and "rdp.colorDepth" not in server.get("settings", {}),
          f"server port {server.get('port')} {server.get('settings', {}).get('rdp.colorDepth')}")
    at = imported(files, "user-at.rdp", env=env).get("settings", {})
    check(at.get("rdp.username") == "bob" and at.get("rdp.domain") == "corp.test", f"user@domain {at}")
    check(at.get("rdp.desktopSizeProfile") == "rdp.desktopSizeProfileCustom" and at.get("rdp.desktopWidth") == 1334
          and at.get("rdp.desktopHeight") == 750, "custom size")
    check(at.get("rdp.port") == 3389 and at.get("rdp.tsgHost") == "gw-only" and "rdp.tsgPort" not in at, f"ports {at}")
    v6 = imported(files, "ipv6.rdp", env=env)
    check(v6.get("settings", {}).get("address") == "2001:db8::1" and v6.get("port") == 3391, f"IPv6 {v6.get('port')}")
    check(v6.get("settings", {}).get("rdp.username") == "carol" and v6.get("settings", {}).get("rdp.domain") == "x",
          "an empty text line is dropped")
    kept = imported(files, "empty-domain.rdp", env=env)
    whole = kept.get("settings", {})
    check(whole.get("rdp.username") == "carol@x" and "rdp.domain" not in whole and whole.get("address") == "2001:db8::2"
          and kept.get("port") == 3389, f"empty domain keeps the user whole {whole}")
    nobom = imported(files, "no-bom.rdp", env=env)
    check(nobom.get("settings", {}).get("address") == "host-c" and nobom.get("port") == 3392, "UTF-16 without mark")

    # Property lists keep their names' case.
    mac = imported(files, "mac.rdp", env=env).get("settings", {})
    check(mac.get("address") == "mac-host.example.test" and mac.get("rdp.port") == 3393, f"plist address {mac}")
    check(mac.get("rdp.username") == "frank" and mac.get("rdp.domain") == "LAB", "plist user")
    check(mac.get("rdp.desktopSizeProfile") == "rdp.desktopSizeProfile1440x900" and mac.get("rdp.colorDepth") == 16,
          "plist size and depth")
    check(mac.get("rdp.performanceProfile") == "rdp.performanceProfileCustom" and mac.get("rdp.enableWallpaper") is False,
          "plist experience")
    check(mac.get("rdp.redirectSound") == "rdp.redirectSoundPlayOnComputer"
          and mac.get("rdp.redirectFilesMode") == "rdp.redirectDisksMode.home"
          and mac.get("rdp.remoteAppProgram") == "notepad.exe", "plist redirection")

    for name in ["no-address.rdp", "mac-empty-port.rdp", "mac-no-address.rdp", "junk.rdp", "long-line.rdp"]:
        status, body = failed_import(files, name, env)
        check(status == 1 and body == {"result": -1}, f"{name}: {status} {body}")

    # VNC location files.
    screen = imported(files, "screen.vncloc", env=env)
    check(screen.get("class") == "RFBSettings" and screen.get("settings", {}).get("address") == "screen.example.test"
          and screen.get("port") == 5901 and screen.get("settings", {}).get("name") == "screen", f"vncloc {screen}")
    check(imported(files, "default-port.vncloc", env=env).get("port") == 5900, "vncloc default port")
    other = imported(files, "other-scheme.vncloc", env=env)
    check(other.get("class") == "RFBSettings" and other.get("port") == 5900, f"any scheme {other.get('port')}")
    result = run("computer", "import", os.path.join(files, "screen.vncloc"), "--as", "rdp", "--json", env=env)
    check(result.returncode == 1, f"a property list without an address is no .rdp file: {result.returncode}")
    for name in ["no-url.vncloc", "array.vncloc"]:
        status, body = failed_import(files, name, env)
        check(status == 1 and body == {"result": -1}, f"{name}: {status} {body}")
    result = run("computer", "import", os.path.join(files, "win.rdp"), "--as", "vncloc", "--json", env=env)
    check(result.returncode == 1, f"--as vncloc on a .rdp file: {result.returncode}")

    # URLs: schemes, types and errors; the access code never reaches the log.
    result = run("computer", "from-url", "zevolan://office-pc?type=ft&accessCode=123456", "--nlog:stderr=debug",
                 "--json", env=env)
    body = json.loads(result.stdout.decode()) if result.returncode == 0 else {}
    log = result.stderr.decode()
    check(body.get("flags") == 4 and body.get("class") == "ZVPSettings", f"ft: {body.get('flags')}")
    check(body.get("settings", {}).get("zvp.authType") == 5, "access code taken")
    check("generating settings with properties" in log and "123456" not in log, f"log: {log[-400:]}")
    for url, expected in [
        ("zevolan://office-pc?type=rdp", ("RDPSettings", 0, "office-pc")),
        ("vnc://screen:5901", ("RFBSettings", 0, "screen")),
        ("turbo://t", ("RDPSettings", 0, "t")),
        ("rdp://r?type=vnc", ("RDPSettings", 0, "r")),
        ("zevolan://office-pc?type=zvp", ("ZVPSettings", 0, "office-pc")),
    ]:
        made = computer("from-url", url, env=env)
        got = (made.get("class"), made.get("flags"), made.get("settings", {}).get("name"))
        check(got == expected, f"{url}: {got}")
    check(computer("from-url", "vnc://screen:5901", env=env).get("port") == 5901, "URL port")
    cloud = computer("from-url", "zevolan://M1.cloud.zevolan?type=zvp&token=T0K", env=env)
    check(cloud.get("agentMachineUID") == "M1" and cloud.get("settings", {}).get("cloudConnectToken") == "T0K",
          f"cloud {cloud.get('agentMachineUID')}")
    gs = computer("from-url", "zevolan://gs.example.test:8443/connect?type=vnc&machineuid=ABC", env=env)
    check(gs.get("settings", {}).get("cloudGSURL") == "https://gs.example.test:8443/connect", f"gs {gs.get('settings')}")
    for url, message in [
        ("zevolan://office-pc", "URL must contain 'type' parameter"),
        ("zevolan://office-pc?type=ssh", "Unknown connection type 'ssh'"),
        ("zevolan://.cloud.zevolan?type=vnc", "Invalid Computer ID"),
        ("Zevolan://office-pc?type=vnc", "Unknown connection type 'Zevolan'"),
    ]:
        result = run("computer", "from-url", url, "--json", env=env)
        body = json.loads(result.stdout.decode()) if result.stdout else {}
        check(result.returncode == 1 and body == {"error": message, "flags": 0}, f"{url}: {result.returncode} {body}")
    for arguments in [("import",), ("import", "a", "b"), ("import", "x", "--as", "zip"), ("from-url",)]:
        status = run("computer", *arguments, "--json", env=env).returncode
        check(status == 2, f"{arguments}: exit {status}, expected 2")

finish()
