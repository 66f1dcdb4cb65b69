"""The local REST API of a running zevolan, driven with curl as another program on the machine drives it (JOURNEY
api): the API turned on in the program's settings on a free loopback port, guarded by the install token of the
program's configuration folder.

- the computer list read through the API; a computer made with PUT shows in the Computer List window, is changed,
  and removed through the API is gone from the window; one removed in the window is gone from the API;
- ACTION control opens the computer's session window against the journey's Xvnc, and ACTION multiview the
  multi-viewer, as the window's own actions do;
- a value of the wrong type or out of range (a port of "abc", 5901.7, true or 70000) is refused with a 400 naming
  the field, and nothing is stored; what GET shows of a VNC and an RDP computer is taken back by PUT as it is, the
  hardware address kept as its six bytes in the stored file;
- every resource answers strict JSON (string keys, no NaN, no duplicate names), errors included;
- refusals: no token or a wrong one (401), a Host that names another machine (403), a body over the limit (413 with
  a JSON error), a body that is no JSON object (400);
- with a master password set, a second program (a home of its own) serves nothing until the password is typed into
  its gate, then answers."""
import hashlib
import json
import os
import plistlib
import re
import socket
import subprocess
import tempfile

import zevolan_program as zp
from zevolan_program import Failure

TOKEN_USER = "token"
PRODUCT = "Orbelia Vantoria"
BIG_BODY = 5 * 1024 * 1024
MASTER_PASSWORD = "gate-7"
# How earlier versions stored a master password: the MD5 digest of it and this suffix, upper-case hexadecimal.
LEGACY_SALT = "bluemarblecactusx"


def settings(port):
    """What the program's settings hold for the API to run on PORT."""
    return {"webapi.isEnabled": True, "webapi.address": "127.0.0.1", "webapi.port": port}


def strict_json(text):
    """TEXT read as JSON the strict way: Python's reader with NaN and Infinity refused and every object's names
    unique. Number keys cannot even be written as JSON text, so their text fails here as well."""
    def no_constant(name):
        raise ValueError("%s is no JSON" % name)

    def unique(pairs):
        names = [name for name, _ in pairs]
        if len(names) != len(set(names)):
            raise ValueError("a name twice in %s" % names)
        return dict(pairs)

    return json.loads(text, parse_constant=no_constant, object_pairs_hook=unique)


class Api:
    """curl against the program's API on PORT with the install token of its configuration folder."""

    def __init__(self, program, port):
        self.program, self.port = program, port
        self.base = "http://127.0.0.1:%d" % port
        path = os.path.join(program.home, ".config", "zevolan", "webapi.token")
        self.token = zp.poll(lambda: os.path.exists(path) and open(path).read().strip(), "the install token file",
                             alive=program.alive)

    def call(self, method, path, body=None, user=None, headers=(), content_type="application/json", data_file=None):
        """(status, body text) of one request."""
        words = ["curl", "-sS", "-X", method, "-o", "-", "-w", "\n%{http_code}", "--max-time", "60"]
        if user is not False:
            words += ["-u", user or "%s:%s" % (TOKEN_USER, self.token)]
        for header in headers:
            words += ["-H", header]
        if body is not None or data_file is not None:
            words += ["-H", "Content-Type: %s" % content_type]
            words += ["--data-binary", "@" + data_file if data_file else body]
        done = subprocess.run(words + [self.base + path], capture_output=True, text=True, timeout=90)
        if done.returncode != 0:
            raise Failure("curl %s %s ended with %d: %s" % (method, path, done.returncode, done.stderr.strip()))
        text, _, status = done.stdout.rpartition("\n")
        return int(status), text

    def json(self, method, path, body=None, expect=200, **options):
        status, text = self.call(method, path, json.dumps(body) if body is not None else None, **options)
        if status != expect:
            raise Failure("%s %s answered %d, not %d: %s" % (method, path, status, expect, text[:300]))
        try:
            return strict_json(text)
        except ValueError as error:
            raise Failure("%s %s answered no strict JSON (%s): %s" % (method, path, error, text[:300]))


