"""Drives zvtool api serve (the local REST API over a data folder of the test's own) with curl and Python's
http.client on loopback: every row of the read, write and action tables with its status and text, the
routing rules, secrets never answered, HTML escaping, the Host and credential checks, the static router
and the listening sockets.

Usage: api_interop.py ZVTOOL CASE. The server listens on a free port and is stopped by PID with SIGTERM.
Exits 0 when the case holds; prints "SKIP:" when curl is missing.
"""
import base64
import http.client
import json
import os
import plistlib
import queue
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import urllib.parse

# The program's cloud gateway stays on a refused loopback port and its nearby scanner off the local network.
NO_OUTSIDE_NETWORK = {"gsURL": "http://127.0.0.1:9/", "kNetScannerUnifiedUseLAN": False}


TOOL = sys.argv[1]
CASE = sys.argv[2]
TIMEOUT = 60
USER, PASSWORD = "api-user", "api-pass-1"
SECRETS = ("vnc-secret-77", "rdp-secret-88", "cred-secret-99", "ssh-secret-55", "rdg-secret-44", "tunnel-secret-33")


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


CURL = shutil.which("curl")
if CURL is None:
    print("SKIP: curl is not installed")
    sys.exit(0)


class Server:
    """zvtool api serve; its standard output lines arrive in a queue."""

    def __init__(self, data, *options, credentials=True, env=None, words=2):
        arguments = [TOOL, "api", "serve", "--port", "0", "--data", data, *options]
        if credentials:
            arguments += ["--user", USER, "--pass", PASSWORD]
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lines = queue.Queue()
        self.errors = []
        threading.Thread(target=self._read, args=(self.process.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, self.errors.append), daemon=True).start()
        self.port = self.port6 = None
        for _ in range(words):
            line = self.line()
            word, _, port = line.partition(" ")
            expect(word in ("listening", "listening6"), "server said %r: %s" % (line, self.errors))
            setattr(self, "port" if word == "listening" else "port6", int(port))

    @staticmethod
    def _read(stream, sink):
        for raw in iter(stream.readline, b""):
            sink(raw.decode(errors="replace").rstrip("\n"))

    def line(self):
        try:
            return self.lines.get(timeout=TIMEOUT)
        except queue.Empty:
            expect(False, "no line from the server: %s" % self.errors)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(TIMEOUT)
        expect(code == 0, "server exit status %r: %s" % (code, self.errors[-5:]))

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(TIMEOUT)


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return self.headers.get(name.lower())

    def json(self):
        expect(self.header("content-type") == "application/json", "not JSON: %r %r" % (self.headers, self.body))
        return json.loads(self.body)

    def text(self):
        return self.body.decode()


def curl(server, method, path, body=None, content_type="application/json", auth=(USER, PASSWORD), host=None,
         v6=False, extra=(), address=None):
    address = address or ("[::1]" if v6 else "127.0.0.1")
    port = server.port6 if v6 else server.port
    arguments = [CURL, "-s", "-i", "--path-as-is", "-X", method, "--max-time", str(TIMEOUT)]
    if auth is not None:
        arguments += ["-u", "%s:%s" % auth]
    if host is not None:
        arguments += ["-H", "Host: " + host]
    if body is not None:
        data = body if isinstance(body, (bytes, str)) else json.dumps(body)
        arguments += ["-H", "Content-Type: " + content_type, "--data-binary", "@-"]
    else:
        data = b""
    arguments += list(extra) + ["http://%s:%d%s" % (address, port, path)]
    done = subprocess.run(arguments, input=data.encode() if isinstance(data, str) else data, capture_output=True,
                          timeout=TIMEOUT * 2)
    expect(done.returncode == 0, "curl %s %s failed: %s" % (method, path, done.stderr))
    head, _, payload = done.stdout.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return Answer(int(lines[0].split()[1]), headers, payload)


def check(answer, status, value=None, what=""):
    expect(answer.status == status, "%s: status %d, wanted %d: %r" % (what, answer.status, status, answer.body))
    if value is not None:
        got = answer.json()
        expect(got == value, "%s: %r, wanted %r" % (what, got, value))


def error(server, method, path, status, message, body=None, **options):
    check(curl(server, method, path, body, **options), status, {"error": message}, "%s %s" % (method, path))


def no_secrets(answer, what):
    for secret in SECRETS:
        expect(secret.encode() not in answer.body, "%s carries a secret: %r" % (what, answer.body))


def quoted(text):
    return urllib.parse.quote(text, safe="")


