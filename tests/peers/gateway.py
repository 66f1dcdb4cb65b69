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
    [--clientconnect JSON] [--host ADDRESS (where it listens; 127.0.0.1 unless given)]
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
    server = QuietServer((options.get("--host", "127.0.0.1"), 0), Handler)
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


# ---- The chat service (with --chats FIXTURE): users by access token, chats with their participants, messages
# stored with increasing uids per chat, duplicates dropped by hash, statuses, history and undelivered messages;
# messages and presences pushed to the other participants' polls ("msgtype" "chat"), unread counters as
# "badges_update". Each "register" sets a "zvchat" cookie naming a session of the token's user. Hooks: POST
# /__test/chat-expire {"user"} (that user's sessions answer -10005 until it registers again), GET
# /__test/chat-messages (every chat's stored messages as JSON).
# Fixture: {"tokens": {TOKEN: UID}, "users": {UID: {"info": {"name"}}}, "chats": [{"chatuid", "participants": [UID]}]}
import datetime  # noqa: E402
import socket  # noqa: E402
from http.cookies import SimpleCookie  # noqa: E402

CHAT = None
CHAT_SESSIONS = {}
CHAT_MESSAGES = {}
CHAT_PUSHED = {}
CHAT_POLLS = {}
CHAT_LAST_SEEN = {}
CHAT_OUTBOX = []


def chat_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)


def chat_of(chat_uid):
    return next((chat for chat in CHAT["chats"] if chat["chatuid"] == chat_uid), None)


def chat_push(user, value):
    """Under LOCK: queued for the poll of that user once the reply to the request that caused it has left."""
    CHAT_OUTBOX.append((user, dict(value, msgtype=value.get("msgtype", "chat"))))


def chat_send_outbox():
    """Under LOCK: the queued pushes go to their users' polls."""
    for user, value in CHAT_OUTBOX:
        CHAT_PUSHED.setdefault(user, []).append(value)
    CHAT_OUTBOX.clear()
    POLL.notify_all()


def chat_online(user):
    return any(s["user"] == user and not s["expired"] for s in CHAT_SESSIONS.values())


def chat_unread(user):
    return {chat["chatuid"]: sum(1 for m in CHAT_MESSAGES.get(chat["chatuid"], [])
                                 if m["from"] != user and m["status"] < 2)
            for chat in CHAT["chats"] if user in chat["participants"]}


def chat_record(chat, user):
    participants = []
    for uid in chat["participants"]:
        if uid == user:
            continue
        entry = {"uid": uid}
        if not chat_online(uid):
            entry["lastseen"] = CHAT_LAST_SEEN.get(uid, datetime.datetime(2026, 1, 1))
        participants.append(entry)
    return {"chatuid": chat["chatuid"], "counter": chat_unread(user)[chat["chatuid"]], "participants": participants}