def window_rows(program, since, count):
    """The Computer List window rebuilt its rows to COUNT after SINCE (none: "rows: 0, placeholder shown.")."""
    program.wait_log(re.compile(r"\brows: %d[.,]" % count), since, timeout=60)


def listed(api, uid):
    return any(item.get("uid") == uid for item in api.json("GET", "/group/__allServers__"))


def made_shows_in_window(api, server, state):
    program = api.program
    program.find_window("Computer List")
    since = program.mark()
    answer = api.json("PUT", "/connection", {"protocol": "vnc", "name": "Api Tiger", "address": "127.0.0.1",
                                             "port": server.port})
    uid = answer.get("uid")
    if not uid:
        raise Failure("PUT /connection answered %s" % answer)
    state["uid"] = uid
    window_rows(program, since, 1)
    if not listed(api, uid):
        raise Failure("the new computer %s is not in GET /group/__allServers__" % uid)
    return uid


def changed(api, state):
    api.json("PUT", "/connection/%s" % state["uid"], {"name": "Api Tiger Two"})
    shown = api.json("GET", "/connection/%s" % state["uid"])
    if shown.get("name") != "Api Tiger Two" or shown.get("protocol") != "vnc":
        raise Failure("GET after the change shows %s" % shown)
    refused = api.json("PUT", "/connection/%s" % state["uid"], {"protocol": "rdp"}, expect=400)
    if "error" not in refused:
        raise Failure("a changed protocol answered %s" % refused)


def rdp_port_taken(api):
    """An RDP computer made and changed with "port" keeps that port as its own ("rdp.port"), and its session dials
    it: a listener on the port hears the program connect. Both port keys with different values are refused."""
    program = api.program
    listeners = []
    uid = None
    try:
        for _ in range(2):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(60)
            listeners.append(listener)
        ports = [listener.getsockname()[1] for listener in listeners]
        uid = api.json("PUT", "/connection", {"protocol": "rdp", "name": "Api Desk", "address": "127.0.0.1",
                                              "port": ports[0]}).get("uid")
        shown = api.json("GET", "/connection/%s" % uid)
        if shown.get("rdp.port") != ports[0] or "port" in shown:
            raise Failure("made with port %d, the computer shows %s" % (ports[0], shown))
        api.json("PUT", "/connection/%s" % uid, {"port": ports[1]})
        shown = api.json("GET", "/connection/%s" % uid)
        if shown.get("rdp.port") != ports[1] or "port" in shown:
            raise Failure("changed to port %d, the computer shows %s" % (ports[1], shown))
        refused = api.json("PUT", "/connection/%s" % uid, {"port": 3390, "rdp.port": 3391}, expect=400)
        if "'port'" not in refused.get("error", ""):
            raise Failure("two ports answered %s" % refused)
        api.json("ACTION", "/connection/%s/control" % uid)
        try:
            dialled, _ = listeners[1].accept()
        except socket.timeout:
            raise Failure("nothing dialled port %d" % ports[1])
        dialled.close()
        return "rdp.port %d, dialled" % ports[1]
    finally:
        for listener in listeners:
            listener.close()
        if uid is not None:
            program.close_windows(r"Api Desk.*")
            api.call("DELETE", "/connection/%s" % uid)


# Bodies whose value does not fit its key, and the key the refusal names.
MISTYPED = [({"port": "abc"}, "port"), ({"port": 5901.7}, "port"), ({"port": True}, "port"),
            ({"port": 70000}, "port"), ({"port": 2 ** 32 + 5901}, "port"), ({"name": 5}, "name"),
            ({"address": ["127.0.0.1"]}, "address"), ({"ssh.useTunnel": "yes"}, "ssh.useTunnel"),
            ({"macAddress": "00:1a:2b"}, "macAddress")]
MAC = "00:1a:2b:3c:4d:5e"


def refused_naming(answer, field, what):
    named = [item.get("key") for item in answer.get("fields", []) if isinstance(item, dict)]
    if answer.get("error") != "Fields not validated" or field not in named:
        raise Failure("%s answered %s, naming %s rather than %r" % (what, answer, named, field))


