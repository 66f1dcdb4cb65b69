#!/usr/bin/env python3
"""What scripts/test.sh asks of CTest's own records.

  ctest-report.py check BUILD_DIR
      every test has a TIMEOUT, and no test labelled interop or window is also labelled threading (those suites run
      once, in the sanitizer build; ThreadSanitizer runs the in-process threading programs only); and every test
      but the test homes' own has a COST and runs between their setup and their check (tests/schedule/)
  ctest-report.py slowest [--top N] STAGE=BUILD_DIR ...
      the slowest tests of the stages' last runs (their JUnit files) with their labels
  ctest-report.py checker-crashes BUILD_DIR
      the tests the last run failed, and 0 when every one of them shows LeakSanitizer's own crash at a program's
      exit and no leak, other sanitizer error or failure of its own (a case that failed, a GoogleTest failure):
      the leak check never ran, so scripts/test.sh runs them once more; 1 when any failed otherwise
  ctest-report.py costs BUILD_DIR
      the seconds each test of the last run took (its JUnit file), as tests/schedule/test-costs.txt lists them
"""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# The suites' own reading of sanitizer output, so that CI judges a checker crash as they do.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers"))
import sanitizer_log  # noqa: E402

JUNIT = "ctest-results.xml"
ONCE_ONLY = {"interop", "window"}
HOME_FIXTURE = "zv_test_home"
HOME_FIXTURE_TESTS = {"zv_test_home_setup", "zv_test_home_check"}
COSTS_HEADER = ("# The seconds each test took in a run of scripts/test.sh on two cores, the order CTest starts them in\n"
                "# (tests/schedule/CMakeLists.txt). Written by: scripts/ctest-report.py costs build/asan\n")
_TESTING = re.compile(r"^\d+/\d+ Testing: (.+)$", re.M)


def tests_of(build_dir):
    listing = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    tests = {}
    for test in json.loads(listing)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        tests[test["name"]] = properties
    return tests


def check(build_dir):
    faults = []
    for name, properties in sorted(tests_of(build_dir).items()):
        labels = set(properties.get("LABELS", []))
        if not properties.get("TIMEOUT"):
            faults.append(f"{name}: no TIMEOUT")
        if "threading" in labels and labels & ONCE_ONLY:
            faults.append(f"{name}: labelled threading and {', '.join(sorted(labels & ONCE_ONLY))}")
        if name not in HOME_FIXTURE_TESTS:
            if HOME_FIXTURE not in (properties.get("FIXTURES_REQUIRED") or []):
                faults.append(f"{name}: outside the {HOME_FIXTURE} fixture (added after tests/schedule?)")
            if "COST" not in properties:
                faults.append(f"{name}: no COST (added after tests/schedule?)")
    for fault in faults:
        print(f"ctest-report: {fault}", file=sys.stderr)
    return 1 if faults else 0


def slowest(top, stages):
    rows = []
    for stage in stages:
        name, _, build_dir = stage.partition("=")
        try:
            suite = ElementTree.parse(f"{build_dir}/{JUNIT}").getroot()
        except (OSError, ElementTree.ParseError):
            continue
        labels = {test: properties.get("LABELS", []) for test, properties in tests_of(build_dir).items()}
        for case in suite.iter("testcase"):
            test = case.get("name", "")
            rows.append((float(case.get("time", "0")), name, test, ",".join(labels.get(test, [])),
                         case.get("status", "")))
    rows.sort(reverse=True)
    print(f"The {min(top, len(rows))} slowest tests:")
    for seconds, stage, test, labels, status in rows[:top]:
        print(f"  {seconds:8.1f} s  {stage:<6} {test:<40} {labels or '-'}{'' if status in ('run', '') else ' (' + status + ')'}")
    return 0


def costs(build_dir):
    try:
        suite = ElementTree.parse(f"{build_dir}/{JUNIT}").getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"ctest-report: no JUnit file of a run in {build_dir}: {error}", file=sys.stderr)
        return 1
    print(COSTS_HEADER, end="")
    for case in sorted(suite.iter("testcase"), key=lambda case: case.get("name", "")):
        print(f"{case.get('name')} {float(case.get('time', '0')):.1f}")
    return 0


def outputs_of(log):
    """{test: its section of CTest's LastTest.log}."""
    marks = list(_TESTING.finditer(log))
    return {mark.group(1).strip(): log[mark.end():marks[i + 1].start() if i + 1 < len(marks) else len(log)]
            for i, mark in enumerate(marks)}


def only_checker_crashes(failed, log):
    """Whether the tests FAILED (names) each show the leak checker's crash in LOG (CTest's LastTest.log), and no
    leak, other sanitizer error or failure of the test's own beside it."""
    outputs = outputs_of(log)
    return bool(failed) and all(sanitizer_log.failed_only_by_checker(outputs.get(test, "")) for test in failed)


def checker_crashes(build_dir):
    temporary = f"{build_dir}/Testing/Temporary"
    try:
        with open(f"{temporary}/LastTestsFailed.log", encoding="utf-8", errors="replace") as f:
            failed = [line.strip().partition(":")[2] for line in f if line.strip()]
        with open(f"{temporary}/LastTest.log", encoding="utf-8", errors="replace") as f:
            log = f.read()
    except OSError:
        return 1
    crashed = only_checker_crashes(failed, log)
    print(f"ctest-report: {len(failed)} failed, {'each' if crashed else 'not each'} with the leak checker's own "
          f"crash: {' '.join(failed)}", file=sys.stderr)
    return 0 if crashed else 1


def main(argv):
    if len(argv) == 2 and argv[0] == "check":
        return check(argv[1])
    if len(argv) == 2 and argv[0] == "costs":
        return costs(argv[1])
    if len(argv) == 2 and argv[0] == "checker-crashes":
        return checker_crashes(argv[1])
    if argv and argv[0] == "slowest":
        argv = argv[1:]
        top = 10
        if len(argv) >= 2 and argv[0] == "--top":
            top, argv = int(argv[1]), argv[2:]
        return slowest(top, argv)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
