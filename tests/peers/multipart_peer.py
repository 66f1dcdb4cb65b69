#!/usr/bin/python3
"""Multipart form bodies through Python's email package.

parse: reads a whole HTTP request on stdin and prints its form parts as JSON
       ([{"name", "filename", "content_type", "data64"}, ...]).
build: writes a multipart/form-data body made by email's generator; the boundary goes to stderr.
"""
import base64
import email.generator
import email.message
import email.parser
import email.policy
import io
import json
import sys


def parse():
    raw = sys.stdin.buffer.read()
    head, _, body = raw.partition(b"\r\n\r\n")
    content_type = next(line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
                        if line.lower().startswith(b"content-type:"))
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type + b"\r\n\r\n" + body)
    if not message.is_multipart() or message.defects:
        sys.exit("not a clean multipart body: %r" % message.defects)
    parts = []
    for part in message.iter_parts():
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "content_type": part.get_content_type(),
            "data64": base64.b64encode(part.get_payload(decode=True)).decode(),
        })
    print(json.dumps(parts))


def part(disposition, content_type, payload):
    message = email.message.Message(policy=email.policy.HTTP)
    message["Content-Disposition"] = disposition
    message["Content-Type"] = content_type
    # Raw bytes through the generator: surrogate escapes come back out as the original bytes.
    message.set_payload(payload.decode("ascii", "surrogateescape"))
    return message


def build():
    form = email.message.Message(policy=email.policy.HTTP)
    form["Content-Type"] = "multipart/form-data"
    form.attach(part('form-data; name="greeting"', "text/plain; charset=utf-8", "h\u00e9llo\r\nworld".encode()))
    # The generator writes every line end as CR LF, so the binary part holds none.
    form.attach(part('form-data; name="file"; filename="data.bin"', "application/octet-stream",
                     bytes(b for b in range(256) if b not in (10, 13)) * 4))
    out = io.BytesIO()
    email.generator.BytesGenerator(out, policy=email.policy.HTTP).flatten(form)
    body = out.getvalue().partition(b"\r\n\r\n")[2]
    sys.stderr.write(form.get_boundary())
    sys.stdout.buffer.write(body)


if __name__ == "__main__":
    {"parse": parse, "build": build}[sys.argv[1]]()
