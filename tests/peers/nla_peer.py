#!/usr/bin/python3
"""An NLA server for tests: answers the X.224 request selecting HYBRID (or HYBRID_EX), speaks TLS with a throw-away
certificate, and runs the server side of CredSSP with Debian's gss-ntlmssp as the NTLM acceptor (users from the
file in NTLM_USER_FILE). It checks the client's proof of the TLS key (echo for versions 2-4, binding hash from 5),
answers with its own, unseals the TSCredentials and prints them. Cases: ok, wrong-proof, version-change, oversize,
denied (HYBRID_EX only); with --impatient S the first connection ends when the client sends nothing for S seconds
after TLS. Prints "port=N" when listening; serves one connection, or --connections in turn."""
import argparse
import hashlib
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile

import gssapi

NTLM_OID = gssapi.OID.from_int_seq("1.3.6.1.4.1.311.2.2.10")
CLIENT_MAGIC = b"CredSSP Client-To-Server Binding Hash\0"
SERVER_MAGIC = b"CredSSP Server-To-Client Binding Hash\0"
STATUS_LOGON_FAILURE = 0xC000006D


def say(text):
    print(text, flush=True)


# ---- DER, by hand ----

def der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der(tag, body):
    return bytes([tag]) + der_length(len(body)) + body


def der_int(value):
    body = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big")
    return der(0x02, body)


def der_read(data, at):
    """One element at data[at:]: (tag, body, next offset)."""
    tag = data[at]
    first = data[at + 1]
    at += 2
    if first & 0x80:
        count = first & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    else:
        length = first
    if at + length > len(data):
        raise ValueError("element past the end")
    return tag, data[at:at + length], at + length


def der_children(body):
    out, at = [], 0
    while at < len(body):
        tag, inner, at = der_read(body, at)
        out.append((tag, inner))
    return out


def ts_request(version, nego=None, auth_info=None, pub_key_auth=None, error_code=None, nonce=None):
    parts = der(0xA0, der_int(version))
    if nego is not None:
        parts += der(0xA1, der(0x30, der(0x30, der(0xA0, der(0x04, nego)))))
    if auth_info is not None:
        parts += der(0xA2, der(0x04, auth_info))
    if pub_key_auth is not None:
        parts += der(0xA3, der(0x04, pub_key_auth))
    if error_code is not None:
        parts += der(0xA4, der_int(error_code))
    if nonce is not None:
        parts += der(0xA5, der(0x04, nonce))
    return der(0x30, parts)


def parse_ts_request(data):
    tag, body, _ = der_read(data, 0)
    fields = {}
    for tag, inner in der_children(body):
        number = tag & 0x1F
        if number == 0:
            fields["version"] = int.from_bytes(der_read(inner, 0)[1], "big")
        elif number == 1:
            seq = der_read(inner, 0)[1]
            item = der_read(seq, 0)[1]
            fields["nego"] = der_read(der_read(item, 0)[1], 0)[1]
        elif number in (2, 3, 5):
            fields[{2: "auth", 3: "pubkey", 5: "nonce"}[number]] = der_read(inner, 0)[1]
        elif number == 4:
            fields["error"] = int.from_bytes(der_read(inner, 0)[1], "big")
    return fields


def read_exact(stream, n):
    data = b""
    while len(data) < n:
        chunk = stream.recv(n - len(data))
        if not chunk:
            raise EOFError("connection closed")
        data += chunk
    return data


def read_ts_request(stream):
    head = read_exact(stream, 2)
    if head[1] & 0x80:
        extra = read_exact(stream, head[1] & 0x7F)
        length = int.from_bytes(extra, "big")
        head += extra
    else:
        length = head[1]
    return parse_ts_request(head + read_exact(stream, length))


def subject_public_key(cert_der):
    """The BIT STRING contents of the certificate's subjectPublicKeyInfo."""
    tbs = der_children(der_children(der_read(cert_der, 0)[1])[0][1])
    index = 6 if tbs[0][0] == 0xA0 else 5
    spki = der_children(tbs[index][1])
    return spki[1][1][1:]


def make_certificate(folder):
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=nla-peer",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


def x224_confirm(protocol):
    negotiation = struct.pack("<BBHI", 2, 0, 8, protocol)
    x224 = bytes([6 + len(negotiation), 0xD0, 0, 0, 0, 0, 0]) + negotiation
    return struct.pack(">BBH", 3, 0, 4 + len(x224)) + x224


def increment(key):
    value = bytearray(key)
    for i in range(len(value)):
        value[i] = (value[i] + 1) & 0xFF
        if value[i] != 0:
            break
    return bytes(value)


