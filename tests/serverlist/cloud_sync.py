"""zvtool cloud against the storage-API test server.

Usage: cloud_sync.py ZVTOOL SCENARIO   (hash, dropbox, own, hostile, failures)
"""
import hashlib
import json
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "peers", "storage_server.py")
TOOL = sys.argv[1]
STATE = ".cloudFileStorageDropboxState.plist"


def content_hash(data):
    outer = hashlib.sha256()
    for start in range(0, len(data), 4194304):
        outer.update(hashlib.sha256(data[start:start + 4194304]).digest())
    return outer.hexdigest()


def check(condition, message, *details):
    if not condition:
        print("FAIL:", message)
        for detail in details:
            print("  ", detail)
        sys.exit(1)


class Server:
    def __init__(self, work, mode, prefix="", token=None, page_size=1000, poll_wait=30, root=None):
        self.port_file = os.path.join(work, "port-%s-%d" % (mode, time.monotonic_ns()))
        command = ["/usr/bin/python3", SERVER, self.port_file, "--mode", mode, "--prefix", prefix,
                   "--page-size", str(page_size), "--poll-wait", str(poll_wait)]
        if token:
            command += ["--token", token]
        if root:
            command += ["--root", root]
        self.start(command, prefix)

    def start(self, command, prefix):
        self.process = subprocess.Popen(command)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.port_file):
            check(time.monotonic() < deadline and self.process.poll() is None, "the server did not start", command)
            time.sleep(0.05)
        with open(self.port_file) as source:
            self.base = "http://127.0.0.1:%s" % source.read().strip()
        self.prefix = prefix

    def hook(self, name, value=None):
        request = urllib.request.Request(self.base + self.prefix + "/__test/" + name,
                                         data=json.dumps(value or {}).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=10) as reply:
            body = reply.read()
        if name == "log":
            return [json.loads(line) for line in body.decode().splitlines() if line]
        return json.loads(body)["result"]

    def files(self):
        return {path: (None if data is None else bytes.fromhex(data)) for path, data in self.hook("files").items()}

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=10)


