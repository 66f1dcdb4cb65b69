"""Drives zvtool's HTTP client commands (get, load, download, auth) against real servers on loopback:
the standard library's http.server (tests/peers/http_client_peer.py, plain and over TLS), nginx and
apache2, with curl as the reference client.

Usage: client_interop.py ZVTOOL CASE [own|system]. The last word picks the connection under test: the
own-socket client ("--via own", the default) or the libcurl system loader ("--via system"; load and
download reach it through "--via auto", where create picks it with the environment's proxy settings).
Both run the same cases; where the system loader differs by design (no challenges, "--insecure" not
honoured, libcurl's codes, redirects followed without a handler) the case says so. Servers run on 127.0.0.1 on free ports with throwaway
configurations in temporary folders and are stopped by PID. Exits 0 when the case holds; prints
"SKIP:" when a server is not installed.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no cache files in the source tree
import exchange_interop as exchange  # noqa: E402  (the nginx peer, the test PKI and the helpers)

TOOL = sys.argv[1]
CASE = sys.argv[2]
VIA = sys.argv[3] if len(sys.argv) > 3 else "own"
SYSTEM = VIA == "system"
IMPLEMENTATION = "NHTTPConnectionCurl" if SYSTEM else "NHTTPConnectionGeneric"
# The loader and the queue know no "system": without forcing, create picks the system loader.
LOAD_VIA = "auto" if SYSTEM else "own"
HERE = os.path.dirname(os.path.abspath(__file__))
expect = exchange.expect
free_port = exchange.free_port
meta_lines = exchange.meta_lines


def run(*arguments, env=None, timeout=120):
    done = subprocess.run([TOOL, *arguments], capture_output=True, timeout=timeout, env=env)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def curl(*arguments, env=None):
    done = subprocess.run(["curl", "-s", "--max-time", "60", *arguments], capture_output=True, timeout=90, env=env)
    return done.stdout


class Peer:
    """http_client_peer.py on a free port, optionally over TLS."""

    def __init__(self, tls=None):
        self.directory = tempfile.mkdtemp()
        port_file = os.path.join(self.directory, "port")
        words = ["/usr/bin/python3", os.path.join(HERE, "..", "peers", "http_client_peer.py"), "serve", port_file]
        if tls:
            words += ["--tls", *tls]
        self.process = subprocess.Popen(words, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read())
        self.scheme = "https" if tls else "http"

    def url(self, path, host="127.0.0.1"):
        return "%s://%s:%d%s" % (self.scheme, host, self.port, path)

    def stop(self):
        self.process.terminate()
        self.process.wait(15)
        shutil.rmtree(self.directory, ignore_errors=True)


def get_meta(*arguments, env=None):
    meta = tempfile.mktemp()
    via = () if "--via" in arguments else ("--via", VIA)
    code, out, err = run("http", "get", *via, "--meta", meta, *arguments, env=env)
    lines = meta_lines(meta) if os.path.exists(meta) else []
    if os.path.exists(meta):
        os.unlink(meta)
    return code, out, err, lines


def case_redirects():
    peer = Peer()
    try:
        for path in ("/redirect/301/2", "/redirect/302/1", "/redirect/307/3", "/rel/a/b", "/redirect/308/0"):
            code, out, err, lines = get_meta(peer.url(path))
            expect(code == 0, "%s: %d %s" % (path, code, err))
            expect(out == curl("-L", "--post301", "--post302", peer.url(path)) if path != "/redirect/308/0"
                   else out == b"moved\n", "%s: body %r" % (path, out))
            expect(lines[0]["implementation"] == IMPLEMENTATION, repr(lines))
        code, out, err, lines = get_meta(peer.url("/redirect/302/2"))
        expect(lines[0]["redirects"] == 3 and lines[0]["status"] == 200, repr(lines))
        code, out, err, lines = get_meta("--no-redirect", peer.url("/redirect/302/2"))
        if SYSTEM:
            # Without a handler the system loader follows by itself; only the last answer is seen.
            expect(code == 0 and lines[0]["status"] == 200 and lines[0]["redirects"] == 0 and out == b"hello\n",
                   "no handler: %r" % lines)
        else:
            expect(code == 0 and lines[0]["status"] == 302 and out == b"moved\n", "no redirect: %r" % lines)
        # A loop stops after 20 hops, or after the number given.
        code, out, err, lines = get_meta(peer.url("/loop"))
        expect(code == 1 and "error -603" in err and lines[0]["redirects"] == 21, "loop: %s %r" % (err, lines))
        code, out, err, lines = get_meta("--max-redirects", "2", peer.url("/redirect/302/5"))
        expect(code == 1 and lines[0]["redirects"] == 3, "two hops: %r" % lines)
        code, out, err, lines = get_meta(peer.url("/nolocation"))
        expect(code == 1 and "error -603" in err, "no location: %s" % err)
        # 303 goes on as GET without body; 307 keeps method and body.
        body = os.path.join(peer.directory, "body")
        with open(body, "w") as f:
            f.write("form=1")
        code, out, err, lines = get_meta("--method", "POST", "--data-file", body, peer.url("/see-other"))
        seen = json.loads(out)
        expect(seen["method"] == "GET" and seen["body"] == "", "303: %r" % seen)
        code, out, err, lines = get_meta("--method", "POST", "--data-file", body, peer.url("/temporary"))
        seen = json.loads(out)
        expect(seen["method"] == "POST" and seen["body"] == "form=1", "307: %r" % seen)
        # To another origin the credentials and cookies set on the request stay behind; cookies of each hop count.
        code, out, err, lines = get_meta("--header", "Authorization: Basic eDp5", "--header", "Cookie: a=1",
                                         "--header", "X-Kept: yes", peer.url("/cross"))
        headers = {name.lower(): value for name, value in json.loads(out)["headers"]}
        expect("authorization" not in headers and "cookie" not in headers and headers.get("x-kept") == "yes",
               "cross origin: %r" % headers)
        expect(headers.get("host") == "localhost:%d" % peer.port, "host follows: %r" % headers)
        code, out, err, lines = get_meta(peer.url("/setcookie"))
        expect(b"sid=hop1" in out, "cookie of the hop: %r" % out)
        code, out, err, lines = get_meta("--no-cookies", peer.url("/setcookie"))
        expect(b"sid=hop1" not in out, "no cookies: %r" % out)
    finally:
        peer.stop()


def case_auth():
    peer = Peer()
    try:
        if SYSTEM:
            # Challenges stay with the own client: the 401 arrives as an answer, "--user" or not.
            code, out, err, lines = get_meta("--user", "alice:secret", peer.url("/digest"))
            expect(code == 0 and lines[0]["status"] == 401 and lines[0]["challenges"] == 0
                   and out == b"who are you\n", "system 401: %d %s %r" % (code, err, lines))
            return
        for path in ("/digest", "/basic"):
            code, out, err, lines = get_meta("--user", "alice:secret", peer.url(path))
            expect(code == 0 and out == path[1:].encode() + b" ok\n", "%s: %d %s %r" % (path, code, err, out))
            expect(lines[0]["challenges"] == 1, repr(lines))
            code, out, err, lines = get_meta("--user", "alice:wrong", peer.url(path))
            expect(code == 1 and "error -3" in err and lines[0]["challenges"] == 2, "%s wrong: %s %r" % (path, err,
                                                                                                        lines))
            code, out, err, lines = get_meta(peer.url(path))
            expect(code == 0 and lines[0]["status"] == 401 and out == b"who are you\n", "%s anonymous" % path)
        # curl agrees on the same server.
        expect(curl("--digest", "-u", "alice:secret", peer.url("/digest")) == b"digest ok\n", "curl digest")
        # One credential storage per run: the second URL of the same space needs no new challenge.
        code, out, err, lines = get_meta("--user", "alice:secret", peer.url("/digest"), peer.url("/digest"))
        expect(code == 0 and [line["challenges"] for line in lines] == [1, 0], "stored: %r" % lines)
    finally:
        peer.stop()


def case_apache():
    program = shutil.which("apache2") or "/usr/sbin/apache2"
    modules = "/usr/lib/apache2/modules"
    if not os.path.exists(program) or not shutil.which("htdigest"):
        print("SKIP: apache2 is not installed")
        sys.exit(0)
    d = tempfile.mkdtemp()
    os.chmod(d, 0o755)
    os.makedirs(os.path.join(d, "www", "private"))
    with open(os.path.join(d, "www", "private", "index.html"), "w") as f:
        f.write("private page\n")
    # htdigest asks for the password twice on its terminal; the file is the same MD5 line.
    import hashlib
    with open(os.path.join(d, "digest.users"), "w") as f:
        f.write("alice:r1:%s\n" % hashlib.md5(b"alice:r1:secret").hexdigest())
    for name in ("digest.users", os.path.join("www", "private", "index.html")):
        os.chmod(os.path.join(d, name), 0o644)
    for name in ("www", os.path.join("www", "private")):
        os.chmod(os.path.join(d, name), 0o755)
    port = free_port()
    config = os.path.join(d, "httpd.conf")
    with open(config, "w") as f:
        f.write("""ServerRoot "%(d)s"
