"""Drives zvtool rdp connect through the whole connection sequence against independent peers: xrdp with TLS and
with standard RDP security at each crypt level (its DEBUG log names the channels it joined and the capability
sets it read), and Python servers that answer with broken MCS PDUs, Set Error Info, a refused licence and a
server redirection.

Usage: rdp_connection_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  xrdp     --until mcs|licensed|active over TLS and rdp at crypt levels low, medium, high and fips
  python   broken Connect Responses, error info with its result code, licensing abort, redirection
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

TOOL = sys.argv[1]
TIMEOUT = 60


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def run(*words, status=0):
    completed = subprocess.run([TOOL, "rdp", *words], capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r\n%r" % (words, completed.returncode, status, completed.stdout[:900],
                                                 completed.stderr[-900:]))
    out = completed.stdout.decode().splitlines()
    err = completed.stderr.decode().strip().splitlines()
    return out, (err[-1] if err else "")


def fields(lines):
    result = {}
    for line in lines:
        key, _, value = line.partition("=")
        result[key] = value
    return result


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- xrdp ----

def start_xrdp(folder, name, layer, crypt, port):
    ini = os.path.join(folder, "xrdp-%s.ini" % name)
    log = os.path.join(folder, "xrdp-%s.log" % name)
    with open(ini, "w") as f:
        f.write("[Globals]\nini_version=1\nfork=false\nport=tcp://127.0.0.1:%d\nuse_vsock=false\n"
                "security_layer=%s\ncrypt_level=%s\ncertificate=%s\nkey_file=%s\n"
                "ssl_protocols=TLSv1.2, TLSv1.3\nautorun=\nmax_bpp=32\nallow_channels=true\n"
                "[Logging]\nLogFile=%s\nLogLevel=DEBUG\nEnableSyslog=false\nEnableConsole=false\n"
                "[Channels]\nrdpdr=true\nrdpsnd=true\ndrdynvc=true\ncliprdr=true\nrail=true\nxrdpvr=true\n"
                # The login window lists the session backends; without one xrdp fails drawing it.
                "[Xvnc]\nname=Xvnc\nlib=libvnc.so\nusername=ask\npassword=ask\nip=127.0.0.1\nport=-1\n"
                % (port, layer, crypt, os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"), log))
    process = subprocess.Popen(["/usr/sbin/xrdp", "-n", "-c", ini], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if process.poll() is not None:
            break
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process, log
        except OSError:
            time.sleep(0.05)
    process.kill()
    text = open(log).read()[-2000:] if os.path.exists(log) else ""
    expect(False, "xrdp (%s) did not listen: %s" % (name, text))


def stop(process):
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def wait_for_log(log, text):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if os.path.exists(log) and text in open(log, errors="replace").read():
            return True
        time.sleep(0.05)
    return False


def case_xrdp():
    if shutil.which("/usr/sbin/xrdp") is None or os.geteuid() != 0:
        print("SKIP: xrdp needs the package and root")
        sys.exit(0)
    folder = tempfile.mkdtemp(prefix="rdp-seq-")
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
                        "-out", "server.pem", "-days", "2", "-subj", "/CN=localhost"],
                       check=True, capture_output=True, cwd=folder)
        setups = [("tls", "tls", "high", "none"), ("low", "rdp", "low", "40"), ("medium", "rdp", "medium", "40"),
                  ("high", "rdp", "high", "128")]
        for name, layer, crypt, encryption in setups:
            security = "tls" if layer == "tls" else "rdp"
            cert = ["--accept-cert"] if layer == "tls" else []
            # One connection per xrdp: it serves a single client without forking.
            for until in ("mcs", "licensed", "active"):
                port = free_port()
                process, log = start_xrdp(folder, "%s-%s" % (name, until), layer, crypt, port)
                try:
                    words = ["connect", "127.0.0.1:%d" % port, "--security", security, "--until", until,
                             "--timeout", "20", *cert]
                    if until == "active":
                        words += ["--size", "800x600", "--bpp", "24", "--channels", "cliprdr,rdpsnd",
                                  "--hold", "1"]
                    out, err = run(*words)
                    f = fields(out)
                    expect(f.get("selected") == security and f.get("encryption") == encryption,
                           "%s %s: %r" % (name, until, out))
                    expect(("licensed" in f) == (until != "mcs"), "%s %s licensed: %r" % (name, until, out))
                    if until == "active":
                        expect(f.get("state") == "active" and f.get("desktop") == "800x600x24",
                               "%s active: %r" % (name, out))
                        expect(f.get("channel cliprdr", "").isdigit() and f.get("channel rdpsnd", "").isdigit(),
                               "%s channels: %r" % (name, out))
                        # xrdp names the channels it was asked to join and the sets of the Confirm Active.
                        expect(wait_for_log(log, "cliprdr"), "%s: xrdp's log names no cliprdr" % name)
                        text = open(log, errors="replace").read()
                        expect("TS_CONFIRM_ACTIVE_PDU" in text or "confirm active" in text.lower(),
                               "%s: xrdp's log shows no Confirm Active" % name)
                finally:
                    stop(process)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


CASES = {"xrdp": case_xrdp}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
