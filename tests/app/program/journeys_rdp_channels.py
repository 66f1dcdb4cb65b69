"""The channels of xrdp-chansrv besides the clipboard, in the group clipboard-xrdp after its clipboard cases (its
xrdp leads them to an xrdp-chansrv on the Xvnc behind it, journeys_rdp.py):

- drives: a stored computer set in its settings sheet to share a folder picked with the sheet's folder chooser:
  through xrdp's login, chansrv's FUSE mount on the server shows the folder's files, and a file written there on the
  server side lands in the folder;
- import: an .rdp file that turns on the sharing of a folder asks before its first connection, naming the folder:
  Cancel (Escape) connects nothing and keeps asking, "Share and Connect" connects with the folder shared and is
  remembered; a file that turns on the printers, answered "Connect Without Sharing", connects sharing nothing, and
  its computer keeps that;
- printers: no Debian server prints on redirected printers (xrdp-chansrv only logs them), so a stored computer
  points at the project's scripted RDP server (tests/peers/rdp_print_peer.py), with a throwaway cupsd holding two
  queues as the program's CUPS server: "Redirect printers" switched on in the settings sheet, the session's desktop
  shows and the server's job for each announced printer lands in that printer's queue, its document as sent; an
  .rdp file naming that server with "redirectprinters", shared at the question, prints the same way;
- remote applications: a computer in remote-application mode whose program chansrv starts (an ImageMagick picture
  and an xev window): each server window comes as a local window of its own, at its place, showing exactly the
  server's pixels of that window; a click and a key in the local xev window reach it at the same point, and the
  picture's window goes when its program ends on the server. This case comes last: the session makes the Xvnc as
  large as the local screen.

The journeys of journeys.py that these build on come in as its module J."""
import os
import plistlib
import re
import subprocess
import sys
import threading
import urllib.parse

import journeys_list
import zevolan_program as zp
from zevolan_program import Failure

FILES = " Files"
# The settings sheet of a stored RDP computer, in its window: the "Settings" section, its "Redirect files" pop-up
# and the folder's "Choose" button once "Custom folder" (the pop-up's last item) is chosen, and "Save"; below the
# section's note on Autofit, shown whole in four lines.
SHEET_SETTINGS, SHEET_REDIRECT_FILES, SHEET_CHOOSE, SHEET_SAVE = (50, 94), (478, 340), (478, 374), (590, 505)
SHEET_REDIRECT_PRINTERS = (385, 307)
CHOOSER = "Select redirected folder"
QUESTION = "Share this computer's files or printers\\?"
SHARED_FILES = {"hello.txt": b"hello from the client\n", os.path.join("Reports", "q1.txt"): b"first quarter\n"}
APP_PICTURE, APP_EVENTS = "zv-app-picture", "zv-app-events"


PRINTING = "Print Server"
PRINT = {}  # the scripted print server and the cupsd of the group, once program_env made them


class PrintServer(zp.RDPServer):
    """tests/peers/rdp_print_peer.py on a free loopback port, printing DOCUMENT on every printer it is given; its
    lines as it prints them."""

    def __init__(self, peers, document):
        self.peers, self.kind, self.host, self.password, self.display = peers, "rdp_print_peer", "127.0.0.1", None, None
        self.document = document
        self.process = peers.start(["/usr/bin/python3", os.path.join(zp.PEERS, "rdp_print_peer.py"), document,
                                    "--folder", peers.folder], stdout=subprocess.PIPE, text=True, errors="replace")
        first = self.process.stdout.readline()
        if not first.startswith("port="):
            raise Failure("the print server did not start: %r" % first)
        self.port = int(first.strip().split("=")[1])
        self.lines = []
        threading.Thread(target=lambda: self.lines.extend(line.strip() for line in self.process.stdout),
                         daemon=True).start()

    def describe(self):
        return "the scripted RDP print server"


