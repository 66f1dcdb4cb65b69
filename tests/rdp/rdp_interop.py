"""Drives zvtool's rdp commands against independent peers: Python's hashlib, hmac, base64, codecs and pow, and
openssl's dgst and enc (MD4 and RC4 through its legacy provider, which only this peer loads), enc -des-ede3-cbc
and asn1parse as the reader of our DER.

Usage: rdp_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  hash           md4, md5, sha1, sha256 of assorted inputs against hashlib and openssl dgst -md4
  hmac           HMAC-MD5 and HMAC-SHA-1 against the hmac module, keys shorter and longer than a block
  rc4            against openssl enc -rc4 (legacy provider), both directions
  des3           against openssl enc -des-ede3-cbc -nopad both ways; lengths that are not whole blocks fail
  rsa            raw RSA of little-endian values against pow() with a generated key
  utf16          against codecs utf-16-le both ways; ill-formed input fails
  base64         against the base64 module; bad lengths and misplaced padding fail
  tsrequest      our DER read by openssl asn1parse; write then read; malformed and oversized input fails
  tscredentials  our DER read by openssl asn1parse, the texts in UTF-16LE
  usage          usage errors exit 2, failures end with "zvtool: error -1"
"""
import base64
import codecs
import hashlib
import hmac
import os
import random
import subprocess
import sys
import tempfile

import rdp_tool_support
from rdp_tool_support import expect, run

TOOL = sys.argv[1]
TIMEOUT = 60
rdp_tool_support.TOOL = TOOL
rdp_tool_support.TIMEOUT = TIMEOUT
RANDOM = random.Random(88)


def output(*words, stdin=b""):
    return run(*words, stdin=stdin).stdout


def line(*words, stdin=b""):
    return output(*words, stdin=stdin).decode().strip()


def fails(*words, stdin=b""):
    completed = run(*words, stdin=stdin, status=1)
    last = completed.stderr.decode().strip().splitlines()[-1]
    expect(last == "zvtool: error -1", "%s: %s" % (words, completed.stderr))


def openssl(*arguments, stdin=b""):
    completed = subprocess.run(["openssl", *arguments], input=stdin, capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == 0, "openssl %s: %s" % (arguments, completed.stderr))
    return completed.stdout


def samples():
    yield b""
    yield b"abc"
    yield bytes(range(256))
    for size in (55, 56, 63, 64, 65, 1000, 100000):
        yield RANDOM.randbytes(size)


def case_hash():
    expect(line("hash", "md4", stdin=b"abc") == "a448017aaf21d8525fc10ae87aa6729d", "md4 of abc")
    for data in samples():
        for name in ("md5", "sha1", "sha256"):
            expect(line("hash", name, stdin=data) == hashlib.new(name, data).hexdigest(), "%s of %d bytes"
                   % (name, len(data)))
        reference = openssl("dgst", "-md4", "-provider", "legacy", "-provider", "default", "-r", stdin=data)
        expect(line("hash", "md4", stdin=data) == reference.decode().split()[0], "md4 of %d bytes" % len(data))


def case_hmac():
    for key in (b"", b"k", RANDOM.randbytes(20), RANDOM.randbytes(64), RANDOM.randbytes(100)):
        for data in (b"", b"what do ya want for nothing?", RANDOM.randbytes(5000)):
            for name in ("md5", "sha1"):
                expect(line("hmac", name, key.hex(), stdin=data) == hmac.new(key, data, name).hexdigest(),
                       "hmac %s key %d data %d" % (name, len(key), len(data)))


def case_rc4():
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
    for size in (1, 5, 7, 16, 32, 256):
        key = RANDOM.randbytes(size)
        data = RANDOM.randbytes(RANDOM.randrange(1, 5000))
        ours = output("rc4", key.hex(), stdin=data)
        if size * 8 in algorithms.ARC4.key_sizes:
            encryptor = Cipher(algorithms.ARC4(key), mode=None).encryptor()
            expect(ours == encryptor.update(data), "rc4 against python-cryptography, key %d" % size)
        expect(output("rc4", key.hex(), stdin=ours) == data, "rc4 is its own inverse, key %d" % size)
    # openssl's rc4 (16-byte keys) and rc4-40 (5-byte keys).
    for cipher, size in (("-rc4", 16), ("-rc4-40", 5)):
        key = RANDOM.randbytes(size)
        data = RANDOM.randbytes(777)
        theirs = openssl("enc", cipher, "-K", key.hex(), "-provider", "legacy", "-provider", "default", stdin=data)
        expect(output("rc4", key.hex(), stdin=data) == theirs, "rc4 against openssl %s" % cipher)
    for bad in ("", "zz", "00" * 257):
        expect(run("rc4", bad, status=2).returncode == 2, "rc4 key %r" % bad)


