#!/usr/bin/python3
"""zvtool updater against real peers: feeds, release notes and archives from Python's http.server on 127.0.0.1,
archives made by zipfile and signed by openssl with a throwaway Ed25519 key, bsdtar as the reference lister, and
the relaunch helper waiting for a real process.

    updater_interop.py ZVTOOL RELAUNCH"""
import base64
import http.server
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

TOOL, RELAUNCH = sys.argv[1], sys.argv[2]
FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL:", message, flush=True)


class Peer:
    """http.server on a free loopback port serving a dictionary of paths; it records every request line."""

    def __init__(self):
        self.files = {}
        # Paths sent in many small paced writes.
        self.paced = set()
        self.requests = []
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                peer.requests.append(self.path)
                body = peer.files.get(self.path.split("?")[0])
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.path in peer.paced:
                    for start in range(0, len(body), 16384):
                        self.wfile.write(body[start:start + 16384])
                        self.wfile.flush()
                        time.sleep(0.01)
                else:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def feed(version="101", short="1.3", url=None, length="1000", notes=None, signature=None, extra=""):
    attributes = ""
    if url is not None:
        attributes += ' url="%s"' % url
    if length is not None:
        attributes += ' length="%s"' % length
    if version is not None:
        attributes += ' sparkle:version="%s"' % version
    if short is not None:
        attributes += ' sparkle:shortVersionString="%s"' % short
    if signature is not None:
        attributes += ' sparkle:edSignature="%s"' % signature
    link = "<sparkle:releaseNotesLink>%s</sparkle:releaseNotesLink>" % notes if notes else ""
    return ('<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0" '
            'xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>%s<item><title>Zevolan'
            '</title>%s<enclosure%s type="application/octet-stream"/></item></channel></rss>'
            % (extra, link, attributes)).encode()