def serve(connection, args, cert, key):
    request = connection.recv(4096)
    if len(request) < 11 or request[0] != 3:
        raise ValueError("no X.224 request")
    protocol = 8 if args.hybrid_ex else 2
    connection.sendall(x224_confirm(protocol))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    stream = context.wrap_socket(connection, server_side=True)
    cert_der = stream.getpeercert(binary_form=True) or ssl.PEM_cert_to_DER_cert(open(cert).read())
    public_key = subject_public_key(cert_der)
    bindings = gssapi.raw.ChannelBindings(
        application_data=b"tls-server-end-point:" + hashlib.sha256(cert_der).digest())
    credentials = gssapi.Credentials(usage="accept", mechs=[NTLM_OID])
    gss = gssapi.SecurityContext(creds=credentials, usage="accept", channel_bindings=bindings)
    version = args.version

    if args.impatient:
        # As a server that gives up on a client whose user is slow in the credentials form.
        stream.settimeout(args.impatient)
        try:
            first = read_ts_request(stream)
        except (TimeoutError, socket.timeout):
            say("impatient: no TSRequest within %s s, closed" % args.impatient)
            stream.close()
            return
        stream.settimeout(30)
    else:
        first = read_ts_request(stream)
    say("client-version=%d" % first["version"])
    say("client-nonce=%d" % len(first.get("nonce", b"")))
    challenge = gss.step(first["nego"])
    stream.sendall(ts_request(version, nego=challenge))

    second = read_ts_request(stream)
    try:
        gss.step(second["nego"])
    except gssapi.exceptions.GSSError as error:
        say("logon=failed %s" % error.gen_message().splitlines()[0])
        if version >= 3:
            stream.sendall(ts_request(version, error_code=STATUS_LOGON_FAILURE))
        stream.close()
        return
    say("logon=ok user=%s" % gss.initiator_name)
    nonce = second.get("nonce", first.get("nonce", b""))
    proof = gss.unwrap(second["pubkey"]).message
    if version < 5:
        ok = proof == public_key
        answer = increment(public_key)
    else:
        ok = proof == hashlib.sha256(CLIENT_MAGIC + nonce + public_key).digest()
        answer = hashlib.sha256(SERVER_MAGIC + nonce + public_key).digest()
    say("client-proof=%s" % ("ok" if ok else "bad"))
    if not ok:
        stream.close()
        return
    if args.case == "wrong-proof":
        answer = public_key if version < 5 else hashlib.sha256(b"x").digest()
    reply_version = version + 1 if args.case == "version-change" else version
    if args.case == "oversize":
        stream.sendall(b"\x30\x84\x7f\xff\xff\xff" + b"\0" * 64)
        stream.close()
        return
    stream.sendall(ts_request(reply_version, pub_key_auth=gss.wrap(answer, True).message))
    stream.settimeout(10)
    try:
        third = read_ts_request(stream)
    except (EOFError, OSError, ValueError):
        say("credentials=none")
        stream.close()
        return
    creds = der_children(der_read(gss.unwrap(third["auth"]).message, 0)[1])
    password_creds = der_children(der_read(der_read(creds[1][1], 0)[1], 0)[1])
    texts = [der_read(value, 0)[1].decode("utf-16-le") for _, value in password_creds]
    say("credentials domain=%s user=%s password=%s" % tuple(texts))
    if args.hybrid_ex:
        stream.sendall(struct.pack("<I", 5 if args.case == "denied" else 0))
    try:
        stream.recv(1)
    except OSError:
        pass
    stream.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", type=int, default=6)
    parser.add_argument("--case", default="ok")
    parser.add_argument("--hybrid-ex", action="store_true")
    parser.add_argument("--connections", type=int, default=1, help="connections served one after the other")
    parser.add_argument("--impatient", type=float, default=0,
                        help="the first connection ends when no TSRequest came within that many seconds")
    args = parser.parse_args()
    if "NTLM_USER_FILE" not in os.environ:
        sys.exit("NTLM_USER_FILE is needed")
    with tempfile.TemporaryDirectory() as folder:
        cert, key = make_certificate(folder)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(60)
        say("port=%d" % listener.getsockname()[1])
        for number in range(args.connections):
            connection, _ = listener.accept()
            connection.settimeout(30)
            try:
                serve(connection, args if number == 0 else argparse.Namespace(**{**vars(args), "impatient": 0}),
                      cert, key)
            except Exception as error:  # the test reads what went wrong
                say("error=%s" % error)
            say("done")


if __name__ == "__main__":
    main()
