#!/usr/bin/python3
"""zvtool ui imagerect, ui placeholder, ui gridpack and ui sidebar against tables of cases: thumbnail rectangles,
the placeholder's runs for the named forms and for messages, packed and flowing tiles, and the sidebar's arrow keys,
cloud item, drop rules and uid selection over the stand-in list "__allServers__", "G1", "G2", "G3".

usage: sidebar_tool.py ZVTOOL
"""
import subprocess
import sys

TOOL = sys.argv[1]
FAILURES = []


def run(*words):
    done = subprocess.run([TOOL, *words], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.splitlines()


def expect(words, expected, what):
    status, lines = run(*words)
    if status != 0 or lines != expected:
        FAILURES.append(what)
        print("FAIL %s: %s -> %d %r, expected %r" % (what, " ".join(words), status, lines, expected))


def main():
    for view, image, align, rect in (("112x84", "1000x500", "center", "0.5 14.5 111 55"),
                                     ("112x84", "1000x500", "bottom", "0.5 0.5 111 55"),
                                     ("112x84", "1000x500", "other", "0.5 0.5 111 55"),
                                     ("112x84", "50x50", "center", "31.5 17.5 49 49"),
                                     ("112x84", "50x50", "bottom", "31.5 0.5 49 49")):
        expect(["ui", "imagerect", "--view", view, "--image", image, "--align", align], [rect],
               "image %s in %s, %s" % (image, view, align))
    status, _ = run("ui", "imagerect", "--view", "112", "--image", "50x50")
    if status != 2:
        FAILURES.append("a view without its height is a usage error")

    pages = ["--product-page", "https://p.example/", "--finding-page", "https://h.example/find",
             "--download-page", "https://d.example/"]
    status, lines = run("ui", "placeholder", "--form", "kNetScannerFormStoredMainNoComputers", *pages)
    runs = [line.split("\t") for line in lines]
    kinds = [run_[0] for run_ in runs]
    if status != 0 or kinds.count("link") != 2 or kinds.count("bold") != 1 or runs[0][0] != "text":
        FAILURES.append("the no-computers form: two links and a bold span: %r" % (lines,))
    elif not (runs[1][1].startswith("https://") and runs[1][1] == runs[1][2]
              and [r for r in runs if r[0] == "bold"][0][2] == "New connection"
              and [r for r in runs if r[0] == "link"][1][2] == "Finding computers"
              and "\\n\\n" in runs[2][2] and not runs[0][2].startswith("\\n")):
        FAILURES.append("the no-computers form's runs: %r" % (lines,))
    status, lines = run("ui", "placeholder", "--form", "kNetScannerFormStoredMainLoggedNoComputers", *pages)
    if status != 0 or not lines or not lines[0].split("\t")[2].startswith("\\nGo to ") \
            or "install Orbelia Vantoria Host." not in lines[2]:
        FAILURES.append("the signed-in form starts with an empty line and names the agent: %r" % (lines,))
    # A message is its own text: markup typed into a search stays as typed.
    expect(["ui", "placeholder", "--form", "kNetScannerFormMessage", "--message", "No <B>match</B>\nfor x"],
           ["text\t\tNo <B>match</B>\\nfor x"], "a message is plain text")
    expect(["ui", "placeholder", "--form", "kNetScannerFormMessage"], [], "a form without message shows nothing")

    expect(["ui", "gridpack", "--count", "3", "--width", "1000"], ["tile 0 0", "tile 200 0", "tile 400 0"],
           "three tiles packed from the left")
    expect(["ui", "gridpack", "--count", "4", "--width", "1000"],
           ["tile 0 0", "tile 202.5 0", "tile 405 0", "tile 607.5 0"], "four tiles flow")
    expect(["ui", "gridpack", "--count", "3", "--width", "400"], ["tile 0 0", "tile 200 0", "tile 0 204"],
           "a new row starts at the left")

    expect(["ui", "sidebar", "nav", "--groups", "2", "down", "down", "down", "down", "down", "down"],
           ["fixed 0", "fixed 1", "fixed 2", "row 1", "row 2", "row 2"], "down from nothing to the last group")
    expect(["ui", "sidebar", "nav", "up", "down", "down", "down", "down", "up", "up", "up", "up", "up"],
           ["fixed 0", "fixed 1", "fixed 2", "row 1", "row 2", "row 1", "fixed 2", "fixed 1", "fixed 0", "fixed 0"],
           "up through the groups into the fixed items")

    for status_code, account, label, sublabel, menu in (
            ("6", None, "Connecting...", "hidden", ""),
            ("0", None, "Sign in", "hidden", ""),
            ("3", None, "Sign in", "hidden", "Log out"),
            ("3", "Ann Lee", "Ann Lee", "Ready", "Log out"),
            ("13", "Ann Lee", "Ann Lee", "Confirm Required", "Log out"),
            ("1", "Ann Lee", "Ann Lee", "Not logged in", ""),
            ("999", "Ann Lee", "Ann Lee", "Unknown status (999)", "")):
        words = ["ui", "sidebar", "cloud", "--status", status_code] + (["--account", account] if account else [])
        expect(words, ["label " + label, "sublabel " + sublabel, "menu " + menu],
               "cloud item for status %s with account %r" % (status_code, account))
    # Status 12 with an account: the scanner's own text for it.
    status, lines = run("ui", "sidebar", "cloud", "--status", "12", "--account", "Ann Lee")
    if status != 0 or len(lines) != 3 or lines[0] != "label Ann Lee" or lines[1] in ("sublabel hidden", "sublabel ") \
            or lines[2] != "menu ":
        FAILURES.append("status 12 shows the display name over the scanner's text: %r" % (lines,))

    for words, answer in ((["servers", "--from", "G1", "--to", "G2"], "accept"),
                          (["servers", "--from", "G1", "--to", "G1"], "refuse"),
                          (["servers", "--from", "G1", "--to", "__allServers__"], "accept"),
                          (["servers", "--from", "G1", "--to", "0"], "refuse"),
                          (["servers", "--from", "G1", "--to", "3"], "accept"),
                          (["servers", "--from", "G1", "--to", "G2", "--foreign"], "refuse"),
                          (["servers", "--from", "G1", "--to", "G2", "--no-edit-groups"], "accept"),
                          (["scanners", "--from", "G1", "--to", "3"], "accept"),
                          (["scanners", "--from", "G1", "--to", "2"], "accept"),
                          (["scanners", "--from", "G1", "--to", "0"], "refuse"),
                          (["scanners", "--from", "__allServers__", "--to", "2"], "refuse"),
                          (["scanners", "--from", "G1", "--to", "3", "--no-edit-groups"], "refuse"),
                          (["scanners", "--from", "G1", "--to", "3", "--foreign"], "refuse"),
                          (["scanners", "--from", "G9", "--to", "3"], "refuse")):
        expect(["ui", "sidebar", "drop", *words], [answer], "drop " + " ".join(words))

    for uid, answer in (("CLOUD_MAIN", "fixed 0"), ("__sidebar_item_uid_cloud__", "fixed 0"), ("QC", "fixed 1"),
                        ("__sidebar_item_uid_qc__", "fixed 1"), ("__unifiedScanner__", "fixed 2"),
                        ("__allServers__", "row 1"), ("G2", "row 3"), ("nothing", "row 1")):
        expect(["ui", "sidebar", "select", uid], [answer], "select " + uid)

    if FAILURES:
        sys.exit("%d failed" % len(FAILURES))


main()
