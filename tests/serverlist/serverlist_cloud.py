"""Drives zvtool serverlist run against the Python test gateway (tests/peers/gateway.py) over https on 127.0.0.1,
its certificate trusted through SSL_CERT_FILE: the sign-in with a token and the account's machine list, pushed
updates and the long poll, logout; the edits and the order in which they leave; the chat transport; the web
addresses; and the refusal of plain http to another host.

Usage: serverlist_cloud.py ZVTOOL CASE. Nothing leaves loopback. Exits 0 when the case holds.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
GATEWAY = os.path.join(HERE, "..", "peers", "gateway.py")
TOOL = sys.argv[1]
CASE = sys.argv[2]

MACHINES = {
    "machines": [
        {"machineuid": "M1", "name": "Office", "is_online": True, "os": "Microsoft Windows 11 Pro",
         "services": [{"name": "zvp"}, {"name": "zvp_ft"}, {"name": "vnc", "port": 5900}], "groups": ["G1"],
         "session_count": 2, "capabilities": ["chat"]},
        {"machineuid": "M2", "name": "Laptop", "is_online": False, "os": "Mac OS X 14.2",
         "services": [{"name": "rdp", "port": 3389}]},
        {"machineuid": "../escape", "name": "Not a file name"},
    ],
    "groups": [{"uid": "G1", "name": "Work"}],
    "lastGroupsUpdate": 7,
}


def expect(condition, message):
    if not condition:
        print("FAIL:", message)
        sys.exit(1)


class Gateway:
    """The test gateway on a free port of 127.0.0.1, stopped by its PID."""

    def __init__(self, folder, poll_wait, fixture=None, permissions=None):
        folder = tempfile.mkdtemp(prefix="gateway-", dir=folder)
        self.folder = folder
        self.cert = os.path.join(folder, "cert.pem")
        key = os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        machines = os.path.join(folder, "machines.json")
        with open(machines, "w") as out:
            json.dump(MACHINES if fixture is None else fixture, out)
        port_file = os.path.join(folder, "port")
        self.process = subprocess.Popen(["/usr/bin/python3", GATEWAY, port_file, os.path.join(folder, "log.json"),
                                         "--cert", self.cert, "--key", key, "--machines", machines,
                                         "--poll-wait", str(poll_wait),
                                         *(["--permissions", json.dumps(permissions)] if permissions else [])])
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file):
            expect(time.monotonic() < deadline, "the gateway did not start")
            time.sleep(0.02)
        with open(port_file) as source:
            self.port = int(source.read())
        self.url = "https://127.0.0.1:%d/" % self.port

    def hook(self, path, value=None):
        import ssl
        context = ssl.create_default_context(cafile=self.cert)
        data = None if value is None else json.dumps(value).encode()
        request = urllib.request.Request(self.url + "__test/" + path, data=data, method="GET" if data is None else "POST")
        with urllib.request.urlopen(request, context=context, timeout=30) as reply:
            return reply.read().decode()

    def requests(self, name=None):
        entries = [json.loads(line) for line in self.hook("log").splitlines() if line]
        return [entry for entry in entries if name is None or entry["name"] == name]

    def wait_for(self, name, count, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = self.requests(name)
            if len(found) >= count:
                return found
            time.sleep(0.05)
        expect(False, "%d %s requests did not come: %r" % (count, name, self.requests(name)))

    def faults(self, value):
        import ssl
        context = ssl.create_default_context(cafile=self.cert)
        request = urllib.request.Request(self.url + "_faults", data=json.dumps(value).encode(), method="POST")
        urllib.request.urlopen(request, context=context, timeout=30).read()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class Session:
    """One zvtool serverlist run; ask() returns the next answer, keeping the events it passes."""

    def __init__(self, root, gateway_url, cert, *options):
        environment = {key: value for key, value in os.environ.items() if "proxy" not in key.lower()}
        environment["SSL_CERT_FILE"] = cert
        # A home of the run's own: whatever the list keeps stays in the scratch folder.
        home = os.path.join(os.path.dirname(root), "home")
        os.makedirs(home, exist_ok=True)
        environment["HOME"] = home
        for name, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                          ("XDG_STATE_HOME", ".local/state"), ("XDG_CACHE_HOME", ".cache")):
            environment[name] = os.path.join(home, sub)
        self.process = subprocess.Popen([TOOL, "serverlist", "run", root, "--gateway", gateway_url, *options],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, bufsize=1, env=environment)
        self.environment = environment
        self.events = []

    def ask(self, line, seconds=60):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            text = self.process.stdout.readline()
            if text == "":
                expect(False, "zvtool ended at %r: %s" % (line, self.process.stderr.read()[-3000:]))
            answer = json.loads(text)
            # With --trace the list's and the views' events come between the answers.
            if isinstance(answer, dict) and "event" in answer:
                self.events.append(answer)
                continue
            return answer
        expect(False, "no answer to %r" % line)

    def status(self, code, seconds=30):
        answer = self.ask("wait-status %d %d" % (code, seconds), seconds + 30)
        expect(answer.get("status") == code and "timeout" not in answer, "status %d not reached: %r" % (code, answer))
        return answer

    def close(self):
        self.process.stdin.close()
        code = self.process.wait(timeout=60)
        self.process.stdout.close()
        self.process.stderr.close()
        return code


def signed_in(gateway, folder, *options):
    session = Session(os.path.join(folder, "root"), gateway.url, gateway.cert, *options)
    expect(session.ask("signin-token ACCESS-1 REFRESH-1") == {}, "signin-token")
    session.status(3)
    return session


def case_signin(folder):
    gateway = Gateway(folder, poll_wait=1.5)
    try:
        session = Session(os.path.join(folder, "root"), gateway.url, gateway.cert, "--poll-timeout", "30")
        expect(session.ask("auth-item") is None, "no sign-in item before the sign-in")
        expect(session.ask("signin-token ACCESS-1 REFRESH-1") == {}, "signin-token")
        expect(session.status(3)["text"] is None, "status 3 has no text")
        cloud = session.ask("cloud")
        expect(cloud["hasList"] and cloud["status"] == 3, cloud)
        machines = {machine["uid"]: machine for machine in cloud["machines"]}
        # The machine whose uid would name a path outside the storage is dropped.
        expect(sorted(machines) == ["M1", "M2"], cloud)
        office = machines["M1"]
        expect(office["os"] == "windows" and office["online"] and office["zvp"] and office["zvpFT"], office)
        expect(office["chat"] and office["groups"] == ["G1"] and office["sessions"] == 2, office)
        expect(sorted((c["type"], c["port"]) for c in office["connections"])
               == [("connectionTypeVNC", 5900), ("connectionTypeZVP", 0)], office)
        expect(machines["M2"]["os"] == "macOS" and not machines["M2"]["online"], machines["M2"])
        # The tokens and the account's user id are kept; the answer shows only their lengths.
        expect(session.ask("auth-item") == {"gsAccessToken": 8, "gsRefreshToken": 9, "gsCloudUserID": 5},
               "the sign-in item")
        register = [entry for entry in gateway.requests("register") if "access_token" in (entry["parameters"] or {})]
        expect(register and register[-1]["parameters"]["access_token"] == "ACCESS-1", "signed in with the token")

        # The gateway's own time-out: polled again with a new "ts".
        polls = gateway.wait_for("machinelistupdate", 2)
        expect(polls[0]["parameters"]["v"] == 2, polls[0])
        expect(polls[1]["parameters"]["ts"] > polls[0]["parameters"]["ts"], "a new ts after a timeout reply")

        # A pushed removal leaves one machine; the same again removes nothing.
        for _ in range(2):
            seen = len(gateway.requests("machinelistupdate"))
            gateway.hook("push", {"msgtype": "machinelistupdate",
                                  "machines": [{"update": "remove", "machineuid": "M2"}]})
            # The poll after the one that took the push: the update is applied by then.
            gateway.wait_for("machinelistupdate", seen + 2)
            cloud = session.ask("cloud")
            expect([machine["uid"] for machine in cloud["machines"]] == ["M1"], cloud)
        gateway.hook("push", {"msgtype": "machinelistupdate",
                              "machines": [{"update": "add", "machineuid": "M5", "name": "New",
                                            "services": [{"name": "ssh", "port": 22}]}]})
        deadline = time.monotonic() + 30
        while len(session.ask("cloud")["machines"]) != 2:
            expect(time.monotonic() < deadline, "the added machine did not come")
            time.sleep(0.05)

        # Logout clears the item and the list.
        expect(session.ask("logout") == {}, "logout")
        session.status(0)
        expect(session.ask("auth-item") is None, "the sign-in item is gone after logout")
        cloud = session.ask("cloud")
        expect(not cloud["hasList"] and cloud["machines"] == [], cloud)
        expect(gateway.requests("logout"), "the logout request")
        expect(session.close() == 0, "zvtool exit")
    finally:
        gateway.stop()


def case_client_timeout(folder):
    # The gateway holds the poll longer than the client waits: the same "ts" goes again.
    gateway = Gateway(folder, poll_wait=30)
    try:
        session = signed_in(gateway, folder, "--poll-timeout", "1")
        polls = gateway.wait_for("machinelistupdate", 3)
        expect(polls[1]["parameters"]["ts"] == polls[0]["parameters"]["ts"]
               and polls[2]["parameters"]["ts"] == polls[0]["parameters"]["ts"], "the same ts after a time-out")
        expect(session.ask("cloud")["status"] == 3, "the list stays")
        expect(session.close() == 0, "zvtool exit")
    finally:
        gateway.stop()


def case_edits(folder):
    gateway = Gateway(folder, poll_wait=20)
    try:
        session = Session(os.path.join(folder, "root"), gateway.url, gateway.cert)
        session.status(0)
        expect(session.ask("cloud-remove M1") == {"result": -30001}, "not logged in: refused")
        expect(session.ask("cloud-update M1 name=X") == {"result": -30001}, "not logged in: refused")
        expect(session.ask('cloud-groups []') == {"result": -30001}, "not logged in: refused")
        # Each edit takes a second to answer: the next one leaves only after it.
        gateway.faults({"removemachine": {"delay": 1}, "updatemachine": {"delay": 1}})
        expect(session.ask("signin-token ACCESS-1") == {}, "signin-token")
        session.status(3)
        edits = ["cloud-remove M1 M2 M3", "cloud-update M1 name=Front desk", "cloud-update M2",
                 'cloud-update M2 groups=["G1","G2"] info={"note":"x"}',
                 'cloud-groups [{"uid":"G1","name":"Work"},{"uid":"G2","name":"Home"}]']
        for edit in edits:
            expect(session.ask(edit) == {"result": 0}, edit)
        gateway.wait_for("updateusergroup", 1)
        sent = [entry for entry in gateway.requests()
                if entry["name"] in ("machinelist", "removemachine", "updatemachine", "updateusergroup")]
        expect([entry["name"] for entry in sent][-6:] == ["machinelist", "removemachine", "updatemachine",
                                                           "updatemachine", "updatemachine", "updateusergroup"],
               [entry["name"] for entry in sent])
        sent = sent[-6:]
        expect(sent[1]["parameters"] == {"machineuids": ["M1", "M2", "M3"]}, sent[1])
        expect(sent[2]["parameters"] == {"uid": "M1", "name": "Front desk"}, sent[2])
        expect(sent[3]["parameters"] == {"uid": "M2"}, sent[3])
        expect(sent[4]["parameters"] == {"uid": "M2", "groups": ["G1", "G2"], "info": {"note": "x"}}, sent[4])
        expect(sent[5]["parameters"] == {"groups": [{"uid": "G1", "name": "Work"}, {"uid": "G2", "name": "Home"}]},
               sent[5])
        # One at a time: each delayed reply came before the next request left.
        for earlier, later in zip(sent[1:4], sent[2:5]):
            expect(later["time"] >= earlier["time"] + 0.9, "%s waited for %s" % (later, earlier))
        # Edits change nothing by themselves: the list comes back from the gateway.
        expect(len(session.ask("cloud")["machines"]) == 2, "the list as the gateway sent it")
        expect(session.close() == 0, "zvtool exit")
    finally:
        gateway.stop()


def case_chat(folder):
    gateway = Gateway(folder, poll_wait=20)
    try:
        session = signed_in(gateway, folder, "--trace")
        states = [event for event in session.events if event["event"] == "chatState"]
        expect(states and states[-1] == {"event": "chatState", "connected": True, "loggedIn": True}, states)
        gateway.faults({"removemachine": {"delay": 1}})
        expect(session.ask("cloud-remove M2") == {"result": 0}, "remove")
        expect(session.ask('chat-send {"tag": "message", "content": {"to": "U2", "text": "hi"}}') == {"result": 0},
               "chat-send")
        expect(session.ask("chat-send null") == {"result": -1}, "no dictionary")
        chats = gateway.wait_for("chat", 1)
        removal = gateway.requests("removemachine")[0]
        expect(chats[0]["time"] >= removal["time"] + 0.9, "the chat waited for the removal")
        expect(chats[0]["parameters"] == {"action": "send", "tag": "message", "content": {"to": "U2", "text": "hi"}},
               chats[0])
        gateway.hook("push", {"msgtype": "chat", "tag": "message", "content": {"from": "U2", "text": "hello"}})
        gateway.hook("push", {"msgtype": "badges_update", "counters": {"chat-7": 3}})
        gateway.hook("push", {"msgtype": "badges_update"})
        gateway.hook("push", {"msgtype": "something-new"})
        gateway.wait_for("machinelistupdate", 5)
        session.ask("cloud")
        packets = [event["packet"] for event in session.events if event["event"] == "chatPacket"]
        expect(len(packets) == 3, packets)
        expect(packets[0]["msgtype"] == "chat" and packets[0]["echo"]["action"] == "send", packets[0])
        expect(packets[1] == {"msgtype": "chat", "tag": "message", "content": {"from": "U2", "text": "hello"},
                              "status": 0}, packets[1])
        expect(packets[2] == {"tag": "iq", "content": [{"query": "set-unread-counts", "counts": {"chat-7": 3}}]},
               packets[2])
        # The gateway goes: the chat hears once that it is no longer connected.
        session.events.clear()
        gateway.stop()
        deadline = time.monotonic() + 60
        while not any(event["event"] == "chatState" for event in session.events):
            expect(time.monotonic() < deadline, "no chat state after the gateway went")
            session.ask("cloud")
            time.sleep(0.05)
        first = [event for event in session.events if event["event"] == "chatState"][0]
        expect(first == {"event": "chatState", "connected": False, "loggedIn": False}, first)
        session.close()
    finally:
        if gateway.process.poll() is None:
            gateway.stop()


def case_urls(folder):
    gateway = Gateway(folder, poll_wait=20)
    try:
        session = Session(os.path.join(folder, "root"), gateway.url, gateway.cert)
        expect(session.ask("urls") == {"start": None, "hub": None, "auth": None, "controls": None}, "none before login")
        session.ask("signin-token ACCESS-1")
        session.status(3)
        urls = session.ask('urls {"lang": "en", "sessionid": "EXTRA"}')
        base = gateway.url + "web/"
        expect(urls["start"].startswith(base + "start?"), urls)
        expect(urls["controls"].startswith(base + "controls/reports/overview/?"), urls)
        for name in ("start", "hub", "controls"):
            expect("sessionid=EXTRA" in urls[name] and "lang=en" in urls[name], urls[name])
        expect("machineuid=M1" in urls["controls"], urls)
        # The auth page's session id is set last: the extra one does not replace it.
        auth = urls["auth"]
        expect(auth.startswith("AUTH-1?") and "sessionid=sess" in auth and "EXTRA" not in auth, auth)
        for part in ("response_type=token", "machineuid=MUID-1", "redirect_uri=zararivurevera%3A%2F%2Fgsauth%2F"):
            expect(part in auth, auth)
        expect(session.ask("user") == {"displayName": "Test User", "imageBytes": 19}, "user")
        session.close()
    finally:
        gateway.stop()


def case_login(folder):
    gateway = Gateway(folder, poll_wait=20)
    try:
        session = Session(os.path.join(folder, "root"), gateway.url, gateway.cert)
        session.status(0)
        expect(session.ask("signin-login user@example.com pässword") == {}, "signin-login")
        session.status(3)
        # The login goes with the lower-case MD5 of the password, never the password itself.
        digest = hashlib.md5("pässword".encode()).hexdigest()
        register = [entry["parameters"] for entry in gateway.requests("register")
                    if (entry["parameters"] or {}).get("login") == "user@example.com"]
        expect(register and digest in json.dumps(register[-1]), register)
        expect("pässword" not in json.dumps(gateway.requests(), ensure_ascii=False), "the password went out")
        expect(sorted(session.ask("auth-item")) in (["gsLogin", "gsPasswordMD5"],
                                                    ["gsAccessToken", "gsCloudUserID"]), "the sign-in item")
        session.close()
    finally:
        gateway.stop()


def case_failures(folder):
    # A failed list hands recovery to the gateway session: it enters the server-error state.
    gateway = Gateway(folder, poll_wait=20)
    try:
        gateway.hook("fail", {"name": "machinelist", "status": -1})
        session = signed_in_until(gateway, folder, 8)
        expect(session.ask("cloud")["hasList"] is False, "no list after a failed list")
        session.close()
    finally:
        gateway.stop()
    # So does a poll that fails.
    gateway = Gateway(folder, poll_wait=20)
    try:
        session = signed_in(gateway, folder)
        gateway.hook("fail", {"name": "machinelistupdate", "status": -1})
        polls = len(gateway.requests("machinelistupdate"))
        gateway.hook("push", {"msgtype": "timeout"})
        # A push that comes before the poll waits reaches no one: the next poll then follows the 20-s long poll.
        gateway.wait_for("machinelistupdate", polls + 1, 60)
        answer = session.ask("wait-status 8 20", 60)
        expect(answer.get("status") == 8, (answer, [(e["name"], e["time"]) for e in gateway.requests()]))
        session.close()
    finally:
        gateway.stop()


def signed_in_until(gateway, folder, code):
    session = Session(os.path.join(folder, "root" + str(code)), gateway.url, gateway.cert)
    expect(session.ask("signin-token ACCESS-1") == {}, "signin-token")
    session.status(code)
    return session


def case_refusals(folder):
    # Plain http to another host: no sign-in at all, so nothing can leave.
    session = Session(os.path.join(folder, "root"), "http://gateway.example.test/", "/nonexistent")
    expect(session.ask("signin-token ACCESS-1") == {}, "signin-token")
    answer = session.ask("wait-status 3 1")
    expect(answer.get("timeout") and answer["status"] == 12, answer)
    expect(session.ask("auth-item") is None, "nothing stored")
    session.process.stdin.close()
    session.process.wait(timeout=60)
    errors = session.process.stderr.read()
    expect("bad GS url." in errors, errors[-2000:])
    expect("ACCESS-1" not in errors, "the token was logged")


# ---- the account's storage, groups, computers and saved passwords

ACCOUNT_GROUPS = {
    "machines": [
        {"machineuid": "M1", "name": "Office", "is_online": True,
         "services": [{"name": "zvp"}, {"name": "vnc", "port": 5900}], "groups": ["G1"]},
    ],
    "groups": [{"uid": "G2", "name": "Home"}, {"uid": "G1", "name": "Work"}],
    "lastGroupsUpdate": 7,
}


def read_plist(path):
    import plistlib
    with open(path, "rb") as source:
        return plistlib.load(source)


def write_plist(path, value):
    import plistlib
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        plistlib.dump(value, out, fmt=plistlib.FMT_BINARY)


def group_records(groups):
    return [{"kNetScannerType": "kNetScannerTypeStored", "kNetScannerStoredCategoryUID": uid,
             "kNetScannerStoredCategoryName": name} for uid, name in groups]


def wait_answer(session, line, condition, message, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        answer = session.ask(line)
        if condition(answer):
            return answer
        expect(time.monotonic() < deadline, "%s: %r" % (message, answer))
        time.sleep(0.05)


def case_groups_from_account(folder):
    # The account's groups are newer than the account storage's own: they replace them, in their order.
    gateway = Gateway(folder, poll_wait=20, fixture=ACCOUNT_GROUPS)
    try:
        root = os.path.join(folder, "root")
        device = os.path.join(root, "U1001", "deviceSettings")
        write_plist(os.path.join(device, "categories.plist"), group_records([("G9", "Old")]))
        write_plist(os.path.join(device, "properties.plist"), {"lastGroupUpdate": 3})
        session = Session(root, gateway.url, gateway.cert)
        expect(session.ask("storage") == {"cloudId": None, "kind": 0, "enabled": False, "folder": "servers"},
               "the local storage before the sign-in")
        expect(session.ask("signin-token ACCESS-1 REFRESH-1") == {}, "signin-token")
        session.status(3)
        expect(session.ask("storage")["cloudId"] == "U1001" and session.ask("storage")["folder"] == "U1001/servers",
               "the account's storage")
        groups = wait_answer(session, "groups", lambda answer: len(answer) == 3, "the account's groups")
        expect([(group["uid"], group["name"]) for group in groups[1:]] == [("G2", "Home"), ("G1", "Work")], groups)
        expect(read_plist(os.path.join(device, "properties.plist"))["lastGroupUpdate"] == 7, "the account's stamp")
        expect([record["kNetScannerStoredCategoryUID"] for record in
                read_plist(os.path.join(device, "categories.plist"))] == ["G2", "G1"], "categories.plist")
        # Denied "edit_groups": nothing goes back; denied "edit_machines": a rename stays here.
        expect(gateway.requests("updateusergroup") == [], "no group update without the permission")
        expect(session.ask("save-cloud M1 name=Nope")["touched"] == [], "a refused rename")
        expect(session.ask("cloud-groups []") == {"result": 0}, "a later request")
        gateway.wait_for("updateusergroup", 1)
        expect(gateway.requests("updatemachine") == [], gateway.requests("updatemachine"))
        # Signing out moves back to the local storage, which never had these groups.
        expect(session.ask("logout") == {}, "logout")
        session.status(0)
        expect(session.ask("storage")["cloudId"] is None, "local again")
        expect(len(session.ask("groups")) == 1, "the local storage's groups")
        expect(session.close() == 0, "zvtool exit")
    finally:
        gateway.stop()


def case_groups_to_account(folder):
    # The account storage's groups are newer: one group update with them, and no other.
    gateway = Gateway(folder, poll_wait=20, fixture=ACCOUNT_GROUPS, permissions=["chat", "edit_groups"])
    try:
        root = os.path.join(folder, "root")
        device = os.path.join(root, "U1001", "deviceSettings")
        write_plist(os.path.join(device, "categories.plist"), group_records([("G5", "Lab"), ("G1", "Work")]))
        write_plist(os.path.join(device, "properties.plist"), {"lastGroupUpdate": 100})
        session = signed_in(gateway, folder)
        sent = gateway.wait_for("updateusergroup", 1)
        expect(sent[0]["parameters"] == {"groups": [{"uid": "G5", "name": "Lab"}, {"uid": "G1", "name": "Work"}]},
               sent[0])
        polls = len(gateway.requests("machinelistupdate"))
        gateway.hook("push", {"msgtype": "timeout"})
        # A push that comes before the poll waits reaches no one: the next poll then follows the 20-s long poll.
        gateway.wait_for("machinelistupdate", polls + 1, 60)
        expect(len(gateway.requests("updateusergroup")) == 1, gateway.requests("updateusergroup"))
        expect(read_plist(os.path.join(device, "properties.plist"))["lastGroupUpdate"] == 100, "the stamp stays")
        expect(session.close() == 0, "zvtool exit")
    finally:
        gateway.stop()


def case_cloud_edit(folder):
    # "edit_machines" without "edit_groups": a rename goes, the new groups do not.
    gateway = Gateway(folder, poll_wait=20, fixture=ACCOUNT_GROUPS, permissions=["chat", "edit_machines"])
    try:
        session = signed_in(gateway, folder)
        wait_answer(session, "subsetting M1+OMRA", lambda answer: answer is not None, "the cloud computer")
        expect(session.ask("save-cloud M1")["touched"] == [], "no change")
        renamed = session.ask('save-cloud M1 name=Renamed categories=["G1","G2"]')
        expect(renamed == {"touched": []}, renamed)
        sent = gateway.wait_for("updatemachine", 1)
        expect(sent[0]["parameters"] == {"uid": "M1", "name": "Renamed"}, sent[0])
        # Attributes need no permission and go whole.
        expect(session.ask("save-cloud M1 notes=desk")["touched"] == [], "notes")
        sent = gateway.wait_for("updatemachine", 2)
        expect(sent[1]["parameters"] == {"uid": "M1", "info": {"privacy.storeThumbnail": True, "notes": "desk"}},
               sent[1])
        # Not keeping thumbnails removes the one kept, and the attributes go whole again.
        png = os.path.join(folder, "thumb.png")
        with open(png, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n-thumbnail")
        expect(session.ask("thumbnail-save uidM1 " + png) == {}, "thumbnail-save")
        expect(session.ask("thumbnail uidM1") == {"bytes": 18}, "the thumbnail is kept")
        expect(session.ask("save-cloud M1 privacy.storeThumbnail=false")["touched"] == [], "no thumbnails")
        expect(session.ask("thumbnail uidM1") == {"bytes": None}, "the thumbnail went")
        sent = gateway.wait_for("updatemachine", 3)
        expect(sent[2]["parameters"] == {"uid": "M1", "info": {"privacy.storeThumbnail": False}}, sent[2])
        # A connection's own settings are kept here, not sent.
        expect(session.ask("save-subsetting M1+VNC serverKeyboardLayout=de-DE")["touched"] == ["G1", "__allServers__"], "subsetting")
        expect(session.ask("subsetting M1+VNC")["serverKeyboardLayout"] == "de-DE", "the saved subsetting is read back")
        # The edits leave one at a time in order: once a later request came, nothing else is on its way.
        expect(session.ask("cloud-groups []") == {"result": 0}, "a later request")
        gateway.wait_for("updateusergroup", 1)
        expect(len(gateway.requests("updatemachine")) == 3, gateway.requests("updatemachine"))
        expect(session.close() == 0, "zvtool exit")
    finally:
        gateway.stop()


def run_tool(session, *arguments, lines=(), codes=(0,)):
    done = subprocess.run([TOOL, *arguments], input="".join(line + "\n" for line in lines), capture_output=True,
                          text=True, timeout=120, env=session.environment)
    expect(done.returncode in codes, "%r: %d %s" % (arguments, done.returncode, done.stderr[-2000:]))
    return [json.loads(line) for line in done.stdout.splitlines() if line.strip()]


def case_reset_passwords(folder):
    gateway = Gateway(folder, poll_wait=20, fixture=ACCOUNT_GROUPS)
    try:
        root = os.path.join(folder, "root")
        session = Session(root, gateway.url, gateway.cert, "--keychain", "file")
        expect(session.ask("needs-import") == {"needs": False}, "nothing to import into the local storage")
        expect(session.ask("import")["result"] == -1, "the local storage imports nothing into itself")
        # The local storage, with a secret in every kind of item: a computer and the settings of a
        # connection of a cloud computer the account will not list, then the shared items.
        added = session.ask("add vnc Mac mac.example serverUid=C1 securityType=2 vncPassword=vnc-pw needStoreAuth=true "
                            "ssh.tunnelUID=T1")
        expect(added["uid"] == "C1", added)
        expect(session.ask("save-subsetting M9+VNC securityType=2 vncPassword=sub-pw needStoreAuth=true")["touched"]
               == ["__allServers__"], "a subsetting of a computer not listed")
        session.close()
        answers = run_tool(session, "store", "run", root, "--keychain", "file", lines=[
            "save ssh " + json.dumps({"ssh.tunnelUID": "T1", "ssh.tunnelHost": "jump", "ssh.tunnelUsername": "u",
                                      "ssh.tunnelPassword": "ssh-pw"}),
            "save rdg " + json.dumps({"rdpTsg.UID": "R1", "rdp.tsgHost": "gw", "rdp.tsgUsername": "u",
                                      "rdp.tsgPassword": "rdg-pw", "rdp.tsgUseSameCredentials": False}),
            "save cred " + json.dumps({"uid": "K1", "name": "Admin", "username": "u", "password": "cred-pw"}),
        ])
        expect(all(answer.get("result", 0) >= 0 for answer in answers), answers)
        session = Session(root, gateway.url, gateway.cert, "--keychain", "file")
        expect(session.ask("signin-token ACCESS-1 REFRESH-1") == {}, "signin-token")
        session.status(3)
        expect(session.ask("needs-import") == {"needs": True}, "the local storage has items")
        counts = session.ask("import")
        expect(counts == {"result": 0, "computers": 1, "sshServers": 1, "rdGateways": 1, "commonCredentials": 1,
                          "groups": 0, "cloudComputerSettings": 0}, counts)
        again = session.ask("import")
        expect(again == {"result": 0, "computers": 0, "sshServers": 0, "rdGateways": 0, "commonCredentials": 0,
                         "groups": 0, "cloudComputerSettings": 0}, again)
        expect(session.ask("using ssh T1") == ["C1"], "the computer uses the tunnel")
        expect(session.ask("save-subsetting M1+VNC securityType=2 vncPassword=sub-pw-2 needStoreAuth=true")["touched"]
               == ["G1", "__allServers__"], "a subsetting with a password")
        services = [item.get("service") for item in run_tool(session, "keychain", "--backend", "file", "list")[0]]
        for service in ("C1", "Zevolan SSH Tunnel: T1", "Zevolan RD Gateway: R1", "Zevolan Credentials: K1",
                        "M9 VNC", "M1 VNC"):
            expect(service in services, "%s stored before the reset: %r" % (service, services))
        expect(session.ask("reset-passwords") == {}, "reset-passwords")
        session.status(0)
        # An empty keychain answers "not found".
        listed = run_tool(session, "keychain", "--backend", "file", "list", codes=(0, 3))
        services = [item.get("service") for item in (listed[0] if listed else [])]
        expect(services == [], "left after the reset: %r" % services)
        expect(gateway.requests("logout"), "signed out")
        expect(session.close() == 0, "zvtool exit")
    finally:
        gateway.stop()


def main():
    cases = {"signin": case_signin, "client-timeout": case_client_timeout, "edits": case_edits, "chat": case_chat,
             "urls": case_urls, "refusals": case_refusals, "login": case_login, "failures": case_failures,
             "groups-from-account": case_groups_from_account, "groups-to-account": case_groups_to_account,
             "cloud-edit": case_cloud_edit, "reset-passwords": case_reset_passwords}
    folder = tempfile.mkdtemp(prefix="zv-cloud-")
    try:
        cases[CASE](folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
