"""What a user is told when the computer list cannot be saved or read (group storage-faults of journeys.py): one
program start per fault, each home made by the journey, the faults of the file system made in a private mount
namespace of the program's own.

- a read-only home the program has never opened (stored computers copied into its data folder, none of its own
  folders made): it starts, lists the computers it can read and says the storage and the settings cannot be
  written; a new computer
  typed into File > New connection > VNC... is told as not saved, with the reason, and stays in the list;
- the data folder on a full file system (a small tmpfs): a new computer and a renamed one are each told as not
  saved ("No space left on device") and stay in the list, and so is an RD gateway added in Preferences; once space
  is freed, saving the renamed computer again unchanged writes it, and so does closing Preferences on the gateway;
- the settings folder on a full file system: the start's first write of the settings is told as not saved (once
  for the run of failures), the settings file left whole; a Preferences switch is kept; once space is freed, the
  next change writes the kept one with it;
- a settings file cut short: moved aside as settings.plist.unreadable, and the start says so, naming it;
- a keychain store with two bytes changed and stored computer files that are garbage or cut short: the start says
  the store was set aside (its bytes kept as they were) and how many computers could not be read (their files
  kept); a password saved afterwards is kept in a new store."""
import json
import os
import plistlib
import shutil
import subprocess
import sys
import uuid

import journeys_prefs as prefs
import journeys_rdp_security as rdpsec
import journeys_sync as sync
import zevolan_program as zp
from zevolan_program import Failure

GROUP = "storage-faults"
LIST = r"Computer List( \(\d+\+?\))?"
CANNOT_SAVE = "Cannot save"
CANNOT_READ = "Cannot read or save"
PASSWORD = "kept-pass-57"
KEYCHAIN_DECRYPT = os.path.join(zp.HERE, "..", "..", "keychain", "keychain_decrypt.py")


def data_folder(folder):
    return os.path.join(folder, "home", ".local", "share", "zevolan")


def write_computer(servers, name, port, device=None):
    """A stored VNC computer NAME in the item folder SERVERS (its device half in DEVICE when given); its uid."""
    uid = str(uuid.uuid4()).upper()
    values = {"serverUid": uid, "connectionType": "connectionTypeVNC", "address": "127.0.0.1", "port": port,
              "name": name}
    for folder, content in ((servers, values), (device, {})):
        if folder is None:
            continue
        os.makedirs(folder, mode=0o700, exist_ok=True)
        with open(os.path.join(folder, uid + ".zvserver"), "wb") as out:
            plistlib.dump(content, out, fmt=plistlib.FMT_BINARY)
    return uid


def screenshot(program, name):
    if program.artefacts:
        os.makedirs(program.artefacts, exist_ok=True)
        subprocess.run(["import", "-display", program.display, "-window", "root",
                        os.path.join(program.artefacts, "%s-%s.png" % (program.name, name))], capture_output=True,
                       timeout=zp.TIMEOUT)


def told(program, title, text, since, shot):
    """The alert TITLE whose logged text holds TEXT (each of a tuple), shown from SINCE on, closed by Return; the
    logged line."""
    texts = (text,) if isinstance(text, str) else text
    line = zp.poll(lambda: next((l for l in program.lines[since:] if all(t in l for t in texts)
                                 and ("storage problem: " in l or "save failed: " in l)), None),
                   "the alert telling %s" % " / ".join(texts), 90, program.alive)
    program.wait_log("alert (3): %s." % title, since, timeout=60)

    closed = getattr(program, "alerts_closed", 0)

    def newest_alert():
        # Alerts shown together stack, the last one modal over the others: it alone takes the key. All that were
        # raised and not closed yet are waited for, so that the last is among them.
        raised = sum(1 for line in program.lines if "alert (3): %s." % title in line)
        shown = program.windows(title)
        return max(shown, key=int) if shown and len(shown) >= raised - closed else None

    alert = zp.poll(newest_alert, "the alert %r shown" % title, 60, program.alive)
    program.activate(alert)
    screenshot(program, shot)
    program.key("Return")
    program.alerts_closed = closed + 1
    zp.poll(lambda: alert not in program.windows(title), "the alert %r closed" % title, 30, program.alive)
    return line.strip().split(": ", 1)[-1]


