#!/usr/bin/python3
"""The loopback HTTP server of the exchange tests' awkward answers, from Python's standard library.

serve: answers on a free 127.0.0.1 port, printed as one line once it listens, until it is
stopped (or for ten minutes at most). Every answer is written as raw bytes, so each case shows
exactly what goes on the wire. Paths:
  /hello           200 "hello\\n" with a length, kept alive
  /http10          an HTTP/1.0 answer without a length: the body ends with the connection
  /head            1000 bytes with a length; to HEAD the same length and no body
  /nocontent       204 declaring a length of 5, no body
  /notmodified     304 declaring a length of 100, no body
  /chunked         chunked, sizes in upper-case hex with extensions, written a byte at a time
  /close-after     a whole answer that keeps the connection alive, then the server closes it
  /short-length    a length of 1000 and 500 bytes, then the end of the connection
  /short-chunked   a chunk of 0x100 bytes cut after 10, then the end of the connection
  /gzip-members    the chunked body as two gzip members, chunked across their border
  /deflate         the 1000 bytes deflated (zlib format), with a length
  /gzip-cut-chunked, /gzip-cut-length, /gzip-cut-close
                   gzip'd, the first half of the member only, in whole framing: one chunk and
                   the last chunk; a length of that half; to the end of the connection
  /cookies         two "Set-Cookie" lines, one for a foreign domain and a Secure one
  /show-cookie     the request's "Cookie" line as the body ("-" when none)
  /connections     how many connections the server accepted so far
"""
import gzip
import http.server
import random
import socketserver
import sys
import threading
import zlib

BODY_1000 = bytes((i * 31) & 0xFF for i in range(1000))
CHUNKED_BODY = b"".join(b"piece %03d of a chunked body\n" % i for i in range(40))
# The first half of a gzip member of 40,000 bytes that hardly compress.
GZIP_HALF = (lambda member: member[:len(member) // 2])(gzip.compress(random.Random(56).randbytes(40000), mtime=0))
state = {"connections": 0}
lock = threading.Lock()


def chunked(body):
    """Sizes in upper-case hex, each with an extension."""
    out = b""
    for start in range(0, len(body), 300):
        piece = body[start:start + 300]
        out += b"%X;name=value\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0;last\r\n\r\n"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):
        pass

    def setup(self):
        super().setup()
        with lock:
            state["connections"] += 1

    def raw(self, data, close=False):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = close

    def answer(self, status, body, fields=(), head=False):
        lines = [b"HTTP/1.1 %d %s" % (status, self.responses.get(status, ("",))[0].encode()),
                 b"Content-Length: %d" % len(body)] + [field.encode() for field in fields]
        self.raw(b"\r\n".join(lines) + b"\r\n\r\n" + (b"" if head else body))

    def do_HEAD(self):
        if self.path == "/head":
            self.answer(200, BODY_1000, head=True)
        else:
            self.answer(404, b"", head=True)

    def do_GET(self):
        path = self.path
        if path == "/hello":
            self.answer(200, b"hello\n")
        elif path == "/http10":
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + BODY_1000, close=True)
        elif path == "/head":
            self.answer(200, BODY_1000)
        elif path == "/nocontent":
            self.raw(b"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n")
        elif path == "/notmodified":
            self.raw(b"HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n")
        elif path == "/chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            for byte in chunked(CHUNKED_BODY):
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
        elif path == "/close-after":
            self.answer(200, b"closing\n")
            self.close_connection = True
        elif path == "/short-length":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + BODY_1000[:500], close=True)
        elif path == "/short-chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n" + b"0123456789", close=True)
        elif path == "/gzip-members":
            members = gzip.compress(CHUNKED_BODY[:500], mtime=0) + gzip.compress(CHUNKED_BODY[500:], mtime=0)
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
                     + b"".join(b"%x\r\n%s\r\n" % (len(members[at:at + 97]), members[at:at + 97])
                                for at in range(0, len(members), 97)) + b"0\r\n\r\n")
        elif path == "/deflate":
            self.answer(200, zlib.compress(BODY_1000), ["Content-Encoding: deflate"])
        elif path == "/gzip-cut-chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
                     + b"%x\r\n" % len(GZIP_HALF) + GZIP_HALF + b"\r\n0\r\n\r\n")
        elif path == "/gzip-cut-length":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(GZIP_HALF)
                     + GZIP_HALF)
        elif path == "/gzip-cut-close":
            self.raw(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + GZIP_HALF,
                     close=True)
        elif path == "/cookies":
            self.answer(200, b"cookies\n", ["Set-Cookie: sessionid=abc; Path=/", "Set-Cookie: csrftoken=xyz; Path=/",
                                            "Set-Cookie: evil=1; Domain=other.test; Path=/",
                                            "Set-Cookie: secret=1; Secure; Path=/"])
        elif path == "/show-cookie":
            self.answer(200, (self.headers.get("Cookie") or "-").encode())
        elif path == "/connections":
            with lock:
                count = state["connections"]
            self.answer(200, b"%d" % count)
        else:
            self.answer(404, b"not here\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    if sys.argv[1:] != ["serve"]:
        sys.exit("usage: http_exchange_peer.py serve")
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Timer(600, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