def mistyped_refused(api, state):
    """A value of the wrong type or out of range is refused with a 400 that names the field, and nothing is
    stored: neither on a stored computer nor as a new one, whose "port" stands for the RDP computer's own key."""
    uid = state["uid"]
    before = api.json("GET", "/connection/%s" % uid)
    for change, field in MISTYPED:
        answer = api.json("PUT", "/connection/%s" % uid, change, expect=400)
        refused_naming(answer, field, "PUT %s" % json.dumps(change))
    after = api.json("GET", "/connection/%s" % uid)
    if after != before:
        raise Failure("the refused changes were stored: %s became %s" % (before, after))
    count = len(api.json("GET", "/group/__allServers__"))
    for protocol in ("vnc", "rdp"):
        answer = api.json("PUT", "/connection", {"protocol": protocol, "name": "Api Mistyped", "address": "127.0.0.1",
                                                 "port": "abc"}, expect=400)
        refused_naming(answer, "port", "a new %s computer with port \"abc\"" % protocol)
    if len(api.json("GET", "/group/__allServers__")) != count:
        raise Failure("a refused new computer was stored")
    return "%d refusals, nothing stored" % (len(MISTYPED) + 2)


def stored_mac(program, uid):
    """The "macAddress" of the computer UID as its stored file keeps it, once the file has one."""
    path = os.path.join(program.home, ".local", "share", "zevolan", "deviceSettings", uid + ".zvserver")

    def found():
        try:
            with open(path, "rb") as stored:
                return plistlib.load(stored).get("macAddress")
        except (OSError, plistlib.InvalidFileException):
            return None
    return zp.poll(found, "a stored macAddress of %s" % uid, 60, program.alive)


def written_back(api, state):
    """What GET shows of a VNC and an RDP computer is taken back by PUT as it is ("protocol" aside, which names
    the kind and cannot change) and changes nothing: the hardware address shown as text is kept as its six bytes,
    as the program stores it."""
    uids = [state["uid"]]
    api.json("PUT", "/connection/%s" % state["uid"], {"macAddress": MAC})
    made = api.json("PUT", "/connection", {"protocol": "rdp", "name": "Api Round", "address": "127.0.0.1",
                                           "port": 3391})["uid"]
    uids.append(made)
    try:
        for uid in uids:
            shown = api.json("GET", "/connection/%s" % uid)
            body = {key: value for key, value in shown.items() if key != "protocol"}
            api.json("PUT", "/connection/%s" % uid, body)
            again = api.json("GET", "/connection/%s" % uid)
            if again != shown:
                raise Failure("written back, %s became %s" % (shown, again))
        mac = stored_mac(api.program, state["uid"])
        if mac != bytes.fromhex(MAC.replace(":", "")):
            raise Failure("the hardware address %s is stored as %r" % (MAC, mac))
        return "%d computers, %s" % (len(uids), ", ".join(sorted(shown)))
    finally:
        api.call("DELETE", "/connection/%s" % made)


def every_resource_strict(api, state):
    uid = state["uid"]
    paths = [("GET", "/groups", 200), ("GET", "/group/__allServers__", 200), ("GET", "/connection/" + uid, 200),
             ("GET", "/connection/%s/credentials" % uid, 200), ("GET", "/connection/%s/actions" % uid, 200),
             ("GET", "/credentials", 200), ("GET", "/sshservers", 200), ("GET", "/rdgateways", 200),
             ("GET", "/connection/%s/other" % uid, 404), ("GET", "/connection/no-such-uid", 404),
             ("GET", "/computer/no-such-machine", 404), ("GET", "/actions", 501), ("PATCH", "/groups", 404),
             ("ACTION", "/connection/%s/fileTransfer" % uid, 400), ("ACTION", "/connection/%s" % uid, 404)]
    seen = []
    for method, path, status in paths:
        answer = api.json(method, path, expect=status)
        if status != 200 and not isinstance(answer, dict) or status != 200 and "error" not in answer:
            raise Failure("%s %s answered %s without an error" % (method, path, answer))
        seen.append(path)
    actions = [a.get("type") for a in api.json("GET", "/connection/%s/actions" % uid)]
    if "control" not in actions or "observe" not in actions:
        raise Failure("the computer's actions are %s" % actions)
    shown = api.json("GET", "/connection/" + uid)
    if any(not isinstance(key, str) for key in shown):
        raise Failure("keys that are no text: %s" % shown)
    if "vncPassword" in shown:
        raise Failure("a secret is shown: %s" % shown)
    return "%d answers, actions %s" % (len(seen), ", ".join(actions))