def write_plist(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as handle:
        plistlib.dump(value, handle, fmt=plistlib.FMT_BINARY)


def cloud_file(folder):
    path = os.path.join(folder, "cloud.json")
    with open(path, "w") as handle:
        json.dump([{"name": "Cloud <one>", "machine_id": "m1",
                    "connections": [{"type": "connectionTypeVNC", "port": 5900},
                                    {"type": "connectionTypeVNC", "port": 5901},
                                    {"type": "connectionTypeRDP", "port": 3389},
                                    {"type": "connectionTypeZVP", "port": 0}]}], handle)
    return path


def folder():
    return tempfile.mkdtemp(dir=os.environ.get("HOME"))


def routing_case():
    data = folder()
    with Server(data) as server:
        for method in ("GET", "DELETE", "ACTION", "PUT", "get"):
            answer = curl(server, method, "/")
            expect(answer.status == 200 and answer.header("content-type") == "text/html", "index for %s" % method)
            expect(b"<h1>Orbelia Vantoria HTTP API</h1>" in answer.body and b"\">help</a>" in answer.body,
                   "index page: %r" % answer.body)
        for auth in (None, (USER, "wrong"), ("other", PASSWORD)):
            answer = curl(server, "GET", "/", auth=auth)
            expect(answer.status == 401 and answer.header("www-authenticate") == 'Basic realm="realm"',
                   "401 for %r: %r" % (auth, answer.headers))
            expect(answer.body == b"<html><body>Authentication required</body></html>", "401 body %r" % answer.body)
        answer = curl(server, "GET", "/groups", auth=None, extra=["-H", "Authorization: Bearer " + PASSWORD])
        expect(answer.status == 401, "another scheme gets 401")
        for method in ("GET", "get", "Get"):
            check(curl(server, method, "/groups"), 200, [{"uid": "__allServers__", "name": "All computers"}], method)
        error(server, "PATCH", "/groups", 404, "Unknown action")
        error(server, "GET", "/actions", 501, "Unknown method")
        error(server, "GET", "/groups", 403, "Forbidden host", host="evil.example:%d" % server.port)
        expect(curl(server, "GET", "/groups?output=HTML").header("content-type") == "application/json",
               "output=HTML answers JSON")
        answer = curl(server, "GET", "/groups?output=html")
        expect(answer.status == 200 and answer.header("content-type") is None and answer.text().startswith(
            "<html><body><table border=\"1\"><tr><td>UID</td>"), "groups HTML: %r %r" % (answer.headers, answer.body))
        # A JSON body with a charset parameter is no body.
        error(server, "PUT", "/group", 400, "Bad parameters dictionary", {"name": "x"},
              content_type="application/json; charset=utf-8")
        error(server, "PUT", "/group", 400, "Bad parameters dictionary", "{not json")
        error(server, "PUT", "/group", 400, "Bad parameters dictionary", "[1, 2]")
        # Names are strings in JSON: a number as a name makes no body either.
        error(server, "PUT", "/group", 400, "Bad parameters dictionary", '{1: "x"}')
        # A body over the server's limit is refused from its length, with a reason, before it is read.
        error(server, "PUT", "/group", 413, "Request body too large", '{"name":"%s"}' % ("x" * (5 << 20)))
        # Keep-alive and raw methods through http.client: a refused request leaves the connection open.
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=TIMEOUT)
        good = {"Authorization": "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode(),
                "Connection": "keep-alive"}
        for method, headers, status in (("GET", good, 200), ("GET", {"Connection": "keep-alive"}, 401), ("ACTION", good, 200),
                                        ("FROB", good, 404), ("get", good, 200)):
            connection.request(method, "/groups" if method != "ACTION" else "/", headers=headers)
            response = connection.getresponse()
            response.read()
            expect(response.status == status, "%s on a kept connection: %d" % (method, response.status))
            expect(not response.will_close, "the connection stays open after %s" % method)
        connection.close()
        server.stop()
    # No configured credentials: the install token, kept in a file of mode 0600.
    home = folder()
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"))
    with Server(data, credentials=False, env=env) as server:
        token_path = os.path.join(home, "config", "zevolan", "webapi.token")
        expect(os.path.exists(token_path), "token file made")
        expect(stat.S_IMODE(os.stat(token_path).st_mode) == 0o600, "token file mode")
        token = open(token_path).read().strip()
        expect(curl(server, "GET", "/groups", auth=None).status == 401, "no credentials without a token")
        expect(curl(server, "GET", "/groups", auth=("token", "x" + token)).status == 401, "wrong token")
        check(curl(server, "GET", "/groups", auth=("token", token)), 200, None, "token accepted")
        server.stop()
    token_file = os.path.join(home, "own.token")
    with Server(data, "--token-file", token_file, credentials=False) as server:
        token = open(token_file).read().strip()
        check(curl(server, "GET", "/groups", auth=("token", token)), 200, None, "--token-file")
        server.stop()


