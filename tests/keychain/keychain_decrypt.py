#!/usr/bin/python3
"""An independent reader of the keychain file store: decrypts keychain.store with the
cryptography package and plistlib, and prints the header and the items as JSON.

Usage: keychain_decrypt.py FOLDER [MASTER-PASSWORD]
"""
import datetime
import json
import plistlib
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt

HEADER_SIZE = 40
NONCE_SIZE = 12


def printable(value):
    if isinstance(value, bytes):
        return {"hex": value.hex()}
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%dT%H:%M:%SZ")
    return value


def main():
    folder = sys.argv[1]
    password = sys.argv[2] if len(sys.argv) > 2 else None
    with open(folder + "/keychain.store", "rb") as store:
        data = store.read()
    header = data[:HEADER_SIZE]
    magic, version, kind, reserved, n, r, p = struct.unpack(">4sBBHQII", header[:24])
    salt = header[24:HEADER_SIZE]
    if magic != b"ZVKC" or version != 1 or reserved != 0:
        sys.exit("not a keychain store")
    if kind == 1:
        with open(folder + "/keychain.key", "rb") as key_file:
            key = key_file.read()
    elif kind == 2 and password is not None:
        key = Scrypt(salt=salt, length=32, n=n, r=r, p=p).derive(password.encode("utf-8"))
    else:
        sys.exit("no key for key kind %d" % kind)
    nonce = data[HEADER_SIZE:HEADER_SIZE + NONCE_SIZE]
    plain = AESGCM(key).decrypt(nonce, data[HEADER_SIZE + NONCE_SIZE:], header)
    items = plistlib.loads(plain, fmt=plistlib.FMT_BINARY)
    print(json.dumps({
        "kind": kind, "n": n, "r": r, "p": p, "nonce": nonce.hex(),
        "items": [{key: printable(value) for key, value in item.items()} for item in items],
    }, sort_keys=True))


main()
