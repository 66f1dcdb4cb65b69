#!/usr/bin/python3
"""The cloud pane on Qt WebEngine under Xvfb with openbox, against pages served by Python's http.server on loopback:
the login page handing over its tokens (taken only while the program's login is pending), redirects opened in the
browser with the session id only for https pages of the cloud host, other pages shown, a 401 keeping the web view
hidden, script errors of the page and of a script from another origin (127.0.0.2), and a failed load. No token or
session id may reach a log line. Runs in a network namespace of its own with loopback only when one can be made.

usage: cloudpane_xvfb.py ZVTOOL
"""
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import xvfb  # noqa: E402

TIMEOUT = 60
FAILURES = []
SECRETS = ("AT-SECRET-1", "RT-SECRET-2", "SESSION-SECRET-3")


def expect(condition, message):
    print(("ok: " if condition else "FAIL: ") + message, flush=True)
    if not condition:
        FAILURES.append(message)


class Pages(http.server.BaseHTTPRequestHandler):
    # Filled in once both servers listen.
    pages = {}

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/expired":
            self.answer(401, "<html><body>session expired</body></html>")
        elif path in self.pages:
            body = self.pages[path]
            self.answer(200, body, "application/javascript" if path.endswith(".js") else "text/html")
        else:
            self.answer(404, "<html><body>not here</body></html>")

    def answer(self, status, body, kind="text/html"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind + "; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *arguments):
        pass


def serve(address):
    server = http.server.ThreadingHTTPServer((address, 0), Pages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def navigate(target):
    return "<html><body>moving on<script>setTimeout(function() { location.href = %r; }, 10);</script></body></html>" % target


def in_own_network():
    """Re-runs this script in a new network namespace with only loopback up, when unshare allows it."""
    if os.environ.get("ZV_CLOUDPANE_NETNS") or shutil.which("unshare") is None or shutil.which("ip") is None:
        return False
    probe = subprocess.run(["unshare", "--net", "--map-root-user", "true"], capture_output=True)
    if probe.returncode != 0:
        return False
    script = 'ip link set lo up && exec "$0" "$@"'
    done = subprocess.run(["unshare", "--net", "--map-root-user", "sh", "-c", script, sys.executable,
                           os.path.abspath(__file__), *sys.argv[1:]],
                          env=dict(os.environ, ZV_CLOUDPANE_NETNS="1"))
    sys.exit(done.returncode)


class Desktop:
    def __init__(self, home):
        self.server, self.display = xvfb.start_xvfb("1280x1024x24", TIMEOUT)
        self.openbox = None
        if shutil.which("openbox"):
            self.openbox = subprocess.Popen(["openbox"], env=self.env(), stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
        self.home = home

    def env(self):
        return dict(os.environ, DISPLAY=self.display)

    def stop(self):
        for process in (self.openbox, self.server):
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait(TIMEOUT)


def run_pane(tool, desktop, url, *options, until=None, seconds=30, sandbox_off=True):
    home = desktop.home
    env = dict(desktop.env(), QT_QPA_PLATFORM="xcb", HOME=home, BROWSER=os.path.join(home, "recorder.sh"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
               QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu",
               QTWEBENGINE_DISABLE_SANDBOX="1", LIBGL_ALWAYS_SOFTWARE="1",
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0:new_delete_type_mismatch=0")
    if not sandbox_off:
        del env["QTWEBENGINE_DISABLE_SANDBOX"]
        env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu"
    words = [tool, "ui", "cloudpane", url, "--timeout", str(seconds), "--nlog:stderr=debug", *options]
    if until:
        words += ["--until", until]
    done = subprocess.run(words, env=env, capture_output=True, text=True, timeout=seconds + TIMEOUT)
    if done.returncode == 2 and "built without a web view" in done.stderr and sandbox_off:
        print("SKIP: built without Qt WebEngine")
        sys.exit(77)
    events = [line for line in done.stdout.splitlines() if line]
    logged = done.stderr
    for secret in SECRETS:
        expect(secret not in logged, "no log line of %s carries %s" % (url.rsplit("/", 1)[-1], secret))
    return done.returncode, events, logged


def wait_for_file(path, seconds=TIMEOUT):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as handle:
                return handle.read()
        time.sleep(0.05)
    return None


def main():
    tool = sys.argv[1]
    for program in ("Xvfb",):
        if shutil.which(program) is None:
            print("SKIP: %s is not installed" % program)
            sys.exit(77)
    in_own_network()
    print("network: %s" % ("a namespace of its own, loopback only" if os.environ.get("ZV_CLOUDPANE_NETNS")
                           else "the host's (no namespace could be made)"), flush=True)
    home = tempfile.mkdtemp(prefix="zv-cloudpane-")
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    first = serve("127.0.0.1")
    other = serve("127.0.0.2")
    base = "http://127.0.0.1:%d" % first.server_address[1]
    other_base = "http://127.0.0.2:%d" % other.server_address[1]
    tokens = "zararivurevera://gsauth/#access_token=%s&refresh_token=%s" % SECRETS[:2]
    Pages.pages = {
        "/plain.html": "<html><body><h1>start page</h1></body></html>",
        "/login.html": navigate(tokens),
        "/login-empty.html": navigate("zararivurevera://gsauth/"),
        "/redirect-cloud.html": navigate("zararivurevera://redirect/?url=" + "https%3A%2F%2F127.0.0.1%2Fbilling%3Fa%3D1"),
        "/redirect-other.html": navigate("zararivurevera://redirect/?url=https%3A%2F%2Fshop.test%2Fx"),
        "/redirect-file.html": navigate("zararivurevera://redirect/?url=file%3A%2F%2F%2Fetc%2Fpasswd"),
        "/error.html": "<html><body><script>throw new Error('boom');</script></body></html>",
        "/cross-error.html": "<html><body><script src='%s/bad.js'></script></body></html>" % other_base,
        "/bad.js": "throw new Error('hidden detail');",
    }
    desktop = Desktop(home)
    try:
        code, events, _ = run_pane(tool, desktop, base + "/plain.html", until="face web")
        expect(code == 0 and events[:2] == ["face spinner", "face web"],
               "a page shows the spinner, then the web view: %r" % events)

        code, events, logged = run_pane(tool, desktop, base + "/login.html", "--login-pending", until="tokens")
        expect("tokens access_token,refresh_token" in events,
               "the login page's tokens are posted while the login is pending: %r" % events)
        expect("navigating to zararivurevera://gsauth/#<redacted>." in logged, "the hand-over is logged redacted")

        code, events, _ = run_pane(tool, desktop, base + "/login.html", until="tokens")
        expect("tokens-refused" in events and not any(e.startswith("tokens ") for e in events),
               "without a pending login the hand-over is refused: %r" % events)

        code, events, _ = run_pane(tool, desktop, base + "/login-empty.html", "--login-pending", until="tokens",
                                   seconds=20)
        expect("tokens " in events,
               "a hand-over without a fragment posts empty tokens: %r" % events)

        code, events, _ = run_pane(tool, desktop, base + "/redirect-cloud.html", "--session-id", SECRETS[2],
                                   "--cloud-host", "127.0.0.1", until="open", seconds=20)
        expect("open https://127.0.0.1/billing?a=1&sessionid=%s" % SECRETS[2] in events,
               "a redirect to an https cloud page opens it with the session joined to its query: %r" % events)

        # The desktop's browser, as xdg-open chooses it, is a recorder under the test's home.
        recorded = os.path.join(home, "browser-opened")
        recorder = os.path.join(home, "recorder.sh")
        with open(recorder, "w") as handle:
            handle.write('#!/bin/sh\nprintf "%%s\\n" "$@" > %s.part && mv %s.part %s\n' % (recorded, recorded, recorded))
        os.chmod(recorder, 0o755)
        applications = os.path.join(home, "data", "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "zv-recorder.desktop"), "w") as handle:
            handle.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\n"
                         "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % recorder)
        os.makedirs(os.path.join(home, "config"), exist_ok=True)
        with open(os.path.join(home, "config", "mimeapps.list"), "w") as handle:
            handle.write("[Default Applications]\nx-scheme-handler/https=zv-recorder.desktop\n"
                         "x-scheme-handler/http=zv-recorder.desktop\n")
        code, events, _ = run_pane(tool, desktop, base + "/redirect-cloud.html", "--session-id", SECRETS[2],
                                   "--cloud-host", "127.0.0.1", "--browser", until="open", seconds=20)
        opened = wait_for_file(recorded)
        expect(opened == "https://127.0.0.1/billing?a=1&sessionid=%s\n" % SECRETS[2],
               "xdg-open hands the redirect's target to the desktop's browser: %r" % opened)

        code, events, _ = run_pane(tool, desktop, base + "/redirect-other.html", "--session-id", SECRETS[2],
                                   until="open", seconds=20)
        expect("open https://shop.test/x?" in events, "another host's page opens without the session: %r" % events)

        code, events, _ = run_pane(tool, desktop, base + "/redirect-file.html", until="refused", seconds=20)
        expect("refused file:///etc/passwd" in events and not any(e.startswith("open") for e in events),
               "a file target is refused: %r" % events)

        code, events, _ = run_pane(tool, desktop, base + "/expired", until="navigation finished", seconds=20)
        expect("session-expired" in events, "a 401 tells the gateway session: %r" % events)
        faces = [e for e in events if e.startswith("face ")]
        expect(faces[-1:] == ["face spinner"] and "face web" not in faces and "navigation finished" in events,
               "after the 401 the spinner stays and the web view hidden: %r" % events)

        code, events, _ = run_pane(tool, desktop, base + "/error.html", until="face status", seconds=20)
        expect(any(e.startswith("face status JavaScript error: ") and "boom" in e for e in events),
               "a script error shows its text: %r" % events)
        expect(not any(e.startswith("alert") for e in events), "an ordinary script error has no alert: %r" % events)

        code, events, _ = run_pane(tool, desktop, base + "/cross-error.html", until="alert", seconds=20)
        expect("face status JavaScript error: Script error." in events,
               "a script of another origin reports \"Script error.\": %r" % events)
        alert = "alert External JS error\tContact the Support team at support@cloud.test"
        expect(alert in events and events[events.index(alert) + 1] == "UID: MACHINE-1.",
               "and the alert names the support address and machine: %r" % events)

        closed = serve("127.0.0.1")
        dead = "http://127.0.0.1:%d/gone.html" % closed.server_address[1]
        closed.shutdown()
        closed.server_close()
        code, events, _ = run_pane(tool, desktop, dead, until="navigation failed", seconds=20)
        expect(any(e.startswith("face status ") for e in events), "a failed load shows its description: %r" % events)

        if os.geteuid() == 0:
            # The engine would end the process as root inside its sandbox: the pane has no web view instead (the
            # tool then refuses to go on), and the process lives to say so.
            code, events, logged = run_pane(tool, desktop, base + "/plain.html", until="face web", seconds=20,
                                            sandbox_off=False)
            expect(code == 2 and "no web view as root" in logged and "built without a web view" in logged,
                   "as root with the engine's sandbox on, no web view and no end of the process: %d %s" % (
                       code, logged[-300:]))
    finally:
        desktop.stop()
        first.shutdown()
        other.shutdown()
        shutil.rmtree(home, ignore_errors=True)
    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


if __name__ == "__main__":
    main()