def action_opens_session(api, server, state):
    program = api.program
    since = program.mark()
    api.json("ACTION", "/connection/%s/control" % state["uid"])
    window = program.wait_window_or_prompt(r"Api Tiger Two \(VNC\)( - .*)?", server.password)
    program.close_window(window)
    zp.poll(lambda: not program.windows(r"Api Tiger Two \(VNC\)( - .*)?"), "the session window closed", 60,
            program.alive)
    # The closed window's placement is stored with the computer, by display number: still JSON with text names.
    program.wait_log("adding window state.", since, timeout=60)
    shown = api.json("GET", "/connection/%s" % state["uid"])
    return "stored keys after the session: %d" % len(shown)


def action_opens_multiviewer(api, state):
    program = api.program
    title = r".* - Observing \(1\)( - .*)?"
    api.json("ACTION", "/connection/%s/multiview" % state["uid"])
    window = program.find_window(title)
    program.close_window(window)
    zp.poll(lambda: not program.windows(title), "the multi-viewer closed", 60, program.alive)


def removed_in_api(api, state):
    program = api.program
    since = program.mark()
    api.json("DELETE", "/connection/%s" % state["uid"])
    window_rows(program, since, 0)
    api.json("GET", "/connection/%s" % state["uid"], expect=404)
    if listed(api, state["uid"]):
        raise Failure("the removed computer is still listed")


def removed_in_window(api, server):
    program = api.program
    window = program.find_window("Computer List")
    since = program.mark()
    uid = api.json("PUT", "/connection", {"protocol": "vnc", "name": "Api Doomed", "address": "127.0.0.1",
                                          "port": server.port})["uid"]
    window_rows(program, since, 1)
    line = program.found("rows at ")
    origin = [int(v) for v in line.rsplit("rows at ", 1)[1].split(" ")[0].split(",")] if line else [0, 60]
    since = program.mark()
    program.activate(window)
    program.desktop.run("xdotool", "mousemove", "--window", window, str(origin[0] + 60), str(origin[1] + 8),
                        "click", "1", check=True)
    program.wait_log("selection changed to 1 computers", since, timeout=60)
    program.key("Delete")
    program.wait_log("delete: route", since, timeout=60)
    program.wait_log("alert: Do you want to remove", since, timeout=60)

    def alert_active():
        active = program.desktop.run("xdotool", "getactivewindow").stdout.strip()
        return active if active and active != window else None

    # The question is a window of its own over the list; "Remove" is its default button.
    alert = zp.poll(alert_active, "the removal question active", 60, program.alive)
    # The window manager's title for it is the product's name, as every other alert's.
    named = program.desktop.run("xdotool", "getwindowname", alert).stdout.strip()
    if named != PRODUCT:
        raise Failure("the removal question is titled %r, not %r" % (named, PRODUCT))
    program.key("Return")
    program.wait_log("(removeServers) returns 0", since, timeout=60)
    zp.poll(lambda: api.call("GET", "/connection/%s" % uid)[0] == 404, "the computer gone from the API", 60,
            program.alive)
    if listed(api, uid):
        raise Failure("the computer removed in the window is still in GET /group/__allServers__")


