"""zvtool computer new | scanned | modes, read by Python's json: the computer JSON, the scanned
record and the display-mode order as a person at a shell would see them."""
import json
import re
import subprocess
import sys

ZVTOOL = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def tool(*arguments, stdin=""):
    result = subprocess.run([ZVTOOL, "computer", *arguments], input=stdin.encode(), capture_output=True,
                            timeout=60)
    return result.returncode, result.stdout.decode()


def tool_json(*arguments, stdin=""):
    status, output = tool(*arguments, stdin=stdin)
    check(status == 0, f"{arguments}: exit {status}")
    return json.loads(output)


# The example of the issue: an SSH computer.
ssh = tool_json("new", "--type", "connectionTypeSSH", "--name", "A", "--address", "h", "--json")
check(ssh["labels"] == ["SSH"], f"labels {ssh['labels']}")
check(ssh["hostOS"] == "other", f"hostOS {ssh['hostOS']}")
uid = ssh["settings"]["serverUid"]
check(re.fullmatch(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}", uid) is not None, f"uid {uid}")
check(ssh["class"] == "RFBServerSettings", f"class {ssh['class']}")
check(ssh["hasKnownProtocol"] is False, "SSH is no known protocol")
check(ssh["port"] == 0 and ssh["protocolName"] == "", "SSH has no port or protocol name")
check(ssh["labelsText"] == "SSH" and ssh["osKind"] == "other" and ssh["osDisplayName"] == "", "texts")
check(ssh["displayAddress"] == "h" and ssh["agentMachineUID"] is None, "address")
check(ssh["categories"] == [], "categories")
check(ssh["settings"]["privacy.storeThumbnail"] is True and ssh["settings"]["hideLocalCursor"] is False,
      "booleans are JSON booleans")

# No type: a base computer that reads as VNC.
plain = tool_json("new", "--json")
check(plain["connectionType"] == "connectionTypeVNC" and plain["hasKnownProtocol"] is True, "null type")
check(plain["displayAddress"] == "<unknown address>", f"unknown address {plain['displayAddress']}")

# Values typed on the command line: JSON when they parse, data, removal, plain strings.
values = tool_json("new", "--type", "connectionTypeSSH", "--address", "h",
                   "--set", "agent.port=5950", "--set", "ratio=2.0", "--set", "list=[1, \"x\", true]",
                   "--set", "blob={\"$data\": \"AAEC/w==\"}", "--set", "word=hello world",
                   "--set", "notjson=[abc]", "--set", "notes=\"quoted\"", "--set", "hostOS=null",
                   "--set", "agent.machineUID=M-7", "--set", "ssh.tunnelPassword=pw-123",
                   "--get", "agent.machineUID", "--get", "blob", "--get", "missing",
                   "--typed", "ratio", "--typed", "word", "--typed", "agent.port", "--json")
settings = values["settings"]
check(settings["agent.port"] == 5950 and isinstance(settings["agent.port"], int), "integer")
check(settings["ratio"] == 2.0 and isinstance(settings["ratio"], float), "double stays a double")
check(settings["list"] == [1, "x", True], f"list {settings['list']}")
check(settings["blob"] == {"$data": "AAEC/w=="}, f"data {settings['blob']}")
check(settings["word"] == "hello world" and settings["notjson"] == "[abc]", "plain strings")
check(settings["notes"] == "quoted", "JSON string")
check(settings["hostOS"] == "other", "removed key refilled by the common defaults")
check(settings["address"] == "M-7.cloud.zevolan", f"machine id address {settings['address']}")
check(values["get"] == {"agent.machineUID": "M-7", "blob": {"$data": "AAEC/w=="}, "missing": None},
      f"get {values['get']}")
check(values["typed"]["ratio"] == {"bool": True, "int": 2, "double": 2.0, "string": None}, "typed double")
check(values["typed"]["word"] == {"bool": False, "int": 0, "double": 0.0, "string": "hello world"}, "typed text")
check(values["typed"]["agent.port"]["int"] == 5950, "typed int")
check("pw-123" not in values["description"] and "<REDACTED>" in values["description"], "description redacts")
check(settings["ssh.tunnelPassword"] == "pw-123", "the dictionary keeps the secret")

# A scanned Mac offering VNC (Apple's RFB) and the own protocol over UDP, plus SSH.
scanned = tool_json("scanned", "--name", "Mac", "--host", "mac.local",
                    "--connection", "connectionTypeSSH:22", "--connection", "connectionTypeVNC:5900:3.889",
                    "--zvp", "5950:udp", "--file-transfer", "--json")
record = scanned["record"]
check([(c["type"], c["port"]) for c in record["connections"]]
      == [("connectionTypeVNC", 5900), ("connectionTypeZVP", 5950), ("connectionTypeSSH", 22)],
      f"record order {record['connections']}")
check([c["type"] for c in record["remoteDesktopConnections"]] == ["connectionTypeVNC", "connectionTypeZVP"],
      "remote desktop connections")
check(record["isOnline"] is True and record["cloudMachineId"] is None, "local record online")
check(record["description"].startswith("<ZVServerInfo: name Mac host mac.local "), record["description"])
computers = scanned["computers"]
check([c["settings"]["name"] for c in computers] == ["Mac (VNC)", "Mac (OMRA)", "Mac"], "names")
check(computers[0]["osKind"] == "macosx" and computers[0]["osDisplayName"] == "macOS", "Apple RFB is a Mac")
check(computers[1]["labels"] == ["OMRA", "FT"], f"own protocol labels {computers[1]['labels']}")
check(computers[1]["settings"]["zvp.protocol"] == "zvp.protocol.udp", "announced over UDP")
check(computers[2]["labels"] == ["SSH"], "ssh label")

cloud = tool_json("scanned", "--name", "Cloud", "--machine-id", "M-42", "--zvp", "5950:tcp",
                  "--os", "macOS", "--os-version", "14.0", "--json")
check(cloud["record"]["cloudMachineId"] == "M-42" and cloud["record"]["isOnline"] is False, "cloud record")
check(cloud["computers"][0]["settings"]["agent.useAgentKind"] == "agent.useCloud", "through the cloud")
check(cloud["computers"][0]["agentMachineUID"] == "M-42", "machine id")
check(cloud["computers"][0]["osDisplayName"] == "macOS 14", cloud["computers"][0]["osDisplayName"])
check(cloud["computers"][0]["settings"]["name"] == "Cloud", "one connection keeps the name")

none = tool_json("scanned", "--name", "Box", "--host", "box.local", "--reachable", "--json")
check(len(none["computers"]) == 1 and none["computers"][0]["connectionType"] == "connectionTypeUnknown",
      "no connection")
check(none["record"]["isOnline"] is True, "reachable is online")

other = tool_json("scanned", "--name", "Box", "--host", "box.local", "--connection", "connectionTypeFTP:21",
                  "--json")
check(other["computers"] == [], "no computer for an unknown service")

# Display modes sorted and named.
modes = [
    {"modeId": 1, "physicalWidth": 1920, "physicalHeight": 1080, "logicalWidth": 1920, "logicalHeight": 1080,
     "scale": 1.0, "refreshRate": 60, "interlaced": True},
    {"modeId": 2, "physicalWidth": 3840, "physicalHeight": 2160, "logicalWidth": 1920, "logicalHeight": 1080,
     "scale": 2.0, "refreshRate": 60, "interlaced": False},
    {"modeId": 3, "physicalWidth": 1024, "physicalHeight": 768, "logicalWidth": 1024, "logicalHeight": 768,
     "scale": 1.0, "refreshRate": 60, "interlaced": False},
]
sorted_modes = tool_json("modes", "--mac-host", stdin=json.dumps(modes))
check(sorted_modes == [{"modeId": 2, "description": "1920x1080 Retina (3840x2160)"},
                       {"modeId": 1, "description": "1080i"},
                       {"modeId": 3, "description": "1024x768"}], f"modes {sorted_modes}")
plain_modes = tool_json("modes", stdin=json.dumps(modes))
check(plain_modes[0]["description"] == "1080p", "not a Mac host")

# Usage errors and unreadable input.
for arguments in [("new", "--bogus"), ("new", "--set", "novalue"), ("scanned", "--name", "A"),
                  ("scanned", "--name", "A", "--host", "h", "--machine-id", "m"),
                  ("scanned", "--name", "A", "--host", "h", "--connection", "connectionTypeVNC:99999"),
                  ("scanned", "--name", "A", "--host", "h", "--zvp", "5950:sctp"), ("frobnicate",)]:
    status, _ = tool(*arguments)
    check(status == 2, f"{arguments}: exit {status}, expected 2")
for stdin in ["not json", "{\"modeId\": 1}", "[1, 2]"]:
    status, _ = tool("modes", stdin=stdin)
    check(status == 1, f"modes with {stdin!r}: exit {status}, expected 1")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
