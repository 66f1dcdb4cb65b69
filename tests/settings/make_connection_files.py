#!/usr/bin/python3
"""Writes the connection files the import checks read, with Python's own codecs and plistlib: ".rdp" text files
in UTF-16LE with a byte-order mark and CRLF line ends (as Windows writes them) and in UTF-8, ".rdp" property
lists, and ".vncloc" files. Usage: make_connection_files.py OUT-FOLDER"""
import codecs
import os
import plistlib
import sys

WIN = [
    "screen mode id:i:2",
    "full address:s:win.example.test:3390",
    "username:s:ACME\\alice",
    "session bpp:i:16",
    "desktopwidth:i:1920",
    "desktopheight:i:1080",
    "redirectprinters:i:1",
    "audiomode:i:2",
    "alternate shell:s:c:\\tools\\app.exe",
    "gatewayhostname:s:gw.example.test:8443",
    "password 51:b:01000000D08C9DDF",
]

TEXT_FILES = {
    # The same computer in both encodings.
    "win.rdp": ("utf-16-le-bom", WIN),
    "win-utf8.rdp": ("utf-8", WIN),
    # "server port" when the address has no port; later lines replace earlier ones.
    "server-port.rdp": ("utf-16-le-bom", ["full address:s:host-a", "server port:i:3390", "session bpp:i:24",
                                          "session bpp:s:not a number"]),
    # No port anywhere: 3389. user@domain form; a custom size; a gateway without port.
    "user-at.rdp": ("utf-8", ["full address:s:host-b:notaport", "username:s:bob@corp.test", "desktopwidth:i:1334",
                              "desktopheight:i:750", "gatewayhostname:s:gw-only"]),
    # An IPv6 literal with its port; a line with an empty value is dropped, so the user name is split.
    "ipv6.rdp": ("utf-16-le-bom", ["full address:s:[2001:db8::1]:3391", "domain:s:", "username:s:carol@x"]),
    # UTF-16 without a byte-order mark is little-endian.
    "no-bom.rdp": ("utf-16-le", ["full address:s:host-c:3392", "username:s:dave"]),
    # No address at all.
    "no-address.rdp": ("utf-8", ["username:s:erin", "session bpp:i:32"]),
}

PLIST_FILES = {
    "mac.rdp": {
        "ConnectionString": "mac-host.example.test:3393",
        "UserName": "frank",
        "Domain": "LAB",
        "DesktopSize": {"DesktopWidth": 1440, "DesktopHeight": 900},
        "ColorDepth": 1,
        "PrinterRedirection": True,
        "AudioRedirectionMode": 1,
        "DriveRedirectionMode": 2,
        "RemoteApplication": 0,
        "ApplicationPath": "notepad.exe",
        "Wallpaper": False,
    },
    "mac-empty-port.rdp": {"ConnectionString": "mac-host:"},
    # An empty Domain keeps the user name whole.
    "empty-domain.rdp": {"ConnectionString": "[2001:db8::2]", "Domain": "", "UserName": "carol@x"},
    "mac-no-address.rdp": {"UserName": "frank"},
}

VNCLOC_FILES = {
    "screen.vncloc": {"URL": "vnc://screen.example.test:5901"},
    "default-port.vncloc": {"URL": "vnc://screen.example.test"},
    "other-scheme.vncloc": {"URL": "rdp://elsewhere.example.test"},
    "no-url.vncloc": {"Name": "x"},
}


def encode(encoding, lines):
    text = "\r\n".join(lines) + "\r\n"
    if encoding == "utf-16-le-bom":
        return codecs.BOM_UTF16_LE + text.encode("utf-16-le")
    return text.encode(encoding)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, (encoding, lines) in TEXT_FILES.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(encode(encoding, lines))
    for name, values in list(PLIST_FILES.items()) + list(VNCLOC_FILES.items()):
        with open(os.path.join(folder, name), "wb") as out:
            plistlib.dump(values, out, fmt=plistlib.FMT_XML)
    with open(os.path.join(folder, "array.vncloc"), "wb") as out:
        plistlib.dump(["vnc://h"], out, fmt=plistlib.FMT_XML)
    # Hostile: a mebibyte of bytes that are no text, and one long line without separators.
    with open(os.path.join(folder, "junk.rdp"), "wb") as out:
        out.write(bytes((i * 7919 + 13) % 251 for i in range(1 << 20)))
    with open(os.path.join(folder, "long-line.rdp"), "wb") as out:
        out.write(b"a" * (1 << 20))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