def new_computer(program, name, port, password=None):
    """File > New connection > VNC...: the sheet's name, address and port typed in (and a VNC password), Save."""
    window = program.find_window(LIST)
    x0, y0, _, _ = program.rectangle(window)
    program.activate(window)
    shown = set(program.windows(".*"))
    program.desktop.run("xdotool", "mousemove", str(x0 + sync.SYNC_FILE_MENU_X), str(y0 + 10), "click", "1")
    zp.poll(lambda: set(program.windows(".*")) - shown, "the File menu", 30, program.alive)
    program.desktop.run("xdotool", "key", "--delay", "150", "Down", "Right", "Return")
    sheet = program.find_window("Server Settings", timeout=60)
    program.activate(sheet)
    places = [(sync.SYNC_SHEET_NAME, name), (sync.SYNC_SHEET_HOST, "127.0.0.1"), (sync.SYNC_SHEET_PORT, str(port))]
    if password is not None:
        places += [(sync.SYNC_SHEET_AUTHENTICATION, None), (sync.SYNC_SHEET_TYPE, "Down"),
                   (sync.SYNC_SHEET_PASSWORD, password)]
    for place, text in places:
        sync.sync_click_in(program, sheet, place)
        if text is None:
            continue
        if text == "Down":
            # The authentication type after "Ask if needed": the password, whose field shows below.
            program.desktop.run("xdotool", "key", "--delay", "150", "Down", "Down", "Return")
            continue
        program.key("ctrl+a")
        program.type(text)
    save_sheet(program, sheet)


def save_sheet(program, sheet):
    since = program.mark()
    sync.sync_click_in(program, sheet, sync.SYNC_SHEET_SAVE)
    program.wait_log("saving settings:", since, timeout=60)


def edit_computer(program, name, new_name=None):
    """The computer NAME chosen in the list (Control+F finds it), Edit > Edit computer..., its name changed to
    NEW_NAME (kept when None), Save."""
    window = program.find_window(LIST)
    program.activate(window)
    since = program.mark()
    program.key("super+f")
    program.type(name)
    program.wait_log("rows: 1.", since, timeout=60)
    # The one row left, chosen by a click into its first column.
    line = program.wait_log("rows at ")
    for candidate in reversed(program.lines):
        if "rows at " in candidate and "in the window" in candidate:
            line = candidate
            break
    x, y = (int(v) for v in line.split("rows at ")[1].split(" in the window")[0].split(","))
    program.desktop.run("xdotool", "mousemove", "--window", window, str(x + 60), str(y + 12), "click", "1")
    # The computer may be chosen already (a save shows it): what the actions pane last told is what counts.
    zp.poll(lambda: next((l for l in reversed(program.lines) if "shows [" in l), "").find("shows [%s]" % name) >= 0,
            "the actions pane showing %s" % name, 60, program.alive)
    # Edit > Edit computer...
    program.menu_at(window, 167, down=9)
    sheet = program.find_window("Server Settings", timeout=60)
    program.activate(sheet)
    if new_name is not None:
        sync.sync_click_in(program, sheet, sync.SYNC_SHEET_NAME)
        program.key("ctrl+a")
        program.type(new_name)
    save_sheet(program, sheet)
    zp.poll(lambda: not program.windows("Server Settings"), "the settings sheet closed", 30, program.alive)
    # The search emptied again.
    program.activate(window)
    program.key("super+f")
    program.key("ctrl+a", "BackSpace")


def rows_since(program, since):
    """The row count the list last logged from SINCE on."""
    counts = [line for line in program.lines[since:] if "rows: " in line and "rows at" not in line]
    return counts[-1].split("rows: ")[1].split(".")[0].split(",")[0] if counts else None


def preferences_pane(program, tab, tab_line):
    """Control-comma from the list, the pane TAB chosen (logged as toolbar TAB_LINE); the Preferences window."""
    program.activate(program.find_window(LIST))
    program.key("ctrl+comma")
    preferences = program.find_window("Preferences", timeout=60)
    program.activate(preferences)
    since = program.mark()
    prefs.click_in(program, preferences, tab)
    program.wait_log("action: toolbar: %s." % tab_line, since)
    return preferences


def start(binary, desktop, folder, artefacts, name, launcher=(), **options):
    program = zp.Program(binary, desktop, folder, artefacts=artefacts, name="zevolan-%s" % name, launcher=launcher,
                         **options)
    return program


# ---- a read-only home never opened