def program_env(peers):
    """The throwaway cupsd (two queues, Office the default) and the scripted print server; the program's CUPS
    server is that cupsd. Without cupsd (or root) the printing cases are told they cannot run."""
    if not os.access("/usr/sbin/cupsd", os.X_OK) or os.geteuid() != 0:
        return {}
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "rdp"))
    import rdp_rdpdr_interop
    # cupsd runs its jobs as lp, which must reach its spool below the test's folder.
    os.chmod(peers.folder, 0o755)
    cups, port = rdp_rdpdr_interop.start_cupsd(os.path.join(peers.folder, "cups"))
    peers.processes.append(cups)
    document = os.path.join(peers.folder, "print-job.ps")
    with open(document, "wb") as out:
        out.write(b"%!PS-Adobe-3.0\n" + bytes(range(256)) * 200 + b"showpage\n%%EOF\n")
    PRINT.update(server=PrintServer(peers, document), spool=os.path.join(peers.folder, "cups", "spool"))
    return {"CUPS_SERVER": "127.0.0.1:%d" % port}


def store_computers(folder, named):
    for name, server in named:
        zp.store_computer(folder, name + FILES, server)
    if PRINT:
        zp.store_computer(folder, PRINTING, PRINT["server"])


def shared_folder(folder, name):
    """A folder of the client's with SHARED_FILES in it."""
    path = os.path.join(folder, name)
    for relative, data in SHARED_FILES.items():
        os.makedirs(os.path.dirname(os.path.join(path, relative)), exist_ok=True)
        with open(os.path.join(path, relative), "wb") as out:
            out.write(data)
    return path


def device_settings(folder, name):
    """The device half of the stored computer NAME, as the program keeps it."""
    uid = journeys_list.uid_of(folder, name)
    path = os.path.join(journeys_list.data_folder(folder), "deviceSettings", uid + ".zvserver")
    try:
        with open(path, "rb") as stored:
            return plistlib.load(stored)
    except (OSError, plistlib.InvalidFileException, ValueError):
        return {}


def click_in(program, window, place):
    program.click_in(window, place)


def drive_seen(program, peers, share, files):
    """chansrv's mount shows the drive SHARE holding FILES (names and contents); a file written there lands in the
    client's folder FILES lies in (when FILES is a folder)."""
    drive = os.path.join(zp.chansrv_drives(peers), share)
    zp.poll(lambda: zp.mounted(zp.chansrv_drives(peers)) and os.path.isdir(drive),
            "the drive %s in chansrv's mount" % share, 60, program.alive)
    for relative, data in SHARED_FILES.items():
        with open(os.path.join(drive, relative), "rb") as remote:
            if remote.read() != data:
                raise Failure("%s reads otherwise on the server" % relative)
    if files is not None:
        with open(os.path.join(drive, "Reports", "from-server.txt"), "wb") as out:
            out.write(b"written on the server\n")
        with open(os.path.join(files, "Reports", "from-server.txt"), "rb") as local:
            if local.read() != b"written on the server\n":
                raise Failure("the file written on the server reads otherwise here")
    return sorted(os.listdir(drive))


def no_drive(peers):
    root = zp.chansrv_drives(peers)
    return sorted(os.listdir(root)) if zp.mounted(root) else []


# ---- drives from the settings sheet

def folder_chosen_in_sheet(J, program, folder, name, files):
    """Edit > Edit computer..., the Settings section's "Redirect files" set to "Custom folder", the folder typed
    into the folder chooser, Save: the device settings hold the folder."""
    lw = journeys_list.ListWindow(program, folder)
    lw.select(name)
    lw.menu(journeys_list.EDIT_MENU_X, journeys_list.EDIT_EDIT_COMPUTER)
    sheet = program.find_window("Server Settings", timeout=60)
    program.activate(sheet)
    click_in(program, sheet, SHEET_SETTINGS)
    shown = set(program.windows(".*"))
    click_in(program, sheet, SHEET_REDIRECT_FILES)
    zp.poll(lambda: program.new_windows(shown), "the pop-up's list", 30, program.alive)
    program.desktop.run("xdotool", "key", "--delay", "150", "End", "Return")
    since = program.mark()
    click_in(program, sheet, SHEET_CHOOSE)
    program.wait_log("action: folder selector.", since)
    chooser = program.find_window(CHOOSER, timeout=60)
    program.activate(chooser)
    program.type(files)
    program.key("Return")
    zp.poll(lambda: not program.windows(CHOOSER), "the folder chooser closed", 30, program.alive)
    program.activate(sheet)
    click_in(program, sheet, SHEET_SAVE)
    zp.poll(lambda: not program.windows("Server Settings"), "the settings sheet closed", 30, program.alive)
    wanted = {"rdp.redirectFilesMode": "rdp.redirectDisksMode.customFolder", "rdp.redirectDisksCustomFolder": files}
    zp.poll(lambda: all(device_settings(folder, name).get(k) == v for k, v in wanted.items()),
            "the folder in the stored computer", 30, program.alive)


