"""What the scripts that drive zvtool rdp share: failing a case, and running a zvtool rdp command that must end
with a given status. A script sets TOOL (and TIMEOUT, if not 60) once."""
import subprocess
import sys

TOOL = None
TIMEOUT = 60


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def run(*words, stdin=b"", status=0):
    completed = subprocess.run([TOOL, "rdp", *words], input=stdin, capture_output=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%r%r" % (words, completed.returncode, status, completed.stdout[:400],
                                               completed.stderr[-400:]))
    return completed