def tool(*arguments):
    result = subprocess.run([TOOL, "updater"] + list(arguments), capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout.splitlines()


def check_cases(peer):
    notes = b"<html><body><h1>New</h1><script>alert(1)</script></body></html>"
    peer.files["/notes.html"] = notes
    peer.files["/up.xml"] = feed(version="100", short="1.2", url=peer.url + "/a.zip")
    peer.files["/new.xml"] = feed(url=peer.url + "/a.zip", notes=peer.url + "/notes.html")
    peer.files["/new-nonotes.xml"] = feed(url=peer.url + "/a.zip")
    peer.files["/new-badnotes.xml"] = feed(url=peer.url + "/a.zip", notes=peer.url + "/missing.html")
    peer.files["/bad.xml"] = b"<rss><channel><item>"
    peer.files["/noitem.xml"] = b"<rss><channel><title>t</title></channel></rss>"
    peer.files["/second.xml"] = (b"<rss><channel></channel><channel><item><enclosure url=\"http://x/a.zip\" length=\"5\""
                                 b" sparkle:version=\"7\" sparkle:shortVersionString=\"0.7\"/></item></channel></rss>")
    peer.files["/noshort.xml"] = feed(short=None, version="90", url=peer.url + "/a.zip")
    peer.files["/zero.xml"] = feed(url=peer.url + "/a.zip", length="0")
    peer.files["/nourl.xml"] = feed()
    nonotes = str(len("No release notes available."))
    new = "new-update 1.3 (101)\t1.0.0 (100)"
    cases = [
        # (feed, options, expected lines)
        ("/up.xml", [], ["checking", "up-to-date 1.2 (100)", "state 0"]),
        ("/up.xml", ["--silent"], ["state 0"]),
        ("/new.xml", [], ["checking", new, "changelog %d" % len(notes), "state 2"]),
        ("/new.xml", ["--silent"], [new, "changelog %d" % len(notes), "state 2"]),
        ("/new-nonotes.xml", [], ["checking", new, "changelog " + nonotes, "state 2"]),
        ("/new-badnotes.xml", [], ["checking", new, "changelog failed", "state 2"]),
        # A skipped build stays quiet for silent checks only.
        ("/new.xml", ["--silent", "--skipped", "101"], ["state 0"]),
        ("/new-nonotes.xml", ["--skipped", "101"], ["checking", new, "changelog " + nonotes, "state 2"]),
        ("/missing.xml", [], ["checking", "error 2000", "state 0"]),
        ("/missing.xml", ["--silent"], ["state 0"]),
        ("/bad.xml", [], ["checking", "error 2001", "state 0"]),
        ("/bad.xml", ["--silent"], ["state 0"]),
        ("/noitem.xml", [], ["checking", "error 2002", "state 0"]),
        ("/noitem.xml", ["--silent"], ["state 0"]),
        ("/second.xml", ["--build", "7"], ["checking", "up-to-date 0.7 (7)", "state 0"]),
        # A malformed item is reported even to a silent check.
        ("/noshort.xml", ["--silent"], ["error 2003", "state 0"]),
        ("/zero.xml", ["--silent"], ["error 2003", "state 0"]),
        ("/nourl.xml", [], ["checking", "error 2003", "state 0"]),
        # Build numbers only, signed: a negative build is older than any.
        ("/up.xml", ["--build", "-5", "--silent"], ["new-update 1.2 (100)\t1.0.0 (-5)", "changelog " + nonotes,
                                                    "state 2"]),
    ]
    for path, options, expected in cases:
        options = list(options)
        if "--build" not in options:
            options += ["--build", "100"]
        code, lines = tool("check", "--feed", peer.url + path, *options)
        check(code == 0 and lines == expected, "check %s %s: %s" % (path, options, lines))

    del peer.requests[:]
    code, lines = tool("check", "--feed", peer.url + "/up.xml", "--build", "100", "--version", "1.2", "--dark")
    query = peer.requests[0].split("?", 1)[1].split("&") if peer.requests and "?" in peer.requests[0] else []
    keys = dict(pair.split("=", 1) for pair in query)
    check(keys.get("a") == "com.orbelia.zevolan%3A1.2%3A100", "query a: %s" % query)
    check(keys.get("si") == "Linux_6.1.0" and keys.get("f") == "dark" and keys.get("bt") == "64", "query: %s" % query)
    check(keys.get("uid") and keys.get("ca") in ("x86", "x86_64", "ARM", "ARM64", "Unknown"), "query: %s" % query)
    check(keys.get("ts", "").isdigit() and int(keys["ts"]) > 700000000, "query ts: %s" % query)
    del peer.requests[:]
    tool("check", "--feed", peer.url + "/up.xml")
    check(peer.requests and "f=" not in peer.requests[0], "no f without --dark: %s" % peer.requests)


def make_zip(path, entries):
    """entries: (name, bytes) for files, (name, None) for folders, (name, ("link", target)) for symlinks."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name)
            if data is None:
                info.external_attr = (stat.S_IFDIR | 0o755) << 16
                archive.writestr(info, b"")
            elif isinstance(data, tuple):
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                archive.writestr(info, data[1])
            else:
                info.external_attr = (stat.S_IFREG | 0o755) << 16
                archive.writestr(info, data)


def sign(key, path):
    signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", path],
                               capture_output=True, check=True, timeout=60).stdout
    return base64.b64encode(signature).decode()


def install_cases(peer, folder):
    key, public = os.path.join(folder, "key.pem"), os.path.join(folder, "public.pem")
    other, other_public = os.path.join(folder, "other.pem"), os.path.join(folder, "other-public.pem")
    for private, pub in ((key, public), (other, other_public)):
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", private], check=True, timeout=60)
        subprocess.run(["openssl", "pkey", "-in", private, "-pubout", "-out", pub], check=True, timeout=60)

    good = os.path.join(folder, "good.zip")
    make_zip(good, [("zevolan/", None), ("zevolan/bin/", None), ("zevolan/bin/zevolan", b"#!/bin/sh\necho new\n"),
                    ("zevolan/share/readme.txt", b"x" * 300000), ("zevolan/run", ("link", "bin/zevolan"))])
    listing = subprocess.run(["bsdtar", "-tf", good], capture_output=True, text=True, check=True,
                             timeout=60).stdout.split()
    tampered = os.path.join(folder, "tampered.zip")
    shutil.copy(good, tampered)
    with open(tampered, "r+b") as out:
        out.seek(200)
        byte = out.read(1)
        out.seek(200)
        out.write(bytes([byte[0] ^ 1]))
    slip = os.path.join(folder, "slip.zip")
    make_zip(slip, [("zevolan/bin/zevolan", b"new"), ("zevolan/../../escaped.txt", b"escaped")])
    link = os.path.join(folder, "link.zip")
    make_zip(link, [("zevolan/bin/zevolan", b"new"), ("zevolan/out", ("link", "../../..")),
                    ("zevolan/out/escaped.txt", b"escaped")])
    absolute = os.path.join(folder, "absolute.zip")
    make_zip(absolute, [("zevolan/bin/zevolan", b"new"), ("zevolan/etc", ("link", "/etc"))])
    wrongname = os.path.join(folder, "wrongname.zip")
    make_zip(wrongname, [("other/bin/zevolan", b"new")])

    for name in ("good", "tampered", "slip", "link", "absolute", "wrongname"):
        with open(os.path.join(folder, name + ".zip"), "rb") as archive:
            peer.files["/" + name + ".zip"] = archive.read()
    good_signature = sign(key, good)
    cases = [
        # (archive, signature, key, expected last lines, installed)
        ("good", good_signature, public, True),
        ("tampered", good_signature, public, False),
        ("good", sign(other, good), public, False),
        ("good", None, public, False),
        ("good", good_signature, other_public, False),
        ("slip", sign(key, slip), public, False),
        ("link", sign(key, link), public, False),
        ("absolute", sign(key, absolute), public, False),
        ("wrongname", sign(key, wrongname), public, False),
    ]
    for index, (name, signature, pub, installed) in enumerate(cases):
        dest = os.path.join(folder, "dest%d" % index)
        os.makedirs(os.path.join(dest, "zevolan", "bin"))
        with open(os.path.join(dest, "zevolan", "bin", "zevolan"), "w") as out:
            out.write("old")
        size = len(peer.files["/" + name + ".zip"])
        peer.files["/install%d.xml" % index] = feed(url=peer.url + "/" + name + ".zip", length=str(size),
                                                   signature=signature)
        code, lines = tool("install", "--feed", peer.url + "/install%d.xml" % index, "--build", "100",
                           "--public-key", pub, "--dest", dest)
        label = "install %s %d" % (name, index)
        check(code == 0 and lines[:3] == ["checking", "new-update 1.3 (101)\t1.0.0 (100)",
                                         "changelog %d" % len("No release notes available.")], "%s: %s" % (label, lines))
        check("downloading" in lines, "%s: %s" % (label, lines))
        progress = [line for line in lines if line.startswith("progress ")]
        check(progress and progress[-1].startswith("progress %d %d " % (size, size)), "%s: %s" % (label, lines))
        with open(os.path.join(dest, "zevolan", "bin", "zevolan")) as current:
            content = current.read()
        if installed:
            check(lines[-3:] == ["verified", "installed %s/zevolan" % dest, "state 0"], "%s: %s" % (label, lines))
            check(content.startswith("#!/bin/sh"), "%s: not replaced" % label)
            # Files and links: bsdtar lists no folder the archive only implies.
            extracted = []
            for root, folders, files in os.walk(os.path.join(dest, "zevolan")):
                for entry in folders + files:
                    full = os.path.join(root, entry)
                    if os.path.islink(full) or not os.path.isdir(full):
                        extracted.append(os.path.relpath(full, dest))
            check(sorted(extracted) == sorted(e for e in listing if not e.endswith("/")),
                  "%s: tree %s against bsdtar %s" % (label, sorted(extracted), listing))
            check(os.readlink(os.path.join(dest, "zevolan", "run")) == "bin/zevolan", "%s: symlink" % label)
            trash = os.path.join(os.environ["XDG_DATA_HOME"], "Trash")
            with open(os.path.join(trash, "files", "zevolan (old)", "bin", "zevolan")) as old:
                check(old.read() == "old", "%s: old tree not in the trash" % label)
            check(os.path.exists(os.path.join(trash, "info", "zevolan (old).trashinfo")), "%s: trash info" % label)
        else:
            check(lines[-2:] == ["error 2006", "state 0"] and "verified" not in lines, "%s: %s" % (label, lines))
            check(content == "old", "%s: replaced" % label)
        check(not os.path.exists(os.path.join(folder, "escaped.txt")), "%s: wrote outside" % label)
    leftovers = [name for name in os.listdir(os.environ["TMPDIR"]) if name.startswith("zevolan-update-")]
    check(not leftovers, "private download folders left: %s" % leftovers)

    # An archive the server does not have: 2004, nothing replaced.
    dest = os.path.join(folder, "gone")
    os.makedirs(os.path.join(dest, "zevolan"))
    peer.files["/gone.xml"] = feed(url=peer.url + "/gone.zip", length="100", signature=good_signature)
    code, lines = tool("install", "--feed", peer.url + "/gone.xml", "--build", "100", "--public-key", public,
                       "--dest", dest)
    check(lines[-3:] == ["downloading", "error 2004", "state 0"], "gone: %s" % lines)

    # Many small chunks over a second or more: the window hears of them at most twice a second.
    dest = os.path.join(folder, "paced")
    os.makedirs(os.path.join(dest, "zevolan"))
    paced = os.path.join(folder, "paced.zip")
    make_zip(paced, [("zevolan/bin/zevolan", b"new"), ("zevolan/blob", os.urandom(1600000))])
    with open(paced, "rb") as archive:
        peer.files["/paced.zip"] = archive.read()
    peer.paced.add("/paced.zip")
    peer.files["/paced.xml"] = feed(url=peer.url + "/paced.zip", length=str(len(peer.files["/paced.zip"])),
                                    signature=sign(key, paced))
    started = time.monotonic()
    code, lines = tool("install", "--feed", peer.url + "/paced.xml", "--build", "100", "--public-key", public,
                       "--dest", dest)
    elapsed = time.monotonic() - started
    progress = [line for line in lines if line.startswith("progress ")]
    chunks = len(peer.files["/paced.zip"]) // 16384
    # The last report is the completion's own; the others are throttled.
    check(lines[-2:] == ["installed %s/zevolan" % dest, "state 0"], "paced: %s" % lines)
    check(len(progress) - 1 <= 2 * elapsed + 1 and len(progress) < chunks / 4,
          "paced: %d reports in %.1f s for %d chunks" % (len(progress), elapsed, chunks))

    # A destination the user may not write: the verified update is refused with 2007, the old tree stays.
    if os.geteuid() != 0:
        dest = os.path.join(folder, "locked")
        os.makedirs(os.path.join(dest, "zevolan"))
        peer.files["/locked.xml"] = feed(url=peer.url + "/good.zip", length=str(len(peer.files["/good.zip"])),
                                         signature=good_signature)
        os.chmod(dest, 0o555)
        code, lines = tool("install", "--feed", peer.url + "/locked.xml", "--build", "100", "--public-key", public,
                           "--dest", dest)
        os.chmod(dest, 0o755)
        check(lines[-3:] == ["verified", "error 2007", "state 0"], "locked: %s" % lines)


def relaunch_cases(folder):
    marker = os.path.join(folder, "relaunched")
    program = os.path.join(folder, "program.sh")
    with open(program, "w") as out:
        out.write("#!/bin/sh\necho $$ > '%s'\n" % marker)
    os.chmod(program, 0o755)
    # The waited-for process lives until its stdin closes.
    waited = subprocess.Popen(["/bin/cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    helper = subprocess.Popen([RELAUNCH, str(waited.pid), program])
    try:
        helper.wait(timeout=0.5)
        check(False, "relaunch helper did not wait")
    except subprocess.TimeoutExpired:
        pass
    check(not os.path.exists(marker), "program started while the process ran")
    waited.stdin.close()
    waited.wait(timeout=30)
    check(helper.wait(timeout=60) == 0, "relaunch helper status")
    with open(marker) as started:
        # execv: the program runs as the helper's own process.
        check(started.read().strip() == str(helper.pid), "program is not the helper's process")
    for arguments in ([], ["12"], ["x", program], ["12", "relative"]):
        check(subprocess.run([RELAUNCH] + arguments, capture_output=True, timeout=60).returncode == 2,
              "relaunch usage %s" % arguments)


def main():
    folder = tempfile.mkdtemp(prefix="updater-interop-")
    os.environ["TMPDIR"] = os.path.join(folder, "tmp")
    os.makedirs(os.environ["TMPDIR"])
    os.environ.setdefault("XDG_DATA_HOME", os.path.join(folder, "share"))
    peer = Peer()
    try:
        check_cases(peer)
        install_cases(peer, folder)
        relaunch_cases(folder)
        for size, text in (("1572864", "1.5 MB"), ("2147483648", "2.00 GB"), ("512000", "500.0 KB")):
            check(tool("size", size) == (0, [text]), "size %s" % size)
        check(tool("size")[0] == 2 and tool("size", "x")[0] == 2 and tool("check")[0] == 2, "usage errors")
    finally:
        peer.stop()
        shutil.rmtree(folder, ignore_errors=True)
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
