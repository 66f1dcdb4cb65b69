#!/usr/bin/env python3
"""Checks that the libraries stand on one-way floors.

The floor table (cmake/floors.txt) gives every project library its floor and the libraries it may link. Against a
configured build tree this script checks
  1. the link graph (cmake --graphviz): each library links only libraries of its allowed list, on lower floors, and
     every library of the tree has a line in the table;
  2. the includes: each quoted #include of a library's file that names a file of the tree belongs to the including
     library or to one it links, directly or through what that links.
An include the table lists as a known crossing passes; a listed crossing that no longer occurs is reported, so that
the list shrinks as the crossings are mended.

  check-floors.py BUILD_DIR                 check the tree the build directory was configured from
  check-floors.py BUILD_DIR --print-table   print the floors the link graph gives, in the table's form
  check-floors.py --graph FILE --model DIR --source DIR [--floors FILE]
                                            check a graph and a file-API reply given as files (the script's tests)
"""

import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".mm")
HEADER_SUFFIXES = (".h", ".hpp")
SKIPPED_TOP_FOLDERS = {"build", "tests", "fuzz", "bench", ".git"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_floors(path):
    """Returns ({library: (floor, allowed set)}, {(file, header): reason}, {header: library}, errors)."""
    libraries, crossings, owners, errors = {}, {}, {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if line.startswith("#"):
                continue
            if not line:
                continue
            words = line.split()
            where = f"{path}:{number}"
            if words[0] == "crossing":
                if len(words) < 4:
                    errors.append(f"{where}: a crossing needs the including file, the header and a reason")
                    continue
                crossings[(words[1], words[2])] = " ".join(words[3:])
            elif words[0] == "owner":
                if len(words) != 3:
                    errors.append(f"{where}: an owner line names a header and its library")
                    continue
                owners[words[1]] = words[2]
            else:
                if len(words) < 2 or not words[1].isdigit():
                    errors.append(f"{where}: expected '<library> <floor> [<library it may link> ...]'")
                    continue
                if words[0] in libraries:
                    errors.append(f"{where}: {words[0]} has a line already")
                libraries[words[0]] = (int(words[1]), set(words[2:]))
    return libraries, crossings, owners, errors


def read_graph(path):
    """The direct links between targets of a cmake --graphviz file: {target: set of targets}."""
    names, links = {}, {}
    node = re.compile(r'^\s*"(\w+)"\s*\[\s*label\s*=\s*"([^"]+)"')
    edge = re.compile(r'^\s*"(\w+)"\s*->\s*"(\w+)"')
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for line in lines:
        m = node.match(line)
        if m:
            names[m.group(1)] = m.group(2)
    for line in lines:
        m = edge.match(line)
        if m:
            links.setdefault(names[m.group(1)], set()).add(names[m.group(2)])
    return links


def read_model(reply_dir):
    """The project's libraries from a file-API codemodel reply: {library: (set of source paths, set of deps)}."""
    index = sorted(glob.glob(os.path.join(reply_dir, "codemodel-v2-*.json")))
    if not index:
        sys.exit(f"check-floors: no codemodel reply in {reply_dir}")
    with open(index[-1], encoding="utf-8") as f:
        model = json.load(f)
    targets = {}
    for entry in model["configurations"][0]["targets"]:
        with open(os.path.join(reply_dir, entry["jsonFile"]), encoding="utf-8") as f:
            targets[entry["id"]] = json.load(f)
    libraries = {}
    for target in targets.values():
        if target["type"] not in ("STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY"):
            continue
        sources = {s["path"] for s in target.get("sources", []) if not s.get("isGenerated")}
        deps = {targets[d["id"]]["name"] for d in target.get("dependencies", []) if d["id"] in targets}
        libraries[target["name"]] = (sources, deps)
    return libraries


def configure(build_dir, out_dir):
    """Re-runs CMake on the build tree, asking for its link graph and its code model."""
    query = os.path.join(build_dir, ".cmake", "api", "v1", "query", "client-check-floors")
    os.makedirs(query, exist_ok=True)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    graph = os.path.join(out_dir, "links.dot")
    subprocess.run(["cmake", f"--graphviz={graph}", build_dir], check=True, stdout=subprocess.DEVNULL)
    return graph, os.path.join(build_dir, ".cmake", "api", "v1", "reply")


def closure(name, links, libraries):
    seen, todo = set(), [name]
    while todo:
        for linked in links.get(todo.pop(), ()):
            if linked in libraries and linked not in seen:
                seen.add(linked)
                todo.append(linked)
    return seen


def check_links(floors, links, libraries):
    failures = []
    for name in sorted(libraries):
        if name not in floors:
            failures.append(f"{name}: no line in the floor table")
    for name in sorted(floors):
        if name not in libraries:
            failures.append(f"{name}: in the floor table but no library of the build")
    for name in sorted(libraries):
        if name not in floors:
            continue
        floor, allowed = floors[name]
        for linked in sorted(links.get(name, ())):
            # Floor 0 holds the build's own helpers (a precompiled header), which every library uses.
            if linked not in libraries or floors.get(linked, (None,))[0] == 0:
                continue
            if linked not in allowed:
                failures.append(f"{name} (floor {floor}) links {linked}, which its line does not allow")
            elif linked in floors and floors[linked][0] >= floor:
                failures.append(f"{name} (floor {floor}) links {linked} on floor {floors[linked][0]}: not below")
    return failures


def print_table(links, libraries):
    memo = {}

    def floor(name):
        if name not in memo:
            memo[name] = 1 + max((floor(l) for l in links.get(name, ()) if l in libraries), default=0)
        return memo[name]

    for name in sorted(libraries, key=lambda n: (floor(n), n.lower())):
        direct = sorted((l for l in links.get(name, ()) if l in libraries), key=str.lower)
        print(" ".join([f"{name:<26}", str(floor(name))] + direct).rstrip())


def tree_files(source):
    for top in sorted(os.listdir(source)):
        if top in SKIPPED_TOP_FOLDERS or not os.path.isdir(os.path.join(source, top)):
            continue
        for folder, dirs, files in os.walk(os.path.join(source, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES + HEADER_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), source)


def owners_of(path, compiled_by, folder_libraries, pinned):
    """The libraries a file belongs to: those compiling it or its same-named source, else those of its folder."""
    if path in pinned:
        return {pinned[path]}
    if path in compiled_by:
        return compiled_by[path]
    stem = os.path.splitext(path)[0]
    for suffix in SOURCE_SUFFIXES:
        if stem + suffix in compiled_by:
            return compiled_by[stem + suffix]
    if path.endswith(SOURCE_SUFFIXES):
        return set()  # a program's source, or one no library compiles
    folder = os.path.dirname(path)
    while folder:
        if folder in folder_libraries:
            return folder_libraries[folder]
        folder = os.path.dirname(folder)
    return set()


def check_includes(source, libraries, links, crossings, pinned):
    compiled_by, folder_libraries = {}, {}
    for name, (sources, _) in libraries.items():
        for path in sources:
            compiled_by.setdefault(path, set()).add(name)
            folder_libraries.setdefault(os.path.dirname(path), set()).add(name)
    reach = {name: closure(name, links, libraries) | {name} for name in libraries}
    failures, seen_crossings = [], set()
    for path in tree_files(source):
        including = owners_of(path, compiled_by, folder_libraries, pinned)
        if not including:
            continue
        with open(os.path.join(source, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            if "/" not in included:
                continue  # a header beside the file, in its own folder
            if not os.path.isfile(os.path.join(source, included)):
                continue
            included = os.path.normpath(included)
            targets = owners_of(included, compiled_by, folder_libraries, pinned)
            if not targets:
                continue
            if any(targets & reach[lib] for lib in including):
                continue
            if (path, included) in crossings:
                seen_crossings.add((path, included))
                continue
            failures.append(
                f"{path} ({', '.join(sorted(including))}) includes {included} "
                f"({', '.join(sorted(targets))}), which it does not link")
    stale = [f"{path} -> {header}: listed as a crossing but no longer one"
             for (path, header) in sorted(set(crossings) - seen_crossings)]
    return failures, stale


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", nargs="?")
    parser.add_argument("--floors", help="the floor table (default: cmake/floors.txt of the source tree)")
    parser.add_argument("--source", help="the source tree (default: the tree the build was configured from)")
    parser.add_argument("--graph", help="a cmake --graphviz file instead of configuring the build tree")
    parser.add_argument("--model", help="a file-API reply directory instead of the build tree's")
    parser.add_argument("--print-table", action="store_true")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        if args.graph and args.model:
            graph, model = args.graph, args.model
        elif args.build_dir:
            graph, model = configure(os.path.abspath(args.build_dir), scratch)
        else:
            parser.error("give a build directory, or --graph and --model")
        links = read_graph(graph)
        libraries = read_model(model)
    source = args.source
    if not source:
        with open(os.path.join(args.build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
            source = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", f.read(), re.M).group(1)
    if args.print_table:
        print_table(links, libraries)
        return 0

    floors_path = args.floors or os.path.join(source, "cmake", "floors.txt")
    floors, crossings, pinned, errors = read_floors(floors_path)
    failures = errors + check_links(floors, links, libraries)
    include_failures, stale = check_includes(source, libraries, links, crossings, pinned)
    failures += include_failures + stale
    for line in failures:
        print(f"check-floors: {line}")
    if failures:
        print(f"check-floors: {len(failures)} problem(s); the floor table is {floors_path}")
        return 1
    print(f"check-floors: {len(libraries)} libraries on their floors, {len(crossings)} known crossing(s) left")
    return 0


if __name__ == "__main__":
    sys.exit(main())
