"""The SSH key sheet's status line (zvtool prefs key-status) for keys that ssh-keygen and openssl write in every
private-key format, for their public halves, and for a marker in lower case.

Usage: key_status_tool.py ZVTOOL. Exits 0 when every file gets its status; prints "SKIP:" without ssh-keygen.
"""
import os
import shutil
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def status(path):
    done = subprocess.run([TOOL, "prefs", "key-status", path], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        fail("key-status %s: %d %s" % (path, done.returncode, done.stderr[-2000:]))
    return done.stdout.strip().splitlines()[-1]


def main():
    if shutil.which("ssh-keygen") is None:
        print("SKIP: ssh-keygen is not installed")
        return
    work = tempfile.mkdtemp(prefix="zv-key-status-")
    try:
        keys = {
            "rsa-pem": ["-t", "rsa", "-b", "2048", "-m", "PEM"],
            "rsa-pkcs8": ["-t", "rsa", "-b", "2048", "-m", "PKCS8"],
            "ecdsa-pkcs8": ["-t", "ecdsa", "-m", "PKCS8"],
            "ed25519-openssh": ["-t", "ed25519"],
            "ed25519-openssh-passphrase": ["-t", "ed25519", "-N", "secret"],
        }
        expected = {}
        for name, options in keys.items():
            path = os.path.join(work, name)
            passphrase = [] if "-N" in options else ["-N", ""]
            subprocess.run(["ssh-keygen", "-q", *options, *passphrase, "-C", name, "-f", path], check=True, timeout=120)
            expected[path] = "Valid key"
            expected[path + ".pub"] = "Invalid key"
        if shutil.which("openssl"):
            encrypted = os.path.join(work, "rsa-pkcs8-encrypted")
            subprocess.run(["openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", os.path.join(work, "rsa-pem"),
                            "-out", encrypted, "-passout", "pass:secret"], check=True, timeout=120)
            with open(encrypted) as source:
                if "BEGIN ENCRYPTED PRIVATE KEY" not in source.read():
                    fail("openssl wrote no encrypted PKCS#8 key")
            expected[encrypted] = "Valid key"
        lower = os.path.join(work, "lower")
        with open(os.path.join(work, "ed25519-openssh")) as source:
            text = source.read()
        with open(lower, "w") as out:
            out.write(text.replace("OPENSSH PRIVATE KEY", "openssh private key"))
        expected[lower] = "Valid key"
        empty = os.path.join(work, "empty")
        open(empty, "w").close()
        expected[empty] = "Paste, drop, or import the private key."
        for path, want in expected.items():
            got = status(path)
            if got != want:
                fail("%s: %r, expected %r" % (os.path.basename(path), got, want))
        # A file that is no UTF-8 text is refused and leaves the sheet as it was.
        binary = os.path.join(work, "binary")
        with open(binary, "wb") as out:
            out.write(b"\xff\xfe\x80")
        done = subprocess.run([TOOL, "prefs", "key-status", binary], capture_output=True, text=True, timeout=120)
        if done.returncode == 0:
            fail("a binary file read as a key: %s" % done.stdout)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("OK")


main()
