#!/usr/bin/python3
"""zvtool ui certificate, ui requester and ui initdialog-layout: a certificate made by openssl req -x509 read
back as openssl itself prints it, a DER blob OpenSSL cannot read, the requesters' rows and answers built
offscreen, and the dialog's layout numbers.

    initdialog_tool.py ZVTOOL"""
import json
import os
import re
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def tool(*words, status=0):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([TOOL, *words], capture_output=True, text=True, timeout=120, env=env)
    expect(done.returncode == status, "%s: exit %d: %s %s" % (words, done.returncode, done.stdout, done.stderr))
    return done.stdout.splitlines()


def openssl(*words):
    return subprocess.run(["openssl", *words], capture_output=True, text=True, check=True, timeout=120).stdout


def controls(lines):
    """NAME -> (x, y, w, h, rest) for the control lines."""
    found = {}
    for line in lines:
        match = re.match(r"^((?:button -?\d+)|[a-z-]+) (-?[\d.]+) (-?[\d.]+) ([\d.]+) ([\d.]+)(.*)$", line)
        if match:
            found[match.group(1)] = tuple(float(match.group(i)) for i in range(2, 6)) + (match.group(6),)
    return found


def certificates(folder):
    key, pem, der = (os.path.join(folder, name) for name in ("key.pem", "cert.pem", "cert.der"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "10", "-subj", "/O=Zevolan Test/CN=gw.example",
            "-addext", "subjectAltName=DNS:gw.example,DNS:alt.example,IP:127.0.0.1", "-keyout", key, "-out", pem)
    openssl("x509", "-in", pem, "-outform", "DER", "-out", der)
    lines = tool("ui", "certificate", der)
    fields = {}
    for line in lines:
        name, _, value = line.partition(" ")
        fields.setdefault(name, []).append(value)
    serial = openssl("x509", "-in", pem, "-noout", "-serial").strip().split("=", 1)[1]
    fingerprint = openssl("x509", "-in", pem, "-noout", "-fingerprint", "-sha256").strip().split("=", 1)[1]
    expect(fields["serial"] == [serial], "serial %s against %s" % (fields["serial"], serial))
    expect(fields["sha256"] == [fingerprint], "fingerprint %s against %s" % (fields["sha256"], fingerprint))
    expect("CN = gw.example" in fields["subject"][0] and fields["subject"] == fields["issuer"], str(fields))
    expect(fields["san"] == ["DNS:gw.example", "DNS:alt.example", "IP:127.0.0.1"], str(fields["san"]))
    dates = openssl("x509", "-in", pem, "-noout", "-startdate", "-enddate").split("\n")
    expect(fields["not-before"] == [dates[0].split("=", 1)[1]], "%s %s" % (fields["not-before"], dates))
    expect(fields["not-after"] == [dates[1].split("=", 1)[1]], "%s %s" % (fields["not-after"], dates))

    blob = os.path.join(folder, "blob.der")
    with open(der, "rb") as source, open(blob, "wb") as out:
        out.write(source.read()[:300])
    expect(tool("ui", "certificate", blob, status=1) == ["unreadable"], "a cut certificate reads")


def requesters(folder):
    settings = os.path.join(folder, "settings.json")
    with open(settings, "w") as out:
        json.dump({"name": "Office", "plain.username": "stored", "plain.password": "stored-pw",
                   "ultra.username": "ultra", "ultra.password": "ultra-pw"}, out)
    # The stored name is prefilled and typing adds to it; the name survives the change to another type with a
    # name, and the new type's stored password shows.
    lines = tool("ui", "requester", "vnc", "--types", "259,113,2", "--settings", settings, "--show-save-switch",
                 "--type", "username=typed", "--select-type", "113")
    found = controls(lines)
    expect('text="storedtyped"' in found["username"][4] and 'text="ultra-pw"' in found["password"][4], "\n".join(lines))
    expect(found["hint"][1] + found["hint"][3] == found["types"][1] + found["types"][3], "hint level: %s" % lines)
    expect(lines[-1] == "answer selectedSecurityType=113 username=storedtyped password=ultra-pw storeAuth=0 "
           "useTheseCredentials=0", lines[-1])

    # "Show password" keeps the text; the old user name wins over the stored one.
    lines = tool("ui", "requester", "vnc", "--types", "259", "--settings", settings, "--old-username", "old",
                 "--type", "password=x", "--toggle-show-password")
    found = controls(lines)
    expect('text="old"' in found["username"][4] and "plain" in found["password"][4], "\n".join(lines))
    expect("password=stored-pwx" in lines[-1], lines[-1])

    # RDP: the field after the last one given has the focus; without the switch the answer stores nothing.
    found = controls(tool("ui", "requester", "rdp", "--username", "u", "--password", "p"))
    expect(found["domain"][4].endswith("focus") and "save" not in found, str(found))
    expect(found["show-password"][:4] == (80, 0, 376, 18), str(found["show-password"]))

    # SSH: the longer label narrows the field; "Save password" is always there.
    short = controls(tool("ui", "requester", "ssh"))
    long = controls(tool("ui", "requester", "ssh-passphrase", "--multiviewer"))
    expect(long["password"][0] > short["password"][0] and long["password"][0] + long["password"][2] == 456,
           "%s %s" % (short, long))
    expect("save" in short and "use-these" in long and long["use-these"][1] == 0, str(long))

    sessions = os.path.join(folder, "sessions.json")
    with open(sessions, "w") as out:
        json.dump([{"sessionID": "__newSession__"}, {"sessionID": "1", "username": "root", "isRoot": True},
                   {"sessionID": "2", "username": "ann", "domain": "CORP"}, {"sessionID": "3", "username": "bo"}], out)
    lines = tool("ui", "requester", "sessions", "--sessions", sessions, "--click", "1", "--click", "0")
    expect(lines[0] == "view 456 218", lines[0])
    found = controls(lines)
    expect('text="Not available"' in found["button -1"][4] and 'text="Logon screen"' in found["button 0"][4],
           "\n".join(lines))
    expect(all("disabled" in found[name][4] for name in found if name.startswith("button")), "\n".join(lines))
    expect(lines[-1] == "answer index=1 sessionID=2 enters=1", lines[-1])


def layout():
    lines = tool("ui", "initdialog-layout", "--view", "124", "--button", "shown", "--header", "88", "--error-label",
                 "90")
    expect(lines == ["content 496 292", "holder 20 61 496 124", "header 0 204 496 88", "error-view 94",
                     "error-label 66 4 390 90"], str(lines))
    expect(tool("ui", "initdialog-layout", "--view", "60")[:2] == ["content 496 100", "holder 20 20 496 60"],
           "hidden button")


def main():
    with tempfile.TemporaryDirectory() as folder:
        certificates(folder)
        requesters(folder)
        layout()
    print("ok")


if __name__ == "__main__":
    main()
