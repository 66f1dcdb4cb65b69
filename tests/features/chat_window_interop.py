"""Drives zvtool chat window: the chat window over the scripted transport on Xvfb, clicked and typed into through
the X server with xdotool; desktop notifications through dunst on a private session bus, watched with dbus-monitor.

Usage: chat_window_interop.py ZVTOOL CASE (window | notify | autoshow). Exits 0 when the case holds.
Screenshots (ImageMagick import) go to the test's home folder.
"""
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import session_bus  # noqa: E402
import xvfb  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 120

SIGN_IN = [
    {"state": [1, 1]},
    {"in": {"tag": "iq", "content": [{"query": "set-chats", "selfuid": "U1",
            "users": {"U2": {"info": {"name": "Anna"}}, "U3": {"info": {"name": "Joanne"}},
                      "U4": {"info": {"name": "Zed"}}},
            "chats": [{"chatuid": "c1", "participants": [{"uid": "U2"}]},
                      {"chatuid": "c2", "counter": 3, "participants": [{"uid": "U3"}]},
                      {"chatuid": "c3", "participants": [{"uid": "U4", "lastseen": {"$date": "2026-03-01T09:00:00Z"}}]}]}]}},
]


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def incoming(chat, uid, sender, body, status=0):
    return {"in": {"chatuid": chat, "tag": "message", "content": [
        {"uid": uid, "from": sender, "status": status, "body": body, "ts": {"$date": "2026-03-01T12:00:00Z"}}]}}


class Tool:
    """zvtool chat window with its output lines read as they come."""

    def __init__(self, env, work, *flags):
        self.dump_path = os.path.join(work, "dump.json")
        self.lines = []
        self.queue = queue.Queue()
        self.process = subprocess.Popen([TOOL, "chat", "window", "--dump", self.dump_path, *flags],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=env)
        self.err = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.err.extend(self.process.stderr), daemon=True).start()
        self.sent = 0

    def _read(self):
        for raw in self.process.stdout:
            self.queue.put(json.loads(raw.decode()))
        self.queue.put(None)

    def next_line(self, predicate, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                line = self.queue.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                fail("no %s: %s %s" % (what, self.lines[-20:], b"".join(self.err)[-3000:].decode(errors="replace")))
            self.lines.append(line)
            if predicate(line):
                return line

    def send(self, *commands):
        """Sends the commands and waits until the tool has handled the last of them."""
        for command in commands:
            self.process.stdin.write((json.dumps(command) + "\n").encode())
            self.sent += 1
        self.process.stdin.flush()
        number = str(self.sent)
        self.next_line(lambda line: line.get("window") == "done" and line.get("line") == number, "line " + number)

    def dump(self):
        with open(self.dump_path) as text:
            return json.load(text)

    def poll_dump(self, predicate, seconds):
        """The first dump within SECONDS for which the predicate holds, else None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                dump = self.dump()
                if predicate(dump):
                    return dump
            except (OSError, ValueError):
                pass
            subprocess.run(["sleep", "0.05"], timeout=5)
        return None

    def wait_dump(self, predicate, what):
        dump = self.poll_dump(predicate, TIMEOUT)
        if dump is None:
            try:
                last = self.dump()
            except (OSError, ValueError):
                last = None
            fail("%s never held: %s" % (what, json.dumps(last)[:3000]))
        return dump

    def packets(self, tag=None):
        # What the tool printed so far, also past the last line waited for.
        while True:
            try:
                line = self.queue.get_nowait()
            except queue.Empty:
                break
            if line is None:
                self.queue.put(None)
                break
            self.lines.append(line)
        return [line["out"] for line in self.lines if "out" in line and (tag is None or line["out"].get("tag") == tag)]

    def close(self):
        self.process.stdin.close()
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("zvtool did not end")
        # The rest of the output, for the checks after the end.
        while True:
            line = self.queue.get(timeout=TIMEOUT)
            if line is None:
                break
            self.lines.append(line)
        expect(status == 0, "zvtool exit %d: %s" % (status, b"".join(self.err)[-3000:].decode(errors="replace")))


def xdotool(env, *arguments):
    subprocess.run(["xdotool", *arguments], env=env, check=True, timeout=60)


def click(env, window, widget, dx=None, dy=None):
    # One call: under Xvfb a pointer moved by one xdotool call can snap back when it ends.
    x = widget["x"] + (widget["width"] // 2 if dx is None else dx)
    y = widget["y"] + (widget["height"] // 2 if dy is None else dy)
    xdotool(env, "mousemove", "--window", window, str(x), str(y), "click", "1")


def screenshot(env, name):
    folder = os.environ.get("HOME", tempfile.gettempdir())
    subprocess.run(["import", "-window", "root", os.path.join(folder, "chat-window-%s.png" % name)], env=env,
                   timeout=60, check=False)


def private_bus(work):
    try:
        return session_bus.private_bus(work)
    except RuntimeError as error:
        fail(str(error))


class Monitor(session_bus.Monitor):
    def __init__(self, env):
        try:
            super().__init__(env)
        except RuntimeError as error:
            fail(str(error))

    def wait_calls(self, member, count, what, kind="method call", alive=None):
        try:
            return super().wait_calls(member, count, what, kind, alive)
        except RuntimeError as error:
            fail(str(error))


def base_env(display, work, bus=None):
    """The tool's environment; links it opens go to a recording xdg-open first on PATH."""
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    with open(os.path.join(bin_dir, "xdg-open"), "w") as script:
        script.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % os.path.join(work, "xdg-open.log"))
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", PATH=bin_dir + os.pathsep + os.environ["PATH"],
               DBUS_SESSION_BUS_ADDRESS=bus or "unix:path=" + os.path.join(work, "no-bus"), LC_ALL="C.UTF-8")
    for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "BROWSER", "DEFAULT_BROWSER"):
        env.pop(name, None)
    return env


