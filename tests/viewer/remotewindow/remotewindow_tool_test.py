#!/usr/bin/python3
"""zvtool remotewindow frame, cursor, scroll and model against the figures worked out by hand: the frame
conversion's worked example and its edge cases, the cursor at a window scale, scroll deltas, and the window
model's restore after maximise, deferred local move and video before the view, line by line.

usage: remotewindow_tool_test.py ZVTOOL
"""
import subprocess
import sys

TIMEOUT = 120


def tool(zvtool, *args, stdin=None):
    done = subprocess.run([zvtool, "remotewindow", *args], input=stdin, capture_output=True, text=True,
                          timeout=TIMEOUT)
    return done.returncode, done.stdout.splitlines()


def main():
    zvtool = sys.argv[1]
    failures = []

    def check(name, got, wanted):
        if got != wanted:
            failures.append("%s: %r, expected %r" % (name, got, wanted))

    frames = [
        ("worked example", ["--remote", "100,50,800,600", "--desktop", "1920x1200", "--margins", "7,7,7,0",
                            "--scale", "2", "--screen-height", "1080", "--menubar", "24"],
         ["clamped 100 50 800 600", "margin 93 50 814 607", "scaled 47 25 407 304", "flipped 47 727 407 304",
          "shifted 7 7 800 600"]),
        ("outside the desktop", ["--remote", "2000,10,300,200", "--desktop", "1920x1080", "--screen-height", "1080"],
         ["none"]),
        ("own framebuffer unclamped", ["--remote", "2000,-10,300,200", "--desktop", "1920x1080",
                                       "--screen-height", "1080", "--own-framebuffer"],
         ["clamped 2000 -10 300 200", "margin 2000 -10 300 200", "scaled 2000 -10 300 200",
          "flipped 2000 890 300 200", "shifted 0 0 300 200"]),
        ("origin below the menu bar", ["--remote", "0,0,400,300", "--desktop", "1920x1080",
                                       "--screen-height", "1080", "--menubar", "24"],
         ["clamped 0 0 400 300", "margin 0 0 400 300", "scaled 0 0 400 300", "flipped 0 756 400 300",
          "shifted 0 0 400 300"]),
        ("negative margins are none", ["--remote", "10,10,100,100", "--desktop", "1920x1080", "--margins",
                                       "-3,-3,-3,-3", "--screen-height", "1080"],
         ["clamped 10 10 100 100", "margin 10 10 100 100", "scaled 10 10 100 100", "flipped 10 970 100 100",
          "shifted 0 0 100 100"]),
    ]
    for name, args, wanted in frames:
        code, lines = tool(zvtool, "frame", *args)
        check(name, (code, lines), (0, wanted))
    check("frame without a screen height", tool(zvtool, "frame", "--remote", "0,0,1,1", "--desktop", "1x1")[0], 2)

    check("cursor at 2.0", tool(zvtool, "cursor", "32x32", "10,6", "2"), (0, ["16x16 5,3"]))
    check("cursor at 1.0", tool(zvtool, "cursor", "32x32", "10,6", "1"), (0, ["32x32 10,6"]))
    check("scroll lines", tool(zvtool, "scroll", "0.5", "0"), (0, ["send 5 0"]))
    check("scroll precise", tool(zvtool, "scroll", "0", "-2.5", "--precise"), (0, ["send 0 -2.5"]))
    check("scroll nothing", tool(zvtool, "scroll", "0", "0"), (0, []))

    script = [
        ("state 5", "frame 0 0 0 0 restore 0 0 0 0 pending 0 sync 2 layer shared applied 0"),
        ("frame 100 50 800 600", "frame 100 50 800 600 restore 0 0 0 0 pending 0 sync 2 layer shared applied 0"),
        ("move-start", "frame 100 50 800 600 restore 100 50 800 600 pending 0 sync 2 layer shared applied 0"),
        ("move-end", "frame 100 50 800 600 restore 100 50 800 600 pending 0 sync 2 layer shared applied 0"),
        ("state 3", "frame 100 50 800 600 restore 100 50 800 600 pending 0 sync 2 layer shared applied 0"),
        ("frame 0 0 1920 1040", "frame 0 0 1920 1040 restore 100 50 800 600 pending 0 sync 2 layer shared applied 0"),
        ("move-start", "frame 0 0 1920 1040 restore 100 50 800 600 pending 0 sync 2 layer shared applied 0"),
        ("state 5", "frame 0 0 1920 1040 restore 100 50 800 600 pending 1 sync 2 layer shared applied 0"),
        ("frame 340 20 1920 1040", "frame 340 20 1920 1040 restore 340 20 800 600 pending 1 sync 2 layer shared applied 0"),
        ("move-end", "frame 340 20 800 600 restore 340 20 800 600 pending 0 sync 2 layer shared applied 0"),
        ("local 1 2 3 4", "frame 340 20 800 600 restore 340 20 800 600 pending 0 sync 0 layer shared applied 0"),
        ("local 1 2 3 4", "frame 340 20 800 600 restore 340 20 800 600 pending 0 sync 0 layer shared applied 0"),
        ("video 2", "frame 340 20 800 600 restore 340 20 800 600 pending 0 sync 0 layer shared applied 0"),
        ("video 3", "frame 340 20 800 600 restore 340 20 800 600 pending 0 sync 0 layer shared applied 0"),
        ("attach", "frame 340 20 800 600 restore 340 20 800 600 pending 0 sync 0 layer video applied 3"),
        ("render", "frame 340 20 800 600 restore 340 20 800 600 pending 0 sync 2 layer video applied 3"),
        ("video 1", "frame 340 20 800 600 restore 340 20 800 600 pending 0 sync 2 layer video applied 4"),
        ("layer framebuffer", "frame 0 0 0 0 restore 0 0 0 0 pending 0 sync 2 layer framebuffer applied 0"),
        ("margins 1 2 3 4", "frame 0 0 0 0 restore 0 0 0 0 pending 0 sync 2 layer framebuffer applied 0"),
    ]
    code, lines = tool(zvtool, "model", stdin="".join(line + "\n" for line, _ in script))
    check("model", (code, lines), (0, [out for _, out in script]))
    check("model refuses an unknown line", tool(zvtool, "model", stdin="jump\n")[0], 2)

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