def chat_service(user, packet):
    """Under LOCK: the reply to one packet of the user."""
    tag = packet.get("tag")
    items = [item for item in packet.get("content") or [] if isinstance(item, dict)]
    chat_uid = packet.get("chatuid")
    chat = chat_of(chat_uid) if chat_uid else None
    if chat is not None and user not in chat["participants"]:
        return {"status": 0}
    others = [uid for uid in chat["participants"] if uid != user] if chat else []
    if tag == "message" and chat is not None:
        stored = CHAT_MESSAGES.setdefault(chat_uid, [])
        uids, tmpuids, new = [], [], []
        for item in items:
            if not isinstance(item.get("body"), str):
                continue
            same = next((m for m in stored if item.get("hash") and m["hash"] == item.get("hash")), None)
            if same is None:
                same = {"uid": (stored[-1]["uid"] + 1) if stored else 1, "hash": item.get("hash", ""), "from": user,
                        "username": CHAT["users"].get(user, {}).get("info", {}).get("name", user), "status": 0,
                        "ts": chat_now(), "body": item["body"], "type": "chat"}
                stored.append(same)
                new.append(same)
            if "tmpuid" in item:
                uids.append(same["uid"])
                tmpuids.append(item["tmpuid"])
        for uid in others:
            if new:
                chat_push(uid, {"chatuid": chat_uid, "tag": "message", "content": [dict(m) for m in new]})
                chat_push(uid, {"msgtype": "badges_update", "counters": chat_unread(uid)})
        return {"status": 0, "chatuid": chat_uid, "tag": "presence",
                "content": [{"type": "sent", "uids": uids, "tmpuids": tmpuids}]}
    if tag == "presence" and chat is not None:
        for item in items:
            kind = item.get("type")
            if kind == "typing":
                for uid in others:
                    chat_push(uid, {"chatuid": chat_uid, "tag": "presence", "content": [{"type": "typing"}]})
            elif kind in ("delivered", "read"):
                level = 1 if kind == "delivered" else 2
                changed = {}
                for m in CHAT_MESSAGES.get(chat_uid, []):
                    if m["uid"] in (item.get("uids") or []) and m["from"] != user and m["status"] < level:
                        m["status"] = level
                        changed.setdefault(m["from"], []).append(m["uid"])
                for sender, changed_uids in changed.items():
                    chat_push(sender, {"chatuid": chat_uid, "tag": "presence",
                                       "content": [{"type": kind, "uids": changed_uids}]})
                if changed:
                    chat_push(user, {"msgtype": "badges_update", "counters": chat_unread(user)})
        return {"status": 0}
    if tag == "iq":
        for item in items:
            query = item.get("query")
            if query == "get-chats":
                mine = [chat_record(c, user) for c in CHAT["chats"] if user in c["participants"]]
                return {"status": 0, "tag": "iq", "content": [{"query": "set-chats", "selfuid": user,
                                                               "users": CHAT["users"], "chats": mine}]}
            if query == "get-history" and chat_of(item.get("chatuid")) is not None:
                history_chat = item["chatuid"]
                if user not in chat_of(history_chat)["participants"]:
                    return {"status": 0}
                start = item.get("from") or 0
                older = [m for m in CHAT_MESSAGES.get(history_chat, []) if start == 0 or m["uid"] < start]
                count = item.get("count") if isinstance(item.get("count"), int) else 30
                return {"status": 0, "chatuid": history_chat, "tag": "message",
                        "content": [dict(m) for m in older[-count:]]}
            if query == "get-undelivered":
                for c in CHAT["chats"]:
                    waiting = [m for m in CHAT_MESSAGES.get(c["chatuid"], []) if user in c["participants"]
                               and m["from"] != user and m["status"] == 0]
                    if waiting:
                        chat_push(user, {"chatuid": c["chatuid"], "tag": "message",
                                         "content": [dict(m) for m in waiting]})
                return {"status": 0}
    return {"status": 0}


def chat_session_of(handler):
    cookie = SimpleCookie(handler.headers.get("Cookie") or "")
    sid = cookie["zvchat"].value if "zvchat" in cookie else None
    return sid, CHAT_SESSIONS.get(sid)


def chat_poll(handler, user):
    """The user's next pushed update, or the gateway's own time-out; a newer poll of the user ends this one."""
    with POLL:
        CHAT_POLLS[user] = CHAT_POLLS.get(user, 0) + 1
        mine = CHAT_POLLS[user]
        POLL.notify_all()
        deadline = time.monotonic() + POLL_WAIT
        while True:
            if CHAT_POLLS[user] != mine:
                return {"status": 0, "msgtype": "timeout"}
            if CHAT_PUSHED.get(user):
                reply = dict(CHAT_PUSHED[user].pop(0))
                reply.setdefault("status", 0)
                return reply
            left = deadline - time.monotonic()
            if left <= 0:
                return {"status": 0, "msgtype": "timeout"}
            POLL.wait(left)


_plain_handle_request = Handler.handle_request
_plain_plist = Handler.plist


def chat_plist(self, value, headers=()):
    cookie = getattr(self, "chat_cookie", None)
    if cookie is not None:
        headers = list(headers) + [("Set-Cookie", "zvchat=%s; Path=/" % cookie)]
        self.chat_cookie = None
    return _plain_plist(self, value, headers)


