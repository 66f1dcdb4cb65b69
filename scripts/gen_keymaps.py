#!/usr/bin/env python3
"""Writes session/ZVKeymapLayouts.inc, the keyboard layout tables of the keymap, from xkb-data.

For every character a layout types on the main keys (levels 1 to 4) the table names the keysym of
the key at the position a US Mac keyboard has it, after the modifiers that layout needs: Shift_L for
levels 2 and 4, and for levels 3 and 4 Option (Mac style) or Control_R and Alt_R with the
character's own keysym (Windows style). A character reachable only through a dead key gets two
strokes: the dead key, then the base letter. Difference tables list only what differs from the
table they complete.

Protocols that send keys rather than keysyms (RDP's scan codes) need the key itself behind AltGr: for
every layout a key table lists, in the Windows style of its xkb source, the characters whose keys
differ from what the layout tables answer for a Windows remote, each naming the key at its US
position (the ISO key beside the left Shift as the currency sign, which is that key's virtual key).

Usage: gen_keymaps.py [--symbols DIR] [--keysymdef FILE] [--output FILE]
Standard library only.
"""
import argparse
import os
import re
import sys
import unicodedata

KEYS = (["TLDE"] + ["AE%02d" % i for i in range(1, 13)] + ["AD%02d" % i for i in range(1, 13)]
        + ["AC%02d" % i for i in range(1, 13)] + ["BKSL", "LSGT"] + ["AB%02d" % i for i in range(1, 11)]
        + ["SPCE"])

SHIFT_L, OPTION, CONTROL_R, ALT_R, STROKE_END = 0xFFE1, 0xFFE7, 0xFFE4, 0xFFEA, 0xFFFFFFFF

# (table, xkb source, style): "mac" and "win" tables take the Mac or the Windows style; a plain table
# takes the Mac style (and the source's mac variant) where xkb has a mac variant, else the Windows style.
LAYOUTS = [
    ("ar_AR", "ara", None), ("cs_CZ", "cz", None), ("da_DK", "dk", None), ("de_CH", "ch(de)", None),
    ("de_DE_mac", "de", "mac"), ("de_DE_win", "de", "win"), ("el_GR", "gr", None), ("en_DV", "us(dvorak)", None),
    ("en_GB", "gb", None), ("en_GB_win", "gb", "win"), ("en_IE_mac", "ie", "mac"), ("en_US", "us(mac)", None),
    ("es_ES_mac", "es", "mac"), ("es_ES_win", "es", "win"), ("fi_FI", "fi", None), ("fr_BE", "be", None),
    ("fr_CA_mac", "ca", "mac"), ("fr_CA_win", "ca", "win"), ("fr_CH_mac", "ch(fr)", "mac"),
    ("fr_CH_win", "ch(fr)", "win"), ("fr_FR_mac", "fr", "mac"), ("fr_FR_win", "fr", "win"), ("he_IL", "il", None),
    ("hu_HU", "hu", None), ("it_IT_mac", "it", "mac"), ("it_IT_win", "it", "win"), ("jp_JP", "jp", None),
    ("ko_KO", "kr", None), ("nb_NO_mac", "no", "mac"), ("nb_NO_win", "no", "win"), ("nl_NL", "nl", None),
    ("ru_RU", "ru", None), ("sv_SE_mac", "se", "mac"), ("sv_SE_win", "se", "win"), ("tr_TR", "tr", None),
]
# The key tables: the layout, its xkb source in the Windows style. US English is typed right by its own table.
KEY_LAYOUTS = [
    ("ar_AR", "ara"), ("cs_CZ", "cz"), ("da_DK", "dk"), ("de_CH", "ch(de)"), ("de_DE", "de"), ("el_GR", "gr"),
    ("en_DV", "us(dvorak)"), ("en_GB", "gb"), ("en_IE", "ie"), ("es_ES", "es"), ("fi_FI", "fi"), ("fr_BE", "be"),
    ("fr_CA", "ca"), ("fr_CH", "ch(fr)"), ("fr_FR", "fr"), ("he_IL", "il"), ("hu_HU", "hu"), ("it_IT", "it"),
    ("jp_JP", "jp"), ("ko_KO", "kr"), ("nb_NO", "no"), ("nl_NL", "nl"), ("ru_RU", "ru"), ("sv_SE", "se"),
    ("tr_TR", "tr"),
]
# The virtual key of the ISO key beside the left Shift has the currency sign for its keysym.
KEY_LSGT = 0xA4
# Difference tables and the tables they complete.
COMPLETES = {"en_GB": "en_US", "en_GB_win": "en_GB", "en_IE_mac": "en_US", "de_DE_win": "de_DE_mac",
             "es_ES_win": "es_ES_mac", "fr_CA_win": "fr_CA_mac", "fr_CH_win": "fr_CH_mac", "fr_FR_win": "fr_FR_mac",
             "it_IT_win": "it_IT_mac", "sv_SE_win": "sv_SE_mac"}

