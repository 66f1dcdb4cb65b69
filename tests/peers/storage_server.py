"""A storage-API server for tests: the Dropbox API v2 file operations, or the same operations as our own
storage server speaks them, under a path prefix. Standard library only.

Modes:
  dropbox  PREFIX/2/files/OP; argument header "Dropbox-API-Arg", result header "Dropbox-API-Result"; errors as
           HTTP statuses (400 bad request, 401 token, 409 {"error_summary": ...}).
  own      PREFIX/OP; "Arg-Type: application/json" then "Zevolan-API-Arg", result header "Zevolan-API-Result";
           errors as "status" in the reply (-40001 not found, -40002 session expired) with HTTP 200.
OP is list_folder, list_folder/continue, list_folder/longpoll, upload, download, delete, create_folder.
Headers are checked strictly: the token ("Authorization: Bearer TOKEN", never on the long poll), the
Content-Type of each kind, an ASCII argument header. Listings page by --page-size entries; a cursor continues
with the changes since it was made; the long poll waits up to --poll-wait seconds (or the argument's
"timeout") for a change. Content hashes are Dropbox's (SHA-256 over the SHA-256 of each 4 MiB block).

Test hooks (POST PREFIX/__test/NAME, JSON body):
  put {"path", "text" | "hex"}    a change made by another device
  delete {"path"}                 removed by another device
  fail {"name": OP, "http": N, "retry_after": S, "status": N, "reply": {...}, "body": TEXT, "content_type": T,
        "result": {...}, "data": TEXT, "times": N}
                                  the next requests of OP (default once); "result" and "data" make a download reply
  expire {}                       the next request gets a session expiry (own: status -40002; dropbox: 401)
  raw-entry {...}                 an entry handed out as it is in the next listing page (and wakes the poll)
  log (GET or POST)               one JSON line per request: op, headers ("Authorization" as given), argument

Usage: storage_server.py PORT_FILE [--mode dropbox|own] [--prefix /storage] [--token T] [--page-size N]
    [--poll-wait S] [--root DIR]   (--root: files that exist at the start)
"""
import hashlib
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import serve_announced  # noqa: E402

OPS = ("list_folder", "list_folder/continue", "list_folder/longpoll", "upload", "download", "delete",
       "create_folder")


def content_hash(data):
    outer = hashlib.sha256()
    for start in range(0, len(data), 4194304):
        outer.update(hashlib.sha256(data[start:start + 4194304]).digest())
    return outer.hexdigest()