def read_only_home(binary, desktop, peers, artefacts, group):
    folder = os.path.join(peers.folder, "read-only")
    servers = os.path.join(data_folder(folder), "servers")
    for name in ("Alpha", "Bravo", "Charlie"):
        write_computer(servers, name, zp.free_port())
    os.makedirs(os.path.join(folder, "home", ".config", "zevolan"), exist_ok=True)
    home = os.path.join(folder, "home")
    # The settings file written first (by Program), then the whole home bound read-only over itself.
    launcher = ("unshare", "-m", "--", "sh", "-c",
                'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"', home)
    program = start(binary, desktop, folder, artefacts, "read-only", launcher)
    group.program = program
    before = sorted(os.listdir(data_folder(folder)))

    def starts_and_tells():
        text = told(program, CANNOT_READ, ("cannot be written", "Read-only file system", data_folder(folder)), 0,
                    "start")
        program.find_window(LIST)
        zp.poll(lambda: rows_since(program, 0) == "3", "the three computers listed", 60, program.alive)
        return text

    def settings_told():
        return told(program, CANNOT_SAVE, ("settings could not be saved", os.path.join(
            home, ".config", "zevolan", "settings.plist"), "Read-only file system"), 0, "settings")

    def new_one_told():
        since = program.mark()
        new_computer(program, "Delta", zp.free_port())
        text = told(program, CANNOT_SAVE, ("\u201cDelta\u201d could not be saved", "Read-only file system"), since,
                    "new")
        zp.poll(lambda: rows_since(program, since) == "4", "Delta still in the list", 60, program.alive)
        if sorted(os.listdir(data_folder(folder))) != before:
            raise Failure("the read-only data folder changed: %s" % sorted(os.listdir(data_folder(folder))))
        return text

    if group.case("a read-only home never opened: the start lists what it reads and says it cannot be written",
                  starts_and_tells) and group.case("a read-only home: the start says the settings cannot be saved",
                                                   settings_told):
        group.case("a read-only home: a new computer is told as not saved and stays in the list", new_one_told)
    group.ends_clean(program)


# ---- the data folder on a full file system

