#!/usr/bin/python3
"""The loopback HTTP server of the HTTP client tests, from Python's standard library.

serve PORTFILE [--tls CHAIN KEY]: answers on a free 127.0.0.1 port, written to PORTFILE once it
listens, until it is stopped (or for ten minutes at most). Paths:
  /hello                      "hello\\n"
  /echo                       JSON of method, path, header lines and body
  /status/N                   status N with a short body
  /redirect/CODE/N            CODE to /redirect/CODE/N-1 ... and at 0 to /hello
  /rel/a/b                    302 to the relative "c" (/rel/a/c answers "relative")
  /nolocation                 302 without Location
  /loop                       302 to itself
  /cross                      302 to the same port on "localhost", path /echo
  /see-other, /temporary      303 and 307 to /echo
  /setcookie                  a cookie and a 302 to /echo
  /digest                     Digest (qop list, opaque, a Basic line first); alice / secret
  /digest-nonce-missing       a Digest challenge without nonce
  /basic                      Basic; alice / secret
  /count                      the number of requests to /count so far
  /big                        1 MiB of a fixed pattern
"""
import base64
import hashlib
import http.server
import json
import ssl
import sys
import threading
import urllib.parse

from peer_support import serve_announced

USER, PASSWORD, REALM = "alice", "secret", "r1"
NONCE, OPAQUE = "dcd98b7102dd2f0e8b11d0f600bfb0c093", "5ccc069c403ebaf9f0171e9517f40e41"
BIG = bytes((i * 7 + i // 251) & 0xFF for i in range(1024 * 1024))
counter = {"count": 0}
lock = threading.Lock()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_params(value):
    """The parameters of a Digest answer, quoted strings honoured."""
    params, at, text = {}, 0, value[len("Digest"):].strip()
    while at < len(text):
        while at < len(text) and text[at] in " ,":
            at += 1
        eq = text.find("=", at)
        if eq < 0:
            break
        name = text[at:eq].strip().lower()
        at = eq + 1
        if at < len(text) and text[at] == '"':
            at += 1
            chars = []
            while at < len(text) and text[at] != '"':
                if text[at] == "\\":
                    at += 1
                chars.append(text[at])
                at += 1
            at += 1
            params[name] = "".join(chars)
        else:
            end = text.find(",", at)
            end = len(text) if end < 0 else end
            params[name] = text[at:end].strip()
            at = end
    return params


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def send(self, status, data=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status in (204, 304):
            data = b""
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def redirect(self, status, location):
        self.send(status, b"moved\n", [("Location", location)] if location is not None else [])

    def digest_ok(self, value):
        if not value.startswith("Digest "):
            return False
        p = digest_params(value)
        if p.get("username") != USER or p.get("realm") != REALM or p.get("nonce") != NONCE:
            return False
        if p.get("opaque") != OPAQUE or p.get("uri") != self.path or p.get("qop") != "auth":
            return False
        ha1 = md5("%s:%s:%s" % (USER, REALM, PASSWORD))
        ha2 = md5("%s:%s" % (self.command, p["uri"]))
        expected = md5("%s:%s:%s:%s:auth:%s" % (ha1, NONCE, p.get("nc"), p.get("cnonce"), ha2))
        return p.get("response") == expected

    def handle_any(self):
        body = self.body()
        path = urllib.parse.urlsplit(self.path).path
        parts = path.strip("/").split("/")
        if path == "/hello":
            return self.send(200, b"hello\n", [("Content-Type", "text/plain")])
        if path == "/echo":
            seen = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                    "body": body.decode(errors="replace")}
            return self.send(200, json.dumps(seen).encode(), [("Content-Type", "application/json")])
        if parts[0] == "status" and len(parts) == 2:
            status = int(parts[1])
            extra = [("Content-Range", "bytes 0-5/100")] if status == 206 else []
            return self.send(status, b"status %d\n" % status, extra)
        if parts[0] == "redirect" and len(parts) == 3:
            code, left = int(parts[1]), int(parts[2])
            return self.redirect(code, "/hello" if left <= 0 else "/redirect/%d/%d" % (code, left - 1))
        if path == "/rel/a/b":
            return self.redirect(302, "c")
        if path == "/rel/a/c":
            return self.send(200, b"relative\n")
        if path == "/nolocation":
            return self.redirect(302, None)
        if path == "/loop":
            return self.redirect(302, "/loop")
        if path == "/cross":
            return self.redirect(302, "http://localhost:%d/echo" % self.server.server_address[1])
        if path == "/see-other":
            return self.redirect(303, "/echo")
        if path == "/temporary":
            return self.redirect(307, "/echo")
        if path == "/setcookie":
            return self.send(302, b"", [("Location", "/echo"), ("Set-Cookie", "sid=hop1; Path=/")])
        if path == "/digest":
            if self.digest_ok(self.headers.get("Authorization", "")):
                return self.send(200, b"digest ok\n")
            challenge = 'Digest realm="%s", qop="auth,auth-int", nonce="%s", opaque="%s"' % (REALM, NONCE, OPAQUE)
            return self.send(401, b"who are you\n", [("WWW-Authenticate", 'Basic realm="%s"' % REALM),
                                                     ("WWW-Authenticate", challenge)])
        if path == "/digest-nonce-missing":
            return self.send(401, b"no nonce\n", [("WWW-Authenticate", 'Digest realm="%s"' % REALM)])
        if path == "/basic":
            expected = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
            if self.headers.get("Authorization") == expected:
                return self.send(200, b"basic ok\n")
            return self.send(401, b"who are you\n", [("WWW-Authenticate", 'Basic realm="b"')])
        if path == "/count":
            with lock:
                counter["count"] += 1
                value = counter["count"]
            return self.send(200, b"%d\n" % value)
        if path == "/big":
            return self.send(200, BIG, [("Content-Type", "application/octet-stream")])
        return self.send(404, b"not found\n")

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "serve":
        print(__doc__)
        sys.exit(2)
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 6 and sys.argv[3] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    serve_announced(server, sys.argv[2])


if __name__ == "__main__":
    main()