def drive_from_sheet(J, program, folder, name, server, peers):
    files = shared_folder(folder, "shared")
    folder_chosen_in_sheet(J, program, folder, name, files)
    lw = journeys_list.ListWindow(program, folder)
    lw.select(name)
    since = program.mark()
    lw.menu(journeys_list.ACTIONS_MENU_X, 1)
    title = J.rdp_title(name)
    zp.poll(lambda: program.windows(title) or program.windows(J.CERTIFICATE_PROMPT),
            "the session window %r or the certificate prompt" % title, alive=program.alive)
    if program.windows(J.CERTIFICATE_PROMPT):
        J.answer_certificate(program, True)
    window = program.find_window(title)
    J.xrdp_login(program, window, server, folder, since, black_rows=True)
    listing = drive_seen(program, peers, "Files", files)
    J.close_session(program, window)
    return "the server's drive Files holds %s" % ", ".join(listing)


# ---- .rdp files that share

def rdp_plist(folder, name, server, **entries):
    """A connection file in the property-list form, which alone names a drive mode."""
    path = os.path.join(folder, name + ".rdp")
    with open(path, "wb") as out:
        plistlib.dump({"ConnectionString": "127.0.0.1:%d" % server.port, "UserName": "na", **entries}, out)
    return path


def question(program, since):
    """The question before sharing (its text from the log's alert line is not there: the window itself)."""
    window = program.find_window(QUESTION, timeout=60)
    program.wait_log("question: Share this computer", since)
    return window


def answer(program, window, keys, since):
    program.activate(window)
    program.desktop.run("xdotool", "key", "--delay", "200", *keys)
    program.wait_log("question answered:", since)
    zp.poll(lambda: not program.windows(QUESTION), "the question closed", 30, program.alive)


def session_of_file(J, program, folder, name, server, since, certificate=None):
    """After the question, the file's session window through xrdp's login."""
    title = J.rdp_title(name)
    zp.poll(lambda: program.windows(title) or program.windows(J.CERTIFICATE_PROMPT),
            "the session window %r or the certificate prompt" % title, alive=program.alive)
    if program.windows(J.CERTIFICATE_PROMPT):
        J.answer_certificate(program, True)
    window = program.find_window(title)
    J.xrdp_login(program, window, server, folder, since, black_rows=True)
    return window


def folder_file_asks(J, program, folder, name, server, peers):
    """The file shares the home folder: asked, Escape connects nothing; asked again, Return (Share and Connect)
    connects with the home folder on the server; the next opening asks nothing."""
    shared_folder(program.home, "")
    path = rdp_plist(folder, name + " Home", server, DriveRedirectionMode=2)
    since = program.mark()
    program.hand_over(path)
    answer(program, question(program, since), ["Escape"], since)
    program.wait_log("not connecting to %s Home" % name, since)
    if program.found("preconnect", since) or program.windows(J.rdp_title(name + " Home")):
        raise Failure("the file's computer connected after Cancel")
    since = program.mark()
    program.hand_over(path)
    answer(program, question(program, since), ["Return"], since)
    session = session_of_file(J, program, folder, name + " Home", server, since)
    drive_seen(program, peers, "Home", None)
    J.close_session(program, session)
    since = program.mark()
    program.hand_over(path)
    session = session_of_file(J, program, folder, name + " Home", server, since)
    if program.found("question: ", since):
        raise Failure("asked again after Share and Connect")
    J.close_session(program, session)