def full_disk(binary, desktop, peers, artefacts, group):
    folder = os.path.join(peers.folder, "full")
    data = data_folder(folder)
    staging = os.path.join(peers.folder, "full-staging")
    write_computer(os.path.join(staging, "servers"), "Echo", zp.free_port(), os.path.join(staging, "deviceSettings"))
    for name in ("screenshots", "sshKeys"):
        os.makedirs(os.path.join(staging, name), mode=0o700)
    os.makedirs(data, exist_ok=True)
    filler = os.path.join(data, "filler")
    # A small tmpfs over the data folder, the stored files copied in and the rest filled.
    launcher = ("unshare", "-m", "--", "sh", "-c",
                'mount -t tmpfs -o size=512k,mode=0700 tmpfs "$0" && cp -a "$1"/. "$0" && '
                '{ dd if=/dev/zero of="$0"/filler bs=4096 2>/dev/null; true; } && shift && exec "$@"', data, staging)
    program = start(binary, desktop, folder, artefacts, "full", launcher)
    group.program = program

    def inside(*words):
        return subprocess.run(["nsenter", "-t", str(program.process.pid), "-m", *words], capture_output=True,
                              timeout=zp.TIMEOUT)

    def stored_inside():
        listing = inside("ls", os.path.join(data, "servers")).stdout.decode().split()
        found = {}
        for name in listing:
            done = inside("cat", os.path.join(data, "servers", name))
            try:
                found[name] = plistlib.loads(done.stdout)
            except Exception:
                found[name] = None
        return found

    def listed():
        program.find_window(LIST)
        zp.poll(lambda: rows_since(program, 0) == "1", "Echo listed", 60, program.alive)
        if program.found("storage problem: "):
            raise Failure("the start told a problem: %s" % program.found("storage problem: ").strip())

    def new_one_told():
        since = program.mark()
        new_computer(program, "Foxtrot", zp.free_port())
        text = told(program, CANNOT_SAVE, ("\u201cFoxtrot\u201d could not be saved", "No space left on device"),
                    since, "new")
        zp.poll(lambda: rows_since(program, since) == "2", "Foxtrot still in the list", 60, program.alive)
        names = [v.get("name") for v in stored_inside().values() if v]
        if "Foxtrot" in names:
            raise Failure("Foxtrot reached the full disk: %s" % names)
        return text

    def rename_told():
        since = program.mark()
        edit_computer(program, "Echo", "Echo Renamed")
        text = told(program, CANNOT_SAVE, ("\u201cEcho Renamed\u201d could not be saved", "No space left on device"),
                    since, "rename")
        files = stored_inside()
        names = [v.get("name") if v else None for v in files.values()]
        if names != ["Echo"]:
            raise Failure("the file of Echo is not the old one whole: %s" % names)
        return text

    def gateways_inside():
        return {name: values for name, values in stored_inside().items() if name.endswith(".rdgateway") and values}

    gateway_port = zp.free_port()

    def gateway_pane(program):
        preferences = preferences_pane(program, rdpsec.PREFS_CREDENTIALS, 6)
        since = program.mark()
        rdpsec.click_in(program, preferences, rdpsec.RDG_BUTTON)
        program.wait_log("action: creds editor: 2.", since)
        return preferences

    def close_preferences(preferences, since, shot):
        """Preferences closed (which saves the gateway shown); the alert it raises, shown as SHOT, when SHOT is
        given."""
        program.close_window(preferences)
        if shot is not None:
            text = told(program, CANNOT_SAVE, ("could not be saved", "127.0.0.1", "No space left on device"), since,
                        shot)
        zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
        return text if shot is not None else None

    def gateway_told():
        preferences = gateway_pane(program)
        since = program.mark()
        rdpsec.click_in(program, preferences, rdpsec.RDG_ADD)
        program.wait_log("RDG: adding gateway.", since)
        rdpsec.click_in(program, preferences, rdpsec.RDG_HOST)
        program.type("127.0.0.1")
        rdpsec.click_in(program, preferences, rdpsec.RDG_PORT)
        program.key("ctrl+a")
        program.type(str(gateway_port))
        text = close_preferences(preferences, since, "gateway")
        if gateways_inside():
            raise Failure("a gateway reached the full disk: %s" % gateways_inside())
        return text

    def gateway_saved_again():
        preferences = gateway_pane(program)
        since = program.mark()
        rdpsec.click_in(program, preferences, rdpsec.RDG_FIRST)
        close_preferences(preferences, since, None)
        zp.poll(lambda: [v for v in gateways_inside().values() if v.get("rdp.tsgPort") == gateway_port],
                "the gateway kept in Preferences on the disk", 60, program.alive)
        if program.found("save failed: ", since):
            raise Failure("told again: %s" % program.found("save failed: ", since).strip())
        return "written once the space is back"

    def saved_again():
        done = inside("rm", "-f", filler)
        if done.returncode != 0:
            raise Failure("cannot free the space: %s" % done.stderr.decode())
        since = program.mark()
        edit_computer(program, "Echo Renamed")
        zp.poll(lambda: [v.get("name") for v in stored_inside().values() if v] == ["Echo Renamed"],
                "Echo Renamed on the disk", 60, program.alive)
        if program.found("save failed: ", since):
            raise Failure("told again: %s" % program.found("save failed: ", since).strip())
        return "written once the space is back"

    if group.case("a full data folder: the start lists the computer", listed):
        group.case("a full data folder: a new computer is told as not saved and stays in the list", new_one_told)
        if group.case("a full data folder: a renamed computer is told as not saved, its old file whole", rename_told):
            gateway = group.case("a full data folder: an RD gateway added in Preferences is told as not saved",
                                 gateway_told)
            if group.case("a full data folder: once space is freed, saving it again unchanged writes it",
                          saved_again) and gateway:
                group.case("a full data folder: once space is freed, the gateway kept in Preferences is written "
                           "when Preferences closes", gateway_saved_again)
    group.ends_clean(program)


# ---- the settings folder on a full file system

