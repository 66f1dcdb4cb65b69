"""Drives zvtool zurar against the doubles of tests/peers/zurar.py, on loopback only.

Usage: zurar_interop.py ZVTOOL CASE. Every double listens on 127.0.0.1 on a port the system picks and is
stopped by PID; the UDP cases run in a network namespace the script makes (unshare -rn, only lo up), which
ends with them. Exits 0 when the case holds.
"""
import json
import os
import subprocess
import sys
import threading

TOOL = sys.argv[1]
CASE = sys.argv[2]
SOURCE = os.environ.get("ZV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
DOUBLES = os.path.join(SOURCE, "tests", "peers", "zurar.py")
KEY = "30313233343536373839616263646566"
TIMEOUT = 60


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def tool(*arguments, stdin=""):
    done = subprocess.run([TOOL, "zurar", *arguments], input=stdin.encode(), capture_output=True, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode().splitlines()


def double(*arguments, stdin=None):
    if stdin is not None:
        done = subprocess.run(["/usr/bin/python3", DOUBLES, *arguments], input=stdin.encode(), capture_output=True,
                              timeout=TIMEOUT)
        return done.stdout.decode().strip()
    process = subprocess.Popen(["/usr/bin/python3", DOUBLES, *arguments], stdout=subprocess.PIPE, text=True)
    return process, process.stdout.readline().split()


def stop(process):
    process.kill()
    process.wait()


def case_checkblock():
    status, lines = tool("checkblock", "make", "--key", KEY, "--token", "TOKEN", "--uid", "CLIENT")
    expect(status == 0 and len(lines[0]) == 2048, "make: %r" % lines)
    expect(double("checkblock", "verify", "--key", KEY, "--token", "TOKEN", "--peer", "CLIENT", stdin=lines[0]) == "0",
           "the double rejects our block")
    theirs = double("checkblock", "make", "--key", KEY, "--token", "TOKEN", "--uid", "AGENT", stdin="")
    expect(tool("checkblock", "verify", "--key", KEY, "--token", "TOKEN", "--peer", "AGENT", stdin=theirs)[1] == ["0"],
           "we reject the double's block")
    expect(tool("checkblock", "verify", "--key", KEY, "--token", "TOKEX", "--peer", "AGENT", stdin=theirs)[1] == ["-1"],
           "a token one character off passes")
    status, _ = tool("checkblock", "make", "--key", KEY, "--token", "T", "--uid", "u" * 1100)
    expect(status == 1, "a property list past 1019 bytes made a block")


def case_peerinfo():
    message = {"type": "request", "message": "peerinfo", "external_ip": "10.1.2.3",
               "peerinfo": {"external_ip": "192.168.1.4", "machineuid": "AGENT", "hyperversion": "1.1.0",
                            "udp_protocols": ["nudp"]}}
    status, lines = tool("peerinfo", stdin=json.dumps(message))
    record = json.loads(lines[0])
    expect(status == 0 and record["own_external"] is None and not record["tcp_allowed"], "no port: %r" % record)
    expect(record["major"] == 0 and record["minor"] == 0 and record["nudp"], "three parts: %r" % record)
    message["external_port"] = 40000
    record = json.loads(tool("peerinfo", stdin=json.dumps(message))[1][0])
    expect(record["own_external"] == "10.1.2.3:40000" and record["tcp_allowed"], "both private: %r" % record)
    status, lines = tool("endpoints", "udp", stdin=json.dumps(
        ["udp://198.51.100.7:40001?type=local", "tcp://198.51.100.7:1", "udp://198.51.100.8", "udp://peer.example:9"]))
    expect(lines == ["198.51.100.7:40001"], "endpoints: %r" % lines)


def case_discover():
    kinds = [(["203.0.113.1:40000", "203.0.113.1:40004"], "4",
              ["udp://203.0.113.1:40004", "udp://203.0.113.1:40000"]),
             (["203.0.113.1:40010", "203.0.113.1:40008"], "3",
              ["udp://203.0.113.1:40007", "udp://203.0.113.1:40006", "udp://203.0.113.1:40005"])]
    for specs, kind, candidates in kinds:
        process, ports = double("discovery", *specs)
        try:
            status, lines = tool("discover", "SESSION", "--targets", ",".join("127.0.0.1:" + p for p in ports))
        finally:
            stop(process)
        expect(status == 0 and lines[0].startswith("bound ") and lines[1] == "nat " + kind, "discover: %r" % lines)
        expect(lines[2:] == ["candidate " + c for c in candidates], "candidates: %r" % lines)
    process, ports = double("discovery", "silent", "silent")
    try:
        status, lines = tool("discover", "SESSION", "--targets", ",".join("127.0.0.1:" + p for p in ports),
                             "--fail-timeout", "1")
    finally:
        stop(process)
    expect(status == 1 and lines[-1] == "failed", "silent servers: %r" % lines)


def case_punch():
    for sealed in (False, True):
        key = ["--key", KEY] if sealed else []
        process, port = double("punch", "--token", "TOKEN", "--uid", "AGENT", "--peer", "CLIENT", *key)
        try:
            status, lines = tool("punch", "--token", "TOKEN", "--uid", "CLIENT", "--peer", "AGENT", *key, "--wait",
                                 "--to", "127.0.0.1:" + port[0], "--linger", "0.3")
            heard = process.stdout.readline().strip()
        finally:
            stop(process)
        expect(status == 0 and lines[1] == "acked 127.0.0.1:" + port[0] and lines[2] == "stop", "punch: %r" % lines)
        expect(heard == "acked 127.0.0.1:" + lines[0].split()[1], "the double heard no ack: %r" % heard)


def case_natpunch():
    status, lines = tool("natpunch", "127.0.0.1", "--first", "1000", "--count", "64535", "--ttl", "5")
    expect(status == 0 and lines[1] == "finished" and lines[0].replace("before", "after") == lines[2],
           "natpunch: %r" % lines)


class Tool:
    """A zvtool zurar proto process driven line by line."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen([TOOL, "zurar", "proto", *arguments], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)

    def say(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def until(self, prefix):
        timer = threading.Timer(TIMEOUT, self.process.kill)
        timer.start()
        try:
            for line in self.process.stdout:
                if line.startswith(prefix):
                    return line.rstrip("\n")
        finally:
            timer.cancel()
        expect(False, "no line %r from %s" % (prefix, self.process.args[3:5]))

    def end(self):
        self.say("quit")
        self.process.wait(timeout=TIMEOUT)


def case_proto():
    tunnel, ports = double("tunnel")
    tcp, ws = "tcp://127.0.0.1:" + ports[0], "ws://127.0.0.1:%s/" % ports[1]
    try:
        agent = Tool("--tunnels", json.dumps([{"entries": [tcp]}]),
                     "--info", json.dumps({"machineuid": "AGENT", "token": "T", "hyperversion": "1.1"}),
                     "--transports", "tcp")
        client = Tool("--tunnels", json.dumps([{"entries": [ws, "udp://127.0.0.1:9"]}]),
                      "--info", json.dumps({"machineuid": "CLIENT", "targetmachineuid": "AGENT", "token": "T"}),
                      "--cookie", "ROUTE")
        expect(client.until("connect ") == "connect 0", "client connect")
        up = client.until("up 0 ")
        expect(json.loads(up[5:]) == {"url": ws}, "stream information: %r" % up)
        peerinfo = json.loads(client.until("read 0 ")[7:])
        expect(peerinfo["message"] == "peerinfo" and peerinfo["peerinfo"]["machineuid"] == "AGENT", "peerinfo")
        client.say("select 0")
        expect(json.loads(client.until("main ")[5:]) == {"url": ws}, "main stream")
        agent.until("read 0 ")
        agent.say("select 0")
        expect(json.loads(agent.until("main ")[5:]) == {"url": tcp}, "agent main stream")
        agent.say("read")
        client.say('send request candidates {"candidates": ["udp://127.0.0.1:4000"], "nat": 6}')
        expect(client.until("wrote ") == "wrote candidates", "wrote")
        candidates = json.loads(agent.until("read 0 ")[7:])
        expect(candidates["type"] == "request" and candidates["candidates"] == ["udp://127.0.0.1:4000"],
               "candidates: %r" % candidates)
        client.say("read")
        agent.say('send response candidates {"candidates": [], "nat": 1}')
        answer = json.loads(client.until("read 0 ")[7:])
        expect(answer["type"] == "response" and answer["nat"] == 1, "answer: %r" % answer)
        client.end()
        agent.end()
    finally:
        stop(tunnel)


CASES = {"proto": case_proto, "checkblock": case_checkblock, "peerinfo": case_peerinfo, "discover": case_discover, "punch": case_punch,
         "natpunch": case_natpunch}

# Cases that send UDP run in a network namespace of their own with only loopback up, so that no datagram
# (the NAT punch goes to thousands of ports) reaches anything outside the test.
IN_NAMESPACE = ("discover", "punch", "natpunch")

if __name__ == "__main__":
    if CASE in IN_NAMESPACE and not os.environ.get("ZURAR_NETNS"):
        if subprocess.run(["unshare", "-rn", "true"], capture_output=True).returncode != 0:
            print("SKIP: no network namespace (unshare -rn)")
            sys.exit(0)
        script = "ip link set lo up && exec /usr/bin/python3 \"$0\" \"$1\" \"$2\""
        env = dict(os.environ, ZURAR_NETNS="1")
        sys.exit(subprocess.run(["unshare", "-rn", "sh", "-c", script, os.path.abspath(__file__), TOOL, CASE],
                                env=env, timeout=TIMEOUT * 4).returncode)
    CASES[CASE]()
