"""The CLIPBOARD model of tests/peers/zvp_coder.py as a filter: each line of stdin is `decode HEX` (answered
`TYPE JSON` or `error CODE`) or `encode TYPE JSON` (answered with the body in HEX). In the JSON, bytes are hex text
and a clipboard is a list of [TYPE, HEX]."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import zvp_coder  # noqa: E402


def to_json(values):
    out = dict(values)
    if "data" in out:
        out["data"] = out["data"].hex()
    if "clipboard" in out:
        out["clipboard"] = [[t, d.hex()] for t, d in out["clipboard"]]
    return out


def from_json(values):
    out = dict(values)
    if "data" in out:
        out["data"] = bytes.fromhex(out["data"])
    if "clipboard" in out:
        out["clipboard"] = [(t, bytes.fromhex(d)) for t, d in out["clipboard"]]
    return out


def main():
    for line in sys.stdin:
        words = line.strip().split(" ", 2)
        if words[0] == "decode":
            result, kind, values = zvp_coder.decode_clipboard(bytes.fromhex(words[1] if len(words) > 1 else ""))
            print("error %d" % result if result < 0 else "%d %s" % (kind, json.dumps(to_json(values),
                                                                                     sort_keys=True)))
        elif words[0] == "encode":
            print(zvp_coder.encode_clipboard(int(words[1]), from_json(json.loads(words[2]))).hex())
        sys.stdout.flush()


if __name__ == "__main__":
    main()
