#!/usr/bin/python3
"""A loopback HTTP peer from Python's standard library.

echo:  reads one raw request on stdin, sends it to a BaseHTTPRequestHandler on a free loopback port and
       writes the raw answer to stdout. The answer's body is JSON of what the server understood
       (method, path, headers, body in Base64); it sets two cookies.
serve PORTFILE: answers on a free loopback port, written to PORTFILE once it listens, until it is stopped
       (or for two minutes at most).
"""
import base64
import http.server
import json
import os
import socket
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, send_body):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        seen = {"method": self.command, "path": self.path, "version": self.request_version}
        # The answer to HEAD declares a length that does not depend on the client's own header lines.
        if send_body:
            seen["headers"] = [[k, v] for k, v in self.headers.items()]
            seen["body64"] = base64.b64encode(body).decode()
        echo = json.dumps(seen).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Set-Cookie", "a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT")
        self.send_header("Set-Cookie", "b=2")
        self.send_header("Content-Length", str(len(echo)))
        self.send_header("Connection", "close")
        self.end_headers()
        if send_body:
            self.wfile.write(echo)

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)

    do_POST = do_PUT = do_DELETE = do_GET


def start_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def echo():
    request = sys.stdin.buffer.read()
    server = start_server()
    with socket.create_connection(("127.0.0.1", server.server_address[1]), timeout=10) as client:
        client.sendall(request)
        answer = b""
        while True:
            chunk = client.recv(65536)
            if not chunk:
                break
            answer += chunk
    sys.stdout.buffer.write(answer)
    server.shutdown()


def serve():
    server = start_server()
    with open(sys.argv[2] + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(sys.argv[2] + ".tmp", sys.argv[2])
    # The test stops us by PID; a forgotten peer still ends.
    threading.Event().wait(120)
    server.shutdown()


if __name__ == "__main__":
    {"echo": echo, "serve": serve}[sys.argv[1]]()