def refusals(api):
    told = []
    for what, user in (("no token", False), ("a wrong token", "%s:%s" % (TOKEN_USER, "0" * 64))):
        status, text = api.call("GET", "/groups", user=user)
        if status != 401:
            raise Failure("%s answered %d: %s" % (what, status, text[:200]))
        told.append("%s 401" % what)
    answer = api.json("GET", "/groups", expect=403, headers=["Host: api.example.net:%d" % api.port])
    if answer.get("error") is None:
        raise Failure("another Host answered %s" % answer)
    told.append("Host 403")
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as big:
        big.write('{"name":"' + "x" * BIG_BODY + '"}')
    try:
        status, text = api.call("PUT", "/group", data_file=big.name)
    finally:
        os.unlink(big.name)
    if status != 413 or strict_json(text).get("error") is None:
        raise Failure("a 5 MB body answered %d: %s" % (status, text[:200]))
    told.append("5 MB 413")
    for body, content_type in (("{not json", "application/json"), ("[1, 2]", "application/json"),
                               ('{"name": "x"}', "application/json; charset=utf-8"), ('{1: "x"}', "application/json")):
        status, text = api.call("PUT", "/group", body=body, content_type=content_type)
        if status != 400 or strict_json(text).get("error") != "Bad parameters dictionary":
            raise Failure("the body %r (%s) answered %d: %s" % (body, content_type, status, text[:200]))
    told.append("bad bodies 400")
    return ", ".join(told)


def loopback_only(api):
    """The API listens on the loopback addresses and nowhere else."""
    out = subprocess.run(["ss", "-Hltn", "sport = :%d" % api.port], capture_output=True, text=True).stdout
    local = [line.split()[3] for line in out.splitlines() if line.split()]
    if not local or any(not (a.startswith("127.0.0.1:") or a.startswith("[::1]:")) for a in local):
        raise Failure("listening on %s" % local)
    return " ".join(local)


def connectable(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            return True
    except OSError:
        return False


def gate_first(binary, desktop, folder, artefacts):
    """The API of a program behind a master password opens only once the gate has the password."""
    port = zp.free_port()
    digest = hashlib.md5((MASTER_PASSWORD + LEGACY_SALT).encode()).hexdigest().upper()
    values = dict(settings(port), masterPassword=digest)
    gated = zp.Program(binary, desktop, os.path.join(folder, "gated"), settings=values, artefacts=artefacts,
                       name="zevolan-api-gated")
    try:
        gate = gated.find_window(r".* Master Password")
        if connectable(port) or gated.found("web api listening"):
            raise Failure("the API serves behind the master password")
        gated.activate(gate)
        gated.type(MASTER_PASSWORD)
        gated.key("Return")
        gated.wait_log("web api listening at 127.0.0.1:%d" % port)
        api = Api(gated, port)
        groups = api.json("GET", "/groups")
        problem = gated.quit()
        if problem is not None:
            raise Failure(problem[:2000])
        return "%d group(s) once the gate opened" % len(groups)
    finally:
        gated.kill()


def journey_api(group, program, port, named):
    name, server = named[0]
    program.wait_log("web api listening at 127.0.0.1:%d" % port)
    api = Api(program, port)
    state = {}
    group.case("the API lists the groups", lambda: "%d group(s)" % len(api.json("GET", "/groups")))
    group.case("the API listens on loopback only", loopback_only, api)
    if not group.case("a computer made with PUT shows in the Computer List window", made_shows_in_window, api,
                      server, state):
        return
    group.case("PUT changes the computer", changed, api, state)
    group.case("an RDP computer made and changed with \"port\" dials that port", rdp_port_taken, api)
    group.case("a value of the wrong type or out of range is refused naming the field", mistyped_refused, api,
               state)
    group.case("what GET shows of a computer is taken back by PUT as it is", written_back, api, state)
    group.case("every resource answers strict JSON", every_resource_strict, api, state)
    group.case("ACTION control opens the computer's session window", action_opens_session, api, server, state)
    group.case("ACTION multiview opens the multi-viewer over the computer", action_opens_multiviewer, api, state)
    group.case("a computer removed through the API is gone from the window", removed_in_api, api, state)
    group.case("a computer removed in the window is gone from the API", removed_in_window, api, server)
    group.case("the API refuses what it must", refusals, api)
    group.case("behind a master password the API waits for the gate", gate_first, program.binary, program.desktop,
               os.path.dirname(program.home), program.artefacts)