def sync(*arguments, timeout=60):
    done = subprocess.run([TOOL, "cloud", "sync"] + list(arguments), capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout.splitlines(), done.stderr


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    with open(path, "rb") as source:
        return source.read()


def scenario_hash(work):
    for size in (0, 1, 4194304, 4194305, 9000000):
        path = os.path.join(work, "f%d" % size)
        data = (b"zevolan-" * (size // 8 + 1))[:size]
        write(path, data)
        done = subprocess.run([TOOL, "cloud", "hash", path], capture_output=True, text=True, timeout=60)
        check(done.returncode == 0 and done.stdout.strip() == content_hash(data), "hash of %d bytes" % size,
              done.stdout, content_hash(data))
    done = subprocess.run([TOOL, "cloud", "hash", os.path.join(work, "missing")], capture_output=True, timeout=30)
    check(done.returncode == 1, "hash of a missing file fails")
    done = subprocess.run([TOOL, "cloud", "sync", "--kind", "5"], capture_output=True, timeout=30)
    check(done.returncode == 2, "a bad kind is a usage error")


def converge(work, mode, kind, prefix, endpoint_of):
    """A first sync: listing in pages, downloads, the folder's own files pushed, a store and a removal."""
    remote = os.path.join(work, "remote")
    write(os.path.join(remote, "a.txt"), "remote a")
    write(os.path.join(remote, "dir", "b.txt"), "remote b")
    write(os.path.join(remote, "dir", "sub", "c.txt"), "remote c")
    write(os.path.join(remote, "same.txt"), "same")
    write(os.path.join(remote, "clash"), "a file in the cloud")
    server = Server(work, mode, prefix, token="T", page_size=2, root=remote)
    local = os.path.join(work, "local")
    write(os.path.join(local, "mine.txt"), "mine")
    write(os.path.join(local, "same.txt"), "same")
    write(os.path.join(local, "localdir", "inner.txt"), "not pushed")
    write(os.path.join(local, ".DS_Store"), "ignored")
    write(os.path.join(local, "clash", "old.txt"), "a local folder")
    try:
        code, lines, errors = sync("--kind", str(kind), "--endpoint", endpoint_of(server), "--local", local,
                                   "--token", "T", "--store", "new.txt=hello", "--remove", "a.txt",
                                   "--store", "dir/b.txt=changed here", "--store", "caf\u00e9.txt=accent")
        check(code == 0, "first sync exits idle", code, lines, errors[-3000:])
        for expected in ("added a.txt", "added dir/b.txt", "added dir/sub/c.txt", "added clash", "status 3"):
            check(expected in lines, "line " + expected, lines)
        check("added same.txt" not in lines and "changed same.txt" not in lines, "equal content not downloaded", lines)
        files = server.files()
        check(files.get("/new.txt") == b"hello" and files.get("/mine.txt") == b"mine", "uploads arrived", files)
        check(files.get("/dir/b.txt") == b"changed here", "the local change replaced the cloud file", files)
        check("/a.txt" not in files, "the removal reached the cloud", files)
        check(files.get("/caf\u00e9.txt") == b"accent", "a name beyond ASCII", files)
        raw = [entry["headers"].get("Dropbox-API-Arg") or entry["headers"].get("Zevolan-API-Arg")
               for entry in server.hook("log") if entry["op"] == "upload"]
        check(any("caf\\u00E9.txt" in (value or "") for value in raw), "the argument header is escaped ASCII", raw)
        check("/localdir" in files and files["/localdir"] is None, "the local folder was created", files)
        check("/localdir/inner.txt" not in files and "/.DS_Store" not in files and "/" + STATE not in files,
              "nothing inside sub-folders or ignored is pushed", files)
        check(read(os.path.join(local, "clash")) == b"a file in the cloud", "a cloud file replaces a local folder")
        check(not os.path.exists(os.path.join(local, "a.txt")), "a.txt removed locally")
        log = server.hook("log")
        ops = [entry["op"] for entry in log]
        check(ops.count("list_folder") == 1 and ops.count("list_folder/continue") >= 2, "paged listing", ops)
        for entry in log:
            wanted = None if entry["op"] == "list_folder/longpoll" else "Bearer T"
            check(entry["auth"] == wanted, "Authorization of " + entry["op"], entry["auth"])
        state = json.loads(subprocess.run([TOOL, "cloud", "state", local], capture_output=True, text=True,
                                          timeout=30).stdout)
        check(state == {"modified": [], "deleted": []}, "nothing left in the state file", state)

        # A restart from a state file that plistlib wrote: its changes go out first.
        write(os.path.join(local, "mine.txt"), "mine, edited offline")
        with open(os.path.join(local, STATE), "wb") as out:
            plistlib.dump({"modified": ["mine.txt"], "deleted": ["same.txt", "ghost.txt"]}, out, fmt=plistlib.FMT_BINARY)
        os.remove(os.path.join(local, "same.txt"))
        # Something the new listing has to download, so that its order against the recorded changes shows.
        server.hook("put", {"path": "/elsewhere.txt", "text": "written by another device"})
        code, lines, errors = sync("--kind", str(kind), "--endpoint", endpoint_of(server), "--local", local,
                                   "--token", "T", "--after-idle", "4")
        check(code == 0, "restarted sync exits idle", code, lines, errors[-3000:])
        files = server.files()
        check(files.get("/mine.txt") == b"mine, edited offline" and "/same.txt" not in files,
              "the recorded changes were sent", files)
        ops = [entry["op"] for entry in server.hook("log")]
        ops = ops[len(ops) - ops[::-1].index("list_folder"):]
        sent = [op for op in ops if op in ("delete", "upload", "download")]
        check(sent[:4] == ["delete", "delete", "upload", "download"],
              "deletions first, then the upload, and only then the listing's download", ops)
        check(read(os.path.join(local, "elsewhere.txt")) == b"written by another device", "the download arrived")
        return server, local
    except BaseException:
        server.stop()
        raise


def long_poll(server, kind, endpoint, local):
    """Remote changes reach a running sync through the long poll; a backoff delays the next poll."""
    server.hook("fail", {"name": "list_folder/longpoll", "reply": {"changes": False, "backoff": 1}})
    process = subprocess.Popen([TOOL, "cloud", "sync", "--kind", str(kind), "--endpoint", endpoint, "--local", local,
                                "--token", "T", "--after-idle", "8"], stdout=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 20
        lines = []
        while "status 3" not in lines:
            check(time.monotonic() < deadline, "no status 3", lines)
            lines.append(process.stdout.readline().strip())
        polls = 0
        while polls < 2:
            check(time.monotonic() < deadline, "no second long poll")
            polls = [entry["op"] for entry in server.hook("log")].count("list_folder/longpoll") - before_polls[0]
            time.sleep(0.1)
        server.hook("put", {"path": "/Remote/Note.txt", "text": "from another device"})
        server.hook("delete", {"path": "/mine.txt"})
        rest, _ = process.communicate(timeout=30)
        lines += rest.splitlines()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    check(process.returncode == 0, "long-poll run exits idle", lines)
    check("added Remote/Note.txt" in lines and "removed mine.txt" in lines, "remote changes applied", lines)
    check(read(os.path.join(local, "Remote", "Note.txt")) == b"from another device", "the note arrived")


before_polls = [0]


def scenario_dropbox(work):
    endpoint = lambda server: server.base  # noqa: E731
    server, local = converge(work, "dropbox", 2, "", endpoint)
    try:
        before_polls[0] = [entry["op"] for entry in server.hook("log")].count("list_folder/longpoll")
        long_poll(server, 2, server.base, local)
        # A wrong token: the synchronisation stops with the authentication error, no timed restart.
        code, lines, _ = sync("--kind", "2", "--endpoint", server.base, "--local", local, "--token", "wrong",
                              "--until-idle", "10")
        check(code == 1 and "syncError -1 Authentication error" in lines, "401 stops with syncError", code, lines)
    finally:
        server.stop()


def scenario_own(work):
    # Standing alone under "/storage", as the gateway mounts it: the session's base URL is the server's.
    endpoint = lambda server: server.base  # noqa: E731
    server, local = converge(work, "own", 3, "/storage", endpoint)
    try:
        before_polls[0] = [entry["op"] for entry in server.hook("log")].count("list_folder/longpoll")
        long_poll(server, 3, server.base, local)
        for entry in server.hook("log"):
            if entry["op"] in ("upload", "download"):
                names = [name.lower() for name in entry["headers"]]
                check("arg-type" in names and names.index("arg-type") < names.index("zevolan-api-arg"),
                      "Arg-Type first", names)
        # An expired session: the session is told, logs in again and the synchronisation goes on.
        server.hook("expire")
        code, lines, errors = sync("--kind", "3", "--endpoint", server.base, "--local", local, "--token", "T",
                                   "--store", "after-expiry.txt=x", "--until-idle", "30")
        check(code == 0 and "sessionExpired" in lines, "expiry handed to the session", code, lines, errors[-2000:])
        check(server.files().get("/after-expiry.txt") == b"x", "the store went out after the new login")
        # Logged out: nothing is sent, the status stays offline.
        count = len(server.hook("log"))
        code, lines, _ = sync("--kind", "3", "--endpoint", server.base, "--local", local, "--gs-offline",
                              "--until-idle", "2")
        check(code == 4 and "status 1" in lines and len(server.hook("log")) == count, "offline sends nothing",
              code, lines)
        # A server error without "status", then a refused upload: both retried, nothing lost.
        server.hook("fail", {"name": "upload", "http": 503, "retry_after": 1})
        code, lines, errors = sync("--kind", "3", "--endpoint", server.base, "--local", local, "--token", "T",
                                   "--store", "retried.txt=again", "--until-idle", "30")
        check(code == 0 and server.files().get("/retried.txt") == b"again", "503 retried after Retry-After",
              code, lines, errors[-2000:])
        uploads = [entry for entry in server.hook("log") if entry["op"] == "upload"
                   and entry["argument"]["path"] == "/retried.txt"]
        check(len(uploads) >= 2, "the upload went again", uploads)
    finally:
        server.stop()


def scenario_hostile(work):
    outside = os.path.join(work, "outside")
    os.makedirs(outside)
    for mode, kind, prefix in (("dropbox", 2, ""), ("own", 3, "/storage")):
        server = Server(work, mode, prefix, token="T")
        local = os.path.join(work, "local-" + mode)
        write(os.path.join(local, "keep.txt"), "keep")
        os.symlink(outside, os.path.join(local, "link"))
        try:
            server.hook("put", {"path": "/keep.txt", "text": "keep"})
            digest = content_hash(b"evil")
            for path in ("/../../escaped", "/../outside/escaped", "/ok/../../escaped2", "/a//b", "/.", "/x\u0000y"):
                server.hook("raw-entry", {".tag": "file", "path_display": path, "content_hash": digest})
            server.hook("raw-entry", {".tag": "deleted", "path_display": "/"})
            server.hook("raw-entry", {".tag": "deleted", "path_display": "/.."})
            server.hook("raw-entry", {".tag": "folder", "path_display": "/../made"})
            server.hook("raw-entry", {".tag": "file", "path_display": "/link/through.txt", "content_hash": digest})
            server.hook("raw-entry", {".tag": "file", "path_display": "/wanted.txt", "content_hash": digest})
            # The download reply names another place: the file still goes where it was asked for.
            server.hook("fail", {"name": "download", "data": "evil", "times": 2,
                                 "result": {".tag": "file", "path_display": "/../../redirected"}})
            code, lines, errors = sync("--kind", str(kind), "--endpoint", server.base, "--local", local,
                                       "--token", "T", "--until-idle", "30")
            check(code == 0, mode + ": hostile entries leave the sync running", code, lines, errors[-3000:])
            check(os.path.isdir(local) and read(os.path.join(local, "keep.txt")) == b"keep", "folder intact")
            check(read(os.path.join(local, "wanted.txt")) == b"evil", "the requested download landed", lines)
            check(os.listdir(outside) == [], mode + ": nothing written through the link", os.listdir(outside))
            check(sorted(os.listdir(work)) == sorted(set(os.listdir(work)) - {"escaped", "escaped2", "made",
                                                                             "redirected"}),
                  "nothing outside the folder", os.listdir(work))
            for name in ("escaped", "escaped2", "made", "redirected"):
                check(not os.path.exists(os.path.join(work, name)) and not os.path.exists("/" + name)
                      and not os.path.exists(os.path.join(os.path.dirname(work), name)), name + " not made")
        finally:
            server.stop()


def scenario_failures(work):
    server = Server(work, "dropbox", token="T")
    local = os.path.join(work, "local")
    write(os.path.join(local, "blocker"), "a file where the cloud has a folder")
    try:
        server.hook("put", {"path": "/one.txt", "text": "1"})
        # Too many requests: the restart waits for "Retry-After" and the sync converges.
        server.hook("fail", {"name": "list_folder", "http": 429, "retry_after": 1})
        started = time.monotonic()
        code, lines, errors = sync("--kind", "2", "--endpoint", server.base, "--local", local, "--token", "T",
                                   "--until-idle", "30")
        check(code == 0 and "added one.txt" in lines, "429 retried", code, lines, errors[-2000:])
        check(time.monotonic() - started >= 1, "the restart waited")
        check([entry["op"] for entry in server.hook("log")].count("list_folder") == 2, "listed twice")
        # A download whose write fails stays unapplied and the sync restarts (a listing later).
        server.hook("raw-entry", {".tag": "file", "path_display": "/blocker/x.txt", "content_hash": "0" * 64})
        server.hook("fail", {"name": "download", "data": "x",
                             "result": {".tag": "file", "path_display": "/blocker/x.txt"}})
        before = [entry["op"] for entry in server.hook("log")].count("list_folder")
        code, lines, errors = sync("--kind", "2", "--endpoint", server.base, "--local", local, "--token", "T",
                                   "--until-idle", "30")
        check(code == 0 and "added blocker/x.txt" not in lines, "failed write not reported as applied", code, lines)
        check(read(os.path.join(local, "blocker")) == b"a file where the cloud has a folder", "blocker untouched")
        check([entry["op"] for entry in server.hook("log")].count("list_folder") == before + 2,
              "a restart followed the failed write")
        # A deletion of a path the cloud no longer has counts as done.
        write(os.path.join(local, "gone.txt"), "x")
        with open(os.path.join(local, STATE), "wb") as out:
            plistlib.dump({"deleted": ["never-there.txt"]}, out, fmt=plistlib.FMT_BINARY)
        code, lines, _ = sync("--kind", "2", "--endpoint", server.base, "--local", local, "--token", "T",
                              "--until-idle", "20")
        state = json.loads(subprocess.run([TOOL, "cloud", "state", local], capture_output=True, text=True,
                                          timeout=30).stdout)
        check(code == 0 and state["deleted"] == [], "409 path_lookup/not_found is success", code, lines, state)
    finally:
        server.stop()


def openssl_ecb(key, data, decrypt):
    done = subprocess.run(["openssl", "enc", "-d" if decrypt else "-e", "-aes-256-ecb", "-nopad", "-K", key.hex()],
                          input=data, capture_output=True, timeout=30)
    check(done.returncode == 0, "openssl enc", done.stderr)
    return done.stdout


def varint(value):
    value <<= 1
    out = b""
    while value > 127:
        out += bytes([(value & 0x7F) | 0x80])
        value >>= 7
    return out + bytes([value])


def read_field(blob, position):
    value, shift = 0, 0
    while True:
        byte = blob[position]
        position += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            break
    length = value >> 1
    check(position + length <= len(blob), "field inside the blob")
    return blob[position:position + length], position + length


class Device:
    """One computer: its own home (and so its own local keychain file) and its own copy of the folder."""

    def __init__(self, work, name, server, kind=2):
        self.kind = kind
        self.home = os.path.join(work, "home-" + name)
        self.local = os.path.join(work, "folder-" + name)
        config = os.path.join(self.home, "config", "zevolan")
        os.makedirs(config)
        with open(os.path.join(config, "settings.plist"), "wb") as out:
            plistlib.dump({"keychain.backend": "file"}, out)
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_STATE_HOME=os.path.join(self.home, "state"))
        self.server = server

    def run(self, password, *commands, create=False):
        command = [TOOL, "cloud", "keychain", "--kind", str(self.kind), "--endpoint", self.server.base, "--local", self.local,
                   "--token", "T", "--password", password, "--until-idle", "30"] + (["--create"] if create else [])
        done = subprocess.run(command + list(commands), capture_output=True, text=True, timeout=60, env=self.env)
        check(done.returncode == 0, "keychain run " + " ".join(commands), done.returncode, done.stdout,
              done.stderr[-3000:])
        return done.stdout.splitlines()


def scenario_keychain(work):
    server = Server(work, "dropbox", token="T")
    try:
        first, second, third = (Device(work, name, server) for name in ("first", "second", "third"))
        # Before any key record: items stay local, the folder is not set up.
        check(first.run("", "set:ZevolanEarly=early", "set:Other=local only", "state") == ["ok", "ok", "state 3"],
              "not set up")
        lines = first.run("pw", "state", "count", "set:ZevolanNew=fresh", "count", create=True)
        check(lines == ["state 6", "1", "ok", "2"], "first activation pushes the Zevolan items", lines)

        # Python and openssl read the key record and the items.
        files = server.files()
        record = plistlib.loads(files["/info.keychain"])
        check(record["version"] == 1 and record["keytype"] == "aes256" and len(record["secret"]) == 48,
              "key record", record)
        password_key = hashlib.pbkdf2_hmac("sha256", b"pw", b"brine", 5000, 32)
        blob = openssl_ecb(password_key, record["secret"], True)
        check(blob[:14] == b"\x1aZVKeychain-v1" and blob[14] == 0x40, "marker and key length", blob.hex())
        key = blob[15:47]
        items = {path: plistlib.loads(data) for path, data in files.items() if path.endswith(".credentials")}
        check(len(items) == 2, "two item files", list(files))
        secrets = {}
        for path, item in items.items():
            check(item["isEncrypted"] is True and "path" not in item and item["class"] == "genericPassword", "item", item)
            check(len(path) == len("/00000000-0000-0000-0000-000000000000.credentials")
                  and path[1:37] == path[1:37].upper(), "GUID file name", path)
            plain = openssl_ecb(key, item["data"], True)
            check(len(plain) % 16 == 0, "padded to blocks")
            secrets[item["service"]] = read_field(plain, 0)[0]
        check(secrets == {"ZevolanEarly": b"early", "ZevolanNew": b"fresh"}, "secrets", secrets)

        # What Python writes, we read; a record not marked encrypted is never answered.
        body = varint(len(b"from python")) + b"from python"
        body += os.urandom(-len(body) % 16)
        server.hook("put", {"path": "/6E1F7C62-5B0A-4F52-9E0C-3F5D2A1B9C01.credentials", "hex": plistlib.dumps(
            {"class": "genericPassword", "service": "ZevolanPy", "account": "ZevolanPy",
             "data": openssl_ecb(key, body, False), "isEncrypted": True}, fmt=plistlib.FMT_BINARY).hex()})
        server.hook("put", {"path": "/6E1F7C62-5B0A-4F52-9E0C-3F5D2A1B9C02.credentials", "hex": plistlib.dumps(
            {"class": "genericPassword", "service": "ZevolanPlain", "data": b"plain"}, fmt=plistlib.FMT_BINARY).hex()})
        lines = second.run("pw", "state", "get:ZevolanNew", "get:ZevolanPy", "get:ZevolanPlain", "get:Other", "count")
        check(lines == ["state 6", "fresh", "from python", "none", "none", "4"], "the second device", lines)
        check(third.run("wrong", "state", "get:ZevolanNew", "count") == ["state 5", "none", "-1"], "wrong password")

        # A new password keeps the keychain key: only the key record changes.
        before = {path: data for path, data in server.files().items() if path.endswith(".credentials")}
        check(first.run("pw", "change:new pw", "state") == ["ok", "state 6"], "password changed")
        after = server.files()
        check({p: d for p, d in after.items() if p.endswith(".credentials")} == before, "items untouched")
        blob = openssl_ecb(hashlib.pbkdf2_hmac("sha256", b"new pw", b"brine", 5000, 32),
                           plistlib.loads(after["/info.keychain"])["secret"], True)
        check(blob[15:47] == key, "the same keychain key under the new password")
        check(second.run("pw", "state") == ["state 5"], "the old password no longer opens it")
        lines = second.run("new pw", "state", "set:ZevolanNew=replaced", "get:ZevolanNew", "delete:ZevolanPy",
                           "count")
        # The cloud record goes; the answer is the local keychain's, which never held this item.
        check(lines == ["state 6", "ok", "replaced", "error -9", "3"], "write and delete while synchronising", lines)
        names = [p for p in server.files() if p.endswith(".credentials")]
        check(len(names) == 3 and not (set(names) & {p for p in before if "ZevolanNew" in str(before[p])}),
              "the replaced item got a new file", names)

        # Removing everything leaves the local items; a newer record is refused.
        check(first.run("new pw", "delete-all", "state", "get:ZevolanEarly") == ["ok", "state 3", "early"],
              "delete-all keeps local items")
        check(not any(p.endswith(".credentials") or p == "/info.keychain" for p in server.files()), "all removed")
        server.hook("put", {"path": "/info.keychain", "hex": plistlib.dumps(
            {"version": 2, "keytype": "aes256", "secret": b"x" * 48}, fmt=plistlib.FMT_BINARY).hex()})
        check(third.run("pw", "state") == ["state 7"], "a newer key record")
    finally:
        server.stop()


class Gateway(Server):
    """The test gateway, with the storage server mounted at "/storage/"."""

    def __init__(self, work):
        self.port_file = os.path.join(work, "gateway-port")
        self.start(["/usr/bin/python3", os.path.join(HERE, "..", "peers", "gateway.py"), self.port_file,
                    os.path.join(work, "gateway.log"), "--storage-token", "T"], "/storage")


def scenario_gateway(work):
    gateway = Gateway(work)
    try:
        gateway.hook("put", {"path": "/from-cloud.txt", "text": "cloud"})
        local = os.path.join(work, "local")
        write(os.path.join(local, "mine.txt"), "mine")
        code, lines, errors = sync("--kind", "3", "--endpoint", gateway.base, "--local", local, "--token", "T",
                                   "--store", "stored.txt=stored")
        check(code == 0 and "added from-cloud.txt" in lines, "sync through the gateway", code, lines, errors[-2000:])
        files = gateway.files()
        check(files.get("/mine.txt") == b"mine" and files.get("/stored.txt") == b"stored", "uploads", files)
        first, second = Device(work, "first", gateway, 3), Device(work, "second", gateway, 3)
        check(first.run("pw", "set:ZevolanGate=through the gateway", "state", create=True) == ["ok", "state 6"],
              "keychain through the gateway")
        check(second.run("pw", "get:ZevolanGate") == ["through the gateway"], "read on the second device")
    finally:
        gateway.stop()


def main():
    scenario = sys.argv[2]
    work = tempfile.mkdtemp(prefix="zv-cloud-")
    try:
        os.makedirs(os.path.join(work, "w"))
        globals()["scenario_" + scenario](os.path.join(work, "w"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok", scenario)


if __name__ == "__main__":
    main()
