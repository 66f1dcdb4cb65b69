#!/usr/bin/python3
"""The sanitizer log reader over texts as libasan prints them: leak reports judged leak by leak, every other
sanitizer message a failure that carries its text, the known harmless warnings let through."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sanitizer_log  # noqa: E402

PROGRAM = "/opt/zv/bin/zevolan"
CODE = [(0x1000, 0x200000)]

LOG = "[02:40:03.527] [0x612000008140] dropped {6060000e7e00}, 0 connections now active.\n"

DRIVER_LEAK = """
=================================================================
==4242==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 96 byte(s) in 1 object(s) allocated from:
    #0 0x7f45e92b89cf in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69
    #1 0x7f44d1a2b3c4  (<unknown module>)
    #2 0x7f44d1a0c101  (/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1+0x1c0c101)

Indirect leak of 24 byte(s) in 1 object(s) allocated from:
    #0 0x7f45e92b94c8 in operator new(unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:95
    #1 0x55e5714621a4  (/opt/zv/bin/zevolan+0x2a21a4)

-----------------------------------------------------
Suppressions used:
  count      bytes template
      2        312 swrast_dri.so
-----------------------------------------------------

SUMMARY: AddressSanitizer: 120 byte(s) leaked in 2 allocation(s).
"""

PROGRAM_LEAK = """
=================================================================
==4242==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 8 byte(s) in 1 object(s) allocated from:
    #0 0x7f45e92b94c8 in operator new(unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:95
    #1 0x55e5713621a4 in ZVViewer::open() /work/viewer/ZVViewer.cpp:4
    #2 0x55e571362224 in main /work/app/main.cpp:5

SUMMARY: AddressSanitizer: 8 byte(s) leaked in 1 allocation(s).
"""

# Qt's own frames, the library still loaded at the check: its function is named.
LOADED_LIBRARY_LEAK = """
=================================================================
==4242==ERROR: LeakSanitizer: detected memory leaks

Indirect leak of 45 byte(s) in 1 object(s) allocated from:
    #0 0x7fc91a8b89cf in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69
    #1 0x7fc9193f72b2 in QArrayData::allocate(QArrayData**, long long, long long, long long, \
QArrayData::AllocationOption) (/lib/x86_64-linux-gnu/libQt6Core.so.6+0x1f72b2)
    #2 0xa7a4cd5797f5e9ff  (<unknown module>)

SUMMARY: AddressSanitizer: 45 byte(s) leaked in 1 allocation(s).
"""

CHECKER_CRASH = """==18622==LeakSanitizer has encountered a fatal error.
==18622==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1
==18622==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)
"""

USE_AFTER_FREE = """=================================================================
==18680==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010 at pc 0x55 bp 0x7ff sp 0x7fe
READ of size 4 at 0x602000000010 thread T0
    #0 0x557efa037211 in main /work/app/main.cpp:5
SUMMARY: AddressSanitizer: heap-use-after-free /work/app/main.cpp:5 in main
"""

SUPPRESSED_ONLY = """-----------------------------------------------------
Suppressions used:
  count      bytes template
      1          7 libdbus-1.so
