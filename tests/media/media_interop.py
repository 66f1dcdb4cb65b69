"""Drives zvtool's media commands against the Python model of the tagged coder and the media coded forms
(tests/peers/zvp_coder.py), in both directions, and checks the helpers against the worked cases of their rules.

Usage: media_interop.py ZVTOOL CASE. Exits 0 when the case holds.
  type     types coded by the model are read by zvtool and the other way round; failures and skipped fields
  sample   the same for samples with times, flags and attachments
  window   window lists, single-precision bounds, empty lists
  rects    rectangle lists, counts that disagree with the bytes
  queues   the samples queue's duration and the jitter buffer's order
  h264     avcC and Annex B parameter sets, start codes, levels and bitrates
  annexb   the Annex B to AVCC converter over blocks of a stream
  ffmpeg   a libx264 stream through the converter; ffmpeg reads the patched SPS and decodes the stream
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import zvp_coder as coder  # noqa: E402

TOOL = sys.argv[1]
TIMEOUT = 60


def expect(condition, message):
    if not condition:
        print("FAILED:", message)
        sys.exit(1)


def run(*words, stdin=None, status=0):
    completed = subprocess.run([TOOL, *words], input=stdin, capture_output=True, text=True, timeout=TIMEOUT)
    expect(completed.returncode == status,
           "%s: status %d, wanted %d\n%s%s" % (words, completed.returncode, status, completed.stdout,
                                               completed.stderr))
    return completed


def output(*words, stdin=None):
    return run(*words, stdin=stdin).stdout


def error_code(*words):
    completed = run(*words, status=1)
    last = completed.stderr.strip().splitlines()[-1]
    expect(last.startswith("zvtool: error "), "%s: %s" % (words, completed.stderr))
    return int(last.split()[-1])


# ---- values between the model and the tool's JSON ----

def to_json_value(value):
    if isinstance(value, (bytes, bytearray)):
        return {"hex": bytes(value).hex()}
    if isinstance(value, str):
        return {"text": value}
    return value


def from_json_value(value):
    if isinstance(value, dict) and "hex" in value:
        return bytes.fromhex(value["hex"])
    if isinstance(value, dict) and "text" in value:
        return value["text"]
    return value


def type_json(kind, subtype, attrs):
    return json.dumps({"kind": kind, "subtype": subtype, "attrs": [[k, to_json_value(v)] for k, v in attrs]})


TYPES = [
    (0, 0, []),
    (1, 1000, [(19, 2), (18, 44100), (20, 16)]),
    (1, 1106, [(18, 48000)]),
    (2, 410, [(1, 1920), (2, 1080), (0, 29.97), (17, bytes.fromhex("016400")), (15, 1 << 40), (3, -5)]),
    # More than six attributes: the dictionary grows and lists its keys in a new order.
    (2, 300, [(k, k * 100) for k in range(12)] + [(24, b"\x00\xff"), (23, "internal")]),
    (2, 419, [(16, b""), (14, -(1 << 33)), (22, 0.5)]),
]


def case_type():
    for kind, subtype, attrs in TYPES:
        ours = coder.encode_type(kind, subtype, attrs)
        # The model's bytes read by the tool.
        got = json.loads(output("media", "type", "decode", ours.hex()))
        result, _, _, order = coder.decode_type(ours)
        expect(result == 0, "model decode of its own type")
        expect(got["kind"] == kind and got["subtype"] == subtype, "kind and subtype: %s" % got)
        expect([k for k, _ in got["attrs"]] == [k for k, _ in order],
               "attribute order %s, model %s" % (got["attrs"], order))
        expect([from_json_value(v) for _, v in got["attrs"]] == [v for _, v in order], "values %s" % got)
        # The tool's bytes are the model's bytes, and the model reads them.
        theirs = bytes.fromhex(output("media", "type", "encode", type_json(kind, subtype, attrs)).strip())
        expect(theirs == ours, "encodings differ:\n %s\n %s" % (theirs.hex(), ours.hex()))
    # kind is written as its low 8 bits.
    result, kind, _, _ = coder.decode_type(bytes.fromhex(output("media", "type", "encode",
                                                                type_json(0x102, 418, [])).strip()))
    expect(result == 0 and kind == 2, "kind 0x102 coded as 2")

    # Fields 0 and 1 only: -9. A null attribute: -9. A cut-off message: -1.
    enc = coder.Encoder()
    enc.varint(0, coder.zigzag(1))
    enc.unsigned(1, 1000)
    expect(error_code("media", "type", "decode", bytes(enc.out).hex()) == -9, "missing attributes give -9")
    child = coder.Encoder()
    child.null(19)
    enc.nested(2, child)
    expect(error_code("media", "type", "decode", bytes(enc.out).hex()) == -9, "a null attribute gives -9")
    expect(error_code("media", "type", "decode", "0004108f") == -1, "a cut-off varint gives -1")
    # Unknown outer fields are skipped; the first occurrence of an attribute wins.
    enc = coder.Encoder()
    enc.string(9, "ignored")
    enc.varint(0, coder.zigzag(2))
    enc.unsigned(1, 400)
    child = coder.Encoder()
    child.signed(1, 640)
    child.signed(1, 320)
    child.string(30, "later key")
    enc.nested(2, child)
    enc.double(3, 1.0)
    got = json.loads(output("media", "type", "decode", bytes(enc.out).hex()))
    expect(got["attrs"] == [[1, 640], [30, {"text": "later key"}]], "first occurrences: %s" % got)

    # The other operations, on the Parts' worked cases.
    info = output("media", "type", "info", type_json(1, 1000, [(19, 2), (18, 44100), (20, 16)]))
    expect(info == "description <pcm 44100x2x16>\nsamplesize 176400\nfourcc 0x00000001\n", info)
    info = output("media", "type", "info", type_json(2, 400, [(1, 1920)]))
    expect(info == "description <h264 kNMediaTypeWidth: 1920 >\nsamplesize -1\nfourcc 0xFFFFFFFF\n", info)
    a = type_json(1, 1000, [(19, 2), (18, 44100), (20, 16), (21, 4)])
    b = type_json(1, 1000, [(19, 2), (18, 44100), (20, 16), (21, 8)])
    expect(output("media", "type", "compare", a, b) == "equal 0 compatible 1 matches 0\n", "compare")
    bare = type_json(1, 1000, [])
    expect(output("media", "type", "compare", bare, bare) == "equal 1 compatible 0 matches 1\n", "bare PCM")
    expect(output("media", "type", "fourcc", str(0x3231564E)) == "subtype 304\n", "NV12")
    expect(error_code("media", "type", "fourcc", "12345") == -1, "unknown code")
    names = output("media", "type", "names").splitlines()
    expect("subtype 409 kNMediaTypeRFBDiff" in names and "subtype 302 -" in names and "attr 12 -" in names
           and "attr 24 -" in names and len([n for n in names if n.startswith("attr ")]) == 25, "names")
    wave = json.loads(output("media", "type", "wave", "01000200" "44ac0000" "10b10200" "0400" "1000"))
    expect(wave["kind"] == 1 and wave["subtype"] == 1000 and sorted(map(tuple, wave["attrs"]))
           == [(18, 44100), (19, 2), (20, 16), (21, 4), (22, 176400)], "wave %s" % wave)
    expect(output("media", "type", "wave", "55000200" "44ac0000" "10b10200" "0400" "1000") == "none\n", "mp3")


def case_sample():
    samples = [
        (0, -1.0, b"", None),
        (0x40 | 0x08, 0.0, b"\x01\x02", None),
        (0x08, 1234.5, bytes(range(256)), [("id", 7)]),
        (0x10, 2.5, b"x", [("name", "text"), ]),
        (0x2000_0008, 3.25, b"", [("blob", b"\x00\x01")]),
    ]
    for flags, time, payload, attachments in samples:
        ours = coder.encode_sample(flags, time, payload, attachments)
        got = json.loads(output("media", "sample", "decode", ours.hex()))
        expect(got["flags"] == flags and bytes.fromhex(got["bytes"]) == payload, "sample %s" % got)
        wanted_time = time if flags & coder.HAS_TIME else -1.0
        expect(got["time"] == wanted_time, "time %s, wanted %s" % (got["time"], wanted_time))
        expect({k: from_json_value(v) for k, v in got["attach"]} == dict(attachments or []), "attachments %s" % got)
        sample = {"flags": flags, "time": time, "bytes": payload.hex()}
        if attachments is not None:
            sample["attach"] = [[k, to_json_value(v)] for k, v in attachments]
        # The constructor adds bit 3 to a time of 0 or more.
        ours = coder.encode_sample(flags | coder.HAS_TIME if time >= 0 else flags, time, payload, attachments)
        theirs = bytes.fromhex(output("media", "sample", "encode", json.dumps(sample)).strip())
        expect(theirs == ours, "encodings differ:\n %s\n %s" % (theirs.hex(), ours.hex()))

    # Several attachments come back as a set; the time field comes with bit 3 set by a time of 0 or more.
    attach = [["a%d" % i, i] for i in range(9)]
    theirs = bytes.fromhex(output("media", "sample", "encode",
                                  json.dumps({"flags": 0, "time": 7.0, "bytes": "", "attach": attach})).strip())
    result, flags, time, _, attachments = coder.decode_sample(theirs)
    expect(result == 0 and flags == 8 and time == 7.0 and attachments == {k: v for k, v in attach},
           "attachments %s" % attachments)
    # A record with an odd number of fields: the complete pairs only.
    enc = coder.Encoder()
    enc.unsigned(0, 0)
    enc.bytes_(3, b"")
    child = coder.Encoder()
    child.string(0, "k")
    child.signed(1, 1)
    child.string(2, "lone")
    enc.nested(4, child)
    got = json.loads(output("media", "sample", "decode", bytes(enc.out).hex()))
    expect(got["attach"] == [["k", 1]], "odd record %s" % got)
    # Missing flags, a promised time that is missing, missing bytes: -9.
    for fields in (lambda e: e.bytes_(3, b""), lambda e: (e.unsigned(0, 8), e.bytes_(3, b"")),
                   lambda e: (e.unsigned(0, 8), e.double(1, 1.0))):
        enc = coder.Encoder()
        fields(enc)
        expect(error_code("media", "sample", "decode", bytes(enc.out).hex()) == -9, "missing field")


def case_window():
    windows = [
        {"number1": 1, "flag1": 2, "number2": 3, "flag2": 4, "flag3": 5, "number3": 6, "number4": 7, "text": "Mail",
         "bounds": [10.25, 20.5, 300.75, 400.125]},
        {"number1": 0xFFFFFFFF, "flag1": 255, "number2": 0, "flag2": 0, "flag3": 0, "number3": 1 << 31,
         "number4": 0, "text": None, "bounds": [0.1, -5.0, 1e10, 0.0]},
    ]
    ours = coder.encode_windows(windows)
    theirs = bytes.fromhex(output("media", "window", "encode", json.dumps(windows)).strip())
    expect(theirs == ours, "encodings differ:\n %s\n %s" % (theirs.hex(), ours.hex()))
    got = json.loads(output("media", "window", "decode", ours.hex()))
    result, model = coder.decode_windows(ours)
    expect(result == 0 and got == model, "windows:\n %s\n %s" % (got, model))
    expect(got[0]["flag2"] == 0 and got[0]["number4"] == 0 and got[1]["text"] is None, "uncoded members")
    expect(got[1]["bounds"][0] == 0.10000000149011612, "single precision %r" % got[1]["bounds"][0])
    expect(error_code("media", "window", "encode", "[]") == -1, "empty list written")
    expect(error_code("media", "window", "decode", "") == -1, "empty list read")
    # A record whose field 4 is missing fails the whole list.
    enc = coder.Encoder()
    record = coder.Encoder()
    record.unsigned(0, 1)
    record.varint(1, 0)
    record.unsigned(2, 1)
    record.float32(3, 1.0)
    enc.nested(0, record)
    expect(error_code("media", "window", "decode", bytes(enc.out).hex()) == -9, "record missing field 4")


def case_rects():
    rects = [[0, 0, 640, 480], [-5, 7, 1, 1], [-(1 << 62), 1 << 62, 0, -1]]
    ours = coder.encode_rects(rects)
    theirs = bytes.fromhex(output("media", "rects", "encode", json.dumps(rects)).strip())
    expect(theirs == ours, "encodings differ")
    lines = output("media", "rects", "decode", ours.hex()).split("\n", 1)
    expect(json.loads(lines[0]) == rects, "rects %s" % lines[0])
    expect(lines[1] == coder.describe_rects(rects), "description %r" % lines[1])
    expect(output("media", "rects", "decode", coder.encode_rects([]).hex()) == "[]\n", "no rectangles")
    # Counts the bytes do not bear out, a negative count and a huge one: -1, nothing allocated.
    for count, payload in ((2, b"\x00" * 32), (-1, b""), (0x7FFFFFFF, b"\x00" * 32)):
        enc = coder.Encoder()
        enc.signed(0, count)
        enc.bytes_(1, payload)
        expect(error_code("media", "rects", "decode", bytes(enc.out).hex()) == -1, "count %d" % count)


def case_queues():
    stereo = type_json(1, 1000, [(19, 2), (18, 48000), (20, 16)])
    no_depth = type_json(1, 1000, [(19, 2), (18, 48000)])
    four_bits = type_json(1, 1000, [(19, 2), (18, 48000), (20, 4)])
    script = "\n".join(["add %s 19200 1.0" % stereo, "add %s 19200 1.1" % stereo, "pop", "clear",
                        "add %s 100 2.0" % no_depth, "add %s 100 2.5" % four_bits, "pop", "pop"]) + "\n"
    got = output("media", "samples", stdin=script).splitlines()
    wanted = ["count 1 first 1.000000 duration 0.100000", "count 2 first 1.000000 duration 0.200000",
              "count 1 first 1.100000 duration 0.100000", "count 0 first -1.000000 duration 0.000000",
              "count 1 first 2.000000 duration 0.020000", "count 2 first 2.000000 duration 0.520000",
              "count 1 first 2.500000 duration 0.020000", "count 0 first -1.000000 duration 0.000000"]
    expect(got == wanted, "samples queue:\n%s" % "\n".join(got))
    script = "push a 3\npush b 1\npush c 2\npush d 5\npush e 5\npush f -\npush g -\n" + "pop\n" * 8
    got = output("media", "jitter", stdin=script).splitlines()
    expect(got == ["pop f", "pop g", "pop b", "pop c", "pop a", "pop d", "pop e", "pop none"], "jitter %s" % got)


RECORD = "016400" "1fffe10004" "6764001f" "01" "0002" "68ee"
ANNEXB = "00000001" "6764001f" "00000001" "68ee"


def case_h264():
    expect(output("media", "h264", "avcc2annexb", RECORD) == "nal-size 4 annexb %s\n" % ANNEXB, "avcc2annexb")
    expect(output("media", "h264", "avcc2annexb", "00" + RECORD[2:]) == "none\n", "version 0")
    expect(output("media", "h264", "avcc2annexb", RECORD[:8] + "fe" + RECORD[10:]) == "none\n", "3-byte lengths")
    expect(output("media", "h264", "annexb2avcc", ANNEXB, "4") == RECORD + "\n", "annexb2avcc")
    expect(output("media", "h264", "annexb2avcc", "0000" + ANNEXB, "4") == "none\n", "start code at 2")
    expect(output("media", "h264", "annexb2avcc", ANNEXB, "3") == "none\n", "size 3")
    expect(output("media", "h264", "annexb2avcc", "00000001" "6764" "00000001" "68ee", "4") == "none\n",
           "short SPS")
    expect(output("media", "h264", "findstart", "0000000100", "00000001") == "0\n", "findstart")
    expect(output("media", "h264", "findstart", "00000001", "00000001") == "none\n", "findstart short")
    expect(output("media", "h264", "level", "31") == "macroblocks 3600 size 1280x720\n", "level 31")
    expect(output("media", "h264", "level", "33") == "macroblocks 0 size 0x0\n", "level 33")
    for width, height, quality, rate in ((1920, 1080, "0.5", 362666), (1920, 1080, "1.0", 616533),
                                         (960, 720, "0.5", 120000), (944, 720, "0.5", 307200),
                                         (1280, 720, "0.5", 159999)):
        got = output("media", "h264", "bitrate", str(width), str(height), quality)
        expect(got == "%d\n" % rate, "bitrate %dx%d %s: %s" % (width, height, quality, got))


SPS = "6742c01f" "da" "0280" "2dd0"
PPS = "68ce3c80"
IDR = "6588840021"


def sha(hex_bytes):
    return hashlib.sha256(bytes.fromhex(hex_bytes)).hexdigest()


def case_annexb():
    blocks = [
        "64 48 " + "00000001" + SPS + "00000001" + PPS + "00000001" + IDR,
        "64 48 " + "000001" + "4188",
        "64 48 " + "00000001" + "4101" + "000001" + "4102" + "00000001" + "0910" + "00000001" + "4103",
        "64 48 " + "00000001" + "0605",
        "64 48 " + "000001",
        "128 96 " + "00000001" + "4101",
        "0 96 " + "00000001" + "4101",
    ]
    avcc = "0142c01fffe10009" + SPS + "010004" + PPS
    got = output("media", "annexb", stdin="\n".join(blocks) + "\n").splitlines()
    wanted = [
        "block 1 samples 1 changed 1", "sample 9 " + sha("00000005" + IDR), "type 64 48 avcc " + avcc,
        "block 2 samples 1 changed 0", "sample 6 " + sha("000000024188"), "type 64 48 avcc " + avcc,
        "block 3 samples 2 changed 0", "sample 12 " + sha("000000024101" "000000024102"),
        "sample 6 " + sha("000000024103"), "type 64 48 avcc " + avcc,
        "block 4 samples 0 changed 0", "type 64 48 avcc " + avcc,
        "block 5 none",
        "block 6 samples 1 changed 0", "sample 6 " + sha("000000024101"), "type 128 96 avcc -",
        "block 7 none",
    ]
    expect(got == wanted, "annexb:\n%s" % "\n".join(got))
    # With frame gaps allowed the avcC copy of the SPS has the flag after max_num_ref_frames.
    got = output("media", "annexb", "--gaps", stdin=blocks[0] + "\n").splitlines()
    patched = "0142c01fffe10009" + "6742c01f" "da" "8280" "2dd0" + "010004" + PPS
    expect(got[2] == "type 64 48 avcc " + patched, "gaps %s" % got)


def nal_units(data):
    """(offset of the payload, payload) of every NAL unit behind a 3- or 4-byte start code."""
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append((i - 1 if i > 0 and data[i - 1] == 0 else i, i + 3))
        i += 3
    units = []
    for n, (start, payload) in enumerate(starts):
        end = starts[n + 1][0] if n + 1 < len(starts) else len(data)
        if end > payload:
            units.append(data[payload:end])
    return units


def case_ffmpeg():
    """A real encoder's stream: libx264 with access-unit delimiters, converted block by block; ffmpeg reads the
    patched SPS and decodes the stream rebuilt with it to the same pictures."""
    if subprocess.run(["sh", "-c", "command -v ffmpeg"], capture_output=True).returncode != 0:
        print("SKIP: ffmpeg is not installed (packages.txt)")
        sys.exit(0)
    frames = 12
    with tempfile.TemporaryDirectory() as folder:
        original = os.path.join(folder, "original.h264")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=64x48:rate=10", "-frames:v", str(frames), "-c:v", "libx264", "-bf", "0",
                        "-x264-params", "aud=1", "-f", "h264", original], check=True, timeout=TIMEOUT)
        data = open(original, "rb").read()
        # One block per access unit: cut before each delimiter.
        cuts = [i for i in range(len(data) - 4) if data[i:i + 5] == b"\x00\x00\x00\x01\x09"] + [len(data)]
        blocks = [data[cuts[k]:cuts[k + 1]] for k in range(len(cuts) - 1)]
        expect(len(blocks) == frames, "%d access units" % len(blocks))
        got = output("media", "annexb", "--gaps",
                     stdin="".join("64 48 %s\n" % block.hex() for block in blocks)).splitlines()
        samples = [line for line in got if line.startswith("sample ")]
        expect(len(samples) == frames, "samples %s" % got)
        for block, line in zip(blocks, samples):
            units = nal_units(block)
            first = next(n for n, unit in enumerate(units) if unit[0] & 0x1F in (1, 5))
            avcc = b"".join(struct.pack(">I", len(unit)) + unit for unit in units[first:])
            expect(line == "sample %d %s" % (len(avcc), hashlib.sha256(avcc).hexdigest()), "sample %s" % line)
        record = got[2].split()[-1]
        expect(got[0].endswith("changed 1") and record != "-", "type %s" % got[:3])
        # The parameter sets of the record, SPS patched, in place of the stream's own.
        sets = output("media", "h264", "avcc2annexb", record).split()[-1]
        rebuilt = bytes.fromhex(sets) + b"".join(
            b"\x00\x00\x00\x01" + unit for unit in nal_units(data) if unit[0] & 0x1F not in (7, 8))
        patched = os.path.join(folder, "patched.h264")
        with open(patched, "wb") as out:
            out.write(rebuilt)
        trace = subprocess.run(["ffmpeg", "-hide_banner", "-i", patched, "-c", "copy", "-bsf:v", "trace_headers",
                                "-f", "null", "-"], capture_output=True, text=True, timeout=TIMEOUT)
        flags = [line.split()[-1] for line in trace.stderr.splitlines() if "gaps_in_frame_num_allowed_flag" in line]
        expect(trace.returncode == 0 and flags and all(flag == "1" for flag in flags), "trace %s" % flags)
        hashes = []
        for path in (original, patched):
            decoded = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "framemd5",
                                      "-"], capture_output=True, text=True, timeout=TIMEOUT)
            expect(decoded.returncode == 0, decoded.stderr)
            hashes.append([line for line in decoded.stdout.splitlines() if not line.startswith("#")])
        expect(len(hashes[0]) == frames and hashes[0] == hashes[1], "decoded pictures differ")


CASES = {"type": case_type, "sample": case_sample, "window": case_window, "rects": case_rects,
         "queues": case_queues, "h264": case_h264, "annexb": case_annexb,
         "ffmpeg": case_ffmpeg}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
    print("ok")