def chat_handle_request(self, body):
    if CHAT is None:
        return _plain_handle_request(self, body)
    # Replies go out at once, not held back for the client's acknowledgement of their headers.
    self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    path = self.path.partition("?")[0]
    name = path.rstrip("/").rsplit("/", 1)[-1]
    if path == "/__test/chat-expire":
        user = json.loads(body or b"{}").get("user")
        with POLL:
            for session in CHAT_SESSIONS.values():
                if session["user"] == user:
                    session["expired"] = True
            CHAT_LAST_SEEN[user] = chat_now()
        return self.reply(200, b"{}", "application/json")
    if path == "/__test/chat-messages":
        with LOCK:
            text = json.dumps(CHAT_MESSAGES, default=lambda value: value.isoformat() + "Z")
        return self.reply(200, text.encode(), "application/json")
    decoded = None
    if body and (self.headers.get("Content-Type") or "").startswith("application/x-plist"):
        try:
            decoded = plistlib.loads(body)
        except Exception:
            decoded = None
    if name == "register" and isinstance(decoded, dict) and decoded.get("access_token") in CHAT["tokens"]:
        with LOCK:
            self.chat_cookie = "chat%d" % (len(CHAT_SESSIONS) + 1)
            CHAT_SESSIONS[self.chat_cookie] = {"user": CHAT["tokens"][decoded["access_token"]], "expired": False}
        return _plain_handle_request(self, body)
    if name not in ("chat", "machinelistupdate"):
        return _plain_handle_request(self, body)
    sid, session = chat_session_of(self)
    if session is None:
        return _plain_handle_request(self, body)
    log({"method": self.command, "path": path, "name": name, "body": decoded, "session": sid})
    with LOCK:
        REQUESTS.append({"name": name, "session": sid, "user": session["user"], "expired": session["expired"],
                         "parameters": decoded if isinstance(decoded, dict) else None, "time": time.time()})
        expired = session["expired"]
    if expired:
        return self.plist({"status": -10005})
    if name == "machinelistupdate":
        return self.plist(chat_poll(self, session["user"]))
    packet = {key: value for key, value in (decoded or {}).items() if key != "action"}
    if (decoded or {}).get("action") != "send":
        return self.plist({"status": 0})
    with POLL:
        reply = chat_service(session["user"], packet)
    # The sender hears "sent" before anyone can answer the message: the pushes wait until its reply is out.
    try:
        return self.plist(reply)
    finally:
        threading.Timer(0.1, chat_flush_outbox).start()


def chat_flush_outbox():
    with POLL:
        chat_send_outbox()


Handler.handle_request = chat_handle_request
Handler.plist = chat_plist
_plain_main = main


def main():  # noqa: F811
    args = sys.argv[1:]
    if "--chats" in args[2::2]:
        global CHAT
        with open(args[2:][args[2::2].index("--chats") * 2 + 1]) as source:
            CHAT = json.load(source)
        CHAT.setdefault("users", {})
        CHAT.setdefault("tokens", {})
    _plain_main()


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


# "--no-permission-list 1": the "register" replies carry no "user_permissions" at all, as from a gateway that
# grants everything without saying so.
NO_PERMISSION_LIST = "--no-permission-list" in sys.argv
_plist_with_permission_list = Handler.plist


def _plist_without_permission_list(self, value, headers=()):
    if NO_PERMISSION_LIST and isinstance(value, dict) and "user_permissions" in value:
        value = {key: item for key, item in value.items() if key != "user_permissions"}
    return _plist_with_permission_list(self, value, headers)


Handler.plist = _plist_without_permission_list



# ---- The account's web login page ("--accounts FIXTURE"): GET /web/login is a form of login and password; its
# POST hands the account's tokens to the program's "gsauth" address, as the product's login page ends, or shows the
# form again with "Wrong login or password.". Every "register" without an access token then carries "token_info"
# with the page as "auth", so that the program knows where to sign in; one with an access token the fixture does
# not name answers login status -1. GET /web/start is the account's start page. The form's POSTs are logged as
# "weblogin" requests without the password. An "updatemachine" with a "name" renames the machine in the machine list
# and pushes the machine's new record.
# Fixture: {LOGIN: {"password": P, "access_token": A, "refresh_token": R}}
from urllib.parse import parse_qs, quote  # noqa: E402

