"""A cloud gateway for tests: register, ping, logout, pushtokenupdate, clientconnect and the connection
reports as binary property lists, the token refresh and the identity service's two grants as JSON, over
HTTP or HTTPS. Faults are injected per request name; every request is logged as one JSON line.

A "register" whose parameters carry "want_login_status" gets that login status.

The clientconnect file is the reply's dictionary; its "cryptkey_hex" goes out as the data "cryptkey"; POST
/_clientconnect replaces it at run time. Every "connection_ongoing" is answered with a new "ticket".
The account's computers: "machinelist" answers the machines fixture ({"machines", "groups", "lastGroupsUpdate"});
"machinelistupdate" is a long poll answered by the next pushed reply or, after the poll wait, {"msgtype": "timeout"};
"removemachine", "updatemachine", "updateusergroup" and "chat" are answered and recorded. Hooks: POST /__test/push
(the next poll reply), GET /__test/log (one JSON line per request: name, "Authorization", decoded parameters),
POST /__test/register (extra keys of the next "register" replies), POST /__test/fail ({"name", "status"} or
{"name", "drop": true}: the next request of that name).

Usage: gateway.py PORT_FILE LOG_FILE [--cert CERT --key KEY] [--faults JSON] [--machines JSON] [--poll-wait S]
    [--clientconnect JSON]
The faults file maps a request name to one of: {"status": 401} (no body), {"gs_status": -10005},
{"gs_status": -10009}, {"html": true}, {"no_status": true}, {"no_session": true}, {"delay": seconds},
{"http": 500}, {"redirect": URL} (307), {"cookie": ["SET-COOKIE VALUE", ...]} (register); "times" limits how often (default always). POST /_faults replaces them at run time."""
import json
import os
import plistlib
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import serve_announced  # noqa: E402

LOCK = threading.Lock()
FAULTS = {}
COUNTS = {}
LOG_PATH = None
SESSIONS = 0
CLIENTCONNECT = None
MACHINES = {"machines": [], "groups": []}
POLL_WAIT = 20.0
POLL = threading.Condition(LOCK)
PUSHED = []
POLL_GENERATION = [0]
REGISTER_EXTRA = {}
FAIL_NEXT = {}
REQUESTS = []


def log(entry):
    with LOCK:
        with open(LOG_PATH, "a") as out:
            out.write(json.dumps(entry, default=repr) + "\n")


