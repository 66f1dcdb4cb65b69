"""Independent reader and writer of the storage's property lists, for the storage tests.

read PATH           prints {"format": "binary"|"xml", "root": VALUE} as JSON (bytes as {"$data": BASE64})
write PATH JSON     writes JSON (with {"$data": BASE64} for bytes) as a binary property list
grep ROOT TEXT...   prints the files under ROOT whose bytes hold any of the texts (also as UTF-16)
"""
import base64
import datetime
import json
import os
import plistlib
import sys


def to_json(value):
    if isinstance(value, bytes):
        return {"$data": base64.b64encode(value).decode()}
    if isinstance(value, datetime.datetime):
        return {"$date": value.isoformat()}
    if isinstance(value, dict):
        return {key: to_json(item) for key, item in value.items()}
    if isinstance(value, list):
        return [to_json(item) for item in value]
    return value


def from_json(value):
    if isinstance(value, dict):
        if set(value) == {"$data"}:
            return base64.b64decode(value["$data"])
        return {key: from_json(item) for key, item in value.items()}
    if isinstance(value, list):
        return [from_json(item) for item in value]
    return value


def main():
    command = sys.argv[1]
    if command == "read":
        with open(sys.argv[2], "rb") as handle:
            data = handle.read()
        print(json.dumps({"format": "binary" if data.startswith(b"bplist00") else "xml",
                          "root": to_json(plistlib.loads(data))}))
    elif command == "write":
        os.makedirs(os.path.dirname(sys.argv[2]), exist_ok=True)
        with open(sys.argv[2], "wb") as handle:
            plistlib.dump(from_json(json.loads(sys.argv[3])), handle, fmt=plistlib.FMT_BINARY)
    elif command == "grep":
        needles = [text.encode() for text in sys.argv[3:]] + [text.encode("utf-16-be") for text in sys.argv[3:]]
        found = []
        for folder, _, names in os.walk(sys.argv[2]):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as handle:
                    data = handle.read()
                if any(needle in data for needle in needles):
                    found.append(os.path.relpath(path, sys.argv[2]))
        print(json.dumps(sorted(found)))
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