ACCOUNTS = None
if "--accounts" in sys.argv:
    with open(sys.argv[sys.argv.index("--accounts") + 1]) as _source:
        ACCOUNTS = json.load(_source)
LOGIN_FORM = """<!DOCTYPE html><html><head><title>Sign in</title></head><body>
<form method="post" action="/web/login"><p>%s</p>
<p><label>Email <input id="login" name="login" autofocus></label></p>
<p><label>Password <input id="password" name="password" type="password"></label></p>
<p><button id="signin" type="submit">Sign in</button></p></form></body></html>"""
START_PAGE = """<!DOCTYPE html><html><head><title>Your computers</title></head><body><h1>Your computers</h1>
</body></html>"""
HAND_OVER = """<!DOCTYPE html><html><head><title>Signed in</title></head><body><p>Signed in.</p>
<script>location.replace(%s);</script></body></html>"""
_handle_without_login = Handler.handle_request
_plist_without_login = Handler.plist


def _issued_tokens():
    return {account["access_token"] for account in ACCOUNTS.values()}


def _decoded(body):
    try:
        value = plistlib.loads(body) if body else None
    except Exception:
        return None
    return value if isinstance(value, dict) else None


def _apply_rename(edit):
    """A machine's new name, as the account keeps it: its clients hear of it by their polls."""
    if edit is None or not isinstance(edit.get("name"), str):
        return
    with POLL:
        for machine in MACHINES["machines"]:
            if machine.get("machineuid") == edit.get("uid"):
                machine["name"] = edit["name"]
                PUSHED.append({"msgtype": "machinelistupdate", "machines": [dict(machine, update="update")]})
                POLL.notify_all()


def _handle_with_login(self, body):
    path = self.path.partition("?")[0]
    if ACCOUNTS is not None and path == "/web/start":
        return self.reply(200, START_PAGE.encode(), "text/html; charset=utf-8")
    if ACCOUNTS is None or path != "/web/login":
        self.register_token = None
        if ACCOUNTS is not None and path.endswith("/register"):
            self.register_token = (_decoded(body) or {}).get("access_token")
        try:
            return _handle_without_login(self, body)
        finally:
            if ACCOUNTS is not None and path.endswith("/updatemachine"):
                _apply_rename(_decoded(body))
    if self.command != "POST":
        return self.reply(200, (LOGIN_FORM % "").encode(), "text/html; charset=utf-8")
    form = parse_qs(body.decode("utf-8", "replace"))
    login = (form.get("login") or [""])[0]
    account = ACCOUNTS.get(login)
    accepted = account is not None and (form.get("password") or [""])[0] == account["password"]
    with LOCK:
        REQUESTS.append({"name": "weblogin", "parameters": {"login": login, "accepted": accepted},
                         "time": time.time()})
    if not accepted:
        return self.reply(200, (LOGIN_FORM % "Wrong login or password.").encode(), "text/html; charset=utf-8")
    target = "zararivurevera://gsauth/#status=0&access_token=%s&refresh_token=%s" % (
        quote(account["access_token"]), quote(account["refresh_token"]))
    return self.reply(200, (HAND_OVER % json.dumps(target)).encode(),
                      "text/html; charset=utf-8")


def _plist_with_login(self, value, headers=()):
    token = getattr(self, "register_token", None)
    if ACCOUNTS is not None and isinstance(value, dict) and "session_id" in value and "login_status" in value:
        if token is None:
            # Nobody is signed in yet: no user.
            value = {key: item for key, item in value.items() if key != "user_info"}
            host = self.headers.get("Host", "127.0.0.1")
            scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
            value = dict(value, token_info={"auth": "%s://%s/web/login" % (scheme, host)})
        elif token not in _issued_tokens():
            value = dict(value, login_status=-1)
    return _plist_without_login(self, value, headers)


Handler.handle_request = _handle_with_login
Handler.plist = _plist_with_login


if __name__ == "__main__":
    main()
