"""The server settings sheet through zvtool prefs sheet.

records: the sheet's item records and section tree of every protocol's form and of a cloud entry with two
connections, checked against what zvtool computer form lists (no display).
Xvfb cases, clicked and typed into with xdotool: fill (a new computer filled until Save enables, saved with Return),
cancel (Escape, from an RDP computer's Settings, whose note shows whole), categories (typed with "," as the separator), tunnel (a removed SSH tunnel drops out of the saved
settings; a folder chosen for the redirected folder), appearance (a dark palette keeps the sheet and its edits).

Usage: server_settings_sheet.py ZVTOOL CASE. Exits 0 when the case holds.
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))

TOOL = sys.argv[1]
CASE = sys.argv[2]
TIMEOUT = 120
NBSP = "\u00a0"


def fail(message):
    print("FAILED:", message)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


def run_json(env, *arguments):
    result = subprocess.run([TOOL, *arguments], capture_output=True, text=True, env=env, timeout=TIMEOUT)
    expect(result.returncode == 0, "%s: exit %d %s" % (arguments, result.returncode, result.stderr[-2000:]))
    return json.loads(result.stdout)


def expected_records(form, own_type):
    """The records and tree the sheet must make of a form as zvtool computer form prints it."""
    records, tree, headers = [], [], []
    submodel_type = own_type
    section_row = -1
    current_items = None
    for index, entry in enumerate(form):
        is_dict = isinstance(entry, dict)
        kind = entry.get("type") if is_dict else None
        if kind == "sectionHeader":
            if "sectionSubmodel" in entry:
                submodel_type = entry["sectionSubmodel"]["connectionType"]
            current_items = []
            section_row += 1
            record = {"index": index, "type": kind, "id": None, "sectionRow": None,
                      "connectionType": submodel_type, "items": current_items}
            headers.append((entry, current_items))
        else:
            record = {"index": index, "id": entry.get("id") if is_dict else entry, "sectionRow": section_row,
                      "connectionType": submodel_type}
            if is_dict:
                record["type"] = kind
            if current_items is not None:
                current_items.append(index)
        records.append(record)
    for entry, items in headers:
        node = {"title": entry.get("value"), "group": not items}
        if entry["sectionLevel"] == 0:
            node["children"] = []
            tree.append(node)
        elif entry["sectionLevel"] == 1 and tree:
            tree[-1]["children"].append(node)
    return records, tree


def compare_records(env, computer, own_type, what):
    form = run_json(env, "computer", "form", "--kind", "settingsModelKind.Desktop", *computer)
    sheet = run_json(env, "prefs", "sheet", "--records", *computer)
    records, tree = expected_records(form, own_type)
    got = sheet["records"]
    expect(len(got) == len(records), "%s: %d records, form has %d" % (what, len(got), len(records)))
    for want, have in zip(records, got):
        for key, value in want.items():
            expect(have.get(key) == value, "%s: record %d %s: %r, want %r" % (what, want["index"], key,
                                                                              have.get(key), value))
        # A bare settings key takes its kind from the model.
        expect(have["type"] is not None, "%s: record %d without a kind" % (what, want["index"]))
    expect(sheet["tree"] == tree, "%s: tree %s, want %s" % (what, sheet["tree"], tree))
    return sheet


def case_records(env):
    for kind in ("connectionTypeVNC", "connectionTypeRDP", "connectionTypeSSH", "connectionTypeZVP"):
        computer = ["--type", kind, "--name", "pc"]
        sheet = compare_records(env, computer, kind, kind)
        rows = [node["title"] for top in sheet["tree"] for node in [top] + top["children"]]
        focus = run_json(env, "prefs", "sheet", "--records", "--focus", "name", *computer)
        expect(focus["focusRow"] == 0, "%s: name in the first section: %s" % (kind, focus["focusRow"]))
        missing = run_json(env, "prefs", "sheet", "--records", "--focus", "no.such.key", *computer)
        expect(missing["focusRow"] is None, "%s: unknown id: %s" % (kind, missing["focusRow"]))
        expect(len(rows) >= 1, kind)

    cloud = ["--cloud", "--name", "m", "--machine-id", "abc", "--connection", "connectionTypeVNC:5900",
             "--connection", "connectionTypeRDP:3389"]
    sheet = compare_records(env, cloud, None, "cloud entry")
    rows = [(top["title"], None) for top in sheet["tree"]]
    flat = []
    for top in sheet["tree"]:
        flat.append(top["title"])
        flat.extend("%s/%s" % (top["title"], child["title"]) for child in top["children"])
    # The same item in both connections' forms: the connection type tells them apart, else the later one wins.
    for connection_type, section in (("connectionTypeVNC", "VNC/Authentication"),
                                     ("connectionTypeRDP", "RDP/Authentication"), (None, "RDP/Authentication")):
        extra = ["--connection-type", connection_type] if connection_type else []
        focus = run_json(env, "prefs", "sheet", "--records", "--focus", "commonCredentialUID", *extra, *cloud)
        expect(focus["focusRow"] is not None and flat[focus["focusRow"]] == section,
               "commonCredentialUID of %s: row %s of %s" % (connection_type, focus["focusRow"], flat))
    expect(rows, "cloud tree")


class Tool:
    def __init__(self, env, work, *flags):
        self.env = env
        self.dump_path = os.path.join(work, "dump.json")
        self.queue = queue.Queue()
        self.lines = []
        self.err = []
        self.process = subprocess.Popen([TOOL, "prefs", "sheet", "--dump", self.dump_path, "--fakes", *flags],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=env)
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.err.extend(self.process.stderr), daemon=True).start()
        self.next_line(lambda line: line.startswith("shown "), "shown sheet")

    def _read(self):
        for raw in self.process.stdout:
            self.queue.put(raw.decode().rstrip("\n"))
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

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def dump(self):
        try:
            with open(self.dump_path) as source:
                return json.load(source)
        except (OSError, ValueError):
            return None

    def wait_dump(self, predicate, what):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            dump = self.dump()
            try:
                if dump and predicate(dump):
                    return dump
            except (KeyError, IndexError):
                pass
            time.sleep(0.05)  # polling a file the tool rewrites; the deadline bounds the wait
        fail("timed out waiting for %s: %s" % (what, self.dump()))

    def finish(self, status):
        """The exit status and, after "saved", the saved settings."""
        try:
            code = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("zvtool did not end")
        expect(code == status, "zvtool exit %d, want %d: %s %s" % (code, status, self.lines[-10:],
                                                                  b"".join(self.err)[-3000:].decode(errors="replace")))
        rest = []
        while True:
            line = self.queue.get(timeout=TIMEOUT)
            if line is None:
                break
            self.lines.append(line)
            rest.append(line)
        if status != 0:
            expect("cancelled" in self.lines, "cancelled printed: %s" % self.lines)
            return None
        saved = self.lines.index("saved")
        return json.loads(self.lines[saved + 1])

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True, timeout=60)

    def click(self, widget):
        # One call: under Xvfb a pointer moved by one xdotool call can snap back when it ends.
        self.xdotool("mousemove", str(widget["x"] + widget["width"] // 2), str(widget["y"] + widget["height"] // 2),
                     "click", "1")

    def type_into(self, name, text):
        self.click(self.dump()[name])
        self.wait_dump(lambda d: d[name]["focus"], name + " focused")
        self.xdotool("key", "End")
        self.xdotool("type", "--delay", "20", text)
        self.wait_dump(lambda d: d[name]["text"].endswith(text.replace(",", NBSP)), "typed into " + name)

    def section(self, title):
        dump = self.dump()
        for item in dump["sections"]["items"]:
            if item["title"] == title:
                self.xdotool("mousemove", str(item["x"]), str(item["rowY"]), "click", "1")
                return self.wait_dump(lambda d: any(i["title"] == title and i["selected"]
                                                    for i in d["sections"]["items"]), "section " + title)
        fail("no section %s in %s" % (title, dump["sections"]))


def case_fill(env, work):
    tool = Tool(env, work, "--new", "--type", "connectionTypeRDP")
    dump = tool.wait_dump(lambda d: d["name"]["focus"], "name field focused")
    expect(not dump["save"]["enabled"], "Save off for an empty computer")
    expect(dump["sections"]["items"][0]["selected"], "first section shown")
    groups = [item for item in dump["sections"]["items"] if not item["selectable"]]
    expect(groups and all(item["height"] == 18 for item in groups), "group rows: %s" % groups)
    # Return while invalid does nothing.
    tool.xdotool("key", "Return")
    tool.xdotool("type", "--delay", "20", "office pc")
    tool.type_into("address", "127.0.0.1")
    tool.wait_dump(lambda d: d["save"]["enabled"], "Save enabled")
    tool.section("Authentication")
    password = [name for name, entry in tool.dump().items() if name.endswith("password") and "text" in entry]
    expect(password, "a password field in %s" % list(tool.dump()))
    tool.type_into(password[0], "  pw  ")
    tool.xdotool("key", "Return")
    saved = tool.finish(0)
    expect(saved.get("name") == "office pc", "name saved: %s" % saved)
    expect(saved.get("address") == "127.0.0.1", "address saved: %s" % saved)
    expect(saved.get(password[0]) == "  pw  ", "password as typed: %r" % saved.get(password[0]))


def hints_whole(tool, section):
    """The section's hints show whole: 276 wide, and as high as their wrapped text; their texts."""
    dump = tool.wait_dump(lambda d: any(name.startswith("hint") for name in d), "a hint in " + section)
    texts = []
    for name, hint in sorted(dump.items()):
        if name.startswith("hint"):
            expect(hint["width"] == 276, "%s: the hint %r is %d wide" % (section, hint["text"], hint["width"]))
            expect(hint["height"] >= hint["wrappedHeight"], "%s: the hint %r is cut: %d high, its text needs %d"
                   % (section, hint["text"], hint["height"], hint["wrappedHeight"]))
            texts.append(hint["text"])
    return texts