def take_fault(name):
    with LOCK:
        fault = FAULTS.get(name)
        if fault is None:
            return None
        times = fault.get("times")
        if times is not None:
            if times <= 0:
                return None
            fault["times"] = times - 1
        return fault


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        # TLS in the request's own thread: a client that stalls in its handshake holds up no other.
        if self.server.tls is not None:
            self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def reply(self, status, body=b"", content_type=None, headers=()):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def plist(self, value, headers=()):
        self.reply(200, plistlib.dumps(value, fmt=plistlib.FMT_BINARY), "application/x-plist", headers)

    def do_GET(self):
        self.handle_request(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.handle_request(self.rfile.read(length) if length else b"")

    def handle_request(self, body):
        global SESSIONS
        path, _, query = self.path.partition("?")
        decoded = None
        kind = (self.headers.get("Content-Type") or "").split(";")[0]
        if body and kind == "application/x-plist":
            try:
                decoded = plistlib.loads(body)
            except Exception:
                decoded = {"undecodable": body.hex()}
        elif body:
            decoded = body.decode("latin-1")
        name = path.rstrip("/").rsplit("/", 1)[-1]
        log({"method": self.command, "path": path, "query": query, "headers": dict(self.headers.items()),
             "body": decoded, "name": name})
        if path == "/_clientconnect":
            global CLIENTCONNECT
            with LOCK:
                CLIENTCONNECT = json.loads(body or b"null")
            return self.reply(200, b"{}", "application/json")
        if path.startswith("/__test/"):
            return self.test_hook(path, body)
        with LOCK:
            REQUESTS.append({"name": name, "Authorization": self.headers.get("Authorization"),
                             "parameters": decoded if isinstance(decoded, dict) else None, "time": time.time()})
            failure = FAIL_NEXT.pop(name, None)
        if failure is not None:
            if failure.get("drop"):
                self.close_connection = True
                self.connection.shutdown(2)
                return None
            return self.plist({"status": failure.get("status", -1)})
        if path == "/_faults":
            with LOCK:
                FAULTS.clear()
                FAULTS.update(json.loads(body or b"{}"))
            return self.reply(200, b"{}", "application/json")
        if path.endswith("/api/2/idp/token/") or path.endswith("/bc/idp/token") or name == "refresh":
            return self.json_service(path, name, body)
        fault = take_fault(name)
        if fault:
            if "delay" in fault:
                time.sleep(fault["delay"])
            if fault.get("status") == 401:
                return self.reply(401)
            if "redirect" in fault:
                return self.reply(307, b"", None, [("Location", fault["redirect"])])
            if "http" in fault:
                return self.reply(fault["http"], b"<html>error</html>", "text/html")
            if fault.get("html"):
                return self.reply(200, b"<html>maintenance</html>", "text/html")
            if "gs_status" in fault:
                return self.plist({"status": fault["gs_status"]})
            if fault.get("no_status"):
                return self.plist({"hello": "world"})
        if name == "register":
            with LOCK:
                SESSIONS += 1
                session = "sess%028d" % SESSIONS
            reply = {"status": 0, "machineuid": "MUID-1", "machine_name": "test-machine", "login_status": 1}
            if fault and fault.get("no_session"):
                return self.plist(reply)
            reply["session_id"] = session
            request = decoded if isinstance(decoded, dict) else {}
            if "access_token" in request:
                reply["login_status"] = -1 if request["access_token"] == "expired" else 1
                host = self.headers.get("Host", "127.0.0.1")
                scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
                reply["token_info"] = {"token": "%s://%s/refresh" % (scheme, host), "auth": "AUTH-1"}
            elif "login" not in request:
                reply["login_status"] = 0
            if "want_login_status" in request:
                reply["login_status"] = request["want_login_status"]
            reply["user_info"] = {"email": "user@example.com", "name": "Test User", "uid": "U1001",
                                  "profileimage": {"data": b"\x89PNG\r\n\x1a\n-test-image"}}
            base = "%s://%s" % ("https" if isinstance(self.connection, ssl.SSLSocket) else "http",
                                self.headers.get("Host", "127.0.0.1"))
            reply["hub_info"] = {"startpage_url": base + "/web/start", "hub_url": base + "/web/hub",
                                 "controls_url": base + "/web/controls/"}
            with LOCK:
                reply.update(REGISTER_EXTRA)
            reply["user_permissions"] = ["chat", "reports"]
            if "deviceuid" in request and request.get("deviceuid") != request.get("deviceuidsw", request["deviceuid"]):
                reply["multiview"] = True
            headers = [("Set-Cookie", value) for value in fault["cookie"]] if fault and "cookie" in fault else []
            return self.plist(reply, headers)
        if name == "ping":
            return self.plist({"status": 0, "session_id": "pingsession0001"})
        if name == "machinelist":
            with LOCK:
                listing = dict(MACHINES)
            listing["status"] = 0
            return self.plist(listing)
        if name == "machinelistupdate":
            return self.plist(self.long_poll())
        if name == "chat":
            return self.plist({"status": 0, "msgtype": "chat", "echo": decoded if isinstance(decoded, dict) else None})
        if name == "clientconnect":
            if CLIENTCONNECT is None:
                return self.plist({"status": 0, "connection": {"mode": "relay"}})
            reply = {"status": 0}
            for key, value in CLIENTCONNECT.items():
                if key == "cryptkey_hex":
                    reply["cryptkey"] = bytes.fromhex(value)
                else:
                    reply[key] = value
            return self.plist(reply)
        if name == "connection_ongoing":
            with LOCK:
                COUNTS["ticket"] = COUNTS.get("ticket", 0) + 1
                ticket = "TICKET-%d" % COUNTS["ticket"]
            return self.plist({"status": 0, "ticket": ticket})
        return self.plist({"status": 0})

    def long_poll(self):
        """The next pushed reply, or the gateway's own time-out; a newer poll ends this one."""
        with POLL:
            POLL_GENERATION[0] += 1
            mine = POLL_GENERATION[0]
            POLL.notify_all()
            deadline = time.monotonic() + POLL_WAIT
            while True:
                if POLL_GENERATION[0] != mine:
                    return {"status": 0, "msgtype": "timeout"}
                if PUSHED:
                    reply = dict(PUSHED.pop(0))
                    reply.setdefault("status", 0)
                    return reply
                left = deadline - time.monotonic()
                if left <= 0:
                    return {"status": 0, "msgtype": "timeout"}
                POLL.wait(left)

    def test_hook(self, path, body):
        if path == "/__test/log":
            with LOCK:
                lines = "".join(json.dumps(entry, default=repr) + "\n" for entry in REQUESTS)
            return self.reply(200, lines.encode(), "application/x-ndjson")
        value = json.loads(body or b"{}")
        with POLL:
            if path == "/__test/push":
                PUSHED.append(value)
                POLL.notify_all()
            elif path == "/__test/register":
                REGISTER_EXTRA.clear()
                REGISTER_EXTRA.update(value)
            elif path == "/__test/fail":
                FAIL_NEXT[value["name"]] = value
            else:
                return self.reply(404, b"{}", "application/json")
        return self.reply(200, b"{}", "application/json")

    def json_service(self, path, name, body):
        fault = take_fault(name if name == "refresh" else path)
        if fault and "http" in fault:
            return self.reply(fault["http"], b"{}", "application/json")
        if name == "refresh":
            if fault and "status" in fault:
                return self.reply(200, json.dumps({"status": fault["status"]}).encode(), "application/json")
            reply = {"status": 0, "access_token": "fresh-access", "refresh_token": "fresh-refresh"}
        elif path.endswith("/api/2/idp/token/"):
            if self.headers.get("Authorization") != "Basic Y2xpZW50OnNlY3JldA==":  # client:secret
                return self.reply(401, b"{}", "application/json")
            reply = {"access_token": "security.token.jwt"}
        else:
            if b"assertion=security.token.jwt&" not in body:
                return self.reply(400, b"{}", "application/json")
            reply = {"access_token": "cloud-access-token"}
        if fault and fault.get("no_token"):
            reply.pop("access_token", None)
        self.reply(200, json.dumps(reply).encode(), "application/json")


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def handle_error(self, request, client_address):
        # A client that cancels its request (as the session does) closes the socket under a reply.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError, ssl.SSLError)):
            super().handle_error(request, client_address)


def main():
    global LOG_PATH
    args = sys.argv[1:]
    port_file, LOG_PATH = args[0], args[1]
    options = dict(zip(args[2::2], args[3::2]))
    if "--clientconnect" in options:
        global CLIENTCONNECT
        with open(options["--clientconnect"]) as source:
            CLIENTCONNECT = json.load(source)
    global POLL_WAIT
    if "--machines" in options:
        with open(options["--machines"]) as source:
            MACHINES.update(json.load(source))
    if "--poll-wait" in options:
        POLL_WAIT = float(options["--poll-wait"])
    if "--faults" in options:
        with open(options["--faults"]) as source:
            FAULTS.update(json.load(source))
    server = QuietServer(("127.0.0.1", 0), Handler)
    if "--cert" in options:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options["--cert"], options["--key"])
        server.tls = context
    serve_announced(server, port_file)


