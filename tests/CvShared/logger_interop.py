"""Checks zvtool's dates and log lines against Python's own readers (email.utils, datetime, json)."""
import datetime
import email.utils
import os
import random
import re
import subprocess
import sys
import tempfile

zvtool = sys.argv[1]


def run(*arguments, env=None):
    done = subprocess.run([zvtool, *arguments], capture_output=True, text=True, timeout=30, env=env)
    return done.returncode, done.stdout, done.stderr


def check(condition, message):
    if not condition:
        print("FAIL:", message)
        sys.exit(1)


random.seed(20240502)
moments = [0, 784111777, 951782400, 2147483647, 2147483648, 4102444799] + [
    random.randrange(0, 7258118400) for _ in range(6)]

for seconds in moments:
    # Our RFC 1123 text, read by Python.
    status, out, _ = run("date", "rfc1123", str(seconds))
    check(status == 0, f"rfc1123 {seconds}")
    text = out.strip()
    check(email.utils.parsedate_to_datetime(text).timestamp() == seconds, f"python reads {text!r}")
    # Python's text (day padded), read by us.
    theirs = email.utils.formatdate(seconds, usegmt=True)
    status, out, _ = run("date", "parse", theirs)
    check(status == 0 and float(out) == seconds, f"we read {theirs!r}: {out!r}")
    # ISO 8601 from Python's datetime: "Z", fractions and positive offsets.
    moment = datetime.datetime.fromtimestamp(seconds + 0.25, datetime.timezone.utc)
    for offset_minutes in (random.choice((0, 90, 14 * 60)),):
        zone = datetime.timezone(datetime.timedelta(minutes=offset_minutes))
        iso = moment.astimezone(zone).isoformat(sep=random.choice("T "))
        if offset_minutes == 0:
            iso = iso.replace("+00:00", "Z")
        status, out, _ = run("date", "parse", iso)
        check(status == 0 and float(out) == seconds + 0.25, f"we read {iso!r}: {out!r}")

# UTC texts do not depend on the local time zone of the process.
env = dict(os.environ, TZ="America/New_York")
status, out, _ = run("date", "rfc1123", "0", env=env)
check(out.strip() == "Thu, 1 Jan 1970 00:00:00 GMT", f"TZ changed UTC text: {out!r}")
status, out, _ = run("date", "parse", "Thu, 1 Jan 1970 00:00:00 GMT", env=env)
check(out.strip() == "0", f"TZ changed parsing: {out!r}")

for refused in ("Sun, 6 Nov 1994 08:49:37 +0000", "2015-05-12T15:50:38-05:00", "tomorrow"):
    status, _, _ = run("date", "parse", refused)
    check(status == 1, f"accepted {refused!r}")

# Logger options: a debug file shows thread and module, is private, and standard error gets its level.
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "zv.log")
    status, out, err = run("log", f"--nlogfile=debug,{path}", "--nlog:stderr=warn", "--nlog:mutemodule=Muted",
                           "--tag", "ServerConnection", "--level", "3", "to the file")
    check(status == 0, "log with options")
    check(oct(os.stat(path).st_mode & 0o777) == "0o600", "log file mode")
    first = open(path, encoding="utf-8").read().splitlines()[0]
    check(re.fullmatch(r"\d\d:\d\d:\d\d\.\d{3} [0-9a-f]{8} \[ServerConnection\] to the file", first), first)
    check(out == "" and err == "", f"debug line went to the console: {out!r} {err!r}")
    status, out, err = run("log", "--nlog:stderr=warn", "--tag", "T", "--level", "1", "warned")
    check(re.fullmatch(r"\[\d\d:\d\d:\d\d\.\d{3}\] warned\n", err), f"stderr {err!r}")
    status, out, err = run("log", "--nlog:mutemodule=Muted", "--tag", "Muted", "--level", "1", "silent")
    check(out == "", f"muted tag written: {out!r}")
    status, out, err = run("log", "--nloglevel=INFO", "--tag", "T", "--level", "2", "kept")
    check(status == 1 and out.startswith("Usage: --nloglevel=[debug|info|warn|none]\n"), out)

for code, text in ((0, "OK"), (-6, "Incomlete"), (-108, "Unknown"), (5, "Unknown"), (-10055, "GS: no tunnels can be connected")):
    status, out, _ = run("result", str(code))
    check(status == 0 and out == text + "\n", f"result {code}: {out!r}")

print("ok")