def stored_fixture(data):
    """A computer whose hardware address is stored as six bytes, as the application keeps it."""
    write_plist(os.path.join(data, "servers", "mac1.zvserver"),
                {"serverUid": "mac1", "connectionType": "connectionTypeSSH", "name": "Mac host",
                 "address": "10.1.1.1", "macAddress": bytes([0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e])})


def reads_case():
    data = folder()
    stored_fixture(data)
    with Server(data, "--cloud", cloud_file(data)) as server:
        uid = curl(server, "PUT", "/connection", {"protocol": "rdp", "name": "Desk <&>", "address": "10.0.0.9",
                                                 "rdp.username": "alice", "rdp.password": SECRETS[1],
                                                 "rdp.domain": "CORP", "ssh.tunnelPassword": SECRETS[5]}).json()["uid"]
        vnc = curl(server, "PUT", "/connection", {"protocol": "vnc", "name": "V", "address": "10.0.0.8",
                                                 "vncPassword": SECRETS[0]}).json()["uid"]
        group = curl(server, "PUT", "/group", {"name": "<script>g</script>"}).json()["uid"]
        # Groups, JSON and HTML; names from elsewhere are escaped in the table.
        groups = curl(server, "GET", "/groups").json()
        expect(groups == [{"uid": "__allServers__", "name": "All computers"},
                          {"uid": group, "name": "<script>g</script>"}], "groups %r" % groups)
        page = curl(server, "GET", "/groups?output=html").text()
        expect("&lt;script&gt;g&lt;/script&gt;" in page and "<script>" not in page, "escaped group: %s" % page)
        expect('<a href="/group/%s/?output=html">GET /group/%s</a>' % (quoted(group), group) in page, page)
        expect(curl(server, "GET", "/group").text() == "missing group UID", "group without uid")
        error(server, "GET", "/group/nope", 404, "Group not found")
        error(server, "GET", "/group/__unifiedScanner__", 404, "Group not found")
        error(server, "GET", "/nearby", 404, "Nearby is not found")
        answer = curl(server, "GET", "/nearby/x")
        expect(answer.status == 200 and answer.text() == "bad path", "nearby/x: %r" % answer.body)
        members = curl(server, "GET", "/group/__allServers__").json()
        by_name = {member["name"]: member for member in members}
        expect(by_name["Desk <&>"] == {"name": "Desk <&>", "uid": uid, "type": "connection", "protocol": "rdp"},
               "connection item %r" % members)
        expect(by_name["Mac host"]["protocol"] == "ssh", "ssh item")
        cloud = by_name["Cloud <one>"]
        expect(sorted(cloud) == ["computer_id", "connections", "name", "type"] and cloud["type"] == "cloud"
               and cloud["computer_id"] == "m1", "cloud item %r" % cloud)
        listed = sorted(json.dumps(item, sort_keys=True) for item in cloud["connections"])
        expect(listed == sorted(json.dumps(item, sort_keys=True) for item in (
            {"protocol": "vnc"}, {"protocol": "vnc", "port": 5901}, {"protocol": "rdp"}, {"protocol": "omra"})),
            "cloud connections %r" % cloud["connections"])
        page = curl(server, "GET", "/group/__allServers__/more?output=html").text()
        expect("<tr><td>connection</td><td>Desk &lt;&amp;&gt;</td><td>%s</td><td>rdp</td></tr>" % uid in page, page)
        expect("<tr><td>cloud</td><td>Cloud &lt;one&gt;</td><td>m1</td><td>" in page and "vnc5901 " in page
               and "rdp3389 " in page and "</td><td><a href=\"/actions/\">actions</a></td></tr>" in page, page)
        expect(curl(server, "GET", "/group/" + group).json() == [], "empty group")
        # Cloud computers and their subsettings.
        computer = curl(server, "GET", "/computer/m1").json()
        expect(computer.get("name") == "Cloud <one>" and "agent.machineUID" not in computer and "uid" not in computer,
               "computer %r" % computer)
        expect({"protocol": "vnc", "port": 5901} in curl(server, "GET", "/computer/m1/connections").json(),
               "connections")
        actions = curl(server, "GET", "/computer/m1/actions").json()
        expect({"type": "ft", "protocol": "vnc", "port": "5901"} in actions
               and {"type": "control", "protocol": "omra"} in actions
               and {"type": "multiview", "protocol": "rdp"} in actions, "computer actions %r" % actions)
        subsetting = curl(server, "GET", "/computer/m1/vnc_5901").json()
        for key in ("address", "port", "name", "connectionType", "macAddress", "serverUid"):
            expect(key not in subsetting, "%s in subsetting %r" % (key, subsetting))
        check(curl(server, "GET", "/computer/m1/vnc_5901/credentials"), 200, {}, "subsetting credentials")
        check(curl(server, "GET", "/computer/m1/omra"), 200, None, "omra token")
        error(server, "GET", "/computer/m1/vnc_5901/notes", 404, "Bad path")
        error(server, "GET", "/computer/m1/a/b/c", 404, "Bad path")
        error(server, "GET", "/computer", 404, "Bad path")
        error(server, "GET", "/computer/nope", 404, "Computer not found")
        error(server, "GET", "/computer/m1/vnc_5999", 404, "Subsettings were not found")
        # Stored computers.
        entry = curl(server, "GET", "/connection/" + uid).json()
        expect(entry.get("protocol") == "rdp" and entry.get("name") == "Desk <&>" and "connectionType" not in entry
               and "serverUid" not in entry, "connection %r" % entry)
        check(curl(server, "GET", "/connection/%s/credentials" % uid), 200,
              {"rdp.username": "alice", "rdp.domain": "CORP"}, "rdp credentials")
        expect(curl(server, "GET", "/connection/mac1").json().get("macAddress") == "00:1a:2b:3c:4d:5e", "mac text")
        types = [item["type"] for item in curl(server, "GET", "/connection/%s/actions" % vnc).json()]
        expect(types == ["observe", "control", "curtain", "multiview", "chat", "ft"], "actions %r" % types)
        expect(curl(server, "GET", "/connection/%s/actions/more" % vnc).json()[0] == {"type": "observe"}, "more")
        error(server, "GET", "/connection/%s/other" % vnc, 404, "Unknown subpath")
        error(server, "GET", "/connection", 404, "Missing uid")
        error(server, "GET", "/connection/nope", 404, "Connection not found")
        # Lists; they have no HTML form.
        curl(server, "PUT", "/credentials", {"name": "C", "username": "cu", "password": SECRETS[2], "notes": "n"})
        curl(server, "PUT", "/sshserver", {"host": "ssh.example", "port": 2222, "username": "su",
                                           "auth_type": "password", "password": SECRETS[3]})
        curl(server, "PUT", "/rdgateway", {"host": "rdg.example", "port": 443, "username": "gu", "domain": "D",
                                           "password": SECRETS[4], "use_same_credentials": False})
        credentials = curl(server, "GET", "/credentials").json()
        expect(len(credentials) == 1 and set(credentials[0]) == {"uid", "name", "username", "notes"},
               "credentials %r" % credentials)
        ssh = curl(server, "GET", "/sshservers?output=html").json()
        expect(len(ssh) == 1 and ssh[0]["host"] == "ssh.example" and ssh[0]["port"] == 2222
               and ssh[0]["auth_type"] == "password" and "password" not in ssh[0], "ssh servers %r" % ssh)
        rdg = curl(server, "GET", "/rdgateways").json()
        expect(len(rdg) == 1 and rdg[0]["host"] == "rdg.example" and rdg[0]["domain"] == "D"
               and rdg[0]["use_same_credentials"] is False and "password" not in rdg[0], "rd gateways %r" % rdg)
        # Secrets are in no answer at all.
        for path in ("/groups", "/group/__allServers__", "/connection/" + uid, "/connection/%s/credentials" % uid,
                     "/connection/" + vnc, "/connection/%s/credentials" % vnc, "/credentials", "/sshservers",
                     "/rdgateways", "/computer/m1", "/computer/m1/vnc_5901/credentials"):
            no_secrets(curl(server, "GET", path), path)
        server.stop()


