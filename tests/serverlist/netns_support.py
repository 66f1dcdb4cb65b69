"""What the scripts that drive zvtool inside a network namespace of their own share: failing a case, running a
program with a time-out, skipping when a program is missing, and re-running the case under unshare.

A script sets TOOL and TIMEOUT once, then uses the functions below.
"""
import os
import shutil
import subprocess
import sys

TOOL = None
TIMEOUT = 60


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def run(*command, check=True, **options):
    done = subprocess.run(list(command), capture_output=True, timeout=TIMEOUT, **options)
    if check and done.returncode != 0:
        print("FAILED: %s: %s" % (" ".join(command), done.stderr.decode(errors="replace")))
        sys.exit(1)
    return done


def tool(*arguments, **options):
    return run(TOOL, *arguments, check=False, **options)


def need(*programs):
    for program in programs:
        if shutil.which(program) is None:
            print("SKIP: no %s" % program)
            sys.exit(0)


def enter_namespace():
    """Re-runs this case inside a network and mount namespace of its own; returns only inside it."""
    if os.environ.get("ZV_NET_NAMESPACE") == "1":
        return
    need("ip", "unshare")
    environment = dict(os.environ, ZV_NET_NAMESPACE="1")
    # A mount namespace as well, for a sysfs that shows this network namespace's interfaces.
    done = subprocess.run(["unshare", "-n", "-m", sys.executable, *sys.argv], env=environment, timeout=280)
    sys.exit(done.returncode)
