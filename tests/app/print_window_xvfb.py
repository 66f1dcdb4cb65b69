#!/usr/bin/python3
"""A remote print job through the session window on Xvfb: zvtool viewer session opens zvp://127.0.0.1:PORT of the
project's Python ZVP server (its picture, then one PDF job on the PRINTER channel once the window listens); the
window's print sheet shows the document's title (pdfinfo's) and the queues of a private cupsd without
"Zevolan_Printer"; OK prints the job, which ends completed on the queue with the document's bytes; a second job
answered with Cancel prints nothing. A screenshot of the sheet goes to the artefacts folder.

    print_window_xvfb.py ZVTOOL ARTEFACTS print"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "zvp"))
import xvfb  # noqa: E402
from printjob_interop import completed_jobs, pdfinfo_title, start_cupsd, write_pdf  # noqa: E402
from viewer_session_xvfb import ARTEFACTS, TIMEOUT, Tool, fail, run_x  # noqa: E402
from zvp_peer_support import Peer, nvs_script  # noqa: E402

TITLE = "Quarterly report"


def wait(condition, what, tool):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if tool.process.poll() is not None or time.monotonic() > deadline:
            fail("no %s: %s" % (what, tool.log()))
        time.sleep(0.05)


def keep_screenshot(display, name):
    os.makedirs(ARTEFACTS, exist_ok=True)
    run_x(display, "import", "-window", "root", os.path.join(ARTEFACTS, name))


def print_through_window(folder, display, document, answer):
    """One session whose server prints DOCUMENT once the window listens; the sheet's lines and the tool's log."""
    trigger = os.path.join(folder, "print-now")
    if os.path.exists(trigger):
        os.remove(trigger)
    script, _, _, _ = nvs_script(folder)
    peer = Peer("--auth", "0", "--video", script, "--printer-caps=", "--printer-job", document + ":remote job",
                "--printer-job-after", trigger)
    try:
        tool = Tool(display, folder, os.path.join(folder, "data"), "zvp://127.0.0.1:%d" % peer.port)
        # The window takes print jobs from the first picture on: the server prints only then.
        wait(lambda: any("subscribed to print jobs." in line for line in list(tool.errors)), "print-job listener",
             tool)
        with open(trigger, "w"):
            pass
        sheet = tool.wait_event(lambda e: e[0] == "print-sheet", "print sheet")
        keep_screenshot(display, "print-sheet-%s.png" % answer)
        tool.send("sheet " + answer)
        wait(lambda: any(("print sheet: ok." if answer == "ok" else "print sheet: canceled.") in line
                         for line in list(tool.errors)), "sheet's end", tool)
        tool.send("quit")
        if tool.finish() != 0:
            fail("exit status: %s" % tool.log())
        return sheet, "".join(tool.errors)
    finally:
        peer.stop()


def main():
    for program in ("Xvfb", "/usr/sbin/cupsd", "lpadmin", "lpstat", "qpdf", "pdfinfo", "import"):
        if shutil.which(program) is None:
            print("SKIPPED: %s is not installed" % program)
            sys.exit(77)
    if os.geteuid() != 0:
        print("SKIPPED: not root (cupsd runs its jobs as lp)")
        sys.exit(77)
    scratch = tempfile.mkdtemp(prefix="zv-print-window-")
    os.chmod(scratch, 0o755)
    cupsd = server = None
    try:
        cupsd, port = start_cupsd(os.path.join(scratch, "cups"))
        os.environ["CUPS_SERVER"] = "127.0.0.1:%d" % port
        for queue in ("Office", "Zevolan_Printer"):
            subprocess.run(["lpadmin", "-p", queue, "-v", "file:///dev/null", "-E"], check=True, timeout=TIMEOUT)
        document = write_pdf(scratch, "report", TITLE)
        if pdfinfo_title(document) != TITLE:
            fail("pdfinfo reads the title %r" % pdfinfo_title(document))
        with open(document, "rb") as f:
            sent = f.read()
        server, display = xvfb.start_xvfb("1280x1024x24", TIMEOUT)

        sheet, log = print_through_window(scratch, display, document, "ok")
        if sheet[1:] != [TITLE, "Office"]:
            fail("the sheet shows %r" % sheet[1:])
        if "got printer data: %d bytes." % len(sent) not in log:
            fail("the window did not get the whole job: %s" % log[-4000:])
        deadline = time.monotonic() + TIMEOUT
        while not completed_jobs("Office") and time.monotonic() < deadline:
            time.sleep(0.1)
        if len(completed_jobs("Office")) != 1 or completed_jobs("Zevolan_Printer"):
            fail("completed jobs: Office %r, Zevolan_Printer %r" % (completed_jobs("Office"),
                                                                    completed_jobs("Zevolan_Printer")))
        spool = os.path.join(scratch, "cups", "spool")
        documents = [name for name in os.listdir(spool) if name.startswith("d")]
        if len(documents) != 1:
            fail("spool %r" % os.listdir(spool))
        with open(os.path.join(spool, documents[0]), "rb") as f:
            if f.read() != sent:
                fail("the printed document differs from the remote one")

        # Cancel: nothing more is printed.
        sheet, _ = print_through_window(scratch, display, document, "cancel")
        if sheet[1:] != [TITLE, "Office"]:
            fail("the second sheet shows %r" % sheet[1:])
        if len(completed_jobs("Office")) != 1 or len([n for n in os.listdir(spool) if n.startswith("d")]) != 1:
            fail("a cancelled job was printed: %r" % completed_jobs("Office"))
    finally:
        if server is not None:
            server.kill()
            server.wait()
        if cupsd is not None:
            cupsd.terminate()
            cupsd.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