DEAD_MARKS = {"dead_grave": "\u0300", "dead_acute": "\u0301", "dead_circumflex": "\u0302", "dead_tilde": "\u0303",
              "dead_macron": "\u0304", "dead_breve": "\u0306", "dead_abovedot": "\u0307",
              "dead_diaeresis": "\u0308", "dead_abovering": "\u030A", "dead_doubleacute": "\u030B",
              "dead_caron": "\u030C", "dead_cedilla": "\u0327", "dead_ogonek": "\u0328", "dead_iota": "\u0345",
              "dead_belowdot": "\u0323", "dead_hook": "\u0309", "dead_horn": "\u031B"}


def read_keysyms(path):
    """Keysym name -> (value, code point or None)."""
    pattern = re.compile(r"^#define XK_([A-Za-z0-9_]+)\s+0x([0-9a-fA-F]+)(.*)$")
    names = {}
    with open(path, encoding="utf-8") as source:
        for line in source:
            match = pattern.match(line)
            if not match:
                continue
            value = int(match.group(2), 16)
            unicode = re.search(r"U\+([0-9A-Fa-f]{4,6})", match.group(3))
            if unicode:
                code = int(unicode.group(1), 16)
            elif 0x20 <= value <= 0x7E or 0xA0 <= value <= 0xFF:
                code = value
            else:
                code = None
            names.setdefault(match.group(1), (value, code))
    return names


class Symbols:
    """The symbols files of xkb-data: variants, includes and key levels."""

    def __init__(self, directory):
        self.directory = directory
        self.files = {}

    def variants(self, name):
        if name not in self.files:
            path = os.path.join(self.directory, name)
            text = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
            text = re.sub(r"//[^\n]*", "", text)
            text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
            variants, default = {}, None
            for match in re.finditer(r"((?:\w+\s+)*)xkb_symbols\s+\"([^\"]+)\"\s*\{", text):
                body_start = match.end()
                depth, i = 1, body_start
                while depth and i < len(text):
                    depth += {"{": 1, "}": -1}.get(text[i], 0)
                    i += 1
                variants[match.group(2)] = text[body_start:i - 1]
                if default is None or "default" in match.group(1):
                    default = match.group(2) if "default" in match.group(1) or default is None else default
            self.files[name] = (variants, default)
        return self.files[name]

    def has_variant(self, source):
        file, variant = split_source(source)
        variants, default = self.variants(file)
        return (variant or default) in variants

    def keys(self, source, seen=None):
        """Key name -> list of level keysym names (None where a level is not given)."""
        seen = seen or set()
        file, variant = split_source(source)
        variants, default = self.variants(file)
        variant = variant or default
        if (file, variant) in seen or variant not in variants:
            return {}
        seen.add((file, variant))
        body = variants[variant]
        keys = {}
        statement = re.compile(r"include\s+\"([^\"]+)\"|(?:replace\s+|override\s+|augment\s+)?key\s*<(\w+)>\s*\{(.*?)\}\s*;",
                               re.S)
        for match in statement.finditer(body):
            if match.group(1):
                for part in re.split(r"[+|]", match.group(1)):
                    part = re.sub(r":\d+$", "", part.strip())
                    if part:
                        merge(keys, self.keys(part, seen))
            else:
                levels = key_levels(match.group(3))
                if levels is not None:
                    merge(keys, {match.group(2): levels})
        return keys


