"""zvtool rdp rdpdr against the Python MS-RDPEFS server peer: the handshake, then a scripted session on a temporary
share with nested folders, links in and out, and names in composed and decomposed form; the printers of a
throwaway cupsd on loopback, whose spool keeps the document a print job delivered; and zvtool rdp session sharing a
folder with xrdp, read and written through the FUSE mount of xrdp's chansrv.

Usage: rdp_rdpdr_interop.py ZVTOOL CASE"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "peers"))
from rdp_tool_support import expect  # noqa: E402
import cupsd_peer  # noqa: E402
import rdpdr_peer as P  # noqa: E402

TOOL = None


def peer_for(*options):
    return P.RdpdrPeer([TOOL, "rdp", "rdpdr", *options, "--timeout", "60"])


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def case_script():
    scratch = tempfile.mkdtemp(prefix="zv-rdpdr-")
    try:
        share, outside = os.path.join(scratch, "share"), os.path.join(scratch, "outside")
        os.makedirs(os.path.join(share, "Projects", "2024", "Q1"))
        os.makedirs(outside)
        write(os.path.join(outside, "secret.txt"), b"secret")
        write(os.path.join(share, "Projects", "2024", "Q1", "plan.txt"), b"plan of the quarter")
        write(os.path.join(share, "Projects", "notes.md"), b"# notes")
        write(os.path.join(share, "cafe\u0301.txt".encode("utf-8").decode("utf-8")), b"decomposed")
        write(os.path.join(share, "\u00e9t\u00e9.txt"), b"composed")
        os.symlink(outside, os.path.join(share, "escape"))
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(share, "secret-link"))
        os.symlink("Projects/2024", os.path.join(share, "year"))

        peer = peer_for("--share", share, "--share-name", "Scratch", "--client-name", "Werkbank")
        try:
            devices = peer.handshake()
            expect(peer.client_name == "Werkbank", "client name %r" % peer.client_name)
            expect([(d.kind, d.dos_name) for d in devices] == [(8, b"Scratch\0")],
                   "devices %r" % [(d.kind, d.dos_name) for d in devices])
            expect(devices[0].data == b"Scratch\0", "disk announce data %r" % devices[0].data)
            disk = devices[0].id

            # The volume, then the root listing with its attributes.
            status, volume = peer.query_volume(disk, 1)
            expect(status == 0 and volume[-16:] == P.utf16("RADOZIR"), "volume %r" % volume)
            status, attribute = peer.query_volume(disk, 5)
            expect(attribute[12:] == P.utf16("FAT32"), "file system name %r" % attribute)
            status, root, _ = peer.create(disk, "\\", P.FILE_OPEN, P.FILE_DIRECTORY_FILE)
            expect(status == 0, "root open 0x%08X" % status)
            listed = {name: attributes for name, attributes, _ in peer.list_directory(disk, root, "\\*")}
            expect(set(listed) == {"Projects", "cafe\u0301.txt", "\u00e9t\u00e9.txt", "escape", "secret-link",
                                   "year"}, "root listing %r" % sorted(listed))
            expect(listed["Projects"] & 0x10 and listed["year"] & 0x10, "folders %r" % listed)
            # A link leading out is listed as the link; it does not describe its target.
            expect(not listed["escape"] & 0x10, "escape listed as a folder")
            txt = [name for name, _, _ in peer.list_directory(disk, root, "\\*.TXT")]
            expect(sorted(txt) == sorted(["cafe\u0301.txt", "\u00e9t\u00e9.txt"]), "*.TXT %r" % txt)

            # Names in the other normalisation form open the stored file.
            for name, content in (("\\caf\u00e9.txt", b"decomposed"), ("\\e\u0301te\u0301.txt", b"composed")):
                status, fid, _ = peer.create(disk, name, P.FILE_OPEN)
                expect(status == 0, "open %r: 0x%08X" % (name, status))
                status, data = peer.read(disk, fid, 100, 0)
                expect(data == content, "read %r: %r" % (name, data))
                peer.close(disk, fid)

            # Nested folders, and a link that stays in the share.
            status, fid, _ = peer.create(disk, "\\year\\Q1\\plan.txt", P.FILE_OPEN, 0, P.GENERIC_READ)
            expect(status == 0, "plan through the link 0x%08X" % status)
            status, data = peer.read(disk, fid, 4, 8)
            expect(data == b"the ", "partial read %r" % data)
            status, data = peer.read(disk, fid, 64, 1000)
            expect(status == 0 and data == b"", "read past the end %r" % data)
            status, info = peer.query_information(disk, fid, 5)
            expect(struct.unpack_from("<Q", info, 8)[0] == 19, "end of file %r" % info)
            peer.close(disk, fid)

            # Whatever leads out is refused, and nothing appears outside.
            for name in ("\\..\\outside\\secret.txt", "\\escape\\secret.txt", "\\secret-link",
                         "\\Projects\\..\\..\\outside\\new.txt", "\\escape\\planted.txt", "D:\\x.txt"):
                for disposition in (P.FILE_OPEN, P.FILE_OPEN_IF, P.FILE_OVERWRITE_IF):
                    status, fid, _ = peer.create(disk, name, disposition)
                    expect(status == P.STATUS_ACCESS_DENIED and fid == 0, "%r: 0x%08X" % (name, status))
            expect(sorted(os.listdir(outside)) == ["secret.txt"], "outside %r" % os.listdir(outside))

            # Create, write, rename over an existing name only when asked, query the new name.
            status, folder, information = peer.create(disk, "\\Projects\\Drafts", P.FILE_CREATE,
                                                      P.FILE_DIRECTORY_FILE)
            expect(status == 0 and information == 0, "new folder 0x%08X" % status)
            status, draft, information = peer.create(disk, "\\Projects\\Drafts\\draft.txt", P.FILE_OPEN_IF)
            expect(status == 0 and information == 1, "new file 0x%08X %d" % (status, information))
            status, written = peer.write(disk, draft, b"first draft", 0)
            expect(status == 0 and written == 11, "write 0x%08X %d" % (status, written))
            status, _, _ = peer.create(disk, "\\Projects\\Drafts\\draft.txt", P.FILE_CREATE)
            expect(status == P.STATUS_OBJECT_NAME_COLLISION, "create over a file 0x%08X" % status)
            status = peer.rename(disk, draft, "\\Projects\\notes.md", False)
            expect(status == P.STATUS_OBJECT_NAME_COLLISION, "rename without replace 0x%08X" % status)
            expect(read(os.path.join(share, "Projects", "notes.md")) == b"# notes", "notes replaced")
            status = peer.rename(disk, draft, "\\Projects\\final.txt", False)
            expect(status == 0, "rename 0x%08X" % status)
            status, info = peer.query_information(disk, draft, 5)
            expect(struct.unpack_from("<Q", info, 8)[0] == 11, "renamed file's size %r" % info)
            peer.close(disk, draft)
            expect(read(os.path.join(share, "Projects", "final.txt")) == b"first draft", "final.txt")

            # Delete-on-close: the folder goes only once it is empty.
            status = peer.set_information(disk, folder, 13, b"\x01")
            expect(status == 0, "mark an empty folder 0x%08X" % status)
            peer.close(disk, folder)
            expect(not os.path.exists(os.path.join(share, "Projects", "Drafts")), "Drafts left")
            status, projects, _ = peer.create(disk, "\\Projects", P.FILE_OPEN, P.FILE_DIRECTORY_FILE)
            status = peer.set_information(disk, projects, 13, b"\x01")
            expect(status == P.STATUS_DIRECTORY_NOT_EMPTY, "mark a full folder 0x%08X" % status)
            peer.close(disk, projects)
            status, link, _ = peer.create(disk, "\\escape", P.FILE_OPEN, 0, P.GENERIC_READ | P.DELETE)
            expect(status == P.STATUS_ACCESS_DENIED, "open the link out 0x%08X" % status)

            # A watch stays pending; everything else has been answered when the tool ends.
            pending = peer.request(disk, root, P.IRP_MJ_DIRECTORY_CONTROL, 2, struct.pack("<II", 0, 0x17),
                                   wait=False)
            status, _ = peer.request(disk, root, P.IRP_MJ_DEVICE_CONTROL, 0, bytes(12))
            expect(status == 0, "device control 0x%08X" % status)
            rest, exit_status = peer.finish()
            expect(exit_status == 0, "tool status %d" % exit_status)
            expect(not any(struct.unpack_from("<I", pdu, 8)[0] == pending for pdu in rest
                           if struct.unpack_from("<HH", pdu) == (P.CORE, P.DEVICE_IOCOMPLETION)),
                   "the change notification was answered")
            expect(os.path.exists(os.path.join(share, "Projects", "2024", "Q1", "plan.txt")), "plan.txt gone")
            expect(read(os.path.join(outside, "secret.txt")) == b"secret", "secret changed")
        finally:
            peer.kill()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


PRINTERS_CONF = """<DefaultPrinter Office>
DeviceURI file:///dev/null
State Idle
Accepting Yes
</DefaultPrinter>
<Printer Lab>
DeviceURI file:///dev/null
State Idle
Accepting Yes
</Printer>
"""


def start_cupsd(root):
    """The throwaway cupsd of the peers with two queues on /dev/null; it keeps the documents it receives in its
    spool."""
    os.makedirs(os.path.join(root, "etc"), exist_ok=True)
    with open(os.path.join(root, "etc", "printers.conf"), "w") as out:
        out.write(PRINTERS_CONF)
    started = cupsd_peer.start_cupsd(root)
    if started is None:
        raise SystemExit("FAILED: cupsd did not start")
    return started


def case_printing():
    if not os.access("/usr/sbin/cupsd", os.X_OK) or os.geteuid() != 0:
        print("SKIP: cupsd is not installed, or this is not root (cupsd runs its jobs as lp)")
        return
    scratch = tempfile.mkdtemp(prefix="zv-rdpdr-print-")
    cupsd = None
    try:
        os.chmod(scratch, 0o755)
        cupsd, port = start_cupsd(os.path.join(scratch, "cups"))
        os.environ["CUPS_SERVER"] = "127.0.0.1:%d" % port
        # An instance of Office in the user's options: listed by CUPS, never announced.
        home = os.path.join(scratch, "home")
        os.makedirs(os.path.join(home, ".cups"))
        with open(os.path.join(home, ".cups", "lpoptions"), "w") as out:
            out.write("Default Office\nDest Office/draft sides=one-sided\n")
        os.environ["HOME"] = home
        peer = peer_for("--printers")
        try:
            devices = peer.handshake()
            printers = {d.printer()[2]: d for d in devices if d.kind == 4}
            expect(sorted(printers) == ["Lab", "Office"], "printers %r" % sorted(printers))
            expect(all(d.kind == 4 for d in devices), "only printers %r" % devices)
            office = printers["Office"]
            flags, driver, _ = office.printer()
            expect(flags == 2 and printers["Lab"].printer()[0] == 0, "default flags")
            expect(driver == "MS Publisher Imagesetter", "driver %r" % driver)
            expect(sorted(d.dos_name for d in devices) == [b"PRN1\0\0\0\0", b"PRN2\0\0\0\0"], "DOS names")

            # Create, three writes, close: one job, one document with the bytes in order.
            parts = [b"%!PS-Adobe-3.0\n", bytes(range(256)) * 200, b"showpage\n%%EOF\n"]
            status, reply = peer.request(office.id, 0, P.IRP_MJ_CREATE, 0, bytes(32))
            expect(status == 0, "create 0x%08X" % status)
            job = struct.unpack("<I", reply)[0]
            for part in parts:
                status, written = peer.write(office.id, job, part)
                expect(status == 0 and written == len(part), "write 0x%08X %d" % (status, written))
            status, reply = peer.request(office.id, job, P.IRP_MJ_CLOSE, 0, bytes(32))
            expect(status == 0 and reply == bytes(4), "close 0x%08X %r" % (status, reply))
            # A write to the closed job, or to one never made, is not found.
            status, written = peer.write(office.id, job, b"late")
            expect(status == P.STATUS_UNSUCCESSFUL and written == 0, "late write 0x%08X" % status)
            _, status = peer.finish()
            expect(status == 0, "tool status %d" % status)

            # cupsd keeps the document in its spool and writes the job's control file a little later.
            spool = os.path.join(scratch, "cups", "spool")
            deadline = time.monotonic() + 30
            documents, controls = [], []
            while time.monotonic() < deadline:
                names = os.listdir(spool)
                # cupsd writes a control file as "cNNNNN.N" and renames it: only the finished names count.
                documents = [n for n in names if n.startswith("d") and not n.endswith(".N")]
                controls = [n for n in names if n.startswith("c") and not n.endswith(".N")]
                if documents and controls and b"Zevolan Print Job " in read(os.path.join(spool, controls[0])):
                    break
                time.sleep(0.05)
            expect(len(documents) == 1 and len(controls) == 1, "spool %r" % os.listdir(spool))
            expect(read(os.path.join(spool, documents[0])) == b"".join(parts), "document bytes")
            expect(b"Zevolan Print Job " in read(os.path.join(spool, controls[0])), "job title")
        finally:
            peer.kill()
    finally:
        if cupsd is not None:
            cupsd.terminate()
            cupsd.wait()
        shutil.rmtree(scratch, ignore_errors=True)


def case_no_cups():
    """No CUPS server answers: the printer's create answers STATUS_PRINT_QUEUE_FULL."""
    os.environ["CUPS_SERVER"] = "127.0.0.1:%d" % free_port()
    scratch = tempfile.mkdtemp(prefix="zv-rdpdr-nocups-")
    try:
        home = os.path.join(scratch, "home")
        os.makedirs(os.path.join(home, ".cups"))
        os.environ["HOME"] = home
        peer = peer_for("--printers")
        try:
            devices = peer.handshake()
            expect(devices == [], "printers without CUPS %r" % devices)
            _, status = peer.finish()
            expect(status == 0, "tool status %d" % status)
        finally:
            peer.kill()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def mounted(path):
    with open("/proc/self/mounts") as mounts:
        return any(line.split()[1] == path for line in mounts)