def writes_case():
    data = folder()
    with Server(data, "--cloud", cloud_file(data)) as server:
        for body, message in (({"name": "n", "address": "a"}, "Field 'protocol' is required"),
                              ({"protocol": "vnc", "address": "a"}, "Field 'name' is required"),
                              ({"protocol": "vnc", "name": "n"}, "Field 'address' is required"),
                              ({"protocol": "VNC", "name": "n", "address": "a"}, "Field 'protocol' is invalid"),
                              ({"protocol": "telnet", "name": "n", "address": "a"}, "Field 'protocol' is invalid")):
            error(server, "PUT", "/connection", 400, message, body)
        uid = curl(server, "PUT", "/connection", {"protocol": "rdp", "name": "R", "address": "10.0.0.1",
                                                 "rdp.username": "u", "rdp.password": "p", "rdp.domain": "D",
                                                 "notes": "first"}).json()["uid"]
        error(server, "PUT", "/connection/" + uid, 400, "Connection protocol cannot be modified", {"protocol": "rdp"})
        answer = curl(server, "PUT", "/connection/" + uid, {"name": ""})
        expect(answer.status == 400 and answer.json()["error"] == "Fields not validated", "validation %r" % answer.body)
        fields = answer.json()["fields"]
        expect(fields and fields[0]["key"] == "name" and fields[0]["message"] == "errorServerName" and fields[0]["detail"],
               "failed fields %r" % fields)
        expect(curl(server, "GET", "/connection/" + uid).json()["name"] == "R", "failed validation saves nothing")
        # A value that does not fit its key's editor is refused naming the key, on every kind of entry.
        before = curl(server, "GET", "/connection/" + uid).json()
        for path, change, key in (("/connection/" + uid, {"rdp.port": 1e300}, "rdp.port"),
                                  ("/connection/" + uid, {"port": 2 ** 63}, "port"),
                                  ("/connection/" + uid, {"rdp.port": -3389}, "rdp.port"),
                                  ("/connection/" + uid, {"rdp.username": 7, "notes": "x"}, "rdp.username"),
                                  ("/connection/" + uid, {"macAddress": "00:1a:2b:3c:4d:5g"}, "macAddress"),
                                  ("/computer/m1/vnc_5901", {"port": "5901"}, "port"),
                                  ("/computer/m1", {"privacy.storeThumbnail": "no"}, "privacy.storeThumbnail")):
            answer = curl(server, "PUT", path, change)
            named = [field.get("key") for field in answer.json().get("fields", [])] if answer.status == 400 else []
            expect(answer.json().get("error") == "Fields not validated" and key in named,
                   "PUT %s %r answered %d %r" % (path, change, answer.status, answer.body))
        expect(curl(server, "GET", "/connection/" + uid).json() == before, "refused values save nothing")
        check(curl(server, "PUT", "/connection/" + uid, {"notes": None, "name": "R2"}), 200, {"uid": uid}, "change")
        entry = curl(server, "GET", "/connection/" + uid).json()
        expect(entry["name"] == "R2" and "notes" not in entry, "null removes a key: %r" % entry)
        error(server, "PUT", "/connection/nope", 404, "Connection not found", {"name": "x"})
        error(server, "PUT", "/connection/%s/other" % uid, 404, "Unknown subpath", {})
        error(server, "PUT", "/connection/%s/credentials/more" % uid, 404, "Unknown subpath", {})
        check(curl(server, "PUT", "/connection/%s/credentials" % uid, {"rdp.username": "only"}), 200, {}, "creds")
        check(curl(server, "GET", "/connection/%s/credentials" % uid), 200, {"rdp.username": "only"},
              "absent credential keys are cleared")
        check(curl(server, "DELETE", "/connection/%s/credentials" % uid), 200, {}, "clear credentials")
        check(curl(server, "GET", "/connection/%s/credentials" % uid), 200, {}, "cleared")
        error(server, "DELETE", "/connection/%s/other" % uid, 404, "Unknown subpath")
        error(server, "PUT", "/nothing", 404, "Unknown path for PUT", {})
        error(server, "DELETE", "/nothing/x", 404, "Unknown path")
        # Groups.
        error(server, "PUT", "/group", 400, "No new name specified", {})
        group = curl(server, "PUT", "/group", {"name": "G"}).json()["uid"]
        check(curl(server, "PUT", "/group/" + group, {"name": "G2"}), 200, {}, "rename group")
        error(server, "PUT", "/group/" + group, 400, "No new name specified", {"title": "x"})
        error(server, "PUT", "/group/__unifiedScanner__", 404, "No group with this UID", {"name": "x"})
        check(curl(server, "PUT", "/group/__allServers__", {"name": "Everything"}), 200, {}, "rename all")
        expect(curl(server, "GET", "/groups").json() == [{"uid": "__allServers__", "name": "Everything"},
                                                         {"uid": group, "name": "G2"}], "groups after renames")
        error(server, "DELETE", "/group/__allServers__", 400, "Main group cannot be removed")
        error(server, "DELETE", "/group", 404, "Group UID is expected")
        error(server, "DELETE", "/group/nope", 404, "No group with this UID")
        check(curl(server, "PUT", "/connection/" + uid, {"categories": [group]}), 200, {"uid": uid}, "into group")
        expect([m["uid"] for m in curl(server, "GET", "/group/" + group).json()] == [uid], "group member")
        # Cloud computers and subsettings.
        check(curl(server, "PUT", "/computer/m1", {"notes": "hello"}), 200, {"uid": "uidm1"}, "computer notes")
        expect(curl(server, "GET", "/computer/m1").json().get("notes") == "hello", "notes kept")
        check(curl(server, "PUT", "/computer/m1", {"notes": None}), 200, {"uid": "uidm1"}, "notes removed")
        expect("notes" not in curl(server, "GET", "/computer/m1").json(), "notes gone")
        error(server, "PUT", "/computer/nope", 404, "Machine not found", {})
        error(server, "PUT", "/computer/m1", 400, "Bad parameters dictionary", "[]")
        error(server, "PUT", "/computer", 404, "Bad path", {})
        for sub in ("actions", "connections", "vnc_5999"):
            error(server, "PUT", "/computer/m1/" + sub, 404, "Subsettings not found", {})
        check(curl(server, "PUT", "/computer/m1/vnc_5901", {"notes": "sub"}), 200, {"uid": "m1 VNC 5901"}, "subsetting")
        expect(curl(server, "GET", "/computer/m1/vnc_5901").json().get("notes") == "sub", "subsetting kept")
        check(curl(server, "PUT", "/computer/m1/vnc_5901/credentials", {"apple.username": "au"}), 200, {}, "sub creds")
        check(curl(server, "GET", "/computer/m1/vnc_5901/credentials"), 200, {"apple.username": "au"}, "sub creds")
        error(server, "DELETE", "/computer/m1/vnc_5901", 404, "Unknown computer subpath")
        check(curl(server, "DELETE", "/computer/m1/%s/credentials" % quoted("m1 VNC 5901")), 200, {}, "clear sub")
        check(curl(server, "GET", "/computer/m1/vnc_5901/credentials"), 200, {}, "sub creds cleared")
        error(server, "DELETE", "/computer/m1/%s/other" % quoted("m1 VNC 5901"), 404, "Unknown subsetting subpath")
        check(curl(server, "DELETE", "/computer/m1/" + quoted("m1 VNC 5901")), 200, {}, "remove subsetting")
        expect("notes" not in curl(server, "GET", "/computer/m1/vnc_5901").json(), "subsetting made anew")
        error(server, "DELETE", "/computer", 404, "Missing computer id")
        error(server, "DELETE", "/computer/nope", 404, "Wrong computer id")
        check(curl(server, "DELETE", "/computer/m1"), 200, {}, "remove computer")
        error(server, "GET", "/computer/m1", 404, "Computer not found")
        server.stop()
    # What was saved is there for the next run; removals go for good.
    with Server(data) as server:
        expect(curl(server, "GET", "/connection/" + uid).json()["name"] == "R2", "stored across runs")
        expect(curl(server, "GET", "/groups").json()[1] == {"uid": group, "name": "G2"}, "group stored")
        check(curl(server, "DELETE", "/group/" + group), 200, {}, "remove group")
        check(curl(server, "DELETE", "/connection/" + uid), 200, {}, "remove connection")
        error(server, "DELETE", "/connection/" + uid, 404, "Connection not found")
        error(server, "DELETE", "/connection", 404, "Missing uid")
        server.stop()
    with Server(data) as server:
        error(server, "GET", "/connection/" + uid, 404, "Connection not found")
        expect(len(curl(server, "GET", "/groups").json()) == 1, "group removed for good")
        server.stop()


