"""zevolan against the VNC servers that share a desktop that is already there, each in a group of its own:

- wayvnc: wayvnc 0.5 on a headless sway (the pixman renderer, no GPU), behind VeNCrypt with X.509 and a user name
  and password (wayvnc's throwaway certificate), its screen read with grim, its input with wev, its clipboard with
  wl-clipboard;
- x0vncserver: TigerVNC's scraping server over an Xvfb of the group's own, behind a VNC password, its screen read
  with import, its input with xev, its clipboard with xclip.

sway refuses to run as root: as root the compositor and wayvnc run as the user nobody in a folder of their own."""
import glob
import os
import pwd
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zevolan_program as zp  # noqa: E402
from zevolan_program import Failure  # noqa: E402

WAYVNC_USER = "zevolan"


def as_peer_user(folder):
    """The words that run a program as the user the Wayland peers run as (nobody for root), and that user's ids;
    FOLDER (and the folders above it up to the group's own) become that user's to use."""
    if os.geteuid() != 0:
        return [], os.getuid(), os.getgid()
    nobody = pwd.getpwnam("nobody")
    os.chown(folder, nobody.pw_uid, nobody.pw_gid)
    # The group's folder is root's alone: the peer user only passes through it.
    os.chmod(os.path.dirname(folder), 0o711)
    return (["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"],
            nobody.pw_uid, nobody.pw_gid)


class WaylandServer(zp.Server):
    """wayvnc on a headless sway showing the test picture as its output's background; USER and PASSWORD are its
    login (None for none)."""

    def __init__(self, peers, port, user, password, seed):
        super().__init__("wayvnc", None, port, password, clipboard="wayland")
        self.peers, self.user, self.seed = peers, user, seed
        self.folder = os.path.join(peers.folder, "sway-%d" % len(peers.processes))
        os.makedirs(self.folder)
        self.runas, uid, gid = as_peer_user(self.folder)
        self.runtime = os.path.join(self.folder, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        os.chown(self.runtime, uid, gid)
        self.picture = os.path.join(self.folder, "picture.png")
        zp.write_picture(self.picture, zp.REMOTE_W, zp.REMOTE_H, seed)
        self.reference = zp.png_rgb(self.picture)
        self.sway = self.wayvnc = None
        self.start_sway()
        self.start_wayvnc()

    def describe(self):
        return "wayvnc on sway %s" % ("with a user name and password over TLS" if self.password else "without a login")

    def env(self):
        return dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)

    def start_sway(self):
        config = os.path.join(self.folder, "sway.conf")
        with open(config, "w") as out:
            out.write("xwayland disable\n"
                      "output HEADLESS-1 resolution %dx%d position 0 0 bg %s center #204060\n"
                      "default_border none\n" % (zp.REMOTE_W, zp.REMOTE_H, self.picture))
        env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.runtime, WLR_BACKENDS="headless",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.sway = self.peers.start(self.runas + ["sway", "-c", config], env=env)

        def socket():
            if self.sway.poll() is not None:
                raise Failure("sway ended with %d" % self.sway.returncode)
            return [path for path in glob.glob(os.path.join(self.runtime, "wayland-*")) if not path.endswith(".lock")]

        self.socket = os.path.basename(zp.poll(socket, "sway's Wayland socket", 30)[0])
        zp.poll(lambda: self.screen_or_none() == self.reference, "the picture on sway's output", 30)

    def start_wayvnc(self):
        config = os.path.join(self.folder, "wayvnc.conf")
        lines = ["address=127.0.0.1", "port=%d" % self.port]
        if self.password is not None:
            key, certificate = os.path.join(self.folder, "key.pem"), os.path.join(self.folder, "cert.pem")
            if not os.path.exists(key):
                subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                certificate, "-days", "2", "-subj", "/CN=localhost"], check=True, capture_output=True,
                               timeout=zp.TIMEOUT)
                os.chmod(key, 0o644)
            lines += ["enable_auth=true", "username=%s" % self.user, "password=%s" % self.password,
                      "private_key_file=%s" % key, "certificate_file=%s" % certificate]
        with open(config, "w") as out:
            out.write("\n".join(lines) + "\n")
        self.wayvnc = self.peers.start(self.runas + ["wayvnc", "-C", config, "-L", "info"], env=self.env())
        if not zp.poll_port(self.port, self.wayvnc):
            raise Failure("wayvnc never listened on %d" % self.port)

    def stop(self):
        """Ends wayvnc by its process id; sway stays."""
        self.wayvnc.terminate()
        self.wayvnc.wait(10)
        self.peers.processes.remove(self.wayvnc)

    def restart(self):
        self.start_wayvnc()

    def run(self, *words, check=False, stdin=None):
        done = subprocess.run(list(words), env=self.env(), capture_output=True, text=True, timeout=zp.TIMEOUT,
                              input=stdin)
        if check and done.returncode != 0:
            raise Failure("%s: %s" % (" ".join(words), done.stderr.strip()))
        return done

    def screen_or_none(self):
        path = os.path.join(self.folder, "grim.ppm")
        done = subprocess.run(["grim", "-t", "ppm", path], env=self.env(), capture_output=True, timeout=zp.TIMEOUT)
        return zp.ppm_rgb(path) if done.returncode == 0 else None

    def screen(self, folder):
        rgb = self.screen_or_none()
        if rgb is None:
            raise Failure("grim read no screen of sway")
        return rgb


def start_wayvnc(peers, user=WAYVNC_USER, password=None, seed=23):
    return WaylandServer(peers, zp.free_port(), user, password, seed)