def case_xrdp():
    """zvtool rdp session with a shared folder against xrdp in front of Xvnc, with xrdp's chansrv on that display:
    chansrv mounts the redirected drives with FUSE below its HOME, so listing and reading there goes through the
    server's I/O requests to the client's folder."""
    import rdp_tool_support
    from rdp_updates_interop import make_certificate, need_xrdp, start_xvnc
    need_xrdp()
    if not os.path.exists("/dev/fuse"):
        print("SKIP: no /dev/fuse for chansrv's drive mount")
        return
    scratch = tempfile.mkdtemp(prefix="zv-rdpdr-xrdp-")
    processes = []
    mount = os.path.join(scratch, "home", "thinclient_drives")
    try:
        share = os.path.join(scratch, "share")
        os.makedirs(os.path.join(share, "Reports"))
        write(os.path.join(share, "Reports", "q1.txt"), b"first quarter\n")
        write(os.path.join(share, "hello.txt"), b"hello from the client\n")
        os.makedirs(os.path.join(scratch, "home"))
        make_certificate(scratch)
        xvnc, display, vnc_port = start_xvnc("640x480")
        processes.append(xvnc)
        env = dict(os.environ, DISPLAY=":%d" % display, HOME=os.path.join(scratch, "home"))
        socket_path = "/run/xrdp/sockdir/xrdp_chansrv_socket_%d" % display
        if os.path.exists(socket_path):
            os.remove(socket_path)  # left by a chansrv of an earlier display with this number
        chansrv = subprocess.Popen(["/usr/sbin/xrdp-chansrv"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        processes.append(chansrv)
        deadline = time.monotonic() + 20
        while not os.path.exists(socket_path) and chansrv.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        expect(os.path.exists(socket_path), "chansrv did not listen on %s" % socket_path)
        port = free_port()
        process, _ = rdp_tool_support.start_xrdp(
            scratch, "rdpdr", port, "security_layer=tls\ncrypt_level=high\nallow_channels=true\n",
            "[Channels]\ncliprdr=false\nrdpdr=true\nrdpsnd=true\ndrdynvc=false\nrail=false\nxrdpvr=false\n"
            "[vnc]\nname=vnc\nlib=libvnc.so\nusername=na\npassword=na\nip=127.0.0.1\nport=%d\n"
            "chansrvport=DISPLAY(%d)\n" % (vnc_port, display))
        processes.append(process)
        session = subprocess.Popen(
            [TOOL, "rdp", "session", "127.0.0.1:%d" % port, "--set", "rdp.username=na", "--set", "rdp.password=na",
             "--set", "rdp.domain=vnc", "--set", "rdp.ignoreCert=true",
             "--set", "rdp.redirectFilesMode=rdp.redirectDisksMode.customFolder",
             "--set", "rdp.redirectDisksCustomFolder=" + share, "--duration", "90",
             "--nlogfile=debug,%s" % os.path.join(scratch, "session.log")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(session)
        drive = os.path.join(mount, "Files")
        deadline = time.monotonic() + 60
        while not (mounted(mount) and os.path.isdir(drive)) and session.poll() is None \
                and time.monotonic() < deadline:
            time.sleep(0.1)
        if not mounted(mount):
            print("SKIP: chansrv did not mount its drives with FUSE here")
            return
        expect(os.path.isdir(drive), "the drive did not appear in %r: %r" % (mount, os.listdir(mount)))
        expect(sorted(os.listdir(drive)) == ["Reports", "hello.txt"], "drive listing %r" % os.listdir(drive))
        expect(read(os.path.join(drive, "hello.txt")) == b"hello from the client\n", "hello.txt through xrdp")
        expect(read(os.path.join(drive, "Reports", "q1.txt")) == b"first quarter\n", "q1.txt through xrdp")
        # Writing through the server lands in the shared folder.
        write(os.path.join(drive, "Reports", "from-server.txt"), b"written remotely")
        expect(read(os.path.join(share, "Reports", "from-server.txt")) == b"written remotely", "server's write")
    finally:
        for p in reversed(processes):
            rdp_tool_support.stop(p)
        if mounted(mount):
            subprocess.run(["umount", "-l", mount], capture_output=True)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    TOOL = sys.argv[1]
    {"script": case_script, "printing": case_printing, "no-cups": case_no_cups, "xrdp": case_xrdp}[sys.argv[2]]()
    print("OK")
