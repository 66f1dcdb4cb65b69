"""The FILE model of tests/peers/zvp_coder.py as a filter: each line of stdin is `decode HEX` (answered
`TYPE ID JSON` or `error CODE`) or `encode TYPE ID JSON` (answered with the message in HEX)."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import zvp_coder  # noqa: E402


def main():
    for line in sys.stdin:
        words = line.strip().split(" ", 3)
        if words[0] == "decode":
            try:
                kind, ident, members = zvp_coder.decode_file(bytes.fromhex(words[1] if len(words) > 1 else ""))
                print("%d %d %s" % (kind, ident, json.dumps(members, sort_keys=True)))
            except zvp_coder.FileError as error:
                print("error %d" % error.code)
        elif words[0] == "encode":
            print(zvp_coder.encode_file(int(words[1]), int(words[2]), json.loads(words[3])).hex())
        sys.stdout.flush()


if __name__ == "__main__":
    main()
