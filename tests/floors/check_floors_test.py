#!/usr/bin/env python3
"""The floor check against a tiny tree of three libraries: base (1), mid (2, links base), top (3, links mid)."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-floors.py")

LIBRARIES = {"pch": ["pch/Pch.cpp"], "base": ["base/Base.cpp"], "mid": ["mid/Mid.cpp"], "top": ["top/Top.cpp"], "pair": ["pair/A.cpp", "pair/B.cpp"]}
LINKS = [("mid", "base"), ("top", "mid"), ("pair", "base")]
FLOORS = """\
pch 0
base 1
mid 2 base
top 3 mid
pair 2 base
"""


def write(root, path, text):
    path = os.path.join(root, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class FloorCheck(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = self.scratch.name
        self.source = os.path.join(self.root, "src")
        for name, sources in LIBRARIES.items():
            for path in sources:
                write(self.source, path, "")
                write(self.source, path[:-4] + ".h", "#pragma once\n")
        write(self.source, "mid/Mid.cpp", '#include "mid/Mid.h"\n#include "base/Base.h"\n')
        write(self.source, "top/Top.cpp", '#include "top/Top.h"\n#include "base/Base.h"\n')
        self.links = list(LINKS)
        self.floors = FLOORS

    def tearDown(self):
        self.scratch.cleanup()

    def run_check(self):
        reply = os.path.join(self.root, "reply")
        os.makedirs(reply, exist_ok=True)
        targets = []
        for name, sources in LIBRARIES.items():
            deps = [{"id": other} for (lib, other) in self.links if lib == name]
            with open(os.path.join(reply, f"target-{name}.json"), "w") as f:
                json.dump({"id": name, "name": name, "type": "STATIC_LIBRARY", "dependencies": deps,
                           "sources": [{"path": p} for p in sources]}, f)
            targets.append({"id": name, "jsonFile": f"target-{name}.json"})
        with open(os.path.join(reply, "codemodel-v2-0.json"), "w") as f:
            json.dump({"configurations": [{"targets": targets}]}, f)
        nodes = {name: f"node{i}" for i, name in enumerate(LIBRARIES)}
        dot = ["digraph \"x\" {"] + [f'    "{n}" [ label = "{name}", shape = octagon ];' for name, n in nodes.items()]
        dot += [f'    "{nodes[a]}" -> "{nodes[b]}"  // {a} -> {b}' for a, b in self.links] + ["}"]
        write(self.root, "links.dot", "\n".join(dot) + "\n")
        write(self.root, "floors.txt", self.floors)
        result = subprocess.run([sys.executable, SCRIPT, "--graph", os.path.join(self.root, "links.dot"), "--model",
                                 reply, "--source", self.source, "--floors", os.path.join(self.root, "floors.txt")],
                                capture_output=True, text=True)
        print(result.stdout, end="")
        return result.returncode, result.stdout

    def test_clean_tree_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)

    def test_climbing_include_fails(self):
        write(self.source, "base/Base.cpp", '#include "top/Top.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("base/Base.cpp (base) includes top/Top.h (top), which it does not link", out)

    def test_crossing_include_fails(self):
        # A library beside another on the same floor, neither linking the other.
        write(self.source, "pair/A.h", '#pragma once\n#include "mid/Mid.h"\n')
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("pair/A.h (pair) includes mid/Mid.h (mid)", out)

    def test_known_crossing_passes_and_a_mended_one_is_reported(self):
        write(self.source, "base/Base.cpp", '#include "top/Top.h"\n')
        self.floors += "crossing base/Base.cpp top/Top.h kept for now\n"
        self.assertEqual(self.run_check()[0], 0)
        write(self.source, "base/Base.cpp", "")
        code, out = self.run_check()
        self.assertEqual(code, 1)
        self.assertIn("base/Base.cpp -> top/Top.h: listed as a crossing but no longer one", out)

    def test_links(self):
        cases = [
            # (link added, floor table change, expected line)
            (("base", "top"), None, "base (floor 1) links top, which its line does not allow"),
            (("mid", "top"), "mid 2 base top\n", "mid (floor 2) links top on floor 3: not below"),
            (None, "extra 4\n", "extra: in the floor table but no library of the build"),
        ]
        for link, floors, expected in cases:
            with self.subTest(expected=expected):
                self.links = list(LINKS) + ([link] if link else [])
                self.floors = FLOORS.replace("mid 2 base\n", floors) if floors and floors.startswith("mid") else \
                    FLOORS + (floors or "")
                code, out = self.run_check()
                self.assertEqual(code, 1)
                self.assertIn(expected, out)
        # Floor 0 is there for every library without a line's leave.
        self.links, self.floors = list(LINKS) + [("base", "pch"), ("top", "pch")], FLOORS
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.links, self.floors = list(LINKS), FLOORS.replace("pair 2 base\n", "")
        code, out = self.run_check()
        self.assertIn("pair: no line in the floor table", out)


if __name__ == "__main__":
    unittest.main()