def split_source(source):
    match = re.match(r"^([\w-]+)(?:\(([\w-]+)\))?$", source)
    return match.group(1), match.group(2)


def key_levels(body):
    body = re.sub(r"actions\s*\[[^\]]*\]\s*=\s*\[[^\]]*\]", "", body)
    match = re.search(r"symbols\s*\[\s*[Gg]roup1\s*\]\s*=\s*\[([^\]]*)\]", body)
    if not match:
        match = re.search(r"(?<![=\w\]])\s*\[([^\]]*)\]", body)
        if not match or re.search(r"symbols\s*\[\s*[Gg]roup[2-9]", body[:match.start()]):
            return None
    return [name.strip() or None for name in match.group(1).split(",")]


def merge(keys, later):
    """Later definitions override level by level."""
    for name, levels in later.items():
        current = list(keys.get(name, []))
        for index, symbol in enumerate(levels):
            if symbol is None or symbol == "NoSymbol":
                continue
            while len(current) <= index:
                current.append(None)
            current[index] = symbol
        keys[name] = current


class Builder:
    def __init__(self, symbols, keysyms):
        self.symbols = symbols
        self.keysyms = keysyms
        us = symbols.keys("us(mac)")
        self.us_level1 = {key: self.value(us[key][0]) for key in KEYS if key in us and us[key] and us[key][0]}
        self.us_level1.setdefault("SPCE", 0x20)

    def value(self, name):
        """Keysym value and character of a keysym name."""
        if name in self.keysyms:
            return self.keysyms[name][0]
        match = re.match(r"^U([0-9A-Fa-f]{4,6})$", name)
        if match:
            code = int(match.group(1), 16)
            return code if 0x20 <= code <= 0x7E or 0xA0 <= code <= 0xFF else 0x1000000 + code
        match = re.match(r"^0x([0-9A-Fa-f]+)$", name)
        return int(match.group(1), 16) if match else None

    def character(self, name):
        if name in self.keysyms:
            code = self.keysyms[name][1]
            return chr(code) if code is not None else None
        value = self.value(name)
        if value is None:
            return None
        if value >= 0x1000000:
            return chr(value - 0x1000000)
        return chr(value) if 0x20 <= value <= 0x7E or 0xA0 <= value <= 0xFF else None

    def stroke(self, key, level, own, mac_style, own_low_levels, key_form=False):
        us = self.us_level1.get(key)
        if us is None:
            return None
        if key_form and key == "LSGT":
            us = KEY_LSGT
        words = [SHIFT_L] if level in (2, 4) else []
        if level in (1, 2):
            return words + [own if own_low_levels else us]
        if mac_style:
            return words + [OPTION, us]
        return words + [CONTROL_R, ALT_R, us if key_form else own]

    def table(self, source, mac_style, own_low_levels=False, key_form=False):
        keys = self.symbols.keys(source)
        entries, dead = {}, []
        for level in (1, 2, 3, 4):
            for key in KEYS:
                levels = keys.get(key, [])
                if len(levels) < level or levels[level - 1] in (None, "VoidSymbol", "NoSymbol"):
                    continue
                name = levels[level - 1]
                own = self.value(name)
                if own is None:
                    continue
                stroke = self.stroke(key, level, own, mac_style, own_low_levels and name.startswith("dead_") is False,
                                     key_form)
                if stroke is None:
                    continue
                if name.startswith("dead_"):
                    if name in DEAD_MARKS:
                        dead.append((name, stroke))
                    continue
                char = self.character(name)
                if char is None or char in entries or not char.isprintable():
                    continue
                entries[char] = [stroke]
        for name, dead_stroke in dead:
            for base in list(entries):
                if len(entries[base]) != 1:
                    continue
                composed = unicodedata.normalize("NFC", base + DEAD_MARKS[name])
                if len(composed) == 1 and composed not in entries:
                    entries[composed] = [dead_stroke, entries[base][0]]
        return entries

    def build(self):
        tables = {}
        for table, base, style in LAYOUTS:
            mac_source = base
            file, variant = split_source(base)
            mac_variant = (variant + "_mac" if variant else "mac") if variant != "dvorak" else "dvorak-mac"
            has_mac = self.symbols.has_variant("%s(%s)" % (file, mac_variant))
            if has_mac and style != "win":
                mac_source = "%s(%s)" % (file, mac_variant)
            mac_style = style == "mac" or (style is None and has_mac) or table == "en_US"
            tables[table] = self.table(mac_source if mac_style else base, mac_style, table == "en_US")
        # The fallback table also answers the names of the keys that type no character of their own.
        tables["en_US"].update({"BACK": [[0xFFE9, 0x5B]], "XK_space": [[0x20]], "space": [[0x20]],
                                "tab": [[0xFF09]]})
        tables["en_US"].update({"F%d" % n: [[0xFFBE + n - 1]] for n in range(1, 20)})
        # en_US names characters by their own keysyms where the others name the key: a table completing
        # it is compared with the key form, which types the same characters.
        completing = dict(tables)
        completing["en_US"] = self.table("us(mac)", True)
        for table, completed in COMPLETES.items():
            tables[table] = {char: strokes for char, strokes in tables[table].items()
                             if completing[completed].get(char) != strokes}
        return tables

    def key_tables(self, tables):
        """The key tables: what differs from the first answer of the layout's tables for a Windows remote."""
        keyed = {}
        for layout, source in KEY_LAYOUTS:
            chain = [tables[name] for name in (layout + "_win", layout + "_mac", layout, "en_US") if name in tables]
            answers = {}
            for table in reversed(chain):
                answers.update(table)
            keyed[layout] = {char: strokes for char, strokes in self.table(source, False, key_form=True).items()
                             if answers.get(char) != strokes}
        return keyed


