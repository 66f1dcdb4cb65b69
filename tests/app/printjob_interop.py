"""zvtool printjob against a private cupsd on a loopback port (FileDevice Yes, queues made with lpadmin, one of them
"Zevolan_Printer"), with PDFs written by qpdf and pdfinfo as the title reference: the title or "???"; the sheet
offers the queues without the product's own; print:N ends as a completed job on that queue holding the document's
bytes; a second job while the first is pending is ignored; open writes a private copy; cancel prints nothing; a
queue that rejects jobs makes the tool fail.

    printjob_interop.py ZVTOOL"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
import cupsd_peer  # noqa: E402
from pdf_fixture import one_page_pdf  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 60


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def start_cupsd(root):
    started = cupsd_peer.start_cupsd(root)
    if started is None:
        fail("cupsd did not start")
    return started


def run(*words, status=0):
    result = subprocess.run(list(words), capture_output=True, text=True, timeout=TIMEOUT)
    if status is not None and result.returncode != status:
        fail("%s: %d %s %s" % (" ".join(words), result.returncode, result.stdout, result.stderr[-2000:]))
    return result


def write_pdf(folder, name, title):
    """A one-page PDF, rewritten by qpdf with object streams; the Info dictionary stays in the trailer."""
    out = one_page_pdf(title)
    raw = os.path.join(folder, name + "-raw.pdf")
    with open(raw, "wb") as f:
        f.write(out)
    path = os.path.join(folder, name + ".pdf")
    run("qpdf", "--object-streams=generate", raw, path)
    return path


def pdfinfo_title(path):
    for line in run("pdfinfo", path).stdout.splitlines():
        if line.startswith("Title:"):
            return line.split(":", 1)[1].strip()
    return None


def completed_jobs(queue):
    return [line.split()[0] for line in run("lpstat", "-W", "completed", "-o", queue, status=None).stdout.splitlines()
            if line.strip()]


def wait_completed(queue, count):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        jobs = completed_jobs(queue)
        if len(jobs) >= count:
            return jobs
        time.sleep(0.1)
    fail("no completed job on %s: %s" % (queue, run("lpstat", "-W", "all", "-o", status=None).stdout))


def main():
    for program in ("/usr/sbin/cupsd", shutil.which("lpadmin"), shutil.which("qpdf"), shutil.which("pdfinfo")):
        if program is None or not os.access(program, os.X_OK):
            print("SKIP: cupsd, lpadmin, qpdf or pdfinfo is missing")
            sys.exit(77)
    if os.geteuid() != 0:
        print("SKIP: not root (cupsd runs its jobs as lp)")
        sys.exit(77)
    scratch = tempfile.mkdtemp(prefix="zv-printjob-")
    os.chmod(scratch, 0o755)
    cupsd = None
    try:
        cupsd, port = start_cupsd(os.path.join(scratch, "cups"))
        os.environ["CUPS_SERVER"] = "127.0.0.1:%d" % port
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        os.environ["HOME"] = home
        for queue in ("Office", "Zevolan_Printer", "Lab"):
            run("lpadmin", "-p", queue, "-v", "file:///dev/null", "-E")

        titled = write_pdf(scratch, "titled", "Quarterly report")
        untitled = write_pdf(scratch, "untitled", None)
        expect(pdfinfo_title(titled) == "Quarterly report", "pdfinfo title %r" % pdfinfo_title(titled))
        expect(run(TOOL, "printjob", "title", titled).stdout == "title Quarterly report\n", "title")
        expect(pdfinfo_title(untitled) is None, "pdfinfo found a title")
        expect(run(TOOL, "printjob", "title", untitled).stdout == "title ???\n", "no title")
        notpdf = os.path.join(scratch, "page.ps")
        with open(notpdf, "w") as out:
            out.write("%!PS-Adobe-3.0\nshowpage\n")
        expect("zvtool: error" in run(TOOL, "printjob", "title", notpdf, status=1).stderr, "PostScript title")

        # The product's own queue is not offered; the second queue offered gets the job, which completes there.
        lines = run(TOOL, "printjob", "run", titled, "--second", untitled, "--answer", "print:1").stdout.splitlines()
        expect(lines == ["title Quarterly report", "printers Lab,Office", "ignored", "printed Office"],
               "print run %s" % lines)
        jobs = wait_completed("Office", 1)
        expect(len(jobs) == 1 and jobs[0].startswith("Office-"), "completed %s" % jobs)
        expect(completed_jobs("Lab") == [] and completed_jobs("Zevolan_Printer") == [], "jobs elsewhere")
        spool = os.path.join(scratch, "cups", "spool")
        documents = [name for name in os.listdir(spool) if name.startswith("d")]
        with open(titled, "rb") as f:
            sent = f.read()
        expect(len(documents) == 1, "spool %s" % os.listdir(spool))
        with open(os.path.join(spool, documents[0]), "rb") as f:
            expect(f.read() == sent, "the spooled document differs from the PDF")

        # Opening writes a new private copy each time.
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.chmod(runtime, 0o700)
        paths = []
        for _ in range(2):
            lines = subprocess.run([TOOL, "printjob", "run", untitled, "--answer", "open"], capture_output=True,
                                   text=True, timeout=TIMEOUT, env=dict(os.environ, XDG_RUNTIME_DIR=runtime),
                                   check=True).stdout.splitlines()
            expect(lines[:2] == ["title ???", "printers Lab,Office"] and lines[2].startswith("opened "),
                   "open run %s" % lines)
            paths.append(lines[2][len("opened "):])
        for path in paths:
            expect(os.path.dirname(path) == os.path.join(runtime, "zevolan"), "copy at %s" % path)
            expect(stat.S_IMODE(os.lstat(path).st_mode) == 0o600, "copy mode %o" % os.lstat(path).st_mode)
            with open(path, "rb") as f, open(untitled, "rb") as g:
                expect(f.read() == g.read(), "copy differs")
        expect(paths[0] != paths[1], "both copies in one file")
        expect(stat.S_IMODE(os.stat(os.path.join(runtime, "zevolan")).st_mode) == 0o700, "folder mode")

        # Cancel prints nothing; a queue that rejects jobs makes the run fail.
        expect(run(TOOL, "printjob", "run", titled, "--answer", "cancel").stdout.splitlines()[-1] == "discarded",
               "cancel")
        run("cupsreject", "Lab")
        result = run(TOOL, "printjob", "run", titled, "--answer", "print:0", status=1)
        expect("zvtool: error" in result.stderr, "refused job: %s" % result.stderr[-500:])
        expect(len(completed_jobs("Office")) == 1 and completed_jobs("Lab") == [], "jobs after cancel and refusal")
    finally:
        if cupsd is not None:
            cupsd.terminate()
            cupsd.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    print("PASSED")


if __name__ == "__main__":
    main()
