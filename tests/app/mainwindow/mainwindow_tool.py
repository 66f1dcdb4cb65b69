#!/usr/bin/python3
"""zvtool's main-window commands against tables of cases: split-view drags, formatters, the name prompt and the
removal alerts as a user meets them."""
import json
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
FAILURES = []


def run(*words):
    done = subprocess.run([TOOL] + list(words), capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    if done.returncode != 0:
        FAILURES.append("%s: status %d %s" % (" ".join(words), done.returncode, done.stderr[-300:]))
    return done.stdout.splitlines()


def expect(got, wanted, what):
    if got != wanted:
        FAILURES.append("%s:\n  got    %r\n  wanted %r" % (what, got, wanted))


def main():
    expect(run("ui", "splitview", "down:200", "drag:99", "drag:50", "drag:101", "up"),
           ["left shown 200", "notify hidden", "left hidden 99", "left hidden 50",
            "notify shown", "left shown 200", "left shown 200"],
           "a drag to 99 collapses, on to 50 nothing more, back to 101 restores at 200")
    expect(run("ui", "splitview", "divider:300", "down:302", "drag:350", "up"),
           ["left shown 300", "left shown 300", "left shown 348", "left shown 348"],
           "2 points right of the divider grabs it")
    expect(run("ui", "splitview", "divider:300", "down:303", "drag:350"),
           ["left shown 300", "left shown 300", "left shown 300"], "3 points away does not")
    expect(run("ui", "splitview", "hide", "hide", "divider:250.6", "show", "divider:250.6"),
           ["notify hidden", "left hidden 200", "left hidden 200", "left hidden 200", "notify shown",
            "left shown 200", "left shown 251"],
           "250.6 sets 251 only while shown; a second hide tells nobody")
    expect(run("ui", "splitview", "--width", "900", "divider:500"), ["left shown 300"],
           "the right pane keeps its 600 points")

    formatter_cases = [
        (["port", "0"], "refused"), (["port", "0080"], "refused"), (["port", "65536"], "refused"),
        (["port", "80a"], "refused"), (["port", "1"], "accepted"), (["port", "65535"], "accepted"),
        (["port", ""], "accepted"),
        (["number", "100", "--max", "100", "--digits", "3"], "accepted"),
        (["number", "101", "--max", "100", "--digits", "3"], "refused"),
        (["number", "1000", "--max", "100", "--digits", "3"], "refused"),
        (["number", "-5", "--max", "100", "--digits", "3"], "accepted"),
        (["maxlength", "abcdef", "--max", "4"], "cut abcd"),
        (["maxlength", "abc", "--max", "4"], "accepted"),
    ]
    for words, wanted in formatter_cases:
        expect(run("ui", "formatter", *words), [wanted], "formatter %r" % words)

    prompt_cases = [
        ([" "], ["ok disabled", "name "]),
        (["--disallowed", "Office,Home", "  Office "], ["ok disabled", "name Office"]),
        (["--disallowed", "Office,Home", "office"], ["ok enabled", "name office"]),
        (["x" * 300], ["ok enabled", "name " + "x" * 255]),
    ]
    for words, wanted in prompt_cases:
        expect(run("ui", "stringprompt", *words), wanted, "prompt %r" % words[-1][:20])

    warning = ("If you delete these computers, your Orbelia Vantoria account will be removed from their Trusted "
               "users lists. You will not be able to connect to the computers remotely without an access code.")
    removal_cases = [
        (["--local", "A,B,C,D,E", "--connected", "E"],
         ["refusal\tFailed to remove the computers because one of the selected computers is connected.\t"]),
        (["--local", "A,B,C,D,E"], ["alert 2\tDo you want to remove these computers?\tA, B, C, ...\tRemove,Cancel"]),
        (["--local", "A,B,C"], ["alert 2\tDo you want to remove these computers?\tA, B, C\tRemove,Cancel"]),
        (["--cloud", "M"], ["alert 3\tWARNING!\tIf you delete this computer, your Orbelia Vantoria account will be "
                            "removed from its Trusted users list. You will not be able to connect to the computer "
                            "remotely without an access code.\\n\\nM\\n\tRemove from Orbelia Vantoria,Cancel"]),
        (["--local", "A,B", "--cloud", "M"],
         ["alert 3\tWARNING!\t" + warning + "\\n\\nLocal: 2\\nOrbelia Vantoria: 1\\n\tRemove,Cancel"]),
        ([], []),
    ]
    for words, wanted in removal_cases:
        expect(run("mainwindow", "remove", *words), wanted, "removal %r" % words)

    def view_menu(settings, rows=None):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as handle:
            json.dump(settings, handle)
        try:
            words = ["ui", "mainmenu", "--window", "main", "--settings", handle.name]
            if rows is not None:
                words += ["--rows", str(rows)]
            return {line.split("\t")[0]: line.split("\t")[1:] for line in run(*words) if line.startswith("View/")}
        finally:
            os.unlink(handle.name)

    def checked(menu):
        return sorted(path for path, columns in menu.items() if columns[-1] == "checked")

    menu = view_menu({"mac.serversSortType": 7, "mac.serverListMode": 2, "isShowingOSColumn": False})
    expect(checked(menu), ["View/Columns/Protocols", "View/Columns/Username", "View/Grid"],
           "sort type 7 checks no sort item; grid and the shown columns are checked")
    expect(menu.get("View/Hide sidebar"), ["407", "enabled"], "the sidebar item says what it does")
    menu = view_menu({"mac.serversSortType": 3, "mac.showScannerList": False}, rows=0)
    expect(checked(menu), ["View/Columns/OS", "View/Columns/Protocols", "View/Columns/Username", "View/List",
                           "View/Sort by OS"], "the stored mode and sort are checked exactly")
    expect([menu[path][1] for path in ("View/Table", "View/List", "View/Grid")], ["disabled"] * 3,
           "without rows the view modes are disabled")
    expect(menu.get("View/Show sidebar"), ["406", "enabled"], "a hidden sidebar offers Show sidebar")

    if FAILURES:
        sys.exit("\n".join(FAILURES))


main()
