"""The crash report endpoint for the upload tests: an http.server POST handler on 127.0.0.1.

Usage: crash_upload_peer.py serve PORT_FILE LOG_FILE. The port goes to PORT_FILE once the server
listens. Every POST is parsed as a multipart form with the email package and described by one JSON
line in LOG_FILE: {"path", "content_type", "length_ok", "parts": [[name, content type, text]...]}.
POST /ok answers 200, /created 201, /fail 500, anything else 404. Stops itself after 10 minutes.
"""
import email.parser
import email.policy
import http.server
import json
import sys
import threading

from peer_support import serve_announced

LOG = None
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        content_type = self.headers.get("Content-Type", "")
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
        parts = []
        if message.is_multipart():
            for part in message.iter_parts():
                parts.append([part.get_param("name", header="content-disposition"), part.get_content_type(),
                              part.get_payload(decode=True).decode(part.get_content_charset() or "ascii")])
        with lock, open(LOG, "a") as out:
            out.write(json.dumps({"path": self.path, "content_type": content_type, "length_ok": len(body) == length,
                                  "boundary": message.get_boundary(), "parts": parts}) + "\n")
        status = {"/ok": 200, "/created": 201, "/fail": 500}.get(self.path, 404)
        answer = b"thanks\n" if status < 300 else b"no\n"
        self.send_response(status)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


def main():
    global LOG
    if len(sys.argv) != 4 or sys.argv[1] != "serve":
        print(__doc__)
        sys.exit(2)
    LOG = sys.argv[3]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    serve_announced(server, sys.argv[2])


if __name__ == "__main__":
    main()
