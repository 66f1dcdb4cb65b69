"""A cloud gateway for tests: register, ping, logout, pushtokenupdate, clientconnect and the connection
reports as binary property lists, the token refresh and the identity service's two grants as JSON, over
HTTP or HTTPS. Faults are injected per request name; every request is logged as one JSON line.

A "register" whose parameters carry "want_login_status" gets that login status.

Usage: gateway.py PORT_FILE LOG_FILE [--cert CERT --key KEY] [--faults JSON] [--clientconnect JSON]
The clientconnect file is the reply's dictionary; its "cryptkey_hex" goes out as the data "cryptkey"; POST
/_clientconnect replaces it at run time. Every "connection_ongoing" is answered with a new "ticket".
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
            reply["user_info"] = {"email": "user@example.com", "name": "Test User"}
            reply["user_permissions"] = ["chat", "reports"]
            if "deviceuid" in request and request.get("deviceuid") != request.get("deviceuidsw", request["deviceuid"]):
                reply["multiview"] = True
            headers = [("Set-Cookie", value) for value in fault["cookie"]] if fault and "cookie" in fault else []
            return self.plist(reply, headers)
        if name == "ping":
            return self.plist({"status": 0, "session_id": "pingsession0001"})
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
    if "--faults" in options:
        with open(options["--faults"]) as source:
            FAULTS.update(json.load(source))
    server = QuietServer(("127.0.0.1", 0), Handler)
    if "--cert" in options:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options["--cert"], options["--key"])
        server.tls = context
    serve_announced(server, port_file)


if __name__ == "__main__":
    main()