def gateways_case():
    data = folder()
    with Server(data) as server:
        for kind, list_path, missing, gone in (
                ("credentials", "/credentials", "No credentials with this UID", "Credentials not found"),
                ("sshserver", "/sshservers", "No sshserver/rdgateway with this UID", "SSH server not found"),
                ("rdgateway", "/rdgateways", "No sshserver/rdgateway with this UID", "RD gateway not found")):
            body = {"credentials": {"name": "C", "username": "u", "password": SECRETS[2]},
                    "sshserver": {"host": "h", "port": 2200, "username": "u", "auth_type": "password",
                                  "password": SECRETS[3]},
                    "rdgateway": {"host": "h", "port": 4433, "username": "u", "password": SECRETS[4]}}[kind]
            uid = curl(server, "PUT", "/" + kind, body).json()["uid"]
            change = {"name": "C2"} if kind == "credentials" else {"host": "h2"}
            check(curl(server, "PUT", "/%s/%s" % (kind, uid), change), 200, {}, "change " + kind)
            items = curl(server, "GET", list_path).json()
            expect(len(items) == 1 and items[0]["uid"] == uid, "%s list %r" % (kind, items))
            if kind == "credentials":
                expect(items[0]["name"] == "C2" and items[0]["username"] == "u", "credential %r" % items)
            else:
                expect(items[0]["host"] == "h2" and items[0]["port"] == body["port"] and items[0]["username"] == "u",
                       "a change keeps the other keys: %r" % items)
            no_secrets(curl(server, "GET", list_path), list_path)
            error(server, "PUT", "/%s/nope" % kind, 404, missing, change)
            error(server, "PUT", "/" + kind, 400, "Bad parameters dictionary", "\"text\"")
            error(server, "DELETE", "/" + kind, 404, "Missing uid")
            check(curl(server, "DELETE", "/%s/%s" % (kind, uid)), 200, {}, "remove " + kind)
            error(server, "DELETE", "/%s/%s" % (kind, uid), 404, gone)
            expect(curl(server, "GET", list_path).json() == [], "%s removed" % kind)
        error(server, "PUT", "/sshserver", 400, "Failure on credential import",
              {"host": "h", "auth_type": "public_key", "private_key": "***not base64***"})
        expect(curl(server, "GET", "/sshservers").json() == [], "a failed import saves nothing")
        key = base64.b64encode(b"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n")
        uid = curl(server, "PUT", "/sshserver", {"host": "k", "auth_type": "public_key", "private_key": key.decode(),
                                                 "passphrase": SECRETS[3]}).json()["uid"]
        answer = curl(server, "GET", "/sshservers")
        expect(answer.json()[0]["auth_type"] == "public_key" and b"BEGIN" not in answer.body
               and key not in answer.body, "key never answered: %r" % answer.body)
        check(curl(server, "DELETE", "/sshserver/" + uid), 200, {}, "remove key server")
        server.stop()


