"""The SOUND model of tests/peers/zvp_coder.py as a filter: each line of stdin is `decode HEX` (answered
`TYPE JSON` or `error CODE`) or `encode TYPE JSON` (answered with the body in HEX). In the JSON, bytes are hex
text, a media type is [KIND, SUBTYPE, [[KEY, VALUE], ...]] and a sample {"flags", "time", "payload"}."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import zvp_coder  # noqa: E402


def to_json(values):
    out = {}
    for name, value in values.items():
        if isinstance(value, (bytes, bytearray)):
            value = value.hex()
        elif name == "formats":
            value = [[k, s, [list(a) for a in attrs]] for k, s, attrs in value]
        elif name == "sample":
            value = {"flags": value["flags"], "time": value["time"], "payload": value["payload"].hex()}
        out[name] = value
    return out


def from_json(values):
    out = dict(values)
    if "payload" in out and isinstance(out["payload"], str):
        out["payload"] = bytes.fromhex(out["payload"])
    if "formats" in out:
        out["formats"] = [(k, s, [tuple(a) for a in attrs]) for k, s, attrs in out["formats"]]
    if "sample" in out:
        sample = dict(out["sample"])
        sample["payload"] = bytes.fromhex(sample["payload"])
        out["sample"] = sample
    return out


def main():
    for line in sys.stdin:
        words = line.strip().split(" ", 2)
        if words[0] == "decode":
            result, kind, values = zvp_coder.decode_sound(bytes.fromhex(words[1] if len(words) > 1 else ""))
            print("error %d" % result if result < 0 else "%d %s" % (kind, json.dumps(to_json(values),
                                                                                     sort_keys=True)))
        elif words[0] == "encode":
            print(zvp_coder.encode_sound(int(words[1]), from_json(json.loads(words[2]))).hex())
        sys.stdout.flush()


if __name__ == "__main__":
    main()
