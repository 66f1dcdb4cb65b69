#!/usr/bin/python3
"""zvtool gate and zvtool logintokens against Python's own references: the legacy digest made with hashlib.md5 and
written with plistlib, the derived-key form recomputed with hashlib.pbkdf2_hmac after the upgrade and after a set,
the keys' removal, and the five outcomes of the cloud login's tokens.

usage: gate_tool.py ZVTOOL
"""
import base64
import hashlib
import hmac
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
FAILURES = []


def expect(condition, what):
    print("%s %s" % ("ok  " if condition else "FAIL", what))
    if not condition:
        FAILURES.append(what)


def legacy_digest(password):
    return hashlib.md5((password + "bluemarblecactusx").encode()).hexdigest().upper()


def matches_derived(password, form):
    fields = (form or "").split("$")
    if len(fields) != 4 or fields[0] != "pbkdf2-sha256":
        return False
    iterations, salt, stored = int(fields[1]), base64.b64decode(fields[2]), base64.b64decode(fields[3])
    return (iterations >= 200000 and len(salt) == 16 and len(stored) == 32
            and hmac.compare_digest(hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations), stored))


def main():
    home = tempfile.mkdtemp(prefix="zv-gate-tool-")
    config = os.path.join(home, "config")
    store = os.path.join(config, "zevolan", "settings.plist")
    os.makedirs(os.path.dirname(store))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, QT_QPA_PLATFORM="offscreen")

    def tool(*words):
        done = subprocess.run([TOOL, *words], env=env, capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout.strip()

    def settings(values=None):
        if values is not None:
            with open(store, "wb") as handle:
                plistlib.dump(values, handle)
        try:
            with open(store, "rb") as handle:
                return plistlib.load(handle)
        except OSError:
            return {}

    try:
        expect(tool("gate", "check", "any") == (0, "unset"), "no key: unset")
        settings({"masterPassword": ""})
        expect(tool("gate", "check", "") == (0, "unset"), "an empty key: unset, even for the empty password")
        settings({"masterPassword": legacy_digest("open sesame").lower()})
        expect(tool("gate", "check", "open sesame") == (1, "wrong"), "a lower-case digest never matches")
        settings({"masterPassword": legacy_digest("open sesame"), "other": 7})
        expect(tool("gate", "check", "open") == (1, "wrong"), "a wrong password: wrong, status 1")
        expect(settings().get("masterPassword") == legacy_digest("open sesame"), "and the digest stays")
        expect(tool("gate", "check", "open sesame") == (0, "ok upgraded"), "the right one: ok upgraded")
        stored = settings()
        expect("masterPassword" not in stored and stored.get("other") == 7,
               "the digest is gone, the other settings stay")
        expect(matches_derived("open sesame", stored.get("masterPasswordKDF")),
               "hashlib recomputes %r" % stored.get("masterPasswordKDF"))
        expect(tool("gate", "check", "open sesame") == (0, "ok"), "then plain ok")
        expect(tool("gate", "set", "grün") == (0, ""), "set a new password")
        expect(matches_derived("grün", settings().get("masterPasswordKDF")), "its UTF-8 bytes are derived")
        expect(tool("gate", "check", "open sesame") == (1, "wrong"), "the old one no longer matches")
        expect(tool("gate", "set", "") == (0, ""), "set the empty password")
        expect(not {"masterPassword", "masterPasswordKDF"} & set(settings()), "removes both keys")
        settings({"masterPassword": legacy_digest("x")})
        expect(tool("gate", "reset")[1] == "unset", "reset forgets the password")
        expect(not {"masterPassword", "masterPasswordKDF"} & set(settings()), "and its key")

        cases = [
            ("status=0&access_token=A&refresh_token=R", "tokens set"),
            ("zevolan://gsauth#status=0&access_token=A%2B&refresh_token=R", "tokens set"),
            ("access_token=A&refresh_token=R", "alert Cloud Login\tBad server response (1)"),
            ("status=12&access_token=A&refresh_token=R", "alert Cloud Login\tServer error: 12"),
            ("status=0&access_token=A", "alert Cloud Login\tBad server response (2)"),
            ("status=0&refresh_token=R", "alert Cloud Login\tBad server response (2)"),
        ]
        for fragment, answer in cases:
            expect(tool("logintokens", fragment) == (0, answer), "logintokens %s: %s" % (fragment, answer))
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


main()