def case_cancel(env, work):
    tool = Tool(env, work, "--type", "connectionTypeRDP", "--name", "stored", "--set", "address=h")
    tool.type_into("name", "X")
    tool.section("Settings")
    texts = hints_whole(tool, "Settings")
    expect(any(text.endswith("starting from Windows 8.1.") for text in texts), "the Settings hints: %r" % texts)
    tool.xdotool("key", "Escape")
    tool.finish(3)


def case_categories(env, work):
    categories = [{"uid": "__allServers__", "name": "All computers"}, {"uid": "h0", "name": "Home"},
                  {"uid": "w1", "name": "Work"}, {"uid": "w2", "name": "World"}]
    tool = Tool(env, work, "--type", "connectionTypeVNC", "--name", "pc", "--set", "address=h",
                "--categories", json.dumps(categories))
    tool.type_into("categories", "Work,Lab")
    # Another section and back: the typed text survives the rebuild.
    tool.section("Authentication")
    dump = tool.section("Computer") if any(i["title"] == "Computer" for i in tool.dump()["sections"]["items"]) \
        else tool.section(tool.dump()["sections"]["items"][0]["title"])
    dump = tool.wait_dump(lambda d: d["categories"]["text"] == "Work" + NBSP + "Lab", "typed text kept")
    tool.click(dump["save"])
    tool.next_line(lambda line: line == "call addScanners Lab", "the new category added")
    saved = tool.finish(0)
    expect(saved.get("categories") == ["w1", "new-category-1"], "categories in list order: %s" % saved)


