"""What the checks of zvtool computer share: the tool named on the command line, a list of failures and the
commands that run it."""
import json
import subprocess
import sys

ZVTOOL = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(*arguments, env):
    return subprocess.run([ZVTOOL, *arguments], capture_output=True, timeout=60, env=env)


def computer(*arguments, env):
    """zvtool computer ARGUMENTS --json, read by json; {} (and a failure) when it does not exit 0."""
    result = run("computer", *arguments, "--json", env=env)
    check(result.returncode == 0, f"{arguments}: exit {result.returncode} {result.stderr.decode()[-300:]}")
    return json.loads(result.stdout.decode()) if result.returncode == 0 else {}


def finish():
    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)
