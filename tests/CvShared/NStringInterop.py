"""Checks zvtool's text conversion, normalisation, case mapping and formatting against
Python's codecs, unicodedata, str methods and the % operator. Usage: NStringInterop.py ZVTOOL.
Prints every disagreement and exits 1 when there is any."""
import concurrent.futures
import os
import subprocess
import sys
import unicodedata

ZVTOOL = sys.argv[1]
failures = []
checks = 0

# Text that stays inside Unicode 14 (Python 3.11's tables) so both sides know every character.
CORPUS = [
    "plain ASCII text, digits 0123456789 and punctuation !?.,;:",
    "caf\u00e9 na\u00efve r\u00e9sum\u00e9 \u00c5ngstr\u00f6m",
    "Stra\u00dfe \u1e9e gro\u00df",
    "\u039f\u0394\u039f\u03a3 \u03bf\u03b4\u03bf\u03c2 \u03a3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2",
    "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u0401\u0451\u0416\u0436",
    "\u0130stanbul \u0131 i\u0307",
    "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 \uff21\uff22\uff23 \uff11\uff12",
    "\ud55c\uad6d\uc5b4 \u1100\u1161\u11a8",
    "emoji \U0001f600\U0001f468\u200d\U0001f469\u200d\U0001f467 \U0001d400\U0001d41a",
    "combining: A\u030a e\u0301 o\u0308\u0304 \u1e69 \u1e0b\u0323 q\u0307\u0323",
    "ligatures \ufb01 \ufb02 \u01c5 \u01c6 \u2460 \u2167 \u00bd \u2122 \u00b5 \u212b",
    "\u0627\u0644\u0639\u0631\u0628\u064a\u0629 \u05e2\u05d1\u05e8\u05d9\u05ea \u0939\u093f\u0928\u094d\u0926\u0940",
    "\u1f00\u1f88\u1fb3\u1fbc \u0149 \u01f0 \u0390",
    "",
]


pool = concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4)
pending = []


# Runs are started at once and judged at the end, so that the many short runs overlap.
def zvtool(*arguments, data=b""):
    global checks
    checks += 1
    return pool.submit(subprocess.run, [ZVTOOL, *arguments], input=data, capture_output=True, timeout=120)


def expect(what, run, expected):
    pending.append(lambda: _judge(what, run.result(), expected))


def expect_failure(what, run):
    pending.append(lambda: _judge_failure(what, run.result()))


def _judge(what, result, expected):
    if result.returncode != 0:
        failures.append(f"{what}: exit {result.returncode}: {result.stderr.decode(errors='replace')}")
    elif result.stdout != expected:
        got, want = result.stdout.split(b"\n"), expected.split(b"\n")
        lines = [f"  got  {g!r}\n  want {w!r}" for g, w in zip(got, want) if g != w]
        failures.append(f"{what}:\n" + "\n".join(lines or [f"  got  {got!r}\n  want {want!r}"]))


def _judge_failure(what, result):
    if result.returncode == 0:
        failures.append(f"{what}: accepted, want an error (got {result.stdout!r})")
    elif not result.stderr.strip():
        failures.append(f"{what}: failed without a message")


# The corpus goes through in one run per operation: lines map independently.
TEXT = "\n".join(CORPUS)


def check_normalisation_and_case():
    data = TEXT.encode()
    for form in ("nfc", "nfd", "nfkc", "nfkd"):
        expect(f"normalize {form}", zvtool("text", "normalize", form, data=data),
               unicodedata.normalize(form.upper(), TEXT).encode())
    expect("upper", zvtool("text", "upper", data=data), TEXT.upper().encode())
    expect("lower", zvtool("text", "lower", data=data), TEXT.lower().encode())
    expect("fold", zvtool("text", "fold", data=data), TEXT.casefold().encode())


UNICODE_CODECS = {"utf-8": "utf-8", "utf-16le": "utf-16-le", "utf-16be": "utf-16-be",
                  "utf-32le": "utf-32-le", "utf-32be": "utf-32-be"}
LEGACY_CODECS = {"macintosh": "mac_roman", "cp1251": "cp1251", "latin-1": "latin-1", "ascii": "ascii"}