def case_tunnel(env, work):
    folder = os.path.join(work, "shared folder")
    os.makedirs(folder)
    entries = {"ssh": [{"uid": "t0", "title": "other@gw"}, {"uid": "t1", "title": "me@tunnel:22"}],
               "rdg": [], "creds": []}
    tool = Tool(env, work, "--type", "connectionTypeRDP", "--name", "pc", "--set", "address=h",
                "--set", "ssh.tunnelUID=t1", "--set", "rdp.redirectFilesMode=rdp.redirectDisksMode.customFolder",
                "--entries", json.dumps(entries), "--panel", folder)
    tool.section("Gateway")
    dump = tool.wait_dump(lambda d: d["ssh.tunnelUID"]["current"] == 3, "the tunnel selected")
    expect(dump["ssh.tunnelUID"]["items"] == ["None", "", "other@gw", "me@tunnel:22", "", "Edit SSH tunnels..."],
           "selector: %s" % dump["ssh.tunnelUID"]["items"])
    expect(dump["rdpTsg.UID"]["items"] == ["None", "", "Edit RD gateways..."], "gateways: %s" % dump["rdpTsg.UID"])
    tool.send("remove-entry ssh t1")
    tool.next_line(lambda line: line == "removed t1", "entry removed")
    tool.wait_dump(lambda d: d["ssh.tunnelUID"]["current"] == 0
                   and d["ssh.tunnelUID"]["items"] == ["None", "", "other@gw", "", "Edit SSH tunnels..."],
                   "selector back on None")
    tool.section("Settings")
    dump = tool.wait_dump(lambda d: d["rdp.redirectDisksCustomFolder/button"]["enabled"], "folder chooser")
    expect(dump["rdp.redirectDisksCustomFolder"]["text"] == "No folder is selected.", "no folder yet: %s" %
           dump["rdp.redirectDisksCustomFolder"])
    tool.click(dump["rdp.redirectDisksCustomFolder/button"])
    dump = tool.wait_dump(lambda d: d["rdp.redirectDisksCustomFolder"]["text"] == folder, "folder shown")
    tool.click(dump["save"])
    saved = tool.finish(0)
    expect("ssh.tunnelUID" not in saved, "removed tunnel dropped: %s" % saved)
    expect(saved.get("rdp.redirectDisksCustomFolder") == folder, "folder saved: %s" % saved)