def opened(work):
    path = os.path.join(work, "xdg-open.log")
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as lines:
                text = lines.read()
            if text.endswith("\n"):
                return text.splitlines()
        subprocess.run(["sleep", "0.05"], timeout=5)
    return []


def case_window(work):
    server, display = xvfb.start_xvfb("1280x900x24", 60)
    tool = None
    try:
        env = base_env(display, work)
        # Two hours east of UTC: times and date separators are local.
        tool = Tool(env, work, "--tz", "Etc/GMT-2")
        window = tool.next_line(lambda line: line.get("window") == "shown", "shown window")["id"]
        dump = tool.wait_dump(lambda d: d["m_placeholderLabel"]["visible"], "placeholder at start")
        expect(dump["m_placeholderLabel"]["text"] == "To start sending messages, select a chat.", "start: %s" % dump)
        expect((dump["window"]["width"], dump["window"]["height"]) == (850, 600), "size: %s" % dump["window"])
        expect(dump["window"]["title"] == "Orbelia Vantoria Chat", "title: %s" % dump["window"])
        expect(dump["m_searchField"]["width"] == 250 - 28 and dump["dialogList"]["width"] == 300,
               "layout: %s %s" % (dump["m_searchField"], dump["dialogList"]))
        tool.send(*SIGN_IN)
        dump = tool.wait_dump(lambda d: len(d["dialogList"]["items"]) == 3, "three dialogs")
        expect(dump["dialogList"]["items"] == ["Anna", "Joanne", "Zed"], "order: %s" % dump["dialogList"])
        expect(dump["window"]["title"] == "Orbelia Vantoria Chat (3)", "badge in the title: %s" % dump["window"])
        expect(dump["dialogList"]["rows"][1] == "Joanne | U3 |  | badge=3 typing=0 online=1",
               "row: %s" % dump["dialogList"]["rows"])
        rects = dump["dialogList"]["rects"]
        expect(all(rect[3] == 70 for rect in rects), "rows 70 high: %s" % rects)

        # Selecting a chat shows it; typing and Return send it, the input empties.
        xdotool(env, "mousemove", "--window", window, str(rects[0][0] + 100), str(rects[0][1] + 35), "click", "1")
        dump = tool.wait_dump(lambda d: d["m_titleField"]["text"] == "Anna" and d["m_textView"]["visible"],
                              "Anna shown")
        expect(not dump["m_placeholderLabel"]["visible"], "placeholder hidden: %s" % dump["m_placeholderLabel"])
        click(env, window, dump["m_textView"])
        tool.wait_dump(lambda d: d["m_textView"]["focus"], "focus in the input")
        xdotool(env, "type", "--delay", "20", "hello there")
        tool.wait_dump(lambda d: d["m_textView"]["text"] == "hello there", "typed text")
        xdotool(env, "key", "Return")
        dump = tool.wait_dump(lambda d: d["m_textView"]["text"] == "" and len(d["messageTable"]["items"]) >= 2,
                              "sent text")
        expect(dump["messageTable"]["items"][1][:3] == ["first", "You", "hello there"],
               "own message: %s" % dump["messageTable"]["items"])
        expect(dump["messageTable"]["items"][1][4] == "spinning", "pending: %s" % dump["messageTable"]["items"])
        screenshot(env, "sent")

        # The other side types, then sends links: only the web address becomes one, and a click opens it.
        tool.send({"in": {"chatuid": "c1", "tag": "presence", "content": [{"type": "typing"}]}})
        dump = tool.wait_dump(lambda d: d["messageTable"]["items"][0] == ["typing", "Typing..."], "typing row")
        expect("typing=1" in dump["dialogList"]["rows"][0], "typing in the list: %s" % dump["dialogList"]["rows"])
        tool.send(incoming("c1", 40, "U2", "see https://example.com/page or zevolan://connect?host=10.0.0.1"))
        dump = tool.wait_dump(lambda d: d["messageTable"]["links"], "link shown")
        links = dump["messageTable"]["links"]
        expect([link[1] for link in links] == ["https://example.com/page"], "links: %s" % links)
        screenshot(env, "links")
        expect(dump["messageTable"]["items"][0] == ["typing", ""], "a message ends the typing: %s" % dump)
        items = dump["messageTable"]["items"]
        # The own pending message stays newest; the received one of 1 March 12:00 UTC sits above its date.
        expect(items[2] == ["date", "01 March"] and items[3][:4] == ["first", "Anna", items[3][2], "14:00"],
               "received row: %s" % items)
        xdotool(env, "mousemove", "--window", window, str(links[0][2]), str(links[0][3]), "click", "1")
        expect(opened(work) == ["https://example.com/page"], "opened: %s" % opened(work))
        # The message's menu copies it whole to the clipboard.
        xdotool(env, "mousemove", "--window", window, str(links[0][2]), str(links[0][3]), "click", "3")
        copied = ""
        deadline = time.monotonic() + TIMEOUT
        while copied != "see https://example.com/page or zevolan://connect?host=10.0.0.1":
            expect(time.monotonic() < deadline, "copied: %r" % copied)
            xdotool(env, "key", "Down", "Return")
            subprocess.run(["sleep", "0.2"], timeout=5)
            copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=env, capture_output=True,
                                    timeout=60).stdout.decode()
        click(env, window, dump["m_textView"])
        tool.wait_dump(lambda d: d["m_textView"]["focus"], "focus back in the input")

        expect(any(p["content"][0].get("query") == "get-history" for p in tool.packets("iq")),
               "history asked for a dialog that does not fill the view: %s" % tool.packets("iq"))
        # One line of the 12-point font plus 26.
        one_line = dump["m_textView"]["height"]
        expect(36 <= one_line <= 46, "one-line input: %s" % dump["m_textView"])

        # The input grows with its lines up to 126 points, then scrolls.
        heights = []
        for _ in range(10):
            xdotool(env, "key", "shift+Return")
            heights.append(tool.wait_dump(lambda d, n=len(heights): d["m_textView"]["text"] == "\n" * (n + 1),
                                          "line %d" % (len(heights) + 1))["m_textView"]["height"])
        expect(heights == sorted(heights) and heights[0] > one_line and heights[-1] == 126, "growth: %s" % heights)
        xdotool(env, "key", "ctrl+a", "BackSpace")
        tool.wait_dump(lambda d: d["m_textView"]["text"] == "" and d["m_textView"]["height"] == one_line, "shrunk again")

        # Shift-Return breaks the line; blank text is not sent and stays.
        xdotool(env, "type", "--delay", "20", "one")
        xdotool(env, "key", "shift+Return")
        xdotool(env, "type", "--delay", "20", "two")
        tool.wait_dump(lambda d: d["m_textView"]["text"] == "one\ntwo", "two lines")
        xdotool(env, "key", "Return")
        tool.wait_dump(lambda d: d["m_textView"]["text"] == "", "second send")
        xdotool(env, "type", "--delay", "20", "   ")
        xdotool(env, "key", "Return")
        tool.send({"dump": "c1"})
        dump = tool.dump()
        expect(dump["m_textView"]["text"] == "   ", "blank text stays: %r" % dump["m_textView"]["text"])
        bodies = [item["body"] for packet in tool.packets("message") for item in packet["content"]]
        expect(bodies == ["hello there", "one\ntwo"], "sent bodies: %s" % bodies)
        typing = [p for p in tool.packets("presence") if p["content"][0].get("type") == "typing"]
        expect(1 <= len(typing) <= 6, "typing notices at most once a second: %d" % len(typing))

        # Searching filters the list; the hidden selection is cleared; clearing lists all again.
        click(env, window, dump["m_searchField"])
        tool.wait_dump(lambda d: d["m_searchField"]["focus"], "focus in the search field")
        xdotool(env, "type", "--delay", "20", "jo")
        dump = tool.wait_dump(lambda d: d["dialogList"]["items"] == ["Joanne"], "search")
        dump = tool.wait_dump(lambda d: d["m_placeholderLabel"]["visible"], "selection cleared by the filter")
        expect(dump["m_titleField"]["text"] == "", "title cleared: %s" % dump["m_titleField"])
        xdotool(env, "key", "ctrl+a", "BackSpace")
        dump = tool.wait_dump(lambda d: len(d["dialogList"]["items"]) == 3, "search cleared")
        expect(dump["dialogList"]["selected"] == -1, "nothing selected again: %s" % dump["dialogList"])

        # A message while the window is key: no notification, the list follows.
        tool.send(incoming("c3", 50, "U4", "hi Zed here"))
        expect(not any(line.get("window") == "notify" for line in tool.lines), "no notification while key")

        # Logging out disables the search and shows the login placeholder.
        tool.send({"state": [0, 0]})
        dump = tool.wait_dump(lambda d: not d["m_searchField"]["enabled"], "search disabled")
        expect(dump["m_searchField"]["text"] == "" and dump["dialogList"]["items"] == [], "logged out: %s" % dump)
        expect(dump["m_placeholderLabel"]["visible"] and dump["m_placeholderLabel"]["text"]
               == "To start sending messages, log in with your Orbelia Vantoria account.",
               "login placeholder: %s" % dump["m_placeholderLabel"])
        screenshot(env, "logged-out")
        tool.close()
        tool = None
    finally:
        if tool is not None:
            tool.process.kill()
            tool.process.wait()
        server.kill()
        server.wait()