def full_settings(binary, desktop, peers, artefacts, group):
    folder = os.path.join(peers.folder, "full-settings")
    config = os.path.join(folder, "home", ".config", "zevolan")
    path = os.path.join(config, "settings.plist")
    staging = os.path.join(peers.folder, "full-settings-staging")
    # The settings file the program is started with (written by Program) copied onto a small full tmpfs.
    launcher = ("unshare", "-m", "--", "sh", "-c",
                'mkdir -p "$1" && cp -a "$0"/. "$1" && mount -t tmpfs -o size=256k,mode=0700 tmpfs "$0" && '
                'cp -a "$1"/. "$0" && { dd if=/dev/zero of="$0"/filler bs=4096 2>/dev/null; true; } && shift && '
                'exec "$@"', config, staging)
    program = start(binary, desktop, folder, artefacts, "full-settings", launcher)
    group.program = program
    with open(path, "rb") as first:
        original = first.read()

    def inside(*words):
        return subprocess.run(["nsenter", "-t", str(program.process.pid), "-m", *words], capture_output=True,
                              timeout=zp.TIMEOUT)

    def start_told():
        text = told(program, CANNOT_SAVE, ("settings could not be saved", path, "No space left on device"), 0,
                    "start")
        program.find_window(LIST)
        if inside("cat", path).stdout != original:
            raise Failure("the settings file is not the old one whole")
        return text

    def switch_kept():
        preferences = preferences_pane(program, prefs.PREFS_VIEWER, 2)
        since = program.mark()
        prefs.click_in(program, preferences, prefs.PREFS_CONFIRM_CLOSE)
        program.wait_log("should confirm viewer close: 1.", since)
        program.close_window(preferences)
        zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
        if inside("cat", path).stdout != original:
            raise Failure("the settings file is not the old one whole")
        if program.found("save failed: ", since):
            raise Failure("told again in the same run of failures: %s" % program.found("save failed: ", since))
        return "not written, not told again"

    def kept_written():
        done = inside("rm", "-f", os.path.join(config, "filler"))
        if done.returncode != 0:
            raise Failure("cannot free the space: %s" % done.stderr.decode())
        preferences = preferences_pane(program, prefs.PREFS_GENERAL, 0)
        since = program.mark()
        prefs.click_in(program, preferences, prefs.PREFS_VERBOSE_LOGS)
        program.wait_log("write verbose logs: 1.", since)

        def stored():
            try:
                return plistlib.loads(inside("cat", path).stdout)
            except Exception:
                return {}

        values = zp.poll(lambda: (lambda v: v if v.get("shouldConfirmViewerClose") is True else None)(stored()),
                         "the switch kept written with the next change", 60, program.alive)
        program.close_window(preferences)
        zp.poll(lambda: not program.windows("Preferences"), "Preferences closed", 30, program.alive)
        if program.found("save failed: ", since):
            raise Failure("told again: %s" % program.found("save failed: ", since).strip())
        return "written: %d values" % len(values)

    if group.case("a full settings folder: the start's write is told as not saved, the file whole", start_told) \
            and group.case("a full settings folder: a Preferences switch is kept, not written", switch_kept):
        group.case("a full settings folder: once space is freed, the next change writes the kept one", kept_written)
    group.ends_clean(program)


# ---- a settings file cut short

def cut_settings(binary, desktop, peers, artefacts, group):
    folder = os.path.join(peers.folder, "cut-settings")
    config = os.path.join(folder, "home", ".config", "zevolan")
    os.makedirs(config)
    path = os.path.join(config, "settings.plist")
    with open(path, "wb") as out:
        plistlib.dump({"keychain.backend": "memory", "kNetScannerUnifiedUseLAN": False, "mac.serverListMode": 0},
                      out, fmt=plistlib.FMT_BINARY)
    with open(path, "rb") as data:
        cut = data.read()[:-9]
    with open(path, "wb") as out:
        out.write(cut)
    program = start(binary, desktop, folder, artefacts, "cut-settings")
    group.program = program

    def told_once():
        text = told(program, CANNOT_READ, ("settings file", path + ".unreadable"), 0, "start")
        with open(path + ".unreadable", "rb") as kept:
            if kept.read() != cut:
                raise Failure("the unreadable file is not kept as it was")
        return text

    group.case("a settings file cut short is moved aside and the start names the file kept", told_once)
    group.ends_clean(program)


# ---- a damaged keychain store and unreadable computer files