def case_appearance(env, work):
    tool = Tool(env, work, "--type", "connectionTypeVNC", "--name", "pc", "--set", "address=h")
    tool.type_into("name", "2")
    tool.wait_dump(lambda d: d["name"]["text"] == "pc2", "first edit")
    tool.send("palette dark")
    tool.next_line(lambda line: line == "palette dark", "dark palette")
    tool.send("dump")
    tool.next_line(lambda line: line == "dumped", "dump after the switch")
    expect("cancelled" not in tool.lines, "the sheet stays open")
    tool.type_into("name", "3")
    tool.send("palette light")
    tool.next_line(lambda line: line == "palette light", "light palette")
    tool.click(tool.dump()["save"])
    saved = tool.finish(0)
    expect(saved.get("name") == "pc23", "edits kept across the switch: %s" % saved)


def main():
    work = tempfile.mkdtemp(prefix="zv-server-settings-")
    env = dict(os.environ)
    env.update({"XDG_CONFIG_HOME": os.path.join(work, "config"), "XDG_RUNTIME_DIR": work})
    server = None
    try:
        if CASE == "records":
            case_records(env)
        else:
            import xvfb  # noqa: E402
            server, display = xvfb.start_xvfb("1280x900x24", 60)
            env.pop("QT_QPA_PLATFORM", None)
            env.update({"DISPLAY": display, "QT_QPA_PLATFORM": "xcb"})
            cases = {"fill": case_fill, "cancel": case_cancel, "categories": case_categories,
                     "tunnel": case_tunnel, "appearance": case_appearance}
            if CASE not in cases:
                fail("unknown case " + CASE)
            cases[CASE](env, work)
    finally:
        if server is not None:
            server.terminate()
            server.wait(timeout=60)
        shutil.rmtree(work, ignore_errors=True)
    print("OK")


main()