def case_notify(work, auto_show=False):
    server, display = xvfb.start_xvfb("1024x768x24", 60)
    daemon, address = private_bus(work)
    notifier = monitor = tool = None
    try:
        env = base_env(display, work, address)
        try:
            notifier = session_bus.start_dunst(env, work)
        except RuntimeError as error:
            fail(str(error))
        monitor = Monitor(env)
        flags = ["--hidden"] + (["--auto-show"] if auto_show else [])
        tool = Tool(env, work, *flags)
        tool.send(*SIGN_IN)
        tool.send(incoming("c2", 60, "U3", "are you there?"))
        if auto_show:
            dump = tool.wait_dump(lambda d: d["window"]["shown"] and d["m_titleField"]["text"] == "Joanne",
                                  "window brought forward with the dialog")
            expect(any(line.get("window") == "activate" for line in tool.lines), "activation: %s" % tool.lines)
            tool.send(incoming("c2", 61, "U3", "old news", 2))
            tool.close()
            tool = None
            expect(monitor.calls("Notify") == [], "no Notify with auto-show: %s" % monitor.calls("Notify"))
            return
        # The unread count reaches launchers that show one.
        update = " ".join(" ".join(monitor.wait_calls("Update", 1, "launcher entry", "signal")[-1]).split())
        expect('string "application://zevolan.desktop"' in update and 'string "count" variant int64 3' in update
               and 'string "count-visible" variant boolean true' in update, "launcher entry: %s" % update)
        first = monitor.wait_calls("Notify", 1, "Notify")[0]
        expect(first[:5] == ['string "Orbelia Vantoria"', "uint32 0", 'string ""', 'string "Message from U3"',
                             'string "are you there?"'], "Notify arguments: %s" % first)
        joined = " ".join(first)
        expect('string "default"' in joined and 'string "View message"' in joined, "actions: %s" % first)
        expect("sound-file" not in joined and "sound-name" not in joined, "no sound: %s" % first)
        # An old message and a message without text post nothing; the next one of the dialog replaces the first.
        tool.send(incoming("c2", 61, "U3", "old news", 2))
        tool.send(incoming("c2", 62, "U3", "still there?"))
        calls = monitor.wait_calls("Notify", 2, "second Notify")
        expect(len(calls) == 2, "one Notify per new message: %s" % calls)
        expect(calls[1][1] != "uint32 0" and calls[1][4] == 'string "still there?"', "replaces: %s" % calls[1])
        # dunst reads markup in bodies: another user's text reaches it escaped.
        tool.send(incoming("c1", 70, "U2", "<b>bold</b> & <a href='x'>co</a>"))
        calls = monitor.wait_calls("Notify", 3, "third Notify")
        expect(calls[2][1] == "uint32 0" and calls[2][3] == 'string "Message from U2"', "other dialog: %s" % calls[2])
        expect(calls[2][4] == 'string "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=\'x\'&gt;co&lt;/a&gt;"',
               "escaped: %s" % calls[2])
        # Invoking the notification's default action selects its dialog and closes the program's notifications.
        # dunst acts on the notification it shows, which may not be on screen yet on a busy machine.
        deadline = time.monotonic() + TIMEOUT
        while True:
            subprocess.run(["dunstctl", "action", "0"], env=env, timeout=60, check=False)
            if tool.poll_dump(lambda d: d["m_titleField"]["text"] == "Joanne", 1.0):
                break
            expect(time.monotonic() < deadline, "no dialog selected by the notification: %s" % tool.dump())
        monitor.wait_calls("CloseNotification", 1, "CloseNotification")
        tool.close()
        tool = None
    finally:
        for process in (tool.process if tool else None, monitor.process if monitor else None, notifier, daemon,
                        server):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()


CASES = {"window": case_window, "notify": case_notify, "autoshow": lambda work: case_notify(work, True)}

if __name__ == "__main__":
    with tempfile.TemporaryDirectory(prefix="chat-window-") as folder:
        CASES[sys.argv[2]](folder)
    sys.exit(0)
