#!/usr/bin/env python3
"""scripts/ctest-report.py: which failed runs CI may run once more, and the cost table it writes."""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "ctest-report.py")
spec = importlib.util.spec_from_file_location("ctest_report", SCRIPT)
report = importlib.util.module_from_spec(spec)
spec.loader.exec_module(report)

CRASH = ("Tracer caught signal 11: addr=0x1578 pc=0x7f0ef62e80f0 sp=0x7f0ed412fd10\n"
         "==29385==LeakSanitizer has encountered a fatal error.\n"
         "==29385==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1\n")
# Another of the test's programs reported a leak before one crashed the checker.
LEAK = ("==29380==ERROR: LeakSanitizer: detected memory leaks\n\n"
        "Direct leak of 904 byte(s) in 1 object(s) allocated from:\n"
        "    #0 0x7f681b4b89cf in __interceptor_malloc\n"
        "    #1 0x7f681b0333e8 in CRYPTO_zalloc (/lib/x86_64-linux-gnu/libcrypto.so.3+0x2333e8)\n\n"
        "SUMMARY: AddressSanitizer: 904 byte(s) leaked in 1 allocation(s).\n")


def section(number, name, output, result):
    return (f"{number}/9 Testing: {name}\n{number}/9 Test: {name}\nCommand: \"/bin/{name}\"\nOutput:\n"
            f"----------------------------------------------------------\n{output}<end of output>\n"
            f"Test time =   1.00 sec\n----------------------------------------------------------\n{result}\n")


# A journey's cases, its program's end judged last.
JOURNEY_CRASHED = ("ok   the program shows its computer list\n"
                   "FAIL the program ends clean on SIGTERM: the leak checker failed (status 23):\n" + CRASH
                   + "FAILED: 1 case(s)\n")
JOURNEY_FAILED_AND_CRASHED = ("FAIL remote applications come as local windows: the window 'zv-app-picture': nothing "
                              "within 60 s\nok   a copied text arrives\n" + JOURNEY_CRASHED.partition("\n")[2]
                              .replace("1 case(s)", "2 case(s)"))

# Sections as CTest writes them when the tests end, in any order; the last one runs to the end of the log.
LOG = (section(1, "Crashed", "[  PASSED  ] 3 tests.\n" + CRASH, "Test Failed.")
       + section(2, "Passed", "[  PASSED  ] 5 tests.\n", "Test Passed.")
       + section(3, "Failed", "[  FAILED  ] A.B\n", "Test Failed.")
       + section(4, "CrashedToo", "FAIL: overlay: exit 23: " + CRASH, "Test Failed.")
       + section(5, "LeakedAndCrashed", LEAK + CRASH, "Test Failed.")
       + section(6, "JourneyCrashed", JOURNEY_CRASHED, "Test Failed.")
       + section(7, "JourneyFailedAndCrashed", JOURNEY_FAILED_AND_CRASHED, "Test Failed.")
       + section(8, "FailedAndCrashed", "[  FAILED  ] A.B (3 ms)\n[  FAILED  ] 1 test\n" + CRASH, "Test Failed.")
       + section(9, "BrokeAndCrashed", "Traceback (most recent call last):\n  File \"t.py\"\nOSError: gone\n" + CRASH,
                 "Test Failed."))


class CheckerCrashesTest(unittest.TestCase):
    def test_rerun_only_when_every_failure_shows_the_crash(self):
        for failed, rerun in [
            (["Crashed"], True),
            (["Crashed", "CrashedToo"], True),
            (["Crashed", "Failed"], False),
            (["Crashed", "LeakedAndCrashed"], False),
            (["JourneyCrashed", "Crashed"], True),
            # A case failed on its own: the checker's crash at the program's end does not make it a checker's run.
            (["JourneyFailedAndCrashed"], False),
            (["Crashed", "JourneyFailedAndCrashed"], False),
            (["FailedAndCrashed"], False),
            (["BrokeAndCrashed"], False),
            (["Failed"], False),
            (["Missing"], False),  # a failure with no output of its own (a time-out cut it off, say)
            ([], False),
        ]:
            with self.subTest(failed=failed):
                self.assertEqual(report.only_checker_crashes(failed, LOG), rerun)

    def test_command_reads_the_build_trees_records(self):
        with tempfile.TemporaryDirectory() as build:
            temporary = os.path.join(build, "Testing", "Temporary")
            os.makedirs(temporary)
            with open(os.path.join(temporary, "LastTest.log"), "w") as f:
                f.write(LOG)

            def run(failed):
                with open(os.path.join(temporary, "LastTestsFailed.log"), "w") as f:
                    f.write("".join(f"{i}:{name}\n" for i, name in enumerate(failed, 1)))
                return subprocess.run([sys.executable, SCRIPT, "checker-crashes", build], capture_output=True,
                                      text=True).returncode

            self.assertEqual(run(["Crashed", "CrashedToo"]), 0)
            self.assertEqual(run(["Crashed", "Failed"]), 1)
            self.assertEqual(run(["JourneyFailedAndCrashed"]), 1)
            os.remove(os.path.join(temporary, "LastTest.log"))
            self.assertEqual(run(["Crashed"]), 1)


class CostsTest(unittest.TestCase):
    def test_a_runs_seconds_become_the_tables_rows(self):
        junit = ('<testsuite><testcase name="Slow" time="178.19" status="run"/>'
                 '<testcase name="Failed" time="3" status="fail"/><testcase name="Quick" time="0.04"/></testsuite>')
        with tempfile.TemporaryDirectory() as build:
            with open(os.path.join(build, report.JUNIT), "w") as f:
                f.write(junit)
            done = subprocess.run([sys.executable, SCRIPT, "costs", build], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            rows = [line for line in done.stdout.splitlines() if not line.startswith("#")]
            # Sorted by name, one decimal: the rows tests/schedule/CMakeLists.txt reads.
            self.assertEqual(rows, ["Failed 3.0", "Quick 0.0", "Slow 178.2"])
            self.assertEqual(subprocess.run([sys.executable, SCRIPT, "costs", os.path.join(build, "none")],
                                            capture_output=True).returncode, 1)


if __name__ == "__main__":
    unittest.main()