def words_of(strokes):
    if len(strokes) == 1:
        return strokes[0]
    words = []
    for stroke in strokes:
        words += stroke + [STROKE_END]
    return words


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render_table(lines, prefix, table, entries):
    lines.append("const ZVKeymapEntry %s%s[] = {" % (prefix, table))
    for char, strokes in entries.items():
        words = words_of(strokes)
        if len(words) > 10:
            continue
        lines.append("    { %s, { %s } }," % (c_string(char), ", ".join("0x%X" % w for w in words)))
    lines.append("    { nullptr, {} } };")


def render(tables, key_tables):
    lines = ["// Generated by scripts/gen_keymaps.py from xkb-data's symbols and keysymdef.h; do not edit."]
    for table, _, _ in LAYOUTS:
        render_table(lines, "kLayout_", table, tables[table])
    lines.append("const LayoutSource kLayoutSources[] = {")
    for table, _, _ in LAYOUTS:
        lines.append("    { \"%s\", kLayout_%s }," % (table, table))
    lines.append("};")
    for layout, _ in KEY_LAYOUTS:
        render_table(lines, "kKeys_", layout, key_tables[layout])
    lines.append("const LayoutSource kKeySources[] = {")
    for layout, _ in KEY_LAYOUTS:
        lines.append("    { \"%s\", kKeys_%s }," % (layout, layout))
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--symbols", default="/usr/share/X11/xkb/symbols")
    parser.add_argument("--keysymdef", default="/usr/include/X11/keysymdef.h")
    parser.add_argument("--output")
    arguments = parser.parse_args()
    builder = Builder(Symbols(arguments.symbols), read_keysyms(arguments.keysymdef))
    tables = builder.build()
    text = render(tables, builder.key_tables(tables))
    if arguments.output:
        with open(arguments.output, "w", encoding="utf-8") as out:
            out.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