def check_conversions():
    for ours, python in UNICODE_CODECS.items():
        expect(f"utf-8 to {ours}", zvtool("text", "convert", "--from", "utf-8", "--to", ours, data=TEXT.encode()),
               TEXT.encode(python))
        expect(f"{ours} to utf-8", zvtool("text", "convert", "--from", ours, "--to", "utf-8",
                                          data=TEXT.encode(python)), TEXT.encode())
    for ours, python in LEGACY_CODECS.items():
        # Every byte the codec maps, both ways.
        valid = bytes(b for b in range(256) if _decodes(bytes([b]), python))
        text = valid.decode(python)
        expect(f"{ours} to utf-8", zvtool("text", "convert", "--from", ours, "--to", "utf-8", data=valid),
               text.encode())
        expect(f"utf-8 to {ours}", zvtool("text", "convert", "--from", "utf-8", "--to", ours,
                                          data=text.encode()), valid)
        # A few of the bytes it does not map.
        for byte in [b for b in range(256) if not _decodes(bytes([b]), python)][:3]:
            if True:
                expect_failure(f"{ours} byte {byte:#x}",
                               zvtool("text", "convert", "--from", ours, "--to", "utf-8", data=bytes([byte])))
        for character in ("\u20ac", "\u0416", "\u00e9", "\U0001f600", "\u2603"):
            try:
                encoded = character.encode(python)
            except UnicodeEncodeError:
                expect_failure(f"utf-8 {character!r} to {ours}",
                               zvtool("text", "convert", "--from", "utf-8", "--to", ours, data=character.encode()))
            else:
                expect(f"utf-8 {character!r} to {ours}",
                       zvtool("text", "convert", "--from", "utf-8", "--to", ours, data=character.encode()), encoded)


def _decodes(data, codec):
    try:
        data.decode(codec)
        return True
    except UnicodeDecodeError:
        return False


def check_invalid_input():
    invalid = {
        "utf-8": [b"\xc0\x80", b"\xc0\xaf", b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe2\x82",
                  b"a\x80b", b"\xf8\x88\x80\x80\x80", b"\xff"],
        "utf-16le": [b"a", b"\x00\xd8", b"\x00\xdc\x41\x00", b"\x3d\xd8\x41\x00"],
        "utf-16be": [b"\xd8\x00", b"\x00\x41\x00"],
        "utf-32le": [b"\x00\xd8\x00\x00", b"\x00\x00\x11\x00", b"\x41\x00\x00"],
        "utf-32be": [b"\x00\x11\x00\x00", b"\x00\x00\xdf\xff"],
    }
    for ours, samples in invalid.items():
        for data in samples:
            if _decodes(data, UNICODE_CODECS[ours]):
                failures.append(f"fixture {data!r} is valid {ours} for Python")
            expect_failure(f"{ours} {data!r}", zvtool("text", "convert", "--from", ours, "--to", "utf-8", data=data))


FORMATS = [
    ("%d", ["i:-42"], -42), ("%5d", ["i:-42"], -42), ("%05d", ["i:-42"], -42), ("%+4d", ["i:5"], 5),
    ("% d", ["i:5"], 5), ("%i", ["i:9000000000"], 9000000000), ("%x", ["u:255"], 255), ("%X", ["u:48879"], 48879),
    ("%08x", ["u:3054"], 3054), ("%o", ["u:8"], 8), ("%u", ["u:18446744073709551615"], 18446744073709551615),
    ("%.2f", ["d:0.29"], 0.29), ("%f", ["d:1"], 1.0), ("%10.3f", ["d:-3.14159"], -3.14159),
    ("%.1f", ["d:1e20"], 1e20), ("%5s|%-5s|", ["s:abc", "s:de"], ("abc", "de")), ("%s", ["s:h\u00e9"], "h\u00e9"),
    ("%c%c", ["c:o", "c:k"], ("o", "k")), ("%3s", ["s:\u00e9"], "\u00e9"), ("100%%", [], ()),
]


def check_formatting():
    for fmt, arguments, values in FORMATS:
        expect(f"fmt {fmt} {arguments}", zvtool("fmt", fmt, *arguments), (fmt % values + "\n").encode())


check_normalisation_and_case()
check_conversions()
check_invalid_input()
check_formatting()
for judge in pending:
    judge()
for failure in failures:
    print(failure)
print(f"{checks} checks, {len(failures)} disagreements")
sys.exit(1 if failures else 0)
