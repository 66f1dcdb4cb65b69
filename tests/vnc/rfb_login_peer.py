#!/usr/bin/python3
"""An RFB 3.8 server for the two logins with user name and password of the RFB community description,
written from that description: Diffie-Hellman (type 30) and MS-Logon II (type 113). Run with
/usr/bin/python3 (needs python3-cryptography).

    rfb_login_peer.py --type 30|113 --user USER --password PASSWORD

Prints "listening PORT", then "login ok USER" or "login failed" for each connection. After a login it
sends ServerInit for a 64 x 48 screen and answers every update request with the whole screen in Raw."""
import argparse
import hashlib
import secrets
import socket
import struct
import sys
import threading

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

# The 1024-bit MODP group of RFC 2409 (Oakley group 2), generator 2.
PRIME = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)
# The largest prime below 2^64, and a generator for the 64-bit exchange.
MODULUS64 = 0xFFFFFFFFFFFFFFC5
GENERATOR64 = 5
WIDTH, HEIGHT = 64, 48


def say(*words):
    print(*words, flush=True)


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def field(data):
    return data.split(b"\0", 1)[0].decode("utf-8", "replace")


def login_dh(sock):
    private = secrets.randbelow(PRIME - 3) + 2
    public = pow(2, private, PRIME)
    length = (PRIME.bit_length() + 7) // 8
    sock.sendall(struct.pack(">HH", 2, length) + PRIME.to_bytes(length, "big") + public.to_bytes(length, "big"))
    encrypted = read_exactly(sock, 128)
    theirs = int.from_bytes(read_exactly(sock, length), "big")
    if not 1 < theirs < PRIME - 1:
        return None
    key = hashlib.md5(pow(theirs, private, PRIME).to_bytes(length, "big")).digest()
    decryptor = Cipher(algorithms.AES(key), modes.ECB()).decryptor()
    block = decryptor.update(encrypted) + decryptor.finalize()
    return field(block[:64]), field(block[64:])


def login_mslogon2(sock):
    private = secrets.randbelow(MODULUS64 - 3) + 2
    public = pow(GENERATOR64, private, MODULUS64)
    sock.sendall(struct.pack(">QQQ", GENERATOR64, MODULUS64, public))
    theirs = struct.unpack(">Q", read_exactly(sock, 8))[0]
    user, password = read_exactly(sock, 256), read_exactly(sock, 64)
    key = pow(theirs, private, MODULUS64).to_bytes(8, "big")

    def decrypt(data):
        decryptor = Cipher(algorithms.TripleDES(key), modes.CBC(key)).decryptor()
        return decryptor.update(data) + decryptor.finalize()

    return field(decrypt(user)), field(decrypt(password))


def serve(sock, options):
    try:
        sock.sendall(b"RFB 003.008\n")
        if read_exactly(sock, 12) != b"RFB 003.008\n":
            return
        sock.sendall(bytes([1, options.type]))
        if read_exactly(sock, 1)[0] != options.type:
            return
        answer = login_dh(sock) if options.type == 30 else login_mslogon2(sock)
        if answer != (options.user, options.password):
            say("login failed")
            reason = b"wrong user name or password"
            sock.sendall(struct.pack(">II", 1, len(reason)) + reason)
            return
        say("login ok", answer[0])
        sock.sendall(struct.pack(">I", 0))
        read_exactly(sock, 1)
        name = b"login peer"
        pixel_format = bytes([32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0])
        sock.sendall(struct.pack(">HH", WIDTH, HEIGHT) + pixel_format + struct.pack(">I", len(name)) + name)
        bytes_per_pixel = 4
        while True:
            kind = read_exactly(sock, 1)[0]
            if kind == 0:
                bytes_per_pixel = read_exactly(sock, 19)[3] // 8
            elif kind == 2:
                count = struct.unpack(">xH", read_exactly(sock, 3))[0]
                read_exactly(sock, 4 * count)
            elif kind == 3:
                read_exactly(sock, 9)
                pixels = bytes([0x80]) * (WIDTH * HEIGHT * bytes_per_pixel)
                sock.sendall(struct.pack(">BxH", 0, 1) + struct.pack(">HHHHi", 0, 0, WIDTH, HEIGHT, 0) + pixels)
            elif kind == 4:
                read_exactly(sock, 7)
            elif kind == 5:
                read_exactly(sock, 5)
            elif kind == 6:
                length = struct.unpack(">xxxi", read_exactly(sock, 7))[0]
                read_exactly(sock, abs(length))
            else:
                return
    except (EOFError, OSError):
        pass
    finally:
        sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--type", type=int, choices=(30, 113), required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    options = parser.parse_args()
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    say("listening %d" % listener.getsockname()[1])
    while True:
        sock, _ = listener.accept()
        sock.settimeout(60)
        threading.Thread(target=serve, args=(sock, options), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