def actions_case():
    data = folder()
    with Server(data, "--cloud", cloud_file(data)) as server:
        uid = curl(server, "PUT", "/connection", {"protocol": "vnc", "name": "V", "address": "10.0.0.2"}).json()["uid"]
        for path, printed in (("/computer/m1/ft?protocol=vnc&port=5901", "action fileTransfer m1 VNC 5901"),
                              ("/computer/m1/control", "action control m1 OMRA"),
                              ("/computer/m1/multiview/extra?protocol=rdp", "action multiView m1 RDP"),
                              ("/connection/%s/curtain" % uid, "action curtain " + uid),
                              ("/connection/%s/chat/x/y" % uid, "action chat " + uid),
                              ("/connection/unknown-uid/observe", "action observe unknown-uid")):
            check(curl(server, "ACTION", path), 200, {}, path)
            line = server.line()
            expect(line == printed, "%s printed %r, wanted %r" % (path, line, printed))
        error(server, "ACTION", "/computer/m1/control?protocol=ssh", 400, "Wrong protocol")
        error(server, "ACTION", "/computer/m1/control?protocol=omra", 400, "Wrong protocol")
        error(server, "ACTION", "/computer/m1/fly", 400, "Wrong action")
        error(server, "ACTION", "/computer/m1", 404, "Missing computer ID and/or action")
        error(server, "ACTION", "/connection/%s/fileTransfer" % uid, 400, "Wrong action")
        error(server, "ACTION", "/connection/" + uid, 404, "Missing UID and/or action")
        error(server, "ACTION", "/groups/x/y", 404, "unknown path for ACTION")
        # Nothing else was performed.
        check(curl(server, "ACTION", "/connection/%s/ft" % uid), 200, {}, "ft")
        expect(server.line() == "action fileTransfer " + uid, "only the accepted actions were performed")
        server.stop()


