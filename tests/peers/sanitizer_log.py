"""What a sanitizer-built program's error output says about its run, read the same way by every suite.

LeakSanitizer's report at exit is read leak by leak, each with its stack; every other message of AddressSanitizer,
LeakSanitizer or UndefinedBehaviorSanitizer is a problem of the run, except the few warnings known to say nothing
about it. A suite passes its own judgement of leaks (which stacks it forgives) and gets back either None, for a sound
run, or the text that tells what went wrong."""
import os
import re
import signal
import struct

LEAK_REPORT = "ERROR: LeakSanitizer: detected memory leaks"
# The leak checker could not stop the program's threads: no leak was looked for. Suites whose runs are short run
# them once more; the text is kept for them to tell.
CHECKER_CRASH = "LeakSanitizer has encountered a fatal error."
# The statuses a run ends with when its only trouble is a leak report: the suites' exitcode=23, or abort_on_error.
LEAK_STATUSES = (23, -signal.SIGABRT)

# The runtime's own lines carry "==PID==" before them; the report bodies and UBSan's findings do not.
_PREFIX = re.compile(r"^==\d+==")
_UNPREFIXED = re.compile(r"^(ERROR|WARNING): \w*Sanitizer\b|\w+Sanitizer:DEADLYSIGNAL|: runtime error: ")
_LEAK = re.compile(r"^(Direct|Indirect) leak of \d+ byte\(s\) in \d+ object\(s\) allocated from:")
_FRAME = re.compile(r"^\s+#(\d+) ")
_SUMMARY = re.compile(r"^SUMMARY: \w*Sanitizer: \d+ byte\(s\) leaked")
# Warnings that leave the run and its leak check sound: stack switches the runtime noticed, a thread that could not
# be stopped for the check or a linker it could not find (either can only add leaks, which are judged as leaks), and
# the cap on indirect leaks and on the number of leaks.
_HARMLESS = [re.compile(p) for p in (
    r"WARNING: ASan is ignoring requested __asan_handle_no_return",
    r"False positive error reports may follow",
    r"For details see https://github\.com/google/sanitizers/issues/189",
    r"WARNING: ASan doesn't fully support makecontext/swapcontext",
    r"Running thread \d+ was not suspended\. False leaks are possible\.",
    r"LeakSanitizer: (Multiple modules match|Dynamic linker not found)",
    r"WARNING: LeakSanitizer gave up on indirect leaks suppression\.",
    r"Too many leaks! Only the first \d+ leaks encountered will be reported\.",
)]


class Leak:
    """One leak of a report: its header line and its stack lines, allocator frame first."""

    def __init__(self, header):
        self.header = header
        self.frames = []

    def text(self):
        return "\n".join([self.header] + self.frames)


class Reading:
    """The leaks of every leak report in a text, and the sanitizer lines outside them that tell of a problem."""

    def __init__(self, text):
        self.reports = 0
        self.leaks = []
        self.problems = []
        leak = None
        in_report = False
        for line in text.splitlines():
            if LEAK_REPORT in line:
                self.reports += 1
                in_report, leak = True, None
                continue
            if in_report:
                if _SUMMARY.match(line):
                    in_report, leak = False, None
                elif _LEAK.match(line):
                    leak = Leak(line)
                    self.leaks.append(leak)
                elif leak is not None and _FRAME.match(line):
                    leak.frames.append(line)
                elif not line.strip():
                    leak = None
                elif is_sanitizer_line(line) and not harmless(line):
                    self.problems.append(line)
                continue
            if is_sanitizer_line(line) and not harmless(line):
                self.problems.append(line)

    def checker_crashed(self):
        return any(CHECKER_CRASH in line for line in self.problems)


def is_sanitizer_line(line):
    return bool(_PREFIX.match(line) or _UNPREFIXED.search(line))


def harmless(line):
    return any(pattern.search(line) for pattern in _HARMLESS)


def checker_crashed(text):
    """Whether the leak checker itself failed, which says nothing of the program."""
    return Reading(text).checker_crashed()


def only_checker_crashed(text):
    """Whether the leak checker's own crash, with the hints it prints, is all the sanitizer text says: no leak, no
    other error. A run judged so was not judged at all."""
    reading = Reading(text)
    return (reading.checker_crashed() and not reading.leaks
            and all(CHECKER_CRASH in line or "==HINT: " in line for line in reading.problems))


# Where a test tells a failure of its own, in the forms the suites print: a case's or a script's "FAIL", a Python
# test's "ERROR:" and a report ends at the next such line, a passed case or a GoogleTest line.
_FAILURE_START = re.compile(r"^(FAIL\b|ERROR: )")
_FAILURE_END = re.compile(r"^(FAIL\b|ERROR: |ok\b|\[)")
# Failures that never are the checker's: a GoogleTest test's own, and a script that broke.
_OWN_FAILURE = re.compile(r"^\[  FAILED  \]|^Traceback \(most recent call last\):", re.M)