def case_des3():
    key = RANDOM.randbytes(24)
    iv = RANDOM.randbytes(8)
    for blocks in (0, 1, 2, 100):
        data = RANDOM.randbytes(8 * blocks)
        ours = output("des3", "encrypt", key.hex(), iv.hex(), stdin=data)
        theirs = openssl("enc", "-des-ede3-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex(), stdin=data)
        expect(ours == theirs, "des3 encrypt %d blocks" % blocks)
        back = openssl("enc", "-d", "-des-ede3-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex(), stdin=ours)
        expect(back == data, "openssl decrypts ours")
        expect(output("des3", "decrypt", key.hex(), iv.hex(), stdin=theirs) == data, "des3 decrypt")
    for length in (1, 7, 9, 12):
        fails("des3", "decrypt", key.hex(), iv.hex(), stdin=RANDOM.randbytes(length))
        fails("des3", "encrypt", key.hex(), iv.hex(), stdin=RANDOM.randbytes(length))
    expect(run("des3", "encrypt", key[:16].hex(), iv.hex(), status=2), "a 16-byte key is refused")


def little(value, length):
    return value.to_bytes(length, "little")


def case_rsa():
    # A 512-bit key from openssl; its numbers read back through asn1parse-free text output.
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "key.pem")
        openssl("genrsa", "-out", path, "512")
        text = openssl("rsa", "-in", path, "-noout", "-text").decode()
    numbers = {}
    current = None
    for raw in text.splitlines():
        stripped = raw.strip()
        if raw and not raw.startswith(" ") and ":" in raw:
            name, _, rest = raw.partition(":")
            current = name.strip()
            rest = rest.strip()
            if current == "publicExponent":
                numbers[current] = int(rest.split()[0])
                current = None
            else:
                numbers[current] = ""
        elif current is not None and stripped:
            numbers[current] += stripped.replace(":", "")
    n = int(numbers["modulus"], 16)
    e = numbers["publicExponent"]
    d = int(numbers["privateExponent"], 16)
    size = 64
    for _ in range(5):
        m = RANDOM.randrange(1, n)
        length = (m.bit_length() + 7) // 8
        c = line("rsa", little(n, size).hex(), little(e, 4).hex(), little(m, length).hex())
        expect(c == little(pow(m, e, n), size).hex(), "public operation")
        back = line("rsa", little(n, size).hex(), little(d, size).hex(), c)
        expect(back == little(m, size).hex(), "private operation undoes it")
    # A short result is padded to the modulus length.
    expect(line("rsa", little(n, size).hex(), "01000000", "02") == little(2, size).hex(), "padding")
    fails("rsa", little(n, size).hex(), "03", "01" * (size + 1))
    fails("rsa", "0000", "03", "01")
    fails("rsa", "", "03", "")


def case_utf16():
    texts = ["", "abc", "h\u00e9llo w\u00f6rld", "\u4e2d\u6587", "\U0001f600 smile", "\uffff\U0010ffff",
             "x" * 10000 + "\u00e9"]
    for text in texts:
        encoded = output("utf16", "encode", stdin=text.encode())
        expect(encoded == codecs.encode(text, "utf-16-le"), "encode %r" % text[:20])
        expect(output("utf16", "decode", stdin=encoded) == text.encode(), "decode %r" % text[:20])
    for bad in (b"\xc0\x80", b"\xed\xa0\x80", b"ab\xe2\x82", b"\xf4\x90\x80\x80", b"\xff"):
        fails("utf16", "encode", stdin=bad)
    for bad in (b"\x00\xd8", b"\x00\xdc\x41\x00", b"\x41", b"\x3d\xd8\x41\x00"):
        fails("utf16", "decode", stdin=bad)


def case_base64():
    for data in samples():
        text = output("base64", "encode", stdin=data).decode()
        expect(text == base64.b64encode(data).decode() + "\n", "encode %d bytes" % len(data))
        expect(output("base64", "decode", stdin=text.encode()) == data, "decode %d bytes" % len(data))
    for bad in (b"Zg=", b"Zm9vY", b"=Zm9", b"Z===", b"Zg=v", b"Zg==Zm9v"):
        fails("base64", "decode", stdin=bad)


def asn1parse(der):
    with tempfile.NamedTemporaryFile(suffix=".der") as handle:
        handle.write(der)
        handle.flush()
        return openssl("asn1parse", "-inform", "DER", "-in", handle.name, "-i").decode()


def asn1_items(der):
    """(depth, tag, value) of each line of asn1parse's output."""
    items = []
    for raw in asn1parse(der).splitlines():
        head, _, rest = raw.partition("d=")
        depth_text, _, rest = rest.partition(" ")
        fields = [field.strip() for field in rest.split(":", 2)]
        kind = fields[1].replace("[HEX DUMP]", "").strip() if len(fields) > 1 else ""
        value = fields[2] if len(fields) > 2 else ""
        items.append((int(depth_text), kind, value))
    return items


def case_tsrequest():
    nego = RANDOM.randbytes(40)
    pubkey = RANDOM.randbytes(300)
    nonce = RANDOM.randbytes(32)
    hex_text = line("tsrequest", "write", "--nego", nego.hex(), "--pubkey", pubkey.hex(), "--error",
                    str(0xC000006D), "--nonce", nonce.hex(), "--peer-version", "6")
    der = bytes.fromhex(hex_text)
    items = asn1_items(der)
    kinds = [kind for _, kind, _ in items]
    expect(kinds[0] == "SEQUENCE", "outer SEQUENCE: %s" % items)
    for tag in ("cont [ 0 ]", "cont [ 1 ]", "cont [ 3 ]", "cont [ 4 ]", "cont [ 5 ]"):
        expect(tag in kinds, "%s in %s" % (tag, kinds))
    expect("cont [ 2 ]" not in kinds, "no authInfo")
    octets = [value for _, kind, value in items if kind == "OCTET STRING"]
    expect(any(nego.hex().upper() in value.upper() for value in octets), "nego token in %s" % octets)
    integers = [value for _, kind, value in items if kind == "INTEGER"]
    expect(integers[0] == "06", "version 6: %s" % integers)
    # The error code is four content bytes, read by openssl as a negative number with those bits.
    expect(integers[1].upper() in ("-3FFFFF93", "C000006D"), "error code: %s" % integers)

    read = line("tsrequest", "read", "--peer-version", "6", stdin=hex_text.encode())
    expect(read.splitlines() == ["version=6", "nego=" + nego.hex(), "auth=-", "pubkey=" + pubkey.hex(),
                                 "error=%d" % 0xC000006D, "nonce=" + nonce.hex()], read)
    # A version 3 message keeps its error code but no nonce; version 2 neither.
    v3 = line("tsrequest", "write", "--version", "3", "--error", "5", "--nonce", nonce.hex(), "--peer-version", "3")
    expect(line("tsrequest", "read", stdin=v3.encode()).splitlines()[4:] == ["error=5", "nonce=-"], "version 3")
    v2 = line("tsrequest", "write", "--version", "2", "--error", "5", "--peer-version", "2")
    expect("a4" not in v2[10:], "no errorCode to version 2: %s" % v2)
    expect(line("tsrequest", "write") == "3005a003020106", "the smallest request")
    # A peer that changed its version, malformed and truncated input, and a length past 64 KiB fail.
    fails("tsrequest", "read", "--peer-version", "5", stdin=hex_text.encode())
    fails("tsrequest", "read", stdin=hex_text[:-2].encode())
    fails("tsrequest", "read", stdin=b"3005a1030201060000")
    fails("tsrequest", "read", stdin=b"zz")
    # Two halves: one argument holds at most 128 KiB.
    big = line("tsrequest", "write", "--nego", RANDOM.randbytes(40000).hex(), "--pubkey", RANDOM.randbytes(30000).hex())
    expect(len(big) // 2 > 65536, "over 64 KiB")
    fails("tsrequest", "read", stdin=big.encode())


def case_tscredentials():
    hex_text = line("tscredentials", "--domain", "", "--user", "us\u00e9r", "--password", "p\u00e4ss \U0001f600")
    der = bytes.fromhex(hex_text)
    items = asn1_items(der)
    expect([kind for _, kind, _ in items][:3] == ["SEQUENCE", "cont [ 0 ]", "INTEGER"], items)
    expect(items[2][2] == "01", "credType 1")
    # The credentials octet string holds TSPasswordCreds; openssl opens it as DER of its own.
    inner = der[der.index(b"\x30", 8):]
    inner_items = asn1_items(inner)
    texts = [value for _, kind, value in inner_items if kind == "OCTET STRING"]
    expect(texts == ["", codecs.encode("us\u00e9r", "utf-16-le").hex().upper(),
                     codecs.encode("p\u00e4ss \U0001f600", "utf-16-le").hex().upper()], "texts: %s" % inner_items)
    expect(b"\xa0\x02\x04\x00" in inner, "empty domainName")
    expect(codecs.encode("us\u00e9r", "utf-16-le") in inner, "user name in UTF-16LE")
    expect(codecs.encode("p\u00e4ss \U0001f600", "utf-16-le") in inner, "password in UTF-16LE")


def case_usage():
    for words in (("hash",), ("hash", "md2"), ("hmac", "md5"), ("hmac", "sha256", "00"), ("des3", "encrypt"),
                  ("rsa", "00"), ("utf16", "swap"), ("base64", "rot13"), ("tsrequest", "send"),
                  ("tsrequest", "write", "--error", "x"), ("tsrequest", "read", "--nego", "00"),
                  ("tscredentials", "--user")):
        expect(run(*words, status=2).returncode == 2, "usage %s" % (words,))
    # Ill-formed UTF-8 in a credential fails (bytes straight from the shell).
    completed = subprocess.run([TOOL.encode(), b"rdp", b"tscredentials", b"--user", b"\xc0\x80"],
                               capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == 1 and completed.stderr.strip().endswith(b"zvtool: error -1"),
           "ill-formed user: %r" % completed.stderr)


CASES = {name[5:]: function for name, function in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    expect(len(sys.argv) == 3 and sys.argv[2] in CASES, "usage: rdp_interop.py ZVTOOL CASE")
    CASES[sys.argv[2]]()