def static_case():
    data = folder()
    root = os.path.join(data, "www")
    os.makedirs(root)
    for name, content in (("readme.txt", b"read me"), ("data.JSON", b"{}"), ("app.js", b"x=1"), ("page.html", b"<p>"),
                          ("blob", b"\x00\x01")):
        with open(os.path.join(root, name), "wb") as handle:
            handle.write(content)
    with open(os.path.join(data, "outside.txt"), "w") as handle:
        handle.write("outside")
    with Server(data, "--static", "/static=" + root) as server:
        for path, kind, content in (("/static/readme.txt", "text/plain", b"read me"),
                                    ("/static/data.JSON", "application/octet-stream", b"{}"),
                                    ("/static/app.js", "application/javascript", b"x=1"),
                                    ("/static/page.html", "text/html", b"<p>"),
                                    ("/static/blob", "application/octet-stream", b"\x00\x01")):
            answer = curl(server, "GET", path)
            expect(answer.status == 200 and answer.header("content-type") == kind and answer.body == content,
                   "%s: %d %r %r" % (path, answer.status, answer.headers, answer.body))
        for path in ("/static/../outside.txt", "/static/%2e%2e/outside.txt", "/static/missing.txt",
                     "/static/sub/../../outside.txt"):
            answer = curl(server, "GET", path)
            expect(answer.status == 404 and answer.body == b"not found", "%s: %d %r" % (path, answer.status, answer.body))
        # Other paths go on to the API.
        check(curl(server, "GET", "/groups"), 200, None, "API beside the router")
        server.stop()