Listen 127.0.0.1:%(port)d
ServerName 127.0.0.1
%(user)s
PidFile %(d)s/httpd.pid
ErrorLog %(d)s/error.log
LoadModule mpm_event_module %(m)s/mod_mpm_event.so
LoadModule authz_core_module %(m)s/mod_authz_core.so
LoadModule authn_core_module %(m)s/mod_authn_core.so
LoadModule authn_file_module %(m)s/mod_authn_file.so
LoadModule authz_user_module %(m)s/mod_authz_user.so
LoadModule auth_digest_module %(m)s/mod_auth_digest.so
LoadModule dir_module %(m)s/mod_dir.so
DocumentRoot "%(d)s/www"
DirectoryIndex index.html
<Location /private>
    AuthType Digest
    AuthName "r1"
    AuthDigestProvider file
    AuthUserFile "%(d)s/digest.users"
    Require valid-user
</Location>
""" % {"d": d, "port": port, "m": modules,
       # As root, the workers need a user to become; the files are readable by everyone.
       "user": "User daemon\nGroup daemon" if os.geteuid() == 0 else ""})
    env = dict(os.environ, APACHE_RUN_DIR=d, APACHE_LOCK_DIR=d, APACHE_LOG_DIR=d)
    process = subprocess.Popen([program, "-f", config, "-DFOREGROUND"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=env)
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                exchange.socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        url = "http://127.0.0.1:%d/private/index.html" % port
        expect(curl("--digest", "-u", "alice:secret", url) == b"private page\n", "curl agrees with apache")
        code, out, err, lines = get_meta("--user", "alice:secret", url)
        expect(code == 0 and out == b"private page\n" and lines[0]["challenges"] == 1,
               "digest at apache: %d %s %r" % (code, err, lines))
        code, out, err, lines = get_meta("--user", "alice:wrong", url)
        expect(code == 1 and "error -3" in err, "wrong password: %d %s" % (code, err))
    finally:
        process.terminate()
        process.wait(30)
        shutil.rmtree(d, ignore_errors=True)


def case_https():
    pki = exchange.make_pki()
    peer = Peer(tls=(os.path.join(pki, "localhost-chain.pem"), os.path.join(pki, "localhost.key")))
    trusted = dict(os.environ, SSL_CERT_FILE=os.path.join(pki, "root.pem"), SSL_CERT_DIR=os.path.join(pki, "none"))
    unknown = dict(os.environ, SSL_CERT_FILE=os.path.join(pki, "otherroot.pem"),
                   SSL_CERT_DIR=os.path.join(pki, "none"))
    try:
        url = peer.url("/redirect/302/1", "localhost")
        code, out, err, lines = get_meta(url, env=trusted)
        expect(code == 0 and out == b"hello\n" and lines[0]["redirects"] == 2, "https: %d %s %r" % (code, err, lines))
        if not SYSTEM:
            code, out, err, lines = get_meta("--user", "alice:secret", peer.url("/digest", "localhost"), env=trusted)
            expect(code == 0 and out == b"digest ok\n", "digest over https: %d %s" % (code, err))
        code, out, err, lines = get_meta(url, env=unknown)
        expect(code == 1 and "error -1" in err, "unknown root: %d %s" % (code, err))
        code, out, err, lines = get_meta("--insecure", url, env=unknown)
        if SYSTEM:
            # The system loader cannot switch the check off: the certificate is still refused.
            expect(code == 1 and "error -1" in err, "insecure, system: %d %s" % (code, err))
        else:
            expect(code == 0 and out == b"hello\n", "insecure: %d %s" % (code, err))
        code, out, err = run("http", "load", "--via", LOAD_VIA, peer.url("/big", "localhost"), env=trusted)
        expect(code == 0 and len(out) == 1024 * 1024, "load over https: %d %s" % (code, err))
        expect(out == curl("--cacert", os.path.join(pki, "root.pem"), peer.url("/big", "localhost")), "curl agrees")
    finally:
        peer.stop()
        shutil.rmtree(pki, ignore_errors=True)


def case_loader():
    peer = Peer()
    nginx = exchange.Nginx()
    awkward = exchange.StdlibPeer()
    try:
        meta = os.path.join(peer.directory, "meta")
        load = ("http", "load", "--via", LOAD_VIA, "--meta", meta)
        code, out, err = run(*load, peer.url("/redirect/301/1"))
        expect(code == 0 and out == b"hello\n", "load: %d %s" % (code, err))
        expect(meta_lines(meta) == [{"result": 0, "status": 200, "bytes": 6}], repr(meta_lines(meta)))
        code, out, err = run(*load, peer.url("/status/404"))
        expect(code == 0 and meta_lines(meta)[0]["status"] == 404, "404 is a result: %d %s" % (code, err))
        code, out, err = run(*load, peer.url("/loop"))
        expect(code == 1 and meta_lines(meta)[0]["result"] == -603, "loop: %r" % meta_lines(meta))
        # A refused connection: the own sockets' code, or libcurl's "could not connect" as the host being down.
        refused = -107 if SYSTEM else -104
        code, out, err = run(*load, "http://127.0.0.1:%d/" % free_port())
        expect(code == 1 and meta_lines(meta)[0] == {"result": refused, "status": None, "bytes": 0},
               "refused: %r" % meta_lines(meta))
        # The loader without forcing takes the system loader here; both decode nginx's gzip'd, chunked body.
        code, out, err, lines = get_meta("--via", "auto", peer.url("/hello"))
        expect(lines[0]["implementation"] == "NHTTPConnectionCurl", "auto: %r" % lines)
        code, out, err = run(*load[:4], nginx.url("r"))
        expect(code == 0 and out == nginx.text, "nginx redirect: %d %s" % (code, err))
        code, out, err, lines = get_meta(nginx.url("r"))
        expect(code == 0 and out == nginx.text and lines[0]["redirects"] == 1, "get from nginx: %r" % lines)
        # Both inflate what they are sent; a gzip'd body cut short fails with -103 whatever its framing (libcurl
        # alone would finish it as success).
        code, out, err, lines = get_meta(awkward.url("/gzip-members"), awkward.url("/deflate"))
        expect(code == 0 and out == exchange.STDLIB_CHUNKED_BODY + exchange.STDLIB_BODY_1000, "inflated: %s" % err)
        for path in ("/gzip-cut-chunked", "/gzip-cut-length", "/gzip-cut-close"):
            code, out, err, lines = get_meta(awkward.url(path))
            expect(code == 1 and err.strip().endswith("error -103") and lines[0]["implementation"] == IMPLEMENTATION,
                   "%s: %d %s %r" % (path, code, err, lines))
    finally:
        peer.stop()
        nginx.stop()
        awkward.stop()


def case_download():
    peer = Peer()
    try:
        folder = os.path.join(peer.directory, "out")
        os.mkdir(folder)
        urls = [peer.url("/big"), peer.url("/status/404"), peer.url("/redirect/301/1"), peer.url("/status/206")]
        code, out, err = run("http", "download", "--via", LOAD_VIA, "--to", folder, *urls)
        expect(code == 1, "one failed: %d %s" % (code, err))
        expect(out.decode().splitlines() == ["finished 0 1048576 1048576", "failed 1 -600", "finished 2 6 6",
                                             "finished 3 11 11"], repr(out))
        with open(os.path.join(folder, "0"), "rb") as f:
            expect(f.read() == curl(urls[0]), "file agrees with curl")
        memory = os.path.join(peer.directory, "memory")
        os.mkdir(memory)
        code, out, err = run("http", "download", "--via", LOAD_VIA, "--memory", "--to", memory, urls[2])
        expect(code == 0 and out == b"finished 0 6 6\n", "memory: %d %r %s" % (code, out, err))
        with open(os.path.join(memory, "0"), "rb") as f:
            expect(f.read() == b"hello\n", "memory item written by the tool")
    finally:
        peer.stop()


def case_authtool():
    code, out, err = run("http", "auth", "digest", "--user", "Mufasa", "--password", "Circle Of Life", "--realm",
                         "testrealm@host.com", "--nonce", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "--method", "GET",
                         "--uri", "/dir/index.html", "--qop", "auth", "--cnonce", "0a4f113b", "--opaque",
                         "5ccc069c403ebaf9f0171e9517f40e41")
    expect(code == 0 and b'response="6629fae49393a05397450978507c4ef1"' in out, "RFC 2617 3.5: %r" % out)
    code, out, err = run("http", "auth", "digest", "--user", "u", "--password", "p", "--realm", "r", "--nonce", "n",
                         "--method", "GET", "--uri", "/", "--algorithm", "SHA-512-256")
    expect(code == 1 and out == b"", "unknown algorithm: %d %r" % (code, out))
    code, out, err = run("http", "auth", "basic", "Aladdin", "open sesame")
    expect(out == b"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\n", repr(out))
    code, out, err = run("http", "auth", "params", 'Digest realm="a, b", qop="auth,auth-int", nonce=x')
    expect(json.loads(out) == {"realm": "a, b", "qop": "auth,auth-int", "nonce": "x"}, repr(out))
    code, out, err = run("http", "auth", "digest", "--user", "u")
    expect(code == 2, "usage: %d" % code)


CASES = {"redirects": case_redirects, "auth": case_auth, "apache": case_apache, "https": case_https,
         "loader": case_loader, "download": case_download, "authtool": case_authtool}

if __name__ == "__main__":
    CASES[CASE]()
    print("OK", CASE)