# The account's permissions: "--permissions JSON" (an array) replaces the "user_permissions" of every
# "register" reply; POST /__test/permissions (an array, or null for the default) changes them at run time.
PERMISSIONS = [json.loads(sys.argv[sys.argv.index("--permissions") + 1]) if "--permissions" in sys.argv else None]
_plist_plain = Handler.plist
_test_hook_plain = Handler.test_hook


def _plist_with_permissions(self, value, headers=()):
    with LOCK:
        permissions = PERMISSIONS[0]
    if isinstance(value, dict) and "user_permissions" in value and permissions is not None:
        value = dict(value, user_permissions=permissions)
    return _plist_plain(self, value, headers)


def _test_hook_with_permissions(self, path, body):
    if path != "/__test/permissions":
        return _test_hook_plain(self, path, body)
    with LOCK:
        PERMISSIONS[0] = json.loads(body or b"null")
    return self.reply(200, b"{}", "application/json")


Handler.plist = _plist_with_permissions
Handler.test_hook = _test_hook_with_permissions


# The storage server mounted at "/storage/" in its own-server mode, as the product's gateway offers it
# (storage_server.py: operations and hooks under "/storage/"). "--storage-token T" makes it ask for
# "Bearer T".
import storage_server  # noqa: E402

storage_server.configure()
STORAGE_TOKEN = sys.argv[sys.argv.index("--storage-token") + 1] if "--storage-token" in sys.argv else None
_handle_without_storage = Handler.handle_request


def _handle_with_storage(self, body):
    path = self.path.partition("?")[0]
    if path.startswith("/storage/"):
        return storage_server.handle_storage(self, path[len("/storage"):], body, "own", STORAGE_TOKEN)
    return _handle_without_storage(self, body)


Handler.handle_request = _handle_with_storage


if __name__ == "__main__":
    main()