-----------------------------------------------------
"""

NO_RETURN = ("==4242==WARNING: ASan is ignoring requested __asan_handle_no_return: stack type: default top: "
             "0x7ffd; bottom 0x7f00; size: 0x00fd (1012)\n==4242==False positive error reports may follow\n"
             "==4242==For details see https://github.com/google/sanitizers/issues/189\n")


class VerdictTest(unittest.TestCase):
    def test_cases(self):
        forgiven = sanitizer_log.unloaded_library_frames(PROGRAM, code=CODE)
        # (what, status, text, the verdict's start or None for a sound run)
        cases = [
            ("a clean run", 0, LOG, None),
            ("only suppressed leaks", 0, LOG + SUPPRESSED_ONLY, None),
            ("a harmless warning", 0, NO_RETURN + LOG, None),
            ("unloaded libraries' leaks", 23, LOG + DRIVER_LEAK, None),
            ("unloaded libraries' leaks after a warning", 23, NO_RETURN + DRIVER_LEAK, None),
            ("the program's own leak", 23, LOG + PROGRAM_LEAK, "1 leak(s) (status 23):\nDirect leak of 8"),
            ("a second process's report keeps its leak", 23, DRIVER_LEAK + PROGRAM_LEAK, "1 leak(s)"),
            ("a leak inside a library still loaded", 23, LOG + LOADED_LIBRARY_LEAK, "1 leak(s) (status 23):\nIndirect"),
            ("the checker's crash, no report", 23, LOG + CHECKER_CRASH,
             "the leak checker failed (status 23):\n==18622==LeakSanitizer has encountered a fatal error."),
            ("an error beside a forgiven report", 23, USE_AFTER_FREE + DRIVER_LEAK,
             "sanitizer error (status 23):\n==18680==ERROR: AddressSanitizer: heap-use-after-free"),
            ("an unknown warning at status 0", 0, "==7==WARNING: AddressSanitizer failed to allocate 0x10 bytes\n",
             "sanitizer error (status 0):\n==7==WARNING"),
            ("undefined behaviour", 23, "viewer/ZVGLLayer.cpp:40:12: runtime error: signed integer overflow\n",
             "sanitizer error"),
            ("a forgiven report but the wrong status", 1, DRIVER_LEAK, "exit status 1 after a forgiven"),
            ("a report cut off before its first leak", 23,
             "==4242==ERROR: LeakSanitizer: detected memory leaks\n", "a leak report with no leak"),
            ("a program status without sanitizer text", 3, LOG, "exit status 3"),
        ]
        for what, status, text, expected in cases:
            with self.subTest(what):
                got = sanitizer_log.verdict(status, text, forgiven, leak_statuses=(23,))
                if expected is None:
                    self.assertIsNone(got)
                else:
                    self.assertIsNotNone(got)
                    self.assertTrue(got.startswith(expected), got)

    def test_frames_forgiven(self):
        # A program that runs another build in its place: the stacks name the other one.
        forgiven = sanitizer_log.unloaded_library_frames(PROGRAM, PROGRAM + "-full", code=CODE)
        cases = [
            ("    #1 0x7efd7c4bfed5  (/opt/zv/bin/zevolan-full+0x2b2bfed5)", True),
            ("    #1 0x7efd7c4bfed5  (/opt/zv/bin/zevolan-full+0x1bfed5)", False),
            ("    #1 0x7efd7c4bfed5  (/opt/zv/bin/zevolan-full+0xbfed5)", False),
            ("    #1 0x7efd7c4bfed5  (/opt/zv/bin/zevolan-full+0xed5)", True),
            ("    #1 0x7f44d1a2b3c4  (<unknown module>)", True),
            ("    #2 0x7f44d1a0c101  (/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1+0x1c0c101)", True),
            ("    #1 0x7fc9193f72b2 in QArrayData::allocate(QArrayData**, long long) "
             "(/lib/x86_64-linux-gnu/libQt6Core.so.6+0x1f72b2)", False),
            ("    #1 0x55e5714621a4  (/opt/zv/bin/zevolan+0x2a21a4)", True),
            ("    #1 0x55e5714621a4  (/opt/zv/bin/zevolan+0x1a21a4)", False),
            ("    #1 0x55e5713621a4 in ZVViewer::open() /work/viewer/ZVViewer.cpp:4", False),
        ]
        for frame, expected in cases:
            with self.subTest(frame):
                self.assertEqual(forgiven(frame), expected)
        # A leak whose stack is its allocator's frame alone tells nothing of its origin: it is kept.
        lone = ("==1==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 8 byte(s) in 1 object(s) "
                "allocated from:\n    #0 0x7f45e92b94c8 in operator new(unsigned long)\n\n"
                "SUMMARY: AddressSanitizer: 8 byte(s) leaked in 1 allocation(s).\n")
        self.assertTrue(sanitizer_log.verdict(23, lone, lambda frame: True, (23,)).startswith("1 leak(s)"))

    def test_log_lines_inside_a_report(self):
        # Other threads may still log while the report is printed.
        text = PROGRAM_LEAK.replace("    #2", LOG + "    #2")
        reading = sanitizer_log.Reading(text)
        self.assertEqual(len(reading.leaks), 1)
        self.assertEqual(len(reading.leaks[0].frames), 3)
        self.assertEqual(reading.problems, [])

    def test_checker_crash(self):
        self.assertTrue(sanitizer_log.checker_crashed(LOG + CHECKER_CRASH))
        self.assertFalse(sanitizer_log.checker_crashed(LOG + PROGRAM_LEAK))
        # (text, whether the checker's crash is all it says)
        for text, alone in [(LOG + CHECKER_CRASH, True),
                            (PROGRAM_LEAK + CHECKER_CRASH, False),
                            (USE_AFTER_FREE + CHECKER_CRASH, False),
                            (CHECKER_CRASH + "==18622==ERROR: AddressSanitizer: SEGV on unknown address\n", False),
                            (LOG + PROGRAM_LEAK, False)]:
            self.assertEqual(sanitizer_log.only_checker_crashed(text), alone, text)

    def test_run_past_checker_crash(self):
        # (statuses and texts of the runs in turn, how many runs are made, the status kept)
        crash, leak = (23, CHECKER_CRASH), (23, DRIVER_LEAK)
        cases = [([(0, "")], 1, 0),
                 ([crash, (0, "")], 2, 0),
                 ([crash, crash, crash, (0, "")], 3, 23),
                 ([leak, (0, "")], 1, 23)]
        for runs, made, status in cases:
            results = iter(runs)
            calls = []

            def once():
                code, text = next(results)
                calls.append(code)
                return subprocess.CompletedProcess([], code, "", text)
            done = sanitizer_log.run_past_checker_crash(once)
            self.assertEqual((len(calls), done.returncode), (made, status), runs)

    def test_code_of_a_real_program(self):
        program = os.path.realpath(sys.executable)
        ranges = sanitizer_log.code_ranges(program)
        self.assertTrue(ranges and all(start < end for start, end in ranges), ranges)
        forgiven = sanitizer_log.unloaded_library_frames(program)
        frame = "    #1 0x7f0000001000  (%s+0x%x)"
        # In its code: a frame of it. Past all of it (an offset of its file, mapped by the checker): none.
        self.assertFalse(forgiven(frame % (program, ranges[0][0])))
        self.assertTrue(forgiven(frame % (program, max(end for _, end in ranges))))


if __name__ == "__main__":
    unittest.main()
