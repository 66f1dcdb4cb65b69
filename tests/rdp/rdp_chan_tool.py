"""zvtool rdp chan against PDUs laid out from MS-RDPEDYC, MS-RDPEI and MS-RDPERP (rdp_channel_fixtures.hex) and a
capture of xrdp's opening; the client's PDUs are read back here with decoders written from the same documents.

Usage: rdp_chan_tool.py ZVTOOL CASE (dvc, touch, rail, usage)"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rdp_tool_support import expect  # noqa: E402

TOOL = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))


def fixtures():
    table = {}
    with open(os.path.join(HERE, "rdp_channel_fixtures.hex")) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                name, _, value = line.partition(" ")
                table[name] = value.replace(" ", "")
    return table


FIX = fixtures()


def chan(lines, *options, status=0):
    completed = subprocess.run([TOOL, "rdp", "chan", *options], input="\n".join(lines).encode() + b"\n",
                               capture_output=True, timeout=120)
    expect(completed.returncode == status, "rdp chan %s: status %d\n%r\n%r" % (options, completed.returncode,
                                                                              completed.stdout[-2000:],
                                                                              completed.stderr[-2000:]))
    return completed.stdout.decode().splitlines()


def sent(out, channel):
    return [bytes.fromhex(l.split()[2]) for l in out if l.startswith("send %s " % channel)]


def messages(pdus):
    """Client DATA_FIRST/DATA PDUs as whole messages per channel id (MS-RDPEDYC 2.2.3)."""
    whole, open_ = [], {}
    for pdu in pdus:
        cmd, sp, cb = pdu[0] >> 4, (pdu[0] >> 2) & 3, pdu[0] & 3
        expect(len(pdu) <= 1600, "a PDU of %d bytes" % len(pdu))
        width = [1, 2, 4][cb]
        channel = int.from_bytes(pdu[1:1 + width], "little")
        at = 1 + width
        if cmd == 2:
            lw = [1, 2, 4][sp]
            total = int.from_bytes(pdu[at:at + lw], "little")
            open_[channel] = [total, pdu[at + lw:]]
        elif cmd == 3 and channel in open_:
            open_[channel][1] += pdu[at:]
        elif cmd == 3:
            whole.append((channel, pdu[at:]))
            continue
        else:
            continue
        total, data = open_[channel]
        expect(len(data) <= total, "more data than declared")
        if len(data) == total:
            whole.append((channel, data))
            del open_[channel]
    expect(not open_, "an unfinished message")
    return whole


def pattern(n):
    return bytes(k % 251 for k in range(n))


def case_dvc():
    out = chan(["recv drdynvc " + FIX["dvc-caps-v3"], "recv drdynvc " + FIX["xrdp-caps"],
                "recv drdynvc " + FIX["dvc-caps-v1"],
                "recv drdynvc " + FIX["dvc-create-echo"], "recv drdynvc " + FIX["dvc-create-unknown"],
                "recv drdynvc " + FIX["dvc-create-refused"], "write 3 2000",
                "recv drdynvc " + FIX["dvc-data-first"], "recv drdynvc " + FIX["dvc-data-rest"],
                "recv drdynvc " + FIX["dvc-data-first-10"], "recv drdynvc " + FIX["dvc-data-12"],
                "recv drdynvc " + FIX["dvc-close-unknown"], "recv drdynvc " + FIX["dvc-close-echo"],
                "recv drdynvc 6003abcd"],
               "--dvc", "Test::Echo", "--dvc", "Test::Refused:refuse")
    answers = sent(out, "drdynvc")
    expect(answers[:3] == [bytes.fromhex("50000200"), bytes.fromhex("50000200"), bytes.fromhex("50000100")],
           "capability answers: %r" % answers[:3])
    expect(answers[3] == bytes.fromhex("100300000000"), "accepted: %s" % answers[3].hex())
    expect(answers[4] == bytes.fromhex("1104" "00" "ffffffff"), "no listener: %s" % answers[4].hex())
    expect(answers[5] == bytes.fromhex("1005ffffffff"), "refused: %s" % answers[5].hex())
    expect(messages(answers[6:8]) == [(3, pattern(2000))], "the 2000-byte write")
    expect([len(p) for p in answers[6:8]] == [1600, 406], "split at 1600 bytes")
    expect(answers[8] == bytes.fromhex("4003") and len(answers) == 9, "the close answer: %r" % answers[8:])
    expect("dvc-open Test::Echo 3" in out and "dvc-close Test::Echo 3" in out, "open and close: %r" % out)
    data = [l for l in out if l.startswith("dvc-data")]
    expect(data == ["dvc-data Test::Echo 3 " + ("ab" * 8)], "one reassembled message: %r" % data)
    expect(sum(1 for l in out if l.startswith("last-error ")) == 1, "the overrun sets the last error once: %r" % out)
    results = [l for l in out if l.startswith("result drdynvc")]
    expect(results[9] == "result drdynvc 1", "overrun result: %r" % results)
    expect(out.index("dvc-close Test::Echo 3") < out.index("send drdynvc 4003"), "close reported before answered")


def read_varint(data, at, kind):
    """MS-RDPEI 2.2.2.x: (value, next)."""
    b = data[at]
    if kind == "2u":
        return ((b & 0x7F) << 8 | data[at + 1], at + 2) if b & 0x80 else (b, at + 1)
    if kind == "2s":
        n = 1 if b & 0x80 else 0
        v = b & 0x3F
        for i in range(n):
            v = v << 8 | data[at + 1 + i]
        return (-v if b & 0x40 else v), at + 1 + n
    if kind == "4u":
        n = b >> 6
        v = b & 0x3F
    elif kind == "4s":
        n = b >> 6
        v = b & 0x1F
    else:
        n = b >> 5
        v = b & 0x1F
    for i in range(n):
        v = v << 8 | data[at + 1 + i]
    if kind == "4s" and b & 0x20:
        v = -v
    return v, at + 1 + n


def touch_frame(message):
    event_id, length = struct.unpack_from("<HI", message)
    expect(event_id == 3 and length == len(message), "a TOUCH_EVENT PDU: %s" % message.hex())
    time, at = read_varint(message, 6, "4u")
    frames, at = read_varint(message, at, "2u")
    count, at = read_varint(message, at, "2u")
    offset, at = read_varint(message, at, "8u")
    contacts = []
    for _ in range(count):
        cid = message[at]
        fields, at = read_varint(message, at + 1, "2u")
        x, at = read_varint(message, at, "4s")
        y, at = read_varint(message, at, "4s")
        flags, at = read_varint(message, at, "4u")
        rect = []
        if fields & 1:
            for _ in range(4):
                v, at = read_varint(message, at, "2s")
                rect.append(v)
        contacts.append((cid, x, y, flags, tuple(rect)))
    expect(at == len(message) and frames == 1, "trailing bytes in %s" % message.hex())
    return time, offset, contacts


def case_touch():
    out = chan(["recv drdynvc 500002000000000000000000", "recv drdynvc " + FIX["rdpei-create"],
                "recv drdynvc " + FIX["rdpei-sc-ready"], "touch begin 100 300 200", "clock +40",
                "touch begin 200 -20 5000", "clock +16", "touch update 200 -21 5001", "touch end 100 301 200",
                "touch end 999 0 0", "recv drdynvc " + FIX["rdpei-suspend"]], "--touch")
    ids = [l for l in out if l.startswith("touch-id")]
    expect(ids == ["touch-id 0", "touch-id 1", "touch-id 1", "touch-id 0", "touch-id -1"], "ids: %r" % ids)
    msgs = [m for c, m in messages(sent(out, "drdynvc")[2:])]
    expect(msgs[0].hex() == FIX["rdpei-cs-ready"], "CS_READY: %s" % msgs[0].hex())
    frames = [touch_frame(m) for m in msgs[1:]]
    expect(frames[0] == (0, 0, [(0, 300, 200, 0x19, (298, 198, 302, 202))]), "first frame %r" % (frames[0],))
    expect(frames[1][:2] == (40, 40000) and [c[3] for c in frames[1][2]] == [0x1A, 0x19], "second %r" % (frames[1],))
    expect(frames[2][0] == 16 and frames[2][2][1][1:3] == (-21, 5001), "update %r" % (frames[2],))
    # The end moved x only: a move goes first, then UP.
    expect(frames[3][2][0][1:4] == (301, 200, 0x1A) and frames[4][2][0][3] == 0x04, "end %r" % (frames[3:],))
    expect(len(frames) == 5, "frames: %r" % frames)


def case_rail():
    out = chan(["recv rail " + FIX["rail-handshake"], "rail exec", "rail activate 7 1", "rail sysmenu 7 -1 300",
                "rail syscommand 7 61472", "rail notify 7 2 513", "rail move 7 -10 20 630 470", "rail appid 9",
                "rail langbar 17", "recv rail " + FIX["rail-exec-result"], "recv rail " + FIX["rail-minmax"],
                "recv rail " + FIX["rail-localmovesize"], "recv rail " + FIX["rail-langbar"],
                "recv rail " + FIX["rail-sysparam-secure"], "recv rail " + FIX["rail-exec-unknown"]],
               "--rail-program", "||calc")
    orders = [p.hex() for p in sent(out, "rail")]
    expect(orders[:2] == [FIX["rail-handshake-client"], FIX["rail-client-status"]], "handshake answer %r" % orders)
    expect(orders[2:8] == [FIX["rail-sp-highcontrast"], FIX["rail-sp-drag"], FIX["rail-sp-keyboardpref"],
                           FIX["rail-sp-cues"], FIX["rail-sp-swap"], FIX["rail-sp-workarea"]], "sysparams %r"
           % orders[2:8])
    expect(orders[8] == FIX["rail-exec-calc"], "exec %s" % orders[8])
    expect(orders[9:] == [FIX[n] for n in ("rail-activate", "rail-sysmenu", "rail-syscommand", "rail-notify",
                                           "rail-windowmove", "rail-appid-req", "rail-langbar-client")],
           "client orders %r" % orders[9:])
    events = [l for l in out if l.startswith("rail-event")]
    expect(events[0] == "rail-event 1 param=0 mask=159 keyboardCues=0 mouseButtonSwap=0 keyboardPref=0 "
           "dragFullWindows=0 workArea=0,0,1024,768 taskbarPos=0,0,0,0 displayChange=0,0,0,0 highContrastFlags=126 "
           "colorSchemeLength=0 colorScheme= screenSaverActive=0 screenSaverSecure=0", "event 1: %s" % events[0])
    expect(events[1] == "rail-event 2 flags=0 execResult=2 rawResult=5 exeOrFile=||calc", "exec result %s" % events[1])
    expect(events[2] == "rail-event 4 windowId=7 maxWidth=1024 maxHeight=768 maxPosX=0 maxPosY=0 minTrackWidth=10 "
           "minTrackHeight=10 maxTrackWidth=2048 maxTrackHeight=1536", events[2])
    expect(events[3] == "rail-event 5 windowId=7 isMoveSizeStart=1 moveSizeType=9 posX=100 posY=200", events[3])
    expect(events[4] == "rail-event 7 status=2", events[4])
    expect(events[5].startswith("rail-event 3 param=119 ") and "screenSaverSecure=1" in events[5], events[5])
    expect(len(events) == 6, "an event for the unknown order: %r" % events)
    # A server that waits: the client opens after 2 s without a handshake.
    out = chan(["clock +1999", "clock +1", "recv rail " + FIX["rail-handshake"]])
    orders = [p.hex() for p in sent(out, "rail")]
    expect(out[0] == "send rail " + FIX["rail-handshake-client"] and orders == [FIX["rail-handshake-client"],
           FIX["rail-client-status"]], "fallback %r" % out)


def case_usage():
    for options, lines in ((("--bogus",), []), ((), ["nonsense"]), ((), ["recv nochan 00"]),
                           ((), ["touch begin 1 2 3"]), ((), ["clock 5"]), ((), ["rail fly"])):
        chan(lines, *options, status=2)


def main():
    {"dvc": case_dvc, "touch": case_touch, "rail": case_rail, "usage": case_usage}[sys.argv[2]]()
    print("ok")


if __name__ == "__main__":
    main()