def failed_only_by_checker(output):
    """Whether a test's OUTPUT shows the leak checker's own crash and no failure beside it: every failure it reports
    holds that crash and nothing else of the sanitizers' (a case whose program crashed the checker at its end), and
    no report is of another cause (a case that waited in vain, a GoogleTest failure, a script's exception). A test
    that failed a case of its own and crashed the checker as well failed on its own."""
    if not only_checker_crashed(output) or _OWN_FAILURE.search(output):
        return False
    reports = []
    for line in output.splitlines(keepends=True):
        if _FAILURE_START.match(line):
            reports.append(line)
        elif _FAILURE_END.match(line):
            reports.append(None)
        elif reports and reports[-1] is not None:
            reports[-1] += line
    return all(only_checker_crashed(report) for report in reports if report is not None)


# On a loaded machine the checker's thread stop can crash at exit among llvmpipe's threads more than once in a row.
CHECKER_ATTEMPTS = 3


def run_past_checker_crash(once):
    """ONCE() -> a finished subprocess.run result, run again while its only failure is the leak checker's own crash
    (at most CHECKER_ATTEMPTS runs in all); the last result."""
    done = once()
    for _ in range(CHECKER_ATTEMPTS - 1):
        if done.returncode == 0 or not checker_crashed(done.stderr):
            break
        done = once()
    return done


def verdict(status, text, forgiven=lambda frame: False, leak_statuses=LEAK_STATUSES):
    """None when the run is sound: it ended with 0 and no sanitizer problem, or its only trouble was a leak report
    whose every leak has a stack of frames FORGIVEN(frame line) all forgives (the allocator's frame aside) and the
    status such a report ends with. Otherwise what went wrong, with the sanitizer's text."""
    reading = Reading(text)
    if reading.problems:
        first = text.find(reading.problems[0])
        what = "the leak checker failed" if reading.checker_crashed() else "sanitizer error"
        return "%s (status %d):\n%s" % (what, status, text[first:first + 6000])
    if reading.reports == 0:
        return None if status == 0 else "exit status %d" % status
    kept = [leak for leak in reading.leaks
            if not (leak.frames[1:] and all(forgiven(frame) for frame in leak.frames[1:]))]
    if reading.leaks and not kept and status in leak_statuses:
        return None
    if not reading.leaks:
        return "a leak report with no leak in it (status %d)" % status
    if not kept:
        return "exit status %d after a forgiven leak report" % status
    return "%d leak(s) (status %d):\n%s" % (len(kept), status, "\n\n".join(leak.text() for leak in kept[:20]))


def code_ranges(path):
    """The executable segments of an ELF64 program, as (start, end) offsets from its base: its code lies in them."""
    with open(path, "rb") as elf:
        header = elf.read(64)
        if header[:4] != b"\x7fELF" or header[4] != 2:
            return [(0, 1 << 64)]
        table, = struct.unpack_from("<Q", header, 0x20)
        size, count = struct.unpack_from("<HH", header, 0x36)
        ranges = []
        for i in range(count):
            elf.seek(table + i * size)
            kind, flags, _, address, _, _, memory = struct.unpack("<IIQQQQQ", elf.read(48))
            if kind == 1 and flags & 1:
                ranges.append((address, address + memory))
        return ranges


def unloaded_library_frames(*programs, code=None):
    """A FORGIVEN for the leaks of libraries unloaded before the check (the software GL driver, the toolkit's
    platform plug-in): their addresses name no module by then, or one loaded there since, so such a stack shows bare
    library offsets only. The program's own code is linked into it and names the program or its functions; a
    program (any of PROGRAMS, for one that runs another in its place) named with an offset outside its code (CODE,
    (start, end) offsets read from the file unless given) is no frame of it. That is also how the checker's own
    block shows when it checks again after its suppressions: its symbolizer allocated it while reading the
    program's file, and the frame above the allocator is an address in that file's mapping. A library frame that
    names its function is of a library still loaded, whose symbols the checker read: never forgiven."""
    library = re.compile(r"^\s*#\d+ 0x[0-9a-f]+\s+\((<unknown module>|/\S+\.so(\.\d+)*\+0x[0-9a-f]+)\)\s*$")
    own = [(re.compile(r"\(%s\+0x([0-9a-f]+)\)\s*$" % re.escape(os.path.realpath(program))),
            code_ranges(program) if code is None else code) for program in programs]

    def forgiven(frame):
        if library.search(frame):
            return True
        for pattern, ranges in own:
            match = pattern.search(frame)
            if match:
                offset = int(match.group(1), 16)
                return not any(start <= offset < end for start, end in ranges)
        return False

    return forgiven