def printer_file_without_sharing(J, program, folder, name, server, peers):
    """The file turns on the printers: answered "Connect Without Sharing" (the button after the default one), the
    session connects with no device channel, and the stored computer shares no printers from then on."""
    path = J.rdp_file(folder, name + " Printers", server, redirectprinters=1)
    since = program.mark()
    program.hand_over(path)
    answer(program, question(program, since), ["Tab", "space"], since)
    session = session_of_file(J, program, folder, name + " Printers", server, since)
    # The device channel's plug-in, which shares folders and printers, is loaded after "preconnect3" and logs
    # "preconnect4" (a bare device channel always comes beside the sound channel).
    if program.found("preconnect4", since) or not program.found("preconnect5", since):
        raise Failure("the session loaded the device channel's plug-in")
    J.close_session(program, session)
    if device_settings(folder, name + " Printers").get("rdp.redirectPrinters"):
        raise Failure("the stored computer still shares the printers")


# ---- printers

def spooled(spool):
    """The documents of the finished jobs in cupsd's spool (a control file is written as "cNNNNN.N" first)."""
    names = os.listdir(spool) if os.path.isdir(spool) else []
    documents = []
    for name in sorted(names):
        if name.startswith("d") and not name.endswith(".N") and "c" + name[1:6] in names:
            with open(os.path.join(spool, name), "rb") as data:
                documents.append(data.read())
    return documents


