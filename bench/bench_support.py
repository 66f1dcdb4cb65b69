"""What the comparison scripts of bench/ share: free loopback ports, the splice(2) relay built from
splice_relay.c, the source and sink of the relay comparisons and their alternating rounds, nginx with a
throwaway configuration (started here, stopped by PID), the table of download speeds against curl's, and a tree sent
and received through the file manager's transfer task against the own protocol's test server."""
import multiprocessing, os, shutil, signal, socket, statistics, subprocess, sys, tempfile, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_connectable(port, what):
    deadline = time.monotonic() + 15
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                sys.exit("%s did not start" % what)
            time.sleep(0.02)


def build_splice_relay(directory):
    """Compiles splice_relay.c into directory; the program's path."""
    program = os.path.join(directory, "splice_relay")
    subprocess.run(["cc", "-O2", "-pthread", "-Wall", "-o", program, os.path.join(HERE, "splice_relay.c")],
                   check=True)
    return program


def _sink_body(server, answer):
    connection, _ = server.accept()
    buffer = bytearray(1 << 20)
    count = 0
    while True:
        n = connection.recv_into(buffer)
        if n == 0:
            break
        count += n
    # CLOCK_MONOTONIC is the same clock in every process.
    answer.send((count, time.monotonic()))
    connection.close()


def sink():
    """A loopback sink in a process of its own, so that source and sink never wait for one interpreter:
    (port, process, pipe end that receives (bytes counted, time of the last byte))."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    ours, theirs = multiprocessing.Pipe()
    process = multiprocessing.get_context("fork").Process(target=_sink_body, args=(server, theirs))
    process.start()
    port = server.getsockname()[1]
    server.close()
    return port, process, ours


def through(port, total, block, wait_close=False):
    """Sends total bytes in blocks to the port, then half-closes (and with wait_close waits for the far
    end to close); the time the first byte left."""
    client = socket.create_connection(("127.0.0.1", port))
    start = time.monotonic()
    sent = 0
    while sent < total:
        client.sendall(block)
        sent += len(block)
    client.shutdown(socket.SHUT_WR)
    if wait_close:
        client.recv(1)
    client.close()
    return start


def wait_listening(port):
    # socat serves one connection: look for its listener in the kernel's table instead of probing it.
    for _ in range(1000):
        with open("/proc/net/tcp") as table:
            if (":%04X 00000000:0000 0A" % port) in table.read():
                return
        time.sleep(0.01)
    sys.exit("nothing listens on port %d" % port)


def alternating_rounds(candidates, rounds, measure):
    """candidates: (name, how) pairs; measure(name, how) is one figure. Each round starts with another
    candidate, so none always runs first; {name: [figure of each round]}."""
    figures = {name: [] for name, _ in candidates}
    for round in range(rounds):
        for name, how in candidates[round % len(candidates):] + candidates[:round % len(candidates)]:
            figures[name].append(measure(name, how))
    return figures


class Nginx:
    """One nginx worker on 127.0.0.1:port serving the folder www (files put there by add_file), with a
    throwaway configuration in a folder of its own."""

    def __init__(self):
        self.directory = tempfile.mkdtemp()
        os.chmod(self.directory, 0o755)
        self.www = os.path.join(self.directory, "www")
        os.mkdir(self.www)
        os.chmod(self.www, 0o755)
        self.port = free_port()
        self.process = None

    def add_file(self, name, data=None):
        """A file of the root (written when data is given); its path."""
        path = os.path.join(self.www, name)
        if data is not None:
            with open(path, "wb") as out:
                out.write(data)
        return path

    def start(self, http_lines="", server_lines="", worker_connections=64):
        """http_lines and server_lines go into the http and the server block; a server block naming a
        certificate speaks https."""
        d = self.directory
        for name in os.listdir(self.www):
            os.chmod(os.path.join(self.www, name), 0o644)
        config = os.path.join(d, "nginx.conf")
        with open(config, "w") as out:
            out.write("daemon off;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\n" % (d, d))
            out.write("events { worker_connections %d; }\nhttp {\n    access_log off;\n" % worker_connections)
            for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
                out.write("    %s_temp_path %s/%s;\n" % (kind, d, kind))
            out.write(http_lines)
            out.write("\n    server {\n        listen 127.0.0.1:%d%s;\n        root %s;\n" % (
                self.port, " ssl" if "ssl_certificate " in server_lines else "", self.www))
            out.write(server_lines)
            out.write("\n    }\n}\n")
        self.process = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-e", os.path.join(d, "error.log"),
                                         "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_connectable(self.port, "nginx")

    def worker(self):
        """The worker's PID (the master's only child)."""
        with open("/proc/%d/task/%d/children" % (self.process.pid, self.process.pid)) as children:
            return int(children.read().split()[0])

    def stop(self):
        if self.process is not None:
            os.kill(self.process.pid, signal.SIGTERM)
            self.process.wait(15)
        shutil.rmtree(self.directory, ignore_errors=True)


def print_against_curl(tables, note=""):
    """tables: (title, {client: [MB/s, ...]}) pairs, curl among the clients; the median of each and its
    ratio to curl's."""
    for title, speeds in tables:
        reference = statistics.median(speeds["curl"])
        print(" %s:" % title)
        for label, values in speeds.items():
            median = statistics.median(values)
            print("  %-28s %8.1f MB/s  %.2fx curl%s" % (label, median, median / reference, note))


def cpu_seconds(pid):
    """User and system CPU seconds of the process PID so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def same(a, b):
    if subprocess.run(["diff", "-r", "-q", a, b], capture_output=True).returncode != 0:
        sys.exit("the copy %s differs from %s" % (b, a))


def timed(arguments, sync=False, **options):
    """Wall seconds of one run of ARGUMENTS; with SYNC, written data goes to disk first."""
    if sync:
        subprocess.run(["sync"], check=True)
    start = time.monotonic()
    subprocess.run(arguments, check=True, capture_output=True, **options)
    return time.monotonic() - start


def fx_send_receive(tool, source_root, tree, root, local, timeout, sync=False):
    """TREE sent to the own protocol's test server (tests/peers/zvp_server.py serving ROOT) and received back into
    LOCAL through "zvtool fx task": (send seconds, receive seconds, the server's CPU seconds in each), each copy
    checked against TREE."""
    server_script = os.path.join(source_root, "tests", "peers", "zvp_server.py")
    server = subprocess.Popen(["/usr/bin/python3", server_script, "--version", "1.4.0", "--user", "ann", "--password",
                               "pw", "--files-root", root], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    port = int(server.stdout.readline().split()[1])
    # The server logs every request: its output is drained, or a full pipe would stall it.
    threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()
    conn = ["--host", "127.0.0.1", "--port", str(port), "--auth", "6", "--user", "ann", "--password", "pw",
            "--timeout", str(timeout)]
    try:
        cpu0 = cpu_seconds(server.pid)
        send = timed([tool, "fx", "task", *conn, "send", "/", tree], sync)
        cpu1 = cpu_seconds(server.pid)
        same(tree, os.path.join(root, os.path.basename(tree)))
        receive = timed([tool, "fx", "task", *conn, "receive", local, "/" + os.path.basename(tree)], sync)
        cpu2 = cpu_seconds(server.pid)
        same(tree, os.path.join(local, os.path.basename(tree)))
    finally:
        server.kill()
        server.wait()
    return send, receive, cpu1 - cpu0, cpu2 - cpu1