def listen_case():
    data = folder()
    for address, twin in (("127.0.0.1", "::1"), ("0.0.0.0", "::"), ("127.0.0.2", None), ("::1", None)):
        with Server(data, "--address", address, words=2 if twin else 1) as server:
            if twin:
                expect(server.port6 == server.port, "twin on the same port")
                check(curl(server, "GET", "/groups", v6=True), 200, None, "twin of %s answers" % address)
            else:
                expect(server.port6 is None, "no twin for %s" % address)
            if ":" not in address:
                answer = curl(server, "GET", "/groups", host="localhost:%d" % server.port, address=address)
                expect(answer.status == 200, "IPv4 socket of %s" % address)
            else:
                server.port6 = server.port
                check(curl(server, "GET", "/groups", v6=True), 200, None, "IPv6 endpoint")
            server.stop()
            if address == "127.0.0.2":
                expect(any("not listening on v6" in line for line in server.errors), "log: %s" % server.errors)
    # A port in use: the failure listener reports it and the tool ends with the code.
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    port = busy.getsockname()[1]
    done = subprocess.run([TOOL, "api", "serve", "--port", str(port), "--data", data, "--user", USER, "--pass",
                           PASSWORD], capture_output=True, timeout=TIMEOUT)
    busy.close()
    expect(done.returncode == 1 and b"zvtool: error -1" in done.stderr and b"listening" not in done.stdout,
           "busy port: %r %r" % (done.returncode, done.stderr[-300:]))


def connectable(family, address, port):
    with socket.socket(family) as probe:
        probe.settimeout(1)
        return probe.connect_ex((address, port)) == 0


def zevolan_case():
    """The program itself with the API enabled in its settings store: it answers on 127.0.0.1 and its ::1 twin
    with the install token; with a master password set it serves nothing (the API waits for the gate)."""
    program = os.environ.get("ZEVOLAN")
    if not program:
        print("SKIP: ZEVOLAN comes from ctest")
        sys.exit(0)
    home = folder()
    config = os.path.join(home, "config")
    os.makedirs(os.path.join(config, "zevolan"))
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_STATE_HOME=os.path.join(home, "state"), XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")

    def settings(**extra):
        values = {"webapi.isEnabled": True, "webapi.address": "127.0.0.1", "webapi.port": port,
                  "keychain.backend": "memory", **NO_OUTSIDE_NETWORK, **extra}
        with open(os.path.join(config, "zevolan", "settings.plist"), "wb") as handle:
            plistlib.dump(values, handle)

    settings(masterPassword="gate")
    gated = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    try:
        expect(gated.stdout.readline().startswith(b"Orbelia Vantoria "), "the program started")
        expect(not connectable(socket.AF_INET, "127.0.0.1", port), "with a master password nothing is served")
        gated.send_signal(signal.SIGTERM)
        expect(gated.wait(TIMEOUT) == 0, "zevolan ends on SIGTERM")
    finally:
        if gated.poll() is None:
            gated.kill()
            gated.wait(TIMEOUT)
    settings()
    process = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    errors = []
    threading.Thread(target=Server._read, args=(process.stderr, errors.append), daemon=True).start()
    try:
        expect(process.stdout.readline().startswith(b"Orbelia Vantoria "), "the program started")
        server = type("Endpoint", (), {"port": port, "port6": port})()
        token_path = os.path.join(config, "zevolan", "webapi.token")
        answer = None
        for _ in range(500):
            if os.path.exists(token_path) and connectable(socket.AF_INET6, "::1", port):
                answer = curl(server, "GET", "/groups", auth=("token", open(token_path).read().strip()))
                break
            if process.poll() is not None:
                expect(False, "zevolan ended: %s" % errors[-5:])
            threading.Event().wait(0.02)
        expect(answer is not None and answer.status == 200, "zevolan answers on 127.0.0.1")
        token = open(token_path).read().strip()
        check(curl(server, "GET", "/groups", auth=("token", token), v6=True), 200,
              [{"uid": "__allServers__", "name": "All computers"}], "zevolan answers on ::1")
        expect(curl(server, "GET", "/groups", auth=None).status == 401, "zevolan asks for credentials")
        process.send_signal(signal.SIGTERM)
        expect(process.wait(TIMEOUT) == 0, "zevolan ends on SIGTERM")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(TIMEOUT)


CASES = {"routing": routing_case, "reads": reads_case, "writes": writes_case, "actions": actions_case,
         "gateways": gateways_case, "static": static_case, "listen": listen_case, "zevolan": zevolan_case}

if __name__ == "__main__":
    CASES[CASE]()