def printed(J, program, folder, name, since, before):
    """The session of the print server's computer NAME, its certificate accepted: its desktop (one flat colour,
    every pixel) in the view; then a job for each of the two queues, their documents as the server sent them."""
    server, spool = PRINT["server"], PRINT["spool"]
    title = J.rdp_title(name)
    zp.poll(lambda: program.windows(title) or program.windows(J.CERTIFICATE_PROMPT),
            "the session window %r or the certificate prompt" % title, alive=program.alive)
    if program.windows(J.CERTIFICATE_PROMPT):
        J.answer_certificate(program, True)
    window = program.find_window(title)

    def desktop_shown():
        x, y, w, h = program.rectangle(window)
        view = zp.screen_rgb(program.display, folder, "640x480+%d+%d" % (x + (w - 640) // 2, y + h - 480))
        return view == bytes([0x20, 0x40, 0x60]) * 640 * 480

    zp.poll(desktop_shown, "the print server's desktop in the view", 60, program.alive)
    jobs = zp.poll(lambda: len([line for line in server.lines[before:] if line.startswith("job ")]) >= 2 and [
        line for line in server.lines[before:] if line.startswith("job ")], "the server's two jobs", 60, program.alive)
    if any(not line.endswith("status=" + ",".join(["0x0"] * (2 + (len(read_document()) + 16383) // 16384)))
           for line in jobs):
        raise Failure("the server's requests failed: %s" % jobs)
    documents = zp.poll(lambda: len(spooled(spool)) >= since + 2 and spooled(spool), "the two jobs in cupsd's spool",
                        60, program.alive)
    if documents[since:] != [read_document()] * 2:
        raise Failure("the spool holds %s" % [len(d) for d in documents])
    J.close_session(program, window)
    return "; ".join(line.split(" status")[0] for line in jobs)


def read_document():
    with open(PRINT["server"].document, "rb") as data:
        return data.read()


def printers_from_sheet(J, program, folder):
    """Edit > Edit computer..., the Settings section's "Redirect printers" switched on, Save; then Control."""
    lw = journeys_list.ListWindow(program, folder)
    lw.select(PRINTING)
    lw.menu(journeys_list.EDIT_MENU_X, journeys_list.EDIT_EDIT_COMPUTER)
    sheet = program.find_window("Server Settings", timeout=60)
    program.activate(sheet)
    click_in(program, sheet, SHEET_SETTINGS)
    click_in(program, sheet, SHEET_REDIRECT_PRINTERS)
    click_in(program, sheet, SHEET_SAVE)
    zp.poll(lambda: not program.windows("Server Settings"), "the settings sheet closed", 30, program.alive)
    zp.poll(lambda: device_settings(folder, PRINTING).get("rdp.redirectPrinters") is True,
            "the printers switched on in the stored computer", 30, program.alive)
    lw.select(PRINTING)
    before, since = len(PRINT["server"].lines), len(spooled(PRINT["spool"]))
    lw.menu(journeys_list.ACTIONS_MENU_X, 1)
    return printed(J, program, folder, PRINTING, since, before)


def printers_from_file(J, program, folder):
    """An .rdp file naming the print server with "redirectprinters": asked, shared, printed on."""
    path = os.path.join(folder, "Print File.rdp")
    with open(path, "w") as out:
        out.write("full address:s:127.0.0.1:%d\r\nusername:s:na\r\nredirectprinters:i:1\r\n"
                  % PRINT["server"].port)
    before, since = len(PRINT["server"].lines), len(spooled(PRINT["spool"]))
    mark = program.mark()
    program.hand_over(path)
    answer(program, question(program, mark), ["Return"], mark)
    return printed(J, program, folder, "Print File", since, before)


# ---- remote applications

def app_script(peers, server):
    """The program chansrv starts for the session: an ImageMagick picture window and xev (its output in a file);
    their window titles, the picture, xev's output and the picture program's process id are in the folder."""
    picture = os.path.join(peers.folder, "app-picture.png")
    zp.write_picture(picture, 320, 200, 23)
    script = os.path.join(peers.folder, "apps.sh")
    with open(script, "w") as out:
        # chansrv starts it with a bare environment: no PATH.
        out.write("#!/bin/sh\n/usr/bin/display -title %s -geometry +60+80 %s &\necho $! > %s\n"
                  "exec /usr/bin/xev -name %s -geometry 360x240+700+500 > %s 2>&1\n"
                  % (APP_PICTURE, picture, os.path.join(peers.folder, "app-picture.pid"), APP_EVENTS,
                     os.path.join(peers.folder, "app-events.txt")))
    os.chmod(script, 0o755)
    return script


def created_frame(program, title):
    """The server's frame of the window TITLE as the session's log gives it: (x, y, width, height)."""
    line = program.wait_log(re.compile(r'Create window\. ID = \d+, Title = "%s", Frame = \(' % re.escape(title)))
    return tuple(int(v) for v in re.search(r"Frame = \((-?\d+),(-?\d+);(\d+),(\d+)\)", line).groups())


def shows_server_window(program, server, folder, window, frame):
    """The local window shows exactly the server's pixels of FRAME, from its top left corner."""
    x, y, w, h = frame

    def same():
        lx, ly, lw, lh = program.rectangle(window)
        if lw < w or lh < h:
            return False
        return zp.screen_rgb(program.display, folder, "%dx%d+%d+%d" % (w, h, lx, ly)) == zp.screen_rgb(
            server.display, folder, "%dx%d+%d+%d" % (w, h, x, y))

    try:
        zp.poll(same, "the local window equal to the server's window %s" % (frame,), 60, program.alive)
    except Failure:
        lx, ly, _, _ = program.rectangle(window)
        zp.save_png(zp.screen_rgb(program.display, folder, "%dx%d+%d+%d" % (w, h, lx, ly)), w, h,
                    os.path.join(program.artefacts or folder, "remote-app-local.png"))
        zp.save_png(zp.screen_rgb(server.display, folder, "%dx%d+%d+%d" % (w, h, x, y)), w, h,
                    os.path.join(program.artefacts or folder, "remote-app-server.png"))
        raise


def chansrv_log(peers):
    lines = []
    for name in sorted(os.listdir(peers.folder)):
        if name.startswith("xrdp-chansrv") and name.endswith(".log"):
            with open(os.path.join(peers.folder, name), errors="replace") as text:
                lines += text.read().splitlines()
    return lines


def xev_lines(peers):
    try:
        with open(os.path.join(peers.folder, "app-events.txt"), errors="replace") as text:
            return text.read().splitlines()
    except OSError:
        return []


def remote_applications(J, program, folder, server, peers):
    script = app_script(peers, server)
    since = program.mark()
    program.hand_over("rdp://zevolan:na@127.0.0.1:%d/?remoteAppMode=1&remoteAppProgram=%s"
                      % (server.port, urllib.parse.quote(script, safe="")))
    zp.poll(lambda: program.windows(J.CERTIFICATE_PROMPT) or program.windows(APP_PICTURE),
            "the certificate prompt or the first window", alive=program.alive)
    if program.windows(J.CERTIFICATE_PROMPT):
        J.answer_certificate(program, True)
    # After the certificate come xrdp's logon, chansrv's start of the script and its two programs' windows: on two
    # loaded cores beside the sanitizer build's other tests that took longer than a minute.
    try:
        picture, events = program.find_window(APP_PICTURE), program.find_window(APP_EVENTS)
    except Failure as failure:
        raise Failure("%s; chansrv: %s" % (failure, " | ".join(chansrv_log(peers)[-6:])))
    if program.windows(J.rdp_title("127.0.0.1")):
        raise Failure("a desktop session window came as well")
    frames = {title: created_frame(program, title) for title in (APP_PICTURE, APP_EVENTS)}
    for window, title in ((picture, APP_PICTURE), (events, APP_EVENTS)):
        lx, ly, _, _ = program.rectangle(window)
        if (lx, ly) != frames[title][:2]:
            raise Failure("%s is at %d,%d here, at %s on the server" % (title, lx, ly, frames[title][:2]))
    shows_server_window(program, server, folder, picture, frames[APP_PICTURE])
    # A click and a key in the local xev window reach xev at the same point of the desktop (its window has a
    # border of its own on the server, inside the frame the session shows).
    lx, ly, _, _ = program.rectangle(events)
    before = len(xev_lines(peers))
    program.desktop.run("xdotool", "mousemove", str(lx + 50), str(ly + 40), "click", "1")
    zp.poll(lambda: any(line.startswith("ButtonRelease event") for line in xev_lines(peers)[before:]),
            "xev's button release", 30, program.alive)
    lines = xev_lines(peers)[before:]
    pressed = next(i for i, line in enumerate(lines) if line.startswith("ButtonPress event"))
    where = re.search(r"root:\((-?\d+),(-?\d+)\)", " ".join(lines[pressed:pressed + 3]))
    if where is None or (int(where.group(1)), int(where.group(2))) != (lx + 50, ly + 40):
        raise Failure("xev saw the press at %r" % ((where.groups() if where else lines[pressed:pressed + 3]),))
    before = len(xev_lines(peers))
    program.key("z")
    zp.poll(lambda: any("keysym 0x7a, z" in line for line in xev_lines(peers)[before:]), "xev's key z", 30,
            program.alive)
    # The picture's program ends on the server: its window goes here.
    with open(os.path.join(peers.folder, "app-picture.pid")) as pid:
        os.kill(int(pid.read().strip()), 15)
    zp.poll(lambda: not program.windows(APP_PICTURE), "the picture's window gone", 30, program.alive)
    return "%s at %s, %s at %s" % (APP_PICTURE, frames[APP_PICTURE], APP_EVENTS, frames[APP_EVENTS])


def journey(J, group, program, folder, named, peers):
    for name, server in named:
        what = server.describe()
        group.case("%s: a folder chosen in the settings sheet is a drive in chansrv's mount, both ways" % what,
                   drive_from_sheet, J, program, folder, name + FILES, server, peers)
        group.case("%s: an .rdp file sharing the home folder asks first: Cancel connects nothing, Share and Connect "
                   "shares it and is not asked again" % what, folder_file_asks, J, program, folder, name, server,
                   peers)
        group.case("%s: an .rdp file sharing the printers, answered Connect Without Sharing, shares nothing" % what,
                   printer_file_without_sharing, J, program, folder, name, server, peers)
        if PRINT:
            group.case("printers switched on in the settings sheet: the print server's jobs land in the queues",
                       printers_from_sheet, J, program, folder)
            group.case("an .rdp file sharing the printers, shared at the question: the print server's jobs land in "
                       "the queues", printers_from_file, J, program, folder)
        group.case("%s: remote applications come as local windows showing the server's windows, input reaching "
                   "them" % what, remote_applications, J, program, folder, server, peers)