class Store:
    """The files and folders, the change log and the cursors; every method runs under the condition's lock."""

    def __init__(self, page_size, poll_wait):
        self.cond = threading.Condition()
        self.items = {}  # path_lower -> {"display", "folder", "data", "rev", "mtime"}
        self.seq = 0
        self.changes = []  # (seq, path_lower, display)
        self.cursors = {}
        self.raw = []
        self.faults = {}
        self.expire = False
        self.log = []
        self.page_size = page_size
        self.poll_wait = poll_wait
        self.revs = 0

    def changed(self, lower, display):
        self.seq += 1
        self.changes.append((self.seq, lower, display))
        self.cond.notify_all()

    def parents(self, display):
        parts = display.strip("/").split("/")[:-1]
        for i in range(len(parts)):
            sub = "/" + "/".join(parts[:i + 1])
            if sub.lower() not in self.items:
                self.items[sub.lower()] = {"display": sub, "folder": True}
                self.changed(sub.lower(), sub)
            elif not self.items[sub.lower()]["folder"]:
                return False
        return True

    def put(self, display, data):
        lower = display.lower()
        if lower in self.items and self.items[lower]["folder"]:
            return None
        if not self.parents(display):
            return None
        self.revs += 1
        self.items[lower] = {"display": display, "folder": False, "data": data, "rev": "%09x" % self.revs,
                             "mtime": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        self.changed(lower, display)
        return self.metadata(lower)

    def mkdir(self, display):
        lower = display.lower()
        if lower in self.items:
            return None
        if not self.parents(display):
            return None
        self.items[lower] = {"display": display, "folder": True}
        self.changed(lower, display)
        return self.metadata(lower)

    def delete(self, display):
        lower = display.lower()
        if lower not in self.items:
            return None
        meta = self.metadata(lower)
        for key in sorted([k for k in self.items if k == lower or k.startswith(lower + "/")], reverse=True):
            self.changed(key, self.items.pop(key)["display"])
        return meta

    def metadata(self, lower):
        item = self.items[lower]
        name = item["display"].rsplit("/", 1)[-1]
        if item["folder"]:
            return {".tag": "folder", "name": name, "path_lower": lower, "path_display": item["display"],
                    "id": "id:" + lower}
        return {".tag": "file", "name": name, "path_lower": lower, "path_display": item["display"],
                "id": "id:" + lower, "rev": item["rev"], "size": len(item["data"]),
                "content_hash": content_hash(item["data"]), "client_modified": item["mtime"],
                "server_modified": item["mtime"]}

    def page(self, entries, seq):
        head, rest = entries[:self.page_size], entries[self.page_size:]
        if self.raw:
            head = self.raw + head
            self.raw = []
        cursor = "c%d" % (len(self.cursors) + 1)
        self.cursors[cursor] = {"seq": seq, "rest": rest}
        return {"entries": head, "cursor": cursor, "has_more": bool(rest)}

    def list_all(self):
        keys = sorted(self.items, key=lambda k: (k.count("/"), k))
        return self.page([self.metadata(k) for k in keys], self.seq)

    def list_continue(self, cursor):
        state = self.cursors.get(cursor)
        if state is None:
            return None
        if state["rest"]:
            return self.page(state["rest"], state["seq"])
        seen = {}
        for seq, lower, display in self.changes:
            if seq > state["seq"]:
                seen.pop(lower, None)
                seen[lower] = display
        entries = []
        for lower, display in seen.items():
            if lower in self.items:
                entries.append(self.metadata(lower))
            else:
                entries.append({".tag": "deleted", "name": display.rsplit("/", 1)[-1], "path_lower": lower,
                                "path_display": display})
        return self.page(entries, self.seq)

    def has_changes(self, cursor):
        state = self.cursors.get(cursor)
        return state is None or bool(state["rest"]) or self.seq > state["seq"] or bool(self.raw)


STORE = None
MODE = "dropbox"
PREFIX = ""
TOKEN = None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A reply's header and body go out at once, not held back for the client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", content_type=None, headers=()):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.dispatch(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.dispatch(self.rfile.read(length) if length else b"")

    def dispatch(self, body):
        path = self.path.partition("?")[0]
        if not path.startswith(PREFIX + "/"):
            return self.reply(404, b"{}", "application/json")
        handle_storage(self, path[len(PREFIX):], body, MODE, TOKEN)


def json_reply(handler, value, status=200, headers=()):
    handler.reply(status, json.dumps(value).encode(), "application/json", headers)


def handle_storage(handler, path, body, mode, token):
    """Answers one request whose path is below the prefix ("/list_folder", "/2/files/upload", "/__test/put")."""
    store = STORE
    if path.startswith("/__test/"):
        return test_hook(handler, path[len("/__test/"):], body)
    op = path[len("/2/files/"):] if mode == "dropbox" and path.startswith("/2/files/") else path[1:]
    if mode == "dropbox" and not path.startswith("/2/files/") or op not in OPS:
        return handler.reply(404, b"{}", "application/json")
    headers = dict((k.lower(), v) for k, v in handler.headers.items())
    auth = headers.get("authorization")
    content_type = headers.get("content-type")
    argument, problem = None, None
    if op in ("upload", "download"):
        if mode == "own":
            names = [k.lower() for k in handler.headers.keys()]
            if headers.get("arg-type") != "application/json":
                problem = "missing Arg-Type"
            elif "zevolan-api-arg" not in names or names.index("arg-type") > names.index("zevolan-api-arg"):
                problem = "Arg-Type must come before Zevolan-API-Arg"
            raw = handler.headers.get("Zevolan-API-Arg")
        else:
            raw = handler.headers.get("Dropbox-API-Arg")
        if problem is None:
            if raw is None or any(ord(c) > 0x7E for c in raw):
                problem = "argument header missing or not ASCII"
            elif op == "upload" and content_type != "application/octet-stream":
                problem = "upload needs application/octet-stream"
            elif op == "download" and body:
                problem = "download takes no body"
            else:
                try:
                    argument = json.loads(raw)
                except ValueError:
                    problem = "argument header is no JSON"
    else:
        if content_type != "application/json":
            problem = "call needs application/json"
        else:
            try:
                argument = json.loads(body.decode("utf-8"))
            except ValueError:
                problem = "body is no JSON"
    with store.cond:
        store.log.append({"op": op, "auth": auth, "headers": dict(handler.headers.items()), "argument": argument,
                          "size": len(body)})
        fault = store.faults.get(op)
        if fault is not None:
            fault["times"] = fault.get("times", 1) - 1
            if fault["times"] <= 0:
                del store.faults[op]
        expire = store.expire
        store.expire = False
    if problem is not None:
        return handler.reply(400, problem.encode(), "text/plain; charset=utf-8")
    if op == "list_folder/longpoll":
        if auth is not None:
            return handler.reply(400, b"the long poll takes no Authorization", "text/plain")
    elif token is not None and auth != "Bearer " + token:
        if mode == "own":
            return json_reply(handler, {"status": -40002})
        return json_reply(handler, {"error_summary": "invalid_access_token/"}, 401)
    if expire:
        if mode == "own":
            return own_result(handler, op, {"status": -40002})
        return json_reply(handler, {"error_summary": "expired_access_token/"}, 401)
    if fault is not None:
        extra = [("Retry-After", str(fault["retry_after"]))] if "retry_after" in fault else []
        if "result" in fault and op == "download":
            name = "Zevolan-API-Result" if mode == "own" else "Dropbox-API-Result"
            return handler.reply(200, fault.get("data", "").encode(), "application/octet-stream",
                                 [(name, json.dumps(fault["result"]))])
        if "body" in fault:
            return handler.reply(fault.get("http", 200), fault["body"].encode(), fault.get("content_type"), extra)
        if "reply" in fault:
            return json_reply(handler, fault["reply"], fault.get("http", 200), extra)
        if "status" in fault:
            return own_result(handler, op, {"status": fault["status"]})
        return json_reply(handler, {"error_summary": "too_many_requests/"}, fault.get("http", 500), extra)
    return operation(handler, op, argument, body, mode)


def own_result(handler, op, value):
    if op == "download":
        return handler.reply(200, b"", None, [("Zevolan-API-Result", json.dumps(value))])
    return json_reply(handler, value)


def not_found(handler, mode, op, summary):
    if mode == "own":
        return own_result(handler, op, {"status": -40001})
    return json_reply(handler, {"error_summary": summary, "error": {".tag": summary.split("/")[0]}}, 409)


def operation(handler, op, argument, body, mode):
    store = STORE
    if not isinstance(argument, dict):
        return handler.reply(400, b"argument is no object", "text/plain")
    if op == "list_folder/longpoll":
        cursor = argument.get("cursor")
        wait = min(float(argument.get("timeout", store.poll_wait)), store.poll_wait)
        deadline = time.monotonic() + wait
        with store.cond:
            while not store.has_changes(cursor):
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                store.cond.wait(left)
            changes = store.has_changes(cursor)
        return json_reply(handler, {"changes": changes})
    with store.cond:
        if op == "list_folder":
            if argument.get("path") != "" or argument.get("recursive") is not True:
                return handler.reply(400, b"only the recursive listing of the root", "text/plain")
            return json_reply(handler, store.list_all())
        if op == "list_folder/continue":
            page = store.list_continue(argument.get("cursor"))
            if page is None:
                return not_found(handler, mode, op, "reset/")
            return json_reply(handler, page)
        target = argument.get("path")
        if not isinstance(target, str) or not target.startswith("/") or target == "/":
            return handler.reply(400, b"bad path", "text/plain")
        if op == "upload":
            if argument.get("mode") != {".tag": "overwrite"}:
                return handler.reply(400, b"only overwrite", "text/plain")
            meta = store.put(target, body)
            if meta is None:
                return not_found(handler, mode, op, "path/conflict/file/")
            return json_reply(handler, meta)
        if op == "download":
            item = store.items.get(target.lower())
            if item is None or item["folder"]:
                return not_found(handler, mode, op, "path/not_found/")
            name = "Zevolan-API-Result" if mode == "own" else "Dropbox-API-Result"
            return handler.reply(200, item["data"], "application/octet-stream",
                                 [(name, json.dumps(store.metadata(target.lower())))])
        if op == "delete":
            meta = store.delete(target)
            if meta is None:
                return not_found(handler, mode, op, "path_lookup/not_found/")
            return json_reply(handler, {"metadata": meta})
        meta = store.mkdir(target)
        if meta is None:
            if mode == "own":
                return json_reply(handler, {"status": 0})
            return json_reply(handler, {"error_summary": "path/conflict/folder/"}, 409)
        return json_reply(handler, {"metadata": meta})


def test_hook(handler, name, body):
    store = STORE
    if name == "log":
        with store.cond:
            lines = "".join(json.dumps(entry) + "\n" for entry in store.log)
        return handler.reply(200, lines.encode(), "application/x-ndjson")
    value = json.loads(body or b"{}")
    with store.cond:
        if name == "put":
            data = bytes.fromhex(value["hex"]) if "hex" in value else value.get("text", "").encode()
            result = store.put(value["path"], data)
        elif name == "delete":
            result = store.delete(value["path"])
        elif name == "fail":
            store.faults[value["name"]] = value
            result = {}
        elif name == "expire":
            store.expire = True
            result = {}
        elif name == "raw-entry":
            store.raw.append(value)
            store.cond.notify_all()
            result = {}
        elif name == "files":
            result = {item["display"]: (None if item["folder"] else item["data"].hex())
                      for item in store.items.values()}
        else:
            return handler.reply(404, b"{}", "application/json")
    return json_reply(handler, {"result": result})


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that cancels its long poll closes the socket under the reply.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def configure(page_size=1000, poll_wait=30.0):
    global STORE
    STORE = Store(page_size, poll_wait)
    return STORE


def main():
    global MODE, PREFIX, TOKEN
    args = sys.argv[1:]
    port_file = args[0]
    options = dict(zip(args[1::2], args[2::2]))
    MODE = options.get("--mode", "dropbox")
    PREFIX = options.get("--prefix", "").rstrip("/")
    TOKEN = options.get("--token")
    store = configure(int(options.get("--page-size", "1000")), float(options.get("--poll-wait", "30")))
    root = options.get("--root")
    if root:
        store.cond.acquire()
        for folder, _, files in os.walk(root):
            for name in sorted(files):
                full = os.path.join(folder, name)
                with open(full, "rb") as source:
                    store.put("/" + os.path.relpath(full, root), source.read())
        store.cond.release()
    serve_announced(QuietServer(("127.0.0.1", 0), Handler), port_file)


if __name__ == "__main__":
    main()
