#!/bin/sh
# Start of zevolan to a mapped "Computer List" window on Xvfb with 1000 stored computers, beside the same start with
# none, in one hyperfine run; the goal is within 1.5 times. The computers are made through the local REST API of a
# first run. Each timed run ends when xdotool, asked in a loop, sees the window mapped (the program is then killed).
# Usage: bench/mainwindow_start.sh [ZEVOLAN] [RUNS] (a release build).
set -eu
PROGRAM=${1:-build/release/app/zevolan}
RUNS=${2:-10}
exec /usr/bin/python3 - "$PROGRAM" "$RUNS" <<'PYTHON'
import base64, http.client, json, os, plistlib, shutil, signal, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.getcwd(), "tests", "peers"))
sys.path.insert(0, os.path.join(os.getcwd(), "bench"))
import bench_support  # noqa: E402
import xvfb  # noqa: E402

PROGRAM, RUNS = os.path.abspath(sys.argv[1]), sys.argv[2]
COMPUTERS = 1000


def make_home(root, name, port):
    home = os.path.join(root, name)
    os.makedirs(os.path.join(home, "config", "zevolan"))
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    with open(os.path.join(home, "config", "zevolan", "settings.plist"), "wb") as handle:
        plistlib.dump({"keychain.backend": "memory", "webapi.isEnabled": port is not None,
                       "webapi.address": "127.0.0.1", "webapi.port": port or 8181,
                       "gsURL": "http://127.0.0.1:9/", "kNetScannerUnifiedUseLAN": False}, handle)
    return home


def environment(home, display):
    return dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                XDG_STATE_HOME=os.path.join(home, "state"), XDG_RUNTIME_DIR=os.path.join(home, "runtime"))


def fill(home, display, port):
    process = subprocess.Popen([PROGRAM, "--hidden"], env=environment(home, display), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    token_path = os.path.join(home, "config", "zevolan", "webapi.token")
    deadline = time.monotonic() + 60
    while not os.path.exists(token_path) and time.monotonic() < deadline:
        time.sleep(0.05)
    bench_support.wait_connectable(port, "the local API")
    token = open(token_path).read().strip()
    credentials = "Basic " + base64.b64encode(("token:" + token).encode()).decode()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    for index in range(COMPUTERS):
        body = json.dumps({"protocol": "vnc", "name": "Computer %04d" % index, "address": "127.0.0.1"})
        connection.request("PUT", "/connection", body=body,
                           headers={"Authorization": credentials, "Content-Type": "application/json"})
        answer = connection.getresponse()
        answer.read()
        if answer.status != 200:
            sys.exit("PUT /connection: %d" % answer.status)
    connection.close()
    process.send_signal(signal.SIGTERM)
    process.wait(60)
    # The timed runs start without the API.
    path = os.path.join(home, "config", "zevolan", "settings.plist")
    with open(path, "rb") as handle:
        values = plistlib.load(handle)
    values["webapi.isEnabled"] = False
    with open(path, "wb") as handle:
        plistlib.dump(values, handle)


root = tempfile.mkdtemp(prefix="zv-bench-mainwindow-")
server, display = xvfb.start_xvfb("1280x1024x24", 60)
try:
    port = bench_support.free_port()
    full = make_home(root, "full", port)
    empty = make_home(root, "empty", None)
    fill(full, display, port)
    scripts = []
    for name, home in (("none", empty), ("1000", full)):
        script = os.path.join(root, "start-%s.sh" % name)
        with open(script, "w") as handle:
            handle.write("#!/bin/sh\n")
            for key, value in sorted(environment(home, display).items()):
                if key in ("DISPLAY", "QT_QPA_PLATFORM", "HOME") or key.startswith("XDG_"):
                    handle.write("export %s='%s'\n" % (key, value))
            handle.write('"%s" >/dev/null 2>&1 &\npid=$!\n' % PROGRAM)
            # xdotool's own --sync polls twice a second: asked in a loop, the mapping is seen within milliseconds.
            handle.write('until xdotool search --onlyvisible --name "^Computer List$" >/dev/null 2>&1; do :; done\n')
            handle.write("kill -KILL $pid\nwait $pid 2>/dev/null\n")
            # A killed run leaves its instance socket: the next start must claim it afresh.
            handle.write("rm -rf '%s'/zevolan\nexit 0\n" % os.path.join(home, "runtime"))
        os.chmod(script, 0o755)
        scripts.append((name, script))
    subprocess.run(["hyperfine", "--warmup", "1", "--runs", RUNS, "--export-json", os.path.join(root, "out.json")]
                   + [script for _, script in scripts], check=True)
    with open(os.path.join(root, "out.json")) as handle:
        results = json.load(handle)["results"]
    none, full_time = results[0]["mean"], results[1]["mean"]
    print("no computers %.3f s, %d computers %.3f s: %.2fx (goal within 1.5x)" % (none, COMPUTERS, full_time,
                                                                                 full_time / none))
finally:
    server.terminate()
    server.wait(30)
    shutil.rmtree(root, ignore_errors=True)
PYTHON