def keychain_store(folder, items):
    """A keychain store of ITEMS under a new key file in FOLDER, as the program writes one."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    key, nonce = os.urandom(32), os.urandom(12)
    header = b"ZVKC" + bytes([1, 1, 0, 0]) + bytes(32)
    sealed = AESGCM(key).encrypt(nonce, plistlib.dumps(items, fmt=plistlib.FMT_BINARY), header)
    with open(os.path.join(folder, "keychain.key"), "wb") as out:
        out.write(key)
    with open(os.path.join(folder, "keychain.store"), "wb") as out:
        out.write(header + nonce + sealed)


def damaged_stores(binary, desktop, peers, artefacts, group):
    folder = os.path.join(peers.folder, "damaged")
    data = data_folder(folder)
    servers = os.path.join(data, "servers")
    write_computer(servers, "Golf", zp.free_port(), os.path.join(data, "deviceSettings"))
    with open(os.path.join(servers, "garbage.zvserver"), "wb") as out:
        out.write(b"\x00garbage, no property list\xff" * 4)
    with open(os.path.join(servers, write_computer(servers, "Hotel", 5900) + ".zvserver"), "r+b") as cut:
        whole = cut.read()
        cut.seek(0)
        cut.truncate()
        cut.write(whole[:len(whole) // 2])
    keychain_store(data, [{"class": "genericPassword", "service": "Zevolan Old", "data": b"old secret"}])
    store = os.path.join(data, "keychain.store")
    with open(store, "r+b") as damaged:
        damaged.seek(60)
        pair = damaged.read(2)
        damaged.seek(60)
        damaged.write(bytes(b ^ 0x41 for b in pair))
    with open(store, "rb") as damaged:
        damaged_bytes = damaged.read()
    files_before = {n: open(os.path.join(servers, n), "rb").read() for n in os.listdir(servers)}
    program = start(binary, desktop, folder, artefacts, "damaged", settings={"keychain.backend": "file"})
    group.program = program

    def files_told():
        text = told(program, CANNOT_READ, ("2 stored computers could not be read", servers), 0, "files")
        for name, content in files_before.items():
            with open(os.path.join(servers, name), "rb") as now:
                if now.read() != content:
                    raise Failure("%s changed" % name)
        return text

    def store_told():
        text = told(program, CANNOT_READ, ("keychain store", store + ".damaged"), 0, "keychain")
        with open(store + ".damaged", "rb") as kept:
            if kept.read() != damaged_bytes:
                raise Failure("the damaged store set aside is not as it was")
        zp.poll(lambda: rows_since(program, 0) == "1", "Golf listed", 60, program.alive)
        return text

    def password_kept():
        since = program.mark()
        new_computer(program, "India", zp.free_port(), PASSWORD)
        zp.poll(lambda: os.path.exists(store), "a new keychain store", 60, program.alive)
        uid = zp.poll(lambda: next((n[:-len(".zvserver")] for n in os.listdir(servers) if n.endswith(".zvserver")
                                    and n not in files_before), None), "India stored", 60, program.alive)

        def kept():
            done = subprocess.run([sys.executable, KEYCHAIN_DECRYPT, data], capture_output=True, text=True,
                                  timeout=zp.TIMEOUT)
            if done.returncode != 0:
                return None
            return [item for item in json.loads(done.stdout)["items"] if item.get("service") == uid]

        zp.poll(kept, "India's keychain item in the new store", 60, program.alive)
        for line in program.lines[since:]:
            if "failed to save keychain item" in line or "save failed: " in line:
                raise Failure(line.strip())
        with open(store + ".damaged", "rb") as still:
            if still.read() != damaged_bytes:
                raise Failure("the damaged store was written over")
        return "kept for %s" % uid

    group.case("unreadable computer files: the start tells how many and where, the files kept", files_told)
    if group.case("a damaged keychain store: the start tells where it was set aside", store_told):
        group.case("a damaged keychain store: a password saved afterwards is kept in a new store", password_kept)
    group.ends_clean(program)


def main(group, binary, artefacts, name, services_are_real):
    missing = zp.missing_programs() + [p for p in ("unshare", "nsenter", "mount")
                                       if shutil.which(p) is None]
    if os.geteuid() != 0:
        missing.append("a mount namespace of its own (it needs root)")
    if missing:
        print("SKIPPED: not installed: %s" % " ".join(missing))
        return 77
    peers = zp.Peers()
    desktop = None
    try:
        desktop = zp.Desktop(peers)
        for run in (read_only_home, full_disk, full_settings, cut_settings, damaged_stores):
            try:
                run(binary, desktop, peers, artefacts, group)
            finally:
                if group.program is not None:
                    group.program.kill()
                    group.program = None
        return group.verdict()
    finally:
        if desktop is not None:
            desktop.stop()
        peers.stop()
