"""The VIDEO model of tests/peers/zvp_coder.py as a filter: each line of stdin is `decode HEX` (answered
`TYPE JSON` or `error CODE`) or `encode TYPE JSON` (answered with the body in HEX)."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import zvp_coder  # noqa: E402


def main():
    for line in sys.stdin:
        words = line.strip().split(" ", 2)
        if words[0] == "decode":
            result, kind, values = zvp_coder.decode_video(bytes.fromhex(words[1] if len(words) > 1 else ""))
            print("error %d" % result if result < 0 else "%d %s" % (kind, json.dumps(values, sort_keys=True)))
        elif words[0] == "encode":
            print(zvp_coder.encode_video(int(words[1]), json.loads(words[2])).hex())
        sys.stdout.flush()


if __name__ == "__main__":
    main()
